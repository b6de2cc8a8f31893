// The local machine's name: the console names the service manager it
// addresses by it, and tells from it at load whether the network layer
// answers at all.
#pragma once
#include <string>

// The host name exactly as the system gives it (no trimming, no case
// change). When it cannot be read (a name longer than 255 bytes included):
// "Error: Windows Sockets error  " and the error number; callers recognise
// a failure by its first seven characters, "Error: ".
std::string GetMachineHostName();
