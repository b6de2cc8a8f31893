// The console's registry procedures: the only code of the model that
// touches the registry. Every root key is a predefined key (the console
// uses HKEY_LOCAL_MACHINE alone); key paths separate names with "\".
#pragma once
#include <cstdint>
#include <string>

#include "Registry.h"

// Deletes the key at path (a key without subkeys); failures pass silently.
void DeleteRegistryKey(RegKey* root, const std::string& path);
// Creates the key, or opens an existing one, flushes and closes it. True.
bool createRegistrySUbKey(RegKey* root, const std::string& path);
// Creates or opens the key and writes the value: type 1 (REG_SZ) the text
// with one NUL appended and counted, type 4 (REG_DWORD) the text as a
// 32-bit number. Failures (a type-4 text that is no number included) pass
// silently.
void SetRegistryValue(RegKey* root, const std::string& path, const std::string& name, uint32_t type,
                      const std::string& value);
// The name of the subkey at index, or "Not Found".
std::string EnumRegistrySubKey(RegKey* root, const std::string& path, int32_t index);
// The value's text up to its first NUL when it is a plain string (REG_SZ),
// otherwise def.
std::string GetRegistryValue(RegKey* root, const std::string& path, const std::string& name,
                             const std::string& def);
// Deletes the named value directly under "SOFTWARE\Corvane" of root (the
// console's per-process values); failures pass silently.
void DeleteRegValue(RegKey* root, const std::string& name);
