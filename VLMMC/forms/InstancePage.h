// The instance page of an instance node's property sheet ("Instance
// Settings"): the instance form over the instance's registry values, read
// again from the registry when the sheet opens. Apply hands the values to
// the snap-in (pending()); the snap-in provides missing files and writes
// the registry, and only then does the instance record change (done()).
// When that fails the page stays changed and the record as it was.
#pragma once
#include <QString>
#include <functional>
#include <memory>

#include "InstanceForm.h"
#include "PropertySheet.h"

struct InstanceNode;

class InstancePage : public SheetPage {
public:
    explicit InstancePage(QWidget* parent = nullptr);

    void setInstance(std::shared_ptr<InstanceNode> instance) { instance_ = std::move(instance); }
    const std::shared_ptr<InstanceNode>& instance() const { return instance_; }
    void setDialogs(DialogService* dialogs);
    void setHelp(std::function<void(const QString& topic)> showHelp) { showHelp_ = std::move(showHelp); }

    InstanceForm* form() const { return form_; }
    // What the last Apply handed over.
    const InstanceValues& pending() const { return pending_; }
    // The snap-in wrote pending(): the form now compares with it.
    void done();

    QString caption() const override;
    void initialize() override;
    bool needsApply() override;
    bool inputValid() override;
    void reportInvalid() override;
    bool applyPage() override;
    void help() override;

private:
    InstanceForm* form_;
    std::shared_ptr<InstanceNode> instance_;
    InstanceValues pending_;
    std::function<void(const QString&)> showHelp_;
};
