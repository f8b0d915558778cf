// Collation of a batch into templates and flat meshes, and the vertex-by-vertex pairing check
// that decides whether an occurrence really rebuilds from its template.
#include "tessik/geometry/instancing/group.hpp"

#include "math/mat4.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace tessik::geometry::instancing {

namespace {

// The relative bound takes over from the floor once the largest coordinate passes about 1.05,
// where 2^-20 of it reaches 1e-6.
constexpr double PAIRING_RELATIVE = 9.5367431640625e-7; // 2^-20
constexpr double PAIRING_FLOOR = 1e-6;

// World of a member, relative to the batch origin, column-major.
math::Matrix4Elements relative_world(const DontBakeRecord& record,
                                     const std::array<double, 3>& origin) {
    // Column-major storage keeps the translation in elements 12 to 14, unlike the row-major 3, 7
    // and 11.
    math::Matrix4Elements w = collate::compose_world(record).e;
    w[12] -= origin[0];
    w[13] -= origin[1];
    w[14] -= origin[2];
    return w;
}

// x's world times the representative's inverse (column-major arrays multiply in reverse), stored
// row-major in f32.
std::array<float, 16> occurrence_matrix(const math::Matrix4Elements& r_column_major) {
    const math::RowMajorMatrix4 row = math::to_row_major(math::ColumnMajorMatrix4{r_column_major});
    std::array<float, 16> out{};
    for (std::size_t i = 0; i < 16; ++i) out[i] = static_cast<float>(row.e[i]);
    return out;
}

// Members are indices into the batch's refs, in ascending order because the batch is scanned once
// from the front.
struct Group {
    u128 key = 0;
    std::vector<std::size_t> members;
};

// Places a group that does not become a full template. With an inverse and at least one
// placeholder, the representative and the placeholders still form a template, and the other meshes
// go flat; otherwise all meshes go flat and the placeholders are counted as dropped. Take members
// 2, 5, 7 and 9 with geometry on 2 and 7: the first case gives a template with occurrences 2, 5, 9
// and flat 7, the second gives flat 2 and 7 with two dropped.
void fall_back(std::span<const InstanceMeshRef> refs, const Group& g, std::size_t rep,
               const std::optional<math::Matrix4Elements>& rep_inverse,
               const math::Matrix4Elements& rep_world, const std::array<double, 3>& origin,
               Collated& out) {
    std::size_t placeholders = 0;
    for (std::size_t m : g.members)
        if (!refs[m].has_geometry()) ++placeholders;
    if (rep_inverse && placeholders > 0) {
        InstanceTemplate t;
        t.key = {static_cast<std::uint64_t>(g.key), static_cast<std::uint64_t>(g.key >> 64)};
        t.representative = rep;
        t.occurrences.push_back({occurrence_matrix(math::mat4::mul(*rep_inverse, rep_world)), rep});
        for (std::size_t m : g.members) {
            if (refs[m].has_geometry()) continue;
            // The record can be dereferenced because only refs with a non-null record are put in a
            // group.
            const auto w = relative_world(*refs[m].record, origin);
            t.occurrences.push_back({occurrence_matrix(math::mat4::mul(*rep_inverse, w)), m});
        }
        out.templates.push_back(std::move(t));
        for (std::size_t m : g.members)
            if (m != rep && refs[m].has_geometry()) out.flat.push_back(m);
        return;
    }
    out.dropped_placeholders += placeholders;
    for (std::size_t m : g.members)
        if (refs[m].has_geometry()) out.flat.push_back(m);
}

} // namespace

// Works in two passes: refs are first gathered by key, then each group becomes a template, is
// handed to `fall_back`, or is dropped. `flat` therefore lists the ungrouped meshes first and
// those of the groups after them, not in overall batch order.
Collated group::collate_refs(std::span<const InstanceMeshRef> refs, std::size_t min_instances,
                             const std::array<double, 3>& batch_origin) {
    const std::size_t m_min = std::max<std::size_t>(min_instances, 1);
    Collated out;
    std::vector<Group> groups;
    // Key to its group, so that a batch of many distinct keys groups in linear time.
    std::unordered_map<u128, std::size_t, TemplateKeyHash> group_of;
    for (std::size_t i = 0; i < refs.size(); ++i) {
        const InstanceMeshRef& r = refs[i];
        if (r.record != nullptr && r.record->template_ == 1) {
            // `groups.size()` is read before the push, so a new key maps to the slot its group is
            // about to take. An index stays valid when the vector grows, where a pointer would
            // not.
            const auto [at, fresh] = group_of.try_emplace(r.record->key(), groups.size());
            if (fresh) groups.push_back({r.record->key(), {}});
            groups[at->second].members.push_back(i);
        } else if (r.has_geometry()) {
            out.flat.push_back(i);
        }
    }

    // Iterating the vector rather than the map keeps the output in the order in which keys were
    // first seen.
    for (const Group& g : groups) {
        const auto rep_it = std::find_if(g.members.begin(), g.members.end(),
                                         [&](std::size_t m) { return refs[m].has_geometry(); });
        // With no geometry in the group there is nothing to build a template from, so its members
        // are only counted.
        if (rep_it == g.members.end()) {
            out.dropped_placeholders += g.members.size();
            continue;
        }
        const std::size_t rep = *rep_it;
        const InstanceMeshRef& r = refs[rep];
        const math::Matrix4Elements rep_world = relative_world(*r.record, batch_origin);
        // `rep_world` is column-major, and the inverse of a transpose is the transpose of the
        // inverse, so this result is column-major too.
        const auto rep_inverse = math::mat4::inverse(rep_world);
        const bool has_placeholder = std::any_of(g.members.begin(), g.members.end(),
                                                 [&](auto m) { return !refs[m].has_geometry(); });

        if (!std::all_of(r.positions.begin(), r.positions.end(),
                         [](float v) { return std::isfinite(v); })) {
            // Counted as rejected only if a template was otherwise in prospect. With a minimum of
            // 3, two members that both have geometry would have gone flat anyway.
            if (g.members.size() >= m_min || has_placeholder) ++out.rejected_groups;
            fall_back(refs, g, rep, std::nullopt, rep_world, batch_origin, out);
            continue;
        }
        if (g.members.size() < m_min) {
            // The inverse is passed on, so placeholders are still served below the minimum: with a
            // minimum of 3, one mesh and one placeholder give a template with two occurrences.
            fall_back(refs, g, rep, rep_inverse, rep_world, batch_origin, out);
            continue;
        }
        if (!rep_inverse) {
            fall_back(refs, g, rep, std::nullopt, rep_world, batch_origin, out);
            continue;
        }

        InstanceTemplate t;
        t.key = {static_cast<std::uint64_t>(g.key), static_cast<std::uint64_t>(g.key >> 64)};
        t.representative = rep;
        bool rejected = false;
        for (std::size_t m : g.members) {
            const InstanceMeshRef& x = refs[m];
            if (m == rep) {
                t.occurrences.push_back(
                    {occurrence_matrix(math::mat4::mul(*rep_inverse, rep_world)), m});
                continue;
            }
            // A placeholder has no vertices to compare, and a member whose record has an inner
            // matrix is accepted without comparing its mesh.
            const bool unchecked = !x.has_geometry() || x.record->inner.has_value();
            // The sizes must be compared first: this form of `std::equal` reads as many indices
            // from the representative as the member has, and would run past the end of a shorter
            // list.
            if (!unchecked &&
                (x.positions.size() != r.positions.size() || x.indices.size() != r.indices.size() ||
                 !std::equal(x.indices.begin(), x.indices.end(), r.indices.begin()))) {
                rejected = true;
                break;
            }
            const math::Matrix4Elements rel =
                math::mat4::mul(*rep_inverse, relative_world(*x.record, batch_origin));
            // The check uses the double matrix; it is narrowed to f32 only for a member that is
            // accepted.
            if (!unchecked && !verify::verify_pairing(r.origin, r.positions, x.origin, x.positions,
                                                      math::ColumnMajorMatrix4{rel})) {
                rejected = true;
                break;
            }
            t.occurrences.push_back({occurrence_matrix(rel), m});
        }
        if (rejected) {
            // One mismatch undoes the whole group: `t` is discarded, and members that had already
            // passed go flat as well.
            ++out.rejected_groups;
            fall_back(refs, g, rep, rep_inverse, rep_world, batch_origin, out);
            continue;
        }
        out.templates.push_back(std::move(t));
    }
    return out;
}

// Distance between template vertex `i` carried through `r` and the occurrence's vertex `i`.
// Neither span is bounds-checked here, so the caller must ensure that both hold vertex `i`.
double verify::reconstructed_vertex_error(const std::array<double, 3>& template_origin,
                                          std::span<const float> template_positions,
                                          const std::array<double, 3>& occurrence_origin,
                                          std::span<const float> occurrence_positions,
                                          const math::ColumnMajorMatrix4& r, std::size_t i) {
    double p[4] = {0.0, 0.0, 0.0, 1.0};
    for (std::size_t a = 0; a < 3; ++a)
        p[a] = template_origin[a] + static_cast<double>(template_positions[3 * i + a]);
    double q[4] = {0.0, 0.0, 0.0, 0.0};
    for (std::size_t row = 0; row < 4; ++row)
        for (std::size_t c = 0; c < 4; ++c) q[row] += r.at(row, c) * p[c];
    double sum = 0.0;
    for (std::size_t a = 0; a < 3; ++a) {
        const double target =
            occurrence_origin[a] + static_cast<double>(occurrence_positions[3 * i + a]);
        // An affine matrix leaves `q[3]` at 1. A zero there yields infinity or NaN, and
        // `verify_pairing` refuses both.
        const double d = q[a] / q[3] - target;
        sum += d * d;
    }
    return std::sqrt(sum);
}

// Each vertex must pass on its own, and the first failure ends the check. Two meshes without
// vertices pair successfully.
bool verify::verify_pairing(const std::array<double, 3>& template_origin,
                            std::span<const float> template_positions,
                            const std::array<double, 3>& occurrence_origin,
                            std::span<const float> occurrence_positions,
                            const math::ColumnMajorMatrix4& r) {
    const std::size_t vertices = template_positions.size() / 3;
    if (occurrence_positions.size() / 3 != vertices) return false;
    for (std::size_t i = 0; i < vertices; ++i) {
        const double error = reconstructed_vertex_error(
            template_origin, template_positions, occurrence_origin, occurrence_positions, r, i);
        // Needs its own test, since a NaN compares false with the tolerance below and would pass.
        if (std::isnan(error)) return false;
        double s = 0.0;
        for (std::size_t a = 0; a < 3; ++a) {
            for (const float v : {template_positions[3 * i + a], occurrence_positions[3 * i + a]}) {
                // std::max would drop a NaN, so the scale's finiteness is checked per value.
                if (!std::isfinite(v)) return false;
                // The scale comes from the stored coordinates without the mesh origins, so a
                // distant origin does not loosen the tolerance.
                s = std::max(s, std::fabs(static_cast<double>(v)));
            }
        }
        // A largest coordinate of 100 allows an error of about 0.000095; at 0.5 the relative part
        // is below the floor, so 0.000001 applies.
        if (error > std::max(s * PAIRING_RELATIVE, PAIRING_FLOOR)) return false;
    }
    return true;
}

} // namespace tessik::geometry::instancing
