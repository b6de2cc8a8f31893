/*
 * Builds the registry key path of one engine instance and reads string values from under that key
 * in HKEY_LOCAL_MACHINE. Every getter goes through VLConf_get_value, which opens and closes the
 * key on each read, so values are fetched fresh on every call and copied into the record's fixed
 * 260-byte fields. Errors go to the event log under the application's name. The log-level and
 * truncate getters recompute their cached fields on each call instead of keeping an earlier
 * reading.
 */
#include "VLConf.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>

#include "CVApp.h"
#include "CVLog.h"
#include "InstallConstants.h"
#include "Registry.h"
#include "VLProcess.h"

namespace {

void report(const char* text, long code) {
    // The event code is the system or registry error code, or 0 for a value of the wrong type.
    report_event(CVApp_name(vl_app), text, (int)code, EVENT_TYPE_ERROR);
}

const char* read_into(VLConf* conf, const char* name, char* area) {
    if (!conf) return nullptr;
    // On success the result points into the record's own field, which the next call of the same
    // getter overwrites.
    return VLConf_get_value(conf, name, area, VLCONF_VALUE_SIZE) ? area : nullptr;
}

}  // namespace

VLConf* VLConf_new(const char* keyPath) {
    VLConf* conf = new (std::nothrow) VLConf();
    if (!conf) {
        // nothrow new need not set errno, so ENOMEM stands in when it is 0.
        report("allocation error", errno ? errno : ENOMEM);
        return nullptr;
    }
    int n;
    if (keyPath) {
        n = snprintf(conf->keyPath, sizeof conf->keyPath, "%s", keyPath);
    } else {
        const char* instance = CVApp_instance(vl_app);
        // Without an explicit path, the key is named after the running instance, or "VL" when it
        // has none.
        n = snprintf(conf->keyPath, sizeof conf->keyPath, VLINSTALL_REGISTRY_ROOT "\\%s",
                     instance ? instance : "VL");
    }
    // A cut path would name another instance's key.
    if (n < 0 || (size_t)n >= sizeof conf->keyPath) {
        delete conf;
        return nullptr;
    }
    // The same starting values that the level and truncate getters fall back to.
    conf->logLevel = 2;
    conf->truncateLog = 0;
    return conf;
}

void VLConf_delete(VLConf* conf) { delete conf; }

const char* VLConf_properties_file(VLConf* conf) {
    return read_into(conf, "properties_file", conf ? conf->propertiesFile : nullptr);
}

const char* VLConf_log_file(VLConf* conf) {
    return read_into(conf, "log_file", conf ? conf->logFile : nullptr);
}

const char* VLConf_alert_log_file(VLConf* conf) {
    return read_into(conf, "alert_log_file", conf ? conf->alertLogFile : nullptr);
}

const char* VLConf_stats_log_file(VLConf* conf) {
    return read_into(conf, "stats_log_file", conf ? conf->statsLogFile : nullptr);
}

unsigned short VLConf_log_level(VLConf* conf) {
    if (!conf) return 0;
    // The reset comes first, so a missing value or a word such as "user" yields 2 rather than the
    // previous reading.
    conf->logLevel = 2;
    char word[VLCONF_VALUE_SIZE];
    if (VLConf_get_value(conf, "log_level", word, sizeof word)) {
        if (strcasecmp(word, "none") == 0 || strcasecmp(word, "no") == 0)
            conf->logLevel = 0;
        else if (strcasecmp(word, "min") == 0)
            conf->logLevel = 1;
        else if (strcasecmp(word, "admin") == 0 || strcasecmp(word, "super") == 0)
            conf->logLevel = 3;
    }
    return conf->logLevel;
}

unsigned short VLConf_truncate_log(VLConf* conf) {
    if (!conf) return 0;
    char word[VLCONF_VALUE_SIZE];
    // Any read failure, including a missing value, gives 0, and "TRUE" or "True" gives 1.
    conf->truncateLog =
        (VLConf_get_value(conf, "truncate_log", word, sizeof word) && strcasecmp(word, "true") == 0) ? 1 : 0;
    return conf->truncateLog;
}

int VLConf_get_value(VLConf* conf, const char* name, char* buffer, unsigned long size) {
    if (!conf || !name || !buffer || size == 0) return 0;
    buffer[0] = '\0';

    RegKey* key = nullptr;
    // The key is reopened for every value, so a change in the registry is seen on the next read.
    long rc = Registry_openKey(HKEY_LOCAL_MACHINE, conf->keyPath, KEY_READ, &key);
    if (rc != ERROR_SUCCESS) {
        report("RegOpenKeyEx failed", rc);
        return 0;
    }
    uint32_t type = REG_NONE;
    // The length field is 32 bits, so a larger size is clamped; for the record's 260-byte fields
    // it stays 260.
    uint32_t got = size > UINT32_MAX ? UINT32_MAX : (uint32_t)size;
    rc = Registry_queryValue(key, name, &type, reinterpret_cast<unsigned char*>(buffer), &got);
    Registry_closeKey(key);

    // Text stored without its NUL must still end inside the buffer.
    if (rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) &&
        (got == 0 || buffer[got - 1] != '\0')) {
        // Example: a value of 5 characters stored without its NUL gives got 5, and buffer[5] is
        // set when size is greater than 5. When got equals size there is no room left, and the
        // read fails as too long.
        if (got < size)
            buffer[got] = '\0';
        else
            rc = ERROR_MORE_DATA;
    }
    if (rc != ERROR_SUCCESS) {
        buffer[0] = '\0';
        report("RegQueryValueEx failed", rc);
        return 0;
    }
    // Only REG_SZ is accepted; an expandable string or any other type is blanked, reported and
    // refused.
    if (type == REG_SZ) return 1;
    buffer[0] = '\0';
    report(type == REG_EXPAND_SZ ? "Do not use env. vars" : "Key was not of expected type", 0);
    return 0;
}
