// tessik-bench curves [REPEATS]: points per second of the common curve samplers (full circles in
// 2D and 3D, trimmed conic arcs, indexed poly-curves with arcs, curve segments and B-splines),
// and of the dispatch over decoded records (a composite curve of a polyline, a trimmed circle and
// an indexed poly-curve with arcs, through both dispatchers; records cached after the first call).
#include "bench_registry.hpp"
#include "curve_segment.hpp"
#include "profiles/bspline.hpp"
#include "profiles/curves.hpp"
#include "profiles/curves_2d.hpp"
#include "profiles/curves_3d.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>

namespace {

namespace c2 = tessik::geometry::profiles::curves_2d;
namespace c3 = tessik::geometry::profiles::curves_3d;
namespace bs = tessik::geometry::profiles::bspline;
namespace seg = tessik::geometry::curve_segment;
namespace curves = tessik::geometry::profiles::curves;
using Q = tessik::geometry::tessellation::TessellationQuality;
using tessik::geometry::Vec2d;
using tessik::geometry::Vec3d;

// Hands the iteration number to sample, so that a case can vary its input from call to call, and
// adds up the returned point counts. A measured time of zero prints a rate of 0 rather than
// dividing by it.
template <class F>
void measure(const char* name, std::size_t repeats, F&& sample) {
    std::size_t points = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < repeats; ++i) points += sample(i);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%s_points: %zu\n", name, points);
    std::printf("%s_points_per_second: %.0f\n", name, s > 0 ? double(points) / s : 0.0);
}

int run(std::span<const std::string> args) {
    const std::size_t repeats = args.empty() ? 200000 : std::strtoull(args[0].c_str(), nullptr, 10);
    const double pi = std::numbers::pi;
    // The first argument runs through 1 to 7, so that successive calls do not repeat one and the
    // same input.
    measure("circle_2d", repeats, [](std::size_t i) {
        return c2::full_conic_points(1.0 + double(i % 7), 2.0, {}, Q::Medium).size();
    });
    measure("circle_3d", repeats, [](std::size_t i) {
        return c3::circle_points({}, 1.0 + double(i % 7), Q::High).size();
    });
    // The end angle cycles through a third of pi, two thirds and pi, which mixes short and long
    // arcs in one figure.
    measure("trimmed_arc_2d", repeats, [pi](std::size_t i) {
        return c2::trimmed_conic_points({}, 2.0, 2.0, 0.0, pi * double(1 + i % 3) / 3.0, false, 1.0,
                                        Q::Medium)
            .size();
    });
    // Here the end angle cycles through pi / 2, pi and 3 pi / 2, with unequal radii of 3 and 1.
    measure("conic_arc_3d", repeats, [pi](std::size_t i) {
        return c3::conic_arc_points({}, 3.0, 1.0, 0.0, pi * double(1 + i % 3) / 2.0, 1.0, Q::Medium)
            .size();
    });
    // A slab 1000 wide and 4000 high whose sides bulge out by 400 at mid-height. The bulge points
    // 2 and 5 are the middle points of the two arcs.
    const std::vector<Vec2d> slab{{0, 0},       {1000, 0}, {1400, 2000},
                                  {1000, 4000}, {0, 4000}, {-400, 2000}};
    // The flag marks an arc through three points; the others are lines. Indices start at 0 here,
    // and the last arc ends at point 0, which closes the outline.
    const std::optional<std::vector<c2::IndexedSegment>> segs{
        {{false, {0, 1}}, {true, {1, 2, 3}}, {false, {3, 4}}, {true, {4, 5, 0}}}};
    measure("indexed_poly_curve_2d", repeats, [&](std::size_t) {
        return c2::indexed_poly_curve(slab, segs, Q::Medium, 0.001).size();
    });
    const seg::Parent clothoid = *seg::Parent::clothoid(60.0);
    // This case runs a twentieth of the repeats, 10001 by default. The added 1 keeps at least one
    // call when the division gives 0.
    measure("clothoid_segment", repeats / 20 + 1, [&](std::size_t i) {
        return seg::sample_placed_segment({}, 0.0, clothoid, double(i % 5), 50.0).size();
    });
    // Distinct knots with their multiplicities: 4 + 1 + 1 + 1 + 4 = 11, which is what seven
    // control points of degree 3 need (7 + 3 + 1).
    const std::vector<double> knots{0, 1, 2, 3, 4};
    const std::vector<std::uint32_t> mult{4, 1, 1, 1, 4};
    const auto curve = bs::make_curve(
        3, {{0, 0, 0}, {1, 2, 0}, {2, 3, 1}, {4, 1, 0}, {5, 0, 2}, {6, 2, 1}, {7, 0, 0}}, knots,
        mult);
    // Checked once before timing, as the sampler below dereferences the curve in each call.
    if (!curve) return 1;
    measure("bspline_cubic", repeats,
            [&](std::size_t) { return bs::sample(*curve, Q::Medium).size(); });

    // A slab-like outline in millimetres: a polyline edge, a trimmed quarter circle and an
    // indexed poly-curve with an arc, joined by one composite curve.
    const std::string model = R"(ISO-10303-21;
HEADER;
FILE_SCHEMA(('IFC4X3_ADD2'));
ENDSEC;
DATA;
#1=IFCCARTESIANPOINT((0.,0.));
#2=IFCCARTESIANPOINT((1000.,0.));
#3=IFCPOLYLINE((#1,#2));
#4=IFCCARTESIANPOINT((1000.,1000.));
#5=IFCAXIS2PLACEMENT2D(#4,$);
#6=IFCCIRCLE(#5,1000.);
#7=IFCTRIMMEDCURVE(#6,(IFCPARAMETERVALUE(-1.5707963267948966)),(IFCPARAMETERVALUE(0.)),.T.,.PARAMETER.);
#8=IFCCARTESIANPOINTLIST2D(((2000.,1000.),(1000.,2414.2135623730951),(0.,1000.),(0.,0.)),$);
#9=IFCINDEXEDPOLYCURVE(#8,(IFCARCINDEX((1,2,3)),IFCLINEINDEX((3,4))),.F.);
#10=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#3);
#11=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#7);
#12=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#9);
#13=IFCCOMPOSITECURVE((#10,#11,#12),.F.);
ENDSEC;
END-ISO-10303-21;
)";
    // The pieces of the model join end to end. The line reaches (1000, 0), where the circle about
    // (1000, 1000) with radius 1000 starts at angle -pi / 2. At angle 0 it reaches (2000, 1000),
    // the first point of the indexed curve, whose last point (0, 0) is the start of the line.
    tessik::core::EntityDecoder decoder(model);
    // Seeded before anything is decoded: 0.001 for lengths in millimetres and 1.0 for angles, as
    // the trims are written in radians.
    decoder.seed_unit_scales(0.001, 1.0);
    // Record 13 is the composite curve and record 9 the indexed poly-curve inside it. Both are
    // decoded before the clock starts, and the bench stops with 1 if either is absent.
    auto composite = decoder.decode_by_id(13);
    auto poly = decoder.decode_by_id(9);
    if (!composite || !poly) return 1;
    measure("dispatch_composite_2d", repeats / 10 + 1, [&](std::size_t) {
        // Each call starts with a full visit budget, so visits spent in one repeat cannot cut the
        // next one short.
        std::uint32_t budget = curves::CURVE_VISIT_BUDGET;
        auto p = curves::process_curve_with_depth(budget, Q::Medium, *composite, decoder, 0);
        return p ? p->size() : 0;
    });
    // The same composite record goes through the second dispatcher with equal quality and repeats,
    // so the two rates can be compared.
    measure("dispatch_composite_3d", repeats / 10 + 1, [&](std::size_t) {
        std::uint32_t budget = curves::CURVE_VISIT_BUDGET;
        auto p = curves::get_curve_points_with_depth(budget, Q::Medium, *composite, decoder, 0);
        return p ? p->size() : 0;
    });
    // The indexed curve alone, without the composite around it, shows how much of the first
    // dispatch figure belongs to this one piece. A call without a result adds 0 points.
    measure("dispatch_indexed_poly_curve_2d", repeats / 10 + 1, [&](std::size_t) {
        std::uint32_t budget = curves::CURVE_VISIT_BUDGET;
        auto p = curves::process_curve_with_depth(budget, Q::Medium, *poly, decoder, 0);
        return p ? p->size() : 0;
    });
    return 0;
}

const tessik::bench::BenchRegistration REGISTRATION{"curves", "curves [REPEATS]", run};

} // namespace
