// The script engine of the process, for the page script model (JVAScript)
// only: a parent runtime that holds the engine's self-hosted code and the
// compiled object model, and a small set of script threads, each with one
// engine context made from the parent. A page whose scripts need to run is
// bound to one script thread for its life (its window lives in that thread's
// context); the relaying thread hands each piece of script work to it and
// waits for it. Pages without scripts never reach the engine.
//
// The number of script threads is bounded by the processors the engine may
// use (at least two), however many client threads relay pages; they start
// when pages first need them and end with JVAScriptRuntime_stop.
//
// Every context has a job queue (promise callbacks, async functions): the
// script model runs it after each script, within the page's time budget,
// and what is left is discarded before the next piece of work.
#pragma once
#include <js/CompileOptions.h>
#include <js/Interrupt.h>
#include <js/Principals.h>
#include <js/TypeDecls.h>
#include <js/Warnings.h>
#include <js/experimental/JSStencil.h>

#include <chrono>
#include <cstddef>
#include <string>

using JVAScriptClock = std::chrono::steady_clock;

struct JVAScriptThread;

// Work for a script thread: fn runs there with the thread's context.
struct JVAScriptWork {
    void (*fn)(JSContext* cx, void* arg);
    void* arg;
};

struct JVAScriptHooks {
    JSInterruptCallback interrupt;  // asked when the watchdog fires
    JS::WarningReporter warnings;
    JSCSPEvalChecker eval;          // asked before eval or Function compiles code
    const char* model_source;       // compiled once, instantiated per page
};

// Starts the engine (once per process) and the parent runtime. 0, or -10
// (logged) when the engine cannot start.
int JVAScriptRuntime_start(const JVAScriptHooks& hooks);
// Ends the script threads (each finishes the work queued for it first) and
// the parent runtime; the engine itself ends with the process. Start may
// follow again.
void JVAScriptRuntime_stop();

// The script thread for a new page: one without pages, a new one while
// fewer than the bound run, else the one with the fewest pages. None when
// the runtime is not started.
JVAScriptThread* JVAScriptRuntime_bind();
// The page is done: last runs on its thread without being waited for.
void JVAScriptRuntime_unbind(JVAScriptThread* t, JVAScriptWork last);
// Runs work on the thread and waits for it: false when it did not run (the
// thread could not make its context, or the runtime stops).
bool JVAScriptRuntime_call(JVAScriptThread* t, JVAScriptWork work);
// Whether the calling thread is a script thread.
bool JVAScriptRuntime_on_script_thread();
// Whether pages may be bound now.
bool JVAScriptRuntime_started();

// The object model, compiled once; valid while the runtime is started.
JS::Stencil* JVAScriptRuntime_model();

// ---- on a script thread ----

// An object of the compartment that the thread's pages share.
JSObject* JVAScriptRuntime_compartment(JSContext* cx);
// The watchdog asks the context's interrupt callback at the deadline, and
// every 20 ms after, until unwatched.
void JVAScriptRuntime_watch(JSContext* cx, JVAScriptClock::time_point deadline);
void JVAScriptRuntime_unwatch(JSContext* cx);
// The script for text (bytes as Latin-1 characters) in the current realm,
// compiled, or instantiated from what the thread compiled before; url
// is the address of an external script, empty for an inline one. None with
// the exception pending.
JSScript* JVAScriptRuntime_compile(JSContext* cx, const std::string& text, const std::string& url,
                                   const JS::ReadOnlyCompileOptions& options);
// Takes the oldest pending job of the thread's context into job: false when
// none is left.
bool JVAScriptRuntime_take_job(JSContext* cx, JS::MutableHandleObject job);
// Drops every pending job, and what jobs kept alive.
void JVAScriptRuntime_discard_jobs(JSContext* cx);
// A page of this thread ended: collects garbage when enough has gathered
// (at once when heavy: the page worked hard).
void JVAScriptRuntime_page_done(JSContext* cx, bool heavy);
// Number of script threads running now.
size_t JVAScriptRuntime_thread_count();
// Bytes the compiled scripts kept for reuse hold.
size_t JVAScriptRuntime_script_cache_bytes();
