#include "DialogService.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>

DialogAnswer QtDialogService::messageBox(const QString& text, const QString& title, DialogButtons buttons,
                                         DialogIcon icon) {
    QMessageBox box(parent_);
    box.setWindowTitle(title);
    box.setText(text);
    box.setIcon(icon == DialogIcon::Critical   ? QMessageBox::Critical
                : icon == DialogIcon::Question ? QMessageBox::Question
                                               : QMessageBox::NoIcon);
    box.setStandardButtons(buttons == DialogButtons::OkCancel ? QMessageBox::Ok | QMessageBox::Cancel
                                                              : QMessageBox::Ok);
    return box.exec() == QMessageBox::Ok ? DialogAnswer::Ok : DialogAnswer::Cancel;
}

bool QtDialogService::prompt(const QString& title, const QString& label, bool secret, QString* text) {
    QDialog dlg(parent_, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint);
    dlg.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&dlg);
    layout->addWidget(new QLabel(label, &dlg));
    auto* edit = new QLineEdit(&dlg);
    if (secret) edit->setEchoMode(QLineEdit::Password);
    layout->addWidget(edit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    bool ok = dlg.exec() == QDialog::Accepted && !edit->text().isEmpty();
    if (ok) *text = edit->text();
    edit->clear();
    return ok;
}
