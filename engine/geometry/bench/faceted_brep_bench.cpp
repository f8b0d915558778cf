// tessik-bench faceted-brep FILE [ID]: triangles per second of the file's IfcFacetedBrep items
// (or the one with express id ID): lowering plus evaluation, evaluation alone, and evaluation
// with the worker pool limited to one thread. Without a file, a generated sphere-like shell of
// 20000 quads.
#include "bench_registry.hpp"

#include "processors/faceted_brep.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "tessik/core/worker_pool.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace tessik;
using namespace tessik::geometry;
using Clock = std::chrono::steady_clock;
using processors::FacetedBrepPlan;

// A closed latitude-longitude shell of rows x columns quads (triangles at the poles).
std::string shell_file(std::size_t rows, std::size_t columns) {
    std::string s = "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4X3'));\nENDSEC;\nDATA;\n";
    char buf[128];
    std::size_t id = 10;
    const auto point = [&](std::size_t r, std::size_t c) {
        // Id 10 is the pole at r = 0 and 11 the one at r = rows; ring r starts at 12 + (r - 1) *
        // columns. The modulo wraps the last column onto the first, which closes the shell: with
        // 200 columns, point(2, 200) is 212, the same as point(2, 0).
        return 10 + (r == 0 ? 0 : r == rows ? 1 : 2 + (r - 1) * columns + c % columns);
    };
    const double pi = std::acos(-1.0);
    const auto emit_point = [&](double theta, double phi) {
        std::snprintf(buf, sizeof buf, "#%zu=IFCCARTESIANPOINT((%.6f,%.6f,%.6f));\n", id++,
                      std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                      std::cos(theta));
        s += buf;
    };
    emit_point(0, 0);
    emit_point(pi, 0);
    for (std::size_t r = 1; r < rows; ++r)
        for (std::size_t c = 0; c < columns; ++c)
            emit_point(pi * double(r) / double(rows), 2 * pi * double(c) / double(columns));
    std::string faces;
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < columns; ++c) {
            // The order a, b, d, e goes away from the first pole and then towards growing phi,
            // which is counter-clockwise seen from outside, so the faces wind outward.
            const std::size_t a = point(r, c), b = point(r + 1, c), d = point(r + 1, c + 1),
                              e = point(r, c + 1);
            // On the first row a and e are both the pole, and on the last row b and d are, so one
            // of the pair is dropped to avoid a repeated vertex in the loop.
            if (r == 0)
                std::snprintf(buf, sizeof buf, "#%zu=IFCPOLYLOOP((#%zu,#%zu,#%zu));\n", id, a, b,
                              d);
            else if (r + 1 == rows)
                std::snprintf(buf, sizeof buf, "#%zu=IFCPOLYLOOP((#%zu,#%zu,#%zu));\n", id, a, b,
                              e);
            else
                std::snprintf(buf, sizeof buf, "#%zu=IFCPOLYLOOP((#%zu,#%zu,#%zu,#%zu));\n", id, a,
                              b, d, e);
            s += buf;
            // Each cell uses three ids: loop at id, bound at id + 1, face at id + 2. The shell
            // lists the last one, and id moves on by three only after all of them are written.
            std::snprintf(buf, sizeof buf,
                          "#%zu=IFCFACEOUTERBOUND(#%zu,.T.);\n#%zu=IFCFACE((#%zu));\n", id + 1, id,
                          id + 2, id + 1);
            s += buf;
            faces += (faces.empty() ? "#" : ",#") + std::to_string(id + 2);
            id += 3;
        }
    s += "#1=IFCCLOSEDSHELL((" + faces + "));\n#2=IFCFACETEDBREP(#1);\n";
    return s + "ENDSEC;\nEND-ISO-10303-21;\n";
}

double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

int run(std::span<const std::string> args) {
    std::string text;
    if (args.empty()) {
        text = shell_file(100, 200);
    } else {
        std::ifstream in(args[0], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "faceted-brep: cannot read %s\n", args[0].c_str());
            return 1;
        }
        std::stringstream ss;
        ss << in.rdbuf();
        text = ss.str();
    }
    // 0: every faceted B-rep of the file (express ids start at 1).
    const std::uint32_t only = args.size() > 1 ? std::uint32_t(std::stoul(args[1])) : 0;
    core::EntityDecoder decoder(text);
    decoder.build_index();
    std::vector<core::DecodedEntity> items;
    core::parser::EntityScanner scanner(text);
    while (const auto record = scanner.next_entity()) {
        // An explicit id selects its record whatever the keyword; the keyword filter applies only
        // when no id is given.
        if (only != 0 ? record->id != only
                      : record->keyword != "IFCFACETEDBREP" &&
                            record->keyword != "IFCFACETEDBREPWITHVOIDS")
            continue;
        if (auto item = decoder.decode_by_id(record->id)) items.push_back(std::move(*item));
    }
    if (items.empty()) {
        std::fputs("faceted-brep: no faceted B-rep found\n", stderr);
        return 1;
    }
    processors::FacetedBrepProcessor processor;
    const core::IfcSchema schema;
    std::size_t faces = 0, triangles = 0;
    std::vector<FacetedBrepPlan> plans;
    for (const auto& item : items) {
        auto plan = processors::faceted_plan::lower(item, decoder, std::nullopt);
        // Items that don't lower are left out of the plans and the face count but still count as
        // items in the output.
        if (!plan) continue;
        faces += plan->faces.size();
        plans.push_back(std::move(*plan));
    }
    double best_total = 1e300, best_eval = 1e300, best_serial = 1e300;
    for (int round = 0; round < 5; ++round) {
        auto t0 = Clock::now();
        // Starts again in each round, so triangles ends up as the total of one round and not of
        // all five.
        std::size_t count = 0;
        for (const auto& item : items) {
            const auto mesh =
                processor.process(item, decoder, schema, tessellation::TessellationQuality::Medium);
            if (mesh) count += mesh->triangle_count();
        }
        best_total = std::min(best_total, since(t0));
        triangles = count;
        t0 = Clock::now();
        for (const auto& plan : plans) (void)FacetedBrepPlan(plan).evaluate();
        best_eval = std::min(best_eval, since(t0));
        // The inner clock starts inside the callback, so setting up the thread limit isn't part of
        // the single-thread time.
        core::worker_pool::with_thread_limit(1, [&] {
            const auto t1 = Clock::now();
            for (const auto& plan : plans) (void)FacetedBrepPlan(plan).evaluate();
            best_serial = std::min(best_serial, since(t1));
        });
    }
    std::printf("faceted_brep_items: %zu\n", items.size());
    std::printf("faceted_brep_faces: %zu\n", faces);
    std::printf("faceted_brep_triangles: %zu\n", triangles);
    std::printf("faceted_brep_process_ms: %.3f\n", best_total * 1e3);
    // All three rates divide the triangle count of the full process() pass, including the two that
    // time evaluation alone; 40000 triangles in a best time of 0.02 s print as 2000000.
    std::printf("faceted_brep_process_triangles_per_s: %.0f\n", double(triangles) / best_total);
    // Evaluation timings include copying each plan, as the program's owned plans are consumed.
    std::printf("faceted_brep_evaluate_ms: %.3f\n", best_eval * 1e3);
    std::printf("faceted_brep_evaluate_triangles_per_s: %.0f\n", double(triangles) / best_eval);
    std::printf("faceted_brep_evaluate_1_thread_triangles_per_s: %.0f\n",
                double(triangles) / best_serial);
    return 0;
}

const tessik::bench::BenchRegistration REGISTRATION{
    "faceted-brep",
    "faceted-brep [FILE [ID]]: triangles per second of faceted B-reps (lowering and evaluation)",
    run};

} // namespace
