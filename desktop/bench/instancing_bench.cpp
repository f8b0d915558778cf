// What instancing saves on the GPU: one IFC file loaded through the IFC loader into the renderer
// on the recording GPU fake, with QUOVIX_NATIVE_RENDERER_INSTANCING "0" and then "1"; prints the
// model's GPU bytes, its instanced groups and occurrences, and the load's wall time for each.
// And, with or without a file, what the far levels of one 5,000-triangle template cost: their
// build time per group (crease edges off and on) and each level's triangles and bytes.
//
//   ninja quovix_instancing_bench, then quovix_instancing_bench [FILE.ifc]
#include "system/gpu/fake.hpp"
#include "viewer/native_renderer/frame/culling.hpp"
#include "viewer/native_renderer/load/ifc_loader.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/scene/model.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "base/runtime/channel.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace nr = quovix::native_renderer;
using Clock = std::chrono::steady_clock;

// The figures of one load. A default value has ok false, so returning an empty one reports a
// failure.
struct Figures {
    std::uint64_t gpu_bytes = 0;
    std::size_t groups = 0;
    std::uint64_t occurrences = 0;
    double ms = 0;
    bool ok = false;
};

// Builds a 640 x 480 renderer whose GPU instance comes from the fake, with a window that has no
// source and no surface maker. Returns null after printing the error, so callers must test the
// result before using it.
std::unique_ptr<nr::NativeRenderer> fake_renderer() {
    nr::layout::Layout layout;
    layout.width = 640;
    layout.height = 480;
    layout.viewport_width = 640;
    nr::CreateOptions options;
    options.open.create_instance =
        [](const quovix::gpu::InstanceDesc&) -> std::expected<quovix::gpu::Instance, std::string> {
        return quovix::gpu::fake::create_instance();
    };
    quovix::platform::linux::NativeWindow window{
        .source = {}, .width = layout.width, .height = layout.height, .make_surface = {}};
    auto made = nr::NativeRenderer::create(&window, layout, std::move(options));
    if (!made) {
        std::fprintf(stderr, "renderer: %s\n", made.error().c_str());
        return nullptr;
    }
    return std::move(*made);
}

// Plays the renderer's side on the calling thread: a second thread loads the file and sends model
// commands, and this one applies them as they arrive. Each call has its own renderer, so the
// second load's figures hold nothing from the first.
Figures load(const std::string& path, const char* instancing) {
    // Set before the renderer and the loader thread exist, so both run under one value and no
    // loader reads the environment while it changes. The final 1 lets the second load overwrite
    // the first one's setting.
    setenv("QUOVIX_NATIVE_RENDERER_INSTANCING", instancing, 1);
    const std::unique_ptr<nr::NativeRenderer> renderer = fake_renderer();
    if (!renderer) return {};
    nr::NativeRenderer& r = *renderer;
    constexpr std::uint32_t MODEL = 1;
    // The model is begun here, ahead of the loader's commands and outside the timed span.
    r.handle_model_command(
        nr::model_command::Begin{.path = path, .epoch = nr::QUEUE_EPOCH.load(), .model_id = MODEL});
    auto [tx, rx] = quovix::runtime::channel<nr::ModelCommand>(2);
    const auto started = Clock::now();
    // The sender moves into the thread, so this side keeps none that could hold the channel open.
    // The path is captured by reference, which is valid because the thread is joined before the
    // function returns.
    std::thread loader([&, tx = std::move(tx)]() mutable {
        nr::load::load_ifc_into_renderer(path, MODEL, std::move(tx),
                                         std::make_shared<std::atomic<bool>>(false), false, 2, 0);
    });
    Figures f;
    while (auto command = rx.recv()) {
        // Both tests on the command's kind must come before it is moved into the renderer. Since
        // ok is set again for each command, it ends up true only if the last one received was
        // Finished; a channel that closes early leaves it false.
        const bool last = std::holds_alternative<nr::model_command::Finished>(*command) ||
                          std::holds_alternative<nr::model_command::Failed>(*command);
        f.ok = std::holds_alternative<nr::model_command::Finished>(*command);
        r.handle_model_command(std::move(*command));
        if (last) break;
    }
    loader.join();
    // Read after the join, so the time covers the loading, the handling of the commands and the
    // thread's end, but not the creation of the renderer.
    f.ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    // If the renderer holds no such model, the bytes and occurrences stay 0.
    if (const auto it = r.models().find(MODEL); it != r.models().end()) {
        f.gpu_bytes = it->second.gpu_bytes;
        f.occurrences = it->second.occurrences;
    }
    f.groups = r.instanced_groups().size();
    return f;
}

// A sphere of radius 0.5 m, `slices` around and `stacks` pole to pole: 2 x slices x (stacks - 1)
// triangles, one slot, as a door handle or a column capital might be tessellated.
struct Template {
    std::vector<nr::vertex::SceneVertex> vertices;
    std::vector<std::uint32_t> indices;
};
// Vertices are laid out as north pole, then stacks - 1 rings of `slices` vertices, then south
// pole. With 50 slices and 51 stacks that is 1 + 50 * 50 + 1 = 2,502 vertices.
Template sphere(std::uint32_t slices, std::uint32_t stacks) {
    Template t;
    const auto add = [&](double theta, double phi) {
        // On a sphere the unit direction from the centre is also the normal, so one vector gives
        // both.
        const double n[3] = {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                             std::cos(theta)};
        nr::vertex::SceneVertex v;
        for (int a = 0; a < 3; ++a) {
            v.position[a] = float(0.5 * n[a]);
            // Scaling by 127 keeps the result within -127 to 127, which fits the signed byte; a
            // component of 0.5 becomes 64.
            v.normal[a] = static_cast<std::int8_t>(std::lround(127 * n[a]));
        }
        v.color = {170, 170, 170, 255};
        t.vertices.push_back(v);
    };
    add(0, 0);
    // The poles are left out of the rings, since a ring there would collapse to a point and give
    // triangles without area.
    for (std::uint32_t r = 1; r < stacks; ++r)
        for (std::uint32_t s = 0; s < slices; ++s) add(M_PI * r / stacks, 2 * M_PI * s / slices);
    add(M_PI, 0);
    // Index of a vertex on ring r, counted from 1 because index 0 is the north pole. The modulo
    // closes the seam: with 50 slices, ring(1, 50) is ring(1, 0), index 1, and ring(2, 0) is 51.
    const auto ring = [&](std::uint32_t r, std::uint32_t s) {
        return 1 + (r - 1) * slices + s % slices;
    };
    const auto south = static_cast<std::uint32_t>(t.vertices.size() - 1);
    // Each slice has one triangle at either pole and two for each of the stacks - 2 bands between:
    // 1 + 2 * 49 + 1 = 100, times 50 slices is 5,000. All wind counter-clockwise seen from
    // outside; keep that order when changing the indices.
    for (std::uint32_t s = 0; s < slices; ++s) {
        t.indices.insert(t.indices.end(), {0, ring(1, s), ring(1, s + 1)});
        for (std::uint32_t r = 1; r + 1 < stacks; ++r)
            t.indices.insert(t.indices.end(), {ring(r, s), ring(r + 1, s), ring(r + 1, s + 1),
                                               ring(r, s), ring(r + 1, s + 1), ring(r, s + 1)});
        t.indices.insert(t.indices.end(), {ring(stacks - 1, s), south, ring(stacks - 1, s + 1)});
    }
    return t;
}

// The far levels of one 5,000-triangle template placed by identity matrices (scale sqrt(3)):
// the median build time of a group over repeated builds, edges off and on, and its levels.
bool far_level_figures() {
    const std::unique_ptr<nr::NativeRenderer> renderer = fake_renderer();
    if (!renderer) return false;
    quovix::gpu::Device& d = renderer->device();
    const Template t = sphere(50, 51);
    // The root of the identity's squared entries, 1 + 1 + 1, about 1.732.
    const float scale = std::sqrt(3.0f);
    const quovix::gpu::Limits& limits = d.limits();
    std::printf("far_levels_template_triangles: %zu\n", t.indices.size() / 3);
    for (const bool crease : {false, true}) {
        const nr::packing::UploadPolicy policy{limits.max_buffer_size,
                                               limits.max_storage_buffer_binding_size, crease};
        std::vector<double> ms;
        std::vector<nr::InstancedLodLevel> levels;
        // An odd number of runs has a true middle: after sorting out element 10, ten samples lie
        // on either side.
        for (int run = 0; run < 21; ++run) {
            const auto started = Clock::now();
            levels = nr::instanced_far_levels(d, t.vertices, t.indices, scale, policy);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
            nr::InstancedGpuGroup holder;
            // Every run but the last gives its levels to a temporary group and releases them, so
            // GPU buffers do not pile up over the runs. This happens after the clock is read. The
            // last run's levels are kept for the figures printed below.
            if (run + 1 < 21) {
                holder.far_levels = std::move(levels);
                nr::release_instanced_group(d, holder);
            }
        }
        // Puts just the middle element in its place; the rest of the vector is left in no
        // particular order.
        std::nth_element(ms.begin(), ms.begin() + ms.size() / 2, ms.end());
        const char* edges = crease ? "edges_on" : "edges_off";
        std::printf("far_levels_build_ms_per_group_%s: %.3f\n", edges, ms[ms.size() / 2]);
        std::printf("far_levels_count_%s: %zu\n", edges, levels.size());
        std::uint64_t total = 0;
        for (const nr::InstancedLodLevel& level : levels) {
            std::printf("far_level_%.1fm_triangles_%s: %u\n", level.threshold, edges,
                        level.index_count / 3);
            std::printf("far_level_%.1fm_bytes_%s: %llu\n", level.threshold, edges,
                        (unsigned long long)level.bytes);
            total += level.bytes;
        }
        std::printf("far_levels_bytes_per_group_%s: %llu\n", edges, (unsigned long long)total);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // Far levels that are switched off are only reported and the loads still run, whereas a failed
    // measurement ends the program with 1.
    if (!nr::packing::far_lod_enabled())
        std::fprintf(stderr, "far levels are switched off by the environment\n");
    else if (!far_level_figures())
        return 1;
    // Without a file the far-level figures are the whole result, and that counts as success.
    if (argc < 2) return 0;
    nr::testing::reset_load_state();
    for (const char* instancing : {"0", "1"}) {
        const Figures f = load(argv[1], instancing);
        // Stops at the first failed load, as the figures are meant to be compared in pairs.
        if (!f.ok) {
            std::fprintf(stderr, "load failed with instancing %s\n", instancing);
            return 1;
        }
        const char* name = *instancing == '1' ? "on" : "off";
        std::printf("gpu_bytes_instancing_%s: %llu\n", name, (unsigned long long)f.gpu_bytes);
        std::printf("instanced_groups_instancing_%s: %zu\n", name, f.groups);
        std::printf("occurrences_instancing_%s: %llu\n", name, (unsigned long long)f.occurrences);
        std::printf("load_ms_instancing_%s: %.1f\n", name, f.ms);
    }
    return 0;
}
