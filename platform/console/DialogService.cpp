/*
 * Runs the dialog service with Qt's modal dialogs and with the scripted recorder, and lets a
 * window hand its service to components through a window property. DialogService_publish stores
 * the service pointer as an integer on the window, and DialogService_published reads it back
 * through any widget's top-level window, so a service must be withdrawn by publishing none before
 * it goes. QtDialogService places each message box over the active dialog via boxOwner, and
 * openFile turns the pipe-separated filter text into Qt name filters. The recorder's showForm runs
 * the real form and presses its buttons from a queued timer.
 */
#include "DialogService.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVariant>
#include <QWidget>

#include "PromptForm.h"

namespace {

// A window property: plain data, readable from any library's copy of this
// code.
const char kPublishedProperty[] = "vl.dialogService";

}  // namespace

void DialogService_publish(QWidget* window, DialogService* service) {
    // The pointer is stored as a quintptr, so no Qt metatype of DialogService is needed;
    // publishing none stores 0, which DialogService_published turns back into none.
    window->setProperty(kPublishedProperty, QVariant::fromValue(reinterpret_cast<quintptr>(service)));
}

DialogService* DialogService_published(const QWidget* widget) {
    if (!widget) return nullptr;
    // A window that never published has an empty property, which reads as 0 and so as none.
    const QWidget* window = widget->window();
    return reinterpret_cast<DialogService*>(window->property(kPublishedProperty).value<quintptr>());
}

namespace {

// A box shows over the window the person works in: a dialog of the
// console window (the Find dialog, a property sheet) rather than the
// console window beneath it, where the box could end up hidden.
QWidget* boxOwner(QWidget* parent) {
    QWidget* active = QApplication::activeWindow();
    // The parent owns the box when there is no parent or no active window, or when the console
    // window itself is active.
    if (!parent || !active || active == parent->window()) return parent;
    // Walks up from the active window's parent: a dialog whose chain of parents reaches the
    // parent's window owns the box, for example a property sheet parented to the console; an
    // unrelated active window does not, and the parent keeps the box.
    for (QWidget* w = active->parentWidget(); w; w = w->parentWidget())
        if (w->window() == parent->window()) return active;
    return parent;
}

}  // namespace

DialogAnswer QtDialogService::messageBox(const QString& text, const QString& title, DialogButtons buttons,
                                         DialogIcon icon) {
    QMessageBox box(boxOwner(parent_));
    box.setWindowTitle(title);
    box.setText(text);
    box.setIcon(icon == DialogIcon::Critical   ? QMessageBox::Critical
                : icon == DialogIcon::Question ? QMessageBox::Question
                : icon == DialogIcon::Exclamation ? QMessageBox::Warning
                : icon == DialogIcon::Information ? QMessageBox::Information
                                               : QMessageBox::NoIcon);
    switch (buttons) {
    case DialogButtons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case DialogButtons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case DialogButtons::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    }
    // Any other result, such as closing the box with Escape, counts as Cancel.
    switch (box.exec()) {
    case QMessageBox::Ok: return DialogAnswer::Ok;
    case QMessageBox::Yes: return DialogAnswer::Yes;
    case QMessageBox::No: return DialogAnswer::No;
    default: return DialogAnswer::Cancel;
    }
}

bool QtDialogService::showForm(PromptForm& form) {
    form.exec();
    return form.Accepted;
}

QString QtDialogService::browseFolder(const QString& title, const QString& start, QWidget* owner) {
    return QFileDialog::getExistingDirectory(owner ? owner : parent_, title, start, QFileDialog::ShowDirsOnly);
}

QString QtDialogService::openFile(const QString& title, const QString& preset, const QString& filter, QWidget* owner) {
    QFileDialog dialog(owner ? owner : parent_, title);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    QStringList filters = DialogService_nameFilters(filter);
    dialog.setNameFilters(filters);
    if (!filters.isEmpty()) dialog.selectNameFilter(filters.first());
    QFileInfo at(preset);
    // An empty preset leaves the dialog's own start folder; a folder preset starts there, and a
    // file preset starts in its folder with its name filled in.
    if (!preset.isEmpty()) {
        if (at.isDir()) {
            dialog.setDirectory(preset);
        } else {
            dialog.setDirectory(at.absolutePath());
            dialog.selectFile(at.fileName());
        }
    }
    // Cancelling, or accepting with nothing chosen, answers an empty string.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

QStringList DialogService_nameFilters(const QString& filter) {
    QStringList parts = filter.split('|');
    QStringList out;
    // Names and patterns pair up, and a trailing name without patterns is dropped; "Text
    // (*.txt)|*.txt; *.log|All|*" gives "Text (*.txt *.log)" and "All (*)".
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString& p : parts[i + 1].split(';', Qt::SkipEmptyParts))
            if (!p.trimmed().isEmpty()) patterns << p.trimmed();
        QString name = parts[i].trimmed();
        // The name may show its patterns already; the dialog reads the last
        // parenthesis as the patterns, so they are given again.
        int open = name.lastIndexOf('(');
        // A parenthesis at the very start of the name is kept, since open must be above 0.
        if (open > 0 && name.endsWith(')')) name = name.left(open).trimmed();
        out << name + " (" + patterns.join(' ') + ")";
    }
    return out;
}

bool RecordingDialogService::showForm(PromptForm& form) {
    records.push_back({"form", form.windowTitle(), form.labelText(), DialogButtons::OkCancel, {}});
    FormAnswer a;
    // With no queued answer the default FormAnswer, Cancel, is used.
    if (!formAnswers.empty()) {
        a = formAnswers.front();
        formAnswers.pop_front();
    }
    // Answered once the form runs modally, as a person would.
    QTimer::singleShot(0, &form, [&form, a] {
        // Close shuts the window without pressing a button; otherwise the text is typed and then
        // OK or Cancel is clicked.
        if (a.action == FormAnswer::Close) {
            form.close();
            return;
        }
        form.textBox()->setText(a.text);
        (a.action == FormAnswer::Ok ? form.okButton() : form.cancelButton())->click();
    });
    // The zero timer fires inside this exec's event loop, so exec returns only after the queued
    // answer has pressed a button or closed the form.
    form.exec();
    return form.Accepted;
}
