// bool2d: profile booleans per second: a 1,000-vertex profile (a wavy disk) minus 50 rectangular
// openings, through both subtractions, and the union of the 50 openings.
#include "bench_registry.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "bool2d/bool2d.hpp"

namespace {

using namespace tessik::geometry;
using bool2d::Ring;

// Measures how many profile booleans run per second on one fixed scene, a wavy disk and a grid of
// rectangles. run builds both shapes once, then passes each operation to per_second, which repeats
// it and divides the count by the elapsed time. The lambdas add result sizes to counters outside
// them, and these are divided by the repeat count when printed.
Profile2D wavy_disk(std::size_t vertices) {
    Profile2D p;
    for (std::size_t i = 0; i < vertices; ++i) {
        // The last vertex stops one step short of the full turn, so the ring does not repeat its
        // first point.
        const double t = 2 * std::numbers::pi * double(i) / double(vertices);
        // The radius runs from 9.7 to 10.3 in 25 waves; 1,000 vertices give 40 to a wave.
        const double r = 10.0 + 0.3 * std::sin(25 * t);
        p.outer.push_back({r * std::cos(t), r * std::sin(t)});
    }
    return p;
}

// A 10 by 5 grid of openings inside the disk, every other one overlapping its neighbour.
std::vector<Ring> openings() {
    std::vector<Ring> out;
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 5; ++j) {
            // The farthest corner is (6.3, 3.1), about 7.0 from the centre, so every opening lies
            // well within the disk.
            const double x = -6.0 + 1.2 * i, y = -3.0 + 1.3 * j;
            // Columns are 1.2 apart: a width of 1.5 reaches 0.3 into the next opening, while 0.8
            // leaves a gap of 0.4. Rows are 1.3 apart and 0.9 high, so they never meet.
            const double w = (i + j) % 2 ? 1.5 : 0.8;
            out.push_back({{x, y}, {x + w, y}, {x + w, y + 0.9}, {x, y + 0.9}});
        }
    return out;
}

template <class F>
double per_second(std::size_t repeats, F&& f) {
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < repeats; ++i) f();
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // An average over the whole loop, so one slow pass lowers the rate.
    return double(repeats) / s;
}

int run(std::span<const std::string> args) {
    std::size_t repeats = 200;
    if (args.size() == 1)
        repeats = std::stoul(args[0]);
    else if (!args.empty()) {
        std::fprintf(stderr, "usage: tessik-bench bool2d [REPEATS]\n");
        return 2;
    }
    const Profile2D host = wavy_disk(1000);
    const std::vector<Ring> cuts = openings();
    std::size_t pieces = 0, holes = 0, covered = 0, unions = 0;
    const double multiple = per_second(repeats, [&] {
        const auto r = bool2d::subtract_multiple_2d_counted(host, cuts);
        // A subtraction without a result adds nothing, so it still counts towards the rate but
        // lowers the averages printed.
        if (r) pieces += r->pieces, holes += r->profile.holes.size();
    });
    const double staged = per_second(repeats, [&] {
        const auto r = bool2d::subtract_staged_2d_counted(host, cuts);
        if (r) covered += r->covered.size();
    });
    const double united =
        per_second(repeats, [&] { unions += bool2d::union_contours_to_shapes(cuts).size(); });
    std::printf("profile_vertices: %zu\n", host.outer.size());
    std::printf("openings: %zu\n", cuts.size());
    std::printf("repeats: %zu\n", repeats);
    std::printf("subtract_multiple_per_s: %.1f\n", multiple);
    std::printf("subtract_staged_per_s: %.1f\n", staged);
    std::printf("union_openings_per_s: %.1f\n", united);
    // Whole-number division: the figure is rounded down.
    std::printf("multiple_pieces: %zu\n", pieces / repeats);
    std::printf("multiple_holes: %zu\n", holes / repeats);
    std::printf("staged_covered: %zu\n", covered / repeats);
    std::printf("union_pieces: %zu\n", unions / repeats);
    return 0;
}

// Static initialisation constructs this, passing the name, the usage text and run.
const tessik::bench::BenchRegistration REGISTRATION{"bool2d", "bool2d [REPEATS]", run};

} // namespace
