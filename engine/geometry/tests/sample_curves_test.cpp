// Curve sampling over the sample models, read through the entity decoder: every curve record of
// every sample samples in 2D and 3D or fails with a message (never a crash or a hang), and the
// slab outline bounded by an indexed poly-curve with arcs keeps its arc-exact area through
// sampling and thinning.
#include "profiles/curves.hpp"
#include "profiles/simplify.hpp"
#include "tessik/geometry/profile.hpp"

#include "arc_exact_area.hpp"
#include "sample_zip.hpp"
#include "test_support.hpp"

#include "tessik/core/parser/scanner.hpp"

#include <cmath>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace curves = tessik::geometry::profiles::curves;
namespace c2 = tessik::geometry::profiles::curves_2d;
using tessik::core::AttributeValue;
using tessik::core::DecodedEntity;
using tessik::core::EntityDecoder;
using tessik::core::IfcType;
using tessik::geometry::Vec2d;
using tessik::geometry::Vec3d;
using Q = tessik::geometry::tessellation::TessellationQuality;

// One tally runs across all files. The field curves counts decoded records, while sampled and
// refused count sampling runs. Each record is sampled six times, in 2D and 3D at three qualities,
// so 1000 records give sampled + refused = 6000.
struct Tally {
    std::size_t files = 0, curves = 0, sampled = 0, refused = 0, non_finite = 0;
    std::map<std::string, std::size_t> refusals; // message without ids -> count
};

bool finite(Vec2d p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}
bool finite(Vec3d p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// Takes the 2D and the 3D result alike; the overloads of finite pick the check by point type.
template <class R>
void judge(const R& result, Tally& tally) {
    if (result) {
        ++tally.sampled;
        for (const auto& p : *result) {
            if (!finite(p)) {
                ++tally.non_finite;
                // Stops at the first bad point, so non_finite counts results rather than points.
                break;
            }
        }
        return;
    }
    ++tally.refused;
    std::string text = result.error().message();
    // Cutting at the first '#' drops the record id and all that follows it, so refusals that
    // differ only in the id share one key.
    if (const auto hash = text.find('#'); hash != std::string::npos) text.resize(hash);
    ++tally.refusals[text];
}

void sample_file(const std::string& bytes, Tally& tally) {
    ++tally.files;
    EntityDecoder decoder(bytes);
    const IfcType curve_type(IfcType::IfcCurve);
    // The ids are gathered from the keywords alone, without decoding; the subtype test takes in
    // every kind of curve the schema knows.
    std::vector<std::uint32_t> ids;
    tessik::core::parser::EntityScanner scanner(bytes);
    while (auto e = scanner.next_entity()) {
        if (IfcType::from_str(e->keyword).is_subtype_of(curve_type)) ids.push_back(e->id);
    }
    for (const std::uint32_t id : ids) {
        auto entity = decoder.decode_by_id(id);
        // A record that does not decode is left out before the count, so it shows up neither as a
        // curve nor as a refusal.
        if (!entity) continue;
        ++tally.curves;
        for (const Q q : {Q::Lowest, Q::Medium, Q::Highest}) {
            // The sampler takes visits off this variable, as the slab test below checks, so each
            // call must start from a full budget.
            std::uint32_t budget = curves::CURVE_VISIT_BUDGET;
            judge(curves::process_curve_with_depth(budget, q, *entity, decoder, 0), tally);
            // Refilled, or the 3D run would begin with what the 2D run left over.
            budget = curves::CURVE_VISIT_BUDGET;
            judge(curves::get_curve_points_with_depth(budget, q, *entity, decoder, 0), tally);
        }
    }
}

TEST(SampleCurves, EveryCurveRecordSamplesOrFailsWithAMessage) {
    TESSIK_REQUIRE_SHARED_IFC();
    Tally tally;
    for (const char* folder : {"samples-ifc4x3", "real-models", "geometry-cases"})
        for (const auto& path : tessik::test::shared_ifc_files(folder))
            sample_file(tessik::test::read_file(path), tally);
#if TESSIK_TEST_ZLIB
    // With an error code the iterator does not throw on a missing ifczip folder; it equals the end
    // iterator and the loop body does not run.
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator(tessik::test::shared_ifc_dir() / "ifczip", ec))
        for (const auto& [name, text] :
             tessik::test::zip_members(tessik::test::read_file(entry.path())))
            sample_file(text, tally);
#endif
    std::cout << "files: " << tally.files << "\ncurve records: " << tally.curves
              << "\nsampled: " << tally.sampled << "\nrefused: " << tally.refused
              << "\nwith a non-finite point: " << tally.non_finite << "\n";
    for (const auto& [text, n] : tally.refusals) std::cout << "  " << n << " x " << text << "\n";
    // Lower bounds keep the test from passing on an empty or barely read sample folder.
    EXPECT_GT(tally.curves, 1000u);
    EXPECT_GT(tally.sampled, tally.refused);
    EXPECT_EQ(tally.non_finite, 0u);
}

TEST(SampleCurves, SlabOutlineFromTheFileKeepsItsArcExactArea) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::string bytes = tessik::test::read_file(tessik::test::shared_ifc_dir() /
                                                      "samples-ifc4x3/slab-extruded-solid.ifc");
    EntityDecoder decoder(bytes);
    // The record id belongs to this sample file; the type assertion below fails if the file is
    // renumbered.
    auto profile = decoder.decode_by_id(309);
    ASSERT_TRUE(profile);
    ASSERT_EQ(profile->ifc_type, IfcType(IfcType::IfcArbitraryClosedProfileDef));
    // Attribute 2, counted from zero, is the profile's outer curve.
    const auto* outer_ref = profile->get(2)->get_if<AttributeValue::EntityRef>();
    ASSERT_NE(outer_ref, nullptr);
    auto curve = decoder.decode_by_id(outer_ref->id);
    ASSERT_TRUE(curve);
    ASSERT_EQ(curve->ifc_type, IfcType(IfcType::IfcIndexedPolyCurve));
    // A scale of 0.001 means the file is in millimetres. The areas below are in square
    // millimetres, so 4.0e6 is 4 square metres.
    EXPECT_DOUBLE_EQ(decoder.length_unit_scale(), 0.001);

    // The exact outline from the same records: six points, two lines and two arcs.
    auto list = decoder.decode_by_id(curve->get(0)->get_if<AttributeValue::EntityRef>()->id);
    ASSERT_TRUE(list);
    std::vector<Vec3d> points;
    for (const AttributeValue& row : *list->get(0)->get_if<AttributeValue::List>()) {
        const auto& r = *row.get_if<AttributeValue::List>();
        // The list holds 2D points; z is filled with zero because the area helper takes 3D points.
        points.push_back({*r.float_at(0), *r.float_at(1), 0.0});
    }
    std::vector<c2::IndexedSegment> segments;
    for (const AttributeValue& s : *curve->get(1)->get_if<AttributeValue::List>())
        segments.push_back(*c2::indexed_segment(s));
    ASSERT_EQ(points.size(), 6u);
    ASSERT_EQ(segments.size(), 4u);
    const double exact = tessik::test::arc_exact_area(points, segments);
    ASSERT_GT(exact, 4.0e6);

    for (const Q q : {Q::Medium, Q::High, Q::Highest}) {
        SCOPED_TRACE(static_cast<int>(q));
        std::uint32_t budget = curves::CURVE_VISIT_BUDGET;
        auto sampled = curves::process_curve_with_depth(budget, q, *curve, decoder, 0);
        ASSERT_TRUE(sampled) << sampled.error().message();
        // Exactly one visit is spent, since an indexed poly-curve holds its own segments and leads
        // to no further curve record.
        EXPECT_EQ(budget, curves::CURVE_VISIT_BUDGET - 1);
        // More points than the six in the file shows that the arcs were divided rather than taken
        // as corners.
        ASSERT_GT(sampled->size(), 6u);
        // The last arc ends on the first point, recomputed on its circle.
        EXPECT_LT(std::hypot(sampled->back().x - sampled->front().x,
                             sampled->back().y - sampled->front().y),
                  1e-9);
        // The shoelace sum is twice the signed area; the absolute value makes the check
        // independent of the ring's direction.
        const double area = std::fabs(tessik::geometry::profile::shoelace2(*sampled)) / 2.0;
        // The limit is relative: half a percent of 4.0e6 would be 20000 square millimetres.
        EXPECT_LT(std::fabs(area - exact) / exact, 0.005) << area << " vs " << exact;
        std::cout << tessik::geometry::tessellation::name(q) << ": " << sampled->size()
                  << " points, area " << area << " (exact " << exact << ", off "
                  << (area - exact) / exact * 100.0 << " %)\n";

        // As an arbitrary profile's outer ring: thinned in the file's units.
        const auto ring = tessik::geometry::profiles::simplify::simplify_smooth_curve_polyline(
            *sampled, decoder.length_unit_scale());
        // Compared with the exact area and not with the sampled one, so that the losses from
        // sampling and thinning together stay within half a percent.
        const double thinned = std::fabs(tessik::geometry::profile::shoelace2(ring)) / 2.0;
        EXPECT_LT(std::fabs(thinned - exact) / exact, 0.005) << thinned << " vs " << exact;
    }
}

} // namespace
