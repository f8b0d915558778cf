/*
 * Turns the payload of one IPC call into typed values, one slot per declared parameter, or into an
 * error text. decode_args picks a route from the command's row: a raw body with its header, a raw
 * body standing for one list argument, or a JSON object read key by key. On the JSON route
 * decode_value converts each value, and lists, triples and records go to helpers that check their
 * parts. Failures travel as strings in std::expected and each level prefixes its position, as in
 * "field `included`: element 1: the integer -4 is out of range for u32". The slots stay parallel
 * to spec.params, so Args can find them by key.
 */
#include "bridge/ipc/args.hpp"

#include <nlohmann/json.hpp>

#include "bridge/ipc/join.hpp"
#include <cfloat>
#include <cmath>

#include <limits>
#include <span>
#include <string>

namespace quovix::ipc {
namespace {

using nlohmann::json;

// Raw-body commands: the header each reads and the text when it is missing.
struct RawHeaderRule {
    std::string_view header;
    std::string_view missing;
};
// A raw-body command whose header is not listed here still works: decode_args then builds a
// generic text from the header's own name.
constexpr RawHeaderRule RAW_HEADER_RULES[] = {
    {"x-filename", "missing filename header"},
    {"x-handle", "missing handle header"},
};
constexpr std::string_view EXPECTED_RAW_BODY = "expected raw body";

// Folds A to Z by hand, so the result does not depend on the locale; other bytes, non-ASCII ones
// included, must match exactly.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// How the reasons name what they found.
std::string describe(const json& v) {
    switch (v.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return v.get<bool>() ? "the boolean true" : "the boolean false";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
        return "the integer " + v.dump();
    case json::value_t::number_float:
        return "the number " + v.dump();
    case json::value_t::string:
        return "a string";
    case json::value_t::array:
        return "an array";
    case json::value_t::object:
        return "an object";
    default:
        return "an unusable value";
    }
}

using Decoded = std::expected<ArgValue, std::string>;

// Gives texts such as "expected a boolean, found the integer 3". Strings, arrays and objects are
// named by kind, so their contents do not end up in the error.
std::string expected_found(std::string_view expected, const json& v) {
    return join({"expected ", expected, ", found ", describe(v)});
}

// Reads the full 64 bits before narrowing, so 300 for a u8 is refused as out of range instead of
// wrapping to 44. A number written with a fraction or exponent, such as 3.0, is held as a float
// and refused even when its value is whole.
template <class U>
std::expected<U, std::string> unsigned_of(const json& v, std::string_view name) {
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > std::numeric_limits<U>::max())
            return std::unexpected(join({describe(v), " is out of range for ", name}));
        return static_cast<U>(n);
    }
    // This test is also true for unsigned values, so it has to come after the branch above; here
    // it means a negative number, which gets the range text rather than the wrong-type one.
    if (v.is_number_integer()) // negative: the reader keeps non-negative ones as unsigned
        return std::unexpected(join({describe(v), " is out of range for ", name}));
    return std::unexpected(expected_found(std::string(name) + " (a non-negative integer)", v));
}

// The library reports unsigned values as integers too, hence the double test. Non-negative numbers
// take the second branch, where 9223372036854775807 still fits and 9223372036854775808 is refused
// before the cast could turn it negative.
std::expected<std::int64_t, std::string> signed_of(const json& v) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return std::unexpected(join({describe(v), " is out of range for i64"}));
        return static_cast<std::int64_t>(n);
    }
    return std::unexpected(expected_found("i64 (an integer)", v));
}

// Integers are accepted as well as floats. Those beyond 2^53 may be rounded, since a double cannot
// hold each of them exactly.
std::expected<double, std::string> number_of(const json& v, std::string_view name) {
    if (v.is_number()) return v.get<double>();
    return std::unexpected(expected_found(std::string(name) + " (a number)", v));
}

// Converts each element with `one` and gives up at the first failure, naming its zero-based index:
// [1, 300] read as u8 fails with "element 1: the integer 300 is out of range for u8". An empty
// array yields an empty vector, which still counts as a given argument, unlike std::monostate.
template <class T, class F>
std::expected<std::vector<T>, std::string> list_of(const json& v, std::string_view element,
                                                   F&& one) {
    if (!v.is_array())
        return std::unexpected(expected_found("a list of " + std::string(element), v));
    std::vector<T> out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        auto e = one(v[i]);
        if (!e) return std::unexpected(join({"element ", std::to_string(i), ": ", e.error()}));
        out.push_back(std::move(*e));
    }
    return out;
}

// Works like list_of but for a fixed length, which is checked before any element is converted; [1,
// 2] is refused for its size even if its elements are bad too.
template <class T, class F>
std::expected<std::array<T, 3>, std::string> triple_of(const json& v, std::string_view element,
                                                       F&& one) {
    auto what = join({"an array of exactly 3 ", element, " values"});
    if (!v.is_array()) return std::unexpected(expected_found(what, v));
    if (v.size() != 3)
        return std::unexpected(
            join({"expected ", what, ", found an array of ", std::to_string(v.size())}));
    std::array<T, 3> out{};
    for (std::size_t i = 0; i < 3; ++i) {
        auto e = one(v[i]);
        if (!e) return std::unexpected(join({"element ", std::to_string(i), ": ", e.error()}));
        out[i] = *e;
    }
    return out;
}

// Declared ahead because record_of checks its fields through decode_value, which itself calls
// record_of. The field tables hold no record types, so this nesting ends after one level.
Decoded decode_value(const ParamSpec& p, const json& v);

// Records whose fields are checked here, as arguments are: every field is required and converts
// as an argument of its type. The other records are handed on for their owners to read.
struct FieldSpec {
    std::string_view key;
    ParamType type;
};
// These keys and types decide which records are refused before a body runs. Adding a field here
// makes it required at once for each caller that sends the record.
constexpr FieldSpec IFCX_LAYER_FIELDS[] = {{"id", ParamType::string},
                                           {"path", ParamType::string},
                                           {"name", ParamType::string},
                                           {"enabled", ParamType::boolean}};
constexpr FieldSpec MERGED_INPUT_FIELDS[] = {
    {"path", ParamType::string}, {"id", ParamType::string}, {"included", ParamType::list_u32}};
constexpr FieldSpec ATTRIBUTE_SLOT_FIELDS[] = {{"keyword", ParamType::string},
                                               {"index", ParamType::usize},
                                               {"rejectEnum", ParamType::boolean}};
constexpr FieldSpec LABEL_ITEM_FIELDS[] = {{"id", ParamType::i64},
                                           {"lines", ParamType::list_string}};
constexpr FieldSpec ANCHOR_FIELDS[] = {{"x", ParamType::f64},
                                       {"y", ParamType::f64},
                                       {"width", ParamType::f64},
                                       {"height", ParamType::f64}};
struct RecordFields {
    std::string_view name;
    std::span<const FieldSpec> fields;
};
constexpr RecordFields CHECKED_RECORDS[] = {{"IfcxLayer", IFCX_LAYER_FIELDS},
                                            {"MergedInput", MERGED_INPUT_FIELDS},
                                            {"AttributeSlot", ATTRIBUTE_SLOT_FIELDS},
                                            {"LabelItem", LABEL_ITEM_FIELDS},
                                            {"Anchor", ANCHOR_FIELDS}};

// For a name in CHECKED_RECORDS the fields are converted merely to test them and the results
// dropped; what is handed on is the whole object as text, so keys outside the table survive. For
// another name, being an object is enough. A field holding null fails, since no field is marked
// optional.
std::expected<JsonArg, std::string> record_of(const json& v, std::string_view name) {
    if (!v.is_object()) return std::unexpected(expected_found(join({"a ", name, " object"}), v));
    for (const auto& record : CHECKED_RECORDS) {
        if (record.name != name) continue;
        for (const auto& f : record.fields) {
            auto it = v.find(f.key);
            if (it == v.end()) return std::unexpected(join({"missing field `", f.key, "`"}));
            auto field = decode_value(ParamSpec{f.key, f.type, false, {}}, *it);
            if (!field) return std::unexpected(join({"field `", f.key, "`: ", field.error()}));
        }
    }
    return JsonArg{v.dump()};
}

// Widens a helper's result to ArgValue. T must be exactly one of the variant's alternatives,
// because the type stored here is the one a body has to name in Args::find or Args::get.
template <class T>
Decoded lift(std::expected<T, std::string> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return ArgValue(std::move(*r));
}

// Goes through double and to_f32 so that large values become infinite rather than failing.
// Precision can be lost without an error: 16777217 arrives as 16777216.
auto as_f32 = [](const json& e) -> std::expected<float, std::string> {
    auto d = number_of(e, "f32");
    if (!d) return std::unexpected(d.error());
    return to_f32(*d);
};
auto as_f64 = [](const json& e) { return number_of(e, "f64"); };
auto as_u8 = [](const json& e) { return unsigned_of<std::uint8_t>(e, "u8"); };
auto as_u32 = [](const json& e) { return unsigned_of<std::uint32_t>(e, "u32"); };

// Maps each ParamType to the C++ type its slot will hold, so a change here must be matched by the
// bodies that read the argument. Null gets no special treatment: most types refuse it, while a
// json parameter turns it into the text "null".
Decoded decode_value(const ParamSpec& p, const json& v) {
    using enum ParamType;
    switch (p.type) {
    case string:
        if (v.is_string()) return v.get<std::string>();
        return std::unexpected(expected_found("a string", v));
    case boolean:
        if (v.is_boolean()) return v.get<bool>();
        return std::unexpected(expected_found("a boolean", v));
    case u8:
        return lift(as_u8(v));
    case u32:
        return lift(as_u32(v));
    case u64:
        return lift(unsigned_of<std::uint64_t>(v, "u64"));
    // Read as 64 bits whatever the platform's size_t; only the name in the error text differs from
    // u64.
    case usize:
        return lift(unsigned_of<std::uint64_t>(v, "usize"));
    case i64:
        return lift(signed_of(v));
    case f32:
        return lift(as_f32(v));
    case f64:
        return lift(as_f64(v));
    case json:
        return JsonArg{v.dump()};
    case record:
        return lift(record_of(v, p.type_text));
    case list_string:
        // Inside this function `json` and `string` are enumerators brought in by the using
        // declaration, so the JSON type has to be written out in full.
        return lift(list_of<std::string>(v, "strings", [](const nlohmann::json& e) {
            if (e.is_string()) return std::expected<std::string, std::string>(e.get<std::string>());
            return std::expected<std::string, std::string>(std::unexpect,
                                                           expected_found("a string", e));
        }));
    case list_u8:
        return lift(list_of<std::uint8_t>(v, "u8", as_u8));
    case list_u32:
        return lift(list_of<std::uint32_t>(v, "u32", as_u32));
    case list_i64:
        return lift(list_of<std::int64_t>(v, "i64", signed_of));
    case list_f32:
        return lift(list_of<float>(v, "f32", as_f32));
    case list_record: {
        // Takes the last word of the table's text: in "list of Anchor" the last space is at index
        // 7, so the name starts at 8 and is "Anchor". Without a space, rfind gives npos, adding 1
        // wraps to 0, and the whole text is the name.
        auto name = p.type_text.substr(p.type_text.rfind(' ') + 1);
        return lift(
            list_of<JsonArg>(v, name, [&](const nlohmann::json& e) { return record_of(e, name); }));
    }
    case f32x3:
        return lift(triple_of<float>(v, "f32", as_f32));
    case f64x3:
        return lift(triple_of<double>(v, "f64", as_f64));
    case u8x3:
        return lift(triple_of<std::uint8_t>(v, "u8", as_u8));
    // decode_args skips injected parameters before calling here; these cases keep the switch
    // complete and lead to the empty value below.
    case app:
    case webview:
    case window:
    case hub:
        break;
    }
    return std::monostate{};
}

// Supplies the key to blame when the payload as a whole is unusable, and null when the command
// reads nothing from it.
const ParamSpec* first_payload_param(const CommandSpec& spec) {
    for (const auto& p : spec.params)
        if (!is_injected(p.type)) return &p;
    return nullptr;
}

} // namespace

std::string missing_key_error(std::string_view command, std::string_view key) {
    return join({"command ", command, " missing required key ", key});
}

std::string invalid_args_error(std::string_view command, std::string_view key,
                               std::string_view reason) {
    return join({"invalid args `", key, "` for command `", command, "`: ", reason});
}

std::string bytes_payload_error(std::string_view command, std::string_view key) {
    return join({"command ", command, " expected a value for key ", key,
                 " but the IPC call used a bytes payload"});
}

float to_f32(double value) {
    // Round-to-nearest sends everything from FLT_MAX plus half an ulp upwards to infinity; the
    // plain cast is undefined there, so do it by hand.
    constexpr double overflow = 0x1.ffffffp127;
    // FLT_MAX is 0x1.fffffep127 and the next step would be 2^128; the limit is their midpoint, and
    // a tie goes to infinity. So 1e39 becomes infinity. NaN fails both comparisons and passes
    // through the cast.
    if (value >= overflow) return std::numeric_limits<float>::infinity();
    if (value <= -overflow) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

// When a header is repeated the first one wins, and an empty value still counts as present. The
// view points into this Args and must not outlive it.
std::optional<std::string_view> Args::header(std::string_view name) const {
    for (const auto& h : headers_)
        if (iequals(h.name, name)) return std::string_view(h.value);
    return std::nullopt;
}

// Relies on values_ having one entry per parameter in the same order. nullptr means the command
// declares no such key; a declared argument that was not given returns a slot holding
// std::monostate. Args::get dereferences the result unchecked, so its key must be a declared one.
const ArgValue* Args::slot(std::string_view key) const {
    for (std::size_t i = 0; i < spec_->params.size(); ++i)
        if (spec_->params[i].key == key) return &values_[i];
    return nullptr;
}

// The returned Args keeps a pointer to `spec`, so the row must outlive it. The payload and headers
// are taken by value and moved onwards.
std::expected<Args, std::string> decode_args(const CommandSpec& spec, Payload payload,
                                             std::vector<Header> headers, ArgErrors errors) {
    // Used for a missing key and a bytes payload, the errors whose text depends on the mode.
    // Conversion and JSON syntax errors call invalid_args_error directly and read the same in both
    // modes.
    auto wrap = [&](std::string_view key, std::string detail) {
        return errors == ArgErrors::wrapped ? invalid_args_error(spec.name, key, detail) : detail;
    };
    // Every slot starts as std::monostate, so skipping a parameter is enough to mark it as not
    // given.
    std::vector<ArgValue> values(spec.params.size());

    if (spec.takes_raw_body()) {
        auto* body = std::get_if<Bytes>(&payload);
        if (!body) return std::unexpected(std::string(EXPECTED_RAW_BODY));
        // Args is built before the header check so that its case-insensitive lookup can be used.
        // The slots stay empty on this route; the body reads body() and header().
        Args args(spec, std::move(values), std::move(*body), std::move(headers));
        if (!args.header(spec.raw_header)) {
            for (const auto& rule : RAW_HEADER_RULES)
                if (rule.header == spec.raw_header)
                    return std::unexpected(std::string(rule.missing));
            return std::unexpected(join({"missing ", spec.raw_header, " header"}));
        }
        return args;
    }

    // The one argument a raw body may carry: the bytes are its value, no copy is made.
    if (spec.accepts_raw_arg())
        if (auto* body = std::get_if<Bytes>(&payload)) {
            // The bytes go into the argument's own slot and body() stays empty, so the command's
            // body finds them by key; raw_arg_form() tells it which form was sent. A JSON payload
            // for the same command falls through to the ordinary route.
            for (std::size_t i = 0; i < spec.params.size(); ++i)
                if (spec.params[i].key == spec.raw_arg) values[i] = std::move(*body);
            return Args(spec, std::move(values), {}, std::move(headers), {}, true);
        }

    const ParamSpec* first = first_payload_param(spec);
    // The payload is not inspected at all here, so even malformed JSON is accepted for a command
    // without payload arguments.
    if (!first) return Args(spec, std::move(values), {}, std::move(headers)); // nothing to read

    auto* text = std::get_if<JsonText>(&payload);
    if (!text) return std::unexpected(wrap(first->key, bytes_payload_error(spec.name, first->key)));

    // Empty text is read as an empty object, so a call whose arguments are all optional may send
    // nothing, and a required one gets the missing-key error instead of a syntax error. The last
    // argument turns exceptions off: bad input yields a discarded value, tested next.
    json object =
        json::parse(text->text.empty() ? std::string_view("{}") : text->text, nullptr, false);
    if (object.is_discarded())
        return std::unexpected(
            invalid_args_error(spec.name, first->key, "the arguments are not valid JSON"));
    if (!object.is_object())
        return std::unexpected(invalid_args_error(
            spec.name, first->key, expected_found("an object of arguments", object)));

    // The index runs over injected parameters too; counting just the payload ones would shift the
    // slots against spec.params.
    for (std::size_t i = 0; i < spec.params.size(); ++i) {
        const ParamSpec& p = spec.params[i];
        if (is_injected(p.type)) continue;
        auto it = object.find(p.key);
        bool absent = it == object.end();
        // Null is skipped for an optional parameter only. For a required one it goes on to
        // decode_value, so a string parameter reports "expected a string, found null" rather than
        // a missing key.
        if (absent || (it->is_null() && p.optional)) {
            if (!p.optional)
                return std::unexpected(wrap(p.key, missing_key_error(spec.name, p.key)));
            continue;
        }
        auto v = decode_value(p, *it);
        if (!v) return std::unexpected(invalid_args_error(spec.name, p.key, v.error()));
        values[i] = std::move(*v);
    }
    // The original text can be moved out now because the parsed object holds its own copies.
    return Args(spec, std::move(values), {}, std::move(headers), std::move(text->text));
}

} // namespace quovix::ipc
