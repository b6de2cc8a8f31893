/*
 * Tests of the registry API against a private hive: each test points VL_ROOT at a fresh temporary
 * folder and works through HKEY_LOCAL_MACHINE. The fixture records every handle its helpers open
 * and closes them all before the folder is removed. The helpers wrap create, open, set, query and
 * enumeration so that tests compare names and exact bytes. The tests cover case-insensitive names,
 * kept types and bytes, size reporting, error codes, enumeration order, delete rules, hostile
 * names, damaged hives, two processes sharing one hive, and bad arguments.
 */
#include "Registry.h"
#include "vltest.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty result means the folder could not be made, and the assert below stops the test
        // before any registry call runs.
        base_ = vltest::make_temp_dir("/tmp/vl-registry-XXXXXX");
        ASSERT_FALSE(base_.empty());
        // The state folder sits one level below base_, so the hostile-name test can see any file
        // that lands beside it.
        root_ = base_ + "/state";
        // The final 1 overwrites any earlier value, so every test gets its own root.
        setenv("VL_ROOT", root_.c_str(), 1);
    }
    void TearDown() override {
        // Handles are closed before the tree is removed, including those opened directly and
        // pushed onto open_ by a test.
        for (RegKey* k : open_) Registry_closeKey(k);
        unsetenv("VL_ROOT");
        vltest::remove_tree(base_);
    }

    // ASSERT macros only work in functions returning void, so this helper uses EXPECT and returns
    // nullptr on failure; only a non-null handle is recorded for closing.
    RegKey* create(const char* path, uint32_t access = KEY_ALL_ACCESS) {
        RegKey* key = nullptr;
        EXPECT_EQ(Registry_createKey(HKEY_LOCAL_MACHINE, path, access, &key, nullptr), ERROR_SUCCESS) << path;
        if (key) open_.push_back(key);
        return key;
    }
    // Any failure quietly yields nullptr without failing the test, so tests use this both to open
    // keys and to check that a key is absent.
    RegKey* open(const char* path, uint32_t access = KEY_READ) {
        RegKey* key = nullptr;
        long rc = Registry_openKey(HKEY_LOCAL_MACHINE, path, access, &key);
        if (rc != ERROR_SUCCESS) return nullptr;
        open_.push_back(key);
        return key;
    }
    // Because this helper returns void, ASSERT is allowed here; a failure ends this helper, not
    // the calling test.
    static void set(RegKey* key, const char* name, uint32_t type, const std::string& bytes) {
        ASSERT_EQ(Registry_setValue(key, name, type, bytes.data(), (uint32_t)bytes.size()), ERROR_SUCCESS);
    }
    // The result code and exact bytes of a value. Another process may grow
    // the value between the two calls: then ask again.
    static std::pair<long, std::string> get(RegKey* key, const char* name, uint32_t* type = nullptr) {
        // First a query with null data gets the size, then a buffer of that size is filled.
        for (;;) {
            uint32_t size = 0;
            long rc = Registry_queryValue(key, name, type, nullptr, &size);
            if (rc != ERROR_SUCCESS) return {rc, ""};
            std::string data(size, '\0');
            rc = Registry_queryValue(key, name, type, reinterpret_cast<unsigned char*>(data.data()), &size);
            // ERROR_MORE_DATA means the value grew after the size query, so the loop asks for the
            // new size.
            if (rc == ERROR_MORE_DATA) continue;
            // Shrinks the buffer to the size actually reported, in case the value got smaller
            // between the two calls.
            data.resize(size);
            return {rc, data};
        }
    }
    // Collects subkey names by index until ERROR_NO_MORE_ITEMS; any other error fails the test and
    // stops the loop.
    static std::vector<std::string> subkeys(RegKey* key) {
        std::vector<std::string> names;
        // One extra byte leaves room for the terminating NUL of a name of the greatest allowed
        // length.
        char name[REG_MAX_KEY_NAME + 1];
        for (uint32_t i = 0;; ++i) {
            // The size goes in as the buffer capacity and comes back as the name length without
            // its NUL, which emplace_back uses.
            uint32_t n = sizeof name;
            long rc = Registry_enumKey(key, i, name, &n);
            if (rc == ERROR_NO_MORE_ITEMS) break;
            EXPECT_EQ(rc, ERROR_SUCCESS);
            if (rc != ERROR_SUCCESS) break;
            names.emplace_back(name, n);
        }
        return names;
    }
    static std::vector<std::string> values(RegKey* key) {
        std::vector<std::string> names;
        std::vector<char> buf(REG_MAX_VALUE_NAME + 1);
        char* name = buf.data();
        for (uint32_t i = 0;; ++i) {
            uint32_t n = (uint32_t)buf.size();
            // Null type, data and size ask for names only, so values of any size enumerate without
            // a data buffer.
            long rc = Registry_enumValue(key, i, name, &n, nullptr, nullptr, nullptr);
            if (rc == ERROR_NO_MORE_ITEMS) break;
            EXPECT_EQ(rc, ERROR_SUCCESS);
            if (rc != ERROR_SUCCESS) break;
            names.emplace_back(name, n);
        }
        return names;
    }
    // The hive file the damaged-hive test reads and overwrites directly.
    std::string hive() const { return root_ + "/registry/HKLM.hive"; }

    std::string base_;  // holds VL_ROOT, so a name that escaped it would show
    std::string root_;
    // Every handle the helpers opened, closed in TearDown.
    std::vector<RegKey*> open_;
};

// A REG_SZ payload of four bytes that includes its terminating NUL.
const std::string kMin("min\0", 4);

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
    RegKey* shop = create("SOFTWARE\\Corvane\\Shop");
    set(shop, "Log_Level", REG_SZ, kMin);

    RegKey* again = nullptr;
    uint32_t disposition = 0;
    // A differently cased path with a trailing backslash must open the same key, not make a second
    // one.
    ASSERT_EQ(Registry_createKey(HKEY_LOCAL_MACHINE, "software\\CORVANE\\SHOP\\", KEY_ALL_ACCESS, &again,
                                 &disposition),
              ERROR_SUCCESS);
    open_.push_back(again);
    EXPECT_EQ(disposition, (uint32_t)REG_OPENED_EXISTING_KEY);

    // Same value through the other spelling, replaced in place.
    set(again, "LOG_LEVEL", REG_SZ, std::string("admin\0", 6));
    // The value keeps the spelling it was created with, even though it was replaced through
    // another one.
    EXPECT_EQ(values(shop), std::vector<std::string>{"Log_Level"});
    EXPECT_EQ(get(shop, "log_level").second, std::string("admin\0", 6));

    // Enumeration reports the stored spelling of a key, not the spelling used to open its parent.
    EXPECT_EQ(subkeys(open("Software\\corvane")), std::vector<std::string>{"Shop"});
    EXPECT_EQ(subkeys(HKEY_LOCAL_MACHINE), std::vector<std::string>{"SOFTWARE"});
}

// The cases are a string without NUL, an empty value, a DWORD with the top bit set, an
// unregistered type number with control bytes, tabs and newlines, and a 100000-byte binary value.
TEST_F(RegistryTest, TypesAndExactBytesAreKept) {
    struct Case {
        const char* name;
        uint32_t type;
        std::string bytes;
    } cases[] = {
        {"sz", REG_SZ, kMin},
        {"sz without NUL", REG_SZ, "abc"},
        {"empty", REG_SZ, ""},
        {"expand", REG_EXPAND_SZ, std::string("%TEMP%\\x\0", 9)},
        {"dword", REG_DWORD, std::string("\x2a\0\0\x80", 4)},
        {"other type", 11, std::string("\0\n\t\\\r\x7f\xff key\tX\n", 15)},
        {"big", REG_BINARY, std::string(100000, '\x01')},
    };
    RegKey* key = create("SOFTWARE\\Types");
    for (const Case& c : cases) set(key, c.name, c.type, c.bytes);

    RegKey* reader = open("SOFTWARE\\Types");
    for (const Case& c : cases) {
        uint32_t type = 0;
        auto [rc, data] = get(reader, c.name, &type);
        EXPECT_EQ(rc, ERROR_SUCCESS) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(data, c.bytes) << c.name;
    }
    // The escaped data neither made keys nor values of its own.
    EXPECT_EQ(values(reader).size(), std::size(cases));
    EXPECT_EQ(subkeys(HKEY_LOCAL_MACHINE), std::vector<std::string>{"SOFTWARE"});
}

TEST_F(RegistryTest, QueryReportsSizesAndMoreData) {
    RegKey* key = create("SOFTWARE\\Sizes");
    set(key, "v", REG_SZ, std::string(299, 'x') + '\0');

    uint32_t type = 0, size = 0;
    // Null data asks for the size and type only.
    EXPECT_EQ(Registry_queryValue(key, "v", &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 300u);
    EXPECT_EQ(type, (uint32_t)REG_SZ);

    unsigned char buf[300];
    memset(buf, '#', sizeof buf);
    // 260 bytes is less than the 300 needed, so the call must report ERROR_MORE_DATA, give the
    // needed size and leave the buffer as it was.
    size = 260;
    EXPECT_EQ(Registry_queryValue(key, "v", &type, buf, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 300u);
    EXPECT_EQ(buf[0], '#');  // untouched

    size = 300;
    EXPECT_EQ(Registry_queryValue(key, "v", &type, buf, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 300u);
    EXPECT_EQ(buf[299], '\0');

    // A data buffer without a size pointer is rejected.
    EXPECT_EQ(Registry_queryValue(key, "v", &type, buf, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, ErrorCodesForMissingAndRefusedOperations) {
    EXPECT_EQ(open("SOFTWARE\\Nothing"), nullptr);
    RegKey* none = nullptr;
    EXPECT_EQ(Registry_openKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nothing", KEY_READ, &none), ERROR_FILE_NOT_FOUND);

    RegKey* key = create("SOFTWARE\\Codes");
    EXPECT_EQ(get(key, "missing").first, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Registry_deleteValue(key, "missing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Registry_deleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Codes\\missing"), ERROR_FILE_NOT_FOUND);
    // A doubled backslash gives an empty path component, which is a bad path rather than a missing
    // key.
    EXPECT_EQ(Registry_openKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\\\Codes", KEY_READ, &none), ERROR_BAD_PATHNAME);

    // Rights of the handle are checked.
    RegKey* reader = open("SOFTWARE\\Codes", KEY_READ);
    // A KEY_READ handle can neither set values nor create subkeys.
    EXPECT_EQ(Registry_setValue(reader, "v", REG_SZ, "x", 2), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Registry_createKey(reader, "sub", KEY_READ, &none, nullptr), ERROR_ACCESS_DENIED);
    RegKey* writer = open("SOFTWARE\\Codes", KEY_SET_VALUE);
    // A handle with only KEY_SET_VALUE cannot read a value.
    EXPECT_EQ(get(writer, "v").first, ERROR_ACCESS_DENIED);

    // A handle whose key was deleted through another one.
    ASSERT_EQ(Registry_deleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Codes"), ERROR_SUCCESS);
    // Both the read handle and the original handle now report ERROR_KEY_DELETED for reads, writes
    // and flushes.
    EXPECT_EQ(get(reader, "v").first, ERROR_KEY_DELETED);
    EXPECT_EQ(Registry_setValue(key, "v", REG_SZ, "x", 2), ERROR_KEY_DELETED);
    EXPECT_EQ(Registry_flushKey(key), ERROR_KEY_DELETED);

    EXPECT_STREQ(Registry_errorText(ERROR_FILE_NOT_FOUND), "The system cannot find the file specified.");
    EXPECT_STREQ(Registry_errorText(ERROR_MORE_DATA), "More data is available.");
    EXPECT_STREQ(Registry_errorText(ERROR_NO_MORE_ITEMS), "No more data is available.");
}

TEST_F(RegistryTest, EnumeratesSubkeysByNameAndValuesInCreationOrder) {
    for (const char* name : {"b", "A", "c"}) create((std::string("SOFTWARE\\Corvane\\") + name).c_str());
    RegKey* base = open("SOFTWARE\\Corvane\\");
    // Subkeys come back ordered by name, whatever order they were made in.
    EXPECT_EQ(subkeys(base), (std::vector<std::string>{"A", "b", "c"}));

    // A two-byte buffer holds the one-letter name "A" plus its NUL; a size of 1 does not.
    char small[2];
    uint32_t n = sizeof small;
    EXPECT_EQ(Registry_enumKey(base, 0, small, &n), ERROR_SUCCESS);  // "A" and its NUL fit
    n = 1;
    EXPECT_EQ(Registry_enumKey(base, 0, small, &n), ERROR_MORE_DATA);
    n = sizeof small;
    // Index 3 is one past the three subkeys.
    EXPECT_EQ(Registry_enumKey(base, 3, small, &n), ERROR_NO_MORE_ITEMS);

    RegKey* key = open("SOFTWARE\\Corvane\\b", KEY_ALL_ACCESS);
    for (const char* name : {"zeta", "Alpha", "mid"}) set(key, name, REG_SZ, kMin);
    set(key, "ALPHA", REG_DWORD, std::string(4, '\0'));
    EXPECT_EQ(values(key), (std::vector<std::string>{"zeta", "Alpha", "mid"}));

    char name[16];
    uint32_t nameSize = sizeof name, type = 0, size = 2;
    unsigned char data[2];
    // A two-byte data buffer is too small for the four-byte DWORD, so the needed size comes back.
    EXPECT_EQ(Registry_enumValue(key, 0, name, &nameSize, &type, data, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 4u);
}

TEST_F(RegistryTest, DeleteKeyRefusesKeysWithSubkeysAndTheRoot) {
    RegKey* leaf = create("SOFTWARE\\Corvane\\Shop");
    set(leaf, "properties_file", REG_SZ, kMin);

    // A key that still has a subkey is refused with ERROR_ACCESS_DENIED and left in place.
    EXPECT_EQ(Registry_deleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane"), ERROR_ACCESS_DENIED);
    EXPECT_NE(open("SOFTWARE\\Corvane\\Shop"), nullptr);
    // An empty path names the root itself, which can never be deleted.
    EXPECT_EQ(Registry_deleteKey(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED);

    // The delete path matches without regard to case, like every other path.
    EXPECT_EQ(Registry_deleteKey(HKEY_LOCAL_MACHINE, "software\\corvane\\SHOP"), ERROR_SUCCESS);
    EXPECT_EQ(open("SOFTWARE\\Corvane\\Shop"), nullptr);
    EXPECT_EQ(Registry_deleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane"), ERROR_SUCCESS);

    // Made again, the key starts empty.
    RegKey* fresh = create("SOFTWARE\\Corvane\\Shop");
    EXPECT_TRUE(values(fresh).empty());
    EXPECT_EQ(Registry_deleteValue(fresh, "properties_file"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, HostileNamesStayInsideTheHive) {
    // Dot names, slashes, tabs and newlines stay parts of one key name, because only the backslash
    // separates components; 255 characters is accepted as a name length.
    const std::vector<std::string> names = {"..", ".", "../../escape", "/etc", "a/b", "x\ty\nkey\tInjected",
                                            std::string(255, 'n')};
    for (const std::string& name : names) {
        RegKey* key = create(("SOFTWARE\\" + name).c_str());
        ASSERT_NE(key, nullptr) << name;
        set(key, ("v\n" + name).c_str(), REG_SZ, "\nkey\tEvil\nvalue\tx\tsz\ty\n");
    }
    RegKey* parent = nullptr;
    // A 256-character name is one over the length accepted above and is rejected.
    EXPECT_EQ(Registry_createKey(HKEY_LOCAL_MACHINE, ("SOFTWARE\\" + std::string(256, 'n')).c_str(),
                                 KEY_ALL_ACCESS, &parent, nullptr),
              ERROR_INVALID_PARAMETER);

    // Nothing was written outside the registry folder, and nothing there but
    // the hive and its lock.
    std::vector<std::string> files;
    // Walks base_, the parent of VL_ROOT, so a file written beside the state folder would be
    // listed too.
    for (const auto& entry : fs::recursive_directory_iterator(base_))
        files.push_back(fs::relative(entry.path(), base_));
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"state", "state/registry", "state/registry/HKLM.hive",
                                               "state/registry/HKLM.lock"}));

    // Every name reads back exactly, and the injected text stayed data.
    RegKey* software = open("SOFTWARE");
    std::vector<std::string> expected = names;
    // Subkeys enumerate by name, so the created names are sorted before the comparison.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(subkeys(software), expected);
    for (const std::string& name : names) {
        RegKey* key = open(("SOFTWARE\\" + name).c_str());
        ASSERT_NE(key, nullptr) << name;
        EXPECT_EQ(values(key), std::vector<std::string>{"v\n" + name});
        EXPECT_EQ(get(key, ("v\n" + name).c_str()).second, "\nkey\tEvil\nvalue\tx\tsz\ty\n");
        EXPECT_TRUE(subkeys(key).empty());
    }
}

TEST_F(RegistryTest, DamagedHiveIsReportedAndLeftAlone) {
    set(create("SOFTWARE\\Keep"), "v", REG_SZ, kMin);
    // The hive text holding one key and value, used as the base for both kinds of damage.
    std::string good = vltest::read_text(hive());
    // A cut-off hive (no final line end) and an unknown record.
    for (const std::string& damaged : {good.substr(0, good.size() - 1), good + "bogus\tline\n"}) {
        std::ofstream(hive(), std::ios::trunc) << damaged;
        RegKey* key = nullptr;
        // Reads and writes both report ERROR_BADDB.
        EXPECT_EQ(Registry_openKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Keep", KEY_READ, &key), ERROR_BADDB);
        EXPECT_EQ(Registry_createKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\New", KEY_ALL_ACCESS, &key, nullptr),
                  ERROR_BADDB);
        // The hive must be left byte for byte as damaged, neither repaired nor rewritten.
        EXPECT_EQ(vltest::read_text(hive()), damaged);
    }
}

// Two processes: one rewrites a value while the other reads it, and both add
// values of their own. Reads always see a whole value and no update is lost.
TEST_F(RegistryTest, ProcessesSeeWholeValuesAndKeepEachOthersChanges) {
    RegKey* key = create("SOFTWARE\\Shared");
    // The two sizes differ, so a torn read shows up as content that matches neither.
    const std::string small(5000, 'a'), large(7000, 'b');
    set(key, "v", REG_BINARY, small);
    const int rounds = 40;

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        RegKey* k = nullptr;
        // A failed open sets bad to 1, which skips the loop and becomes the exit status.
        int bad = Registry_openKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared", KEY_ALL_ACCESS, &k) != ERROR_SUCCESS;
        for (int i = 0; i < rounds && !bad; ++i) {
            // The child alternates sizes each round while the parent keeps reading.
            const std::string& data = (i % 2) ? small : large;
            bad |= Registry_setValue(k, "v", REG_BINARY, data.data(), (uint32_t)data.size()) != ERROR_SUCCESS;
            std::string name = "child" + std::to_string(i);
            // Each round also adds a value name that no other round or process uses.
            bad |= Registry_setValue(k, name.c_str(), REG_SZ, "c", 2) != ERROR_SUCCESS;
        }
        // _exit skips destructors and atexit handlers, so the child never runs the fixture's
        // TearDown, which would remove the folder the parent still uses.
        _exit(bad);
    }

    // Opened after the fork, so only the parent uses this handle.
    RegKey* reader = open("SOFTWARE\\Shared", KEY_ALL_ACCESS);
    // No early return: the child is always waited for.
    for (int i = 0; i < rounds; ++i) {
        // get retries on ERROR_MORE_DATA, so a value growing from 5000 to 7000 bytes between its
        // two calls is not a failure.
        auto [rc, data] = get(reader, "v");
        EXPECT_EQ(rc, ERROR_SUCCESS);
        EXPECT_TRUE(data == small || data == large) << "size " << data.size();
        std::string name = "parent" + std::to_string(i);
        EXPECT_EQ(Registry_setValue(reader, name.c_str(), REG_SZ, "p", 2), ERROR_SUCCESS);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // All 40 child and 40 parent names must exist, so no process's write dropped the other's
    // changes.
    for (int i = 0; i < rounds; ++i) {
        EXPECT_EQ(get(reader, ("child" + std::to_string(i)).c_str()).first, ERROR_SUCCESS) << i;
        EXPECT_EQ(get(reader, ("parent" + std::to_string(i)).c_str()).first, ERROR_SUCCESS) << i;
    }
}

TEST_F(RegistryTest, BadHandlesAndArguments) {
    RegKey* key = nullptr;
    EXPECT_EQ(Registry_openKey(nullptr, "x", KEY_READ, &key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Registry_queryValue(nullptr, "x", nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Registry_closeKey(nullptr), ERROR_INVALID_HANDLE);
    // Closing the predefined root handle succeeds and leaves it usable, as the create on the next
    // line shows.
    EXPECT_EQ(Registry_closeKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);  // stays usable
    RegKey* k = create("SOFTWARE\\Args");
    // Null data with a nonzero size is rejected.
    EXPECT_EQ(Registry_setValue(k, "v", REG_SZ, nullptr, 3), ERROR_INVALID_PARAMETER);
    // An empty value name sets the key's default value, which a null name reads back.
    EXPECT_EQ(Registry_setValue(k, "", REG_SZ, "d", 2), ERROR_SUCCESS);  // the default value
    EXPECT_EQ(get(k, nullptr).second, std::string("d\0", 2));
}

}  // namespace
