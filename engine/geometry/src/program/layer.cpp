/*
 * Slices one product's mesh into a sub-mesh per material layer, going through admission, base
 * mesh, frame, planes, slice and cleanup to Finished. execute computes the reply for the current
 * step, and accept checks that the reply fits the step and installs the next one; run repeats this
 * until Finished. From the frame step on, the step is InFlight between the two calls, while
 * admission and base mesh stay in place. A stop ends with an error, whereas most other failures
 * end with an empty outcome.
 */
#include "program/layer.hpp"

#include <cstdio>

#include "tessik/geometry/resource/resource.hpp"
#include "tessik/geometry/router/frame_parts.hpp"
#include "tessik/geometry/router/router.hpp"

namespace tessik::geometry::program::layer {

namespace layers = router::layers;

namespace {

struct Admit {};
struct BaseMesh {
    std::unique_ptr<voids::VoidControl> control;
};
struct Frame {
    layers::LayerPlaneRequest request;
};
struct Planes {
    layers::ReadyLayerPlanes ready;
};
struct Slice {
    layers::ReadyLayerSlice ready;
};
struct Cleanup {
    SubMeshCollection sub_meshes;
};
// The outcome is emptied when it is taken, but the step stays Finished, so completed still answers
// true afterwards.
struct Finished {
    std::optional<LayerOutcome> outcome;
};
// Stands in for a frame, planes, slice or cleanup step from its execute until its reply is
// accepted.
struct InFlight {};

using Step = std::variant<Admit, BaseMesh, Frame, Planes, Slice, Cleanup, Finished, InFlight>;

// Slicing is an optional refinement of how a product is shown, so these outcomes are worth a line
// to whoever wonders why a layered wall came out as one solid.
void report(std::uint32_t id, std::string_view what, std::size_t n = 0, bool with_count = false) {
    // The text is a string_view without a guaranteed terminator, hence the explicit length in the
    // format. With a count of 3 the line ends in "3 layer sub-meshes"; with 1 it ends in the note
    // that the single solid is kept. Without with_count, n is ignored.
    if (with_count)
        std::fprintf(stderr, "[material-layers] #%u: %.*s%zu%s\n", id,
                     static_cast<int>(what.size()), what.data(), n,
                     n >= 2 ? " layer sub-meshes" : " sub-mesh(es) (<2) — keeping single solid");
    else
        std::fprintf(stderr, "[material-layers] #%u: %.*s\n", id, static_cast<int>(what.size()),
                     what.data());
}

} // namespace

struct LayerControl::State {
    Step step = Admit{};
    std::span<const std::uint32_t> opening_ids;
    // Borrowed from the constructor's argument, so the product entity must outlive the control.
    const core::DecodedEntity* product = nullptr;
    AdmittedLayers layers;

    void finish(SubMeshCollection sub_meshes) {
        step.emplace<Finished>().outcome.emplace(std::in_place, std::move(sub_meshes));
    }
    // Sets the outer optional and the result but leaves the innermost optional empty. That is how
    // "mesh it the ordinary way" differs from an outcome that was already taken, where the outer
    // optional is empty.
    void finish_nothing() { step.emplace<Finished>().outcome.emplace(std::in_place); }
    void finish_error(Error error) {
        step.emplace<Finished>().outcome.emplace(std::unexpect, std::move(error));
    }

    void admitted(Admission&& outcome) {
        if (auto* error = std::get_if<Error>(&outcome)) return finish_error(std::move(*error));
        auto* ok = std::get_if<AdmittedLayers>(&outcome);
        // NotLayered and Skipped end here alike; the difference between them is visible only to a
        // caller of admit.
        if (ok == nullptr) return finish_nothing();
        layers = std::move(*ok);
        // As frame parts: the void control walks the host with collinear repair when it has
        // openings (else repair) and cuts them from every part.
        step = BaseMesh{std::make_unique<voids::VoidControl>(
            *product, std::vector<std::uint32_t>(opening_ids.begin(), opening_ids.end()), false)};
    }

    // The base control has completed: its (cut) frame parts become the one mesh that is sliced.
    void host_complete(router::GeometryRouter&) {
        auto& base = std::get<BaseMesh>(step);
        // The result is moved out first because each assignment to step below destroys the void
        // control that base refers to.
        auto result = base.control->take_result();
        if (!result) return finish_error(Error::geometry("layer host did not complete"));
        if (!*result) {
            Error error = std::move(result->error());
            // A stop must reach the caller as an error. Another failure of the host costs only the
            // slicing: it is reported and the product is left to ordinary meshing.
            if (error.is_stop()) return finish_error(std::move(error));
            report(product->id, "sliceable but slicing errored");
            return finish_nothing();
        }
        auto* parts = std::get_if<std::vector<Mesh>>(&**result);
        if (parts == nullptr)
            return finish_error(Error::geometry("layer host completed as sub-meshes"));
        auto mesh = router::frame_parts::single_frame(product->id, std::move(*parts));
        if (!mesh) {
            if (mesh.error().is_stop()) return finish_error(std::move(mesh.error()));
            report(product->id, "sliceable but slicing errored");
            return finish_nothing();
        }
        // An empty host mesh has nothing to slice and ends quietly, without a report line.
        if (mesh->positions.empty()) return finish_nothing();
        // In front of a double colon, layers is the namespace; elsewhere in this struct it is the
        // member with the admitted layers. The member is copied into the request, while the mesh
        // is moved.
        step = Frame{layers::LayerPlaneRequest{layers.layers, layers.axis, layers.sense,
                                               layers.offset, std::move(*mesh)}};
    }
};

Admission admit(const core::DecodedEntity& product, router::GeometryRouter& router,
                core::EntityDecoder& decoder) {
    const MaterialLayerIndex* index = router.material_layer_index();
    const LayerBuildup* buildup = index ? index->find(product.id) : nullptr;
    // No index, no entry for the product and an entry without layers all count as not layered.
    if (buildup == nullptr || !buildup->layers) return NotLayered{};
    // An alignment skips this walk. For other products an error of the walk is passed on, and a
    // refusal found by it means the product is not treated as layered.
    if (product.ifc_type != core::IfcType(core::IfcType::IfcAlignment)) {
        auto walked = product::walk_product(product, decoder);
        if (!walked) return std::move(walked.error());
        if (auto stop = resource::check_current()) return Error(std::move(*stop));
        if (walked->refusal) return NotLayered{};
    }
    if (buildup->layers->size() < 2 || buildup->layers->size() > layers::stack::MAX_SLICED_LAYERS)
        return Skipped{};
    if (!layers::source::element_is_single_unrotated_item(product, decoder)) return Skipped{};
    auto merged = layers::stack::merge_thin_layers(*buildup->layers, router.unit_scale());
    // The count is tested again because merging can bring it below two: two layers merged into one
    // leave nothing to separate, while three merged into two can still be sliced.
    if (merged.size() < 2) return Skipped{};
    return AdmittedLayers{std::move(merged), buildup->direction, buildup->sense, buildup->offset};
}

LayerControl::LayerControl(const core::DecodedEntity& product,
                           std::span<const std::uint32_t> opening_ids)
    : s_(std::make_unique<State>()) {
    s_->product = &product;
    s_->opening_ids = opening_ids;
}

LayerControl::LayerControl(LayerControl&&) noexcept = default;
LayerControl& LayerControl::operator=(LayerControl&&) noexcept = default;
LayerControl::~LayerControl() = default;

item::Stage LayerControl::stage() const {
    return std::visit(
        [](const auto& step) -> item::Stage {
            using S = std::decay_t<decltype(step)>;
            // Admission and frame read the decoder and the router, so they report 0. Planes, slice
            // and cleanup work on data they already hold and report 2. The base mesh passes on the
            // stage of its void control.
            if constexpr (std::is_same_v<S, Admit> || std::is_same_v<S, Frame>)
                return std::optional<std::uint8_t>(0);
            else if constexpr (std::is_same_v<S, BaseMesh>)
                return step.control->stage();
            else if constexpr (std::is_same_v<S, Finished>)
                return std::optional<std::uint8_t>();
            else if constexpr (std::is_same_v<S, InFlight>)
                return std::unexpected(ProgramError::Outstanding);
            else
                return std::optional<std::uint8_t>(2);
        },
        s_->step);
}

std::expected<LayerReply, ProgramError> LayerControl::execute(router::GeometryRouter& router,
                                                              core::EntityDecoder& decoder) {
    State& s = *s_;
    // The index given to each reply is what accept tests for, 0 for admission up to 5 for cleanup,
    // so the order of the alternatives in LayerReply has to stay in line with both methods.
    if (std::holds_alternative<Admit>(s.step))
        return LayerReply{std::in_place_index<0>, admit(*s.product, router, decoder)};
    if (auto* base = std::get_if<BaseMesh>(&s.step)) {
        auto reply = base->control->execute(router, decoder);
        if (!reply) return std::unexpected(reply.error());
        return LayerReply{std::in_place_index<1>, std::move(*reply)};
    }
    if (std::holds_alternative<Frame>(s.step)) {
        auto frame = std::get<Frame>(std::exchange(s.step, InFlight{}));
        return LayerReply{std::in_place_index<2>,
                          std::move(frame.request).admit_frame(*s.product, decoder, router)};
    }
    if (std::holds_alternative<Planes>(s.step)) {
        auto planes = std::get<Planes>(std::exchange(s.step, InFlight{}));
        return LayerReply{std::in_place_index<3>, std::move(planes.ready).execute()};
    }
    if (auto* slice = std::get_if<Slice>(&s.step)) {
        auto sliced = layers::slice::slice_mesh_into_layers(slice->ready.base, slice->ready.layers,
                                                            slice->ready.planes);
        // Set only after slicing, because slice points into the step and the assignment destroys
        // what it points to.
        s.step = InFlight{};
        return LayerReply{std::in_place_index<4>, Sliced{std::move(sliced)}};
    }
    if (auto* cleanup = std::get_if<Cleanup>(&s.step)) {
        SubMeshCollection cleaned = std::move(cleanup->sub_meshes);
        // 0x1p-16 is two to the power of minus 16, about 0.0000153.
        for (SubMesh& sub : cleaned) sub.mesh.drop_thin_triangles_inner(0, 0x1p-16);
        s.step = InFlight{};
        return LayerReply{std::in_place_index<5>, Cleaned{std::move(cleaned)}};
    }
    return std::unexpected(ProgramError::StaleRequest);
}

void LayerControl::accept(LayerReply&& reply, router::GeometryRouter& router) {
    State& s = *s_;
    if (auto* admission = std::get_if<0>(&reply)) {
        if (!std::holds_alternative<Admit>(s.step)) return;
        // A stop raised since the request discards the admission before a base mesh is started on
        // it.
        if (auto stop = resource::check_current()) return s.finish_error(Error(std::move(*stop)));
        return s.admitted(std::move(*admission));
    }
    if (auto* base_step = std::get_if<1>(&reply)) {
        auto* base = std::get_if<BaseMesh>(&s.step);
        // A base reply that arrives when no base mesh is being made is dropped.
        if (base == nullptr) return;
        base->control->accept(std::move(*base_step), router);
        // Until the void control is done the step stays BaseMesh, and the next execute asks the
        // same control for its next reply.
        if (base->control->done()) s.host_complete(router);
        return;
    }
    // The steps that follow are in flight while their reply travels.
    if (!std::holds_alternative<InFlight>(s.step)) return;
    if (auto stop = resource::check_current()) return s.finish_error(Error(std::move(*stop)));
    if (auto* frame = std::get_if<2>(&reply)) {
        auto* ready = std::get_if<layers::ReadyLayerPlanes>(frame);
        // A layer failure in the frame or planes step is no error of the product: it ends with
        // nothing, without a report line.
        if (ready == nullptr) return s.finish_nothing();
        s.step = Planes{std::move(*ready)};
    } else if (auto* planes = std::get_if<3>(&reply)) {
        auto* ready = std::get_if<layers::ReadyLayerSlice>(planes);
        if (ready == nullptr) return s.finish_nothing();
        s.step = Slice{std::move(*ready)};
    } else if (auto* sliced = std::get_if<4>(&reply)) {
        const std::size_t n = sliced->sub_meshes.size();
        // One sub-mesh would be the whole solid again and none would lose it, so both fall back to
        // ordinary meshing.
        if (n < 2) {
            report(s.product->id, "sliceable but produced ", n, true);
            return s.finish_nothing();
        }
        report(s.product->id, "sliced into ", n, true);
        s.step = Cleanup{std::move(sliced->sub_meshes)};
    } else if (auto* cleaned = std::get_if<5>(&reply)) {
        s.finish(std::move(cleaned->sub_meshes));
    }
}

std::expected<void, ProgramError> LayerControl::run(router::GeometryRouter& router,
                                                    core::EntityDecoder& decoder) {
    State& s = *s_;
    for (;;) {
        if (std::holds_alternative<Finished>(s.step)) return {};
        if (std::holds_alternative<Admit>(s.step)) {
            // Admission is called directly here, with the same stop check that accept makes before
            // it uses the outcome.
            Admission outcome = admit(*s.product, router, decoder);
            if (auto stop = resource::check_current()) {
                s.finish_error(Error(std::move(*stop)));
                continue;
            }
            s.admitted(std::move(outcome));
            continue;
        }
        if (auto* base = std::get_if<BaseMesh>(&s.step)) {
            if (auto ran = base->control->drive(router, decoder); !ran)
                return std::unexpected(ran.error());
            // A driven void control that is still not done cannot be advanced from here, so the
            // loop reports that instead of spinning.
            if (!base->control->done()) return std::unexpected(ProgramError::Outstanding);
            s.host_complete(router);
            continue;
        }
        auto reply = execute(router, decoder);
        if (!reply) return std::unexpected(reply.error());
        accept(std::move(*reply), router);
    }
}

bool LayerControl::completed() const {
    return std::holds_alternative<Finished>(s_->step);
}

std::optional<LayerOutcome> LayerControl::take_outcome() {
    auto* finished = std::get_if<Finished>(&s_->step);
    if (finished == nullptr) return std::nullopt;
    // Leaves an empty optional behind, so a second call gives nothing.
    return std::exchange(finished->outcome, std::nullopt);
}

} // namespace tessik::geometry::program::layer
