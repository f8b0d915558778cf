// tessik-bench route [FILE | --walls N]: representation items per second routed through the
// geometry program (walk, item control, merge, placement) for every product of a file; without
// a file, N extruded walls under a two-level placement chain are generated in memory.
#include "../tests/sample_products.hpp"
#include "bench_registry.hpp"
#include "program/product/control.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/geometry/router/router.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace tessik;
using namespace tessik::geometry;
using Clock = std::chrono::steady_clock;

// Builds the in-memory model: #1 to #4 are shared by the walls, with #4 as the parent placement,
// and each wall then adds eight lines of its own. Wall ids start at 10 and advance by ten, so they
// cannot collide with the shared ones.
std::string walls_file(int count) {
    std::string out =
        "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('','',(''),(''),'','',"
        "'');\nFILE_SCHEMA(('IFC4X3_ADD2'));\nENDSEC;\nDATA;\n"
        "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#2=IFCDIRECTION((0.,0.,1.));\n"
        "#3=IFCAXIS2PLACEMENT3D(#1,$,$);\n#4=IFCLOCALPLACEMENT($,#3);\n";
    std::uint32_t id = 10;
    for (int i = 0; i < count; ++i) {
        // For i = 2, b is 30: the placement is #32, the shape is #36 and the wall that refers to
        // both is #37. Offsets 8 and 9 stay unused.
        const std::uint32_t b = id;
        id += 10;
        const auto r = [&](std::uint32_t k) { return "#" + std::to_string(b + k); };
        // The trailing point after the integer makes it a STEP real, so wall 2 sits at 12. A pitch
        // of 6 against a profile length of 5 leaves a gap of 1 between neighbours.
        out += r(0) + "=IFCCARTESIANPOINT((" + std::to_string(i * 6) + ".,0.,0.));\n";
        out += r(1) + "=IFCAXIS2PLACEMENT3D(" + r(0) + ",$,$);\n";
        out += r(2) + "=IFCLOCALPLACEMENT(#4," + r(1) + ");\n";
        out += r(3) + "=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,5.,0.27);\n";
        out += r(4) + "=IFCEXTRUDEDAREASOLID(" + r(3) + ",#3,#2,2.);\n";
        out += r(5) + "=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(" + r(4) + "));\n";
        out += r(6) + "=IFCPRODUCTDEFINITIONSHAPE($,$,(" + r(5) + "));\n";
        out += r(7) + "=IFCWALL('0DWgwt6o1FOx7466fPk$jl',$,$,$,$," + r(2) + "," + r(6) + ",$,$);\n";
    }
    out += "ENDSEC;\nEND-ISO-10303-21;\n";
    return out;
}

int run(std::span<const std::string> args) {
    std::string text;
    // The count must follow the option. A lone --walls fails this test and is taken as a file name
    // by the next branch.
    if (args.size() >= 2 && args[0] == "--walls") {
        // Zero or a negative count still yields one wall.
        text = walls_file(std::max(1, std::stoi(args[1])));
    } else if (!args.empty()) {
        // Binary mode keeps the bytes as they are on platforms that would translate line endings.
        std::ifstream in(args[0], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "tessik-bench route: cannot read %s\n", args[0].c_str());
            return 1;
        }
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
        text = walls_file(2000);
    }
    core::EntityDecoder decoder(text);
    GeometryRouter router = GeometryRouter::with_scale(decoder.length_unit_scale());
    const auto products = tessik::test::products_of(decoder, text);
    std::size_t items = 0;
    // The items are counted once, ahead of the clock, so this walk costs the measurement nothing.
    // The total is for one round and is multiplied by the rounds when the rate is printed. A
    // product that cannot be walked adds no items.
    for (const auto& p : products) {
        auto walked = program::product::walk_product(p, decoder);
        if (!walked) continue;
        for (const auto& rep : walked->representations) items += rep.second.size();
    }
    std::size_t meshed = 0, failed = 0, triangles = 0, rounds = 0;
    const auto start = Clock::now();
    double seconds = 0;
    // The body runs before the test, so there is at least one round, and both rounds and seconds
    // are above zero when they serve as divisors. One router and one decoder serve all rounds.
    do {
        for (const auto& p : products) {
            auto parts = router.process_element_parts(p, decoder);
            // A product that fails is tallied and skipped, and its time stays in the measurement.
            if (!parts) {
                ++failed;
                continue;
            }
            ++meshed;
            for (const Mesh& m : *parts) triangles += m.triangle_count();
        }
        ++rounds;
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    } while (seconds < 0.5);
    std::printf("route_products: %zu\n", products.size());
    std::printf("route_items: %zu\n", items);
    std::printf("route_rounds: %zu\n", rounds);
    // The totals span all rounds, so dividing by the rounds gives back the count for one pass when
    // each pass has the same outcome.
    std::printf("route_products_meshed_per_round: %zu\n", meshed / rounds);
    std::printf("route_products_failed_per_round: %zu\n", failed / rounds);
    std::printf("route_triangles_per_round: %zu\n", triangles / rounds);
    // The item count comes from the walk, so the items of a product that walks but does not mesh
    // are part of this rate.
    std::printf("route_items_per_second: %.0f\n", static_cast<double>(items * rounds) / seconds);
    std::printf("route_products_per_second: %.0f\n",
                static_cast<double>(products.size() * rounds) / seconds);
    return 0;
}

const bench::BenchRegistration
    REGISTRATION("route",
                 "[FILE | --walls N]: representation items per second routed through the geometry "
                 "program for every product of a file (default: 2000 generated extruded walls)",
                 run);

} // namespace
