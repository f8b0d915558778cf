// A measure click to its event on the CPU side, as the frame runs it: the ray cast at the
// click, the snap to the nearest feature, the edge under it, the element's triangles (face
// kind), the measuring state's click and the event payload's text. On a grid of 250 x 250
// boxes (750,000 triangles, one element each) seen from above. Prints `name: value` lines.
#include "viewer/native_measure/measure.hpp"
#include "viewer/native_renderer/picking/scene_geometry.hpp"
#include "viewer/native_renderer/picking/snap_kind.hpp"
#include "viewer/native_renderer/tools/measure_event.hpp"
#include "percentiles.hpp"

#include <chrono>
#include <cstdio>
#include <string>

using namespace quovix::native_renderer;
namespace nm = quovix::native_measure;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t SIDE = 250;

double micros(Clock::time_point since) {
    return std::chrono::duration<double, std::micro>(Clock::now() - since).count();
}

SceneGeometry box_grid() {
    std::vector<Vec3f> positions;
    std::vector<std::uint32_t> indices;
    std::vector<std::uint32_t> slots;
    const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                             {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (std::uint32_t i = 0; i < SIDE * SIDE; ++i) {
        const float x = float(i % SIDE);
        const float y = float(i / SIDE);
        const float h = 0.5f + float(i % 5) * 0.5f;
        const auto base = static_cast<std::uint32_t>(positions.size());
        for (int c = 0; c < 8; ++c)
            positions.push_back(
                {x + ((c & 1) ? 0.7f : 0.0f), y + ((c & 2) ? 0.7f : 0.0f), (c & 4) ? h : 0.0f});
        for (const auto& f : faces) {
            for (int k : {f[0], f[1], f[2], f[0], f[2], f[3]}) indices.push_back(base + k);
            slots.push_back(i + 1);
            slots.push_back(i + 1);
        }
    }
    SceneGeometry scene;
    scene.add_batch(
        BatchGeometry::build(std::move(positions), std::move(indices), std::move(slots)));
    return scene;
}

} // namespace

int main() {
    const Clock::time_point built = Clock::now();
    const SceneGeometry scene = box_grid();
    const auto accept = [](std::uint32_t, const Vec3f&) { return true; };
    // The first cast builds the hierarchy and the feature masks.
    scene.raycast({1.0f, 1.0f, 50.0f}, {0, 0, -1}, accept);
    std::printf("measure_scene_triangles: %u\n", SIDE * SIDE * 12);
    std::printf("measure_scene_first_query_ms: %.1f\n", micros(built) / 1000.0);

    for (const nm::Kind::Value kind : {nm::Kind::distance, nm::Kind::face}) {
        nm::State state;
        state.kind = nm::Kind{kind};
        std::vector<double> times;
        std::size_t events = 0;
        for (std::uint32_t n = 0; n < 2000; ++n) {
            // Near a corner of a box's top face, so that the snap finds a vertex.
            const std::uint32_t i = (n * 7919u) % (SIDE * SIDE);
            const Vec3f origin{float(i % SIDE) + 0.68f, float(i / SIDE) + 0.03f, 50.0f};
            const Clock::time_point start = Clock::now();
            const std::optional<SceneHit> hit = scene.raycast(origin, {0, 0, -1}, accept);
            if (!hit) continue;
            const SnappedPoint snapped = snap_to_features(*hit, 0.05f);
            const picking::SnapHit snap{*hit, snapped.point, snapped.kind};
            std::vector<nm::Triangle> triangles;
            if (kind == nm::Kind::face) {
                const Vec3f lo{float(i % SIDE), float(i / SIDE), 0.0f};
                const Vec3f hi{lo[0] + 0.7f, lo[1] + 0.7f, 2.5f};
                triangles = tools::element_triangles(scene, Bounds{lo, hi}, hit->slot);
            }
            state.click(snap.point, hit->normal, tools::edge_under(snap), triangles);
            tools::MeasureEventState event;
            event.nav_mode = 4;
            event.points = state.points;
            event.kind = state.kind;
            event.complete = state.drawings.size();
            event.hover = static_cast<std::uint8_t>(snap.kind);
            events += tools::measure_event(event).dump().size();
            times.push_back(micros(start));
            if (state.points.size() > 50) {
                state.keep_distance();
                state.reset();
            }
        }
        const std::string name =
            std::string("measure_click_to_event_") + std::string(state.kind.name());
        quovix::bench::report_percentiles(name.c_str(), times);
        std::printf("%s_drawings: %zu\n", name.c_str(), state.drawings.size());
        if (events == 0) std::printf("%s_no_events: 1\n", name.c_str());
    }
}
