// Registry configuration of one engine instance: where its files are, how
// much it logs and whether the activity log is emptied at start. Read from
// HKEY_LOCAL_MACHINE "SOFTWARE\Corvane\<instance>" before the activity log
// exists, so every failure goes to the event log.
#pragma once

enum { VLCONF_VALUE_SIZE = 260 };

struct VLConf {
    char keyPath[VLCONF_VALUE_SIZE];  // at most 259 characters
    char propertiesFile[VLCONF_VALUE_SIZE];
    char logFile[VLCONF_VALUE_SIZE];
    char alertLogFile[VLCONF_VALUE_SIZE];
    char statsLogFile[VLCONF_VALUE_SIZE];
    unsigned short logLevel;     // 2 at creation
    unsigned short truncateLog;  // 0 at creation
};

// keyPath none: "SOFTWARE\Corvane\" followed by the current instance name.
// None when the record cannot be made or the path does not fit.
VLConf* VLConf_new(const char* keyPath);
void VLConf_delete(VLConf* conf);

// Each reads its value again into the record; none when the read failed.
const char* VLConf_properties_file(VLConf* conf);
const char* VLConf_log_file(VLConf* conf);
const char* VLConf_alert_log_file(VLConf* conf);
const char* VLConf_stats_log_file(VLConf* conf);

// 0 to 3 from the word in log_level; 2 when it is missing or unknown.
unsigned short VLConf_log_level(VLConf* conf);
// 1 when truncate_log is "true" in any letter case.
unsigned short VLConf_truncate_log(VLConf* conf);

// Reads one plain-string value into buffer (text with its NUL). 1 or 0; a
// failure is reported to the event log.
int VLConf_get_value(VLConf* conf, const char* name, char* buffer, unsigned long size);
