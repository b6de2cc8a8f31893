// The settings of the properties file as every reader and editor of it sees
// them: where each sits (its element's path below the root element), what
// kind of value it holds, the numbers the engine accepts, what the engine
// takes when the element is missing or empty, and the caption the consoles
// show for it. The engine's reader, its browser administration console and
// the management console's pages and model take their ranges, defaults and
// captions from this one table.
#pragma once

enum VLSettingKind {
    VLSETTING_TEXT,
    VLSETTING_NUMBER,   // whole decimal number, min to max
    VLSETTING_FLAG,     // "True" or "False"
};

struct VLSetting {
    const char* path;      // e.g. "max-connections", "ssl/listen-port"
    VLSettingKind kind;
    long long min, max;    // VLSETTING_NUMBER: the values the engine accepts
    // What a missing (or, for numbers, empty) element stands for: "True" or
    // "False" for a flag, the number's digits; "" where the engine has no
    // value of its own (the setting is then required when it is used).
    const char* defaultText;
    const char* caption;   // as the consoles name it, e.g. "Listen port"
};

// The setting at path (exact), or none.
const VLSetting* VLSetting_find(const char* path);
// A flag's default: 1 for "True"; 0 for "False" and for a path that is no
// flag of the table.
int VLSetting_flagDefault(const char* path);
// A number's default; 0 for one without a default and for a path that is
// no number of the table.
long long VLSetting_numberDefault(const char* path);
// 1 when value lies in the range the engine accepts for the number at path.
int VLSetting_inRange(const char* path, long long value);
// The first and the last setting of the table, for walking it.
const VLSetting* VLSetting_begin();
const VLSetting* VLSetting_end();
