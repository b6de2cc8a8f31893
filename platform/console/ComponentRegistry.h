// Components by ProgID and CLSID. The registry layer maps a ProgID to its
// class identifier and a class identifier to what serves it: a plugin
// library loaded into the caller's process, or a program started on demand
// that serves its objects over a local socket. Keys, under
// HKEY_LOCAL_MACHINE (each path's unnamed value holds the text):
//   SOFTWARE\Classes\<ProgID>\CLSID               the class identifier
//   SOFTWARE\Classes\CLSID\<CLSID>\ProgID         the ProgID
//   SOFTWARE\Classes\CLSID\<CLSID>\InprocServer32 the plugin library's path
//   SOFTWARE\Classes\CLSID\<CLSID>\LocalServer32  the program's path
// Class identifiers are written in braces, "{37C9D130-...}", and compared
// without regard to case.
#pragma once
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>

// What a component library's plugin root object implements.
class ComponentFactory {
public:
    virtual ~ComponentFactory() = default;
    // A new object of the class, or none when the library has no such class.
    virtual QObject* createComponent(const QString& clsid, QObject* parent) = 0;
};
#define ComponentFactory_iid "vl.ComponentFactory/1"
Q_DECLARE_INTERFACE(ComponentFactory, ComponentFactory_iid)

// Error numbers the callers branch on or print.
enum : long {
    COMPONENT_E_CLASSNOTREG = 0x80040154L,  // "Class not registered"
    COMPONENT_E_NOTFOUND = 438,              // "Object doesn't support this property or method"
    COMPONENT_E_TYPEMISMATCH = 13,           // "Type mismatch"
    COMPONENT_E_CANTCREATE = 429,            // "ActiveX component can't create object"
};

// Registration. Each answers an error of the registry layer (0 on success).
long ComponentRegistry_registerInproc(const QString& progId, const QString& clsid, const QString& libraryPath);
long ComponentRegistry_registerLocalServer(const QString& progId, const QString& clsid, const QString& programPath);
// Removes the class's keys and its ProgID's.
long ComponentRegistry_unregister(const QString& clsid);

// Lookups; empty when nothing is registered.
QString ComponentRegistry_clsidOf(const QString& progId);
QString ComponentRegistry_inprocServer(const QString& clsid);
QString ComponentRegistry_localServer(const QString& clsid);

// A new in-process object of the class named by ProgID or class identifier,
// owned by parent; none with *error and *description set when the class is
// not registered, its library does not load or does not make the class.
QObject* ComponentRegistry_create(const QString& progIdOrClsid, QObject* parent, long* error,
                                  QString* description);

// Late-bound call of a member by name (an invokable method, or a property
// read when args is empty and no method matches). Arguments convert to the
// member's parameter types; false with *error and *description set when the
// object has no such member or an argument does not convert.
bool ComponentRegistry_call(QObject* object, const char* member, const QVariantList& args, QVariant* result,
                            long* error, QString* description);

// The folder, with a trailing "/", of the library or program whose code
// holds address (a function of the caller's): where a component finds what
// was installed beside it. Empty when it cannot be told.
QString ComponentRegistry_folderOf(const void* address);

// The system's text for an error number of this layer.
QString ComponentRegistry_errorText(long error);
