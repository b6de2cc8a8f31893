// Inputs the fuzz targets (fuzz/) found to break the engine, each kept as
// the smallest input that showed the fault.
#include <gtest/gtest.h>

#include <string>

#include "VLCommon.h"

namespace {

// A "%" that is no escape, followed by characters that decode to hex
// digits, used to come out as a fresh escape that a second decoding
// decoded again ("%%341" -> "%41" -> "A").
TEST(FuzzRegressions, UrlDecodeKeepsLooseEscapesFromPairingWithDecodedDigits) {
    struct Case {
        const char* in;
        const char* out;
        int ok;
    } cases[] = {
        {"%%341", "|%41", 1},
        {"%4%41", "|%4A", 1},
        {"|441%%441", "|441|%D1", 1},
        {"%%%34%31", "%|%41", 1},
        {"x%%34%31y", "x|%41y", 1},
        // Made up into an escaped NUL: marked, not a violation.
        {"%0%30", "|%00", 1},
        // A real escaped NUL stays as it was, and stays a violation.
        {"%00%41", "%00A", 0},
        // Kept "%" whose digits were not decoded: nothing to mark.
        {"|%41", "|%41", 1},
        {"50%off", "50%off", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        std::string once = c.in;
        EXPECT_EQ(url_decode_string(once), c.ok);
        EXPECT_EQ(once, c.out);
        std::string twice = once;
        EXPECT_EQ(url_decode_string(twice), c.ok);
        EXPECT_EQ(twice, once);
    }
}

}  // namespace
