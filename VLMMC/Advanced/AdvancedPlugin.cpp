// The advanced settings control's library: its factory makes the group's settings
// view for the console by the class its metadata lists.
#include <QtPlugin>

#include "ComponentRegistry.h"
#include "SettingsView.h"

class AdvancedPlugin : public QObject, public ComponentFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID ComponentFactory_iid FILE "Advanced.json")
    Q_INTERFACES(ComponentFactory)

public:
    QObject* createComponent(const QString& clsid, QObject* parent) override {
        return SettingsView_create("Advanced.AdvanceProperties", clsid, parent);
    }
};

#include "AdvancedPlugin.moc"
