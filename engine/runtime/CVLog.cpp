/*
 * Writes the process's activity log: message, error and OS error lines, each led by a kind, a code
 * looked up from the module and function names, and a time stamp, appended to one file under one
 * process-wide lock. Lines of a thread that has set a client pass through admit first: each client
 * has a share of error and message lines per window, all clients together have a budget of lines a
 * second, and error lines over a share are held by message in a flood table and later written as
 * one summary line each. The file is closed and reopened after a flush count of lines, and stops
 * taking lines while its volume has less free room than the reserve.
 */
#include "CVLog.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <strings.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "CVApp.h"
#include "CVCSection.h"
#include "CVFloodTable.h"
#include "CVVolume.h"
#include "EventLog.h"
#include "FileModes.h"
#include "VLProcess.h"

namespace {

// A row of the code table; a row with a null module matches no caller.
struct CodeRow {
    const char* module;
    const char* function;
};

// Message codes: the index of the first row naming the caller's module and
// function. Rows without names are kept so the numbers after them stay put.
const CodeRow CVLog_code_table[] = {
    {"Veltra", "fillerNotUsed"},  // 0
    {"Veltra", "methodNotInList"},  // 1
    {"HTTPClient", "new"},  // 2
    {"HTTPClient", "delete"},  // 3
    {"HTTPClient", "setRequest"},  // 4
    {"HTTPClient", "process"},  // 5
    {"HTTPClient", "get_client_header"},  // 6
    {"HTTPClient", "parse_request_line"},  // 7
    {"HTTPClient", "validate_request_line"},  // 8
    {"HTTPClient", "get_from_client"},  // 9
    {"HTTPClient", "get_from_server"},  // 10
    {"HTTPClient", "put_to_client"},  // 11
    {"HTTPClient", "get_server_header"},  // 12
    {"HTTPClient", "get_server_chunked_body"},  // 13
    {"HTTPClient", "get_server_body"},  // 14
    {"HTTPClient", "get_client_body"},  // 15
    {"HTTPClient", "valid_http_method"},  // 16
    {"HTTPClient", "pass_raw_to_client"},  // 17
    {"HTTPClient", "prep_HTML_document"},  // 18
    {"HTTPClient", "get_HTML_document"},  // 19
    {"HTTPClient", "put_HTML_document"},  // 20
    {"HTTPClient", "send_response_header"},  // 21
    {"HTTPClient", "put_normal_document"},  // 22
    {"HTTPClient", "put_blocked_document"},  // 23
    {"HTTPClient", "valid_retcode"},  // 24
    {"HTTPClient", "get_chunk_size"},  // 25
    {"HTTPClient", "connection_still_alive"},  // 26
    {"HTTPClient", "do_error_400"},  // 27
    {"HTTPClient", "do_error_403"},  // 28
    {"HTTPClient", "do_error_405"},  // 29
    {"HTTPClient", "do_options"},  // 30
    {"HTTPClient", "methods_allowed_header"},  // 31
    {"HTTPClient", "is_ok_response_header_line"},  // 32
    {"HTTPClient", "process_form_data"},  // 33
    {"HTTPClient", "get_unknown_length_document"},  // 34
    {"HTTPClient", "method_type"},  // 35
    {"HTTPClient", "parse_HTML_document"},  // 36
    {"HTTPClient", "put_chunk_size"},  // 37
    {"HTTPClient", "is_allowed"},  // 38
    {"HTTPClient", "get_form_id"},  // 39
    {"HTTPClient", "just_resource"},  // 40
    {"HTTPRequest", "new"},  // 41
    {"HTTPRequest", "delete"},  // 42
    {"HTTPRequest", "reset"},  // 43
    {"HTTPRequest", "closeClientSocket"},  // 44
    {"HTTPRequest", "closeServerSocket"},  // 45
    {"HTTPRequest", "closeSockets"},  // 46
    {"HTTPRequest", "setClientSockfd"},  // 47
    {"HTTPRequest", "setServerSockfd"},  // 48
    {"HTTPRequest", "clientSockfd"},  // 49
    {"HTTPRequest", "clientIp"},  // 50
    {"HTTPRequest", "setClientIp"},  // 51
    {"HTTPRequest", "serverSockfd"},  // 52
    {"HTTPRequest", "clientCache"},  // 53
    {"HTTPRequest", "serverCache"},  // 54
    {"HTTPRequest", "response"},  // 55
    {"HTTPRequest", "setKeepAlive"},  // 56
    {"HTTPRequest", "keepAlive"},  // 57
    {"HTTPRequest", "is11"},  // 58
    {"HTTPRequest", "is10"},  // 59
    {"HTTPRequest", "threadNum"},  // 60
    {"HTTPRequest", "setThreadNum"},  // 61
    {"HTTPRequest", "length"},  // 62
    {"HTTPRequest", "setLength"},  // 63
    {"HTTPRequest", "resourceName"},  // 64
    {"HTTPRequest", "setResourceName"},  // 65
    {"HTTPRequest", "version"},  // 66
    {"HTTPRequest", "setVersion"},  // 67
    {"HTTPRequest", "header"},  // 68
    {"HTTPRequest", "setFormData"},  // 69
    {"HTTPRequest", "formData"},  // 70
    {"HTTPRequest", "setMethodType"},  // 71
    {"HTTPRequest", "methodType"},  // 72
    {"HTTPRequest", "setMethod"},  // 73
    {"HTTPRequest", "method"},  // 74
    {"HTTPRequest", "setCookie"},  // 75
    {"HTTPRequest", "cookie"},  // 76
    {"HTTPRequest", "logAlert"},  // 77
    {"HTTPRequest", "requestLine"},  // 78
    {"HTTPRequest", "setRequestLine"},  // 79
    {"HTTPRequest", "setAlertLog"},  // 80
    {"HTTPRequest", "alertLog"},  // 81
    {"HTTPRequest", "setStats"},  // 82
    {"HTTPRequest", "stats"},  // 83
    {"HTMLDoc", "init"},  // 84
    {"HTMLDoc", "release"},  // 85
    {"HTMLDoc", "new"},  // 86
    {"HTMLDoc", "delete"},  // 87
    {"HTMLDoc", "parse"},  // 88
    {"HTMLDoc", "setContent"},  // 89
    {"HTMLDoc", "setURL"},  // 90
    {"HTMLDoc", "blockList"},  // 91
    {"HTMLDoc", "id"},  // 92
    {"HTMLDoc", "put_char"},  // 93
    {"HTMLDoc", "start_element"},  // 94
    {"HTMLDoc", "end_element"},  // 95
    {"HTMLDoc", "add_att"},  // 96
    {"HTMLDoc", "add_form"},  // 97
    {"HTMLDoc", "add_field"},  // 98
    {"HTMLDoc", "generate_id"},  // 99
    {"HTMLDoc", "add_form_id"},  // 100
    {"HTMLDoc", "create_new_form"},  // 101
    {"HTMLDoc", "init_parser_state"},  // 102
    {"HTMLDoc", "reset_buffer"},  // 103
    {"HTMLDoc", "add_resource"},  // 104
    {"HTMLDoc", "add_resource_block"},  // 105
    {"HTMLDoc", "reset_block"},  // 106
    {"HTMLDoc", "is_our_resource"},  // 107
    {"HTMLDoc", "process_resource"},  // 108
    {"HTMLDoc", "abs_path"},  // 109
    {"HTMLDoc", "convert_slashes"},  // 110
    {"HTMLDoc", "add_path"},  // 111
    {"HTMLDoc", "convert_path"},  // 112
    {"HTMLDoc", "set_curr_dir"},  // 113
    {"VLProperties", "init_parser"},  // 114
    {"VLProperties", "print_entry_points"},  // 115
    {"VLProperties", "get_att"},  // 116
    {"VLProperties", "add_method"},  // 117
    {"VLProperties", "add_recipient"},  // 118
    {"VLProperties", "print_methods"},  // 119
    {"VLProperties", "print_filters"},  // 120
    {"VLProperties", "print_open_paths"},  // 121
    {"VLProperties", "add_filter"},  // 122
    {"VLProperties", "find_options_method"},  // 123
    {"VLProperties", "new"},  // 124
    {"VLProperties", "delete"},  // 125
    {"VLProperties", "webServerName"},  // 126
    {"VLProperties", "listenPort"},  // 127
    {"VLProperties", "serverPort"},  // 128
    {"VLProperties", "hideHostcard"},  // 129
    {"VLProperties", "print"},  // 130
    {"VLProperties", "rootList"},  // 131
    {"VLProperties", "methodList"},  // 132
    {"VLProperties", "smtpRecipientList"},  // 133
    {"VLProperties", "netRecipientList"},  // 134
    {"VLProperties", "filterList"},  // 135
    {"VLProperties", "smtpClient"},  // 136
    {nullptr, nullptr},  // 137: matched by no call
    {"VLProperties", "hostName"},  // 138
    {"VLProperties", "keepAliveTimout"},  // 139
    {"VLProperties", "maxListenQueue"},  // 140
    {"VLProperties", "maxConnections"},  // 141
    {"VLProperties", "isRoot"},  // 142
    {"VLProperties", "isOpenPath"},  // 143
    {"VLProperties", "isComplete"},  // 144
    {"VLProperties", "setConf"},  // 145
    {"VLProperties", "conf"},  // 146
    {"VLProperties", "siteTest"},  // 147
    {"VLProperties", "smtpAlert"},  // 148
    {"VLProperties", "netAlert"},  // 149
    {"VLProperties", "collectHttpStats"},  // 150
    {"HTTPIO", "connect2remote_server"},  // 151
    {"HTTPIO", "setNonBlocking"},  // 152
    {"HTTPIO", "setBlocking"},  // 153
    {"HTTPIO", "parse_remote_URL"},  // 154
    {"HTTPIO", "new"},  // 155
    {"HTTPIO", "delete"},  // 156
    {"HTTPIO", "readLine"},  // 157
    {"HTTPIO", "readBuffer"},  // 158
    {"HTTPIO", "load"},  // 159
    {"HTTPIO", "parseURL"},  // 160
    {"CVLog", "new"},  // 161
    {"CVLog", "delete"},  // 162
    {"CVLog", "setFileName"},  // 163
    {"CVLog", "msg"},  // 164
    {"CVLog", "error"},  // 165
    {"CVLog", "osError"},  // 166
    {"CVLog", "osErrorGLE"},  // 167
    {"CVLog", "startupInfo"},  // 168
    {"CVLog", "truncate"},  // 169
    {"CVLog", "get_cv_error_num"},  // 170
    {"HTTPAcceptThread", "accept_func"},  // 171
    {"HTTPAcceptThread", "client_func"},  // 172
    {"HTTPAcceptThread", "new"},  // 173
    {"HTTPAcceptThread", "createClientPool"},  // 174
    {"HTTPAcceptThread", "delete"},  // 175
    {"HTTPAcceptThread", "setSockfd"},  // 176
    {"HTTPAcceptThread", "sockfd"},  // 177
    {"HTTPAcceptThread", "start"},  // 178
    {"HTTPAcceptThread", "stop"},  // 179
    {"HTTPClientThread", "new"},  // 180
    {"HTTPClientThread", "delete"},  // 181
    {"HTTPClientThread", "setSockfd"},  // 182
    {"HTTPClientThread", "sockfd"},  // 183
    {"HTTPClientThread", "startThreads"},  // 184
    {"HTTPClientThread", "setAlertLog"},  // 185
    {"HTTPClientThread", "setStatsLog"},  // 186
    {"HTTPClientThread", "collectHttp"},  // 187
    {"CVThread", "new"},  // 188
    {"CVThread", "delete"},  // 189
    {"CVThread", "spawn"},  // 190
    {"CVThread", "join"},  // 191
    {"CVThread", "new"},  // 192
    {"CVThread", "enter"},  // 193
    {"CVThread", "leave"},  // 194
    {"CVThread", "tryEnter"},  // 195
    {"CVThread", "delete"},  // 196
    {"CVThread", "new"},  // 197
    {"CVThread", "lock"},  // 198
    {"CVThread", "unlock"},  // 199
    {"CVThread", "tryLock"},  // 200
    {"CVThread", "delete"},  // 201
    {"CVThread", "post"},  // 202
    {"CVThread", "wait"},  // 203
    {"CVThread", "delete"},  // 204
    {"CVThread", "new"},  // 205
    {"CVThread", "signal"},  // 206
    {"CVThread", "wait"},  // 207
    {"CVThread", "timedWait"},  // 208
    {"CVThread", "delete"},  // 209
    {"VLControlThread", "control_thread_func"},  // 210
    {"VLControlThread", "new"},  // 211
    {"VLControlThread", "delete"},  // 212
    {"VLControlThread", "start"},  // 213
    {"VLControlThread", "stop"},  // 214
    {nullptr, nullptr},  // 215: matched by no call
    {nullptr, nullptr},  // 216: matched by no call
    {"VLControlThread", "setAlertLog"},  // 217
    {"VL", "server_specific"},  // 218
    {"VL", "create_conf_log_prop"},  // 219
    {"VL", "set_control_handler"},  // 220
    {"VL", "update_progress"},  // 221
    {"HTTPHeader", "calculate_header_size"},  // 222
    {"HTTPHeader", "delete_objects"},  // 223
    {"HTTPHeader", "get_document_length"},  // 224
    {"HTTPHeader", "get_document_type"},  // 225
    {"HTTPHeader", "get_transfer_encoding"},  // 226
    {"HTTPHeader", "get_connection"},  // 227
    {"HTTPHeader", "is_field"},  // 228
    {"HTTPHeader", "valid_header_line"},  // 229
    {"HTTPHeader", "check_for_header_fields"},  // 230
    {"HTTPHeader", "update_length"},  // 231
    {"HTTPHeader", "find_field"},  // 232
    {"HTTPHeader", "add_root"},  // 233
    {"HTTPHeader", "check_location"},  // 234
    {"HTTPHeader", "update_referer"},  // 235
    {"HTTPHeader", "update_cookie"},  // 236
    {"HTTPHeader", "new"},  // 237
    {"HTTPHeader", "delete"},  // 238
    {"HTTPHeader", "reset"},  // 239
    {"HTTPHeader", "method"},  // 240
    {"HTTPHeader", "resourceName"},  // 241
    {"HTTPHeader", "setResourceName"},  // 242
    {"HTTPHeader", "version"},  // 243
    {"HTTPHeader", "setVersion"},  // 244
    {"HTTPHeader", "length"},  // 245
    {"HTTPHeader", "setLength"},  // 246
    {"HTTPHeader", "contentType"},  // 247
    {"HTTPHeader", "keepAlive"},  // 248
    {"HTTPHeader", "setKeepAlive"},  // 249
    {"HTTPHeader", "headerStr"},  // 250
    {"HTTPHeader", "putLine"},  // 251
    {"HTTPHeader", "encoding"},  // 252
    {"HTTPHeader", "setRequestType"},  // 253
    {"HTTPHeader", "setResponseType"},  // 254
    {"HTTPHeader", "isRequestType"},  // 255
    {"HTTPHeader", "isResponseType"},  // 256
    {"HTTPHeader", "setCookie"},  // 257
    {"HTTPHeader", "cookie"},  // 258
    {"HTTPResourceTree", "compare"},  // 259
    {"HTTPResourceTree", "key_of"},  // 260
    {"HTTPResourceTree", "make_item"},  // 261
    {"HTTPResourceTree", "copy_item"},  // 262
    {"HTTPResourceTree", "free_item"},  // 263
    {"HTTPResourceTree", "new"},  // 264
    {"HTTPResourceTree", "delete"},  // 265
    {"HTTPResourceTree", "insert"},  // 266
    {"HTTPResourceTree", "find"},  // 267
    {"HTTPResourceTree", "maxResourceLen"},  // 268
    {"HTTPCache", "new"},  // 269
    {"HTTPCache", "delete"},  // 270
    {"HTTPCache", "reset"},  // 271
    {"HTTPCache", "fill"},  // 272
    {"HTTPCache", "flush"},  // 273
    {"HTTPCache", "readBuffer"},  // 274
    {"HTTPCache", "readChar"},  // 275
    {"HTTPCache", "writeBuffer"},  // 276
    {"HTTPCache", "sockfd"},  // 277
    {"HTTPCache", "bytesWritten"},  // 278
    {"HTTPCache", "bytesRead"},  // 279
    {"HTTPCache", "setSockfd"},  // 280
    {"HTMLForm", "generate_id"},  // 281
    {"HTMLForm", "generate_id_att_name"},  // 282
    {"HTMLForm", "to_ascii"},  // 283
    {"HTMLForm", "init"},  // 284
    {"HTMLForm", "release"},  // 285
    {"HTMLForm", "new"},  // 286
    {"HTMLForm", "delete"},  // 287
    {"HTMLForm", "methodName"},  // 288
    {"HTMLForm", "addField"},  // 289
    {"HTMLForm", "setMethod"},  // 290
    {"HTMLForm", "setName"},  // 291
    {"HTMLForm", "name"},  // 292
    {"HTMLForm", "setAction"},  // 293
    {"HTMLForm", "action"},  // 294
    {"HTMLForm", "fieldList"},  // 295
    {"HTMLForm", "id"},  // 296
    {"HTMLForm", "method"},  // 297
    {"HTMLForm", "idAttName"},  // 298
    {"HTMLFormData", "parse_query_string"},  // 299
    {"HTMLFormData", "add_att"},  // 300
    {"HTMLFormData", "decode_character"},  // 301
    {"HTMLFormData", "decode_lb_character"},  // 302
    {"HTMLFormData", "get_query_string"},  // 303
    {"HTMLFormData", "get_form_id"},  // 304
    {"HTMLFormData", "filter_special_chars"},  // 305
    {"HTMLFormData", "encode_string"},  // 306
    {"HTMLFormData", "update_form_data"},  // 307
    {"HTMLFormData", "new"},  // 308
    {"HTMLFormData", "delete"},  // 309
    {"HTMLFormData", "setData"},  // 310
    {"HTMLFormData", "data"},  // 311
    {"HTMLFormData", "setURL"},  // 312
    {"HTMLFormData", "parse"},  // 313
    {"HTMLFormData", "validate"},  // 314
    {"HTMLFormData", "URL"},  // 315
    {"HTMLFormData", "formID"},  // 316
    {"Veltra", "lastOne"},  // 317
};

constexpr int kCodeCount = (int)(sizeof CVLog_code_table / sizeof CVLog_code_table[0]);
// Fixes the row count, so adding or dropping a row stops the build instead of shifting every code
// after it.
static_assert(kCodeCount == 318, "every message code keeps its number");

// The longest formatted text an error line keeps; CVLog_error cuts its text here before escaping
// it.
constexpr size_t kErrorTextMax = 8192;
// Used by CVLog_new when it gets a null or empty name.
const char kDefaultFileName[] = "activity.log";

// Process-wide log state. The lock is made by CVLog_new on the main thread
// before other threads run; file, counter and the failure flag change only
// under it. The name is read without the lock by the path that must not
// take it, so it is swapped atomically.
using Clock = std::chrono::steady_clock;

// What one client's lines may still have written in its window: error
// lines and message lines have shares of their own. Error lines beyond it
// are held by message across clients (LogState::held); message lines are
// only counted.
enum { kErrorLines, kMessageLines };
// windowEnd is when the share starts over; written[kErrorLines] and written[kMessageLines] count
// the lines of each kind written in the current window.
struct ClientShare {
    Clock::time_point windowEnd;
    int written[2] = {0, 0};
    size_t began = 0;                  // held error records it began
    unsigned long long heldMessages = 0;  // message lines not written in this window
    time_t since = 0;                  // the first of them
};

// lineCount counts lines since the file was last opened; the two failure flags keep each run of
// open or write failures to one event log report.
struct LogState {
    CVCSection* lock = nullptr;
    std::atomic<std::shared_ptr<const std::string>> name;
    FILE* file = nullptr;
    int lineCount = 0;
    bool openFailureReported = false;
    bool writeFailureReported = false;
    CVVolumeGate room;  // stopped while the volume has less than the reserve
    // The clients followed and the error lines held, made at full size at
    // the first client line, so a flood allocates nothing more.
    bool tablesReady = false;
    // clientSlots maps a client's text to a slot, and clients[slot] is that client's share,
    // indexed the same way.
    CVSlotTable clientSlots;
    std::vector<ClientShare> clients;
    CVFloodTable held;
    // Reused buffer for the records due, reserved at its full size so writing them out does not
    // grow it.
    std::vector<int> dueSlots;
    // admit_locked sweeps for ended windows and due records at most once a second, timed from
    // this.
    Clock::time_point lastSweep{};
    // The budget of all clients' lines a second, and the lines over it.
    long long budgetSecond = -1;
    int budgetUsed = 0;
    // overBudget counts message lines refused by the budget, overSince is the date text of the
    // first of them, overReported when the last summary of them went out.
    unsigned long long overBudget = 0;
    std::string overSince;
    Clock::time_point overReported{};
};

LogState g_log;
// The free bytes the log leaves on its volume; changed by CVLog_setReserve.
std::atomic<unsigned long long> g_reserve{CVVOLUME_LOG_RESERVE};
std::atomic<bool> g_echo_errors{false};
std::atomic<void (*)(const std::string&)> g_echo_sink{nullptr};

// Copies an error line to the installed sink, or else to stderr, when echoing is on; trailing
// newlines are stripped first (OS error lines end in two) so each echo is one line.
void echo_error(const std::string& line) {
    if (!g_echo_errors.load(std::memory_order_relaxed)) return;
    size_t n = line.size();
    while (n > 0 && line[n - 1] == '\n') --n;
    if (auto sink = g_echo_sink.load()) {
        sink(line.substr(0, n));
        return;
    }
    fprintf(stderr, "%.*s\n", static_cast<int>(n), line.c_str());
    fflush(stderr);
}

// Reports text to the event log under source, falling back to a fixed name when it is null or
// empty; a positive code adds a second entry with the system's text for it, and an allocation
// failure drops only that second entry.
void report_event_only(const char* source, const char* text, int code, int type) {
    const char* src = (source && *source) ? source : "Corvane";
    EventLog_report(src, type, 1, text ? text : "");
    if (code > 0) {
        try {
            std::string systemText = EventLog_systemText(code);
            EventLog_report(src, type, 0, systemText.c_str());
        } catch (const std::bad_alloc&) {
        }
    }
}
// Client limits, read relaxed on every line; CVLog_setClientLimits changes them.
std::atomic<int> g_client_burst{CVLOG_CLIENT_BURST};
std::atomic<int> g_client_window_ms{CVLOG_CLIENT_WINDOW_MS};
// The current thread's client, set by CVLog_setClient; t_has_client tells a thread without a
// client from one whose client text is empty.
thread_local std::string t_client;
thread_local bool t_has_client = false;

// The atomic shared pointer lets a reader keep the old name alive while CVLog_setFileName replaces
// it.
std::shared_ptr<const std::string> current_name() { return g_log.name.load(); }

// Null when there is no app or its name is empty, so report_event_only uses its own fallback
// source.
const char* program_name() {
    const char* name = vl_app ? CVApp_name(vl_app) : nullptr;
    return (name && *name) ? name : nullptr;
}

// Local time as fourteen digits with no separators: year, month, day, hour, minute and second.
std::string time_stamp() {
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    char buf[32];
    snprintf(buf, sizeof buf, "%.4d%.2d%.2d%.2d%.2d%.2d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
             t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

// The classic 24-character date text ("Wed Jun 30 21:49:08 1993").
std::string date_text(const struct tm& t) {
    char buf[64];
    // asctime_r writes 24 characters and a newline; capping at 24 drops the newline, and a failed
    // call gives an empty text.
    if (!asctime_r(&t, buf)) return std::string();
    return std::string(buf, strnlen(buf, 24));
}

std::string date_text_now() {
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    return date_text(t);
}

// The length is measured on a copy of args, since the first vsnprintf consumes the list; a format
// error or empty result gives an empty string, and the buffer is one byte longer for the NUL and
// then trimmed.
std::string vformat(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) return std::string();
    std::string out((size_t)n + 1, '\0');
    vsnprintf(out.data(), out.size(), format, args);
    out.resize((size_t)n);
    return out;
}

// A log line is one line whatever its text holds: control characters in the
// body are escaped (TAB kept, the properties print indents with it).
std::string line_safe(const char* text, size_t n) {
    return EventLog_escape(text, n, EVENTLOG_ESCAPE_LINE);
}

// The code is padded to five digits: kind "CVERR" with code 7 gives "CVERR-00007 <stamp> - ".
std::string prefix(const char* kind, int code, const std::string& stamp) {
    char buf[64];
    snprintf(buf, sizeof buf, "%s-%.5d %s - ", kind, code, stamp.c_str());
    return buf;
}

// Opens the file for appending. A failure is reported to the event log once
// until an open succeeds again; the next line tries anew. Under the lock.
void open_locked() {
    // Does nothing while the name is unset or a file is already open, so a new name takes effect
    // only at the next reopen; lineCount restarts with each open.
    auto name = current_name();
    if (!name || g_log.file) return;
    g_log.file = FileModes_open(name->c_str(), "a", FILEMODE_LOG);
    g_log.lineCount = 0;
    if (g_log.file) {
        g_log.openFailureReported = false;
        return;
    }
    int err = errno;
    if (!g_log.openFailureReported) {
        g_log.openFailureReported = true;
        std::string text = "activity log '" + *name + "' could not be opened; lines are lost until it can";
        report_event(program_name(), text.c_str(), err, EVENT_TYPE_ERROR);
    }
}

// Installed by CVLog_setSettingsSource; the acquire loads pair with its release stores.
std::atomic<int (*)()> g_flush_count_source{nullptr};
std::atomic<int (*)()> g_event_log_errors_source{nullptr};

int flush_count() {
    int (*f)() = g_flush_count_source.load(std::memory_order_acquire);
    // Without a source the file is reopened every 1000 lines.
    return f ? f() : 1000;
}

bool event_log_errors() {
    int (*f)() = g_event_log_errors_source.load(std::memory_order_acquire);
    // Without a source, error lines are not copied to the event log.
    return f && f();
}

// Counts a written line and reopens the file once the flush count is passed,
// so readers of the file see what was written. Under the lock.
// A file that takes no more lines (a full disk) is reported to the event log
// once, and again only after lines were stored once more. Under the lock.
void note_write_locked(bool ok, int err) {
    // A success clears the flag, so the next failure after it is reported again.
    if (ok) {
        g_log.writeFailureReported = false;
        return;
    }
    if (g_log.writeFailureReported) return;
    g_log.writeFailureReported = true;
    auto name = current_name();
    std::string text = "activity log '" + (name ? *name : std::string()) + "' could not be written; lines are lost until it can";
    report_event(program_name(), text.c_str(), err, EVENT_TYPE_ERROR);
}

void count_line_locked() {
    ++g_log.lineCount;
    // Checked after counting: with a flush count of 1000, the 1001st line is written and then the
    // file is closed and reopened, which sets lineCount back to 0.
    if (g_log.lineCount > flush_count()) {
        if (g_log.file) {
            // Buffered lines reach the disk here: this is where a full disk shows.
            bool ok = fclose(g_log.file) == 0;
            note_write_locked(ok, errno);
        }
        g_log.file = nullptr;
        open_locked();
    }
}

void write_file_locked(const std::string& line) {
    if (!g_log.file) open_locked();
    if (!g_log.file) return;
    // A failed write is reported once and the stream's error flag is cleared, so ferror on the
    // next line reflects that line alone; the line is counted either way.
    if (fwrite(line.data(), 1, line.size(), g_log.file) != line.size() || ferror(g_log.file)) {
        note_write_locked(false, errno);
        clearerr(g_log.file);
    }
    count_line_locked();
}

std::string own_line(const char* kind, const std::string& text) {
    // Lines the log writes about itself carry the code the table gives to CVLog and error.
    return prefix(kind, CVLog_get_cv_error_num("CVLog", "error"), time_stamp()) + text + "\n";
}

// Whether the log may take a line: it stops, saying so once, when its
// volume has less room than the reserve, and says how many lines it lost
// when room returns. Under the lock.
bool room_locked() {
    unsigned long long reserve = g_reserve.load(std::memory_order_relaxed);
    auto name = current_name();
    unsigned long long room = 0;
    // Only a change of state writes a line: the stop notice goes straight to the file, past the
    // gate, so it lands even though the gate just closed; on resuming, the count of lost lines is
    // written and the current line is let through too. Free room is shown in KB as bytes divided
    // by 1024.
    switch (CVVolumeGate_check(&g_log.room, name ? name->c_str() : nullptr, reserve, &room)) {
        case CVVOLUME_STOPS: {
            char text[256];
            snprintf(text, sizeof text,
                     "activity log stopped: %llu KB free on its volume, less than the %llu KB kept for the alert "
                     "log; it resumes when room returns",
                     room / 1024, reserve / 1024);
            write_file_locked(own_line("CVERR", text));
            return false;
        }
        case CVVOLUME_RESUMES: {
            char text[160];
            snprintf(text, sizeof text, "activity log resumed: %llu lines were not written while it was stopped",
                     g_log.room.dropped);
            write_file_locked(own_line("CVMSG", text));
            return true;
        }
        case CVVOLUME_STOPPED:
            return false;
        default:
            return true;
    }
}

void write_locked(const std::string& line) {
    // Every line except the gate's own notices passes the gate, so lines refused here are the ones
    // it counts as dropped.
    if (room_locked()) write_file_locked(line);
}

// Client names and held texts get EVENTLOG_ESCAPE_ALL, not the line escaping that keeps TAB.
std::string escaped(std::string_view text) { return EventLog_escape(text.data(), text.size(), EVENTLOG_ESCAPE_ALL); }

std::string date_text_of(time_t t) {
    struct tm tm;
    localtime_r(&t, &tm);
    return date_text(tm);
}

// "7 more error lines ... were", "1 more error line ... was": the words
// around a count and its verb.
std::string lines_text(unsigned long long n, const char* what) {
    return std::to_string(n) + " more " + what + (n == 1 ? " line" : " lines");
}
// Pairs with lines_text: a count of 1 takes "was", any other count "were".
const char* were(unsigned long long n) { return n == 1 ? " was not written" : " were not written"; }

// The line that stands for a client's message lines not written in its
// window. Under the lock.
void write_summary_locked(const std::string& client, const ClientShare& share) {
    // Writes nothing for a client with no held message lines; callers clear or replace the share
    // after it.
    if (share.heldMessages == 0) return;
    write_locked(own_line("CVERR", "[" + escaped(client) + "] " + lines_text(share.heldMessages, "message") +
                                      " of this client since " + date_text_of(share.since) +
                                      were(share.heldMessages)));
}

// The line that stands for the error lines held by one message, with the
// code of the lines it stands for. Under the lock.
void write_held_locked(int slot) {
    const CVFloodRecord& r = g_log.held.records[slot];
    std::string text = lines_text(r.count, "error");
    // A record whose only client is known exactly is tagged with that client; otherwise it names
    // how many clients, exact or estimated, and the first and the last, for example "40 more error
    // lines of 3 clients (the first a, the last c) since ...".
    if (CVDistinct_exact(r.clients) && CVDistinct_count(r.clients) <= 1)
        text = "[" + escaped(r.first) + "] " + text + " of this client";
    else
        text += " of " + CVFloodTable_countText(r.clients, "client", "clients") + " (the first " + escaped(r.first) +
                ", the last " + escaped(r.last) + ")";
    const std::string& message = CVFloodTable_message(&g_log.held, slot);
    text += " since " + date_text_of(r.since) + were(r.count) +
            "; the last: " + line_safe(message.data(), message.size());
    // The prefix uses the record's kind, which admit_locked fills with the code of the held lines,
    // so the summary carries their code rather than the log's own.
    write_locked(prefix("CVERR", r.kind, time_stamp()) + text + "\n");
}

// The line that stands for the error lines no record of their own could
// hold. Under the lock.
void write_rest_locked() {
    const CVFloodRest& r = g_log.held.rest;
    // One line for everything summed into the rest: its lines, distinct messages and clients, then
    // each first message kept with the client that sent it.
    std::string text = lines_text(r.count, "error") + " of clients since " + date_text_of(r.since) + were(r.count) +
                       ": " + CVFloodTable_countText(r.messages, "distinct message", "distinct messages") + " from " +
                       CVFloodTable_countText(r.clients, "client", "clients") + "; the first of each kind:";
    for (size_t i = 0; i < r.nFirsts; ++i)
        text += (i ? "; " : " ") + line_safe(r.firsts[i].text.data(), r.firsts[i].text.size()) + " (" +
                escaped(r.firsts[i].client) + ")";
    write_locked(own_line("CVERR", text));
}

// Writes the held error lines that are due (all when all is set), in the
// order they began. Under the lock.
void write_held_due_locked(Clock::time_point now, bool all) {
    CVFloodTable& t = g_log.held;
    g_log.dueSlots.clear();
    CVFloodTable_due(&t, all, now, &g_log.dueSlots);
    // Records are ordered by the time their first line was held, with the slot as tie-break so
    // records begun in the same second keep one order; each is freed right after it is written so
    // its slot returns to its class, and the rest comes last.
    std::sort(g_log.dueSlots.begin(), g_log.dueSlots.end(), [&t](int a, int b) {
        return t.records[a].since != t.records[b].since ? t.records[a].since < t.records[b].since : a < b;
    });
    for (int slot : g_log.dueSlots) {
        write_held_locked(slot);
        CVFloodTable_free(&t, slot);
    }
    if (CVFloodTable_restDue(&t, all, now)) {
        write_rest_locked();
        CVFloodTable_clearRest(&t);
    }
}

// The line that stands for the lines over the budget of all clients, at
// most once a window. Under the lock.
void write_over_budget_locked(Clock::time_point now, bool force) {
    // Without force, at most one such line per window: count_over_budget_locked sets overReported
    // at the first refused line, so the first summary comes a window after the overflow began; the
    // count restarts after each summary.
    if (g_log.overBudget == 0) return;
    auto window = std::chrono::milliseconds(g_client_window_ms.load(std::memory_order_relaxed));
    if (!force && now - g_log.overReported < window) return;
    g_log.overReported = now;
    char text[160];
    snprintf(text, sizeof text, "%llu lines of clients since %s were not written: the log takes %d a second",
             g_log.overBudget, g_log.overSince.c_str(), CVLOG_CLIENT_LINES_PER_SECOND);
    g_log.overBudget = 0;
    write_locked(own_line("CVERR", text));
}

// Takes a line from the budget of all clients' lines this second; false
// when it is spent.
bool take_budget_locked(Clock::time_point now) {
    // Seconds of the steady clock since its epoch; a new second starts the count again, and once
    // CVLOG_CLIENT_LINES_PER_SECOND lines are taken, the rest of that second is refused.
    long long second = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    if (second != g_log.budgetSecond) {
        g_log.budgetSecond = second;
        g_log.budgetUsed = 0;
    }
    if (g_log.budgetUsed >= CVLOG_CLIENT_LINES_PER_SECOND) return false;
    ++g_log.budgetUsed;
    return true;
}

// A message line over the budget: counted in the line for all clients.
void count_over_budget_locked(Clock::time_point now) {
    // Only the first refused line of a run stamps its date, and overReported is set only when no
    // summary has gone out yet.
    if (g_log.overBudget++ == 0) {
        g_log.overSince = date_text_now();
        if (g_log.overReported == Clock::time_point{}) g_log.overReported = now;
    }
}

// Writes what stands for the lines not written: of clients whose window has
// ended, of held error lines that are due, and over the budget (all of it
// when all is set). Under the lock.
void close_windows_locked(Clock::time_point now, bool all = false) {
    // Nothing is followed before the tables exist. A used client slot with held message lines gets
    // its summary when its window has ended or all is set; only that count is cleared, and the
    // rest of the share stays until the client's next line restarts it.
    if (!g_log.tablesReady) return;
    for (size_t i = 0; i < g_log.clients.size(); ++i) {
        int slot = static_cast<int>(i);
        ClientShare& share = g_log.clients[i];
        if (CVSlotTable_used(&g_log.clientSlots, slot) && share.heldMessages && (all || now >= share.windowEnd)) {
            write_summary_locked(CVSlotTable_key(&g_log.clientSlots, slot), share);
            share.heldMessages = 0;
        }
    }
    write_held_due_locked(now, all);
    write_over_budget_locked(now, all);
}

// Makes the tables at their full size. Under the lock.
bool tables_locked() {
    if (g_log.tablesReady) return true;
    // Made once at full size; when allocation fails the call gives false, admit lets every line
    // through, and the next client line tries again.
    try {
        CVSlotTable_init(&g_log.clientSlots, CVLOG_CLIENTS);
        g_log.clients.assign(CVLOG_CLIENTS, ClientShare{});
        // Only class 0 has records: every held error line is held in class 0, so class 1 lines
        // would always go to the rest.
        const size_t room[CVFLOOD_CLASSES] = {CVLOG_HELD_MESSAGES, 0};
        CVFloodTable_init(&g_log.held, room, std::chrono::milliseconds(CVLOG_CLIENT_WINDOW_MS));
        g_log.dueSlots.reserve(CVLOG_HELD_MESSAGES);
    } catch (const std::bad_alloc&) {
        return false;
    }
    g_log.tablesReady = true;
    return true;
}

// The message of a client's error line: its text without the leading
// "[thread:address] " tag, which names the client and not what happened.
std::string_view message_of(std::string_view text) {
    // The tag is dropped only when "] " closes it within the first 80 characters: "[12:0x7f] open
    // failed" holds as "open failed", so the same error from different threads shares one record.
    // The result is cut to 2 * CVLOG_TEXT_MAX bytes at a UTF-8 boundary.
    if (!text.empty() && text[0] == '[') {
        size_t end = text.find("] ");
        if (end != std::string_view::npos && end < 80) text.remove_prefix(end + 2);
    }
    return text.substr(0, CVFloodTable_cut(text, 2 * CVLOG_TEXT_MAX));
}

// Whether a line (error or message) of the thread's client is written now.
// An error line that is not is held by its message (error lines of this
// message that others sent are held already: they are only counted), a
// message line is counted for the client or over the budget. Under the lock.
bool admit_locked(Clock::time_point now, int kind, int code, std::string_view text) {
    int burst = g_client_burst.load(std::memory_order_relaxed);
    // Lines pass untouched when the thread has no client, when limits are off (a burst of 0 or
    // less) or when the tables cannot be made.
    if (!t_has_client || burst <= 0 || !tables_locked()) return true;
    auto window = std::chrono::milliseconds(g_client_window_ms.load(std::memory_order_relaxed));
    // Set on every line so a window changed by CVLog_setClientLimits applies to records made from
    // now on.
    g_log.held.window = window;
    if (now - g_log.lastSweep >= std::chrono::seconds(1)) {
        g_log.lastSweep = now;
        close_windows_locked(now);
    }
    const uint64_t clientHash = CVDistinct_hash(t_client.data(), t_client.size());
    int c = CVSlotTable_find(&g_log.clientSlots, clientHash, t_client);
    if (c < 0) {
        // A client new to a full table takes the place of the one followed longest.
        int oldest = CVSlotTable_oldest(&g_log.clientSlots);
        if (oldest >= 0) write_summary_locked(CVSlotTable_key(&g_log.clientSlots, oldest), g_log.clients[oldest]);
        c = CVSlotTable_replace(&g_log.clientSlots, clientHash, t_client);
        if (c < 0) return true;
        g_log.clients[c] = ClientShare{};
        g_log.clients[c].windowEnd = now + window;
    } else if (now >= g_log.clients[c].windowEnd) {
        // A window that has ended is closed with its summary and a new share begins now, which
        // also resets the count of records this client began.
        write_summary_locked(t_client, g_log.clients[c]);
        g_log.clients[c] = ClientShare{};
        g_log.clients[c].windowEnd = now + window;
    }
    ClientShare& share = g_log.clients[c];
    if (kind == kMessageLines) {
        // Message lines get burst times CVLOG_CLIENT_MESSAGE_FACTOR per window: with a burst of 10
        // and a factor of 3, the 31st message line of a window is counted for the client, not
        // written. Lines within the share but over the budget of all clients go to the over-budget
        // count.
        if (share.written[kind] >= burst * CVLOG_CLIENT_MESSAGE_FACTOR) {
            if (share.heldMessages++ == 0) share.since = time(nullptr);
            return false;
        }
        if (!take_budget_locked(now)) {
            count_over_budget_locked(now);
            return false;
        }
        ++share.written[kind];
        return true;
    }
    std::string_view message = message_of(text);
    const uint64_t key = CVFloodTable_key(0, message);
    // A message that is already held goes to its record even when the client has share left, so
    // one flood is counted in one place instead of partly written and partly held.
    const bool held = CVFloodTable_find(&g_log.held, 0, key, message) >= 0;
    // The share is checked first, so the budget is drawn on only by lines the share allows; an
    // error line refused by either is held, never counted over the budget.
    if (!held && share.written[kind] < burst && take_budget_locked(now)) {
        ++share.written[kind];
        return true;
    }
    CVFloodHeld h = CVFloodTable_hold(&g_log.held, 0, code, key, message, t_client, clientHash,
                                      share.began < CVLOG_CLIENT_HELD_KINDS, now);
    if (h.created) ++share.began;
    return false;
}

bool admit(Clock::time_point now, int kind, int code = 0, std::string_view text = {}) {
    // Checked before the lock so threads without a client never contend for it; a missing lock or
    // one that cannot be entered lets the line through.
    if (!t_has_client) return true;
    CVCSection* lock = g_log.lock;
    if (!lock || !CVCSection_enter(lock)) return true;
    bool ok = true;  // without room to count it, the line is written
    try {
        ok = admit_locked(now, kind, code, text);
    } catch (const std::bad_alloc&) {
    }
    CVCSection_leave(lock);
    return ok;
}

// For errors of the lock itself: a stream of its own, so the shared one is
// never touched without the lock.
void write_unlocked(const std::string& line) {
    // Opens, writes and closes a stream of its own; the volume gate, the line count and the
    // failure reports are all skipped.
    auto name = current_name();
    if (!name) return;
    FILE* f = FileModes_open(name->c_str(), "a", FILEMODE_LOG);
    if (!f) return;
    fwrite(line.data(), 1, line.size(), f);
    fclose(f);
}

void write_line(const std::string& line) {
    CVCSection* lock = g_log.lock;
    // Without a lock or a name the line is dropped; a lock that cannot be entered falls back to a
    // separate stream.
    if (!lock || !current_name()) return;
    if (!CVCSection_enter(lock)) {
        write_unlocked(line);
        return;
    }
    write_locked(line);
    CVCSection_leave(lock);
}

void os_error_line(int line, int err, const char* module, const char* function, const char* text,
                   const std::string& systemText, bool useLock) {
    // The line reads "OSERR-<code> <stamp> - <text>  (<err>) <system text>: ocurred at line:
    // <line>" followed by an empty line; it does not pass through admit, so client limits never
    // hold it back.
    if (!current_name()) return;
    int code = CVLog_get_cv_error_num(module, function);
    std::string stamp = time_stamp();
    try {
        const char* body = text ? text : "";
        std::string out = prefix("OSERR", code, stamp) + line_safe(body, strlen(body));
        char tail[64];
        snprintf(tail, sizeof tail, "  (%d) ", err);
        out += tail;
        out += line_safe(systemText.data(), systemText.size());
        snprintf(tail, sizeof tail, ": ocurred at line: %d\n\n", line);
        out += tail;
        if (useLock) write_line(out);
        else write_unlocked(out);
        echo_error(out);
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "%s:error - allocation error\n", module ? module : "");
    }
}

// Processor architecture numbers as the system information reports them.
unsigned architecture_number(const char* machine) {
    if (strcmp(machine, "x86_64") == 0) return 9;
    // Matches any character in the second place, so "i386" and "i686" both take this branch; an
    // unknown machine gives 0xffff.
    if (machine[0] == 'i' && strcmp(machine + 2, "86") == 0) return 0;
    if (strcmp(machine, "aarch64") == 0 || strncmp(machine, "arm64", 5) == 0) return 12;
    if (strncmp(machine, "arm", 3) == 0) return 5;
    if (strcmp(machine, "ia64") == 0) return 6;
    return 0xffff;
}

// x86 family as the level, model and stepping as the revision; 0 elsewhere.
void processor_level(unsigned* level, unsigned* revision) {
    *level = 0;
    *revision = 0;
    FILE* f = fopen("/proc/cpuinfo", "r");
    if (!f) return;
    // Only the first processor's block is read, up to the first empty line; model 158 and stepping
    // 10 give a revision of 158 * 256 + 10 = 40458.
    unsigned family = 0, model = 0, stepping = 0;
    bool haveFamily = false;
    char buf[512];
    while (fgets(buf, sizeof buf, f)) {
        if (buf[0] == '\n') break;  // first processor only
        unsigned v;
        if (sscanf(buf, "cpu family : %u", &v) == 1) {
            family = v;
            haveFamily = true;
        } else if (sscanf(buf, "model : %u", &v) == 1) {
            model = v;
        } else if (sscanf(buf, "stepping : %u", &v) == 1) {
            stepping = v;
        }
    }
    fclose(f);
    if (haveFamily) {
        *level = family;
        *revision = ((model & 0xff) << 8) | (stepping & 0xff);
    }
}

std::string compiled_text() {
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    char mon[4] = {0};
    struct tm t {};
    // __DATE__ has the form "Mmm dd yyyy"; the month is the offset of its three letters in months
    // divided by 3, and only offsets that are multiples of 3 count, so "Mar" at offset 6 is month
    // 2.
    if (sscanf(__DATE__, "%3s %d %d", mon, &t.tm_mday, &t.tm_year) == 3 &&
        sscanf(__TIME__, "%d:%d:%d", &t.tm_hour, &t.tm_min, &t.tm_sec) == 3) {
        const char* at = strstr(months, mon);
        if (at && (at - months) % 3 == 0) {
            t.tm_mon = (int)((at - months) / 3);
            t.tm_year -= 1900;
            // A tm_isdst of -1 lets mktime decide daylight time, and mktime also fills the weekday
            // date_text prints; if any step fails, the raw build strings are used.
            t.tm_isdst = -1;
            if (mktime(&t) != (time_t)-1) return date_text(t);
        }
    }
    return std::string(__DATE__ " " __TIME__);
}

}  // namespace

int CVLog_get_cv_error_num(const char* module, const char* function) {
    if (!module || !function) return 1;
    // Linear search where the first match wins, so a pair listed more than once (CVThread and new
    // appears four times) always gives its first row; null names or no match give 1.
    for (int i = 0; i < kCodeCount; ++i) {
        const CodeRow& row = CVLog_code_table[i];
        if (row.module && strcmp(row.module, module) == 0 && strcmp(row.function, function) == 0)
            return i;
    }
    return 1;
}

int CVLog_new(const char* fileName, int truncate) {
    // A second call deletes the log first, which writes its pending summaries to the old file.
    if (g_log.lock) CVLog_delete();
    g_log.lock = CVCSection_new();
    if (!g_log.lock) return 0;
    try {
        // The name is stored before truncating because CVLog_truncate reads it.
        g_log.name.store(std::make_shared<const std::string>(
            (fileName && *fileName) ? fileName : kDefaultFileName));
    } catch (const std::bad_alloc&) {
        CVCSection_delete(g_log.lock);
        g_log.lock = nullptr;
        return 0;
    }
    g_log.openFailureReported = false;
    if (truncate) CVLog_truncate();
    // A file that cannot be opened now is not fatal: every later line tries again.
    CVCSection_enter(g_log.lock);
    open_locked();
    CVCSection_leave(g_log.lock);
    return 1;
}

void CVLog_delete() {
    CVCSection* lock = g_log.lock;
    if (lock) CVCSection_enter(lock);
    // What still stands for lines not written goes to the file first.
    try {
        // all is set, so every held summary and over-budget count goes out now, whatever its
        // window; then the name is cleared so later calls return early.
        if (g_log.name.load()) close_windows_locked(Clock::now(), true);
    } catch (const std::bad_alloc&) {
    }
    if (g_log.name.load()) {
        g_log.name.store(nullptr);
        if (g_log.file) fclose(g_log.file);
        g_log.file = nullptr;
    }
    g_log.lineCount = 0;
    g_log.openFailureReported = false;
    g_log.room = CVVolumeGate{};
    // The next client line makes the tables again.
    g_log.tablesReady = false;
    g_log.budgetSecond = -1;
    g_log.overBudget = 0;
    g_log.overReported = {};
    // The lock is taken out of g_log before it is deleted.
    if (lock) {
        CVCSection_leave(lock);
        g_log.lock = nullptr;
        CVCSection_delete(lock);
    }
}

int CVLog_setFileName(const char* name) {
    if (!name) return 0;
    try {
        // Takes effect at the next open: the file already open stays in use until the flush count
        // or CVLog_flush reopens it.
        g_log.name.store(std::make_shared<const std::string>(name));
    } catch (const std::bad_alloc&) {
        CVLog_osError(140, ENOMEM, "CVLog", "setFileName", "allocation error");
        return 0;
    }
    return 1;
}

void CVLog_msg(const char* module, const char* function, const char* format, ...) {
    if (!current_name() || !module || !function || !format) {
        fputs("File name is not set", stderr);
        return;
    }
    // The code and stamp are taken before admission; formatting happens only for admitted lines.
    int code = CVLog_get_cv_error_num(module, function);
    std::string stamp = time_stamp();
    try {
        if (!admit(Clock::now(), kMessageLines)) return;
        va_list args;
        va_start(args, format);
        std::string text = vformat(format, args);
        va_end(args);
        write_line(prefix("CVMSG", code, stamp) + line_safe(text.data(), text.size()) + "\n");
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "%s:msg - allocation error\n", module);
    }
}

void CVLog_error(const char* module, const char* function, const char* format, ...) {
    if (!current_name() || !module || !function || !format) return;
    int code = CVLog_get_cv_error_num(module, function);
    std::string stamp = time_stamp();

    char area[kErrorTextMax + 1];
    va_list args;
    va_start(args, format);
    // vsnprintf gives the full length even when the text is cut, so len is clamped to what the
    // buffer holds.
    int n = vsnprintf(area, sizeof area, format, args);
    va_end(args);
    size_t len = n < 0 ? 0 : ((size_t)n < kErrorTextMax ? (size_t)n : kErrorTextMax);
    area[len] = '\0';

    try {
        // Admission sees the raw text, before escaping, so message_of can find the leading tag.
        if (!admit(Clock::now(), kErrorLines, code, std::string_view(area, len))) return;
        std::string line = prefix("CVERR", code, stamp) + line_safe(area, len) + "\n";
        // When enabled, the event log gets the line before the file does.
        if (event_log_errors())
            report_event_only(program_name(), line.c_str(), 0, EVENT_TYPE_ERROR);
        write_line(line);
        echo_error(line);
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "%s:error - allocation error\n", module);
    }
}

void CVLog_osError(int line, int err, const char* module, const char* function, const char* text) {
    // Errors of the log's own lock must not enter it again.
    bool useLock = !(module && strcasecmp(module, "CVCSection") == 0);
    std::string systemText;
    try {
        // An allocation failure leaves the system text empty rather than losing the line.
        systemText = EventLog_systemText(err);
    } catch (const std::bad_alloc&) {
    }
    os_error_line(line, err, module, function, text, systemText, useLock);
}

void CVLog_osErrorGLE(int line, int code, const char* module, const char* function, const char* text) {
    std::string systemText;
    try {
        systemText = EventLog_systemText(code);
    } catch (const std::bad_alloc&) {
    }
    // Takes a system code instead of errno and always writes through the lock.
    os_error_line(line, code, module, function, text, systemText, true);
}

void CVLog_startupInfo() {
    static const char kModule[] = "CVLog";
    static const char kFunction[] = "startupInfo";
    // Informational lines appear only when vl_log_at(1) holds; a failure to read the kernel
    // version is logged as an error whatever the level.
    bool info = vl_log_at(1);
    if (info) {
        auto name = current_name();
        CVLog_msg(kModule, kFunction, "%s", name ? name->c_str() : "");
        CVLog_msg(kModule, kFunction, "System Start");
        std::string now = date_text_now();
        CVLog_msg(kModule, kFunction, "%.*s", 24, now.c_str());

        long cpus = sysconf(_SC_NPROCESSORS_ONLN);
        struct utsname un;
        unsigned arch = uname(&un) == 0 ? architecture_number(un.machine) : 0xffff;
        unsigned level, revision;
        processor_level(&level, &revision);
        // Reports processors online (at least 1), architecture number, processor level and
        // revision.
        CVLog_msg(kModule, kFunction, "%u %u %u %u", cpus > 0 ? (unsigned)cpus : 1u, arch, level, revision);
    }

    struct utsname un;
    unsigned major = 0, minor = 0;
    if (uname(&un) != 0 || sscanf(un.release, "%u.%u", &major, &minor) != 2) {
        CVLog_error(kModule, kFunction, "get version info failed");
    } else if (info) {
        CVLog_msg(kModule, kFunction, "%u %u %u %u", major, minor, 0u, 0u);
    }

    if (info) CVLog_msg(kModule, kFunction, "Compiled: %s", compiled_text().c_str());
}

int CVLog_truncate() {
    auto name = current_name();
    if (!name) return 0;
    CVCSection* lock = g_log.lock;
    if (lock) CVCSection_enter(lock);
    // Mode "w" empties the file and leaves one dated line; the lock keeps other lines from landing
    // between the truncation and that line.
    FILE* f = FileModes_open(name->c_str(), "w", FILEMODE_LOG);
    if (f) {
        fprintf(f, "Truncated: %s\n", date_text_now().c_str());
        fclose(f);
    }
    if (lock) CVCSection_leave(lock);
    return 0;
}

void CVLog_setSettingsSource(int (*flushCount)(), int (*eventLogErrors)()) {
    // Either source may be null to fall back to its default.
    g_flush_count_source.store(flushCount, std::memory_order_release);
    g_event_log_errors_source.store(eventLogErrors, std::memory_order_release);
}

void CVLog_flush() {
    CVCSection* lock = g_log.lock;
    if (!lock || !current_name()) return;
    CVCSection_enter(lock);
    try {
        // Only windows that have ended and records already due are written here, not everything
        // held.
        close_windows_locked(Clock::now());
    } catch (const std::bad_alloc&) {
    }
    if (!g_log.file) {
        open_locked();
    } else if (g_log.lineCount != 0) {
        // Setting lineCount to the flush count makes count_line_locked pass it, forcing a close
        // and reopen that pushes buffered lines to disk; a count of 0 means nothing has been
        // written since the last open.
        g_log.lineCount = flush_count();
        count_line_locked();
    }
    CVCSection_leave(lock);
}

void report_event(const char* source, const char* text, int code, int type) {
    report_event_only(source, text, code, type);
    // Errors are echoed too, with the system's text for a positive code appended.
    if (type == EVENT_TYPE_ERROR && g_echo_errors.load(std::memory_order_relaxed)) {
        try {
            std::string line = text ? text : "";
            if (code > 0) line += ": " + EventLog_systemText(code);
            echo_error(line);
        } catch (const std::bad_alloc&) {
        }
    }
}

void CVLog_setEchoErrors(int on) { g_echo_errors.store(on != 0, std::memory_order_relaxed); }
void CVLog_setEchoSink(void (*sink)(const std::string& line)) { g_echo_sink.store(sink); }

std::string CVLog_escape(const char* text) { return text ? CVLog_escape(text, strlen(text)) : std::string(); }

std::string CVLog_escape(const char* text, size_t n) {
    if (!text) return std::string();
    // Longer texts are cut at CVLOG_TEXT_MAX, stepping back over UTF-8 continuation bytes
    // (10xxxxxx): if the byte at the cut continues a two-byte sequence, the cut moves back one so
    // the whole sequence is dropped, and "..." marks the cut.
    if (n <= CVLOG_TEXT_MAX) return EventLog_escape(text, n, EVENTLOG_ESCAPE_ALL);
    // Cut where no UTF-8 sequence is split.
    size_t cut = CVLOG_TEXT_MAX;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return EventLog_escape(text, cut, EVENTLOG_ESCAPE_ALL) + "...";
}

void CVLog_setClient(const char* client) {
    // Null turns client limits off for this thread; an empty string is still a client.
    t_has_client = client != nullptr;
    if (client) t_client.assign(client);
    else t_client.clear();
}

// Saves the thread's previous client and restores it on destruction, so client scopes nest.
CVLogClient::CVLogClient(const char* client) : had_(t_has_client) {
    if (had_) before_ = t_client;
    CVLog_setClient(client);
}

CVLogClient::~CVLogClient() { CVLog_setClient(had_ ? before_.c_str() : nullptr); }

void CVLog_setClientLimits(int burst, int windowMs) {
    g_client_burst.store(burst, std::memory_order_relaxed);
    // A burst of 0 or less turns client limits off; a window of 0 or less falls back to
    // CVLOG_CLIENT_WINDOW_MS.
    g_client_window_ms.store(windowMs > 0 ? windowMs : CVLOG_CLIENT_WINDOW_MS, std::memory_order_relaxed);
}

void CVLog_setReserve(unsigned long long bytes) {
    g_reserve.store(bytes, std::memory_order_relaxed);
    CVCSection* lock = g_log.lock;
    if (lock && CVCSection_enter(lock)) {
        CVVolumeGate_recheck(&g_log.room);  // the next line looks at once
        CVCSection_leave(lock);
    }
}

unsigned long long CVLog_reserve() { return g_reserve.load(std::memory_order_relaxed); }

int CVLog_paused() {
    CVCSection* lock = g_log.lock;
    // Reports 0 when there is no log or its lock cannot be entered.
    if (!lock || !CVCSection_enter(lock)) return 0;
    int paused = g_log.room.stopped ? 1 : 0;
    CVCSection_leave(lock);
    return paused;
}
