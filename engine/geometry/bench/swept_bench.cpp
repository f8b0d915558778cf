// tessik-bench swept [BARS]: triangles per second of swept disk solids meshed from file text:
// BARS reinforcing bars of a bent polyline directrix (a stirrup of 4 legs and 90-degree bends of
// 8 points each), solid and hollow, at Medium quality, lowered and evaluated.
#include "bench_registry.hpp"

#include "processors/swept/disk.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

using namespace tessik;
using namespace tessik::geometry;
using tessellation::TessellationQuality;

// A closed stirrup outline of 0.3 x 0.5 m with bends of radius 0.02 m: 4 legs, 4 bends.
std::string stirrup_points(std::size_t& next, std::string& ids) {
    std::string s;
    char buf[128];
    const double w = 0.3, h = 0.5, r = 0.02;
    // Centres of the bend arcs, inset by r from both sides, so the arcs touch the lines x = 0, x =
    // 0.3, y = 0 and y = 0.5.
    const double corner[4][2] = {{w - r, r}, {w - r, h - r}, {r, h - r}, {r, r}};
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k <= 7; ++k) {
            // Each bend turns 90 degrees in seven steps. Bend 0 runs from -90 to 0 degrees, from
            // (0.28, 0) to (0.3, 0.02), and bend 1 starts at (0.3, 0.48). The straight leg is
            // simply the segment between those two points.
            const double a = (c * 90.0 - 90.0 + k * 90.0 / 7.0) * M_PI / 180.0;
            // The height grows by 0.001 a point, from 0 to 0.031 over the 32 points, so no two
            // points coincide.
            std::snprintf(buf, sizeof buf, "#%zu=IFCCARTESIANPOINT((%.6f,%.6f,%.6f));\n", next,
                          corner[c][0] + r * std::cos(a), corner[c][1] + r * std::sin(a),
                          0.001 * double(c * 8 + k));
            s += buf;
            std::snprintf(buf, sizeof buf, "%s#%zu", ids.empty() ? "" : ",", next);
            ids += buf;
            // Advances the caller's counter too, which leaves it at the first free id for the
            // bars.
            ++next;
        }
    return s;
}

std::string model(std::size_t bars) {
    std::string s = "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4X3'));\nENDSEC;\nDATA;\n";
    // Starting at 10 keeps the point ids clear of #1, the directrix that the bars share.
    std::size_t next = 10;
    std::string ids;
    s += stirrup_points(next, ids);
    s += "#1=IFCPOLYLINE((" + ids + "));\n";
    char buf[96];
    for (std::size_t b = 0; b < bars; ++b) {
        // Odd bars get an inner radius of 0.004 and are hollow; even bars leave it unset and are
        // solid. Bar 0 is therefore solid, which the evaluation timing in run relies on.
        std::snprintf(buf, sizeof buf, "#%zu=IFCSWEPTDISKSOLID(#1,0.006,%s,$,$);\n", next + b,
                      b % 2 ? "0.004" : "$");
        s += buf;
    }
    return s + "ENDSEC;\nEND-ISO-10303-21;\n";
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int run(std::span<const std::string> args) {
    const std::size_t bars = args.empty() ? 2000 : std::stoul(args[0]);
    const std::string text = model(bars);
    core::EntityDecoder decoder(text);
    decoder.build_index();
    // Must agree with model: points start at id 10 and there are 4 bends of 8 points, so the first
    // bar is #42. Changing the start id or the points per bend means changing this sum.
    const std::size_t first = 10 + 32;
    std::vector<core::DecodedEntity> items;
    // Decoding happens ahead of the clock, so the timings cover meshing of entities that are
    // already decoded.
    for (std::size_t b = 0; b < bars; ++b) {
        auto item = decoder.decode_by_id(static_cast<std::uint32_t>(first + b));
        if (!item) {
            std::fputs("swept: the generated model does not decode\n", stderr);
            return 1;
        }
        items.push_back(std::move(*item));
    }
    processors::SweptDiskSolidProcessor processor{core::IfcSchema{}};
    const core::IfcSchema schema;
    double best = 1e300, best_evaluate = 1e300;
    std::size_t triangles = 0;
    // The fastest of three rounds is kept for each timing, which damps interference from other
    // processes. The triangle count restarts each round, so it stands for a single pass.
    for (int r = 0; r < 3; ++r) {
        triangles = 0;
        auto t0 = std::chrono::steady_clock::now();
        for (const auto& item : items) {
            const auto mesh = processor.process(item, decoder, schema, TessellationQuality::Medium);
            if (!mesh) return 1;
            triangles += mesh->triangle_count();
        }
        best = std::min(best, seconds_since(t0));
        // One plan, lowered from the first bar before the clock restarts, is evaluated once per
        // bar. That separates the cost of evaluation from the cost of lowering, which the loop
        // above includes.
        const auto plan = processor.lower(items.front(), decoder, TessellationQuality::Medium);
        if (!plan) return 1;
        t0 = std::chrono::steady_clock::now();
        std::size_t evaluated = 0;
        for (std::size_t b = 0; b < bars; ++b) evaluated += plan->evaluate().triangle_count();
        best_evaluate = std::min(best_evaluate, seconds_since(t0));
        // Summing the counts gives the evaluations a used result, and a plan that yields no
        // triangles ends the run instead of reporting a rate.
        if (evaluated == 0) return 1;
    }
    std::printf("swept_disk_bars: %zu\n", bars);
    std::printf("swept_disk_triangles: %zu\n", triangles);
    std::printf("swept_disk_ms: %.2f\n", best * 1e3);
    std::printf("swept_disk_triangles_per_s: %.0f\n", double(triangles) / best);
    // The evaluation loop repeated the first bar, so its triangle count times the number of bars
    // is the work behind best_evaluate. The mixed total in triangles would not match it.
    const double solid =
        double(processor.lower(items.front(), decoder, TessellationQuality::Medium)
                   ->evaluate()
                   .triangle_count());
    std::printf("swept_disk_evaluate_triangles_per_s: %.0f\n",
                solid * double(bars) / best_evaluate);
    return 0;
}

const tessik::bench::BenchRegistration REGISTRATION{
    "swept", "swept [BARS]: triangles per second of swept disk solids (reinforcing bars)", run};

} // namespace
