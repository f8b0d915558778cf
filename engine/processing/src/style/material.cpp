// The colours an element's materials show: the styled items of each material's definition
// representations, gathered per material and then per element through its layer, profile or
// constituent sets.
#include "style.hpp"

namespace tessik::processing::style {

using V = core::generated::schema::Variant;

core::IdMap<std::vector<Rgba>>
build_material_style_index(const MaterialRepresentations& material_representations,
                           const StyledItemColours& styled_item_colours,
                           core::EntityDecoder& decoder) {
    core::IdMap<std::vector<Rgba>> index;
    for (const auto& [material, representations] : material_representations) {
        std::vector<Rgba> colours;
        for (const std::uint32_t r : representations) {
            const auto items = detail::representation_items(r, decoder);
            if (!items) continue;
            // Colours are collected per styled item without removing duplicates: two red items
            // give red twice. Items without a known colour add nothing.
            for (const std::uint32_t item : *items)
                if (auto it = styled_item_colours.find(item); it != styled_item_colours.end())
                    colours.push_back(it->second);
        }
        // Because of this test, finding a material in the index means it has at least one colour.
        if (!colours.empty()) index.emplace(material, std::move(colours));
    }
    return index;
}

namespace {

// The Material attribute of each member (layer, constituent or profile) listed in attribute
// `list`, in order.
std::vector<std::uint32_t> member_materials(const core::DecodedEntity& set, std::size_t list,
                                            std::size_t material, core::EntityDecoder& decoder) {
    std::vector<std::uint32_t> ids;
    const auto members = set.get_refs(list);
    if (!members) return ids;
    for (const std::uint32_t m : *members) {
        auto member = decoder.decode_by_id(m);
        if (!member) continue;
        // A member without a material reference is left out, so the result can be shorter than the
        // member list and its positions do not match layer numbers.
        if (const auto id = detail::ref_at(*member, material)) ids.push_back(*id);
    }
    return ids;
}

} // namespace

std::vector<std::uint32_t>
resolve_material_ids_inner(std::uint32_t id, core::EntityDecoder& decoder, std::uint32_t depth) {
    // Only the usage types go one level deeper. A layer set usage at depth 0 reaches its set at
    // depth 1, so the limit leaves room and also ends a chain of usages that refers to itself.
    if (depth > 3) return {};
    auto entity = decoder.decode_by_id(id);
    if (!entity) return {};
    const auto nested = [&](std::size_t i) -> std::vector<std::uint32_t> {
        const auto inner = detail::ref_at(*entity, i);
        return inner ? resolve_material_ids_inner(*inner, decoder, depth + 1)
                     : std::vector<std::uint32_t>{};
    };
    switch (entity->ifc_type.variant()) {
    case V::IfcMaterial:
        return {entity->id};
    case V::IfcMaterialLayerSet:
        // The layers are the set's first attribute and the material is each layer's first.
        // Constituent and profile sets, and their members, have a name and a description in front,
        // hence index 2 for both in the cases below.
        return member_materials(*entity, 0, 0, decoder);
    case V::IfcMaterialConstituentSet:
        return member_materials(*entity, 2, 2, decoder);
    case V::IfcMaterialProfileSet:
        return member_materials(*entity, 2, 2, decoder);
    case V::IfcMaterialLayerSetUsage:
    case V::IfcMaterialProfileSetUsage:
    case V::IfcMaterialProfileSetUsageTapering:
        return nested(0);
    case V::IfcMaterialList:
        // The listed ids are returned without being decoded. One that is not a coloured material
        // simply finds no entry in the index later.
        return entity->get_refs(0).value_or(std::vector<std::uint32_t>{});
    default:
        return {};
    }
}

ElementMaterialColours
build_element_material_colors(const MaterialRepresentations& material_representations,
                              const StyledItemColours& styled_item_colours,
                              const ElementMaterials& element_materials,
                              core::EntityDecoder& decoder) {
    ElementMaterialColours result;
    // Without assignments or coloured items the result must be empty, so no representation is
    // decoded.
    if (element_materials.empty() || styled_item_colours.empty()) return result;
    const auto index =
        build_material_style_index(material_representations, styled_item_colours, decoder);
    if (index.empty()) return result;
    // Many elements share one material definition (every wall of a layer set usage): its
    // materials are resolved once.
    core::IdMap<std::vector<Rgba>> by_definition;
    for (const auto& [object, definition] : element_materials) {
        auto found = by_definition.find(definition);
        // Definitions that lead to no colour are stored too, as empty lists, so they are not
        // resolved again for each object.
        if (found == by_definition.end()) {
            std::vector<Rgba> colours;
            // Order and repetition follow the definition: layers of materials A, B, A, where A
            // shows red and B grey, give red, grey, red.
            for (const std::uint32_t m : resolve_material_ids_inner(definition, decoder, 0))
                if (auto it = index.find(m); it != index.end())
                    colours.insert(colours.end(), it->second.begin(), it->second.end());
            found = by_definition.emplace(definition, std::move(colours)).first;
        }
        // Each object gets its own copy of the shared list; an object whose materials show no
        // colour gets no entry.
        if (!found->second.empty()) result.emplace(object, found->second);
    }
    return result;
}

} // namespace tessik::processing::style
