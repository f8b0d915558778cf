#include "tessik/processing/instancing.hpp"

#include <algorithm>
#include <cstdio>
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

InstanceRecord record_of(const RawInstanceOccurrence& o, const std::array<float, 16>& relative,
                         std::uint32_t template_express_id) {
    InstanceRecord r;
    r.transform = relative;
    r.color = o.color;
    r.template_key = o.template_key;
    if (o.geometry_item_flag != 0 && o.geometry_item != 0) r.geometry_item = o.geometry_item;
    r.global_id = o.global_id;
    r.name = o.name;
    r.layer_name = o.layer_name;
    r.ifc_type_name = o.ifc_type_name;
    r.express_id = o.express_id;
    r.template_express_id = template_express_id;
    return r;
}

} // namespace

std::vector<std::pair<u128, std::vector<RawInstanceOccurrence>>>
group_occurrences_by_rep(std::vector<RawInstanceOccurrence>&& occurrences) {
    std::vector<std::pair<u128, std::vector<RawInstanceOccurrence>>> groups;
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
        core::sync::Lock lock(registry.mutex);
        const auto found = registry.sources.find(static_cast<std::uint32_t>(key));
        if (found == registry.sources.end()) return false;
        source = found->second;
    }
    for (const RawInstanceOccurrence& o : occurrences) {
        auto baked = dont_bake::bake_source_at_world(*source, row_major(o.world), offset);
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
    // The first mesh of each key with positions and a flagged instancing block is its template.
    std::unordered_map<u128, std::size_t, KeyHash> templates;
    for (std::size_t i = 0; i < meshes.size(); ++i) {
        const MeshData& m = meshes[i];
        if (m.positions.empty() || !m.instance_block || m.instance_block->template_ != 1) continue;
        templates.try_emplace(m.instance_block->key(), i);
    }
    std::vector<MeshData> baked;
    for (auto& [key, group] : group_occurrences_by_rep(std::move(occurrences))) {
        bool matched = false;
        if (const auto found = templates.find(key); found != templates.end()) {
            const MeshData& t = meshes[found->second];
            if (t.instance_block) {
                const auto world = dont_bake::compose_instance_world_row_major(*t.instance_block);
                std::vector<InstanceRecord> made;
                made.reserve(group.size());
                matched = true;
                for (const RawInstanceOccurrence& o : group) {
                    const auto relative =
                        dont_bake::instance_rel_row_major_f32(row_major(o.world), world, offset);
                    if (!relative) {
                        matched = false;
                        break;
                    }
                    made.push_back(record_of(o, *relative, t.express_id));
                }
                if (matched)
                    records.insert(records.end(), std::make_move_iterator(made.begin()),
                                   std::make_move_iterator(made.end()));
            }
        }
        if (matched) continue;
        if (!recover_occurrences_flat(key, group, registry, offset, baked))
            std::fprintf(stderr,
                         "WARN tessik_processing::processor::instancing: instancing: orphan "
                         "mapped source missing from registry; occurrences dropped source_id=%u "
                         "occurrences=%zu\n",
                         static_cast<unsigned>(static_cast<std::uint32_t>(key)), group.size());
    }
    std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
        if (a.express_id != b.express_id) return a.express_id < b.express_id;
        return a.template_key < b.template_key;
    });
    std::stable_sort(baked.begin(), baked.end(),
                     [](const auto& a, const auto& b) { return a.express_id < b.express_id; });
    meshes.insert(meshes.end(), std::make_move_iterator(baked.begin()),
                  std::make_move_iterator(baked.end()));
    return records;
}

} // namespace tessik::processing::instancing
