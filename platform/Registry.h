// The registry: keys holding typed values, under HKEY_LOCAL_MACHINE, kept in
// one file-backed hive under $VL_ROOT/registry/ (VL_ROOT defaults to
// /var/lib/vl). The calls keep the shapes, sizes and error numbers of the
// system's registry calls so callers branch on the same codes.
//
// Key and value names compare without regard to ASCII letter case and keep
// the spelling they were created with. Key names may hold any byte but NUL
// and "\"; a key path separates its names with "\" (a trailing "\" is
// ignored). Value data are stored as the exact bytes given: a REG_SZ written
// with its terminating NUL reads back with it, and its size counts it.
//
// Every change is written to a new hive file that replaces the old one
// atomically, under an exclusive lock, so readers in any process always see
// a whole hive and concurrent writers never lose each other's changes.
#pragma once
#include <cstdint>
#include <string>

#include "SystemErrors.h"

// Error numbers of the registry calls, as the system numbers them.
#ifndef ERROR_BAD_PATHNAME
#define ERROR_BAD_PATHNAME 161L
#endif
#ifndef ERROR_MORE_DATA
#define ERROR_MORE_DATA 234L
#endif
#ifndef ERROR_NO_MORE_ITEMS
#define ERROR_NO_MORE_ITEMS 259L
#endif
#ifndef ERROR_BADDB
#define ERROR_BADDB 1009L
#endif
#ifndef ERROR_REGISTRY_IO_FAILED
#define ERROR_REGISTRY_IO_FAILED 1016L
#endif
#ifndef ERROR_KEY_DELETED
#define ERROR_KEY_DELETED 1018L
#endif

// Value types. Other numbers are stored and returned unchanged.
enum : uint32_t {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4
};

// Access rights of an open key.
enum : uint32_t {
    KEY_QUERY_VALUE = 0x0001,
    KEY_SET_VALUE = 0x0002,
    KEY_CREATE_SUB_KEY = 0x0004,
    KEY_ENUMERATE_SUB_KEYS = 0x0008,
    KEY_NOTIFY = 0x0010,
    KEY_READ = 0x20019,
    KEY_WRITE = 0x20006,
    KEY_ALL_ACCESS = 0xF003F
};

// What Registry_createKey found.
enum : uint32_t { REG_CREATED_NEW_KEY = 1, REG_OPENED_EXISTING_KEY = 2 };

// Longest key name and value name, in bytes without the NUL.
enum : uint32_t { REG_MAX_KEY_NAME = 255, REG_MAX_VALUE_NAME = 16383 };

// The file the hive is kept in, for a reader that wants to know when values
// change (every change replaces it).
std::string Registry_hivePath();

// An open key. Handles are independent: each call reads the hive as it is
// on disk, so a value written through one handle, or by another process, is
// seen at once through every other.
struct RegKey;

// The predefined root; never closed (closing it does nothing).
extern RegKey* const HKEY_LOCAL_MACHINE;

// Opens the existing key at subKey below parent (none or "" opens parent
// again). ERROR_FILE_NOT_FOUND when a key on the path is missing.
long Registry_openKey(RegKey* parent, const char* subKey, uint32_t access, RegKey** result);

// Opens the key, creating it and any missing key on its path. disposition
// (may be none) tells REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY.
long Registry_createKey(RegKey* parent, const char* subKey, uint32_t access, RegKey** result,
                        uint32_t* disposition);

// Reads a value (none or "" names the default value). type and size may be
// none. With data none, *size receives the size of the data. When *size is
// smaller than the data, ERROR_MORE_DATA, *size the size needed, data left
// untouched. A missing value gives ERROR_FILE_NOT_FOUND.
long Registry_queryValue(RegKey* key, const char* name, uint32_t* type, unsigned char* data,
                         uint32_t* size);

// Writes a value as the exact size bytes of data (a REG_SZ should count its
// terminating NUL). A value of the same name in another letter case is
// replaced and keeps its first spelling.
long Registry_setValue(RegKey* key, const char* name, uint32_t type, const void* data,
                       uint32_t size);

// The subkey at index, in ascending order of names regardless of case.
// *nameSize: in, the buffer's size with room for the NUL; out, the name's
// length without it. ERROR_NO_MORE_ITEMS past the last subkey,
// ERROR_MORE_DATA when the buffer is too small.
long Registry_enumKey(RegKey* key, uint32_t index, char* name, uint32_t* nameSize);

// The value at index, in the order the values were first created. Name as
// Registry_enumKey; type, data and dataSize as Registry_queryValue (each may
// be none).
long Registry_enumValue(RegKey* key, uint32_t index, char* name, uint32_t* nameSize,
                        uint32_t* type, unsigned char* data, uint32_t* dataSize);

// Deletes a value. ERROR_FILE_NOT_FOUND when it is missing.
long Registry_deleteValue(RegKey* key, const char* name);

// Deletes the key at subKey below parent with its values (none or "": the
// parent's own key). A key that still has subkeys is not deleted
// (ERROR_ACCESS_DENIED), nor is the root.
long Registry_deleteKey(RegKey* parent, const char* subKey);

// Every change is already on disk when its call returns; this checks the
// key still exists.
long Registry_flushKey(RegKey* key);

// Frees the handle.
long Registry_closeKey(RegKey* key);

// The system's text for a registry error number.
const char* Registry_errorText(long code);
