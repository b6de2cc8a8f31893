// What every result-view control of the console shares: the contract the
// snap-in drives it by (it keeps the snap-in and the console id given to
// setSnapIn), finding the current instance through the console's
// per-process registry value, help topics sent back to the snap-in, and
// message boxes, which go through the dialogs of the console window that
// holds the control (Qt's own dialogs when it stands alone).
//
// The settings model that the control links is the plugin library's own
// copy: while a control lives, the model's boxes go through the control's
// dialogs and carry the control's application title.
#pragma once
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <string>

#include "DialogService.h"
#include "ModelDialogs.h"

struct RuntimeError;

class ResultViewControl : public QWidget, private ModelDialogs {
public:
    // appTitle titles the boxes that name none of their own.
    ResultViewControl(const QString& appTitle, QWidget* parent);
    ~ResultViewControl() override;

    // What setSnapIn keeps: the snap-in (not owned; a control never
    // outlives the console it is shown in) and the console id.
    void bind(QObject* snapIn, const QString& consoleId);
    QObject* snapIn() const { return snapIn_; }
    const QString& consoleId() const { return consoleId_; }
    const QString& appTitle() const { return appTitle_; }

    // The key of the console's current instance: the console value named
    // by the id under the registry base; empty when there is none.
    std::string instanceKey() const;
    // A value of the instance's key; empty when it is missing or no text.
    static std::string instanceValue(const std::string& key, const char* name);

    // Asks the snap-in to show a help topic; nothing without a topic or a
    // snap-in. The snap-in's answer is not used.
    void displayHelp(const QString& topic);

    // The console's dialogs as the control's forms take them: whichever
    // service the window holding the control uses when they ask.
    DialogService* dialogService() { return &forward_; }

    // A message box through the console's dialogs; an empty title shows
    // the application title.
    DialogAnswer box(const QString& text, const QString& title = {}, DialogButtons buttons = DialogButtons::Ok,
                     DialogIcon icon = DialogIcon::None);
    // An unexpected error as its description alone under title, or as the
    // four-line runtime-error box naming method under runtimeTitle.
    void showError(const QString& title, const std::exception& e);
    void showRuntimeError(const QString& runtimeTitle, const char* method, const RuntimeError& e);

private:
    class Forward : public DialogService {
    public:
        explicit Forward(ResultViewControl& control) : control_(control) {}
        DialogAnswer messageBox(const QString& text, const QString& title, DialogButtons buttons,
                                DialogIcon icon) override;
        bool showForm(PromptForm& form) override;
        QString browseFolder(const QString& title, const QString& start, QWidget* owner) override;
        QString openFile(const QString& title, const QString& preset, const QString& filter,
                         QWidget* owner) override;

    private:
        ResultViewControl& control_;
    };

    void messageBox(const std::string& text, unsigned style, const std::string& title) override;
    DialogService& dialogs();

    QString appTitle_;
    QPointer<QObject> snapIn_;
    QString consoleId_;
    std::unique_ptr<DialogService> ownDialogs_;
    Forward forward_{*this};
};
