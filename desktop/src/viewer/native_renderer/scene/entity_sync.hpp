// The rules the entity-state upload decides by (NativeRenderer::sync_entity_state in
// entity_sync.cpp): how far the state buffer grows, and what makes the scene need the
// transparency pass. Pure; renderer thread or tests.
#pragma once

#include "viewer/native_renderer/frame/camera_uniform.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quovix::native_renderer::entity_sync {

// A slot with any of these bits is not drawn at all.
inline constexpr std::uint32_t NOT_DRAWN_BITS =
    HIDDEN_BIT | ISOLATED_OUT_BIT | DELETED_BIT | REPLACED_BIT;

// The buffer's record capacity for `slots` records and `texels` texel records after them: the
// current one while they fit, else the smallest power of two that holds them.
std::uint64_t state_capacity_for(std::uint64_t capacity, std::uint64_t slots, std::uint64_t texels);

// The surface backdrop needs blending: its material is "glass", or a texel's alpha byte (the
// word's highest) is below 253.
bool surface_translucent(std::string_view material, std::span<const std::uint32_t> texels);

// A drawn slot needs blending: user or context X-Ray, or an alpha override below 0.99. A slot
// that is not drawn never does.
bool slot_translucent(std::uint32_t word, std::optional<std::uint8_t> alpha);

} // namespace quovix::native_renderer::entity_sync
