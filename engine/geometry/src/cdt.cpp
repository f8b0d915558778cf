// The constrained Delaunay triangulation: its local edge operations (pairing, flip,
// legalization, edge split, the skinny test), the build, constraint recovery with Delaunay
// restoration, region marking and output, and the three entry points with the Steiner
// refinement. Point location and cavity insertion are in cdt/insertion.cpp.
#include "cdt.hpp"

#include "cdt/incircle.hpp"
#include "input_memo.hpp"
#include "progress.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace tessik::geometry::cdt {

namespace {

// The ticks after one at `ticks` that come before the next multiple of 4096, where the hook is
// polled.
std::uint64_t ticks_before_poll(std::uint32_t ticks) {
    return 4095 - ticks % 4096;
}

} // namespace

std::uint8_t counted_progress::step() {
    ++ticks;
    ++steps;
    if (ticks % 4096 == 0) progress::poll();
    plain = ticks_before_poll(ticks);
    return CONTINUE;
}

std::uint8_t budgeted_progress::step() {
    ++ticks;
    if (ticks % 4096 == 0) progress::poll();
    ++steps;
    // The steps up to the limit continue; past it, every tick is a step of its own.
    plain = std::min(ticks_before_poll(ticks), steps < limit ? limit - steps : 0);
    return steps > limit ? BUDGET_EXHAUSTED : CONTINUE;
}

namespace {

// Adds n to a wrapping tick count, polling at every multiple of 4096 it passes, as n single
// ticks do.
void advance_ticks(std::uint32_t& ticks, std::uint64_t n) {
    while (n > 0) {
        const std::uint64_t to_poll = 4096 - ticks % 4096;
        const std::uint64_t step = std::min(n, to_poll);
        ticks += static_cast<std::uint32_t>(step);
        n -= step;
        if (step == to_poll) progress::poll();
    }
}

} // namespace

std::uint8_t counted_progress::tick_many(std::uint64_t n) {
    advance_ticks(ticks, n);
    steps += n;
    // The counts moved on: the next tick finds its plain ones again.
    plain = 0;
    return CONTINUE;
}

std::uint8_t budgeted_progress::tick_many(std::uint64_t n) {
    constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
    // A count at its own largest value wraps on the next step; left to single ticks.
    if (limit != MAX && steps == MAX) return Progress::tick_many(n);
    // The counts move on below: the next tick finds its plain ones again.
    plain = 0;
    // No count of steps exceeds the largest limit: they only wrap.
    if (limit == MAX) {
        advance_ticks(ticks, n);
        steps += n;
        return CONTINUE;
    }
    // The ticks that keep the steps within the limit continue; the one after them stops.
    const std::uint64_t room = steps >= limit ? 0 : limit - steps;
    if (n <= room) {
        advance_ticks(ticks, n);
        steps += n;
        return CONTINUE;
    }
    advance_ticks(ticks, room + 1);
    steps += room + 1;
    return BUDGET_EXHAUSTED;
}

// ---- TriSet ----

void TriSet::insert(std::uint32_t t) {
    const std::size_t w = t / 64;
    if (w >= words_.size()) words_.resize(std::max<std::size_t>(w + 1, words_.size() * 2), 0);
    const std::uint64_t bit = std::uint64_t{1} << (t % 64);
    if (words_[w] & bit) return;
    words_[w] |= bit;
    ++count_;
    if (count_ == 1 || w < lowest_word_) lowest_word_ = w;
}

void TriSet::erase(std::uint32_t t) {
    const std::size_t w = t / 64;
    if (w >= words_.size()) return;
    const std::uint64_t bit = std::uint64_t{1} << (t % 64);
    if (!(words_[w] & bit)) return;
    words_[w] &= ~bit;
    --count_;
}

bool TriSet::contains(std::uint32_t t) const {
    const std::size_t w = t / 64;
    return w < words_.size() && (words_[w] >> (t % 64)) & 1u;
}

std::uint32_t TriSet::smallest() {
    while (words_[lowest_word_] == 0) ++lowest_word_;
    return static_cast<std::uint32_t>(
        lowest_word_ * 64 + static_cast<std::size_t>(std::countr_zero(words_[lowest_word_])));
}

void TriSet::clear() {
    std::fill(words_.begin(), words_.end(), 0);
    count_ = 0;
    lowest_word_ = 0;
}

// ---- EdgeMap ----

void EdgeMap::begin(std::size_t n) {
    std::size_t want = 16;
    while (want < 2 * n) want *= 2;
    if (want > slots_.size()) {
        slots_.assign(want, Slot{0, {0, 0}, 0});
        shift_ = 64 - static_cast<unsigned>(std::countr_zero(want));
        epoch_ = 0;
    }
    if (++epoch_ == 0) {
        for (Slot& s : slots_) s.stamp = 0;
        epoch_ = 1;
    }
}

const EdgeMap::Entry* EdgeMap::find_or_insert(std::uint32_t lo, std::uint32_t hi, Entry value) {
    const std::uint64_t key = (std::uint64_t{lo} << 32) | hi;
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = static_cast<std::size_t>((key * 0x9e3779b97f4a7c15ull) >> shift_) & mask;
    while (slots_[i].stamp == epoch_) {
        if (slots_[i].key == key) return &slots_[i].entry;
        i = (i + 1) & mask;
    }
    slots_[i] = Slot{key, value, epoch_};
    return nullptr;
}

// ---- local operations ----

namespace {

// The first corner of t, in stored order, that is neither a nor b; NO_TRI when there is none.
std::uint32_t third_corner(const Tri& t, std::uint32_t a, std::uint32_t b) {
    for (const std::uint32_t c : t.v)
        if (c != a && c != b) return c;
    return NO_TRI;
}

} // namespace

std::optional<std::uint8_t> Cdt::side_of(std::uint32_t t, std::uint32_t a, std::uint32_t b) const {
    const auto& v = tris[t].v;
    for (std::uint8_t k = 0; k < 3; ++k) {
        const std::uint32_t u = v[k], w = v[(k + 1) % 3];
        if ((u == a && w == b) || (u == b && w == a)) return k;
    }
    return std::nullopt;
}

std::uint32_t Cdt::nbr_across(std::uint32_t t, std::uint32_t a, std::uint32_t b) const {
    const auto k = side_of(t, a, b);
    return k ? tris[t].n[*k] : NO_TRI;
}

void Cdt::set_nbr_across(std::uint32_t x, std::uint32_t a, std::uint32_t b, std::uint32_t t) {
    if (const auto k = side_of(x, a, b)) tris[x].n[*k] = t;
}

bool Cdt::is_constrained(std::uint32_t a, std::uint32_t b) const {
    return constraint_lookup.contains(edge_key(a, b));
}

void Cdt::link_internal(std::vector<Tri>& tris, EdgeMap& map, std::uint32_t lo, std::uint32_t hi,
                        std::uint32_t t, std::uint8_t k) {
    if (const EdgeMap::Entry* other = map.find_or_insert(lo, hi, {t, k})) {
        tris[t].n[k] = other->tri;
        tris[other->tri].n[other->side] = t;
    }
}

std::uint32_t Cdt::append_tri(std::array<std::uint32_t, 3> v, std::array<std::uint32_t, 3> n,
                              std::uint8_t tag) {
    const auto index = static_cast<std::uint32_t>(tris.size());
    tris.push_back(Tri{v, n, true});
    inside.push_back(tag);
    return index;
}

std::uint8_t Cdt::legalize_with_progress(FlipStack& stack, Progress& progress) {
    return legalize_impl(stack, progress, nullptr);
}

std::uint8_t Cdt::legalize_settled(std::size_t count, Progress& progress) {
    std::uint64_t iterations = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (const std::uint8_t code = progress.tick(); code != CONTINUE) return code;
        if (iterations >= LEGALIZE_CAP) return mode == 0 ? CONTINUE : BUDGET_EXHAUSTED;
        ++iterations;
    }
    return CONTINUE;
}

std::uint8_t Cdt::legalize_impl(FlipStack& stack, Progress& progress,
                                std::vector<std::uint8_t>* settled) {
    std::uint64_t iterations = 0;
    while (!stack.empty()) {
        const auto [t, k] = stack.back();
        stack.pop_back();
        if (const std::uint8_t code = progress.tick(); code != CONTINUE) return code;
        if (iterations >= LEGALIZE_CAP) return mode == 0 ? CONTINUE : BUDGET_EXHAUSTED;
        ++iterations;
        const Tri& tri = tris[t];
        if (!tri.alive) continue;
        const std::uint32_t u = tri.v[k], w = tri.v[(k + 1) % 3], p = tri.v[(k + 2) % 3];
        const Edge key = edge_key(u, w);
        if (constraint_lookup.contains(key) || hull_lookup.contains(key)) continue;
        const std::uint32_t t2 = tri.n[k];
        if (t2 == NO_TRI || !tris[t2].alive) continue;
        const std::uint32_t q = third_corner(tris[t2], u, w);
        if (q == NO_TRI) continue;
        if (settled != nullptr && (((*settled)[t] >> k) & 1u) != 0) continue;
        const bool flips = [&] {
            if (!(incircle(points[tri.v[0]], points[tri.v[1]], points[tri.v[2]], points[q]) > 0.0))
                return false;
            const double s1 = orient2d(points[p], points[q], points[u]);
            const double s2 = orient2d(points[p], points[q], points[w]);
            return !(s1 == 0.0 || s2 == 0.0 || (s1 > 0.0) == (s2 > 0.0));
        }();
        if (!flips) {
            // The same test from t2 (which runs the side w to u in a consistent mesh) is the
            // same in-circle determinant with two pairs swapped and the same orientation tests
            // with both signs turned: it finds the side Delaunay too, until t or t2 changes.
            if (settled != nullptr) {
                const Tri& back = tris[t2];
                for (std::uint8_t k2 = 0; k2 < 3; ++k2)
                    if (back.v[k2] == w && back.v[(k2 + 1) % 3] == u && back.n[k2] == t)
                        (*settled)[t2] = static_cast<std::uint8_t>((*settled)[t2] | (1u << k2));
            }
            continue;
        }
        flip(t, t2, u, w, p, q, stack);
        if (settled != nullptr) {
            // Both triangles are new, and each neighbour's side towards them has a new far
            // corner.
            for (const std::uint32_t x : {t, t2}) {
                (*settled)[x] = 0;
                for (const std::uint32_t y : tris[x].n) {
                    if (y == NO_TRI) continue;
                    for (std::uint8_t j = 0; j < 3; ++j)
                        if (tris[y].n[j] == x)
                            (*settled)[y] = static_cast<std::uint8_t>((*settled)[y] & ~(1u << j));
                }
            }
        }
    }
    return CONTINUE;
}

void Cdt::flip(std::uint32_t t1, std::uint32_t t2, std::uint32_t u, std::uint32_t w,
               std::uint32_t p, std::uint32_t q, FlipStack& stack) {
    const std::uint32_t h = nbr_across(t1, p, u), l = nbr_across(t1, p, w);
    const std::uint32_t i = nbr_across(t2, q, u), j = nbr_across(t2, q, w);
    const auto corners = [&](std::uint32_t r) {
        return orient2d(points[p], points[q], points[r]) >= 0.0
                   ? std::array<std::uint32_t, 3>{p, q, r}
                   : std::array<std::uint32_t, 3>{p, r, q};
    };
    tris[t1] = Tri{corners(u), {NO_TRI, NO_TRI, NO_TRI}, true};
    tris[t2] = Tri{corners(w), {NO_TRI, NO_TRI, NO_TRI}, true};
    set_nbr_across(t1, p, q, t2);
    set_nbr_across(t2, p, q, t1);
    set_nbr_across(t1, p, u, h);
    set_nbr_across(t1, q, u, i);
    set_nbr_across(t2, p, w, l);
    set_nbr_across(t2, q, w, j);
    if (h != NO_TRI) set_nbr_across(h, p, u, t1);
    if (i != NO_TRI) set_nbr_across(i, q, u, t1);
    if (l != NO_TRI) set_nbr_across(l, p, w, t2);
    if (j != NO_TRI) set_nbr_across(j, q, w, t2);
    stack.emplace_back(t1, *side_of(t1, p, u));
    stack.emplace_back(t1, *side_of(t1, q, u));
    stack.emplace_back(t2, *side_of(t2, p, w));
    stack.emplace_back(t2, *side_of(t2, q, w));
    track_tri(t1);
    track_tri(t2);
}

std::uint8_t Cdt::split_on_edge_with_progress(std::uint32_t t, std::uint8_t k, std::uint32_t p,
                                              Progress& progress) {
    const Tri old = tris[t];
    const std::uint32_t a = old.v[k], b = old.v[(k + 1) % 3], c = old.v[(k + 2) % 3];
    const std::uint32_t nab = old.n[k], nbc = old.n[(k + 1) % 3], nca = old.n[(k + 2) % 3];
    const std::uint8_t tag = t < inside.size() ? inside[t] : 0;

    const Edge ab = edge_key(a, b);
    if (const auto it = std::lower_bound(constraints.begin(), constraints.end(), ab);
        it != constraints.end() && *it == ab) {
        constraints.erase(it);
        constraint_lookup.erase(ab);
        for (const Edge& half : {edge_key(a, p), edge_key(b, p)}) {
            const auto at = std::lower_bound(constraints.begin(), constraints.end(), half);
            if (at == constraints.end() || *at != half) constraints.insert(at, half);
            constraint_lookup.insert(half);
        }
        enc_grid.reset();
    }

    tris[t].alive = false;
    const auto o = static_cast<std::uint32_t>(tris.size());
    FlipStack& stack = scratch.stack;
    stack.clear();
    if (nab == NO_TRI) {
        append_tri({p, b, c}, {NO_TRI, nbc, o + 1}, tag);
        append_tri({a, p, c}, {NO_TRI, o, nca}, tag);
        if (nbc != NO_TRI) set_nbr_across(nbc, b, c, o);
        if (nca != NO_TRI) set_nbr_across(nca, c, a, o + 1);
        stack.assign({{o, 1}, {o + 1, 2}});
        const std::uint8_t code = legalize_with_progress(stack, progress);
        if (code == CONTINUE) {
            track_tri(o);
            track_tri(o + 1);
        }
        return code;
    }

    const std::uint32_t t2 = nab;
    const std::uint8_t tag2 = t2 < inside.size() ? inside[t2] : 0;
    const std::uint32_t d = third_corner(tris[t2], a, b);
    if (d == NO_TRI) {
        failed = true;
        return CONTINUE;
    }
    const std::uint32_t U = nbr_across(t2, a, d), V = nbr_across(t2, b, d);
    tris[t2].alive = false;
    append_tri({p, b, c}, {o + 2, nbc, o + 1}, tag);
    append_tri({a, p, c}, {o + 3, o, nca}, tag);
    append_tri({b, p, d}, {o, o + 3, V}, tag2);
    append_tri({p, a, d}, {o + 1, U, o + 2}, tag2);
    if (nbc != NO_TRI) set_nbr_across(nbc, b, c, o);
    if (nca != NO_TRI) set_nbr_across(nca, c, a, o + 1);
    if (V != NO_TRI) set_nbr_across(V, d, b, o + 2);
    if (U != NO_TRI) set_nbr_across(U, a, d, o + 3);
    stack.assign({{o, 1}, {o + 1, 2}, {o + 2, 2}, {o + 3, 1}});
    if (const std::uint8_t code = legalize_with_progress(stack, progress); code != CONTINUE)
        return code;
    for (std::uint32_t s = o; s < o + 4; ++s) {
        if (const std::uint8_t code = progress.tick(); code != CONTINUE) return code;
        track_tri(s);
    }
    return CONTINUE;
}

void Cdt::track_tri(std::uint32_t t) {
    if (!track_skinny) return;
    const Tri& tri = tris[t];
    const bool qualifies = tri.alive && t < inside.size() && inside[t] == 1 &&
                           tri.v[0] < steiner_end && tri.v[1] < steiner_end &&
                           tri.v[2] < steiner_end && tri_is_skinny(t, skinny_cos);
    if (qualifies)
        skinny.insert(t);
    else
        skinny.erase(t);
}

bool Cdt::tri_is_skinny(std::uint32_t t, double threshold) const {
    const auto& v = tris[t].v;
    const auto length = [&](std::uint32_t i, std::uint32_t j) {
        const double dx = points[i].x - points[j].x, dy = points[i].y - points[j].y;
        return std::sqrt(dx * dx + dy * dy);
    };
    std::array<double, 3> s{length(v[1], v[2]), length(v[2], v[0]), length(v[0], v[1])};
    std::sort(s.begin(), s.end());
    const double shortest = s[0], middle = s[1], longest = s[2];
    if (shortest <= 1e-15) return false;
    if (longest / shortest > 7.0) return true;
    const double cos_smallest =
        (longest * longest + middle * middle - shortest * shortest) / (2.0 * middle * longest);
    return cos_smallest > threshold;
}

// ---- recovery, restoration, marking, output ----

Recovery Cdt::recover_edges(std::span<const Edge> edges, Progress& progress) {
    EdgeSet& present = work.present;
    // The set the last recovery built holds these very edges while no triangle changed since:
    // it is ticked through as if built again.
    const bool current = work.present_current;
    work.present_current = false;
    if (!current) {
        present.clear();
        present.reserve(tris.size() * 2);
    }
    for (const Tri& tri : tris) {
        if (!tri.alive) continue;
        if (const std::uint8_t code = progress.tick(); code != CONTINUE) return {code, false};
        if (!current)
            for (int k = 0; k < 3; ++k) present.insert(edge_key(tri.v[k], tri.v[(k + 1) % 3]));
    }
    work.present_current = true;
    FlipStack& scratch_stack = work.stack;
    const auto sign = [](double v) { return v > 0.0 ? 1 : (v < 0.0 ? -1 : 0); };
    for (const auto& [a, b] : edges) {
        if (const std::uint8_t code = progress.tick(); code != CONTINUE) return {code, false};
        if (present.contains({a, b})) continue;
        if (const std::uint8_t code = progress.tick(); code != CONTINUE) return {code, false};
        std::uint64_t flips = 1;
        // A side wholly to one side of the segment's box cannot cross it, so it would fail the
        // exact crossing tests below: it is passed over by comparisons alone.
        const Vec2d pa = points[a], pb = points[b];
        const double lo_x = std::min(pa.x, pb.x), hi_x = std::max(pa.x, pb.x);
        const double lo_y = std::min(pa.y, pb.y), hi_y = std::max(pa.y, pb.y);
        while (!present.contains({a, b})) {
            bool flipped = false;
            for (std::size_t index = 0; index < tris.size() && !flipped; ++index) {
                if (index % 64 == 0)
                    if (const std::uint8_t code = progress.tick(); code != CONTINUE)
                        return {code, false};
                const auto t = static_cast<std::uint32_t>(index);
                if (!tris[t].alive) continue;
                for (int k = 0; k < 3; ++k) {
                    const Tri& tri = tris[t];
                    const std::uint32_t u = tri.v[k], w = tri.v[(k + 1) % 3];
                    if (u == a || u == b || w == a || w == b) continue;
                    const Vec2d pu = points[u], pw = points[w];
                    if (std::max(pu.x, pw.x) < lo_x || std::min(pu.x, pw.x) > hi_x ||
                        std::max(pu.y, pw.y) < lo_y || std::min(pu.y, pw.y) > hi_y)
                        continue;
                    const Edge uw = edge_key(u, w);
                    if (constraint_lookup.contains(uw) || hull_lookup.contains(uw)) continue;
                    const int su = sign(orient2d(points[a], points[b], points[u]));
                    const int sw = sign(orient2d(points[a], points[b], points[w]));
                    if (su == 0 || sw == 0 || su == sw) continue;
                    const int sa = sign(orient2d(points[u], points[w], points[a]));
                    const int sb = sign(orient2d(points[u], points[w], points[b]));
                    if (sa == 0 || sb == 0 || sa == sb) continue;
                    const std::uint32_t h = tri.n[k];
                    if (h == NO_TRI || !tris[h].alive) continue;
                    const std::uint32_t p = tri.v[(k + 2) % 3];
                    const std::uint32_t q = third_corner(tris[h], u, w);
                    if (q == NO_TRI) continue;
                    const int s1 = sign(orient2d(points[p], points[q], points[u]));
                    const int s2 = sign(orient2d(points[p], points[q], points[w]));
                    if (s1 == 0 || s2 == 0 || s1 == s2) continue;
                    scratch_stack.clear();
                    work.present_current = false;
                    flip(t, h, u, w, p, q, scratch_stack);
                    present.erase(uw);
                    present.insert(edge_key(p, q));
                    if (const std::uint8_t code = progress.tick(); code != CONTINUE)
                        return {code, false};
                    if (flips == RECOVERY_FLIP_CAP) {
                        RECOVERY_EXHAUSTED.fetch_add(1, std::memory_order_relaxed);
                        return {CONTINUE, false};
                    }
                    ++flips;
                    flipped = true;
                    break;
                }
            }
            if (!flipped) {
                if (present.contains({a, b})) break;
                RECOVERY_STUCK.fetch_add(1, std::memory_order_relaxed);
                return {CONTINUE, false};
            }
        }
    }
    return {CONTINUE, true};
}

Recovery Cdt::enforce_constraints_with_progress(Progress& progress) {
    work.present_current = false;
    // A copy: recovery walks the list while the edge table it checks is the same one.
    std::vector<Edge>& edges = work.edges;
    edges.assign(constraints.begin(), constraints.end());
    return recover_edges(edges, progress);
}

// The build's points sit inside a super triangle only a few dozen extents wide, so the
// circumcircle of a flat triangle on the hull can reach a super corner, and Delaunay
// insertion then replaces that triangle by ones with a super corner: the hull has a gap.
// Making every side of the input's convex hull a side of the mesh, and keeping it through
// legalization, closes every such gap. The hull runs through every vertex on its boundary
// (collinear ones too), so no vertex lies inside a hull side and each can be recovered.
std::uint8_t Cdt::complete_hull(Progress& progress, bool& complete) {
    complete = true;
    std::vector<std::uint32_t>& used = work.used;
    used.clear();
    // The corners in (x, y, index) order. The build sorted its input points by that same
    // order already (work.order), so when every corner is an input point, the corners in use
    // are picked from it in place of sorting them again.
    const std::vector<std::uint32_t>& order = work.order;
    std::vector<std::uint8_t>& in_use = work.in_use;
    in_use.assign(order.size(), 0);
    bool from_order = true;
    for (const Tri& tri : tris) {
        if (!tri.alive) continue;
        for (const std::uint32_t v : tri.v) {
            if (v >= steiner_end) continue;
            if (v < in_use.size())
                in_use[v] = 1;
            else
                from_order = false;
            used.push_back(v);
        }
    }
    if (from_order) {
        used.clear();
        for (const std::uint32_t v : order)
            if (in_use[v]) used.push_back(v);
    } else {
        std::sort(used.begin(), used.end());
        used.erase(std::unique(used.begin(), used.end()), used.end());
        std::sort(used.begin(), used.end(), [&](std::uint32_t i, std::uint32_t j) {
            const Vec2d &p = points[i], &q = points[j];
            return p.x < q.x || (p.x == q.x && (p.y < q.y || (p.y == q.y && i < j)));
        });
    }
    if (used.size() < 3) return CONTINUE;
    const auto turn = [&](std::uint32_t o, std::uint32_t a, std::uint32_t b) {
        return orient2d(points[o], points[a], points[b]);
    };
    // Monotone chains that keep collinear boundary vertices: pop only on a clockwise turn.
    std::vector<std::uint32_t>& lower = work.lower;
    std::vector<std::uint32_t>& upper = work.upper;
    lower.clear();
    upper.clear();
    for (const std::uint32_t v : used) {
        while (lower.size() >= 2 && turn(lower[lower.size() - 2], lower.back(), v) < 0.0)
            lower.pop_back();
        lower.push_back(v);
    }
    for (auto it = used.rbegin(); it != used.rend(); ++it) {
        while (upper.size() >= 2 && turn(upper[upper.size() - 2], upper.back(), *it) < 0.0)
            upper.pop_back();
        upper.push_back(*it);
    }
    // All vertices on one line: there is no hull area to cover.
    if (lower.size() == used.size() && upper.size() == used.size()) return CONTINUE;
    std::vector<Edge>& hull = work.hull;
    hull.clear();
    for (const auto* chain : {&lower, &upper})
        for (std::size_t i = 0; i + 1 < chain->size(); ++i)
            hull.push_back(edge_key((*chain)[i], (*chain)[i + 1]));
    std::sort(hull.begin(), hull.end());
    hull.erase(std::unique(hull.begin(), hull.end()), hull.end());
    // Nothing changed a triangle since the constraint recovery: its edge set may serve.
    const Recovery r = recover_edges(hull, progress);
    work.present_current = false;
    if (r.code != CONTINUE) return r.code;
    complete = r.complete;
    for (const Edge& e : hull)
        if (!constraint_lookup.contains(e)) hull_lookup.insert(e);
    return CONTINUE;
}

std::uint8_t Cdt::restore_constrained_delaunay_with_progress(Progress& progress) {
    FlipStack& stack = work.stack;
    stack.clear();
    stack.reserve(tris.size() * 3);
    for (std::size_t index = 0; index < tris.size(); ++index) {
        if (const std::uint8_t code = progress.tick(); code != CONTINUE) return code;
        if (!tris[index].alive) continue;
        const auto t = static_cast<std::uint32_t>(index);
        stack.emplace_back(t, 0);
        stack.emplace_back(t, 1);
        stack.emplace_back(t, 2);
    }
    std::vector<std::uint8_t>& settled = work.settled;
    settled.assign(tris.size(), 0);
    return legalize_impl(stack, progress, skip_settled ? &settled : nullptr);
}

std::vector<std::uint8_t> Cdt::inside_flags() const {
    std::vector<std::uint8_t> flags;
    inside_flags_into(flags);
    return flags;
}

void Cdt::inside_flags_into(std::vector<std::uint8_t>& flags) const {
    std::vector<std::int32_t>& depth = work.depth;
    depth.assign(tris.size(), -1);
    std::vector<std::uint32_t>& queue = work.flood;
    queue.clear();
    queue.reserve(tris.size());
    std::size_t head = 0;
    const auto flood = [&] {
        while (head < queue.size()) {
            const std::uint32_t t = queue[head++];
            const Tri& tri = tris[t];
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t h = tri.n[k];
                if (h == NO_TRI || !tris[h].alive || depth[h] != -1) continue;
                const bool crossing = is_constrained(tri.v[k], tri.v[(k + 1) % 3]);
                depth[h] = depth[t] + (crossing ? 1 : 0);
                queue.push_back(h);
            }
        }
    };
    for (std::size_t t = 0; t < tris.size(); ++t) {
        const Tri& tri = tris[t];
        if (!tri.alive) continue;
        if (tri.v[0] >= steiner_end || tri.v[1] >= steiner_end || tri.v[2] >= steiner_end) {
            depth[t] = 0;
            queue.push_back(static_cast<std::uint32_t>(t));
        }
    }
    flood();
    for (std::size_t t = 0; t < tris.size(); ++t) {
        if (!tris[t].alive || depth[t] != -1) continue;
        depth[t] = 0;
        queue.push_back(static_cast<std::uint32_t>(t));
        flood();
    }
    flags.assign(tris.size(), 0);
    for (std::size_t t = 0; t < tris.size(); ++t)
        flags[t] = tris[t].alive && depth[t] > 0 && depth[t] % 2 == 1 ? 1 : 0;
}

namespace {

// Appends the corners counter-clockwise; a degenerate triangle keeps its stored order.
void emit_ccw(const std::vector<Vec2d>& points, const Tri& tri, std::vector<std::size_t>& out) {
    const auto [a, b, c] = tri.v;
    if (orient2d(points[a], points[b], points[c]) < 0.0)
        out.insert(out.end(), {a, c, b});
    else
        out.insert(out.end(), {a, b, c});
}

} // namespace

Triangulation Cdt::emit() const {
    std::vector<std::uint8_t>& flags = work.flags;
    inside_flags_into(flags);
    const auto emitted = [&](std::size_t t) {
        const Tri& tri = tris[t];
        return tri.alive && flags[t] && tri.v[0] < next_free && tri.v[1] < next_free &&
               tri.v[2] < next_free;
    };
    std::size_t count = 0;
    for (std::size_t t = 0; t < tris.size(); ++t) count += emitted(t);
    Triangulation out;
    out.points.assign(points.begin(), points.begin() + next_free);
    out.indices.reserve(3 * count);
    for (std::size_t t = 0; t < tris.size(); ++t)
        if (emitted(t)) emit_ccw(points, tris[t], out.indices);
    return out;
}

// ---- build ----

void Cdt::clear() {
    points.clear();
    tris.clear();
    scan_boxes.clear();
    enc_grid.reset();
    inside.clear();
    constraint_lookup.clear();
    constraints.clear();
    steiner_end = 0;
    next_free = 0;
    last_tri = 0;
    skinny.clear();
    skinny_cos = SKINNY_COS;
    track_skinny = false;
    failed = false;
    mode = 0;
    hull_lookup.clear();
    work.present_current = false;
}

Cdt::Outcome Cdt::build_into(Cdt& cdt, std::span<const Vec2d> points,
                             std::span<const Segment> segments, std::uint32_t extra,
                             std::uint8_t mode, Progress& progress) {
    constexpr Outcome FAILED{Status::Failed, 0};
    const auto stopped = [](std::uint8_t code) { return Outcome{Status::Stopped, code}; };
    cdt.clear();
    const std::size_t n = points.size();
    if (n < 3) return FAILED;
    // Indices are 32-bit: room for the points, the slots, the super corners and NO_TRI.
    if (n + std::size_t{extra} + 4 > std::size_t{NO_TRI}) return FAILED;

    // A point equal to an earlier one is never inserted (the earlier one is a corner there
    // already), so a segment ending at it ends at the earlier point instead. Without this a
    // ring closed by repeating its first point, as profile readers deliver them, would keep a
    // constraint edge to a point that is not in the mesh and could never be recovered.
    BuildScratch& work = cdt.work;
    std::vector<std::uint32_t>& first_equal = work.first_equal;
    first_equal.resize(n);
    {
        std::vector<std::uint32_t>& order = work.order;
        order.resize(n);
        for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
        std::sort(order.begin(), order.end(), [&](std::uint32_t i, std::uint32_t j) {
            const Vec2d &p = points[i], &q = points[j];
            if (p.x != q.x) return p.x < q.x;
            if (p.y != q.y) return p.y < q.y;
            return i < j;
        });
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint32_t i = order[k];
            const bool repeats = k > 0 && points[order[k - 1]].x == points[i].x &&
                                 points[order[k - 1]].y == points[i].y;
            first_equal[i] = repeats ? first_equal[order[k - 1]] : i;
        }
    }
    std::vector<Edge>& edges = cdt.constraints;
    edges.reserve(segments.size());
    for (const auto& [sa, sb] : segments) {
        if (const std::uint8_t code = progress.tick(); code != CONTINUE) return stopped(code);
        if (sa >= n || sb >= n) continue;
        const std::uint32_t a = first_equal[sa], b = first_equal[sb];
        if (a != b) edges.push_back(edge_key(a, b));
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());

    double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (const std::uint8_t code = progress.tick(); code != CONTINUE) return stopped(code);
        const Vec2d p = points[i];
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return FAILED;
        if (i == 0) {
            min_x = max_x = p.x;
            min_y = max_y = p.y;
        } else {
            min_x = std::min(min_x, p.x);
            max_x = std::max(max_x, p.x);
            min_y = std::min(min_y, p.y);
            max_y = std::max(max_y, p.y);
        }
    }
    const double d = std::max(max_x - min_x, max_y - min_y);
    if (d == 0.0 || !std::isfinite(d)) return FAILED;

    const auto steiner_end = static_cast<std::uint32_t>(n + extra);
    cdt.points.reserve(n + extra + 3);
    cdt.points.assign(points.begin(), points.end());
    cdt.points.resize(n + extra, Vec2d{0.0, 0.0});
    const Vec2d c{(min_x + max_x) * 0.5, (min_y + max_y) * 0.5};
    const double D = 32.0 * d;
    cdt.points.push_back({c.x - D, c.y - D});
    cdt.points.push_back({c.x + D, c.y - D});
    cdt.points.push_back({c.x, c.y + D});

    cdt.tris.reserve(2 * (n + extra) + 8);
    cdt.inside.reserve(2 * (n + extra) + 8);
    cdt.tris.push_back(
        Tri{{steiner_end, steiner_end + 1, steiner_end + 2}, {NO_TRI, NO_TRI, NO_TRI}, true});
    cdt.inside.push_back(0);
    cdt.constraint_lookup.reserve(cdt.constraints.size() * 2);
    cdt.constraint_lookup.insert(cdt.constraints.begin(), cdt.constraints.end());
    cdt.steiner_end = steiner_end;
    cdt.next_free = static_cast<std::uint32_t>(n);
    cdt.last_tri = 0;
    cdt.mode = mode;

    for (std::size_t i = 0; i < n; ++i) {
        if (const std::uint8_t code = progress.tick(); code != CONTINUE) return stopped(code);
        std::uint8_t code = CONTINUE;
        const auto p = static_cast<std::uint32_t>(i);
        const auto t = cdt.locate_for_build(p, progress, code);
        if (code != CONTINUE) return stopped(code);
        if (!t) continue;
        if (const std::uint8_t c2 = cdt.insert_at(p, *t, progress); c2 != CONTINUE)
            return stopped(c2);
    }
    if (cdt.failed) return FAILED;
    const Recovery recovered = cdt.enforce_constraints_with_progress(progress);
    if (recovered.code != CONTINUE) return stopped(recovered.code);
    if (!recovered.complete) return FAILED;
    bool hull_complete = true;
    if (const std::uint8_t code = cdt.complete_hull(progress, hull_complete); code != CONTINUE)
        return stopped(code);
    if (!hull_complete) return FAILED;
    if (const std::uint8_t code = cdt.restore_constrained_delaunay_with_progress(progress);
        code != CONTINUE)
        return stopped(code);
    return {Status::Built, 0};
}

BuildResult Cdt::build_from_with_progress_mode(std::vector<Vec2d> points,
                                               std::span<const Segment> segments,
                                               std::uint32_t extra, std::uint8_t mode,
                                               Progress& progress) {
    Built built;
    const Outcome outcome = build_into(built.cdt, points, segments, extra, mode, progress);
    switch (outcome.status) {
    case Status::Built:
        return built;
    case Status::Stopped:
        return Stopped{outcome.code};
    case Status::Failed:
        break;
    }
    return Failed{};
}

BuildResult Cdt::build_from(std::vector<Vec2d> points, std::span<const Segment> segments) {
    counted_progress progress;
    return build_from_with_progress_mode(std::move(points), segments, 0, 0, progress);
}

// ---- entry points ----

std::uint32_t steiner_limit(std::size_t n) {
    const std::size_t three_n = n > 20000 ? 60000 : 3 * n;
    return static_cast<std::uint32_t>(
        std::min<std::size_t>(std::max<std::size_t>(three_n, 32), 20000));
}

std::uint64_t step_budget(std::size_t n) {
    constexpr std::uint64_t BASE = 4'194'304;
    constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t m = n;
    if (m > (MAX - BASE) / 2048) return MAX;
    return m * 2048 + BASE;
}

namespace {

// The graph of rings_to_pslg over the outer ring and the holes of more than two points, built
// into `out` without copying the rings first.
void rings_into(Pslg& out, std::span<const Vec2d> outer,
                std::span<const std::vector<Vec2d>> holes) {
    out.points.clear();
    out.segments.clear();
    std::size_t points = outer.size() > 2 ? outer.size() : 0;
    for (const auto& hole : holes)
        if (hole.size() > 2) points += hole.size();
    out.points.reserve(points);
    out.segments.reserve(points);
    const auto add = [&out](std::span<const Vec2d> ring) {
        if (ring.size() < 3) return;
        const std::size_t base = out.points.size();
        const std::size_t k = ring.size();
        out.points.insert(out.points.end(), ring.begin(), ring.end());
        for (std::size_t j = 0; j + 1 < k; ++j) out.segments.emplace_back(base + j, base + j + 1);
        out.segments.emplace_back(base, base + k - 1);
    };
    add(outer);
    for (const auto& hole : holes) add(hole);
}

// The triangulation and ring graph that the entry points build in, one per thread, so that a
// caller triangulating cap after cap allocates for its answers only. A build that grew them
// past RETAINED_TRIS gives them back, so that one large polygon leaves neither its memory nor
// the cost of clearing its tables to every small one after it.
struct Workspace {
    Cdt cdt;
    Pslg pslg;
    bool busy = false;
};
constexpr std::size_t RETAINED_TRIS = std::size_t{1} << 12;
thread_local std::optional<Workspace> WORKSPACE;

// The thread's workspace while nobody else holds it; a fresh one otherwise.
class Lease {
public:
    Lease() {
        if (!WORKSPACE) WORKSPACE.emplace();
        if (WORKSPACE->busy) {
            own_.emplace();
            ws_ = &*own_;
        } else {
            ws_ = &*WORKSPACE;
        }
        ws_->busy = true;
    }
    ~Lease() {
        if (own_) return;
        if (ws_->cdt.tris.capacity() > RETAINED_TRIS || ws_->cdt.points.capacity() > RETAINED_TRIS)
            WORKSPACE.reset();
        else
            ws_->busy = false;
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Cdt& cdt() { return ws_->cdt; }
    Pslg& pslg() { return ws_->pslg; }

private:
    std::optional<Workspace> own_;
    Workspace* ws_ = nullptr;
};

// The triangle containing x, walking from t through the first side that x lies beyond, and
// scanning every triangle when the walk leaves the mesh or runs too long.
std::optional<std::uint32_t> locate_centre(const Cdt& cdt, const Vec2d& x, std::uint32_t t) {
    const auto& tris = cdt.tris;
    const auto& pts = cdt.points;
    const std::size_t limit = 2 * tris.size() + 16;
    std::size_t visited = 0;
    std::uint32_t cur = t;
    while (true) {
        const Tri& tri = tris[cur];
        std::uint32_t next = NO_TRI;
        bool leave = false;
        for (int k = 0; k < 3; ++k) {
            if (orient2d(pts[tri.v[k]], pts[tri.v[(k + 1) % 3]], x) < 0.0) {
                next = tri.n[k];
                leave = true;
                break;
            }
        }
        if (!leave) return cur;
        ++visited;
        if (next == NO_TRI || !tris[next].alive || visited >= limit) break;
        cur = next;
    }
    std::optional<std::uint32_t> on_boundary;
    for (std::size_t index = 0; index < tris.size(); ++index) {
        const Tri& tri = tris[index];
        if (!tri.alive) continue;
        bool negative = false, all_positive = true;
        for (int k = 0; k < 3; ++k) {
            const double o = orient2d(pts[tri.v[k]], pts[tri.v[(k + 1) % 3]], x);
            if (o < 0.0) {
                negative = true;
                break;
            }
            if (!(o > 0.0)) all_positive = false;
        }
        if (negative) continue;
        if (all_positive) return static_cast<std::uint32_t>(index);
        if (!on_boundary) on_boundary = static_cast<std::uint32_t>(index);
    }
    return on_boundary;
}

bool qualifies(const Cdt& cdt, std::uint32_t t) {
    const Tri& tri = cdt.tris[t];
    return tri.alive && t < cdt.inside.size() && cdt.inside[t] == 1 && tri.v[0] < cdt.steiner_end &&
           tri.v[1] < cdt.steiner_end && tri.v[2] < cdt.steiner_end &&
           cdt.tri_is_skinny(t, cdt.skinny_cos);
}

} // namespace

bool Cdt::insert_steiner(const Vec2d& x, std::uint32_t t) {
    if (next_free >= steiner_end) {
        failed = true;
        return false;
    }
    const std::uint32_t p = next_free++;
    points[p] = x;
    unbounded_progress progress;
    insert_point_at_with_progress(p, t, progress);
    return true;
}

namespace {

// The triangulations of small inputs, kept per thread. A prism cut decomposes the host triangles
// near every opening it tries, and a wall whose openings repeat one another asks for the same
// few-point triangulation dozens of times in a row. The answer is a pure function of the points
// and segments (the build's progress only counts), so one kept for the same bytes is the one a
// new build gives.
constexpr std::size_t KEPT_TRIANGULATIONS = 1024;
constexpr std::size_t KEPT_INPUT_BYTES = 4096;
constexpr std::size_t KEPT_BYTES = std::size_t{512} * 1024;

struct KeptTriangulations {
    input_memo::Memo<std::optional<Triangulation>> memo{KEPT_TRIANGULATIONS, KEPT_INPUT_BYTES,
                                                        KEPT_BYTES};
    input_memo::Key key;
    // The segments' ends in order, the bytes their pairs stand for.
    std::vector<std::size_t> ends;
};

std::optional<Triangulation> built_pslg(std::span<const Vec2d> points,
                                        std::span<const Segment> segments) {
    const std::size_t n = points.size();
    Lease lease;
    Cdt& cdt = lease.cdt();
    counted_progress progress;
    if (Cdt::build_into(cdt, points, segments, 0, 0, progress).status != Cdt::Status::Built)
        return std::nullopt;
    const auto emitted = [&cdt](const Tri& tri) {
        return tri.alive && tri.v[0] < cdt.steiner_end && tri.v[1] < cdt.steiner_end &&
               tri.v[2] < cdt.steiner_end;
    };
    std::size_t count = 0;
    for (const Tri& tri : cdt.tris) count += emitted(tri);
    if (count == 0) return std::nullopt;
    Triangulation out;
    out.indices.reserve(3 * count);
    for (const Tri& tri : cdt.tris)
        if (emitted(tri)) emit_ccw(cdt.points, tri, out.indices);
    out.points.assign(cdt.points.begin(), cdt.points.begin() + n);
    return out;
}

} // namespace

std::optional<Triangulation> triangulate_pslg(std::span<const Vec2d> points,
                                              std::span<const Segment> segments) {
    if (points.size_bytes() + segments.size_bytes() > KEPT_INPUT_BYTES)
        return built_pslg(points, segments);
    thread_local KeptTriangulations kept;
    kept.ends.clear();
    for (const Segment& e : segments) kept.ends.insert(kept.ends.end(), {e.first, e.second});
    kept.key.clear();
    kept.key.add(points);
    kept.key.add(std::span<const std::size_t>(kept.ends));
    return input_memo::recall(
        kept.memo, kept.key, [&] { return built_pslg(points, segments); },
        [](const std::optional<Triangulation>& t) {
            return t ? t->points.size() * sizeof(Vec2d) + t->indices.size() * sizeof(std::size_t)
                     : 0;
        });
}

std::optional<Triangulation> triangulate_constrained(std::span<const Vec2d> outer,
                                                     std::span<const std::vector<Vec2d>> holes) {
    Lease lease;
    Pslg& pslg = lease.pslg();
    rings_into(pslg, outer, holes);
    counted_progress progress;
    if (Cdt::build_into(lease.cdt(), pslg.points, pslg.segments, 0, 0, progress).status !=
        Cdt::Status::Built)
        return std::nullopt;
    Triangulation out = lease.cdt().emit();
    if (out.indices.empty()) return std::nullopt;
    return out;
}

std::optional<Triangulation> triangulate_refined(std::span<const Vec2d> outer,
                                                 std::span<const std::vector<Vec2d>> holes) {
    Lease lease;
    Pslg& pslg = lease.pslg();
    rings_into(pslg, outer, holes);
    const std::size_t n = pslg.points.size();
    const std::uint32_t limit = steiner_limit(n);
    budgeted_progress budget(step_budget(n));
    Cdt& cdt = lease.cdt();
    if (Cdt::build_into(cdt, pslg.points, pslg.segments, limit, 0, budget).status !=
        Cdt::Status::Built)
        return std::nullopt;

    // The flags are computed into the work buffer and swapped in: no pass reads both.
    cdt.inside_flags_into(cdt.work.flags);
    cdt.inside.swap(cdt.work.flags);
    build_enc_grid_into(cdt.enc_grid, cdt.constraints, cdt.points);
    cdt.skinny_cos = SKINNY_COS;
    cdt.track_skinny = true;
    cdt.skinny.clear();
    for (std::size_t t = 0; t < cdt.tris.size(); ++t) {
        const auto index = static_cast<std::uint32_t>(t);
        if (qualifies(cdt, index))
            cdt.skinny.insert(index);
        else
            cdt.skinny.erase(index);
    }

    std::uint32_t inserted = 0;
    while (!cdt.skinny.empty()) {
        const std::uint32_t t = cdt.skinny.smallest();
        if (!qualifies(cdt, t)) {
            cdt.skinny.erase(t);
            continue;
        }
        const auto& v = cdt.tris[t].v;
        const Vec2d a = cdt.points[v[0]], b = cdt.points[v[1]], c = cdt.points[v[2]];
        const double ux = b.x - a.x, uy = b.y - a.y, vx = c.x - a.x, vy = c.y - a.y;
        const double dd = 2.0 * (ux * vy - uy * vx);
        if (std::fabs(dd) < 1e-20) {
            cdt.skinny.erase(t);
            continue;
        }
        const double uu = ux * ux + uy * uy, vv = vx * vx + vy * vy;
        const Vec2d centre{a.x + (vy * uu - uy * vv) / dd, a.y + (ux * vv - vx * uu) / dd};
        if (!std::isfinite(centre.x) || !std::isfinite(centre.y)) {
            cdt.skinny.erase(t);
            continue;
        }
        if (encroaches(cdt.enc_grid, cdt.constraints, cdt.points, centre)) {
            cdt.skinny.erase(t);
            continue;
        }
        const auto found = locate_centre(cdt, centre, t);
        if (!found || *found >= cdt.inside.size() || cdt.inside[*found] != 1) {
            cdt.skinny.erase(t);
            continue;
        }
        if (!cdt.insert_steiner(centre, *found)) return std::nullopt;
        if (cdt.failed) return std::nullopt;
        ++inserted;
        if (inserted % 1024 == 0) progress::poll();
        if (inserted >= limit) break;
    }

    Triangulation out = cdt.emit();
    if (out.indices.empty()) return std::nullopt;
    return out;
}

} // namespace tessik::geometry::cdt
