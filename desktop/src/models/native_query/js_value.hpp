// Property values as the front end shows them: `JsVal`, the decoder's attribute values turned
// into it, and its texts, which follow ECMAScript's conversions (numbers in Number::toString's
// form, lists joined with commas), so that a value reads the same whether the page or the native
// side rendered it. Units are never applied: a measure is its bare number.
//
// Everything here is total: missing attributes read as Null, and records that cannot be found or
// decoded give nothing. Safe from any thread; `decode_js` and `complex_value` fill the entity
// cache of the decoder they are given, which belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessik::core::schema_gen {
class AttributeValue;
}
namespace tessik::core::decoder {
class EntityDecoder;
}
namespace quovix::native_model {
class NativeModel;
}

namespace quovix::native_query {

struct JsVal;
using JsList = std::vector<JsVal>;

// Alternatives in tag order: Null 0, Bool 1, Number 2, String 3, List 4.
struct JsVal {
    std::variant<std::monostate, bool, double, std::string, JsList> v;

    static JsVal null() { return {}; }
    static JsVal boolean(bool b) { return {b}; }
    static JsVal number(double d) { return {d}; }
    static JsVal string(std::string s) { return {std::move(s)}; }
    static JsVal list(JsList l) { return {std::move(l)}; }

    bool is_null() const { return v.index() == 0; }
    const bool* as_bool() const { return std::get_if<bool>(&v); }
    const double* as_number() const { return std::get_if<double>(&v); }
    const std::string* as_string() const { return std::get_if<std::string>(&v); }
    const JsList* as_list() const { return std::get_if<JsList>(&v); }

    bool operator==(const JsVal&) const = default;
};

// The decoder's value as the front end would hold it: references are their ids, enumerations
// keep their dots, a typed value is the pair (type name, inner value), "*" is the text "*".
JsVal js_of(const tessik::core::schema_gen::AttributeValue& value);

// ECMAScript's String(value): "null", "true"/"false", `js_number`, the text, or the items'
// texts joined with "," (nested lists likewise).
std::string js_string(const JsVal& value);

// ECMAScript's Number::toString(x) in radix 10, from the shortest round-trip digits.
std::string js_number(double x);

// The texts of a list's items (a typed pair standing for its inner value), without those that
// read "null" or "undefined".
std::vector<std::string> list_strings(const JsList& items);

// Attribute `n` of a list, Null past its end.
const JsVal& attribute(const JsList& attributes, std::size_t n);

// An express id from a number: below 0 and NaN give 0, above 2^32 - 1 the maximum, fractions
// are dropped.
std::uint32_t id_of_number(double x);

// One entity of the model: its keyword in ASCII upper case and its attributes.
struct JsEntity {
    std::string keyword;
    JsList attributes;
};
std::optional<JsEntity> decode_js(const native_model::NativeModel& model,
                                  tessik::core::decoder::EntityDecoder& decoder, std::uint32_t id);

// The value of one property entity other than a complex property, from its keyword (upper case)
// and attributes.
JsVal parse_property_value(std::string_view keyword, const JsList& attributes);

// Complex properties are expanded this many levels deep; the next level is replaced by a note.
inline constexpr unsigned COMPLEX_DEPTH_LIMIT = 8;

// The value of an IFCCOMPLEXPROPERTY from its attributes: its parts "name: text" joined with
// ", ", or its usage name, at nesting level `depth`.
JsVal complex_value(const native_model::NativeModel& model,
                    tessik::core::decoder::EntityDecoder& decoder, const JsList& attributes,
                    unsigned depth);

} // namespace quovix::native_query
