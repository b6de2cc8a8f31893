// What the installer knows while it runs its custom actions: its properties
// (INSTALLDIR, the install folder), read by name the way the installer's
// property reader answers them. The runner that stands for the installer
// makes the session and hands it to the actions as their installer handle.
#pragma once
#include <cstdint>
#include <map>
#include <string>

struct InstallerSession {
    std::map<std::string, std::string> properties;
};

// Copies the property's text into buffer, whose size (*size, in bytes with
// the terminating NUL) is given; *size then holds the text's length. A
// property that is not set reads as "". Returns 0; ERROR_MORE_DATA (234)
// when the buffer is too small (*size then says how long the text is);
// ERROR_INVALID_HANDLE (6) without a session; ERROR_INVALID_PARAMETER (87)
// without a name or size.
unsigned InstallerSession_getProperty(const InstallerSession* session, const char* name, char* buffer,
                                      uint32_t* size);
