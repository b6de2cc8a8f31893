// What every program of an installation names alike: the registry key that
// holds one subkey per engine instance (and the console's per-process
// values), the default instance made by the installer, and the browser
// console's port when its properties file names none.
#pragma once
#include <string>

#define VLINSTALL_REGISTRY_ROOT "SOFTWARE\\Corvane"
#define VLINSTALL_DEFAULT_INSTANCE "vl"
#define VLINSTALL_CONSOLE_PORT 1111

// The registry key of the instance named name.
inline std::string InstallConstants_instanceKey(const std::string& name) {
    return VLINSTALL_REGISTRY_ROOT "\\" + name;
}
