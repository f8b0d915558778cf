/*
 * Decides which doors and windows get no geometry and which openings are still cut from their
 * hosts. apply_opening_filter collects the door and window jobs, asks is_opaque_opening about each
 * when the mode calls for judgement, and then removes the openings filled by skipped products from
 * the void index. The judgement looks for evidence of glass in the name, item styles, materials
 * and type colour, and the first decisive sign ends it. Records that cannot be decoded add no such
 * evidence.
 */
#include "opening_filter.hpp"

#include <string_view>
#include <utility>

#include "tessik/geometry/representation/select.hpp"

namespace tessik::processing {

namespace {

using V = core::AttributeValue;
using Variant = core::generated::schema::Variant;

// Items nested through mapped items deeper than this are not walked.
constexpr std::uint32_t MAX_DEPTH = 31;

// "glas" anywhere in the lower-cased text. Lower-casing only ASCII is enough: no non-ASCII
// character lower-cases to one of these four letters.
bool has_glass_word(std::string_view text) {
    // Matches inside longer words, so "Verglasung" and "FIBERGLASS" count, while "glazed" does
    // not.
    constexpr std::string_view WORD = "glas";
    if (text.size() < WORD.size()) return false;
    for (std::size_t i = 0; i + WORD.size() <= text.size(); ++i) {
        bool match = true;
        for (std::size_t k = 0; k < WORD.size() && match; ++k) {
            char c = text[i + k];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            match = c == WORD[k];
        }
        if (match) return true;
    }
    return false;
}

// Alpha below 1; NaN is opaque.
bool transparent(const Rgba& colour) {
    return colour[3] < 1.0f;
}

// Attribute 3 of a representation is its item list; a short record or a missing list gives no
// items.
std::vector<std::uint32_t> item_refs(const core::DecodedEntity& representation) {
    if (representation.attribute_count() < 4) return {};
    return representation.get_refs(3).value_or(std::vector<std::uint32_t>{});
}

} // namespace

bool is_opaque_opening(const EntityJob& job, const OpeningFilterInputs& inputs,
                       core::EntityDecoder& decoder) {
    auto product = decoder.decode_at(job.start, job.end);
    if (!product) return true;
    if (const auto name = job::optional_text(product->get(2)); name && has_glass_word(*name))
        return false;

    std::vector<std::pair<std::uint32_t, std::uint32_t>> stack;
    if (product->attribute_count() >= 7)
        if (const auto* shape_ref = product->get(6)->get_if<V::EntityRef>())
            if (auto shape = decoder.decode_by_id(shape_ref->id)) {
                std::vector<core::DecodedEntity> representations;
                for (const std::uint32_t id :
                     shape->get_refs(2).value_or(std::vector<std::uint32_t>{}))
                    if (auto rep = decoder.decode_by_id(id)) representations.push_back(*rep);
                // Only the representations selected for meshing are walked, so a style in one that
                // is left out cannot sway the result.
                auto admitted = geometry::representation::select::meshed_representations(
                    *product, representations);
                while (const core::DecodedEntity* rep = admitted.next())
                    for (const std::uint32_t item : item_refs(*rep)) stack.emplace_back(item, 0);
            }

    // Holds the smallest depth at which each item was expanded. An item first met at depth 31 has
    // its inner items cut off by the limit, so meeting it again at depth 2 must expand it once
    // more. Meeting it at an equal or greater depth is skipped, which also ends cycles of mapped
    // items.
    core::IdMap<std::uint32_t> walked_at;
    bool geometry_seen = false, unstyled_geometry_seen = false, opaque_style_seen = false;
    while (!stack.empty()) {
        const auto [item, depth] = stack.back();
        stack.pop_back();
        bool styled = false;
        // Styles are read before the depth and repeat checks, so an item past the limit can still
        // show transparency. A style on a mapped item does not mark the items inside it as styled.
        if (const auto style = inputs.geometry_styles.find(item);
            style != inputs.geometry_styles.end()) {
            styled = true;
            if (transparent(style->second.colour)) return false;
            opaque_style_seen = true;
            if (style->second.name && has_glass_word(*style->second.name)) return false;
        }
        if (depth > MAX_DEPTH) continue;
        if (const auto [at, fresh] = walked_at.try_emplace(item, depth); !fresh) {
            if (at->second <= depth) continue;
            at->second = depth;
        }
        auto decoded = decoder.decode_by_id(item);
        if (!decoded) continue;
        // Follows the mapped item to its representation map, then to the representation it maps,
        // whose items are queued one level deeper. A broken link drops just this branch.
        if (decoded->ifc_type.variant() == Variant::IfcMappedItem) {
            if (decoded->attribute_count() == 0) continue;
            const auto* source = decoded->get(0)->get_if<V::EntityRef>();
            if (!source) continue;
            auto map = decoder.decode_by_id(source->id);
            if (!map || map->attribute_count() < 2) continue;
            const auto* mapped = map->get(1)->get_if<V::EntityRef>();
            if (!mapped) continue;
            auto representation = decoder.decode_by_id(mapped->id);
            if (!representation) continue;
            for (const std::uint32_t inner : item_refs(*representation))
                stack.emplace_back(inner, depth + 1);
            continue;
        }
        geometry_seen = true;
        if (!styled) unstyled_geometry_seen = true;
    }

    static const std::vector<Rgba> NONE;
    const auto found = inputs.element_material_colours.find(job.express_id);
    const std::vector<Rgba>& colours =
        found == inputs.element_material_colours.end() ? NONE : found->second;
    bool any_transparent_material = false;
    for (const Rgba& c : colours)
        any_transparent_material = any_transparent_material || transparent(c);
    // Styles outrank materials, and the type colour is the last resort. If all geometry has opaque
    // styles, a material with alpha 0.3 changes nothing; one unstyled item lets that material make
    // the opening transparent. Without decoded geometry, the type colour and the materials must
    // both be opaque.
    if (geometry_seen) {
        if (unstyled_geometry_seen && any_transparent_material) return false;
        if (!colours.empty() || opaque_style_seen) return true;
        return !transparent(job.colour);
    }
    return !transparent(job.colour) && !any_transparent_material;
}

OpeningFilterResult apply_opening_filter(std::span<const EntityJob> jobs,
                                         const OpeningFilterInputs& inputs,
                                         core::EntityDecoder& decoder, std::uint8_t mode) {
    core::IdMap<const EntityJob*> doors_and_windows;
    for (const EntityJob& job : jobs) {
        const Variant v = job.type.variant();
        if (v == Variant::IfcDoor || v == Variant::IfcWindow)
            doors_and_windows.insert_or_assign(job.express_id, &job);
    }
    OpeningFilterResult result;
    // Without doors or windows, all modes pass the void index through unchanged, mode 1 included.
    if (mode == 0 || doors_and_windows.empty()) {
        result.void_index = inputs.void_index;
        return result;
    }
    if (mode == 1) {
        for (const auto& [id, job] : doors_and_windows) result.skipped_ids.insert(id);
        // The result's void index stays empty here, so openings that no door or window fills are
        // not cut either.
        return result;
    }
    for (const auto& [id, job] : doors_and_windows)
        if (is_opaque_opening(*job, inputs, decoder)) result.skipped_ids.insert(id);
    core::IdSet dropped;
    for (const auto& [opening, filling] : inputs.opening_fillings)
        if (result.skipped_ids.contains(filling)) dropped.insert(opening);
    if (dropped.empty()) {
        result.void_index = inputs.void_index;
        return result;
    }
    // If host 10 has openings 20 and 21 and only 20 is dropped, it keeps 21. A host left with no
    // openings gets no entry at all.
    for (const auto& [host, openings] : inputs.void_index) {
        std::vector<std::uint32_t> kept;
        for (const std::uint32_t opening : openings)
            if (!dropped.contains(opening)) kept.push_back(opening);
        if (!kept.empty()) result.void_index.emplace(host, std::move(kept));
    }
    return result;
}

} // namespace tessik::processing
