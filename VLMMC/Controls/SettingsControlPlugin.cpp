// A settings control's library: its factory makes the group's settings view
// for the console by the class its metadata lists. Every settings control's
// library is built from this source, named by VL_CONTROL_LIBRARY (the
// control's application title in its group's row); its metadata
// (control.json) is written from the same row when it is built.
#include <QtPlugin>

#include "ComponentRegistry.h"
#include "SettingsGroups.h"
#include "SettingsView.h"

class SettingsControlPlugin : public QObject, public ComponentFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID ComponentFactory_iid FILE "control.json")
    Q_INTERFACES(ComponentFactory)

public:
    QObject* createComponent(const QString& clsid, QObject* parent) override {
        const SettingsGroup* group = SettingsGroup_byLibrary(QString::fromLatin1(VL_CONTROL_LIBRARY));
        return group ? SettingsView_create(group->progId, clsid, parent) : nullptr;
    }
};

#include "SettingsControlPlugin.moc"
