// What the result-view control tests share: the real console window and
// snap-in with a recorder for every box (the controls' boxes too), the
// control libraries of the build registered by vlregsvr, an instance whose
// files lie in a temporary folder, and screenshots in the build folder.
#pragma once
#include <QDir>
#include <QProcess>
#include <QStandardItem>
#include <QTemporaryDir>
#include <QtTest>
#include <string>

#include "ComponentRegistry.h"
#include "ConsoleWindow.h"
#include "console_support.h"
#include "DialogService.h"
#include "MainModule.h"
#include "RegistryAccess.h"
#include "VLPrem.h"

// Registers a control library of the build with vlregsvr; false when that
// failed.
inline bool registerControl(const QString& library) {
    QProcess p;
    p.start(VL_REGSVR_PROGRAM, {QString(VL_BUILD_DIR) + "/" + library + ".so"});
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A member of a control called by name, as the snap-in calls it; the
// reason as text when the call fails.
inline QVariant call(QObject* control, const char* member, const QVariantList& args = {}) {
    QVariant result;
    long error = 0;
    QString why;
    if (!ComponentRegistry_call(control, member, args, &result, &error, &why)) return "failed: " + why;
    return result;
}

// An instance named name whose registry values point into folder.
inline void makeInstance(const std::string& name, const QString& folder) {
    const std::string key = "SOFTWARE\\Corvane\\" + name;
    DeleteRegistryKey(HKEY_LOCAL_MACHINE, key);
    const std::string f = folder.toStdString();
    SetRegistryValue(HKEY_LOCAL_MACHINE, key, "properties_file", REG_SZ, f + "/VLProperties.xml");
    SetRegistryValue(HKEY_LOCAL_MACHINE, key, "log_file", REG_SZ, f + "/activity.log");
    SetRegistryValue(HKEY_LOCAL_MACHINE, key, "alert_log_file", REG_SZ, f + "/alert.xml");
    SetRegistryValue(HKEY_LOCAL_MACHINE, key, "log_level", REG_SZ, "user");
    SetRegistryValue(HKEY_LOCAL_MACHINE, key, "truncate_log", REG_SZ, "false");
}

// The snap-in with the help program replaced by a record of the topics
// asked for.
class HelpRecordingSnapIn : public VLPrem {
public:
    using VLPrem::VLPrem;
    QStringList topics;

protected:
    bool getHelp(const QString& topic, QString*) override {
        topics << topic;
        return true;
    }
};

// The console with its snap-in; every box goes to dialogs.
struct ControlConsole {
    ConsoleWindow window;
    RecordingDialogService dialogs;
    HelpRecordingSnapIn snapIn{dialogs};

    ControlConsole() {
        MainModule().InstanceList.clear();
        window.setDialogService(&dialogs);
        window.setSnapIn(&snapIn);
        window.show();
        // Fields take the focus only in the active window.
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window)) qWarning("the console did not become active");
    }
    ~ControlConsole() {
        // A view left changed drops its changes: the window must close while
        // the snap-in still exists.
        dialogs.answers.assign(4, DialogAnswer::No);
        if (!window.close()) qWarning("the console did not close");
        window.setDialogService(nullptr);
    }

    // "shop/1": the instance, then child rows.
    QStandardItem* node(const QString& path) {
        QStringList parts = path.split('/');
        QStandardItem* item = snapIn.findInstanceItem(parts[0].toStdString());
        for (int i = 1; i < parts.size() && item; ++i) item = item->child(parts[i].toInt());
        return item;
    }
    // Selects the node and answers its control.
    QWidget* show(const QString& path) {
        QStandardItem* item = node(path);
        if (!item) return nullptr;
        window.selectItem(item);
        return qobject_cast<QWidget*>(window.currentControl());
    }
    // The boxes shown since the last call, as "title|text", and forgets them.
    QStringList takeBoxes() {
        QStringList out;
        for (const auto& r : dialogs.records) out << r.title + "|" + r.text;
        dialogs.records.clear();
        if (!out.isEmpty()) qInfo() << "boxes:" << out;
        return out;
    }
};

// Saves what window shows as the control's screenshot in the build folder.
inline void saveScreenshot(QWidget* window, const QString& name) {
    const QString dir = QString(VL_BUILD_DIR) + "/control-screenshots";
    QDir().mkpath(dir);
    window->grab().save(dir + "/" + name + ".png");
}
