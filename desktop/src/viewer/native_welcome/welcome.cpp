/*
 * Builds the welcome lettering as triangles. A face is chosen for the language, lines() sizes and
 * wraps the texts with that face's advances, and each character's mesh is taken from the cache or
 * made once, then copied to its place with scale, depth and colour applied. welcome_vertices()
 * repacks the result for the renderer. Faces are opened again on each call; what persists between
 * calls is the glyph cache and the CJK font bytes.
 */
#include "viewer/native_welcome/welcome.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string_view>

#include "viewer/native_renderer/layout.hpp"
#include "viewer/native_text/atlas.hpp"
#include "viewer/native_text/font.hpp"
#include "viewer/native_welcome/font.hpp"
#include "viewer/native_welcome/lines.hpp"

namespace quovix::native_welcome {

namespace {

constexpr std::array<float, 3> WHITE{1.0f, 1.0f, 1.0f};
// A line takes its size times this, plus its gap: size 14 with gap 12 takes 31.6 pixels.
constexpr float LINE_SPACING = 1.4f;

// An empty file gives an empty vector, not nullopt; rejecting it is left to the font parser.
std::optional<std::vector<unsigned char>> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return bytes;
}

// The width in font units as a plain sum of advances, without kerning. Wrapping and centring both
// use it, so they agree on how wide a line is.
double text_advance(const Face& face, std::string_view text) {
    double sum = 0.0;
    for (char32_t c : native_text::decode_utf8(text)) sum += face.advance(c);
    return sum;
}

// The cached mesh of one glyph, outlined and extruded on a miss; the caller holds the lock.
const std::vector<Vertex>& glyph_mesh(GlyphCache& cache, const Face& face, FontId font,
                                      char32_t character, unsigned segments) {
    // The segment count is part of the key because title and help lettering flatten curves
    // differently, so one letter can have two meshes.
    const GlyphCache::Key key{font, character, segments};
    if (auto it = cache.meshes.find(key); it != cache.meshes.end()) return it->second;
    std::vector<Contour> contours = face.outline(character, segments);
    // Fewer than three points enclose no area, so such contours are dropped before triangulation.
    std::erase_if(contours, [](const Contour& c) { return c.size() < 3; });
    std::vector<Vertex> mesh;
    // A shape the triangulator refused is left out of the glyph; the rest of it still shows.
    (void)extrude(contours, WHITE, mesh);
    // An empty mesh is stored as well, so a character without a shape is not outlined again on the
    // next call.
    return cache.meshes.emplace(key, std::move(mesh)).first->second;
}

} // namespace

// Fonts only borrows its bytes; the CJK span stays valid because system_cjk_font() keeps the
// vector in a static.
Fonts Fonts::system() {
    return {native_text::font_bytes(), system_cjk_font()};
}

const std::vector<std::filesystem::path>& default_cjk_paths() {
    static const std::vector<std::filesystem::path> paths{
        "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
        "/usr/share/fonts/noto-cjk/NotoSansCJK-Regular.ttc"};
    return paths;
}

std::optional<std::vector<unsigned char>>
read_cjk_font(std::span<const std::filesystem::path> paths) {
    for (const std::filesystem::path& path : paths) {
        auto bytes = read_file(path);
        // The face opened here is only a test and is dropped; choose_face() opens the bytes again.
        // A file that fails to read or parse passes the search on to the next path.
        if (bytes && Face::open(*bytes, std::nullopt)) return bytes;
    }
    return std::nullopt;
}

std::span<const unsigned char> system_cjk_font() {
    // A failed search is remembered too: a font installed while the process runs is not picked up
    // until the next start.
    static const std::vector<unsigned char> bytes =
        read_cjk_font(default_cjk_paths()).value_or(std::vector<unsigned char>{});
    return bytes;
}

GlyphCache& GlyphCache::process() {
    static GlyphCache cache;
    return cache;
}

namespace {

// The face together with its cache key and the language really shown, which can differ from the
// one asked for.
struct Chosen {
    std::optional<Face> face;
    FontId font = FontId::BuiltIn;
    native_gizmo::Language language = native_gizmo::ENGLISH;
};

Chosen choose_face(const Fonts& fonts, native_gizmo::Language language) {
    Chosen chosen{std::nullopt, FontId::BuiltIn, language};
    // The CJK face serves Chinese only. If it is absent or does not open, the built-in face takes
    // over, and the language changes with it so that text and face still match.
    if (language == native_gizmo::CHINESE && !fonts.cjk.empty()) {
        chosen.face = Face::open(fonts.cjk, std::nullopt);
        if (chosen.face) chosen.font = FontId::Cjk;
    }
    if (!chosen.face) {
        chosen.face = Face::open(fonts.builtin, LETTERING_WEIGHT);
        if (language == native_gizmo::CHINESE) chosen.language = native_gizmo::ENGLISH;
    }
    return chosen;
}

std::vector<Line> lay_out(const Face& face, native_gizmo::Language language,
                          const Viewport& viewport) {
    // The floor of 0.5 keeps a zero scale from dividing. A width of 1600 at scale 2 gives 800
    // logical pixels; at scale 0.25 it is divided by 0.5 and gives 3200.
    const float s = std::max(viewport.scale, 0.5f);
    return lines([&](std::string_view text) { return text_advance(face, text); },
                 face.units_per_em(), float(viewport.width) / s, float(viewport.height) / s,
                 help_lines(language));
}

} // namespace

// Works without the glyph cache and its lock, since only advances are needed.
Lettering layout(const Fonts& fonts, native_gizmo::Language language, const Viewport& viewport) {
    const Chosen chosen = choose_face(fonts, language);
    if (!chosen.face) return {};
    return {chosen.font, lay_out(*chosen.face, chosen.language, viewport)};
}

std::vector<Vertex> geometry(const Fonts& fonts, native_gizmo::Language language,
                             const Viewport& viewport, bool dark, GlyphCache& cache) {
    // Held for the whole layout, so that concurrent callers never outline one glyph twice.
    const std::lock_guard lock(cache.mutex);
    // The mutex is not recursive, so nothing called from here on may lock the same cache again.
    const Chosen chosen = choose_face(fonts, language);
    if (!chosen.face) return {};
    const Face& face = *chosen.face;
    const double upem = face.units_per_em();
    const std::vector<Line> laid = lay_out(face, chosen.language, viewport);

    double total = 0.0;
    for (const Line& line : laid) total += double(line.size) * LINE_SPACING + line.gap;
    // With y pointing up, starting at half the total height centres the block on 0: a total of 200
    // runs from 100 down to -100.
    double top = total / 2.0;

    // The placed copies first, so that the output is allocated once.
    struct Copy {
        // Points into the cache's map. Inserting into a std::map does not move its other entries,
        // so meshes added for later characters leave this pointer valid.
        const std::vector<Vertex>* mesh;
        double em, pen, baseline;
        float depth;
        const std::array<float, 3>* color;
    };
    std::vector<Copy> copies;
    std::size_t count = 0;
    const std::array<float, 3>& help_color = dark ? HELP_COLOR_DARK : HELP_COLOR_LIGHT;
    for (const Line& line : laid) {
        const double size = line.size;
        // The baseline lies one size below the line's top, and the rest of the spacing falls under
        // it. For size 20, gap 4 and top 100, the baseline is 80 and the next top is 68.
        const double baseline = top - size;
        top -= size * LINE_SPACING + line.gap;
        const double em = size / upem;
        const std::array<float, 3>& color = line.accent ? ACCENT_COLOR : help_color;
        const float depth = line.accent ? ACCENT_DEPTH : HELP_DEPTH;
        const unsigned segments = line.accent ? ACCENT_SEGMENTS : HELP_SEGMENTS;
        // Half the line's width to the left of 0 centres it: 5000 units at 0.014 pixels per unit
        // are 70 pixels, so the pen starts at -35.
        double pen = -text_advance(face, line.text) * em / 2.0;
        for (char32_t c : native_text::decode_utf8(line.text)) {
            if (!face.has_glyph(c)) continue;
            const std::vector<Vertex>& mesh = glyph_mesh(cache, face, chosen.font, c, segments);
            copies.push_back({&mesh, em, pen, baseline, depth, &color});
            count += mesh.size();
            pen += face.advance(c) * em;
        }
    }
    std::vector<Vertex> out;
    out.reserve(count);
    for (const Copy& copy : copies) {
        const std::array<float, 3>& color = *copy.color;
        // Only x and y scale with the em; z takes the style's depth directly, so thickness does
        // not follow the text size. The mesh was made in white, so multiplying tints it and keeps
        // the shading of its sides.
        for (const Vertex& v : *copy.mesh)
            out.push_back(
                {{float(v.position[0] * copy.em + copy.pen),
                  float(v.position[1] * copy.em + copy.baseline), v.position[2] * copy.depth},
                 {v.color[0] * color[0], v.color[1] * color[1], v.color[2] * color[2]}});
    }
    return out;
}

std::vector<native_renderer::vertex::SceneVertex> welcome_vertices(const Fonts& fonts,
                                                                   native_gizmo::Language language,
                                                                   const Viewport& viewport,
                                                                   bool dark, GlyphCache& cache) {
    const std::vector<Vertex> placed = geometry(fonts, language, viewport, dark, cache);
    std::vector<native_renderer::vertex::SceneVertex> out;
    out.reserve(placed.size());
    // A scene holds a handful of colours (two shades per line style): runs reuse their bytes.
    std::array<float, 3> last{-1.0f, -1.0f, -1.0f};
    std::array<std::uint8_t, 4> bytes{};
    for (const Vertex& v : placed) {
        // The starting value of -1 matches no colour between 0 and 1, so the first vertex
        // converts. Exact comparison is enough, as equal inputs multiply to equal floats.
        if (v.color != last) {
            last = v.color;
            bytes = native_renderer::vertex::color_bytes({last[0], last[1], last[2], 1.0f});
        }
        out.push_back({v.position, bytes, {0, 0, 0, 0}, 0});
    }
    return out;
}

std::vector<native_renderer::vertex::SceneVertex>
welcome_vertices(const native_renderer::layout::Layout& layout, bool dark,
                 native_gizmo::Language language) {
    return welcome_vertices(Fonts::system(), language,
                            {layout.viewport_width, layout.viewport_height(), layout.scale}, dark,
                            GlyphCache::process());
}

} // namespace quovix::native_welcome
