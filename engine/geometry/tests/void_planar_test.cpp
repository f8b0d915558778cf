// The planar stage of the void control: the host as an extruded profile, footprints of the
// openings that pass straight through it, the residual of the others, and the two-dimensional cut
// the prepared stage leads to.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "exact_topology.hpp"
#include "ifc_model.hpp"
#include "mesh_check/volume.hpp"
#include "mesh_expectations.hpp"
#include "program/geometry_program.hpp"
#include "program/voids.hpp"
#include "program/voids/classifier.hpp"
#include "router/voids/probe/extruded.hpp"
#include "router/voids/strategy/bool2d.hpp"
#include "tessik/geometry/router/router.hpp"
#include "tessik/geometry/telemetry_transaction.hpp"
#include "void_blocks.hpp"

namespace {

using tessik::test::voids::ring_area;

using namespace tessik;
using namespace tessik::geometry;
using router::voids::footprint::PlanarHost;
using router::voids::probe::ExtrudedSolidInfo;
using test::voids::block_records;

// The element's own record number is nine above the base given to block_records: 140 gives 149 for
// the slab and 130 gives 139 for the duct.
constexpr std::uint32_t SLAB = 149;
constexpr std::uint32_t ROUND = 139; // a round duct straight through the slab

// A 5 x 4 x 0.3 slab and its openings, all without a parent placement.
std::string slab_model() {
    std::string out = "#9=IFCDIRECTION((0.,0.,1.));\n";
    out += block_records(140, {0, 0, 0, 5, 4, 0.3}, "IFCSLAB");
    // The duct starts at z = -0.1 and runs 0.5 up to 0.4, so it passes the slab's 0 to 0.3 with
    // 0.1 to spare at both ends and no face of it coincides with the slab's.
    out += block_records(130, {1.8, 1.8, -0.1, 0.4, 0.4, 0.5}, "IFCOPENINGELEMENT", "$", 0.2);
    out += block_records(110, {4.8, 1, -0.1, 0.5, 0.5, 0.5}, "IFCOPENINGELEMENT");
    out += block_records(120, {1, 1, -0.1, 0.5, 0.5, 0.5}, "IFCWALL");
    out += block_records(100, {3, 2.5, -0.1, 0.6, 0.6, 0.5}, "IFCOPENINGELEMENT");
    return out;
}

TEST(PlanarStage, PreparedHost) {
    ExtrudedSolidInfo solid;
    solid.profile.outer = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    solid.depth = 2.0;
    struct Case {
        const char* what;
        double sign;
        double scale_z;
        bool prepared;
        double z_low, z_high;
        double direction_z;
    };
    const Case cases[] = {
        {"up", 1.0, 1.0, true, 0.0, 2.0, 1.0},
        {"down", -1.0, 1.0, true, -2.0, 0.0, -1.0},
        {"mirrored placement", 1.0, -3.0, true, 0.0, 2.0, -1.0},
        {"singular placement", 1.0, 0.0, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        ExtrudedSolidInfo s = solid;
        s.direction_sign = c.sign;
        // Scaling local z by -3 turns the extrusion round in the world, but the expected z range
        // stays 0 to 2 because it is measured in the solid's own frame. A scale of 0 leaves no
        // inverse, so no host can be prepared.
        s.transform.at(2, 2) = c.scale_z;
        s.transform.at(0, 3) = 7.0;
        const auto host = PlanarHost::prepare(s);
        ASSERT_EQ(host.has_value(), c.prepared) << c.what;
        // The singular case ends here; the lines below read the prepared host.
        if (!host) continue;
        EXPECT_EQ(host->z_low, c.z_low) << c.what;
        EXPECT_EQ(host->z_high, c.z_high) << c.what;
        // The direction has unit length: the mirrored case expects -1, not the -3 of its
        // placement.
        EXPECT_EQ(host->direction[2], c.direction_z) << c.what;
        // The 2.0 matches the solid's depth, and the placement's scale does not enter it, so the
        // mirrored case expects the same 2.001e-6.
        EXPECT_DOUBLE_EQ(host->tolerance, 2.0 * 1e-6 + 1e-9) << c.what;
        // The inverse takes world points back to the profile's frame, so the shift of 7 along x
        // returns as -7.
        EXPECT_DOUBLE_EQ(host->inverse.at(0, 3), -7.0) << c.what;
    }
}

TEST(PlanarStage, ARoundDuctIsCutInTwoDimensions) {
    if (!router::voids::bool2d_path::enabled()) GTEST_SKIP() << "two-dimensional path off";
    // The host in model units, less the file's offset: the cut lies where the host lay and
    // removes exactly the footprint's area through the slab's height.
    struct Case {
        const char* what;
        double scale;
        std::array<double, 3> offset;
    };
    const Case cases[] = {
        {"metres", 1.0, {0, 0, 0}},
        {"half-metre units, offset", 0.5, {2, 1, 0.25}},
    };
    for (const Case& c : cases) {
        test::IfcModel m(slab_model());
        router::GeometryRouter router;
        router.set_unit_scale(c.scale);
        router.set_rtc_offset(c.offset);
        const core::DecodedEntity host = m.get(SLAB);
        const auto solids =
            router::voids::probe::opening_extruded_solids(router, m.get(ROUND), m.decoder);
        ASSERT_TRUE(solids && solids->size() == 1u) << c.what;
        // The area is taken from the ring of points the router itself produces. That polygon is a
        // little smaller than the true circle, and using the circle's area would put a systematic
        // error into the expected volume.
        const double hole = ring_area(solids->front().profile.outer);
        // Volume goes with the cube of the unit scale: at 0.5 the uncut slab's 6 becomes 0.75. The
        // offset only moves the mesh and does not enter the volume.
        const double k3 = c.scale * c.scale * c.scale;
        const double expected = (5.0 * 4.0 - hole) * 0.3 * k3;

        // The counters are compared by difference, so whatever earlier work added to them does not
        // matter.
        const auto before = telemetry_transaction::counters();
        auto program = program::GeometryProgram::voids(
            program::voids::VoidControl(host, std::vector<std::uint32_t>{ROUND}, false));
        auto ran = program.run(router, m.decoder);
        ASSERT_TRUE(ran) << c.what << ": " << ran.error().message();
        // Finishing consumes the program, so it comes after the run has been checked.
        auto parts = std::move(program).finish_parts();
        ASSERT_TRUE(parts && parts->size() == 1u) << c.what;
        const auto after = telemetry_transaction::counters();
        // One fire with one footprint shows that the two-dimensional path made the cut. A correct
        // volume alone would not tell it from a cut made another way.
        EXPECT_EQ(after.bool2d_fires, before.bool2d_fires + 1) << c.what;
        EXPECT_EQ(after.bool2d_footprints, before.bool2d_footprints + 1) << c.what;

        const Mesh& cut = parts->front();
        test::expect_closed_outward(cut, c.what);
        EXPECT_TRUE(exact_topology::strict_closed_mesh(cut)) << c.what;
        EXPECT_NEAR(mesh_check::volume::signed_volume(cut), expected, 1e-6 * expected) << c.what;
        // Where the host itself lies.
        auto plain = router.process_element_parts(host, m.decoder);
        ASSERT_TRUE(plain && plain->size() == 1u) << c.what;
        // The duct lies inside the slab's outline and removes no outer edge, so the cut and the
        // plain host must have the same bounds on each axis, with scale and offset applied alike.
        const auto [lo, hi] = program::voids::piece_bounds(cut);
        const auto [plo, phi] = program::voids::piece_bounds(plain->front());
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_NEAR(lo[k], plo[k], 1e-5) << c.what << " axis " << k;
            EXPECT_NEAR(hi[k], phi[k], 1e-5) << c.what << " axis " << k;
        }
    }
}

} // namespace
