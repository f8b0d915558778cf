/*
 * Finds the source vertices whose agreed move onto an axis-aligned face would shift an existing
 * contact too far. rejected_keys reduces the proposals to one entry per source key, indexes the
 * moving triangles by corner, then sends each incident triangle through tests in turn: target off
 * its plane, certificate, a segment intersection with the face, a pure axis move, and last the
 * exact comparison in contact_escapes. An undecided test counts as no rejection. The kernel budget
 * is shared state read between the steps; once it trips, no further key is added, but keys already
 * found stay.
 */
#include "kernel/plane_weld/transversal.hpp"

#include <bit>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <variant>
#include <vector>

#include "kernel/adaptive.hpp"
#include "kernel/plane_weld/contact_stability.hpp"
#include "kernel/plane_weld/lift.hpp"
#include "kernel/tritri.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace tessik::geometry::kernel::plane_weld::transversal {

namespace {

namespace cs = contact_stability;

// What every live axis proposal of one source agrees on.
struct Entry {
    // Borrowed from the proposal and compared by address, so two equal faces stored in different
    // places count as a disagreement.
    const selection::Face* face = nullptr;
    Point3 target{};
    Point3 foot{};
};

bool finite3(const Point3& p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// Only reads the counters and charges nothing. Reaching a cap already counts as exhausted: a COUNT
// of 100 against an OP_CAP of 100 gives true.
bool incidence_exhausted() {
    return budget::incidence_work::tripped() || budget::COUNT >= budget::OP_CAP ||
           budget::ELEM_COUNT >= budget::ELEM_CAP;
}

// Whether moving `corner` of t to `target` along the face's axis moves t's contact with the
// face's plane by more than the tolerance body.
bool contact_escapes(const Tri& t, const Point3& source, const Point3& target, std::uint8_t axis,
                     double value, const NearBand& scale) {
    int corner = -1;
    for (int i = 0; i < 3; ++i)
        if (vertex_bits(t[i]) == vertex_bits(source)) {
            // With the source at two corners there is no single corner to move, so such a triangle
            // never rejects.
            if (corner >= 0) return false;
            corner = i;
        }
    if (corner < 0) return false;
    budget::tick();
    if (budget::tripped()) return false;
    const std::optional<cs::Body> body = cs::Body::create(scale);
    const std::optional<rational::ExactPoint> exact_target = tritri::exact_vector(target);
    if (!body || !exact_target || !std::isfinite(value)) return false;
    std::array<rational::ExactPoint, 3> exact{};
    for (int i = 0; i < 3; ++i) {
        std::optional<rational::ExactPoint> p = tritri::exact_vector(t[i]);
        if (!p) return false;
        exact[i] = std::move(*p);
    }
    const ExactRational c(value);
    // The crossing is decided again in exact arithmetic and must be strict. With c = 2, corners at
    // 1, 2 and 3 pass, while 2, 2 and 3 fail because nothing lies below.
    bool above = false, below = false;
    for (const rational::ExactPoint& p : exact) {
        const Sign s = (p[axis] - c).sign();
        above = above || s == Sign::Positive;
        below = below || s == Sign::Negative;
    }
    if (!above || !below) return false;
    const std::optional<cs::Contact> before = cs::contact(exact, axis, c);
    if (!before || before->size() != 2) return false;
    // This overwrites the corner in place, so the contact before the move has to be computed
    // first. The later contact need not have two points: the moved corner now lies on the plane,
    // and the triangle may only touch it.
    exact[corner] = *exact_target;
    const std::optional<cs::Contact> after = cs::contact(exact, axis, c);
    if (!after) return false;
    return cs::either_direction_escapes(*before, *after, *body) && !budget::tripped();
}

} // namespace

bool certificate(const Tri& t, const selection::Face& face) {
    const Tri& f = face.triangle;
    bool positive = false, negative = false;
    for (const Point3& v : t) {
        const double o = adaptive::orient3d(v, f[0], f[1], f[2]);
        positive = positive || o > 0.0;
        negative = negative || o < 0.0;
    }
    // Corners exactly on the plane set neither flag, so a triangle that merely touches it fails
    // here.
    if (!positive || !negative || budget::tripped()) return false;
    for (const Point3& v : t) {
        const double l = face.plane_offset(v);
        // Comparing squares avoids a root: an offset of 6 with normal_len2 of 4 gives 9, which is
        // outside a tolerance2 of 8. A non-finite quotient does not count as outside.
        const double d2 = l * l / face.normal_len2;
        if (std::isfinite(d2) && d2 > face.tolerance2) return true;
    }
    return false;
}

RawKeySet rejected_keys(std::span<const Tri> moving, std::span<const WeldProposal> proposals,
                        const NearBand& scale) {
    RawKeySet rejected;
    // Per source key: the agreed axis move, or nothing once two proposals disagree or one does
    // not come from the axis fallback.
    std::unordered_map<RawKey, std::optional<Entry>, RawKeyHash> entries;
    bool any = false;
    for (const WeldProposal& p : proposals) {
        std::optional<Entry> mine;
        if (p.axis_face && p.target && p.axis_foot)
            mine = Entry{p.axis_face, *p.target, *p.axis_foot};
        const RawKey key = vertex_bits(p.source);
        // try_emplace keeps the first proposal's entry. Once a disagreement empties it, it stays
        // empty: for moves A, B, A the third finds no value and is skipped.
        const auto [it, inserted] = entries.try_emplace(key, mine);
        if (inserted || !it->second) continue;
        if (!mine || mine->face != it->second->face ||
            vertex_bits(mine->target) != vertex_bits(it->second->target) ||
            vertex_bits(mine->foot) != vertex_bits(it->second->foot))
            it->second.reset();
    }
    for (const auto& [key, entry] : entries) any = any || entry.has_value();
    if (!any || budget::tripped()) return rejected;

    // A triangle that repeats a corner is listed twice under that key; contact_escapes then
    // declines it.
    std::unordered_map<RawKey, std::vector<std::uint32_t>, RawKeyHash> incident;
    for (std::uint32_t t = 0; t < moving.size(); ++t)
        for (const Point3& c : moving[t]) incident[vertex_bits(c)].push_back(t);

    RawKeySet walked;
    for (const WeldProposal& p : proposals) {
        const RawKey key = vertex_bits(p.source);
        if (!walked.insert(key)) continue;
        // The first loop made an entry for every proposal, so this lookup cannot fail.
        const std::optional<Entry>& entry = entries.at(key);
        const auto around = incident.find(key);
        if (!entry || around == incident.end()) continue;
        const selection::Face& face = *entry->face;
        const Tri& f = face.triangle;
        const std::uint8_t axis = lift::shared_axis(f);
        for (const std::uint32_t ti : around->second) {
            const Tri& t = moving[ti];
            if (budget::tripped()) continue;
            if (!finite3(entry->target) || !finite3(t[0]) || !finite3(t[1]) || !finite3(t[2]) ||
                !finite3(f[0]) || !finite3(f[1]) || !finite3(f[2]))
                continue;
            // A target in the triangle's own plane does not tilt it.
            if (lift::on_plane(entry->target, t)) continue;
            if (incidence_exhausted()) continue;
            if (!certificate(t, face)) continue;
            // The certificate looks only at the face's plane; this confirms that the triangle
            // meets the face itself, and in a segment.
            const tritri::TriTriIntersection hit = tritri::tri_tri_intersection_scoped(t, f, scale);
            if (!std::holds_alternative<tritri::SegmentHit>(hit) || budget::tripped()) continue;
            if (axis == lift::NO_AXIS) continue;
            const double value = f[0][axis];
            // Only a move along the face's axis is examined.
            bool along_axis = entry->target[axis] == value;
            // The other two coordinates must match bit for bit, so 0.0 against -0.0 counts as a
            // move, although the comparison on the axis itself treats them as equal.
            for (std::uint8_t k = 0; k < 3; ++k)
                if (k != axis && std::bit_cast<std::uint64_t>(entry->target[k]) !=
                                     std::bit_cast<std::uint64_t>(p.source[k]))
                    along_axis = false;
            if (!along_axis) continue;
            if (contact_escapes(t, p.source, entry->target, axis, value, scale)) {
                rejected.insert(key);
                // One escaping triangle is enough to reject the source.
                break;
            }
        }
    }
    return rejected;
}

} // namespace tessik::geometry::kernel::plane_weld::transversal
