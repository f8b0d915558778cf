// The welcome lettering on the CPU at 1280 x 720: the whole scene built with an empty glyph cache
// (every glyph outlined and extruded, as at the first refresh of a process) and with a warm one
// (as at every later refresh: resize, theme, language), the outlines and the extrusion of the
// scene's glyphs timed apart, and the built-in face's parse that every refresh pays; the upload of
// the vertices into the renderer's buffer (on the recording fake: the copy into the mapped range);
// and, where the system has the Noto CJK collection, the Chinese scene cold and warm. Figures are
// medians of a few runs in milliseconds.
#include "system/gpu/fake.hpp"
#include "viewer/native_text/atlas.hpp"
#include "viewer/native_text/font.hpp"
#include "viewer/native_welcome/extrude.hpp"
#include "viewer/native_welcome/font.hpp"
#include "viewer/native_welcome/welcome.hpp"
#include "percentiles.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <span>
#include <utility>
#include <vector>

namespace {

using namespace quovix::native_welcome;
constexpr int RUNS = 7;

double median_ms(const std::function<void()>& body) {
    return quovix::bench::median_ms(RUNS, body);
}

} // namespace

int main() {
    const Fonts fonts{quovix::native_text::font_bytes(), {}};
    const Viewport viewport{1280, 720, 1.0f};
    const auto language = quovix::native_gizmo::ENGLISH;

    std::size_t vertices = 0, entries = 0;
    const double cold_ms = median_ms([&] {
        GlyphCache cache;
        vertices = welcome_vertices(fonts, language, viewport, true, cache).size();
        entries = cache.meshes.size();
    });
    GlyphCache warm;
    (void)welcome_vertices(fonts, language, viewport, true, warm);
    bool dark = false;
    const double cached_ms = median_ms([&] {
        vertices = welcome_vertices(fonts, language, viewport, dark, warm).size();
        dark = !dark;
    });

    const double face_ms =
        median_ms([&] { (void)Face::open(fonts.builtin, LETTERING_WEIGHT).has_value(); });

    // The scene's distinct (character, segments), outlined, then extruded, each timed alone.
    std::set<std::pair<char32_t, unsigned>> glyphs;
    for (const Line& line : layout(fonts, language, viewport).lines)
        for (char32_t c : quovix::native_text::decode_utf8(line.text))
            glyphs.insert({c, line.accent ? ACCENT_SEGMENTS : HELP_SEGMENTS});
    const Face face = *Face::open(fonts.builtin, LETTERING_WEIGHT);
    std::vector<std::vector<Contour>> outlines;
    const double outline_ms = median_ms([&] {
        outlines.clear();
        for (const auto& [c, segments] : glyphs) {
            auto contours = face.outline(c, segments);
            std::erase_if(contours, [](const Contour& k) { return k.size() < 3; });
            outlines.push_back(std::move(contours));
        }
    });
    std::size_t extruded = 0;
    const double extrude_ms = median_ms([&] {
        extruded = 0;
        std::vector<Vertex> out;
        for (const auto& contours : outlines) {
            out.clear();
            (void)extrude(contours, {1, 1, 1}, out);
            extruded += out.size();
        }
    });

    // The refresh's upload: one vertex buffer made with the vertices as its contents.
    const auto scene = welcome_vertices(fonts, language, viewport, true, warm);
    quovix::gpu::Device device =
        quovix::gpu::fake::create_instance().request_adapter({}).value().request_device({}).value();
    const double upload_ms = median_ms([&] {
        const quovix::gpu::Buffer b = device.create_buffer_init("native welcome: all text extruded",
                                                                quovix::gpu::BufferUsage::vertex,
                                                                std::as_bytes(std::span(scene)));
        device.destroy(b);
    });

    std::printf("welcome_glyphs: %zu\n", entries);
    std::printf("welcome_vertices: %zu\n", vertices);
    std::printf("welcome_cold_ms: %.3f\n", cold_ms);
    std::printf("welcome_cached_ms: %.3f\n", cached_ms);
    std::printf("welcome_face_parse_ms: %.3f\n", face_ms);
    std::printf("welcome_outline_ms: %.3f\n", outline_ms);
    std::printf("welcome_extrude_ms: %.3f\n", extrude_ms);
    std::printf("welcome_glyph_mesh_vertices: %zu\n", extruded);
    std::printf("welcome_upload_fake_ms: %.3f\n", upload_ms);
    std::printf("welcome_buffer_bytes: %zu\n", scene.size() * sizeof(scene.front()));

    const Fonts system = Fonts::system();
    if (!system.cjk.empty()) {
        const auto chinese = quovix::native_gizmo::CHINESE;
        const double cjk_cold_ms = median_ms([&] {
            GlyphCache cache;
            (void)welcome_vertices(system, chinese, viewport, true, cache);
        });
        GlyphCache cjk_warm;
        (void)welcome_vertices(system, chinese, viewport, true, cjk_warm);
        const double cjk_cached_ms =
            median_ms([&] { (void)welcome_vertices(system, chinese, viewport, true, cjk_warm); });
        std::printf("welcome_cjk_cold_ms: %.3f\n", cjk_cold_ms);
        std::printf("welcome_cjk_cached_ms: %.3f\n", cjk_cached_ms);
    }
    return 0;
}
