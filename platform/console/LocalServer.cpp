#include "LocalServer.h"

#include <QLocalSocket>

LocalServerObject::~LocalServerObject() = default;

std::unique_ptr<LocalServerObject> LocalServerObject::create(const QString&, QString* error) {
    *error = "The help program is not available";
    return nullptr;
}

bool LocalServerObject::call(const QString&, const QStringList&, QString*, QString* error) {
    *error = "The help program is not available";
    return false;
}
