// The CPU time of one residency pass over 20,000 flat batches on the recording GPU fake: with
// everything in view and within the budget (nothing to move), and with everything out of view
// under a budget too small to keep any of it (each pass evicts until its 2 ms cap). Each figure is
// the median over a few passes, the idle one also per step; the eviction figure also counts the
// entries a pass evicted (the fake's own buffer release is slow, so that count is low).
//
//   ninja quovix_residency_pass_bench, then run it by hand in a release build.
#include "app/ports/ports.hpp"
#include "system/gpu/fake.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/profiling/profile.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "viewer/native_residency/native_residency.hpp"
#include "viewer/native_residency/spill.hpp"
#include "viewer/native_residency/stats.hpp"
#include "state/renderer_settings/store.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <span>
#include <vector>

namespace {

namespace nr = quovix::native_renderer;
namespace nres = quovix::native_residency;
using Clock = nr::profile::Clock;

constexpr std::size_t BATCHES = 20'000;
constexpr int PASSES = 15;

std::unique_ptr<nr::NativeRenderer> open() {
    nr::layout::Layout layout;
    layout.width = 1280;
    layout.height = 720;
    layout.viewport_width = 1280;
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

// A grid of resident one-triangle batches around `centre`, each backed by its spill record.
void fill(nr::NativeRenderer& r, const nr::Vec3& centre) {
    const std::vector<std::uint8_t> vertices(72, 0x5a);
    const std::vector<std::uint8_t> indices{0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
    const std::array<std::span<const std::uint8_t>, 5> sections{vertices, indices, {}, {}, {}};
    const std::uint64_t sum = nres::checksum(sections);
    quovix::gpu::Device& d = r.device();
    for (std::size_t i = 0; i < BATCHES; ++i) {
        nr::NativeGpuBatch b;
        if (const auto offset = nres::spill_write(sections))
            b.spill = nres::SpillRef{.offset = *offset,
                                     .vertex_bytes = vertices.size(),
                                     .checksum = sum,
                                     .opaque_index_count = 3,
                                     .index_format = nres::IndexFormat::uint32};
        b.vertex_buffer = d.create_buffer_init("bench vertices", quovix::gpu::BufferUsage::vertex,
                                               std::as_bytes(std::span(vertices)));
        b.indices[0] = d.create_buffer_init("bench indices", quovix::gpu::BufferUsage::index,
                                            std::as_bytes(std::span(indices)));
        b.index_counts[0] = 3;
        b.vertex_count = 3;
        b.payload_bytes = vertices.size() + indices.size();
        b.centre = {centre[0] + float(i % 100), centre[1] + float(i / 100 % 100),
                    centre[2] + float(i / 10'000)};
        b.radius = 0.5f;
        b.model_id = 1;
        r.add_batch(std::move(b), {});
    }
}

// The camera at (-300, 50, 1) looking down +x at the grid near the origin.
void look(nr::NativeRenderer& r) {
    nr::camera::Camera& c = r.camera_state();
    c.orthographic = false;
    c.target = {50, 50, 1};
    c.distance = 350;
    c.yaw = 3.14159265f;
    c.pitch = 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// PASSES passes of `r`: the median pass time as `name`_us, each step's as `name`_res_*_us, and
// the entries a pass evicted as `name`_evicted_per_pass.
void measure(nr::NativeRenderer& r, const char* name) {
    const float aspect = 1280.0f / 720.0f;
    std::vector<double> us;
    std::vector<double> evicted;
    std::map<std::string_view, std::vector<double>> steps;
    for (int p = 0; p < PASSES; ++p) {
        const std::uint64_t before = nres::EVICTED_BYTES.load();
        const Clock::time_point start = Clock::now();
        auto profile = nr::profile::FrameProfile::start_at(start);
        r.update_residency(&profile, aspect);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        evicted.push_back(double(nres::EVICTED_BYTES.load() - before) / 84.0);
        // Each phase is the time since the mark before it.
        for (const auto& [step, took] : profile.phases())
            steps[step].push_back(std::chrono::duration<double, std::micro>(took).count());
    }
    std::printf("%s_us: %.0f\n", name, median(us));
    for (const auto& [step, times] : steps)
        std::printf("%s_%.*s_us: %.0f\n", name, int(step.size()), step.data(), median(times));
    std::printf("%s_evicted_per_pass: %.0f\n", name, median(evicted));
}

} // namespace

int main() {
    quovix::ports::install(); // the lower groups' ports, as at the program's start
    {
        auto r = open();
        if (!r) return 1;
        quovix::renderer_settings::AUTO_RESIDENCY_BYTES = std::uint64_t{1} << 30;
        fill(*r, {0, 0, 0});
        look(*r);
        measure(*r, "residency_pass_idle");
    }
    {
        auto r = open();
        if (!r) return 1;
        quovix::renderer_settings::AUTO_RESIDENCY_BYTES = 1;
        fill(*r, {-10'000, 0, 0}); // behind the camera
        look(*r);
        measure(*r, "residency_pass_evict");
    }
    return 0;
}
