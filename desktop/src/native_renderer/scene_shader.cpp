/*
 * Looks up a shader's SPIR-V words by entry point name with a binary search, so
 * scene_shader_modules() must be sorted by entry_point.
 */
#include "native_renderer/scene_shader.hpp"

#include <algorithm>

namespace quovix::native_renderer {

std::optional<std::span<const std::uint32_t>> scene_shader_words(std::string_view entry_point) {
    auto modules = scene_shader_modules();
    auto found = std::ranges::lower_bound(modules, entry_point, {}, &SpirvModule::entry_point);
    // lower_bound stops at the first name not below the one sought, so a missing name lands on a
    // neighbour.
    if (found == modules.end() || found->entry_point != entry_point) return std::nullopt;
    return found->words;
}

} // namespace quovix::native_renderer
