// Values as the front end sees them: ECMAScript's ToNumber and ToString of log values and of
// source record arguments, and the STEP REAL text of a number, built on ECMAScript's number
// text so that a written number carries exactly the digits the user was shown.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tessik/export/step_log.hpp"

namespace tessik::exporter::step_log {

// A source argument or a property value in the front end's terms.
struct JsVal {
    enum class Kind : std::uint8_t { Null, Number, String, Array };
    using List = std::vector<JsVal>;
    std::variant<std::monostate, double, std::string, List> v;

    static JsVal null() { return JsVal{}; }
    static JsVal number(double d) { return JsVal{d}; }
    static JsVal string(std::string s) { return JsVal{std::move(s)}; }
    static JsVal array(List items) { return JsVal{std::move(items)}; }

    Kind kind() const { return static_cast<Kind>(v.index()); }
    const double* as_number() const { return std::get_if<double>(&v); }
    const std::string* as_string() const { return std::get_if<std::string>(&v); }
    const List* as_array() const { return std::get_if<List>(&v); }

    // ECMAScript ToString; a null list element is empty text.
    std::string js_string() const;

    bool operator==(const JsVal&) const = default;
};

// The number a log value is: a JSON number, or the object that stands for NaN or an infinity.
std::optional<double> json_number(const JsonValue& value);
// ECMAScript ToNumber of a log value.
double js_to_number(const JsonValue& value);
// ECMAScript ToNumber of a text, with radix prefixes read to 64 bits.
double string_to_number(std::string_view text);
// ECMAScript ToString of a log value.
std::string json_to_js_string(const JsonValue& value);
// ECMAScript Number::toString in radix 10.
std::string js_number_to_string(double x);
// STEP REAL text of a finite number: always a point, "E" with a sign for exponents.
std::string format_step_real(double x);
// `format_step_real`, or the refusal text for NaN and the infinities.
std::expected<std::string, std::string> to_step_real(double x);
// An integral number as an integer-looking token; STEP REAL text from 1e21 on.
std::string integral_token(double x);

// Characters trimmed around a text before it reads as a number, as UTF-8.
inline constexpr std::string_view kNumberBlanks[] = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     // U+0085
    "\xC2\xA0",     // U+00A0
    "\xE1\x9A\x80", // U+1680
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A",                 // U+2000..U+200A
    "\xE2\x80\xA8", "\xE2\x80\xA9", // U+2028, U+2029
    "\xE2\x80\xAF",                 // U+202F
    "\xE2\x81\x9F",                 // U+205F
    "\xE3\x80\x80",                 // U+3000
    "\xEF\xBB\xBF",                 // U+FEFF
};

} // namespace tessik::exporter::step_log
