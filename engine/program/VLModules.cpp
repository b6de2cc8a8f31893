#include "VLModules.h"

#include <cstring>

#include "CVLog.h"
#include "HTTPListener.h"
#include "VLAdminThread.h"
#include "VLProcess.h"
#include "VLProperties.h"

static const char* MOD = "VL";

static VLAdminThread* g_admin = nullptr;

int VLAdmin_available() { return 1; }

const char* VLAdmin_listenAddress() {
    const char* configured = VLProperties_adminListenIp(vl_properties);
    const char* address = VLAdminThread_listenAddress(vl_properties);
    if (address && (!configured || strcmp(address, configured) != 0))
        CVLog_error(MOD, "create_listeners",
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
    // Not fatal: the engine serves without its W3C log and says so.
    CVLog_error(MOD, "server_specific", "The W3C extended log is not part of this build; it stays off");
    VLProperties_setW3cLogEnabled(vl_properties, 0);
    return 1;
}

void VLW3C_start() {}
void VLW3C_stop() {}

void VLMail_start() {
    if (VLProperties_smtpAlert(vl_properties))
        CVLog_error(MOD, "server_specific", "Mail alerts are not part of this build");
}

void VLMail_stop() {}

int HTTPSContext_load(HTTPSContext*, const char*) {
    CVLog_error("HTTPSContext", "load", "SSL is not part of this build");
    return -20;
}
