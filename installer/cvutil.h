// The installer's custom actions, called by name from the installer (or the
// runner that stands for it) once the files are in place: the default
// instance's service "VL" is created and started, and the administration
// console is opened in a browser.
//
// What the Windows installer would show in message boxes goes to standard
// error and to the system log (source "cvutil"), with the same texts; the
// console's address goes to standard output.
#pragma once
#include <cstdint>

struct InstallerSession;

extern "C" {

// Reads INSTALLDIR from the installer, creates and starts the service of the
// program INSTALLDIR/bin/vl and opens the console of the default instance in
// a browser ($BROWSER, else xdg-open on a desktop) and prints its address.
// 0 when the service was created; 1 when INSTALLDIR could not be read or no
// service was created (then no browser is opened), so the installation can
// say it failed.
int OpenStuff(InstallerSession* installer);

// Creates and starts the service "VL" of the program at programPath (an
// absolute path). 0 when the service was created (a start that failed is
// reported and still gives 0), -1 otherwise.
int CVCreateService(const char* programPath);

}
