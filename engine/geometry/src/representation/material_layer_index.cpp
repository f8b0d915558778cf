/*
 * Works out the layered material build-up of building elements and keeps it by element id.
 * from_spans decodes the material relations in the order given, resolve_layer_set_usage turns a
 * relation's material into layers, direction, sense and offset, and insert_association stores the
 * result for each related object. An object whose material gives no usable build-up still gets an
 * entry, but one without layers, so find can tell it from an object that no relation named. That
 * is why is_sliceable tests the layers and not just the entry.
 */
#include "tessik/geometry/material_layer_index.hpp"

#include <cctype>
#include <cmath>
#include <string>
#include <string_view>

namespace tessik::geometry {

using core::AttributeValue;
using core::IfcType;

namespace {

std::optional<std::string> upper_enum(const AttributeValue* value) {
    if (value == nullptr) return std::nullopt;
    auto text = value->as_enum();
    if (!text) return std::nullopt;
    std::string out(*text);
    // Without the cast to unsigned char, a byte above 127 would be a negative value where char is
    // signed, and toupper is undefined for it.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::optional<std::uint32_t> ref_of(const AttributeValue* value) {
    if (value == nullptr) return std::nullopt;
    if (const auto* ref = value->get_if<AttributeValue::EntityRef>()) return ref->id;
    return std::nullopt;
}

} // namespace

namespace material_layer_index {

std::optional<LayerBuildup> resolve_layer_set_usage(std::uint32_t material,
                                                    core::EntityDecoder& decoder) {
    auto usage = decoder.decode_by_id(material);
    if (!usage || usage->ifc_type != IfcType(IfcType::IfcMaterialLayerSetUsage) ||
        usage->attribute_count() < 2)
        return std::nullopt;
    const auto set_id = ref_of(usage->get(0));
    if (!set_id) return std::nullopt;
    LayerBuildup out;
    const auto direction = upper_enum(usage->get(1));
    if (!direction) return std::nullopt;
    if (*direction == "AXIS1")
        out.direction = 0;
    else if (*direction == "AXIS2")
        out.direction = 1;
    else if (*direction == "AXIS3")
        out.direction = 2;
    else
        return std::nullopt;
    if (usage->attribute_count() < 3) return std::nullopt;
    const auto sense = upper_enum(usage->get(2));
    // An absent sense compares unequal to both words and falls to the last branch, so the sense is
    // required, whereas a missing offset below just becomes 0.
    if (sense == "POSITIVE")
        out.sense = 1.0;
    else if (sense == "NEGATIVE")
        out.sense = -1.0;
    else
        return std::nullopt;
    out.offset = usage->get_float(3).value_or(0.0);

    auto set = decoder.decode_by_id(*set_id);
    if (!set || set->ifc_type != IfcType(IfcType::IfcMaterialLayerSet)) return std::nullopt;
    const AttributeValue* list = set->get(0);
    if (list == nullptr || !list->is<AttributeValue::List>()) return std::nullopt;
    const auto refs = set->get_refs(0);
    if (!refs || refs->empty()) return std::nullopt;
    std::vector<LayerInfo> layers;
    for (std::uint32_t id : *refs) {
        auto layer = decoder.decode_by_id(id);
        // One unreadable or offset layer spoils the whole build-up: slicing by the rest would
        // put every later interface in the wrong place.
        if (!layer || layer->ifc_type != IfcType(IfcType::IfcMaterialLayer)) return std::nullopt;
        LayerInfo info;
        // Material 0 marks a layer that names no material; the layer still counts, as its
        // thickness moves the interfaces behind it.
        info.material = ref_of(layer->get(0)).value_or(0);
        info.thickness = layer->get_float(1).value_or(0.0);
        // Layers of zero thickness are left out: thicknesses 0.1, 0 and 0.05 give a build-up of
        // two layers.
        if (std::isfinite(info.thickness) && info.thickness > 0.0) layers.push_back(info);
    }
    // With fewer than two layers left there is no interface to slice at.
    if (layers.size() < 2) return std::nullopt;
    out.layers = std::move(layers);
    return out;
}

} // namespace material_layer_index

void MaterialLayerIndex::insert_association(std::uint32_t express_id, std::size_t start,
                                            std::size_t end, core::EntityDecoder& decoder) {
    auto relation = decoder.decode_at_with_id(express_id, start, end);
    if (!relation || relation->attribute_count() < 6) return;
    const auto material = ref_of(relation->get(5));
    const AttributeValue* related = relation->get(4);
    if (!material || related == nullptr || !related->is<AttributeValue::List>()) return;
    const auto objects = relation->get_refs(4);
    if (!objects || objects->empty()) return;
    // Resolved once per relation and then copied to each related object.
    const std::optional<LayerBuildup> buildup =
        material_layer_index::resolve_layer_set_usage(*material, decoder);
    for (std::uint32_t object : *objects) {
        auto it = entries_.find(object);
        // The first usable association wins; an unusable one is replaced by a later usable one.
        if (it != entries_.end() && it->second.layers) continue;
        // If one relation leaves #7 without layers and the next brings two, #7 ends with those
        // two, and a third relation changes nothing.
        entries_[object] = buildup.value_or(LayerBuildup{});
    }
}

// The order of the spans decides which association an element keeps, so a reordered input can
// change the result.
MaterialLayerIndex MaterialLayerIndex::from_spans(std::span<const MaterialRelationSpan> spans,
                                                  core::EntityDecoder& decoder) {
    MaterialLayerIndex index;
    for (const MaterialRelationSpan& span : spans)
        index.insert_association(span.express_id, span.start, span.end, decoder);
    return index;
}

bool MaterialLayerIndex::is_sliceable(std::uint32_t element) const {
    const LayerBuildup* entry = find(element);
    return entry != nullptr && entry->layers.has_value();
}

// The pointer leads into the index and must not outlive it.
const LayerBuildup* MaterialLayerIndex::find(std::uint32_t element) const {
    auto it = entries_.find(element);
    return it == entries_.end() ? nullptr : &it->second;
}

} // namespace tessik::geometry
