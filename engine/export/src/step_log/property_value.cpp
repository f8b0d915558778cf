/*
 * Turns the parsed arguments of an IFC property record into one value, its kind and, where the
 * source wrote one, its IFC type. The record's type name picks the reader: lists and bounds become
 * display text, tables and references a short label, and other records go to the nominal value
 * reader. Typed values arrive as a two-element array of name and inner value, and the readers
 * share one helper to unwrap them. Nothing is kept between calls, and unusable arguments give a
 * default reading, not an error.
 */
#include "step_log/property_value.hpp"

#include <cmath>

namespace tessik::exporter::step_log::property_value {

namespace {

// A typed value as extract reads it: [name, inner].
struct Typed {
    std::string name; // ASCII upper case
    // Points into the parsed argument, which must outlive this.
    const JsVal* inner = nullptr;
};

// Having two elements is the whole test; the first is turned into text whatever it is.
std::optional<Typed> typed(const JsVal& v) {
    const auto* a = v.as_array();
    if (!a || a->size() != 2) return std::nullopt;
    Typed t{(*a)[0].js_string(), &(*a)[1]};
    for (char& c : t.name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return t;
}

// JSON has no form for NaN or infinity, so they become null.
JsonValue finite_or_null(double x) {
    return std::isfinite(x) ? JsonValue{x} : JsonValue{};
}

bool whole(double x) {
    return x == std::trunc(x);
}

// Looks through one typed wrapper. The pointer refers into v.
const double* numeric(const JsVal& v) {
    if (const double* d = v.as_number()) return d;
    if (auto t = typed(v)) return t->inner->as_number();
    return nullptr;
}

// Joins the members of the third argument: two IFCLABEL values A and B give "A, B" with type
// IFCLABEL. One untyped member or a second type name leaves the type out, but the text stays.
PropReading list_value(const std::vector<JsVal>& args) {
    if (args.size() <= 2 || !args[2].as_array()) return {};
    const auto& items = *args[2].as_array();
    PropReading r;
    std::string joined;
    const auto texts = member_strings(items);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) joined += ", ";
        joined += texts[i];
    }
    if (!joined.empty()) r.value = JsonValue{joined};
    if (!items.empty()) {
        std::optional<std::string> name;
        bool same = true;
        for (const auto& item : items) {
            auto t = typed(item);
            if (!t || (name && *name != t->name)) {
                same = false;
                break;
            }
            name = t->name;
        }
        if (same) r.ifc_type = name;
    }
    return r;
}

// Upper bound, lower bound and set point are the third, fourth and sixth arguments. Upper 10,
// lower 2 and set point 5 give "5 [2 – 10]"; without the set point it is "10 [2 – 10]", and a lone
// lower bound gives just "2".
PropReading bounded_value(const std::vector<JsVal>& args) {
    const JsVal* upper = args.size() > 2 ? &args[2] : nullptr;
    const JsVal* lower = args.size() > 3 ? &args[3] : nullptr;
    const JsVal* set_point = args.size() >= 6 ? &args[5] : nullptr;
    const auto number_text = [](const JsVal* v) -> std::optional<std::string> {
        if (!v) return std::nullopt;
        if (const double* d = numeric(*v)) return js_number_to_string(*d);
        return std::nullopt;
    };
    const auto sp = number_text(set_point);
    const auto up = number_text(upper);
    const auto lo = number_text(lower);
    std::string s = sp ? *sp : up ? *up : lo ? *lo : std::string();
    // The escaped bytes are an en dash in UTF-8.
    if (up && lo) s += " [" + *lo + " \xE2\x80\x93 " + *up + "]";
    PropReading r;
    if (!s.empty()) r.value = JsonValue{s};
    r.value_type = (sp || up || lo) ? kReal : kString;
    // Takes the type from the first typed argument in the same order of preference as the number.
    for (const JsVal* v : {set_point, upper, lower}) {
        if (!v) continue;
        if (auto t = typed(*v)) {
            r.ifc_type = t->name;
            break;
        }
    }
    return r;
}

PropReading nominal_value(const JsVal& v) {
    PropReading r;
    switch (v.kind()) {
    case JsVal::Kind::Null:
        return r;
    case JsVal::Kind::Number: {
        const double x = *v.as_number();
        r.value = finite_or_null(x);
        // 3 is read as an integer and 3.5 as real. Infinity equals its own truncation, so the
        // finite test is needed as well.
        r.value_type = std::isfinite(x) && whole(x) ? kInteger : kReal;
        return r;
    }
    case JsVal::Kind::String: {
        const std::string& s = *v.as_string();
        if (s == ".T." || s == ".F.") {
            r.value = JsonValue{s == ".T."};
            r.value_type = kBoolean;
        } else if (s == ".U." || s == ".X.") {
            // Unknown keeps a null value; only the kind tells it from a missing one.
            r.value_type = kLogical;
        } else {
            r.value = JsonValue{s};
        }
        return r;
    }
    case JsVal::Kind::Array:
        break;
    }
    auto t = typed(v);
    // A list that isn't a name and value pair is kept as a JSON array.
    if (!t) {
        JsonValue::Array items;
        for (const auto& e : *v.as_array()) items.push_back(to_json(e));
        r.value = JsonValue{std::move(items)};
        return r;
    }
    const JsVal& inner = *t->inner;
    r.ifc_type = t->name;
    const std::string_view n = t->name;
    const std::string* text = inner.as_string();
    if (n.find("BOOLEAN") != std::string_view::npos) {
        r.value = JsonValue{text && *text == ".T."};
        r.value_type = kBoolean;
    } else if (n.find("LOGICAL") != std::string_view::npos) {
        // Unknown stays null here, where the boolean branch above turns anything but ".T." into
        // false.
        if (!(text && (*text == ".U." || *text == ".X.")))
            r.value = JsonValue{text && *text == ".T."};
        r.value_type = kLogical;
    } else if (const double* x = inner.as_number()) {
        r.value = finite_or_null(*x);
        // The type name outranks the number: an IFCLENGTHMEASURE of 3 is real. IFCCOUNTMEASURE
        // must be tested before the "MEASURE" suffix, or counts would become real. Other names go
        // by the number itself.
        if (n == "IFCREAL")
            r.value_type = kReal;
        else if (n == "IFCINTEGER" || n == "IFCCOUNTMEASURE")
            r.value_type = kInteger;
        else if (n.ends_with("MEASURE") || n.ends_with("RATIO"))
            r.value_type = kReal;
        else
            r.value_type = whole(*x) ? kInteger : kReal;
    } else {
        r.value = JsonValue{inner.js_string()};
    }
    return r;
}

} // namespace

// Unwraps typed members. The filter works on the text, so a string that spells "null" is dropped
// as well.
std::vector<std::string> member_strings(const std::vector<JsVal>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) {
        const auto t = typed(item);
        std::string text = t ? t->inner->js_string() : item.js_string();
        if (text == "undefined" || text == "null") continue;
        out.push_back(std::move(text));
    }
    return out;
}

// Recurses into lists; a typed value stays a two-element array here.
JsonValue to_json(const JsVal& value) {
    switch (value.kind()) {
    case JsVal::Kind::Null:
        return {};
    case JsVal::Kind::Number:
        return finite_or_null(*value.as_number());
    case JsVal::Kind::String:
        return JsonValue{*value.as_string()};
    case JsVal::Kind::Array: {
        JsonValue::Array items;
        for (const auto& e : *value.as_array()) items.push_back(to_json(e));
        return JsonValue{std::move(items)};
    }
    }
    return {};
}

PropReading parse_property_value(std::string_view type_name, const std::vector<JsVal>& args) {
    if (type_name == "IFCPROPERTYENUMERATEDVALUE" || type_name == "IFCPROPERTYLISTVALUE")
        return list_value(args);
    if (type_name == "IFCPROPERTYTABLEVALUE") {
        PropReading r;
        // Both columns must be lists, but only the first is counted: three entries give "Table (3
        // rows)".
        if (args.size() >= 4 && args[2].as_array() && !args[2].as_array()->empty() &&
            args[3].as_array())
            r.value = JsonValue{"Table (" + std::to_string(args[2].as_array()->size()) + " rows)"};
        return r;
    }
    if (type_name == "IFCPROPERTYBOUNDEDVALUE") return bounded_value(args);
    if (type_name == "IFCPROPERTYREFERENCEVALUE") {
        PropReading r;
        // The reference arrives as a plain number, so 42 becomes "#42".
        if (args.size() >= 4 && args[3].as_number())
            r.value = JsonValue{"#" + js_number_to_string(*args[3].as_number())};
        return r;
    }
    if (args.size() < 3) return {};
    return nominal_value(args[2]);
}

} // namespace tessik::exporter::step_log::property_value
