/*
 * Keeps the whole HKEY_LOCAL_MACHINE tree in one text hive file and serves every registry call by
 * loading and parsing that file into a tree of Key nodes. A RegKey handle holds only a folded path
 * and an access mask, so each call resolves it against the hive as read at that moment and reports
 * ERROR_KEY_DELETED when the path has vanished. Changes go through update_hive, which takes an
 * exclusive flock on HKLM.lock, reloads the hive, applies a change callback and stores the result
 * through AtomicFile_replace only when the callback reports a change. Public calls run inside
 * guarded, which turns exceptions into error numbers.
 */
#include "Registry.h"

#include "AtomicFile.h"
#include "StateRoot.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

// Hive file format (text, "\n" line ends, fields separated by TAB):
//
//   VL registry hive 1
//   key
//   value <name> <type> <data>
//   key   <name> <name> ...
//
// A "key" line names a key by the names on its path from the root (the bare
// "key" line is the root); the "value" lines after it belong to it. Type is
// "sz", "expand_sz", "dword" or a decimal number. Names and data are escaped
// (\\ \t \n \r \0 \xHH) so any byte stays on its line and in its field.
// Keys are written parents first, so the file reads back in one pass.

struct RegKey {
    // Must hold folded names, because find_key looks them up as keys of the folded subkey maps; an
    // empty path is the root.
    std::vector<std::string> path;  // names, letter case folded
    // Rights mask given when the handle was made; read_key, Registry_setValue,
    // Registry_deleteValue and Registry_createKey test single bits of it.
    uint32_t access;
    // When set, Registry_closeKey does not delete the handle, so the static root below is never
    // freed.
    bool predefined;
};

namespace {

// The root handle: empty path, all rights, predefined.
RegKey hklm_key{{}, KEY_ALL_ACCESS, true};

const char kHeader[] = "VL registry hive 1";

struct Value {
    std::string name;
    uint32_t type;
    std::string data;
};

// Subkeys are ordered by folded name, which gives Registry_enumKey its order; values stay in
// creation order, which gives Registry_enumValue its order.
struct Key {
    std::string name;  // as first created
    std::vector<Value> values;
    std::map<std::string, std::unique_ptr<Key>> subkeys;  // by folded name
};

// Folds ASCII only; bytes 0x80 and above pass unchanged, so "SoftWare" and "software" match but
// non-ASCII letters in other cases do not.
std::string fold(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return out;
}

std::string hive_dir() {
    return StateRoot_path() + "/registry";
}

// Any errno not listed, such as ENOSPC, becomes ERROR_REGISTRY_IO_FAILED.
long errno_code(int err) {
    switch (err) {
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOMEM: return ERROR_OUTOFMEMORY;
    default: return ERROR_REGISTRY_IO_FAILED;
    }
}

// --- escaping ---------------------------------------------------------

void escape_into(std::string& out, std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    // Unsigned, so bytes 0x80 and above fail the c < 0x20 test and are copied raw; they can never
    // be a TAB or newline.
    for (unsigned char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\0': out += "\\0"; break;
        default:
            // Other control bytes and DEL become \x with two lowercase digits, e.g. byte 0x01
            // becomes "\x01".
            if (c < 0x20 || c == 0x7f) {
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += (char)c;
            }
        }
    }
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Inverse of escape_into; a trailing lone backslash or an unknown escape gives false, which
// parse_hive reports as ERROR_BADDB.
bool unescape(std::string_view text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= text.size()) return false;
        switch (text[i]) {
        case '\\': out += '\\'; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case '0': out += '\0'; break;
        case 'x': {
            // Both digits must lie within text: for "\x4" (size 3) i is 1 and i + 2 is 3, so it
            // fails.
            if (i + 2 >= text.size()) return false;
            int hi = hex_digit(text[i + 1]);
            int lo = hex_digit(text[i + 2]);
            if (hi < 0 || lo < 0) return false;
            out += (char)(hi * 16 + lo);
            // Skips the two digits; the loop's ++i then moves past the second.
            i += 2;
            break;
        }
        default: return false;
        }
    }
    return true;
}

// Types without a word are written in decimal, e.g. REG_BINARY as "3", and parse_type reads that
// number back unchanged.
std::string type_word(uint32_t type) {
    switch (type) {
    case REG_SZ: return "sz";
    case REG_EXPAND_SZ: return "expand_sz";
    case REG_DWORD: return "dword";
    default: return std::to_string(type);
    }
}

bool parse_type(std::string_view word, uint32_t& type) {
    if (word == "sz") type = REG_SZ;
    else if (word == "expand_sz") type = REG_EXPAND_SZ;
    else if (word == "dword") type = REG_DWORD;
    else {
        // At most 10 digits, as 4294967295 has 10, so n cannot overflow 64 bits before the range
        // test below.
        if (word.empty() || word.size() > 10) return false;
        uint64_t n = 0;
        for (char c : word) {
            if (c < '0' || c > '9') return false;
            n = n * 10 + (uint64_t)(c - '0');
        }
        if (n > 0xFFFFFFFFu) return false;
        type = (uint32_t)n;
    }
    return true;
}

// Always returns at least one part: an empty line gives one empty part, and "a\t\tb" gives "a",
// "", "b".
std::vector<std::string_view> split(std::string_view line, char sep) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t end = line.find(sep, start);
        if (end == std::string_view::npos) {
            parts.push_back(line.substr(start));
            return parts;
        }
        parts.push_back(line.substr(start, end - start));
        start = end + 1;
    }
}

// --- the hive in memory -------------------------------------------------

Key* find_key(Key& root, const std::vector<std::string>& path) {
    // path must be folded; an empty path returns root itself.
    Key* key = &root;
    for (const std::string& name : path) {
        auto it = key->subkeys.find(name);
        if (it == key->subkeys.end()) return nullptr;
        key = it->second.get();
    }
    return key;
}

// Linear search that folds each stored name, since values keep their first spelling.
Value* find_value(Key& key, const std::string& folded) {
    for (Value& v : key.values)
        if (fold(v.name) == folded) return &v;
    return nullptr;
}

// Fills root as it goes and stops at the first fault, so on ERROR_BADDB root may be partly built;
// callers then discard it.
long parse_hive(const std::string& text, Key& root) {
    // read_file also yields empty text for a missing hive, so a hive never written reads as an
    // empty root.
    if (text.empty()) return ERROR_SUCCESS;  // nothing written yet
    size_t pos = 0;
    bool first = true;
    Key* current = nullptr;
    std::string field;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // Every line, the last included, must end in "\n"; serialize_hive always ends with one.
        if (end == std::string::npos) return ERROR_BADDB;  // cut short
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        if (first) {
            if (line != kHeader) return ERROR_BADDB;
            first = false;
            continue;
        }
        std::vector<std::string_view> fields = split(line, '\t');
        // Walks from the root, creating keys not yet seen, so a repeated key line returns to the
        // same key instead of making a second one.
        if (fields[0] == "key") {
            Key* key = &root;
            for (size_t i = 1; i < fields.size(); ++i) {
                // The same limits parse_path puts on names given by callers.
                if (!unescape(fields[i], field) || field.empty() || field.size() > REG_MAX_KEY_NAME ||
                    field.find('\\') != std::string::npos)
                    return ERROR_BADDB;
                std::unique_ptr<Key>& slot = key->subkeys[fold(field)];
                if (!slot) {
                    slot = std::make_unique<Key>();
                    slot->name = field;
                }
                key = slot.get();
            }
            // Following value lines attach to this key until the next key line.
            current = key;
        } else if (fields[0] == "value") {
            // A value before any key line, or with tabs left unescaped in its fields, is rejected.
            if (!current || fields.size() != 4) return ERROR_BADDB;
            Value v;
            if (!unescape(fields[1], v.name) || !parse_type(fields[2], v.type) ||
                !unescape(fields[3], v.data))
                return ERROR_BADDB;
            // Rejects a second value of the same folded name so find_value's first match is the
            // only one.
            if (find_value(*current, fold(v.name))) return ERROR_BADDB;
            current->values.push_back(std::move(v));
        } else {
            return ERROR_BADDB;
        }
    }
    return ERROR_SUCCESS;
}

// line_prefix holds "key" plus the escaped names down to this key; each child appends its name and
// the mark restores it afterwards. Depth first, so a parent's line always comes before its
// children's, e.g. "key", then "key\tSoft", then "key\tSoft\tApp".
void serialize_key(const Key& key, std::string& line_prefix, std::string& out) {
    out += line_prefix;
    out += '\n';
    for (const Value& v : key.values) {
        out += "value\t";
        escape_into(out, v.name);
        out += '\t';
        out += type_word(v.type);
        out += '\t';
        escape_into(out, v.data);
        out += '\n';
    }
    // Map order, so siblings come out sorted by folded name.
    for (const auto& [folded, sub] : key.subkeys) {
        size_t mark = line_prefix.size();
        line_prefix += '\t';
        escape_into(line_prefix, sub->name);
        serialize_key(*sub, line_prefix, out);
        line_prefix.resize(mark);
    }
}

std::string serialize_hive(const Key& root) {
    std::string out = kHeader;
    out += '\n';
    std::string prefix = "key";
    serialize_key(root, prefix, out);
    return out;
}

// --- the hive on disk -----------------------------------------------------

std::string hive_path() { return hive_dir() + "/HKLM.hive"; }

// Creates each prefix ending before a "/" and the whole path, e.g. "/a/b" tries "/a" then "/a/b";
// an existing directory is not an error.
bool make_dirs(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        std::string part = path.substr(0, i);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// Closes the descriptor once when the scope ends; copying is deleted so no second close happens.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// A missing file counts as success with empty text; reads retry on EINTR and append until end of
// file.
long read_file(const std::string& path, std::string& text) {
    text.clear();
    int fd;
    do fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno == ENOENT ? ERROR_SUCCESS : errno_code(errno);
    Fd guard(fd);
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_code(errno);
        }
        if (n == 0) break;
        text.append(buf, (size_t)n);
    }
    return ERROR_SUCCESS;
}

// Readers need no lock: the hive file is only ever replaced whole.
long load_hive(Key& root) {
    std::string text;
    long rc = read_file(hive_path(), text);
    if (rc != ERROR_SUCCESS) return rc;
    return parse_hive(text, root);
}

long store_hive(const Key& root) {
    // A nonzero result of AtomicFile_replace is treated as an errno value.
    int rc = AtomicFile_replace(hive_path().c_str(), serialize_hive(root));
    return rc == 0 ? ERROR_SUCCESS : errno_code(rc);
}

// Runs change on the current hive under the writers' lock and stores the
// result when change succeeds and reports that it changed something.
long update_hive(const std::function<long(Key&, bool&)>& change) {
    // The directory must exist before the lock file can be created in it.
    std::string dir = hive_dir();
    if (!make_dirs(dir)) return errno_code(errno);
    int fd = open((dir + "/HKLM.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return errno_code(errno);
    Fd guard(fd);  // closing the descriptor releases the lock
    // Blocks until other writers release the lock; an interrupted wait is retried.
    while (flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) return errno_code(errno);

    // The hive is read only after the lock is held, so the change applies to the latest stored
    // hive and no concurrent write is lost.
    Key root;
    long rc = load_hive(root);
    if (rc != ERROR_SUCCESS) return rc;
    bool changed = false;
    rc = change(root, changed);
    // A failed or empty change leaves the hive file untouched, so a watcher of Registry_hivePath
    // sees no replacement.
    if (rc != ERROR_SUCCESS || !changed) return rc;
    return store_hive(root);
}

// Splits a key path at "\". A trailing "\" is allowed; an empty name
// anywhere else is not.
long parse_path(const char* subKey, std::vector<std::string>& names, std::vector<std::string>& spelled) {
    names.clear();
    spelled.clear();
    // No subkey means the parent itself: both vectors stay empty.
    if (!subKey || !*subKey) return ERROR_SUCCESS;
    std::string_view text(subKey);
    // Only one trailing "\" is dropped; "a\\" still ends in "\" and then splits into an empty
    // name, and "\" alone becomes empty and is refused.
    if (text.back() == '\\') text.remove_suffix(1);
    if (text.empty()) return ERROR_BAD_PATHNAME;
    for (std::string_view part : split(text, '\\')) {
        if (part.empty()) return ERROR_BAD_PATHNAME;
        // An overlong name is ERROR_INVALID_PARAMETER, not ERROR_BAD_PATHNAME.
        if (part.size() > REG_MAX_KEY_NAME) return ERROR_INVALID_PARAMETER;
        // spelled keeps the caller's case, used as the name of keys that Registry_createKey makes.
        spelled.emplace_back(part);
        names.push_back(fold(part));
    }
    return ERROR_SUCCESS;
}

// Loads the hive and finds the handle's key in it.
long load_key(RegKey* handle, Key& root, Key*& key) {
    if (!handle) return ERROR_INVALID_HANDLE;
    long rc = load_hive(root);
    if (rc != ERROR_SUCCESS) return rc;
    key = find_key(root, handle->path);
    // A handle whose path is no longer in the hive.
    return key ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// Returns null instead of throwing when memory runs out; callers report ERROR_OUTOFMEMORY. The
// handle is not predefined, so Registry_closeKey frees it.
RegKey* new_handle(std::vector<std::string> path, uint32_t access) {
    return new (std::nothrow) RegKey{std::move(path), access, false};
}

// Only the length is limited; a value name may hold any byte.
bool valid_value_name(const char* name) { return strlen(name) <= REG_MAX_VALUE_NAME; }

// Copies data out as the query calls do.
long copy_data(const Value& v, uint32_t* type, unsigned char* data, uint32_t* size) {
    // A buffer with no size to bound it is refused.
    if (data && !size) return ERROR_INVALID_PARAMETER;
    if (type) *type = v.type;
    // Without size only the type is reported.
    if (!size) return ERROR_SUCCESS;
    uint32_t need = (uint32_t)v.data.size();
    if (!data) {
        *size = need;
        return ERROR_SUCCESS;
    }
    // Too small: *size becomes the size needed and data is left untouched.
    if (*size < need) {
        *size = need;
        return ERROR_MORE_DATA;
    }
    if (need) memcpy(data, v.data.data(), need);
    *size = need;
    return ERROR_SUCCESS;
}

// Needs room for the NUL: a 3-byte name needs *nameSize of at least 4 and sets it to 3. Unlike
// copy_data, *nameSize is left unchanged on ERROR_MORE_DATA.
long copy_name(const std::string& text, char* name, uint32_t* nameSize) {
    if (!name || !nameSize) return ERROR_INVALID_PARAMETER;
    if (*nameSize < text.size() + 1) return ERROR_MORE_DATA;
    memcpy(name, text.c_str(), text.size() + 1);
    *nameSize = (uint32_t)text.size();
    return ERROR_SUCCESS;
}

// bad_alloc from growing strings, vectors or maps becomes ERROR_OUTOFMEMORY; any other exception
// becomes ERROR_REGISTRY_IO_FAILED.
long guarded(const std::function<long()>& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    } catch (...) {
        return ERROR_REGISTRY_IO_FAILED;
    }
}

// Runs body on the handle's key as the hive holds it now, once the handle is
// known to hold right.
long read_key(RegKey* handle, uint32_t right, const std::function<long(Key&)>& body) {
    if (!handle) return ERROR_INVALID_HANDLE;
    // The right is tested before the hive is loaded.
    if (!(handle->access & right)) return ERROR_ACCESS_DENIED;
    return guarded([&]() -> long {
        Key root;
        Key* k = nullptr;
        long rc = load_key(handle, root, k);
        if (rc != ERROR_SUCCESS) return rc;
        return body(*k);
    });
}

}  // namespace

RegKey* const HKEY_LOCAL_MACHINE = &hklm_key;

std::string Registry_hivePath() { return hive_path(); }

// *result is nulled first, so every failure leaves it null.
long Registry_openKey(RegKey* parent, const char* subKey, uint32_t access, RegKey** result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (!parent) return ERROR_INVALID_HANDLE;
    return guarded([&]() -> long {
        std::vector<std::string> names, spelled;
        long rc = parse_path(subKey, names, spelled);
        if (rc != ERROR_SUCCESS) return rc;
        Key root;
        Key* base = nullptr;
        rc = load_key(parent, root, base);
        if (rc != ERROR_SUCCESS) return rc;
        if (!find_key(*base, names)) return ERROR_FILE_NOT_FOUND;
        // The new handle's path is the parent's path followed by the folded names.
        std::vector<std::string> path = parent->path;
        path.insert(path.end(), names.begin(), names.end());
        *result = new_handle(std::move(path), access);
        return *result ? ERROR_SUCCESS : ERROR_OUTOFMEMORY;
    });
}

long Registry_createKey(RegKey* parent, const char* subKey, uint32_t access, RegKey** result,
                        uint32_t* disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (!parent) return ERROR_INVALID_HANDLE;
    return guarded([&]() -> long {
        std::vector<std::string> names, spelled;
        long rc = parse_path(subKey, names, spelled);
        if (rc != ERROR_SUCCESS) return rc;
        bool created = false;
        // An existing key is only opened, which needs no right to write.
        Key current;
        Key* base = nullptr;
        rc = load_key(parent, current, base);
        if (rc != ERROR_SUCCESS) return rc;
        // The unlocked check only decides whether to take the lock; update_hive looks again under
        // it, and if another process made the key meanwhile, nothing is created and nothing is
        // stored.
        if (!find_key(*base, names)) {
            rc = update_hive([&](Key& root, bool& changed) -> long {
                Key* key = find_key(root, parent->path);
                if (!key) return ERROR_KEY_DELETED;
                for (size_t i = 0; i < names.size(); ++i) {
                    auto it = key->subkeys.find(names[i]);
                    if (it == key->subkeys.end()) {
                        // The right is needed only when a key is actually made.
                        if (!(parent->access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
                        auto made = std::make_unique<Key>();
                        made->name = spelled[i];
                        it = key->subkeys.emplace(names[i], std::move(made)).first;
                        created = true;
                    }
                    key = it->second.get();
                }
                // Set once any key on the path was made; created also drives the disposition
                // below.
                changed = created;
                return ERROR_SUCCESS;
            });
        }
        if (rc != ERROR_SUCCESS) return rc;
        std::vector<std::string> path = parent->path;
        path.insert(path.end(), names.begin(), names.end());
        *result = new_handle(std::move(path), access);
        if (!*result) return ERROR_OUTOFMEMORY;
        if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        return ERROR_SUCCESS;
    });
}

// A null name means "", the default value.
long Registry_queryValue(RegKey* key, const char* name, uint32_t* type, unsigned char* data,
                         uint32_t* size) {
    if (!name) name = "";
    return read_key(key, KEY_QUERY_VALUE, [&](Key& k) -> long {
        const Value* v = find_value(k, fold(name));
        if (!v) return ERROR_FILE_NOT_FOUND;
        return copy_data(*v, type, data, size);
    });
}

long Registry_setValue(RegKey* key, const char* name, uint32_t type, const void* data,
                       uint32_t size) {
    if (!key) return ERROR_INVALID_HANDLE;
    if (!(key->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    if (!name) name = "";
    if (!valid_value_name(name) || (!data && size)) return ERROR_INVALID_PARAMETER;
    return guarded([&]() -> long {
        // Copies the caller's bytes before the lock is taken; size is used as given, including any
        // NUL.
        std::string bytes = data ? std::string(static_cast<const char*>(data), size) : std::string();
        return update_hive([&](Key& root, bool& changed) -> long {
            Key* k = find_key(root, key->path);
            if (!k) return ERROR_KEY_DELETED;
            // An existing value keeps its first spelling; only type and data change.
            if (Value* v = find_value(*k, fold(name))) {
                v->type = type;
                v->data = std::move(bytes);
            } else {
                k->values.push_back(Value{name, type, std::move(bytes)});
            }
            // Always marks a change, so even rewriting the same data replaces the hive file.
            changed = true;
            return ERROR_SUCCESS;
        });
    });
}

// Each call reloads the hive, so indices shift when keys are added or removed between calls;
// advance walks the map linearly.
long Registry_enumKey(RegKey* key, uint32_t index, char* name, uint32_t* nameSize) {
    return read_key(key, KEY_ENUMERATE_SUB_KEYS, [&](Key& k) -> long {
        if (index >= k.subkeys.size()) return ERROR_NO_MORE_ITEMS;
        auto it = k.subkeys.begin();
        std::advance(it, index);
        return copy_name(it->second->name, name, nameSize);
    });
}

long Registry_enumValue(RegKey* key, uint32_t index, char* name, uint32_t* nameSize,
                        uint32_t* type, unsigned char* data, uint32_t* dataSize) {
    return read_key(key, KEY_QUERY_VALUE, [&](Key& k) -> long {
        if (index >= k.values.size()) return ERROR_NO_MORE_ITEMS;
        const Value& v = k.values[index];
        // The name is copied first; if it fails, type and data are not touched.
        long rc = copy_name(v.name, name, nameSize);
        if (rc != ERROR_SUCCESS) return rc;
        return copy_data(v, type, data, dataSize);
    });
}

long Registry_deleteValue(RegKey* key, const char* name) {
    if (!key) return ERROR_INVALID_HANDLE;
    if (!(key->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    if (!name) name = "";
    return guarded([&]() -> long {
        return update_hive([&](Key& root, bool& changed) -> long {
            Key* k = find_key(root, key->path);
            if (!k) return ERROR_KEY_DELETED;
            std::string folded = fold(name);
            for (auto it = k->values.begin(); it != k->values.end(); ++it) {
                if (fold(it->name) == folded) {
                    k->values.erase(it);
                    changed = true;
                    return ERROR_SUCCESS;
                }
            }
            return ERROR_FILE_NOT_FOUND;
        });
    });
}

long Registry_deleteKey(RegKey* parent, const char* subKey) {
    if (!parent) return ERROR_INVALID_HANDLE;
    return guarded([&]() -> long {
        std::vector<std::string> names, spelled;
        long rc = parse_path(subKey, names, spelled);
        if (rc != ERROR_SUCCESS) return rc;
        std::vector<std::string> path = parent->path;
        path.insert(path.end(), names.begin(), names.end());
        // An empty combined path is the root, which is never deleted.
        if (path.empty()) return ERROR_ACCESS_DENIED;  // the root stays
        return update_hive([&](Key& root, bool& changed) -> long {
            // The parent handle's key must still exist before its subkey is looked for.
            if (!find_key(root, parent->path)) return ERROR_KEY_DELETED;
            // The owner is the key one level up; its map entry for the last name is erased, which
            // frees the key with its values.
            std::vector<std::string> up(path.begin(), path.end() - 1);
            Key* owner = find_key(root, up);
            if (!owner) return ERROR_FILE_NOT_FOUND;
            auto it = owner->subkeys.find(path.back());
            if (it == owner->subkeys.end()) return ERROR_FILE_NOT_FOUND;
            // A key with subkeys stays; only its values would go with it.
            if (!it->second->subkeys.empty()) return ERROR_ACCESS_DENIED;
            owner->subkeys.erase(it);
            changed = true;
            return ERROR_SUCCESS;
        });
    });
}

// Nothing is buffered, so this only loads the hive and reports whether the key is still in it.
long Registry_flushKey(RegKey* key) {
    if (!key) return ERROR_INVALID_HANDLE;
    return guarded([&]() -> long {
        Key root;
        Key* k = nullptr;
        return load_key(key, root, k);
    });
}

long Registry_closeKey(RegKey* key) {
    if (!key) return ERROR_INVALID_HANDLE;
    // The predefined root is kept; any other handle is freed, and must not be used again.
    if (!key->predefined) delete key;
    return ERROR_SUCCESS;
}

// Numbers not listed get a generic text, never null.
const char* Registry_errorText(long code) {
    switch (code) {
    case ERROR_SUCCESS: return "The operation completed successfully.";
    case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.";
    case ERROR_ACCESS_DENIED: return "Access is denied.";
    case ERROR_INVALID_HANDLE: return "The handle is invalid.";
    case ERROR_OUTOFMEMORY: return "Not enough memory resources are available to complete this operation.";
    case ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
    case ERROR_BAD_PATHNAME: return "The specified path is invalid.";
    case ERROR_MORE_DATA: return "More data is available.";
    case ERROR_NO_MORE_ITEMS: return "No more data is available.";
    case ERROR_BADDB: return "The configuration registry database is corrupt.";
    case ERROR_REGISTRY_IO_FAILED:
        return "An I/O operation initiated by the registry failed unrecoverably.";
    case ERROR_KEY_DELETED:
        return "Illegal operation attempted on a registry key that has been marked for deletion.";
    default: return "Unknown registry error.";
    }
}
