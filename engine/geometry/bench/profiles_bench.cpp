// tessik-bench profiles: parametric profiles built per second and prisms extruded per second
// for the common section types at Medium quality, and profile definition records read into
// regions per second by the profile reader (decoder cache warm, as in a model run).
#include "bench_registry.hpp"
#include "profiles/parametric.hpp"
#include "sweeps/extrusion.hpp"
#include "tessik/geometry/profile.hpp"

#include <chrono>
#include <cstdio>
#include <string>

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
    // The clock is read once per 64 steps, so its cost hardly weighs on very short steps. The
    // batch under way is finished even when the time is up: ten batches in 0.31 s give 640 / 0.31,
    // about 2065 per second.
    std::size_t runs = 0;
    const auto start = Clock::now();
    double seconds = 0;
    do {
        for (int i = 0; i < 64; ++i) {
            // One failing step abandons the measurement. Since a real rate is positive, callers
            // can test for a value below zero.
            if (!step()) return -1;
            ++runs;
        }
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    } while (seconds < 0.3);
    return static_cast<double>(runs) / seconds;
}

// One small model holding the common profile records; each is read by id and turned into
// regions by a processor reset before every read.
int from_records() {
    // The ids in the table below are the # numbers of this text, so the two must change together.
    // Record 1 is placed at (2500, 135), half its size, which puts a corner at the origin. Record
    // 15 combines 1 and 4, and record 16 turns the section of 4 so that its x axis points along y,
    // moving it to that same point.
    const std::string bytes =
        "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
        "FILE_NAME('b.ifc','',(''),(''),'','','');\nFILE_SCHEMA(('IFC4X3'));\nENDSEC;\nDATA;\n"
        "#1=IFCRECTANGLEPROFILEDEF(.AREA.,$,#2,5000.,270.);\n"
        "#2=IFCAXIS2PLACEMENT2D(#3,$);\n#3=IFCCARTESIANPOINT((2500.,135.));\n"
        "#4=IFCISHAPEPROFILEDEF(.AREA.,'IPE200',$,100.,200.,5.6,8.5,12.,$,$);\n"
        "#5=IFCCIRCLEHOLLOWPROFILEDEF(.AREA.,$,$,150.,10.);\n"
        "#6=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#7);\n"
        "#7=IFCPOLYLINE((#8,#9,#10,#11,#8));\n#8=IFCCARTESIANPOINT((0.,0.));\n"
        "#9=IFCCARTESIANPOINT((4000.,0.));\n#10=IFCCARTESIANPOINT((4000.,3000.));\n"
        "#11=IFCCARTESIANPOINT((0.,3000.));\n"
        "#12=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#13);\n"
        "#13=IFCINDEXEDPOLYCURVE(#14,(IFCLINEINDEX((1,2)),IFCARCINDEX((2,3,4)),"
        "IFCLINEINDEX((4,5)),IFCARCINDEX((5,6,1))),.F.);\n"
        "#14=IFCCARTESIANPOINTLIST2D(((0.,0.),(1000.,0.),(1400.,2000.),(1000.,4000.),(0.,4000.),"
        "(-400.,2000.)),$);\n"
        "#15=IFCCOMPOSITEPROFILEDEF(.AREA.,$,(#1,#4),$);\n"
        "#16=IFCDERIVEDPROFILEDEF(.AREA.,$,#4,#17,$);\n"
        "#17=IFCCARTESIANTRANSFORMATIONOPERATOR2D(#18,$,#3,$);\n#18=IFCDIRECTION((0.,1.));\n"
        "ENDSEC;\nEND-ISO-10303-21;\n";
    const struct {
        const char* name;
        std::uint32_t id;
    } records[] = {
        {"rectangle", 1}, {"i_shape", 4},         {"circle_hollow", 5}, {"polyline", 6},
        {"arcs", 12},     {"composite_pair", 15}, {"derived", 16},
    };
    // Shared by all the records, so entities decoded for one remain available to the next.
    tessik::core::EntityDecoder decoder(bytes);
    ProfileProcessor processor;
    for (const auto& r : records) {
        // A first decode outside the timing: it reports a bad record with the decoder's own
        // message and has the entity decoded before the rate is measured.
        const auto entity = decoder.decode_by_id(r.id);
        if (!entity) {
            std::fprintf(stderr, "tessik-bench profiles: record %s: %s\n", r.name,
                         entity.error().message().c_str());
            return 1;
        }
        // The step covers the lookup by id, the processor reset and the reading of the regions, so
        // the printed rate includes all three.
        const double per_second = rate([&] {
            auto e = decoder.decode_by_id(r.id);
            if (!e) return false;
            processor.reset(TessellationQuality::Medium);
            return processor.regions_with_depth(*e, decoder, 0, false).has_value();
        });
        if (per_second < 0) {
            std::fprintf(stderr, "tessik-bench profiles: record %s failed\n", r.name);
            return 1;
        }
        std::printf("records_%s_per_second: %.0f\n", r.name, per_second);
    }
    return 0;
}

// Measures the parametric shapes first and the records last, whose result becomes the exit code. A
// shape that fails ends the run with 1 before any record is read.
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
        // Just the success of each build is kept; the profile itself is thrown away, so the rate
        // covers construction from the parameters.
        const double profiles =
            rate([&] { return build(s.params, TessellationQuality::Medium).has_value(); });
        const Profile2D region = *build(s.params, TessellationQuality::Medium);
        // The direction leans 0.1 in x for each unit in z, so the prisms are slanted rather than
        // upright. The shear is worked out once, outside the timed step.
        const auto shear = extrusion::direction_shear({0.1, 0, 1});
        const double prisms =
            rate([&] { return extrusion::extrude_profile(region, shear, 3000).has_value(); });
        if (profiles < 0 || prisms < 0) {
            std::fprintf(stderr, "tessik-bench profiles: %s failed\n", s.name);
            return 1;
        }
        // Counts the points of the outer boundary; those of a hole, as in the hollow shapes, are
        // not included.
        std::printf("profiles_%s_points: %zu\n", s.name, region.outer.size());
        std::printf("profiles_%s_per_second: %.0f\n", s.name, profiles);
        std::printf("extrusions_%s_per_second: %.0f\n", s.name, prisms);
    }
    return from_records();
}

// A namespace-scope object: constructing it hands over the command name, the help text and the
// entry point, and nothing else here refers to run.
const tessik::bench::BenchRegistration
    REGISTRATION("profiles",
                 "(no arguments): parametric profiles and extruded prisms per second for the "
                 "common section types",
                 run);

} // namespace
