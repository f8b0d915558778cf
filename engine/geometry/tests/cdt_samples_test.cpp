// The constrained Delaunay triangulation on the profiles with voids of a slab sample: every
// ring edge is kept and the area is preserved, plain and refined.
#include "cdt.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "tessik/geometry/profile.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <iostream>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace tessik;
using geometry::Vec2d;
namespace cdt = geometry::cdt;

// Compares each mesh with the rings it was made from. profiles_with_voids decodes the sample into
// outer rings and holes, ring_area gives the expected area as outer minus holes, and mesh_area
// sums what the triangulation returned. The plain mesh is also searched for every ring edge of
// non-zero length, while the refined one is held to its limit on added points. The test is skipped
// when the sample is absent.
double ring_area(const std::vector<Vec2d>& ring) {
    double a = 0;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        // The index wraps to join the last point to the first; if the ring already repeats its
        // first point, that term is zero.
        const Vec2d p = ring[i], q = ring[(i + 1) % ring.size()];
        a += p.x * q.y - q.x * p.y;
    }
    // Signed: counter-clockwise rings are positive. The unit square from the origin has terms 0,
    // 1, 1, 0, giving 1.
    return 0.5 * a;
}

double mesh_area(const cdt::Triangulation& tr) {
    double a = 0;
    for (std::size_t i = 0; i < tr.indices.size(); i += 3) {
        const Vec2d p = tr.points[tr.indices[i]], q = tr.points[tr.indices[i + 1]],
                    r = tr.points[tr.indices[i + 2]];
        // Kept signed, so a clockwise triangle lowers the sum and shows up as an area mismatch.
        a += 0.5 * ((q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x));
    }
    return a;
}

// Records that fail to decode or convert are dropped silently, so the caller's check on the number
// of profiles is what notices a loss. One record can add several regions.
std::vector<geometry::Profile2D> profiles_with_voids(const std::string& bytes) {
    std::vector<geometry::Profile2D> out;
    core::EntityDecoder decoder(bytes);
    geometry::ProfileProcessor processor;
    core::parser::EntityScanner scanner(bytes);
    while (auto record = scanner.next_entity()) {
        if (core::IfcType::from_str(record->keyword) !=
            core::IfcType::IfcArbitraryProfileDefWithVoids)
            continue;
        auto entity = decoder.decode_by_id(record->id);
        if (!entity) continue;
        processor.reset(geometry::tessellation::TessellationQuality::Medium);
        auto regions = processor.regions_with_depth(*entity, decoder, 0, false);
        if (!regions) continue;
        for (auto& r : *regions) out.push_back(std::move(r));
    }
    return out;
}

TEST(CdtSamples, SlabProfilesWithVoidsKeepEdgesAndArea) {
    TESSIK_REQUIRE_SHARED_IFC();
    const auto path = test::shared_ifc_dir() / "geometry-cases/732--slab--segfault.ifc";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path;
    const auto profiles = profiles_with_voids(test::read_file(path));
    ASSERT_EQ(profiles.size(), 33u);
    std::size_t steiner = 0, rings = 0;
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        SCOPED_TRACE("profile " + std::to_string(i));
        const auto& p = profiles[i];
        // The absolute value makes the expected area independent of each ring's winding.
        double area = std::fabs(ring_area(p.outer));
        std::size_t n = p.outer.size();
        for (const auto& h : p.holes) {
            // Holes under three points bound no area and are ignored by the triangulation, so they
            // must stay out of both the area and n.
            if (h.size() < 3) continue;
            area -= std::fabs(ring_area(h));
            n += h.size();
            ++rings;
        }
        const auto plain = cdt::triangulate_constrained(p.outer, p.holes);
        ASSERT_TRUE(plain);
        // The tolerance scales with the area: for an area of 50 it is 5e-8.
        EXPECT_NEAR(mesh_area(*plain), area, 1e-9 * area);
        // Ring edges by their end coordinates: a ring closed by repeating its first point has
        // a zero-length closing edge, and its last point is the first one's twin.
        std::set<std::array<double, 4>> edges;
        // Orders the ends by x, then y, so that (1,0)-(0,0) and (0,0)-(1,0) share one key
        // whichever way a triangle runs along the edge.
        const auto key = [](Vec2d a, Vec2d b) {
            if (b.x < a.x || (b.x == a.x && b.y < a.y)) std::swap(a, b);
            return std::array<double, 4>{a.x, a.y, b.x, b.y};
        };
        for (std::size_t t = 0; t < plain->indices.size(); t += 3)
            for (int k = 0; k < 3; ++k)
                edges.insert(key(plain->points[plain->indices[t + k]],
                                 plain->points[plain->indices[t + (k + 1) % 3]]));
        const auto check_ring = [&](const std::vector<Vec2d>& ring) {
            for (std::size_t j = 0; j < ring.size(); ++j) {
                const Vec2d a = ring[j], b = ring[(j + 1) % ring.size()];
                if (a == b) continue;
                EXPECT_TRUE(edges.contains(key(a, b))) << "ring edge " << j << " (" << a.x << ","
                                                       << a.y << ")-(" << b.x << "," << b.y << ")";
            }
        };
        check_ring(p.outer);
        for (const auto& h : p.holes)
            if (h.size() >= 3) check_ring(h);

        const auto refined = cdt::triangulate_refined(p.outer, p.holes);
        ASSERT_TRUE(refined);
        EXPECT_NEAR(mesh_area(*refined), area, 1e-9 * area);
        // Must stop the test on failure: the sizes are unsigned, so the subtractions below would
        // wrap to a huge count.
        ASSERT_GE(refined->points.size(), n);
        // Points beyond the n ring points are the ones refinement added; with n = 11, for
        // instance, at most 33 are allowed.
        EXPECT_LE(refined->points.size() - n, cdt::steiner_limit(n));
        steiner += refined->points.size() - n;
    }
    std::cout << "slab profiles: " << profiles.size() << ", hole rings " << rings
              << ", Steiner points " << steiner << "\n";
}

} // namespace
