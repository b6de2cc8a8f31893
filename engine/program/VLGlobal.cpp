#include "VLGlobal.h"

#include <cstdio>
#include <new>

#include "CVApp.h"
#include "HTTPListener.h"
#include "HTTPThreadPool.h"
#include "VLProcess.h"
#include "VLStats.h"

VLGlobal* vl_global = nullptr;

VLGlobal* VLGlobal_new() {
    VLGlobal* g = new (std::nothrow) VLGlobal();
    if (!g) {
        fprintf(stderr, "ERROR: Allocation error in %s at %d\n", "VLGlobal", 82);
        return nullptr;
    }
    g->stats = VLStats_new();
    if (!g->stats) {
        delete g;
        return nullptr;
    }
    vl_stats.store(g->stats, std::memory_order_release);
    return g;
}

void VLGlobal_delete(VLGlobal* g) {
    if (!g) return;
    VLStats* mine = g->stats;
    vl_stats.compare_exchange_strong(mine, nullptr);
    VLStats_delete(g->stats);
    delete g;
}

VLStats* VLGlobal_stats(VLGlobal* g) { return g ? g->stats : nullptr; }

void VLGlobal_shutdown(VLGlobal* g) {
    if (!g) return;
    // Every Ctrl+C and a second STOP land here: only the first call acts, so
    // no socket is shut down twice.
    if (g->shutdownRequested.exchange(1) != 0) return;
    CVApp_setStopping(vl_app, 1);
    // Only shut the listening sockets down: their owner closes them, so a
    // number reused by another file is never closed by mistake.
    HTTPListener_close(g->sslListener.load());
    HTTPListener_close(g->httpListener.load());
    if (HTTPThreadPool* pool = g->acceptPool.load()) HTTPThreadPool_wakeAll(pool);
}

void VLGlobal_shutdown() { VLGlobal_shutdown(vl_global); }

void VLGlobal_close_listeners(VLGlobal* g) {
    if (!g) return;
    HTTPListener_delete(g->sslListener.exchange(nullptr));
    HTTPListener_delete(g->httpListener.exchange(nullptr));
}

void VLGlobal_setHttpListener(VLGlobal* g, HTTPListener* l) {
    if (g) g->httpListener = l;
}
void VLGlobal_setSslListener(VLGlobal* g, HTTPListener* l) {
    if (g) g->sslListener = l;
}
void VLGlobal_setAcceptPool(VLGlobal* g, HTTPThreadPool* p) {
    if (g) g->acceptPool = p;
}
HTTPListener* VLGlobal_httpListener(VLGlobal* g) { return g ? g->httpListener.load() : nullptr; }
HTTPListener* VLGlobal_sslListener(VLGlobal* g) { return g ? g->sslListener.load() : nullptr; }
HTTPThreadPool* VLGlobal_acceptPool(VLGlobal* g) { return g ? g->acceptPool.load() : nullptr; }
