// The welcome scene's solid lettering: the fonts, the process-wide glyph cache, the placement of
// the lines and their conversion to scene vertices. Pure functions of the fonts, the language,
// the viewport and the theme; the cache only saves work.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "viewer/native_gizmo/gizmo.hpp"
#include "viewer/native_renderer/packing/vertex.hpp"
#include "viewer/native_welcome/extrude.hpp"
#include "viewer/native_welcome/lines.hpp"

namespace quovix::native_renderer::layout {
struct Layout;
}

namespace quovix::native_welcome {

enum class FontId : std::uint8_t { BuiltIn = 0, Cjk = 1 };

// The bytes of the faces; an empty `cjk` means no CJK face (Chinese falls back to English).
struct Fonts {
    std::span<const unsigned char> builtin;
    std::span<const unsigned char> cjk;
    // The built-in font and the system's CJK collection.
    static Fonts system();
};

// Where the system's CJK collection is looked for, in order.
const std::vector<std::filesystem::path>& default_cjk_paths();
// The bytes of the first path that reads and parses as a font (face 0); none when none does.
std::optional<std::vector<unsigned char>>
read_cjk_font(std::span<const std::filesystem::path> paths);
// read_cjk_font(default_cjk_paths()), read once per process and kept; empty when none.
std::span<const unsigned char> system_cjk_font();

// Extruded glyphs in font units (z 0 to 1, white caps), keyed by font, character and curve
// segments. Entries are never removed; `mutex` guards `meshes` and is held for a whole layout.
struct GlyphCache {
    using Key = std::tuple<FontId, char32_t, unsigned>;
    std::mutex mutex;
    std::map<Key, std::vector<Vertex>> meshes;
    // The one cache of the process, made on first use.
    static GlyphCache& process();
};

// The viewport in physical pixels and its scale factor (physical per logical pixel).
struct Viewport {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float scale = 1.0f;
};

// Line styles: the title lines, and the help lines in the dark and the light theme.
inline constexpr std::array<float, 3> ACCENT_COLOR{0.12f, 0.38f, 0.9f};
inline constexpr std::array<float, 3> HELP_COLOR_DARK{0.55f, 0.61f, 0.72f};
inline constexpr std::array<float, 3> HELP_COLOR_LIGHT{0.10f, 0.14f, 0.20f};
inline constexpr float ACCENT_DEPTH = 6.0f;
inline constexpr float HELP_DEPTH = 1.25f;
inline constexpr unsigned ACCENT_SEGMENTS = 16;
inline constexpr unsigned HELP_SEGMENTS = 6;

// The lines as the scene lays them out, and the face they are measured in: the CJK face for
// Chinese when it parses, else the built-in face (Chinese then shows English). No lines when the
// built-in font does not parse.
struct Lettering {
    FontId font = FontId::BuiltIn;
    std::vector<Line> lines;
};
Lettering layout(const Fonts& fonts, native_gizmo::Language language, const Viewport& viewport);

// Every line's glyphs placed in logical pixels about the viewport's centre (y up, z toward the
// back), coloured by line style. Empty when the built-in font does not parse.
std::vector<Vertex> geometry(const Fonts& fonts, native_gizmo::Language language,
                             const Viewport& viewport, bool dark, GlyphCache& cache);

// geometry() as scene vertices: colours as bytes with alpha 255, no normal, slot 0.
std::vector<native_renderer::vertex::SceneVertex> welcome_vertices(const Fonts& fonts,
                                                                   native_gizmo::Language language,
                                                                   const Viewport& viewport,
                                                                   bool dark, GlyphCache& cache);

// The same for the viewport of a window layout, with the system's fonts and the process cache.
std::vector<native_renderer::vertex::SceneVertex>
welcome_vertices(const native_renderer::layout::Layout& layout, bool dark,
                 native_gizmo::Language language);

} // namespace quovix::native_welcome
