// vlreg: reads and writes the registry hive under $VL_ROOT.
//
//   vlreg get KEY NAME
//   vlreg set KEY NAME VALUE [--type sz|expand_sz|dword]
//   vlreg delete KEY [NAME]
//   vlreg list KEY
//
// KEY is HKLM\path or HKEY_LOCAL_MACHINE\path. Exit status: 0 success,
// 1 key or value missing, 2 bad usage, 3 any other failure.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <string>
#include <vector>

#include "Registry.h"

namespace {

// Exit statuses as the usage text promises: 1 only when a key or value does not exist (see fail),
// 2 for any command-line error, and 3 for every other registry failure.
enum { EXIT_OK = 0, EXIT_MISSING = 1, EXIT_USAGE = 2, EXIT_FAILED = 3 };

const char kUsage[] =
    "usage: vlreg get KEY NAME\n"
    "       vlreg set KEY NAME VALUE [--type sz|expand_sz|dword]\n"
    "       vlreg delete KEY [NAME]\n"
    "       vlreg list KEY\n"
    "KEY is HKLM\\path or HKEY_LOCAL_MACHINE\\path\n";

// Prints the optional reason, then the usage text, to stderr; it returns EXIT_USAGE so every
// caller can simply return its result.
int usage(const char* why = nullptr) {
    if (why) fprintf(stderr, "vlreg: %s\n", why);
    fputs(kUsage, stderr);
    return EXIT_USAGE;
}

// Prints what was being done and the registry's text for the code. A missing or deleted key or
// value maps to EXIT_MISSING, and any other code maps to EXIT_FAILED.
int fail(const std::string& what, long code) {
    fprintf(stderr, "vlreg: %s: %s\n", what.c_str(), Registry_errorText(code));
    return (code == ERROR_FILE_NOT_FOUND || code == ERROR_KEY_DELETED) ? EXIT_MISSING : EXIT_FAILED;
}

// The path below HKEY_LOCAL_MACHINE, or false for another root.
bool split_root(const std::string& key, std::string& path) {
    // The root is the text before the first backslash, compared without regard to case.
    // "hklm\SOFTWARE\x" gives the path "SOFTWARE\x". With no backslash the whole KEY is the root
    // and the path is empty, so "HKLM" alone names the root key.
    size_t cut = key.find('\\');
    std::string root = key.substr(0, cut);
    if (strcasecmp(root.c_str(), "HKLM") != 0 && strcasecmp(root.c_str(), "HKEY_LOCAL_MACHINE") != 0)
        return false;
    path = cut == std::string::npos ? std::string() : key.substr(cut + 1);
    return true;
}

// The word used in list output; it is the same word --type accepts. A type without a word, for
// example 7, prints as "type7".
std::string type_word(uint32_t type) {
    switch (type) {
    case REG_SZ: return "sz";
    case REG_EXPAND_SZ: return "expand_sz";
    case REG_DWORD: return "dword";
    default: return "type" + std::to_string(type);
    }
}

// Data as a person reads it: text up to its NUL, a 4-byte number in
// decimal, anything else as hexadecimal bytes.
std::string show(uint32_t type, const std::vector<unsigned char>& data) {
    // Text keeps only what precedes the first NUL. When the data has no NUL, find returns npos and
    // substr keeps the whole data.
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        std::string text(data.begin(), data.end());
        return text.substr(0, text.find('\0'));
    }
    // A dword is assembled little-endian, so the bytes 2c 01 00 00 read as 300. A dword whose data
    // is not exactly 4 bytes falls through to hex.
    if (type == REG_DWORD && data.size() == 4) {
        uint32_t n = (uint32_t)data[0] | (uint32_t)data[1] << 8 | (uint32_t)data[2] << 16 |
                     (uint32_t)data[3] << 24;
        return std::to_string(n);
    }
    // Any other type prints two lowercase hex digits per byte, so the bytes 0a ff print as "0aff".
    // Empty data prints as an empty string.
    std::string hex;
    char pair[3];
    for (unsigned char c : data) {
        snprintf(pair, sizeof pair, "%02x", c);
        hex += pair;
    }
    return hex;
}

// One listing line per value: control characters become \xNN.
std::string one_line(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        // Control characters and DEL become four-character escapes, so a value "a\nb" lists as
        // a\x0ab. A tab inside a name or value can then never be mistaken for a column separator.
        // Bytes 0x80 and above pass through unchanged.
        if (c < 0x20 || c == 0x7f) {
            char esc[5];
            snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        } else {
            out += (char)c;
        }
    }
    return out;
}

// Closes the key on every return path of a command. The key stays null when the open fails, and
// then nothing is closed.
struct Handle {
    RegKey* key = nullptr;
    ~Handle() {
        if (key) Registry_closeKey(key);
    }
};

// The first query passes no buffer and only learns the size. The buffer gets at least one byte so
// that data() is a real pointer even for an empty value. After the second query, size holds the
// length actually written, and the final resize trims to it.
long read_value(RegKey* key, const char* name, uint32_t& type, std::vector<unsigned char>& data) {
    // The value may grow between the two calls; ask again until it fits.
    for (;;) {
        uint32_t size = 0;
        long rc = Registry_queryValue(key, name, &type, nullptr, &size);
        if (rc != ERROR_SUCCESS) return rc;
        data.resize(size ? size : 1);
        rc = Registry_queryValue(key, name, &type, data.data(), &size);
        if (rc == ERROR_MORE_DATA) continue;
        if (rc != ERROR_SUCCESS) return rc;
        data.resize(size);
        return ERROR_SUCCESS;
    }
}

// Prints the value as show renders it, followed by a newline. fwrite writes the string's full
// length rather than stopping at a NUL.
int cmd_get(const std::string& keyText, const std::string& path, const char* name) {
    Handle h;
    long rc = Registry_openKey(HKEY_LOCAL_MACHINE, path.c_str(), KEY_READ, &h.key);
    if (rc != ERROR_SUCCESS) return fail(keyText, rc);
    uint32_t type = 0;
    std::vector<unsigned char> data;
    rc = read_value(h.key, name, type, data);
    if (rc != ERROR_SUCCESS) return fail(keyText + " " + name, rc);
    std::string text = show(type, data);
    fwrite(text.data(), 1, text.size(), stdout);
    fputc('\n', stdout);
    return EXIT_OK;
}

// Empty text and a leading sign are refused before strtoull, which would otherwise accept "-1" as
// a wrapped huge number. Base 0 accepts decimal, 0x hex and leading-0 octal, so "0x10" is 16 and
// "010" is 8. Trailing characters or a value above 4294967295 fail.
bool parse_dword(const char* text, uint32_t& value) {
    if (!*text || *text == '-' || *text == '+') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long n = strtoull(text, &end, 0);
    if (errno || *end || n > 0xFFFFFFFFull) return false;
    value = (uint32_t)n;
    return true;
}

int cmd_set(const std::string& keyText, const std::string& path, const char* name, const char* value,
            const char* typeWord) {
    uint32_t type;
    std::vector<unsigned char> data;
    if (strcmp(typeWord, "sz") == 0 || strcmp(typeWord, "expand_sz") == 0) {
        type = typeWord[0] == 's' ? REG_SZ : REG_EXPAND_SZ;
        // The string is stored with its terminating NUL, so "ab" becomes 3 bytes of data.
        data.assign(value, value + strlen(value) + 1);  // with its NUL
    } else if (strcmp(typeWord, "dword") == 0) {
        type = REG_DWORD;
        uint32_t n;
        if (!parse_dword(value, n)) return usage("a dword value is a number from 0 to 4294967295");
        // Stored little-endian, the same layout show reads back: 300 is written as 2c 01 00 00.
        data = {(unsigned char)n, (unsigned char)(n >> 8), (unsigned char)(n >> 16), (unsigned char)(n >> 24)};
    } else {
        return usage("unknown type");
    }
    Handle h;
    long rc = Registry_createKey(HKEY_LOCAL_MACHINE, path.c_str(), KEY_WRITE, &h.key, nullptr);
    if (rc != ERROR_SUCCESS) return fail(keyText, rc);
    rc = Registry_setValue(h.key, name, type, data.data(), (uint32_t)data.size());
    if (rc != ERROR_SUCCESS) return fail(keyText + " " + name, rc);
    return EXIT_OK;
}

int cmd_delete(const std::string& keyText, const std::string& path, const char* name) {
    // With NAME, only that value is removed and the key itself stays.
    if (name) {
        Handle h;
        long rc = Registry_openKey(HKEY_LOCAL_MACHINE, path.c_str(), KEY_WRITE, &h.key);
        if (rc != ERROR_SUCCESS) return fail(keyText, rc);
        rc = Registry_deleteValue(h.key, name);
        return rc == ERROR_SUCCESS ? EXIT_OK : fail(keyText + " " + name, rc);
    }
    // Without NAME the key itself is deleted. An empty path, or a lone backslash, names the root
    // and is refused as a usage error before the registry is touched.
    if (path.empty() || path == "\\") return usage("the root key cannot be deleted");
    long rc = Registry_deleteKey(HKEY_LOCAL_MACHINE, path.c_str());
    // On an access refusal, the key is reopened for reading and index 0 is enumerated. If a subkey
    // exists, the tool prints the subkey message and returns EXIT_FAILED. Otherwise it falls
    // through to fail with the original code.
    if (rc == ERROR_ACCESS_DENIED) {
        // Tell the common case apart from a file-system refusal.
        Handle h;
        // The buffer holds the longest key name plus its NUL; n passes that capacity in.
        char sub[REG_MAX_KEY_NAME + 1];
        uint32_t n = sizeof sub;
        if (Registry_openKey(HKEY_LOCAL_MACHINE, path.c_str(), KEY_READ, &h.key) == ERROR_SUCCESS &&
            Registry_enumKey(h.key, 0, sub, &n) == ERROR_SUCCESS) {
            fprintf(stderr, "vlreg: %s: the key has subkeys; delete them first\n", keyText.c_str());
            return EXIT_FAILED;
        }
    }
    return rc == ERROR_SUCCESS ? EXIT_OK : fail(keyText, rc);
}

// Prints values first, one "name TAB type TAB data" line each, then one full KEY line per subkey.
// Output is collected and written only after both enumerations succeed, so a failure midway prints
// nothing to stdout.
int cmd_list(const std::string& keyText, const std::string& path) {
    Handle h;
    long rc = Registry_openKey(HKEY_LOCAL_MACHINE, path.c_str(), KEY_READ, &h.key);
    if (rc != ERROR_SUCCESS) return fail(keyText, rc);

    std::string out;
    std::vector<char> name(REG_MAX_VALUE_NAME + 1);
    for (uint32_t i = 0;; ++i) {
        // n is reset on each turn because each enumeration call overwrites it with the length of
        // the name it returned.
        uint32_t n = (uint32_t)name.size();
        // Only the name is fetched here. The data is read by name through read_value, so values of
        // any size can be listed.
        rc = Registry_enumValue(h.key, i, name.data(), &n, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS) return fail(keyText, rc);
        uint32_t type = 0;
        std::vector<unsigned char> data;
        rc = read_value(h.key, name.data(), type, data);
        if (rc == ERROR_FILE_NOT_FOUND) continue;  // deleted meanwhile
        if (rc != ERROR_SUCCESS) return fail(keyText, rc);
        out += one_line(name.data()) + "\t" + type_word(type) + "\t" + one_line(show(type, data)) + "\n";
    }
    // Trailing backslashes are dropped, so "HKLM\a\" and "HKLM\a" both list the subkey b as
    // HKLM\a\b.
    std::string base = keyText;
    while (!base.empty() && base.back() == '\\') base.pop_back();
    for (uint32_t i = 0;; ++i) {
        uint32_t n = (uint32_t)name.size();
        rc = Registry_enumKey(h.key, i, name.data(), &n);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS) return fail(keyText, rc);
        out += one_line(base + "\\" + name.data()) + "\n";
    }
    fwrite(out.data(), 1, out.size(), stdout);
    return EXIT_OK;
}

}  // namespace

// --type WORD and --type=WORD may appear anywhere, but only once. -h and --help print the usage to
// stdout and exit 0. Every other argument is positional, including ones that begin with a dash.
int main(int argc, char** argv) {
    std::vector<const char*> args;
    const char* typeWord = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--type") == 0) {
            if (typeWord || i + 1 >= argc) return usage();
            typeWord = argv[++i];
        } else if (strncmp(argv[i], "--type=", 7) == 0) {
            if (typeWord) return usage();
            typeWord = argv[i] + 7;
        } else if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0) {
            fputs(kUsage, stdout);
            return EXIT_OK;
        } else {
            args.push_back(argv[i]);
        }
    }
    if (args.size() < 2) return usage();
    std::string command = args[0];
    std::string keyText = args[1];
    std::string path;
    if (!split_root(keyText, path)) return usage("KEY must start with HKLM\\ or HKEY_LOCAL_MACHINE\\");
    // --type is refused with get, delete or list even when the rest of the command line is valid.
    if (typeWord && command != "set") return usage("--type belongs to set");

    // Each command accepts only its exact count of positional arguments; any other shape falls
    // through to usage. set defaults to sz.
    if (command == "get" && args.size() == 3) return cmd_get(keyText, path, args[2]);
    if (command == "set" && args.size() == 4)
        return cmd_set(keyText, path, args[2], args[3], typeWord ? typeWord : "sz");
    if (command == "delete" && (args.size() == 2 || args.size() == 3))
        return cmd_delete(keyText, path, args.size() == 3 ? args[2] : nullptr);
    if (command == "list" && args.size() == 2) return cmd_list(keyText, path);
    return usage();
}
