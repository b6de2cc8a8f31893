/*
 * Turns the registry layer's handle-based calls into the console's string procedures. Each one
 * opens or creates one key under the given root, does a single write, read, enumeration or delete,
 * and leaves closing the handle to KeyGuard on every return path. Failures come back as a fallback
 * answer ("Not Found", or the caller's default), or end the call without a word.
 */
#include "RegistryAccess.h"

#include <vector>

#include "Conversions.h"
#include "InstallConstants.h"
#include "RuntimeError.h"

namespace {

// Closes a handle that the registry layer opened.
struct KeyGuard {
    // Null until a create or open call fills it; the destructor closes the handle only when it is
    // set.
    RegKey* key = nullptr;
    KeyGuard() = default;
    // Not copyable, so no two guards can close the same handle.
    KeyGuard(const KeyGuard&) = delete;
    KeyGuard& operator=(const KeyGuard&) = delete;
    ~KeyGuard() {
        if (key) Registry_closeKey(key);
    }
};

}  // namespace

void DeleteRegistryKey(RegKey* root, const std::string& path) {
    Registry_deleteKey(root, path.c_str());
}

bool createRegistrySUbKey(RegKey* root, const std::string& path) {
    KeyGuard k;
    // The create's result is not checked: a null handle only skips the flush, and the answer is
    // true either way.
    Registry_createKey(root, path.c_str(), KEY_ALL_ACCESS, &k.key, nullptr);
    if (k.key) Registry_flushKey(k.key);
    return true;
}

void SetRegistryValue(RegKey* root, const std::string& path, const std::string& name, uint32_t type,
                      const std::string& value) {
    KeyGuard k;
    if (Registry_createKey(root, path.c_str(), KEY_ALL_ACCESS, &k.key, nullptr) != ERROR_SUCCESS) return;
    // A DWORD's text goes through VarToLong, and text that does not convert ends the call before
    // anything is written. A negative number keeps its bits: -1 is stored as 0xFFFFFFFF.
    if (type == REG_DWORD) {
        int32_t number = 0;
        try {
            number = VarToLong(value);
        } catch (const RuntimeError&) {
            return;
        }
        uint32_t data = static_cast<uint32_t>(number);
        Registry_setValue(k.key, name.c_str(), REG_DWORD, &data, sizeof data);
    } else {
        // Other types are written as text with size + 1, so the NUL that c_str supplies is
        // counted: "abc" writes 4 bytes.
        Registry_setValue(k.key, name.c_str(), type, value.c_str(), static_cast<uint32_t>(value.size() + 1));
    }
    Registry_flushKey(k.key);
}

std::string EnumRegistrySubKey(RegKey* root, const std::string& path, int32_t index) {
    KeyGuard k;
    // A negative index or a key that does not open gives the same "Not Found" as an index past the
    // last subkey.
    if (index < 0 || Registry_openKey(root, path.c_str(), KEY_READ, &k.key) != ERROR_SUCCESS) return "Not Found";
    char name[2048];
    uint32_t size = sizeof name;
    if (Registry_enumKey(k.key, static_cast<uint32_t>(index), name, &size) != ERROR_SUCCESS) return "Not Found";
    return std::string(name, size);
}

std::string GetRegistryValue(RegKey* root, const std::string& path, const std::string& name,
                             const std::string& def) {
    KeyGuard k;
    if (Registry_openKey(root, path.c_str(), KEY_READ, &k.key) != ERROR_SUCCESS) return def;
    uint32_t type = 0;
    uint32_t size = 0;
    // The first query passes no buffer and only learns the type and byte count. Any type but
    // REG_SZ gives def before any data is read.
    if (Registry_queryValue(k.key, name.c_str(), &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
        return def;
    std::vector<unsigned char> data(size);
    // A zero-size value skips the second read and gives "".
    if (size > 0 && Registry_queryValue(k.key, name.c_str(), &type, data.data(), &size) != ERROR_SUCCESS)
        return def;
    std::string text(reinterpret_cast<const char*>(data.data()), size);
    // Everything from the first NUL on is cut, the stored terminator included: bytes "ab\0" give
    // "ab".
    size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    return text;
}

void DeleteRegValue(RegKey* root, const std::string& name) {
    KeyGuard k;
    // The key here is the fixed install root constant under root, not a path the caller passes.
    if (Registry_openKey(root, VLINSTALL_REGISTRY_ROOT, KEY_ALL_ACCESS, &k.key) != ERROR_SUCCESS) return;
    Registry_deleteValue(k.key, name.c_str());
}
