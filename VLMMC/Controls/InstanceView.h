// The result-view control of an instance node: the instance form (the one
// the instance page holds too) over the instance's registry values, which
// tell the engine where its properties file, activity log and alert log
// are, how much it logs and whether it empties its activity log at start.
//
// - Each showing reads the values of the console's current instance; with
//   no instance the form stays disabled and nothing can be applied. Cancel
//   shows what was read (or last saved) again without reading the registry.
// - Apply checks the three paths, creates each missing file from its
//   template, and only then writes the registry values; the control then
//   compares with what it wrote. When a template is missing or a file or
//   value cannot be written, the view stays changed.
// - Refresh: a view not edited shows the registry's values again when they
//   change (the instance page's Apply, vlreg, another console).
// - instNode: the values as the control holds them.
#pragma once
#include <QVariantMap>

#include "FormView.h"
#include "InstanceForm.h"

class InstanceView : public FormView {
    Q_OBJECT
    Q_PROPERTY(QVariantMap instNode READ instNode WRITE setInstNode)

public:
    explicit InstanceView(QWidget* parent);

    QVariantMap instNode() const;
    void setInstNode(const QVariantMap& values);

protected:
    void load() override;
    void cancel() override;
    bool differs() const override;
    bool saveChanges() override;
    bool stale() const override;
    // Every valid Apply writes, changed or not.
    void apply() override;

private:
    InstanceView(InstanceForm* form, QWidget* parent);
    void show(const InstanceValues& values);

    InstanceForm* form_;
    InstanceValues values_;
};

// The instance control when clsid is its class; none otherwise.
QObject* InstanceView_create(const QString& clsid, QObject* parent);
