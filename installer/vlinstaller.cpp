// The installer's last step, run by scripts/install.sh and by the package's
// configuration script once the files are installed:
//
//   vlinstaller [INSTALLDIR=DIR]
//
// It stands for the installer around the custom actions: it holds the
// installer's properties (INSTALLDIR: the install folder, by default the
// one this program is installed in), lays out the default instance "vl"
// (once; a later run keeps it and its password), shows its console
// password this one time, and runs OpenStuff. Exit status 0 when the
// service was created, 1 when it was not, 2 on bad usage.
#include <cstdio>
#include <cstring>
#include <string>

#include "DefaultInstance.h"
#include "InstallLayout.h"
#include "InstallerSession.h"
#include "VLProperties.h"
#include "cvutil.h"

namespace {

// The site the default instance protects and the web server behind it:
// what a newcomer opens first, and what to change for a real web server.
void print_site(const std::string& folder) {
    const std::string file = folder + "/VLProperties.xml";
    VLProperties* p = VLProperties_new(file.c_str());
    if (!p) return;
    const char* ip = VLProperties_listenIpAddress(p);
    const bool every = !ip || !*ip;
    const std::string port = std::to_string(VLProperties_listenPort(p));
    const char* scheme = VLProperties_sslEnabled(p) ? "https" : "http";
    printf("The protected site: %s://%s:%s/ (the engine listens on %s).\n", scheme, every ? "127.0.0.1" : ip,
           port.c_str(), every ? ("port " + port + " of every address of this machine").c_str()
                               : (std::string(ip) + ":" + port + " only").c_str());
    const char* server = VLProperties_webServerName(p);
    printf("It forwards to the web server at %s:%u. To protect your own web server, set its address and port on\n"
           "the administration console's Server page, or web-server-name and web-server-port in\n"
           "%s, then restart the service: vlsc stop VL; vlsc start VL\n",
           server ? server : "", static_cast<unsigned>(VLProperties_serverPort(p)), file.c_str());
    VLProperties_delete(p);
}

}  // namespace

int main(int argc, char** argv) {
    InstallerSession session;
    std::string dir = InstallLayout_folder();
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], "INSTALLDIR=", 11) == 0) {
            dir = argv[i] + 11;
        } else {
            fprintf(stderr, "usage: vlinstaller [INSTALLDIR=DIR]\n");
            return 2;
        }
    }
    session.properties["INSTALLDIR"] = dir;

    DefaultInstanceResult instance = DefaultInstance_setUp(dir);
    if (!instance.error.empty()) {
        fprintf(stderr, "The default instance could not be set up: %s\n", instance.error.c_str());
        return 1;
    }
    if (instance.made) {
        printf("The default instance \"vl\" was set up in %s.\n", instance.folder.c_str());
        printf("Its administration console password, shown only this once: %s\n", instance.password.c_str());
        printf("Change it on the console's Change Password page.\n");
    } else {
        printf("The default instance \"vl\" exists already; its console password is unchanged.\n");
    }
    fflush(stdout);
    if (OpenStuff(&session) != 0) return 1;
    print_site(instance.folder);
    return 0;
}
