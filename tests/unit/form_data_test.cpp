// Submitted form data: the two body parsers, the identifier's removal, and
// the validation loop against a learned form.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "CVLog.h"
#include "HTMLFilterList.h"
#include "HTMLForm.h"
#include "HTMLFormData.h"
#include "VLAlertMsg.h"
#include "VLCommon.h"
#include "VLProcess.h"
#include "VLProperties.h"
#include "VLStats.h"
#include "vltest.h"

namespace {

// Flattens parsed pairs into one string so each expected result fits in a table cell: pairs are
// joined by "|" and a part that came with a file name gets "(file)" after its name. For example
// {a=1, b=2} gives "a=1|b=2", and an empty list gives "".
std::string pairs_text(const HTMLFormPairList& pairs) {
    std::string out;
    for (const HTMLFormPair& p : pairs) {
        if (!out.empty()) out += "|";
        out += p.name + (p.file ? "(file)" : "") + "=" + p.value;
    }
    return out;
}

// A null pairs string means the whole body must be refused with 400. Empty segments between
// ampersands are dropped, but a name without "=" still gets an empty value. Escapes that decode to
// NUL, raw tab or newline bytes, "%u" escapes, truncated or bad hex, and ill-formed or overlong
// UTF-8 all refuse the body, whether escaped or sent raw.
TEST(FormDataParse, UrlEncodedIsReadExactlyOrRefused) {
    struct Case {
        const char* text;
        const char* pairs;  // none: refused
    } cases[] = {
        {"a=1&b=2", "a=1|b=2"},
        {"a=1&b", "a=1|b="},
        {"a=1&", "a=1"},
        {"&&a=1", "a=1"},
        {"a=1&a=2", "a=1|a=2"},
        {"a=b%3Dd", "a=b=d"},
        {"h=1=9", "h=1=9"},  // the whole rest is the value, as the web server reads it
        {"a=x+y", "a=x y"},
        {"a=%41%42", "a=AB"},
        {"a=", "a="},
        {"=v", "=v"},
        {"a=%zz", nullptr},
        {"a=%4", nullptr},
        {"a=%00", nullptr},
        {"a%00=1", nullptr},
        {"a=%u0041", nullptr},
        {"a=x\ty", nullptr},
        {"a=x\ny", nullptr},
        {"", ""},
        // Escaped bytes must be UTF-8: an overlong "<" never reaches a lenient decoder.
        {"a=%C3%A9", "a=\xc3\xa9"},
        {"a=%C0%BC", nullptr},
        {"a=%E0%80%AF", nullptr},
        {"a=%ED%A0%80", nullptr},
        {"a=%E9", nullptr},
        {"%C0%AE=1", nullptr},
        {"a=\xc0\xbc", nullptr},
        {"a=\xc3\xa9", "a=\xc3\xa9"},
    };
    for (const Case& c : cases) {
        HTMLFormPairList pairs;
        const char* why = "";
        // Returns 0 and fills the list on success, or 400 with a reason in why. why starts as ""
        // so the failure message can always be printed.
        int r = HTMLFormData_parse_urlencoded(c.text, &pairs, &why);
        if (!c.pairs) {
            EXPECT_EQ(r, 400) << c.text;
        } else {
            EXPECT_EQ(r, 0) << c.text << ": " << why;
            EXPECT_EQ(pairs_text(pairs), c.pairs) << c.text;
        }
    }
}

// Builds one part for boundary "B": the delimiter line, the Content-Disposition header, any extra
// header lines (each must end in CRLF), the blank line, the value and a CRLF. For example
// part("form-data; name=a", "1") gives "--B\r\nContent-Disposition: form-data;
// name=a\r\n\r\n1\r\n". Callers append the closing "--B--" themselves.
std::string part(const std::string& disposition, const std::string& value, const std::string& extra = "") {
    return "--B\r\nContent-Disposition: " + disposition + "\r\n" + extra + "\r\n" + value + "\r\n";
}

TEST(FormDataParse, SingleByteDataNeedsNoUTF8) {
    HTMLFormPairList pairs;
    const char* why = "";
    // The false fourth argument turns the UTF-8 check off, so the Latin-1 bytes E9 and C0 come
    // through as they are.
    EXPECT_EQ(HTMLFormData_parse_urlencoded("a=%E9%C0", &pairs, &why, false), 0);
    EXPECT_EQ(pairs_text(pairs), "a=\xe9\xc0");
    // charsetKind gives 0 for an empty name or UTF-8, 1 for the single-byte charsets shown here,
    // and -1 for the other names shown. Matching ignores case, as "UTF-8" and "utf-8" both appear.
    EXPECT_EQ(HTMLFormData_charsetKind(""), 0);
    EXPECT_EQ(HTMLFormData_charsetKind("UTF-8"), 0);
    EXPECT_EQ(HTMLFormData_charsetKind("iso-8859-1"), 1);
    EXPECT_EQ(HTMLFormData_charsetKind("US-ASCII"), 1);
    EXPECT_EQ(HTMLFormData_charsetKind("windows-1252"), 1);
    EXPECT_EQ(HTMLFormData_charsetKind("ibm037"), -1);
    EXPECT_EQ(HTMLFormData_charsetKind("utf-16"), -1);
}

// The UTF-8 check follows the charset the browser encoded in: the one the
// request declares, else the one of the form's page.
TEST(FormDataParse, TheUTF8CheckFollowsTheFormsCharset) {
    // "%E9" on its own is not valid UTF-8, so each case is accepted only where the charset in
    // force turns the check off. The last two rows show that a charset declared by the request
    // overrides the page's charset in both directions.
    struct Case {
        const char* declared;  // the request's Content-Type charset
        const char* page;      // the learned form's charset (none: undeclared)
        bool accepted;         // "who=caf%E9" (Latin-1 bytes)
    } cases[] = {
        {"", nullptr, false},       {"", "utf-8", false},           {"", "utf-16le", false},
        {"", "iso-8859-1", true},   {"", "windows-1252", true},     {"", "shift_jis", true},
        {"utf-8", "iso-8859-1", false}, {"iso-8859-1", "utf-8", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.declared) + " / " + (k.page ? k.page : "(none)"));
        HTMLFormData* fd = HTMLFormData_new();
        // Even the empty declared charset is taken with a return of 1.
        ASSERT_EQ(HTMLFormData_setCharset(fd, k.declared), 1);
        HTMLFormData_setFormCharset(fd, k.page);
        // 10 is the byte length of "who=caf%E9". The second body below is also exactly 10 bytes,
        // so the same length fits both.
        ASSERT_EQ(HTMLFormData_setData(fd, "who=caf%E9", 10), 1);
        EXPECT_EQ(HTMLFormData_parse(fd), k.accepted ? 0 : 400);
        // The refusal text stays empty after a successful parse.
        EXPECT_STREQ(HTMLFormData_refusal(fd), k.accepted ? "" : "invalid UTF-8");
        // Overlong forms are refused wherever UTF-8 is checked.
        ASSERT_EQ(HTMLFormData_setData(fd, "who=%C0%BC", 10), 1);
        // The overlong form gets the same verdict as the Latin-1 byte. Where the check is on it is
        // refused, and where the check is off its bytes pass untouched.
        EXPECT_EQ(HTMLFormData_parse(fd), k.accepted ? 0 : 400);
        HTMLFormData_delete(fd);
    }
}

// The boundary is passed without its leading dashes. The body must start with the delimiter (no
// preamble), use CRLF line ends, and finish with a closing delimiter followed by at most a CRLF.
// Each part needs a form-data disposition with exactly one unquoted-name parameter and no
// "filename*". A Content-Transfer-Encoding header is refused. A value may itself hold CRLF.
TEST(FormDataParse, MultipartIsFramedStrictly) {
    struct Case {
        std::string body;
        const char* pairs;  // none: refused
    } cases[] = {
        {part("form-data; name=\"a\"", "1") + part("form-data; name=b", "x y") + "--B--\r\n", "a=1|b=x y"},
        {part("form-data; name=\"t\"", "line1\r\nline2") + "--B--", "t=line1\r\nline2"},
        {part("form-data; name=\"f\"; filename=\"a.txt\"", "content", "Content-Type: text/plain\r\n") + "--B--\r\n",
         "f(file)=content"},
        {part("form-data; name=\"\"", "v") + "--B--\r\n", "=v"},
        {part("form-data; name=\"a\"", "") + "--B--\r\n", "a="},
        {"--B--\r\n", ""},
        // A name inside the file name is not the part's name.
        {part("form-data; filename=\"name=x\"", "v") + "--B--\r\n", nullptr},
        {part("form-data; name=\"a\"; name=\"b\"", "v") + "--B--\r\n", nullptr},
        {part("form-data; name=\"a", "v") + "--B--\r\n", nullptr},
        {part("form-data; name=\"a\"; filename*=utf-8''x", "v") + "--B--\r\n", nullptr},
        {part("attachment; name=\"a\"", "v") + "--B--\r\n", nullptr},
        {"--B\r\n\r\nv\r\n--B--\r\n", nullptr},  // no Content-Disposition
        {part("form-data; name=\"a\"", "v", "Content-Transfer-Encoding: base64\r\n") + "--B--\r\n", nullptr},
        {part("form-data; name=\"a\"", "1"), nullptr},  // no closing boundary
        {"preamble\r\n" + part("form-data; name=\"a\"", "1") + "--B--\r\n", nullptr},
        {"--Bx\r\n", nullptr},
        {"--B\nContent-Disposition: form-data; name=a\n\nv\n--B--\n", nullptr},
        {part("form-data; name=\"a\"", "1") + "--B--trailing", nullptr},
    };
    for (const Case& c : cases) {
        HTMLFormPairList pairs;
        const char* why = "";
        int r = HTMLFormData_parse_multipart(c.body, "B", &pairs, &why);
        if (!c.pairs) {
            EXPECT_EQ(r, 400) << c.body;
        } else {
            EXPECT_EQ(r, 0) << c.body << ": " << why;
            EXPECT_EQ(pairs_text(pairs), c.pairs) << c.body;
        }
    }
    HTMLFormPairList pairs;
    const char* why = "";
    // An empty boundary is refused whatever the body holds.
    EXPECT_EQ(HTMLFormData_parse_multipart("--\r\n", "", &pairs, &why), 400);
}

TEST(FormDataParse, EncodingAndLength) {
    std::string out;
    // Space becomes "+" and "-" is escaped as %2D, while ".", "_", "*" and "@" stay literal.
    // Non-ASCII bytes are escaped with upper-case hex.
    ASSERT_EQ(HTMLFormData_encode_string("x y-z", &out), 1);
    EXPECT_EQ(out, "x+y%2Dz");
    out.clear();
    ASSERT_EQ(HTMLFormData_encode_string("u.v_w*@\xc3\xa9", &out), 1);
    EXPECT_EQ(out, "u.v_w*@%C3%A9");
    // Length is counted in UTF-16 units: "é" counts as one and a four-byte emoji as two. That is
    // why ten "é" still fit user's maxlength of 10 in the validation loop.
    EXPECT_EQ(HTMLFormData_char_length("abc"), 3u);
    EXPECT_EQ(HTMLFormData_char_length("\xc3\xa9t\xc3\xa9"), 3u);      // été
    EXPECT_EQ(HTMLFormData_char_length("\xf0\x9f\x98\x80"), 2u);       // one emoji, two UTF-16 units
}

// A learned form and the engine's settings for the validation tests.
class FormDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = vltest::make_state_root("/tmp/vl_formdata_test.XXXXXX");
        ASSERT_FALSE(dir.empty());
        ASSERT_EQ(CVLog_new((dir + "/activity.log").c_str(), 1), 1);
        std::string file = dir + "/VLProperties.xml";
        vltest::write_text(file, "<?xml version=\"1.0\"?>\n<Veltra-properties></Veltra-properties>\n");
        // The global properties are swapped for this test's own and restored in TearDown before
        // the test's object is deleted, so the global never points at freed properties.
        saved = vl_properties;
        props = VLProperties_new(file.c_str());
        ASSERT_NE(props, nullptr);
        vl_properties = props;
        // The filter named "text" strips <, > and '. The validation cases show it applied to text
        // fields and not to text areas.
        HTMLFilter* f = HTMLFilter_new();
        HTMLFilter_set_name(f, "text");
        HTMLFilter_set_chars(f, "<>'");
        HTMLFilterList_add(VLProperties_filterList(props), f);

        // Fields sharing a name (r, s) make one radio group or one select whose options keep the
        // order they were added in.
        form.name = "order";
        form.method = HTMLFORM_POST;
        add("user", HTMLFIELD_TEXT, nullptr, 10);
        add("pw", HTMLFIELD_PASSWORD, nullptr, 4);
        add("note", HTMLFIELD_TEXTAREA, nullptr);
        add("token", HTMLFIELD_HIDDEN, "a&b");
        add("box", HTMLFIELD_CHECKBOX, "yes");
        add("r", HTMLFIELD_RADIO, "1");
        add("r", HTMLFIELD_RADIO, "2");
        add("r", HTMLFIELD_RADIO, "3");
        add("s", HTMLFIELD_SELECT, "one");
        add("s", HTMLFIELD_SELECT, "two");
        add("s", HTMLFIELD_SELECT, "three");
        add("go", HTMLFIELD_SUBMIT, "Send");
        add("up", HTMLFIELD_FILE, nullptr);
        add("map", HTMLFIELD_IMAGE, nullptr);
        add("b", HTMLFIELD_BUTTON, "x");
    }
    void TearDown() override {
        vl_properties = saved;
        VLProperties_delete(props);
        CVLog_delete();
        vltest::remove_tree(dir);
    }
    void add(const char* name, int type, const char* value, int maxlength = 0) {
        HTMLField f;
        f.name = name;
        f.type = type;
        // A null value leaves the field's default value untouched.
        if (value) f.value = value;
        f.maxlength = maxlength;
        form.fields.push_back(f);
    }

    // reason stays -1 when no statistics reason was set. Each alert reads "status message". data
    // is the body after any rewriting by validation.
    struct Outcome {
        int result;
        int reason;
        std::vector<std::string> alerts;
        std::string data;
    };
    // Validation runs only if parsing returned 0, and it works on a copy so every run starts from
    // the fixture's form. Without a boundary the body is parsed as URL-encoded.
    Outcome run(const std::string& data, const char* boundary = nullptr) {
        HTMLFormData* fd = HTMLFormData_new();
        if (boundary) HTMLFormData_set_boundary(fd, boundary);
        HTMLFormData_setData(fd, data.data(), data.size());
        Outcome o{HTMLFormData_parse(fd), -1, {}, {}};
        HTMLForm copy = form;
        if (o.result == 0) o.result = HTMLFormData_validate(fd, &copy);
        o.reason = HTMLFormData_reason(fd);
        VLAlertMsgList* l = HTMLFormData_alertMsgs(fd);
        for (VLAlertMsg* m = VLAlertMsgList_first(l); m; m = VLAlertMsgList_next(l))
            o.alerts.push_back(std::to_string(VLAlertMsg_status(m)) + " " + VLAlertMsg_msg(m));
        o.data = HTMLFormData_data(fd);
        HTMLFormData_delete(fd);
        return o;
    }

    std::string dir;
    VLProperties* props = nullptr;
    VLProperties* saved = nullptr;
    HTMLForm form;
};

// Each row is checked by its result, its reason and the start of its first alert. Checkbox: its
// own value, "on" or "OFF" pass. Radio group: one of its values. Select: options in page order,
// each at most once. Image button: one integer x and y. A field seen more often than allowed
// counts as unknown. Names are case-sensitive. A BUTTON value cannot be validated and gets no
// reason. Filtering gives a 200 alert while the result stays 0. A parse failure raises no alert.
TEST_F(FormDataTest, ValidationLoop) {
    struct Case {
        const char* data;
        int result;
        int reason;
        const char* alert;  // start of the first alert, none for none
    } cases[] = {
        {"user=abcdefghij&pw=abcd&note=x&token=a%26b&box=yes&r=2&s=one&s=three&go=Send", 0, -1, nullptr},
        {"user=", 0, -1, nullptr},
        {"user=\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 0, -1, nullptr},
        {"user=abcdefghijk", 400, VLSTATS_BUFFER_OVERRUN, "400 field 'user' in form 'order' is longer (11) than allowed (10)"},
        {"pw=abcde", 400, VLSTATS_BUFFER_OVERRUN, "400 field 'pw'"},
        {"token=a%26amp%3Bb", 400, VLSTATS_HIDDEN_FIELD,
         "400 hidden field 'token' in form 'order' has been altered. Should be 'a&b' - now 'a&amp;b'."},
        {"token=A%26B", 400, VLSTATS_HIDDEN_FIELD, "400 hidden field"},
        {"token=", 400, VLSTATS_HIDDEN_FIELD, "400 hidden field"},
        {"go=Other", 400, VLSTATS_HIDDEN_FIELD, "400 hidden field 'go'"},
        {"box=on", 0, -1, nullptr},
        {"box=OFF", 0, -1, nullptr},
        {"box=no", 400, VLSTATS_CHECKBOX, "400 value 'no' not valid for checkbox 'box' in form 'order'"},
        {"box=yes&box=yes", 400, VLSTATS_UNKNOWN_FIELD, "400 field 'box' not found - value 'yes' in form 'order'"},
        {"r=4", 400, VLSTATS_RADIO_BUTTON, "400 value '4' not valid for radio button group 'r' in form 'order'"},
        {"r=3&r=1", 400, VLSTATS_RADIO_BUTTON, "400 value '1' not valid for radio button group"},
        {"s=three&s=one", 400, VLSTATS_SELECT_OPTION, "400 value 'one' not valid for select option 's'"},
        {"s=one&s=two&s=three&s=one", 400, VLSTATS_UNKNOWN_FIELD, "400 field 's' not found"},
        {"s=", 400, VLSTATS_SELECT_OPTION, "400 value '' not valid for select option"},
        {"up=c%3A%5Cx.txt", 0, -1, nullptr},
        {"map.x=10&map.y=-3", 0, -1, nullptr},
        {"map.x=10&map.x=11", 400, VLSTATS_UNKNOWN_FIELD, "400 field 'map.x' not found"},
        {"map.x=ten", 400, VLSTATS_UNKNOWN_FIELD, "400 field 'map.x' not found"},
        {"x=1", 400, VLSTATS_UNKNOWN_FIELD, "400 field 'x' not found"},  // the image button has a name
        {"gox=1", 400, VLSTATS_UNKNOWN_FIELD, "400 field 'gox' not found"},
        {"a=1", 400, VLSTATS_UNKNOWN_FIELD, "400 field 'a' not found - value '1' in form 'order'"},
        {"b=x", 400, -1, "400 unable to validate field 'b', type 'BUTTON' in form 'order'"},
        {"User=a", 400, VLSTATS_UNKNOWN_FIELD, "400 field 'User' not found"},
        {"user=x<y>'z'", 0, -1, "200 filtered 4 special character(s) from field 'user' in form 'order'"},
        {"note=<b>", 0, -1, nullptr},  // no filter for text areas
        {"a=%zz", 400, -1, nullptr},
    };
    for (const Case& c : cases) {
        Outcome o = run(c.data);
        EXPECT_EQ(o.result, c.result) << c.data;
        EXPECT_EQ(o.reason, c.reason) << c.data;
        if (c.alert) {
            ASSERT_FALSE(o.alerts.empty()) << c.data;
            // Only the start of the first alert is compared, so rows may give a prefix of the
            // expected message.
            EXPECT_EQ(o.alerts[0].compare(0, strlen(c.alert), c.alert), 0) << c.data << ": " << o.alerts[0];
        } else {
            EXPECT_TRUE(o.alerts.empty()) << c.data << ": " << o.alerts[0];
        }
    }
}

// Values are compared as a browser submits them: every line break of the
// page's value goes as CR LF.
TEST_F(FormDataTest, LineBreaksCompareAsBrowsersSubmitThem) {
    // Each line break in the page's value, LF or lone CR, must arrive as CR LF. A bare LF, a
    // missing break or a lone CR is refused as an altered hidden field.
    add("draft", HTMLFIELD_HIDDEN, "1797298182\n");
    add("pair", HTMLFIELD_HIDDEN, "a\r\nb\rc");
    add("opt", HTMLFIELD_SELECT, "x\ny");
    EXPECT_EQ(run("draft=1797298182%0D%0A&pair=a%0D%0Ab%0D%0Ac&opt=x%0D%0Ay").result, 0);
    Outcome bare = run("draft=1797298182%0A");
    EXPECT_EQ(bare.result, 400);
    EXPECT_EQ(bare.reason, VLSTATS_HIDDEN_FIELD);
    EXPECT_EQ(run("draft=1797298182").result, 400);
    EXPECT_EQ(run("pair=a%0D%0Ab%0Dc").result, 400);
}

// Only the button pressed is sent, so any button of the name may be it; each
// button counts once.
TEST_F(FormDataTest, AnySubmitButtonOfTheNameMayBeThePressedOne) {
    // Together with the fixture's "go", this name now has two submit buttons with different
    // values.
    add("save", HTMLFIELD_SUBMIT, "Save");
    add("save", HTMLFIELD_SUBMIT, "Save Draft");
    EXPECT_EQ(run("save=Save+Draft").result, 0);
    EXPECT_EQ(run("save=Save").result, 0);
    Outcome other = run("save=Publish");
    EXPECT_EQ(other.result, 400);
    EXPECT_EQ(other.reason, VLSTATS_HIDDEN_FIELD);
    // The same value twice would use the one "Save Draft" button twice, so it is refused.
    EXPECT_EQ(run("save=Save+Draft&save=Save+Draft").result, 400);
}

TEST_F(FormDataTest, FilteringRewritesOnlyTheChangedValue) {
    // The other pairs keep their bytes as sent, escapes included.
    Outcome o = run("note=%3Cb%3E&user=x%3Cy&s=one");
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.data, "note=%3Cb%3E&user=xy&s=one");

    // Multipart stays multipart: the part's body is replaced.
    std::string body = part("form-data; name=\"user\"", "a<b") + part("form-data; name=\"s\"", "two") + "--B--\r\n";
    o = run(body, "B");
    EXPECT_EQ(o.result, 0);
    // The rewritten multipart body matches one built from the filtered value, with the other part
    // and the framing unchanged.
    EXPECT_EQ(o.data, part("form-data; name=\"user\"", "ab") + part("form-data; name=\"s\"", "two") + "--B--\r\n");
}

TEST_F(FormDataTest, MultipartFilePartsOnlyForFileFields) {
    std::string ok = part("form-data; name=\"up\"; filename=\"a.txt\"", "data") + part("form-data; name=\"s\"", "one") +
                     "--B--\r\n";
    // A quoted boundary parameter is accepted the same as a bare one.
    EXPECT_EQ(run(ok, "\"B\"").result, 0);
    std::string file = part("form-data; name=\"token\"; filename=\"x\"", "a&b") + "--B--\r\n";
    // A file part may only fill a FILE field, so a file-named part for the hidden token counts as
    // an unknown field.
    Outcome o = run(file, "B");
    EXPECT_EQ(o.result, 400);
    EXPECT_EQ(o.reason, VLSTATS_UNKNOWN_FIELD);
    // The whole body of a part is checked, not its first line.
    o = run(part("form-data; name=\"token\"", "a&b\r\nmore") + "--B--\r\n", "B");
    EXPECT_EQ(o.result, 400);
    EXPECT_EQ(o.reason, VLSTATS_HIDDEN_FIELD);
}

TEST_F(FormDataTest, PassiveModeQueuesEveryViolationAndChangesNothing) {
    // In passive mode the result stays 0 and no reason is set. An alert is still queued for each
    // violation in pair order (user raises both the length alert and the filter alert), and the
    // body keeps its '<'.
    VLProperties_setPassiveMode(props, 1);
    Outcome o = run("a=1&token=zz&user=abcdefghijk<&box=yes");
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.reason, -1);
    ASSERT_EQ(o.alerts.size(), 4u);
    EXPECT_EQ(o.alerts[0].compare(0, 14, "400 field 'a' "), 0);
    EXPECT_EQ(o.alerts[1].compare(0, 16, "400 hidden field"), 0);
    EXPECT_EQ(o.alerts[2].compare(0, 16, "400 field 'user'"), 0);
    EXPECT_EQ(o.alerts[3].compare(0, 16, "200 filtered 1 s"), 0);
    EXPECT_EQ(o.data, "a=1&token=zz&user=abcdefghijk<&box=yes");
}

TEST_F(FormDataTest, TargetAndMethodMustBeTheLearnedOnes) {
    form.target = "shop/order.asp";
    HTMLFormData* fd = HTMLFormData_new();
    // Both the learned method and the learned target must match. Each mismatch below adds its own
    // alert and sets the parameter-tampering reason.
    EXPECT_EQ(HTMLFormData_check_target(fd, &form, METHOD_POST, "shop/order.asp"), 0);
    EXPECT_EQ(HTMLFormData_check_target(fd, &form, METHOD_GET, "shop/order.asp"), 400);
    EXPECT_EQ(HTMLFormData_check_target(fd, &form, METHOD_POST, "shop/admin.asp"), 400);
    EXPECT_EQ(HTMLFormData_reason(fd), VLSTATS_PARAMETER_TAMPERING);
    EXPECT_EQ(VLAlertMsgList_count(HTMLFormData_alertMsgs(fd)), 2);
    HTMLFormData_delete(fd);
}

TEST_F(FormDataTest, FormIdentifierIsTakenOut) {
    // The identifier name ends with its "=", so appending a value gives a whole pair. name drops
    // that last character for use in a multipart header.
    const std::string n = std::string(HTMLForm_get_id_name());
    const std::string name = n.substr(0, n.size() - 1);
    const std::string v = "0123456789abcdef0123456789abcdef";
    const std::string longV(82, 'a');
    struct Case {
        std::string data;
        bool found;
        std::string left;
    } cases[] = {
        {"p=1&" + n + v, true, "p=1"},
        {n + v + "&p=1", true, "p=1"},
        {"x=1&" + n + v + "&p=1", true, "x=1&p=1"},
        {"x=1&a" + n + v, false, "x=1&a" + n + v},
        {n + longV + "&p=1", false, n + longV + "&p=1"},
        {"p=1", false, "p=1"},
    };
    for (const Case& c : cases) {
        HTMLFormData* fd = HTMLFormData_new();
        HTMLFormData_setData(fd, c.data.data(), c.data.size());
        std::string id;
        EXPECT_EQ(HTMLFormData_stripFormID(fd, &id), c.found ? 1 : 0) << c.data;
        if (c.found) {
            EXPECT_EQ(id, v);
        }
        EXPECT_EQ(std::string(HTMLFormData_data(fd)), c.left) << c.data;
        HTMLFormData_delete(fd);
    }
    // Multipart: the identifier's part goes, the other parts stay as sent.
    std::string body = part("form-data; name=\"" + name + "\"", v) + part("form-data; name=\"a\"", "1") +
                       part("form-data; name=\"b\"", "2") + "--B--\r\n";
    HTMLFormData* fd = HTMLFormData_new();
    // Text after a semicolon in the boundary is ignored, so "B" is the boundary used.
    HTMLFormData_set_boundary(fd, "B; charset=x");
    HTMLFormData_setData(fd, body.data(), body.size());
    std::string id;
    ASSERT_EQ(HTMLFormData_stripFormID(fd, &id), 1);
    EXPECT_EQ(id, v);
    EXPECT_EQ(std::string(HTMLFormData_data(fd)),
              part("form-data; name=\"a\"", "1") + part("form-data; name=\"b\"", "2") + "--B--\r\n");
    // After the identifier's part is removed, the remaining body still parses as well-formed
    // multipart.
    ASSERT_EQ(HTMLFormData_parse(fd), 0);
    EXPECT_EQ(pairs_text(fd->pairs), "a=1|b=2");
    HTMLFormData_delete(fd);
}

}  // namespace
