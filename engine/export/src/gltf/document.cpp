/*
 * Builds the glTF 2.0 document and the GLB container around it. The functions at the top produce
 * materials, accessors, buffer views and extension lists for a `Gltf` value, which `serialize`
 * writes as JSON by passing one writer down through the helpers. `glb_container` needs those
 * finished bytes, because their length fixes where the binary chunk starts, and leaves that chunk
 * zeroed for its caller to fill. Meshes, accessors, materials and nodes refer to each other by
 * list position, so entries must not be reordered once an index to them is stored.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "gltf/json_writer.hpp"
#include "tessik/export/gltf.hpp"

namespace tessik::exporter::gltf {

// glTF colour factors are linear. The curve has a straight part near black, where 0.04 gives about
// 0.0031, and a power part above it, where 0.5 gives about 0.214.
float srgb_to_linear(float c) {
    c = std::clamp(c, 0.0f, 1.0f);
    if (c <= 0.04045f) return c / 12.92f;
    return std::pow((c + 0.055f) / 1.055f, 2.4f);
}

Material material_from_color(const std::array<float, 4>& rgba, bool lit, bool emissive) {
    Material m;
    for (int i = 0; i < 3; ++i) m.base_color[i] = srgb_to_linear(rgba[i]);
    // Alpha is coverage and not light, so it skips the sRGB curve.
    m.base_color[3] = rgba[3];
    m.emissive = emissive;
    // An emissive material is never unlit, even when `lit` is false. `set_extensions` tests the
    // same condition, so the extension is listed when materials made with the same flags use it.
    m.unlit = !lit && !emissive;
    m.blend = rgba[3] < 1.0f;
    return m;
}

bool uses_short_indices(std::uint64_t vertex_count) {
    // 65535 vertices have 65534 as their highest index. One vertex more would need index 65535,
    // which glTF reserves as the 16-bit primitive restart value.
    return vertex_count <= 65535;
}

std::array<float, 3> quantized_bound(const std::array<float, 3>& bound,
                                     const std::array<float, 3>& centre,
                                     const std::array<float, 3>& half) {
    std::array<float, 3> q{};
    for (int i = 0; i < 3; ++i) {
        // An axis without a positive half extent keeps the bound 0 and is not divided by.
        if (!(half[i] > 0.0f)) continue;
        const float unit = std::clamp((bound[i] - centre[i]) / half[i], -1.0f, 1.0f);
        // The result is in stored units, as glTF wants for normalised accessors too: with centre 2
        // and half 4, the bound 6 gives 32767 and -2 gives -32767.
        q[i] = std::clamp(std::round(unit * 32767.0f), -32768.0f, 32767.0f);
    }
    return q;
}

// The first field of each accessor is its buffer view, so 0, 1 and 2 rely on the order in which
// `buffer_views` lists positions, normals and indices.
std::array<Accessor, 3> mesh_accessors(const AccessorPlan& mesh, bool quantize) {
    std::array<Accessor, 3> a{};
    // Only positions carry bounds, which glTF requires for them. They are copied from the plan as
    // they stand, so with `quantize` the plan must already hold them in stored units.
    a[0] = {0,
            mesh.position_offset,
            quantize ? COMPONENT_SHORT : COMPONENT_FLOAT,
            mesh.vertex_count,
            "VEC3",
            std::nullopt,
            mesh.min,
            mesh.max};
    a[1] = {1,
            mesh.normal_offset,
            quantize ? COMPONENT_SHORT : COMPONENT_FLOAT,
            mesh.vertex_count,
            "VEC3",
            std::nullopt,
            std::nullopt,
            std::nullopt};
    a[2] = {2,        mesh.index_offset, COMPONENT_UNSIGNED_INT, mesh.index_count,
            "SCALAR", std::nullopt,      std::nullopt,           std::nullopt};
    // `normalized` makes readers map the 16-bit values back to -1..1. Unquantised meshes keep
    // 32-bit indices whatever their size, matching the 4 bytes per index that float mode counts.
    if (quantize) {
        a[0].normalized = true;
        a[1].normalized = true;
        if (uses_short_indices(mesh.vertex_count)) a[2].component_type = COMPONENT_UNSIGNED_SHORT;
    }
    return a;
}

std::vector<BufferView> buffer_views(std::uint64_t p, std::uint64_t n, std::uint64_t i,
                                     bool quantize) {
    // glTF does not allow a buffer view of length 0, so an empty binary part gets no views.
    if (p + n + i == 0) return {};
    // Vertex attributes must start on 4-byte boundaries: three floats fill 12 bytes, while three
    // shorts take 6 and are padded to 8.
    const std::uint32_t stride = quantize ? 8 : 12;
    // Sizes of 48, 48 and 24 bytes give the offsets 0, 48 and 96. The index view has no stride,
    // since glTF permits one only for vertex attributes.
    return {{0, 0, p, stride, TARGET_ARRAY_BUFFER},
            {0, p, n, stride, TARGET_ARRAY_BUFFER},
            {0, p + n, i, std::nullopt, TARGET_ELEMENT_ARRAY_BUFFER}};
}

void set_extensions(Gltf& document, bool lit, bool emissive, bool quantize) {
    // Starting from empty lists lets a second call replace the first. The call belongs after the
    // materials are filled in, because their presence decides the unlit entry.
    document.extensions_used.clear();
    document.extensions_required.clear();
    if (!document.materials.empty() && !lit && !emissive)
        document.extensions_used.push_back(EXT_UNLIT);
    // Quantised data is also listed as required, since a reader without the extension cannot
    // accept 16-bit positions. One without the unlit extension can still show the ordinary
    // material.
    if (quantize) {
        document.extensions_used.push_back(EXT_QUANTIZATION);
        document.extensions_required.push_back(EXT_QUANTIZATION);
    }
}

namespace {

template <typename T, std::size_t N>
void write_f64s(JsonWriter& w, const std::array<T, N>& values) {
    w.begin_array();
    for (T v : values) w.value_f64(static_cast<double>(v));
    w.end_array();
}

template <std::size_t N>
void write_f32s(JsonWriter& w, const std::array<float, N>& values) {
    w.begin_array();
    for (float v : values) w.value_f32(v);
    w.end_array();
}

void write_u32s(JsonWriter& w, const std::vector<std::uint32_t>& values) {
    w.begin_array();
    for (std::uint32_t v : values) w.value_u64(v);
    w.end_array();
}

void write_node_extras(JsonWriter& w, const NodeExtras& e) {
    w.begin_object();
    if (e.global_id) {
        w.key("GlobalId");
        w.value_str(*e.global_id);
    }
    w.key("expressId");
    w.value_u64(e.express_id);
    // Written even when the text is empty, as for the nodes `assemble_glb` makes; only the two
    // optional ids drop their keys.
    w.key("ifcType");
    w.value_str(e.ifc_type);
    if (e.model_id) {
        w.key("modelId");
        w.value_str(*e.model_id);
    }
    w.end_object();
}

void write_node(JsonWriter& w, const Node& n) {
    w.begin_object();
    if (n.name) {
        w.key("name");
        w.value_str(*n.name);
    }
    if (n.mesh) {
        w.key("mesh");
        w.value_u64(*n.mesh);
    }
    if (n.children) {
        w.key("children");
        write_u32s(w, *n.children);
    }
    if (n.translation) {
        w.key("translation");
        write_f64s(w, *n.translation);
    }
    if (n.rotation) {
        w.key("rotation");
        write_f32s(w, *n.rotation);
    }
    if (n.scale) {
        w.key("scale");
        write_f64s(w, *n.scale);
    }
    // glTF lets a node have either a matrix or separate translation, rotation and scale. This
    // function writes whatever is set, so the choice belongs to the code that fills the node.
    if (n.matrix) {
        w.key("matrix");
        write_f32s(w, *n.matrix);
    }
    if (n.extras) {
        w.key("extras");
        write_node_extras(w, *n.extras);
    }
    w.end_object();
}

void write_material(JsonWriter& w, const Material& m) {
    w.begin_object();
    w.key("pbrMetallicRoughness");
    w.begin_object();
    w.key("baseColorFactor");
    write_f32s(w, m.base_color);
    // Written out because glTF's default for a missing metallic factor is 1, which would make the
    // surfaces metal.
    w.key("metallicFactor");
    w.value_f32(0.0f);
    w.key("roughnessFactor");
    w.value_f32(1.0f);
    w.end_object();
    if (m.emissive) {
        w.key("emissiveFactor");
        write_f32s(w, std::array<float, 3>{m.base_color[0], m.base_color[1], m.base_color[2]});
    }
    // The extension has no settings, so an empty object switches it on. The base colour above
    // still supplies the colour.
    if (m.unlit) {
        w.key("extensions");
        w.begin_object();
        w.key(EXT_UNLIT);
        w.begin_object();
        w.end_object();
        w.end_object();
    }
    // Without this key glTF treats the material as opaque and ignores alpha.
    if (m.blend) {
        w.key("alphaMode");
        w.value_str("BLEND");
    }
    // Triangles stay visible from behind, so the picture does not depend on their winding.
    w.key("doubleSided");
    w.value_bool(true);
    w.end_object();
}

void write_accessor(JsonWriter& w, const Accessor& a) {
    w.begin_object();
    w.key("bufferView");
    w.value_u64(a.buffer_view);
    w.key("byteOffset");
    w.value_u64(a.byte_offset);
    w.key("componentType");
    w.value_u64(a.component_type);
    w.key("count");
    w.value_u64(a.count);
    w.key("type");
    w.value_str(a.type);
    if (a.normalized) {
        w.key("normalized");
        w.value_bool(*a.normalized);
    }
    if (a.min) {
        w.key("min");
        write_f32s(w, *a.min);
    }
    if (a.max) {
        w.key("max");
        write_f32s(w, *a.max);
    }
    w.end_object();
}

void write_buffer_view(JsonWriter& w, const BufferView& v) {
    w.begin_object();
    w.key("buffer");
    w.value_u64(v.buffer);
    w.key("byteOffset");
    w.value_u64(v.byte_offset);
    w.key("byteLength");
    w.value_u64(v.byte_length);
    if (v.byte_stride) {
        w.key("byteStride");
        w.value_u64(*v.byte_stride);
    }
    if (v.target) {
        w.key("target");
        w.value_u64(*v.target);
    }
    w.end_object();
}

// Calls `f` once per item in list order, which keeps each item's position equal to the index other
// objects use for it.
template <typename T, typename F>
void write_list(JsonWriter& w, const std::vector<T>& list, F f) {
    w.begin_array();
    for (const T& item : list) f(w, item);
    w.end_array();
}

void write_names(JsonWriter& w, const std::vector<std::string_view>& names) {
    w.begin_array();
    for (std::string_view n : names) w.value_str(n);
    w.end_array();
}

} // namespace

std::vector<std::uint8_t> serialize(const Gltf& d) {
    std::vector<std::uint8_t> out;
    out.reserve(128);
    JsonWriter w(out);
    w.begin_object();
    w.key("asset");
    w.begin_object();
    w.key("version");
    w.value_str("2.0");
    w.key("generator");
    w.value_str("Tessik");
    if (d.asset.extras) {
        w.key("extras");
        w.begin_object();
        w.key("meshCount");
        w.value_u64(d.asset.extras->mesh_count);
        w.key("triangleCount");
        w.value_u64(d.asset.extras->triangle_count);
        w.key("vertexCount");
        w.value_u64(d.asset.extras->vertex_count);
        w.end_object();
    }
    w.end_object();
    w.key("scene");
    // Index of the single scene written next.
    w.value_u64(0);
    w.key("scenes");
    w.begin_array();
    w.begin_object();
    w.key("nodes");
    write_u32s(w, d.scene_nodes);
    w.end_object();
    w.end_array();
    w.key("nodes");
    write_list(w, d.nodes, write_node);
    w.key("meshes");
    // Each mesh is written with one primitive, and its position, normal and index members are
    // accessor indices.
    write_list(w, d.meshes, [](JsonWriter& jw, const Mesh& m) {
        jw.begin_object();
        jw.key("primitives");
        jw.begin_array();
        jw.begin_object();
        jw.key("attributes");
        jw.begin_object();
        jw.key("POSITION");
        jw.value_u64(m.position);
        jw.key("NORMAL");
        jw.value_u64(m.normal);
        jw.end_object();
        jw.key("indices");
        jw.value_u64(m.indices);
        jw.key("material");
        jw.value_u64(m.material);
        jw.end_object();
        jw.end_array();
        jw.end_object();
    });
    if (!d.materials.empty()) {
        w.key("materials");
        write_list(w, d.materials, write_material);
    }
    w.key("accessors");
    write_list(w, d.accessors, write_accessor);
    w.key("bufferViews");
    write_list(w, d.buffer_views, write_buffer_view);
    w.key("buffers");
    w.begin_array();
    // A buffer without a `uri` stands for the GLB's binary chunk. Its length may be up to 3 bytes
    // below the chunk's, which includes padding.
    w.begin_object();
    w.key("byteLength");
    w.value_u64(d.buffer.byte_length);
    w.end_object();
    w.end_array();
    // An empty extension list is left out, as glTF asks for at least one entry where the key is
    // present.
    if (!d.extensions_used.empty()) {
        w.key("extensionsUsed");
        write_names(w, d.extensions_used);
    }
    if (!d.extensions_required.empty()) {
        w.key("extensionsRequired");
        write_names(w, d.extensions_required);
    }
    w.end_object();
    return out;
}

namespace {

void put_u32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

} // namespace

std::expected<std::vector<std::uint8_t>, ExportError>
glb_container(std::span<const std::uint8_t> json, std::uint64_t binary_bytes) {
    // Checked before the allocation, and it also keeps the 32-bit length fields below from being
    // cut short.
    const std::uint64_t total = glb_length(json.size(), binary_bytes);
    if (total > GLB_MAX_BYTES) return std::unexpected(ExportError{error::TooLarge{total}});
    // Zero filling is relied on: it pads the binary chunk, and `assemble_glb` leaves normals it
    // cannot copy at these zeros.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(total), 0);
    // A JSON text of 101 bytes is padded to 104. With 12 bytes of file header and 8 for each chunk
    // header, the binary data then starts at 20 + 104 + 8 = 132.
    const std::uint64_t j = pad4(json.size());
    put_u32(out.data(), 0x46546C67); // "glTF"
    put_u32(out.data() + 4, 2);
    put_u32(out.data() + 8, static_cast<std::uint32_t>(total));
    put_u32(out.data() + 12, static_cast<std::uint32_t>(j));
    put_u32(out.data() + 16, 0x4E4F534A); // "JSON"
    if (!json.empty()) std::memcpy(out.data() + 20, json.data(), json.size());
    // The JSON chunk is padded with spaces because they are valid after the document, while zero
    // bytes are not.
    std::fill(out.begin() + 20 + static_cast<std::ptrdiff_t>(json.size()),
              out.begin() + 20 + static_cast<std::ptrdiff_t>(j), std::uint8_t{' '});
    put_u32(out.data() + 20 + j, static_cast<std::uint32_t>(pad4(binary_bytes)));
    put_u32(out.data() + 24 + j, 0x004E4942); // "BIN\0"
    return out;
}

} // namespace tessik::exporter::gltf
