/*
 * Holds the one process-wide settings model and picks the dialog service the model reports
 * through. It also fills the model's instance list from the registry, one InstanceNode per subkey
 * below RegistryBase.
 */
#include "MainModule.h"

#include <cstdio>

#include "InstanceNode.h"
#include "ModelDialogs.h"
#include "RegistryAccess.h"

namespace {

// Until the console gives the model its dialogs, boxes go to standard error.
class StderrDialogs : public ModelDialogs {
public:
    void messageBox(const std::string& text, unsigned, const std::string& title) override {
        // Title first, then text, on one line of standard error.
        fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    }
};

}  // namespace

SettingsModel& MainModule() {
    // A function-local static, built on the first call and shared by every later one.
    static SettingsModel model;
    return model;
}

ModelDialogs& MainModule_dialogs() {
    static StderrDialogs fallback;
    ModelDialogs* d = MainModule().dialogs;
    // A null dialogs pointer falls back to the standard-error writer, so callers always get a
    // service.
    return d ? *d : fallback;
}

void LoadInstancesFromRegistry() {
    SettingsModel& m = MainModule();
    for (int32_t index = 0;; ++index) {
        std::string name = EnumRegistrySubKey(HKEY_LOCAL_MACHINE, m.RegistryBase, index);
        // Enumeration stops at the first index that answers "Not Found".
        if (name == "Not Found") break;
        auto node = std::make_shared<InstanceNode>();
        node->serverName = name;
        // ServiceName starts out equal to the subkey name.
        node->ServiceName = name;
        // RegistryBase already ends with a backslash, so this is the instance's full key.
        std::string key = m.RegistryBase + name;
        // Loads the properties document now; the result is not checked, so a failed load still
        // lists the record.
        node->setPropFile(GetRegistryValue(HKEY_LOCAL_MACHINE, key, "properties_file", ""));
        node->LogFile = GetRegistryValue(HKEY_LOCAL_MACHINE, key, "log_file", "");
        node->logLevel = GetRegistryValue(HKEY_LOCAL_MACHINE, key, "log_level", "");
        node->TruncateLog = GetRegistryValue(HKEY_LOCAL_MACHINE, key, "truncate_log", "");
        node->AlertLogFile = GetRegistryValue(HKEY_LOCAL_MACHINE, key, "alert_log_file", "");
        m.InstanceList.push_back(std::move(node));
    }
}
