#include "JVAScript.h"

#include <jsapi.h>
#include <js/Array.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Conversions.h>
#include <js/ErrorReport.h>
#include <js/JSON.h>
#include <js/SourceText.h>
#include <js/Warnings.h>
#include <js/experimental/JSStencil.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "CVLog.h"
#include "HTMLDoc.h"
#include "HTMLDocHooks.h"
#include "HTMLElements.h"
#include "HTMLStyleSheet.h"
#include "HTTPClientInfo.h"
#include "JVAScriptModel.h"
#include "JVAScriptRuntime.h"
#include "VLProcess.h"
#include "VLURL.h"

using Clock = JVAScriptClock;

namespace {

// What the page side announces: the page facts and its elements, kept in
// page order until the page's scripts need its objects (a page without
// scripts never builds them).
enum class Op : uint8_t {
    SetURL, SetUserAgent, SetReferrer, SetCookieStr, SetTitle, Image, Link, Frame, Form, Input, Radio, Select,
    Option, StyleSheet, Import, AllObject, Handler, Run,
};

struct OpInfo {
    const char* function;  // of the model's bridge
    const char* what;      // in the log line when the model cannot take it; none: not logged as an element
    int texts;             // text arguments
};

const OpInfo kOps[] = {
    {"setURL", nullptr, 1},         {"setUserAgent", nullptr, 2}, {"setReferrer", nullptr, 1},
    {"setCookieStr", nullptr, 1},   {"setTitle", "title", 1},     {"addImage", "image", 2},
    {"addLink", "link", 2},         {"addFrame", "frame", 1},     {"addForm", "form", 2},
    {"addInput", "input", 3},       {"addRadio", "radio", 2},     {"addSelect", "select", 1},
    {"addOption", "option", 3},     {"addStyleSheet", "style sheet", 2}, {"addImport", "import", 2},
    {"allAddObject", "element", 1}, {nullptr, nullptr, 3},          {nullptr, nullptr, 0},
};

constexpr uint32_t kNone = UINT32_MAX;

// What the model reports while it takes a batch of announcements.
struct Batch {
    std::vector<std::array<long, 4>> counted;
    std::vector<std::pair<int, std::string>> failed;
};

struct Announced {
    Op op;
    int number;             // radio: checked; select: multiple; user agent: family; run: its text
    HTMLForm* form;         // form: the learned form behind it
    uint32_t at[3];         // texts, as offsets into the page's op text (kNone: none)
    uint32_t len[3];
};

// The page's window and the model's page-side functions, made and freed on
// the page's script thread.
struct PageObjects {
    JS::PersistentRootedObject global;
    JS::PersistentRootedObject bridge;
    PageObjects(JSContext* cx, JSObject* g, JSObject* b) : global(cx, g), bridge(cx, b) {}
};

}  // namespace

struct JVAScript {
    // The page side: set and read by the relaying thread. While a script
    // thread works for the page, the relaying thread waits for it, so the
    // rest is touched by one thread at a time.
    VLURL* url = nullptr;          // the page's address, borrowed
    HTMLDoc* page = nullptr;       // borrowed
    HTTPClientInfo* client = nullptr;
    std::string user_agent;
    bool has_user_agent = false;
    JVAScriptFetcher fetcher = nullptr;
    void* fetch_ctx = nullptr;
    size_t fetches = 0;
    size_t fetch_bytes = 0;
    std::string pending;
    size_t script_bytes = 0;
    bool script_capped = false;
    std::vector<Announced> ops;    // announced, not yet in the page's objects
    std::string op_text;
    size_t handler_ops = 0;
    std::string pending_url;        // the pending text is this external script
    struct Queued {
        std::string text;
        std::string url;  // empty: inline
    };
    std::vector<Queued> runs;       // scripts queued to run in page order (Op::Run)
    bool ops_capped = false;
    bool ops_cap_logged = false;
    size_t forms_announced = 0;
    size_t json_objects = 0;        // made by the page's JSON.parse calls

    // The script side.
    JVAScriptThread* thread = nullptr;  // once the page's scripts need one
    bool dead = false;                  // no objects: the page's scripts do not run
    JSContext* cx = nullptr;            // the thread's context
    PageObjects* objects = nullptr;
    bool mirror_failed = false;         // logged once a page
    VLURL* scratch = nullptr;           // owned; URLs scripts give are parsed into it
    HTMLDoc* written = nullptr;         // owned: text scripts write
    std::string last_written;           // the piece the written page's blocks point into
    size_t written_bytes = 0;
    bool written_capped = false;
    bool running = false;
    bool stopped = false;               // the page spent its budget
    int64_t budget_ms = JVASCRIPT_PAGE_BUDGET_MS;
    Clock::duration spent{};
    Clock::time_point deadline{};
    size_t learned = 0;
    bool learn_capped = false;
    std::vector<std::string> cookies;
    size_t cookie_cursor = 0;
    std::vector<std::string> handlers;
    std::vector<HTMLForm*> forms;  // the learned form behind each form object
    size_t runs_ok = 0;            // queued scripts that ran to their end
    struct Batch* batch = nullptr;  // the announcements the model takes now
};

namespace {

const char* const kModule = "JVAScript";

// The page a script thread works for now.
thread_local JVAScript* working_for = nullptr;

// Names the global never resolves: buffers outside the collected heap and
// compiled code.
const char* const kBanned[] = {"ArrayBuffer", "SharedArrayBuffer", "DataView", "Atomics", "WebAssembly",
                               "Int8Array", "Uint8Array", "Uint8ClampedArray", "Int16Array", "Uint16Array",
                               "Int32Array", "Uint32Array", "Float32Array", "Float64Array", "BigInt64Array",
                               "BigUint64Array"};

// The engine's JSON parser never stops for the watchdog, each level of
// nesting costs it memory outside the collected heap, and a text of many
// objects fills the heap within one call: text beyond these bounds is
// refused before it is parsed. Calls that keep what they parse fill the
// heap too, where each call then spends its time collecting: a page's calls
// share one bound of objects, and none starts once its time is spent. Real
// pages nest data a few dozen levels deep.
constexpr size_t kMaxJSONText = JVASCRIPT_MAX_SCRIPT;
constexpr size_t kMaxJSONDepth = 1000;
constexpr size_t kMaxJSONObjects = 100000;
constexpr size_t kMaxJSONPageObjects = 4 * kMaxJSONObjects;

// Why text is refused, or none; *counted: the objects and arrays it holds.
template <typename Char>
const char* json_refusal(const Char* p, size_t n, size_t* counted) {
    size_t depth = 0, objects = 0;
    bool quoted = false;
    for (const Char* end = p + n; p != end; ++p) {
        if (quoted) {
            if (*p == '\\' && p + 1 != end)
                ++p;
            else if (*p == '"')
                quoted = false;
        } else if (*p == '"') {
            quoted = true;
        } else if (*p == '[' || *p == '{') {
            if (++depth > kMaxJSONDepth) return "JSON.parse: nested too deeply";
            if (++objects > kMaxJSONObjects) return "JSON.parse: too many objects";
        } else if ((*p == ']' || *p == '}') && depth) {
            --depth;
        }
    }
    *counted = objects;
    return nullptr;
}

bool json_parse(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    JS::RootedString text(cx);
    text = JS::ToString(cx, args.get(0));
    if (!text) return false;
    if (JS_GetStringLength(text) > kMaxJSONText) {
        JS_ReportErrorASCII(cx, "JSON.parse: text too long");
        return false;
    }
    JSLinearString* linear = JS_EnsureLinearString(cx, text);
    if (!linear) return false;
    const char* refusal;
    size_t objects = 0;
    {
        JS::AutoCheckCannotGC nogc;
        size_t n = JS::GetLinearStringLength(linear);
        refusal = JS::LinearStringHasLatin1Chars(linear)
                      ? json_refusal(JS::GetLatin1LinearStringChars(nogc, linear), n, &objects)
                      : json_refusal(JS::GetTwoByteLinearStringChars(nogc, linear), n, &objects);
    }
    if (auto* js = static_cast<JVAScript*>(JS_GetContextPrivate(cx)); js && !refusal) {
        if (js->running && Clock::now() >= js->deadline)
            refusal = "JSON.parse: the page's script time is spent";
        else if (js->json_objects + objects > kMaxJSONPageObjects)
            refusal = "JSON.parse: too many objects for one page";
        else
            js->json_objects += objects;
    }
    if (refusal) {
        JS_ReportErrorASCII(cx, "%s", refusal);
        return false;
    }
    return JS_ParseJSONWithReviver(cx, text, args.get(1), args.rval());
}

bool resolve_global(JSContext* cx, JS::HandleObject obj, JS::HandleId id, bool* resolved) {
    bool json = false;
    if (id.isString()) {
        JSString* name = id.toString();
        for (const char* banned : kBanned) {
            bool match = false;
            if (JS_StringEqualsAscii(cx, name, banned, &match) && match) {
                *resolved = false;
                return true;
            }
        }
        if (!JS_StringEqualsAscii(cx, name, "JSON", &json)) return false;
    }
    if (!JS_ResolveStandardClass(cx, obj, id, resolved)) return false;
    if (json && *resolved) {
        // The page's JSON object is made here, so its parse is always the
        // bounded one.
        JS::RootedValue value(cx);
        if (!JS_GetPropertyById(cx, obj, id, &value)) return false;
        if (value.isObject()) {
            JS::RootedObject object(cx, &value.toObject());
            if (!JS_DefineFunction(cx, object, "parse", json_parse, 2, 0)) return false;
        }
    }
    return true;
}

const JSClassOps global_ops = {nullptr, nullptr, nullptr, JS_NewEnumerateStandardClasses, resolve_global,
                               JS_MayResolveStandardClass, nullptr, nullptr, nullptr, JS_GlobalObjectTraceHook};
const JSClass global_class = {"Window", JSCLASS_GLOBAL_FLAGS, &global_ops, nullptr, nullptr, nullptr};

JVAScript* current(JSContext* cx) { return static_cast<JVAScript*>(JS_GetContextPrivate(cx)); }

bool interrupt(JSContext* cx) {
    JVAScript* js = current(cx);
    if (!js || !js->running || Clock::now() < js->deadline) return true;
    js->stopped = true;
    return false;  // ends the script without an exception it could catch
}

// Code compiled by eval or Function: the compiler cannot be interrupted, so
// one text is bounded, none is compiled once the page's time is spent, and
// all of it counts against the page's script bound.
constexpr size_t kMaxEvalText = 256u << 10;

bool allow_eval(JSContext* cx, JS::RuntimeCode, JS::HandleString code) {
    JVAScript* js = current(cx);
    if (!js || !code) return true;
    const size_t n = JS_GetStringLength(code);
    if (n > kMaxEvalText || js->script_bytes + n > JVASCRIPT_MAX_SCRIPT) return false;
    if (js->running && Clock::now() >= js->deadline) return false;
    js->script_bytes += n;
    return true;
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

// Makes js the context's current page, and the thread's, for the scope.
struct PageScope {
    JSContext* cx;
    void* previous;
    JVAScript* previous_page;
    explicit PageScope(JVAScript* js)
        : cx(js->cx), previous(JS_GetContextPrivate(js->cx)), previous_page(working_for) {
        JS_SetContextPrivate(cx, js);
        working_for = js;
    }
    ~PageScope() {
        JS_SetContextPrivate(cx, previous);
        working_for = previous_page;
    }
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
                                              std::to_string(static_cast<long long>(js->budget_ms)) +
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
    if (!HTMLDoc_learn_url(js->page, text, kind, nullptr, HTMLDOC_NO_INSERT)) {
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
    if (!js || !js->running) return true;
    std::unique_ptr<HTMLStyleSheet, void (*)(HTMLStyleSheet*)> sheet(HTMLStyleSheet_new(), HTMLStyleSheet_delete);
    if (!sheet) {
        JS_ReportOutOfMemory(cx);
        return false;
    }
    HTMLStyleSheet_set_url(sheet.get(), js->url);
    // Held against the page's request as its style elements are: a value
    // the script sets as a style may be what the request carried.
    HTMLStyleSheet_set_page(sheet.get(), js->page);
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

bool native_counted(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    JVAScript* js = current(cx);
    if (!js || !js->batch) return true;
    std::array<long, 4> c{};
    for (unsigned i = 0; i < 4; ++i) c[i] = args.get(i).isInt32() ? args.get(i).toInt32() : 0;
    js->batch->counted.push_back(c);
    return true;
}

bool native_failed(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    JVAScript* js = current(cx);
    if (!js || !js->batch || !args.get(0).isInt32()) return true;
    std::string text;
    JS::RootedString str(cx);
    JS::RootedValue message(cx, args.get(1));
    if (!to_bytes(cx, message, &text, &str)) JS_ClearPendingException(cx);
    js->batch->failed.emplace_back(args.get(0).toInt32(), std::move(text));
    return true;
}

// No C++ exception may cross the engine's frames: one becomes an error the
// script sees as out of memory.
template <JSNative native>
bool guarded(JSContext* cx, unsigned argc, JS::Value* vp) {
    try {
        return native(cx, argc, vp);
    } catch (...) {
        JS_ReportOutOfMemory(cx);
        return false;
    }
}

const JSFunctionSpec natives[] = {
    JS_FN("learn", guarded<native_learn>, 2, 0), JS_FN("parse", guarded<native_parse>, 1, 0),
    JS_FN("write", guarded<native_write>, 1, 0), JS_FN("cookie", guarded<native_cookie>, 1, 0),
    JS_FN("style", guarded<native_style>, 1, 0), JS_FN("mark", guarded<native_mark>, 3, 0),
    JS_FN("counted", guarded<native_counted>, 4, 0), JS_FN("failed", guarded<native_failed>, 2, 0), JS_FS_END};

// ---- the page's objects, on its script thread ----

// Builds the page's global and object model. true or false (the exception
// left pending).
bool build_page(JVAScript* js) {
    JSContext* cx = js->cx;
    JSObject* compartment = JVAScriptRuntime_compartment(cx);
    JS::Stencil* model_stencil = JVAScriptRuntime_model();
    if (!compartment || !model_stencil) return false;
    JS::RealmOptions options;
    options.creationOptions().setSharedMemoryAndAtomicsEnabled(false).setExistingCompartment(compartment);
    JS::RootedObject global(cx, JS_NewGlobalObject(cx, &global_class, nullptr, JS::FireOnNewGlobalHook, options));
    if (!global) return false;
    JSAutoRealm realm(cx, global);
    JS::RootedObject nativeObject(cx, JS_NewPlainObject(cx));
    if (!nativeObject || !JS_DefineFunctions(cx, nativeObject, natives)) return false;
    JS::CompileOptions compile(cx);
    compile.setFileAndLine("model", 1);
    JS::InstantiateOptions instantiate(compile);
    JS::RootedScript script(cx, JS::InstantiateGlobalStencil(cx, instantiate, model_stencil));
    JS::RootedValue model(cx);
    if (!script || !JS_ExecuteScript(cx, script, &model)) return false;
    JS::RootedValueArray<2> args(cx);
    args[0].setObject(*nativeObject);
    args[1].setObject(*global);
    JS::RootedValue bridge(cx);
    if (!JS::Call(cx, JS::UndefinedHandleValue, model, args, &bridge) || !bridge.isObject()) return false;
    js->objects = new (std::nothrow) PageObjects(cx, global, &bridge.toObject());
    return js->objects != nullptr;
}

// Calls a bridge function with text arguments (none as null) and numbers.
struct Arg {
    const char* text;
    size_t n;
    int number;
    bool is_number;
    Arg(const char* t) : text(t), n(t ? strlen(t) : 0), number(0), is_number(false) {}
    Arg(const char* t, size_t len) : text(t), n(len), number(0), is_number(false) {}
    Arg(int v) : text(nullptr), n(0), number(v), is_number(true) {}
};

bool call_bridge(JVAScript* js, const char* function, const Arg* list, size_t count, JS::MutableHandleValue rval) {
    if (!js || !js->objects) return false;
    JSContext* cx = js->cx;
    JSAutoRealm realm(cx, js->objects->global);
    JS::RootedValueVector args(cx);
    for (size_t i = 0; i < count; ++i) {
        const Arg& a = list[i];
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
    JS::RootedObject bridge(cx, js->objects->bridge);
    bool ok = JS_CallFunctionName(cx, bridge, function, JS::HandleValueArray(args), rval);
    if (!ok) {
        unsigned line = 0;
        std::string message = take_exception(cx, &line);
        if (vl_log_at(3) && !message.empty())
            log_line(js, false, function, CVLog_escape(message.c_str()));
    }
    return ok;
}

// The model's counts: links, images, forms and the elements of the last form.
bool model_counts(JVAScript* js, long counts[4]) {
    JSContext* cx = js->cx;
    JS::RootedValue rval(cx);
    if (!call_bridge(js, "counts", nullptr, 0, &rval) || !rval.isObject()) return false;
    JSAutoRealm realm(cx, js->objects->global);
    JS::RootedObject array(cx, &rval.toObject());
    for (uint32_t i = 0; i < 4; ++i) {
        JS::RootedValue v(cx);
        if (!JS_GetElement(cx, array, i, &v) || !v.isInt32()) return false;
        counts[i] = v.toInt32();
    }
    return true;
}

std::string text_of(const std::string& texts, const Announced& a, int i) {
    return a.at[i] == kNone ? std::string() : texts.substr(a.at[i], a.len[i]);
}

// Whether event-handler code has a "this" to rewrite where its element stands.
bool rewrites_this(const std::string& texts, const Announced& a) {
    return a.at[1] != kNone && text_of(texts, a, 0).find("this") != std::string::npos;
}

// One call of the model for a run of announcements without scripts between
// them; event-handler code joins the handlers run at the end of the page,
// with "this" rewritten by the model's counts where it stands. The page's
// own scripts can leave the model in any state (a select list replaced by a
// number, the sheets emptied), so an element the model cannot take is
// logged and left out of it: the page and its learning go on.
void apply_elements(JVAScript* js, const std::string& texts, const Announced* first, const Announced* end) {
    if (first == end) return;
    JSContext* cx = js->cx;
    JSAutoRealm realm(cx, js->objects->global);
    JS::RootedValueVector list(cx);
    std::vector<std::pair<size_t, const Announced*>> rewrite;  // handlers waiting for their counts
    bool ok = true;
    for (const Announced* p = first; p != end; ++p) {
        const Announced& a = *p;
        if (a.op == Op::Handler) {
            js->handlers.push_back("\n" + text_of(texts, a, 0) + "\n");
            if (rewrites_this(texts, a)) {
                rewrite.emplace_back(js->handlers.size() - 1, &a);
                ok = ok && list.append(JS::Int32Value(-1)) && list.append(JS::Int32Value(0));
            }
            continue;
        }
        const OpInfo& info = kOps[static_cast<int>(a.op)];
        bool number = a.op == Op::Radio || a.op == Op::Select || a.op == Op::SetUserAgent;
        ok = ok && list.append(JS::Int32Value(static_cast<int>(a.op))) &&
             list.append(JS::Int32Value(info.texts + (number ? 1 : 0)));
        for (int i = 0; ok && i < info.texts; ++i) {
            JS::Value v = JS::NullValue();
            if (a.at[i] != kNone) {
                JSString* s = from_bytes(cx, texts.data() + a.at[i], a.len[i]);
                if (!s) {
                    ok = false;
                    break;
                }
                v = JS::StringValue(s);
            }
            ok = list.append(v);
        }
        if (ok && number) ok = list.append(JS::Int32Value(a.number));
        if (a.op == Op::Form) js->forms.push_back(a.form);
    }
    if (list.empty()) return;
    Batch batch;
    Batch* outer = js->batch;
    js->batch = &batch;
    if (ok) {
        JS::RootedObject array(cx, JS::NewArrayObject(cx, list));
        JS::RootedValueArray<1> args(cx);
        if (array) args[0].setObject(*array);
        JS::RootedObject bridge(cx, js->objects->bridge);
        JS::RootedValue rval(cx);
        ok = array && JS_CallFunctionName(cx, bridge, "apply", args, &rval);
    }
    js->batch = outer;
    if (!ok) {
        unsigned line = 0;
        std::string message = take_exception(cx, &line);
        batch.failed.emplace_back(static_cast<int>(Op::SetURL), message.empty() ? "out of memory" : message);
    }
    for (const auto& [kind, message] : batch.failed) {
        const OpInfo& info = kOps[kind >= 0 && kind < static_cast<int>(Op::Handler) ? kind : 0];
        if (vl_log_at(3) && !message.empty()) log_line(js, false, info.function, CVLog_escape(message.c_str()));
        if (info.what && !js->mirror_failed) {
            log_line(js, true, info.function,
                     std::string("error adding ") + info.what + "; the page's later failures are not logged");
            js->mirror_failed = true;
        }
    }
    for (size_t i = 0; i < rewrite.size(); ++i) {
        const Announced& a = *rewrite[i].second;
        long counts[4] = {0, 0, 0, 0};
        if (i < batch.counted.size()) std::copy(batch.counted[i].begin(), batch.counted[i].end(), counts);
        const std::string tag = text_of(texts, a, 1), id = text_of(texts, a, 2);
        js->handlers[rewrite[i].first] =
            "\n" + HTMLDoc_expand_this(tag.c_str(), a.at[2] == kNone ? nullptr : id.c_str(), text_of(texts, a, 0), counts) +
            "\n";
    }
}

bool evaluate(JVAScript* js, const std::string& text, const std::string& url = std::string());

// Puts what the page announced into its objects and runs its queued
// scripts, all in page order: each script sees the elements before it, and
// the text it wrote is finished after it.
void apply_ops(JVAScript* js) {
    // Taken out first: what the model's calls and the scripts make the page
    // announce (text they write, setters of the page's own) is kept anew and
    // goes in at once.
    std::vector<Announced> ops;
    ops.swap(js->ops);
    std::string texts;
    texts.swap(js->op_text);
    std::vector<JVAScript::Queued> runs;
    runs.swap(js->runs);
    js->handler_ops = 0;
    if (js->ops_capped && !js->ops_cap_logged) {
        if (vl_log_at(1))
            log_line(js, false, "appendString",
                     "more than " + std::to_string(static_cast<size_t>(JVASCRIPT_MAX_ANNOUNCED)) +
                         " bytes of page elements between scripts; the rest is left out of the script objects");
        js->ops_cap_logged = true;
    }
    const Announced* from = ops.data();
    const Announced* end = ops.data() + ops.size();
    for (const Announced* p = from; p != end; ++p) {
        if (p->op != Op::Run) continue;
        apply_elements(js, texts, from, p);
        from = p + 1;
        if (static_cast<size_t>(p->number) < runs.size()) {
            const JVAScript::Queued& q = runs[static_cast<size_t>(p->number)];
            if (evaluate(js, q.text, q.url)) ++js->runs_ok;
        }
        JVAScript_finish_written(js);
    }
    apply_elements(js, texts, from, end);
}

// Runs text as one script of the page, then the jobs it queued, within the
// page's budget. true when both ran to their end.
bool evaluate(JVAScript* js, const std::string& text, const std::string& url) {
    if (js->stopped) return false;
    JSContext* cx = js->cx;
    JSAutoRealm realm(cx, js->objects->global);
    JS::CompileOptions options(cx);
    options.setFileAndLine("VL", 1);
    const Clock::time_point start = Clock::now();
    js->deadline = start + (std::chrono::milliseconds(js->budget_ms) - js->spent);
    js->running = true;
    JS_ClearPendingException(cx);
    JVAScriptRuntime_watch(cx, js->deadline);
    JS::RootedValue rval(cx);
    JS::RootedScript script(cx, JVAScriptRuntime_compile(cx, text, url, options));
    bool ok = script && JS_ExecuteScript(cx, script, &rval);
    if (!ok) report_failure(js, "error_reporter");
    JS_ClearPendingException(cx);
    // Promise callbacks and the steps of async functions, as a browser runs
    // them once the script is done.
    JS::RootedObject job(cx);
    while (!js->stopped && JVAScriptRuntime_take_job(cx, &job)) {
        if (Clock::now() >= js->deadline) {
            js->stopped = true;
            break;
        }
        JSAutoRealm jobRealm(cx, job);
        if (!JS::Call(cx, JS::UndefinedHandleValue, job, JS::HandleValueArray::empty(), &rval)) {
            ok = false;
            report_failure(js, "error_reporter");
        }
        JS_ClearPendingException(cx);
    }
    JVAScriptRuntime_discard_jobs(cx);
    JVAScriptRuntime_unwatch(cx);
    js->running = false;
    js->spent += Clock::now() - start;
    if (js->spent >= std::chrono::milliseconds(js->budget_ms)) js->stopped = true;
    return ok && !js->stopped;
}

// ---- work for the page's script thread ----

enum class Work { Run, Handlers, Counts };  // Run: the queued scripts

struct PageWork {
    JVAScript* js;
    Work what;
    bool ok = false;
    long counts[4] = {0, 0, 0, 0};
};

// The page's objects, made when its scripts first need them, with what the
// page announced so far.
bool ensure_objects(JVAScript* js) {
    if (js->objects) return true;
    if (!js->scratch) js->scratch = VLURL_new();
    if (!js->written) {
        js->written = HTMLDoc_new();
        if (js->written) {
            HTMLDoc_set_active(js->written, 1);
            HTMLDoc_set_written(js->written, 1);
            HTMLDoc_set_script(js->written, js);
            HTMLDoc_set_client(js->written, js->client);
            if (js->url) HTMLDoc_set_url(js->written, js->url);
            // What scripts write is held against the page's request too.
            HTMLDoc_share_request(js->written, js->page);
        }
    }
    if (js->scratch && js->written && build_page(js)) return true;
    unsigned line = 0;
    std::string message = take_exception(js->cx, &line);
    log_line(js, true, "new", "page objects could not be made: " + CVLog_escape(message.c_str()) +
                                   "; the page's scripts do not run");
    js->dead = true;
    return false;
}

void page_work(JSContext* cx, void* arg) {
    PageWork* w = static_cast<PageWork*>(arg);
    JVAScript* js = w->js;
    js->cx = cx;
    PageScope scope(js);
    try {
        if (!ensure_objects(js)) return;
        apply_ops(js);
        switch (w->what) {
        case Work::Run:
            w->ok = !js->stopped;
            break;
        case Work::Handlers: {
            std::string text;
            text.swap(js->pending);
            w->ok = evaluate(js, text);
            std::vector<std::string> handlers;
            handlers.swap(js->handlers);
            for (const std::string& code : handlers) {
                if (js->stopped) {
                    w->ok = false;
                    break;
                }
                w->ok = evaluate(js, code) && w->ok;
            }
            break;
        }
        case Work::Counts:
            w->ok = model_counts(js, w->counts);
            break;
        }
    } catch (const std::exception&) {
        // Memory ran out outside the engine: the page's scripts end here.
        JS_ClearPendingException(cx);
        log_line(js, true, "error_reporter", "out of memory; the page's scripts do not run further");
        js->dead = true;
        w->ok = false;
    }
}

// Hands work to the page's script thread (binding one the first time) and
// waits for it. false when the page's scripts cannot run.
bool work(JVAScript* js, PageWork& w) {
    if (js->dead) return false;
    if (!js->thread) {
        js->thread = JVAScriptRuntime_bind();
        if (!js->thread) {
            log_line(js, true, "new", "no script thread; the page's scripts do not run");
            js->dead = true;
            return false;
        }
    }
    if (!JVAScriptRuntime_call(js->thread, {page_work, &w})) {
        js->dead = true;
        return false;
    }
    return !js->dead || w.ok;
}

struct Release {
    PageObjects* objects;
    bool heavy;
};

void release_work(JSContext* cx, void* arg) {
    Release* r = static_cast<Release*>(arg);
    if (!r) return;
    bool had_objects = r->objects != nullptr;
    delete r->objects;
    if (had_objects) JVAScriptRuntime_page_done(cx, r->heavy);
    delete r;
}

// Keeps an announcement for the page's objects; on the page's script
// thread, while it works for the page, it goes in at once.
int announce(JVAScript* js, Op op, std::initializer_list<const char*> texts, int number = 0,
             HTMLForm* form = nullptr) {
    if (!js) return 0;
    if (js->dead) return 1;
    size_t bytes = sizeof(Announced);
    for (const char* t : texts) bytes += t ? strlen(t) : 0;
    if (js->op_text.size() + js->ops.size() * sizeof(Announced) + bytes > JVASCRIPT_MAX_ANNOUNCED) {
        // Said when a script is to run: most pages have none.
        js->ops_capped = true;
        return 1;
    }
    Announced a{op, number, form, {kNone, kNone, kNone}, {0, 0, 0}};
    try {
        int i = 0;
        for (const char* t : texts) {
            if (t) {
                size_t n = strlen(t);
                a.at[i] = static_cast<uint32_t>(js->op_text.size());
                a.len[i] = static_cast<uint32_t>(n);
                js->op_text.append(t, n);
            }
            ++i;
        }
        js->ops.push_back(a);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (op == Op::Handler) ++js->handler_ops;
    if (working_for == js) apply_ops(js);
    return 1;
}

// Text beyond the page's script bound is dropped, logged once.
void cap_script(JVAScript* js) {
    if (!js->script_capped && vl_log_at(1))
        log_line(js, false, "appendString",
                 "more than " + std::to_string(static_cast<size_t>(JVASCRIPT_MAX_SCRIPT)) +
                     " bytes of script; the rest does not run");
    js->script_capped = true;
}

long count(JVAScript* js, int which) {
    if (!js) return 0;
    if (working_for == js) {
        apply_ops(js);
        long counts[4] = {0, 0, 0, 0};
        return model_counts(js, counts) ? counts[which] : 0;
    }
    PageWork w{js, Work::Counts};
    return work(js, w) && w.ok ? w.counts[which] : 0;
}

}  // namespace

// ---- process ----

int JVAScript_init() {
    JVAScriptHooks hooks{interrupt, warning_reporter, allow_eval, JVAScript_model_source};
    return JVAScriptRuntime_start(hooks);
}

void JVAScript_fini() { JVAScriptRuntime_stop(); }

size_t JVAScript_script_threads() { return JVAScriptRuntime_thread_count(); }
size_t JVAScript_compiled_bytes() { return JVAScriptRuntime_script_cache_bytes(); }

// ---- page context ----

namespace {

// The announcement buffers of the relaying thread's last page: every page
// announces its elements, and growing fresh buffers for each view costs
// more than the announcing. Bounded, so a large page gives its memory back.
constexpr size_t kSpareBytes = 64 * 1024;
struct SpareOps {
    std::vector<Announced> ops;
    std::string text;
};
thread_local SpareOps spare_ops;

// Script time of pages made from now on (only tests change it).
std::atomic<int64_t> page_budget_ms{JVASCRIPT_PAGE_BUDGET_MS};

}  // namespace

void JVAScript_test_budget(int64_t ms) { page_budget_ms = ms > 0 ? ms : int64_t{JVASCRIPT_PAGE_BUDGET_MS}; }

JVAScript* JVAScript_new() {
    if (!JVAScriptRuntime_started()) return nullptr;
    JVAScript* js = new (std::nothrow) JVAScript();
    if (!js) {
        CVLog_osError(356, ENOMEM, kModule, "new", "allocation error");
        return nullptr;
    }
    js->budget_ms = page_budget_ms;
    js->ops.swap(spare_ops.ops);
    js->op_text.swap(spare_ops.text);
    return js;
}

void JVAScript_delete(JVAScript* js) {
    if (!js) return;
    if (js->thread) {
        // What the page made goes with its window, on its thread; a page
        // that worked hard gives its memory back at once.
        bool heavy = js->stopped || js->written_capped || js->script_bytes > (256u << 10);
        Release* r = new (std::nothrow) Release{js->objects, heavy};
        JVAScriptRuntime_unbind(js->thread, {release_work, r});
    }
    HTMLDoc_delete(js->written);
    VLURL_delete(js->scratch);
    if (js->ops.capacity() * sizeof(Announced) <= kSpareBytes && js->op_text.capacity() <= kSpareBytes) {
        js->ops.clear();
        js->op_text.clear();
        spare_ops.ops.swap(js->ops);
        spare_ops.text.swap(js->op_text);
    }
    delete js;
}

HTTPClientInfo* JVAScript_setClientInfo(JVAScript* js, HTTPClientInfo* info) {
    if (!js) return nullptr;
    js->client = info;
    if (js->written) HTMLDoc_set_client(js->written, info);
    return info;
}

VLURL* JVAScript_setURL(JVAScript* js, VLURL* url) {
    if (!js || !url) return nullptr;
    js->url = url;
    if (js->written) HTMLDoc_set_url(js->written, url);
    announce(js, Op::SetURL, {VLURL_fullText(url)});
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
    // The model's navigator takes the family and version as read here.
    int family = strstr(ua, "MSIE") ? 1
                 : strstr(ua, "Opera") ? 2
                 : strstr(ua, "Netscape") || strstr(ua, "Mozilla") || strstr(ua, "compatible") ? 3
                                                                                           : 0;
    const char* slash = strchr(ua, '/');
    announce(js, Op::SetUserAgent, {ua, slash ? slash + 1 : nullptr}, family);
    return js->user_agent.c_str();
}

const char* JVAScript_userAgent(const JVAScript* js) { return js && js->has_user_agent ? js->user_agent.c_str() : nullptr; }

int JVAScript_setReferrer(JVAScript* js, const char* referrer) {
    return js && referrer ? announce(js, Op::SetReferrer, {referrer}) : 0;
}

int JVAScript_setCookieStr(JVAScript* js, const char* cookies) {
    return js && cookies ? announce(js, Op::SetCookieStr, {cookies}) : 0;
}

int JVAScript_setTitle(JVAScript* js, const char* title) { return title ? announce(js, Op::SetTitle, {title}) : 0; }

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
    return announce(js, Op::Image, {name, src});
}

int JVAScript_addLink(JVAScript* js, const char* name, const char* href) {
    return announce(js, Op::Link, {name, href});
}

int JVAScript_addFrame(JVAScript* js, const char* name) { return announce(js, Op::Frame, {name}); }

int JVAScript_addForm(JVAScript* js, HTMLForm* form, const char* name, const char* action) {
    if (!js) return 0;
    ++js->forms_announced;
    return announce(js, Op::Form, {name, action}, 0, form);
}

int JVAScript_addInput(JVAScript* js, const char* name, const char* type, const char* value) {
    return announce(js, Op::Input, {name, type, value});
}

int JVAScript_addRadio(JVAScript* js, const char* name, const char* value, int checked) {
    return announce(js, Op::Radio, {name, value}, checked ? 1 : 0);
}

int JVAScript_addSelect(JVAScript* js, const char* name, int multiple) {
    return announce(js, Op::Select, {name}, multiple ? 1 : 0);
}

int JVAScript_addOption(JVAScript* js, const char* select, const char* text, const char* value) {
    return announce(js, Op::Option, {select, text, value});
}

int JVAScript_addStyleSheet(JVAScript* js, const char* name, const char* href) {
    return announce(js, Op::StyleSheet, {name, href});
}

int JVAScript_addImport(JVAScript* js, const char* name, const char* href) {
    return announce(js, Op::Import, {name, href});
}

int JVAScript_allAddObject(JVAScript* js, const char* id) { return id ? announce(js, Op::AllObject, {id}) : 0; }

long JVAScript_link_count(JVAScript* js) { return count(js, 0); }
long JVAScript_image_count(JVAScript* js) { return count(js, 1); }
long JVAScript_form_count(JVAScript* js) { return count(js, 2); }
long JVAScript_element_count(JVAScript* js) { return count(js, 3); }
long JVAScript_forms_announced(const JVAScript* js) { return js ? static_cast<long>(js->forms_announced) : 0; }

// ---- running ----

int JVAScript_appendBytes(JVAScript* js, const char* bytes, size_t n) {
    if (!js || (!bytes && n)) return 0;
    if (js->stopped || js->dead) return 1;
    if (js->script_bytes + n > JVASCRIPT_MAX_SCRIPT) {
        cap_script(js);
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

size_t JVAScript_pendingBytes(const JVAScript* js) { return js ? js->pending.size() : 0; }

void JVAScript_dropPending(JVAScript* js, size_t from) {
    if (js && from < js->pending.size()) js->pending.resize(from);
}

bool JVAScript_run(JVAScript* js) {
    if (!js || js->running || working_for == js) return false;
    if (js->pending.empty()) return true;
    if (js->stopped || js->dead) {
        js->pending.clear();
        return false;
    }
    // Runs with the page's next batch, behind the elements announced so far.
    Announced a{Op::Run, static_cast<int>(js->runs.size()), nullptr, {kNone, kNone, kNone}, {0, 0, 0}};
    try {
        js->runs.push_back({std::move(js->pending), std::move(js->pending_url)});
        js->ops.push_back(a);
    } catch (const std::bad_alloc&) {
        js->pending.clear();
        js->pending_url.clear();
        return false;
    }
    js->pending.clear();
    js->pending_url.clear();
    return true;
}

bool JVAScript_flush(JVAScript* js) {
    if (!js || js->runs.empty() || working_for == js) return true;
    if (js->dead) return false;
    size_t before = js->runs_ok, queued = js->runs.size();
    PageWork w{js, Work::Run};
    return work(js, w) && js->runs_ok - before == queued;
}

int JVAScript_appendHandler(JVAScript* js, const std::string& code, const char* tag, const char* id) {
    if (!js) return 0;
    if (js->stopped || js->dead) return 1;
    const size_t n = code.size() + 2;  // with its line feeds
    if (js->script_bytes + n > JVASCRIPT_MAX_SCRIPT) {
        cap_script(js);
        return 1;
    }
    js->script_bytes += n;
    return announce(js, Op::Handler, {code.c_str(), tag, id});
}

bool JVAScript_run_handlers(JVAScript* js) {
    if (!js || js->running) return false;
    if (js->pending.empty() && js->handlers.empty() && js->handler_ops == 0 && js->runs.empty()) return true;
    if (js->stopped || js->dead) {
        js->pending.clear();
        return false;
    }
    PageWork w{js, Work::Handlers};
    bool ok = work(js, w) && w.ok;
    js->pending.clear();
    return ok;
}

int JVAScript_finish_written(JVAScript* js) {
    if (!js || !js->written) return js ? 1 : 0;
    if (js->written_bytes == 0) return 1;
    return HTMLDoc_finish(js->written) == 0 ? 1 : 0;
}

bool JVAScript_can_fetch(const JVAScript* js) {
    return js && !js->stopped && !js->dead && js->fetcher && js->fetches < JVASCRIPT_MAX_FETCHES &&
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
    const bool alone = js->pending.empty();
    int r = js->fetcher(js->fetch_ctx, js, path, JVAScript_fetch_room(js));
    // A script fetched whole is compiled once for every page that has it.
    if (r == 1 && alone) {
        try {
            js->pending_url = path;
        } catch (const std::bad_alloc&) {
        }
    }
    JVAScript_count_fetch(js, js->script_bytes - before);
    // Waiting for the server is part of the page's script time.
    js->spent += Clock::now() - start;
    if (js->spent >= std::chrono::milliseconds(js->budget_ms)) js->stopped = true;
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
