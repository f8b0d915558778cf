// The exact booleans between meshes: each operand becomes a triangle soup on the 2^-16 grid, the
// soups are welded onto each other and oriented outward, and the kernel's arrangement boolean
// selects the result. Every result tells a refusal (operands the kernel cannot cut, or a tripped
// work budget) apart from an empty answer, so that no caller takes a refused cut for an element
// whose geometry was cut away.
#include "kernel/mesh_bridge.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kernel/abutting.hpp"
#include "kernel/arrangement/binary.hpp"
#include "kernel/arrangement/boolean.hpp"
#include "kernel/near_band.hpp"
#include "kernel/plane_weld/promotion.hpp"
#include "kernel/signed_volume.hpp"
#include "math/saturating.hpp"
#include "stand_ins.hpp"
#include "tessik/geometry/flat_map.hpp"
#include "tessik/geometry/kernel/budget.hpp"
#include "tessik/geometry/mesh_check/closure.hpp"

namespace tessik::geometry::kernel {

namespace mesh_bridge {

namespace {

// The grid of every operand's coordinates: 2^-16.
constexpr double SNAP_GRID = 65536.0;

// Whether two soups hold the same triangles in the same order, bit for bit (a NaN like itself,
// 0 unlike -0): the kernel's answer for one is its answer for the other.
bool same_bits(const Soup& a, const Soup& b) {
    static_assert(sizeof(Tri) == 9 * sizeof(double));
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Tri)) == 0);
}

// v on that grid.
double snapped(double v) {
    return math::round_half_away(v * SNAP_GRID) / SNAP_GRID;
}

constexpr std::uint8_t UNION = 1;
constexpr std::uint8_t INTERSECTION = 2;

void promote(Soup& cutter, const Soup& host, bool subtract_variant) {
    if (subtract_variant)
        plane_weld::promote_subtract_cutter_onto_host_faces(cutter, host);
    else
        plane_weld::promote_cutter_verts_onto_host_faces(cutter, host);
}

// Whether a lenient difference removed exactly the volume that the cutters share with the host,
// within 1 %. The intersections it runs cost the caller nothing: the counters are restored.
// Nothing when one of the intersections ran over the budget.
std::optional<bool> volume_balances(const Soup& host, std::span<const Soup> components,
                                    const Soup& result) {
    const budget::CounterSnapshot saved = budget::snapshot_counters();
    double removed = 0.0;
    for (const Soup& k : components) {
        budget::begin();
        const arrangement::boolean::SoupResult common =
            arrangement::boolean::boolean_with_conformity(host, k, INTERSECTION);
        if (common.refused || budget::tripped()) {
            budget::restore_counters(saved);
            return std::nullopt;
        }
        removed += std::fabs(signed_volume::signed_volume6(common.tris));
    }
    budget::restore_counters(saved);
    const Point3 c = signed_volume::aabb_centre(host).value_or(Point3{});
    const double vh = signed_volume::signed_volume6_about(host, c);
    const double vr = signed_volume::signed_volume6_about(result, c);
    const double d = std::fabs(std::fabs(vh) - std::fabs(vr) - removed);
    const double tolerance = std::max(std::fabs(removed), 1e-9) * 0.01;
    // A NaN difference does not balance.
    return tolerance >= d;
}

} // namespace

IntersectionResult intersection_checked(const Mesh& a, const Mesh& b) {
    budget::begin();
    const Soup sa = orient_outward(mesh_to_tris(a));
    const Soup sb = orient_outward(mesh_to_tris(b));
    arrangement::boolean::SoupResult r =
        arrangement::boolean::boolean_with_conformity(sa, sb, INTERSECTION);
    if (r.refused || budget::tripped()) return {{}, true};
    return {std::move(r.tris), false};
}

Soup intersection_tris(const Mesh& a, const Mesh& b) {
    return intersection_checked(a, b).tris;
}

UnionResult union_with_conformity(const Mesh& a, const Mesh& b) {
    budget::begin();
    std::vector<Soup> operands = {mesh_to_tris(a), mesh_to_tris(b)};
    plane_weld::promote_operands_mutually(operands);
    const Soup sa = orient_outward(std::move(operands[0]));
    const Soup sb = orient_outward(std::move(operands[1]));
    const arrangement::boolean::SoupResult r =
        arrangement::boolean::boolean_with_conformity(sa, sb, UNION);
    if (r.refused || budget::tripped()) return {Mesh{}, false, true};
    return {tris_to_mesh_impl(r.tris, true), r.conforming, false};
}

SubtractResult subtract_with_change(const Mesh& host, const Mesh& cutter, bool promote_subtract) {
    const SubtractResult refused{Mesh{}, false, false, true};
    if (budget::tripped()) return refused;
    const Soup h = orient_outward(mesh_to_tris(host));
    Soup c = mesh_to_tris(cutter);
    promote(c, h, promote_subtract);
    if (budget::tripped()) return refused;
    const Soup cutters[] = {orient_outward(std::move(c))};
    arrangement::boolean::LenientDifferenceResult r =
        arrangement::boolean::difference_all_lenient_with_conformity(h, cutters);
    if (r.refused) return refused;
    // Moving the cutter's corners onto the host's planes can leave a seam that does not close:
    // an open answer for two closed operands, which the next cut of the host would refuse. The
    // cut is asked again of the cutter as it is, and that answer taken when it is closed. The
    // retry costs the element's budget nothing, so the cuts after it are admitted as before.
    // When the moving left every corner where it was, the cut asked again is the one just made,
    // bit for bit, with the same open answer: it is not asked twice.
    if (!arrangement::boolean::edges_balanced(r.tris) && arrangement::boolean::edges_balanced(h)) {
        const Soup as_is[] = {orient_outward(mesh_to_tris(cutter))};
        if (!same_bits(as_is[0], cutters[0]) && arrangement::boolean::edges_balanced(as_is[0])) {
            const budget::CounterSnapshot before = budget::snapshot_counters();
            arrangement::boolean::LenientDifferenceResult again =
                arrangement::boolean::difference_all_lenient_with_conformity(h, as_is);
            const bool finished = !budget::tripped() && !again.refused;
            budget::restore_counters(before);
            if (finished && arrangement::boolean::edges_balanced(again.tris)) r = std::move(again);
        }
    }
    return {tris_to_mesh_impl(r.tris, false), r.changed, r.conforming, false};
}

SubtractManyResult subtract_many_with_conformity(const Mesh& host, std::span<const Mesh> cutters,
                                                 bool promote_subtract, bool want_unchanged_mesh) {
    SubtractManyResult out;
    if (budget::tripped()) return out;
    const Soup h = orient_outward(mesh_to_tris(host));
    std::vector<Soup> list;
    list.reserve(cutters.size());
    for (const Mesh& m : cutters) {
        Soup c = mesh_to_tris(m);
        promote(c, h, promote_subtract);
        if (budget::tripped()) return out;
        list.push_back(orient_outward(std::move(c)));
    }
    const std::vector<Soup> components = abutting::merge_abutting_components(std::move(list));
    if (auto strict = arrangement::boolean::difference_all(h, components)) {
        out.conforming = true;
        if (strict->changed) {
            out.outcome = ManyOutcome::Changed;
            out.mesh = tris_to_mesh_impl(strict->tris, false);
        } else {
            out.outcome = ManyOutcome::Unchanged;
            if (want_unchanged_mesh) out.unchanged_host = tris_to_mesh_impl(strict->tris, false);
        }
        return out;
    }
    const arrangement::boolean::LenientDifferenceResult lenient =
        arrangement::boolean::difference_all_lenient_with_conformity(h, components);
    if (lenient.refused || budget::tripped()) return out;
    const std::optional<bool> balanced = volume_balances(h, components, lenient.tris);
    if (!balanced || !*balanced) return out;
    if (lenient.changed) {
        out.outcome = ManyOutcome::Changed;
        out.mesh = tris_to_mesh_impl(lenient.tris, false);
    } else {
        out.outcome = ManyOutcome::Unchanged;
    }
    return out;
}

Soup mesh_to_tris(const Mesh& mesh) {
    // Every point the kernel builds derives from these triangles, so a non-finite coordinate
    // never reaches the exact predicates. Snapping to 2^-16 is exact: scaling by a power of two
    // and rounding to an integer lose nothing but the bits below the grid.
    const std::span<const float> positions = mesh.positions;
    const std::span<const std::uint32_t> indices = mesh.indices;
    Soup soup;
    soup.reserve(indices.size() / 3);
    for (std::size_t t = 0; t + 3 <= indices.size(); t += 3) {
        Tri tri;
        bool usable = true;
        for (std::size_t k = 0; k < 3 && usable; ++k) {
            const std::size_t base = 3 * std::size_t(indices[t + k]);
            if (base + 3 > positions.size()) {
                usable = false;
                break;
            }
            for (std::size_t c = 0; c < 3; ++c) {
                const double v = double(positions[base + c]);
                if (!std::isfinite(v)) usable = false;
                tri[k][c] = snapped(v);
            }
        }
        if (usable) soup.push_back(tri);
    }
    return soup;
}

namespace {

Mesh build_mesh(const Soup& soup, bool keep_plane_tags) {
    Mesh mesh = Mesh::with_capacity(3 * soup.size(), 3 * soup.size());
    std::vector<std::array<double, 4>> tags;
    tags.reserve(soup.size());
    for (const Tri& t : soup) {
        const Point3& a = t[0];
        const Point3 u{t[1][0] - a[0], t[1][1] - a[1], t[1][2] - a[2]};
        const Point3 v{t[2][0] - a[0], t[2][1] - a[1], t[2][2] - a[2]};
        Point3 n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        const double len2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
        double w = a[2];
        if (len2 > 0.0) {
            const double len = std::sqrt(len2);
            for (double& c : n) c /= len;
            w = n[0] * a[0] + n[1] * a[1] + n[2] * a[2];
        } else {
            n = {0.0, 0.0, 1.0};
        }
        const auto k = static_cast<std::uint32_t>(mesh.vertex_count());
        for (const Point3& p : t) mesh.add_vertex(p, n);
        mesh.add_triangle(k, k + 1, k + 2);
        tags.push_back({n[0], n[1], n[2], w});
    }
    if (keep_plane_tags) mesh.plane_tags = std::move(tags);
    return mesh;
}

// Whether two corners of the triangle round to one f32 position: in the mesh it has no area.
bool collapses_in_f32(const Tri& t) {
    const auto at = [&t](int i) {
        return std::array<float, 3>{static_cast<float>(t[i][0]), static_cast<float>(t[i][1]),
                                    static_cast<float>(t[i][2])};
    };
    const auto a = at(0), b = at(1), c = at(2);
    return a == b || b == c || c == a;
}

} // namespace

Mesh tris_to_mesh_impl(const Soup& soup, bool keep_plane_tags) {
    Mesh mesh = build_mesh(soup, keep_plane_tags);
    // Exact points a hair apart can round to one f32 position, which leaves a triangle of no area
    // that runs its one real edge both ways. The exact closure test counts it as a tear: the
    // consolidation after a cut then no longer holds the result to staying closed, and every cut
    // after it refuses the host as not a closed solid. Such triangles are dropped only when that
    // closes the mesh, so a closed result, or one open for other reasons, is handed on as it was.
    if (std::none_of(soup.begin(), soup.end(), collapses_in_f32) ||
        mesh_check::closure::directed_closed_exact(mesh))
        return mesh;
    Soup kept;
    kept.reserve(soup.size());
    for (const Tri& t : soup)
        if (!collapses_in_f32(t)) kept.push_back(t);
    Mesh cleaned = build_mesh(kept, keep_plane_tags);
    // Two returns, so that whichever mesh is given back moves out: a conditional of the two
    // copied a large host's result whole.
    if (mesh_check::closure::directed_closed_exact(cleaned)) return cleaned;
    return mesh;
}

bool closed_operand(const Mesh& mesh) {
    // What the balance of the soup of `mesh_to_tris` answers, without making the soup: each
    // vertex is snapped and numbered once, not at every corner it stands at. A triangle the soup
    // leaves out (an index past the positions, a coordinate that is not finite) is left out here,
    // corners are told apart by the canonical bits of the same snapped coordinates, and an edge's
    // balance does not depend on how its corners are numbered.
    const std::span<const float> positions = mesh.positions;
    const std::span<const std::uint32_t> indices = mesh.indices;
    const std::size_t vertices = positions.size() / 3;
    constexpr std::uint32_t UNSEEN = UINT32_MAX, NOT_FINITE = UINT32_MAX - 1;
    // A mesh of as many vertices as corners (a soup's) shares none: its corners are looked up
    // as they come.
    const bool shared = vertices < indices.size();
    std::vector<std::uint32_t> ids(shared ? vertices : 0, UNSEEN);
    FlatMap<RawKey, std::uint32_t, MultiplyHash> numbers;
    numbers.reserve(std::min(vertices, indices.size()) + 3);
    std::vector<std::uint32_t> corners;
    corners.reserve(indices.size() / 3 * 3);
    const auto number_of = [&](std::uint32_t v) {
        Point3 p;
        bool finite = true;
        for (std::size_t c = 0; c < 3; ++c) {
            const double x = double(positions[3 * std::size_t(v) + c]);
            finite = finite && std::isfinite(x);
            p[c] = snapped(x);
        }
        if (!finite) return NOT_FINITE;
        bool inserted = false;
        std::uint32_t& number = numbers.find_or_insert(canonical_bits(p), inserted);
        if (inserted) number = static_cast<std::uint32_t>(numbers.size() - 1);
        return number;
    };
    const auto id_of = [&](std::uint32_t v) {
        if (!shared) return number_of(v);
        std::uint32_t& id = ids[v];
        if (id == UNSEEN) id = number_of(v);
        return id;
    };
    for (std::size_t t = 0; t + 3 <= indices.size(); t += 3) {
        std::uint32_t k[3];
        bool usable = true;
        for (std::size_t c = 0; c < 3 && usable; ++c) {
            usable = indices[t + c] < vertices;
            if (usable) k[c] = id_of(indices[t + c]);
            usable = usable && k[c] != NOT_FINITE;
        }
        if (usable) corners.insert(corners.end(), k, k + 3);
    }
    return arrangement::boolean::balanced_edges(corners, numbers.size());
}

Soup orient_outward(Soup soup) {
    if (soup.empty()) return soup;
    if (signed_volume::signed_volume6(soup) < 0.0)
        for (Tri& t : soup) std::swap(t[1], t[2]);
    return soup;
}

} // namespace mesh_bridge

} // namespace tessik::geometry::kernel
