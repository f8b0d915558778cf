// tessik-bench facesets [GRID]: triangles per second of triangulated face sets meshed from file
// text (a GRID x GRID height field of 2 GRID^2 triangles, closed flag set so the orientation vote
// runs), with and without a relative-to-centre offset, and of a polygonal face set of the same
// grid in quads.
#include "bench_registry.hpp"

#include "processors/tessellated/polygonal.hpp"
#include "tessik/geometry/processors/tessellated/triangulated.hpp"

#include <chrono>
#include <cstdio>
#include <string>

namespace {

using namespace tessik;
using namespace tessik::geometry;
using tessellation::TessellationQuality;

// Writes (grid + 1)^2 points row by row with x running fastest, so the point at (x, y) gets the
// 1-based list position y * (grid + 1) + x + 1. The face indices built in model() rely on this
// order; swapping the loops would connect the wrong points.
std::string points_record(std::size_t grid) {
    std::string s = "#1=IFCCARTESIANPOINTLIST3D((";
    char buf[96];
    for (std::size_t y = 0; y <= grid; ++y)
        for (std::size_t x = 0; x <= grid; ++x) {
            // Heights cycle through 0.00 to 0.16, so the surface isn't flat: x = 1, y = 0 gives 7
            // % 17 and the point (0.500,0.000,0.0700). The comma is left out before the very first
            // point.
            std::snprintf(buf, sizeof buf, "%s(%.3f,%.3f,%.4f)", (x || y) ? "," : "",
                          double(x) * 0.5, double(y) * 0.5, double((x * 7 + y * 13) % 17) * 0.01);
            s += buf;
        }
    return s + "));\n";
}

std::string model(std::size_t grid) {
    const std::size_t w = grid + 1;
    std::string s = "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4X3'));\nENDSEC;\nDATA;\n";
    s += points_record(grid);
    std::string tri = "#2=IFCTRIANGULATEDFACESET(#1,$,.T.,(";
    std::string faces = "#3=IFCPOLYGONALFACESET(#1,.F.,(";
    std::string face_records;
    char buf[96];
    // Face records take ids from 10 upward, clear of #1 to #3, which hold the points and the two
    // face sets.
    std::size_t face_id = 10;
    for (std::size_t y = 0; y < grid; ++y)
        for (std::size_t x = 0; x < grid; ++x) {
            // Corners run around the cell from a. With grid = 2, w is 3 and cell (1, 1) gives a =
            // 5, b = 6, c = 9, d = 8: triangles (5,6,9) and (5,9,8) share the diagonal 5-9, and
            // the quad is (5,6,9,8).
            const std::size_t a = y * w + x + 1, b = a + 1, c = a + w + 1, d = a + w;
            std::snprintf(buf, sizeof buf, "%s(%zu,%zu,%zu),(%zu,%zu,%zu)", (x || y) ? "," : "", a,
                          b, c, a, c, d);
            tri += buf;
            std::snprintf(buf, sizeof buf, "%s#%zu", (x || y) ? "," : "", face_id);
            faces += buf;
            std::snprintf(buf, sizeof buf, "#%zu=IFCINDEXEDPOLYGONALFACE((%zu,%zu,%zu,%zu));\n",
                          face_id, a, b, c, d);
            face_records += buf;
            ++face_id;
        }
    s += tri + "),$);\n" + faces + "),$);\n" + face_records;
    return s + "ENDSEC;\nEND-ISO-10303-21;\n";
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int run(std::span<const std::string> args) {
    const std::size_t grid = args.empty() ? 500 : std::stoul(args[0]);
    const std::string text = model(grid);
    core::EntityDecoder decoder(text);
    decoder.build_index();
    const auto tri = decoder.decode_by_id(2);
    const auto poly = decoder.decode_by_id(3);
    if (!tri || !poly) {
        std::fputs("facesets: the generated model does not decode\n", stderr);
        return 1;
    }
    processors::TriangulatedFaceSetProcessor triangulated;
    processors::PolygonalFaceSetProcessor polygonal;
    const core::IfcSchema schema;
    std::printf("facesets_input_mb: %.1f\n", double(text.size()) / 1e6);
    std::printf("facesets_triangles: %zu\n", 2 * grid * grid);
    const int repeats = 5;
    // The fastest repeat is reported; the huge start value makes the first measurement replace it.
    double best = 1e300, best_rtc = 1e300, best_poly = 1e300;
    std::size_t triangles = 0;
    for (int r = 0; r < repeats; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        const auto mesh = triangulated.process(*tri, decoder, schema, TessellationQuality::Medium);
        // The clock is read before the result is checked, so the checks stay out of the timing.
        best = std::min(best, seconds_since(t0));
        if (!mesh) return 1;
        triangles = mesh->triangle_count();
        t0 = std::chrono::steady_clock::now();
        const auto shifted = triangulated.process_in_rtc_frame(
            *tri, decoder, schema, TessellationQuality::Medium, {100000.0, 200000.0, 0.0});
        best_rtc = std::min(best_rtc, seconds_since(t0));
        // Two levels are tested: the call can fail, and a successful call can still hold no mesh.
        if (!shifted || !*shifted) return 1;
    }
    for (int r = 0; r < 2; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto mesh = polygonal.process(*poly, decoder, schema, TessellationQuality::Medium);
        best_poly = std::min(best_poly, seconds_since(t0));
        // The quads must yield exactly as many triangles as the triangulated set, since all three
        // rates below divide that one count.
        if (!mesh || mesh->triangle_count() != triangles) return 1;
    }
    std::printf("triangulated_ms: %.2f\n", best * 1e3);
    std::printf("triangulated_triangles_per_s: %.0f\n", double(triangles) / best);
    std::printf("triangulated_rtc_ms: %.2f\n", best_rtc * 1e3);
    std::printf("triangulated_rtc_triangles_per_s: %.0f\n", double(triangles) / best_rtc);
    std::printf("polygonal_quads_ms: %.2f\n", best_poly * 1e3);
    std::printf("polygonal_triangles_per_s: %.0f\n", double(triangles) / best_poly);
    return 0;
}

// The constructor receives run during static initialization; nothing else here refers to run.
const tessik::bench::BenchRegistration REGISTRATION{
    "facesets", "facesets [GRID]: triangles per second of triangulated and polygonal face sets",
    run};

} // namespace
