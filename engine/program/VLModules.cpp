#include "VLModules.h"

#include "CVLog.h"
#include "HTTPListener.h"
#include "VLProcess.h"
#include "VLProperties.h"

static const char* MOD = "VL";

int VLAdmin_available() {
    CVLog_error(MOD, "create_listeners", "The administration console is not part of this build");
    return 0;
}

int VLAdmin_start(HTTPListener*) { return 0; }
void VLAdmin_stop() {}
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
