#include "ComponentRegistry.h"

#include <cstring>
#include <string>

#include "Registry.h"

namespace {

const char* const kClasses = "SOFTWARE\\Classes\\";

std::string classKey(const QString& clsid) { return std::string(kClasses) + "CLSID\\" + clsid.toUpper().toStdString(); }

long setText(const std::string& path, const QString& text) {
    RegKey* key = nullptr;
    long rc = Registry_createKey(HKEY_LOCAL_MACHINE, path.c_str(), KEY_ALL_ACCESS, &key, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    std::string data = text.toStdString();
    rc = Registry_setValue(key, "", REG_SZ, data.c_str(), static_cast<uint32_t>(data.size() + 1));
    Registry_closeKey(key);
    return rc;
}

QString getText(const std::string& path) {
    RegKey* key = nullptr;
    if (Registry_openKey(HKEY_LOCAL_MACHINE, path.c_str(), KEY_READ, &key) != ERROR_SUCCESS) return {};
    char data[4096];
    uint32_t type = 0, size = sizeof data;
    long rc = Registry_queryValue(key, "", &type, reinterpret_cast<unsigned char*>(data), &size);
    Registry_closeKey(key);
    if (rc != ERROR_SUCCESS || type != REG_SZ || size == 0) return {};
    return QString::fromUtf8(data, static_cast<int>(strnlen(data, size)));
}

long registerClass(const QString& progId, const QString& clsid, const char* server, const QString& path) {
    const std::string cls = classKey(clsid);
    if (long rc = setText(cls + "\\" + server, path)) return rc;
    if (long rc = setText(cls + "\\ProgID", progId)) return rc;
    return setText(kClasses + progId.toStdString() + "\\CLSID", clsid.toUpper());
}

// Deletes a key and everything below it.
void deleteTree(const std::string& path) {
    RegKey* key = nullptr;
    if (Registry_openKey(HKEY_LOCAL_MACHINE, path.c_str(), KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    for (;;) {
        char name[REG_MAX_KEY_NAME + 1];
        uint32_t size = sizeof name;
        if (Registry_enumKey(key, 0, name, &size) != ERROR_SUCCESS) break;
        deleteTree(path + "\\" + std::string(name, size));
    }
    Registry_closeKey(key);
    Registry_deleteKey(HKEY_LOCAL_MACHINE, path.c_str());
}

}  // namespace

long ComponentRegistry_registerInproc(const QString& progId, const QString& clsid, const QString& libraryPath) {
    return registerClass(progId, clsid, "InprocServer32", libraryPath);
}

long ComponentRegistry_registerLocalServer(const QString& progId, const QString& clsid,
                                           const QString& programPath) {
    return registerClass(progId, clsid, "LocalServer32", programPath);
}

long ComponentRegistry_unregister(const QString& clsid) {
    const std::string cls = classKey(clsid);
    QString progId = getText(cls + "\\ProgID");
    if (!progId.isEmpty() && ComponentRegistry_clsidOf(progId).compare(clsid, Qt::CaseInsensitive) == 0)
        deleteTree(kClasses + progId.toStdString());
    deleteTree(cls);
    return ERROR_SUCCESS;
}

QString ComponentRegistry_clsidOf(const QString& progId) {
    if (progId.isEmpty() || progId.contains('\\')) return {};
    return getText(kClasses + progId.toStdString() + "\\CLSID");
}

QString ComponentRegistry_inprocServer(const QString& clsid) { return getText(classKey(clsid) + "\\InprocServer32"); }

QString ComponentRegistry_localServer(const QString& clsid) { return getText(classKey(clsid) + "\\LocalServer32"); }
