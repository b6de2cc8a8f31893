/*
 * Holds one row per setting of the properties file. Each row gives the element path and any older
 * name, the kind and limits, the default text, the console caption and field, the file's note, the
 * print label, and where the value lives. A value is reached either through a member pointer into
 * the record (a number, a shared text, or one bit of a flag word) or through getter and setter
 * functions for values kept in the SMTP client, the HTTPS context or a cleanup age. Compile-time
 * checks keep the rows in the order of their ids and keep the root print order complete. The
 * functions below find a row by id, exact path or element name, and read or write its value by
 * trying the member pointer first, then the functions. The properties writer walks the rows in
 * table order.
 */
#include "VLSettings.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "CVSharedText.h"
#include "CVTime.h"
#include "HTTPSContext.h"
#include "SMTPClient.h"
#include "VLProperties.h"
#include "VLPropertiesText.h"

namespace {

// Port limits shared by every port row. 0 lies outside them, so an unset port fails
// VLSetting_inRange.
constexpr long long kPortMin = 1, kPortMax = 65535;

// Turns a null text into "", so a getter never builds a std::string from a null pointer.
std::string or_empty(const char* s) { return s ? s : ""; }

// Accessor pairs on the record's parts, as plain functions for the rows.
#define VL_SSL_NUMBER(member, setter, none)                                                                     \
    .getNumber = [](const VLProperties* p) -> long long {                                                     \
        return p->sslContext ? p->sslContext->member.load() : none;                                            \
    },                                                                                                         \
    .setNumber = [](VLProperties* p, long long v) { setter(p->sslContext, int(v)); return 0; }
// Text rows kept in the HTTPS context: a null from the getter reads as "", and the setter's result
// is passed back as the row's own. The number macro above reads one member of the context and
// gives its none value when there is no context (443 for the ports, 0 for the buffer size); it
// narrows a new value to int and always reports 0.
#define VL_SSL_TEXT(getter, setter)                                                                            \
    .getText = [](const VLProperties* p) { return or_empty(getter(p->sslContext)); },                        \
    .setText = [](VLProperties* p, const char* v) { return setter(p->sslContext, v); }
// Text rows kept in the SMTP client. The getter is an expression that uses p. The setter's result
// is inverted, so the row reports 1 exactly when the client's setter returned 0, and 0 for any
// other result.
#define VL_SMTP_TEXT(getter, setter)                                                                           \
    .getText = [](const VLProperties* p) { return getter; },                                                  \
    .setText = [](VLProperties* p, const char* v) { return int(setter == 0); }
// One part of a cleanup age, from seconds to months, read and written through the CVTime
// accessors. A new value is cast to uint32_t, and the setter always reports 0.
#define VL_AGE_PART(age, get, set)                                                                             \
    .getNumber = [](const VLProperties* p) -> long long { return get(p->age); },                              \
    .setNumber = [](VLProperties* p, long long v) { set(p->age, static_cast<uint32_t>(v)); return 0; }

// Row i must carry id i, which inIdOrder checks. A row names either a member pointer (number,
// text, or a flag word with its bit) or getter and setter functions. Rows with neither, such as
// the method, entry-point and recipient rows, count as having no store, and their lists are read
// and written by hand. The writer emits root rows and section rows in this order, so moving a root
// row shifts it into another of build's groups. A number row with no default text is written bare,
// and as nothing when 0.
constexpr VLSetting kSettings[] = {
    {.id = VLS_WEB_SERVER_NAME, .path = "web-server-name", .kind = VLSETTING_TEXT,
     .caption = "Web server name", .group = "server_info",
     .field = "webServerName", .check = VLCHECK_REQUIRED,
     .note = "The protected web server: an internal machine name, a fully qualified\n"
             "host name or an IP address, for example 10.0.0.5. Required.",
     .printed = "web server name:       ", .text = &VLProperties::webServerName},
    {.id = VLS_WEB_SERVER_PORT, .path = "web-server-port", .kind = VLSETTING_NUMBER, .min = kPortMin, .max = kPortMax,
     .defaultText = "80", .caption = "Web server port", .group = "server_info",
     .field = "webServerPort", .alias = "server-port", .checked = true,
     .note = "TCP port of the protected web server (1 to 65535), for example 80. In\n"
             "production use a port that the network firewall closes to the outside.\n"
             "Default 80.",
     .printed = "web server port:       ", .number = &VLProperties::serverPort},
    {.id = VLS_LISTEN_IP, .path = "listen-ip", .kind = VLSETTING_TEXT,
     .caption = "Listen IP", .group = "server_info", .field = "listenIP",
     .check = VLCHECK_IPV4_OR_EMPTY, .read = VLREAD_NOT_EMPTY,
     .note = "Address the engine listens on, for example 192.168.0.10. Empty means\n"
             "every address.",
     .printed = "listen ip:             ", .text = &VLProperties::listenIp},
    {.id = VLS_LISTEN_PORT, .path = "listen-port", .kind = VLSETTING_NUMBER, .min = kPortMin, .max = kPortMax,
     .defaultText = "80", .caption = "Listen port", .group = "server_info",
     .field = "listenPort", .checked = true,
     .note = "TCP port the engine listens on for browsers (1 to 65535), normally 80.\n"
             "Default 80.",
     .printed = "listen port:           ", .number = &VLProperties::listenPort},
    {.id = VLS_HOST_NAME, .path = "host-name", .kind = VLSETTING_TEXT,
     .caption = "Internet host name", .group = "server_info", .field = "hostName",
     .note = "Fully qualified Internet host name of the protected site, for example\n"
             "www.example.com. Empty by default.",
     .printed = "host name:             ", .text = &VLProperties::hostName},
    {.id = VLS_HIDE_SERVER_IDENTITY, .path = "hide-server-identity", .kind = VLSETTING_FLAG,
     .defaultText = "True", .caption = "Hide server identity", .group = "advanced",
     .field = "hideServerIdentity", .alias = "hide-server-info",
     .note = "Hides the web server's identification from clients, so that its\n"
             "banner cannot be read. On unless set to False.",
     .printed = "hide server identity:  ", .flags = &VLProperties::flags, .bit = VLP_HIDE_SERVER_IDENTITY},
    {.id = VLS_SITE_TEST, .path = "site-test", .kind = VLSETTING_FLAG,
     .defaultText = "False", .caption = "Site test", .group = "server_info", .field = "siteTest",
     .note = "The engine is testing a web site. Must be False in production.",
     .printed = "site test:             ", .flags = &VLProperties::flags, .bit = VLP_SITE_TEST},

    // Lists: read, written and edited by hand everywhere.
    {.id = VLS_HTTP_METHOD, .path = "http-method", .kind = VLSETTING_TEXT,
     .caption = "HTTP methods", .read = VLREAD_BY_HAND},
    {.id = VLS_ENTRY_POINT, .path = "entry-point", .kind = VLSETTING_TEXT,
     .caption = "Entry points", .read = VLREAD_BY_HAND},

    {.id = VLS_SMTP_ALERT_ENABLE, .path = "smtp-alert/enable", .kind = VLSETTING_FLAG,
     .defaultText = "False", .caption = "Mail alerts", .group = "alerts", .field = "smtpEnable",
     .printed = "smtp alert:            ", .flags = &VLProperties::flags, .bit = VLP_SMTP_ALERT},
    {.id = VLS_SMTP_ALERT_SERVER, .path = "smtp-alert/server", .kind = VLSETTING_TEXT,
     .caption = "Mail server", .group = "alerts", .field = "smtpServer",
     .read = VLREAD_BY_HAND, VL_SMTP_TEXT(or_empty(SMTPClient_server(p->smtpClient)),
                                          SMTPClient_setServer(p->smtpClient, v))},
    {.id = VLS_SMTP_ALERT_PORT, .path = "smtp-alert/port", .kind = VLSETTING_NUMBER, .min = kPortMin, .max = kPortMax,
     .defaultText = "25", .caption = "Mail server port", .group = "alerts",
     .field = "smtpServerPort", .read = VLREAD_NOT_ZERO, .defaultAttr = true,
     .getNumber = [](const VLProperties* p) -> long long { return SMTPClient_portValue(p->smtpClient); },
     .setNumber = [](VLProperties* p, long long v) { return SMTPClient_setPort(p->smtpClient, static_cast<int>(v)); }},
    {.id = VLS_SMTP_ALERT_SUBJECT, .path = "smtp-alert/subject", .kind = VLSETTING_TEXT,
     .caption = "Subject", .group = "alerts", .field = "subjects",
     .read = VLREAD_BY_HAND, VL_SMTP_TEXT(VLProperties_mailSubject(p), SMTPClient_setSubject(p->smtpClient, v))},
    // The sender goes into the envelope and the From line alike.
    {.id = VLS_SMTP_ALERT_FROM, .path = "smtp-alert/from", .kind = VLSETTING_TEXT,
     .caption = "From", .group = "alerts", .field = "from",
     .read = VLREAD_BY_HAND,
     VL_SMTP_TEXT(VLProperties_mailSender(p), SMTPClient_setMailer(p->smtpClient, *v ? v : "Veltra"))},
    {.id = VLS_SMTP_ALERT_RECIPIENT, .path = "smtp-alert/recipient", .kind = VLSETTING_TEXT,
     .caption = "Mail recipients", .read = VLREAD_BY_HAND},
    {.id = VLS_NET_ALERT_ENABLE, .path = "net-alert/enable", .kind = VLSETTING_FLAG,
     .defaultText = "False", .caption = "Network-message alerts", .group = "alerts",
     .field = "netEnable", .printed = "net alert:             ", .flags = &VLProperties::flags,
     .bit = VLP_NET_ALERT},
    {.id = VLS_NET_ALERT_RECIPIENT, .path = "net-alert/recipient", .kind = VLSETTING_TEXT,
     .caption = "Message recipients", .read = VLREAD_BY_HAND},
    {.id = VLS_STATISTICS_COLLECT_HTTP, .path = "statistics/collect-http", .kind = VLSETTING_FLAG,
     .defaultText = "False", .caption = "HTTP statistics", .group = "logging",
     .field = "statisticlog", .flags = &VLProperties::flags, .bit = VLP_COLLECT_HTTP_STATS},

    // Turning SSL on needs a certificate: the console checks it by hand.
    {.id = VLS_SSL_ENABLE, .path = "ssl/enable", .kind = VLSETTING_FLAG,
     .defaultText = "False", .caption = "SSL", .printed = "ssl:                   ",
     .flags = &VLProperties::flags, .bit = VLP_SSL_ENABLED},
    {.id = VLS_SSL_PROMPT_PASSPHRASE, .path = "ssl/prompt-passphrase", .kind = VLSETTING_FLAG,
     .defaultText = "False", .caption = "Pass-phrase prompt", .group = "ssl",
     .field = "passphrase", .flags = &VLProperties::flags, .bit = VLP_PROMPT_PASSPHRASE},
    {.id = VLS_SSL_LISTEN_IP, .path = "ssl/listen-ip", .kind = VLSETTING_TEXT,
     .caption = "SSL listen IP", .group = "ssl", .field = "sslListenIP",
     .check = VLCHECK_IPV4_OR_EMPTY, .read = VLREAD_NOT_EMPTY,
     VL_SSL_TEXT(HTTPSContext_getListenIpAddress, HTTPSContext_setListenIpAddress)},
    {.id = VLS_SSL_LISTEN_PORT, .path = "ssl/listen-port", .kind = VLSETTING_NUMBER, .min = kPortMin, .max = kPortMax,
     .defaultText = "443", .caption = "SSL listen port", .group = "ssl",
     .field = "sslListenPort", .read = VLREAD_NOT_ZERO, .defaultAttr = true,
     VL_SSL_NUMBER(listenPort, HTTPSContext_setListenPort, 443)},
    {.id = VLS_SSL_BUFFER_SIZE, .path = "ssl/buffer-size", .kind = VLSETTING_NUMBER, .min = 1, .max = INT_MAX,
     .defaultText = "1024", .caption = "SSL buffer size", .read = VLREAD_NOT_ZERO,
     .defaultAttr = true, VL_SSL_NUMBER(bufferSize, HTTPSContext_setBufferSize, 0)},
    // The certificate files are read by hand: each failure has its own log line.
    {.id = VLS_SSL_CERT_FILE, .path = "ssl/cert-file", .kind = VLSETTING_TEXT,
     .caption = "Certificate file", .read = VLREAD_BY_HAND,
     VL_SSL_TEXT(HTTPSContext_getCertFile, HTTPSContext_setCertFile)},
    {.id = VLS_SSL_CERT_KEY_FILE, .path = "ssl/cert-key-file", .kind = VLSETTING_TEXT,
     .caption = "Key file", .read = VLREAD_BY_HAND,
     VL_SSL_TEXT(HTTPSContext_getKeyFile, HTTPSContext_setCertifcateKeyFile)},
    {.id = VLS_SSL_CA_CERT_FILE, .path = "ssl/ca-cert-file", .kind = VLSETTING_TEXT,
     .caption = "CA certificate file", .read = VLREAD_BY_HAND,
     VL_SSL_TEXT(HTTPSContext_getCaCertFile, HTTPSContext_setCaCertFile)},
    {.id = VLS_SSL_RANDOM_FILE, .path = "ssl/random-file", .kind = VLSETTING_TEXT,
     .caption = "Random file", .read = VLREAD_BY_HAND,
     VL_SSL_TEXT(HTTPSContext_getRandomFile, HTTPSContext_setRandomFile)},
    {.id = VLS_SSL_DH_FILE, .path = "ssl/dh-file", .kind = VLSETTING_TEXT,
     .caption = "DH file", .read = VLREAD_BY_HAND,
     VL_SSL_TEXT(HTTPSContext_getDhFile, HTTPSContext_setDhFile)},
    {.id = VLS_SSL_ENCRYPT_TO_WEB_SERVER, .path = "ssl/encrypt-to-web-server", .kind = VLSETTING_FLAG,
     .defaultText = "True", .caption = "Encrypt to web server", .group = "ssl",
     .field = "encryptToWebServer", .flags = &VLProperties::flags, .bit = VLP_ENCRYPT_TO_WEB_SERVER},
    {.id = VLS_SSL_WEB_SERVER_PORT, .path = "ssl/web-server-port",
     .kind = VLSETTING_NUMBER, .min = kPortMin, .max = kPortMax,
     .defaultText = "443", .caption = "SSL web server port", .group = "ssl",
     .field = "sslServerPort", .read = VLREAD_NOT_ZERO, .defaultAttr = true,
     VL_SSL_NUMBER(serverPort, HTTPSContext_setServerPort, 443)},

    // No client thread serves nothing; thousands exhaust the process.
    {.id = VLS_MAX_CONNECTIONS, .path = "max-connections", .kind = VLSETTING_NUMBER, .min = 1, .max = 1024,
     .defaultText = "50", .caption = "Max connections", .group = "advanced",
     .field = "maxConnections", .checked = true, .defaultAttr = true,
     .note = "Requests served at the same time: client threads per listener (1 to\n"
             "1024). Default 50.",
     .printed = "max connections:       ", .number = &VLProperties::maxConnections},
    {.id = VLS_MAX_LISTEN_QUEUE, .path = "max-listen-queue", .kind = VLSETTING_NUMBER, .min = 1, .max = 65535,
     .defaultText = "511", .caption = "Max listen queue", .group = "advanced",
     .field = "maxListenQueue", .checked = true, .defaultAttr = true,
     .note = "Connections that may wait to be served (1 to 65535). Default 511.",
     .printed = "max listen queue:      ", .number = &VLProperties::maxListenQueue},
    // With no time to wait every read would fail at once; waits beyond an
    // hour hold client threads for nothing.
    {.id = VLS_KEEP_ALIVE_TIMEOUT, .path = "keep-alive-timeout", .kind = VLSETTING_NUMBER, .min = 1, .max = 3600,
     .defaultText = "15", .caption = "Keep-alive timeout", .group = "advanced",
     .field = "keepAliveTimeout", .read = VLREAD_SECONDS_UP, .checked = true, .defaultAttr = true,
     .note = "Seconds to wait for a further request on a connection before it is\n"
             "closed (at least 1; fractions are rounded up). Default 15.",
     .printed = "keepalive timeout:     ", .number = &VLProperties::keepAliveTimeout},

    {.id = VLS_FORM_VALIDATION_ENABLE, .path = "form-validation/enable", .kind = VLSETTING_FLAG,
     .defaultText = "True", .caption = "Form validation", .group = "input_validation",
     .field = "formValidation", .flags = &VLProperties::flags, .bit = VLP_VALIDATE_FORMS},
    {.id = VLS_FORM_VALIDATION_RELEASE_ON_SUBMIT, .path = "form-validation/release-on-submit", .kind = VLSETTING_FLAG,
     .defaultText = "True", .caption = "Release on submit",
     .group = "input_validation", .field = "formReleaseOnSubmit", .flags = &VLProperties::flags,
     .bit = VLP_RELEASE_ON_SUBMIT},
    {.id = VLS_FORM_VALIDATION_ACTION_REQUIRED, .path = "form-validation/action-required", .kind = VLSETTING_FLAG,
     .defaultText = "True", .caption = "Action required",
     .group = "input_validation", .field = "formActionRequired", .flags = &VLProperties::flags,
     .bit = VLP_ACTION_REQUIRED},
    {.id = VLS_COOKIE_VALIDATION_ENABLE, .path = "cookie-validation/enable", .kind = VLSETTING_FLAG,
     .defaultText = "True", .caption = "Cookie validation", .group = "input_validation",
     .field = "cookieValidation", .flags = &VLProperties::flags, .bit = VLP_VALIDATE_COOKIES},
    {.id = VLS_COOKIE_VALIDATION_STRICT, .path = "cookie-validation/strict", .kind = VLSETTING_FLAG,
     .defaultText = "False", .caption = "Strict cookies", .group = "input_validation",
     .field = "cookieStrict", .flags = &VLProperties::flags, .bit = VLP_STRICT_COOKIES},

    {.id = VLS_ACTIVITY_FLUSH_COUNT, .path = "activity-flush-count",
     .kind = VLSETTING_NUMBER, .min = 0, .max = 2147483647,
     .defaultText = "1000", .caption = "Activity flush count", .group = "logging",
     .field = "flushcount", .defaultAttr = true, .values = "0 to max-integer",
     .note = "Lines written before the activity log is flushed (closed and\n"
             "reopened); it is also flushed every 30 seconds. Too low costs speed,\n"
             "too high risks lines after a system failure. Default 1000.",
     .printed = "activty flush count:   ", .number = &VLProperties::activityFlushCount},

    {.id = VLS_FORM_CLEANUP_ENABLE, .path = "form-cleanup/enable", .kind = VLSETTING_FLAG,
     .defaultText = "False", .caption = "Form cleanup", .group = "input_validation",
     .field = "formCleanup", .printed = "form cleanup:          ", .flags = &VLProperties::flags,
     .bit = VLP_FORM_CLEANUP},
    {.id = VLS_FORM_CLEANUP_SECONDS, .path = "form-cleanup/seconds", .kind = VLSETTING_NUMBER, .min = 0, .max = 1000000,
     .caption = "Form cleanup seconds", .group = "input_validation",
     .field = "formSeconds", .read = VLREAD_POSITIVE, VL_AGE_PART(formCleanupAge, CVTime_seconds, CVTime_setSeconds)},
    {.id = VLS_FORM_CLEANUP_MINUTES, .path = "form-cleanup/minutes", .kind = VLSETTING_NUMBER, .min = 0, .max = 1000000,
     .caption = "Form cleanup minutes", .group = "input_validation",
     .field = "formMinutes", .read = VLREAD_POSITIVE, VL_AGE_PART(formCleanupAge, CVTime_minutes, CVTime_setMinutes)},
    {.id = VLS_FORM_CLEANUP_HOURS, .path = "form-cleanup/hours", .kind = VLSETTING_NUMBER, .min = 0, .max = 1000000,
     .caption = "Form cleanup hours", .group = "input_validation",
     .field = "formHours", .read = VLREAD_POSITIVE, VL_AGE_PART(formCleanupAge, CVTime_hours, CVTime_setHours)},
    {.id = VLS_FORM_CLEANUP_DAYS, .path = "form-cleanup/days", .kind = VLSETTING_NUMBER, .min = 0, .max = 3650,
     .caption = "Form cleanup days", .group = "input_validation",
     .field = "formDays", .read = VLREAD_POSITIVE, VL_AGE_PART(formCleanupAge, CVTime_days, CVTime_setDays)},
    {.id = VLS_FORM_CLEANUP_MONTHS, .path = "form-cleanup/months", .kind = VLSETTING_NUMBER, .min = 0, .max = 1000000,
     .caption = "Form cleanup months", .read = VLREAD_POSITIVE,
     VL_AGE_PART(formCleanupAge, CVTime_months, CVTime_setMonths)},
    {.id = VLS_COOKIE_CLEANUP_ENABLE, .path = "cookie-cleanup/enable", .kind = VLSETTING_FLAG,
     .defaultText = "False", .caption = "Cookie cleanup", .group = "input_validation",
     .field = "cookieCleanup", .printed = "cookie cleanup:        ", .flags = &VLProperties::flags,
     .bit = VLP_COOKIE_CLEANUP},
    {.id = VLS_COOKIE_CLEANUP_SECONDS, .path = "cookie-cleanup/seconds",
     .kind = VLSETTING_NUMBER, .min = 0, .max = 1000000,
     .caption = "Cookie cleanup seconds",
     .group = "input_validation", .field = "cookieSeconds", .read = VLREAD_POSITIVE,
     VL_AGE_PART(cookieCleanupAge, CVTime_seconds, CVTime_setSeconds)},
    {.id = VLS_COOKIE_CLEANUP_MINUTES, .path = "cookie-cleanup/minutes",
     .kind = VLSETTING_NUMBER, .min = 0, .max = 1000000,
     .caption = "Cookie cleanup minutes",
     .group = "input_validation", .field = "cookieMinutes", .read = VLREAD_POSITIVE,
     VL_AGE_PART(cookieCleanupAge, CVTime_minutes, CVTime_setMinutes)},
    {.id = VLS_COOKIE_CLEANUP_HOURS, .path = "cookie-cleanup/hours", .kind = VLSETTING_NUMBER, .min = 0, .max = 1000000,
     .caption = "Cookie cleanup hours", .group = "input_validation",
     .field = "cookieHours", .read = VLREAD_POSITIVE, VL_AGE_PART(cookieCleanupAge, CVTime_hours, CVTime_setHours)},
    {.id = VLS_COOKIE_CLEANUP_DAYS, .path = "cookie-cleanup/days", .kind = VLSETTING_NUMBER, .min = 0, .max = 3650,
     .caption = "Cookie cleanup days", .group = "input_validation",
     .field = "cookieDays", .read = VLREAD_POSITIVE, VL_AGE_PART(cookieCleanupAge, CVTime_days, CVTime_setDays)},
    {.id = VLS_COOKIE_CLEANUP_MONTHS, .path = "cookie-cleanup/months",
     .kind = VLSETTING_NUMBER, .min = 0, .max = 1000000,
     .caption = "Cookie cleanup months", .read = VLREAD_POSITIVE,
     VL_AGE_PART(cookieCleanupAge, CVTime_months, CVTime_setMonths)},

    {.id = VLS_W3C_EXTENDED_LOG_FILE_ENABLE, .path = "w3c-extended-log-file/enable", .kind = VLSETTING_FLAG,
     .defaultText = "False", .caption = "W3C log", .group = "logging",
     .field = "w3clog", .printed = "W3C extended logging:  ", .flags = &VLProperties::flags, .bit = VLP_W3C_LOG},
    {.id = VLS_W3C_EXTENDED_LOG_FILE_TRUNCATE, .path = "w3c-extended-log-file/truncate", .kind = VLSETTING_FLAG,
     .defaultText = "False", .caption = "W3C truncate", .group = "logging",
     .field = "w3cTruncate", .printed = "\ttruncate:             ", .flags = &VLProperties::flags,
     .bit = VLP_W3C_TRUNCATE},
    {.id = VLS_SYSLOG_ENABLE, .path = "syslog/enable", .kind = VLSETTING_FLAG,
     .defaultText = "True", .caption = "System log", .group = "logging", .field = "systemlog",
     .flags = &VLProperties::flags, .bit = VLP_SYSLOG},
    {.id = VLS_PASSIVE_MODE, .path = "passive-mode", .kind = VLSETTING_FLAG,
     .defaultText = "False", .caption = "Passive mode", .group = "advanced", .field = "passiveMode",
     .note = "With True every violation is found, logged and alerted but the\n"
             "request passes; with False it is also refused. Off by default.",
     .printed = "passive mode:          ", .flags = &VLProperties::flags, .bit = VLP_PASSIVE_MODE},

    {.id = VLS_REMOTE_ADMIN_ENABLE, .path = "remote-admin/enable", .kind = VLSETTING_FLAG,
     .defaultText = "False", .caption = "Console", .group = "remote_admin",
     .field = "farstewardEnable", .printed = "remote admin:          ", .flags = &VLProperties::adminFlags,
     .bit = VLP_ADMIN_CONSOLE_ENABLED},
    {.id = VLS_REMOTE_ADMIN_LISTEN_IP, .path = "remote-admin/listen-ip", .kind = VLSETTING_TEXT,
     .caption = "Console listen IP", .group = "remote_admin",
     .field = "farstewardListenIP", .check = VLCHECK_IPV4_OR_EMPTY, .read = VLREAD_NOT_EMPTY,
     .printed = "\tlisten ip:             ", .text = &VLProperties::adminListenIp},
    // Without a port the console would listen on one the system picks.
    {.id = VLS_REMOTE_ADMIN_LISTEN_PORT, .path = "remote-admin/listen-port",
     .kind = VLSETTING_NUMBER, .min = kPortMin, .max = kPortMax,
     .caption = "Console listen port",
     .group = "remote_admin", .field = "farstewardListenPort", .printed = "\tlisten port:           ",
     .number = &VLProperties::adminListenPort},
    // The console password's digest: set by its own page, never printed.
    {.id = VLS_REMOTE_ADMIN_PASSWORD, .path = "remote-admin/password", .kind = VLSETTING_TEXT,
     .caption = "Console password", .read = VLREAD_BY_HAND,
     .text = &VLProperties::adminPassword},

    {.id = VLS_PROCESS_JAVASCRIPT, .path = "process-javascript", .kind = VLSETTING_FLAG,
     .defaultText = "True", .caption = "JavaScript processing", .group = "advanced",
     .field = "javascriptProcessing",
     .note = "Runs the scripts of pages to learn the links, forms and cookies they\n"
             "make. On unless set to False.",
     .printed = "JavaScript processing: ", .flags = &VLProperties::flags, .bit = VLP_PROCESS_JAVASCRIPT},
};

// Row i must carry id i, and the table must end exactly at VLS_COUNT. This is what lets
// VLSetting_get and kRootPrintOrder index kSettings by id. A row added out of place, or an id with
// no row, stops the build at the static_assert below.
constexpr bool inIdOrder() {
    int i = 0;
    for (const VLSetting& s : kSettings)
        if (s.id != i++) return false;
    return i == VLS_COUNT;
}
static_assert(inIdOrder(), "the rows stand in the order of their names");

// The root-level lines of the engine's print, in the order an operator reads
// them: where the engine listens and forwards, then how it serves. The rows
// of the table keep their own order.
constexpr VLSettingId kRootPrintOrder[] = {
    VLS_WEB_SERVER_NAME,   VLS_HOST_NAME,          VLS_LISTEN_IP,        VLS_LISTEN_PORT,
    VLS_WEB_SERVER_PORT,   VLS_MAX_CONNECTIONS,    VLS_MAX_LISTEN_QUEUE, VLS_KEEP_ALIVE_TIMEOUT,
    VLS_HIDE_SERVER_IDENTITY, VLS_ACTIVITY_FLUSH_COUNT, VLS_SITE_TEST,   VLS_PASSIVE_MODE,
    VLS_PROCESS_JAVASCRIPT,
};

// A path without a slash names a root-level element, the same test the writer makes with strchr.
// It is written as a loop so that it can run at compile time.
constexpr bool atRoot(const char* path) {
    for (; *path; ++path)
        if (*path == '/') return false;
    return true;
}

// Every root-level row with a label of the print stands in the order once,
// and nothing else does.
constexpr bool rootPrintOrderComplete() {
    // For each row, counts how often kRootPrintOrder names it. The count must be 1 for a root row
    // with a print label and 0 for any other row. So listen-ip, labelled and at the root, appears
    // once. remote-admin/listen-ip, labelled but nested, must not appear, and neither may
    // http-method, which has no label. A duplicate gives 2 and fails.
    for (const VLSetting& s : kSettings) {
        int seen = 0;
        for (VLSettingId id : kRootPrintOrder) seen += id == s.id;
        if (seen != (s.printed && atRoot(s.path) ? 1 : 0)) return false;
    }
    return true;
}
static_assert(rootPrintOrderComplete(), "the print's order names each printed root-level row once");

#undef VL_SSL_NUMBER
#undef VL_SSL_TEXT
#undef VL_SMTP_TEXT
#undef VL_AGE_PART

}  // namespace

// Indexes directly with no check: id must be a valid VLSettingId below VLS_COUNT. The id-order
// check makes the row returned the one that carries that id.
const VLSetting* VLSetting_get(VLSettingId id) { return &kSettings[id]; }

// Exact, case-sensitive match on the full path, scanning from first row to last. Older names are
// not considered. A null or unknown path gives nullptr.
const VLSetting* VLSetting_find(const char* path) {
    if (!path) return nullptr;
    for (const VLSetting& s : kSettings)
        if (strcmp(s.path, path) == 0) return &s;
    return nullptr;
}

// Lookup for elements read from the file: the path or alias is compared without regard to case, so
// "Server-Port" finds the web-server-port row through its alias. The first row that matches wins.
const VLSetting* VLSetting_findElement(const char* path) {
    if (!path) return nullptr;
    for (const VLSetting& s : kSettings)
        if (strcasecmp(s.path, path) == 0 || (s.alias && strcasecmp(s.alias, path) == 0)) return &s;
    return nullptr;
}

int VLSetting_flagDefault(const char* path) {
    const VLSetting* s = VLSetting_find(path);
    // Gives 1 only for a flag row whose default text is exactly "True", as "syslog/enable" has. An
    // unknown path, a row of another kind, or a default of "False" gives 0.
    return s && s->kind == VLSETTING_FLAG && strcmp(s->defaultText, "True") == 0;
}

long long VLSetting_numberDefault(const char* path) {
    const VLSetting* s = VLSetting_find(path);
    // Parses the row's default text in base 10, so "max-connections" gives 50 and
    // "ssl/listen-port" gives 443. An unknown path or a row that is not a number gives 0.
    return s && s->kind == VLSETTING_NUMBER ? strtoll(s->defaultText, nullptr, 10) : 0;
}

int VLSetting_inRange(const VLSetting* s, long long value) {
    // Both limits are included: keep-alive-timeout accepts 1 and 3600 but not 0 or 3601. A missing
    // row or a row that is not a number is never in range.
    return s && s->kind == VLSETTING_NUMBER && value >= s->min && value <= s->max;
}

const VLSetting* VLSetting_rootPrinted(size_t i) {
    // Returns the i-th root row of the print order, or nullptr once i reaches its end, so a caller
    // can loop until nullptr. With the 13 entries above, i = 12 gives process-javascript and i =
    // 13 gives nullptr.
    return i < sizeof kRootPrintOrder / sizeof kRootPrintOrder[0] ? &kSettings[kRootPrintOrder[i]] : nullptr;
}

// begin and end bound the table for walks in row order, as the writer's sections and root groups
// make.
const VLSetting* VLSetting_begin() { return kSettings; }
// One past the last row. The count comes from the array's size, so a new row needs no change here.
const VLSetting* VLSetting_end() { return kSettings + sizeof kSettings / sizeof kSettings[0]; }

int VLSetting_hasStore(const VLSetting* s) {
    // A row has a store when it has any member pointer or either getter. The list rows have none,
    // and the writer skips them.
    return s && (s->number || s->flags || s->text || s->getNumber || s->getText);
}

long long VLSetting_number(const VLSetting* s, const VLProperties* p) {
    if (!s || !p) return 0;
    // A member pointer wins over the functions. The members are atomic and read with load. A null
    // row or record, or a row with neither store, gives 0.
    if (s->number) return (p->*(s->number)).load();
    return s->getNumber ? s->getNumber(p) : 0;
}

int VLSetting_setNumber(const VLSetting* s, VLProperties* p, long long v) {
    if (!s || !p) return 0;
    // The member is set by narrowing v to int, with no range check here; VLSetting_inRange is a
    // separate call. The member path reports 0. Other rows return their setter's result, and a row
    // with no setter also gives 0.
    if (s->number) {
        (p->*(s->number)) = static_cast<int>(v);
        return 0;
    }
    return s->setNumber ? s->setNumber(p, v) : 0;
}

int VLSetting_flag(const VLSetting* s, const VLProperties* p) {
    // Nonzero when the row's bit is set in its flag word. A null row or record, or a row without a
    // flag word, gives 0.
    return s && p && s->flags && ((p->*(s->flags)).load() & s->bit) != 0;
}

void VLSetting_setFlag(const VLSetting* s, VLProperties* p, int on) {
    // A null row or record, or a row without a flag word, changes nothing.
    if (!s || !p || !s->flags) return;
    // Setting or clearing uses an atomic or and an atomic and, so other bits of the same word
    // changed meanwhile are not lost.
    if (on)
        (p->*(s->flags)).fetch_or(s->bit);
    else
        (p->*(s->flags)).fetch_and(~s->bit);
}

std::string VLSetting_text(const VLSetting* s, const VLProperties* p) {
    // A null row or record reads as "".
    if (!s || !p) return std::string();
    // Member texts are read through CVSharedText_get, and a null text becomes "".
    if (s->text) return or_empty(CVSharedText_get(&(p->*(s->text))));
    return s->getText ? s->getText(p) : std::string();
}

int VLSetting_setText(const VLSetting* s, VLProperties* p, const char* text) {
    // A null row or record reports 1 without storing anything.
    if (!s || !p) return 1;
    if (s->text) {
        // For rows read as VLREAD_NOT_EMPTY, a null or empty text is stored as no text at all. An
        // emptied listen-ip is therefore unset rather than an empty string, and it still reads
        // back as "" through VLSetting_text.
        bool none = s->read == VLREAD_NOT_EMPTY && (!text || !*text);
        return CVSharedText_set(&(p->*(s->text)), none ? nullptr : text);
    }
    // Rows without a member text pass the text to their own setter. A row with no setter gives 1.
    return s->setText ? s->setText(p, text) : 1;
}
