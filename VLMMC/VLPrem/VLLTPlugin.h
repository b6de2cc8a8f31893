// The snap-in library: a plugin whose factory makes the snap-in object for
// the console host, which loads it by its ProgID.
#pragma once
#include <QObject>
#include <QtPlugin>

#include "ComponentRegistry.h"

class VLLTPlugin : public QObject, public ComponentFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID ComponentFactory_iid FILE "VLLT.json")
    Q_INTERFACES(ComponentFactory)

public:
    QObject* createComponent(const QString& clsid, QObject* parent) override;
};
