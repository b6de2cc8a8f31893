// The instance control's library: its factory makes the instance's view
// for the console by the class its metadata lists.
#include <QtPlugin>

#include "ComponentRegistry.h"
#include "InstanceView.h"

class RefitnodePlugin : public QObject, public ComponentFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID ComponentFactory_iid FILE "Refitnode.json")
    Q_INTERFACES(ComponentFactory)

public:
    QObject* createComponent(const QString& clsid, QObject* parent) override {
        return InstanceView_create(clsid, parent);
    }
};

#include "RefitnodePlugin.moc"
