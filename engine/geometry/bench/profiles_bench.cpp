// tessik-bench profiles: parametric profiles built per second and prisms extruded per second
// for the common section types at Medium quality.
#include "bench_registry.hpp"
#include "tessik/geometry/extrusion.hpp"
#include "tessik/geometry/profiles/parametric.hpp"

#include <chrono>
#include <cstdio>

namespace {

using namespace tessik::geometry;
using namespace tessik::geometry::profiles::parametric;
using Clock = std::chrono::steady_clock;

struct Named {
    const char* name;
    ParametricProfile params;
};

// Runs `step` for at least 0.3 s and returns its rate per second, or a negative rate on failure.
template <class Step>
double rate(Step step) {
    std::size_t runs = 0;
    const auto start = Clock::now();
    double seconds = 0;
    do {
        for (int i = 0; i < 64; ++i) {
            if (!step()) return -1;
            ++runs;
        }
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    } while (seconds < 0.3);
    return static_cast<double>(runs) / seconds;
}

int run(std::span<const std::string>) {
    const Named shapes[] = {
        {"rectangle", RectangleParams{5000, 270}},
        {"circle", CircleParams{150}},
        {"circle_hollow", CircleHollowParams{150, 10}},
        {"rectangle_hollow", RectangleHollowParams{200, 100, 8, 8, 16}},
        {"i_shape", IShapeParams{100, 200, 5.6, 8.5, 12}},
        {"l_shape", LShapeParams{100, 80, 10, 12, 5}},
        {"u_shape", UShapeParams{200, 75, 8.5, 11.5, 12, 6}},
    };
    for (const auto& s : shapes) {
        const double profiles =
            rate([&] { return build(s.params, TessellationQuality::Medium).has_value(); });
        const Profile2D region = *build(s.params, TessellationQuality::Medium);
        const auto shear = extrusion::direction_shear({0.1, 0, 1});
        const double prisms =
            rate([&] { return extrusion::extrude_profile(region, shear, 3000).has_value(); });
        if (profiles < 0 || prisms < 0) {
            std::fprintf(stderr, "tessik-bench profiles: %s failed\n", s.name);
            return 1;
        }
        std::printf("profiles_%s_points: %zu\n", s.name, region.outer.size());
        std::printf("profiles_%s_per_second: %.0f\n", s.name, profiles);
        std::printf("extrusions_%s_per_second: %.0f\n", s.name, prisms);
    }
    return 0;
}

const tessik::bench::BenchRegistration
    REGISTRATION("profiles",
                 "(no arguments): parametric profiles and extruded prisms per second for the "
                 "common section types",
                 run);

} // namespace
