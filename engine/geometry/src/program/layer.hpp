// Layer control: for a product shown per material layer, splits its base mesh (the body with its
// openings already cut) into one sub-mesh per layer. It ends with nothing when the product has no
// layers, cannot be sliced, or slicing yields fewer than two layers, and the caller falls back to
// ordinary meshing.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "program/item.hpp"
#include "program/product/control.hpp"
#include "program/voids.hpp"
#include "router/layers.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/mesh.hpp"

namespace tessik::geometry::program::layer {

struct NotLayered {};
struct Skipped {};
struct AdmittedLayers {
    std::vector<router::layers::ThinMergedLayer> layers;
    std::uint8_t axis = 2;
    double sense = 1.0;
    double offset = 0.0;
};
using Admission = std::variant<Error, NotLayered, Skipped, AdmittedLayers>;

using FrameOutcome = std::variant<router::layers::ReadyLayerPlanes, router::layers::LayerFailure>;
using PlanesOutcome = std::variant<router::layers::ReadyLayerSlice, router::layers::LayerFailure>;
struct Sliced {
    SubMeshCollection sub_meshes;
};
struct Cleaned {
    SubMeshCollection sub_meshes;
};
// One variant per step, in step order. The base mesh is made by a void control, so a layered
// product's openings are cut from its body before the body is sliced.
using LayerReply =
    std::variant<Admission, voids::VoidReply, FrameOutcome, PlanesOutcome, Sliced, Cleaned>;

// The finished control's result: an error, nothing (mesh the product the ordinary way), or the
// layer sub-meshes.
using LayerOutcome = Result<std::optional<SubMeshCollection>>;

class LayerControl {
public:
    // `opening_ids` is borrowed and must outlive the control.
    LayerControl(const core::DecodedEntity& product, std::span<const std::uint32_t> opening_ids);
    LayerControl(LayerControl&&) noexcept;
    LayerControl& operator=(LayerControl&&) noexcept;
    ~LayerControl();

    item::Stage stage() const;
    std::expected<LayerReply, ProgramError> execute(router::GeometryRouter& router,
                                                    core::EntityDecoder& decoder);
    void accept(LayerReply&& reply, router::GeometryRouter& router);
    std::expected<void, ProgramError> run(router::GeometryRouter& router,
                                          core::EntityDecoder& decoder);

    bool completed() const;
    // The outcome once completed (taken once).
    std::optional<LayerOutcome> take_outcome();

    struct State;

private:
    std::unique_ptr<State> s_;
};

// The admission step on its own: the product's build-up from the router's index, checked.
Admission admit(const core::DecodedEntity& product, router::GeometryRouter& router,
                core::EntityDecoder& decoder);

} // namespace tessik::geometry::program::layer

namespace tessik::geometry::program {
using layer::LayerControl;
using layer::LayerReply;
} // namespace tessik::geometry::program
