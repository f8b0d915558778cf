// Which elements carry a usable layered material: element express id to the layer build-up of
// its IfcMaterialLayerSetUsage. Built once per file before any geometry is made, then only read
// (shared between the workers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "tessik/core/decoder.hpp"

namespace tessik::geometry {

struct LayerInfo {
    double thickness = 0.0;
    // 0 when the layer names no material by reference.
    std::uint32_t material = 0;
    bool operator==(const LayerInfo&) const = default;
};

struct LayerBuildup {
    // Present only when at least two layers are usable.
    std::optional<std::vector<LayerInfo>> layers;
    // 0 AXIS1, 1 AXIS2, 2 AXIS3.
    std::uint8_t direction = 0;
    // +1 POSITIVE, -1 NEGATIVE.
    double sense = 1.0;
    // OffsetFromReferenceLine in model units.
    double offset = 0.0;
};

// One IfcRelAssociatesMaterial record of the file.
struct MaterialRelationSpan {
    std::size_t start = 0;
    std::uint32_t express_id = 0;
    std::size_t end = 0;
};

class MaterialLayerIndex {
public:
    // The relations in order; unreadable ones are skipped, never reported.
    static MaterialLayerIndex from_spans(std::span<const MaterialRelationSpan> spans,
                                         core::EntityDecoder& decoder);
    void insert_association(std::uint32_t express_id, std::size_t start, std::size_t end,
                            core::EntityDecoder& decoder);

    // The element has an entry with layers.
    bool is_sliceable(std::uint32_t element) const;
    const LayerBuildup* find(std::uint32_t element) const;
    std::size_t size() const { return entries_.size(); }

private:
    std::unordered_map<std::uint32_t, LayerBuildup> entries_;
};

namespace material_layer_index {
// The build-up of an exact IfcMaterialLayerSetUsage with at least two usable layers; none for
// anything else.
std::optional<LayerBuildup> resolve_layer_set_usage(std::uint32_t material,
                                                    core::EntityDecoder& decoder);
} // namespace material_layer_index

} // namespace tessik::geometry
