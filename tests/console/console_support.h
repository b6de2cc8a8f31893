// Helpers the console tests share.
#pragma once
#include <QStandardItem>
#include <QStringList>
#include <string>

#include "Registry.h"
#include "RegistryAccess.h"

// The console instance value named id, or "<none>".
inline std::string consoleValue(const std::string& id) {
    return GetRegistryValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane", id, "<none>");
}

// The captions of an item's children, in order.
inline QStringList captions(QStandardItem* item) {
    QStringList out;
    for (int i = 0; i < item->rowCount(); ++i) out << item->child(i)->text();
    return out;
}
