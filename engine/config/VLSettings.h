// The settings of the properties file as every reader and editor of it sees
// them: where each sits (its element's path below the root element), what
// kind of value it holds, the numbers the engine accepts, what the engine
// takes when the element is missing or empty, the caption the consoles show
// for it, the browser console's page and field that edit it, and where the
// engine's record keeps it. The engine's reader, its writer, its print, its
// browser administration console and the management console's pages and
// model take their ranges, defaults and captions from this one table.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

struct VLProperties;
struct CVSharedText;

enum VLSettingKind {
    VLSETTING_TEXT,
    VLSETTING_NUMBER,   // whole decimal number, min to max
    VLSETTING_FLAG,     // "True" or "False"
};

// How the engine's reader takes the element's text.
enum VLSettingRead {
    VLREAD_PLAIN,          // text: trimmed, stored even when empty; flag: against its default;
                           // number: a blank text keeps the default
    VLREAD_NOT_EMPTY,      // text: an empty one keeps what is there (no value: every address)
    VLREAD_NOT_ZERO,       // number: 0 (or no digits) keeps the default
    VLREAD_POSITIVE,       // number: below 1 keeps what is there
    VLREAD_SECONDS_UP,     // number: a decimal, rounded up; not a number is kept as -1 for the check
    VLREAD_BY_HAND,        // the reader's own code: lists, side effects, logs of its own
};

// One name per row of the table, in its order.
enum VLSettingId {
    VLS_WEB_SERVER_NAME,
    VLS_WEB_SERVER_PORT,
    VLS_LISTEN_IP,
    VLS_LISTEN_PORT,
    VLS_HOST_NAME,
    VLS_HIDE_SERVER_IDENTITY,
    VLS_SITE_TEST,
    VLS_HTTP_METHOD,
    VLS_ENTRY_POINT,
    VLS_SMTP_ALERT_ENABLE,
    VLS_SMTP_ALERT_SERVER,
    VLS_SMTP_ALERT_PORT,
    VLS_SMTP_ALERT_SUBJECT,
    VLS_SMTP_ALERT_FROM,
    VLS_SMTP_ALERT_RECIPIENT,
    VLS_NET_ALERT_ENABLE,
    VLS_NET_ALERT_RECIPIENT,
    VLS_STATISTICS_COLLECT_HTTP,
    VLS_SSL_ENABLE,
    VLS_SSL_PROMPT_PASSPHRASE,
    VLS_SSL_LISTEN_IP,
    VLS_SSL_LISTEN_PORT,
    VLS_SSL_BUFFER_SIZE,
    VLS_SSL_CERT_FILE,
    VLS_SSL_CERT_KEY_FILE,
    VLS_SSL_CA_CERT_FILE,
    VLS_SSL_RANDOM_FILE,
    VLS_SSL_DH_FILE,
    VLS_SSL_ENCRYPT_TO_WEB_SERVER,
    VLS_SSL_WEB_SERVER_PORT,
    VLS_MAX_CONNECTIONS,
    VLS_MAX_LISTEN_QUEUE,
    VLS_KEEP_ALIVE_TIMEOUT,
    VLS_FORM_VALIDATION_ENABLE,
    VLS_FORM_VALIDATION_RELEASE_ON_SUBMIT,
    VLS_FORM_VALIDATION_ACTION_REQUIRED,
    VLS_COOKIE_VALIDATION_ENABLE,
    VLS_COOKIE_VALIDATION_STRICT,
    VLS_ACTIVITY_FLUSH_COUNT,
    VLS_FORM_CLEANUP_ENABLE,
    VLS_FORM_CLEANUP_SECONDS,
    VLS_FORM_CLEANUP_MINUTES,
    VLS_FORM_CLEANUP_HOURS,
    VLS_FORM_CLEANUP_DAYS,
    VLS_FORM_CLEANUP_MONTHS,
    VLS_COOKIE_CLEANUP_ENABLE,
    VLS_COOKIE_CLEANUP_SECONDS,
    VLS_COOKIE_CLEANUP_MINUTES,
    VLS_COOKIE_CLEANUP_HOURS,
    VLS_COOKIE_CLEANUP_DAYS,
    VLS_COOKIE_CLEANUP_MONTHS,
    VLS_W3C_EXTENDED_LOG_FILE_ENABLE,
    VLS_W3C_EXTENDED_LOG_FILE_TRUNCATE,
    VLS_SYSLOG_ENABLE,
    VLS_PASSIVE_MODE,
    VLS_REMOTE_ADMIN_ENABLE,
    VLS_REMOTE_ADMIN_LISTEN_IP,
    VLS_REMOTE_ADMIN_LISTEN_PORT,
    VLS_REMOTE_ADMIN_PASSWORD,
    VLS_PROCESS_JAVASCRIPT,
    VLS_COUNT
};

// Extra checks of the browser console on a text.
enum VLSettingCheck { VLCHECK_NONE, VLCHECK_REQUIRED, VLCHECK_IPV4_OR_EMPTY };

struct VLSetting {
    VLSettingId id;
    const char* path;      // below the root element, containers first, parts split by /
    VLSettingKind kind;
    long long min = 0, max = 0;  // VLSETTING_NUMBER: the values the engine accepts
    // What a missing (or, for numbers, empty) element stands for: "True" or
    // "False" for a flag, the number's digits; "" where the engine has no
    // value of its own (the setting is then required when it is used).
    const char* defaultText = "";
    const char* caption;   // as the consoles name it, e.g. "Listen port"

    // The browser console's page and field; none where no page edits it
    // this way (lists, settings with side effects: written by hand there).
    const char* group = nullptr;
    const char* field = nullptr;
    VLSettingCheck check = VLCHECK_NONE;
    VLSettingRead read = VLREAD_PLAIN;
    const char* alias = nullptr;     // an older element name the reader takes too
    bool checked = false;            // the record is refused when the number is out of range
    // Written with a default="" attribute (numbers; flags always have one),
    // after values="" when set.
    bool defaultAttr = false;
    const char* values = nullptr;
    const char* note = nullptr;      // root elements: the comment the writer puts before them, lines by LF
    const char* printed = nullptr;   // the label of the engine's print, blanks included

    // Where the record keeps it: an atomic word of the record, a bit of
    // one, a text of it, or an accessor pair on its parts. None for the
    // lists, which are written by hand everywhere.
    std::atomic<int> VLProperties::*number = nullptr;
    std::atomic<uint32_t> VLProperties::*flags = nullptr;
    uint32_t bit = 0;
    CVSharedText VLProperties::*text = nullptr;
    long long (*getNumber)(const VLProperties*) = nullptr;
    int (*setNumber)(VLProperties*, long long) = nullptr;   // 0, or a failure code
    std::string (*getText)(const VLProperties*) = nullptr;
    int (*setText)(VLProperties*, const char*) = nullptr;  // 1 when stored
};

// The row named id.
const VLSetting* VLSetting_get(VLSettingId id);
// The setting at path (exact), or none.
const VLSetting* VLSetting_find(const char* path);
// The setting at path or its alias, letters in any case, or none.
const VLSetting* VLSetting_findElement(const char* path);
// A flag's default: 1 for "True"; 0 for "False" and for a path that is no
// flag of the table.
int VLSetting_flagDefault(const char* path);
// A number's default; 0 for one without a default and for a path that is
// no number of the table.
long long VLSetting_numberDefault(const char* path);
// 1 when value lies in the range the engine accepts for the number s.
int VLSetting_inRange(const VLSetting* s, long long value);
// The i-th root-level setting of the engine's print, in the print's order;
// none past the last.
const VLSetting* VLSetting_rootPrinted(size_t i);
// The first and the last setting of the table, for walking it.
const VLSetting* VLSetting_begin();
const VLSetting* VLSetting_end();

// The value a row holds in p, and its stores. A row without a store reads
// as 0, "False" or "" and stores nothing.
int VLSetting_hasStore(const VLSetting* s);
long long VLSetting_number(const VLSetting* s, const VLProperties* p);
int VLSetting_setNumber(const VLSetting* s, VLProperties* p, long long v);  // 0, or a failure code
int VLSetting_flag(const VLSetting* s, const VLProperties* p);
void VLSetting_setFlag(const VLSetting* s, VLProperties* p, int on);
std::string VLSetting_text(const VLSetting* s, const VLProperties* p);
// For a row read VLREAD_NOT_EMPTY an empty text stores no value. 1 when stored.
int VLSetting_setText(const VLSetting* s, VLProperties* p, const char* text);
