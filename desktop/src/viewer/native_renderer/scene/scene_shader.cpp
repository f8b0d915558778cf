/*
 * Keeps the scene program's SPIR-V modules in one static table and finds a module's words by entry
 * point name. The lookup is a binary search over that table, so it relies on the order of the
 * rows.
 */
#include "viewer/native_renderer/scene/scene_shader.hpp"

#include "quovix_scene_shaders.hpp"

#include <algorithm>

namespace quovix::native_renderer {

std::span<const SpirvModule> scene_shader_modules() {
    namespace m = scene_spirv;
    // Keep the rows in byte order, where '_' comes before lowercase letters and a prefix before
    // longer names; a misplaced row can make the lookup miss existing modules. Being static, the
    // table outlives the returned span.
    static const SpirvModule modules[] = {
        {"fs_ao_geometry", m::fs_ao_geometry},
        {"fs_edge", m::fs_edge},
        {"fs_environment", m::fs_environment},
        {"fs_main", m::fs_main},
        {"fs_oit", m::fs_oit},
        {"fs_pick", m::fs_pick},
        {"fs_shadow", m::fs_shadow},
        {"vs_compact", m::vs_compact},
        {"vs_compact_instanced", m::vs_compact_instanced},
        {"vs_compact_instanced_shadow", m::vs_compact_instanced_shadow},
        {"vs_compact_shadow", m::vs_compact_shadow},
        {"vs_dictionary", m::vs_dictionary},
        {"vs_dictionary_instanced", m::vs_dictionary_instanced},
        {"vs_dictionary_instanced_shadow", m::vs_dictionary_instanced_shadow},
        {"vs_dictionary_shadow", m::vs_dictionary_shadow},
        {"vs_environment", m::vs_environment},
        {"vs_instanced", m::vs_instanced},
        {"vs_instanced_shadow", m::vs_instanced_shadow},
        {"vs_main", m::vs_main},
        {"vs_shadow", m::vs_shadow},
    };
    return modules;
}

std::optional<std::span<const std::uint32_t>> scene_shader_words(std::string_view entry_point) {
    auto modules = scene_shader_modules();
    auto found = std::ranges::lower_bound(modules, entry_point, {}, &SpirvModule::entry_point);
    // The search gives the first name not below the one asked for: "fs_foo" lands on "fs_main", so
    // equality must be checked too.
    if (found == modules.end() || found->entry_point != entry_point) return std::nullopt;
    return found->words;
}

} // namespace quovix::native_renderer
