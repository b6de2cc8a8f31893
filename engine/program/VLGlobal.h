// The process-wide record through which any thread can ask the engine to stop.
#pragma once
#include <atomic>

struct HTTPListener;
struct HTTPThreadPool;
struct VLStats;

struct VLGlobal {
    std::atomic<HTTPListener*> httpListener{nullptr};
    std::atomic<HTTPListener*> sslListener{nullptr};
    std::atomic<HTTPThreadPool*> acceptPool{nullptr};
    VLStats* stats = nullptr;
    std::atomic<int> shutdownRequested{0};
};

extern VLGlobal* vl_global;

VLGlobal* VLGlobal_new();
void VLGlobal_delete(VLGlobal* g);
VLStats* VLGlobal_stats(VLGlobal* g);
// The one stop request of the engine; only the first call acts.
void VLGlobal_shutdown(VLGlobal* g);
void VLGlobal_shutdown();
void VLGlobal_close_listeners(VLGlobal* g);
void VLGlobal_setHttpListener(VLGlobal* g, HTTPListener* l);
void VLGlobal_setSslListener(VLGlobal* g, HTTPListener* l);
void VLGlobal_setAcceptPool(VLGlobal* g, HTTPThreadPool* p);
HTTPListener* VLGlobal_httpListener(VLGlobal* g);
HTTPListener* VLGlobal_sslListener(VLGlobal* g);
HTTPThreadPool* VLGlobal_acceptPool(VLGlobal* g);
