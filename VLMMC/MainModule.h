// The settings model's shared state: one copy per process, set up when the
// console loads and before it lists anything.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "InstallConstants.h"

class ModelDialogs;
struct InstanceNode;

struct SettingsModel {
    // Key, below HKEY_LOCAL_MACHINE, under which each instance has its own.
    std::string RegistryBase = VLINSTALL_REGISTRY_ROOT "\\";
    // The console library's folder followed by "/".
    std::string InstallFolder;
    // Title of the boxes that name none of their own.
    std::string AppTitle = "VLPremier";
    // The instances in registry order; the console appends and removes.
    std::vector<std::shared_ptr<InstanceNode>> InstanceList;
    // Not owned; none: boxes are written to standard error.
    ModelDialogs* dialogs = nullptr;
};

SettingsModel& MainModule();

// The dialog service in use (never none).
ModelDialogs& MainModule_dialogs();

// Appends one InstanceNode per subkey of RegistryBase, in enumeration
// order, with its texts from the key's values; setting each record's
// properties file loads its document (a file that cannot be loaded is
// reported and the record is still listed). The list is not emptied first.
void LoadInstancesFromRegistry();
