/*
 * Turns a property value into the STEP text of a typed value. serialize_nominal_value first tries
 * to keep the declared measure type: it looks the type up, checks that the kind and the value suit
 * its base, and moves to the row's fallback type when a range rule fails. When that path is
 * closed, serialize_property_value writes the value from its kind number alone.
 */
#include "step_log/nominal.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "step_log/extract.hpp"
#include "step_log/jsval.hpp"
#include "step_log/values.hpp"
#include "step_text.hpp"

namespace tessik::exporter::step_log::nominal {

namespace {

// Accepts more than text, since ToString runs first: the number 5 under kind 7 becomes
// IFCTEXT('5').
std::string wrapped(std::string_view type, const JsonValue& value) {
    return std::string(type) + "('" + step_text::escape(json_to_js_string(value)) + "')";
}

// Keeps a value of one kind from being written under a type of another, such as a real under an
// integer type. Kinds from 5 on match no base.
bool base_allowed(std::uint8_t kind, Base base) {
    switch (kind) {
    case 0:
        return base == Base::Text;
    case 1:
        return base == Base::Real || base == Base::Number;
    case 2:
        return base == Base::Integer || base == Base::Number;
    case 3:
        return base == Base::Boolean;
    case 4:
        return base == Base::Logical;
    default:
        return false;
    }
}

std::string typed_or_null(std::string_view type_name, const JsonValue& value) {
    auto typed = values::typed_marker(type_name, value);
    return typed ? std::move(*typed) : std::string("$");
}

} // namespace

std::string serialize_property_value(const JsonValue& value, std::uint8_t kind) {
    // A logical has a value for unknown, so null can be written as one; the other kinds leave the
    // value unset.
    if (value.is_null()) return kind == 4 ? "IFCLOGICAL(.U.)" : "$";
    const bool* flag = std::get_if<bool>(&value.v);
    switch (kind) {
    case 1: {
        const double x = js_to_number(value);
        if (!std::isfinite(x)) return "$";
        return "IFCREAL(" + format_step_real(x) + ")";
    }
    case 2: {
        const double x = js_to_number(value);
        const double f = std::floor(x);
        // Halves round towards positive infinity: 2.5 gives 3, and -2.5 has floor -3 and a
        // difference of 0.5, so it gives -2.
        const double r = x - f < 0.5 ? f : f + 1;
        // Written as a negated test so that NaN is refused along with the infinities. From 1e21 on
        // the number text would carry an exponent, which an integer cannot have.
        if (!(std::fabs(r) < 1e21)) return "$";
        return "IFCINTEGER(" + js_number_to_string(r) + ")";
    }
    case 3:
        if (flag) return *flag ? "IFCBOOLEAN(.T.)" : "IFCBOOLEAN(.F.)";
        // A boolean has no unknown state, so a value that is not a bool changes type to a logical.
        return "IFCLOGICAL(.U.)";
    case 4:
        if (flag) return *flag ? "IFCLOGICAL(.T.)" : "IFCLOGICAL(.F.)";
        return "IFCLOGICAL(.U.)";
    case 6:
        return wrapped("IFCIDENTIFIER", value);
    case 7:
        return wrapped("IFCTEXT", value);
    case 10: {
        const auto* items = value.as_array();
        if (!items) return "$";
        // "$" cannot stand inside a list: a null member is left out, and a list left empty
        // is no value at all.
        std::string out;
        for (const auto& item : *items) {
            if (item.is_null()) continue;
            out += out.empty() ? "(" : ",";
            // Kind 0 lands in the default branch, so ["a",null,"b"] becomes
            // (IFCLABEL('a'),IFCLABEL('b')).
            out += serialize_property_value(item, 0);
        }
        if (out.empty()) return "$";
        return out + ")";
    }
    default:
        return wrapped("IFCLABEL", value);
    }
}

std::string serialize_nominal_value(const JsonValue& value, std::uint8_t kind,
                                    std::optional<std::string_view> ifc_type) {
    if (value.is_null()) return serialize_property_value(value, kind);
    // These kinds fix the type themselves and ignore the declared one. A value that is not text
    // goes through ToString in serialize_property_value instead.
    if (kind >= 5 && kind <= 7) {
        if (!value.as_string()) return serialize_property_value(value, kind);
        static constexpr std::string_view kTypes[] = {"IfcLabel", "IfcIdentifier", "IfcText"};
        return typed_or_null(kTypes[kind - 5], value);
    }
    if (!ifc_type || kind >= 5) return serialize_property_value(value, kind);
    const MeasureType* row = value_member(1, extract::trim_blanks(*ifc_type));
    if (!row || row->base == Base::Unsupported || !base_allowed(kind, row->base) ||
        !fits_base(value, row->base))
        return serialize_property_value(value, kind);
    std::string_view type_name = row->type_name;
    if (row->rule) {
        // A value that is no number becomes NaN, which fails each range that satisfies tests.
        const double x = json_number(value).value_or(std::numeric_limits<double>::quiet_NaN());
        if (!satisfies(type_name, x)) {
            if (row->fallback.empty()) return serialize_property_value(value, kind);
            // The fallback type is used as it is, without a second range test.
            type_name = row->fallback;
        }
    }
    return typed_or_null(type_name, value);
}

const MeasureType* value_member(int column, std::string_view type_name) {
    if (column < 0 || column > 2) return nullptr;
    std::string key(type_name);
    for (char& c : key)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    const auto table = measure_types();
    // The binary search relies on the table being sorted by its upper-case keys. It may stop at
    // the next larger key, hence the equality test below.
    const auto it = std::ranges::lower_bound(table, std::string_view(key), {}, &MeasureType::key);
    if (it == table.end() || it->key != key || !it->valid[static_cast<std::size_t>(column)])
        return nullptr;
    return &*it;
}

bool fits_base(const JsonValue& value, Base base) {
    switch (base) {
    case Base::Text:
        return value.as_string() != nullptr;
    case Base::Real:
    case Base::Number: {
        const auto x = json_number(value);
        return x && std::isfinite(*x);
    }
    case Base::Integer: {
        const auto x = json_number(value);
        // An infinity equals its own truncation, so the size limit is what keeps it out; NaN fails
        // the equality. 3.0 fits, 3.5 does not.
        return x && std::trunc(*x) == *x && std::fabs(*x) < 1e21;
    }
    case Base::Boolean:
    case Base::Logical:
        return std::holds_alternative<bool>(value.v);
    case Base::Binary:
    case Base::Unsupported:
        return false;
    }
    return false;
}

// Compares the mixed-case type name, not the upper-case key. A name without a range here passes
// with any number.
bool satisfies(std::string_view type_name, double x) {
    if (type_name == "IfcPHMeasure") return x >= 0 && x <= 14;
    if (type_name == "IfcNormalisedRatioMeasure") return x >= 0 && x <= 1;
    if (type_name == "IfcNonNegativeLengthMeasure") return x >= 0;
    if (type_name == "IfcPositiveInteger" || type_name == "IfcHeatingValueMeasure" ||
        type_name == "IfcPositiveRatioMeasure" || type_name == "IfcPositiveLengthMeasure" ||
        type_name == "IfcPositivePlaneAngleMeasure")
        return x > 0;
    return true;
}

} // namespace tessik::exporter::step_log::nominal
