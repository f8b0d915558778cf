// Slicing by material layer: deciding if an element can be split into one solid per layer, merging
// layers too thin to keep, computing the planes between layers (in the element's placement frame),
// and cutting the element's base mesh into one sub-mesh per layer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "tessik/core/decoder.hpp"
#include "tessik/geometry/material_layer_index.hpp"
#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/placement/placement.hpp"

namespace tessik::geometry::router {
class GeometryRouter;
}

namespace tessik::geometry::router::layers {

// Thickness in metres and the layer id that becomes the layer sub-mesh's geometry id.
using ThinMergedLayer = std::pair<double, std::uint32_t>;

namespace source {
// The element's body is one item whose own position (if any) is not rotated.
bool element_is_single_unrotated_item(const core::DecodedEntity& element,
                                      core::EntityDecoder& decoder);
bool item_has_identity_position(core::DecodedEntity item, core::EntityDecoder& decoder);
} // namespace source

namespace stack {
// Below this (metres) a layer is merged into a neighbour.
inline constexpr double THIN_LAYER = 0.002;
// The most layers a build-up may have to be sliced. Merging thin layers is quadratic in their
// number and every layer costs two clips of the remaining body, so a set of many thousand layers
// (no real wall has more than a few dozen) would hold its worker for minutes: such a body is
// drawn whole.
inline constexpr std::size_t MAX_SLICED_LAYERS = 256;
std::vector<ThinMergedLayer> merge_thin_layers(std::span<const LayerInfo> layers,
                                               double unit_scale);
} // namespace stack

// A point on the interface and its unit normal, in the base mesh's coordinates.
struct InterfacePlane {
    std::array<double, 3> point{};
    std::array<double, 3> normal{};
};

struct LayerFrame {
    placement::Matrix matrix;
    double unit_scale = 1.0;
    std::array<double, 3> rtc{};

    // One plane per interface (n layers give n - 1); none when the layer axis is degenerate.
    std::optional<std::vector<InterfacePlane>> evaluate(std::span<const ThinMergedLayer> layers,
                                                        std::uint8_t axis,
                                                        const std::array<double, 3>& mesh_origin,
                                                        double sense, double offset) const;
};

enum class LayerFailure : std::uint8_t { Placement, NoPlanes };

struct ReadyLayerSlice {
    Mesh base;
    std::vector<ThinMergedLayer> layers;
    std::vector<InterfacePlane> planes;
};

struct ReadyLayerPlanes;

struct LayerPlaneRequest {
    std::vector<ThinMergedLayer> layers;
    std::uint8_t axis = 2;
    double sense = 1.0;
    double offset = 0.0;
    Mesh base;

    std::variant<ReadyLayerPlanes, LayerFailure> admit_frame(const core::DecodedEntity& element,
                                                             core::EntityDecoder& decoder,
                                                             GeometryRouter& router) &&;
};

struct ReadyLayerPlanes {
    LayerPlaneRequest request;
    LayerFrame frame;

    std::variant<ReadyLayerSlice, LayerFailure> execute() &&;
};

namespace slice {
// At most one sub-mesh per layer, in layer order, each with the layer id as geometry id.
SubMeshCollection slice_mesh_into_layers(const Mesh& base, std::span<const ThinMergedLayer> layers,
                                         std::span<const InterfacePlane> planes);
} // namespace slice

} // namespace tessik::geometry::router::layers
