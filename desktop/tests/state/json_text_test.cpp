// The compact writer the saved-views store and the hub use in place of the library's dump():
// its text must be the library's to the byte, and its failures the library's.
#include "state/json_text/json_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace quovix::json_text {
namespace {

using Json = nlohmann::json;

TEST(JsonText, WritesWhatTheLibraryWrites) {
    const std::string all_controls = [] {
        std::string s;
        for (int c = 0; c < 0x20; ++c) s.push_back(static_cast<char>(c));
        return s + "\x7f\"\\/";
    }();
    const std::vector<Json> cases = {
        Json(),
        Json(true),
        Json::object(),
        Json::array(),
        Json(all_controls),
        Json("snapshot data:image/png;base64,iVBORw0KGgo="),
        Json("\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8f\xa0 \xed\x9f\xbf \xef\xbf\xbf"),
        Json{{"b", 1}, {"a", -2}, {"c", 18446744073709551615ull}},
        Json{{"x", 0.1}, {"y", 1e300}, {"z", -0.0}, {"w", 3.0}, {"v", 5e-324}},
        Json{{"nan", std::nan("")}, {"inf", HUGE_VAL}},
        Json{{"k\"ey\n", Json::array({1, "two", Json::object(), Json::array({Json()})})}},
        Json{{"version", 1}, {"views", Json::array({Json{{"id", "a/b"}, {"title", "\xce\xa9"}}})}},
    };
    // Every special character at every place of an eight-byte stretch, and a character of
    // several bytes across one's end.
    std::vector<Json> shifted = cases;
    for (const std::string special : {"\"", "\\", "\x01", "\x1f", "\xc3\xa9", "\xf0\x9f\x8f\xa0"})
        for (std::size_t k = 0; k < 17; ++k)
            shifted.emplace_back(std::string(k, 'a') + special + std::string(9, 'b') + special);
    for (const auto& value : shifted) {
        const auto text = compact(value);
        ASSERT_TRUE(text.has_value()) << value.dump();
        EXPECT_EQ(*text, value.dump());
        EXPECT_EQ(compact_replacing(value), value.dump());
    }
}

TEST(JsonText, InvalidUtf8IsTheLibrarysErrorOrItsReplacement) {
    const std::vector<std::string> bad = {
        "\xff",             // never a UTF-8 byte
        "\xc3",             // cut short
        "\xc0\xaf",         // overlong
        "\xe0\x80\xaf",     // overlong
        "\xed\xa0\x80",     // a surrogate
        "\xf4\x90\x80\x80", // above U+10FFFF
        "ok \x80 then",     // a lone continuation byte
    };
    for (const auto& s : bad) {
        for (const Json& value : {Json(s), Json{{s, 1}}}) {
            std::string expected;
            try {
                (void)value.dump();
            } catch (const Json::exception& e) {
                expected = e.what();
            }
            ASSERT_FALSE(expected.empty());
            const auto text = compact(value);
            ASSERT_FALSE(text.has_value());
            EXPECT_EQ(text.error(), expected);
            EXPECT_EQ(compact_replacing(value),
                      value.dump(-1, ' ', false, Json::error_handler_t::replace));
        }
    }
}

} // namespace
} // namespace quovix::json_text
