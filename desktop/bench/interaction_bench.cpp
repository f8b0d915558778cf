// The viewport tools' per-frame and per-release costs: choosing and laying out 5,000 element
// labels spread over the view, and a marquee window over the whole viewport testing 20,000
// picked elements. Prints `name: value` lines.
#include "viewer/native_renderer/camera/camera.hpp"
#include "viewer/native_renderer/interaction/marquee.hpp"
#include "viewer/native_renderer/labels/element_labels.hpp"
#include "percentiles.hpp"

#include <chrono>
#include <cstdio>
#include <numbers>
#include <unordered_map>

using namespace quovix::native_renderer;

namespace {

using Clock = std::chrono::steady_clock;

double micros(Clock::time_point since) {
    return std::chrono::duration<double, std::micro>(Clock::now() - since).count();
}

// The projection takes its aspect from the same w and h that become the viewport's size, 1920 /
// 1080 here, so projected points are not stretched. The viewport starts at 0, 0.
interaction::Screen screen_of(float w, float h) {
    camera::Camera c;
    c.yaw = -std::numbers::pi_v<float> / 2.0f;
    c.pitch = 0.3f;
    c.distance = 80.0f;
    return {c.view_projection(w / h), 0.0f, 0.0f, w, h};
}

} // namespace

int main() {
    const float w = 1920.0f;
    const float h = 1080.0f;
    const interaction::Screen screen = screen_of(w, h);

    // 5,000 labelled elements on a 100 x 50 grid over the view, a few selected.
    std::vector<LabelSpec> labels;
    std::unordered_map<std::uint32_t, Vec3> centres;
    // Column i % 100 gives x from -30 to 29.4, row i / 100 gives y from -10 to 9.6, and z cycles
    // through seven heights from 0 to 3. For i = 250 the centre is (0, -9.2, 2.5).
    for (std::uint32_t i = 0; i < 5000; ++i) {
        const Vec3 c{float(i % 100) * 0.6f - 30.0f, float(i / 100) * 0.4f - 10.0f,
                     float(i % 7) * 0.5f};
        centres.emplace(i + 1, c);
        labels.push_back({1, i + 1, "Wall " + std::to_string(i + 1)});
    }
    labels::LabelScene scene;
    // The slot is the element id itself, so both lookups share one map keyed from 1. The lambdas
    // hold `centres` by reference, so it has to outlive the scene.
    scene.slot_of = [&](std::uint32_t, std::uint32_t id) -> std::optional<std::uint32_t> {
        return centres.contains(id) ? std::optional(id) : std::nullopt;
    };
    // `at` throws on an unknown slot, so only slots that `slot_of` handed out may come here.
    scene.centre = [&](std::uint32_t slot) -> std::optional<Vec3> { return centres.at(slot); };
    scene.hidden = [](std::uint32_t) { return false; };
    // Flags five of the 5,000 slots: 997, 1994, 2991, 3988 and 4985.
    scene.flagged = [](std::uint32_t slot) { return slot % 997 == 0; };
    scene.screen = screen;
    scene.eye = {0.0f, -80.0f, 0.0f};
    // The overlay's box of a 12 px label: about 7 px a character plus padding.
    const labels::ItemBounds bounds = [](const native_text::TextItem& item) {
        // "Wall 12" has 7 characters, so 49 px plus the padding on both sides. The box is centred
        // on the item's position.
        const float width = float(item.text.size()) * 7.0f + 2.0f * item.padding[0];
        const float height = item.size * 1.2f + 2.0f * item.padding[1];
        return native_labels::Rect{item.position[0] - width / 2, item.position[1] - height / 2,
                                   width, height};
    };
    std::vector<double> label_us;
    std::size_t shown = 0;
    for (int run = 0; run < 200; ++run) {
        const auto start = Clock::now();
        // The returned list is a temporary that dies with this statement, so freeing it is timed
        // too.
        shown = labels::label_items(labels, scene, {}, 1.0f, bounds).size();
        label_us.push_back(micros(start));
    }
    std::printf("label_items_labels: 5000\nlabel_items_shown: %zu\n", shown);
    quovix::bench::report_percentiles("label_items", label_us);

    // A window over the whole viewport: every picked element's eight corners projected.
    std::vector<std::uint32_t> picked;
    std::unordered_map<std::uint32_t, interaction::Box> boxes;
    // 200 columns by 100 rows, with gaps of 0.05 between neighbours because each box is smaller
    // than its grid step.
    for (std::uint32_t i = 0; i < 20000; ++i) {
        const float x = float(i % 200) * 0.3f - 30.0f;
        const float z = float(i / 200) * 0.2f - 10.0f;
        boxes.emplace(i + 1, interaction::Box{{x, -0.1f, z}, {x + 0.25f, 0.1f, z + 0.15f}});
        picked.push_back(i + 1);
    }
    const auto box_of = [&](std::uint32_t slot) -> std::optional<interaction::Box> {
        return boxes.at(slot);
    };
    // The drag runs left to right, which makes it a window and not a crossing.
    const interaction::MarqueeRelease release{
        {0.0f, 0.0f}, {w, h}, {0, 0, std::uint32_t(w), std::uint32_t(h)}, true, false, false};
    std::vector<double> marquee_us;
    std::size_t enclosed = 0;
    for (int run = 0; run < 100; ++run) {
        const auto start = Clock::now();
        enclosed = interaction::marquee_selection(release, picked, box_of, screen).size();
        marquee_us.push_back(micros(start));
    }
    std::printf("marquee_window_picked: 20000\nmarquee_window_enclosed: %zu\n", enclosed);
    quovix::bench::report_percentiles("marquee_window", marquee_us);
    return 0;
}
