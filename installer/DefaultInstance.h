// The default instance "vl" as the installer lays it out before its service
// is created: the folder vl in INSTALLDIR (or in the folder its link
// "instances" names, see InstallLayout.h) with its properties file, logs and
// learned-data folder, made from the templates in INSTALLDIR/samples as the
// console makes an instance, and its registry key. Its administration
// console is on, on 127.0.0.1 (port 1111 unless the template names one),
// with a password made here, shown once and stored only as its salted hash.
#pragma once
#include <string>

struct DefaultInstanceResult {
    bool made = false;      // false: an instance that existed is kept as it was
    std::string password;   // the new console password when made
    std::string folder;     // the instance folder
    std::string error;      // why nothing was made; "" on success
};

// Lays out the default instance under installDir, or keeps the one the
// registry already names (its password stays as it is).
DefaultInstanceResult DefaultInstance_setUp(const std::string& installDir);

// A fresh console password: 16 letters and digits that cannot be mistaken
// for one another, from the system's random source; "" when it has none.
std::string DefaultInstance_password();
