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
#include "cvutil.h"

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
    return OpenStuff(&session) == 0 ? 0 : 1;
}
