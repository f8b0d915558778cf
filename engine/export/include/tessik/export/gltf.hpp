// The GLB export: the caller's options, the per-mesh visibility test, the Z-up to Y-up turn of
// delivered meshes, and the glTF document and binary container the export writes. The document
// and container use nothing of the pipeline, so the page's own GLB assembly builds them too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "tessik/export/error.hpp"

namespace tessik::core {
class EntityIndexMap;
}

namespace tessik::exporter::gltf {

struct GltfOptions {
    // Express ids whose meshes are left out.
    std::vector<std::uint32_t> hidden;
    // Type names whose meshes are left out; matched exactly, letter case included.
    std::vector<std::string> excluded_types;
    // When present, only meshes of these ids are written (an empty list writes none).
    std::optional<std::vector<std::uint32_t>> isolated;
    // Written into every node's extras.
    std::optional<std::string> model_id;
    // Bytes for keeping distinct shapes while planning; 0 keeps none.
    std::uint64_t retain_budget = 0;
    bool write_extras = true;
    bool lit = true;
    bool emissive = false;
    bool quantize = false;
    bool material_layers = false;
    // Refused by the bounded exporter.
    bool textures = false;
    bool group_by_element = false;
    std::uint8_t quality = 2;

    GltfOptions with_hidden(std::vector<std::uint32_t> ids) &&;
    GltfOptions with_isolated(std::optional<std::vector<std::uint32_t>> ids) &&;
};

} // namespace tessik::exporter::gltf

namespace tessik::exporter::visibility {

// Which delivered meshes an export writes; built once per pass from the options.
class ElementFilter {
public:
    ElementFilter(std::span<const std::uint32_t> hidden,
                  const std::optional<std::vector<std::uint32_t>>& isolated,
                  std::span<const std::string> excluded_types);
    static ElementFilter from_options(const gltf::GltfOptions& options);

    // Hidden wins over isolated; an excluded type is left out either way.
    bool keeps(std::uint32_t express_id, std::string_view type_name) const;

private:
    std::unordered_set<std::uint32_t> hidden_;
    std::unordered_set<std::string> excluded_;
    std::optional<std::unordered_set<std::uint32_t>> isolated_;
};

} // namespace tessik::exporter::visibility

namespace tessik::exporter::frame {

// Reused for every mesh of a pass, so converting allocates nothing once it has grown.
struct YUpScratch {
    std::vector<float> positions; // three per vertex, Y-up, relative to the origin
    std::vector<float> normals;   // three per vertex, Y-up
    std::vector<std::uint32_t> indices;
    std::array<double, 3> origin{};
};

// (x, y, z) becomes (x, z, -y): a proper rotation, so winding is kept. A trailing partial
// triple is dropped.
void to_yup_into(YUpScratch& scratch, std::span<const float> positions,
                 std::span<const float> normals, std::span<const std::uint32_t> indices,
                 const std::array<double, 3>& origin);

} // namespace tessik::exporter::frame

namespace tessik::exporter::gltf {

// The document. Members are written in declaration order; an absent optional is left out,
// key included.

struct AssetExtras {
    std::uint64_t mesh_count = 0;
    std::uint64_t triangle_count = 0;
    std::uint64_t vertex_count = 0;
};

// "version" "2.0" and "generator" "Tessik" are fixed.
struct Asset {
    std::optional<AssetExtras> extras;
};

// Written with its keys in byte order: "GlobalId", "expressId", "ifcType", "modelId".
struct NodeExtras {
    std::uint32_t express_id = 0;
    std::string ifc_type;
    std::optional<std::string> global_id;
    std::optional<std::string> model_id;
    bool operator==(const NodeExtras&) const = default;
};

struct Node {
    std::optional<std::string> name;
    std::optional<std::uint32_t> mesh;
    std::optional<std::vector<std::uint32_t>> children;
    std::optional<std::array<double, 3>> translation;
    std::optional<std::array<float, 4>> rotation; // x, y, z, w
    std::optional<std::array<double, 3>> scale;
    std::optional<std::array<float, 16>> matrix; // column order
    std::optional<NodeExtras> extras;
    bool operator==(const Node&) const = default;
};

// A mesh has exactly one triangle primitive.
struct Mesh {
    std::uint32_t position = 0; // accessor indices
    std::uint32_t normal = 0;
    std::uint32_t indices = 0;
    std::uint32_t material = 0;
};

struct Material {
    std::array<float, 4> base_color{}; // linear r, g, b and the unconverted alpha
    bool emissive = false;             // repeat the base colour as "emissiveFactor"
    bool unlit = false;                // "KHR_materials_unlit"
    bool blend = false;                // "alphaMode" "BLEND"
};

struct Accessor {
    std::uint32_t buffer_view = 0;
    std::uint32_t byte_offset = 0;
    std::uint32_t component_type = 0;
    std::uint32_t count = 0;
    std::string_view type; // "VEC3" or "SCALAR"
    std::optional<bool> normalized;
    std::optional<std::array<float, 3>> min;
    std::optional<std::array<float, 3>> max;
};

struct BufferView {
    std::uint32_t buffer = 0;
    std::uint64_t byte_offset = 0;
    std::uint64_t byte_length = 0;
    std::optional<std::uint32_t> byte_stride;
    std::optional<std::uint32_t> target;
};

struct Buffer {
    std::uint64_t byte_length = 0; // no "uri": the binary chunk
};

struct Gltf {
    Asset asset;
    std::vector<std::uint32_t> scene_nodes; // the one scene's "nodes"
    std::vector<Node> nodes;
    std::vector<Mesh> meshes;
    std::vector<Material> materials; // no "materials" key when empty
    std::vector<Accessor> accessors;
    std::vector<BufferView> buffer_views;
    Buffer buffer;
    std::vector<std::string_view> extensions_used;     // left out when empty
    std::vector<std::string_view> extensions_required; // left out when empty
};

inline constexpr std::uint32_t COMPONENT_FLOAT = 5126;
inline constexpr std::uint32_t COMPONENT_SHORT = 5122;
inline constexpr std::uint32_t COMPONENT_UNSIGNED_SHORT = 5123;
inline constexpr std::uint32_t COMPONENT_UNSIGNED_INT = 5125;
inline constexpr std::uint32_t TARGET_ARRAY_BUFFER = 34962;
inline constexpr std::uint32_t TARGET_ELEMENT_ARRAY_BUFFER = 34963;
inline constexpr std::string_view EXT_UNLIT = "KHR_materials_unlit";
inline constexpr std::string_view EXT_QUANTIZATION = "KHR_mesh_quantization";

// sRGB to linear in f32, the input clamped to 0..1.
float srgb_to_linear(float c);
// The material of a record's colour under the options' shading switches.
Material material_from_color(const std::array<float, 4>& rgba, bool lit, bool emissive);

// 16-bit indices only up to 65,535 vertices: 65,535 itself is the restart value glTF forbids
// as an index, and a mesh of 65,536 vertices needs it.
bool uses_short_indices(std::uint64_t vertex_count);

// A box corner in the quantised frame: each axis scaled so that centre ± half lands on ±32767
// (rounded, never past the 16-bit range); an axis with no extent stays at 0.
std::array<float, 3> quantized_bound(const std::array<float, 3>& bound,
                                     const std::array<float, 3>& centre,
                                     const std::array<float, 3>& half);

// The three accessors of one written mesh (positions, normals, indices), at the mesh's offsets
// in the three regions. Float mode takes min and max as given; quantised mode writes them
// through `quantized_bound`.
struct AccessorPlan {
    std::uint32_t vertex_count = 0;
    std::uint32_t index_count = 0;
    std::uint32_t position_offset = 0;
    std::uint32_t normal_offset = 0;
    std::uint32_t index_offset = 0;
    std::array<float, 3> min{};
    std::array<float, 3> max{};
};
std::array<Accessor, 3> mesh_accessors(const AccessorPlan& mesh, bool quantize);

// No view for an empty binary, else positions, normals and indices of lengths p, n and i.
std::vector<BufferView> buffer_views(std::uint64_t p, std::uint64_t n, std::uint64_t i,
                                     bool quantize);

// "extensionsUsed" and "extensionsRequired" from the materials and switches.
void set_extensions(Gltf& document, bool lit, bool emissive, bool quantize);

// The compact JSON text of the document.
std::vector<std::uint8_t> serialize(const Gltf& document);

// The binary container: 12-byte header, the JSON chunk padded with spaces, the BIN chunk padded
// with zeros.
constexpr std::uint64_t pad4(std::uint64_t n) {
    return (n + 3) / 4 * 4;
}
constexpr std::uint64_t glb_length(std::uint64_t json_bytes, std::uint64_t binary_bytes) {
    return pad4(json_bytes) + pad4(binary_bytes) + 28;
}
// Where the binary data starts in the file.
constexpr std::uint64_t glb_binary_offset(std::uint64_t json_bytes) {
    return pad4(json_bytes) + 28;
}
inline constexpr std::uint64_t GLB_MAX_BYTES = 0xFFFFFFFFull;
// The whole file with its binary data zero, ready for the writing pass; TOO_LARGE, with
// nothing allocated, when the length does not fit the header's 32 bits.
std::expected<std::vector<std::uint8_t>, ExportError>
glb_container(std::span<const std::uint8_t> json, std::uint64_t binary_bytes);

// The export. The model runs through the pipeline twice with one shared index: a planning pass
// fixes the document and the file's exact length, the writing pass fills the binary chunk at the
// planned places. A retention budget that holds every distinct shape replaces the second run.

// What `project_glb_size` foresees; `fits` when both lengths are below 2^32.
struct GlbSizeProjection {
    std::uint64_t glb_bytes = 0;
    std::uint64_t bin_bytes = 0;
    std::uint64_t meshes = 0;
    std::uint64_t vertices = 0;
    std::uint64_t triangles = 0;
    std::uint64_t materials = 0;
    std::uint64_t instanced_sources = 0;
    bool fits = true;
};

struct GlbExport {
    std::vector<std::uint8_t> bytes; // the whole file
    std::uint64_t meshes = 0;
    std::uint64_t vertices = 0;
    std::uint64_t triangles = 0;
    std::uint64_t materials = 0;
    std::uint64_t instanced_sources = 0;
};

// TOO_LARGE when the file or its binary chunk would reach 2^32 bytes.
std::optional<ExportError> glb_size_refusal(std::uint64_t glb_bytes, std::uint64_t bin_bytes);

// UNSUPPORTED_OPTION for `textures`, NO_RENDER_GEOMETRY when nothing is written, TOO_LARGE
// before anything is allocated, or SERIALIZATION_FAILED when the second pipeline run does not
// deliver what the first did.
std::expected<GlbExport, ExportError>
try_export_glb_streaming_bounded(std::span<const std::uint8_t> content, const GltfOptions& options);
// The same with an index of `content` built by the caller (none: built here).
std::expected<GlbExport, ExportError>
try_export_glb_streaming_bounded_impl(std::span<const std::uint8_t> content,
                                      const GltfOptions& options,
                                      std::shared_ptr<const core::EntityIndexMap> index);

// The planning pass alone, retention off; reports and never fails.
GlbSizeProjection project_glb_size(std::span<const std::uint8_t> content,
                                   const GltfOptions& options);

} // namespace tessik::exporter::gltf

namespace tessik::exporter::gltf {

// GLB assembly from meshes the caller already holds: the page's gathered meshes, already in the
// Y-up frame, each a node of its own.
struct AssemblyMesh {
    std::uint32_t express_id = 0;
    std::span<const float> positions; // three per vertex, relative to `origin`
    // Three per vertex; any other count writes zero normals for the mesh.
    std::span<const float> normals;
    std::span<const std::uint32_t> indices;
    std::array<float, 4> rgba{0.8f, 0.8f, 0.8f, 1.0f}; // sRGB and alpha
    std::array<double, 3> origin{};
};

struct AssembledGlb {
    std::vector<std::uint8_t> bytes;
    std::uint64_t meshes = 0;
    // Meshes left out: no whole triangle, an index past the vertices, or a value not finite.
    std::uint64_t skipped = 0;
};

// One node per written mesh, named "n{id}" with the id in its extras, moved by its origin;
// materials shared by equal colours (hundredths). NO_RENDER_GEOMETRY when nothing is written,
// TOO_LARGE when the file would not fit 32 bits.
std::expected<AssembledGlb, ExportError> assemble_glb(std::span<const AssemblyMesh> meshes);

} // namespace tessik::exporter::gltf
