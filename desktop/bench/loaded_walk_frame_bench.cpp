// The walker's start and the frame on a model as the program loads it, on lavapipe without a
// window (1312 x 776 offscreen): `ninja quovix_loaded_walk_frame_bench`, then
// `quovix_loaded_walk_frame_bench [FILE.ifc]` by hand in a release build (the 20 MB synthetic
// building unless a file is named). LP_NUM_THREADS is 4 unless the caller set it.
//
// The model goes through the test bridge into the renderer, the camera is fitted, and then:
// - the walk start from that view (the renderer's own rule, three ray casts at most): the first
//   right after the load, whose rays meet batches without hierarchies, then the same start
//   again (median of 50);
// - frames with crease edges on and without the transparency pass, in the main pass's present
//   order and in its earlier order (flat kinds first, then instanced ones), alternated in one
//   run so both see the same machine.
//
// Lines:
//   triangles, elements, batches, instanced_groups   what the load gave
//   walk_start_first_ms, walk_start_later_ms          the walk start, first and later
//   walk_start_moved                                  1 when the start put the eye on a floor
//   walk_outside_{first,later}_ms, walk_outside_moved  the same from beside the building, with
//                                                     nothing below the eye
//   frame_ms, frame_earlier_order_ms                  medians of one frame (render + GPU wait)
//   frame_order_ratio                                 present order over earlier order
//   frame_instanced_glass_{ms,earlier_order_ms,order_ratio}  the same with 10,000 instanced
//                                                     boxes and as many glass panes added
#include "../tests/support/packing_bridge.hpp"
#include "model_files.hpp"
#include "viewer/native_renderer/picking/scene_geometry.hpp"
#include "viewer/native_renderer/protocol.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "viewer/native_renderer/scene/batch_intake.hpp"
#include "viewer/native_renderer/scene/entities.hpp"
#include "viewer/native_renderer/scene/instanced_groups.hpp"
#include "viewer/native_renderer/scene/model_commands.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

namespace nr = quovix::native_renderer;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t WIDTH = 1312;
constexpr std::uint32_t HEIGHT = 776;
constexpr int FRAME_ROUNDS = 25;
constexpr int LATER_STARTS = 50;
constexpr float PERSON_HEIGHT = 1.75f;
constexpr int INSTANCE_SIDE = 100; // instances per side of the added grid

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
    std::ranges::sort(v);
    return v.empty() ? 0.0 : v[v.size() / 2];
}

nr::layout::Layout bench_layout() {
    nr::layout::Layout l;
    l.width = WIDTH;
    l.height = HEIGHT;
    l.scale = 1.0f;
    l.viewport_width = WIDTH;
    return l;
}

std::thread collecting(quovix::runtime::Receiver<nr::ModelCommand> rx,
                       std::vector<nr::ModelCommand>& out) {
    return std::thread([rx = std::move(rx), &out]() mutable {
        while (std::optional<nr::ModelCommand> command = rx.recv())
            out.push_back(std::move(*command));
    });
}

} // namespace

int main(int argc, char** argv) {
    ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
    ::setenv("LP_NUM_THREADS", "4", 0);
    const fs::path path = argc > 1 ? fs::path(argv[1]) : quovix::bench::generated_building();
    const std::string bytes = path.empty() ? std::string() : quovix::bench::read_file(path);
    if (bytes.empty()) {
        std::printf("skipped: no model (%s)\n", path.string().c_str());
        return 0;
    }
    std::vector<nr::ModelCommand> commands;
    std::thread keeper = collecting(nr::protocol::replace_model_channel(), commands);
    quovix::test_support::BridgeOptions options;
    options.path = path.string();
    options.model_id = 1;
    options.wait_done = false;
    const auto run = quovix::test_support::load_through_bridge(bytes, options);
    nr::protocol::clear_channels();
    keeper.join();
    if (!run || run->report.failure) {
        std::fprintf(stderr, "load failed: %s\n",
                     !run ? run.error().c_str() : run->report.failure->c_str());
        return 1;
    }

    nr::CreateOptions create;
    create.config.edges = true;
    auto made = nr::NativeRenderer::create(nullptr, bench_layout(), std::move(create));
    if (!made) {
        std::fprintf(stderr, "no native renderer on lavapipe: %s\n", made.error().c_str());
        return 1;
    }
    nr::NativeRenderer& r = **made;
    for (nr::ModelCommand& c : commands) r.handle_model_command(std::move(c));
    r.handle_tool(5, 0); // fit

    std::uint64_t triangles = 0;
    for (const nr::BatchGeometry& b : r.scene_geometry().batches) triangles += b.triangle_count();
    std::printf("file: %s\n", path.string().c_str());
    std::printf("triangles: %llu\n", static_cast<unsigned long long>(triangles));
    std::printf("elements: %llu\n", static_cast<unsigned long long>(r.entity_count()));
    std::printf("batches: %zu\n", r.scene_geometry().batches.size());
    std::printf("instanced_groups: %zu\n", r.instanced_groups().size());

    // The walk start from the fitted view, as turning walking on would place the eye.
    const auto view = r.camera().view;
    if (!view) {
        std::fprintf(stderr, "no camera after the fit\n");
        return 1;
    }
    const auto timed_starts = [&](const char* name, const nr::Vec3f& eye, const nr::Vec3f& target) {
        bool moved = false;
        const auto start = [&] {
            const auto t = Clock::now();
            const auto placed =
                nr::picking::walk_start_eye(r.scene_geometry(), eye, target, PERSON_HEIGHT);
            const double ms = ms_since(t);
            moved = placed.has_value();
            return ms;
        };
        std::printf("%s_first_ms: %.3f\n", name, start());
        std::vector<double> later;
        for (int i = 0; i < LATER_STARTS; ++i) later.push_back(start());
        std::printf("%s_later_ms: %.3f\n", name, median(later));
        std::printf("%s_moved: %d\n", name, moved ? 1 : 0);
    };
    timed_starts("walk_start", view->eye(), view->target);
    // Then from beside the building with nothing below, looking at its middle: the start that
    // casts all three rays. Its hierarchies are built by now, so this is a later start.
    const auto& lo = run->bounds_min;
    const auto& hi = run->bounds_max;
    const nr::Vec3f middle{(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
    timed_starts("walk_outside", {lo[0] - (hi[0] - lo[0]) * 0.3f, middle[1], middle[2]}, middle);

    // A scene the order matters to: the bridge's load makes no instanced groups, so the second
    // pair of figures adds, inside the model's box, an instanced group of small boxes and flat
    // glass panes (alpha 0.4) over them, as furniture behind windows.
    const auto add_instanced_behind_glass = [&] {
        namespace bi = nr::batch_intake;
        const auto& lo = run->bounds_min;
        const auto& hi = run->bounds_max;
        auto index = nr::entities::shared_entity_index();
        bi::SceneBatch box;
        bi::append_box(box, {0, 0, 0}, {0.5f, 0.5f, 0.5f}, {255, 255, 255, 255}, 0);
        nr::model::InstancedGroup g;
        g.template_vertices = box.vertices;
        g.template_indices = box.indices[0];
        bi::SceneBatch glass;
        glass.model = 1;
        std::uint32_t express = 50'000'000;
        for (int i = 0; i < INSTANCE_SIDE; ++i)
            for (int j = 0; j < INSTANCE_SIDE; ++j) {
                const float x = lo[0] + (hi[0] - lo[0]) * (i + 0.5f) / INSTANCE_SIDE;
                const float y = lo[1] + (hi[1] - lo[1]) * (j + 0.5f) / INSTANCE_SIDE;
                const float z = (lo[2] + hi[2]) / 2;
                nr::model::InstanceRaw raw;
                raw.model = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
                raw.color = {0.8f, 0.3f, 0.2f, 1.0f};
                raw.slot = index->write()->assign_in(1, express++);
                raw.sphere = {x + 0.25f, y + 0.25f, z + 0.25f, 0.44f};
                g.opaque.push_back(raw);
                g.slots.push_back(raw.slot);
                const nr::Slot pane = index->write()->assign_in(1, express++);
                bi::append_box(glass, {x - 0.2f, y - 0.2f, z + 0.8f},
                               {x + 0.7f, y + 0.7f, z + 0.82f}, {120, 180, 255, 102}, pane);
                glass.slots.push_back(pane);
            }
        glass.indices[1] = std::move(glass.indices[0]);
        glass.indices[0].clear();
        r.add_batch(bi::upload(r.device(), glass), glass.slots);
        r.handle_model_command(nr::model_command::Instanced{.group = std::move(g), .model_id = 1});
    };

    const auto frame = [&r](bool earlier) {
        r.set_earlier_pass_order_for_bench(earlier);
        const auto t = Clock::now();
        if (auto done = r.render(); !done) std::fprintf(stderr, "render failed\n");
        r.device().poll(true);
        return ms_since(t);
    };
    const auto report = [&](const char* name) {
        frame(false);
        frame(true);
        std::vector<double> present, earlier;
        for (int i = 0; i < FRAME_ROUNDS; ++i) {
            // Alternate which order goes first, so neither always follows the other.
            if (i % 2 == 0) {
                present.push_back(frame(false));
                earlier.push_back(frame(true));
            } else {
                earlier.push_back(frame(true));
                present.push_back(frame(false));
            }
        }
        const double now_ms = median(present);
        const double before_ms = median(earlier);
        std::printf("%s_ms: %.3f\n", name, now_ms);
        std::printf("%s_earlier_order_ms: %.3f\n", name, before_ms);
        std::printf("%s_order_ratio: %.3f\n", name, before_ms > 0 ? now_ms / before_ms : 0.0);
    };
    report("frame");
    add_instanced_behind_glass();
    std::printf("instanced_groups_added: %zu\n", r.instanced_groups().size());
    report("frame_instanced_glass");
    return 0;
}
