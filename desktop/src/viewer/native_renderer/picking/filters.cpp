/*
 * Decides, for a slot and a point on its geometry, whether a cast or query may keep that point.
 * Both filters settle the cheaper slot lookups first and test the section on the point last, so
 * one element can be kept at one point and passed through at another.
 */
#include "viewer/native_renderer/picking/filters.hpp"

namespace quovix::native_renderer::picking {

bool section_clips(const section::ResolvedSection& clip, const std::array<float, 3>& p) {
    if (clip.flags & section::PLANE_ACTIVE) {
        const auto& n = clip.plane;
        if (n[0] * p[0] + n[1] * p[1] + n[2] * p[2] > n[3]) return true;
    }
    // With both flags set a point must pass the plane and the box to be kept.
    if (clip.flags & section::BOX_ACTIVE) {
        for (int a = 0; a < 3; ++a)
            if (p[a] < clip.box_min[a] || p[a] > clip.box_max[a]) return true;
    }
    return false;
}

bool state_rejects(std::span<const std::uint32_t> words, std::uint32_t slot, std::uint32_t bits) {
    return slot < words.size() && (words[slot] & bits) != 0;
}

bool PickingFilter::operator()(std::uint32_t slot, const std::array<float, 3>& p) const {
    if (state_rejects(words, slot, PICKING_REJECT_BITS)) return false;
    if (opacity && !opacity->empty()) {
        // Only a byte of exactly 0 lets the ray through; a slot missing from the map still blocks.
        const auto it = opacity->find(slot);
        if (it != opacity->end() && it->second == 0) return false;
    }
    return !section_clips(clip, p);
}

bool WalkFilter::operator()(std::uint32_t slot, const std::array<float, 3>& p) const {
    if (pass_through && !pass_through->empty() && slot < types.size() &&
        pass_through->contains(types[slot]))
        return false;
    if (state_rejects(words, slot, WALK_REJECT_BITS)) return false;
    return !section_clips(clip, p);
}

} // namespace quovix::native_renderer::picking
