#include "DialogService.h"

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
    window->setProperty(kPublishedProperty, QVariant::fromValue(reinterpret_cast<quintptr>(service)));
}

DialogService* DialogService_published(const QWidget* widget) {
    if (!widget) return nullptr;
    const QWidget* window = widget->window();
    return reinterpret_cast<DialogService*>(window->property(kPublishedProperty).value<quintptr>());
}

DialogAnswer QtDialogService::messageBox(const QString& text, const QString& title, DialogButtons buttons,
                                         DialogIcon icon) {
    QMessageBox box(parent_);
    box.setWindowTitle(title);
    box.setText(text);
    box.setIcon(icon == DialogIcon::Critical   ? QMessageBox::Critical
                : icon == DialogIcon::Question ? QMessageBox::Question
                : icon == DialogIcon::Exclamation ? QMessageBox::Warning
                                               : QMessageBox::NoIcon);
    box.setStandardButtons(buttons == DialogButtons::OkCancel ? QMessageBox::Ok | QMessageBox::Cancel
                                                              : QMessageBox::Ok);
    return box.exec() == QMessageBox::Ok ? DialogAnswer::Ok : DialogAnswer::Cancel;
}

bool QtDialogService::showForm(PromptForm& form) {
    form.exec();
    return form.Accepted;
}

bool RecordingDialogService::showForm(PromptForm& form) {
    records.push_back({"form", form.windowTitle(), form.labelText(), DialogButtons::OkCancel});
    FormAnswer a;
    if (!formAnswers.empty()) {
        a = formAnswers.front();
        formAnswers.pop_front();
    }
    // Answered once the form runs modally, as a person would.
    QTimer::singleShot(0, &form, [&form, a] {
        if (a.action == FormAnswer::Close) {
            form.close();
            return;
        }
        form.textBox()->setText(a.text);
        (a.action == FormAnswer::Ok ? form.okButton() : form.cancelButton())->click();
    });
    form.exec();
    return form.Accepted;
}
