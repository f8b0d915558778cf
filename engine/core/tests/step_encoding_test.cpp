/*
 * Checks the decoding of STEP strings and binaries into UTF-8 text and bytes, and the trimming of
 * blanks. decode_step_literal wants the surrounding quotes, decode_step_literal_inner takes what
 * stands between them, and both results are read through view(). Malformed escapes stay in the
 * output as text, while invalid code points and bytes become U+FFFD. The last test joins the
 * tokenizer to the decoder on a sample file and is skipped when the samples are absent.
 */
#include "tessik/core/step_encoding.hpp"

#include <string>

#include <gtest/gtest.h>

#include "tessik/core/parser/tokenizer.hpp"
#include "test_support.hpp"

using namespace tessik::core;
using namespace tessik::core::step_encoding;

namespace {

TEST(StepStrings, LiteralsDecodeEveryEscapeForm) {
    struct Case {
        std::string_view literal; // as it stands in the file, quotes included
        std::string_view text;
    };
    const Case cases[] = {
        {"'O''Neil'", "O'Neil"},
        {"''''", "'"},
        {"''''''''", "'''"},
        {"'plain'", "plain"},
        {"''", ""},
        {"'\\X\\E9'", "\u00E9"},
        {"'\\X\\e9x'", "\u00E9x"},
        {"'\\PB\\\\S\\!'", "\u0104"},
        {"'\\S\\!'", "\u00A1"},
        {"'\\S\\a'", "\u00E1"},
        {"'\\PC\\\\S\\%'", "\u00A5"}, // unassigned in 8859-3: falls back to 8859-1
        {"'\\PG\\\\S\\$'", "\u20AC"}, // 8859-7 of 2003
        {"'\\PF\\\\S\\D'", "\u0624"}, // 8859-6
        {"'\\PB\\\\S\\!\\PA\\\\S\\!'", "\u0104\u00A1"},
        {"'\\PZ\\\\S\\!'", "\u00A1"},
        {"'\\Pa\\\\S\\!'", "\u00A1"},
        {"'\\S\\\\'", "\u00DC"}, // the directive applied to a backslash
        {"'\\X2\\00E9\\X0\\'", "\u00E9"},
        {"'\\X2\\00e9004100E9\\X0\\'", "\u00E9A\u00E9"},
        {"'\\X2\\D83DDE00\\X0\\'", "\U0001F600"},
        {"'\\X2\\D800\\X0\\'", "\uFFFD"},
        {"'\\X2\\DE00D83D\\X0\\'", "\uFFFD\uFFFD"},
        {"'\\X2\\00E9'", "\\X2\\00E9"},
        {"'\\X2\\00E\\X0\\'", "\\X2\\00E\\X0\\"},
        {"'\\X4\\0001F600\\X0\\'", "\U0001F600"},
        {"'\\X4\\00110000\\X0\\'", "\uFFFD"},
        {"'\\X4\\0001F60\\X0\\'", "\\X4\\0001F60\\X0\\"},
        {"'\\X2\\\\X0\\'", "\\X2\\X0\\"},
        {"'a\\\\b'", "a\\b"},
        {"'end\\'", "end\\"},
        {"'\\X\\4'", "\\X\\4"},
        {"'\\X\\G1'", "\\X\\G1"},
        {"'\\Q\\'", "\\Q\\"},
        {"'\xE9"
         "A'",
         "\uFFFDA"},
        {"'\xF0\x9F\x98'", "\uFFFD"},
        {"'\xED\xA0\x80'", "\uFFFD\uFFFD\uFFFD"},
        {"'x\\X2\\0041\\X0\\\\X2\\0042\\X0\\'", "xAB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.literal));
        auto decoded = decode_step_literal(c.literal);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->view(), c.text);
    }
    // \S\ takes the whole next character: U+00E9 + 128 is U+0169.
    auto multibyte = decode_step_literal("'\\S\\\xC3\xA9'");
    ASSERT_TRUE(multibyte.has_value());
    EXPECT_EQ(multibyte->view(), "\u0169");
}

TEST(StepStrings, PlainTextIsBorrowedAndEverythingElseOwned) {
    const std::string_view inner = "Wall 01";
    auto plain = decode_step_literal_inner(inner);
    EXPECT_TRUE(plain.is_borrowed());
    // Equal pointers prove that the view is the input itself and not an equal copy, so the input
    // must outlive a borrowed result.
    EXPECT_EQ(plain.view().data(), inner.data());
    EXPECT_FALSE(decode_step_literal_inner("it''s").is_borrowed());
    EXPECT_FALSE(decode_step_literal_inner("a\\\\b").is_borrowed());
    // A lone E9 byte is not valid UTF-8; replacing it needs new text, so the result is owned even
    // without an escape.
    EXPECT_FALSE(decode_step_literal_inner("\xE9").is_borrowed());
    EXPECT_EQ(decode_ifc_string("no escapes").is_borrowed(), true);
}

TEST(StepStrings, OnlyQuotedTextIsALiteral) {
    // A single quote mark cannot serve as both the opening and the closing one, so "'" is refused
    // while "''" is the empty string.
    for (std::string_view text : {"$", "'", "'abc", "abc'", "", "*", "12"})
        EXPECT_FALSE(decode_step_literal(text).has_value()) << text;
}

TEST(StepStrings, EndMarkerSearchIsMemoised) {
    // The markers start at offsets 2 and 8. A caller must ask with positions that do not go back:
    // once the search from 9 has found nothing, that answer is kept, and even a query from 1
    // returns nothing.
    X0Search search("ab\\X0\\cd\\X0\\");
    EXPECT_EQ(search.next_from(0), 2u);
    EXPECT_EQ(search.next_from(2), 2u);
    EXPECT_EQ(search.next_from(3), 8u);
    EXPECT_EQ(search.next_from(9), std::nullopt);
    EXPECT_EQ(search.next_from(1), std::nullopt);
    // Many unterminated openings stay linear and are copied as written.
    std::string many;
    for (int i = 0; i < 20000; ++i) many += "\\X2\\0041";
    EXPECT_EQ(decode_ifc_string(many).view(), many);
}

// The leading digit counts unused bits, and just 0 is decoded here, followed by whole pairs of hex
// digits: 000017F is 0, then 00 01 7F. "0" is therefore an empty value, whereas empty text is no
// value at all.
TEST(StepBinaries, DigitsDecodeToBytes) {
    using Bytes = std::vector<std::uint8_t>;
    struct Case {
        std::string_view text;
        std::optional<Bytes> bytes;
    };
    const Case cases[] = {
        {"0", Bytes{}},           {"\"0\"", Bytes{}},    {"0FF", Bytes{0xFF}},
        {"\"0FF\"", Bytes{0xFF}}, {"0fa", Bytes{0xFA}},  {"000017F", Bytes{0x00, 0x01, 0x7F}},
        {"1FF", std::nullopt},    {"0F", std::nullopt},  {"", std::nullopt},
        {"\"\"", std::nullopt},   {"0GG", std::nullopt}, {"0F F", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_step_binary(c.text), c.bytes) << c.text;
}

// The check for "$" comes after trimming and must match the whole text, so "  $  " is unset but
// "$$" is kept.
TEST(StepStrings, OptionalTextTrimsBlanksAndDropsUnset) {
    struct Case {
        std::optional<std::string_view> in;
        std::optional<std::string_view> out;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt}, {"  $  ", std::nullopt}, {"\t\r\n", std::nullopt},
        {"", std::nullopt},           {"  Wall ", "Wall"},     {"$$", "$$"},
        {"\vA B\f", "A B"},
    };
    for (const auto& c : cases) EXPECT_EQ(optional_text(c.in), c.out);
}

TEST(StepStrings, UnicodeWhiteSpaceIsTrimmed) {
    EXPECT_EQ(trim_unicode_white_space("\u3000\u00A0 IFC4 \u2029\t"), "IFC4");
    EXPECT_EQ(trim_unicode_white_space("  "), "");
    // A stray E9 byte is not white space, so trimming stops there and the blanks inside it stay.
    EXPECT_EQ(trim_unicode_white_space("\xE9 x \xE9"), "\xE9 x \xE9");
}

TEST(StepStrings, EncodingSampleDecodes) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::string bytes =
        tessik::test::read_file(tessik::test::shared_ifc_dir() / "geometry-cases/encoding.ifc");
    const auto at = bytes.find("#1=");
    ASSERT_NE(at, std::string::npos);
    // The view runs on to the end of the file; parse_entity stops at the semicolon that closes the
    // record.
    auto record = parser::tokenizer::parse_entity(std::string_view(bytes).substr(at));
    ASSERT_TRUE(record.has_value()) << record.error().message();
    const auto* s = record->attributes.at(0).get_if<parser::tokenizer::String>();
    ASSERT_NE(s, nullptr);
    // The raw field still has its escapes but no quotes, hence the inner form of the decoder.
    EXPECT_EQ(decode_step_literal_inner(s->raw).view(),
              "'a' 1m\u00B3 \u2264 5m\u00B3 \u2265 10m\u00B3");
}

} // namespace
