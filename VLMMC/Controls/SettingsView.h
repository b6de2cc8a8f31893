// The result-view control of a settings group: the group's form (the one
// its property page holds too) over a properties document of the control's
// own (FormView gives the buttons, help and the save prompt).
//
// - Each showing finds the current instance (the console's value named by
//   the console id, then the instance's properties_file), loads a fresh
//   document and binds the form. A file that cannot be loaded is reported
//   by the document, and the form stays disabled until a load succeeds
//   (Cancel loads again).
// - Apply does nothing when no field differs; a field that fails its check
//   is reported (focus in it, its text selected) and nothing is written;
//   otherwise the form stores and applies its sections and the document
//   saves the settings changed in the view onto the file as it is now, so
//   another writer's save of other settings survives (a setting both
//   changed is asked about); the form then shows the file as written.
// - Refresh: a view not edited shows the file again when it changes; a
//   file caught half-written by a writer that rewrites it in place is
//   read again a little later (FormView), the view staying as it was.
#pragma once
#include <memory>
#include <string>

#include "FormView.h"

class PropXMLObj;
class SettingsForm;
struct SettingsGroup;

class SettingsView : public FormView {
    Q_OBJECT

public:
    SettingsView(const SettingsGroup& group, const ControlRules& rules, QWidget* parent);
    ~SettingsView() override;

    SettingsForm* form() const { return form_; }

protected:
    void load() override;
    bool reload() override;
    bool differs() const override;
    bool saveChanges() override;
    bool stale() const override;
    // Binds the form to the loaded document again (fills every field).
    void populate();

private:
    SettingsView(SettingsForm* form, const ControlRules& rules, QWidget* parent);
    std::string readReg() const;
    // quiet: a file that cannot be read or parsed leaves the view as it was
    // and answers false (else true).
    bool loadFile(bool quiet);

    SettingsForm* form_;
    std::unique_ptr<PropXMLObj> doc_;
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
