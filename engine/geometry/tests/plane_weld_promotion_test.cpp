// Plane-weld promotion as a whole: which corners move, where to, and which welds the guards
// refuse. A refused weld leaves both operands bit for bit as they came.
#include <cstring>

#include <gtest/gtest.h>

#include "arrangement_fixtures.hpp"
#include "tessik/geometry/kernel/budget.hpp"
#include "tessik/geometry/kernel/plane_weld/finite.hpp"
#include "tessik/geometry/kernel/plane_weld/lift.hpp"
#include "tessik/geometry/kernel/plane_weld/promotion.hpp"

namespace {

using namespace tessik::geometry::kernel;
using tessik::test::arrangement::box;
namespace pw = plane_weld;

bool same_bits(const Soup& a, const Soup& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Tri)) == 0;
}

// Every corner of the soup, each distinct position once, in first-seen order.
std::vector<Point3> corners(const Soup& s) {
    std::vector<Point3> out;
    RawKeySet seen;
    for (const Tri& t : s)
        for (const Point3& p : t)
            if (seen.insert(vertex_bits(p)).second) out.push_back(p);
    return out;
}

// The budget of one fresh operation, restored when the test ends.
struct FreshBudget {
    budget::ThreadValues saved = budget::current_values();
    FreshBudget() {
        budget::load_values({});
        budget::begin();
    }
    ~FreshBudget() { budget::load_values(saved); }
};

// A wall 4 x 0.25 x 3 and a window cutter through it whose x-min face lies `gap` inside the
// wall's x = 1 plane... the cutter's faces along x are flush with nothing else.
TEST(PlaneWeldPromotion, NearlyFlushCutterFaceLandsExactlyOnTheWallPlane) {
    FreshBudget fresh;
    const Soup wall = box({0, 0, 0}, {4, 0.25, 3});
    struct Case {
        double gap;
        bool welded;
    };
    for (const Case c : {Case{1e-9, true}, Case{-1e-9, true}, Case{1e-5, true}, Case{1e-3, false},
                         Case{-1e-3, false}}) {
        SCOPED_TRACE(c.gap);
        Soup cutter = box({c.gap, -0.5, 1}, {1, 0.75, 2});
        const Soup before = cutter;
        for (const bool subtract : {false, true}) {
            cutter = before;
            const std::size_t moved =
                subtract ? pw::promote_subtract_cutter_onto_host_faces(cutter, wall)
                         : pw::promote_cutter_verts_onto_host_faces(cutter, wall);
            if (!c.welded) {
                EXPECT_EQ(moved, 0u);
                EXPECT_TRUE(same_bits(cutter, before));
                continue;
            }
            // The four corners of the x-min face, each used by several triangles.
            std::size_t uses = 0;
            for (const Tri& t : before)
                for (const Point3& p : t) uses += p[0] == c.gap;
            EXPECT_EQ(moved, uses);
            for (const Point3& p : corners(cutter)) {
                const bool was_min = p[0] != 1;
                EXPECT_EQ(p[0], was_min ? 0.0 : 1.0);
                // The other coordinates keep the cutter's own axis planes.
                EXPECT_TRUE(p[1] == -0.5 || p[1] == 0.75);
                EXPECT_TRUE(p[2] == 1 || p[2] == 2);
            }
            EXPECT_TRUE(same_bits(cutter, box({0, -0.5, 1}, {1, 0.75, 2})));
            EXPECT_FALSE(budget::tripped());
        }
    }
}

} // namespace
