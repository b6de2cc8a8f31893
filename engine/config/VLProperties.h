// The in-memory properties record: every setting of the properties file,
// read once at start-up and then read by every subsystem through getters.
// The administration console changes it through the setters while client
// threads read it, without a lock on the record: numbers and flags are
// single atomic words, and a replaced text stays valid until the record is
// freed (old values retire to a list that goes with the record). The lists
// carry their own locks.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "CVSharedText.h"

struct VLConf;
struct CVTime;
struct HTTPRootList;
struct HTTPMethodList;
struct HTMLFilterList;
struct HTTPOpenPathList;
struct SMTPClient;
struct SMTPRecipientList;
struct HTTPSContext;
struct HTTPLogHeaderList;
struct W3CFieldList;
struct RAClientIpList;
struct VLSetting;
struct VLProperties;

// The engine's loaded properties; none until loaded.
extern VLProperties* vl_properties;

// Bits of the flags word, from the lowest.
enum : uint32_t {
    VLP_HIDE_SERVER_IDENTITY = 1u << 0,
    VLP_SITE_TEST = 1u << 1,
    VLP_SMTP_ALERT = 1u << 2,
    VLP_NET_ALERT = 1u << 3,
    VLP_COLLECT_HTTP_STATS = 1u << 4,
    VLP_SSL_ENABLED = 1u << 5,
    VLP_PROMPT_PASSPHRASE = 1u << 6,
    VLP_VALIDATE_COOKIES = 1u << 7,
    VLP_STRICT_COOKIES = 1u << 8,
    VLP_VALIDATE_FORMS = 1u << 9,
    VLP_ACTION_REQUIRED = 1u << 10,
    VLP_RELEASE_ON_SUBMIT = 1u << 11,
    VLP_FORM_CLEANUP = 1u << 12,
    VLP_COOKIE_CLEANUP = 1u << 13,
    VLP_W3C_LOG = 1u << 14,
    VLP_W3C_TRUNCATE = 1u << 15,
    VLP_SYSLOG = 1u << 16,
    VLP_ENCRYPT_TO_WEB_SERVER = 1u << 17,
    VLP_PASSIVE_MODE = 1u << 18,
    VLP_PROCESS_JAVASCRIPT = 1u << 19,
};

// Bit of the remote-administration flags.
enum : uint32_t { VLP_ADMIN_CONSOLE_ENABLED = 1u };

// W3C rollover periods.
enum { VLP_ROLLOVER_NONE = 0, VLP_ROLLOVER_HOURLY = 1, VLP_ROLLOVER_DAILY = 2, VLP_ROLLOVER_WEEKLY = 3,
       VLP_ROLLOVER_MONTHLY = 4 };

struct VLProperties {
    CVSharedText webServerName;
    CVSharedText hostName;
    CVSharedText listenIp;                   // none: every address
    std::atomic<int> listenPort{80};         // kept as read so a wrapped port can be refused
    std::atomic<int> serverPort{80};
    std::atomic<int> keepAliveTimeout{15};   // seconds
    std::atomic<int> maxListenQueue{511};
    std::atomic<int> maxConnections{50};
    std::atomic<int> activityFlushCount{1000};
    std::string path;                        // the file it was read from
    std::atomic<uint32_t> flags{0};
    HTTPRootList* rootList = nullptr;
    HTTPMethodList* methodList = nullptr;
    HTMLFilterList* filterList = nullptr;
    HTTPOpenPathList* openPathList = nullptr;
    SMTPClient* smtpClient = nullptr;
    SMTPRecipientList* smtpRecipients = nullptr;
    SMTPRecipientList* netRecipients = nullptr;
    VLConf* conf = nullptr;                  // attached, not owned
    HTTPSContext* sslContext = nullptr;
    HTTPLogHeaderList* requestHeaders = nullptr;
    HTTPLogHeaderList* responseHeaders = nullptr;
    CVTime* formCleanupAge = nullptr;
    CVTime* cookieCleanupAge = nullptr;
    W3CFieldList* w3cFields = nullptr;
    CVSharedText w3cLogDirectory;
    std::atomic<int> w3cRolloverPeriod{VLP_ROLLOVER_NONE};
    std::atomic<uint32_t> adminFlags{0};
    std::atomic<int> adminListenPort{0};
    CVSharedText adminListenIp;
    CVSharedText adminPassword;              // digest of the console password
    RAClientIpList* adminClientIps = nullptr;
    // The numbers as the file typed them, with the value each was read as:
    // the start-up check names what was typed ("abc", not 0). Written by
    // the reader only.
    struct TypedNumber {
        const VLSetting* setting;
        std::string text;
        long long value;
    };
    std::vector<TypedNumber> typedNumbers;

    VLProperties() = default;
    VLProperties(const VLProperties&) = delete;
    VLProperties& operator=(const VLProperties&) = delete;
    ~VLProperties();
};

// Life cycle and checks.
VLProperties* VLProperties_new(const char* file);
// A record read from text instead of the file at file (which it keeps as its
// path); none when the text does not read as a properties file (logged).
VLProperties* VLProperties_newFromText(const char* file, std::string_view text);
void VLProperties_delete(VLProperties* p);
int VLProperties_isComplete(const VLProperties* p);
void VLProperties_print(const VLProperties* p);
void VLProperties_setConf(VLProperties* p, VLConf* conf);
VLConf* VLProperties_conf(const VLProperties* p);
const char* VLProperties_path(const VLProperties* p);
// Rewrites the file the record was read from (the properties writer).
int VLProperties_save(VLProperties* p);
int VLProperties_write_file(VLProperties* p);
// Saves one edit on top of the file as it is now, so what another writer
// saved since p was read stays: under the settings lock the file is read
// into a fresh record, edit changes that record (answering 0, or non-zero
// to write nothing) and the record is written back. A missing file is
// written whole from p. 1 when written; 0 when the file does not read as a
// properties file, the edit refused or the write failed (each logged).
int VLProperties_saveEdit(VLProperties* p, const std::function<int(VLProperties* fresh)>& edit);

// Root-level settings.
const char* VLProperties_webServerName(const VLProperties* p);
int VLProperties_setWebServerName(VLProperties* p, const char* name);
const char* VLProperties_hostName(const VLProperties* p);
int VLProperties_setHostName(VLProperties* p, const char* name);
const char* VLProperties_listenIpAddress(const VLProperties* p);
int VLProperties_setListenIpAddress(VLProperties* p, const char* ip);
unsigned short VLProperties_listenPort(const VLProperties* p);
void VLProperties_setListenPort(VLProperties* p, int port);
unsigned short VLProperties_serverPort(const VLProperties* p);
void VLProperties_setServerPort(VLProperties* p, int port);
int VLProperties_keepAliveTimout(const VLProperties* p);
void VLProperties_setKeepAliveTimeout(VLProperties* p, int seconds);
int VLProperties_maxListenQueue(const VLProperties* p);
void VLProperties_setMaxListenQueue(VLProperties* p, int n);
int VLProperties_maxConnections(const VLProperties* p);
void VLProperties_setMaxConnections(VLProperties* p, int n);
int VLProperties_activityFlushCount(const VLProperties* p);  // 1000 for none
void VLProperties_setActivityFlushCount(VLProperties* p, int n);

// Flags: non-zero for on.
int VLProperties_hideHostcard(const VLProperties* p);
void VLProperties_setHideServerIdentity(VLProperties* p, int on);
int VLProperties_siteTest(const VLProperties* p);
void VLProperties_setSiteTest(VLProperties* p, int on);
int VLProperties_smtpAlert(const VLProperties* p);
void VLProperties_setSmtpAlert(VLProperties* p, int on);
int VLProperties_netAlert(const VLProperties* p);
void VLProperties_setNetAlert(VLProperties* p, int on);
int VLProperties_collectHttpStats(const VLProperties* p);
void VLProperties_setCollectHttpStats(VLProperties* p, int on);
int VLProperties_sslEnabled(const VLProperties* p);
void VLProperties_setSslEnabled(VLProperties* p, int on);
int VLProperties_promptPassphrase(const VLProperties* p);
void VLProperties_setPromptPassphrase(VLProperties* p, int on);
int VLProperties_validateCookies(const VLProperties* p);
void VLProperties_setValidateCookies(VLProperties* p, int on);
int VLProperties_strictCookies(const VLProperties* p);
void VLProperties_setStrictCookies(VLProperties* p, int on);
int VLProperties_validateForms(const VLProperties* p);
void VLProperties_setValidateForms(VLProperties* p, int on);
int VLProperties_actionRequired(const VLProperties* p);
void VLProperties_setActionRequired(VLProperties* p, int on);
int VLProperties_releaseOnSubmit(const VLProperties* p);
void VLProperties_setReleaseOnSubmit(VLProperties* p, int on);
int VLProperties_formCleanup(const VLProperties* p);
void VLProperties_setFormCleanup(VLProperties* p, int on);
int VLProperties_cookieCleanup(const VLProperties* p);
void VLProperties_setCookieCleanup(VLProperties* p, int on);
int VLProperties_w3cLogEnabled(const VLProperties* p);
void VLProperties_setW3cLogEnabled(VLProperties* p, int on);
int VLProperties_w3cTruncate(const VLProperties* p);
void VLProperties_setW3cTruncate(VLProperties* p, int on);
int VLProperties_syslogEnabled(const VLProperties* p);
void VLProperties_setSyslogEnabled(VLProperties* p, int on);
int VLProperties_encryptToWebServer(const VLProperties* p);
void VLProperties_setEncryptToWebServer(VLProperties* p, int on);
int VLProperties_passiveMode(const VLProperties* p);
void VLProperties_setPassiveMode(VLProperties* p, int on);
int VLProperties_processJavaScript(const VLProperties* p);
void VLProperties_setProcessJavaScript(VLProperties* p, int on);

// W3C log settings.
const char* VLProperties_w3cLogDirectory(const VLProperties* p);
const char* VLProperties_setW3cLogDirectory(VLProperties* p, const char* dir);  // the stored copy
int VLProperties_w3cRolloverPeriod(const VLProperties* p);
void VLProperties_setW3cRolloverPeriod(VLProperties* p, int period);
// "Hourly", "Daily", "Weekly", "Monthly" or "Unknown"; "" for none.
const char* VLProperties_w3cRolloverText(const VLProperties* p);

// Administration console.
int VLProperties_adminConsoleEnabled(const VLProperties* p);
void VLProperties_setAdminConsoleEnabled(VLProperties* p, int on);
unsigned short VLProperties_adminListenPort(const VLProperties* p);
void VLProperties_setAdminListenPort(VLProperties* p, int port);
const char* VLProperties_adminListenIp(const VLProperties* p);
int VLProperties_setAdminListenIp(VLProperties* p, const char* ip);
const char* VLProperties_adminPassword(const VLProperties* p);
const char* VLProperties_setAdminPassword(VLProperties* p, const char* digest);  // the stored copy

// Owned objects, which callers change in place.
HTTPRootList* VLProperties_rootList(const VLProperties* p);
HTTPMethodList* VLProperties_methodList(const VLProperties* p);
HTMLFilterList* VLProperties_filterList(const VLProperties* p);
HTTPOpenPathList* VLProperties_openPathList(const VLProperties* p);
HTTPLogHeaderList* VLProperties_logRequestHeaderList(const VLProperties* p);
HTTPLogHeaderList* VLProperties_isLogResponseHeader(const VLProperties* p);  // the response-header list
HTTPLogHeaderList* VLProperties_logResponseHeaderList(const VLProperties* p);
SMTPClient* VLProperties_smtpClient(const VLProperties* p);
SMTPRecipientList* VLProperties_smtpRecipientList(const VLProperties* p);
SMTPRecipientList* VLProperties_netRecipientList(const VLProperties* p);
HTTPSContext* VLProperties_sslContext(const VLProperties* p);
CVTime* VLProperties_formCleanupAge(const VLProperties* p);
CVTime* VLProperties_cookieCleanupAge(const VLProperties* p);
W3CFieldList* VLProperties_w3cFieldList(const VLProperties* p);
RAClientIpList* VLProperties_adminClientIpList(const VLProperties* p);
