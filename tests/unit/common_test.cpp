/*
 * Exercises the shared helper routines with GoogleTest: key and identifier generation, the
 * ChaCha20 random byte source, digests and time stamps, wildcard and prefix path matching,
 * install-folder resolution, URL and entity decoding, and small text helpers. Routines that return
 * heap text are passed through take, which frees them. PathsTest points the global vl_app at a
 * fresh CVApp for each test and puts the previous value back afterwards. Tests that touch the disk
 * work in a folder made under /tmp with mkdtemp and delete it with std::filesystem::remove_all.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <openssl/evp.h>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include <sys/stat.h>

#include "CVApp.h"
#include "CVBuffer.h"
#include "InstallLayout.h"
#include "VLCommon.h"
#include "VLProcess.h"
#include "VLRandom.h"

namespace {

// Turns a malloc'd C string from the routine under test into a std::string and frees it. A null
// result becomes "(none)" so a failed comparison still prints something readable, and free on null
// does nothing.
std::string take(char* text) {
    std::string s = text ? text : "(none)";
    free(text);
    return s;
}

// ---- Identifiers and digests ----

TEST(Identifiers, KeysAreStableDigestNames) {
    // Pins the key of a fixed input to an exact text, so any change in how keys are derived fails
    // here; a null input gives null rather than a key.
    EXPECT_EQ(take(generate_key("abc")), "d23c-190_e12896D6=");
    EXPECT_EQ(generate_key(nullptr), nullptr);
    // Each named key accessor must return the same text that generate_key gives for its name.
    EXPECT_EQ(std::string(VLCommon_formIDKey()), take(generate_key("formID")));
    EXPECT_EQ(std::string(VLCommon_cookieIDKey()), take(generate_key("cookieID")));
    EXPECT_EQ(std::string(VLCommon_resourceIDKey()), take(generate_key("resourceID")));
    // The pointers themselves are compared, not the texts, so two calls must hand back the same
    // address.
    EXPECT_EQ(VLCommon_formIDKey(), VLCommon_formIDKey());  // computed once
}

TEST(Identifiers, IdsAreRandomHexOfFixedShape) {
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        // With the argument held fixed, uniqueness across 2000 calls can only come from the random
        // part.
        std::string id = take(generate_id(1));  // the same counter every time
        // Every id is 16 lowercase hex digits, that is 8 bytes; ASSERT stops the loop at the first
        // id of the wrong shape.
        ASSERT_EQ(id.size(), 16u) << id;
        ASSERT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        seen.insert(id);
    }
    // The set only grows on new texts, so 2000 entries means no id repeated.
    EXPECT_EQ(seen.size(), 2000u);
    // Not the digest of the counter that an observer could compute.
    EXPECT_EQ(seen.count("b9a0cac4756fcc0d"), 0u);
}

// Renders bytes as lowercase hex, high nibble first: the byte 0x4a becomes "4a", so n bytes give
// 2n characters.
std::string hex(const uint8_t* p, size_t n) {
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s.push_back(kHex[p[i] >> 4]);
        s.push_back(kHex[p[i] & 15]);
    }
    return s;
}

// Draws n bytes from VLRandom_bytes, which must report 1, and returns them as hex so draws can be
// compared and kept in a set.
std::string draw(size_t n) {
    std::vector<uint8_t> b(n);
    EXPECT_EQ(VLRandom_bytes(b.data(), n), 1);
    return hex(b.data(), n);
}

TEST(Identifiers, TheKeyStreamIsChaCha20) {
    // RFC 8439, 2.3.2.
    uint8_t key[32], out[64];
    for (int i = 0; i < 32; ++i) key[i] = (uint8_t)i;
    const uint8_t nonce[12] = {0, 0, 0, 9, 0, 0, 0, 0x4a, 0, 0, 0, 0};
    // Counter 1 with the ascending key and this nonce; the whole 64-byte block must equal the
    // expected text.
    VLRandom_chachaBlock(key, 1, nonce, out);
    EXPECT_EQ(hex(out, 64),
              "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
              "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e");
    // The same as the library's cipher for another key, counter and nonce.
    for (int i = 0; i < 32; ++i) key[i] = (uint8_t)(0xa5 ^ (i * 7));
    const uint8_t nonce2[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // OpenSSL's EVP_chacha20 takes a 16-byte IV whose first four bytes are the block counter:
    // 12345 is 0x3039, so the bytes are 0x39, 0x30, 0, 0.
    uint8_t iv[16] = {0x39, 0x30, 0, 0};  // counter 12345, little-endian, then the nonce
    memcpy(iv + 4, nonce2, 12);
    // Encrypting 64 zero bytes yields one block of raw keystream, since XOR with zero leaves the
    // keystream unchanged.
    uint8_t zeros[64] = {0}, expected[64];
    int len = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_chacha20(), nullptr, key, iv), 1);
    ASSERT_EQ(EVP_EncryptUpdate(ctx, expected, &len, zeros, 64), 1);
    EVP_CIPHER_CTX_free(ctx);
    // The same counter and nonce computed directly must agree with the library's output byte for
    // byte.
    VLRandom_chachaBlock(key, 12345, nonce2, out);
    EXPECT_EQ(hex(out, 64), hex(expected, 64));
}

TEST(Identifiers, RandomBytesDifferPerDrawThreadAndForkedChild) {
    // Draws of every size, across the generator's refills and reseeds.
    std::set<std::string> seen;
    // Sizes include the neighbours 992 and 993 and one larger than both; all 1800 draws must
    // differ from one another.
    for (size_t n : {8u, 16u, 31u, 992u, 993u, 5000u})
        for (int i = 0; i < 300; ++i) ASSERT_TRUE(seen.insert(draw(n)).second) << n;
    // 1200 draws of 1024 bytes use up about 1.2 MB before the next check.
    for (int i = 0; i < 1200; ++i) draw(1024);  // past a reseed
    EXPECT_TRUE(seen.insert(draw(16)).second);

    std::string a, b;
    // Two threads drawing at the same time must get different 16-byte results.
    std::thread t1([&] { a = draw(16); });
    std::thread t2([&] { b = draw(16); });
    t1.join();
    t2.join();
    EXPECT_NE(a, b);

    // A forked child must not hand out what its parent hands out next.
    int fd[2];
    // The pipe carries the child's bytes back, since after fork the child's memory is its own.
    ASSERT_EQ(pipe(fd), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child draws, writes its 16 bytes and leaves with _exit, so no test teardown or atexit
    // handlers run in the copied process; exit status 1 marks a short write.
    if (pid == 0) {
        uint8_t c[16];
        VLRandom_bytes(c, sizeof c);
        ssize_t w = write(fd[1], c, sizeof c);
        _exit(w == (ssize_t)sizeof c ? 0 : 1);
    }
    // The parent's next draw; a child that kept the parent's generator state unchanged would have
    // drawn these same bytes.
    std::string parent = draw(16);
    uint8_t c[16] = {0};
    ASSERT_EQ(read(fd[0], c, sizeof c), (ssize_t)sizeof c);
    int status = 0;
    // Reaps the child before closing both pipe ends.
    waitpid(pid, &status, 0);
    close(fd[0]);
    close(fd[1]);
    EXPECT_NE(hex(c, 16), parent);
    // A null buffer is refused with 0 instead of being written to.
    EXPECT_EQ(VLRandom_bytes(nullptr, 4), 0);
}

TEST(Identifiers, PasswordDigestAndTimes) {
    // The digest is returned as 32 lowercase hex characters; the empty text still has a digest,
    // while null gives null.
    EXPECT_EQ(take(hashString("abc")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(take(hashString("")), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(hashString(nullptr), nullptr);

    // Only a lower bound is checked, since the value follows the clock.
    EXPECT_GT(next_time_id(), 1600000000);
    // 15 bytes hold 14 digits and the terminating NUL; timestamp_text fills the caller's buffer
    // and returns that same pointer.
    char stamp[15];
    ASSERT_EQ(timestamp_text(stamp), stamp);
    EXPECT_EQ(strlen(stamp), 14u);
    EXPECT_EQ(std::string(stamp).find_first_not_of("0123456789"), std::string::npos);
}

// ---- Wildcard matching ----

struct Match {
    const char* pattern;
    const char* text;
    // 1 when pattern_match must accept the text, 0 when it must refuse it.
    int expect;
};

TEST(PatternMatch, Table) {
    // The table shows the rules: '?' takes one character, '#' one digit, a backslash makes the
    // next '?' or '*' literal, case counts, the match is anchored at both ends with backtracking,
    // and a '?' in the text starts a query that only a final '*' or an escaped '\?' may cover.
    const std::vector<Match> cases = {
        {"/a?c", "/abc", 1},
        {"/img##", "/img12", 1},
        {"/img##", "/img1a", 0},
        {"/img##", "/img123", 0},
        {"a\\?b", "a?b", 1},
        {"a\\?b", "axb", 0},
        {"a\\*", "a*", 1},
        {"a\\*", "ab", 0},
        {"/Shop/*", "/shop/x", 0},
        {"/shop/*", "/shop/a/b.htm", 1},
        {"*.htm", "a.b.htm", 1},
        {"##", "12", 1},
        {"##", "1", 0},
        {"/", "/", 1},
        {"/index*", "/index.html", 1},
        {"/Index.html", "/index.html", 0},
        // Anchored: an open "*" at the end of the text is no match.
        {"a*x", "a", 0},
        {"/img/*.gif", "/img/", 0},
        {"/img/*.gif", "/img/a.gif", 1},
        {"/img/*.gif", "/img/a.gif.bak", 0},
        // Backtracking: a "*" does not stop at the first candidate.
        {"/a/*.htm", "/a/x.htm.htm", 1},
        {"/a*b*c", "/aXbYbZc", 1},
        {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 0},
        // Query text cannot complete a pattern about the path.
        {"/shop/*.htm", "/shop/admin.asp?x=.htm", 0},
        {"/shop/*.htm", "/shop/a.htm?x=1", 0},
        {"/a?b", "/a?b", 0},
        {"/", "/?a=1", 0},
        // A final "*" covers the rest, query included; "\?" names one.
        {"/index*", "/index.html?x=1", 1},
        {"/find\\?q=*", "/find?q=a?b", 1},
        {"/find\\?q=#", "/find?q=7", 1},
        // "*" after "#" spans digits only.
        {"/img#*", "/img123", 1},
        {"/img#*", "/img12a", 0},
        {"/img#*.gif", "/img12.gif", 1},
        {"/img#?*", "/img1x-y", 1},
        {"", "", 1},
        {"", "a", 0},
    };
    // pattern_match takes the pattern first and the text second; the failure message prints both.
    for (const Match& c : cases)
        EXPECT_EQ(pattern_match(c.pattern, c.text), c.expect) << c.pattern << " vs " << c.text;
    // Null on either side never matches.
    EXPECT_EQ(pattern_match(nullptr, "a"), 0);
    EXPECT_EQ(pattern_match("a", nullptr), 0);
    // matches_pattern takes its arguments the other way round, text first and pattern second.
    EXPECT_EQ(matches_pattern("/abc", "/a?c"), 1);
}

TEST(PatternMatch, DirectoryPrefix) {
    // A pattern also matches as a directory prefix when the text equals it or goes on with '/' or
    // '?': "/images" fails against "/imagesold/x" because 'o' follows. Wildcard patterns see only
    // the path, so "/img?" accepts "/img1?x" through the path "/img1".
    const std::vector<Match> cases = {
        {"/images/", "/images/logo.gif", 1},
        {"/img*", "/images/logo.gif", 0},
        {"/images", "/images/a.gif", 1},
        {"/images", "/images", 1},
        {"/images", "/images?x=1", 1},
        {"/images", "/imagesold/x", 0},
        {"/images", "/Images/logo.gif", 0},
        {"/", "/anything", 1},
        {"/docs/*.pdf", "/docs/a.pdf", 1},
        // The query never decides, for wildcards and prefixes alike.
        {"/images/*.gif", "/images/a.gif?anything", 1},
        {"/images/*.gif", "/images/a.png?x=.gif", 0},
        {"/images/a.gif", "/images/a.gif?v=2", 1},
        {"/images", "/images?x=/../admin", 1},
        {"/img?", "/img1?x", 1},
        {"/img?", "/img?", 0},
    };
    // matches_pattern_or_prefix also takes the text first and the pattern second.
    for (const Match& c : cases)
        EXPECT_EQ(matches_pattern_or_prefix(c.text, c.pattern), c.expect) << c.pattern << " vs " << c.text;
}

// ---- Paths ----

class PathsTest : public ::testing::Test {
protected:
    // Keeps the global vl_app for TearDown and parses a fixed argv[0], so every path below starts
    // from /opt/vl/bin/.
    void SetUp() override {
        saved = vl_app;
        app = CVApp_new();
        ASSERT_NE(app, nullptr);
        ASSERT_EQ(CVApp_parseArgv0(app, "/opt/vl/bin/vl"), 1);
        vl_app = app;
    }
    void TearDown() override {
        // Restores the global before deleting the app, so vl_app never points at freed memory.
        vl_app = saved;
        CVApp_delete(app);
    }
    // Takes ownership of b: reads its text, deletes it, and reports a null buffer as "(none)".
    static std::string text_of(CVBuffer* b) {
        std::string s = b ? CVBuffer_text(b) : "(none)";
        CVBuffer_delete(b);
        return s;
    }
    CVApp* saved = nullptr;
    CVApp* app = nullptr;
};

TEST_F(PathsTest, LearnedDataFolderFollowsInstance) {
    // With no instance set, learned data lies in sbm under the program's folder.
    EXPECT_EQ(text_of(buffer_with_prefix("sbmd.dat")), "/opt/vl/bin/sbm/sbmd.dat");
    CVApp_setInstance(app, "vl");
    // The instance name "vl" gives the same path as no instance at all.
    EXPECT_EQ(text_of(buffer_with_prefix("sbmd.dat")), "/opt/vl/bin/sbm/sbmd.dat");
    CVApp_setInstance(app, "Shop");
    // Any other instance name puts a folder of that name between the program folder and sbm.
    EXPECT_EQ(text_of(buffer_with_prefix("sbmr.dat")), "/opt/vl/bin/Shop/sbm/sbmr.dat");
}

TEST_F(PathsTest, PageFilesStayInTheirFolder) {
    // A program directory with pages of its own serves them.
    char tmpl[] = "/tmp/vl-pages-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    ASSERT_EQ(mkdir((dir + "/html").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/html/images").c_str(), 0755), 0);
    // The program directory now holds html and html/images, so its own pages are used.
    CVApp_setPath(app, dir.c_str());
    CVBuffer* b = CVBuffer_new();
    ASSERT_EQ(page_file_path(b, "html", "server_info.htm"), b);
    EXPECT_EQ(text_of(b), dir + "/html/server_info.htm");

    b = CVBuffer_new();
    // A backslash in the folder name comes out as '/'.
    ASSERT_EQ(page_file_path(b, "html\\images", "logo.gif"), b);
    EXPECT_EQ(text_of(b), dir + "/html/images/logo.gif");

    // Names that climb out with "..", name a subfolder with either separator, or are empty are
    // refused with null; the caller still owns b and deletes it.
    for (const char* bad : {"../VLProperties.xml", "a/b.gif", "a\\b.gif", "..", ""}) {
        b = CVBuffer_new();
        EXPECT_EQ(page_file_path(b, "html\\images", bad), nullptr) << bad;
        CVBuffer_delete(b);
    }
    b = CVBuffer_new();
    // An empty folder name is refused as well.
    EXPECT_EQ(page_file_path(b, "", "x.htm"), nullptr);
    CVBuffer_delete(b);
    // With the folder gone, the program directory has no pages, so the next lookup falls back to
    // the installed ones.
    std::filesystem::remove_all(dir);

    // Without them (-path naming a data folder), the installed pages.
    b = CVBuffer_new();
    ASSERT_EQ(page_file_path(b, "html", "ssl.htm"), b);
    // InstallLayout_folder ends with '/', because "html/ssl.htm" is appended to it without a
    // separator.
    EXPECT_EQ(text_of(b), InstallLayout_folder() + "html/ssl.htm");
}

// A temporary folder with the folders given made in it.
class InstallLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vl-layout-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        top = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(top); }
    // Each folder is given with a leading '/' and created under top, missing parents included.
    void make(std::initializer_list<const char*> folders) {
        for (const char* f : folders) std::filesystem::create_directories(top + f);
    }
    std::string top;
};

// Installed, the programs lie in "bin" beside the html folder, and the
// folder above is the install folder; elsewhere a program's own folder is.
TEST_F(InstallLayoutTest, InstallFolderOfAProgram) {
    // Only lib/vl has both bin and html, so only its bin counts as an installed program folder.
    make({"/lib/vl/bin", "/lib/vl/html", "/other/bin"});
    // With or without the trailing slash, the answer is the parent of bin, ending in '/'.
    EXPECT_EQ(InstallLayout_installFolder(top + "/lib/vl/bin/"), top + "/lib/vl/");
    EXPECT_EQ(InstallLayout_installFolder(top + "/lib/vl/bin"), top + "/lib/vl/");
    // other/bin has no html beside it, so it is its own install folder.
    EXPECT_EQ(InstallLayout_installFolder(top + "/other/bin/"), top + "/other/bin/");
    EXPECT_EQ(InstallLayout_installFolder(top + "/lib/vl/"), top + "/lib/vl/");
    // Empty input gives empty output.
    EXPECT_EQ(InstallLayout_installFolder(""), "");

    // The engine program is looked for in bin first.
    EXPECT_EQ(InstallLayout_programsOf(top + "/lib/vl"), top + "/lib/vl/");
    { std::ofstream(top + "/lib/vl/bin/vl") << "x"; }
    // Once bin holds a file named vl, programsOf answers bin/; before that it answered the folder
    // itself.
    EXPECT_EQ(InstallLayout_programsOf(top + "/lib/vl"), top + "/lib/vl/bin/");

    // The running program's folder ends in "/".
    std::string self = InstallLayout_programFolder();
    ASSERT_FALSE(self.empty());
    EXPECT_EQ(self.back(), '/');
}

// The instances lie in the install folder, or where its link "instances"
// leads (which need not exist yet); a folder of that name is an instance's.
TEST_F(InstallLayoutTest, DataFolderOfAnInstallation) {
    namespace fs = std::filesystem;
    make({"/usr/lib/vl", "/local/lib/vl/instances"});
    // A real folder named instances is not followed: the data folder stays the install folder.
    EXPECT_EQ(InstallLayout_dataFolder(top + "/local/lib/vl"), top + "/local/lib/vl/");
    EXPECT_EQ(InstallLayout_dataFolder(top + "/usr/lib/vl/"), top + "/usr/lib/vl/");
    // The link points at a folder that does not exist yet; the answer is its target with '/'
    // added.
    fs::create_symlink(top + "/var/lib/vl/instances", top + "/usr/lib/vl/instances");
    EXPECT_EQ(InstallLayout_dataFolder(top + "/usr/lib/vl/"), top + "/var/lib/vl/instances/");
    EXPECT_EQ(InstallLayout_dataFolder(top + "/usr/lib/vl"), top + "/var/lib/vl/instances/");
    fs::remove(top + "/usr/lib/vl/instances");
    // A relative link is resolved from the link's own folder: three levels up from usr/lib/vl is
    // top, then var/lib/vl/instances, and its own trailing '/' is not doubled.
    fs::create_symlink("../../../var/lib/vl/instances/", top + "/usr/lib/vl/instances");
    EXPECT_EQ(InstallLayout_dataFolder(top + "/usr/lib/vl/"), top + "/var/lib/vl/instances/");
    EXPECT_EQ(InstallLayout_dataFolder(""), "");
}

// ---- Decoding ----

struct Decode {
    const char* in;
    const char* out;
    // 1 when url_decode must return non-null, 0 when it must report an escaped NUL with null.
    int ok;
};

TEST(UrlDecode, Table) {
    // A decoded '%' or '+' comes out preceded by '|', and a '|' before '%' or '+' in the input
    // stays as written, so decoded text never decodes a second time.
    const std::vector<Decode> cases = {
        {"a%20b+c", "a b c", 1},
        {"100%25", "100|%", 1},
        {"100|%", "100|%", 1},
        {"%2B1", "|+1", 1},
        {"a|+b", "a|+b", 1},
        {"%41%4a%4A", "AJJ", 1},
        // Invalid escapes stay as written instead of cutting the text.
        {"50%off", "50%off", 1},
        {"%4", "%4", 1},
        {"%", "%", 1},
        {"%g1x", "%g1x", 1},
        // An escaped NUL is kept visible and reported.
        {"a%00b%41", "a%00bA", 0},
    };
    for (const Decode& c : cases) {
        std::string s = c.in;
        // A writable NUL-terminated copy, since url_decode rewrites its argument in place.
        std::vector<char> buf(s.begin(), s.end());
        buf.push_back('\0');
        char* r = url_decode(buf.data());
        // Even when it returns null, url_decode leaves the decoded text in buf, which the next
        // check compares.
        EXPECT_EQ(r != nullptr, c.ok == 1) << c.in;
        EXPECT_STREQ(buf.data(), c.out) << c.in;
        // Decoding twice changes nothing more.
        if (c.ok) {
            std::string once = buf.data();
            EXPECT_STREQ(url_decode(buf.data()), once.c_str()) << c.in;
        }
    }
    EXPECT_EQ(url_decode(nullptr), nullptr);
}

TEST(UrlDecode, CountedFormsKeepEmbeddedBytes) {
    char data[] = {'a', '\0', 'b', '%', '4', '1', '+', 'X'};
    size_t n = sizeof data;
    // url_decode_n decodes in place and updates n: of 8 bytes, "%41" shrinks to 'A' and '+'
    // becomes a blank, so 6 remain, the embedded NUL among them.
    EXPECT_EQ(url_decode_n(data, &n), 1);
    ASSERT_EQ(n, 6u);
    EXPECT_EQ(std::string(data, n), std::string("a\0bA X", 6));

    std::string s = "x=%00&y=%2e";
    // url_decode_string reports an escaped NUL with 0, keeps it as "%00" and still decodes the
    // rest.
    EXPECT_EQ(url_decode_string(s), 0);
    EXPECT_EQ(s, "x=%00&y=.");
    std::string t = "q=a%26b";
    // A clean decode returns 1.
    EXPECT_EQ(url_decode_string(t), 1);
    EXPECT_EQ(t, "q=a&b");
}

TEST(DecodeEntities, Table) {
    // Named references count case: "&GT;" and "&Quot;" decode but "&EACUTE;" does not. Numbers in
    // decimal or hex become UTF-8, while zero, a surrogate, anything above 0x10FFFF and an
    // overlong digit run stay literal.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"a&amp;b", "a&b"},
        {"x&#65;y", "xAy"},
        {"&#x41;&#X62;", "Ab"},
        {"&lt;&GT;&Quot;&apos;", "<>\"'"},
        {"a&nbsp;b", "a\xC2\xA0" "b"},
        {"&eacute;&Eacute;&yuml;", "\xC3\xA9\xC3\x89\xC3\xBF"},
        {"&#8364;&euro;", "\xE2\x82\xAC\xE2\x82\xAC"},
        {"&#x1F600;", "\xF0\x9F\x98\x80"},
        {"&&lt;", "&<"},
        // Unknown or malformed references stay literal and never cut the text.
        {"Q&A; x", "Q&A; x"},
        {"&bogus;tail", "&bogus;tail"},
        {"&EACUTE;", "&EACUTE;"},
        {"&amp", "&amp"},
        {"&#;&#x;&#12a;", "&#;&#x;&#12a;"},
        {"a&#0;b", "a&#0;b"},
        {"&#xD800;", "&#xD800;"},
        {"&#x110000;&#99999999999999999999;", "&#x110000;&#99999999999999999999;"},
    };
    // Standard output is captured to show that decoding prints nothing, even for malformed input.
    testing::internal::CaptureStdout();
    for (const auto& [in, out] : cases) {
        // The copy includes the terminating NUL because decode_entities works in place.
        std::vector<char> buf(in, in + strlen(in) + 1);
        EXPECT_STREQ(decode_entities(buf.data()), out) << in;
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(decode_entities(nullptr), nullptr);
}

// ---- Small routines ----

TEST(SmallRoutines, NumbersAndTexts) {
    // hex_pair skips a leading '%', reads up to two hex digits and stops at the first other
    // character: "%4z" gives 4, "zz" gives 0.
    EXPECT_EQ(hex_pair("%41"), 0x41);
    EXPECT_EQ(hex_pair("4"), 4);
    EXPECT_EQ(hex_pair("%4z"), 4);
    EXPECT_EQ(hex_pair("zz"), 0);

    // number_after_dash reads the integer after the dash, skipping blanks and stopping at the
    // first non-digit; no dash gives 0.
    EXPECT_EQ(number_after_dash("vX-1"), 1);
    EXPECT_EQ(number_after_dash("id- 42z"), 42);
    EXPECT_EQ(number_after_dash("none"), 0);

    // find_refresh_url returns the text after "URL=" or "url="; the mixed form "Url=" is not found
    // and gives null.
    EXPECT_STREQ(find_refresh_url("5; URL=/next.htm"), "/next.htm");
    EXPECT_STREQ(find_refresh_url("0;url=/y"), "/y");
    EXPECT_EQ(find_refresh_url("5;Url=/x"), nullptr);

    // Method names are accepted in lower case too; unknown and null names fall to METHOD_OTHER.
    EXPECT_EQ(method_kind("post"), METHOD_POST);
    EXPECT_EQ(method_kind("OPTIONS"), METHOD_OPTIONS);
    EXPECT_EQ(method_kind("PATCH"), METHOD_OTHER);
    EXPECT_EQ(method_kind(nullptr), METHOD_OTHER);

    EXPECT_EQ(has_query("/a?b"), 1);
    EXPECT_EQ(has_query("/a"), 0);
    // A writable array, since to_lower changes it in place and returns it.
    char word[] = "MiXeD-1";
    EXPECT_STREQ(to_lower(word), "mixed-1");
    // Any nonzero value gives "True", not just 1.
    EXPECT_STREQ(bool_text(2), "True");
    EXPECT_STREQ(bool_text(0), "False");
}

TEST(SmallRoutines, HtmlEscapeChar) {
    const std::vector<std::pair<int, const char*>> cases = {
        {'\t', "&#9;"}, {'\n', "&#10;"}, {'"', "&quot;"}, {'&', "&amp;"}, {'<', "&lt;"},
        {'>', "&gt;"},  {1, "\\1"},      {'a', "a"},      {0xE9, "\xE9"},
    };
    // out must hold the longest form, "&quot;" plus NUL, which is 7 bytes.
    char out[8];
    // Tab and newline become numeric references, markup characters named ones, control character 1
    // a backslash form, and bytes above 127 pass through unchanged.
    for (const auto& [c, text] : cases) EXPECT_STREQ(html_escape_char(c, out), text) << c;
}

}  // namespace
