/*
 * Takes one product through a layer phase and, when that yields no layers, through a product or
 * void phase to a stored result. The phase variant owns the control of the current phase only, so
 * moving on destroys the previous one. A caller either steps, handing each reply of `execute` to
 * `accept`, or calls `run`, which loops until the end. Both ways share `declined`, which picks
 * what follows the layer phase, and `styled`, which checks the output of the product and void
 * phases.
 */
#include "program/styled.hpp"

#include <span>

#include "program/voids.hpp"

namespace tessik::geometry::program::styled {

namespace {

struct LayerPhase {
    std::unique_ptr<LayerControl> control;
};
struct ProductPhase {
    std::unique_ptr<product::ProductControl> control;
};
struct VoidPhase {
    std::unique_ptr<voids::VoidControl> control;
};
// An empty optional means the result has been taken. The phase itself stays, so `done` still
// answers true afterwards.
struct Finished {
    std::optional<Result<product::ProductOutput>> result;
};
using Phase = std::variant<LayerPhase, ProductPhase, VoidPhase, Finished>;

} // namespace

// Every new phase dereferences `product` again, so the entity must outlive the control. The state
// lives on the heap, which keeps its address when the StyledControl is moved.
struct StyledControl::State {
    const core::DecodedEntity* product = nullptr;
    // The product's openings: what the void phase cuts.
    std::vector<std::uint32_t> opening_ids;
    // Whether the layer phase sees the openings (and borrows them): at first, but no longer once
    // a layer phase with openings has declined.
    bool layer_sees_openings = true;
    // Not constant: `declined` turns kind 1 into kind 2 before the second layer phase, so that
    // retry happens at most once.
    Decision decision;
    Phase phase;

    void enter_layer() {
        // The span points into `opening_ids`, so the list must stay unchanged while the layer
        // control lives.
        const std::span<const std::uint32_t> openings =
            layer_sees_openings ? std::span<const std::uint32_t>(opening_ids)
                                : std::span<const std::uint32_t>();
        phase = LayerPhase{std::make_unique<LayerControl>(*product, openings)};
    }
    void finish(Result<product::ProductOutput> result) { phase = Finished{std::move(result)}; }
    void enter_product(product::SliverMode mode, const processors::texture::TextureIndex* textures,
                       std::uint8_t output_mode) {
        phase = ProductPhase{
            std::make_unique<product::ProductControl>(*product, mode, textures, output_mode)};
    }
    // Given a host, the void control starts from it and goes on to the openings; without one it
    // meshes the product itself. The ids are copied, so the state keeps its own list.
    void enter_void(std::optional<product::ProductOutput> host) {
        if (host)
            phase = VoidPhase{std::make_unique<voids::VoidControl>(
                voids::VoidControl::with_host(*product, opening_ids, true, std::move(*host)))};
        else
            phase = VoidPhase{std::make_unique<voids::VoidControl>(*product, opening_ids, true)};
        // A host taken as it was may already be finished.
        void_completed();
    }

    // The way out of the layer phase once its control has completed with `outcome`.
    void declined(layer::LayerOutcome&& outcome) {
        // An outcome has three forms: an error, which ends the control; layers; or an empty
        // optional, which is the decline handled by the switch below.
        if (!outcome) return finish(std::unexpected(std::move(outcome.error())));
        if (*outcome) {
            product::ProductOutput layered{std::move(**outcome)};
            // Layers sliced from the uncut body still have the openings to lose.
            if (decision.kind == 2) return enter_void(std::move(layered));
            // For kinds 0 and 1 the layers are final, since the phase that made them was given the
            // openings.
            return finish(std::move(layered));
        }
        // With kind 1 and two openings the order is: layers with openings, layers without them,
        // void phase. A second decline finds kind 2 and so takes the default branch, where the
        // void control meshes the whole host.
        switch (decision.kind) {
        case 0:
            return enter_product(decision.mode, decision.textures, decision.output_mode);
        case 1:
            // No layers from the cut body (most often: the product is not layered): try them
            // from the whole body; the void phase then cuts the openings from what that gives,
            // the layers or, when that declines too, the ordinary host.
            if (!opening_ids.empty()) {
                layer_sees_openings = false;
                decision.kind = 2;
                return enter_layer();
            }
            // The opening path was taken for a product that has no openings to cut.
            return finish(product::ProductOutput{SubMeshCollection{}});
        default:
            return enter_void(std::nullopt);
        }
    }

    void layer_completed() {
        auto& layer = std::get<LayerPhase>(phase);
        if (!layer.control->completed()) return;
        // The outcome is moved into a local first, because `declined` replaces the phase and
        // thereby destroys this layer control.
        auto outcome = layer.control->take_outcome();
        if (!outcome) return;
        declined(std::move(*outcome));
    }

    void product_completed() {
        auto& product_phase = std::get<ProductPhase>(phase);
        if (!product_phase.control->done()) return;
        auto output = product_phase.control->take_result();
        if (!output) return;
        finish(styled(std::move(*output)));
    }

    void void_completed() {
        auto& void_phase = std::get<VoidPhase>(phase);
        if (!void_phase.control->done()) return;
        auto output = void_phase.control->take_result();
        if (!output) return;
        finish(styled(std::move(*output)));
    }
};

std::uint16_t styled_tag(const StyledReply& reply) {
    if (const auto* layer = std::get_if<LayerReply>(&reply.value)) {
        if (const auto* base = std::get_if<voids::VoidReply>(layer)) return base->sub_tag();
        // Index 0 gives 100, index 2 gives 101 and index 5 gives 104.
        return static_cast<std::uint16_t>(layer->index() == 0 ? 100 : 99 + layer->index());
    }
    // A void reply's own tag fits in one byte, so starting at 256 keeps product steps apart from
    // it: product index 3 becomes 259.
    if (const auto* product = std::get_if<product::ProductReply>(&reply.value))
        return static_cast<std::uint16_t>(256 + product->index());
    return std::get<voids::VoidReply>(reply.value).sub_tag();
}

Result<product::ProductOutput> styled(Result<product::ProductOutput> result) {
    // An error passes through unchanged; only a successful result has its form checked.
    if (!result) return result;
    if (std::holds_alternative<std::vector<Mesh>>(*result))
        return std::unexpected(Error::geometry("styled entry completed as frame parts"));
    return result;
}

StyledControl::StyledControl(const core::DecodedEntity& product,
                             std::vector<std::uint32_t> opening_ids, Decision decision)
    : s_(std::make_unique<State>()) {
    // The fields come before `enter_layer`, which reads the product and the openings to build the
    // first control.
    s_->product = &product;
    s_->opening_ids = std::move(opening_ids);
    s_->decision = decision;
    s_->enter_layer();
}

// Defaulted here because destroying the pointer needs the complete `State`. A moved-from control
// has no state and may only be assigned to or destroyed.
StyledControl::StyledControl(StyledControl&&) noexcept = default;
StyledControl& StyledControl::operator=(StyledControl&&) noexcept = default;
StyledControl::~StyledControl() = default;

item::Stage StyledControl::stage() const {
    if (const auto* layer = std::get_if<LayerPhase>(&s_->phase)) return layer->control->stage();
    if (const auto* product = std::get_if<ProductPhase>(&s_->phase))
        return product->control->stage();
    if (const auto* void_phase = std::get_if<VoidPhase>(&s_->phase))
        return void_phase->control->stage();
    // Finished: the empty optional says that no step is left.
    return std::optional<std::uint8_t>();
}

// Performs one step of the current control but never changes the phase. Only `accept` does that,
// so each reply has to be handed back before the control can move on.
std::expected<StyledReply, ProgramError> StyledControl::execute(router::GeometryRouter& router,
                                                                core::EntityDecoder& decoder) {
    if (auto* layer = std::get_if<LayerPhase>(&s_->phase)) {
        auto reply = layer->control->execute(router, decoder);
        if (!reply) return std::unexpected(reply.error());
        return StyledReply{std::move(*reply)};
    }
    if (auto* product = std::get_if<ProductPhase>(&s_->phase)) {
        auto reply = product->control->execute(router, decoder);
        if (!reply) return std::unexpected(reply.error());
        return StyledReply{std::move(*reply)};
    }
    if (auto* void_phase = std::get_if<VoidPhase>(&s_->phase)) {
        auto reply = void_phase->control->execute(router, decoder);
        if (!reply) return std::unexpected(reply.error());
        return StyledReply{std::move(*reply)};
    }
    return std::unexpected(ProgramError::StaleRequest);
}

void StyledControl::accept(StyledReply&& reply, router::GeometryRouter& router) {
    if (auto* layer_reply = std::get_if<LayerReply>(&reply.value)) {
        auto* layer = std::get_if<LayerPhase>(&s_->phase);
        // A reply that belongs to another phase than the current one is dropped without an error
        // and changes nothing.
        if (layer == nullptr) return;
        layer->control->accept(std::move(*layer_reply), router);
        s_->layer_completed();
        return;
    }
    if (auto* product_reply = std::get_if<product::ProductReply>(&reply.value)) {
        auto* product = std::get_if<ProductPhase>(&s_->phase);
        if (product == nullptr) return;
        product->control->accept(std::move(*product_reply), router);
        // The control may have completed with this reply; if so, its output is checked and the
        // phase becomes finished, otherwise the next `execute` continues it.
        s_->product_completed();
        return;
    }
    auto* void_phase = std::get_if<VoidPhase>(&s_->phase);
    if (void_phase == nullptr) return;
    void_phase->control->accept(std::get<voids::VoidReply>(std::move(reply.value)), router);
    s_->void_completed();
}

std::expected<void, ProgramError> StyledControl::run(router::GeometryRouter& router,
                                                     core::EntityDecoder& decoder) {
    // The loop is needed because a layer phase can lead to a second layer phase as well as to a
    // product or void phase. The latter two finish within their own branch and return.
    for (;;) {
        if (auto* layer = std::get_if<LayerPhase>(&s_->phase)) {
            if (auto ran = layer->control->run(router, decoder); !ran)
                return std::unexpected(ran.error());
            // A control that ran without completing is reported as outstanding, which also keeps
            // the loop from spinning on it.
            if (!layer->control->completed()) return std::unexpected(ProgramError::Outstanding);
            auto outcome = layer->control->take_outcome();
            if (!outcome) return std::unexpected(ProgramError::Outstanding);
            s_->declined(std::move(*outcome));
            continue;
        }
        if (auto* void_phase = std::get_if<VoidPhase>(&s_->phase)) {
            if (auto ran = void_phase->control->drive(router, decoder); !ran)
                return std::unexpected(ran.error());
            if (!void_phase->control->done()) return std::unexpected(ProgramError::Outstanding);
            auto output = void_phase->control->take_result();
            if (!output) return std::unexpected(ProgramError::Outstanding);
            s_->finish(styled(std::move(*output)));
            return {};
        }
        if (auto* product = std::get_if<ProductPhase>(&s_->phase)) {
            if (auto ran = product->control->run(router, decoder); !ran)
                return std::unexpected(ran.error());
            if (!product->control->done()) return std::unexpected(ProgramError::Outstanding);
            auto output = product->control->take_result();
            if (!output) return std::unexpected(ProgramError::Outstanding);
            s_->finish(styled(std::move(*output)));
            return {};
        }
        // Reached when finished. Success here means only that the protocol held: a geometry error
        // is stored in the result and comes out of `take_result`.
        return {};
    }
}

bool StyledControl::done() const {
    return std::holds_alternative<Finished>(s_->phase);
}

std::optional<Result<product::ProductOutput>> StyledControl::take_result() {
    auto* finished = std::get_if<Finished>(&s_->phase);
    if (finished == nullptr) return std::nullopt;
    // The exchange empties the stored optional, so a second call returns nothing instead of a
    // moved-from result.
    return std::exchange(finished->result, std::nullopt);
}

} // namespace tessik::geometry::program::styled
