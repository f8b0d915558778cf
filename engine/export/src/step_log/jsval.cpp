// ECMAScript number and text conversions. Shortest round-trip digits come from std::to_chars
// and decimal text from fast_float (both exact); radix prefixes are read by hand because
// no library reads "0o17" or "0b101".
#include "step_log/jsval.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include <fast_float/fast_float.h>

namespace tessik::exporter::step_log {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The table is walked in a fixed order, so one pass may miss a blank that a later removal
// uncovers. With " \t5" the first pass tests the tab before the space and drops only the space;
// the second pass drops the tab. The loop ends after a pass that removes nothing.
std::string_view trim_number_blanks(std::string_view t) {
    bool changed = true;
    while (changed && !t.empty()) {
        changed = false;
        for (std::string_view b : kNumberBlanks) {
            if (t.starts_with(b)) {
                t.remove_prefix(b.size());
                changed = true;
            }
            if (t.ends_with(b)) {
                t.remove_suffix(b.size());
                changed = true;
            }
        }
    }
    return t;
}

// Takes the digits after the prefix. No digits at all, as in "0x", gives NaN. A single leading
// plus is skipped, while a minus reaches the loop and fails there as a non-digit.
double radix_number(std::string_view d, unsigned radix) {
    if (d.empty() || d == "+" || d == "-") return kNaN;
    if (d.front() == '+') d.remove_prefix(1);
    std::uint64_t value = 0;
    for (char c : d) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return kNaN;
        if (digit >= radix) return kNaN;
        // Tested before the multiplication, which would otherwise wrap silently. Sixteen hex F
        // digits still fit in 64 bits; one more digit gives NaN rather than a wrong number.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / radix) return kNaN;
        value = value * radix + digit;
    }
    return static_cast<double>(value);
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The decimal grammar: sign, digits with an optional point (or a point and digits), exponent.
bool decimal_grammar(std::string_view t) {
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t int_digits = 0;
    while (i < t.size() && is_digit(t[i])) ++i, ++int_digits;
    std::size_t frac_digits = 0;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && is_digit(t[i])) ++i, ++frac_digits;
    }
    // At least one digit is needed on either side of the point: "5." and ".5" pass, "." and "+."
    // do not.
    if (int_digits == 0 && frac_digits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < t.size() && is_digit(t[i])) ++i, ++exp_digits;
        // An exponent mark must be followed by digits, so "1e" and "1e+" are not numbers.
        if (exp_digits == 0) return false;
    }
    return i == t.size();
}

double decimal_number(std::string_view t) {
    for (char c : t)
        if (!is_digit(c) && c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E') return kNaN;
    if (!decimal_grammar(t)) return kNaN;
    bool negative = false;
    // The sign is taken off by hand because fast_float does not accept a leading plus by default.
    // The grammar check has already ruled out an empty text, so front() is valid. Negating at the
    // end turns "-0" into negative zero.
    if (t.front() == '+' || t.front() == '-') {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    double value = 0.0;
    // Correctly rounded whatever the number of digits; overflow gives an infinity, as it should.
    auto r = fast_float::from_chars(t.data(), t.data() + t.size(), value);
    if (r.ptr != t.data() + t.size()) return kNaN;
    return negative ? -value : value;
}

void append_js_string(std::string& out, const JsonValue& v);

// Calls back into append_js_string, so nested arrays flatten into one comma list: [1,[2,null],3]
// becomes "1,2,,3". The null test has to sit here, because a null on its own is written "null".
void append_array_elements(std::string& out, const JsonValue::Array& items) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        if (!items[i].is_null()) append_js_string(out, items[i]);
    }
}

void append_js_string(std::string& out, const JsonValue& v) {
    // Numbers go first so that the object standing for NaN or an infinity prints as that number
    // and not as "[object Object]".
    if (auto n = json_number(v)) {
        out += js_number_to_string(*n);
        return;
    }
    struct Visit {
        std::string& out;
        void operator()(std::monostate) const { out += "null"; }
        void operator()(bool b) const { out += b ? "true" : "false"; }
        // The numeric overloads do nothing because numbers have returned above; std::visit still
        // needs a call for each alternative.
        void operator()(std::uint64_t) const {}
        void operator()(std::int64_t) const {}
        void operator()(double) const {}
        void operator()(const std::string& s) const { out += s; }
        void operator()(const JsonValue::Array& a) const { append_array_elements(out, a); }
        void operator()(const JsonValue::Object&) const { out += "[object Object]"; }
    };
    std::visit(Visit{out}, v.v);
}

void append_js_string(std::string& out, const JsVal& v) {
    switch (v.kind()) {
    case JsVal::Kind::Null:
        out += "null";
        return;
    case JsVal::Kind::Number:
        out += js_number_to_string(*v.as_number());
        return;
    case JsVal::Kind::String:
        out += *v.as_string();
        return;
    case JsVal::Kind::Array: {
        const auto& items = *v.as_array();
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i) out += ',';
            // A null item adds nothing between its commas, while a null at the top level takes the
            // first case and is written out.
            if (items[i].kind() != JsVal::Kind::Null) append_js_string(out, items[i]);
        }
        return;
    }
    }
}

} // namespace

std::string JsVal::js_string() const {
    std::string out;
    append_js_string(out, *this);
    return out;
}

std::optional<double> json_number(const JsonValue& value) {
    // Integers beyond 2^53 may round here, since a double cannot hold all of them.
    if (const auto* u = std::get_if<std::uint64_t>(&value.v)) return static_cast<double>(*u);
    if (const auto* i = std::get_if<std::int64_t>(&value.v)) return static_cast<double>(*i);
    if (const auto* d = std::get_if<double>(&value.v)) return *d;
    // An object whose marker holds some other text is not a number and falls through to nullopt.
    if (const JsonValue* marker = value.find("__nonFiniteNumber")) {
        if (const auto* s = marker->as_string()) {
            if (*s == "NaN") return kNaN;
            if (*s == "Infinity") return kInf;
            if (*s == "-Infinity") return -kInf;
        }
    }
    return std::nullopt;
}

double js_to_number(const JsonValue& value) {
    if (auto n = json_number(value)) return *n;
    if (value.is_null()) return 0.0;
    if (const auto* b = std::get_if<bool>(&value.v)) return *b ? 1.0 : 0.0;
    if (const auto* s = value.as_string()) return string_to_number(*s);
    if (const auto* a = value.as_array()) {
        if (a->empty()) return 0.0;
        // A one-item array is read through its text: [[7]] gives "7" and then 7, [null] gives an
        // empty text and then 0, and [true] gives "true" and then NaN.
        if (a->size() == 1) return string_to_number(json_to_js_string(value));
        return kNaN;
    }
    return kNaN;
}

double string_to_number(std::string_view text) {
    const std::string_view t = trim_number_blanks(text);
    if (t.empty()) return 0.0;
    // The prefix must come first in the trimmed text. A signed form such as "-0x10" therefore goes
    // on to decimal_number, which refuses the "x" and returns NaN.
    if (t.size() >= 2 && t[0] == '0') {
        const char p = t[1];
        if (p == 'x' || p == 'X') return radix_number(t.substr(2), 16);
        if (p == 'o' || p == 'O') return radix_number(t.substr(2), 8);
        if (p == 'b' || p == 'B') return radix_number(t.substr(2), 2);
    }
    // The infinities are matched whole and in this exact case, because decimal_number rejects
    // their letters.
    if (t == "Infinity" || t == "+Infinity") return kInf;
    if (t == "-Infinity") return -kInf;
    return decimal_number(t);
}

std::string json_to_js_string(const JsonValue& value) {
    std::string out;
    append_js_string(out, value);
    return out;
}

std::string js_number_to_string(double x) {
    if (std::isnan(x)) return "NaN";
    // Catches negative zero as well, so no minus sign is ever written for it.
    if (x == 0.0) return "0";
    if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
    std::string out;
    if (x < 0) {
        out += '-';
        x = -x;
    }
    // Shortest digits in scientific form: "d.ddde+XX".
    std::array<char, 40> buf{};
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::scientific);
    const std::string_view sci(buf.data(), static_cast<std::size_t>(r.ptr - buf.data()));
    const std::size_t epos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, epos))
        if (c != '.') digits += c;
    int e = 0;
    // from_chars does not accept a leading plus, so that sign is stepped over; a minus is left for
    // it to read.
    std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                    e);
    const int k = static_cast<int>(digits.size());
    // The value is 0.digits times ten to the n, so n tells where the point falls among the k
    // digits. For 123.45 the digits are "12345", e is 2 and n is 3, which puts the point after the
    // third digit.
    const int n = e + 1;
    if (k <= n && n <= 21) {
        out += digits;
        // Pads a whole number up to its point: 1500 has digits "15" and n = 4, so two zeros
        // follow.
        out.append(static_cast<std::size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        out.append(digits, 0, static_cast<std::size_t>(n));
        out += '.';
        out.append(digits, static_cast<std::size_t>(n));
    } else if (-6 < n && n <= 0) {
        out += "0.";
        // For 0.00015 the digits are "15" and n is -3, so three zeros go between the point and the
        // digits.
        out.append(static_cast<std::size_t>(-n), '0');
        out += digits;
    } else {
        // Reached outside the plain ranges: 1e21 has n = 22 and gives "1e+21", and 1.5e-7 has n =
        // -6 and gives "1.5e-7".
        out += digits[0];
        if (k > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += n - 1 >= 0 ? '+' : '-';
        out += std::to_string(n - 1 >= 0 ? n - 1 : 1 - n);
    }
    return out;
}

// Expects a finite number and does not check; to_step_real is the checking form. The point goes in
// before the exponent: 12 gives "12.", 1e21 gives "1.E+21" and 1.5e-7 gives "1.5E-7".
std::string format_step_real(double x) {
    std::string t = js_number_to_string(x);
    const std::size_t e = t.find('e');
    if (e != std::string::npos) {
        std::string mantissa = t.substr(0, e);
        if (mantissa.find('.') == std::string::npos) mantissa += '.';
        return mantissa + "E" + t.substr(e + 1);
    }
    if (t.find('.') == std::string::npos) t += '.';
    return t;
}

std::expected<std::string, std::string> to_step_real(double x) {
    if (std::isfinite(x)) return format_step_real(x);
    return std::unexpected("Cannot write " + js_number_to_string(x) +
                           " as a STEP REAL: it has no finite value");
}

std::string integral_token(double x) {
    // Below this limit js_number_to_string writes an integral number without point or exponent.
    // The caller must pass an integral value, as a fraction would keep its point.
    if (std::fabs(x) < 1e21) return js_number_to_string(x);
    return format_step_real(x);
}

} // namespace tessik::exporter::step_log
