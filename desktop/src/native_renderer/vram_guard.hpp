// What the video-memory guard (NativeRenderer::vram_refuses) asks of the load pipeline: the
// video-memory reading, the reserve it keeps free, the load-size estimator behind the memory
// advice, and the failure report the user reads. The pipeline's own versions of these come with
// it; until then the reading is the renderer's cached probe (VRAM_PROBE), the reserve and the
// estimator are fixed, and the report goes to the hub's registry (and is recorded in
// seams::calls() as "native_renderer::load::report_failure" with "PATH: TEXT").
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace quovix::native_renderer::load {

// Switched off only by exactly "off".
inline constexpr std::string_view GUARD_ENV = "QUOVIX_NATIVE_RENDERER_GUARD";

struct VramReading {
    double total_mb = 0.0;
    double used_mb = 0.0;
};
// From VRAM_PROBE; nothing when no probe is cached or it knows no total.
std::optional<VramReading> vram_info();

namespace guard_policy {
// The video memory in MB a model's upload must leave free.
inline constexpr double VRAM_RESERVE_MB = 512.0;
} // namespace guard_policy

// Per-file ratios of earlier loads (peak commit, the second figure, geometry, each per MB of
// file) and the ratios used while the third list is empty.
struct Estimator {
    std::vector<double> peak_ratios;
    std::vector<double> second_ratios;
    std::vector<double> geometry_ratios;
    double default_peak = 3.5;
    double default_second = 3.0;
    double default_geometry = 2.0;
};
// A copy of the shared estimator: no loads measured yet.
Estimator estimator();

// The value below which `fraction` of the sorted values lie (nearest rank); 0 for none.
double percentile_of(std::vector<double> values, double fraction);

// Tells the user that the load of `path` failed with `text`.
void report_failure(std::string_view path, std::string_view text);

} // namespace quovix::native_renderer::load
