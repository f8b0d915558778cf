// A faceted slab, its top and bottom faces fans of long thin triangles from one corner as
// exported B-reps often have them, cut by many box openings: every cut is exact and closed, and
// an opening that repeats a hole the host already has does not cost the other openings their
// cut.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "faceted_slab.hpp"
#include "prism_fixtures.hpp"
#include "program/execute.hpp"
#include "router/voids/prism_cut/driver.hpp"
#include "tessik/geometry/mesh_check/closure.hpp"
#include "tessik/geometry/router/voids/voids.hpp"

namespace {

using namespace tessik::geometry;
using namespace tessik::geometry::router::voids;
using kernel::ExactRational;
using tessik::test::volume6;

constexpr std::uint8_t MEDIUM = 2;
constexpr float LENGTH = 12.0f, WIDTH = 10.0f, THICKNESS = 0.25f;

Mesh faceted_slab(int per_side) {
    return tessik::test::faceted_slab(LENGTH, WIDTH, THICKNESS, per_side, true);
}

bool closed_exactly(const Mesh& m) {
    return mesh_check::closure::directed_closed_exact(m) &&
           mesh_check::closure::strictly_paired_at(m, 1 << 20);
}

struct Window {
    CutterKind cutter;
    ExactRational removed6;
};

// `columns` x `rows` windows through the slab's thickness, one per cell of a regular grid, with
// corners on sixteenths (the cells must be whole sixteenths too, so that the removed volumes are
// exact); the openings stick out of both faces.
std::vector<Window> windows(int columns, int rows) {
    std::vector<Window> out;
    const double cx = double(LENGTH) / columns, cy = double(WIDTH) / rows;
    for (int i = 0; i < columns; ++i)
        for (int k = 0; k < rows; ++k) {
            const double x0 = i * cx + double(1 + (i + k) % 3) / 16.0;
            const double x1 = (i + 1) * cx - double(2 + i % 2) / 16.0;
            const double y0 = k * cy + double(2 + k % 3) / 16.0;
            const double y1 = (k + 1) * cy - 3.0 / 16.0;
            const BoxCutter b{{x0, y0, -0.125}, {x1, y1, 0.375}, Vec3{0, 0, 1}};
            out.push_back({{b}, ExactRational(6.0 * (x1 - x0) * (y1 - y0) * double(THICKNESS))});
        }
    return out;
}

VoidContext context_of(const std::vector<Window>& ws) {
    VoidContext c;
    for (const Window& w : ws) c.merged_cutters.push_back(w.cutter);
    c.cutters = c.merged_cutters;
    return c;
}

TEST(FacetedManyCutters, ThirtyBoxesAreCutExactlyAndClosed) {
    const Mesh slab = faceted_slab(40);
    ASSERT_TRUE(closed_exactly(slab));
    const std::vector<Window> ws = windows(6, 5);
    ExactRational expected = volume6(slab);
    for (const Window& w : ws) expected -= w.removed6;
    program::execute::Execution execution(MEDIUM);
    const Mesh cut = apply_void_context(execution, Mesh(slab), context_of(ws), 7);
    EXPECT_TRUE(closed_exactly(cut));
    EXPECT_TRUE(volume6(cut) == expected) << volume6(cut).approx() << " vs " << expected.approx();
    const auto direct = prism_cut::try_prism_cut(execution, slab, context_of(ws));
    ASSERT_TRUE(direct.has_value());
    EXPECT_FALSE(direct->rest.has_value());
    EXPECT_TRUE(volume6(direct->mesh) == expected) << volume6(direct->mesh).approx();
}

TEST(FacetedManyCutters, OpeningRepeatingAnExistingHoleLeavesTheOthersCut) {
    // The host already has the first window's hole; its opening comes again with the rest.
    const Mesh slab = faceted_slab(24);
    const std::vector<Window> ws = windows(3, 5);
    const program::execute::Execution execution(MEDIUM);
    const auto holed = prism_cut::try_prism_cut(execution, slab, context_of({ws.front()}));
    ASSERT_TRUE(holed.has_value());
    ASSERT_FALSE(holed->rest.has_value());
    ASSERT_TRUE(closed_exactly(holed->mesh));
    ASSERT_TRUE(volume6(holed->mesh) == volume6(slab) - ws.front().removed6);

    const auto cut = prism_cut::try_prism_cut(execution, holed->mesh, context_of(ws));
    ASSERT_TRUE(cut.has_value());
    // At most the repeated opening is handed on; every other window is cut.
    if (cut->rest) {
        EXPECT_LE(cut->rest->merged_cutters.size(), 1u);
    }
    EXPECT_TRUE(closed_exactly(cut->mesh));
    ExactRational expected = volume6(slab);
    for (const Window& w : ws) expected -= w.removed6;
    EXPECT_TRUE(volume6(cut->mesh) == expected);
}

} // namespace
