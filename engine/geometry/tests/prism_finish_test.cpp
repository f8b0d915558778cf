// The finish of a prism cut: vertex de-duplication, seam and T-junction closing, the verdict and
// its repairs, the rim refinement and the planar overlap correction.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "csg/clipping_processor.hpp"
#include "exact_topology.hpp"
#include "mesh_check/volume.hpp"
#include "mesh_fixtures.hpp"
#include "prism_fixtures.hpp"
#include "router/voids/prism_cut/finish.hpp"
#include "router/voids/prism_cut/planar_correction.hpp"
#include "router/voids/prism_cut/ptri.hpp"
#include "router/voids/prism_cut/reconsolidate.hpp"
#include "router/voids/prism_cut/rim_refine.hpp"
#include "router/voids/prism_cut/tjunction_close.hpp"
#include "router/voids/prism_cut/vertex_dedup.hpp"
#include "tessik/geometry/mesh_check/closure.hpp"
#include "tessik/geometry/vec.hpp"

namespace {

using namespace tessik::geometry;
using namespace tessik::geometry::router::voids::prism_cut;
using tessik::test::box;
using tessik::test::mesh_of;

constexpr double R = 4.76837158203125e-07; // the snapping radius at scale 1

// A cut mesh whose one triangle names every vertex it lists.
Mesh cut_of(std::vector<std::array<float, 3>> points) {
    std::vector<std::uint32_t> indices;
    for (std::uint32_t i = 0; i < points.size(); ++i) indices.push_back(i);
    while (indices.size() % 3 != 0) indices.push_back(0);
    return mesh_of(std::move(points), std::move(indices));
}

std::array<float, 3> at(const Mesh& m, std::size_t v) {
    return {m.positions[3 * v], m.positions[3 * v + 1], m.positions[3 * v + 2]};
}

TEST(CutVertexDedup, SnapsWithinTheRadiusOntoHostThenEarlierCutVertices) {
    const Mesh host = mesh_of({{0, 0, 0}, {0.5, 0.5, 0.5}}, {});
    const float near = float(0.9 * R), far = float(1.1 * R);
    const Mesh cut = cut_of({{near, 0, 0},
                             {far + 0.5f, 0.5f, 0.5f},
                             {0.25f, 0, 0},
                             {0.25f + float(0.5 * R), 0, 0},
                             {0.75f, 0.75f, 0.75f},
                             {0.75f, 0.75f, 0.75f}});
    const Mesh out = dedup_cut_vertices_within(cut, host, false);
    EXPECT_EQ(at(out, 0), (std::array<float, 3>{0, 0, 0})) << "0.9 r from a host vertex";
    EXPECT_EQ(at(out, 1), at(cut, 1)) << "1.1 r from a host vertex";
    EXPECT_EQ(at(out, 2), at(cut, 2)) << "the earlier of two close cut vertices stays";
    EXPECT_EQ(at(out, 3), at(cut, 2)) << "the later one moves onto it";
    EXPECT_EQ(out.indices, cut.indices);
}

TEST(CutVertexDedup, NearestHostVertexAndSearchOrder) {
    const float h = float(0.5 * R);
    // Nearer wins; at equal distances the one in the lower cell (searched first) wins.
    const Mesh host =
        mesh_of({{-h, 0, 0}, {h, 0, 0}, {0.5f, 0, 0}, {0.5f + float(0.6 * R), 0, 0}}, {});
    const Mesh cut = cut_of({{0, 0, 0}, {0.5f + float(0.4 * R), 0, 0}, {0.1f, 0, 0}});
    const Mesh out = dedup_cut_vertices_within(cut, host, false);
    EXPECT_EQ(at(out, 0)[0], -h);
    EXPECT_EQ(at(out, 1)[0], 0.5f + float(0.6 * R));
}

TEST(CutVertexDedup, UnusedVerticesAndTheScale) {
    const Mesh host = mesh_of({{0, 0, 0}}, {});
    // An unused vertex neither moves nor widens the radius to its 1000 units.
    Mesh cut = mesh_of({{float(0.9 * R), 0, 0}, {float(1.1 * R), 0, 0}, {1000, 0, 0}}, {1, 1, 1});
    Mesh out = dedup_cut_vertices_within(cut, host, false);
    EXPECT_EQ(at(out, 0), at(cut, 0));
    EXPECT_EQ(at(out, 1), at(cut, 1));
    // Used, the 1000 units make the radius about 0.000477.
    cut.indices = {1, 2, 2};
    out = dedup_cut_vertices_within(cut, host, false);
    EXPECT_EQ(at(out, 1)[0], 0.0f);
    const Mesh wide = cut_of({{0.0004f, 0, 0}, {1000, 0, 0}, {0.0005f, 0, 0}});
    const Mesh snapped = dedup_cut_vertices_within(wide, host, false);
    EXPECT_EQ(at(snapped, 0)[0], 0.0f);
    EXPECT_EQ(at(snapped, 2)[0], 0.0005f);

    // Measured in world coordinates a far host has the larger radius.
    Mesh far_host = host;
    far_host.origin = {1e4, 0, 0};
    const Mesh small = cut_of({{0.001f, 0, 0}});
    EXPECT_EQ(at(dedup_cut_vertices_within(small, far_host, true), 0)[0], 0.0f);
    EXPECT_EQ(at(dedup_cut_vertices_within(small, far_host, false), 0)[0], 0.001f);
}

// A cut whose coordinates keep well apart on every axis is handed back as it came, and one close
// pair on one axis, or a zero of the other sign, is still snapped.
TEST(CutVertexDedup, CoordinatesApartOnEveryAxisAndTheCloseCases) {
    const Mesh host = mesh_of({{0, 0, 0}, {5, 0, 0}, {5, 0.3f, 3}, {0, 0.3f, 3}}, {});
    // A window through the host: host corners again and four new planes, some vertices twice.
    const std::vector<std::array<float, 3>> through = {
        {1, 0, 1}, {2, 0, 1}, {2, 0, 2},    {1, 0, 2}, {1, 0.3f, 1}, {2, 0.3f, 2},
        {0, 0, 0}, {5, 0, 0}, {5, 0.3f, 3}, {1, 0, 1}, {2, 0.3f, 2}, {0, 0.3f, 3}};
    const Mesh cut = cut_of(through);
    const Mesh out = dedup_cut_vertices_within(cut, host, false);
    EXPECT_EQ(out.positions, cut.positions);
    EXPECT_EQ(out.indices, cut.indices);

    struct Case {
        const char* what;
        std::array<float, 3> moved;
        std::array<float, 3> expected;
    };
    // The scale is 5 here, so the radius is 5 R.
    const float r = float(5 * R);
    const Case cases[] = {
        {"0.9 r off a host corner along x only", {0.9f * r, 0, 0}, {0, 0, 0}},
        {"0.9 r off a new vertex along z only", {1, 0, 1 + 0.9f * r}, {1, 0, 1}},
        {"a negative zero onto the host's zero", {-0.0f, 0, 0}, {0, 0, 0}},
        {"2.5 r off along x stays", {2.5f * r, 0, 0}, {2.5f * r, 0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<std::array<float, 3>> points = through;
        points.push_back(c.moved);
        const Mesh moved = dedup_cut_vertices_within(cut_of(points), host, false);
        const std::array<float, 3> got = at(moved, points.size() - 1);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(std::signbit(got[k]), std::signbit(c.expected[k])) << c.what;
        EXPECT_EQ(got, c.expected) << c.what;
        for (std::size_t v = 0; v < through.size(); ++v)
            EXPECT_EQ(at(moved, v), through[v]) << c.what;
    }
}

// Snapped in place, the cut says whether some coordinate now compares unequal to what it was, as
// the positions before and after would compare: a vertex that lands on its own value, or a zero
// that only changes sign, has not moved; a NaN is never snapped.
TEST(CutVertexDedup, SnappingInPlaceSaysWhetherACoordinateChanged) {
    const Mesh host = mesh_of({{0, 0, 0}, {0.5f, 0.5f, 0.5f}}, {});
    const float near = float(0.9 * R);
    // {near, 0, 0} and {0.25, ...} keep the coordinates close on x, so the grid is searched.
    struct Case {
        const char* what;
        std::vector<std::array<float, 3>> cut;
        bool changed;
        std::array<float, 3> first_after;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"a vertex 0.9 r off the host corner",
         {{near, 0, 0}, {0.25f, 0, 0}, {0.25f, 1, 0}},
         true,
         {0, 0, 0}},
        {"the host corner itself", {{0, 0, 0}, {near, 1, 0}, {0.25f, 0, 0}}, false, {0, 0, 0}},
        {"a negative zero onto the host's zero",
         {{-0.0f, 0, 0}, {near, 1, 0}, {0.25f, 0, 0}},
         false,
         {0, 0, 0}},
        {"a NaN next to a close pair",
         {{nan, 0, 0}, {near, 1, 0}, {0.25f, 0, 0}},
         false,
         {nan, 0, 0}},
        {"coordinates apart on every axis", {{0.25f, 0.25f, 0.25f}}, false, {0.25f, 0.25f, 0.25f}},
    };
    for (const Case& c : cases) {
        Mesh cut = cut_of(c.cut);
        const Mesh copy = dedup_cut_vertices_within(cut, host, false);
        EXPECT_EQ(snap_cut_vertices_within(cut, host, false), c.changed) << c.what;
        EXPECT_EQ(std::memcmp(cut.positions.data(), copy.positions.data(),
                              cut.positions.size() * sizeof(float)),
                  0)
            << c.what << ": the copy and the mesh snapped in place hold the same bits";
        const std::array<float, 3> first = at(cut, 0);
        for (int k = 0; k < 3; ++k) {
            if (std::isnan(c.first_after[k])) {
                EXPECT_TRUE(std::isnan(first[k])) << c.what;
                continue;
            }
            EXPECT_EQ(first[k], c.first_after[k]) << c.what;
            EXPECT_EQ(std::signbit(first[k]), std::signbit(c.first_after[k])) << c.what;
        }
    }
}

// The same merges as an all-pairs search: every used cut vertex, in order, moves onto the nearest
// point within the radius among the host vertices and the cut vertices kept before it. Clusters
// sit on cell boundaries (the cells are four radii wide), on cell corners and inside cells, with
// offsets of up to half a radius per axis, so that the probed neighbour cells are the ones that
// matter.
TEST(CutVertexDedup, SameMergesAsAllPairs) {
    std::uint64_t x = 0x2545f4914f6cdd1dull;
    const auto unit = [&] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return double(x >> 11) * 0x1p-53;
    };
    const double cell = 4.0 * R;
    std::vector<std::array<float, 3>> host_points, cut_points;
    for (int c = 0; c < 60; ++c) {
        // Centres on faces, edges and corners of cells, and anywhere.
        std::array<double, 3> centre;
        for (int k = 0; k < 3; ++k) {
            const double base = 0.25 + cell * double(1000 + 37 * c + 11 * k);
            const int kind = (c + k) % 4;
            centre[k] = kind == 0   ? base
                        : kind == 1 ? base + 0.25 * cell
                        : kind == 2 ? base + 0.75 * cell
                                    : base + unit() * cell;
        }
        const int members = 1 + c % 5;
        for (int m = 0; m < members; ++m) {
            std::array<float, 3> p;
            for (int k = 0; k < 3; ++k) p[k] = float(centre[k] + (unit() - 0.5) * R);
            ((m + c) % 3 == 0 ? host_points : cut_points).push_back(p);
        }
    }
    const Mesh host = mesh_of(host_points, {});
    const Mesh cut = cut_of(cut_points);
    const Mesh out = dedup_cut_vertices_within(cut, host, false);

    // The scale is 1 (every coordinate is below 1), so the radius is R.
    std::vector<Vec3d> kept;
    for (const auto& p : host_points) kept.push_back({p[0], p[1], p[2]});
    std::size_t merged = 0;
    for (std::size_t v = 0; v < cut_points.size(); ++v) {
        const Vec3d p{cut_points[v][0], cut_points[v][1], cut_points[v][2]};
        const Vec3d* best = nullptr;
        double best_d2 = 0.0;
        for (const Vec3d& q : kept) {
            const Vec3d d = q - p;
            const double d2 = dot(d, d);
            if (d2 <= R * R && (best == nullptr || d2 < best_d2)) {
                best = &q;
                best_d2 = d2;
            }
        }
        std::array<float, 3> want = cut_points[v];
        if (best != nullptr) {
            want = {float(best->x), float(best->y), float(best->z)};
            ++merged;
        } else {
            kept.push_back(p);
        }
        EXPECT_EQ(at(out, v), want) << "cut vertex " << v;
    }
    EXPECT_GT(merged, cut_points.size() / 4) << "the clusters must merge";
    EXPECT_LT(merged, cut_points.size()) << "and not everything";
}

// A unit cube whose front face (y = 0) carries vertices on its bottom edge at x = 1/4 and 1/2,
// which the bottom face does not have; with `right`, the right face (x = 1) also carries one on
// its bottom edge.
Mesh t_junction_cube(bool right = false) {
    Mesh m = box({0, 0, 0}, {1, 1, 1});
    const auto m1 = std::uint32_t(m.vertex_count()), m2 = m1 + 1, m3 = m1 + 2;
    m.positions.insert(m.positions.end(), {0.25f, 0, 0, 0.5f, 0, 0, 1, 0.5f, 0});
    std::vector<std::uint32_t> indices;
    for (std::size_t t = 0; t < 12; ++t) {
        // The front face is triangles 4 and 5, the right face 10 and 11.
        if (t == 4 || t == 5 || (right && (t == 10 || t == 11))) continue;
        indices.insert(indices.end(), &m.indices[3 * t], &m.indices[3 * t + 3]);
    }
    indices.insert(indices.end(), {4, 0, m1, 4, m1, m2, 4, m2, 1, 4, 1, 5});
    if (right) indices.insert(indices.end(), {7, 5, 1, 7, 1, m3, 7, m3, 3});
    m.indices = std::move(indices);
    return m;
}

TEST(SeamClosing, TJunctionsOnOneEdgeBecomeAFan) {
    const Mesh cube = box({0, 0, 0}, {1, 1, 1});
    EXPECT_FALSE(close_seams(cube, cube).has_value()) << "nothing open";

    const Mesh t = t_junction_cube();
    EXPECT_FALSE(mesh_check::closure::strictly_paired_at(t, 10000));
    const auto closed = close_seams(t, cube);
    ASSERT_TRUE(closed.has_value());
    // The bottom triangle with the open edge became three.
    EXPECT_EQ(closed->indices.size(), t.indices.size() + 6);
    EXPECT_TRUE(mesh_check::closure::strictly_paired_at(*closed, 10000));
    EXPECT_TRUE(mesh_check::closure::strictly_paired_at(*closed, 1000));
    EXPECT_TRUE(tessik::test::volume6(*closed) == tessik::test::volume6(cube));
    EXPECT_FALSE(closed->plane_tags.has_value());

    EXPECT_FALSE(close_seams(t_junction_cube(true), cube).has_value())
        << "T-junctions on two edges of one triangle";
    Mesh gap = cube;
    gap.indices.resize(33);
    EXPECT_FALSE(close_seams(gap, cube).has_value()) << "a real gap";
    Mesh bad = t;
    bad.indices[0] = 99;
    EXPECT_FALSE(close_seams(bad, cube).has_value()) << "an index past the vertices";
}

TEST(CutVerdict, FinishJudgesClosure) {
    const Mesh cube = box({0, 0, 0}, {1, 1, 1});
    const auto clean = finish_cut_verdict(Mesh(cube), cube);
    ASSERT_TRUE(clean.has_value());
    EXPECT_TRUE(clean->closed);
    EXPECT_EQ(clean->mesh, cube);

    // Hairline T-junctions pass, but not as closed.
    const auto hairline = finish_cut_verdict(t_junction_cube(), cube);
    ASSERT_TRUE(hairline.has_value());
    EXPECT_FALSE(hairline->closed);

    Mesh gap = cube;
    gap.indices.resize(30);
    EXPECT_FALSE(finish_cut_verdict(std::move(gap), cube).has_value());

    ASSERT_TRUE(repaired_finish(cube, cube).has_value());
    EXPECT_FALSE(repaired_finish(t_junction_cube(), cube).has_value());
}

TEST(CutVerdict, AdoptionRules) {
    const Mesh cube = box({0, 0, 0}, {1, 1, 1});
    const Mesh other = box({0, 0, 0}, {2, 1, 1});
    EXPECT_EQ(adopt_seam_closure(Mesh(cube), std::nullopt), cube);
    EXPECT_EQ(adopt_seam_closure(Mesh(cube), Mesh(other)), other);
    EXPECT_TRUE(can_adopt_refinement(cube));
    EXPECT_FALSE(can_adopt_refinement(t_junction_cube())) << "one hairline gap";
    EXPECT_TRUE(strictly_closed(cube));
    EXPECT_FALSE(strictly_closed(t_junction_cube()));
    EXPECT_TRUE(acceptably_closed(t_junction_cube()));
    EXPECT_EQ(unmatched_count(cube), 0u);
}

TEST(CutVerdict, ReconsolidationKeepsAClosedConsolidationAndRetriesOnlyAtZero) {
    const Mesh cube = box({0, 0, 0}, {1, 1, 1});
    const auto first_consolidation = [](const Mesh& cut, const Mesh& host) {
        csg::ClippingProcessor clipper{{}, 1e-6, 1.0};
        return clipper.consolidate_prism_cut(Mesh(cut), host).mesh;
    };
    const auto tris = *ptris_from_mesh(cube);
    const auto closed = reconsolidate::consolidate(Mesh(cube), cube, tris);
    EXPECT_EQ(closed.mesh, first_consolidation(cube, cube));
    EXPECT_TRUE(exact_topology::strict_closed_mesh(closed.mesh));
    EXPECT_NEAR(mesh_check::volume::signed_volume(closed.mesh), 1.0, 1e-12);
    EXPECT_TRUE(closed.verdict.has_edges);
    EXPECT_TRUE(closed.verdict.unbalanced.empty());

    // A cut with one triangle missing stays open when consolidated.
    Mesh gap = cube;
    gap.indices.resize(33);
    // Away from the zero origin an open consolidation is returned as it is.
    Mesh shifted = cube;
    shifted.origin = {0, 0, 0.001};
    const auto away = reconsolidate::consolidate(Mesh(gap), shifted, tris);
    EXPECT_EQ(away.mesh, first_consolidation(gap, shifted));
    EXPECT_FALSE(away.verdict.unbalanced.empty());
    // At the zero origin the raw cut is tried; a raw cut with unmatched edges gives up.
    const auto gap_tris = *ptris_from_mesh(gap);
    const auto gave_up = reconsolidate::consolidate(Mesh(gap), cube, gap_tris);
    EXPECT_EQ(gave_up.mesh, first_consolidation(gap, cube));
}

TEST(RimRefinement, NoSliverNearTheRimsKeepsTheInput) {
    // The thin triangles lie away from the cut box: the input comes back.
    Mesh thin = box({0, 0, 0}, {10, 0.01f, 10});
    const std::vector<facet_weld::Region> boxes = {{{20, 20, 20}, {21, 21, 21}}};
    EXPECT_EQ(refine_rim_slivers(Mesh(thin), boxes), thin);
    const Mesh cube = box({0, 0, 0}, {1, 1, 1});
    EXPECT_EQ(
        refine_rim_slivers(Mesh(cube), std::vector<facet_weld::Region>{{{0, 0, 0}, {1, 1, 1}}}),
        cube);
}

TEST(PlanarCorrection, CutsEveryOpeningOrNothing) {
    const Mesh wall = box({0, 0, 0}, {5, 0.25f, 3});
    EXPECT_EQ(correct_planar_overlap(wall, {}), wall);
    const std::vector<Mesh> windows = {box({1, -0.125f, 1}, {2, 0.375f, 2}),
                                       box({3, -0.125f, 1}, {4, 0.375f, 2})};
    const auto corrected = correct_planar_overlap(wall, windows);
    ASSERT_TRUE(corrected.has_value());
    EXPECT_TRUE(mesh_check::closure::closed_enough_to_emit(*corrected));
    // The windows' meshes are recognised as prisms across z, and the wall's face diagonals cross
    // their rims at points that are no f32 values: the correction is closed up to hairline gaps,
    // and its volume is the wall's less the windows' up to the f32 rounding of those points.
    EXPECT_NEAR(mesh_check::volume::signed_volume(*corrected), 3.75 - 0.5, 1e-6);
    Mesh open = wall;
    open.indices.resize(33);
    EXPECT_FALSE(correct_planar_overlap(open, windows).has_value()) << "host not closed";
    const std::vector<Mesh> middle_not_prism = {windows[0], tessik::test::unit_tetrahedron(),
                                                windows[1]};
    EXPECT_FALSE(correct_planar_overlap(wall, middle_not_prism).has_value());
    EXPECT_FALSE(correct_planar_overlap(wall, std::vector<Mesh>{Mesh{}}).has_value())
        << "an opening without positions";
}

} // namespace
