#include "HostnameIP.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

std::string GetMachineHostName() {
    char name[256];
    if (gethostname(name, sizeof name) != 0) return "Error: Windows Sockets error " + (" " + std::to_string(errno));
    // A name that filled the buffer may come without its NUL: too long.
    if (memchr(name, '\0', sizeof name) == nullptr)
        return "Error: Windows Sockets error " + (" " + std::to_string(ENAMETOOLONG));
    return name;
}
