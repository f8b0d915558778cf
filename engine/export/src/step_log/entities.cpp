// Entity-level edits of the overlay: created payloads, deletions, attributes, touched sets.
#include <algorithm>
#include <cmath>

#include "step_log/overlay.hpp"

namespace tessik::exporter::step_log {

// Cuts the fraction and clamps to 0..255: 3.9 gives 3, -1 and NaN give 0, 300 gives 255. The
// checks come before the cast because converting an out-of-range double to an integer is undefined
// in C++.
std::uint8_t kind_byte(double x) {
    if (std::isnan(x) || x <= 0) return 0;
    if (x >= 255) return 255;
    return static_cast<std::uint8_t>(x);
}

// A repeated pair keeps its first position, so the list stays in order of first insertion.
void ordered_insert(std::vector<NamePair>& list, NamePair pair) {
    if (std::find(list.begin(), list.end(), pair) == list.end()) list.push_back(std::move(pair));
}

// The pointer is into new_entities and can be invalidated when that list changes.
const LogNewEntity* Overlay::new_entity(std::uint32_t id) const {
    for (const auto& e : new_entities)
        if (e.express_id == id) return &e;
    return nullptr;
}

// An entity already listed under this id is replaced in place and keeps its position; otherwise it
// goes to the end. max_new_id can only rise here.
void Overlay::restore(LogNewEntity entity) {
    deleted_entities.erase(entity.express_id);
    max_new_id = std::max(max_new_id, entity.express_id);
    for (auto& e : new_entities) {
        if (e.express_id == entity.express_id) {
            e = std::move(entity);
            return;
        }
    }
    new_entities.push_back(std::move(entity));
}

void Overlay::delete_entity(std::uint32_t id) {
    const auto it = std::find_if(new_entities.begin(), new_entities.end(),
                                 [&](const LogNewEntity& e) { return e.express_id == id; });
    deleted_entities.insert(id);
    // A source entity keeps its edits; what its record becomes is decided when writing.
    if (it == new_entities.end()) return;
    // With a created entity's payload gone, the edits keyed by its id go too, so restoring the id
    // later does not revive them.
    new_entities.erase(it);
    if (auto order = prop_order.find(id); order != prop_order.end()) {
        // Copied so the loop does not walk a list that drop_prop might change.
        const auto pairs = order->second;
        for (const auto& [s, n] : pairs) drop_prop(id, s, n);
    }
    if (auto order = quant_order.find(id); order != quant_order.end()) {
        const auto pairs = order->second;
        for (const auto& [s, n] : pairs) drop_quant(id, s, n);
    }
    attributes.erase(id);
    std::erase(attribute_entities, id);
    positional.erase(id);
    retypes.erase(id);
    std::erase(retype_order, id);
    new_psets.erase(id);
    new_qsets.erase(id);
    std::erase_if(deleted_psets, [&](const SetKey& k) { return k.first == id; });
    std::erase_if(deleted_qsets, [&](const SetKey& k) { return k.first == id; });
    std::erase_if(touched, [&](const Touched& t) { return t.entity == id; });
}

void Overlay::set_attribute(std::uint32_t id, const std::string& name, std::string text) {
    auto& list = attributes[id];
    // Checks the order list as well, so an id with an empty edit list is not entered twice.
    if (list.empty() && std::find(attribute_entities.begin(), attribute_entities.end(), id) ==
                            attribute_entities.end())
        attribute_entities.push_back(id);
    for (auto& [n, t] : list) {
        if (n == name) {
            t = std::move(text);
            return;
        }
    }
    list.emplace_back(name, std::move(text));
}

void Overlay::set_positional(std::uint32_t id, std::uint64_t position, JsonValue value) {
    auto& list = positional[id];
    for (auto& [p, v] : list) {
        if (p == position) {
            v = std::move(value);
            return;
        }
    }
    list.emplace_back(position, std::move(value));
}

// Repeats are not filtered: touching a set twice leaves two entries.
void Overlay::touch(std::uint32_t id, const std::string& set_name, bool quantity) {
    touched.push_back(Touched{set_name, id, quantity});
}

} // namespace tessik::exporter::step_log
