#include "VLSettings.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr long long kPortMin = 1, kPortMax = 65535;

const VLSetting kSettings[] = {
    {"web-server-name", VLSETTING_TEXT, 0, 0, "", "Web server name"},
    {"web-server-port", VLSETTING_NUMBER, kPortMin, kPortMax, "80", "Web server port"},
    {"listen-ip", VLSETTING_TEXT, 0, 0, "", "Listen IP"},
    {"listen-port", VLSETTING_NUMBER, kPortMin, kPortMax, "80", "Listen port"},
    {"host-name", VLSETTING_TEXT, 0, 0, "", "Internet host name"},
    {"site-test", VLSETTING_FLAG, 0, 0, "False", "Site test"},
    {"hide-server-identity", VLSETTING_FLAG, 0, 0, "True", "Hide server identity"},
    {"passive-mode", VLSETTING_FLAG, 0, 0, "False", "Passive mode"},
    {"process-javascript", VLSETTING_FLAG, 0, 0, "True", "JavaScript processing"},
    // No client thread serves nothing; thousands exhaust the process.
    {"max-connections", VLSETTING_NUMBER, 1, 1024, "50", "Max connections"},
    {"max-listen-queue", VLSETTING_NUMBER, 1, 65535, "511", "Max listen queue"},
    // With no time to wait every read would fail at once; waits beyond an
    // hour hold client threads for nothing.
    {"keep-alive-timeout", VLSETTING_NUMBER, 1, 3600, "15", "Keep-alive timeout"},
    {"activity-flush-count", VLSETTING_NUMBER, 0, 2147483647, "1000", "Activity flush count"},
    {"syslog/enable", VLSETTING_FLAG, 0, 0, "True", "System log"},
    {"statistics/collect-http", VLSETTING_FLAG, 0, 0, "False", "HTTP statistics"},
    {"smtp-alert/enable", VLSETTING_FLAG, 0, 0, "False", "Mail alerts"},
    {"smtp-alert/port", VLSETTING_NUMBER, kPortMin, kPortMax, "25", "Mail server port"},
    {"net-alert/enable", VLSETTING_FLAG, 0, 0, "False", "Network-message alerts"},
    {"ssl/enable", VLSETTING_FLAG, 0, 0, "False", "SSL"},
    {"ssl/listen-port", VLSETTING_NUMBER, kPortMin, kPortMax, "443", "SSL listen port"},
    {"ssl/web-server-port", VLSETTING_NUMBER, kPortMin, kPortMax, "443", "SSL web server port"},
    {"ssl/encrypt-to-web-server", VLSETTING_FLAG, 0, 0, "True", "Encrypt to web server"},
    {"ssl/prompt-passphrase", VLSETTING_FLAG, 0, 0, "False", "Pass-phrase prompt"},
    {"form-validation/enable", VLSETTING_FLAG, 0, 0, "True", "Form validation"},
    {"form-validation/release-on-submit", VLSETTING_FLAG, 0, 0, "True", "Release on submit"},
    {"form-validation/action-required", VLSETTING_FLAG, 0, 0, "True", "Action required"},
    {"cookie-validation/enable", VLSETTING_FLAG, 0, 0, "True", "Cookie validation"},
    {"cookie-validation/strict", VLSETTING_FLAG, 0, 0, "False", "Strict cookies"},
    {"form-cleanup/enable", VLSETTING_FLAG, 0, 0, "False", "Form cleanup"},
    {"form-cleanup/days", VLSETTING_NUMBER, 0, 3650, "", "Form cleanup days"},
    {"form-cleanup/hours", VLSETTING_NUMBER, 0, 1000000, "", "Form cleanup hours"},
    {"form-cleanup/minutes", VLSETTING_NUMBER, 0, 1000000, "", "Form cleanup minutes"},
    {"form-cleanup/seconds", VLSETTING_NUMBER, 0, 1000000, "", "Form cleanup seconds"},
    {"cookie-cleanup/enable", VLSETTING_FLAG, 0, 0, "False", "Cookie cleanup"},
    {"cookie-cleanup/days", VLSETTING_NUMBER, 0, 3650, "", "Cookie cleanup days"},
    {"cookie-cleanup/hours", VLSETTING_NUMBER, 0, 1000000, "", "Cookie cleanup hours"},
    {"cookie-cleanup/minutes", VLSETTING_NUMBER, 0, 1000000, "", "Cookie cleanup minutes"},
    {"cookie-cleanup/seconds", VLSETTING_NUMBER, 0, 1000000, "", "Cookie cleanup seconds"},
    {"w3c-extended-log-file/enable", VLSETTING_FLAG, 0, 0, "False", "W3C log"},
    {"w3c-extended-log-file/truncate", VLSETTING_FLAG, 0, 0, "False", "W3C truncate"},
    {"remote-admin/enable", VLSETTING_FLAG, 0, 0, "False", "Console"},
    {"remote-admin/listen-ip", VLSETTING_TEXT, 0, 0, "", "Console listen IP"},
    // Without a port the console would listen on one the system picks.
    {"remote-admin/listen-port", VLSETTING_NUMBER, kPortMin, kPortMax, "", "Console listen port"},
};

}  // namespace

const VLSetting* VLSetting_find(const char* path) {
    if (!path) return nullptr;
    for (const VLSetting& s : kSettings)
        if (strcmp(s.path, path) == 0) return &s;
    return nullptr;
}

int VLSetting_flagDefault(const char* path) {
    const VLSetting* s = VLSetting_find(path);
    return s && s->kind == VLSETTING_FLAG && strcmp(s->defaultText, "True") == 0;
}

long long VLSetting_numberDefault(const char* path) {
    const VLSetting* s = VLSetting_find(path);
    return s && s->kind == VLSETTING_NUMBER ? strtoll(s->defaultText, nullptr, 10) : 0;
}

int VLSetting_inRange(const char* path, long long value) {
    const VLSetting* s = VLSetting_find(path);
    return s && s->kind == VLSETTING_NUMBER && value >= s->min && value <= s->max;
}

const VLSetting* VLSetting_begin() { return kSettings; }
const VLSetting* VLSetting_end() { return kSettings + sizeof kSettings / sizeof kSettings[0]; }
