// The activity-log viewer's library: its factory makes the view for the
// console by the class its metadata lists.
#include <QtPlugin>

#include "ComponentRegistry.h"
#include "TracebookView.h"

class TracebookPlugin : public QObject, public ComponentFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID ComponentFactory_iid FILE "Tracebook.json")
    Q_INTERFACES(ComponentFactory)

public:
    QObject* createComponent(const QString& clsid, QObject* parent) override {
        if (clsid.compare("{462751BA-B64F-4F7A-BB79-58B0D47F5C7D}", Qt::CaseInsensitive) != 0) return nullptr;
        return new TracebookView(qobject_cast<QWidget*>(parent));
    }
};

#include "TracebookPlugin.moc"
