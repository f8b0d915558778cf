// Point location and cavity insertion of the constrained Delaunay triangulation. A point is
// inserted by removing every triangle whose circumcircle holds it strictly, growing breadth
// first from the triangle that contains it and never across a constrained edge, and fanning
// the cavity's boundary to the point; a point on a side of the cavity splits that side.
#include "cdt.hpp"

#include "cdt/incircle.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace tessik::geometry::cdt {
namespace {

// Marks per triangle for one insertion; a new epoch empties them in constant time.
void next_epoch(InsertScratch& s, std::size_t tri_count) {
    if (s.queued_mark.size() < tri_count) {
        const std::size_t size = std::max(tri_count, s.queued_mark.size() * 2);
        s.queued_mark.resize(size, 0);
        s.cavity_mark.resize(size, 0);
    }
    if (++s.epoch == 0) {
        std::fill(s.queued_mark.begin(), s.queued_mark.end(), 0);
        std::fill(s.cavity_mark.begin(), s.cavity_mark.end(), 0);
        s.epoch = 1;
    }
}

} // namespace

std::optional<std::uint32_t> Cdt::first_around(std::uint32_t t,
                                               const std::array<double, 3>& o) const {
    const Tri& tri = tris[t];
    const int zeros = (o[0] == 0.0) + (o[1] == 0.0) + (o[2] == 0.0);
    if (zeros == 1) {
        // Inside side k: the triangle across it is the only other one that has x.
        const int k = o[0] == 0.0 ? 0 : (o[1] == 0.0 ? 1 : 2);
        const std::uint32_t across = tri.n[k];
        if (across == NO_TRI) return t;
        if (!tris[across].alive || !side_of(across, tri.v[k], tri.v[(k + 1) % 3]))
            return std::nullopt;
        return std::min(t, across);
    }
    if (zeros != 2) return std::nullopt;
    // At the corner between the two sides on which x lies: the triangles around that corner,
    // turned through by the side leaving it, are those that have x.
    const int k = o[0] != 0.0 ? 2 : (o[1] != 0.0 ? 0 : 1);
    const std::uint32_t corner = tri.v[k];
    std::uint32_t first = t;
    std::uint32_t cur = t;
    for (std::size_t turns = 0; turns <= tris.size(); ++turns) {
        const auto& v = tris[cur].v;
        const int j = v[0] == corner ? 0 : (v[1] == corner ? 1 : (v[2] == corner ? 2 : -1));
        if (j < 0) return std::nullopt;
        const std::uint32_t next = tris[cur].n[j];
        if (next == NO_TRI || !tris[next].alive) return std::nullopt;
        if (next == t) return first;
        first = std::min(first, next);
        cur = next;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> Cdt::locate_for_build(std::uint32_t p, Progress& progress,
                                                   std::uint8_t& code) {
    const Vec2d x = points[p];
    const auto orients = [&](const Tri& tri) {
        return std::array<double, 3>{orient2d(points[tri.v[0]], points[tri.v[1]], x),
                                     orient2d(points[tri.v[1]], points[tri.v[2]], x),
                                     orient2d(points[tri.v[2]], points[tri.v[0]], x)};
    };
    const std::size_t count = tris.size();
    if (last_tri < count && tris[last_tri].alive) {
        const std::size_t budget = std::min<std::size_t>(count, 4096) + 15;
        std::size_t moves = 0;
        std::uint32_t cur = last_tri;
        while (true) {
            if ((code = progress.tick()) != CONTINUE) return std::nullopt;
            const Tri& tri = tris[cur];
            const auto o = orients(tri);
            if (o[0] > 0.0 && o[1] > 0.0 && o[2] > 0.0) return cur;
            if (!(o[0] < 0.0) && !(o[1] < 0.0) && !(o[2] < 0.0)) {
                // x on a side or at a corner: nothing holds it strictly, and the first triangle
                // with it on its boundary is one of those around that side or corner. The scan
                // would ask every triangle to find it (a ring's repeated points and the points
                // on its sides came here thousands of times a cap); its ticks are the same.
                if (const std::optional<std::uint32_t> first = first_around(cur, o)) {
                    if ((code = progress.tick_many(count)) != CONTINUE) return std::nullopt;
                    return first;
                }
                break;
            }
            const int k = o[0] < 0.0 ? 0 : (o[1] < 0.0 ? 1 : 2);
            const std::uint32_t next = tri.n[k];
            if (next == NO_TRI || !tris[next].alive || moves >= budget) break;
            ++moves;
            cur = next;
        }
    }
    // The scan asks every triangle, in index order, until one holds x strictly. Most lie far
    // from x: beyond their box, a triangle that turns counter-clockwise has a side with x
    // strictly to its right, and one that turns clockwise has one too (the three sides'
    // orientations sum to the triangle's), so one exact test of the triangle's own turn
    // answers for the three of x. Only a flat triangle, whose sides can all see x as on them,
    // is asked in full.
    // Each index asked costs a tick; they are charged together once the answer is known (the
    // same ticks, and a stop on the same one), since most of the indices asked hold dead
    // triangles.
    const bool x_finite = std::isfinite(x.x) && std::isfinite(x.y);
    if (x_finite && scan_boxes.size() < count) scan_boxes.resize(count);
    std::optional<std::uint32_t> on_boundary, holding;
    for (std::size_t index = 0; index < count && !holding; ++index) {
        const Tri& tri = tris[index];
        if (!tri.alive) continue;
        if (x_finite) {
            // Beyond the box of finite corners, from the slot's entry: x lies beyond all three
            // on one side exactly when it lies beyond their extreme.
            ScanBox& box = scan_boxes[index];
            if (box.v != tri.v) {
                const Vec2d& a = points[tri.v[0]];
                const Vec2d& b = points[tri.v[1]];
                const Vec2d& c = points[tri.v[2]];
                box.v = tri.v;
                box.finite = std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(b.x) &&
                             std::isfinite(b.y) && std::isfinite(c.x) && std::isfinite(c.y);
                box.flat = 0;
                box.lo_x = std::min({a.x, b.x, c.x});
                box.hi_x = std::max({a.x, b.x, c.x});
                box.lo_y = std::min({a.y, b.y, c.y});
                box.hi_y = std::max({a.y, b.y, c.y});
            }
            if (box.finite &&
                (x.x < box.lo_x || x.x > box.hi_x || x.y < box.lo_y || x.y > box.hi_y)) {
                if (box.flat == 0)
                    box.flat = orient2d(points[tri.v[0]], points[tri.v[1]], points[tri.v[2]]) != 0.0
                                   ? 1
                                   : 2;
                if (box.flat == 1) continue;
            }
        }
        const auto o = orients(tri);
        if (o[0] > 0.0 && o[1] > 0.0 && o[2] > 0.0) {
            holding = static_cast<std::uint32_t>(index);
        } else if (!on_boundary && !(o[0] < 0.0) && !(o[1] < 0.0) && !(o[2] < 0.0)) {
            on_boundary = static_cast<std::uint32_t>(index);
        }
    }
    if ((code = progress.tick_many(holding ? std::uint64_t{*holding} + 1 : count)) != CONTINUE)
        return std::nullopt;
    return holding ? holding : on_boundary;
}

void Cdt::insert_point_at_with_progress(std::uint32_t p, std::uint32_t t, Progress& progress) {
    (void)insert_at(p, t, progress);
}

bool Cdt::fan_sides_settled() const {
    for (const std::uint32_t t : scratch.created) {
        const Tri& tri = tris[t];
        const std::uint32_t h = tri.n[0];
        if (h == NO_TRI || !tris[h].alive) continue;
        const std::uint32_t a = tri.v[0], b = tri.v[1];
        const auto& v = tris[h].v;
        if (!((v[0] == b && v[1] == a) || (v[1] == b && v[2] == a) || (v[2] == b && v[0] == a)))
            return false;
    }
    return true;
}

std::uint8_t Cdt::finish_insertion(Progress& progress, bool sides_searched) {
    InsertScratch& s = scratch;
    FlipStack& stack = s.stack;
    stack.clear();
    std::uint8_t code;
    if (sides_searched && skip_settled && fan_sides_settled()) {
        // Legalizing the fan's outer sides flips none of them (see fan_sides_settled): the
        // pass is its ticks alone.
        code = legalize_settled(s.created.size(), progress);
    } else {
        for (const std::uint32_t t : s.created) stack.emplace_back(t, 0);
        code = legalize_with_progress(stack, progress);
    }
    if (code != CONTINUE) return code;
    for (const std::uint32_t t : s.created) {
        if (const std::uint8_t c = progress.tick(); c != CONTINUE) return c;
        track_tri(t);
    }
    last_tri = static_cast<std::uint32_t>(tris.size() - 1);
    return CONTINUE;
}

std::uint8_t Cdt::insert_at(std::uint32_t p, std::uint32_t t, Progress& progress) {
    if (failed) return CONTINUE;
    InsertScratch& s = scratch;
    const Vec2d x = points[p];
    const std::uint8_t tag = t < inside.size() ? inside[t] : 0;

    next_epoch(s, tris.size());
    s.queue.clear();
    s.cavity.clear();
    s.queue.push_back(t);
    s.queued_mark[t] = s.epoch;
    for (std::size_t head = 0; head < s.queue.size(); ++head) {
        const std::uint32_t u = s.queue[head];
        if (const std::uint8_t code = progress.tick(); code != CONTINUE) return code;
        const Tri& tri = tris[u];
        if (!tri.alive) continue;
        if (!(incircle(points[tri.v[0]], points[tri.v[1]], points[tri.v[2]], x) > 0.0)) continue;
        s.cavity.push_back(u);
        s.cavity_mark[u] = s.epoch;
        for (int k = 0; k < 3; ++k) {
            if (constraint_lookup.contains(edge_key(tri.v[k], tri.v[(k + 1) % 3]))) continue;
            const std::uint32_t h = tri.n[k];
            if (h == NO_TRI || s.queued_mark[h] == s.epoch) continue;
            s.queued_mark[h] = s.epoch;
            s.queue.push_back(h);
        }
    }
    if (s.cavity.empty()) return insert_fallback(p, t, tag, progress);

    s.boundary.clear();
    for (const std::uint32_t u : s.cavity) {
        const Tri& tri = tris[u];
        for (int k = 0; k < 3; ++k) {
            if (const std::uint8_t code = progress.tick(); code != CONTINUE) return code;
            const std::uint32_t h = tri.n[k];
            if (h == NO_TRI || s.cavity_mark[h] != s.epoch)
                s.boundary.push_back({tri.v[k], tri.v[(k + 1) % 3], h});
        }
    }
    // The sort is charged nb (floor(log2 nb) + 1) ticks.
    const std::size_t nb = s.boundary.size();
    const std::size_t charge = nb * static_cast<std::size_t>(std::bit_width(nb));
    if (const std::uint8_t code = progress.tick_many(charge); code != CONTINUE) return code;
    std::sort(s.boundary.begin(), s.boundary.end());

    for (const auto& side : s.boundary) {
        if (orient2d(points[side.a], points[side.b], x) != 0.0) continue;
        // x lies on the line of a cavity side: inside it, that side is split; outside it (or
        // on a corner) the point is skipped.
        if (!strictly_between(points[side.a], points[side.b], x)) return CONTINUE;
        for (const std::uint32_t u : s.cavity) {
            if (const std::uint8_t code = progress.tick(); code != CONTINUE) return code;
            if (const auto k = side_of(u, side.a, side.b)) {
                const std::uint8_t code = split_on_edge_with_progress(u, *k, p, progress);
                if (code == CONTINUE) last_tri = static_cast<std::uint32_t>(tris.size() - 1);
                return code;
            }
        }
        return CONTINUE;
    }

    for (const std::uint32_t u : s.cavity) {
        if (const std::uint8_t code = progress.tick(); code != CONTINUE) return code;
        tris[u].alive = false;
    }
    s.created.clear();
    s.edges.begin(nb * 2);
    for (const auto& side : s.boundary) {
        if (const std::uint8_t code = progress.tick(); code != CONTINUE) return code;
        const std::uint32_t st = append_tri({side.a, side.b, p}, {side.nbr, NO_TRI, NO_TRI}, tag);
        s.created.push_back(st);
        if (side.nbr != NO_TRI) set_nbr_across(side.nbr, side.a, side.b, st);
        link_internal(tris, s.edges, std::min(side.b, p), std::max(side.b, p), st, 1);
        link_internal(tris, s.edges, std::min(p, side.a), std::max(p, side.a), st, 2);
    }
    return finish_insertion(progress, true);
}

std::uint8_t Cdt::insert_fallback(std::uint32_t p, std::uint32_t t, std::uint8_t tag,
                                  Progress& progress) {
    InsertScratch& s = scratch;
    if (!tris[t].alive) {
        last_tri = static_cast<std::uint32_t>(tris.size() - 1);
        return CONTINUE;
    }
    const Vec2d x = points[p];
    const Tri old = tris[t];
    for (std::uint8_t k = 0; k < 3; ++k) {
        if (const std::uint8_t code = progress.tick(); code != CONTINUE) return code;
        const Vec2d a = points[old.v[k]], b = points[old.v[(k + 1) % 3]];
        if (orient2d(a, b, x) == 0.0 && strictly_between(a, b, x)) {
            const std::uint8_t code = split_on_edge_with_progress(t, k, p, progress);
            if (code == CONTINUE) last_tri = static_cast<std::uint32_t>(tris.size() - 1);
            return code;
        }
    }
    std::array<double, 3> o{};
    int zeros = 0;
    for (int k = 0; k < 3; ++k) {
        o[k] = orient2d(points[old.v[k]], points[old.v[(k + 1) % 3]], x);
        if (o[k] == 0.0) ++zeros;
    }
    if (zeros >= 2) {
        last_tri = static_cast<std::uint32_t>(tris.size() - 1);
        return CONTINUE;
    }
    tris[t].alive = false;
    s.created.clear();
    s.edges.begin(6);
    for (int k = 0; k < 3; ++k) {
        if (const std::uint8_t code = progress.tick(); code != CONTINUE) return code;
        if (o[k] == 0.0) continue;
        const std::uint32_t a = old.v[k], b = old.v[(k + 1) % 3], nbr = old.n[k];
        const std::uint32_t st = append_tri({a, b, p}, {nbr, NO_TRI, NO_TRI}, tag);
        s.created.push_back(st);
        if (nbr != NO_TRI) set_nbr_across(nbr, a, b, st);
        link_internal(tris, s.edges, std::min(b, p), std::max(b, p), st, 1);
        link_internal(tris, s.edges, std::min(p, a), std::max(p, a), st, 2);
    }
    return finish_insertion(progress, false);
}

} // namespace tessik::geometry::cdt
