// vlregsvr: registers the classes a component library lists in its plugin
// metadata, in the registry under $VL_ROOT.
//
//   vlregsvr LIBRARY       register every class with the library's absolute path
//   vlregsvr -u LIBRARY    remove every class the library lists
//
// Exit status: 0 success, 1 failure (with a message), 2 bad usage.
#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>
#include <QRegularExpression>
#include <cstdio>
#include <cstring>

#include "ComponentRegistry.h"

namespace {

struct ClassEntry {
    QString progId;
    QString clsid;
};

int failWith(const QString& text) {
    fprintf(stderr, "vlregsvr: %s\n", qPrintable(text));
    return 1;
}

// The classes the library lists; false with *why set when it is not a
// component library or lists none.
bool readClasses(const QString& path, std::vector<ClassEntry>* classes, QString* why) {
    if (!QFileInfo(path).isFile()) {
        *why = path + ": no such file";
        return false;
    }
    QPluginLoader loader(path);
    const QJsonObject meta = loader.metaData();
    if (meta.isEmpty()) {
        *why = path + " is not a plugin library: " + loader.errorString();
        return false;
    }
    if (meta.value("IID").toString() != ComponentFactory_iid) {
        *why = path + " is not a component library";
        return false;
    }
    static const QRegularExpression clsidForm(
        "^\\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\}$");
    static const QRegularExpression progIdForm("^[A-Za-z][A-Za-z0-9_]*(\\.[A-Za-z0-9_]+)+$");
    for (const QJsonValue& v : meta.value("MetaData").toObject().value("classes").toArray()) {
        ClassEntry c{v.toObject().value("progId").toString(), v.toObject().value("clsid").toString()};
        if (!clsidForm.match(c.clsid).hasMatch() || !progIdForm.match(c.progId).hasMatch()) {
            *why = path + " lists a class with a malformed ProgID or class identifier: \"" + c.progId + "\" " +
                   c.clsid;
            return false;
        }
        classes->push_back(c);
    }
    if (classes->empty()) {
        *why = path + " lists no class";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bool unregister = argc == 3 && strcmp(argv[1], "-u") == 0;
    if (argc != 2 + (unregister ? 1 : 0) || argv[argc - 1][0] == '-') {
        fputs("usage: vlregsvr [-u] LIBRARY\n", stderr);
        return 2;
    }
    const QString path = QFileInfo(QString::fromLocal8Bit(argv[argc - 1])).absoluteFilePath();
    std::vector<ClassEntry> classes;
    QString why;
    if (!readClasses(path, &classes, &why)) return failWith(why);
    for (const ClassEntry& c : classes) {
        long rc = unregister ? ComponentRegistry_unregister(c.clsid)
                             : ComponentRegistry_registerInproc(c.progId, c.clsid, path);
        if (rc != 0)
            return failWith(QString(unregister ? "cannot unregister " : "cannot register ") + c.progId + " " +
                            c.clsid + ": " + ComponentRegistry_errorText(rc));
        printf("%s %s %s\n", unregister ? "unregistered" : "registered", qPrintable(c.progId),
               qPrintable(c.clsid));
    }
    return 0;
}
