// The live graphics refresh on lavapipe, offscreen at 1280 x 720, as `name: value` lines: the
// median milliseconds of `refresh_graphics` when the antialiasing setting switches between 1 and
// 4 samples (the seven live pipeline sets, the environment pipeline, depth, multisampled colour
// and transparency targets rebuilt), when only ambient occlusion switches (its targets and
// filter), and when nothing changes (the camera group, the upload policy and the log line).
// Each refresh starts with the device idle and ends waiting for it. Run by hand
// in a release build: `ninja quovix_refresh_bench && <build>/desktop/quovix_refresh_bench`.
#include "app/eula/eula.hpp"
#include "viewer/native_renderer/scene/batch_intake.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "state/renderer_settings/store.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace nr = quovix::native_renderer;
namespace rs = quovix::renderer_settings;
using Clock = std::chrono::steady_clock;

constexpr const char* LAVAPIPE_ICD = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
constexpr int RUNS = 15;

nr::layout::Layout bench_layout() {
    nr::layout::Layout l;
    l.width = 1280;
    l.height = 720;
    l.viewport_width = 1280;
    return l;
}

void store(const rs::StoredSettings& s) {
    std::lock_guard lock(rs::SETTINGS_WRITE_LOCK);
    if (auto saved = rs::save_settings(s); !saved) {
        std::fprintf(stderr, "could not store the settings: %s\n", saved.error().c_str());
        std::exit(1);
    }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The median of `RUNS` refreshes, each after `before` stored its settings.
double refresh_ms(nr::NativeRenderer& r, const std::function<void(int)>& before) {
    std::vector<double> times;
    for (int i = 0; i < RUNS; ++i) {
        before(i);
        r.device().poll(true); // the last frame's GPU work is not the refresh's
        const auto start = Clock::now();
        if (auto refreshed = r.refresh_graphics(); !refreshed) {
            std::fprintf(stderr, "refresh failed: %s\n", refreshed.error().c_str());
            std::exit(1);
        }
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!r.render()) std::exit(1); // the new objects in use before the next change
    }
    return median(times);
}

} // namespace

int main() {
    if (std::getenv("VK_ICD_FILENAMES") == nullptr && std::filesystem::exists(LAVAPIPE_ICD))
        ::setenv("VK_ICD_FILENAMES", LAVAPIPE_ICD, 1);
    const auto dir = std::filesystem::temp_directory_path() / "quovix-refresh-bench";
    std::filesystem::create_directories(dir);
    quovix::eula::init_flag_store(dir);
    rs::StoredSettings s;
    s.antialiasing = "off";
    s.ambient_occlusion = "off";
    s.shadows = "off";
    store(s);

    nr::CreateOptions options;
    options.config = nr::RendererConfig::from_stored(nullptr);
    auto made = nr::NativeRenderer::create(nullptr, bench_layout(), std::move(options));
    if (!made) {
        std::fprintf(stderr, "no native renderer on lavapipe: %s\n", made.error().c_str());
        return 1;
    }
    nr::NativeRenderer& r = **made;
    nr::batch_intake::SceneBatch batch;
    batch.model = 1;
    for (int b = 0; b < 100; ++b)
        nr::batch_intake::append_box(batch, {float(b % 10) * 2, float(b / 10) * 2, 0},
                                     {float(b % 10) * 2 + 1, float(b / 10) * 2 + 1, 1},
                                     {200, 200, 200, 255}, 0);
    r.add_batch(nr::batch_intake::upload(r.device(), batch), batch.slots);
    if (!r.render()) return 1;

    const double samples = refresh_ms(r, [&](int i) {
        s.antialiasing = i % 2 == 0 ? "msaa4" : "off";
        store(s);
    });
    std::printf("refresh_sample_count_change_ms: %.2f\n", samples);
    s.antialiasing = "off";
    const double ao = refresh_ms(r, [&](int i) {
        s.ambient_occlusion = i % 2 == 0 ? "ssao" : "off";
        store(s);
    });
    std::printf("refresh_ambient_occlusion_change_ms: %.2f\n", ao);
    s.ambient_occlusion = "off";
    store(s);
    const double none = refresh_ms(r, [](int) {});
    std::printf("refresh_unchanged_ms: %.2f\n", none);
    std::printf("refresh_sample_count_change_over_unchanged: %.2f\n", samples / none);
    return 0;
}
