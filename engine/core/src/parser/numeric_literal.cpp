/*
 * Reads STEP integers and reals from the front of a text. One pass of scan checks the form and
 * collects digit counts, mantissa and exponent. read_step_number builds the value from those
 * numbers where that is exact and otherwise converts the digits again, while parse_step_numeric
 * and parse_step_real always convert and give a double even for an integer.
 */
#include "tessik/core/parser/numeric_literal.hpp"

#include <cmath>

#include <fast_float/fast_float.h>

#include "tessik/core/parser/lexical.hpp"

namespace tessik::core::parser::numeric_literal {

namespace {

constexpr bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// The exactly representable powers of ten.
constexpr double POW10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Up to 2^53 every integer has an exact double.
constexpr std::uint64_t MAX_EXACT_MANTISSA = std::uint64_t{1} << 53;
// The cap keeps the exponent sum from overflowing on long digit runs. It lies so far outside the
// range of the exact path, which takes at most 19 digits, that a capped exponent never gets there.
constexpr std::uint64_t EXPONENT_SATURATION = 1048576;

// A lone slash does not end a literal; one that opens a comment does.
bool is_delimited(std::string_view text, std::size_t end) {
    if (end == text.size()) return true;
    const auto c = static_cast<unsigned char>(text[end]);
    if (is_step_blank(c) || c == ')' || c == ',') return true;
    return c == '/' && end + 1 < text.size() && text[end + 1] == '*';
}

// Everything the scan learns about a literal in one pass.
struct Scan {
    LiteralShape shape;
    std::uint64_t mantissa = 0; // wraps; meaningful only for at most 19 digits
    std::uint64_t exponent = 0; // saturated at EXPONENT_SATURATION
    bool exponent_negative = false;
};

// Gives none unless there is at least one digit, a digit after any exponent letter, and an
// accepted end. A dot or an exponent alone makes the literal real: 5., .5 and 1E5 are reals, a
// bare dot is nothing.
std::optional<Scan> scan(std::string_view text) {
    Scan s;
    const std::size_t n = text.size();
    std::size_t i = 0;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        s.shape.has_sign = true;
        s.shape.negative = text[i] == '-';
        ++i;
        if (i == n) return std::nullopt;
    }
    while (i < n && is_digit(static_cast<unsigned char>(text[i]))) {
        s.mantissa = s.mantissa * 10 + static_cast<unsigned>(text[i] - '0');
        ++s.shape.integer_digits;
        ++i;
    }
    if (i < n && text[i] == '.') {
        s.shape.is_real = true;
        ++i;
        while (i < n && is_digit(static_cast<unsigned char>(text[i]))) {
            // The dot leaves no trace in the mantissa: 12.5 gives 125 with one fraction digit.
            s.mantissa = s.mantissa * 10 + static_cast<unsigned>(text[i] - '0');
            ++s.shape.fraction_digits;
            ++i;
        }
    }
    if (s.shape.integer_digits + s.shape.fraction_digits == 0) return std::nullopt;
    if (i < n && (text[i] == 'E' || text[i] == 'e')) {
        s.shape.is_real = true;
        ++i;
        if (i == n) return std::nullopt;
        if (text[i] == '+' || text[i] == '-') {
            s.exponent_negative = text[i] == '-';
            ++i;
            if (i == n) return std::nullopt;
        }
        std::size_t digits = 0;
        while (i < n && is_digit(static_cast<unsigned char>(text[i]))) {
            s.exponent = s.exponent * 10 + static_cast<unsigned>(text[i] - '0');
            if (s.exponent >= EXPONENT_SATURATION) s.exponent = EXPONENT_SATURATION;
            ++digits;
            ++i;
        }
        if (digits == 0) return std::nullopt;
    }
    if (!is_delimited(text, i)) return std::nullopt;
    s.shape.length = i;
    return s;
}

// Correctly rounded conversion of a scanned literal; the sign is applied after rounding the
// magnitude, which is exact and keeps the sign of zero for underflows.
std::optional<double> convert(std::string_view literal, const LiteralShape& shape) {
    // from_chars does not take a leading plus by default, so the sign is left out.
    const std::size_t skip = shape.has_sign ? 1 : 0;
    const char* first = literal.data() + skip;
    const char* last = literal.data() + shape.length;
    double value = 0.0;
    auto r = fast_float::from_chars(first, last, value);
    // The error code is not read: a magnitude too large comes back as infinity, which both callers
    // test for.
    if (r.ptr != last) return std::nullopt;
    return shape.negative ? -value : value;
}

} // namespace

// Expects decimal digits only, without a sign; an empty run gives 0. out may be null and is left
// untouched on failure.
bool integer_fits_i64(std::string_view digits, bool negative, std::int64_t* out) {
    // Accumulated as a negative number so that the smallest value needs no special case.
    std::int64_t acc = 0;
    for (char c : digits) {
        const int d = c - '0';
        if (__builtin_mul_overflow(acc, std::int64_t{10}, &acc)) return false;
        if (__builtin_sub_overflow(acc, std::int64_t{d}, &acc)) return false;
    }
    if (!negative) {
        // 9223372036854775808 fits only with a minus sign; negating it here would overflow.
        if (acc == INT64_MIN) return false;
        acc = -acc;
    }
    if (out) *out = acc;
    return true;
}

std::optional<LiteralShape> scan_step_literal(std::string_view text) {
    auto s = scan(text);
    if (!s) return std::nullopt;
    return s->shape;
}

// An integer too large for 64 bits gives none, while a real too large for a double gives
// OutOfRangeReal with its text.
std::optional<ReadNumber> read_step_number(std::string_view text) {
    auto s = scan(text);
    if (!s) return std::nullopt;
    const LiteralShape& shape = s->shape;
    const std::size_t digits = shape.integer_digits + shape.fraction_digits;
    if (!shape.is_real) {
        // Eighteen digits stay below 10^18 and always fit. Leading zeros count too, so a long run
        // of them takes the checked path.
        if (digits <= 18) {
            const auto v = static_cast<std::int64_t>(s->mantissa);
            return ReadNumber{Integer{shape.negative ? -v : v}, shape.length};
        }
        std::int64_t v = 0;
        if (!integer_fits_i64(text.substr(shape.has_sign ? 1 : 0, shape.integer_digits),
                              shape.negative, &v))
            return std::nullopt;
        return ReadNumber{Integer{v}, shape.length};
    }
    const std::int64_t exponent = s->exponent_negative ? -static_cast<std::int64_t>(s->exponent)
                                                       : static_cast<std::int64_t>(s->exponent);
    // For 12.5E3 the mantissa is 125 and p is 3 - 1 = 2, giving 125 * 100 = 12500.
    const std::int64_t p = exponent - static_cast<std::int64_t>(shape.fraction_digits);
    double value;
    // Mantissa and power are both exact doubles here, so the single multiplication or division
    // rounds once, correctly. The digit limit is needed because a wrapped mantissa could look
    // small.
    if (digits <= 19 && s->mantissa <= MAX_EXACT_MANTISSA && p >= -22 && p <= 22) {
        value = static_cast<double>(s->mantissa);
        value = p >= 0 ? value * POW10[p] : value / POW10[-p];
        if (shape.negative) value = -value;
    } else {
        auto v = convert(text, shape);
        if (!v) return std::nullopt;
        value = *v;
    }
    if (std::isinf(value))
        return ReadNumber{OutOfRangeReal{text.substr(0, shape.length)}, shape.length};
    return ReadNumber{Float{value}, shape.length};
}

// Refuses a value too large for a double instead of reporting it as out of range.
std::optional<NumericValue> parse_step_numeric(std::string_view text) {
    auto shape = scan_step_literal(text);
    if (!shape) return std::nullopt;
    auto v = convert(text, *shape);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return NumericValue{*v, shape->length};
}

// Allows blanks around the literal but nothing else: 1.5 with a comma after it scans with length
// 3, not the 4 bytes left, and gives none.
std::optional<double> parse_step_real(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && is_step_blank(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && is_step_blank(static_cast<unsigned char>(text[e - 1]))) --e;
    if (b == e) return std::nullopt;
    const std::string_view rest = text.substr(b, e - b);
    auto v = parse_step_numeric(rest);
    if (!v || v->length != rest.size()) return std::nullopt;
    return v->value;
}

} // namespace tessik::core::parser::numeric_literal
