#include "program/styled.hpp"

#include "program/voids.hpp"

namespace tessik::geometry::program::styled {

namespace {

struct LayerPhase {
    std::unique_ptr<LayerControl> control;
};
struct ProductPhase {
    std::unique_ptr<product::ProductControl> control;
};
// The void phase runs in-process only: it has no step of its own to request.
struct VoidPhase {
    std::unique_ptr<voids::VoidControl> control;
};
struct Finished {
    std::optional<Result<product::ProductOutput>> result;
};
using Phase = std::variant<LayerPhase, ProductPhase, VoidPhase, Finished>;

} // namespace

struct StyledControl::State {
    const core::DecodedEntity* product = nullptr;
    std::vector<std::uint32_t> opening_ids;
    Decision decision;
    Phase phase;

    void enter_layer() {
        phase = LayerPhase{std::make_unique<LayerControl>(*product, opening_ids)};
    }
    void finish(Result<product::ProductOutput> result) { phase = Finished{std::move(result)}; }
    void enter_product(product::SliverMode mode, const processors::texture::TextureIndex* textures,
                       std::uint8_t output_mode) {
        phase = ProductPhase{
            std::make_unique<product::ProductControl>(*product, mode, textures, output_mode)};
    }

    // The way out of the layer phase once its control has completed with `outcome`.
    void declined(layer::LayerOutcome&& outcome) {
        if (!outcome) return finish(std::unexpected(std::move(outcome.error())));
        if (*outcome) return finish(product::ProductOutput{std::move(**outcome)});
        switch (decision.kind) {
        case 0:
            return enter_product(decision.mode, decision.textures, decision.output_mode);
        case 1:
            if (!opening_ids.empty()) {
                opening_ids.clear();
                decision.kind = 2;
                return enter_layer();
            }
            // Without openings there is nothing for the opening path to cut: the product is
            // meshed as the textured entry would, rather than vanishing as an empty output.
            return enter_product(product::SliverMode::Repair, decision.textures, 0);
        default:
            if (opening_ids.empty())
                return enter_product(product::SliverMode::CollinearRepair, nullptr, 0);
            phase = VoidPhase{std::make_unique<voids::VoidControl>(*product, opening_ids, true)};
            return;
        }
    }

    void layer_completed() {
        auto& layer = std::get<LayerPhase>(phase);
        if (!layer.control->completed()) return;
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
};

std::uint16_t styled_tag(const StyledReply& reply) {
    if (const auto* layer = std::get_if<LayerReply>(&reply.value)) {
        if (const auto* base = std::get_if<layer::BaseStep>(layer))
            return static_cast<std::uint16_t>(200 + base->reply.index());
        return static_cast<std::uint16_t>(layer->index() == 0 ? 100 : 99 + layer->index());
    }
    return static_cast<std::uint16_t>(256 + std::get<product::ProductReply>(reply.value).index());
}

Result<product::ProductOutput> styled(Result<product::ProductOutput> result) {
    if (!result) return result;
    if (std::holds_alternative<std::vector<Mesh>>(*result))
        return std::unexpected(Error::geometry("styled entry completed as frame parts"));
    return result;
}

StyledControl::StyledControl(const core::DecodedEntity& product,
                             std::vector<std::uint32_t> opening_ids, Decision decision)
    : s_(std::make_unique<State>()) {
    s_->product = &product;
    s_->opening_ids = std::move(opening_ids);
    s_->decision = decision;
    s_->enter_layer();
}

StyledControl::StyledControl(StyledControl&&) noexcept = default;
StyledControl& StyledControl::operator=(StyledControl&&) noexcept = default;
StyledControl::~StyledControl() = default;

item::Stage StyledControl::stage() const {
    if (const auto* layer = std::get_if<LayerPhase>(&s_->phase)) return layer->control->stage();
    if (const auto* product = std::get_if<ProductPhase>(&s_->phase))
        return product->control->stage();
    if (std::holds_alternative<VoidPhase>(s_->phase))
        return std::unexpected(ProgramError::Outstanding);
    return std::optional<std::uint8_t>();
}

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
    return std::unexpected(ProgramError::StaleRequest);
}

void StyledControl::accept(StyledReply&& reply, router::GeometryRouter& router) {
    if (auto* layer_reply = std::get_if<LayerReply>(&reply.value)) {
        auto* layer = std::get_if<LayerPhase>(&s_->phase);
        if (layer == nullptr) return;
        layer->control->accept(std::move(*layer_reply), router);
        s_->layer_completed();
        return;
    }
    auto* product = std::get_if<ProductPhase>(&s_->phase);
    if (product == nullptr) return;
    product->control->accept(std::get<product::ProductReply>(std::move(reply.value)), router);
    s_->product_completed();
}

std::expected<void, ProgramError> StyledControl::run(router::GeometryRouter& router,
                                                     core::EntityDecoder& decoder) {
    for (;;) {
        if (auto* layer = std::get_if<LayerPhase>(&s_->phase)) {
            if (auto ran = layer->control->run(router, decoder); !ran)
                return std::unexpected(ran.error());
            if (!layer->control->completed()) return std::unexpected(ProgramError::Outstanding);
            auto outcome = layer->control->take_outcome();
            if (!outcome) return std::unexpected(ProgramError::Outstanding);
            s_->declined(std::move(*outcome));
            continue;
        }
        if (auto* void_phase = std::get_if<VoidPhase>(&s_->phase)) {
            s_->finish(styled(void_phase->control->run(router, decoder)));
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
        return {};
    }
}

bool StyledControl::done() const {
    return std::holds_alternative<Finished>(s_->phase);
}

std::optional<Result<product::ProductOutput>> StyledControl::take_result() {
    auto* finished = std::get_if<Finished>(&s_->phase);
    if (finished == nullptr) return std::nullopt;
    return std::exchange(finished->result, std::nullopt);
}

} // namespace tessik::geometry::program::styled
