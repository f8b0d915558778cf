#include "base/decimal/decimal.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quovix {
namespace {

TEST(Decimal, ParseUnsignedTakesAPlusAndDigitsOnlyWithoutOverflow) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> want;
    };
    const Case cases[] = {
        {"0", 0},
        {"+7", 7},
        {"007", 7},
        {"18446744073709551615", 18446744073709551615ull}, // the largest
        {"18446744073709551616", std::nullopt},            // one past it: no wrap to 0
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"++1", std::nullopt},
        {"-1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1.5", std::nullopt},
        {"0x10", std::nullopt},
        {"12a", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(decimal::parse_unsigned(c.text), c.want) << '"' << c.text << '"';
    // A view that stops before the rest of its buffer reads only its own characters.
    const std::string text = "123456";
    EXPECT_EQ(decimal::parse_unsigned(std::string_view(text).substr(0, 3)), 123u);
}

} // namespace
} // namespace quovix
