#include "VLModules.h"

#include <cstring>

#include "CVLog.h"
#include "HTTPListener.h"
#include "VLAdminThread.h"
#include "SMTPClientSender.h"
#include "VLProcess.h"
#include "VLProperties.h"
#include "W3CLog.h"

static const char* MOD = "VL";

static VLAdminThread* g_admin = nullptr;

const char* VLAdmin_listenAddress() {
    const char* configured = VLProperties_adminListenIp(vl_properties);
    const char* address = VLAdminThread_listenAddress(vl_properties);
    // Said once at start; the console works, so this is no error.
    if (address && (!configured || strcmp(address, configured) != 0))
        CVLog_msg(MOD, "create_listeners",
                    "The administration console listens on 127.0.0.1 only: it speaks plain HTTP and no client "
                    "address is allowed by name");
    return address;
}

int VLAdmin_start(HTTPListener* listener) {
    g_admin = VLAdminThread_new();
    if (!g_admin) return 0;
    VLAdminThread_setListener(g_admin, listener);
    if (!VLAdminThread_start(g_admin)) {
        VLAdminThread_delete(g_admin);
        g_admin = nullptr;
        return 0;
    }
    return 1;
}

void VLAdmin_stop() {
    VLAdminThread_stop(g_admin);
    VLAdminThread_delete(g_admin);
    g_admin = nullptr;
}

void VLAdmin_closeListener(HTTPListener* listener) { HTTPListener_delete(listener); }

int VLW3C_create() {
    W3CLog* log = W3CLog_new(vl_properties);
    if (!log) return 0;
    vl_w3c_log.store(log, std::memory_order_release);
    return 1;
}

void VLW3C_start() {
    W3CLog* log = vl_w3c_log.load();
    if (log && !W3CLog_start(log)) {
        // Without its thread nothing would ever be written: stop queueing.
        vl_w3c_log.store(nullptr);
        W3CLog_delete(log);
    }
}

void VLW3C_stop() {
    W3CLog* log = vl_w3c_log.exchange(nullptr);
    W3CLog_delete(log);
}

// The sender runs whether mail alerts are on or not: the console may switch
// them on while the engine runs.
void VLMail_start() {
    if (SMTPClient_start(VLProperties_smtpClient(vl_properties)) != 0)
        CVLog_error(MOD, "server_specific", "Unable to start the mail sender");
}

void VLMail_stop() { SMTPClient_stop(VLProperties_smtpClient(vl_properties)); }

