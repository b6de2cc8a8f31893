/*
 * Builds and holds the engine's two TLS library contexts from settings kept in shared texts and
 * atomics. HTTPSContext_load clears the library error queue and the failure text, then runs
 * initialize (server context, certificate, key, random seed, client context) and then loadDh,
 * which needs the server context that initialize stored. Each failing step logs the queue through
 * HTTPSContext_printErrors and records its message for HTTPSContext_failure. The contexts sit in
 * atomic pointers, so readers load them while HTTPSContext_freeContext swaps them out.
 */
#include "HTTPSContext.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <string>

#include "CVLog.h"
#include "VLProcess.h"

static const char* MOD = "HTTPSContext";

HTTPSContext* HTTPSContext_new() {
    HTTPSContext* c = new (std::nothrow) HTTPSContext();
    if (!c) CVLog_osError(1501, ENOMEM, MOD, "new", "allocation error");
    return c;
}

void HTTPSContext_delete(HTTPSContext* c) { delete c; }

void HTTPSContext_freeContext(HTTPSContext* c) {
    if (!c) return;
    // exchange takes each pointer and leaves null in one step, so a second call finds null and
    // frees nothing twice.
    SSL_CTX* ctx = c->context.exchange(nullptr);
    if (ctx) SSL_CTX_free(ctx);
    ctx = c->clientContext.exchange(nullptr);
    if (ctx) SSL_CTX_free(ctx);
}

SSL_CTX* HTTPSContext_getContext(const HTTPSContext* c) { return c ? c->context.load() : nullptr; }
SSL_CTX* HTTPSContext_getClientContext(const HTTPSContext* c) { return c ? c->clientContext.load() : nullptr; }

namespace {

std::string g_failure;  // written on the main thread at start-up only

// Common exit for a failed step: logs and empties the error queue, remembers text, and yields 0
// for the caller to return.
int fail(const char* function, const char* text) {
    HTTPSContext_printErrors(MOD, function, text);
    g_failure = text;
    return 0;
}

// Only current protocol versions, on both sides.
bool limit_versions(SSL_CTX* ctx) {
    return SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
           SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) == 1;
}

int make_client_context(HTTPSContext* c) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) return fail("initialize", "Unable to create new context");
    // Stored before further setup, so an early failure leaves the context in c, to be freed by the
    // next HTTPSContext_freeContext.
    c->clientContext = ctx;
    if (!limit_versions(ctx)) return fail("initialize", "Unable to set the protocol versions");
    // With a null callback the library's own chain check decides, and a failed check ends the
    // handshake.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    const char* ca = HTTPSContext_getCaCertFile(c);
    if (ca) {
        if (SSL_CTX_load_verify_locations(ctx, ca, nullptr) != 1) return fail("initialize", "Couldn't read CA cert file");
    } else if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
        return fail("initialize", "Couldn't load the system's CA certificates");
    }
    return 1;
}

}  // namespace

const char* HTTPSContext_failure() { return g_failure.c_str(); }

int HTTPSContext_passphraseCallback(char* buf, int size, int, void* userdata) {
    const auto* pass = static_cast<const std::string*>(userdata);
    // Returning 0 tells the library no pass phrase is available, which makes reading an encrypted
    // key fail.
    if (!pass || !buf || size <= 0) return 0;
    // A pass phrase the buffer cannot hold whole is not cut: it would only
    // be a wrong one.
    if ((size_t)size < pass->size() + 1) return 0;
    // With size 10 and the pass phrase "secret", 7 bytes fit with the terminator and 6 is
    // returned; a 10-character pass phrase needs 11 bytes and gets 0.
    memcpy(buf, pass->c_str(), pass->size() + 1);
    return (int)pass->size();
}

int HTTPSContext_initialize(HTTPSContext* c, const char* passphrase) {
    if (!c) return 0;
    // Loads the library's error texts so HTTPSContext_printErrors can show readable reasons.
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    HTTPSContext_freeContext(c);  // a second load starts afresh
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) return fail("initialize", "Unable to create new context");
    // Stored before further setup, so an early failure leaves it in c for the next
    // HTTPSContext_freeContext, which the following initialize also calls.
    c->context = ctx;
    if (!limit_versions(ctx)) return fail("initialize", "Unable to set the protocol versions");
    // Browsers often close a keep-alive connection without a close_notify:
    // that is the end of the data, not an error line per connection. HTTP's
    // own framing tells a cut answer from a whole one.
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    const char* cert = HTTPSContext_getCertFile(c);
    // The chain file gives the certificate and any intermediates; a missing setting fails the same
    // way as an unreadable file.
    if (!cert || SSL_CTX_use_certificate_chain_file(ctx, cert) != 1) return fail("initialize", "Couldn't read cert file");
    // The pass phrase lives only while the key is read: it is not kept.
    std::string pass = passphrase ? passphrase : "";
    SSL_CTX_set_default_passwd_cb(ctx, HTTPSContext_passphraseCallback);
    // With no pass phrase the callback gets null and returns 0, so only an unencrypted key can
    // load.
    SSL_CTX_set_default_passwd_cb_userdata(ctx, passphrase ? &pass : nullptr);
    const char* key = HTTPSContext_getKeyFile(c);
    // Without a key file the key is read from the certificate file, which must then hold both.
    int keyOk = SSL_CTX_use_PrivateKey_file(ctx, key ? key : cert, SSL_FILETYPE_PEM);
    // Cleared at once so the callback can no longer reach pass, a local that ends with this call;
    // the wipe then clears its bytes before the string is freed.
    SSL_CTX_set_default_passwd_cb_userdata(ctx, nullptr);
    OPENSSL_cleanse(pass.data(), pass.size());
    if (keyOk != 1) return fail("initialize", "Unable to read key file");
    // Confirms that the key belongs to the certificate loaded above.
    if (SSL_CTX_check_private_key(ctx) != 1) return fail("initialize", "Check key failed");
    // Handled apart from fail(), since HTTPSContext_seedRandom has already logged and emptied the
    // library's error queue.
    if (!HTTPSContext_seedRandom(c)) {
        CVLog_error(MOD, "initialize", "seed random failed");
        g_failure = "seed random failed";
        return 0;
    }
    // The client context is made last, so its failure still leaves a complete server context
    // stored.
    return make_client_context(c);
}

// The parameters of the DH file when one is set and loads; otherwise the
// library picks parameters matching the certificate's strength (a fixed
// 1024-bit group is below the library's security level).
int HTTPSContext_loadDh(HTTPSContext* c) {
    // Needs the server context made by HTTPSContext_initialize; without it nothing is set and 0
    // comes back.
    SSL_CTX* ctx = HTTPSContext_getContext(c);
    if (!ctx) return 0;
    const char* file = HTTPSContext_getDhFile(c);
    if (file) {
        EVP_PKEY* dh = nullptr;
        if (BIO* bio = BIO_new_file(file, "r")) {
            dh = PEM_read_bio_Parameters(bio, nullptr);
            BIO_free(bio);
        }
        // On success the context takes dh; on any failure it is freed here, and EVP_PKEY_free
        // accepts null when the file could not be read.
        if (dh && SSL_CTX_set0_tmp_dh_pkey(ctx, dh) == 1) {
            if (vl_log_at(2)) CVLog_msg(MOD, "loadDh", "Loaded DH parameters: %s", file);
            return 1;
        }
        EVP_PKEY_free(dh);
        HTTPSContext_printErrors(MOD, "loadDh", "DH set params failed, using automatic parameters");
    }
    if (SSL_CTX_set_dh_auto(ctx, 1) != 1) {
        CVLog_error(MOD, "loadDh", "DH set params failed");
        g_failure = "DH set params failed";
        return 0;
    }
    return 1;
}

int HTTPSContext_seedRandom(HTTPSContext* c) {
    if (!c) return 0;
    const char* file = HTTPSContext_getRandomFile(c);
    if (file) {
        // Reads at most 1048576 bytes; a set file that yields nothing fails without falling back
        // to the system source.
        if (RAND_load_file(file, 1048576) > 0) {
            if (vl_log_at(2)) CVLog_msg(MOD, "seedRandom", "Loaded random: %s", file);
            return 1;
        }
        HTTPSContext_printErrors(MOD, "seedRandom", "Couldn't load randomness");
        return 0;
    }
    // The library seeds itself from the system's random source.
    if (RAND_status() != 1) {
        HTTPSContext_printErrors(MOD, "seedRandom", "Couldn't load randomness");
        return 0;
    }
    if (vl_log_at(2)) CVLog_msg(MOD, "seedRandom", "Loaded system random");
    return 1;
}

int HTTPSContext_load(HTTPSContext* c, const char* passphrase) {
    // Cleared first so the text from an earlier load does not survive into this one.
    g_failure.clear();
    if (!c) return -20;
    // Emptied so the errors printed during this load belong to it.
    ERR_clear_error();
    // Every failure gives -20; the failing step is named by HTTPSContext_failure.
    if (!HTTPSContext_initialize(c, passphrase) || !HTTPSContext_loadDh(c)) return -20;
    return 0;
}

static bool valid_port(int port) { return port >= 1 && port <= 65535; }

int HTTPSContext_verifyObject(const HTTPSContext* c) {
    if (!c) return 0;
    int ok = 1;
    // Each check runs and logs on its own, so one call reports every problem instead of only the
    // first.
    if (!valid_port(c->listenPort)) {
        CVLog_error(MOD, "verifyObject", "Invalid SSL listen port: %d", c->listenPort.load());
        ok = 0;
    }
    if (!valid_port(c->serverPort)) {
        CVLog_error(MOD, "verifyObject", "Invalid SSL web server port: %d", c->serverPort.load());
        ok = 0;
    }
    const char* cert = CVSharedText_get(&c->certFile);
    if (!cert || !*cert) {
        CVLog_error(MOD, "verifyObject", "Missing SSL certifcate file");
        ok = 0;
    }
    return ok;
}

void HTTPSContext_setListenPort(HTTPSContext* c, int port) {
    if (c) c->listenPort = port;
}
unsigned short HTTPSContext_getListenPort(const HTTPSContext* c) {
    // The getters cast to 16 bits: a configured 70000 would read as 4464, which is why
    // HTTPSContext_verifyObject checks the stored int.
    return c ? static_cast<unsigned short>(c->listenPort.load()) : 0;
}
void HTTPSContext_setServerPort(HTTPSContext* c, int port) {
    if (c) c->serverPort = port;
}
unsigned short HTTPSContext_getServerPort(const HTTPSContext* c) {
    return c ? static_cast<unsigned short>(c->serverPort.load()) : 0;
}
void HTTPSContext_setBufferSize(HTTPSContext* c, int size) {
    if (c) c->bufferSize = size;
}
int HTTPSContext_bufferSize(const HTTPSContext* c) { return c ? c->bufferSize.load() : 0; }

static int set_text(HTTPSContext* c, CVSharedText* field, const char* text, const char* function) {
    if (!c) return 0;
    // An empty text is stored as none, clearing the setting; a null c returns 0 before field is
    // touched.
    if (!CVSharedText_set(field, text && *text ? text : nullptr)) {
        CVLog_osError(1502, ENOMEM, MOD, function, "allocation error");
        return 0;
    }
    return 1;
}

int HTTPSContext_setListenIpAddress(HTTPSContext* c, const char* ip) {
    // A null text is refused here rather than clearing; only the key-file setter passes null
    // through, which clears it.
    return ip ? set_text(c, c ? &c->listenIp : nullptr, ip, "setListenIpAddress") : 0;
}
int HTTPSContext_setCertFile(HTTPSContext* c, const char* file) {
    return file ? set_text(c, c ? &c->certFile : nullptr, file, "setCertFile") : 0;
}
int HTTPSContext_setCertifcateKeyFile(HTTPSContext* c, const char* file) {
    return set_text(c, c ? &c->keyFile : nullptr, file, "setCertifcateKeyFile");
}
int HTTPSContext_setCaCertFile(HTTPSContext* c, const char* file) {
    return file ? set_text(c, c ? &c->caCertFile : nullptr, file, "setCaCertFile") : 0;
}
int HTTPSContext_setDhFile(HTTPSContext* c, const char* file) {
    return file ? set_text(c, c ? &c->dhFile : nullptr, file, "setDhFile") : 0;
}
int HTTPSContext_setRandomFile(HTTPSContext* c, const char* file) {
    return file ? set_text(c, c ? &c->randomFile : nullptr, file, "setRandomFile") : 0;
}

const char* HTTPSContext_getListenIpAddress(const HTTPSContext* c) { return c ? CVSharedText_get(&c->listenIp) : nullptr; }
const char* HTTPSContext_getCertFile(const HTTPSContext* c) { return c ? CVSharedText_get(&c->certFile) : nullptr; }
const char* HTTPSContext_getKeyFile(const HTTPSContext* c) { return c ? CVSharedText_get(&c->keyFile) : nullptr; }
const char* HTTPSContext_getCaCertFile(const HTTPSContext* c) { return c ? CVSharedText_get(&c->caCertFile) : nullptr; }
const char* HTTPSContext_caCertPath(const HTTPSContext* c) { return c ? CVSharedText_get(&c->caCertPath) : nullptr; }
const char* HTTPSContext_getDhFile(const HTTPSContext* c) { return c ? CVSharedText_get(&c->dhFile) : nullptr; }
const char* HTTPSContext_getRandomFile(const HTTPSContext* c) { return c ? CVSharedText_get(&c->randomFile) : nullptr; }

void HTTPSContext_printErrors(const char* module, const char* function, const char* text) {
    unsigned long code;
    const char* file = nullptr;
    int line = 0;
    const char* data = nullptr;
    int flags = 0;
    bool any = false;
    // Each call pops the oldest entry, so the loop ends with the queue empty.
    while ((code = ERR_get_error_all(&file, &line, nullptr, &data, &flags)) != 0) {
        char buf[200];
        // Formats the code into at most 200 bytes, cutting longer texts.
        ERR_error_string_n(code, buf, sizeof buf);
        CVLog_error(module, function, "%s: %s:%s:%d:%s", text, buf, file ? file : "", line,
                    (data && (flags & ERR_TXT_STRING)) ? data : "");
        any = true;
    }
    // Makes sure the failure is logged even when the library queued nothing.
    if (!any) CVLog_error(module, function, "%s (No SSL-specific error)", text);
}
