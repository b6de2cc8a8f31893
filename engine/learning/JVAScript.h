// The script context of one relayed page: the page's scripts run in a
// browser object model of the engine's own (window is the global object),
// and what they would make a browser request or send is learned: URLs as
// resources, cookie texts for the pipeline, fields whose values scripts
// change.
//
// Page scripts are hostile input. Each page gets a time budget (a watchdog
// interrupts a script that overruns it), the native stack is bounded, the JIT
// is off, byte-buffer classes (ArrayBuffer, typed arrays, SharedArrayBuffer,
// Atomics, WebAssembly) do not exist, and script text, written text, learned
// items and fetched scripts are capped per page. A page that overruns, or
// whose scripts fail in any way, loses the rest of its script learning and
// gets one log line; it is relayed all the same.
//
// Threads: a page context is made, fed and freed by the thread that relays
// the page. What the page announces (its facts and elements) is kept in page
// order; only when a script, an event handler or a "javascript:" link is to
// run is the page bound to one of the process's few script threads
// (JVAScriptRuntime.h), where its window is built with what was announced,
// and each run is handed to that thread while the relaying thread waits. A
// page without scripts never reaches the script engine. Every page gets a
// fresh window.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct JVAScript;
struct VLURL;
struct HTTPClientInfo;
struct HTMLDoc;
struct HTMLForm;

// Per-page bounds.
enum : size_t {
    JVASCRIPT_MAX_SCRIPT = 4u << 20,        // script text run for one page
    JVASCRIPT_MAX_WRITTEN = 1u << 20,       // text written by document.write
    JVASCRIPT_MAX_LEARNED = 1000,           // URLs learned from running scripts
    JVASCRIPT_MAX_COOKIES = 64,             // cookie texts assigned by scripts
    JVASCRIPT_MAX_FETCHES = 16,             // external scripts fetched
    JVASCRIPT_MAX_FETCH_BYTES = 512u << 10, // bytes of external scripts fetched
    JVASCRIPT_MAX_ANNOUNCED = 4u << 20,     // page elements kept before the page's objects exist
};
// Script time one page may spend, fetches of its external scripts included.
enum : int64_t { JVASCRIPT_PAGE_BUDGET_MS = 1000 };
// Test hook, never called by the engine: pages made from now on in this
// process get ms of script time, 0 gives them JVASCRIPT_PAGE_BUDGET_MS
// again. Tests that do not test the budget raise it, so that a busy machine
// does not stop their scripts.
void JVAScript_test_budget(int64_t ms);

// Fetches an external script of the protected server: path is the resolved
// path with its query, as the page gives them (the fetcher encodes them as a
// browser sends them). Appends the body through
// JVAScript_appendBytes with at most max bytes. 1 when the body was appended
// whole, 0 when nothing or only a part was (logged by the fetcher).
using JVAScriptFetcher = int (*)(void* ctx, JVAScript* js, const char* path, size_t max);

// Start and end of the proxy's modules: fini ends the script threads (and
// must come after every relaying thread ended); init may follow again. 0,
// or -10 when the engine cannot start.
int JVAScript_init();
void JVAScript_fini();
// Script threads running now (the bound: the processors the engine may use,
// at least two).
size_t JVAScript_script_threads();
// Bytes held by compiled scripts kept for later pages (bounded).
size_t JVAScript_compiled_bytes();

// A new page context; none when the engine is not started, or on failure
// (logged).
JVAScript* JVAScript_new();
void JVAScript_delete(JVAScript* js);

// Page facts, set before the page is parsed.
HTTPClientInfo* JVAScript_setClientInfo(JVAScript* js, HTTPClientInfo* info);
VLURL* JVAScript_setURL(JVAScript* js, VLURL* url);
const char* JVAScript_setUserAgent(JVAScript* js, const char* ua);
const char* JVAScript_userAgent(const JVAScript* js);
int JVAScript_setReferrer(JVAScript* js, const char* referrer);
int JVAScript_setCookieStr(JVAScript* js, const char* cookies);
int JVAScript_setTitle(JVAScript* js, const char* title);
void JVAScript_setFetcher(JVAScript* js, JVAScriptFetcher fetch, void* ctx);
// The page the context belongs to (learning goes through it); not owned.
void JVAScript_setPage(JVAScript* js, HTMLDoc* page);
VLURL* JVAScript_url(const JVAScript* js);
HTTPClientInfo* JVAScript_clientInfo(const JVAScript* js);

// Mirroring of the page's elements (names and values may be none). 1 or 0
// (logged).
int JVAScript_addImage(JVAScript* js, const char* name, const char* src);
int JVAScript_addLink(JVAScript* js, const char* name, const char* href);
int JVAScript_addFrame(JVAScript* js, const char* name);
int JVAScript_addForm(JVAScript* js, HTMLForm* form, const char* name, const char* action);
int JVAScript_addInput(JVAScript* js, const char* name, const char* type, const char* value);
int JVAScript_addRadio(JVAScript* js, const char* name, const char* value, int checked);
int JVAScript_addSelect(JVAScript* js, const char* name, int multiple);
int JVAScript_addOption(JVAScript* js, const char* select, const char* text, const char* value);
int JVAScript_addStyleSheet(JVAScript* js, const char* name, const char* href);
int JVAScript_addImport(JVAScript* js, const char* name, const char* href);
int JVAScript_allAddObject(JVAScript* js, const char* id);
// The model's counts of links, images and forms and the elements of the last
// form (the page's objects are built for them).
long JVAScript_link_count(JVAScript* js);
long JVAScript_image_count(JVAScript* js);
long JVAScript_form_count(JVAScript* js);
long JVAScript_element_count(JVAScript* js);
// Forms announced so far (without building the page's objects).
long JVAScript_forms_announced(const JVAScript* js);

// Pending script text. Text beyond the page's script cap is dropped (logged
// once) and the call still succeeds.
int JVAScript_appendString(JVAScript* js, const char* text);
int JVAScript_appendBytes(JVAScript* js, const char* bytes, size_t n);
int JVAScript_appendChar(JVAScript* js, char c);
// Bytes of pending text now; the pending text from `from` on dropped (a
// script element that is not to run after all).
size_t JVAScript_pendingBytes(const JVAScript* js);
void JVAScript_dropPending(JVAScript* js, size_t from);
// Queues the pending text to run, behind the elements announced so far,
// with the page's next batch of script work (JVAScript_flush, a count, or
// the end of the page), and empties it: one hand-off to the script thread
// runs a whole piece of the page. false when the page's scripts no longer
// run.
bool JVAScript_run(JVAScript* js);
// Runs the queued scripts (the end of a piece of the page: what they teach
// is learned before the piece goes to the browser); true when all ran to
// their end.
bool JVAScript_flush(JVAScript* js);
// Event-handler code and "javascript:" links, kept to run at the end of the
// page, each on its own (between line feeds) so that one failing handler
// does not stop the rest. With the element's tag (and id), "this" in the code is rewritten to the
// path by which the page's objects reach the element where it stands
// (HTMLDoc_expand_this).
int JVAScript_appendHandler(JVAScript* js, const std::string& code, const char* tag = nullptr,
                            const char* id = nullptr);
// Runs the kept handlers (and any pending text first); true when all ran.
bool JVAScript_run_handlers(JVAScript* js);
// Ends the text written by document.write so far (its open tag is handled);
// done after every queued script.
int JVAScript_finish_written(JVAScript* js);
// Whether the page still has script time and fetches left.
bool JVAScript_can_fetch(const JVAScript* js);
// Counts a fetch of n bytes against the page's bounds.
void JVAScript_count_fetch(JVAScript* js, size_t n);
size_t JVAScript_fetch_room(const JVAScript* js);
// Fetches and appends the external script at the resolved path (see
// JVAScriptFetcher); 1 when appended whole.
int JVAScript_fetch(JVAScript* js, const char* path);

// Cookie texts that running scripts assigned to document.cookie, in order.
const char* JVAScript_first_cookie(JVAScript* js);
const char* JVAScript_next_cookie(JVAScript* js);

// Whether a script runs now (learning happens only then).
bool JVAScript_addResourceFlag(const JVAScript* js);
// Whether the page's budget ran out (its scripts no longer run).
bool JVAScript_stopped(const JVAScript* js);
