// The console's settings model: the input is loaded as an instance's
// properties file, every section is applied and the document saved. A
// document the model loaded and wrote must load again, every section with
// it. The console reads a document exactly when the engine's reader does.
#include <expat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "MainModule.h"
#include "ModelDialogs.h"
#include "PropXMLObj.h"
#include "RuntimeError.h"
#include "XMLDocument.h"
#include "fuzz_support.h"

namespace {

class QuietDialogs : public ModelDialogs {
public:
    void messageBox(const std::string&, unsigned, const std::string&) override { ++shown; }
    int shown = 0;
};

// Applies every section; false when one of them cannot.
bool apply_all(PropXMLObj& p) {
    try {
        p.Hostcard().apply();
        p.Doorways().apply();
        p.Freefolders().apply();
        p.SMTPAlert().apply();
        p.NetAlert().apply();
        p.Logging().apply();
        p.W3CLogging().apply();
        p.Adv().apply();
        p.SSL().apply();
        p.InputValidation().apply();
        p.Farsteward().apply();
    } catch (const RuntimeError&) {
        return false;
    }
    return true;
}

// A text as a document can hold it: without the control characters XML
// cannot carry, which the model leaves out when it writes.
std::string writable(const std::string& s) {
    std::string out;
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r') out.push_back(c);
    return out;
}

// A list as it reads back: writable texts, the empty ones gone.
std::vector<std::string> writable(const std::vector<std::string>& list) {
    std::vector<std::string> out;
    for (const std::string& s : list)
        if (!writable(s).empty()) out.push_back(writable(s));
    return out;
}

// Whether the engine's reader finds text well-formed: expat as the engine
// runs it (default encoding, the whole text in one piece, final).
bool engine_reads(std::string_view text) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    FUZZ_CHECK(parser != nullptr);
    bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) != XML_STATUS_ERROR;
    XML_ParserFree(parser);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::init_process();
    static QuietDialogs dialogs;
    MainModule().dialogs = &dialogs;
    static const std::string file = fuzz::root() + "/settings.xml";
    FILE* f = fopen(file.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(fwrite(data, 1, size, f) == size);
    FUZZ_CHECK(fclose(f) == 0);

    // A document read from UTF-8 or ISO-8859-1 text (no wide encoding: no
    // NUL byte, no UTF-16 byte-order mark) and saved unchanged is that
    // text, byte for byte.
    std::string_view text(reinterpret_cast<const char*>(data), size);
    XMLDocument plain;
    const bool read = plain.loadText(text);
    FUZZ_CHECK_WHY(read == engine_reads(text), "the console and the engine's reader disagree on a document");
    if (read && text.find('\0') == std::string_view::npos &&
        text.substr(0, 2) != "\xFE\xFF" && text.substr(0, 2) != "\xFF\xFE")
        FUZZ_CHECK_WHY(plain.toText() == text, "an unchanged document is not saved as it was read");

    PropXMLObj props;
    dialogs.shown = 0;
    bool loaded = props.SetXMLFile(file);
    bool clean = loaded && dialogs.shown == 0;
    bool applied = apply_all(props);
    if (!loaded) return 0;
    FUZZ_CHECK(props.save());
    XMLDocument again;
    FUZZ_CHECK_WHY(again.load(file), "a saved document does not parse");
    if (clean && applied) {
        PropXMLObj second;
        FUZZ_CHECK_WHY(second.SetXMLFile(file), "a document the model wrote does not load");
        FUZZ_CHECK(dialogs.shown == 0);
        FUZZ_CHECK(second.Hostcard().WebserverName == writable(props.Hostcard().WebserverName));
        FUZZ_CHECK(second.Doorways().entries == writable(props.Doorways().entries));
        FUZZ_CHECK(second.Adv().HTTPMethods == writable(props.Adv().HTTPMethods));
        FUZZ_CHECK(second.SSL().ListenPort == props.SSL().ListenPort);
        FUZZ_CHECK(second.W3CLogging().RollOverPeriod() == props.W3CLogging().RollOverPeriod());
    }
    return 0;
}
