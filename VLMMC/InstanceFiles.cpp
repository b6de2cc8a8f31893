/*
 * createNewFiles copies each instance file that does not exist yet from the install folder's
 * samples, and WriteInstanceRegistry stores the instance's file paths and log settings as string
 * values under its server's key.
 */
#include "InstanceFiles.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "FileModes.h"
#include "MainModule.h"
#include "ModelDialogs.h"
#include "Registry.h"
#include "RuntimeError.h"

namespace fs = std::filesystem;

namespace {

// The templates of the instance files (the ones instance creation copies)
// and what is shown when one is missing.
struct Template {
    const char* name;
    const char* missing;
    unsigned mode;  // of the copy
};
const Template kPropertiesTemplate = {"VLProperties.xml", "Properties file not found", FILEMODE_SETTINGS};
const Template kAlertTemplate = {"alert.xml", " File alert.xml not found", FILEMODE_LOG};
const Template kActivityTemplate = {"activity.log", " File activity log not found", FILEMODE_LOG};

}  // namespace

bool createNewFiles(const std::string& propFile, const std::string& alertLogFile, const std::string& logFile) {
    const fs::path samples = fs::path(MainModule().InstallFolder) / "samples";
    // The pairs refer to the arguments; the files go in this order: properties, alert, activity.
    const std::pair<const std::string&, const Template&> files[] = {
        {propFile, kPropertiesTemplate}, {alertLogFile, kAlertTemplate}, {logFile, kActivityTemplate}};
    for (const auto& [path, t] : files) {
        std::error_code ec;
        // An error while checking counts as absent.
        if (fs::exists(path, ec)) continue;
        const fs::path source = samples / t.name;
        if (!fs::exists(source, ec)) {
            // The first missing template stops the run with a message box and false; files copied
            // before it stay.
            MainModule_dialogs().messageBox(t.missing, VLMB_OK, MainModule().AppTitle);
            return false;
        }
        // Straight to its place, never over a file: one that appeared
        // meanwhile is kept, and the template itself is never renamed away.
        fs::create_directories(fs::path(path).parent_path(), ec);
        if (!ec) FileModes_copyNew(source, path, t.mode, ec);
        // A failure is ignored when the file exists afterwards; otherwise it is thrown with its
        // code and the path.
        if (ec && !fs::exists(path)) throw RuntimeError(ec.value(), kModelSource, ec.message() + ": " + path);
    }
    return true;
}

void WriteInstanceRegistry(const std::string& serverName, const std::string& propFile, const std::string& logFile,
                           const std::string& logLevel, const std::string& alertLogFile,
                           const std::string& truncateLog) {
    // The server name is appended with no separator of its own.
    const std::string key = MainModule().RegistryBase + serverName;
    RegKey* k = nullptr;
    long rc = Registry_createKey(HKEY_LOCAL_MACHINE, key.c_str(), KEY_ALL_ACCESS, &k, nullptr);
    const std::pair<const char*, const std::string&> values[] = {{"properties_file", propFile},
                                                                 {"log_file", logFile},
                                                                 {"log_level", logLevel},
                                                                 {"alert_log_file", alertLogFile},
                                                                 {"truncate_log", truncateLog}};
    for (const auto& [name, text] : values) {
        // After the first failure the remaining values are not written, but the key is still
        // closed and the error thrown.
        if (rc != ERROR_SUCCESS) break;
        // The length counts the terminating NUL, which REG_SZ data carries.
        rc = Registry_setValue(k, name, REG_SZ, text.c_str(), static_cast<uint32_t>(text.size() + 1));
    }
    if (k) Registry_closeKey(k);
    if (rc != ERROR_SUCCESS) throw RuntimeError(rc, kModelSource, Registry_errorText(rc));
}
