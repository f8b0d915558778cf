/*
 * Checks the byte allowance that limits how much text a complex property may produce. Building a
 * member's text charges for the inputs first and for the result afterwards, joining the members of
 * a level charges for the joined text, and the allowance stops at zero instead of wrapping round.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessik/core/limits/complex_property.hpp"

namespace {

using namespace tessik::core::limits::complex_property;

TEST(ComplexPropertyBudget, MemberPartChargesItsInputsThenItsText) {
    ComplexPropertyBudget b{0, 1000, 0};
    auto part = b.member_part("Width", "1.5");
    ASSERT_TRUE(part);
    EXPECT_EQ(*part, "Width: 1.5");
    // The inputs cost 5 for the name, 3 for the value and a fixed 16, the text "Width: 1.5"
    // another 10, which leaves 966.
    EXPECT_EQ(b.remaining_bytes, 1000u - (5 + 3 + 16) - 10);

    auto bare = b.member_part("", "x");
    ASSERT_TRUE(bare);
    EXPECT_EQ(*bare, "x");
    // Without a name the separator goes too, so the text costs 1 byte: 966 - 17 - 1 = 948.
    EXPECT_EQ(b.remaining_bytes, 1000u - 34 - (0 + 1 + 16) - 1);
}

TEST(ComplexPropertyBudget, EmptyValueIsAbsentButStillCharged) {
    ComplexPropertyBudget b{0, 100, 0};
    EXPECT_FALSE(b.member_part("Name", ""));
    EXPECT_EQ(b.remaining_bytes, 100u - 4 - 16);
    // Even empty members wear the allowance down to nothing.
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(b.member_part("", ""));
    // 80 bytes were left and an empty member costs 16, so the fifth call reaches zero and the
    // other five stay there.
    EXPECT_EQ(b.remaining_bytes, 0u);
}

TEST(ComplexPropertyBudget, ChargesSaturateAtZero) {
    ComplexPropertyBudget b{0, 20, 0};
    // The inputs alone cost 6 + 4 + 16 = 26, more than the 20 available, yet the text is still
    // returned.
    auto part = b.member_part("Height", "12.5");
    ASSERT_TRUE(part);
    EXPECT_EQ(b.remaining_bytes, 0u);
    b.charge(5);
    EXPECT_EQ(b.remaining_bytes, 0u);
}

TEST(ComplexPropertyBudget, LevelValueJoinsMembersAndMarksCuts) {
    const std::vector<std::string> two{"A", "B"};
    const std::vector<std::string> none;
    struct Case {
        const std::vector<std::string>* members;
        bool cut;
        std::optional<std::string> text;
        std::size_t charged;
        std::size_t truncations;
    };
    const std::string marker(COMPLEX_PROPERTY_CUT_MARKER);
    // A cut adds a space and the marker to the members and charges for both, here 4 + 1 + 51 = 56
    // bytes. With no members the marker stands alone and is free, but it still counts as a
    // truncation.
    const Case cases[] = {
        {&two, false, "A, B", 4, 0},
        {&two, true, "A, B " + marker, 5 + marker.size(), 1},
        {&none, false, std::nullopt, 0, 0},
        {&none, true, marker, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.members->size() << " cut=" << c.cut);
        ComplexPropertyBudget b{3, 1000, 0};
        EXPECT_EQ(b.level_value(*c.members, c.cut), c.text);
        EXPECT_EQ(b.remaining_bytes, 1000u - c.charged);
        EXPECT_EQ(b.truncations, c.truncations);
        EXPECT_EQ(b.walked_members, 3u);
    }
    EXPECT_EQ(marker.size(), 51u);
}

TEST(ComplexPropertyBudget, DepthMarkerNamesTheLimit) {
    EXPECT_EQ(complex_property_depth_marker(), "(truncated: nesting deeper than 8 levels)");
}

} // namespace
