// A message body held in memory, as both the request and the response keep it.
#pragma once
#include <cerrno>
#include <new>
#include <optional>
#include <string>

#include "CVLog.h"

// Replaces the body with n bytes of data; 0 (and no body) when memory runs out.
inline int HTTPBody_set(std::optional<std::string>& body, const char* data, size_t n, const char* module) {
    try {
        body.emplace(data ? data : "", data ? n : 0);
        return 1;
    } catch (const std::bad_alloc&) {
        CVLog_osError(__LINE__, ENOMEM, module, "setBody", "allocation error");
        body.reset();
        return 0;
    }
}
