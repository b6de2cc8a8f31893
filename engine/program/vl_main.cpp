// The engine program: manages its service, runs in a console, or serves as
// a service started by the service manager.
#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include <string>

#include "CVApp.h"
#include "CVLog.h"
#include "ConsoleControl.h"
#include "InstallLayout.h"
#include "VLGlobal.h"
#include "VLProcess.h"
#include "VLService.h"

static bool runs_engine(CVApp* app) {
    const char* cmd = CVApp_option(app, "service");
    if (CVApp_option(app, "help")) return false;
    return !cmd || strcasecmp(cmd, "console") == 0;
}

int main(int argc, char** argv) {
    vl_app = CVApp_new();
    if (!vl_app) return 1;
    if (!CVApp_parseArgv0(vl_app, argv[0] ? argv[0] : "vl")) {
        report_event(nullptr, "ERROR: Failed to parse argv0", 0, EVENT_TYPE_ERROR);
        fprintf(stderr, "ERROR: Failed to parse argv0\n");
        return 1;
    }
    // The program directory is the install folder, wherever the program
    // was started from (a link, the PATH), or the folder its installation
    // keeps its instances in; -path still chooses another.
    std::string folder = InstallLayout_folder();
    if (!folder.empty()) CVApp_setPath(vl_app, InstallLayout_dataFolder(folder).c_str());
    if (argc > 1 && !CVApp_parseOptions(vl_app, argc, argv)) {
        report_event(CVApp_name(vl_app), "ERROR: Failed to parse options", 0, EVENT_TYPE_ERROR);
        return 1;
    }
    // The engine takes console signals on a thread of its own; block them
    // before any other thread exists so every thread inherits the mask.
    if (runs_engine(vl_app)) ConsoleControl_blockSignals();

    vl_global = VLGlobal_new();
    if (!vl_global) {
        report_event(CVApp_name(vl_app), "ERROR: Failed to create global", 0, EVENT_TYPE_ERROR);
        fprintf(stderr, "ERROR: Failed to create global\n");
        return 1;
    }
    int code = service_command(argc, argv);
    VLGlobal_delete(vl_global);
    vl_global = nullptr;
    return code;
}
