// The ids an attribute value references, and the attribute value of a record being rebuilt:
// either read from the source or written in the log.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "step_log/jsval.hpp"
#include "tessik/export/step_log.hpp"

namespace tessik::exporter::step_log {

struct Slot {
    enum class Kind : std::uint8_t { Source, Authored };
    std::variant<JsVal, JsonValue> v;

    static Slot source(JsVal value) { return Slot{std::move(value)}; }
    static Slot authored(JsonValue value) { return Slot{std::move(value)}; }
    Kind kind() const { return static_cast<Kind>(v.index()); }
    bool operator==(const Slot&) const = default;
};

namespace refs {

// A number as an id: truncated toward zero and saturated to 32 bits (NaN gives 0).
std::uint32_t saturating_id(double x);

namespace record_refs {
// Numbers count as ids: apply only to attributes that hold references.
std::vector<std::uint32_t> source(const JsVal& value);
std::vector<std::uint32_t> authored(const JsonValue& value);
} // namespace record_refs

// Only "#id" strings count, in arrays at any depth.
std::vector<std::uint32_t> authored_refs(const JsonValue& value);

} // namespace refs
} // namespace tessik::exporter::step_log
