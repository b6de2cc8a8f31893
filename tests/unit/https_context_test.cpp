/*
 * Tests TLS context setup. The pass-phrase callback copies the phrase only when it fits with its
 * terminator. A certificate file that also holds the key loads into both a server and a client
 * context. DH-parameter and random-seed file settings change what load returns and the failure
 * text. The fixture writes a self-signed certificate and its key into one PEM file in a temporary
 * folder. It frees the contexts and removes the folder after each test.
 */
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "HTTPSContext.h"
#include "vltest_tls.h"

namespace {

TEST(PassphraseCallback, GivesThePhraseWholeOrNothing) {
    std::string pass = "open sesame";
    char buf[64];
    EXPECT_EQ(HTTPSContext_passphraseCallback(buf, sizeof buf, 0, nullptr), 0) << "no pass phrase given";
    // "open sesame" is 11 characters: a size of 11 leaves no room for the terminating zero, so the
    // callback gives 0. A size of 12 gives 11 and a terminated copy.
    EXPECT_EQ(HTTPSContext_passphraseCallback(buf, (int)pass.size(), 0, &pass), 0) << "no room for the end";
    ASSERT_EQ(HTTPSContext_passphraseCallback(buf, (int)pass.size() + 1, 0, &pass), (int)pass.size());
    EXPECT_STREQ(buf, "open sesame");
}

class ContextLoad : public ::testing::Test {
protected:
    std::filesystem::path dir;
    HTTPSContext* ctx = nullptr;
    vltest::SelfSignedCert keys;

    void SetUp() override {
        char tmpl[] = "/tmp/vl-tlsctx-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ctx = HTTPSContext_new();
        // Certificate and key in one file: the key is read from it.
        FILE* f = fopen((dir / "both.pem").c_str(), "w");
        ASSERT_NE(f, nullptr);
        PEM_write_X509(f, keys.cert);
        PEM_write_PrivateKey(f, keys.key, nullptr, nullptr, 0, nullptr, nullptr);
        fclose(f);
        HTTPSContext_setCertFile(ctx, (dir / "both.pem").c_str());
    }
    void TearDown() override {
        HTTPSContext_freeContext(ctx);
        HTTPSContext_delete(ctx);
        std::filesystem::remove_all(dir);
    }
};

TEST_F(ContextLoad, KeyFromTheCertificateFileAndBothContexts) {
    ASSERT_EQ(HTTPSContext_load(ctx, nullptr), 0) << HTTPSContext_failure();
    ASSERT_NE(HTTPSContext_getContext(ctx), nullptr);
    ASSERT_NE(HTTPSContext_getClientContext(ctx), nullptr);
    EXPECT_EQ(SSL_CTX_get_min_proto_version(HTTPSContext_getContext(ctx)), TLS1_2_VERSION);
    // The client context verifies the peer it connects to, while the server context accepts
    // nothing below TLS 1.2.
    EXPECT_EQ(SSL_CTX_get_verify_mode(HTTPSContext_getClientContext(ctx)) & SSL_VERIFY_PEER, SSL_VERIFY_PEER);
    EXPECT_STREQ(HTTPSContext_failure(), "");
}

TEST_F(ContextLoad, SettingsFiles) {
    std::ofstream(dir / "garbage.pem") << "not parameters\n";
    std::ofstream(dir / "random.bin") << std::string(4096, 'r');
    // An unreadable DH file is not a failure (result 0, empty failure text), while a random file
    // that does not exist makes load return -20 with "seed random failed".
    const struct {
        const char* name;
        const char* dh;
        const char* random;
        int result;
        const char* failure;
    } cases[] = {
        {"unreadable DH file: automatic parameters", "garbage.pem", nullptr, 0, ""},
        {"random file", nullptr, "random.bin", 0, ""},
        {"missing random file", nullptr, "none.bin", -20, "seed random failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The context is freed before each case so load builds it again, and a null entry is
        // passed as an empty path, clearing that setting from the case before.
        HTTPSContext_freeContext(ctx);
        HTTPSContext_setDhFile(ctx, c.dh ? (dir / c.dh).c_str() : "");
        HTTPSContext_setRandomFile(ctx, c.random ? (dir / c.random).c_str() : "");
        EXPECT_EQ(HTTPSContext_load(ctx, nullptr), c.result);
        EXPECT_STREQ(HTTPSContext_failure(), c.failure);
    }
}

}  // namespace
