// The markup's overlay lines for one frame with 1,000 committed items (a mix of every drawn
// kind: pens of 60 points, lines, arrows, rectangles, ellipses, clouds, notes), projected
// through a perspective camera into a 1280 x 720 viewport, one item selected: `ninja
// quovix_markup_bench`, then `quovix_markup_bench` by hand in a release build.
//
// Lines:
//   items, segments, lines            the document and what one frame draws of it
//   markup_shapes_p50_us/_p99_us      the frame's lines (segments, projection, halo, colour)
//   markup_hit_p50_us/_p99_us         a select press on empty space (every item tested)
//   markup_document_json_p50_us/_p99_us  the document serialised for the hub
#include "viewer/native_markup/drawing.hpp"
#include "viewer/native_markup/markup.hpp"
#include "viewer/native_renderer/camera/camera.hpp"
#include "viewer/native_renderer/interaction/screen.hpp"
#include "percentiles.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

namespace nm = quovix::native_markup;
namespace nr = quovix::native_renderer;
using Clock = std::chrono::steady_clock;

constexpr int ITEMS = 1000;
constexpr int FRAMES = 200;

nm::Document document() {
    const char* kinds[] = {"pen", "line", "arrow", "rect", "ellipse", "cloud", "text"};
    nm::Document d;
    for (int i = 0; i < ITEMS; ++i) {
        nm::Item it;
        it.id = nm::new_item_id();
        it.kind = kinds[i % 7];
        it.color_text = "#e03131";
        it.size = i % 3 == 0 ? "s" : "m";
        it.normal = nm::stored({0, 0, -1});
        it.arc = 0.2f;
        const float x = float(i % 40) * 0.5f - 10.0f, y = float(i / 40) * 0.5f - 6.0f;
        if (it.kind == "pen") {
            for (int k = 0; k < 60; ++k)
                it.pts.push_back(
                    nm::stored({x + 0.4f * float(k) / 60, y + 0.1f * std::sin(float(k)), 0}));
        } else if (it.kind == "line" || it.kind == "arrow") {
            it.pts = {nm::stored({x, y, 0}), nm::stored({x + 0.4f, y + 0.3f, 0})};
        } else if (it.kind == "text") {
            it.pts = {nm::stored({x, y, 0})};
            it.text = "note " + std::to_string(i);
        } else {
            it.pts = {nm::stored({x, y, 0}), nm::stored({x + 0.4f, y, 0}),
                      nm::stored({x + 0.4f, y + 0.4f, 0}), nm::stored({x, y + 0.4f, 0})};
        }
        d.items.push_back(std::move(it));
    }
    d.selected_id = d.items[ITEMS / 2].id;
    return d;
}

double us_since(Clock::time_point t) {
    return std::chrono::duration<double, std::micro>(Clock::now() - t).count();
}

} // namespace

int main() {
    const nm::Document d = document();
    nr::camera::Camera cam;
    cam.yaw = -1.2f;
    cam.pitch = 1.0f;
    cam.distance = 25.0f;
    cam.target = {0, 0, 0};
    const nr::interaction::Screen screen{cam.view_projection(1280.0f / 720.0f), 0, 0, 1280, 720};
    const nm::Project project = [&screen](const nm::Vec3& p) { return screen.project(p); };

    std::size_t segments = 0;
    for (const nm::Item& it : d.items) segments += it.segments().size();
    std::size_t lines = 0;
    std::vector<double> frame_us, hit_us, json_us;
    for (int f = 0; f < FRAMES; ++f) {
        auto t = Clock::now();
        const std::vector<nm::Line> out = nm::overlay_lines(d, project, 1.0f);
        frame_us.push_back(us_since(t));
        lines = out.size();
        t = Clock::now();
        const auto hit = nm::hit_item(d, {1279, 1}, project, 1.0f);
        hit_us.push_back(us_since(t));
        if (hit) std::printf("unexpected hit %s\n", hit->c_str());
        t = Clock::now();
        const std::string text = d.to_json().dump();
        json_us.push_back(us_since(t));
        if (text.empty()) return 1;
    }
    std::printf("items: %d\n", ITEMS);
    std::printf("segments: %zu\n", segments);
    std::printf("lines: %zu\n", lines);
    quovix::bench::report_percentiles("markup_shapes", frame_us);
    quovix::bench::report_percentiles("markup_hit", hit_us);
    quovix::bench::report_percentiles("markup_document_json", json_us);
    return 0;
}
