// vlcontrolmeta LIBRARY FILE: writes the metadata of a settings control's
// library (the class it makes: the group's ProgID and CLSID) from its
// group's row. The file is rewritten only when it changes, so that the
// library is not rebuilt for nothing.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

#include "SettingsGroups.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: vlcontrolmeta LIBRARY FILE\n");
        return 2;
    }
    const SettingsGroup* group = SettingsGroup_byLibrary(QString::fromLocal8Bit(argv[1]));
    if (!group || !*group->clsid) {
        fprintf(stderr, "vlcontrolmeta: no settings group has the control library %s\n", argv[1]);
        return 1;
    }
    const QJsonObject cls{{"progId", group->progId}, {"clsid", group->clsid}};
    const QByteArray json = QJsonDocument(QJsonObject{{"classes", QJsonArray{cls}}}).toJson();
    QFile file(QString::fromLocal8Bit(argv[2]));
    if (file.open(QIODevice::ReadOnly) && file.readAll() == json) return 0;
    file.close();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(json) != json.size()) {
        fprintf(stderr, "vlcontrolmeta: %s cannot be written\n", argv[2]);
        return 1;
    }
    return 0;
}
