// The styled control: one product's geometry as sub-meshes. A layer phase first tries to slice
// the product into material layers; when it declines, the product is meshed by a product
// control, or by a void control that cuts its openings, and that output is handed back in its
// sub-mesh form.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "program/layer.hpp"
#include "program/product/control.hpp"
#include "program/voids.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/geometry/processors/texture.hpp"

namespace tessik::geometry::program::styled {

// What follows a layer phase that declined. Kind 0: a product control with these parameters;
// kind 1: the opening path (the layer phase again without openings, then the void phase; a
// product without openings has nothing for it and finishes empty); kind 2: the void phase, which
// also cuts the openings from layers the layer phase made.
struct Decision {
    std::uint8_t kind = 0;
    product::SliverMode mode = product::SliverMode::Repair;
    const processors::texture::TextureIndex* textures = nullptr;
    std::uint8_t output_mode = 0;
};

// Variants 0-5 the layer phase's replies, 6 the product phase's, 7 the void phase's.
struct StyledReply {
    std::variant<LayerReply, product::ProductReply, voids::VoidReply> value;
};
// Layer steps 100-104, except the base mesh's, which is tagged as the void reply it carries;
// 256 + the product step; the void phase's reply tagged as itself.
std::uint16_t styled_tag(const StyledReply& reply);

// The conversion of a product or void phase's result: sub-meshes pass, frame parts are refused.
Result<product::ProductOutput> styled(Result<product::ProductOutput> result);

class StyledControl {
public:
    // `opening_ids` is the product's list from the router's void index (empty for the textured
    // entry point); the first layer phase sees them too.
    StyledControl(const core::DecodedEntity& product, std::vector<std::uint32_t> opening_ids,
                  Decision decision);
    StyledControl(StyledControl&&) noexcept;
    StyledControl& operator=(StyledControl&&) noexcept;
    ~StyledControl();

    item::Stage stage() const;
    std::expected<StyledReply, ProgramError> execute(router::GeometryRouter& router,
                                                     core::EntityDecoder& decoder);
    void accept(StyledReply&& reply, router::GeometryRouter& router);
    std::expected<void, ProgramError> run(router::GeometryRouter& router,
                                          core::EntityDecoder& decoder);

    bool done() const;
    std::optional<Result<product::ProductOutput>> take_result();

    struct State;

private:
    std::unique_ptr<State> s_;
};

} // namespace tessik::geometry::program::styled

namespace tessik::geometry::program {
using styled::StyledControl;
using styled::StyledReply;
} // namespace tessik::geometry::program
