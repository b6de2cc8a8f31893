/*
 * Answers property reads from the session's map under the buffer-size rules given in the header.
 */
#include "InstallerSession.h"

#include <cstring>

#include "SystemErrors.h"

unsigned InstallerSession_getProperty(const InstallerSession* session, const char* name, char* buffer,
                                      uint32_t* size) {
    if (!session) return ERROR_INVALID_HANDLE;
    if (!name || !size) return ERROR_INVALID_PARAMETER;
    auto it = session->properties.find(name);
    const std::string value = it == session->properties.end() ? std::string() : it->second;
    const uint32_t room = *size;
    *size = static_cast<uint32_t>(value.size());
    // room must exceed the length to hold the NUL; "abc" needs a size of at least 4.
    if (!buffer || room <= value.size()) {
        if (buffer && room > 0) buffer[0] = '\0';
        return ERROR_MORE_DATA;
    }
    memcpy(buffer, value.c_str(), value.size() + 1);
    return 0;
}
