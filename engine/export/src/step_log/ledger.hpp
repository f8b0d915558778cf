// Which entities' edits really reached the output: an edit is announced (nominated) and later
// confirmed (emitted); an entity counts once when some kind of edit has both.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_set>

namespace tessik::exporter::step_log::ledger {

// What changed a delivered line.
struct Delivery {
    bool named = false;
    bool retyped = false;
    bool positional = false;
    bool operator==(const Delivery&) const = default;
};

enum class Kind : std::uint8_t {
    NamedAttributes,
    GeorefAttributes,
    PropertySets,
    QuantitySets,
    EntityType,
    PositionalAttributes,
};
inline constexpr std::size_t kKindCount = 6;

class Ledger {
public:
    // Set edits wait for a later confirmation; the line-level kinds are confirmed at once.
    void nominate(Kind kind, std::uint32_t id);
    void record_emitted(Kind kind, std::uint32_t id);
    // Settling a set edit by withholding counts as delivering it.
    void record_withheld(Kind kind, std::uint32_t id) { record_emitted(kind, id); }
    std::size_t modified_count() const;

private:
    using Ids = std::unordered_set<std::uint32_t>;
    std::array<Ids, kKindCount> nominated_;
    std::array<Ids, kKindCount> emitted_;
};

struct Nominees {
    std::unordered_set<std::uint32_t> named;  // source entities with named attribute edits
    std::unordered_set<std::uint32_t> georef; // existing map conversions and CRSs edited

    // A nominee's line delivered with its named edits in it becomes a nomination.
    void nominate_delivered(Ledger& ledger, std::uint32_t id, const Delivery& delivery) const;
};

} // namespace tessik::exporter::step_log::ledger
