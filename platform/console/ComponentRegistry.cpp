/*
 * Registers components under HKEY_LOCAL_MACHINE\SOFTWARE\Classes, builds their objects from Qt
 * plugin libraries, and calls their members by name through Qt's meta-object system. A class is
 * registered under its CLSID key with its server path and ProgID, and its ProgID key points back
 * to the CLSID. ComponentRegistry_create resolves a ProgID or CLSID to its InprocServer32 library,
 * loads it once, and asks its ComponentFactory for the object. ComponentRegistry_call then invokes
 * a public method or slot, or reads a property. Each public call that takes error and description
 * fills whichever of them is non-null.
 */
#include "ComponentRegistry.h"

#include <dlfcn.h>

#include <QFileInfo>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QPluginLoader>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "Registry.h"

namespace {

const char* const kClasses = "SOFTWARE\\Classes\\";

// The CLSID is upper-cased so that writes and lookups meet on one key whatever case the caller
// uses: "{ab}" gives "SOFTWARE\Classes\CLSID\{AB}".
std::string classKey(const QString& clsid) { return std::string(kClasses) + "CLSID\\" + clsid.toUpper().toStdString(); }

// Creates the key or opens it if it exists, then sets its default value as REG_SZ. The size counts
// the terminating NUL.
long setText(const std::string& path, const QString& text) {
    RegKey* key = nullptr;
    long rc = Registry_createKey(HKEY_LOCAL_MACHINE, path.c_str(), KEY_ALL_ACCESS, &key, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    std::string data = text.toStdString();
    rc = Registry_setValue(key, "", REG_SZ, data.c_str(), static_cast<uint32_t>(data.size() + 1));
    Registry_closeKey(key);
    return rc;
}

// Reads the key's default value. A missing key, a value that is not REG_SZ, or empty data gives an
// empty string.
QString getText(const std::string& path) {
    RegKey* key = nullptr;
    if (Registry_openKey(HKEY_LOCAL_MACHINE, path.c_str(), KEY_READ, &key) != ERROR_SUCCESS) return {};
    char data[4096];
    uint32_t type = 0, size = sizeof data;
    long rc = Registry_queryValue(key, "", &type, reinterpret_cast<unsigned char*>(data), &size);
    Registry_closeKey(key);
    if (rc != ERROR_SUCCESS || type != REG_SZ || size == 0) return {};
    // strnlen stops at the stored terminator, so the NUL counted by setText is not part of the
    // text.
    return QString::fromUtf8(data, static_cast<int>(strnlen(data, size)));
}

// Writes CLSID\{X}\<server> = path, then CLSID\{X}\ProgID = progId, then <progId>\CLSID = {X}. The
// first failure returns its code and leaves the keys already written in place.
long registerClass(const QString& progId, const QString& clsid, const char* server, const QString& path) {
    const std::string cls = classKey(clsid);
    if (long rc = setText(cls + "\\" + server, path)) return rc;
    if (long rc = setText(cls + "\\ProgID", progId)) return rc;
    return setText(kClasses + progId.toStdString() + "\\CLSID", clsid.toUpper());
}

// Deletes a key and everything below it.
void deleteTree(const std::string& path) {
    // Index 0 is enumerated each time because every child found is deleted before the next pass.
    // The loop ends when no child is left.
    RegKey* key = nullptr;
    if (Registry_openKey(HKEY_LOCAL_MACHINE, path.c_str(), KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    for (;;) {
        char name[REG_MAX_KEY_NAME + 1];
        uint32_t size = sizeof name;
        if (Registry_enumKey(key, 0, name, &size) != ERROR_SUCCESS) break;
        deleteTree(path + "\\" + std::string(name, size));
    }
    // The key is closed before it is deleted itself.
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

// The ProgID key is removed only while it still names this CLSID, so a ProgID since taken by
// another class survives. The result is ERROR_SUCCESS in every case.
long ComponentRegistry_unregister(const QString& clsid) {
    const std::string cls = classKey(clsid);
    QString progId = getText(cls + "\\ProgID");
    if (!progId.isEmpty() && ComponentRegistry_clsidOf(progId).compare(clsid, Qt::CaseInsensitive) == 0)
        deleteTree(kClasses + progId.toStdString());
    deleteTree(cls);
    return ERROR_SUCCESS;
}

QString ComponentRegistry_clsidOf(const QString& progId) {
    // A backslash would let the ProgID reach a different key path, so such names resolve to
    // nothing.
    if (progId.isEmpty() || progId.contains('\\')) return {};
    return getText(kClasses + progId.toStdString() + "\\CLSID");
}

QString ComponentRegistry_inprocServer(const QString& clsid) { return getText(classKey(clsid) + "\\InprocServer32"); }

QString ComponentRegistry_localServer(const QString& clsid) { return getText(classKey(clsid) + "\\LocalServer32"); }

namespace {

// Only the braces are checked; anything else is treated as a ProgID.
bool looksLikeClsid(const QString& s) { return s.startsWith('{') && s.endsWith('}'); }

long fail(long* error, QString* description, long number, const QString& text) {
    if (error) *error = number;
    if (description) *description = text;
    return number;
}

// The error's own text naming what it is about.
bool failOn(long* error, QString* description, long number, const QString& what) {
    // Gives text such as "Class not registered: Foo.Bar".
    fail(error, description, number, ComponentRegistry_errorText(number) + ": " + what);
    return false;
}

void succeed(long* error, QString* description) {
    if (error) *error = 0;
    if (description) description->clear();
}

// Libraries stay loaded for the life of the process: objects they made may
// live anywhere, and unloading under them would leave dangling code.
QPluginLoader* loaderFor(const QString& path) {
    // One loader per path; entries are never erased, so the same library is reused on every later
    // create.
    static std::map<QString, std::unique_ptr<QPluginLoader>> loaders;
    auto& slot = loaders[path];
    if (!slot) slot = std::make_unique<QPluginLoader>(path);
    return slot.get();
}

}  // namespace

QObject* ComponentRegistry_create(const QString& progIdOrClsid, QObject* parent, long* error,
                                  QString* description) {
    // A ProgID that resolves to no CLSID, or a CLSID with no InprocServer32 path, both end as
    // COMPONENT_E_CLASSNOTREG.
    const QString clsid = looksLikeClsid(progIdOrClsid) ? progIdOrClsid : ComponentRegistry_clsidOf(progIdOrClsid);
    const QString path = clsid.isEmpty() ? QString() : ComponentRegistry_inprocServer(clsid);
    if (path.isEmpty()) {
        failOn(error, description, COMPONENT_E_CLASSNOTREG, progIdOrClsid);
        return nullptr;
    }
    QPluginLoader* loader = loaderFor(path);
    // instance() loads the library on first use and returns its root object, or null with the
    // reason in errorString().
    QObject* root = loader->instance();
    if (!root) {
        fail(error, description, COMPONENT_E_CANTCREATE,
             "The library " + path + " does not load: " + loader->errorString());
        return nullptr;
    }
    auto* factory = qobject_cast<ComponentFactory*>(root);
    if (!factory) {
        fail(error, description, COMPONENT_E_CANTCREATE, "The library " + path + " is not a component library");
        return nullptr;
    }
    QObject* object = factory->createComponent(clsid, parent);
    if (!object) {
        fail(error, description, COMPONENT_E_CANTCREATE,
             "The library " + path + " does not make the class " + clsid);
        return nullptr;
    }
    succeed(error, description);
    return object;
}

namespace {

// The argument converted to the parameter's type, in *slot; false when it
// does not convert.
bool convertArgument(const QVariant& arg, QMetaType type, QVariant* slot) {
    // QVariant parameters take the argument as is. An exact type match is copied, an invalid
    // argument becomes a default-constructed value, and anything else must convert.
    if (type.id() == QMetaType::QVariant) {
        *slot = arg;
        return true;
    }
    if (arg.metaType() == type) {
        *slot = arg;
        return true;
    }
    // A missing argument value passes as the type's default.
    if (!arg.isValid()) {
        *slot = QVariant(type);
        return true;
    }
    QVariant v = arg;
    if (!v.canConvert(type) || !v.convert(type)) return false;
    *slot = v;
    return true;
}

}  // namespace

bool ComponentRegistry_call(QObject* object, const char* member, const QVariantList& args, QVariant* result,
                            long* error, QString* description) {
    const QString name = QString::fromLatin1(member);
    if (!object) return failOn(error, description, COMPONENT_E_NOTFOUND, name);
    const QMetaObject* meta = object->metaObject();
    bool conversionFailed = false;
    // Qt numbers base-class methods before derived ones, so counting down tries the most derived
    // overload first.
    for (int i = meta->methodCount() - 1; i >= 0; --i) {
        QMetaMethod m = meta->method(i);
        if (m.name() != member || m.access() != QMetaMethod::Public) continue;
        if (m.methodType() != QMetaMethod::Method && m.methodType() != QMetaMethod::Slot) continue;
        // invoke takes at most ten arguments, and the argument count must equal the parameter
        // count exactly.
        if (m.parameterCount() != args.size() || args.size() > 10) continue;
        QVariant converted[10];
        bool ok = true;
        for (int p = 0; p < args.size() && ok; ++p) ok = convertArgument(args[p], m.parameterMetaType(p), &converted[p]);
        if (!ok) {
            // Remembered so that, when no overload fits, the caller gets COMPONENT_E_TYPEMISMATCH
            // rather than COMPONENT_E_NOTFOUND.
            conversionFailed = true;
            continue;
        }
        QGenericArgument a[10];
        // A QVariant parameter gets the QVariant itself; other parameters point at the converted
        // value's payload. Unfilled entries stay default-constructed for the unused invoke slots.
        for (int p = 0; p < args.size(); ++p)
            a[p] = m.parameterMetaType(p).id() == QMetaType::QVariant
                       ? QGenericArgument("QVariant", &converted[p])
                       : QGenericArgument(m.parameterMetaType(p).name(), converted[p].constData());
        QVariant ret;
        QMetaType rt = m.returnMetaType();
        const bool hasReturn = rt.isValid() && rt.id() != QMetaType::Void;
        // ret is built with the return type first so that ret.data() points at storage of that
        // type for invoke to fill. A QVariant return is written into ret directly.
        if (hasReturn && rt.id() != QMetaType::QVariant) ret = QVariant(rt);
        QGenericReturnArgument r;
        if (hasReturn)
            r = rt.id() == QMetaType::QVariant ? QGenericReturnArgument("QVariant", &ret)
                                              : QGenericReturnArgument(rt.name(), ret.data());
        if (!m.invoke(object, Qt::DirectConnection, r, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]))
            return failOn(error, description, COMPONENT_E_NOTFOUND, name);
        if (result) *result = ret;
        succeed(error, description);
        return true;
    }
    if (conversionFailed) return failOn(error, description, COMPONENT_E_TYPEMISMATCH, name);
    // The property fallback runs only for calls with no arguments and only after no method
    // matched.
    int prop = args.isEmpty() ? meta->indexOfProperty(member) : -1;
    if (prop >= 0 && meta->property(prop).isReadable()) {
        if (result) *result = meta->property(prop).read(object);
        succeed(error, description);
        return true;
    }
    return failOn(error, description, COMPONENT_E_NOTFOUND, name);
}

// dladdr names the loaded image that holds the address; its folder is returned with a trailing
// slash, or empty when it cannot be found.
QString ComponentRegistry_folderOf(const void* address) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname) return {};
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath() + "/";
}

QString ComponentRegistry_errorText(long error) {
    switch (error) {
    case 0: return "The operation completed successfully";
    case COMPONENT_E_CLASSNOTREG: return "Class not registered";
    case COMPONENT_E_NOTFOUND: return "Object doesn't support this property or method";
    case COMPONENT_E_TYPEMISMATCH: return "Type mismatch";
    case COMPONENT_E_CANTCREATE: return "ActiveX component can't create object";
    // Codes not defined here take the registry layer's text.
    default: return QString::fromUtf8(Registry_errorText(error));
    }
}
