// Texts sent to a page are cut to a few KiB on a sequence boundary, with "…" appended.

#include "base/utf8/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quovix {
namespace {

// Steps through the text one sequence at a time. A length of 0 marks malformed bytes and must
// return at once, since adding it would never advance. Empty text counts as well formed.
bool well_formed(const std::string& s) {
    for (std::size_t at = 0; at < s.size();) {
        const std::size_t n = utf8::sequence_length(std::string_view(s).substr(at));
        if (n == 0) return false;
        at += n;
    }
    return true;
}

TEST(Utf8Cap, CutsOnSequenceBoundariesWithinTheCap) {
    const std::string e = "\xC3\xA9";             // é, 2 bytes
    const std::string han = "\xE4\xB8\xAD";       // 中, 3 bytes
    const std::string emoji = "\xF0\x9F\x98\x80"; // 4 bytes
    struct Case {
        const char* name;
        std::string input;
        std::size_t cap;
        std::string expected;
    };
    // The ellipsis takes 3 bytes of the cap, but only when something is cut. A cap of 8 leaves 5
    // bytes: "12" plus the emoji needs 6, so the emoji goes. A cap of 9 leaves 6 and it stays.
    // Below 3 not even the ellipsis fits, and the result is empty.
    const Case cases[] = {
        {"empty", "", 8, ""},
        {"short", "Wall", 8, "Wall"},
        {"exactly the cap", "12345678", 8, "12345678"},
        {"one byte over", "123456789", 8, "12345\xE2\x80\xA6"},
        {"two-byte sequence at the cut", "1234" + e + "xyz", 8, "1234\xE2\x80\xA6"},
        {"three-byte sequence at the cut", "123" + han + han, 8, "123\xE2\x80\xA6"},
        {"four-byte sequence across the cut", "12" + emoji + emoji, 8, "12\xE2\x80\xA6"},
        {"four-byte sequence just fitting", "12" + emoji + emoji, 9, "12" + emoji + "\xE2\x80\xA6"},
        {"sequence ending right at the cut", "1" + han + "9999", 7, "1" + han + "\xE2\x80\xA6"},
        {"cap below the ellipsis", "123456", 2, ""},
    };
    for (const Case& c : cases) {
        const std::string got = utf8::cap_text(c.input, c.cap);
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_LE(got.size(), c.cap) << c.name;
        EXPECT_TRUE(well_formed(got)) << c.name;
    }
}

TEST(Utf8Cap, AHugeMultibyteTextComesBackWithinTheDefaultCap) {
    std::string huge;
    huge.reserve(64u << 20);
    while (huge.size() < (64u << 20)) huge += "\xE4\xB8\xAD";
    const std::string got = utf8::cap_text(huge);
    EXPECT_LE(got.size(), utf8::PAGE_TEXT_CAP);
    // Backing up to a three-byte boundary costs at most two bytes, so this lower bound leaves some
    // slack while still catching a cut that throws away too much.
    EXPECT_GE(got.size(), utf8::PAGE_TEXT_CAP - 6);
    EXPECT_TRUE(got.ends_with(utf8::ELLIPSIS));
    EXPECT_TRUE(well_formed(got));
    // Without the 3-byte ellipsis, the result must be an unchanged prefix of the input.
    EXPECT_EQ(got.substr(0, got.size() - 3), huge.substr(0, got.size() - 3));
}

TEST(Utf8Cap, StrayContinuationBytesStillGetCut) {
    // No byte here starts a sequence, so a cut that backs up to a boundary finds none. The result
    // isn't checked for being well formed because the input isn't either.
    const std::string stray(20, '\x80');
    const std::string got = utf8::cap_text(stray, 10);
    EXPECT_LE(got.size(), 10u);
    EXPECT_TRUE(got.ends_with(utf8::ELLIPSIS));
}

} // namespace
} // namespace quovix
