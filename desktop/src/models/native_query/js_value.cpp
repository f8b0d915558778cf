/*
 * Turns decoded STEP attributes into JavaScript-like values and these into the texts shown for
 * properties. A record is found by id, its keyword and attributes are read, and the keyword then
 * decides which attribute slots make up the value. Complex properties recurse through the same
 * steps for each of their parts. The conversions rest on one convention: a typed value is a list
 * of two items, type name first. Apart from the decoder passed in, no state changes from call to
 * call.
 */
#include "models/native_query/js_value.hpp"

#include "models/native_model/native_model.hpp"
#include "models/native_query/unicode_case.hpp"

#include <tessik/core/decoder.hpp>
#include <tessik/core/parser/scanner.hpp>

#include <charconv>
#include <cmath>

namespace quovix::native_query {

namespace sg = tessik::core::schema_gen;

JsVal js_of(const sg::AttributeValue& value) {
    using AV = sg::AttributeValue;
    return std::visit(
        [](const auto& alt) -> JsVal {
            using T = std::decay_t<decltype(alt)>;
            if constexpr (std::is_same_v<T, AV::EntityRef>) {
                return JsVal::number(static_cast<double>(alt.id));
            } else if constexpr (std::is_same_v<T, AV::String> || std::is_same_v<T, AV::Binary>) {
                return JsVal::string(alt.text);
            } else if constexpr (std::is_same_v<T, AV::Integer>) {
                // Whole numbers beyond 2^53 are rounded as in a JavaScript number:
                // 9007199254740993 becomes 9007199254740992.
                return JsVal::number(static_cast<double>(alt.value));
            } else if constexpr (std::is_same_v<T, AV::Float>) {
                return JsVal::number(alt.value);
            } else if constexpr (std::is_same_v<T, AV::Enum>) {
                // The dots are put back because the property code below compares with ".T.",
                // ".F.", ".U." and ".X.".
                return JsVal::string("." + alt.text + ".");
            } else if constexpr (std::is_same_v<T, AV::List>) {
                JsList items;
                items.reserve(alt.size());
                for (const AV& item : alt) items.push_back(js_of(item));
                return JsVal::list(std::move(items));
            } else if constexpr (std::is_same_v<T, AV::Typed>) {
                // The length of two is the mark by which `list_strings`, `bound_number` and
                // `single_value` know a typed value, so a missing inner value is filled with Null
                // rather than left out.
                JsList pair;
                pair.reserve(2);
                pair.push_back(JsVal::string(alt.name));
                pair.push_back(alt.value ? js_of(*alt.value) : JsVal::null());
                return JsVal::list(std::move(pair));
            } else if constexpr (std::is_same_v<T, AV::Derived>) {
                return JsVal::string("*");
            } else {
                return JsVal::null();
            }
        },
        value.kind());
}

std::string js_number(double x) {
    if (std::isnan(x)) return "NaN";
    // Also true for minus zero, which therefore prints without a sign. Zero has to leave here,
    // since the digit logic below expects a leading digit other than 0.
    if (x == 0.0) return "0";
    if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";

    // The shortest digits that read back as |x|, in the form d[.ddd]e±X.
    char buf[64];
    const auto r =
        std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    const std::size_t e_at = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_at))
        if (c != '.') digits.push_back(c);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    int exponent = 0;
    const std::string_view exp_text = sci.substr(e_at + 1);
    // `from_chars` accepts a minus sign but not a plus, so a "+" is stepped over; otherwise the
    // exponent would stay 0.
    std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0),
                    exp_text.data() + exp_text.size(), exponent);

    // k is the number of digits and n the number of places before the decimal point. 1234.5
    // arrives as 1.2345e+03, so the digits are "12345", k is 5 and n is 4, and the second branch
    // puts the point after four digits.
    const int k = static_cast<int>(digits.size());
    const int n = exponent + 1;
    std::string out = x < 0 ? "-" : "";
    // Whole numbers: 1500 has the digits "15" and n = 4, so two zeros are added. 1e21 has n = 22
    // and takes the exponent form.
    if (k <= n && n <= 21) {
        out += digits;
        out.append(static_cast<std::size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        out.append(digits, 0, static_cast<std::size_t>(n));
        out += '.';
        out.append(digits, static_cast<std::size_t>(n));
    } else if (-6 < n && n <= 0) {
        // 0.00015 has the digits "15" and n = -3, so three zeros follow the point. 0.000001 (n =
        // -5) is still written out, while 1e-7 (n = -6) takes the exponent form.
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out += digits;
    } else {
        // 0.00000015 has the digits "15" and n = -6, which gives "1.5e-7". A single digit gets no
        // point, as in "1e+21".
        out += digits[0];
        if (k > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += n - 1 >= 0 ? '+' : '-';
        out += std::to_string(std::abs(n - 1));
    }
    return out;
}

std::string js_string(const JsVal& value) {
    return std::visit(
        [](const auto& alt) -> std::string {
            using T = std::decay_t<decltype(alt)>;
            if constexpr (std::is_same_v<T, bool>) {
                return alt ? "true" : "false";
            } else if constexpr (std::is_same_v<T, double>) {
                return js_number(alt);
            } else if constexpr (std::is_same_v<T, std::string>) {
                return alt;
            } else if constexpr (std::is_same_v<T, JsList>) {
                std::string out;
                for (std::size_t i = 0; i < alt.size(); ++i) {
                    if (i) out += ',';
                    out += js_string(alt[i]);
                }
                return out;
            } else {
                return "null";
            }
        },
        value.v);
}

std::vector<std::string> list_strings(const JsList& items) {
    std::vector<std::string> out;
    out.reserve(items.size());
    for (const JsVal& item : items) {
        const JsList* pair = item.as_list();
        // The pair ("IFCLABEL", "Oak") gives "Oak"; a list of another length is kept as its joined
        // text.
        std::string text = js_string(pair && pair->size() == 2 ? (*pair)[1] : item);
        if (text == "null" || text == "undefined") continue;
        out.push_back(std::move(text));
    }
    return out;
}

const JsVal& attribute(const JsList& attributes, std::size_t n) {
    // One static Null serves all misses, so the returned reference stays valid after the call. On
    // a hit the reference lives only as long as the caller's list.
    static const JsVal null_value;
    return n < attributes.size() ? attributes[n] : null_value;
}

std::uint32_t id_of_number(double x) {
    // The range is settled before the cast, because converting a double that does not fit the
    // integer type is undefined behaviour. NaN needs its own test, as it compares false with
    // everything. 7.9 becomes 7.
    if (std::isnan(x) || x < 0) return 0;
    if (x > 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(x);
}

// Reads the record twice: the scanner supplies the keyword, the decoder the attributes. The
// decoder must have been made over this model's bytes, since it is given offsets into the whole
// file.
std::optional<JsEntity> decode_js(const native_model::NativeModel& model,
                                  tessik::core::decoder::EntityDecoder& decoder, std::uint32_t id) {
    const auto span = model.span(id);
    if (!span) return std::nullopt;
    const std::string_view bytes = model.bytes();
    // `substr` throws when the start lies past the end, and a reversed span would wrap around to a
    // huge length, so both are turned away first.
    if (span->start > span->end || span->end > bytes.size()) return std::nullopt;
    tessik::core::parser::EntityScanner scanner(bytes.substr(span->start, span->end - span->start),
                                                0);
    const auto found = scanner.next_entity();
    if (!found) return std::nullopt;
    std::string keyword(found->keyword);
    // Callers compare keywords with upper-case literals, so a record written as
    // "IfcComplexProperty" must match too.
    for (char& c : keyword)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');

    auto decoded = decoder.decode_at_with_id(id, span->start, span->end);
    if (!decoded) return std::nullopt;
    JsEntity out{std::move(keyword), {}};
    out.attributes.reserve(decoded->attribute_count());
    if (decoded->attributes)
        for (const auto& a : *decoded->attributes) out.attributes.push_back(js_of(a));
    return out;
}

namespace {

// A bound's number: a bare number, or the inner number of a typed pair.
std::optional<double> bound_number(const JsVal& value) {
    if (const double* d = value.as_number()) return *d;
    if (const JsList* pair = value.as_list(); pair && pair->size() == 2)
        if (const double* d = (*pair)[1].as_number()) return *d;
    return std::nullopt;
}

// Callers read Null as "no value", so an empty text must not get through as a string.
JsVal text_or_null(std::string text) {
    return text.empty() ? JsVal::null() : JsVal::string(std::move(text));
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

// Reduces a nominal value to what is shown: truth values become booleans, unknown ones Null,
// numbers stay numbers, and a typed value is replaced by its inner one. The type name matters only
// for booleans and logicals.
JsVal single_value(const JsVal& nominal) {
    if (const std::string* s = nominal.as_string()) {
        if (*s == ".T.") return JsVal::boolean(true);
        if (*s == ".F.") return JsVal::boolean(false);
        if (*s == ".U." || *s == ".X.") return JsVal::null();
        return nominal;
    }
    const JsList* list = nominal.as_list();
    if (!list) return nominal; // Null, Bool, Number
    // Not a typed pair, so its items are joined: (1, 2, 3) gives "1,2,3".
    if (list->size() != 2) return JsVal::string(js_string(nominal));

    const std::string type = unicode_upper(js_string((*list)[0]));
    const JsVal& inner = (*list)[1];
    const std::string* inner_text = inner.as_string();
    // Matches part of the type name. Under a boolean type whatever is not ".T." reads as false,
    // ".U." included; only the logical branch below turns ".U." and ".X." into Null.
    if (type.find("BOOLEAN") != std::string::npos) {
        if (inner.as_bool()) return inner;
        return JsVal::boolean(inner_text && *inner_text == ".T.");
    }
    if (type.find("LOGICAL") != std::string::npos) {
        if (inner.as_bool()) return inner;
        if (inner_text && (*inner_text == ".U." || *inner_text == ".X.")) return JsVal::null();
        return JsVal::boolean(inner_text && *inner_text == ".T.");
    }
    if (inner.as_number()) return inner;
    return JsVal::string(js_string(inner));
}

} // namespace

JsVal parse_property_value(std::string_view keyword, const JsList& attributes) {
    if (keyword == "IFCPROPERTYLISTVALUE" || keyword == "IFCPROPERTYENUMERATEDVALUE") {
        const JsList* values = attribute(attributes, 2).as_list();
        if (!values) return JsVal::null();
        return text_or_null(joined(list_strings(*values), ", "));
    }
    if (keyword == "IFCPROPERTYTABLEVALUE") {
        const JsList* defining = attribute(attributes, 2).as_list();
        // The row count comes from the defining values alone; the defined values need only be
        // present as a list.
        if (defining && !defining->empty() && attribute(attributes, 3).as_list())
            return JsVal::string("Table (" + std::to_string(defining->size()) + " rows)");
        return JsVal::null();
    }
    if (keyword == "IFCPROPERTYBOUNDEDVALUE") {
        const auto up = bound_number(attribute(attributes, 2));
        const auto lo = bound_number(attribute(attributes, 3));
        const auto sp = bound_number(attribute(attributes, 5));
        std::string text;
        // The set point goes first, then the upper bound, then the lower. Upper 30, lower 10 and
        // set point 20 give "20 [10 – 30]"; without the set point it is "30 [10 – 30]", and a
        // lower bound of 10 alone gives "10".
        if (sp)
            text = js_number(*sp);
        else if (up)
            text = js_number(*up);
        else if (lo)
            text = js_number(*lo);
        if (up && lo) text += " [" + js_number(*lo) + " \u2013 " + js_number(*up) + "]";
        return text_or_null(std::move(text));
    }
    if (keyword == "IFCPROPERTYREFERENCEVALUE") {
        // `js_of` has already turned the reference into its id as a number, so 42 is shown as
        // "#42" and is not followed.
        if (const double* ref = attribute(attributes, 3).as_number())
            return JsVal::string("#" + js_number(*ref));
        return JsVal::null();
    }
    // Keywords not handled above, unknown ones included, are read as single values from slot 2.
    return single_value(attribute(attributes, 2));
}

JsVal complex_value(const native_model::NativeModel& model,
                    tessik::core::decoder::EntityDecoder& decoder, const JsList& attributes,
                    unsigned depth) {
    const std::string* usage_text = attribute(attributes, 2).as_string();
    const std::string usage = usage_text ? *usage_text : std::string();
    const JsList* parts_list = attribute(attributes, 3).as_list();
    if (!parts_list || parts_list->empty()) return text_or_null(usage);
    // Tested before a part is decoded, so a property that contains itself ends here as well.
    // Starting from depth 0, levels 0 to 7 are expanded.
    if (depth >= COMPLEX_DEPTH_LIMIT) {
        const std::string note =
            " (truncated: nesting deeper than " + std::to_string(COMPLEX_DEPTH_LIMIT) + " levels)";
        return JsVal::string(usage.empty() ? note : usage + " " + note);
    }
    std::vector<std::string> parts;
    for (const JsVal& item : *parts_list) {
        const double* ref = item.as_number();
        if (!ref) continue;
        const auto entity = decode_js(model, decoder, id_of_number(*ref));
        if (!entity) continue;
        const std::string* name = attribute(entity->attributes, 0).as_string();
        const JsVal value = entity->keyword == "IFCCOMPLEXPROPERTY"
                                ? complex_value(model, decoder, entity->attributes, depth + 1)
                                : parse_property_value(entity->keyword, entity->attributes);
        // Parts that are no reference, cannot be decoded or have no value are left out; if none
        // remain, the usage name stands in for them.
        if (value.is_null()) continue;
        std::string text = js_string(value);
        if (text.empty()) continue;
        // A part without a name shows its value alone, as in "Width: 3, Oak".
        parts.push_back(name && !name->empty() ? *name + ": " + text : std::move(text));
    }
    if (parts.empty()) return text_or_null(usage);
    return JsVal::string(joined(parts, ", "));
}

} // namespace quovix::native_query
