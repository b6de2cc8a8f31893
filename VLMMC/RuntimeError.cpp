/*
 * Builds the model's four standard errors, all carrying kModelSource, and formats any RuntimeError
 * as the text of the console's error box.
 */
#include "RuntimeError.h"

#include <cstdio>

RuntimeError RuntimeError_overflow() { return RuntimeError(VLERR_OVERFLOW, kModelSource, "Overflow"); }

RuntimeError RuntimeError_typeMismatch() {
    return RuntimeError(VLERR_TYPE_MISMATCH, kModelSource, "Type mismatch");
}

RuntimeError RuntimeError_noObject() {
    return RuntimeError(VLERR_NO_OBJECT, kModelSource, "Object variable or With block variable not set");
}

RuntimeError RuntimeError_invalidNull() {
    return RuntimeError(VLERR_INVALID_NULL, kModelSource, "Invalid use of Null");
}

std::string RuntimeError_boxText(std::string_view method, const RuntimeError& e) {
    char hex[32];
    // The hex is the number's low 32 bits, so a negative number shows in two's complement: -1
    // gives "FFFFFFFFh   (-1)", and 6 gives "6h   (6)".
    snprintf(hex, sizeof hex, "%lX", static_cast<unsigned long>(e.number) & 0xFFFFFFFFul);
    std::string text;
    text.append("Method:\t\t").append(method).append("\r\n");
    text.append("Source:\t\t").append(e.source).append("\r\n");
    text.append("Error:\t\t").append(hex).append("h   (").append(std::to_string(e.number)).append(")\r\n");
    text.append("Description:\t").append(e.description);
    return text;
}
