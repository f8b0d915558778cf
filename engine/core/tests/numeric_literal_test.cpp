/*
 * Checks three readers of STEP number literals against each other and against the C library. One
 * table gives, for a single text, the answer expected from read_step_number, parse_step_numeric
 * and parse_step_real, since the three deliberately differ on blanks, trailing text and large
 * integers. A second test builds a million random REAL literals and compares the results with
 * strtod bit for bit. Doubles are compared by bit pattern throughout, so a lost sign on zero or an
 * error in the last place fails.
 */
#include "tessik/core/parser/numeric_literal.hpp"

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <variant>

#include <gtest/gtest.h>

using namespace tessik::core::parser::numeric_literal;

namespace {

// What read_step_number answers: an INTEGER, a finite REAL, an out-of-range REAL or nothing.
struct Read {
    // The kind decides which of the other members the table loop looks at: integer for Int, real
    // for Real, and length for everything but None.
    enum Kind { None, Int, Real, OutOfRange } kind = None;
    std::int64_t integer = 0;
    double real = 0.0;
    std::size_t length = 0;
};
Read none() {
    return {};
}
Read integer(std::int64_t v, std::size_t len) {
    return {Read::Int, v, 0.0, len};
}
Read real(double v, std::size_t len) {
    return {Read::Real, 0, v, len};
}
Read out_of_range(std::size_t len) {
    return {Read::OutOfRange, 0, 0.0, len};
}

// One text with three expected answers. `read` and `numeric` describe a literal at the start of
// the text and how many characters it took, while `whole` has a value just when the entire text,
// blanks aside, is one number. So "1,2" gives 1 with length 1 for the first two and nothing for
// `whole`.
struct NumericCase {
    std::string_view text;
    Read read;
    std::optional<NumericValue> numeric;
    std::optional<double> whole;
};

// Wraps the pair in an optional so that a table row can hold either this or std::nullopt.
std::optional<NumericValue> numeric(double v, std::size_t len) {
    return NumericValue{v, len};
}

// Operator == would accept 0.0 for -0.0, and the rows "-0.0" and "-1E-400" exist to tell those
// apart.
bool same_bits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

TEST(NumericLiterals, ReadersAgreeWithTheLiteralGrammar) {
    const NumericCase cases[] = {
        {"1", integer(1, 1), numeric(1.0, 1), 1.0},
        {"1.", real(1.0, 2), numeric(1.0, 2), 1.0},
        {"1.E3", real(1000.0, 4), numeric(1000.0, 4), 1000.0},
        {".5", real(0.5, 2), numeric(0.5, 2), 0.5},
        {"-.5", real(-0.5, 3), numeric(-0.5, 3), -0.5},
        {"+.5E-1", real(0.05, 6), numeric(0.05, 6), 0.05},
        {"00012", integer(12, 5), numeric(12.0, 5), 12.0},
        {".", none(), std::nullopt, std::nullopt},
        {"-", none(), std::nullopt, std::nullopt},
        {"+", none(), std::nullopt, std::nullopt},
        {"E5", none(), std::nullopt, std::nullopt},
        {"1E", none(), std::nullopt, std::nullopt},
        {"1E+", none(), std::nullopt, std::nullopt},
        {"1EX", none(), std::nullopt, std::nullopt},
        {"1D5", none(), std::nullopt, std::nullopt},
        {"", none(), std::nullopt, std::nullopt},
        {"NaN", none(), std::nullopt, std::nullopt},
        {"inf", none(), std::nullopt, std::nullopt},
        {"Infinity", none(), std::nullopt, std::nullopt},
        {"-inf", none(), std::nullopt, std::nullopt},
        {"1,2", integer(1, 1), numeric(1.0, 1), std::nullopt},
        {"1.5)", real(1.5, 3), numeric(1.5, 3), std::nullopt},
        {"1/*c*/", integer(1, 1), numeric(1.0, 1), std::nullopt},
        {"1\t", integer(1, 1), numeric(1.0, 1), 1.0},
        {"1;", none(), std::nullopt, std::nullopt},
        {"1/x", none(), std::nullopt, std::nullopt},
        {"0x10", none(), std::nullopt, std::nullopt},
        {"  2.5  ", none(), std::nullopt, 2.5},
        {"1.0 /*x*/", real(1.0, 3), numeric(1.0, 3), std::nullopt},
        {"-0.0", real(-0.0, 4), numeric(-0.0, 4), -0.0},
        {"-0", integer(0, 2), numeric(-0.0, 2), -0.0},
        {"9223372036854775807", integer(INT64_MAX, 19), numeric(9223372036854775807.0, 19),
         9223372036854775807.0},
        {"-9223372036854775808", integer(INT64_MIN, 20), numeric(-9223372036854775808.0, 20),
         -9223372036854775808.0},
        {"9223372036854775808", none(), numeric(9223372036854775808.0, 19), 9223372036854775808.0},
        {"-9223372036854775809", none(), numeric(-9223372036854775809.0, 20),
         -9223372036854775809.0},
        {"1E308", real(1e308, 5), numeric(1e308, 5), 1e308},
        {"1E309", out_of_range(5), std::nullopt, std::nullopt},
        {"-1E309", out_of_range(6), std::nullopt, std::nullopt},
        {"1E-400", real(0.0, 6), numeric(0.0, 6), 0.0},
        {"-1E-400", real(-0.0, 7), numeric(-0.0, 7), -0.0},
        {"1E99999999999999999999", out_of_range(22), std::nullopt, std::nullopt},
        {"1E-99999999999999999999", real(0.0, 23), numeric(0.0, 23), 0.0},
        {"0.1", real(0.1, 3), numeric(0.1, 3), 0.1},
        {"123456789012345678901234567890", none(), numeric(123456789012345678901234567890.0, 30),
         123456789012345678901234567890.0},
        {"1.23456789012345678901234567890", real(1.23456789012345678901234567890, 31),
         numeric(1.23456789012345678901234567890, 31), 1.23456789012345678901234567890},
        {"9007199254740993.0", real(9007199254740992.0, 18), numeric(9007199254740992.0, 18),
         9007199254740992.0},
        {"4.9406564584124654E-324", real(4.9406564584124654E-324, 23),
         numeric(4.9406564584124654E-324, 23), 4.9406564584124654E-324},
        {"1.7976931348623157E308", real(1.7976931348623157E308, 22),
         numeric(1.7976931348623157E308, 22), 1.7976931348623157E308},
    };
    for (const auto& c : cases) {
        // Adds the literal to the message of a failure below, as the expectations themselves don't
        // name the row.
        SCOPED_TRACE(std::string(c.text));
        const auto r = read_step_number(c.text);
        switch (c.read.kind) {
        case Read::None:
            EXPECT_FALSE(r.has_value());
            break;
        case Read::Int:
            ASSERT_TRUE(r.has_value());
            // The alternative is asserted before std::get, which would throw on a wrong one and
            // hide the plain failure message.
            ASSERT_TRUE(std::holds_alternative<Integer>(r->number));
            EXPECT_EQ(std::get<Integer>(r->number).value, c.read.integer);
            EXPECT_EQ(r->length, c.read.length);
            break;
        case Read::Real:
            ASSERT_TRUE(r.has_value());
            ASSERT_TRUE(std::holds_alternative<Float>(r->number));
            EXPECT_TRUE(same_bits(std::get<Float>(r->number).value, c.read.real))
                << std::get<Float>(r->number).value;
            EXPECT_EQ(r->length, c.read.length);
            break;
        case Read::OutOfRange:
            ASSERT_TRUE(r.has_value());
            ASSERT_TRUE(std::holds_alternative<OutOfRangeReal>(r->number));
            // An out-of-range REAL has no usable double, so the answer carries its spelling
            // instead: the characters of the literal itself, without anything that follows.
            EXPECT_EQ(std::get<OutOfRangeReal>(r->number).text, c.text.substr(0, c.read.length));
            EXPECT_EQ(r->length, c.read.length);
            break;
        }
        const auto n = parse_step_numeric(c.text);
        // Asserting that both sides agree on having a value makes the dereference of c.numeric
        // below valid once n is known to be set.
        ASSERT_EQ(n.has_value(), c.numeric.has_value());
        if (n) {
            EXPECT_TRUE(same_bits(n->value, c.numeric->value)) << n->value;
            EXPECT_EQ(n->length, c.numeric->length);
        }
        const auto w = parse_step_real(c.text);
        ASSERT_EQ(w.has_value(), c.whole.has_value());
        if (w) {
            EXPECT_TRUE(same_bits(*w, *c.whole)) << *w;
        }
    }
}

// Random literals of every shape, most longer than the exact fast path covers, against the C
// library's correctly rounded conversion in the C locale.
TEST(NumericLiterals, LongLiteralsRoundLikeStrtod) {
    // strtod takes its decimal point from the locale. Under one that writes a comma it would stop
    // at the point, and "1.5" would give an expected value of 1.
    ASSERT_NE(std::setlocale(LC_NUMERIC, "C"), nullptr);
    // The fixed seed makes a run repeatable, so a literal that fails once fails again.
    std::mt19937_64 rng(20261216);
    std::string text;
    for (int i = 0; i < 1000000; ++i) {
        text.clear();
        // This one draw settles the shape of the literal: the sign, both digit counts, whether
        // there is an exponent, the case of its letter and its value. The digits come from further
        // draws.
        const auto r = rng();
        if (r & 1) text += '-';
        const int int_digits = static_cast<int>((r >> 1) % 25);
        // Both counts run from 0 to 24. With no integer digits the fraction gets one more, so 0
        // and 0 become ".d" and not a lone ".", which the grammar refuses.
        const int frac_digits = static_cast<int>((r >> 6) % 25) + (int_digits == 0 ? 1 : 0);
        for (int k = 0; k < int_digits; ++k) text += static_cast<char>('0' + rng() % 10);
        // The point is written even when no fraction digits follow, so every text is a REAL and
        // never an INTEGER.
        text += '.';
        for (int k = 0; k < frac_digits; ++k) text += static_cast<char>('0' + rng() % 10);
        if ((r >> 11) & 1) {
            text += ((r >> 12) & 1) ? 'E' : 'e';
            // Gives -350 to 349, past both ends of the double range, so overflow to infinity and
            // underflow to subnormals or zero both turn up.
            const int e = static_cast<int>((r >> 13) % 700) - 350;
            text += std::to_string(e);
        }
        const double expected = std::strtod(text.c_str(), nullptr);
        const auto read = read_step_number(text);
        ASSERT_TRUE(read.has_value()) << text;
        // strtod reports overflow as an infinity. The reader must then answer with the
        // out-of-range alternative and parse_step_numeric with nothing, which leaves no value to
        // compare.
        if (std::isinf(expected)) {
            ASSERT_TRUE(std::holds_alternative<OutOfRangeReal>(read->number)) << text;
            ASSERT_FALSE(parse_step_numeric(text).has_value()) << text;
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<Float>(read->number)) << text;
        ASSERT_TRUE(same_bits(std::get<Float>(read->number).value, expected)) << text;
        const auto n = parse_step_numeric(text);
        ASSERT_TRUE(n.has_value()) << text;
        ASSERT_TRUE(same_bits(n->value, expected)) << text;
        // Nothing follows the literal, so a shorter length would mean that the reader stopped
        // early.
        ASSERT_EQ(n->length, text.size()) << text;
    }
}

} // namespace
