/*
 * Turns an opening mesh into a cutter that passes through its host: inner membranes are removed,
 * vertices are reconciled with the host's, and the mesh is measured along the cutting direction
 * before its two ends are classified and shifted. The sequential form is that result as it stands;
 * the batch form welds it and gives it up unless its edges pair up, and a last check compares the
 * two forms triangle by triangle. Both reach the extension through one entry, which consults a
 * per-thread memo while a scope is open. The memo answers for one host at a time and is emptied
 * when that host's positions or indices change.
 */
#include "router/voids/synthesis/cutter_extension.hpp"
#include "router/voids/vec3_ops.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <memory>

#include "kernel/mesh_bridge.hpp"
#include "mesh/mesh_position_weld.hpp"
#include "router/voids/synthesis/exit_caps.hpp"
#include "router/voids/synthesis/host_vertices.hpp"
#include "router/voids/synthesis/membranes.hpp"
#include "tessik/geometry/mesh_check/ledger.hpp"

namespace tessik::geometry::router::voids::synthesis {

namespace {

using namespace vec3;

// How far one end cap moves outward along the direction (negative: inward).
double end_move(const ExitSide& side, double own_depth, bool low, double probe, double pullback) {
    if (const auto* exits = std::get_if<ExitSide::Exits>(&side.value)) {
        // Measured outward at either end. For a cutter from 0 to 0.2 with the host face at 0.2005,
        // the high end goes 0.0005 to the face plus a probe of 0.06, so 0.0605 in all.
        const double beyond = low ? own_depth - exits->face_depth : exits->face_depth - own_depth;
        return std::max(beyond, 0.0) + probe;
    }
    if (std::holds_alternative<ExitSide::Capped>(side.value)) return -pullback;
    return 0.0;
}

template <class T>
bool same_bytes(const T& a, const T& b) {
    static_assert(std::is_trivially_copyable_v<T>);
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// More specialised than the overload above, so a vector is compared by its elements and not by its
// own header. Two empty vectors match without a memcmp on data pointers that may be null.
template <class T>
bool same_bytes(const std::vector<T>& a, const std::vector<T>& b) {
    static_assert(std::is_trivially_copyable_v<T>);
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

template <class T>
bool same_bytes(const std::optional<T>& a, const std::optional<T>& b) {
    return a.has_value() == b.has_value() && (!a || same_bytes(*a, *b));
}

// Whether the extension of b would be that of a: every field it copies written alike, byte for
// byte (a NaN like itself, 0 unlike -0). A mesh with an instance record is never taken for
// another.
bool written_alike(const Mesh& a, const Mesh& b) {
    return !a.instance && !b.instance && same_bytes(a.origin, b.origin) &&
           same_bytes(a.plane_tags, b.plane_tags) && same_bytes(a.positions, b.positions) &&
           same_bytes(a.normals, b.normals) && same_bytes(a.indices, b.indices) &&
           same_bytes(a.placement, b.placement) && same_bytes(a.object_bounds, b.object_bounds) &&
           a.in_rtc_frame == b.in_rtc_frame && a.welded == b.welded;
}

// Capacity that suffices is reused. Otherwise half as much again is reserved: 1000 floats get room
// for at least 1500, and later versions up to that size need no allocation.
template <class T>
void copy_with_room(std::vector<T>& to, const std::vector<T>& from) {
    if (to.capacity() < from.size()) to.reserve(from.size() + from.size() / 2);
    to.assign(from.begin(), from.end());
}

// Every entry of `made` belongs to the host stored here, so the host copies and the list have to
// change together.
struct ExtensionMemo {
    // What the extensions read of the host, as it was when they were made.
    std::vector<float> host_positions;
    std::vector<std::uint32_t> host_indices;
    struct Made {
        Mesh opening;
        Vec3 direction;
        Mesh extended;
    };
    std::vector<Made> made;
};

// A host larger than this (positions and indices) is not copied into the memo: its extensions
// are made every time.
constexpr std::size_t MEMO_HOST_BYTES = std::size_t{1} << 23;
// Past this many extensions through one host, the memo starts again.
constexpr std::size_t MEMO_ENTRIES = 256;

// Null while no scope is open on this thread. Each thread has its own pointer, so no lock is
// needed.
thread_local ExtensionMemo* MEMO = nullptr;

Mesh extend_through(const Mesh& opening, const Mesh& host, const Vec3& direction);

} // namespace

// A nested scope finds the pointer set and leaves `owner_` false, which turns its destructor into
// a no-op.
ExtensionMemoScope::ExtensionMemoScope() {
    if (MEMO) return;
    MEMO = new ExtensionMemo;
    owner_ = true;
}

// Has to run on the thread that built the scope, since it clears that thread's pointer. The reset
// to null keeps later extensions from reading the freed memo and lets a later scope start a new
// one.
ExtensionMemoScope::~ExtensionMemoScope() {
    if (!owner_) return;
    delete MEMO;
    MEMO = nullptr;
}

Mesh extend_opening_mesh_through_host(const Mesh& opening, const Mesh& host,
                                      const Vec3& direction) {
    ExtensionMemo* memo = MEMO;
    const std::size_t host_bytes =
        host.positions.size() * sizeof(float) + host.indices.size() * sizeof(std::uint32_t);
    // An opening with an instance record could never match an entry, so storing it would only fill
    // the list.
    if (!memo || host_bytes > MEMO_HOST_BYTES || opening.instance)
        return extend_through(opening, host, direction);
    // The host is compared before the search because entries carry no host of their own. The size
    // limit is tested here as well: at 256 entries even a request already in the list clears it
    // and is made anew.
    if (!same_bytes(memo->host_positions, host.positions) ||
        !same_bytes(memo->host_indices, host.indices) || memo->made.size() >= MEMO_ENTRIES) {
        // The host grows cut by cut: room to spare spares a fresh block for each version.
        copy_with_room(memo->host_positions, host.positions);
        copy_with_room(memo->host_indices, host.indices);
        memo->made.clear();
    }
    for (const ExtensionMemo::Made& m : memo->made)
        if (same_bytes(m.direction, direction) && written_alike(m.opening, opening))
            return m.extended;
    Mesh extended = extend_through(opening, host, direction);
    // The memo keeps its own copy, and callers get theirs by value, so they can alter the result
    // without spoiling the entry.
    memo->made.push_back({opening, direction, extended});
    return extended;
}

namespace {

// The order matters: vertices are snapped before the frame is measured, so `dmin` and `dmax`
// describe the very positions whose ends are moved. An early return hands back the mesh as
// prepared so far, with its ends unmoved.
Mesh extend_through(const Mesh& opening, const Mesh& host, const Vec3& direction) {
    Mesh m = remove_internal_membrane(opening, direction);
    const double len = norm(direction);
    // Written as a negation so that a NaN length returns here too, before the division.
    if (!(len >= 1e-12)) return m;
    const Vec3 d = scale(direction, 1.0 / len);
    host_vertices::reconcile_positions_with_host_vertices(m, host, d);

    const std::optional<CutterFrame> cf = CutterFrame::from_mesh(m, d);
    if (!cf) return m;
    const double dmin = cf->lo[2], dmax = cf->hi[2];
    const double depth = dmax - dmin;
    if (!(depth >= 1e-12)) return m;
    const std::array<ExitSide, 2> sides = exit_cap::detect(host, *cf, probe_distance(depth));
    if (sides[0].keeps() && sides[1].keeps()) return m;
    return move_end_caps(std::move(m), d, dmin, dmax, sides);
}

} // namespace

// A depth of 0.2 gives 0.06; a depth of 0.02 would give 0.006 and takes the floor of 0.01.
double probe_distance(double depth) {
    return std::max(0.3 * depth, 0.01);
}

Mesh move_end_caps(Mesh m, const Vec3& d, double dmin, double dmax,
                   const std::array<ExitSide, 2>& sides) {
    const double depth = dmax - dmin;
    const double probe = probe_distance(depth);
    // A depth of 0.2 gives min(0.05, 0.001) = 0.001, a depth of 0.002 gives min(0.0005, 0.001) =
    // 0.0005. The quarter keeps two capped ends of a thin cutter from meeting.
    const double pullback = std::min(0.25 * depth, 0.001 * std::max(depth, 1.0));
    // At a depth of 0.2 each band is 0.05 wide and vertices between the bands stay put. Below a
    // depth of 2e-6 the floor makes the bands overlap.
    const double band = std::max(0.25 * depth, 1e-6);
    const double elow = end_move(sides[0], dmin, true, probe, pullback);
    const double ehigh = end_move(sides[1], dmax, false, probe, pullback);

    // The caps only translate along d, so side faces stay in their planes and the normals hold.
    const std::size_t vertices = m.positions.size() / 3;
    for (std::size_t i = 0; i < vertices; ++i) {
        const Vec3 p = vertex(m, std::uint32_t(i));
        const double t = dot(d, p);
        double move = 0.0;
        // A vertex in both bands moves once, with the low end unless that end is kept. `elow`
        // counts outward, which at the low end runs against `d`, hence the minus sign.
        if (!sides[0].keeps() && t <= dmin + band)
            move = -elow;
        else if (!sides[1].keeps() && t >= dmax - band)
            move = ehigh;
        if (move == 0.0) continue;
        const Vec3 q = axpy(p, move, d);
        for (int k = 0; k < 3; ++k) m.positions[3 * i + std::size_t(k)] = float(q[std::size_t(k)]);
    }
    return m;
}

Vec3 cutting_direction(const Mesh& opening, const std::optional<Vec3>& hint) {
    // A hint with a NaN length fails this comparison and falls back to the box.
    if (hint && norm(*hint) > 1e-12) return *hint;
    const auto [lo, hi] = opening.bounds();
    const double ex = std::fabs(double(hi[0]) - double(lo[0]));
    const double ey = std::fabs(double(hi[1]) - double(lo[1]));
    const double ez = std::fabs(double(hi[2]) - double(lo[2]));
    // Extents 1.0 x 0.2 x 2.1 fail the z test, then 1.0 > 0.2 picks y. A cube passes neither test
    // and gets x.
    if (ez < std::min(ex, ey)) return {0, 0, 1};
    if (ex > ey) return {0, 1, 0};
    return {1, 0, 0};
}

Mesh sequential_cutter(const Mesh& opening, const std::optional<Vec3>& hint, const Mesh& host) {
    return extend_opening_mesh_through_host(opening, host, cutting_direction(opening, hint));
}

std::optional<Mesh> batch_cutter(const Mesh& opening, const std::optional<Vec3>& hint,
                                 const Mesh& host) {
    // The weld has to precede the edge count: the ledger matches positions by exact bits, so
    // corners a rounding error apart would leave their edges unpaired.
    Mesh welded =
        mesh::mesh_position_weld::weld_impl(sequential_cutter(opening, hint, host), true, 1e-6f);
    if (welded.indices.empty()) return std::nullopt;
    const mesh_check::EdgeLedger ledger = mesh_check::EdgeLedger::build(
        welded, mesh_check::ledger::key::ExactBits{}, mesh_check::DegeneratePolicy::Abort);
    if (ledger.aborted) return std::nullopt;
    // A rim edge of an open sheet counts 1 forward and 0 backward and rejects the mesh. An edge
    // shared by four triangles still passes with 2 and 2.
    bool paired = true;
    ledger.edges.for_each([&](std::uint64_t, const mesh_check::ledger::EdgeCounts& c) {
        paired = paired && c.forward == c.backward;
    });
    if (!paired) return std::nullopt;
    return welded;
}

// The mesh pointer reaches into the cutter, so it holds only as long as that cutter stays alive
// and in place.
std::optional<std::pair<const Mesh*, std::optional<Vec3>>>
cutter_mesh_and_hint(const CutterKind& cutter) {
    if (const auto* framed = std::get_if<FramedCutter>(&cutter.value))
        return std::pair{&framed->mesh, std::optional<Vec3>{framed->frame.depth}};
    if (const auto* mesh = std::get_if<MeshCutter>(&cutter.value))
        return std::pair{&mesh->mesh, mesh->direction};
    return std::nullopt;
}

// Triangles are compared by their place in the soup, so the same triangles in another order do not
// match. `host` must be the one the batch was extended through, or the sequential cutters made
// here differ for that reason alone.
bool batch_cutters_match_sequential(const Mesh& host, std::span<const CutterKind* const> cutters,
                                    std::span<const std::pair<std::size_t, Mesh>> group) {
    for (const auto& [index, batch] : group) {
        assert(index < cutters.size() && "a batch member outside the tail's cutter list");
        // With assertions compiled out, a bad index gives a refusal instead of an out-of-range
        // read.
        if (index >= cutters.size()) return false;
        const auto source = cutter_mesh_and_hint(*cutters[index]);
        if (!source) return false;
        const kernel::Soup single = kernel::mesh_bridge::mesh_to_tris(
            sequential_cutter(*source->first, source->second, host));
        const kernel::Soup batched = kernel::mesh_bridge::mesh_to_tris(batch);
        if (single.size() != batched.size()) return false;
        // Exact comparison; a NaN coordinate never matches.
        for (std::size_t t = 0; t < single.size(); ++t)
            for (int c = 0; c < 3; ++c)
                for (int k = 0; k < 3; ++k)
                    if (!(single[t][c][k] == batched[t][c][k])) return false;
    }
    return true;
}

} // namespace tessik::geometry::router::voids::synthesis
