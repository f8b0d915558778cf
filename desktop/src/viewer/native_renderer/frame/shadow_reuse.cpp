/*
 * Reduces what a shadow map was drawn from to a record that can be compared between frames. The
 * light-side fields are copied from the camera block, the caller adds handles and digests, and two
 * records are then compared field by field. Unequal digests prove a change; equal ones only make
 * it very unlikely.
 */
#include "viewer/native_renderer/frame/shadow_reuse.hpp"

#include "base/hash_mix/hash_mix.hpp"

#include <bit>
#include <cstring>

namespace quovix::native_renderer::frame {

namespace {

template <std::size_t N>
bool same_bits(const std::array<float, N>& a, const std::array<float, N>& b) {
    return std::memcmp(a.data(), b.data(), sizeof(float) * N) == 0;
}

} // namespace

bool same_inputs(const ShadowInputs& a, const ShadowInputs& b) {
    return same_bits(a.light, b.light) && a.selection[1] == b.selection[1] &&
           same_bits(a.plane, b.plane) && same_bits(a.box_min, b.box_min) &&
           same_bits(a.box_max, b.box_max) &&
           std::bit_cast<std::uint32_t>(a.material) == std::bit_cast<std::uint32_t>(b.material) &&
           a.casters == b.casters && a.states == b.states && a.map == b.map && a.side == b.side &&
           a.viewport_width == b.viewport_width && a.viewport_height == b.viewport_height;
}

// Casters, states, map, side and viewport keep their zero defaults here; the caller fills them
// before comparing.
ShadowInputs shadow_inputs_of(const CameraUniform& u) {
    ShadowInputs in;
    in.light = u.shadow_view_proj;
    in.selection[1] = u.selection[1];
    in.plane = u.plane;
    in.box_min = u.box_min;
    in.box_max = u.box_max;
    in.material = u.color_presentation[1];
    return in;
}

// The old hash enters each step, so the order of calls matters.
void Digest::add(std::uint64_t v) {
    h_ = hash_mix::mix64(h_ ^ (v + 0x9e3779b97f4a7c15ull + (h_ << 6) + (h_ >> 2)));
}

std::uint64_t casting_state_digest(std::span<const std::uint32_t> words,
                                   const std::unordered_map<std::uint32_t, std::uint8_t>& alphas) {
    Digest d;
    d.add(words.size());
    // Runs of slots with no casting bit (the usual case) fold in as their length only.
    std::uint64_t plain = 0;
    for (std::size_t s = 0; s < words.size(); ++s) {
        const std::uint32_t bits = words[s] & CASTING_STATE_BITS;
        if (bits == 0) {
            ++plain;
            continue;
        }
        // Five words with casting bits only in slot 3 add 5, then 3, then the slot with its bits,
        // then a trailing run of 1.
        d.add(plain);
        plain = 0;
        d.add((std::uint64_t(s) << 32) | bits);
    }
    d.add(plain);
    d.add(alphas.size());
    // A sum, so that two maps with the same entries agree whatever their iteration order.
    std::uint64_t sum = 0;
    // Slot 2 with alpha 5 mixes 517; alpha fits the low eight bits, so no two entries share a key.
    for (const auto& [slot, alpha] : alphas)
        sum += hash_mix::mix64((std::uint64_t(slot) << 8) | alpha);
    d.add(sum);
    return d.value();
}

} // namespace quovix::native_renderer::frame
