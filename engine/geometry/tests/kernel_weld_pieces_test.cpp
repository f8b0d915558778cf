// The operand scale, weld faces and the small exact tests the weld and classification steps
// share: bands, creases, segments, tolerance bodies, plane families, containment and crossings.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "kernel/arrangement/classify/finite_patch.hpp"
#include "kernel/arrangement/classify/surface.hpp"
#include "kernel/arrangement/ray_parity.hpp"
#include "kernel/coincident.hpp"
#include "kernel/coplanar.hpp"
#include "kernel/near_band.hpp"
#include "kernel/plane_weld/contact_stability.hpp"
#include "kernel/plane_weld/finite.hpp"
#include "kernel/plane_weld/promotion.hpp"
#include "kernel/plane_weld/separate_incidence.hpp"
#include "kernel/tritri.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace {

using namespace tessik::geometry::kernel;
using plane_weld::selection::Face;

// Checks the small predicates on hand-made triangles whose answers can be worked out on paper,
// pairing an accepted input with a near miss. Two kinds of rule appear side by side: tolerance
// tests, whose width is a floor of 2^-13 or grows with the operand scale, and exact tests, where
// an offset of 1e-7 already changes the answer. Invalid input such as NaN or a repeated corner is
// expected to give an empty optional or false. The tests that touch the shared incidence work
// counter save the budget first and load it back at the end, so their order does not matter.
const Tri UNIT = {Point3{0, 0, 0}, Point3{1, 0, 0}, Point3{0, 1, 0}};

TEST(WeldPieces, OperandScaleAndRawKeys) {
    // With no triangles at all the scale is zero on each axis, not an error.
    EXPECT_EQ(NearBand::from_operands({}, {}), (NearBand{0, 0, 0}));
    const Soup a = {{Point3{-3, 1, NAN}, Point3{0, -2, 0.5}, Point3{1, 0, 0}}};
    const Soup b = {{Point3{2, 0, 0}, Point3{0, 0, -7}, Point3{0, 0, 0}}};
    // The scale is the largest absolute coordinate per axis over both operands: x from -3, y from
    // -2, z from -7. The NaN in a is skipped; were it let through, the z scale would be unusable.
    EXPECT_EQ(NearBand::from_operands(a, b), (NearBand{3, 2, 7}));
    // Raw bits keep the two zeros apart, while canonical bits fold -0.0 into +0.0. Keys that must
    // match by position need the canonical form.
    EXPECT_NE(vertex_bits({-0.0, 0, 0}), vertex_bits({0.0, 0, 0}));
    EXPECT_EQ(canonical_bits({-0.0, 0, 0}), vertex_bits({0.0, 0, 0}));
    // The corner holding a NaN still counts as a vertex, so the set has three entries.
    EXPECT_EQ(exact_vertex_set(a).size(), 3u);
}

TEST(WeldPieces, FacesAndTheirBands) {
    // Two equal corners span no plane, so no face is made.
    EXPECT_FALSE(Face::create({Point3{0, 0, 0}, Point3{0, 0, 0}, Point3{0, 1, 0}}, {1, 1, 1}));
    EXPECT_FALSE(Face::create({Point3{0, 0, NAN}, Point3{1, 0, 0}, Point3{0, 1, 0}}, {1, 1, 1}));
    EXPECT_FALSE(
        Face::create({Point3{0, 0, 0}, Point3{INFINITY, 0, 0}, Point3{0, 1, 0}}, {1, 1, 1}));
    // The normal here is (0, 0, 1e-160), and its squared length 1e-320 is below the smallest
    // normal double but not zero. Rejecting a face by comparing with that minimum, rather than
    // with zero, would lose this valid triangle.
    const auto tiny =
        Face::create({Point3{0, 0, 0}, Point3{1e-80, 0, 0}, Point3{0, 1e-80, 0}}, {1, 1, 1});
    ASSERT_TRUE(tiny);
    EXPECT_LT(tiny->normal_len2, std::numeric_limits<double>::min()); // subnormal, accepted
    // Near 1 the floor 2^-13 governs: 1e-5 away is inside.
    const auto face = Face::create(UNIT, {1, 1, 1});
    ASSERT_TRUE(face);
    EXPECT_EQ(face->normal, (Point3{0, 0, 1}));
    EXPECT_TRUE(face->in_band({0.2, 0.2, 1e-5}));
    // 2^-13 is about 1.22e-4, so 2e-4 falls just outside on the same scale.
    EXPECT_FALSE(face->in_band({0.2, 0.2, 2e-4}));
    // A NaN distance must come out as outside, which a comparison written the other way round
    // would get wrong.
    EXPECT_FALSE(face->in_band({0.2, 0.2, NAN}));
    // Near 10^6 on the normal's axis the band is about 0.24 wide on each side.
    const auto big = Face::create(UNIT, {1, 1, 1e6});
    // The half-width is 1e6 * 2^-22, about 0.238: 0.23 lies inside it and 0.25 on the other side
    // of the plane lies outside.
    EXPECT_TRUE(big->in_band({0, 0, 0.23}));
    EXPECT_FALSE(big->in_band({0, 0, -0.25}));
    // tol2 is the squared tolerance, hence the root before comparing it with a length.
    EXPECT_NEAR(std::sqrt(near_band::tol2({0, 0, 1}, {1, 1, 1e6})), 1e6 * 0x1p-22, 1e-12);
}

TEST(WeldPieces, CheckedBandAnswersInsideOutsideOrNoAnswer) {
    namespace si = plane_weld::separate_incidence;
    const Face face = *Face::create(UNIT, {1, 1, 1});
    // The corners of near lie at most 1e-5 from the plane z = 0, on both sides of it. In far a
    // single corner, at 0.1, is enough to put the triangle outside.
    const Tri near = {Point3{0, 0, 1e-5}, Point3{1, 0, 0}, Point3{0, 1, -1e-5}};
    const Tri far = {Point3{0, 0, 1e-5}, Point3{1, 0, 0.1}, Point3{0, 1, 0}};
    // The work counter is state that outlives this test. Without the restore at the end, later
    // tests would start with the budget already spent.
    const auto saved = budget::current_values();
    budget::incidence_work::OP = 0;
    EXPECT_EQ(si::checked_band(near, face), si::INSIDE);
    EXPECT_EQ(si::checked_band(far, face), si::OUTSIDE);
    // Two triangles of three corners come to six units, although far leaves the band at its second
    // corner.
    EXPECT_EQ(budget::incidence_work::OP, 6u);
    // Past the limit the result is a third value, even for a triangle just found inside. Callers
    // must not read it as outside.
    budget::incidence_work::OP = budget::incidence_work::LIMIT + 1;
    EXPECT_EQ(si::checked_band(near, face), si::NO_ANSWER);
    budget::load_values(saved);
}

TEST(WeldPieces, SegmentsAndCreases) {
    namespace fin = plane_weld::finite;
    EXPECT_TRUE(fin::on_segment({0, 0, 0}, {2, 2, 2}, {1, 1, 1}));
    // The segment is closed: its end point belongs to it.
    EXPECT_TRUE(fin::on_segment({0, 0, 0}, {2, 2, 2}, {2, 2, 2}));
    EXPECT_FALSE(fin::on_segment({0, 0, 0}, {2, 2, 2}, {3, 3, 3}));
    // Collinearity is exact, so 1e-7 off the line is already a miss.
    EXPECT_FALSE(fin::on_segment({0, 0, 0}, {2, 2, 2}, {1, 1, 1.0000001}));

    // The edge runs from the origin to (1, 0, 0). One face has its third corner at +y, the other
    // at +z, and they use the edge in opposite directions, so they meet at a right angle. The
    // variants below copy this edge and change one field, so a failure points at one condition.
    fin::Edge crease{fin::Incidence{{0, 1, 0}, true},
                     fin::Incidence{{0, 0, 1}, false},
                     {0, 0, 0},
                     {1, 0, 0},
                     false};
    EXPECT_TRUE(fin::is_arris(crease));
    fin::Edge flat = crease;
    // With the third corners at +y and -y both faces lie in z = 0, and the edge is a mere seam in
    // a flat surface.
    flat.second->opposite = {0, -1, 0};
    EXPECT_FALSE(fin::is_arris(flat));
    fin::Edge overused = crease;
    overused.overused = true;
    EXPECT_FALSE(fin::is_arris(overused));
    fin::Edge same_way = crease;
    // Two faces that run along an edge in the same direction are not consistently wound
    // neighbours.
    same_way.second->forward = true;
    EXPECT_FALSE(fin::is_arris(same_way));
    fin::Edge open = crease;
    // An edge with one face has no angle to speak of.
    open.second.reset();
    EXPECT_FALSE(fin::is_arris(open));
    fin::Edge nan = crease;
    nan.end = {NAN, 0, 0};
    EXPECT_FALSE(fin::is_arris(nan));
}

TEST(WeldPieces, FiniteEdgeIndexAndClosedness) {
    namespace fin = plane_weld::finite;
    const Point3 o{0, 0, 0}, x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
    // The winding is consistent: each of the six edges is walked once in each direction by two
    // triangles. That is what makes the soup closed, and 4 * 3 uses / 2 gives the six entries.
    const Soup tetra = {{o, y, x}, {o, x, z}, {o, z, y}, {x, y, z}};
    const auto closed = fin::Edges::create(tetra);
    ASSERT_TRUE(closed);
    EXPECT_TRUE(closed->closed);
    EXPECT_EQ(closed->edges.size(), 6u);
    // One entry serves both directions: triangle 0 walks this edge from x to o, triangle 1 from o
    // to x. The key is made of canonical bits, with o before x.
    const fin::Edge& ox = closed->index.at({canonical_bits(o), canonical_bits(x)});
    EXPECT_TRUE(ox.first && ox.second && !ox.overused);
    // The two faces at this edge lie in z = 0 and y = 0, so they form a real crease.
    EXPECT_TRUE(fin::is_arris(ox));
    // Two copies of one triangle: opposite windings close, equal windings do not.
    const Tri t = {o, x, y}, r = {o, y, x};
    EXPECT_TRUE(fin::Edges::create(Soup{t, r})->closed);
    EXPECT_FALSE(fin::Edges::create(Soup{t, t})->closed);
    // An empty soup still yields an index, but it counts as not closed, so nothing can pass for a
    // solid by having no edges.
    EXPECT_FALSE(fin::Edges::create(Soup{})->closed);
    // A repeated corner makes the soup degenerate; -0.0 and +0.0 are one corner.
    Soup with_sliver = tetra;
    // Degeneracy does not stop the index from being built; it only clears the closed flag.
    with_sliver.push_back({o, x, x});
    EXPECT_FALSE(fin::Edges::create(with_sliver)->closed);
    const Soup signed_zero = {{Point3{-0.0, 0, 0}, x, y}, {o, y, x}};
    EXPECT_TRUE(fin::Edges::create(signed_zero)->closed);
    // A third use of an edge.
    const auto three = fin::Edges::create(Soup{t, r, {o, x, z}});
    EXPECT_TRUE(three->index.at({canonical_bits(o), canonical_bits(x)}).overused);
    EXPECT_FALSE(three->closed);
    // Out of incidence work: none.
    const auto saved = budget::current_values();
    // Running out of work gives no index at all, which differs from an index that is not closed.
    budget::incidence_work::OP = budget::incidence_work::LIMIT + 1;
    EXPECT_FALSE(fin::Edges::create(tetra));
    budget::load_values(saved);
}

TEST(WeldPieces, AdjacentFacesAcrossEdges) {
    namespace fp = arrangement::classify::finite_patch;
    const Point3 o{0, 0, 0}, x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
    const Soup tetra = {{o, y, x}, {o, x, z}, {o, z, y}, {x, y, z}};
    fp::AdjacentFacesCache cache;
    EXPECT_FALSE(cache.filled());
    // The result is held by reference, so that its address can be compared further down.
    const fp::AdjacentFaces& faces = cache.get(tetra);
    for (const auto& entry : faces)
        for (const auto& n : entry) EXPECT_TRUE(n.has_value());
    // Triangle 0 runs o-y, y-x, x-o: its neighbours are 2 (o-y), 3 (y-x) and 1 (x-o).
    EXPECT_EQ(faces[0], (std::array<std::optional<std::uint32_t>, 3>{2, 3, 1}));
    // The argument of a second call is ignored, even an empty soup. One cache must therefore serve
    // one soup only.
    EXPECT_EQ(&cache.get({}), &faces); // fixed after the first use
    // A signed zero does not separate neighbours; a third use of an edge leaves it without.
    const Soup pair = {{Point3{-0.0, 0, 0}, x, y}, {o, y, x}, {o, x, z}};
    const fp::AdjacentFaces p = fp::adjacent_faces(pair);
    EXPECT_FALSE(p[0][0].has_value()); // o-x is used three times
    EXPECT_EQ(p[0][1], std::optional<std::uint32_t>(1));
    // This edge, y-o, ends in the corner with -0.0, so it finds triangle 1 only if both zeros
    // count as equal.
    EXPECT_EQ(p[0][2], std::optional<std::uint32_t>(1));
}

TEST(WeldPieces, PairOfAdjacentTrianglesContainsTheCell) {
    namespace fp = arrangement::classify::finite_patch;
    // The unit square split along (1,0)-(0,1): a convex flat quad.
    const Tri a = {Point3{0, 0, 0}, Point3{1, 0, 0}, Point3{0, 1, 0}};
    const Tri b = {Point3{1, 0, 0}, Point3{1, 1, 0}, Point3{0, 1, 0}};
    // On the diagonal x + y = 1. The first point has the sum 0.8 and lies in a, the second has 1.3
    // and lies in b, so neither triangle alone holds them and the pair must be tested as one quad.
    const std::vector<ImplicitPoint> straddling = {Explicit{{0.4, 0.4, 0}}, Explicit{{0.7, 0.6, 0}},
                                                   Explicit{{1, 1, 0}}};
    EXPECT_TRUE(fp::pair_contains(straddling, a, b, 1, 2));
    const std::vector<ImplicitPoint> outside = {Explicit{{0.4, 0.4, 0}}, Explicit{{1.2, 0.5, 0}}};
    EXPECT_FALSE(fp::pair_contains(outside, a, b, 1, 2));
    // Not the shared edge, and a non-convex pair.
    EXPECT_FALSE(fp::pair_contains(straddling, a, b, 0, 2));
    // The corner (0.4, 0.4) has the sum 0.8, on the same side of the diagonal as a, so the dart
    // folds back over a. The point list is empty below, so the refusal comes from the shape alone.
    const Tri dart = {Point3{1, 0, 0}, Point3{0.4, 0.4, 0}, Point3{0, 1, 0}};
    EXPECT_FALSE(fp::pair_contains({}, a, dart, 1, 2));
}

TEST(WeldPieces, OnSurfaceAndNearPlaneTests) {
    namespace sf = arrangement::classify::surface;
    const Tri t = {Point3{0, 0, 1}, Point3{2, 0, 1}, Point3{0, 2, 1}};
    // The result is the raw cross product of the edges, (2, 0, 0) x (0, 2, 0) = (0, 0, 4), not a
    // unit normal. Its length is twice the area.
    EXPECT_EQ(sf::on_surface_tri({0.5, 0.5, 1}, t), (std::optional<Point3>{Point3{0, 0, 4}}));
    EXPECT_TRUE(sf::on_surface_tri({1, 0, 1}, t));  // on an edge
    EXPECT_FALSE(sf::on_surface_tri({3, 3, 1}, t)); // on the plane, outside the triangle
    EXPECT_FALSE(sf::on_surface_tri({0.5, 0.5, 1.0000001}, t));
    EXPECT_FALSE(
        sf::on_surface_tri({0, 0, 0}, {Point3{0, 0, 0}, Point3{1, 1, 1}, Point3{2, 2, 2}}));
    // The first triangle within 45 degrees of r, either way round.
    const Tri tilted = {Point3{0, 0, 1}, Point3{0, 2, 1}, Point3{2, 0, 1}}; // normal -z
    // The first entry lies in x = 0 and does not hold the query point, so it is passed over. Both
    // others hold it; tilted comes first, and its own -z normal is returned without being turned.
    const std::vector<Tri> list = {{Point3{0, 0, 0}, Point3{0, 0, 2}, Point3{0, 2, 0}}, tilted, t};
    EXPECT_EQ(sf::on_surface_normal({0.5, 0.5, 1}, {0.1, 0, -1}, list),
              (std::optional<Point3>{Point3{0, 0, -4}}));
    // Here r is at right angles to both candidate normals, far beyond 45 degrees.
    EXPECT_FALSE(sf::on_surface_normal({0.5, 0.5, 1}, {1, 0, 0}, list));
    EXPECT_FALSE(sf::on_surface_normal({0.5, 0.5, 1}, {0, 0, 1}, {}));
    // Bands: the 2^-13 floor near 1, wider with the scale.
    EXPECT_TRUE(sf::near_plane_normal({0.5, 0.5, 1 + 1e-5}, t, {1, 1, 1}));
    EXPECT_FALSE(sf::near_plane_normal({0.5, 0.5, 1 + 1e-3}, t, {1, 1, 1}));
    // With a z scale of 1e5 the band is about 0.024 wide on each side, so the offset refused just
    // above now fits.
    EXPECT_TRUE(sf::near_plane_normal({0.5, 0.5, 1 + 1e-3}, t, {1, 1, 1e5}));
    EXPECT_FALSE(sf::near_plane_normal(
        {0, 0, 0}, {Point3{0, 0, 0}, Point3{1, 0, 0}, Point3{1, 0, 0}}, {1, 1, 1}));
    const std::array<Point3, 3> cell = {Point3{0, 0, 1}, Point3{1, 0, 1 + 1e-5}, Point3{0, 1, 1}};
    // The caller passes the plane's normal in, as obtained from t above. A single corner beyond
    // the band, such as the one at 1.01 below, rejects the cell.
    EXPECT_TRUE(sf::whole_cell_band(cell, t, {0, 0, 4}, {1, 1, 1}));
    const std::array<Point3, 3> off = {Point3{0, 0, 1}, Point3{1, 0, 1.01}, Point3{0, 1, 1}};
    EXPECT_FALSE(sf::whole_cell_band(off, t, {0, 0, 4}, {1, 1, 1}));
}

TEST(WeldPieces, ToleranceBodyAndEscapes) {
    namespace cs = plane_weld::contact_stability;
    EXPECT_FALSE(cs::Body::create({-1, 1, 1}));
    EXPECT_FALSE(cs::Body::create({1, NAN, 1}));
    const cs::Body body = *cs::Body::create({1, 1, 1});
    // Lifts doubles to exact rationals, the coordinate type the contact tests work on.
    const auto pt = [](double x, double y, double z) { return rational::vec({x, y, z}); };
    const cs::Contact segment = {pt(0, 0, 0), pt(1, 0, 0)};
    EXPECT_FALSE(cs::endpoint_escapes(pt(0.5, 1e-5, 0), segment, body));
    EXPECT_TRUE(cs::endpoint_escapes(pt(0.5, 1e-3, 0), segment, body));
    // Beyond an end, the distance is to that end.
    EXPECT_TRUE(cs::endpoint_escapes(pt(1.001, 0, 0), segment, body));
    // When both ends of a contact coincide there is no segment to measure against, and the answer
    // is no escape, however far the point.
    EXPECT_FALSE(cs::endpoint_escapes(pt(5, 5, 5), {pt(1, 1, 1), pt(1, 1, 1)}, body));
    EXPECT_FALSE(cs::either_direction_escapes(segment, {pt(0, 1e-5, 0), pt(1, 0, 0)}, body));

    // Contacts with the plane x = 1.
    const ExactRational one(1.0);
    // Axis 0 and the value 1 name the plane. The edge from (0, 0) to (2, 0) meets it at (1, 0),
    // the edge from (2, 0) to (0, 2) at (1, 1), and the points come back in that order.
    const auto crossing = cs::contact({pt(0, 0, 0), pt(2, 0, 0), pt(0, 2, 0)}, 0, one);
    ASSERT_TRUE(crossing);
    ASSERT_EQ(crossing->size(), 2u);
    EXPECT_TRUE((*crossing)[0][0] == one && (*crossing)[0][1] == ExactRational(0.0));
    EXPECT_TRUE((*crossing)[1][0] == one && (*crossing)[1][1] == one);
    // Two edges share the corner that touches the plane, yet the point is reported once.
    const auto touching = cs::contact({pt(1, 0, 0), pt(2, 0, 0), pt(2, 2, 0)}, 0, one);
    ASSERT_TRUE(touching);
    EXPECT_EQ(touching->size(), 1u);
    // A triangle lying in the plane has no contact segment, and one wholly beyond it has no
    // contact; both give none.
    EXPECT_FALSE(cs::contact({pt(1, 0, 0), pt(1, 1, 0), pt(1, 0, 1)}, 0, one));
    EXPECT_FALSE(cs::contact({pt(2, 0, 0), pt(3, 0, 0), pt(2, 2, 0)}, 0, one));
    EXPECT_TRUE(cs::either_direction_escapes(segment, {pt(0, 1e-3, 0)}, body));
}

TEST(WeldPieces, PlaneFamiliesContainmentAndCrossings) {
    using coincident::coincident_planes;
    EXPECT_TRUE(coincident_planes({0, 0, 1}, {0, 0, -5}));
    // Exactly 45 degrees still belongs to the same family, while the slightly larger angle below
    // does not. Opposite directions count as equal.
    EXPECT_TRUE(coincident_planes({1, 0, 0}, {1, 1, 0}));
    EXPECT_FALSE(coincident_planes({1, 0, 0}, {1, 1.01, 0}));
    // The same 45 degree case at extreme lengths. Squares of 1e-300 underflow to zero and squares
    // of 1e300 overflow, so the answer must not rest on plain squared lengths.
    EXPECT_TRUE(coincident_planes({1e-300, 0, 0}, {1e-300, 1e-300, 0}));
    EXPECT_TRUE(coincident_planes({1e300, 0, 0}, {1e300, 1e300, 0}));

    const Tri t = {Point3{-1, -1, 1}, Point3{2, -1, 1}, Point3{-1, 2, 1}};
    // The first two points give a line and the other three a plane. The line x = y = 0 meets z = 1
    // at (0, 0, 1), inside t; the next one meets it at (5, 5, 1), outside.
    const ImplicitPoint on = Lpi{{0, 0, 0}, {0, 0, 2}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
    const ImplicitPoint off = Lpi{{5, 5, 0}, {5, 5, 2}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
    // The triangle is looked at along axis 2, and the sign must be its orientation in that view:
    // (3, 0) x (0, 3) = 9, positive.
    EXPECT_TRUE(coplanar::point_in_tri(on, t, 2, Sign::Positive));
    EXPECT_FALSE(coplanar::point_in_tri(off, t, 2, Sign::Positive));
    EXPECT_TRUE(coplanar::point_in_tri(Explicit{{-1, 0, 1}}, t, 2, Sign::Positive)); // on an edge

    using arrangement::ray_parity::exact_seg_hits_tri;
    // Only a proper crossing through the interior counts. Passing through an edge or a corner, or
    // starting on the plane, gives false in the cases below, unlike the containment test above,
    // which accepts the edge.
    EXPECT_TRUE(exact_seg_hits_tri({0.2, 0.2, -1}, {0.2, 0.2, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}));
    EXPECT_FALSE(exact_seg_hits_tri({0.5, 0, -1}, {0.5, 0, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}));
    EXPECT_FALSE(exact_seg_hits_tri({0, 0, -1}, {0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}));
    EXPECT_FALSE(exact_seg_hits_tri({0.2, 0.2, 0}, {0.2, 0.2, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}));
    EXPECT_FALSE(
        exact_seg_hits_tri({0.2, 0.2, -1}, {0.2, 0.2, 1}, {0, 0, 0}, {1, 1, 0}, {2, 2, 0}));
    EXPECT_FALSE(exact_seg_hits_tri({2, 2, -1}, {2, 2, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}));
}

TEST(WeldPieces, RecordsAndExactInput) {
    EXPECT_FALSE(tritri::exact_vector({0, NAN, 0}));
    EXPECT_TRUE(tritri::exact_vector({0.1, 0, 0})->at(0) == ExactRational(0.1));
    // Pins the position of this alternative in the variant, since code that switches on the index
    // would change meaning if the order did.
    EXPECT_EQ(tritri::TriTriIntersection{tritri::Coplanar{}}.index(), 3u);
    // A fresh proposal must read as nothing chosen: no target and null face pointers.
    const plane_weld::WeldProposal p;
    EXPECT_FALSE(p.target.has_value());
    EXPECT_EQ(p.lift_face, nullptr);
    EXPECT_EQ(p.axis_face, nullptr);
}

} // namespace
