// Run-time errors of the settings model: a number, the component that
// raised it and a description, as the console's error boxes show them.
// Conversions and the sections' init and apply throw them; the document,
// the remote-administration section and the registry procedures catch
// them and show the box the console expects.
#pragma once
#include <exception>
#include <string>
#include <string_view>

// The numbers the console's callers branch on or print.
enum : long {
    VLERR_OVERFLOW = 6,
    VLERR_TYPE_MISMATCH = 13,
    VLERR_NO_OBJECT = 91,      // apply before a successful init
    VLERR_INVALID_NULL = 94,   // a filter without its field-type attribute
};

struct RuntimeError : std::exception {
    long number;
    std::string source;
    std::string description;

    RuntimeError(long n, std::string src, std::string desc)
        : number(n), source(std::move(src)), description(std::move(desc)) {}
    const char* what() const noexcept override { return description.c_str(); }
};

// The component name the model's own errors carry.
inline constexpr const char* kModelSource = "VLLT";

RuntimeError RuntimeError_overflow();
RuntimeError RuntimeError_typeMismatch();
RuntimeError RuntimeError_noObject();
RuntimeError RuntimeError_invalidNull();

// The four lines of a run-time error box, separated by CR LF:
// "Method:\t\t<method>", "Source:\t\t<source>",
// "Error:\t\t<HEX>h   (<decimal>)", "Description:\t<description>".
std::string RuntimeError_boxText(std::string_view method, const RuntimeError& e);
