/*
 * Turns the recorded uses of shared geometry into instance records that refer to a template mesh
 * or, where a group cannot be expressed that way, into ordinary meshes of their own. Occurrences
 * are grouped by template key, and each group is matched to a template among the meshes or else
 * baked from its source in the registry, which is read under its mutex. The final step consumes
 * the occurrences and appends to the caller's meshes, so the template meshes have to be in that
 * list before it runs.
 */
#include "instancing.hpp"

#include <algorithm>
#include <cstdio>
#include <span>
#include <unordered_map>

#include "tessik/geometry/instancing/dont_bake.hpp"

namespace tessik::processing::instancing {

namespace {

namespace dont_bake = geometry::instancing::dont_bake;
using geometry::u128;

using KeyHash = geometry::instancing::TemplateKeyHash;

geometry::math::RowMajorMatrix4 row_major(const std::array<double, 16>& m) {
    geometry::math::RowMajorMatrix4 out;
    out.e = m;
    return out;
}

// Moves the texts out of the occurrence, so it may run only once the whole group is sure to become
// records and can no longer fall back to baking.
InstanceRecord record_of(RawInstanceOccurrence&& o, const std::array<float, 16>& relative,
                         std::uint32_t template_express_id) {
    InstanceRecord r;
    r.transform = relative;
    r.color = o.color;
    r.template_key = o.template_key;
    // A cleared flag and an id of 0 both count as no geometry item, and the field then stays
    // unset.
    if (o.geometry_item_flag != 0 && o.geometry_item != 0) r.geometry_item = o.geometry_item;
    r.global_id = std::move(o.global_id);
    r.name = std::move(o.name);
    r.layer_name = std::move(o.layer_name);
    r.ifc_type_name = std::move(o.ifc_type_name);
    r.express_id = o.express_id;
    r.template_express_id = template_express_id;
    return r;
}

// Puts `items` in the order `order` names (order[k] is the index of the item that goes to k),
// swapping along the permutation's cycles so that no second list is needed.
template <class T>
void apply_order(std::vector<T>& items, std::vector<std::uint32_t>& order) {
    // The order must name every index exactly once, or a cycle would not close. With items A, B, C
    // and order 2, 0, 1, A is held, C moves to 0, B to 2 and A to 1, giving C, A, B. Filled places
    // are set to their own index, so later turns skip them and the order list ends as the
    // identity.
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (order[k] == k) continue;
        std::size_t hole = k;
        T held = std::move(items[k]);
        while (order[hole] != k) {
            const std::size_t from = order[hole];
            items[hole] = std::move(items[from]);
            order[hole] = static_cast<std::uint32_t>(hole);
            hole = from;
        }
        items[hole] = std::move(held);
        order[hole] = static_cast<std::uint32_t>(hole);
    }
}

} // namespace

std::vector<std::pair<u128, std::vector<RawInstanceOccurrence>>>
group_occurrences_by_rep(std::vector<RawInstanceOccurrence>&& occurrences) {
    std::vector<std::pair<u128, std::vector<RawInstanceOccurrence>>> groups;
    // Holds positions, not pointers, because the growing list may move its groups. The positions
    // are good only until the sort below.
    std::unordered_map<u128, std::size_t, KeyHash> slot;
    for (RawInstanceOccurrence& o : occurrences) {
        const auto [at, fresh] = slot.try_emplace(o.template_key, groups.size());
        if (fresh) groups.emplace_back(o.template_key, std::vector<RawInstanceOccurrence>{});
        groups[at->second].second.push_back(std::move(o));
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return groups;
}

bool recover_occurrences_flat(u128 key, const std::vector<RawInstanceOccurrence>& occurrences,
                              InstancingRegistry& registry, const std::array<double, 3>& offset,
                              std::vector<MeshData>& out) {
    geometry::router::mapped::SharedMesh source;
    {
        // The lock covers the lookup alone; baking works from the copied handle, so it does not
        // hold up other users of the registry.
        core::sync::Lock lock(registry.mutex);
        // Sources are found by the low 32 bits of the key, the same part the orphan warning prints
        // as the source id.
        const auto found = registry.sources.find(static_cast<std::uint32_t>(key));
        if (found == registry.sources.end()) return false;
        source = found->second;
    }
    for (const RawInstanceOccurrence& o : occurrences) {
        auto baked = dont_bake::bake_source_at_world(*source, row_major(o.world), offset);
        // An occurrence that cannot be baked or comes out empty is passed over, and the result is
        // still true: false means only that the source is missing.
        if (!baked || baked->positions.empty() || baked->indices.empty()) continue;
        MeshData mesh;
        mesh.express_id = o.express_id;
        mesh.ifc_type_name = o.ifc_type_name;
        mesh.global_id = o.global_id;
        mesh.name = o.name;
        mesh.layer_name = o.layer_name;
        mesh.positions = std::move(baked->positions);
        mesh.normals = std::move(baked->normals);
        mesh.indices = std::move(baked->indices);
        mesh.color = o.color;
        mesh.kind = 0;
        if (o.geometry_item_flag != 0 && o.geometry_item != 0) mesh.geometry_item = o.geometry_item;
        out.push_back(std::move(mesh));
    }
    return true;
}

std::vector<InstanceRecord> finalize_instances(std::vector<RawInstanceOccurrence>&& occurrences,
                                               std::vector<MeshData>& meshes,
                                               InstancingRegistry& registry,
                                               const std::array<double, 3>& offset) {
    std::vector<InstanceRecord> records;
    if (occurrences.empty()) return records;
    // Taken over, so that the occurrences are freed before the records are sorted: at the end of
    // a run with many instances they and the records were a large part of the peak.
    std::vector<RawInstanceOccurrence> raw = std::move(occurrences);
    // The first mesh of each key with positions and a flagged instancing block is its template.
    std::unordered_map<u128, std::size_t, KeyHash> templates;
    for (std::size_t i = 0; i < meshes.size(); ++i) {
        const MeshData& m = meshes[i];
        if (m.positions.empty() || !m.instance_block || m.instance_block->template_ != 1) continue;
        templates.try_emplace(m.instance_block->key(), i);
    }
    // The groups by key ascending, each in input order, as positions into the occurrences.
    std::vector<std::uint32_t> by_key(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) by_key[i] = static_cast<std::uint32_t>(i);
    // Stable, to keep input order within a key. Keys 7, 3, 7 give the positions 1, 0, 2, which the
    // loop below cuts into a group of 1 and a group of 0 and 2.
    std::stable_sort(by_key.begin(), by_key.end(), [&](std::uint32_t a, std::uint32_t b) {
        return raw[a].template_key < raw[b].template_key;
    });
    records.reserve(raw.size());
    std::vector<std::array<float, 16>> relatives;
    // Kept apart from the meshes until the loop is done: appending there could move the list while
    // a template in it is still referred to.
    std::vector<MeshData> baked;
    for (std::size_t from = 0; from < by_key.size();) {
        const u128 key = raw[by_key[from]].template_key;
        std::size_t to = from;
        while (to < by_key.size() && raw[by_key[to]].template_key == key) ++to;
        const std::span<const std::uint32_t> group(by_key.data() + from, to - from);
        from = to;
        // A group becomes records only when every occurrence has a transform relative to the
        // template; otherwise all of it is baked.
        bool matched = false;
        if (const auto found = templates.find(key); found != templates.end()) {
            const MeshData& t = meshes[found->second];
            if (t.instance_block) {
                const auto world = dont_bake::compose_instance_world_row_major(*t.instance_block);
                relatives.clear();
                matched = true;
                // All transforms are worked out before anything is moved, since a failure at the
                // last occurrence must still leave the whole group intact for baking.
                for (const std::uint32_t i : group) {
                    const auto relative = dont_bake::instance_rel_row_major_f32(
                        row_major(raw[i].world), world, offset);
                    if (!relative) {
                        matched = false;
                        break;
                    }
                    relatives.push_back(*relative);
                }
                if (matched)
                    for (std::size_t k = 0; k < group.size(); ++k)
                        records.push_back(
                            record_of(std::move(raw[group[k]]), relatives[k], t.express_id));
            }
        }
        if (matched) continue;
        std::vector<RawInstanceOccurrence> unmatched;
        unmatched.reserve(group.size());
        for (const std::uint32_t i : group) unmatched.push_back(std::move(raw[i]));
        if (!recover_occurrences_flat(key, unmatched, registry, offset, baked))
            std::fprintf(stderr,
                         "WARN tessik_processing::processor::instancing: instancing: orphan "
                         "mapped source missing from registry; occurrences dropped source_id=%u "
                         "occurrences=%zu\n",
                         static_cast<unsigned>(static_cast<std::uint32_t>(key)), group.size());
    }
    // Swapping with an empty vector gives the memory back, which clear alone would not do.
    std::vector<RawInstanceOccurrence>().swap(raw);
    std::vector<std::array<float, 16>>().swap(relatives);
    // By product, then key; records equal in both keep the order they were made in.
    std::vector<std::uint32_t>& order = by_key;
    // There are never more records than occurrences, so the index list fits in the storage it
    // already has.
    order.resize(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
    // The index as last criterion gives a plain sort a stable result, and sorting indices leaves
    // the records in place until their final positions are known.
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const InstanceRecord &x = records[a], &y = records[b];
        if (x.express_id != y.express_id) return x.express_id < y.express_id;
        if (x.template_key != y.template_key) return x.template_key < y.template_key;
        return a < b;
    });
    apply_order(records, order);
    // Groups were baked in ascending key order, so a stable sort by product keeps each product's
    // meshes in key order too.
    std::stable_sort(baked.begin(), baked.end(),
                     [](const auto& a, const auto& b) { return a.express_id < b.express_id; });
    meshes.insert(meshes.end(), std::make_move_iterator(baked.begin()),
                  std::make_move_iterator(baked.end()));
    return records;
}

} // namespace tessik::processing::instancing
