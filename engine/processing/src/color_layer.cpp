/*
 * Finds the presentation layer name of a shape representation. Assignment records first fill a map
 * from express id to name; a depth-first search on an explicit stack then goes from a
 * representation to its items and, through mapped items, to further representations until an id
 * has a name. Both outcomes of a search are written to the memo for the representations it
 * visited. The memo is asked before the layer map, so the map must be complete before the first
 * search.
 */
#include "color_layer.hpp"

#include <vector>

#include "job.hpp"
#include "style.hpp"

namespace tessik::processing::color_layer {

using V = core::generated::schema::Variant;

void collect_presentation_layer_assignments(LayerMap& layers,
                                            const core::DecodedEntity& assignment) {
    // Attribute 0 of the record is its Name and attribute 2 its AssignedItems.
    const auto name = job::optional_text(assignment.get(0));
    if (!name) return;
    const auto items = assignment.get_refs(2);
    if (!items) return;
    for (const std::uint32_t item : *items) layers.try_emplace(item, *name);
}

void memoise_hit(std::uint32_t hit, const std::string& name, const ParentLinks& parents,
                 core::IdSet& visited, LayerMemo& memo) {
    // With 30 reached from 20 and 20 from 10, a hit at 30 gives the chain 30, 20, 10; a visited 40
    // beside them is recorded as none.
    core::IdSet chain;
    // Parents are given when a representation is first visited, so the links form a forest and
    // the walk up ends; the set also guards a malformed link back down.
    for (std::optional<std::uint32_t> at = hit; at && chain.insert(*at).second;) {
        const auto parent = parents.find(*at);
        at = parent != parents.end() ? std::optional(parent->second) : std::nullopt;
    }
    for (const std::uint32_t id : visited)
        memo.insert_or_assign(id, chain.contains(id) ? std::optional(name) : std::nullopt);
    visited.clear();
}

std::optional<std::string> search_representation(std::uint32_t representation,
                                                 const LayerMap& layers, LayerMemo& memo,
                                                 core::EntityDecoder& decoder) {
    enum class Kind : std::uint8_t { Representation, Mapped, Item };
    // For an Item, a is the item and b the representation holding it; for a Representation, a is
    // the id and b is unused.
    struct Work {
        Kind kind;
        std::uint32_t a;
        std::uint32_t b;
    };
    std::vector<Work> stack{{Kind::Representation, representation, 0}};
    core::IdSet visited;
    ParentLinks parents;
    const auto found = [&](std::uint32_t at, const std::string& name) {
        memoise_hit(at, name, parents, visited, memo);
        return std::optional<std::string>(name);
    };
    while (!stack.empty()) {
        const Work work = stack.back();
        stack.pop_back();
        if (work.kind == Kind::Item) {
            // A layer on an item is credited to the representation that holds it, since the memo
            // is keyed by representation.
            if (auto layer = layers.find(work.a); layer != layers.end())
                return found(work.b, layer->second);
            auto item = decoder.decode_by_id(work.a);
            if (!item || item->ifc_type.variant() != V::IfcMappedItem) continue;
            const auto source = style::detail::ref_at(*item, 0);
            if (!source) continue;
            auto map = decoder.decode_by_id(*source);
            if (!map) continue;
            if (const auto mapped = style::detail::ref_at(*map, 1))
                stack.push_back({Kind::Mapped, work.b, *mapped});
            continue;
        }
        // A representation, or a mapped representation (a: its parent, b: itself).
        const std::uint32_t u = work.kind == Kind::Representation ? work.a : work.b;
        // A representation reached by several paths is opened once, under its first parent, which
        // also ends cycles of maps.
        if (!visited.insert(u).second) continue;
        if (work.kind == Kind::Mapped) parents.try_emplace(u, work.a);
        if (auto memoised = memo.find(u); memoised != memo.end()) {
            if (memoised->second) return found(u, *memoised->second);
            continue;
        }
        if (auto layer = layers.find(u); layer != layers.end()) return found(u, layer->second);
        auto entity = decoder.decode_by_id(u);
        if (!entity) continue;
        const auto items = entity->get_refs(3);
        if (!items) continue;
        // Reversed, so that the items are taken in file order.
        for (auto it = items->rbegin(); it != items->rend(); ++it)
            stack.push_back({Kind::Item, *it, u});
    }
    // The stack ran empty without a name, so the whole visited set can be recorded as none.
    for (const std::uint32_t id : visited) memo.insert_or_assign(id, std::nullopt);
    return std::nullopt;
}

} // namespace tessik::processing::color_layer
