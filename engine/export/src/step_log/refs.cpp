/*
 * Walks an attribute value depth first and gathers the ids it references, in the order met and
 * with repeats kept. Strings give the references written in them, arrays are descended, and
 * numbers go through one clamping conversion; other values add nothing. Both kinds of authored
 * lookup share one walker, whose flag decides whether bare numbers count.
 */
#include "step_log/refs.hpp"

#include <cmath>

#include "step_log/readers.hpp"

namespace tessik::exporter::step_log::refs {

namespace {

void append(std::vector<std::uint32_t>& out, const std::vector<std::uint32_t>& more) {
    out.insert(out.end(), more.begin(), more.end());
}

void collect_source(std::vector<std::uint32_t>& out, const JsVal& v) {
    if (const double* d = v.as_number())
        out.push_back(saturating_id(*d));
    else if (const auto* s = v.as_string())
        append(out, readers::authored_entity_refs(*s));
    else if (const auto* a = v.as_array())
        for (const auto& e : *a) collect_source(out, e);
}

void collect_authored(std::vector<std::uint32_t>& out, const JsonValue& v, bool numbers) {
    if (const auto* s = v.as_string()) {
        append(out, readers::authored_entity_refs(*s));
    } else if (const auto* a = v.as_array()) {
        for (const auto& e : *a) collect_authored(out, e, numbers);
    } else if (numbers) {
        // Integers go through double to reach the same clamp: 5000000000 becomes 4294967295 and -3
        // becomes 0. Rounding above 2^53 does no harm, since such values are clamped anyway.
        if (const auto* u = std::get_if<std::uint64_t>(&v.v))
            out.push_back(saturating_id(static_cast<double>(*u)));
        else if (const auto* i = std::get_if<std::int64_t>(&v.v))
            out.push_back(saturating_id(static_cast<double>(*i)));
        else if (const auto* d = std::get_if<double>(&v.v))
            out.push_back(saturating_id(*d));
    }
}

} // namespace

std::uint32_t saturating_id(double x) {
    // The range tests come before the cast because converting NaN or an out-of-range double to an
    // integer is undefined; 12.9 gives 12.
    if (std::isnan(x) || x <= 0) return 0;
    if (x >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(x);
}

std::vector<std::uint32_t> record_refs::source(const JsVal& value) {
    std::vector<std::uint32_t> out;
    collect_source(out, value);
    return out;
}

std::vector<std::uint32_t> record_refs::authored(const JsonValue& value) {
    std::vector<std::uint32_t> out;
    collect_authored(out, value, true);
    return out;
}

std::vector<std::uint32_t> authored_refs(const JsonValue& value) {
    std::vector<std::uint32_t> out;
    collect_authored(out, value, false);
    return out;
}

} // namespace tessik::exporter::step_log::refs
