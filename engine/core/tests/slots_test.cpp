/*
 * Checks two functions over raw STEP parameter text: is_step_value accepts a string that is
 * exactly one well-formed value, and split_step_slots cuts an attribute list into views at its
 * top-level commas. The accepted and rejected tables sit on either side of the same limits for
 * ids, integers and nesting depth.
 */
#include "tessik/core/parser/slots.hpp"

#include <string>

#include <gtest/gtest.h>

using namespace tessik::core::parser::slots;

namespace {

std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Limits at their last accepted value: ids end at 4294967295, integers at the signed 64-bit
// bounds, nesting at 256 levels. Leading zeros do not count towards the size, and a real such as
// 1E400 passes although no double can hold it.
TEST(StepValue, AcceptsEveryWellFormedValue) {
    // One line per kind of value.
    // clang-format off
    const std::string accepted[] = {
        "$", "*", " $ ", "$ /*c*/", "/*c*/ $",
        "#0", "#4294967295", "#0000000000005",
        "''", "'a''b'", "'a\\S\\'b'", "'\\S\\''",
        "\"0\"", "\"3FFF\"", "\"0f\"", "\"00ff\"",
        ".T.", "._X.", ".a.", ".A1.",
        "1", "+1", "-1", "1.", ".5", "-.5", "1.5E3", "1.5e+3", "1E3", "1.E3",
        "9223372036854775807", "-9223372036854775808", "000000000000000000001",
        "1E400", "1E-400", "123456789012345678901234567890.5",
        "()", "( )", "(/*c*/)", "(1,(2,(3)))", "((),())",
        "($,*,#1,'a',.T.,1.5)", "($,*,#1,'a',.T.,1.5,\"0F\")",
        "IFCLABEL('x')", "ifclabel('x')", "_X(1)", "A/*c*/(1)", "IFCLABEL( )", "A(B(1))",
        "IFCLABEL('x','y')", "IFCLABEL()",
        "1.5/*c*/", "(1)/**/", "( 1 , /*c*/ 2 )",
        repeat("(", 256) + "1" + repeat(")", 256),
        repeat("A(", 256) + repeat(")", 256),
    };
    // clang-format on
    for (const auto& text : accepted) EXPECT_TRUE(is_step_value(text)) << text;
}

// Many entries are one step past an accepted one, such as #4294967296 or 257 levels. The strings
// with a NUL pass their length explicitly; otherwise construction would stop at the NUL and "$\0"
// would turn into the valid "$".
TEST(StepValue, RejectsEverythingElse) {
    // One line per kind of value.
    // clang-format off
    const std::string rejected[] = {
        "", " ", "/**/", "$ $", "$,", "$)", "$ /*c",
        "#", "# 1", "#a", "#12a", "#4294967296",
        "'a'b", "'abc",
        "\"4F\"", "\"\"", "\"0G\"", "\"0FF",
        "..", ".A", ".A .", ". A.", ".A.B.", ".1A.",
        "1e", "1e+", "1.5E", ".E3", "--1", "+", "-", ".", "1a", "1 2", "0x10", "1d3", "1.5(",
        "1.5/", "inf", "NaN",
        "9223372036854775808", "-9223372036854775809", "99999999999999999999",
        "(1,)", "(,1)", "(1 2)", "(1", "1)", "((),)", "(1)(2)", "(1)/*",
        "IFCLABEL", "IFC-LABEL(1)", "IFCLABEL('x') y", "1A(1)", "A(,)",
        repeat("(", 257) + repeat(")", 257),
        repeat("(", 257) + "1" + repeat(")", 257),
        std::string("\0", 1), std::string("$\0", 2),
    };
    // clang-format on
    for (const auto& text : rejected) EXPECT_FALSE(is_step_value(text)) << text;
}

// Slots keep their blanks and comments as written, so " $ , * " gives " $ " and " * ". An empty
// slot is kept as an empty piece, as in "#5,,#6", while a wholly blank text has no slots. One
// malformed slot makes the whole result empty.
TEST(StepSlots, SplitsAtTopLevelCommasAndValidates) {
    using Slots = std::vector<std::string_view>;
    struct Case {
        std::string_view text;
        std::optional<Slots> slots;
    };
    const Case cases[] = {
        {"'a',$,#5", Slots{"'a'", "$", "#5"}},
        {"", Slots{}},
        {" ", Slots{}},
        {" $ , * ", Slots{" $ ", " * "}},
        {"(#1,#2),.T.,1.5", Slots{"(#1,#2)", ".T.", "1.5"}},
        {"\"0FF\",#2", Slots{"\"0FF\"", "#2"}},
        {"$ /*,*/,#5", Slots{"$ /*,*/", "#5"}},
        {"#5,", Slots{"#5", ""}},
        {"#5,,#6", Slots{"#5", "", "#6"}},
        {" , ", Slots{" ", " "}},
        {"'it''s',#1", Slots{"'it''s'", "#1"}},
        {"a", std::nullopt},
        {"$ x", std::nullopt},
        {"$)", std::nullopt},
        {"($", std::nullopt},
        {"'abc", std::nullopt},
        {"a /*x", std::nullopt},
        {"$,$ $", std::nullopt},
        {"/*x*/", std::nullopt},
        {"\"0F,F\",#2", std::nullopt},
        {"\"0F", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(split_step_slots(c.text), c.slots) << c.text;
}

} // namespace
