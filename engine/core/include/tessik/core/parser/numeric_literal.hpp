// INTEGER and REAL literals of STEP record text.
//
// A literal is: an optional sign, digits, optionally "." and digits, optionally an exponent
// ("E" or "e", an optional sign, at least one digit), with at least one digit before the
// exponent. It has neither point nor exponent to be an INTEGER. It starts at the first byte of
// the text and ends at the end of the text or before a blank, ",", ")" or a comment opener.
// None of these readers allocate or report an error: what cannot be read is absent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace tessik::core::parser::numeric_literal {

struct Integer {
    std::int64_t value = 0;
    bool operator==(const Integer&) const = default;
};

// A REAL whose correctly rounded value is a finite double.
struct Float {
    double value = 0.0;
    bool operator==(const Float&) const = default;
};

// A REAL whose correctly rounded value is an infinity; `text` is the literal, sign included.
struct OutOfRangeReal {
    std::string_view text;
    bool operator==(const OutOfRangeReal&) const = default;
};

using StepNumber = std::variant<Integer, Float, OutOfRangeReal>;

struct ReadNumber {
    StepNumber number;
    std::size_t length = 0;
};

struct NumericValue {
    double value = 0.0;
    std::size_t length = 0;
};

// Keeps the INTEGER / REAL distinction. Absent when there is no literal, when it is not
// delimited, or when an INTEGER lies outside the signed 64-bit range.
std::optional<ReadNumber> read_step_number(std::string_view text);

// The value of either kind as a double (large INTEGERs are rounded) and the literal's length.
// Absent also when the value is not finite.
std::optional<double> parse_step_real(std::string_view text);
std::optional<NumericValue> parse_step_numeric(std::string_view text);

// Shape of a literal at the start of `text`, as the scanner of every reader above sees it.
struct LiteralShape {
    std::size_t length = 0;
    bool negative = false;
    bool has_sign = false;
    bool is_real = false;
    std::size_t integer_digits = 0;
    std::size_t fraction_digits = 0;
};

// The literal at the start of `text` when it is well formed and delimited.
std::optional<LiteralShape> scan_step_literal(std::string_view text);

// True when the INTEGER digits (no sign) with the given sign fit in a signed 64-bit value.
bool integer_fits_i64(std::string_view digits, bool negative, std::int64_t* out = nullptr);

} // namespace tessik::core::parser::numeric_literal
