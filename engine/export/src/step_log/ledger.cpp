/*
 * Keeps, for each kind of edit, the ids announced and the ids confirmed, and counts the entities
 * that have both.
 */
#include "step_log/ledger.hpp"

namespace tessik::exporter::step_log::ledger {

namespace {
std::size_t index(Kind kind) {
    return static_cast<std::size_t>(kind);
}
} // namespace

void Ledger::nominate(Kind kind, std::uint32_t id) {
    nominated_[index(kind)].insert(id);
    if (kind != Kind::PropertySets && kind != Kind::QuantitySets) emitted_[index(kind)].insert(id);
}

void Ledger::record_emitted(Kind kind, std::uint32_t id) {
    emitted_[index(kind)].insert(id);
}

std::size_t Ledger::modified_count() const {
    std::unordered_set<std::uint32_t> modified;
    // The two sets are compared within one kind, so an id nominated as a property set but emitted
    // only as a quantity set does not count. Collecting into one set keeps an id edited under two
    // kinds from counting twice.
    for (std::size_t k = 0; k < kKindCount; ++k)
        for (const std::uint32_t id : nominated_[k])
            if (emitted_[k].contains(id)) modified.insert(id);
    return modified.size();
}

void Nominees::nominate_delivered(Ledger& ledger, std::uint32_t id,
                                  const Delivery& delivery) const {
    if (!delivery.named) return;
    if (named.contains(id)) ledger.nominate(Kind::NamedAttributes, id);
    if (georef.contains(id)) ledger.nominate(Kind::GeorefAttributes, id);
}

} // namespace tessik::exporter::step_log::ledger
