// The guards of plane-weld promotion: the host planes a vertex already shares exactly, the
// separation walk over host faces, the transversal contact rejection and the commit guards of
// the subtracting variant.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "arrangement_fixtures.hpp"
#include "kernel/broadphase.hpp"
#include "kernel/plane_weld/finite.hpp"
#include "kernel/plane_weld/incidence.hpp"
#include "kernel/plane_weld/lift.hpp"
#include "kernel/plane_weld/promotion.hpp"
#include "kernel/plane_weld/separate_incidence.hpp"
#include "kernel/plane_weld/transversal.hpp"
#include "kernel/signed_volume.hpp"
#include "plane_weld_fixtures.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace {

using namespace tessik::geometry::kernel;
using tessik::test::arrangement::box;
namespace pw = plane_weld;
using pw::selection::Face;
using namespace tessik::test::plane_weld;

// The square [0, 3]^2 at z = 0 with the hole [1, 2]^2, in eight triangles.
Soup square_ring() {
    const auto p = [](double x, double y) { return Point3{x, y, 0}; };
    return {{p(0, 0), p(3, 0), p(2, 1)}, {p(0, 0), p(2, 1), p(1, 1)}, {p(3, 0), p(3, 3), p(2, 2)},
            {p(3, 0), p(2, 2), p(2, 1)}, {p(3, 3), p(0, 3), p(1, 2)}, {p(3, 3), p(1, 2), p(2, 2)},
            {p(0, 3), p(0, 0), p(1, 1)}, {p(0, 3), p(1, 1), p(1, 2)}};
}

TEST(WeldGuards, ExactFaceIncidencesNeedAPositiveAreaOverlap) {
    const Soup host = square_ring();
    const auto p = [](double x, double y) { return Point3{x, y, 0}; };
    struct Case {
        const char* what;
        Tri moving;
        bool incident;
    };
    const Case cases[] = {
        {"overlapping the ring", {p(0.25, 0.25), p(0.75, 0.25), p(0.25, 0.75)}, true},
        {"reversed winding overlaps too", {p(0.25, 0.25), p(0.25, 0.75), p(0.75, 0.25)}, true},
        {"inside the hole", {p(1.25, 1.25), p(1.75, 1.25), p(1.25, 1.75)}, false},
        {"sharing only an edge", {p(0, 0), p(3, 0), p(1.5, -1)}, false},
        {"touching at a corner", {p(3, 3), p(4, 3), p(3, 4)}, false},
        {"above the plane", {Point3{0.25, 0.25, 1e-9}, p(0.75, 0.25), p(0.25, 0.75)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const pw::ExactFaceIncidences inc = pw::ExactFaceIncidences::create(Soup{c.moving}, host);
        EXPECT_EQ(inc.planes.contains(canonical_bits(c.moving[0])), c.incident);
        // A vertex with no incidences may go anywhere; one with incidences stays on the plane.
        EXPECT_TRUE(inc.admits({9, 9, 9}, {9, 9, 10}, host));
        EXPECT_EQ(inc.admits(c.moving[0], {0.5, 0.5, 1e-3}, host), !c.incident);
        EXPECT_TRUE(inc.admits(c.moving[0], {0.5, 0.5, 0}, host));
    }
    // Each host triangle is listed once per vertex, in the order found.
    const Tri wide = {p(0.5, 0.5), p(2.5, 0.5), p(0.5, 2.5)};
    const auto inc = pw::ExactFaceIncidences::create(Soup{wide}, host);
    const std::vector<std::uint32_t>& list = inc.planes.at(canonical_bits(wide[0]));
    EXPECT_EQ(list, (std::vector<std::uint32_t>{0, 1, 6, 7}));
}

// Host faces: a thin slab (top and bottom 2^-14 apart, joined by its sides) and a separate box
// whose top lies in the slab's band.
struct GuardHost {
    Soup host;
    std::vector<Face> faces;
    GuardHost() {
        const double t = 0x1p-14;
        host = concat(box({0, 0, 0}, {1, 1, t}), box({3, 0, -1}, {4, 1, t / 2}));
        faces = faces_of(host, NearBand::from_operands(host, {}));
    }
};

// Face numbers of the boxes: quads 0 (z min), 1 (z max), 2..5 (sides), two triangles each.
constexpr std::uint32_t SLAB_BOTTOM = 0, SLAB_TOP = 2, OTHER_TOP = 14;
using Ids = std::vector<std::uint32_t>;

TEST(WeldGuards, KeptHostIncidencesAreThoseOfTheWholeHost) {
    // The ring, a triangle over its hole a hair above its plane, and a wall standing on it.
    Soup host = square_ring();
    host.push_back({{{1, 1, 0x1p-30}, {2, 1, 0x1p-30}, {1.5, 2, 0x1p-30}}});
    host.push_back({{{0, 1.5, 0}, {3, 1.5, 0}, {0, 1.5, 2}}});
    const broadphase::LazyBvh boxes(host);
    const auto whole = [&](const Point3& at, const Point3& c) {
        for (const Tri& t : host)
            if (pw::selection::projects_into(t, at) && pw::lift::on_plane(at, t) &&
                !(pw::selection::projects_into(t, c) && pw::lift::on_plane(c, t)))
                return false;
        return true;
    };
    // Points on a grid of quarter steps over the ring, its hole and beyond, on its plane, on the
    // raised triangle's and just off both; every pair asked both ways.
    std::vector<Point3> points;
    for (const double z : {0.0, 0x1p-30, 0x1p-31})
        for (int i = -1; i <= 13; ++i)
            for (int j = -1; j <= 13; ++j) points.push_back({i / 4.0, j / 4.0, z});
    points.push_back({1.5, 1.5, 1});
    std::vector<std::uint32_t> near;
    int kept = 0, lost = 0;
    for (std::size_t a = 0; a < points.size(); a += 7)
        for (std::size_t b = 0; b < points.size(); b += 5) {
            const bool want = whole(points[a], points[b]);
            EXPECT_EQ(pw::promotion::keeps_host_incidences(points[a], points[b], host, boxes, near),
                      want)
                << points[a][0] << " " << points[a][1] << " " << points[a][2] << " -> "
                << points[b][0] << " " << points[b][1] << " " << points[b][2];
            (want ? kept : lost) += 1;
        }
    EXPECT_GT(kept, 0);
    EXPECT_GT(lost, 0);
}

TEST(WeldGuards, SeparateWalksBandConnectedFaces) {
    FreshBudget fresh;
    const GuardHost h;
    pw::separate_incidence::Guard guard(h.faces, h.host);
    // The slab's top and bottom are joined through its thin sides, which lie in the band.
    EXPECT_EQ(guard.separate(SLAB_TOP, Ids{SLAB_BOTTOM}), false);
    // The other box is reached through no shared corner.
    EXPECT_EQ(guard.separate(OTHER_TOP, Ids{SLAB_TOP}), true);
    EXPECT_EQ(guard.separate(SLAB_TOP, Ids{OTHER_TOP, OTHER_TOP + 1}), true);
    // Nothing to reach: separate.
    EXPECT_EQ(guard.separate(SLAB_TOP, Ids{}), true);
    // A neighbour through a shared corner connects even outside every band: the other box's
    // top reaches its own side.
    EXPECT_EQ(guard.separate(OTHER_TOP, Ids{16}), false);
    // The same question again is answered from the cache, charging only the list's length.
    EXPECT_EQ(guard.separate(OTHER_TOP, Ids{SLAB_TOP}), true);
    const std::uint64_t before = budget::incidence_work::OP;
    EXPECT_EQ(guard.separate(OTHER_TOP, Ids{SLAB_TOP}), true);
    EXPECT_EQ(budget::incidence_work::OP, before + 1);
    // Out of incidence work: no answer.
    budget::incidence_work::OP = budget::incidence_work::LIMIT;
    EXPECT_EQ(guard.separate(SLAB_TOP, Ids{OTHER_TOP}), std::nullopt);
}

TEST(WeldGuards, ClosedEdgeIncidence) {
    FreshBudget fresh;
    const GuardHost h;
    pw::separate_incidence::Guard closed(h.faces, h.host);
    EXPECT_EQ(closed.closed_edge_incidence(), true);
    Soup open = h.host;
    open.pop_back();
    const std::vector<Face> open_faces = faces_of(open, {4, 1, 1});
    pw::separate_incidence::Guard guard(open_faces, open);
    budget::incidence_work::OP = budget::incidence_work::LIMIT;
    EXPECT_EQ(guard.closed_edge_incidence(), std::nullopt);
    budget::incidence_work::OP = 0;
    // The index was not kept after the trip, so it is built now.
    EXPECT_EQ(guard.closed_edge_incidence(), false);
}

// The transversal rejection. The host face is the plane x = 0 (axis aligned); the moving
// triangle (p, r, s) crosses it, and p, 1e-4 off the plane, is proposed to move onto it along x.
struct Crossing {
    Face face;
    NearBand scale{4, 8, 2};
    Point3 p{1e-4, 0, 0};
    Point3 target{0, 0, 0};

    Crossing()
        : face(*Face::create({Point3{0, -10, -10}, Point3{0, 10, -10}, Point3{0, 0, 10}},
                             {4, 8, 2})) {}

    pw::WeldProposal axis_proposal(const Face* f, std::size_t triangle = 0) const {
        pw::WeldProposal w;
        w.target = target;
        w.axis_foot = target;
        w.triangle = triangle;
        w.source = p;
        w.plane_offset = f->plane_offset(p);
        w.axis_face = f;
        return w;
    }
};

TEST(WeldGuards, TransversalRejectsEscapingContacts) {
    FreshBudget fresh;
    const Crossing x;
    struct Case {
        const char* what;
        Point3 r, s;
        bool rejected;
    };
    // With r = (-1, a, 0) and s = (1, -a, 1) the old crossing of edge p r lies about a x 1e-4
    // beside the new contact segment from the moved p along z: the floor 2^-13 decides.
    const Case cases[] = {
        {"the contact moves by 5e-5", {-1, 0.5, 0}, {1, -0.5, 1}, false},
        {"the contact moves by 4e-4", {-1, 4, 0}, {1, -4, 1}, true},
        {"the move stays in the triangle's plane", {-1, -4, 0}, {1, 8, 0}, false},
        {"the triangle does not cross the plane", {1, 4, 0}, {1, -4, 1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Soup moving = {{x.p, c.r, c.s}};
        const std::vector<pw::WeldProposal> proposals = {x.axis_proposal(&x.face)};
        const RawKeySet rejected = pw::transversal::rejected_keys(moving, proposals, x.scale);
        EXPECT_EQ(rejected.contains(vertex_bits(x.p)), c.rejected);
    }
    const Soup escaping = {{x.p, {-1, 4, 0}, {1, -4, 1}}};
    // Only axis proposals take part: a lift proposal is never rejected here.
    pw::WeldProposal lift = x.axis_proposal(&x.face);
    lift.axis_face = nullptr;
    lift.axis_foot.reset();
    lift.lift_face = &x.face;
    EXPECT_TRUE(pw::transversal::rejected_keys(escaping, std::vector{lift}, x.scale).empty());
    // Two proposals of one vertex naming different faces: the vertex is not examined.
    const Face twin = x.face;
    EXPECT_TRUE(
        pw::transversal::rejected_keys(
            escaping, std::vector{x.axis_proposal(&x.face), x.axis_proposal(&twin)}, x.scale)
            .empty());
    // Copies that agree are examined once.
    EXPECT_EQ(
        pw::transversal::rejected_keys(
            escaping, std::vector{x.axis_proposal(&x.face), x.axis_proposal(&x.face)}, x.scale)
            .size(),
        1u);
    // A face that is not axis aligned: nothing is rejected.
    const Face tilted =
        *Face::create({Point3{0, -10, -10}, Point3{0.001, 10, -10}, Point3{0, 0, 10}}, x.scale);
    EXPECT_TRUE(
        pw::transversal::rejected_keys(escaping, std::vector{x.axis_proposal(&tilted)}, x.scale)
            .empty());
    // A dropped proposal takes no part.
    pw::WeldProposal dropped = x.axis_proposal(&x.face);
    dropped.target.reset();
    EXPECT_TRUE(pw::transversal::rejected_keys(escaping, std::vector{dropped}, x.scale).empty());
    // An exhausted budget rejects nothing.
    budget::COUNT = budget::OP_CAP;
    EXPECT_TRUE(
        pw::transversal::rejected_keys(escaping, std::vector{x.axis_proposal(&x.face)}, x.scale)
            .empty());
}

// The block [0, 3] x [0, 1] x [0, 1] whose top steps down by `step` at x = 1: one closed solid
// whose two top faces are joined by a riser `step` high.
Soup stepped_block(double step) {
    const double lo = 1 - step;
    // The profile in (x, z), counter-clockwise, extruded along y over [0, 1].
    const std::vector<std::array<double, 2>> ring = {{0, 0},  {3, 0}, {3, lo},
                                                     {1, lo}, {1, 1}, {0, 1}};
    const auto at = [&](std::size_t i, double y) { return Point3{ring[i][0], y, ring[i][1]}; };
    Soup s;
    // Caps: a fan from the first corner, which sees every other. y = 0 faces -y.
    for (std::size_t i = 1; i + 1 < ring.size(); ++i) {
        s.push_back({at(0, 0), at(i, 0), at(i + 1, 0)});
        s.push_back({at(0, 1), at(i + 1, 1), at(i, 1)});
    }
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const std::size_t j = (i + 1) % ring.size();
        s.push_back({at(i, 0), at(j, 1), at(j, 0)});
        s.push_back({at(i, 0), at(i, 1), at(j, 1)});
    }
    return s;
}

// A cutter standing beside the top of the box A = [0, 1]^3, and a separate host box B whose top
// lies 2^-14 below A's top plane: the cutter's bottom corners sit on A's top plane and are
// nearest to B's top.
struct SeparateSheets {
    Soup host = concat(box({0, 0, 0}, {1, 1, 1}), box({2, 0, -1}, {3, 1, 1 - 0x1p-14}));
    Soup cutter = box({1, 0.25, 1}, {1.5, 0.75, 2});
};

TEST(WeldGuards, SubtractVariantRefusesAWeldOntoASeparateHostFace) {
    FreshBudget fresh;
    const SeparateSheets s;
    Soup plain = s.cutter;
    // The plain variant welds the bottom corners onto B's plane...
    EXPECT_GT(pw::promote_cutter_verts_onto_host_faces(plain, s.host), 0u);
    for (const Tri& t : plain)
        for (const Point3& p : t) EXPECT_TRUE(p[2] == 2 || p[2] == 1 - 0x1p-14);
    // ... the subtracting variant refuses: B is not connected to A's top through faces in the
    // band, and the cutter comes back bit for bit.
    Soup cut = s.cutter;
    EXPECT_EQ(pw::promote_subtract_cutter_onto_host_faces(cut, s.host), 0u);
    EXPECT_TRUE(same_bits(cut, s.cutter));
    EXPECT_FALSE(budget::tripped());
    // When the two tops are one sheet, joined by a riser inside the band, the weld stays.
    ASSERT_TRUE(pw::finite::Edges::create(stepped_block(0x1p-14))->closed);
    ASSERT_GT(signed_volume::signed_volume6(stepped_block(0x1p-14)), 0.0);
    Soup kept = s.cutter;
    EXPECT_EQ(pw::promote_subtract_cutter_onto_host_faces(kept, stepped_block(0x1p-14)),
              pw::promote_cutter_verts_onto_host_faces(plain = s.cutter, stepped_block(0x1p-14)));
    EXPECT_TRUE(same_bits(kept, plain));
    EXPECT_FALSE(same_bits(kept, s.cutter));
}

TEST(WeldGuards, SubtractVariantPassesWeldsThatLeaveNoSharedPlane) {
    FreshBudget fresh;
    // The cutter's face lies 2^-15 inside the wall's face: its corners lie on no host plane, so
    // both variants weld alike.
    const Soup wall = box({0, 0, 0}, {4, 0.25, 3});
    const Soup cutter = box({1, -0.5, 1}, {2, 0.25 - 0x1p-15, 2});
    Soup plain = cutter, cut = cutter;
    const std::size_t a = pw::promote_cutter_verts_onto_host_faces(plain, wall);
    const std::size_t b = pw::promote_subtract_cutter_onto_host_faces(cut, wall);
    EXPECT_GT(a, 0u);
    EXPECT_EQ(a, b);
    EXPECT_TRUE(same_bits(plain, cut));
    // A corner on a host plane whose target stays on it: the cutter's x = 0 face lies on the
    // wall's end plane, and its y-max face is welded along that plane.
    const Soup end = box({0, -0.5, 1}, {2, 0.25 - 0x1p-15, 2});
    plain = end;
    cut = end;
    EXPECT_GT(pw::promote_cutter_verts_onto_host_faces(plain, wall), 0u);
    EXPECT_GT(pw::promote_subtract_cutter_onto_host_faces(cut, wall), 0u);
    EXPECT_TRUE(same_bits(plain, cut));
}

// The triangles of a convex solid, each turned to face away from the centroid of its corners.
Soup convex(const std::vector<Point3>& corners, const std::vector<std::array<int, 3>>& faces) {
    Point3 c{};
    for (const Point3& p : corners)
        for (int k = 0; k < 3; ++k) c[k] += p[k] / double(corners.size());
    Soup s;
    for (const auto& f : faces) {
        Tri t = {corners[f[0]], corners[f[1]], corners[f[2]]};
        const Point3 u{t[1][0] - t[0][0], t[1][1] - t[0][1], t[1][2] - t[0][2]};
        const Point3 v{t[2][0] - t[0][0], t[2][1] - t[0][1], t[2][2] - t[0][2]};
        const Point3 n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                       u[0] * v[1] - u[1] * v[0]};
        const double out =
            n[0] * (t[0][0] - c[0]) + n[1] * (t[0][1] - c[1]) + n[2] * (t[0][2] - c[2]);
        if (out < 0) std::swap(t[1], t[2]);
        s.push_back(t);
    }
    return s;
}

// A wedge cutter whose sharp edge runs along the front top edge of the host box A = [0, 1]^3,
// beyond both its ends, with one face in A's top plane (outside A) and one tilted. A separate
// host block B has a top that slopes through A's top plane: near A it lies within A's band,
// but A's top is not within B's band everywhere. The wedge's corners on A's top plane are
// nearest to B's top.
struct SharedCrease {
    Soup a = box({0, 0, 0}, {1, 1, 1});
    Soup b;
    Soup wedge;
    SharedCrease() {
        const double e = 0x1p-14;
        const auto z = [&](double x) { return 1 - e + x * e; };
        b = convex({{2, 0, 0},
                    {4, 0, 0},
                    {4, 1, 0},
                    {2, 1, 0},
                    {2, 0, z(2)},
                    {4, 0, z(4)},
                    {4, 1, z(4)},
                    {2, 1, z(2)}},
                   {{0, 1, 2},
                    {0, 2, 3},
                    {4, 5, 6},
                    {4, 6, 7},
                    {0, 1, 5},
                    {0, 5, 4},
                    {1, 2, 6},
                    {1, 6, 5},
                    {2, 3, 7},
                    {2, 7, 6},
                    {3, 0, 4},
                    {3, 4, 7}});
        // Cross-section in (y, z): the edge (0, 1), then (-0.5, 1) and (-0.5, 0.5).
        std::vector<Point3> c;
        for (const double x : {-0.5, 1.5})
            for (const auto& [y, zz] : {std::pair{0.0, 1.0}, {-0.5, 1.0}, {-0.5, 0.5}})
                c.push_back({x, y, zz});
        wedge = convex(c, {{0, 1, 2},
                           {3, 4, 5},
                           {0, 3, 4},
                           {0, 4, 1},
                           {1, 4, 5},
                           {1, 5, 2},
                           {2, 5, 3},
                           {2, 3, 0}});
    }
    Soup host() const { return concat(a, b); }
};

TEST(WeldGuards, SharedCreaseIsNotBrokenAwayOntoASeparateFace) {
    FreshBudget fresh;
    const SharedCrease s;
    ASSERT_TRUE(pw::finite::Edges::create(s.wedge)->closed);
    ASSERT_TRUE(pw::finite::Edges::create(s.host())->closed);
    const Point3 edge_start{-0.5, 0, 1}, edge_end{1.5, 0, 1};
    const auto moved = [](const Soup& before, const Soup& after, const Point3& p) {
        for (std::size_t t = 0; t < before.size(); ++t)
            for (int k = 0; k < 3; ++k)
                if (before[t][k] == p) return after[t][k] != p;
        return false;
    };
    // The plain variant welds the whole top of the wedge onto B's plane.
    Soup plain = s.wedge;
    EXPECT_GT(pw::promote_cutter_verts_onto_host_faces(plain, s.host()), 0u);
    EXPECT_TRUE(moved(s.wedge, plain, edge_start));
    EXPECT_TRUE(moved(s.wedge, plain, edge_end));
    // The subtracting variant keeps the sharp edge on A's crease; the other top corners move.
    Soup cut = s.wedge;
    EXPECT_GT(pw::promote_subtract_cutter_onto_host_faces(cut, s.host()), 0u);
    EXPECT_FALSE(moved(s.wedge, cut, edge_start));
    EXPECT_FALSE(moved(s.wedge, cut, edge_end));
    EXPECT_TRUE(moved(s.wedge, cut, {-0.5, -0.5, 1}));
    EXPECT_FALSE(budget::tripped());
    // An open cutter is not checked for shared creases.
    Soup open = s.wedge;
    open.erase(open.begin());
    Soup open_plain = open;
    pw::promote_cutter_verts_onto_host_faces(open_plain, s.host());
    EXPECT_GT(pw::promote_subtract_cutter_onto_host_faces(open, s.host()), 0u);
    EXPECT_TRUE(same_bits(open, open_plain));
    // A host that is not a closed edge manifold never has a crease weld dropped.
    Soup open_host = s.host();
    open_host.erase(open_host.begin() + 12);
    Soup kept = s.wedge;
    EXPECT_GT(pw::promote_subtract_cutter_onto_host_faces(kept, open_host), 0u);
    EXPECT_TRUE(moved(s.wedge, kept, edge_start));
}

TEST(WeldGuards, BudgetTripInTheCommitGuardsMovesNothing) {
    const Soup wall = box({0, 0, 0}, {4, 0.25, 3});
    const Soup cutter = box({1, -0.5, 1}, {2, 0.25 - 0x1p-15, 2});
    // 12 moving triangles cost 84 units for the edge index, then 3 per edge for the arris
    // index: stop inside the arris index, after the proposals were reviewed.
    FreshBudget fresh;
    budget::incidence_work::OP = budget::incidence_work::LIMIT - 84 - 10;
    Soup cut = cutter;
    EXPECT_EQ(pw::promote_subtract_cutter_onto_host_faces(cut, wall), 0u);
    EXPECT_TRUE(same_bits(cut, cutter));
    EXPECT_TRUE(budget::tripped());
    // The plain variant does not spend incidence work here and still welds.
    Soup plain = cutter;
    EXPECT_GT(pw::promote_cutter_verts_onto_host_faces(plain, wall), 0u);
}

} // namespace
