// The property page of a settings group: its form on a page of a property
// sheet, bound to the snap-in's document of the instance the sheet was
// opened for (the one document every page of the instance shares).
//
// Initialize binds the form to the instance's document and fills it (an
// unbound page, opened on no instance, stays empty and never applies).
// Apply: nothing when no field differs from the document; the sheet checks
// every page first (a failed check is reported by the form, and nothing is
// applied); then the form stores its fields and applies its sections into
// the document, and the sheet raises its one property-changed notification,
// on which the snap-in saves the file. F1 and the sheet's Help show the
// form's current topic.
#pragma once
#include <QString>
#include <functional>
#include <memory>

#include "PropertySheet.h"
#include "SettingsForm.h"

struct InstanceNode;

class SettingsPage : public SheetPage {
public:
    // The page of group, with its form; rules for a property page.
    explicit SettingsPage(const SettingsGroup& group, QWidget* parent = nullptr);

    // What Initialize binds to: the instance of the scope item's tag. None:
    // the page stays unbound and empty.
    void setInstance(std::shared_ptr<InstanceNode> instance) { instance_ = std::move(instance); }
    const std::shared_ptr<InstanceNode>& instance() const { return instance_; }
    // Where boxes and pickers go (not owned), and how a topic is shown.
    void setDialogs(DialogService* dialogs);
    void setHelp(std::function<void(const QString& topic)> showHelp) { showHelp_ = std::move(showHelp); }

    SettingsForm* form() const { return form_; }
    const SettingsGroup& group() const { return form_->group(); }

    QString caption() const override;
    void initialize() override;
    bool needsApply() override;
    bool inputValid() override;
    void reportInvalid() override;
    bool applyPage() override;
    void help() override;
    void reload() override;

private:
    SettingsForm* form_;
    std::shared_ptr<InstanceNode> instance_;
    std::function<void(const QString&)> showHelp_;
};
