// Submitted form data: the first byte picks URL-encoded or multipart data
// (boundary "B"), the rest is the body. It is stripped of its identifier,
// parsed and validated against a small learned form with a text filter.
//
// Checked: every pair's place in the data holds the pair's value as sent
// (decoded to it for URL-encoded data), and data rebuilt after filtering
// parses again into pairs of the same names.
#include <cstdint>
#include <cstring>
#include <string>

#include "HTMLFilterList.h"
#include "HTMLForm.h"
#include "HTMLFormData.h"
#include "fuzz_support.h"

namespace {

HTMLForm make_form() {
    HTMLForm form;
    form.name = "f";
    auto add = [&](const char* name, int type, const char* value, int maxlength) {
        HTMLField f;
        f.name = name;
        f.type = type;
        if (value) f.value = value;
        f.maxlength = maxlength;
        form.fields.push_back(f);
    };
    add("a", HTMLFIELD_TEXT, nullptr, 8);
    add("b", HTMLFIELD_TEXTAREA, nullptr, 0);
    add("h", HTMLFIELD_HIDDEN, "v", 0);
    add("s", HTMLFIELD_SELECT, "1", 0);
    add("s", HTMLFIELD_SELECT, "2", 0);
    add("c", HTMLFIELD_CHECKBOX, "on", 0);
    add("up", HTMLFIELD_FILE, nullptr, 0);
    add("i", HTMLFIELD_IMAGE, nullptr, 0);
    return form;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const HTMLForm learned = [] {
        fuzz::init_process("<validation><char-set field-type=\"TEXT\">&lt;&gt;'</char-set>"
                           "<char-set field-type=\"TEXTAREA\">%&amp;</char-set></validation>");
        return make_form();
    }();
    if (size == 0) return 0;
    const bool multi = data[0] & 1;
    HTMLFormData* fd = HTMLFormData_new();
    FUZZ_CHECK(fd != nullptr);
    if (multi) FUZZ_CHECK(HTMLFormData_set_boundary(fd, "B") == 1);
    FUZZ_CHECK(HTMLFormData_setData(fd, reinterpret_cast<const char*>(data) + 1, size - 1) == 1);
    std::string id;
    HTMLFormData_stripFormID(fd, &id);
    if (HTMLFormData_parse(fd) == 0) {
        const std::string sent(HTMLFormData_data(fd), HTMLFormData_length(fd));
        for (const HTMLFormPair& p : fd->pairs) {
            FUZZ_CHECK_WHY(p.at + p.len <= sent.size(), "a value outside the data");
            if (multi) {
                FUZZ_CHECK_WHY(sent.compare(p.at, p.len, p.value) == 0, "a part's value is not its body");
            } else {
                HTMLFormPairList one;
                const char* why = "";
                std::string text = "x=" + sent.substr(p.at, p.len);
                FUZZ_CHECK(HTMLFormData_parse_urlencoded(text, &one, &why) == 0);
                FUZZ_CHECK_WHY(one.size() == 1 && one[0].value == p.value, "a value is not what was sent");
            }
        }
        std::string names;
        for (const HTMLFormPair& p : fd->pairs) names += p.name + '\n';
        HTMLForm form = learned;
        if (HTMLFormData_validate(fd, &form) == 0) {
            HTMLFormData* again = HTMLFormData_new();
            if (multi) HTMLFormData_set_boundary(again, "B");
            HTMLFormData_setData(again, HTMLFormData_data(fd), HTMLFormData_length(fd));
            FUZZ_CHECK_WHY(HTMLFormData_parse(again) == 0, "rebuilt data does not parse");
            std::string after;
            for (const HTMLFormPair& p : again->pairs) after += p.name + '\n';
            FUZZ_CHECK_WHY(after == names, "rebuilding changed the names");
            HTMLFormData_delete(again);
        }
    }
    HTMLFormData_delete(fd);
    return 0;
}
