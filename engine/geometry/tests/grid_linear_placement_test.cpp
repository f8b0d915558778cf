// Grid and linear placement frames: the crossing of offset grid axes and the point at a distance
// along a basis curve, from small records and from the sample models (columns on a grid, a
// signal along a railway alignment, a segmented reference curve, a road of faceted solids).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>

#include "alignment/alignment.hpp"
#include "alignment/axis.hpp"
#include "curve_fixtures.hpp"
#include "mesh_expectations.hpp"
#include "placement/chain.hpp"
#include "placement/grid.hpp"
#include "placement/linear.hpp"
#include "sample_products.hpp"
#include "tessik/geometry/router/router.hpp"
#include "test_support.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using placement::Matrix;
using placement::PlacementError;
using placement::Vec3;
using tessik::test::CurveModel;

Vec3 column(const Matrix& m, int c) {
    return {m.at(0, c), m.at(1, c), m.at(2, c)};
}

void expect_near(const Vec3& a, const Vec3& b, double tolerance = 1e-9) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tolerance) << i;
}

std::string message_of(const placement::PlacementResult<Matrix>& r) {
    return r ? std::string("no error") : r.error().message();
}

// Each record fails with its message and is the one record refused.
struct Refusal {
    std::uint32_t id;
    std::string message;
};
template <class Frame>
void expect_refusals(CurveModel& model, Frame frame, const std::vector<Refusal>& cases) {
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.id);
        const std::size_t refused = model.decoder().refused_records();
        EXPECT_EQ(message_of(frame(model, c.id)), c.message);
        EXPECT_EQ(model.decoder().refused_records(), refused + 1);
    }
}

// ---- grid placements

// Axis A along +x through the origin, axis B along +y through (5, 0), axis C parallel to A,
// axis D along B reversed; intersections by the caller.
std::string grid_records(const std::string& extra) {
    return "#1=IFCCARTESIANPOINT((0.,0.));\n"
           "#2=IFCCARTESIANPOINT((10.,0.));\n"
           "#3=IFCCARTESIANPOINT((5.,-5.));\n"
           "#4=IFCCARTESIANPOINT((5.,5.));\n"
           "#5=IFCCARTESIANPOINT((0.,3.));\n"
           "#6=IFCCARTESIANPOINT((10.,3.));\n"
           "#10=IFCPOLYLINE((#1,#2));\n"
           "#11=IFCPOLYLINE((#3,#4));\n"
           "#12=IFCPOLYLINE((#5,#6));\n"
           "#20=IFCGRIDAXIS('A',#10,.T.);\n"
           "#21=IFCGRIDAXIS('B',#11,.T.);\n"
           "#22=IFCGRIDAXIS('C',#12,.T.);\n"
           "#23=IFCGRIDAXIS('D',#11,.F.);\n"
           "#24=IFCGRIDAXIS('E',#1,.T.);\n"
           "#40=IFCDIRECTION((0.,1.));\n" +
           extra;
}

placement::PlacementResult<Matrix> grid_frame(CurveModel& model, std::uint32_t placement_id) {
    const core::DecodedEntity placement = model.entity(placement_id);
    placement::chain_walk::GridCtx ctx;
    ctx.positions = placement::chain_walk::grid_positions(core::SchemaVersion::Ifc4x3);
    auto target = model.decoder().resolve_optional(placement, 1);
    if (target && *target &&
        (*target)->ifc_type == core::IfcType(core::IfcType::IfcVirtualGridIntersection))
        ctx.intersection = **target;
    return placement::grid::local_frame(placement, ctx, model.decoder());
}

TEST(GridPlacement, FramesAtOffsetAxisCrossings) {
    CurveModel model(grid_records("#30=IFCVIRTUALGRIDINTERSECTION((#20,#21),$);\n"
                                  "#31=IFCVIRTUALGRIDINTERSECTION((#20,#21),(1.,2.,3.));\n"
                                  "#32=IFCVIRTUALGRIDINTERSECTION((#20,#23),(1.,2.,3.));\n"
                                  "#33=IFCVIRTUALGRIDINTERSECTION((#21,#20),(0.,0.));\n"
                                  "#34=IFCVIRTUALGRIDINTERSECTION((#22,#21),(0.,0.));\n"
                                  "#50=IFCGRIDPLACEMENT($,#30,$);\n"
                                  "#51=IFCGRIDPLACEMENT($,#31,$);\n"
                                  "#52=IFCGRIDPLACEMENT($,#32,$);\n"
                                  "#53=IFCGRIDPLACEMENT($,#30,#40);\n"
                                  "#54=IFCGRIDPLACEMENT($,#30,#33);\n"
                                  "#55=IFCGRIDPLACEMENT($,#30,#34);\n"));
    struct Case {
        std::uint32_t id;
        Vec3 origin;
        Vec3 x;
    };
    // Offsets move each axis along its left normal; SameSense false flips that normal; the
    // direction may name a second intersection, and one at the same point keeps the grid's X.
    for (const Case c : {Case{50, {5, 0, 0}, {1, 0, 0}}, Case{51, {3, 1, 3}, {1, 0, 0}},
                         Case{52, {7, 1, 3}, {1, 0, 0}}, Case{53, {5, 0, 0}, {0, 1, 0}},
                         Case{54, {5, 0, 0}, {1, 0, 0}}, Case{55, {5, 0, 0}, {0, 1, 0}}}) {
        SCOPED_TRACE(c.id);
        const auto frame = grid_frame(model, c.id);
        ASSERT_TRUE(frame) << message_of(frame);
        expect_near(column(*frame, 3), c.origin);
        expect_near(column(*frame, 0), c.x);
        expect_near(column(*frame, 1), {-c.x[1], c.x[0], 0.0});
        expect_near(column(*frame, 2), {0, 0, 1});
    }
}

TEST(GridPlacement, OffsetsAlongPerpendicularAxes) {
    // Axes along +X (first) and +Y (second) through the origin: offsets (1, 2, 3) give (-2, 1, 3).
    CurveModel model("#1=IFCCARTESIANPOINT((0.,0.));\n"
                     "#2=IFCCARTESIANPOINT((10.,0.));\n"
                     "#3=IFCCARTESIANPOINT((0.,10.));\n"
                     "#10=IFCPOLYLINE((#1,#2));\n"
                     "#11=IFCPOLYLINE((#1,#3));\n"
                     "#20=IFCGRIDAXIS('1',#10,.T.);\n"
                     "#21=IFCGRIDAXIS('A',#11,.T.);\n"
                     "#22=IFCGRIDAXIS('B',#11,.F.);\n"
                     "#30=IFCVIRTUALGRIDINTERSECTION((#20,#21),(1.,2.,3.));\n"
                     "#31=IFCVIRTUALGRIDINTERSECTION((#20,#22),(1.,2.,3.));\n"
                     "#50=IFCGRIDPLACEMENT($,#30,$);\n"
                     "#51=IFCGRIDPLACEMENT($,#31,$);\n");
    const auto a = grid_frame(model, 50);
    ASSERT_TRUE(a) << message_of(a);
    expect_near(column(*a, 3), {-2, 1, 3});
    const auto b = grid_frame(model, 51);
    ASSERT_TRUE(b) << message_of(b);
    expect_near(column(*b, 3), {2, 1, 3});
}

TEST(GridPlacement, UnresolvableIntersectionsAreRefused) {
    CurveModel model(grid_records("#30=IFCVIRTUALGRIDINTERSECTION((#20,#22),$);\n"
                                  "#31=IFCVIRTUALGRIDINTERSECTION((#20,#21),(1.));\n"
                                  "#32=IFCVIRTUALGRIDINTERSECTION((#20,#21),(1.,'x'));\n"
                                  "#33=IFCVIRTUALGRIDINTERSECTION((#20,#24),$);\n"
                                  "#34=IFCVIRTUALGRIDINTERSECTION((#20),$);\n"
                                  "#35=IFCVIRTUALGRIDINTERSECTION((#20,#21),$);\n"
                                  "#50=IFCGRIDPLACEMENT($,#30,$);\n"
                                  "#51=IFCGRIDPLACEMENT($,#31,$);\n"
                                  "#52=IFCGRIDPLACEMENT($,#32,$);\n"
                                  "#53=IFCGRIDPLACEMENT($,#33,$);\n"
                                  "#54=IFCGRIDPLACEMENT($,#34,$);\n"
                                  "#55=IFCGRIDPLACEMENT($,$,$);\n"
                                  "#56=IFCGRIDPLACEMENT($,#35,#1);\n"
                                  "#57=IFCGRIDPLACEMENT($,#35,#30);\n"));
    // Parallel axes, malformed offsets, an axis curve that cannot be sampled, one axis only.
    expect_refusals(model, grid_frame,
                    {{50, "#50: missing a resolvable grid intersection"},
                     {51, "#51: missing a resolvable grid intersection"},
                     {52, "#52: missing a resolvable grid intersection"},
                     {53, "#53: missing a resolvable grid intersection"},
                     {54, "#54: missing a resolvable grid intersection"},
                     {55, "#55: missing PlacementLocation"},
                     {56, "#1: unsupported placement record IfcCartesianPoint"},
                     {57, "#30: missing a resolvable grid intersection"}});
}

// ---- linear placements

std::string linear_records(const std::string& extra) {
    return "#1=IFCCARTESIANPOINT((0.,0.,0.));\n"
           "#2=IFCCARTESIANPOINT((10.,0.,0.));\n"
           "#3=IFCCARTESIANPOINT((10.,10.,0.));\n"
           "#4=IFCCARTESIANPOINT((0.,0.,10.));\n"
           "#10=IFCPOLYLINE((#1,#2,#2,#3));\n"
           "#11=IFCPOLYLINE((#1,#4));\n"
           "#20=IFCDIRECTION((0.,0.,1.));\n"
           "#21=IFCDIRECTION((0.,1.,0.));\n"
           "#22=IFCDIRECTION((0.,0.,0.));\n"
           "#23=IFCCARTESIANPOINT((7.,8.,9.));\n"
           "#24=IFCAXIS2PLACEMENT3D(#23,$,$);\n"
           "#25=IFCDIRECTION((1.,0.,0.));\n" +
           extra;
}

placement::PlacementResult<Matrix> linear_frame(CurveModel& model, std::uint32_t id) {
    return placement::linear::local_frame(model.entity(id), model.decoder());
}

TEST(LinearPlacement, PointsAlongAPolyline) {
    CurveModel model(
        linear_records("#30=IFCPOINTBYDISTANCEEXPRESSION(IFCLENGTHMEASURE(5.),1.,2.,$,#10);\n"
                       "#31=IFCPOINTBYDISTANCEEXPRESSION(IFCLENGTHMEASURE(15.),1.,0.,0.5,#10);\n"
                       "#32=IFCPOINTBYDISTANCEEXPRESSION(IFCLENGTHMEASURE(40.),0.,0.,0.,#10);\n"
                       "#33=IFCPOINTBYDISTANCEEXPRESSION(-3.,0.,0.,0.,#10);\n"
                       "#34=IFCPOINTBYDISTANCEEXPRESSION(4,0.,0.,0.,#11);\n"
                       "#35=IFCPOINTBYDISTANCEEXPRESSION(5.,1.,2.,$,#10);\n"
                       "#40=IFCAXIS2PLACEMENTLINEAR(#30,$,$);\n"
                       "#41=IFCAXIS2PLACEMENTLINEAR(#31,$,$);\n"
                       "#42=IFCAXIS2PLACEMENTLINEAR(#32,$,$);\n"
                       "#43=IFCAXIS2PLACEMENTLINEAR(#33,$,$);\n"
                       "#44=IFCAXIS2PLACEMENTLINEAR(#34,$,$);\n"
                       "#45=IFCAXIS2PLACEMENTLINEAR(#35,#20,#21);\n"
                       "#50=IFCLINEARPLACEMENT($,#40,$);\n"
                       "#51=IFCLINEARPLACEMENT($,#41,$);\n"
                       "#52=IFCLINEARPLACEMENT($,#42,$);\n"
                       "#53=IFCLINEARPLACEMENT($,#43,$);\n"
                       "#54=IFCLINEARPLACEMENT($,#44,$);\n"
                       "#55=IFCLINEARPLACEMENT($,#45,$);\n"
                       "#56=IFCLINEARPLACEMENT($,#40,#24);\n"));
    struct Case {
        std::uint32_t id;
        Vec3 origin;
        Vec3 x;
        Vec3 y;
    };
    // Offsets follow the curve frame (lateral to the left); the repeated point is skipped; past
    // the end the last point with the last edge's tangent, before the start the first point; a
    // vertical tangent falls back to the world axes; Axis and RefDirection turn the frame about
    // the curve frame; a CartesianPosition wins over the rest.
    for (const Case& c :
         {Case{50, {5, 1, 2}, {1, 0, 0}, {0, 1, 0}}, Case{51, {9, 5.5, 0}, {0, 1, 0}, {-1, 0, 0}},
          Case{52, {10, 10, 0}, {0, 1, 0}, {-1, 0, 0}}, Case{53, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
          Case{54, {0, 0, 4}, {1, 0, 0}, {0, 1, 0}}, Case{55, {5, 1, 2}, {0, 1, 0}, {-1, 0, 0}},
          Case{56, {7, 8, 9}, {1, 0, 0}, {0, 1, 0}}}) {
        SCOPED_TRACE(c.id);
        const auto frame = linear_frame(model, c.id);
        ASSERT_TRUE(frame) << message_of(frame);
        expect_near(column(*frame, 3), c.origin);
        expect_near(column(*frame, 0), c.x);
        expect_near(column(*frame, 1), c.y);
    }
}

TEST(LinearPlacement, UnreadableRecordsAreRefused) {
    CurveModel model(linear_records("#30=IFCPOINTBYDISTANCEEXPRESSION('x',0.,0.,0.,#10);\n"
                                    "#31=IFCPOINTBYDISTANCEEXPRESSION(1.,'x',0.,0.,#10);\n"
                                    "#32=IFCPOINTBYDISTANCEEXPRESSION(1.,0.,.T.,0.,#10);\n"
                                    "#33=IFCPOINTBYDISTANCEEXPRESSION(1.,0.,0.,'x',#10);\n"
                                    "#34=IFCPOINTBYDISTANCEEXPRESSION(1.,0.,0.,0.,$);\n"
                                    "#35=IFCPOINTBYDISTANCEEXPRESSION(1.,0.,0.,0.,#10);\n"
                                    "#40=IFCAXIS2PLACEMENTLINEAR(#30,$,$);\n"
                                    "#41=IFCAXIS2PLACEMENTLINEAR(#31,$,$);\n"
                                    "#42=IFCAXIS2PLACEMENTLINEAR(#32,$,$);\n"
                                    "#43=IFCAXIS2PLACEMENTLINEAR(#33,$,$);\n"
                                    "#44=IFCAXIS2PLACEMENTLINEAR(#34,$,$);\n"
                                    "#45=IFCAXIS2PLACEMENTLINEAR(#35,#22,$);\n"
                                    "#46=IFCAXIS2PLACEMENTLINEAR($,$,$);\n"
                                    "#47=IFCAXIS2PLACEMENTLINEAR(#1,$,$);\n"
                                    "#48=IFCAXIS2PLACEMENTLINEAR(#35,#25,#25);\n"
                                    "#50=IFCLINEARPLACEMENT($,#40,$);\n"
                                    "#51=IFCLINEARPLACEMENT($,#41,$);\n"
                                    "#52=IFCLINEARPLACEMENT($,#42,$);\n"
                                    "#53=IFCLINEARPLACEMENT($,#43,$);\n"
                                    "#54=IFCLINEARPLACEMENT($,#44,$);\n"
                                    "#55=IFCLINEARPLACEMENT($,#45,$);\n"
                                    "#56=IFCLINEARPLACEMENT($,#46,$);\n"
                                    "#57=IFCLINEARPLACEMENT($,#47,$);\n"
                                    "#58=IFCLINEARPLACEMENT($,$,$);\n"
                                    "#59=IFCLINEARPLACEMENT($,#24,$);\n"
                                    "#60=IFCLINEARPLACEMENT($,#48,$);\n"));
    expect_refusals(model, linear_frame,
                    {{50, "#30: missing a readable DistanceAlong"},
                     {51, "#31: missing a readable OffsetLateral"},
                     {52, "#32: missing a readable OffsetVertical"},
                     {53, "#33: missing a readable OffsetLongitudinal"},
                     {54, "#34: missing BasisCurve"},
                     {55, "#45: missing a non-zero linear direction"},
                     {56, "#46: missing Location"},
                     {57, "#1: unsupported placement record IfcCartesianPoint"},
                     {58, "#58: missing a resolvable CartesianPosition or RelativePlacement"},
                     {59, "#24: unsupported placement record IfcAxis2Placement3D"},
                     {60, "#48: missing a usable linear orientation"}});
}

TEST(LinearPlacement, OlderSchemasNeedTheirCartesianPosition) {
    // IFC4X1: (PlacementRelTo, PlacementMeasuredAlong, Distance, Orientation, CartesianPosition
    // at 3); without it there is nothing else to read.
    const std::string text = "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4X1'));\nENDSEC;\nDATA;\n"
                             "#1=IFCCARTESIANPOINT((1.,2.,3.));\n"
                             "#2=IFCAXIS2PLACEMENT3D(#1,$,$);\n"
                             "#3=IFCLINEARPLACEMENT($,$,$,#2);\n"
                             "#4=IFCLINEARPLACEMENT($,$,$,$);\n"
                             "ENDSEC;\nEND-ISO-10303-21;\n";
    core::EntityDecoder decoder(text);
    const auto with = placement::linear::local_frame(*decoder.decode_by_id(3), decoder);
    ASSERT_TRUE(with) << message_of(with);
    expect_near(column(*with, 3), {1, 2, 3});
    EXPECT_EQ(message_of(placement::linear::local_frame(*decoder.decode_by_id(4), decoder)),
              "#4: missing a resolvable CartesianPosition or RelativePlacement");
}

TEST(LinearPlacement, GradientCurvesAreEvaluatedAsAlignments) {
    // Base line of 100 along +x; one gradient line rising 0.5 from height 2.
    CurveModel model("#1=IFCCARTESIANPOINT((0.,0.));\n"
                     "#2=IFCCARTESIANPOINT((100.,0.));\n"
                     "#3=IFCPOLYLINE((#1,#2));\n"
                     "#4=IFCDIRECTION((1.,0.));\n"
                     "#5=IFCVECTOR(#4,1.);\n"
                     "#6=IFCLINE(#1,#5);\n"
                     "#7=IFCCARTESIANPOINT((0.,2.));\n"
                     "#8=IFCDIRECTION((2.,1.));\n"
                     "#9=IFCAXIS2PLACEMENT2D(#7,#8);\n"
                     "#10=IFCCURVESEGMENT(.CONTINUOUS.,#9,IFCLENGTHMEASURE(0.),"
                     "IFCLENGTHMEASURE(100.),#6);\n"
                     "#11=IFCGRADIENTCURVE((#10),.F.,#3,$);\n"
                     "#20=IFCPOINTBYDISTANCEEXPRESSION(IFCLENGTHMEASURE(50.),0.,0.,0.,#11);\n"
                     "#21=IFCPOINTBYDISTANCEEXPRESSION(IFCLENGTHMEASURE(500.),0.,0.,0.,#11);\n"
                     "#30=IFCAXIS2PLACEMENTLINEAR(#20,$,$);\n"
                     "#31=IFCAXIS2PLACEMENTLINEAR(#21,$,$);\n"
                     "#40=IFCLINEARPLACEMENT($,#30,$);\n"
                     "#41=IFCLINEARPLACEMENT($,#31,$);\n");
    // The distance is measured along the 3D curve: 50 of it is 50 / sqrt(1.25) in plan.
    const double k = std::sqrt(1.25);
    const auto along = linear_frame(model, 40);
    ASSERT_TRUE(along) << message_of(along);
    expect_near(column(*along, 3), {50.0 / k, 0.0, 2.0 + 25.0 / k}, 1e-6);
    expect_near(column(*along, 0), {1.0 / k, 0.0, 0.5 / k}, 1e-12);
    expect_near(column(*along, 1), {0.0, 1.0, 0.0}, 1e-12);
    // Past the end: evaluated at the end.
    const auto past = linear_frame(model, 41);
    ASSERT_TRUE(past) << message_of(past);
    expect_near(column(*past, 3), {100.0, 0.0, 52.0}, 1e-6);
}

// ---- sample models

struct ProductMeshes {
    std::size_t products = 0;
    std::vector<std::pair<std::uint32_t, Mesh>> meshes;
    std::vector<std::string> failures;
};

ProductMeshes mesh_all(const std::string& text, core::EntityDecoder& decoder,
                       std::string_view keyword = {}) {
    router::GeometryRouter router = router::GeometryRouter::with_scale(decoder.length_unit_scale());
    ProductMeshes out;
    for (const auto& product : tessik::test::products_of(decoder, text)) {
        if (!keyword.empty() && product.ifc_type.name() != keyword) continue;
        ++out.products;
        auto parts = router.process_element_parts(product, decoder);
        if (!parts) {
            out.failures.push_back("#" + std::to_string(product.id) + ": " +
                                   parts.error().message());
            continue;
        }
        Mesh merged;
        for (const Mesh& part : *parts) merged.merge(part);
        out.meshes.emplace_back(product.id, std::move(merged));
    }
    return out;
}

TEST(GridPlacementSamples, ColumnsStandAtTheirGridIntersections) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::string text = tessik::test::read_file(tessik::test::shared_ifc_dir() /
                                                     "samples-ifc4x3/grid-placement.ifc");
    core::EntityDecoder decoder(text);
    // The grid axes' own numbers (millimetres): U axes at fixed y, V axes at fixed x, and the
    // grid placed at (-17000, 16000, 0).
    const std::map<std::string, double> y_of{
        {"5", 0.0}, {"4", -2000.0}, {"3", -6000.0}, {"2", -8000.0}, {"1", -12000.0}};
    const std::map<std::string, double> x_of{
        {"A", 19000.0}, {"B", 15000.0}, {"C", 11000.0}, {"D", 7000.0}, {"E", 3000.0}};
    const ProductMeshes meshed = mesh_all(text, decoder, "IfcColumn");
    for (const auto& f : meshed.failures) ADD_FAILURE() << f;
    ASSERT_EQ(meshed.meshes.size(), 25u);
    std::set<std::pair<double, double>> seen;
    for (const auto& [id, mesh] : meshed.meshes) {
        SCOPED_TRACE(id);
        ASSERT_FALSE(mesh.is_empty());
        // Column -> grid placement -> intersection -> the two axes' tags.
        const auto column_record = *decoder.decode_by_id(id);
        const auto grid_placement = **decoder.resolve_optional(column_record, 5);
        const auto intersection = **decoder.resolve_optional(grid_placement, 1);
        const auto axes = *decoder.resolve_ref_list(*intersection.get(0));
        ASSERT_EQ(axes.size(), 2u);
        const std::string v_tag(*axes[0].get_string(0));
        const std::string u_tag(*axes[1].get_string(0));
        const double cx = (-17000.0 + x_of.at(v_tag)) / 1000.0;
        const double cy = (16000.0 + y_of.at(u_tag)) / 1000.0;
        seen.insert({cx, cy});
        const auto [lo, hi] = mesh.bounds();
        const Vec3 min{mesh.origin[0] + lo[0], mesh.origin[1] + lo[1], mesh.origin[2] + lo[2]};
        const Vec3 max{mesh.origin[0] + hi[0], mesh.origin[1] + hi[1], mesh.origin[2] + hi[2]};
        // A 300 mm square section, 2800 mm tall, centred on the crossing.
        expect_near(min, {cx - 0.15, cy - 0.15, 0.0}, 1e-4);
        expect_near(max, {cx + 0.15, cy + 0.15, 2.8}, 1e-4);
    }
    EXPECT_EQ(seen.size(), 25u);
}

TEST(LinearPlacementSamples, SignalStandsAtItsStationAlongTheAlignment) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::string text = tessik::test::read_file(
        tessik::test::shared_ifc_dir() / "samples-ifc4x3/linear-placement-of-signal.ifc");
    core::EntityDecoder decoder(text);
    // Signal #3020 stands 353.1 along gradient curve #2543, 3 to the left and 2.5 up. The
    // distance falls in the first plan segment (#2450, a line of 387.72 from (452270.188250964,
    // 4539403.94736217) along (0.939398720423267, 0.342826550995001)) and in the first, level
    // gradient segment at height 5, so the 3D distance is the plan distance.
    const double dx = 0.939398720423267;
    const double dy = 0.342826550995001;
    const Vec3 by_hand{452270.188250964 + 353.1 * dx - 3.0 * dy,
                       4539403.94736217 + 353.1 * dy + 3.0 * dx, 5.0 + 2.5};

    // The placement's own reading of its basis curve, with the file's precomputed
    // CartesianPosition taken away so that the alignment is evaluated.
    const auto record = *decoder.decode_by_id(3021);
    std::vector<core::AttributeValue> attributes = *record.attributes;
    attributes[2] = core::AttributeValue{};
    const core::DecodedEntity along(record.id, record.ifc_type, std::move(attributes));
    const auto evaluated = placement::linear::local_frame(along, decoder);
    ASSERT_TRUE(evaluated) << message_of(evaluated);
    expect_near(column(*evaluated, 3), by_hand, 1e-6);
    expect_near(column(*evaluated, 0), {dx, dy, 0.0}, 1e-9);
    // The file's own CartesianPosition agrees, and it is what the placement returns.
    const auto filed = placement::linear::local_frame(record, decoder);
    ASSERT_TRUE(filed) << message_of(filed);
    expect_near(column(*filed, 3), by_hand, 1e-6);

    // The referent at the alignment's far end: its station lies past the last gradient
    // segment's start, still on the alignment.
    const auto end_record = *decoder.decode_by_id(2716);
    std::vector<core::AttributeValue> end_attributes = *end_record.attributes;
    const auto end_filed = placement::linear::local_frame(end_record, decoder);
    end_attributes[2] = core::AttributeValue{};
    const auto end_evaluated = placement::linear::local_frame(
        core::DecodedEntity(end_record.id, end_record.ifc_type, std::move(end_attributes)),
        decoder);
    ASSERT_TRUE(end_filed && end_evaluated);
    expect_near(column(*end_evaluated, 3), column(*end_filed, 3), 0.05);

    // Both signals mesh.
    const ProductMeshes meshed = mesh_all(text, decoder, "IfcSignal");
    for (const auto& f : meshed.failures) ADD_FAILURE() << f;
    EXPECT_EQ(meshed.meshes.size(), 2u);
}

TEST(LinearPlacementSamples, SegmentedReferenceCurve) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::string text = tessik::test::read_file(
        tessik::test::shared_ifc_dir() / "samples-ifc4x3/segmented-reference-curve.ifc");
    core::EntityDecoder decoder(text);
    // The alignment's axis representation holds the segmented reference curve #112, which
    // stands for its base, gradient curve #89 on the composite #65 of a cosine spiral.
    const auto axis = alignment::axis::locate_axis_curve(*decoder.decode_by_id(20), decoder);
    ASSERT_TRUE(axis);
    EXPECT_EQ(axis->id, 89u);
    const auto curve = AlignmentCurve::parse_with_policy(*axis, decoder, AlignmentPolicy::Lenient);
    ASSERT_TRUE(curve) << curve.error().message();
    if (*curve) {
        // The plan runs from the origin; the level gradient keeps it at height 0.
        const AlignmentFrame start = (*curve)->evaluate(0.0);
        expect_near({start.point.x, start.point.y, start.point.z}, {0, 0, 0}, 1e-9);
        EXPECT_EQ((*curve)->evaluate(50.0).point.z, 0.0);
    } else {
        std::cout << "segmented-reference-curve.ifc: the cosine spiral of #65 is not sampled\n";
    }
    // The start station referent: its CartesianPosition, the origin.
    const auto frame = placement::linear::local_frame(*decoder.decode_by_id(160), decoder);
    ASSERT_TRUE(frame) << message_of(frame);
    expect_near(column(*frame, 3), {0, 0, 0});
}

TEST(LinearPlacementSamples, KitRoadMeshesItsProducts) {
    TESSIK_REQUIRE_SHARED_IFC();
    const auto path =
        tessik::test::shared_ifc_dir() / "real-models/KIT-Simple-Road-Test-Web-IFC4x3_RC2.ifc";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "absent: " << path;
    const std::string text = tessik::test::read_file(path);
    core::EntityDecoder decoder(text);
    // The road is built of faceted solids under local placements: every product with a shape
    // meshes, finite and non-empty.
    const ProductMeshes meshed = mesh_all(text, decoder);
    for (const auto& f : meshed.failures) ADD_FAILURE() << f;
    EXPECT_EQ(meshed.products, 66u);
    EXPECT_EQ(meshed.meshes.size(), meshed.products);
    for (const auto& [id, mesh] : meshed.meshes) {
        EXPECT_FALSE(mesh.is_empty()) << id;
        for (const float v : mesh.positions) ASSERT_TRUE(std::isfinite(v)) << id;
    }
}

} // namespace
