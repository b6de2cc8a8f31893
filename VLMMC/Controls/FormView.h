// A result-view control that holds a form (a settings group's, or the
// instance's) with Apply, Cancel and Help below it. The snap-in drives it
// by name: setSnapIn, getHelpInfo, Terminate.
//
// - Each showing loads what the form shows (load); Cancel loads again or
//   restores what was loaded (cancel); the view is then clean (Apply
//   disabled). Edits enable Apply.
// - Help shows the form's topic (the field that had the focus last, else
//   the form's first) through the snap-in; getHelpInfo answers the topic
//   of the focused field, or empty.
// - Terminate, when the view is left: with fields that differ from what
//   was loaded it asks "Do you want to save changes?": Yes saves as Apply
//   does, No discards, and Cancel (or Yes with a field that fails its
//   check, or a save that fails) answers false, which keeps the person in
//   the view.
// - Refresh: while the view is shown, a change to the file it reads (seen
//   by a watcher, or when the console window becomes active again) loads
//   the view again, unless the person has edited it; their Apply then
//   deals with what changed. A file caught half-written is tried again
//   every quarter second, quietly, for five seconds; only then is it
//   reported (once). One load runs at a time: a change seen while a load's
//   box is open is dealt with after it.
// - An unexpected error in a step is shown under the title the control's
//   rules give that step.
#pragma once
#include <QElapsedTimer>
#include <QVariant>

#include "ControlRules.h"
#include "ResultViewControl.h"

class FieldForm;
class QFileSystemWatcher;
class QPushButton;
class QTimer;
struct RuntimeError;

class FormView : public ResultViewControl {
    Q_OBJECT

public:
    Q_INVOKABLE QString getHelpInfo();
    Q_INVOKABLE QVariant Terminate();
    Q_INVOKABLE bool setSnapIn(QObject* snapIn, const QString& Id);

protected:
    // form is made by the caller and owned by the view from here on.
    FormView(FieldForm* form, const ControlRules& rules, QWidget* parent);

    // What each showing does.
    virtual void load() = 0;
    // What a refresh does: loads again; false, with nothing shown and the
    // view as it was, when the file was caught unfinished.
    virtual bool reload() {
        load();
        return true;
    }
    // What Cancel does: loads again unless the control says otherwise.
    virtual void cancel() { load(); }
    // Whether the fields differ from what was loaded (nothing to save when
    // nothing was loaded).
    virtual bool differs() const = 0;
    // Checks the fields and writes them; false, with the reason shown, when
    // a check failed or the writing did.
    virtual bool saveChanges() = 0;
    // What Apply does: nothing when nothing differs, else saveChanges.
    virtual void apply();

    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    // The file the view reads (none: no refresh); writers replace it, so its
    // folder is watched too.
    void watchFile(const QString& path);
    // Whether the watched file holds other values than the view loaded.
    virtual bool stale() const = 0;
    // Loads again when stale and the person has not edited the view.
    void refresh();
    FieldForm* fieldForm() const { return form_; }
    // Apply follows the form's edited state while the view has something
    // to apply to.
    void setApplyState(bool enabled);
    void setApplicable(bool applicable);

    const ControlRules& rules() const { return rules_; }
    // Runs step, reporting an unexpected error under title; the
    // runtime-error box (rules) names method.
    template <class Step>
    void trap(const char* title, const char* method, Step step);

private:
    void report(const char* title, const char* method, const std::exception& e);
    // Runs a load as the only one under way.
    template <class Step>
    void loadStep(const char* title, const char* method, Step step);

    const ControlRules& rules_;
    FieldForm* form_;
    QPushButton* apply_;
    QPushButton* cancel_;
    QPushButton* help_;
    bool applicable_ = false;
    QFileSystemWatcher* watcher_ = nullptr;
    QString watched_;
    bool loading_ = false;
    bool refreshAgain_ = false;  // a change seen while loading
    // Tries again after a file caught unfinished; since when it has been.
    QTimer* retry_;
    QElapsedTimer unfinished_;
};

template <class Step>
void FormView::trap(const char* title, const char* method, Step step) {
    try {
        step();
    } catch (const std::exception& e) {
        report(title, method, e);
    }
}
