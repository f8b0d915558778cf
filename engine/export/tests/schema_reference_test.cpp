// The one reference reader under both rule sets: where they agree and where they part.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "schema_reference.hpp"

namespace {

using namespace tessik::exporter;

TEST(SchemaReference, RuleSetsDifferOnlyInSignAndComments) {
    constexpr std::optional<std::uint32_t> none;
    struct Case {
        std::string text;
        std::optional<std::uint32_t> ref_id; // also `reference`
        std::optional<std::uint32_t> slot_ref;
    };
    const Case cases[] = {
        {"#12", 12u, 12u},
        {" # 12 ", 12u, 12u},
        {"\t#\n7\r", 7u, 7u},
        {"#0", 0u, 0u},
        {"#000042", 42u, 42u},
        {"#4294967295", 4294967295u, 4294967295u},
        {"#4294967296", none, none},
        {"#99999999999999999999", none, none},
        // A sign: one "+" for ref_id, never for slot_ref.
        {"#+12", 12u, none},
        {"# +12", 12u, none},
        {"#++12", none, none},
        {"#+", none, none},
        {"#-1", none, none},
        {"#-", none, none},
        // Comments: only slot_ref skips them, on either side.
        {"/* a */ #12", none, 12u},
        {"#12/* b */", none, 12u},
        {" #12 /*x*/ /*y*/ ", none, 12u},
        {"#12 /* open", none, none},
        // A comment between "#" and the digits is not blank for either.
        {"#/**/12", none, none},
        {"#", none, none},
        {"", none, none},
        {"12", none, none},
        {"#1.0", none, none},
        {"#12,", none, none},
        {"#12 #13", none, none},
        {"$", none, none},
        {"(#12)", none, none},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(schema_reference::ref_id(c.text), c.ref_id) << c.text;
        EXPECT_EQ(schema_reference::reference(c.text), c.ref_id) << c.text;
        EXPECT_EQ(schema_reference::slot_ref(c.text), c.slot_ref) << c.text;
    }
    EXPECT_EQ(schema_reference::ref_id(std::optional<std::string_view>{}), none);
}

} // namespace
