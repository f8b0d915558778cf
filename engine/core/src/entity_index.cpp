/*
 * Holds the entity index in one of three forms, map, columnar or dense, and gives them a common
 * lookup. The constructor used decides the form, and the contents are shared and read-only.
 */
#include "tessik/core/entity_index.hpp"

namespace tessik::core {

EntityIndexStore::EntityIndexStore(std::shared_ptr<const EntityIndexMap> map)
    : form_(std::move(map)) {}
EntityIndexStore::EntityIndexStore(std::shared_ptr<const ColumnarEntityIndex> columnar)
    : form_(std::move(columnar)) {}
EntityIndexStore::EntityIndexStore(std::shared_ptr<const DenseEntityIndex> dense)
    : form_(std::move(dense)) {}

std::optional<EntitySpan> EntityIndexStore::lookup(std::uint32_t id) const {
    // The numbers follow the order of the alternatives in form_, here and in the accessors below;
    // reordering them means changing both.
    switch (form_.index()) {
    case 0: {
        const auto& map = std::get<0>(form_);
        // A null pointer acts as an index without entries.
        if (!map) return std::nullopt;
        auto it = map->find(id);
        if (it == map->end()) return std::nullopt;
        return it->second;
    }
    case 1: {
        const auto& c = std::get<1>(form_);
        return c ? c->lookup(id) : std::nullopt;
    }
    default: {
        const auto& d = std::get<2>(form_);
        return d ? d->lookup(id) : std::nullopt;
    }
    }
}

// Null means either that another form is held or that the held pointer is empty. The result is
// borrowed and lives only as long as a shared owner does.
const EntityIndexMap* EntityIndexStore::map() const {
    const auto* p = std::get_if<0>(&form_);
    return p ? p->get() : nullptr;
}
const ColumnarEntityIndex* EntityIndexStore::columnar() const {
    const auto* p = std::get_if<1>(&form_);
    return p ? p->get() : nullptr;
}
const DenseEntityIndex* EntityIndexStore::dense() const {
    const auto* p = std::get_if<2>(&form_);
    return p ? p->get() : nullptr;
}

} // namespace tessik::core
