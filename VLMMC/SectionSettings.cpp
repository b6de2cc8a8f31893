// The console's side of the table of settings: which member of which
// section object holds each row the console edits, in the order the
// section writes them (an element a file lacks is added in that order).
// The lists, the SSL buffer and the clean-up months are not here: the
// lists are each section's own code, the others the engine's alone.
#include "AdvObj.h"
#include "FarstewardObj.h"
#include "HostcardObj.h"
#include "InputValidationObj.h"
#include "LoggingObj.h"
#include "NetAlertObj.h"
#include "SMTPAlertObj.h"
#include "SSLObj.h"
#include "W3CLoggingObj.h"

// Depth 0: each row's path is followed from the root element itself, containers included. The
// function-local static is built on the first call and shared after.
const SettingFields<HostcardObj>& HostcardObj::settings() {
    // The ports are held as typed: checking them is the page's business.
    static const SettingFields<HostcardObj> fields{0,
                                                   {{VLS_WEB_SERVER_NAME, &HostcardObj::WebserverName},
                                                    {VLS_WEB_SERVER_PORT, &HostcardObj::WebServerPort},
                                                    {VLS_LISTEN_IP, &HostcardObj::ListenIP},
                                                    {VLS_LISTEN_PORT, &HostcardObj::ListenPort},
                                                    {VLS_HOST_NAME, &HostcardObj::InetHostname},
                                                    {VLS_SITE_TEST, &HostcardObj::SiteTest}}};
    return fields;
}

// Depth 1: base is the smtp-alert element, so each path loses its first part. The true on port
// sets zeroEmpty, so a port of 0 goes out as the empty text rather than "0".
const SettingFields<SMTPAlertObj>& SMTPAlertObj::settings() {
    static const SettingFields<SMTPAlertObj> fields{1,
                                                    {{VLS_SMTP_ALERT_ENABLE, &SMTPAlertObj::Enable},
                                                     {VLS_SMTP_ALERT_SERVER, &SMTPAlertObj::Server},
                                                     {VLS_SMTP_ALERT_PORT, &SMTPAlertObj::port, true},
                                                     {VLS_SMTP_ALERT_SUBJECT, &SMTPAlertObj::Subject},
                                                     {VLS_SMTP_ALERT_FROM, &SMTPAlertObj::From}}};
    return fields;
}

const SettingFields<NetAlertObj>& NetAlertObj::settings() {
    // A single flag row at depth 1; a blank or missing element reads as the row's flag default.
    static const SettingFields<NetAlertObj> fields{1, {{VLS_NET_ALERT_ENABLE, &NetAlertObj::Enable}}};
    return fields;
}

const SettingFields<LoggingObj>& LoggingObj::settings() {
    // Depth 0, so these rows keep their whole path from the root element, and a write creates any
    // container a file lacks.
    static const SettingFields<LoggingObj> fields{0,
                                                  {{VLS_SYSLOG_ENABLE, &LoggingObj::SysLog},
                                                   {VLS_STATISTICS_COLLECT_HTTP, &LoggingObj::StatsLog},
                                                   {VLS_ACTIVITY_FLUSH_COUNT, &LoggingObj::ActivityFlushCount}}};
    return fields;
}

const SettingFields<W3CLoggingObj>& W3CLoggingObj::settings() {
    // Both rows are flags: a write puts out BooleanText's text, and a read takes a blank element
    // as the row's default.
    static const SettingFields<W3CLoggingObj> fields{1,
                                                     {{VLS_W3C_EXTENDED_LOG_FILE_ENABLE, &W3CLoggingObj::Enable},
                                                      {VLS_W3C_EXTENDED_LOG_FILE_TRUNCATE, &W3CLoggingObj::Truncate}}};
    return fields;
}

const SettingFields<AdvObj>& AdvObj::settings() {
    // The rows are listed in write order, which is also the order in which elements missing from a
    // file are added.
    static const SettingFields<AdvObj> fields{0,
                                              {{VLS_MAX_CONNECTIONS, &AdvObj::MaxConnections},
                                               {VLS_MAX_LISTEN_QUEUE, &AdvObj::MaxListenQueue},
                                               {VLS_KEEP_ALIVE_TIMEOUT, &AdvObj::KeepAliveTimeOut},
                                               {VLS_HIDE_SERVER_IDENTITY, &AdvObj::HideServerId},
                                               {VLS_PASSIVE_MODE, &AdvObj::PassiveMode},
                                               {VLS_PROCESS_JAVASCRIPT, &AdvObj::ProcessJavascript}}};
    return fields;
}

const SettingFields<SSLObj>& SSLObj::settings() {
    // The certificate files are plain texts here: the engine checks them.
    static const SettingFields<SSLObj> fields{1,
                                              {{VLS_SSL_ENABLE, &SSLObj::Enable},
                                               {VLS_SSL_LISTEN_IP, &SSLObj::ListenIP},
                                               {VLS_SSL_LISTEN_PORT, &SSLObj::ListenPort},
                                               {VLS_SSL_ENCRYPT_TO_WEB_SERVER, &SSLObj::EncryptToWebServer},
                                               {VLS_SSL_WEB_SERVER_PORT, &SSLObj::WebServerPort},
                                               {VLS_SSL_PROMPT_PASSPHRASE, &SSLObj::PromptPassphrase},
                                               {VLS_SSL_CERT_FILE, &SSLObj::CertFile},
                                               {VLS_SSL_CERT_KEY_FILE, &SSLObj::CertKeyFile},
                                               {VLS_SSL_CA_CERT_FILE, &SSLObj::CACertFile},
                                               {VLS_SSL_DH_FILE, &SSLObj::DHFile},
                                               {VLS_SSL_RANDOM_FILE, &SSLObj::RandomFile}}};
    return fields;
}

const SettingFields<InputValidationObj>& InputValidationObj::settings() {
    using IV = InputValidationObj;
    // Each container's elements are written in this order; the months of
    // the clean-up ages are the engine's alone.
    static const SettingFields<IV> fields{0,
                                          {{VLS_FORM_VALIDATION_ENABLE, &IV::EnableFormValidate},
                                           {VLS_FORM_VALIDATION_RELEASE_ON_SUBMIT, &IV::ReleaseOnSubmit},
                                           {VLS_FORM_VALIDATION_ACTION_REQUIRED, &IV::ActionRequired},
                                           {VLS_COOKIE_VALIDATION_ENABLE, &IV::EnableCookieValidate},
                                           {VLS_COOKIE_VALIDATION_STRICT, &IV::StrictValue},
                                           {VLS_FORM_CLEANUP_ENABLE, &IV::EnableFormCleanup},
                                           {VLS_FORM_CLEANUP_DAYS, &IV::FormCleanupDays, true},
                                           {VLS_FORM_CLEANUP_HOURS, &IV::FormCleanupHours, true},
                                           {VLS_FORM_CLEANUP_MINUTES, &IV::FormCleanupMinutes, true},
                                           {VLS_FORM_CLEANUP_SECONDS, &IV::FormCleanupSeconds, true},
                                           {VLS_COOKIE_CLEANUP_ENABLE, &IV::EnableCookieCleanup},
                                           {VLS_COOKIE_CLEANUP_DAYS, &IV::CookieCleanupDays, true},
                                           {VLS_COOKIE_CLEANUP_HOURS, &IV::CookieCleanupHours, true},
                                           {VLS_COOKIE_CLEANUP_MINUTES, &IV::CookieCleanupMinutes, true},
                                           {VLS_COOKIE_CLEANUP_SECONDS, &IV::CookieCleanupSeconds, true}}};
    return fields;
}

const SettingFields<FarstewardObj>& FarstewardObj::settings() {
    // init reads them in an order of its own.
    static const SettingFields<FarstewardObj> fields{1,
                                                     {{VLS_REMOTE_ADMIN_LISTEN_PORT, &FarstewardObj::ListenPort},
                                                      {VLS_REMOTE_ADMIN_ENABLE, &FarstewardObj::Enable},
                                                      {VLS_REMOTE_ADMIN_PASSWORD, &FarstewardObj::password},
                                                      {VLS_REMOTE_ADMIN_LISTEN_IP, &FarstewardObj::ListenIP}}};
    return fields;
}
