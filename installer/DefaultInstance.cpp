/*
 * Lays out the default instance in one of three ways, checked in order. If the registry already
 * names an existing properties file, that instance is kept and nothing is touched. If the folder
 * already holds a properties file, only the registry values are rewritten. Otherwise the folder is
 * built from the samples, a password is generated, the properties file is written with its hash,
 * and the registry values are set last, so a registry failure is caught before the instance counts
 * as made.
 */
#include "DefaultInstance.h"

#include <filesystem>
#include <openssl/rand.h>
#include <system_error>

#include "FileModes.h"
#include "InstallConstants.h"
#include "InstallLayout.h"
#include "Registry.h"
#include "VLPassword.h"
#include "VLProperties.h"

namespace fs = std::filesystem;

namespace {

const char* const kKey = VLINSTALL_REGISTRY_ROOT "\\" VLINSTALL_DEFAULT_INSTANCE;
const int kConsolePort = VLINSTALL_CONSOLE_PORT;

// Yields "" when the key cannot be opened, the query fails or the value is not REG_SZ; size is one
// byte short of the buffer so the last byte always stays NUL.
std::string registry_value(const char* name) {
    RegKey* key = nullptr;
    if (Registry_openKey(HKEY_LOCAL_MACHINE, kKey, KEY_READ, &key) != ERROR_SUCCESS) return std::string();
    char data[260] = "";
    uint32_t type = 0, size = sizeof data - 1;
    long rc = Registry_queryValue(key, name, &type, reinterpret_cast<unsigned char*>(data), &size);
    Registry_closeKey(key);
    return rc == ERROR_SUCCESS && type == REG_SZ ? std::string(data) : std::string();
}

// Creates the key if needed and writes six string values, each length counting its NUL; after the
// first failure `ok &&` skips the remaining writes.
bool set_values(const fs::path& folder) {
    const std::pair<const char*, std::string> values[] = {
        {"properties_file", (folder / "VLProperties.xml").string()},
        {"log_file", (folder / "logs" / "activity.log").string()},
        {"log_level", "min"},
        {"truncate_log", "false"},
        {"alert_log_file", (folder / "logs" / "alert.xml").string()},
        {"stats_log_file", (folder / "logs" / "stats.xml").string()},
    };
    RegKey* key = nullptr;
    if (Registry_createKey(HKEY_LOCAL_MACHINE, kKey, KEY_ALL_ACCESS, &key, nullptr) != ERROR_SUCCESS) return false;
    bool ok = true;
    for (const auto& [name, text] : values)
        ok = ok && Registry_setValue(key, name, REG_SZ, reinterpret_cast<const unsigned char*>(text.c_str()),
                                     static_cast<uint32_t>(text.size() + 1)) == ERROR_SUCCESS;
    Registry_closeKey(key);
    return ok;
}

// The properties file: the template with the console switched on, written
// by the engine's own writer so that every later save changes values only.
std::string write_properties(const fs::path& file, const std::string& password) {
    VLProperties* p = VLProperties_new(file.c_str());
    if (!p) return "the properties template " + file.string() + " cannot be read";
    VLProperties_setAdminConsoleEnabled(p, 1);
    const char* ip = VLProperties_adminListenIp(p);
    // The template's own listen address and port are kept; only an empty address or a port of 0
    // gets the default.
    if (!ip || !*ip) VLProperties_setAdminListenIp(p, "127.0.0.1");
    if (VLProperties_adminListenPort(p) == 0) VLProperties_setAdminListenPort(p, kConsolePort);
    std::string hash = VLPassword_hash(password.c_str());
    // An empty hash or a failed set skips the save, so nothing is written without a password hash.
    bool ok = !hash.empty() && VLProperties_setAdminPassword(p, hash.c_str()) && VLProperties_save(p);
    VLProperties_delete(p);
    return ok ? std::string() : "the properties file " + file.string() + " cannot be written";
}

}  // namespace

std::string DefaultInstance_password() {
    // Has 56 characters: no l, o, I, O, 0 or 1.
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    const unsigned n = sizeof alphabet - 1;
    std::string out;
    while (out.size() < 16) {
        unsigned char b[32];
        if (RAND_bytes(b, sizeof b) != 1) return std::string();
        for (unsigned char c : b)
            if (c < 256 / n * n && out.size() < 16) out += alphabet[c % n];
    }
    return out;
}

DefaultInstanceResult DefaultInstance_setUp(const std::string& installDir) {
    DefaultInstanceResult r;
    const fs::path install(installDir);
    const fs::path folder = fs::path(InstallLayout_dataFolder(installDir)) / "vl";
    r.folder = folder.string();
    std::error_code ec;
    const std::string known = registry_value("properties_file");
    // An existing instance reports its folder and leaves made false and password empty.
    if (!known.empty() && fs::exists(known, ec)) {
        r.folder = fs::path(known).parent_path().string();
        return r;
    }

    // A folder left by an earlier installation keeps its files and password.
    if (fs::exists(folder / "VLProperties.xml", ec)) {
        // The earlier folder's files and password are left alone; only the registry is pointed
        // back at it.
        if (!set_values(folder)) r.error = "the registry values of the default instance cannot be written";
        return r;
    }
    const fs::path samples = install / "samples";
    const fs::path logs = folder / "logs";
    // Each later step runs only while ec is clear, so the first failure ends the chain and is
    // reported below.
    fs::create_directories(logs, ec);
    if (!ec) fs::create_directories(folder / "sbm", ec);
    if (!ec) FileModes_copyNew(samples / "VLProperties.xml", folder / "VLProperties.xml", FILEMODE_SETTINGS, ec);
    if (!ec && !fs::exists(logs / "activity.log"))
        FileModes_copyNew(samples / "activity.log", logs / "activity.log", FILEMODE_LOG, ec);
    if (!ec && !fs::exists(logs / "alert.xml"))
        FileModes_copyNew(samples / "alert.xml", logs / "alert.xml", FILEMODE_LOG, ec);
    if (ec) {
        r.error = "the folder " + folder.string() + " cannot be made from " + samples.string() + ": " + ec.message();
        return r;
    }
    r.password = DefaultInstance_password();
    if (r.password.empty()) {
        r.error = "no random password could be made";
    } else {
        // Registry values are written only after the properties file is saved.
        r.error = write_properties(folder / "VLProperties.xml", r.password);
        if (r.error.empty() && !set_values(folder)) r.error = "the registry values of the default instance cannot be written";
    }
    if (!r.error.empty()) {
        // Nothing half made stays, and no password is shown for it.
        fs::remove(folder / "VLProperties.xml", ec);
        r.password.clear();
        return r;
    }
    // Reached only when every step succeeded; only then is the password returned.
    r.made = true;
    return r;
}
