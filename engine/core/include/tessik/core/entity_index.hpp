// Express id -> byte span of its record. Three layouts trade memory for lookup speed: a hash
// map, sorted 32-bit columns (`ColumnarEntityIndex`), or direct 32-bit arrays plus a presence
// bitset (`DenseEntityIndex`). Immutable once built, so the stores and decoders of all threads
// hold the same instance through a shared_ptr and need no locking.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "tessik/core/columnar_index.hpp"
#include "tessik/core/dense_index.hpp"
#include "tessik/core/entity_index_map.hpp"

namespace tessik::core {

// One of the three index forms, each held through a shared pointer.
class EntityIndexStore {
public:
    enum class Form : std::uint8_t { Map, Columnar, Dense };

    explicit EntityIndexStore(std::shared_ptr<const EntityIndexMap> map);
    explicit EntityIndexStore(std::shared_ptr<const ColumnarEntityIndex> columnar);
    explicit EntityIndexStore(std::shared_ptr<const DenseEntityIndex> dense);

    // The span of the record with this id; none when the id is not indexed.
    std::optional<EntitySpan> lookup(std::uint32_t id) const;

    Form form() const { return static_cast<Form>(form_.index()); }
    // The held index of that form, or null.
    const EntityIndexMap* map() const;
    const ColumnarEntityIndex* columnar() const;
    const DenseEntityIndex* dense() const;

private:
    std::variant<std::shared_ptr<const EntityIndexMap>, std::shared_ptr<const ColumnarEntityIndex>,
                 std::shared_ptr<const DenseEntityIndex>>
        form_;
};

} // namespace tessik::core
