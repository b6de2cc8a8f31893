/*
 * Keeps the application record: the program's full path, name and directory taken from argv[0], an
 * instance name, a flat list of name/value options taken from the command line, and an atomic stop
 * flag. CVApp_new fills the defaults; CVApp_parseArgv0 and CVApp_parseOptions then fill the
 * record, and CVApp_option answers only after a successful parse. Option texts are heap copies
 * owned by the record and freed by clear_options and CVApp_delete.
 */
#include "CVApp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <new>
#include <string>

#include "CVBuffer.h"

namespace {

// Copies at most max - 1 bytes and always terminates, so max must be at least 1; longer text is
// cut.
void copy_text(char* dst, const char* src, size_t max) {
    size_t n = strnlen(src, max - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

bool add_option(CVApp* app, const char* text) {
    // Grows the array by one slot per call; on failure the old array stays valid and the count is
    // unchanged.
    char** grown = static_cast<char**>(realloc(app->options, sizeof(char*) * (app->optionCount + 1)));
    if (!grown) return false;
    app->options = grown;
    char* copy = strdup(text);
    if (!copy) return false;
    app->options[app->optionCount++] = copy;
    return true;
}

void clear_options(CVApp* app) {
    for (int i = 0; i < app->optionCount; ++i) free(app->options[i]);
    free(app->options);
    app->options = nullptr;
    app->optionCount = 0;
}

}  // namespace

CVApp* CVApp_new() {
    CVApp* app = new (std::nothrow) CVApp();
    if (!app) {
        fprintf(stderr, "ERROR: Allocation error in %s at %d\n", "CVApp", 65);
        return nullptr;
    }
    copy_text(app->instance, "VL", sizeof app->instance);
    app->stopping = 0;
    app->options = nullptr;
    app->optionCount = 0;
    app->parsed = 0;
    return app;
}

void CVApp_delete(CVApp* app) {
    if (!app) return;
    clear_options(app);
    delete app;
}

int CVApp_parseArgv0(CVApp* app, const char* path) {
    if (!app || !path) return 0;
    if (strlen(path) >= 260) {
        fprintf(stderr, "ERROR: argv[0] is too big!\n");
        return 0;
    }
    copy_text(app->programPath, path, sizeof app->programPath);
    copy_text(app->programDir, path, sizeof app->programDir);

    // Program name: the token before an "exe" token, or the last token.
    char work[260];
    // Example: "/opt/bin/server.exe" splits into opt, bin and server; after server the rest is
    // "exe", so the name is server. Without an exe suffix the last token is taken.
    copy_text(work, path, sizeof work);
    char* rest = nullptr;
    char* last = nullptr;
    for (char* tok = CVBuffer_tokenize(work, "\\/.", &rest); tok;
         tok = CVBuffer_tokenize(rest, "\\/.", &rest)) {
        last = tok;
        if (strcasecmp(rest, "exe") == 0) break;
    }
    copy_text(app->programName, last ? last : "", sizeof app->programName);

    // The directory keeps everything up to and including the last backslash, or else the last
    // slash; a bare name gives an empty directory.
    char* cut = strrchr(app->programDir, '\\');
    if (!cut) cut = strrchr(app->programDir, '/');
    if (cut)
        cut[1] = '\0';
    else
        app->programDir[0] = '\0';
    return 1;
}

int CVApp_parseOptions(CVApp* app, int argc, char** argv) {
    if (!app) return 0;
    if (app->parsed) return 1;
    if (argc <= 1) return 1;

    // Example: "-path /srv/app" gives name "path" and value "/srv/app"; the name's first character
    // is dropped as the dash.
    if (argc == 2) {
        // One argument, as a service start passes it: "-name value with blanks".
        const char* arg = argv[1] ? argv[1] : "";
        while (*arg == ' ') ++arg;
        if (*arg == '\0') return 0;
        const char* blank = strchr(arg, ' ');
        std::string name = blank ? std::string(arg, blank - arg) : std::string(arg);
        std::string value = blank ? std::string(blank + 1) : std::string();
        clear_options(app);
        if (!add_option(app, name.c_str() + 1) || !add_option(app, value.c_str())) {
            clear_options(app);
            return 0;
        }
        app->parsed = 1;
        return 1;
    }

    // argv[0] plus name/value pairs makes an odd count, so an even count means a name without a
    // value.
    if (argc % 2 == 0) return 0;
    // Every pair is checked before any is stored, so a malformed list stores nothing.
    for (int i = 1; i < argc; i += 2) {
        if (!argv[i] || argv[i][0] != '-' || !argv[i + 1]) {
            clear_options(app);
            return 0;
        }
    }
    clear_options(app);
    for (int i = 1; i < argc; i += 2) {
        const char* name = argv[i] + 1;
        const char* value = argv[i + 1];
        if (!add_option(app, name) || !add_option(app, value)) {
            clear_options(app);
            return 0;
        }
        // -path also sets the program directory as soon as it is read.
        if (strcasecmp(name, "path") == 0) CVApp_setPath(app, value);
    }
    app->parsed = 1;
    return 1;
}

const char* CVApp_option(CVApp* app, const char* name) {
    if (!app || !name || !app->parsed) return nullptr;
    // Names sit at even indices; the first case-insensitive match wins, and the i + 1 bound keeps
    // an unpaired last name from being read as a value.
    for (int i = 0; i + 1 < app->optionCount; i += 2)
        if (strcasecmp(app->options[i], name) == 0) return app->options[i + 1];
    return nullptr;
}

const char* CVApp_name(CVApp* app) { return app ? app->programName : nullptr; }
const char* CVApp_path(CVApp* app) { return app ? app->programDir : nullptr; }
void CVApp_setPath(CVApp* app, const char* dir) {
    if (!app || !dir) return;
    char text[260];
    // Taking at most 258 bytes leaves room for an added slash and the NUL within 260.
    copy_text(text, dir, 259);
    size_t n = strlen(text);
    if (n == 0 || text[n - 1] != '/') {
        text[n] = '/';
        text[n + 1] = '\0';
    }
    copy_text(app->programDir, text, sizeof app->programDir);
}

const char* CVApp_instance(CVApp* app) { return app ? app->instance : nullptr; }

void CVApp_setInstance(CVApp* app, const char* name) {
    if (app && name) copy_text(app->instance, name, sizeof app->instance);
}

// The atomic lets threads poll the flag while another thread sets it, with no lock.
uint16_t CVApp_isStopping(CVApp* app) { return app ? app->stopping.load() : 0; }
void CVApp_setStopping(CVApp* app, uint16_t value) {
    if (app) app->stopping.store(value);
}
