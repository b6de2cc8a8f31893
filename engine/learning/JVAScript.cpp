#include "JVAScript.h"

#include <jsapi.h>
#include <js/Array.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Conversions.h>
#include <js/ContextOptions.h>
#include <js/ErrorReport.h>
#include <js/Initialization.h>
#include <js/SourceText.h>
#include <js/Warnings.h>
#include <js/experimental/JSStencil.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "CVLog.h"
#include "HTMLDoc.h"
#include "HTMLDocHooks.h"
#include "HTMLElements.h"
#include "HTMLStyleSheet.h"
#include "HTTPClientInfo.h"
#include "JVAScriptModel.h"
#include "VLProcess.h"
#include "VLURL.h"

using Clock = std::chrono::steady_clock;

struct JVAScript {
    JSContext* cx = nullptr;  // the thread's engine context, borrowed
    std::thread::id thread;
    JS::PersistentRootedObject global;  // the page's window
    JS::PersistentRootedObject bridge;  // the model's page-side functions
    std::string pending;
    size_t script_bytes = 0;
    bool script_capped = false;
    bool mirror_failed = false;  // logged once a page
    VLURL* url = nullptr;          // the page's address, borrowed
    VLURL* scratch = nullptr;      // owned; URLs scripts give are parsed into it
    HTMLDoc* page = nullptr;       // borrowed
    HTMLDoc* written = nullptr;    // owned: text scripts write
    std::string last_written;      // the piece the written page's blocks point into
    size_t written_bytes = 0;
    bool written_capped = false;
    std::string user_agent;
    bool has_user_agent = false;
    HTTPClientInfo* client = nullptr;
    bool running = false;
    bool stopped = false;          // the page spent its budget
    Clock::duration spent{};
    Clock::time_point deadline{};
    size_t learned = 0;
    bool learn_capped = false;
    std::vector<std::string> cookies;
    size_t cookie_cursor = 0;
    std::vector<std::string> handlers;
    std::vector<HTMLForm*> forms;  // the learned form behind each form object
    JVAScriptFetcher fetcher = nullptr;
    void* fetch_ctx = nullptr;
    size_t fetches = 0;
    size_t fetch_bytes = 0;
};

namespace {

const char* const kModule = "JVAScript";

// ---- the engine, once per process ----

std::once_flag engine_once;
bool engine_ok = false;
bool engine_down = false;
std::atomic<int> live_contexts{0};

// Names the global never resolves: buffers outside the collected heap and
// compiled code.
const char* const kBanned[] = {"ArrayBuffer", "SharedArrayBuffer", "DataView", "Atomics", "WebAssembly",
                               "Int8Array", "Uint8Array", "Uint8ClampedArray", "Int16Array", "Uint16Array",
                               "Int32Array", "Uint32Array", "Float32Array", "Float64Array", "BigInt64Array",
                               "BigUint64Array"};

bool resolve_global(JSContext* cx, JS::HandleObject obj, JS::HandleId id, bool* resolved) {
    if (id.isString()) {
        JSString* name = id.toString();
        for (const char* banned : kBanned) {
            bool match = false;
            if (JS_StringEqualsAscii(cx, name, banned, &match) && match) {
                *resolved = false;
                return true;
            }
        }
    }
    return JS_ResolveStandardClass(cx, obj, id, resolved);
}

const JSClassOps global_ops = {nullptr, nullptr, nullptr, JS_NewEnumerateStandardClasses, resolve_global,
                               JS_MayResolveStandardClass, nullptr, nullptr, nullptr, JS_GlobalObjectTraceHook};
const JSClass global_class = {"Window", JSCLASS_GLOBAL_FLAGS, &global_ops, nullptr, nullptr, nullptr};

// ---- the watchdog: interrupts scripts that overrun their page's budget ----

struct Watchdog {
    std::mutex lock;
    std::condition_variable wake;
    std::map<JSContext*, Clock::time_point> runs;  // the next moment to interrupt each running context
    std::thread thread;
    bool stop = false;
    bool started = false;
};
// Never destroyed: a thread may still run a page while the process ends.
Watchdog& watchdog = *new Watchdog;

void watchdog_loop() {
    std::unique_lock<std::mutex> guard(watchdog.lock);
    while (!watchdog.stop) {
        if (watchdog.runs.empty()) {
            watchdog.wake.wait(guard);
            continue;
        }
        auto first = std::min_element(watchdog.runs.begin(), watchdog.runs.end(),
                                      [](const auto& a, const auto& b) { return a.second < b.second; });
        if (Clock::now() < first->second) {
            // A copy: the entry may go while the lock is released.
            const Clock::time_point until = first->second;
            watchdog.wake.wait_until(guard, until);
            continue;
        }
        // Safe while registered: the context's thread unregisters under this lock.
        JS_RequestInterruptCallback(first->first);
        // Asked again a little later should the script be in a long native call.
        first->second = Clock::now() + std::chrono::milliseconds(20);
    }
}

void watch(JSContext* cx, Clock::time_point deadline) {
    std::lock_guard<std::mutex> guard(watchdog.lock);
    watchdog.runs[cx] = deadline;
    watchdog.wake.notify_one();
}

void unwatch(JSContext* cx) {
    std::lock_guard<std::mutex> guard(watchdog.lock);
    watchdog.runs.erase(cx);
}

// ---- the context of each client thread ----

JVAScript* current(JSContext* cx) { return static_cast<JVAScript*>(JS_GetContextPrivate(cx)); }

bool interrupt(JSContext* cx) {
    JVAScript* js = current(cx);
    if (!js || !js->running || Clock::now() < js->deadline) return true;
    js->stopped = true;
    return false;  // ends the script without an exception it could catch
}

void log_line(const JVAScript* js, bool error, const char* function, const std::string& text) {
    const HTTPClientInfo* ci = js ? js->client : nullptr;
    const char* page = js && js->url ? VLURL_fullText(js->url) : "";
    if (error)
        CVLog_error(kModule, function, "[%d:%s] %s in %s", ci ? ci->threadNum : 0, ci ? ci->clientIp.c_str() : "",
                    text.c_str(), CVLog_escape(page).c_str());
    else
        CVLog_msg(kModule, function, "[%d:%s] %s in %s", ci ? ci->threadNum : 0, ci ? ci->clientIp.c_str() : "",
                  text.c_str(), CVLog_escape(page).c_str());
}

void warning_reporter(JSContext* cx, JSErrorReport* report) {
    if (!vl_log_at(3) || !report) return;
    const char* message = report->message().c_str();
    log_line(current(cx), false, "error_reporter",
             CVLog_escape(message ? message : "warning") + ", line " + std::to_string(report->lineno ? report->lineno - 1 : 0));
}

// The native stack a script may use: a part of the thread's own stack.
size_t stack_quota() {
    size_t size = 8u << 20;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        size_t s = 0;
        if (pthread_attr_getstacksize(&attr, &s) == 0 && s) size = s;
        pthread_attr_destroy(&attr);
    }
    return std::min<size_t>(size / 4, 1u << 20);
}

struct ThreadEngine {
    JSContext* cx = nullptr;
    bool failed = false;
    // The thread's pages share one compartment and zone: a realm of its own
    // for each page costs far less than a new zone.
    std::unique_ptr<JS::PersistentRootedObject> anchor;
    // The object model compiled once, instantiated in every page.
    RefPtr<JS::Stencil> model;
    ~ThreadEngine() {
        if (!cx) return;
        anchor.reset();
        model = nullptr;
        JS_DestroyContext(cx);
        --live_contexts;
    }
};
thread_local ThreadEngine thread_engine;

JSContext* thread_context() {
    ThreadEngine& te = thread_engine;
    if (te.cx || te.failed) return te.cx;
    JSContext* cx = JS_NewContext(JVASCRIPT_HEAP_BYTES);
    if (!cx) {
        te.failed = true;
        CVLog_error(kModule, "new", "the script engine context could not be made");
        return nullptr;
    }
    JS::ContextOptionsRef(cx).setAsmJS(false).setWasm(false).setWasmBaseline(false).setWasmIon(false);
    JS_SetNativeStackQuota(cx, stack_quota());
    if (!JS::InitSelfHostedCode(cx) || !JS_AddInterruptCallback(cx, interrupt)) {
        JS_DestroyContext(cx);
        te.failed = true;
        CVLog_error(kModule, "new", "the script engine context could not be started");
        return nullptr;
    }
    JS::SetWarningReporter(cx, warning_reporter);
    te.cx = cx;
    ++live_contexts;
    return cx;
}

// Makes js the context's current page for the scope.
struct PageScope {
    JSContext* cx;
    void* previous;
    explicit PageScope(JVAScript* js) : cx(js->cx), previous(JS_GetContextPrivate(js->cx)) { JS_SetContextPrivate(cx, js); }
    ~PageScope() { JS_SetContextPrivate(cx, previous); }
};

// The message of the pending exception (taken off the context).
std::string take_exception(JSContext* cx, unsigned* line) {
    *line = 0;
    if (!JS_IsExceptionPending(cx)) return std::string();
    JS::ExceptionStack stack(cx);
    if (!JS::StealPendingExceptionStack(cx, &stack)) return "unknown error";
    JS::ErrorReportBuilder report(cx);
    if (!report.init(cx, stack, JS::ErrorReportBuilder::NoSideEffects)) {
        JS_ClearPendingException(cx);
        return "unknown error";
    }
    if (report.report()) *line = report.report()->lineno;
    const char* text = report.toStringResult().c_str();
    return text ? text : "unknown error";
}

void report_failure(JVAScript* js, const char* function) {
    unsigned line = 0;
    std::string message = take_exception(js->cx, &line);
    if (js->stopped) {
        if (vl_log_at(1))
            log_line(js, false, function, "script stopped: the page's script time (" +
                                              std::to_string(static_cast<long long>(JVASCRIPT_PAGE_BUDGET_MS)) +
                                              " ms) is spent");
        return;
    }
    if (!vl_log_at(3)) return;
    if (message.empty())
        log_line(js, false, function, "error processing script (out of memory or stack)");
    else
        log_line(js, false, function, CVLog_escape(message.c_str()) + ", line " + std::to_string(line ? line - 1 : 0));
}

// A value as bytes, one per character (the low eight bits), as the page had them.
bool to_bytes(JSContext* cx, JS::HandleValue v, std::string* out, JS::MutableHandleString str) {
    JSString* s = JS::ToString(cx, v);
    if (!s) return false;
    str.set(s);
    JS::UniqueChars chars = JS_EncodeStringToLatin1(cx, s);
    if (!chars) return false;
    size_t n = JS_GetStringLength(s);
    try {
        out->assign(chars.get(), n);
    } catch (const std::bad_alloc&) {
        JS_ReportOutOfMemory(cx);
        return false;
    }
    return true;
}

JSString* from_bytes(JSContext* cx, const char* bytes, size_t n) { return JS_NewStringCopyN(cx, bytes, n); }

// A native call whose first argument is text: its bytes; the result is its
// string form unless the native sets another.
struct TextCall {
    JS::CallArgs args;
    JVAScript* js;
    std::string text;
    JS::RootedString str;
    bool ok;
    TextCall(JSContext* cx, unsigned argc, JS::Value* vp)
        : args(JS::CallArgsFromVp(argc, vp)), js(current(cx)), str(cx) {
        ok = to_bytes(cx, args.get(0), &text, &str);
        if (ok) args.rval().setString(str);
    }
};

// ---- the natives the model calls ----

bool native_learn(JSContext* cx, unsigned argc, JS::Value* vp) {
    TextCall call(cx, argc, vp);
    if (!call.ok) return false;
    JVAScript* js = call.js;
    std::string& text = call.text;
    JS::CallArgs& args = call.args;
    if (!js || !js->running || !js->page) return true;
    int kind = args.get(1).isInt32() ? args.get(1).toInt32() : HTMLRES_NAVIGABLE;
    if (js->learned >= JVASCRIPT_MAX_LEARNED) {
        if (!js->learn_capped && vl_log_at(1))
            log_line(js, false, "addResource",
                     "more than " + std::to_string(static_cast<size_t>(JVASCRIPT_MAX_LEARNED)) +
                         " URLs set by scripts; the rest is not learned");
        js->learn_capped = true;
        return true;
    }
    ++js->learned;
    if (!HTMLDoc_learn_url(js->page, text.c_str(), kind, nullptr, HTMLDOC_NO_INSERT)) {
        JS_ReportErrorASCII(cx, "URL cannot be used");
        return false;
    }
    return true;
}

bool native_parse(JSContext* cx, unsigned argc, JS::Value* vp) {
    TextCall call(cx, argc, vp);
    if (!call.ok) return false;
    JVAScript* js = call.js;
    std::string& text = call.text;
    JS::CallArgs& args = call.args;
    args.rval().setNull();
    if (!js || !js->url || !VLURL_reset(js->scratch)) return true;
    VLURL_setBase(js->scratch, js->url);
    if (!VLURL_parse(js->scratch, text.data())) return true;
    const VLURL* u = js->scratch;
    std::string host = VLURL_host(u);
    if (*VLURL_portText(u)) host = host + ":" + VLURL_portText(u);
    const std::string parts[] = {VLURL_scheme(u), VLURL_host(u), VLURL_portText(u), host,
                                 VLURL_path(u),   VLURL_fragment(u), VLURL_query(u), VLURL_fullText(u)};
    JS::RootedValueVector values(cx);
    for (const std::string& p : parts) {
        JSString* s = from_bytes(cx, p.data(), p.size());
        if (!s || !values.append(JS::StringValue(s))) return false;
    }
    JSObject* array = JS::NewArrayObject(cx, values);
    if (!array) return false;
    args.rval().setObject(*array);
    return true;
}

bool native_write(JSContext* cx, unsigned argc, JS::Value* vp) {
    TextCall call(cx, argc, vp);
    if (!call.ok) return false;
    call.args.rval().setUndefined();
    JVAScript* js = call.js;
    std::string& text = call.text;
    if (!js || !js->written) return true;
    if (js->written_bytes + text.size() > JVASCRIPT_MAX_WRITTEN) {
        if (!js->written_capped && vl_log_at(1))
            log_line(js, false, "write",
                     "scripts wrote more than " + std::to_string(static_cast<size_t>(JVASCRIPT_MAX_WRITTEN)) +
                         " bytes; the rest is not read");
        js->written_capped = true;
        return true;
    }
    js->written_bytes += text.size();
    js->last_written.swap(text);
    if (HTMLDoc_parse_chunk(js->written, js->last_written.data(), static_cast<uint32_t>(js->last_written.size())) != 0)
        log_line(js, true, "write", "parse of written text failed");
    return true;
}

bool native_cookie(JSContext* cx, unsigned argc, JS::Value* vp) {
    TextCall call(cx, argc, vp);
    if (!call.ok) return false;
    JVAScript* js = call.js;
    std::string& text = call.text;
    if (!js || !js->running) return true;
    if (text.empty()) {
        JS_ReportErrorASCII(cx, "empty cookie");
        return false;
    }
    if (js->cookies.size() >= JVASCRIPT_MAX_COOKIES) return true;
    try {
        js->cookies.push_back(std::move(text));
    } catch (const std::bad_alloc&) {
        JS_ReportOutOfMemory(cx);
        return false;
    }
    return true;
}

bool native_style(JSContext* cx, unsigned argc, JS::Value* vp) {
    TextCall call(cx, argc, vp);
    if (!call.ok) return false;
    JVAScript* js = call.js;
    std::string& text = call.text;
    if (!js) return true;
    std::unique_ptr<HTMLStyleSheet, void (*)(HTMLStyleSheet*)> sheet(HTMLStyleSheet_new(), HTMLStyleSheet_delete);
    if (!sheet) {
        JS_ReportOutOfMemory(cx);
        return false;
    }
    HTMLStyleSheet_set_url(sheet.get(), js->url);
    HTMLStyleSheet_append_bytes(sheet.get(), text.data(), text.size());
    HTMLStyleSheet_end(sheet.get());
    return true;
}

bool native_mark(JSContext* cx, unsigned argc, JS::Value* vp) {
    TextCall call(cx, argc, vp);
    if (!call.ok) return false;
    JS::CallArgs& args = call.args;
    args.rval().setUndefined();
    JVAScript* js = call.js;
    if (!js || !js->running || !js->page) return true;
    const std::string& name = call.text;
    int index = args.get(1).isInt32() ? args.get(1).toInt32() : -1;
    bool all = JS::ToBoolean(args.get(2));
    if (index < 0 || static_cast<size_t>(index) >= js->forms.size() || name.empty()) return true;
    HTMLDoc_script_changed_field(js->page, js->forms[static_cast<size_t>(index)], name.c_str(), all ? 1 : 0);
    return true;
}

const JSFunctionSpec natives[] = {
    JS_FN("learn", native_learn, 2, 0), JS_FN("parse", native_parse, 1, 0), JS_FN("write", native_write, 1, 0),
    JS_FN("cookie", native_cookie, 1, 0), JS_FN("style", native_style, 1, 0), JS_FN("mark", native_mark, 3, 0),
    JS_FS_END};

// Builds the page's global and object model. true or false (logged).
bool build_page(JVAScript* js) {
    JSContext* cx = js->cx;
    JS::RealmOptions options;
    options.creationOptions().setSharedMemoryAndAtomicsEnabled(false);
    ThreadEngine& te = thread_engine;
    if (!te.anchor) {
        // An empty global that only holds the compartment.
        JS::RealmOptions first;
        first.creationOptions().setSharedMemoryAndAtomicsEnabled(false).setNewCompartmentAndZone();
        JSObject* anchor = JS_NewGlobalObject(cx, &global_class, nullptr, JS::FireOnNewGlobalHook, first);
        if (!anchor) return false;
        te.anchor = std::make_unique<JS::PersistentRootedObject>(cx, anchor);
    }
    options.creationOptions().setExistingCompartment(te.anchor->get());
    JS::RootedObject global(cx, JS_NewGlobalObject(cx, &global_class, nullptr, JS::FireOnNewGlobalHook, options));
    if (!global) return false;
    JSAutoRealm realm(cx, global);
    JS::RootedObject nativeObject(cx, JS_NewPlainObject(cx));
    if (!nativeObject || !JS_DefineFunctions(cx, nativeObject, natives)) return false;
    JS::CompileOptions compile(cx);
    compile.setFileAndLine("model", 1);
    if (!te.model) {
        JS::SourceText<mozilla::Utf8Unit> source;
        if (!source.init(cx, JVAScript_model_source, strlen(JVAScript_model_source), JS::SourceOwnership::Borrowed))
            return false;
        te.model = JS::CompileGlobalScriptToStencil(cx, compile, source);
        if (!te.model) return false;
    }
    JS::InstantiateOptions instantiate(compile);
    JS::RootedScript script(cx, JS::InstantiateGlobalStencil(cx, instantiate, te.model));
    JS::RootedValue model(cx);
    if (!script || !JS_ExecuteScript(cx, script, &model)) return false;
    JS::RootedValueArray<2> args(cx);
    args[0].setObject(*nativeObject);
    args[1].setObject(*global);
    JS::RootedValue bridge(cx);
    if (!JS::Call(cx, JS::UndefinedHandleValue, model, args, &bridge) || !bridge.isObject()) return false;
    js->global.init(cx, global);
    js->bridge.init(cx, &bridge.toObject());
    return true;
}

// Calls a bridge function with text arguments (none as null) and numbers.
struct Arg {
    const char* text;
    size_t n;
    int number;
    bool is_number;
    Arg(const char* t) : text(t), n(t ? strlen(t) : 0), number(0), is_number(false) {}
    Arg(int v) : text(nullptr), n(0), number(v), is_number(true) {}
};

bool call_bridge(JVAScript* js, const char* function, std::initializer_list<Arg> list, JS::MutableHandleValue rval) {
    if (!js || !js->cx || !js->bridge) return false;
    JSContext* cx = js->cx;
    PageScope page(js);
    JSAutoRealm realm(cx, js->global);
    JS::RootedValueVector args(cx);
    for (const Arg& a : list) {
        JS::Value v = JS::NullValue();
        if (a.is_number) {
            v = JS::Int32Value(a.number);
        } else if (a.text) {
            JSString* s = from_bytes(cx, a.text, a.n);
            if (!s) return false;
            v = JS::StringValue(s);
        }
        if (!args.append(v)) return false;
    }
    JS::RootedObject bridge(cx, js->bridge);
    bool ok = JS_CallFunctionName(cx, bridge, function, JS::HandleValueArray(args), rval);
    if (!ok) {
        unsigned line = 0;
        std::string message = take_exception(cx, &line);
        if (vl_log_at(3) && !message.empty())
            log_line(js, false, function, CVLog_escape(message.c_str()));
    }
    return ok;
}

bool call_bridge(JVAScript* js, const char* function, std::initializer_list<Arg> list) {
    if (!js || !js->cx) return false;
    JS::RootedValue rval(js->cx);
    return call_bridge(js, function, list, &rval);
}

// The page's own scripts can leave the model in any state (a select list
// replaced by a number, the sheets emptied), so an element the model cannot
// take is logged and left out of it: the page and its learning go on.
int mirror(JVAScript* js, const char* function, const char* what, std::initializer_list<Arg> list) {
    if (!js) return 0;
    if (!call_bridge(js, function, list) && !js->mirror_failed) {
        log_line(js, true, function, std::string("error adding ") + what + "; the page's later failures are not logged");
        js->mirror_failed = true;
    }
    return 1;
}

long count(JVAScript* js, int which) {
    if (!js || !js->cx) return 0;
    JS::RootedValue rval(js->cx);
    if (!call_bridge(js, "counts", {}, &rval) || !rval.isObject()) return 0;
    JSAutoRealm realm(js->cx, js->global);
    JS::RootedObject array(js->cx, &rval.toObject());
    JS::RootedValue v(js->cx);
    if (!JS_GetElement(js->cx, array, static_cast<uint32_t>(which), &v) || !v.isInt32()) return 0;
    return v.toInt32();
}

}  // namespace

// ---- process ----

int JVAScript_init() {
    std::call_once(engine_once, [] {
        // No code is compiled to machine code from page scripts.
        JS::DisableJitBackend();
        engine_ok = JS_Init();
        // The library's own statics must not outlive its shut-down.
        if (engine_ok) atexit(JVAScript_fini);
    });
    if (!engine_ok || engine_down) {
        CVLog_error(kModule, "init", "the script engine could not be started");
        return -10;
    }
    std::lock_guard<std::mutex> guard(watchdog.lock);
    if (!watchdog.started) {
        watchdog.stop = false;
        try {
            watchdog.thread = std::thread(watchdog_loop);
        } catch (const std::system_error&) {
            CVLog_error(kModule, "init", "the script watchdog could not be started");
            return -10;
        }
        watchdog.started = true;
    }
    return 0;
}

// The engine is shut down once no thread holds a context any more (its
// helper threads must end before the process does); it cannot be started
// again in the same process.
void JVAScript_fini() {
    bool joined = false;
    {
        std::lock_guard<std::mutex> guard(watchdog.lock);
        if (watchdog.started) {
            watchdog.stop = true;
            watchdog.wake.notify_all();
            joined = true;
        }
    }
    if (joined) {
        watchdog.thread.join();
        std::lock_guard<std::mutex> guard(watchdog.lock);
        watchdog.started = false;
    }
    if (engine_ok && !engine_down && live_contexts == 0) {
        JS_ShutDown();
        engine_down = true;
    }
}

// ---- page context ----

JVAScript* JVAScript_new() {
    if (!engine_ok || engine_down) return nullptr;
    JSContext* cx = thread_context();
    if (!cx) return nullptr;
    JVAScript* js = new (std::nothrow) JVAScript();
    if (!js) {
        CVLog_osError(356, ENOMEM, kModule, "new", "allocation error");
        return nullptr;
    }
    js->cx = cx;
    js->thread = std::this_thread::get_id();
    js->scratch = VLURL_new();
    js->written = HTMLDoc_new();
    bool ok = js->scratch && js->written;
    if (ok) {
        PageScope page(js);
        ok = build_page(js);
        if (!ok) {
            unsigned line = 0;
            std::string message = take_exception(cx, &line);
            CVLog_error(kModule, "new", "page objects could not be made: %s", CVLog_escape(message.c_str()).c_str());
        }
    }
    if (!ok) {
        JVAScript_delete(js);
        return nullptr;
    }
    HTMLDoc_set_active(js->written, 1);
    HTMLDoc_set_written(js->written, 1);
    HTMLDoc_set_script(js->written, js);
    return js;
}

void JVAScript_delete(JVAScript* js) {
    if (!js) return;
    if (js->thread != std::this_thread::get_id()) {
        // Its objects belong to another thread's engine: leaving them is safer.
        CVLog_error(kModule, "delete", "page context freed on another thread; left to its engine");
        return;
    }
    HTMLDoc_delete(js->written);
    js->written = nullptr;
    bool heavy = js->stopped || js->written_capped || js->script_bytes > (256u << 10);
    js->bridge.reset();
    js->global.reset();
    VLURL_delete(js->scratch);
    JSContext* cx = js->cx;
    delete js;
    // What a page made goes with its global; a page that worked hard gives
    // its memory back now.
    if (cx) {
        if (heavy)
            JS_GC(cx);
        else
            JS_MaybeGC(cx);
    }
}

HTTPClientInfo* JVAScript_setClientInfo(JVAScript* js, HTTPClientInfo* info) {
    if (!js) return nullptr;
    js->client = info;
    HTMLDoc_set_client(js->written, info);
    return info;
}

VLURL* JVAScript_setURL(JVAScript* js, VLURL* url) {
    if (!js || !url) return nullptr;
    js->url = url;
    HTMLDoc_set_url(js->written, url);
    call_bridge(js, "setURL", {VLURL_fullText(url)});
    return url;
}

const char* JVAScript_setUserAgent(JVAScript* js, const char* ua) {
    if (!js || !ua) return nullptr;
    try {
        js->user_agent = ua;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    js->has_user_agent = true;
    call_bridge(js, "setUserAgent", {ua});
    return js->user_agent.c_str();
}

const char* JVAScript_userAgent(const JVAScript* js) { return js && js->has_user_agent ? js->user_agent.c_str() : nullptr; }

int JVAScript_setReferrer(JVAScript* js, const char* referrer) {
    return js && referrer && call_bridge(js, "setReferrer", {referrer}) ? 1 : 0;
}

int JVAScript_setCookieStr(JVAScript* js, const char* cookies) {
    return js && cookies && call_bridge(js, "setCookieStr", {cookies}) ? 1 : 0;
}

int JVAScript_setTitle(JVAScript* js, const char* title) {
    return title ? mirror(js, "setTitle", "title", {title}) : 0;
}

void JVAScript_setFetcher(JVAScript* js, JVAScriptFetcher fetch, void* ctx) {
    if (!js) return;
    js->fetcher = fetch;
    js->fetch_ctx = ctx;
}

void JVAScript_setPage(JVAScript* js, HTMLDoc* page) {
    if (js && page != js->written) js->page = page;
}

VLURL* JVAScript_url(const JVAScript* js) { return js ? js->url : nullptr; }
HTTPClientInfo* JVAScript_clientInfo(const JVAScript* js) { return js ? js->client : nullptr; }

// ---- mirroring ----

int JVAScript_addImage(JVAScript* js, const char* name, const char* src) {
    return mirror(js, "addImage", "image", {name, src});
}

int JVAScript_addLink(JVAScript* js, const char* name, const char* href) {
    return mirror(js, "addLink", "link", {name, href});
}

int JVAScript_addFrame(JVAScript* js, const char* name) { return mirror(js, "addFrame", "frame", {name}); }

int JVAScript_addForm(JVAScript* js, HTMLForm* form, const char* name, const char* action) {
    if (!js) return 0;
    try {
        js->forms.push_back(form);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return mirror(js, "addForm", "form", {name, action});
}

int JVAScript_addInput(JVAScript* js, const char* name, const char* type, const char* value) {
    return mirror(js, "addInput", "input", {name, type, value});
}

int JVAScript_addRadio(JVAScript* js, const char* name, const char* value, int checked) {
    return mirror(js, "addRadio", "radio", {name, value, checked ? 1 : 0});
}

int JVAScript_addSelect(JVAScript* js, const char* name, int multiple) {
    return mirror(js, "addSelect", "select", {name, multiple ? 1 : 0});
}

int JVAScript_addOption(JVAScript* js, const char* select, const char* text, const char* value) {
    return mirror(js, "addOption", "option", {select, text, value});
}

int JVAScript_addStyleSheet(JVAScript* js, const char* name, const char* href) {
    return mirror(js, "addStyleSheet", "style sheet", {name, href});
}

int JVAScript_addImport(JVAScript* js, const char* name, const char* href) {
    return mirror(js, "addImport", "import", {name, href});
}

int JVAScript_allAddObject(JVAScript* js, const char* id) {
    return id ? mirror(js, "allAddObject", "element", {id}) : 0;
}

long JVAScript_link_count(JVAScript* js) { return count(js, 0); }
long JVAScript_image_count(JVAScript* js) { return count(js, 1); }
long JVAScript_form_count(JVAScript* js) { return count(js, 2); }
long JVAScript_element_count(JVAScript* js) { return count(js, 3); }

// ---- running ----

int JVAScript_appendBytes(JVAScript* js, const char* bytes, size_t n) {
    if (!js || (!bytes && n)) return 0;
    if (js->stopped) return 1;
    if (js->script_bytes + n > JVASCRIPT_MAX_SCRIPT) {
        if (!js->script_capped && vl_log_at(1))
            log_line(js, false, "appendString",
                     "more than " + std::to_string(static_cast<size_t>(JVASCRIPT_MAX_SCRIPT)) +
                         " bytes of script; the rest does not run");
        js->script_capped = true;
        return 1;
    }
    try {
        js->pending.append(bytes, n);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    js->script_bytes += n;
    return 1;
}

int JVAScript_appendString(JVAScript* js, const char* text) {
    if (!js || !text) return 0;
    if (!JVAScript_appendBytes(js, text, strlen(text))) {
        log_line(js, true, "appendString", "append failed");
        return 0;
    }
    return 1;
}

int JVAScript_appendChar(JVAScript* js, char c) { return JVAScript_appendBytes(js, &c, 1); }

bool JVAScript_run(JVAScript* js) {
    if (!js || !js->cx || js->running) return false;
    if (js->pending.empty()) return true;
    std::string text;
    text.swap(js->pending);
    if (js->stopped) return false;
    std::u16string source;
    try {
        // Latin-1: every byte is the character of the same code.
        source.resize(text.size());
        std::transform(text.begin(), text.end(), source.begin(),
                       [](char c) { return static_cast<char16_t>(static_cast<unsigned char>(c)); });
    } catch (const std::bad_alloc&) {
        return false;
    }
    JSContext* cx = js->cx;
    PageScope page(js);
    JSAutoRealm realm(cx, js->global);
    JS::SourceText<char16_t> src;
    if (!src.init(cx, source.data(), source.size(), JS::SourceOwnership::Borrowed)) {
        JS_ClearPendingException(cx);
        return false;
    }
    JS::CompileOptions options(cx);
    options.setFileAndLine("VL", 1);
    const Clock::time_point start = Clock::now();
    js->deadline = start + (std::chrono::milliseconds(JVASCRIPT_PAGE_BUDGET_MS) - js->spent);
    js->running = true;
    JS_ClearPendingException(cx);
    watch(cx, js->deadline);
    JS::RootedValue rval(cx);
    bool ok = JS::Evaluate(cx, options, src, &rval);
    unwatch(cx);
    js->running = false;
    js->spent += Clock::now() - start;
    if (js->spent >= std::chrono::milliseconds(JVASCRIPT_PAGE_BUDGET_MS)) js->stopped = true;
    if (!ok) report_failure(js, "error_reporter");
    JS_ClearPendingException(cx);
    return ok;
}

int JVAScript_appendHandler(JVAScript* js, const std::string& code) {
    if (!js) return 0;
    if (js->stopped) return 1;
    if (js->script_bytes + code.size() > JVASCRIPT_MAX_SCRIPT) return JVAScript_appendBytes(js, code.data(), code.size());
    try {
        js->handlers.push_back(code);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    js->script_bytes += code.size();
    return 1;
}

bool JVAScript_run_handlers(JVAScript* js) {
    if (!js) return false;
    bool ok = JVAScript_run(js);
    std::vector<std::string> handlers;
    handlers.swap(js->handlers);
    for (std::string& code : handlers) {
        if (js->stopped) return false;
        js->pending.swap(code);
        ok = JVAScript_run(js) && ok;
    }
    return ok;
}

int JVAScript_finish_written(JVAScript* js) {
    if (!js || !js->written) return 0;
    if (js->written_bytes == 0) return 1;
    return HTMLDoc_finish(js->written) == 0 ? 1 : 0;
}

bool JVAScript_can_fetch(const JVAScript* js) {
    return js && !js->stopped && js->fetcher && js->fetches < JVASCRIPT_MAX_FETCHES &&
           js->fetch_bytes < JVASCRIPT_MAX_FETCH_BYTES;
}

void JVAScript_count_fetch(JVAScript* js, size_t n) {
    if (!js) return;
    ++js->fetches;
    js->fetch_bytes += n;
}

size_t JVAScript_fetch_room(const JVAScript* js) {
    return js && js->fetch_bytes < JVASCRIPT_MAX_FETCH_BYTES ? JVASCRIPT_MAX_FETCH_BYTES - js->fetch_bytes : 0;
}

int JVAScript_fetch(JVAScript* js, const char* path) {
    if (!js || !path) return 0;
    if (!JVAScript_can_fetch(js)) {
        if (js->fetcher && !js->stopped && js->fetches == JVASCRIPT_MAX_FETCHES && vl_log_at(1))
            log_line(js, false, "load_script",
                     "more than " + std::to_string(static_cast<size_t>(JVASCRIPT_MAX_FETCHES)) +
                         " external scripts; the rest is not fetched");
        if (js->fetches == JVASCRIPT_MAX_FETCHES) ++js->fetches;  // logged once
        return 0;
    }
    const Clock::time_point start = Clock::now();
    size_t before = js->script_bytes;
    int r = js->fetcher(js->fetch_ctx, js, path, JVAScript_fetch_room(js));
    JVAScript_count_fetch(js, js->script_bytes - before);
    // Waiting for the server is part of the page's script time.
    js->spent += Clock::now() - start;
    if (js->spent >= std::chrono::milliseconds(JVASCRIPT_PAGE_BUDGET_MS)) js->stopped = true;
    return r;
}

// ---- learned cookies ----

const char* JVAScript_first_cookie(JVAScript* js) {
    if (!js) return nullptr;
    js->cookie_cursor = 0;
    return js->cookies.empty() ? nullptr : js->cookies[0].c_str();
}

const char* JVAScript_next_cookie(JVAScript* js) {
    if (!js || js->cookie_cursor >= js->cookies.size()) return nullptr;
    ++js->cookie_cursor;
    return js->cookie_cursor < js->cookies.size() ? js->cookies[js->cookie_cursor].c_str() : nullptr;
}

bool JVAScript_addResourceFlag(const JVAScript* js) { return js && js->running; }
bool JVAScript_stopped(const JVAScript* js) { return js && js->stopped; }
