// GLB assembly from meshes in memory: one pass, since the caller already holds every triangle.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include "gltf/bake.hpp"
#include "tessik/export/gltf.hpp"

namespace tessik::exporter::gltf {

namespace {

bool all_finite(std::span<const float> values) {
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

// Whether a mesh can be written as a valid primitive: whole triangles over whole vertices, no
// index past them, every value finite.
bool writable(const AssemblyMesh& m) {
    const std::size_t vertices = m.positions.size() / 3;
    // At least one vertex must exist because the bounds in `assemble_glb` start from the first
    // three floats.
    if (vertices == 0 || m.positions.size() % 3 != 0) return false;
    if (m.indices.size() < 3 || m.indices.size() % 3 != 0) return false;
    // The accessor plan stores the vertex count in 32 bits; this keeps the later cast exact.
    if (vertices > std::numeric_limits<std::uint32_t>::max()) return false;
    if (!all_finite(m.positions)) return false;
    // A normal list of another length does not reject the mesh. It is never copied, so its values
    // need no check.
    if (m.normals.size() == m.positions.size() && !all_finite(m.normals)) return false;
    // The origin becomes the node's translation in the JSON, which has no way to write NaN or
    // infinity.
    for (const double o : m.origin)
        if (!std::isfinite(o)) return false;
    return std::all_of(m.indices.begin(), m.indices.end(),
                       [vertices](std::uint32_t i) { return i < vertices; });
}

} // namespace

// Works in two phases: it plans every region and builds the document, then copies the bytes. The
// planning loop and both copy loops walk `kept` in the same order, so the running offsets agree; a
// change of order in one alone would pair accessors with another mesh's data. `kept` points into
// the caller's meshes and copies none.
std::expected<AssembledGlb, ExportError> assemble_glb(std::span<const AssemblyMesh> meshes) {
    AssembledGlb result;
    std::vector<const AssemblyMesh*> kept;
    kept.reserve(meshes.size());
    // `p` is the byte size of the position region and equally of the normal region, `i` that of
    // the index region. One mesh with 4 vertices and 6 indices gives p = 48 and i = 24, so 2 * 48
    // + 24 = 120 binary bytes.
    std::uint64_t p = 0, i = 0;
    for (const AssemblyMesh& m : meshes) {
        if (!writable(m)) {
            ++result.skipped;
            continue;
        }
        kept.push_back(&m);
        p += 4 * m.positions.size();
        i += 4 * m.indices.size();
    }
    if (kept.empty()) return std::unexpected(ExportError{error::NoRenderGeometry{}});
    // Each region's offsets are 32-bit accessor fields; the file's own limit is checked below,
    // this keeps the arithmetic of the plan from wrapping first.
    if (2 * p + i >= GLB_MAX_BYTES) return std::unexpected(ExportError{error::TooLarge{2 * p + i}});

    Gltf d;
    d.buffer_views = buffer_views(p, p, i, false);
    // Meshes share a material when their colours agree in hundredths: red 0.499 and 0.501 both
    // give 50. The first mesh with such a colour supplies the exact values.
    std::map<std::array<std::int32_t, 4>, std::uint32_t> material_of;
    std::uint64_t position_at = 0, index_at = 0, triangles = 0, vertices = 0;
    for (const AssemblyMesh* m : kept) {
        const std::uint32_t n = static_cast<std::uint32_t>(m->positions.size() / 3);
        AccessorPlan plan;
        plan.vertex_count = n;
        plan.index_count = static_cast<std::uint32_t>(m->indices.size());
        plan.position_offset = static_cast<std::uint32_t>(position_at);
        // Normals take the same space as positions, even for a mesh whose normals are not copied,
        // so one running offset serves both regions.
        plan.normal_offset = static_cast<std::uint32_t>(position_at);
        plan.index_offset = static_cast<std::uint32_t>(index_at);
        // The bounds are in the mesh's own coordinates, without the origin, which only the node
        // carries.
        plan.min = {m->positions[0], m->positions[1], m->positions[2]};
        plan.max = plan.min;
        for (std::size_t v = 0; v < n; ++v)
            for (std::size_t a = 0; a < 3; ++a) {
                plan.min[a] = std::min(plan.min[a], m->positions[3 * v + a]);
                plan.max[a] = std::max(plan.max[a], m->positions[3 * v + a]);
            }
        const auto accessors = mesh_accessors(plan, false);
        // Each mesh adds three accessors in the order position, normal, index, so the third mesh
        // starts at 6 and refers to 6, 7 and 8.
        const auto first = static_cast<std::uint32_t>(d.accessors.size());
        d.accessors.insert(d.accessors.end(), accessors.begin(), accessors.end());

        const auto colour = quantize_color(m->rgba);
        auto material = material_of.find(colour);
        if (material == material_of.end()) {
            material =
                material_of.emplace(colour, static_cast<std::uint32_t>(d.materials.size())).first;
            d.materials.push_back(material_from_color(m->rgba, true, false));
        }
        const auto mesh = static_cast<std::uint32_t>(d.meshes.size());
        d.meshes.push_back({first, first + 1, first + 2, material->second});

        Node node;
        node.name = "n" + std::to_string(m->express_id);
        node.mesh = mesh;
        if (m->origin != std::array<double, 3>{}) node.translation = m->origin;
        node.extras = NodeExtras{m->express_id, "", std::nullopt, std::nullopt};
        d.scene_nodes.push_back(static_cast<std::uint32_t>(d.nodes.size()));
        d.nodes.push_back(std::move(node));

        position_at += 4 * m->positions.size();
        index_at += 4 * m->indices.size();
        triangles += m->indices.size() / 3;
        vertices += n;
    }
    d.asset.extras = AssetExtras{kept.size(), triangles, vertices};
    d.buffer.byte_length = 2 * p + i;
    set_extensions(d, true, false, false);

    const std::vector<std::uint8_t> json = serialize(d);
    auto file = glb_container(json, 2 * p + i);
    if (!file) return std::unexpected(file.error());
    // The binary chunk starts after the padded JSON, so this place is known only once the document
    // is serialised.
    std::uint8_t* bin = file->data() + glb_binary_offset(json.size());
    std::uint64_t at = 0;
    for (const AssemblyMesh* m : kept) {
        std::memcpy(bin + at, m->positions.data(), 4 * m->positions.size());
        // A normal list that does not match the vertices stays zero, as the container left it.
        if (m->normals.size() == m->positions.size())
            std::memcpy(bin + p + at, m->normals.data(), 4 * m->normals.size());
        at += 4 * m->positions.size();
    }
    // Indices start behind the two vertex regions and are copied unchanged: each mesh has its own
    // position accessor, so they count from that mesh's first vertex.
    at = 2 * p;
    for (const AssemblyMesh* m : kept) {
        std::memcpy(bin + at, m->indices.data(), 4 * m->indices.size());
        at += 4 * m->indices.size();
    }
    result.bytes = std::move(*file);
    result.meshes = kept.size();
    return result;
}

} // namespace tessik::exporter::gltf
