/*
 * Plans a GLB without holding all geometry: one run of the mesh stream reduces each accepted mesh
 * to a small record, and the layout, nodes and JSON are then derived from the records alone. Each
 * record is drawn by an instance group, by a shape shared with identical records, or by a mesh of
 * its own. Records keep stream order throughout, and occurrence lookups, group representatives and
 * layouts all refer to them by index. Shapes are also copied while a memory budget allows, so that
 * writing need not stream again.
 */
#include "gltf/plan.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "tessik/geometry/instancing/dont_bake.hpp"

namespace tessik::exporter::gltf {

namespace {

using u128 = core::hash::u128;
using Colour = std::array<std::int32_t, 4>;
using GroupKey = std::pair<u128, Colour>;

// Needs at least one whole triangle's worth of coordinates, complete triples, one normal per
// position and some indices.
bool lists_usable(std::size_t positions, std::size_t normals, std::size_t indices) {
    return indices != 0 && positions >= 9 && positions % 3 == 0 && normals == positions;
}

// Keeps distinct shapes while planning, until they would cost more than the budget; then keeps
// none for the rest of the export.
class Retention {
public:
    explicit Retention(std::uint64_t budget) : budget_(budget), on_(budget != 0) {}

    bool on() const { return on_; }

    // Copies the shape, since the caller's scratch is overwritten by the next mesh. A key seen
    // before costs nothing.
    void keep(u128 key, const frame::YUpScratch& mesh) {
        if (!on_ || shapes_.contains(key)) return;
        // Four bytes per element plus a flat 288 for each shape: one triangle with 9 positions, 9
        // normals and 3 indices costs 84 + 288 = 372. A total equal to the budget is still
        // accepted.
        const std::uint64_t cost =
            accounted_ +
            4 * (mesh.positions.size() + mesh.normals.size() + mesh.indices.size()) + 288;
        if (budget_ < cost) {
            // Swapping with an empty map releases the storage at once. A partial set is of no use,
            // because the write from memory needs every written shape.
            RetainedShapes().swap(shapes_);
            on_ = false;
            return;
        }
        accounted_ = cost;
        shapes_.emplace(key, RetainedMesh{mesh.positions, mesh.normals, mesh.indices});
    }

    RetainedShapes& shapes() { return shapes_; }

private:
    RetainedShapes shapes_;
    std::uint64_t accounted_ = 0;
    std::uint64_t budget_;
    bool on_;
};

// The placement of one record that came with a usable instance block; occurrence_of leads from the
// record to it.
struct Occurrence {
    u128 source = 0;
    RowMatrix transform{};
};

// Receives the batches of the planning run. Vertex data lives only in the scratch, unless
// retention copies it; what outlasts a mesh is its record, its optional occurrence and the growing
// model bounds.
class PlanningSink final : public processing::ProcessingSink {
public:
    PlanningSink(const GltfOptions& options, std::uint64_t budget)
        : filter_(visibility::ElementFilter::from_options(options)), retention_(budget) {}

    void on_batch(std::span<const processing::MeshData> meshes, std::size_t,
                  std::size_t) override {
        for (const processing::MeshData& mesh : meshes) take(mesh);
    }

    std::vector<StreamedMeshMeta> metas;
    std::vector<Occurrence> occurrences;
    std::unordered_map<std::uint32_t, std::uint32_t> occurrence_of; // record index -> entry
    // Inverted infinities let the first mesh set both bounds. They remain in place when no mesh is
    // accepted, which the planner has to check before it takes a centre.
    std::array<double, 3> model_min{std::numeric_limits<double>::infinity(),
                                    std::numeric_limits<double>::infinity(),
                                    std::numeric_limits<double>::infinity()};
    std::array<double, 3> model_max{-std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity()};
    Retention& retention() { return retention_; }

private:
    void take(const processing::MeshData& mesh) {
        if (!accept_mesh(mesh, filter_, scratch_)) return;
        StreamedMeshMeta meta;
        meta.local_min = {std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::infinity()};
        meta.local_max = {-std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()};
        for (std::size_t j = 0; j < scratch_.positions.size(); j += 3)
            for (int a = 0; a < 3; ++a) {
                // Local bounds stay in f32 and exclude the origin, since they describe the
                // vertices as delivered.
                const float v = scratch_.positions[j + a];
                meta.local_min[a] = std::min(meta.local_min[a], v);
                meta.local_max[a] = std::max(meta.local_max[a], v);
            }
        for (int a = 0; a < 3; ++a) {
            // The origin is added in f64, so a large offset does not swallow small coordinates: in
            // f32, 16777216 + 1 gives 16777216.
            const double lo = double(meta.local_min[a]) + scratch_.origin[a];
            const double hi = double(meta.local_max[a]) + scratch_.origin[a];
            if (lo < model_min[a]) model_min[a] = lo;
            if (hi > model_max[a]) model_max[a] = hi;
        }
        // Records with the same type name share one string instead of holding a copy each.
        auto name = names_.find(mesh.ifc_type_name);
        if (name == names_.end())
            name = names_
                       .emplace(mesh.ifc_type_name,
                                std::make_shared<const std::string>(mesh.ifc_type_name))
                       .first;
        meta.type_name = name->second;
        // This is the index the record will get at the push_back below, so nothing may be pushed
        // onto metas in between.
        const auto record = static_cast<std::uint32_t>(metas.size());
        if (const auto transform = occurrence_transform(mesh)) {
            occurrence_of.emplace(record, static_cast<std::uint32_t>(occurrences.size()));
            occurrences.push_back({mesh.instance_block->key(), *transform});
        }
        meta.color = mesh.color;
        // The key covers the turned geometry and the colour but not the origin, so equal shapes at
        // different places match.
        meta.key = geom_color_key(scratch_.positions, scratch_.normals, scratch_.indices,
                                  mesh.color);
        meta.global_id = mesh.global_id;
        meta.origin = scratch_.origin;
        meta.express_id = mesh.express_id;
        meta.vertex_count = static_cast<std::uint32_t>(scratch_.positions.size() / 3);
        meta.index_count = static_cast<std::uint32_t>(scratch_.indices.size());
        retention_.keep(meta.key, scratch_);
        metas.push_back(std::move(meta));
    }

    visibility::ElementFilter filter_;
    frame::YUpScratch scratch_;
    std::unordered_map<std::string, std::shared_ptr<const std::string>> names_;
    Retention retention_;
};

struct RepGroup {
    RowMatrix inverse{};
    std::uint32_t representative = 0;
    Vec3 origin{};
};

struct WrittenMesh {
    std::uint32_t mesh = 0;
    Vec3 centre{};
    Vec3 half{1, 1, 1};
};


std::uint32_t narrow(std::uint64_t v) {
    // Offsets past 32 bits only occur in a plan the driver refuses as too large.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 0xFFFFFFFFull));
}

} // namespace

MeshStream pipeline_stream(std::string_view content) {
    return [content](const processing::ProcessingRequest& request,
                     processing::ProcessingSink& sink) {
        return processing::process(content, request, sink).metadata.frame;
    };
}

// Gives a transform only for a mesh with an instance block whose template_ is 1; other meshes
// count as ordinary geometry.
std::optional<RowMatrix> occurrence_transform(const processing::MeshData& mesh) {
    if (!mesh.instance_block || mesh.instance_block->template_ != 1) return std::nullopt;
    return geometry::instancing::dont_bake::compose_instance_world_row_major(*mesh.instance_block)
        .e;
}

// Inverts the upper 3x3 part through its cofactors, then derives the translation. A scale of 2
// with translation 10 has determinant 8 and gives a scale of 0.5 with translation -5. The bottom
// row of the input is not read.
std::optional<RowMatrix> invert_affine(const RowMatrix& m) {
    const double a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9],
                 i = m[10];
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    // A nearly flat or non-finite matrix has no usable inverse; the planner then forms no group
    // from it.
    if (!std::isfinite(det) || std::fabs(det) < 1e-18) return std::nullopt;
    const double inv[9] = {(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
                           (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
                           (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
    RowMatrix out{};
    for (int r = 0; r < 3; ++r) {
        double t = 0.0;
        for (int k = 0; k < 3; ++k) {
            out[4 * r + k] = inv[3 * r + k];
            // The new translation is minus the inverse 3x3 part times the old one, hence the
            // subtraction.
            t -= inv[3 * r + k] * m[4 * k + 3];
        }
        out[4 * r + 3] = t;
    }
    out[15] = 1.0;
    // Dividing by a tiny determinant can still overflow, so the finished matrix is checked as
    // well.
    for (const double v : out)
        if (!std::isfinite(v)) return std::nullopt;
    return out;
}

// On true, scratch holds the mesh turned to Y-up. On false it may still hold an earlier mesh or a
// rejected one, so callers must not read it. The cheap tests run first, so filtered meshes are
// never converted.
bool accept_mesh(const processing::MeshData& mesh, const visibility::ElementFilter& filter,
                 frame::YUpScratch& scratch) {
    if (mesh.kind == 2 || !filter.keeps(mesh.express_id, mesh.ifc_type_name)) return false;
    if (!lists_usable(mesh.positions.size(), mesh.normals.size(), mesh.indices.size()))
        return false;
    frame::to_yup_into(scratch, mesh.positions, mesh.normals, mesh.indices, mesh.origin);
    return passes_mesh_checks(scratch.positions, scratch.normals, scratch.indices,
                              scratch.origin);
}

// Works in steps: stream into records, find the model centre, choose instance groups, count shared
// shapes, lay out meshes and nodes, then serialize. Grouping needs the complete record list,
// because whether a record shares its mesh depends on records that come later.
BoundedGlbPlan plan_bounded_glb(const MeshStream& stream, const GltfOptions& options,
                                const processing::ProcessingRequest& request,
                                std::uint64_t retain_budget) {
    PlanningSink sink(options, retain_budget);
    const processing::MeshFrame model_frame = stream(request, sink);
    std::vector<StreamedMeshMeta>& metas = sink.metas;

    Vec3 centre{};
    // Skipped without records, where infinity plus minus infinity would make the centre NaN.
    if (!metas.empty())
        for (int a = 0; a < 3; ++a) centre[a] = (sink.model_min[a] + sink.model_max[a]) / 2.0;

    // Sources delivered with differing vertex or index counts are not instanced.
    std::unordered_map<u128, std::pair<std::uint32_t, std::uint32_t>, U128Hash> expected;
    std::unordered_set<u128, U128Hash> inconsistent;
    for (std::uint32_t k = 0; k < metas.size(); ++k) {
        const auto entry = sink.occurrence_of.find(k);
        if (entry == sink.occurrence_of.end()) continue;
        const u128 source = sink.occurrences[entry->second].source;
        const std::pair counts{metas[k].vertex_count, metas[k].index_count};
        // The first record of a source sets the expected counts; one later mismatch excludes all
        // of that source's records from instancing, including those already seen.
        const auto [at, fresh] = expected.emplace(source, counts);
        if (!fresh && at->second != counts) inconsistent.insert(source);
    }

    // Candidates by (source, colour hundredths); groups of two or more with an invertible
    // representative become instance groups.
    std::vector<std::optional<GroupKey>> group_key_of(metas.size());
    std::map<GroupKey, std::pair<std::uint32_t, std::uint32_t>> candidates; // count, first
    for (std::uint32_t k = 0; k < metas.size(); ++k) {
        const auto entry = sink.occurrence_of.find(k);
        if (entry == sink.occurrence_of.end()) continue;
        const u128 source = sink.occurrences[entry->second].source;
        if (inconsistent.contains(source)) continue;
        GroupKey key{source, quantize_color(metas[k].color)};
        // try_emplace stores k only for a new key, so the second number stays the first record of
        // the group, which becomes its representative.
        auto [at, fresh] = candidates.try_emplace(key, 0u, k);
        ++at->second.first;
        group_key_of[k] = std::move(key);
    }
    std::map<GroupKey, RepGroup> groups;
    std::set<u128> grouped_sources;
    for (const auto& [key, seen] : candidates) {
        // A single occurrence gains nothing from instancing and is handled as an ordinary shape
        // below.
        if (seen.first < 2) continue;
        const std::uint32_t rep = seen.second;
        const auto inverse =
            invert_affine(sink.occurrences[sink.occurrence_of.at(rep)].transform);
        if (!inverse) continue;
        groups.emplace(key, RepGroup{*inverse, rep, metas[rep].origin});
        // A set, because one source in two colours forms two groups but counts as one instanced
        // source.
        grouped_sources.insert(key.first);
    }

    // Null means the record is not instanced: it has no usable occurrence, its source is
    // inconsistent, it is alone, or its representative cannot be inverted.
    const auto group_of = [&](std::uint32_t k) -> const RepGroup* {
        if (!group_key_of[k]) return nullptr;
        const auto at = groups.find(*group_key_of[k]);
        return at == groups.end() ? nullptr : &at->second;
    };
    std::unordered_map<u128, std::uint32_t, U128Hash> shape_count;
    // Grouped records are left out. If they counted, a lone ungrouped record with the same key
    // would look like a duplicate.
    for (std::uint32_t k = 0; k < metas.size(); ++k)
        if (!group_of(k)) ++shape_count[metas[k].key];

    BoundedGlbPlan plan;
    plan.instanced_sources = grouped_sources.size();
    Gltf document;
    std::map<Colour, std::uint32_t> material_of;
    std::map<GroupKey, WrittenMesh> written_for_group;
    std::unordered_map<u128, WrittenMesh, U128Hash> written_for_shape;
    element_nodes::SceneNodes scene(options.group_by_element);

    for (std::uint32_t k = 0; k < metas.size(); ++k) {
        StreamedMeshMeta& meta = metas[k];
        const RepGroup* group = group_of(k);
        const bool duplicate = !group && shape_count[meta.key] >= 2;

        std::optional<WrittenMesh> reused;
        // The representative is the lowest index in its group, so its mesh has been written by the
        // time any other member gets here and at() finds it.
        if (group && group->representative != k)
            reused = written_for_group.at(*group_key_of[k]);
        else if (duplicate)
            if (const auto at = written_for_shape.find(meta.key); at != written_for_shape.end())
                reused = at->second;

        WrittenMesh mesh;
        if (reused) {
            mesh = *reused;
        } else {
            MeshLayout& layout = meta.layout;
            // Only a mesh used once gets its position relative to the model centre as a vertex
            // offset. A shared mesh must stay in local coordinates, as each of its nodes places it
            // differently.
            if (!group && !duplicate)
                for (int a = 0; a < 3; ++a) layout.offset[a] = meta.origin[a] - centre[a];
            const Quantization q = quantization_of(meta.local_min, meta.local_max);
            layout.centre = q.centre;
            layout.half = q.half;
            layout.mode = write_mode(options.quantize, meta.vertex_count);
            // Offsets count from the start of each region, not of the whole buffer: positions,
            // normals and indices grow side by side and their lengths are summed at the end. They
            // must be read before the lengths advance below.
            layout.positions_offset = plan.positions_length;
            layout.normals_offset = plan.normals_length;
            layout.indices_offset = plan.indices_length;

            AccessorPlan accessors;
            accessors.vertex_count = meta.vertex_count;
            accessors.index_count = meta.index_count;
            accessors.position_offset = narrow(plan.positions_length);
            accessors.normal_offset = narrow(plan.normals_length);
            accessors.index_offset = narrow(plan.indices_length);
            if (options.quantize) {
                // As baked (in f64), so the bounds are exactly the stored extremes.
                for (int a = 0; a < 3; ++a) {
                    accessors.min[a] =
                        quantize_coordinate(meta.local_min[a], q.centre[a], q.half[a]);
                    accessors.max[a] =
                        quantize_coordinate(meta.local_max[a], q.centre[a], q.half[a]);
                }
            } else {
                for (int a = 0; a < 3; ++a) {
                    // Float bounds include the offset, since that is what the stored vertices
                    // contain; the sum is narrowed to f32 last.
                    accessors.min[a] = static_cast<float>(meta.local_min[a] + layout.offset[a]);
                    accessors.max[a] = static_cast<float>(meta.local_max[a] + layout.offset[a]);
                }
            }
            // Taken before the push, because the mesh refers to its accessors as first, first + 1
            // and first + 2.
            const auto first = static_cast<std::uint32_t>(document.accessors.size());
            for (const Accessor& a : mesh_accessors(accessors, options.quantize))
                document.accessors.push_back(a);

            // Materials are shared by rounded colour, and the first record with that colour
            // supplies the exact values.
            const Colour colour = quantize_color(meta.color);
            auto material = material_of.find(colour);
            if (material == material_of.end()) {
                material =
                    material_of
                        .emplace(colour, static_cast<std::uint32_t>(document.materials.size()))
                        .first;
                document.materials.push_back(
                    material_from_color(meta.color, options.lit, options.emissive));
            }
            mesh.mesh = static_cast<std::uint32_t>(document.meshes.size());
            document.meshes.push_back({first, first + 1, first + 2, material->second});
            mesh.centre = q.centre;
            mesh.half = q.half;

            const RegionBytes next =
                advance(layout.mode, meta.vertex_count, meta.index_count, plan.indices_length);
            plan.positions_length += next.positions;
            plan.normals_length += next.normals;
            // Assigned, not added: advance is given the current end of the indices and returns the
            // new end, while the other two results are increments.
            plan.indices_length = next.indices_end;
            ++plan.meshes;
            // Totals count stored geometry, not drawn copies: a 100-vertex mesh used by five nodes
            // adds 100.
            plan.vertices += meta.vertex_count;
            plan.triangles += meta.index_count / 3;

            if (group)
                written_for_group.emplace(*group_key_of[k], mesh);
            else if (duplicate)
                written_for_shape.emplace(meta.key, mesh);
        }

        // Every record gets nodes, even when its mesh is reused; only the way it is placed
        // differs.
        Emitted emitted;
        if (group) {
            const RowMatrix& occurrence =
                sink.occurrences[sink.occurrence_of.at(k)].transform;
            emitted.kind = options.quantize ? EmittedKind::OccurrenceDequantized
                                            : EmittedKind::Occurrence;
            emitted.mesh = mesh.mesh;
            // The group's inverse undoes the representative's placement, which is part of the
            // shared vertices, before this record's own transform applies.
            emitted.matrix = matrix::occurrence_node_matrix_composed(
                occurrence, group->inverse, model_frame, group->origin, centre);
            // Taken from the written mesh, because the shared vertices were quantized with that
            // mesh's centre and half extent.
            emitted.dequant_translation = mesh.centre;
            emitted.dequant_scale = mesh.half;
        } else if (options.quantize) {
            emitted = translated_quantized(mesh.mesh, meta.origin, centre, mesh.centre, mesh.half);
        } else if (duplicate) {
            emitted = translated_float(mesh.mesh, meta.origin, centre);
        } else {
            // The vertices already hold their final offset, so this node carries no translation.
            emitted.kind = EmittedKind::Plain;
            emitted.mesh = mesh.mesh;
        }
        const std::uint32_t node = push_record_nodes(
            document.nodes, emitted,
            node_extras(options.write_extras, meta.express_id, *meta.type_name, meta.global_id,
                        options.model_id));
        scene.push(node, meta.express_id, meta.global_id);
    }

    // Must follow the loop, as finish consumes the scene that the loop fills.
    document.scene_nodes = std::move(scene).finish(document.nodes, scene_root(centre, model_frame));
    if (options.write_extras)
        document.asset.extras = AssetExtras{plan.meshes, plan.triangles, plan.vertices};
    document.buffer_views = buffer_views(plan.positions_length, plan.normals_length,
                                         plan.indices_length, options.quantize);
    plan.binary_length = plan.positions_length + plan.normals_length + plan.indices_length;
    document.buffer.byte_length = plan.binary_length;
    set_extensions(document, options.lit, options.emissive, options.quantize);
    plan.materials = document.materials.size();
    // Serializing comes after all document changes, because the file length depends on the size of
    // this text.
    plan.json = serialize(document);
    plan.file_length = glb_length(plan.json.size(), plan.binary_length);

    if (sink.retention().on()) {
        RetainedShapes& kept = sink.retention().shapes();
        RetainedShapes retained;
        bool complete = true;
        for (const StreamedMeshMeta& meta : metas) {
            // Reused records have no layout of their own. Two written records can share a key, for
            // instance a group's representative and an ungrouped mesh; the first one moves the
            // shape out of kept, so the second must be skipped here or it would count as missing.
            if (meta.layout.mode == MODE_NOT_WRITTEN || retained.contains(meta.key)) continue;
            const auto at = kept.find(meta.key);
            if (at == kept.end()) {
                complete = false;
                break;
            }
            retained.emplace(meta.key, std::move(at->second));
            kept.erase(at);
        }
        // Left empty when any written shape is absent, which sends the driver to the stream for
        // the write.
        if (complete) plan.retained = std::move(retained);
    }
    // Moved last, since the loops above still read the records. They now carry the layouts filled
    // in during planning.
    plan.metas = std::move(metas);
    return plan;
}

} // namespace tessik::exporter::gltf
