// The `accept` rules the ray casts and box queries of the scene geometry are given: picking
// (what can be clicked agrees with what is drawn: hidden, isolated-out, x-rayed, deleted,
// replaced and fully transparent elements are passed through) and walking (x-rayed elements
// stay solid, pass-through types do not block); both skip what the section plane or clip box
// cuts away. A slot outside the tables is never rejected by them.
#pragma once

#include "viewer/native_renderer/section/section.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <unordered_set>

namespace quovix::native_renderer::picking {

// HIDDEN, ISOLATED_OUT, XRAY, CONTEXT_XRAY, DELETED, REPLACED (0xB7 in the top byte).
inline constexpr std::uint32_t PICKING_REJECT_BITS =
    HIDDEN_BIT | ISOLATED_OUT_BIT | XRAY_BIT | CONTEXT_XRAY_BIT | DELETED_BIT | REPLACED_BIT;
// HIDDEN, ISOLATED_OUT, DELETED, REPLACED (0xA3 in the top byte).
inline constexpr std::uint32_t WALK_REJECT_BITS =
    HIDDEN_BIT | ISOLATED_OUT_BIT | DELETED_BIT | REPLACED_BIT;

// Whether the resolved section cuts the point away: beyond an active plane (normal . p >
// offset; a point on the plane is kept) or outside an active box (its faces are inside).
bool section_clips(const section::ResolvedSection& clip, const std::array<float, 3>& p);

// Whether the slot's state word (when the slot is in the table) has any of `bits`.
bool state_rejects(std::span<const std::uint32_t> words, std::uint32_t slot, std::uint32_t bits);

struct PickingFilter {
    std::span<const std::uint32_t> words; // entity state by slot
    const std::unordered_map<std::uint32_t, std::uint8_t>* opacity = nullptr; // slot -> byte
    section::ResolvedSection clip;
    bool operator()(std::uint32_t slot, const std::array<float, 3>& p) const;
};

struct WalkFilter {
    std::span<const std::uint32_t> words;
    std::span<const std::uint16_t> types;                            // IFC type code by slot
    const std::unordered_set<std::uint16_t>* pass_through = nullptr; // codes that never block
    section::ResolvedSection clip;
    bool operator()(std::uint32_t slot, const std::array<float, 3>& p) const;
};

} // namespace quovix::native_renderer::picking
