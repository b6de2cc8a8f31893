#include "JVAScriptRuntime.h"

#include <jsapi.h>
#include <js/AllocPolicy.h>
#include <js/CompilationAndEvaluation.h>
#include <js/ContextOptions.h>
#include <js/GCAPI.h>
#include <js/GCVector.h>
#include <js/Initialization.h>
#include <js/Promise.h>
#include <js/SourceText.h>
#include <malloc.h>
#include <openssl/evp.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "CVLog.h"

namespace {

const char* const kModule = "JVAScript";

using Clock = JVAScriptClock;

// The garbage-collected heap of one script thread's context, and what its
// nursery may grow to.
constexpr uint32_t kHeapBytes = 64u << 20;
constexpr uint32_t kNurseryBytes = 1u << 20;
// Garbage left by ended pages is collected when this much has gathered
// since the last collection and the thread has nothing else to do, or at
// the hard bound whatever it has to do. A collection costs a good part of a
// millisecond whatever it finds, so it waits for the garbage of some dozens
// of pages.
constexpr size_t kIdleGarbage = 4u << 20;
constexpr size_t kHardGarbage = 8u << 20;
// What is left is collected once the thread had nothing to do for a while.
constexpr size_t kQuietGarbage = 256u << 10;
constexpr auto kQuiet = std::chrono::seconds(1);

// ---- the job queue of a context ----

using JobVector = JS::GCVector<JSObject*, 0, js::SystemAllocPolicy>;

// Promise reactions and async function steps wait here until the script
// model runs them; the queue is empty between two pieces of work.
class PageJobs final : public JS::JobQueue {
public:
    explicit PageJobs(JSContext* cx) : jobs_(cx) {}

    JSObject* getIncumbentGlobal(JSContext* cx) override { return JS::CurrentGlobalOrNull(cx); }

    bool enqueuePromiseJob(JSContext* cx, JS::HandleObject, JS::HandleObject job, JS::HandleObject,
                           JS::HandleObject) override {
        if (!jobs_.append(job)) {
            JS_ReportOutOfMemory(cx);
            return false;
        }
        return true;
    }

    // Only the debugger asks for this, and page contexts have none.
    void runJobs(JSContext*) override {}

    bool empty() const override { return next_ >= jobs_.length(); }

    js::UniquePtr<SavedJobQueue> saveJobQueue(JSContext* cx) override {
        auto saved = js::MakeUnique<Saved>(cx, this);
        if (!saved) JS_ReportOutOfMemory(cx);
        return saved;
    }

    bool take(JS::MutableHandleObject job) {
        if (next_ >= jobs_.length()) {
            clear();
            return false;
        }
        job.set(jobs_[next_++]);
        return true;
    }

    void clear() {
        jobs_.clear();
        next_ = 0;
    }

    void unroot() { jobs_.reset(); }

private:
    class Saved final : public SavedJobQueue {
    public:
        Saved(JSContext* cx, PageJobs* owner) : owner_(owner), jobs_(cx), next_(owner->next_) {
            std::swap(jobs_.get(), owner->jobs_.get());
            owner->next_ = 0;
        }
        ~Saved() override {
            std::swap(jobs_.get(), owner_->jobs_.get());
            owner_->next_ = next_;
        }

    private:
        PageJobs* owner_;
        JS::PersistentRooted<JobVector> jobs_;
        size_t next_;
    };

    JS::PersistentRooted<JobVector> jobs_;
    size_t next_ = 0;
};

// ---- script threads ----

// Compiled page scripts of one script thread: the scripts that come back
// (a site's libraries, the inline scripts of a page seen again) are compiled
// once. An entry is found by the script's address (none for an inline
// script) and a digest of its text. An external script is kept when first
// compiled; an inline one only the second time it is seen, so the scripts
// of one view (a token in the text) do not push the others out. The engine
// ties a compiled script's data to the context that compiled it, so each
// thread keeps its own and drops it before its context goes.
class ScriptCache {
public:
    using Key = std::string;

    static Key key(const std::string& text, const std::string& url) {
        Key k(url);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        if (EVP_Digest(text.data(), text.size(), digest, &n, EVP_sha256(), nullptr) != 1) return Key();
        k.push_back('\0');
        k.append(reinterpret_cast<const char*>(digest), n);
        return k;
    }

    RefPtr<JS::Stencil> find(const Key& k) {
        auto it = entries_.find(k);
        if (it == entries_.end()) return nullptr;
        it->second.used = ++clock_;
        return it->second.stencil;
    }

    void keep(const Key& k, bool external, JS::Stencil* stencil) {
        if ((!external && !seen_before(k)) || entries_.count(k)) return;
        const size_t bytes = JS::SizeOfStencil(stencil, malloc_usable_size_of) + k.size();
        if (bytes > kMaxEntry) return;
        while (!entries_.empty() && (entries_.size() >= kEntries || bytes_ + bytes > kBytes)) {
            auto oldest = entries_.begin();
            for (auto it = entries_.begin(); it != entries_.end(); ++it)
                if (it->second.used < oldest->second.used) oldest = it;
            bytes_ -= oldest->second.bytes;
            entries_.erase(oldest);
        }
        entries_.emplace(k, Entry{RefPtr<JS::Stencil>(stencil), bytes, ++clock_});
        bytes_ += bytes;
    }

    void clear() {
        entries_.clear();
        seen_.clear();
        bytes_ = 0;
    }

    size_t bytes() const { return bytes_; }

private:
    static constexpr size_t kEntries = 128;
    static constexpr size_t kBytes = 4u << 20;
    static constexpr size_t kMaxEntry = 1u << 20;
    static constexpr size_t kSeen = 1024;

    static size_t malloc_usable_size_of(const void* p) { return malloc_usable_size(const_cast<void*>(p)); }

    bool seen_before(const Key& k) {
        size_t h = std::hash<Key>{}(k);
        for (size_t s : seen_)
            if (s == h) return true;
        if (seen_.size() < kSeen)
            seen_.push_back(h);
        else
            seen_[next_seen_++ % kSeen] = h;
        return false;
    }

    struct Entry {
        RefPtr<JS::Stencil> stencil;
        size_t bytes;
        uint64_t used;
    };
    std::unordered_map<Key, Entry> entries_;
    std::atomic<size_t> bytes_{0};  // read by other threads
    uint64_t clock_ = 0;
    std::vector<size_t> seen_;
    size_t next_seen_ = 0;
};

struct Task {
    JVAScriptWork work;
    std::binary_semaphore* done;  // none: posted, freed by the thread
    bool ran = false;
};

}  // namespace

struct JVAScriptThread {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<Task*> queue;
    // The ends of pages: run when the thread is awake anyway (with the next
    // piece of work, or before it sleeps), so an ending page wakes it only
    // from its long sleep.
    std::vector<Task*> ended;
    bool asleep = false;  // waiting without a time limit
    bool stop = false;
    std::atomic<bool> failed{false};  // no context: work is not run
    std::thread thread;
    int pages = 0;        // pages bound, under the runtime's lock
    JSContext* cx = nullptr;
    std::unique_ptr<PageJobs> jobs;
    // Holds the compartment that every page of the thread shares: a realm
    // of its own for each page costs far less than a new zone.
    std::unique_ptr<JS::PersistentRootedObject> anchor;
    ScriptCache scripts;
    size_t bytes_after_gc = 0;
    bool garbage = false;  // pages ended since the last collection
};

namespace {

struct Runtime {
    std::mutex lock;  // the fields below
    bool started = false;
    bool stopping = false;
    JVAScriptHooks hooks{};
    JSSecurityCallbacks security{};
    std::vector<std::unique_ptr<JVAScriptThread>> threads;
    // Threads of earlier starts: kept, since a page record may still name one.
    std::vector<std::unique_ptr<JVAScriptThread>> retired;
    size_t max_threads = 2;

    // The keeper thread holds the parent runtime and is the watchdog.
    std::thread keeper;
    std::condition_variable keeper_wake;
    bool keeper_ready = false;
    bool keeper_failed = false;
    bool keeper_stop = false;
    JSContext* parent = nullptr;
    RefPtr<JS::Stencil> model;
    std::map<JSContext*, Clock::time_point> runs;  // the next moment to interrupt each watched context
    Clock::time_point keeper_until = Clock::time_point::max();  // when the watchdog looks next
};
// Never destroyed: a thread may still relay a page while the process ends.
Runtime& rt = *new Runtime;

std::once_flag engine_once;
bool engine_ok = false;

thread_local JVAScriptThread* this_thread = nullptr;

size_t processors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<size_t>(CPU_COUNT(&set));
    unsigned n = std::thread::hardware_concurrency();
    return n ? n : 2;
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

// ---- the keeper: parent runtime, compiled model, watchdog ----

// The global of a realm that only holds a compartment or compiles.
const JSClassOps anchor_ops = {nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, JS_GlobalObjectTraceHook};
const JSClass anchor_class = {"Anchor", JSCLASS_GLOBAL_FLAGS, &anchor_ops, nullptr, nullptr, nullptr};


// Compiles the object model once, in a realm of its own: the compiler
// expects one.
RefPtr<JS::Stencil> compile_model(JSContext* cx, const char* text) {
    JS::RealmOptions realmOptions;
    JS::RootedObject global(cx, JS_NewGlobalObject(cx, &anchor_class, nullptr, JS::FireOnNewGlobalHook, realmOptions));
    if (!global) return nullptr;
    JSAutoRealm realm(cx, global);
    JS::CompileOptions options(cx);
    options.setFileAndLine("model", 1).setForceFullParse();
    JS::SourceText<mozilla::Utf8Unit> source;
    if (!source.init(cx, text, strlen(text), JS::SourceOwnership::Borrowed)) return nullptr;
    return JS::CompileGlobalScriptToStencil(cx, options, source);
}

void keeper_loop() {
    std::unique_lock<std::mutex> guard(rt.lock);
    JSContext* parent = JS_NewContext(8u << 20);
    if (parent && JS::InitSelfHostedCode(parent)) rt.model = compile_model(parent, rt.hooks.model_source);
    if (!rt.model) {
        if (parent) {
            JS_ClearPendingException(parent);
            JS_DestroyContext(parent);
        }
        rt.keeper_failed = true;
        rt.keeper_wake.notify_all();
        return;
    }
    rt.parent = parent;
    rt.keeper_ready = true;
    rt.keeper_wake.notify_all();
    while (!rt.keeper_stop) {
        if (rt.runs.empty()) {
            rt.keeper_until = Clock::time_point::max();
            rt.keeper_wake.wait(guard);
            continue;
        }
        auto first = std::min_element(rt.runs.begin(), rt.runs.end(),
                                      [](const auto& a, const auto& b) { return a.second < b.second; });
        if (Clock::now() < first->second) {
            // A copy: the entry may go while the lock is released.
            const Clock::time_point until = first->second;
            rt.keeper_until = until;
            rt.keeper_wake.wait_until(guard, until);
            continue;
        }
        // Safe while watched: the context's thread unwatches under this lock.
        JS_RequestInterruptCallback(first->first);
        // Asked again a little later should the script be in a long native call.
        first->second = Clock::now() + std::chrono::milliseconds(20);
    }
    rt.model = nullptr;
    rt.parent = nullptr;
    JS_DestroyContext(parent);
}

// ---- a script thread ----

bool make_context(JVAScriptThread* t, JSRuntime* parent) {
    JSContext* cx = JS_NewContext(kHeapBytes, parent);
    if (!cx) return false;
    JS::ContextOptionsRef(cx).setAsmJS(false).setWasm(false).setWasmBaseline(false).setWasmIon(false);
    JS_SetNativeStackQuota(cx, stack_quota());
    if (!JS::InitSelfHostedCode(cx) || !JS_AddInterruptCallback(cx, rt.hooks.interrupt)) {
        JS_DestroyContext(cx);
        return false;
    }
    JS::SetWarningReporter(cx, rt.hooks.warnings);
    JS_SetSecurityCallbacks(cx, &rt.security);
    JS::RealmOptions options;
    options.creationOptions().setSharedMemoryAndAtomicsEnabled(false).setNewCompartmentAndZone();
    JSObject* anchor = JS_NewGlobalObject(cx, &anchor_class, nullptr, JS::FireOnNewGlobalHook, options);
    if (!anchor) {
        JS_DestroyContext(cx);
        return false;
    }
    t->anchor = std::make_unique<JS::PersistentRootedObject>(cx, anchor);
    JS_SetGCParameter(cx, JSGC_MAX_NURSERY_BYTES, kNurseryBytes);
    // A couple of empty chunks are kept, so that each collection does not
    // give back what the next pages take again.
    JS_SetGCParameter(cx, JSGC_MAX_EMPTY_CHUNK_COUNT, 8);
    t->jobs = std::make_unique<PageJobs>(cx);
    JS::SetJobQueue(cx, t->jobs.get());
    t->cx = cx;
    t->bytes_after_gc = JS_GetGCParameter(cx, JSGC_BYTES);
    return true;
}

// A whole collection: the names and strings pages made (atoms) go only so.
// After a page that worked hard it also gives back what the engine keeps
// for later (empty chunks, caches) and what the process's allocator holds
// free, so the memory such a page took leaves with it.
void collect(JVAScriptThread* t, bool shrink = false) {
    if (shrink) {
        JS::PrepareForFullGC(t->cx);
        JS::NonIncrementalGC(t->cx, JS::GCOptions::Shrink, JS::GCReason::API);
        malloc_trim(0);
    } else {
        JS_GC(t->cx);
    }
    t->bytes_after_gc = JS_GetGCParameter(t->cx, JSGC_BYTES);
    t->garbage = false;
}

void finish(Task* task) {
    if (task->done)
        task->done->release();
    else
        delete task;
}

void run(JVAScriptThread* t, Task* task) {
    if (t->cx) {
        task->work.fn(t->cx, task->work.arg);
        task->ran = true;
        // Whatever the work left in the queue belongs to no later work.
        t->jobs->clear();
    }
    finish(task);
}

void run_ended(JVAScriptThread* t, std::unique_lock<std::mutex>& guard) {
    std::vector<Task*> ended;
    ended.swap(t->ended);
    guard.unlock();
    for (Task* task : ended) run(t, task);
    guard.lock();
}

void script_thread(JVAScriptThread* t, JSRuntime* parent) {
    this_thread = t;
    if (!make_context(t, parent)) {
        CVLog_error(kModule, "new", "the script engine context could not be made");
        std::lock_guard<std::mutex> guard(t->lock);
        t->failed = true;
    }
    std::unique_lock<std::mutex> guard(t->lock);
    for (;;) {
        if (!t->ended.empty()) {
            run_ended(t, guard);
            continue;
        }
        if (!t->queue.empty()) {
            Task* task = t->queue.front();
            t->queue.pop_front();
            guard.unlock();
            run(t, task);
            guard.lock();
            continue;
        }
        if (t->stop) break;  // with nothing left to do
        size_t garbage = t->cx && t->garbage ? JS_GetGCParameter(t->cx, JSGC_BYTES) - t->bytes_after_gc : 0;
        bool quiet = false;
        if (garbage > kQuietGarbage && garbage <= kIdleGarbage)
            quiet = t->wake.wait_for(guard, kQuiet) == std::cv_status::timeout && t->queue.empty() && !t->stop;
        if (garbage > kIdleGarbage || (quiet && t->ended.empty())) {
            // Nothing waits: a good moment to give the garbage back.
            guard.unlock();
            collect(t);
            guard.lock();
            continue;
        }
        if (garbage > kQuietGarbage) continue;
        t->garbage = false;
        t->asleep = true;
        t->wake.wait(guard);
        t->asleep = false;
    }
    guard.unlock();
    if (t->cx) {
        t->scripts.clear();
        t->jobs->unroot();
        t->anchor.reset();
        JS_DestroyContext(t->cx);
        t->cx = nullptr;
        t->jobs.reset();
    }
    this_thread = nullptr;
}

bool queue(JVAScriptThread* t, Task* task) {
    std::lock_guard<std::mutex> guard(t->lock);
    if (t->stop) return false;
    t->queue.push_back(task);
    t->wake.notify_one();
    return true;
}

}  // namespace

int JVAScriptRuntime_start(const JVAScriptHooks& hooks) {
    std::call_once(engine_once, [] {
        // No code is compiled to machine code from page scripts.
        JS::DisableJitBackend();
        engine_ok = JS_Init();
        // The engine's own statics must not outlive its shut-down; every
        // context is gone by then.
        if (engine_ok)
            atexit([] {
                JVAScriptRuntime_stop();
                JS_ShutDown();
            });
    });
    if (!engine_ok) {
        CVLog_error(kModule, "init", "the script engine could not be started");
        return -10;
    }
    std::unique_lock<std::mutex> guard(rt.lock);
    if (rt.started) return 0;
    rt.hooks = hooks;
    rt.security.contentSecurityPolicyAllows = hooks.eval;
    rt.keeper_ready = rt.keeper_failed = rt.keeper_stop = false;
    try {
        rt.keeper = std::thread(keeper_loop);
    } catch (const std::system_error&) {
        CVLog_error(kModule, "init", "the script watchdog could not be started");
        return -10;
    }
    rt.keeper_wake.wait(guard, [] { return rt.keeper_ready || rt.keeper_failed; });
    if (rt.keeper_failed) {
        guard.unlock();
        rt.keeper.join();
        CVLog_error(kModule, "init", "the script engine could not be started");
        return -10;
    }
    rt.max_threads = std::max<size_t>(2, processors());
    rt.started = true;
    rt.stopping = false;
    return 0;
}

void JVAScriptRuntime_stop() {
    std::vector<std::unique_ptr<JVAScriptThread>> threads;
    {
        std::lock_guard<std::mutex> guard(rt.lock);
        if (!rt.started || rt.stopping) return;
        rt.stopping = true;
        threads.swap(rt.threads);
    }
    // A thread finishes what was queued for it, so no caller waits for ever.
    for (auto& t : threads) {
        {
            std::lock_guard<std::mutex> guard(t->lock);
            t->stop = true;
            t->wake.notify_all();
        }
        t->thread.join();
    }
    {
        std::lock_guard<std::mutex> guard(rt.lock);
        rt.keeper_stop = true;
        rt.keeper_wake.notify_all();
    }
    rt.keeper.join();
    std::lock_guard<std::mutex> guard(rt.lock);
    for (auto& t : threads) rt.retired.push_back(std::move(t));
    rt.runs.clear();
    rt.started = false;
    rt.stopping = false;
}

JVAScriptThread* JVAScriptRuntime_bind() {
    std::lock_guard<std::mutex> guard(rt.lock);
    if (!rt.started || rt.stopping) return nullptr;
    JVAScriptThread* best = nullptr;
    for (auto& t : rt.threads) {
        if (t->failed) continue;
        if (!best || t->pages < best->pages) best = t.get();
        if (best->pages == 0) break;
    }
    if ((!best || best->pages > 0) && rt.threads.size() < rt.max_threads) {
        try {
            auto t = std::make_unique<JVAScriptThread>();
            t->thread = std::thread(script_thread, t.get(), JS_GetRuntime(rt.parent));
            best = t.get();
            rt.threads.push_back(std::move(t));
        } catch (const std::exception&) {
            CVLog_error(kModule, "new", "a script thread could not be started");
        }
    }
    if (best) ++best->pages;
    return best;
}

void JVAScriptRuntime_unbind(JVAScriptThread* t, JVAScriptWork last) {
    if (!t) return;
    {
        std::lock_guard<std::mutex> guard(rt.lock);
        --t->pages;
    }
    Task* task = new (std::nothrow) Task{last, nullptr};
    // A page whose end cannot be queued leaves its window to the thread's
    // end, when the context goes.
    if (!task) return;
    std::lock_guard<std::mutex> guard(t->lock);
    if (t->stop) {
        delete task;
        return;
    }
    t->ended.push_back(task);
    if (t->asleep) t->wake.notify_one();
}

bool JVAScriptRuntime_call(JVAScriptThread* t, JVAScriptWork work) {
    if (!t) return false;
    if (this_thread == t) {
        // Already on the page's thread (a script's own work): run it here.
        work.fn(t->cx, work.arg);
        return true;
    }
    std::binary_semaphore done(0);
    Task task{work, &done};
    if (!queue(t, &task)) return false;
    done.acquire();
    return task.ran;
}

bool JVAScriptRuntime_on_script_thread() { return this_thread != nullptr; }

bool JVAScriptRuntime_started() {
    std::lock_guard<std::mutex> guard(rt.lock);
    return rt.started && !rt.stopping;
}

JSObject* JVAScriptRuntime_compartment(JSContext* cx) {
    return this_thread && this_thread->cx == cx && this_thread->anchor ? this_thread->anchor->get() : nullptr;
}

JS::Stencil* JVAScriptRuntime_model() { return rt.model.get(); }

void JVAScriptRuntime_watch(JSContext* cx, Clock::time_point deadline) {
    std::lock_guard<std::mutex> guard(rt.lock);
    rt.runs[cx] = deadline;
    // Most runs end long before the watchdog would look: it is woken only
    // to look sooner.
    if (deadline < rt.keeper_until) {
        rt.keeper_until = deadline;
        rt.keeper_wake.notify_all();
    }
}

void JVAScriptRuntime_unwatch(JSContext* cx) {
    std::lock_guard<std::mutex> guard(rt.lock);
    rt.runs.erase(cx);
}

bool JVAScriptRuntime_take_job(JSContext*, JS::MutableHandleObject job) {
    return this_thread && this_thread->jobs && this_thread->jobs->take(job);
}

void JVAScriptRuntime_discard_jobs(JSContext* cx) {
    if (this_thread && this_thread->jobs) this_thread->jobs->clear();
    JS::ClearKeptObjects(cx);
}

void JVAScriptRuntime_page_done(JSContext* cx, bool heavy) {
    JVAScriptThread* t = this_thread;
    if (!t || t->cx != cx) return;
    t->garbage = true;
    if (heavy || JS_GetGCParameter(cx, JSGC_BYTES) > t->bytes_after_gc + kHardGarbage) collect(t, heavy);
}

JSScript* JVAScriptRuntime_compile(JSContext* cx, const std::string& text, const std::string& url,
                                   const JS::ReadOnlyCompileOptions& options) {
    JVAScriptThread* t = this_thread;
    const ScriptCache::Key key = t ? ScriptCache::key(text, url) : ScriptCache::Key();
    RefPtr<JS::Stencil> stencil = key.empty() ? nullptr : t->scripts.find(key);
    if (!stencil) {
        std::u16string source;
        // Latin-1: every byte is the character of the same code.
        source.resize(text.size());
        std::transform(text.begin(), text.end(), source.begin(),
                       [](char c) { return static_cast<char16_t>(static_cast<unsigned char>(c)); });
        JS::SourceText<char16_t> src;
        if (!src.init(cx, source.data(), source.size(), JS::SourceOwnership::Borrowed)) return nullptr;
        stencil = JS::CompileGlobalScriptToStencil(cx, options, src);
        if (!stencil) return nullptr;
        if (!key.empty()) t->scripts.keep(key, !url.empty(), stencil);
    }
    JS::InstantiateOptions instantiate(options);
    return JS::InstantiateGlobalStencil(cx, instantiate, stencil);
}

size_t JVAScriptRuntime_script_cache_bytes() {
    std::lock_guard<std::mutex> guard(rt.lock);
    size_t n = 0;
    for (const auto& t : rt.threads) n += t->scripts.bytes();
    return n;
}

size_t JVAScriptRuntime_thread_count() {
    std::lock_guard<std::mutex> guard(rt.lock);
    return rt.threads.size();
}
