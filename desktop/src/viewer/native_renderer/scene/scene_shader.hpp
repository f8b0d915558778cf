// The scene program: every entry point of the scene passes, compiled from desktop/shaders/ to
// one SPIR-V module per entry point at build time and linked into the program.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quovix::native_renderer {

// The label of the scene program's shader module.
inline constexpr std::string_view SCENE_SHADER_LABEL = "../native_renderer.wgsl";

struct SpirvModule {
    std::string_view entry_point; // the module's one entry point
    std::span<const std::uint32_t> words;
};

// Every module of the scene program, sorted by entry point.
std::span<const SpirvModule> scene_shader_modules();

// The words of the module whose entry point is `entry_point`; nothing for an unknown name.
std::optional<std::span<const std::uint32_t>> scene_shader_words(std::string_view entry_point);

} // namespace quovix::native_renderer
