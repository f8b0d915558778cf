// Whether the sun's shadow map must be drawn again. The map holds the casters' depth as the light
// sees them, and the light's view is fitted to the model, not to the camera: a frame whose only
// change is the camera reads the map it has. The map is drawn again when anything it was drawn
// from changes: the light's matrix, the section that clips casters, the glass presentation that
// keeps them out, the casters drawn (their buffers, counts, levels and instances), the entity
// state bits and alphas that drop or thin them, the map itself, or the viewport. Renderer thread
// only.
#pragma once

#include "viewer/native_renderer/frame/camera_uniform.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>

namespace quovix::native_renderer::frame {

// What the shadow map's depth was drawn from. Floats compare by their bits, so a NaN in the
// light's matrix matches itself and does not redraw every frame.
struct ShadowInputs {
    Mat4 light{};                             // the light's view-projection
    std::array<std::uint32_t, 4> selection{}; // the section flags in [1]; the rest ignored
    Vec4 plane{};
    Vec4 box_min{};
    Vec4 box_max{};
    float material = 0.0f;     // glass casts nothing
    std::uint64_t casters = 0; // the digest of the drawn geometry
    std::uint64_t states = 0;  // the digest of the casting state bits
    std::uint32_t map = 0;     // the map's view handle
    std::uint32_t side = 0;
    std::uint32_t viewport_width = 0;
    std::uint32_t viewport_height = 0;
};

bool same_inputs(const ShadowInputs& a, const ShadowInputs& b);

// The light-side fields of one frame's camera block.
ShadowInputs shadow_inputs_of(const CameraUniform& u);

// The state bits that drop a caster (hidden, isolated out, deleted, replaced) or make it cast
// nothing (x-ray, context x-ray); colour, selection and hover change no shadow.
inline constexpr std::uint32_t CASTING_STATE_BITS =
    HIDDEN_BIT | ISOLATED_OUT_BIT | DELETED_BIT | REPLACED_BIT | XRAY_BIT | CONTEXT_XRAY_BIT;

// The digest of the casting bits of the slots' words and of their alpha overrides (slot to
// alpha byte; the map's order does not matter).
std::uint64_t casting_state_digest(std::span<const std::uint32_t> words,
                                   const std::unordered_map<std::uint32_t, std::uint8_t>& alphas);

// Folds values into a running digest.
class Digest {
public:
    void add(std::uint64_t v);
    std::uint64_t value() const { return h_; }

private:
    std::uint64_t h_ = 0x9e3779b97f4a7c15ull;
};

class ShadowReuse {
public:
    // Whether the map must be drawn for these inputs.
    bool redraw_due(const ShadowInputs& now) const { return !drawn_ || !same_inputs(*drawn_, now); }
    // The map now holds what these inputs give.
    void drawn(const ShadowInputs& now) { drawn_ = now; }
    // The map's content is unknown (made again, or a frame did not finish).
    void forget() { drawn_.reset(); }

private:
    std::optional<ShadowInputs> drawn_;
};

} // namespace quovix::native_renderer::frame
