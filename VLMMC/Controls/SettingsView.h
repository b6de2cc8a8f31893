// The result-view control of a settings group: the group's form (the one
// its property page holds too) over a properties document of the control's
// own, with Apply, Cancel and Help below it. The snap-in drives it by name:
// setSnapIn, getHelpInfo, Terminate.
//
// - Each showing finds the current instance (the console's value named by
//   the console id, then the instance's properties_file), loads a fresh
//   document and binds the form; the view is then clean (Apply disabled).
//   A file that cannot be loaded is reported by the document, and the form
//   stays disabled until a load succeeds (Cancel loads again).
// - Edits enable Apply. Apply does nothing when no field differs; a field
//   that fails its check is reported (focus in it, its text selected) and
//   nothing is written; otherwise the form stores and applies its sections
//   and the document saves just those sections onto the file as it is now,
//   so another writer's save of other sections survives.
// - Cancel loads again; Help shows the form's topic through the snap-in.
// - Terminate, when the view is left: with fields that differ it asks "Do
//   you want to save changes?": Yes saves as Apply does, No discards, and
//   Cancel (or Yes with a field that fails its check, or a save that fails)
//   answers false, which keeps the person in the view.
// - getHelpInfo: the topic of the focused field, or empty.
#pragma once
#include <QVariant>
#include <memory>
#include <string>

#include "ControlRules.h"
#include "ResultViewControl.h"

class PropXMLObj;
class QPushButton;
class SettingsForm;
struct SettingsGroup;

class SettingsView : public ResultViewControl {
    Q_OBJECT

public:
    SettingsView(const SettingsGroup& group, const ControlRules& rules, QWidget* parent);
    ~SettingsView() override;

    Q_INVOKABLE QString getHelpInfo();
    Q_INVOKABLE QVariant Terminate();
    Q_INVOKABLE bool setSnapIn(QObject* snapIn, const QString& Id);

    SettingsForm* form() const { return form_; }

protected:
    void showEvent(QShowEvent* event) override;
    PropXMLObj* document() const { return doc_.get(); }
    // Binds the form to the loaded document again (fills every field).
    void populate();

private:
    std::string readReg() const;
    void load();
    void apply();
    // Checks, stores and saves; false when a check failed or the file could
    // not be written (both reported).
    bool saveChanges();
    void setApplyState(bool enabled);
    // Runs step, reporting an unexpected error under title.
    template <class Step>
    void trap(const char* title, Step step);

    const ControlRules& rules_;
    SettingsForm* form_;
    std::unique_ptr<PropXMLObj> doc_;
    QPushButton* apply_;
    QPushButton* cancel_;
    QPushButton* help_;
};

// The entry-point and remote-administration controls also offer
// PopulateObj, which fills the form from the loaded document again.
class PopulatingSettingsView : public SettingsView {
    Q_OBJECT

public:
    using SettingsView::SettingsView;
    Q_INVOKABLE void PopulateObj();
};

// The control of the group whose control has this ProgID, when clsid is its
// class; none otherwise. For a control library's factory.
QObject* SettingsView_create(const char* progId, const QString& clsid, QObject* parent);
