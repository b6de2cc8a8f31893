// The remote-administration control's library: its factory makes the
// group's settings view for the console by the class its metadata lists.
#include <QtPlugin>

#include "ComponentRegistry.h"
#include "SettingsView.h"

class FarstewardPlugin : public QObject, public ComponentFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID ComponentFactory_iid FILE "Farsteward.json")
    Q_INTERFACES(ComponentFactory)

public:
    QObject* createComponent(const QString& clsid, QObject* parent) override {
        return SettingsView_create("Farsteward.FarstewardProperties", clsid, parent);
    }
};

#include "FarstewardPlugin.moc"
