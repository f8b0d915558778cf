/*
 * Forces a missing edge into the mesh by walking along it from one end to the other, triangle by
 * triangle. The walk sorts the vertices it meets into one pocket on each side, and the two pockets
 * are then clipped into new triangles that have the wanted edge as their common border. The
 * crossed triangles are exchanged for the new ones only as the last step, after the audit, so
 * giving up earlier needs no undoing.
 */
#include "kernel/retriangulate_recover.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "kernel/retriangulate/ear_clip.hpp"
#include "kernel/retriangulate_audit.hpp"

namespace tessik::geometry::kernel::retriangulate_recover {

namespace {

using retriangulate::Mesh2d;
using retriangulate::orient2d_v;
using IdTri = std::array<std::uint32_t, 3>;

// Where a walk begins. from and to follow the direction of the walk, which may be the reverse of
// the caller's (u, v); the sides are relative to that direction, so later side tests must use
// these two and not u and v.
struct Start {
    std::size_t triangle;
    std::uint32_t from, to;
    std::uint32_t side_a, side_b;
};

// The first triangle at `from` whose edge opposite `from` the segment (from, to) properly
// crosses; side A is the end of that edge on the mesh-orientation side of the segment.
std::optional<Start> find_start(const Mesh2d& mesh, const Interner& in, std::uint32_t from,
                                std::uint32_t to) {
    for (std::size_t i = 0; i < mesh.tris.size(); ++i) {
        const IdTri& t = mesh.tris[i];
        const auto at = std::find(t.begin(), t.end(), from);
        if (at == t.end()) continue;
        const auto k = static_cast<std::size_t>(at - t.begin());
        // The other two corners in cyclic order after from: with from in slot 2, e is slot 0 and c
        // is slot 1.
        const std::uint32_t e = t[(k + 1) % 3], c = t[(k + 2) % 3];
        const Sign se = orient2d_v(in, from, to, e, mesh.axis);
        const Sign sc = orient2d_v(in, from, to, c, mesh.axis);
        if (se == Sign::Zero || sc == Sign::Zero || se == sc) continue;
        const Sign sf = orient2d_v(in, e, c, from, mesh.axis);
        const Sign st = orient2d_v(in, e, c, to, mesh.axis);
        // Opposite sides of the line through from and to is not enough, since that line also runs
        // backwards past from. Requiring from and to on opposite sides of (e, c) rejects a
        // triangle behind from, and one whose far edge lies beyond to.
        if (sf == Sign::Zero || st == Sign::Zero || sf == st) continue;
        return se == mesh.orientation ? Start{i, from, to, e, c} : Start{i, from, to, c, e};
    }
    return std::nullopt;
}

std::pair<std::uint32_t, std::uint32_t> edge_key(std::uint32_t a, std::uint32_t b) {
    // The smaller id goes first, so both triangles at an edge make the same key: (7, 3) and (3, 7)
    // both become (3, 7).
    return a < b ? std::pair{a, b} : std::pair{b, a};
}

} // namespace

void recover_via_traversal(Mesh2d& mesh, const Interner& in, std::uint32_t u, std::uint32_t v) {
    std::optional<Start> start = find_start(mesh, in, u, v);
    // The other end is tried only when no start exists at u; a walk that starts at u and fails
    // later is not retried from v.
    if (!start) start = find_start(mesh, in, v, u);
    if (!start) return;
    // The triangle across an edge is the first other triangle, in index order, that holds both
    // of its ends (two corners of a triangle always make one of its edges). Most walks cross a
    // few triangles, which a scan finds at once; a long walk sorts the edges once instead.
    using EdgeEntry = std::pair<std::pair<std::uint32_t, std::uint32_t>, std::size_t>;
    constexpr std::size_t SCANNED_STEPS = 16;
    std::vector<EdgeEntry> index;
    std::size_t crossed_steps = 0;
    const auto across = [&](std::uint32_t a, std::uint32_t b,
                            std::size_t current) -> std::optional<std::size_t> {
        // The first 16 crossings scan and the 17th builds the index. Once filled, the index stays
        // valid for the rest of the walk because the triangles do not change until the end.
        if (index.empty() && crossed_steps < SCANNED_STEPS) {
            ++crossed_steps;
            for (std::size_t i = 0; i < mesh.tris.size(); ++i) {
                if (i == current) continue;
                const IdTri& t = mesh.tris[i];
                const bool has_a = t[0] == a || t[1] == a || t[2] == a;
                if (has_a && (t[0] == b || t[1] == b || t[2] == b)) return i;
            }
            return std::nullopt;
        }
        if (index.empty()) {
            index.reserve(mesh.tris.size() * 3);
            for (std::size_t i = 0; i < mesh.tris.size(); ++i) {
                const IdTri& t = mesh.tris[i];
                for (int k = 0; k < 3; ++k) index.push_back({edge_key(t[k], t[(k + 1) % 3]), i});
            }
            std::sort(index.begin(), index.end());
        }
        const auto key = edge_key(a, b);
        // Entries with equal keys are ordered by triangle index, so this gives the same neighbour
        // as the scan. With (3, 7) held by triangles 2 and 5 and current at 2, the loop skips 2
        // and finds 5.
        auto found = std::lower_bound(index.begin(), index.end(), EdgeEntry{key, 0});
        while (found != index.end() && found->first == key && found->second == current) ++found;
        if (found == index.end() || found->first != key) return std::nullopt;
        return found->second;
    };

    // Both pockets run from `from` to `to`, so the closing edge of each is the wanted edge itself.
    std::vector<std::uint32_t> pocket_a{start->from, start->side_a};
    std::vector<std::uint32_t> pocket_b{start->from, start->side_b};
    std::vector<std::size_t> crossed{start->triangle};
    std::uint32_t a = start->side_a, b = start->side_b;
    for (std::size_t current = start->triangle;;) {
        const std::optional<std::size_t> next = across(a, b, current);
        if (!next) return; // the walk would leave the mesh
        const IdTri& t = mesh.tris[*next];
        const auto third =
            std::find_if(t.begin(), t.end(), [&](std::uint32_t w) { return w != a && w != b; });
        if (third == t.end()) return;
        const std::uint32_t w = *third;
        crossed.push_back(*next);
        // For triangles (1,2,3) and (2,4,3) with the segment from 1 to 4, the walk crosses (2,3)
        // and ends here at once, leaving the pockets 1, 2, 4 and 1, 3, 4.
        if (w == start->to) {
            pocket_a.push_back(w);
            pocket_b.push_back(w);
            break;
        }
        const Sign s = orient2d_v(in, start->from, start->to, w, mesh.axis);
        if (s == Sign::Zero) return; // the segment runs through w
        // w replaces the end on its own side, so a and b stay on opposite sides of the segment and
        // (a, b) is the next edge to cross.
        if (s == mesh.orientation) {
            pocket_a.push_back(w);
            a = w;
        } else {
            pocket_b.push_back(w);
            b = w;
        }
        // More crossings than triangles means that one was visited twice; without this limit a
        // circling walk would not end.
        if (crossed.size() > mesh.tris.size()) return;
        current = *next;
    }

    std::vector<IdTri> added;
    // The two outlines wind in opposite senses, yet both must yield triangles of the mesh's
    // orientation. They share one list so that the audit also catches a directed edge repeated
    // between the pockets.
    retriangulate::clip_pocket(added, std::move(pocket_a), in, mesh.axis, mesh.orientation, &mesh);
    retriangulate::clip_pocket(added, std::move(pocket_b), in, mesh.axis, mesh.orientation, &mesh);
    if (!retriangulate_audit::pocket_rebuild_valid(added, in, mesh.axis, mesh.orientation)) return;
    std::sort(crossed.begin(), crossed.end());
    // The walk does not check for revisits, so an index could occur twice; the list handed over is
    // ascending and distinct.
    crossed.erase(std::unique(crossed.begin(), crossed.end()), crossed.end());
    retriangulate::replace_triangles(mesh, crossed, added);
}

} // namespace tessik::geometry::kernel::retriangulate_recover
