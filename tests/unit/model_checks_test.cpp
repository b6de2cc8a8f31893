// Conversions, input checks, list procedures and the password digest of the
// console's settings model, as tables with their exact messages.
#include "Conversions.h"
#include "InputChecks.h"
#include "ListProcedures.h"
#include "RuntimeError.h"
#include "cMD5.h"
#include "model_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using modeltest::ListCombo;
using modeltest::RecordingDialogs;

// The number of the error a conversion throws, 0 when it throws none.
long error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const RuntimeError& e) {
        return e.number;
    }
    return 0;
}

// Rows show that VarToBoolean trims surrounding whitespace, matches True/False in any letter case,
// and reads any number as nonzero-is-true. So "-2.5" and "1e3" give true, and "0.0" gives false.
// The empty string gives false, but a lone space is a type mismatch.
TEST(ModelConversions, Booleans) {
    struct Case {
        const char* text;
        bool value;
        long error;
    } cases[] = {
        {"", false, 0},         {"True", true, 0},   {"true", true, 0},   {"TRUE", true, 0},
        {"False", false, 0},    {"fAlSe", false, 0}, {"0", false, 0},     {"1", true, 0},
        {"-2.5", true, 0},      {" 0 ", false, 0},   {"1e3", true, 0},    {"0.0", false, 0},
        {"\n\t\tFalse\n", false, 0},
        {"yes", false, VLERR_TYPE_MISMATCH},         {"Tru", false, VLERR_TYPE_MISMATCH},
        {"1x", false, VLERR_TYPE_MISMATCH},          {" ", false, VLERR_TYPE_MISMATCH},
        {"<True>", false, VLERR_TYPE_MISMATCH},
    };
    for (const Case& c : cases) {
        // got starts false and is compared only for rows that expect no error, so a throwing
        // conversion never leaves an unchecked value behind.
        bool got = false;
        // The text is printed in quotes so that failures on whitespace-only or padded inputs can
        // be told apart in the test output.
        EXPECT_EQ(error_of([&] { got = VarToBoolean(c.text); }), c.error) << "'" << c.text << "'";
        if (!c.error) {
            EXPECT_EQ(got, c.value) << "'" << c.text << "'";
        }
    }
    // These capitalised spellings are also ones VarToBoolean reads back, so text written from a
    // bool converts back to the same bool.
    EXPECT_STREQ(BooleanText(true), "True");
    EXPECT_STREQ(BooleanText(false), "False");
}

// error16 is shared by VarToInteger and VarToShort, so the two must agree on every row. Fractions
// round half to even: 2.5 gives 2, -2.5 gives -2 and 7.5 gives 8. "32767.5" rounds to 32768, which
// overflows 16 bits but fits 32.
TEST(ModelConversions, Integers) {
    struct Case {
        const char* text;
        long value;
        long error16;  // VarToInteger / VarToShort
        long error32;  // VarToLong
    } cases[] = {
        {"", 0, 0, 0},
        {"12", 12, 0, 0},
        {" +12 ", 12, 0, 0},
        {"\n\t\t15\r\n", 15, 0, 0},
        {"-32768", -32768, 0, 0},
        {"32767", 32767, 0, 0},
        {"32767.5", 32768, VLERR_OVERFLOW, 0},  // rounds to even, then out of 16 bits
        {"40000", 40000, VLERR_OVERFLOW, 0},
        {"44300", 44300, VLERR_OVERFLOW, 0},
        {"-32769", -32769, VLERR_OVERFLOW, 0},
        {"2147483647", 2147483647, VLERR_OVERFLOW, 0},
        {"2147483648", 0, VLERR_OVERFLOW, VLERR_OVERFLOW},
        {"1e400", 0, VLERR_OVERFLOW, VLERR_OVERFLOW},
        {"7.5", 8, 0, 0},
        {"2.5", 2, 0, 0},
        {"-2.5", -2, 0, 0},
        {"1.2e1", 12, 0, 0},
        {".5", 0, 0, 0},
        {"8080x", 0, VLERR_TYPE_MISMATCH, VLERR_TYPE_MISMATCH},
        {"abc", 0, VLERR_TYPE_MISMATCH, VLERR_TYPE_MISMATCH},
        {" ", 0, VLERR_TYPE_MISMATCH, VLERR_TYPE_MISMATCH},
        {"1e", 0, VLERR_TYPE_MISMATCH, VLERR_TYPE_MISMATCH},
        {"0x10", 0, VLERR_TYPE_MISMATCH, VLERR_TYPE_MISMATCH},
        {"1 000", 0, VLERR_TYPE_MISMATCH, VLERR_TYPE_MISMATCH},
    };
    for (const Case& c : cases) {
        // All three results start at 0, so a conversion that throws leaves a known value that is
        // then not compared.
        int16_t i16 = 0, s16 = 0;
        int32_t i32 = 0;
        EXPECT_EQ(error_of([&] { i16 = VarToInteger(c.text); }), c.error16) << c.text;
        EXPECT_EQ(error_of([&] { s16 = VarToShort(c.text); }), c.error16) << c.text;
        EXPECT_EQ(error_of([&] { i32 = VarToLong(c.text); }), c.error32) << c.text;
        // Each width's value is checked only when that width is expected to succeed. For "40000"
        // only the 32-bit result is compared against 40000.
        if (!c.error16) {
            EXPECT_EQ(i16, c.value) << c.text;
            EXPECT_EQ(s16, c.value) << c.text;
        }
        if (!c.error32) {
            EXPECT_EQ(i32, c.value) << c.text;
        }
    }
    // One overflow case also checks the error's description and source, which the table rows do
    // not cover. FAIL() is reached only if the call returns instead of throwing.
    try {
        VarToInteger("40000");
        FAIL();
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.description, "Overflow");
        EXPECT_EQ(e.source, "VLLT");
    }
}

// Zero numbers, and strings that read as zero, become empty text. A string that is not a number is
// returned unchanged.
TEST(ModelConversions, StringsAndErrorBoxes) {
    EXPECT_EQ(VarToString(0LL), "");
    EXPECT_EQ(VarToString(25LL), "25");
    EXPECT_EQ(VarToString(-3LL), "-3");
    // The string "0" and the padded " 0.0 " both give "", the same as the number 0.
    EXPECT_EQ(VarToString(std::string_view("0")), "");
    EXPECT_EQ(VarToString(std::string_view(" 0.0 ")), "");
    EXPECT_EQ(VarToString(std::string_view("abc")), "abc");
    // The box text puts one labelled field on each line, with CR LF between lines. The error
    // number appears in hex with an "h", then in decimal in parentheses: 13 becomes "Dh   (13)"
    // and 255 becomes "FFh   (255)".
    EXPECT_EQ(RuntimeError_boxText("SetXMLFile", RuntimeError_typeMismatch()),
              "Method:\t\tSetXMLFile\r\nSource:\t\tVLLT\r\nError:\t\tDh   (13)\r\nDescription:\tType mismatch");
    EXPECT_EQ(RuntimeError_boxText("m", RuntimeError(255, "S", "D")),
              "Method:\t\tm\r\nSource:\t\tS\r\nError:\t\tFFh   (255)\r\nDescription:\tD");
}

// Each row gives an input, the check's expected return value, and the text the message argument
// should hold afterwards.
struct Check {
    const char* text;
    bool ok;
    const char* message;  // after the check, starting from "before"
};

// message is reset to "before" for every row. A row expecting "before" therefore proves the check
// left the message alone, and any other text proves it was overwritten.
void run_checks(const char* name, bool (*check)(const std::string&, std::string&), std::initializer_list<Check> cases) {
    for (const Check& c : cases) {
        std::string message = "before";
        EXPECT_EQ(check(c.text, message), c.ok) << name << " '" << c.text << "'";
        EXPECT_EQ(message, c.message) << name << " '" << c.text << "'";
    }
}

// These are the exact texts the checks write into message, shared by the rows of the tests below.
constexpr const char* kIP = "Invalid IP address";
constexpr const char* kDotted = "Invalid dotted name";
constexpr const char* kSpace = "No space is allowed.";
constexpr const char* kPositive = "Please enter a positive integer";
constexpr const char* kRange = "Please enter an integer between 1 and 65535";
constexpr const char* kEmail = "Invalid email address";

TEST(ModelChecks, Addresses) {
    run_checks("IsValidIPAddress", [](const std::string& t, std::string& m) { return IsValidIPAddress(t, m); },
               {
                   {"192.168.0.1", true, "before"},
                   {"  10.0.0.255  ", true, "before"},
                   {"0.0.0.0", true, "before"},
                   {"", true, "before"},
                   {"   ", true, "before"},
                   {"1.2.3", false, kIP},
                   {"1.2.3.4.5", false, kIP},
                   {"1..3.4", false, kIP},
                   {".1.2.3", false, kIP},
                   {"1.2.3.", false, kIP},
                   {"1.2.3.256", false, kIP},
                   {"1.2.3a.4", false, kIP},
                   // Only what the engine's address parser takes: 1 to 3 digits a part.
                   {"1e2.0.0.1", false, kIP},
                   {"+1.2.3.4", false, kIP},
                   {"1. 2.3.4", false, kIP},
                   {"0001.2.3.4", false, kIP},
                   {"1.2.3.4.", false, kIP},
               });
    run_checks("CheckIPAddressParts", [](const std::string& t, std::string& m) { return CheckIPAddressParts(t, m); },
               {{"1.2.3.4", true, "before"}, {"", false, kIP}, {" 1.2.3.4", false, kIP}});
}

// A non-empty host name needs a dot that is neither first nor last, so "localhost" and
// ".example.com" get the dotted-name message. A space inside the name gets the no-space message
// instead.
TEST(ModelChecks, NamesAndMail) {
    run_checks("IsValidHostName",
               [](const std::string& t, std::string& m) {
                   // IsValidHostName takes a non-const reference, so the lambda passes it a copy
                   // and then confirms the copy is unchanged.
                   std::string copy = t;
                   bool ok = IsValidHostName(copy, m);
                   EXPECT_EQ(copy, t);  // passed by reference but left as it was
                   return ok;
               },
               {
                   {"", true, "before"},
                   {"www.example.com", true, "before"},
                   {" www.example.com ", true, "before"},
                   {"a..b", true, "before"},
                   {"   ", false, kDotted},
                   {"localhost", false, kDotted},
                   {".example.com", false, kDotted},
                   {"example.com.", false, kDotted},
                   {"www.exa mple.com", false, kSpace},
               });
    // On success IsValidEmail sets the message to "", unlike the other checks, which leave
    // "before". The address needs exactly one '@' with text on both sides, and the part after it
    // then fails with the host-name messages.
    run_checks("IsValidEmail", [](const std::string& t, std::string& m) { return IsValidEmail(t, m); },
               {
                   {"admin@example.com", true, ""},
                   {"a b@example.com", true, ""},
                   {"", false, kEmail},
                   {"example.com", false, kEmail},
                   {"a@b@example.com", false, kEmail},
                   {"@example.com", false, kEmail},
                   {"admin@", false, kEmail},
                   {"admin@localhost", false, kDotted},
                   {"admin@exa mple.com", false, kSpace},
               });
    // ContainsSpace trims its argument in place whether or not it finds an inner space, and sets
    // the message only when it finds one.
    std::string text = "  a b  ", message;
    EXPECT_TRUE(ContainsSpace(text, message));
    EXPECT_EQ(text, "a b");
    EXPECT_EQ(message, kSpace);
    text = "  ab ";
    message = "before";
    EXPECT_FALSE(ContainsSpace(text, message));
    EXPECT_EQ(text, "ab");
    EXPECT_EQ(message, "before");
}

TEST(ModelChecks, NumbersAndPorts) {
    // IsPositiveInteger accepts digits only: leading zeros and a 20-digit number pass, while a
    // sign, a space or a decimal point fails. Empty text passes.
    run_checks("IsPositiveInteger", [](const std::string& t, std::string& m) { return IsPositiveInteger(t, m); },
               {{"", true, "before"},
                {"007", true, "before"},
                {"99999999999999999999", true, "before"},
                {" 1", false, kPositive},
                {"-1", false, kPositive},
                {"1.0", false, kPositive}});
    // The unary + turns each captureless lambda into a plain function pointer. That lets both fit
    // one initializer_list and match run_checks' pointer parameter, so both functions must agree
    // on every row.
    for (auto* check : {+[](const std::string& t, std::string& m) { return IsValidPort(t, m); },
                        +[](const std::string& t, std::string& m) { return IsValidPortText(t, m); }}) {
        // Non-digit text gets the positive-integer message before any range test ("-1", "8o", "
        // 80"). Digit-only text outside 1..65535 gets the range message, even at 14 digits.
        // Leading zeros are ignored, so "0000000000443" is 443.
        run_checks("IsValidPort", check,
                   {
                       {"", true, "before"},
                       {"1", true, "before"},
                       {"080", true, "before"},
                       {"65535", true, "before"},
                       {"0000000000443", true, "before"},
                       {"0", false, kRange},
                       {"000", false, kRange},
                       {"65536", false, kRange},
                       {"123456", false, kRange},
                       {"99999999999999", false, kRange},
                       {"-1", false, kPositive},
                       {"8o", false, kPositive},
                       {"80.0", false, kPositive},
                       {" 80", false, kPositive},
                   });
    }
    // Unlike the port checks, IsIntegerInRange fails on empty text. A 22-digit value gets the
    // range message rather than an overflow, and "1e3" gets the positive-integer message.
    const char* kAge = "Please enter an integer between 0 and 3650";
    run_checks("IsIntegerInRange", [](const std::string& t, std::string& m) { return IsIntegerInRange(t, 0, 3650, m); },
               {{"0", true, "before"},
                {"03650", true, "before"},
                {"3651", false, kAge},
                {"", false, kAge},
                {"9999999999999999999999", false, kAge},
                {"1e3", false, kPositive}});
}

TEST(ModelLists, ComboProcedures) {
    // Constructing RecordingDialogs lets the test read back the message boxes that the combo
    // procedures show, through dialogs.boxes.
    RecordingDialogs dialogs;
    ListCombo combo;
    combo.items = {"old"};
    // An empty collection leaves the combo as it was ("old" stays). A non-empty one replaces the
    // items wholesale.
    FillComboFromCollection({}, combo);
    EXPECT_EQ(combo.items, std::vector<std::string>{"old"});
    FillComboFromCollection({"/a", "/b"}, combo);
    EXPECT_EQ(combo.items, (std::vector<std::string>{"/a", "/b"}));
    // The comparison is sensitive to order, length and letter case, as the three false cases show.
    EXPECT_TRUE(ComboEqualsCollection(combo, {"/a", "/b"}));
    EXPECT_FALSE(ComboEqualsCollection(combo, {"/b", "/a"}));
    EXPECT_FALSE(ComboEqualsCollection(combo, {"/a"}));
    EXPECT_FALSE(ComboEqualsCollection(combo, {"/a", "/B"}));

    std::vector<std::string> collection = {"kept"};
    ListCombo empty;
    // Like the fill, copying from an empty combo leaves the collection untouched.
    CollectionFromCombo(empty, collection);
    EXPECT_EQ(collection, std::vector<std::string>{"kept"});
    CollectionFromCombo(combo, collection);
    EXPECT_EQ(collection, (std::vector<std::string>{"/a", "/b"}));

    // Rows show that ComboAddEntry ignores keys other than Enter and the add button, and ignores
    // empty text. It adds a duplicate "/a" as readily as anything else. With pathRule set it
    // refuses text without a leading '/' and shows a box titled with that text.
    struct Add {
        int key;
        const char* edit;
        bool pathRule;
        bool added;
        const char* box;  // title of the refusal box, none when no box
    } adds[] = {
        {'a', "/c", true, false, nullptr},  // a key other than Enter
        {kEnterKey, "", true, false, nullptr},
        {kEnterKey, "/a", true, true, nullptr},  // no duplicate check
        {kAddButton, "/d", true, true, nullptr},
        {kEnterKey, "e", true, false, "e"},
        {kEnterKey, "e", false, true, nullptr},
    };
    for (const Add& a : adds) {
        // Every row starts from a fresh combo holding "/a", so the expected count is 2 after an
        // add and 1 otherwise.
        ListCombo c;
        c.items = {"/a"};
        c.edit = a.edit;
        // The boxes are cleared per row so each row counts only its own box.
        dialogs.boxes.clear();
        ComboAddEntry(a.key, c, a.pathRule);
        EXPECT_EQ(c.items.size(), a.added ? 2u : 1u) << a.edit;
        // The edit text is cleared only when the entry was added. A refused entry keeps the typed
        // text.
        EXPECT_EQ(c.edit, a.added ? "" : a.edit) << a.edit;
        // ASSERT rather than EXPECT, so boxes[0] is never read when the count is wrong.
        ASSERT_EQ(dialogs.boxes.size(), a.box ? 1u : 0u) << a.edit;
        if (a.box) {
            EXPECT_EQ(dialogs.boxes[0].text, "Absolute path name is required (start with a /)");
            EXPECT_EQ(dialogs.boxes[0].title, a.box);
        }
    }
    ListCombo c;
    c.edit = "no-slash";
    // ComboAddOnEnter with the path rule on still adds "no-slash" and shows no box.
    ComboAddOnEnter(kEnterKey, c, true);
    EXPECT_EQ(c.items, std::vector<std::string>{"no-slash"});

    c.items = {"x", "y", "z"};
    // With nothing selected the call removes nothing.
    ComboRemoveSelected(c, 0);  // nothing selected
    EXPECT_EQ(c.items.size(), 3u);
    c.selected = 1;
    ComboRemoveSelected(c, 0);
    EXPECT_EQ(c.items, (std::vector<std::string>{"x", "z"}));
    ComboRemoveSelected(c, 1);
    EXPECT_EQ(c.items, std::vector<std::string>{"x"});
}

TEST(ModelDigest, Md5OfCharacterLowBytes) {
    cMD5 md5;
    struct Case {
        std::string text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // Each digest is 32 lowercase hex digits and is compared as text.
    for (const Case& c : cases) {
        EXPECT_EQ(md5.MD5(std::string_view(c.text)), c.digest) << c.text;
    }
    // One byte per character: "é" is the one byte 0xE9, as in ISO 8859-1.
    EXPECT_EQ(md5.MD5(std::string_view("caf\xc3\xa9")), md5.MD5(std::u16string_view(u"caf\u00e9")));
    // The two inputs differ only in their last byte, so different digests show that the narrowing
    // keeps distinct characters distinct.
    EXPECT_NE(md5.MD5(std::string_view("caf\xc3\xa9")), md5.MD5(std::string_view("caf\xc3\xa8")));
    // Above 255 only the low byte counts.
    EXPECT_EQ(md5.MD5(std::u16string_view(u"\u0141")), md5.MD5(std::u16string_view(u"\u0241")));
    EXPECT_EQ(md5.MD5(std::u16string_view(u"\u0141")), md5.MD5(std::u16string_view(u"A")));
    // Byte sequences that are not well-formed UTF-8 still yield a 32-digit lowercase hex digest
    // rather than an exception.
    for (const char* t : {"Secret", "\xff\xfe", "x\xc3"}) {
        std::string d = md5.MD5(std::string_view(t));
        EXPECT_EQ(d.size(), 32u);
        EXPECT_EQ(d.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
}

}  // namespace
