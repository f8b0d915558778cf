// Accessors and the primitives of the placed meshes as triangle meshes in the renderer's axes.
#include "models/native_glb/gltf.hpp"

#include <cmath>
#include <cstring>
#include <type_traits>

namespace quovix::native_glb {
namespace {

// The values are the numbers glTF stores in an accessor's componentType. The JSON integer is
// compared with them directly, so they can't be renumbered.
enum Component : int {
    BYTE = 5120,
    UNSIGNED_BYTE = 5121,
    SHORT = 5122,
    UNSIGNED_SHORT = 5123,
    UNSIGNED_INT = 5125,
    FLOAT = 5126,
};

// Bytes per component. Zero marks a type that can't be read, and view_of turns it into no view, so
// later code never divides a buffer by an unknown size.
std::size_t component_size(int type) {
    switch (type) {
    case BYTE:
    case UNSIGNED_BYTE:
        return 1;
    case SHORT:
    case UNSIGNED_SHORT:
        return 2;
    case UNSIGNED_INT:
    case FLOAT:
        return 4;
    default:
        return 0;
    }
}

// Matrix types such as MAT4 also give 0, so view_of yields nothing for them.
std::size_t component_count(std::string_view type) {
    if (type == "SCALAR") return 1;
    if (type == "VEC2") return 2;
    if (type == "VEC3") return 3;
    if (type == "VEC4") return 4;
    return 0;
}

// The parser stores a non-negative whole number as unsigned, so -1, 3.0 and "3" all come back as
// none, just like a missing key. A caller that must tell malformed from missing has to ask
// contains() as well, as view_of does for bufferView.
std::optional<std::uint64_t> unsigned_at(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (!it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

// `object[key]` when it has the wanted kind, else `fallback`: a malformed member counts as absent.
template <class T>
T member(const Json& object, const char* key, T fallback) {
    // find() on a JSON value that is not an object returns end(), so a malformed parent gives the
    // fallback too instead of throwing.
    const auto it = object.find(key);
    if (it == object.end()) return fallback;
    if constexpr (std::is_same_v<T, bool>) {
        return it->is_boolean() ? it->get<bool>() : fallback;
    } else if constexpr (std::is_same_v<T, std::string>) {
        return it->is_string() ? it->get<std::string>() : fallback;
    } else {
        return it->is_number_integer() ? it->get<T>() : fallback;
    }
}

// Returns a reference, either into `document` or to one shared empty array, so callers can loop or
// compare sizes without a null check. The result must not outlive `document`.
const Json& array_of(const Json& document, const char* key) {
    static const Json empty = Json::array();
    const auto it = document.find(key);
    return it != document.end() && it->is_array() ? *it : empty;
}

// An accessor's elements as raw components; `data` is null for an accessor without a buffer
// view (all zeros).
struct View {
    // Borrowed from the Buffers passed to view_of. The view must not be used after those vectors
    // are changed or destroyed.
    const std::uint8_t* data = nullptr;
    // Bytes from the start of one element to the start of the next; larger than the element itself
    // when attributes are interleaved.
    std::size_t stride = 0;
    std::size_t count = 0;
    std::size_t components = 0;
    int type = 0;
    bool normalized = false;

    // Reads one component as a double, which holds every 32-bit integer and float exactly. There
    // is no range check here: `element` must be below count and `c` below components.
    double component(std::size_t element, std::size_t c) const {
        if (!data) return 0;
        const std::uint8_t* p = data + element * stride + c * component_size(type);
        switch (type) {
        case BYTE: {
            const auto v = static_cast<std::int8_t>(*p);
            // The signed range has one extra negative value: -128 / 127 is about -1.008, so it is
            // clamped to -1.
            return normalized ? std::max(v / 127.0, -1.0) : v;
        }
        case UNSIGNED_BYTE:
            return normalized ? *p / 255.0 : *p;
        case SHORT: {
            std::int16_t v;
            // Copied rather than read through a cast pointer, because the offsets and stride come
            // from the file and need not be aligned for the type.
            std::memcpy(&v, p, 2);
            return normalized ? std::max(v / 32767.0, -1.0) : v;
        }
        case UNSIGNED_SHORT: {
            std::uint16_t v;
            std::memcpy(&v, p, 2);
            return normalized ? v / 65535.0 : v;
        }
        case UNSIGNED_INT: {
            std::uint32_t v;
            std::memcpy(&v, p, 4);
            return normalized ? v / 4294967295.0 : v;
        }
        case FLOAT: {
            float v;
            std::memcpy(&v, p, 4);
            return v;
        }
        default:
            return 0;
        }
    }
};

// None when the accessor is missing, malformed or reaches past its view or buffer.
std::optional<View> view_of(const Json& document, const Buffers& buffers, const Json& index) {
    const Json& accessors = array_of(document, "accessors");
    if (!index.is_number_unsigned() || index.get<std::uint64_t>() >= accessors.size())
        return std::nullopt;
    const Json& accessor = accessors[index.get<std::size_t>()];
    // Sparse accessors are not applied. Returning none keeps their unpatched base values from
    // being taken for the real data.
    if (!accessor.is_object() || accessor.contains("sparse")) return std::nullopt;
    View view;
    view.type = member<int>(accessor, "componentType", 0);
    view.components = component_count(member<std::string>(accessor, "type", {}));
    view.normalized = member<bool>(accessor, "normalized", false);
    const auto count = unsigned_at(accessor, "count");
    const std::size_t size = component_size(view.type);
    if (!count || size == 0 || view.components == 0) return std::nullopt;
    view.count = *count;
    const std::size_t element = size * view.components;
    // Tightly packed unless the buffer view gives a byteStride below.
    view.stride = element;
    const auto view_index = unsigned_at(accessor, "bufferView");
    // A missing bufferView means an all-zero accessor, so the view is returned with null data. One
    // that is present but not an unsigned number is malformed and gives none.
    if (!view_index) return accessor.contains("bufferView") ? std::nullopt : std::optional(view);

    const Json& views = array_of(document, "bufferViews");
    if (*view_index >= views.size() || !views[*view_index].is_object()) return std::nullopt;
    const Json& bv = views[*view_index];
    const auto buffer = unsigned_at(bv, "buffer");
    const auto length = unsigned_at(bv, "byteLength");
    // A buffer beyond the document's buffers yields no data.
    if (!buffer || !length || *buffer >= buffers.size()) return std::nullopt;
    const std::uint64_t view_offset = unsigned_at(bv, "byteOffset").value_or(0);
    const std::vector<std::uint8_t>& bytes = buffers[*buffer];
    // The offset is tested first so that the subtraction can't wrap below zero. With 100 bytes and
    // an offset of 40, a length of 60 passes and 61 is refused.
    if (view_offset > bytes.size() || *length > bytes.size() - view_offset) return std::nullopt;
    if (const auto stride = unsigned_at(bv, "byteStride")) {
        // A stride shorter than one element would make neighbouring elements overlap.
        if (*stride < element) return std::nullopt;
        view.stride = *stride;
    }
    const std::uint64_t offset = unsigned_at(accessor, "byteOffset").value_or(0);
    if (view.count > 0) {
        // The last element needs only its own bytes, not a whole stride: 3 elements of 12 bytes at
        // stride 32 span 2 * 32 + 12 = 76 bytes.
        const std::uint64_t span = (view.count - 1) * std::uint64_t(view.stride) + element;
        if (view.count > (1ull << 40) || offset > *length || span > *length - offset)
            return std::nullopt;
    }
    view.data = bytes.data() + view_offset + offset;
    return view;
}

// Null when the primitive has no such attribute. The pointer leads to the accessor index inside
// the document's JSON, which view_of then validates.
const Json* attribute(const Json& primitive, const char* name) {
    const auto attributes = primitive.find("attributes");
    if (attributes == primitive.end() || !attributes->is_object()) return nullptr;
    const auto it = attributes->find(name);
    return it == attributes->end() ? nullptr : &*it;
}

// Transforms a point, translation (w[12] to w[14]) included. The bottom row of the matrix is
// ignored, so there is no perspective divide.
std::array<double, 3> apply(const Matrix& w, double x, double y, double z) {
    return {w[0] * x + w[4] * y + w[8] * z + w[12], w[1] * x + w[5] * y + w[9] * z + w[13],
            w[2] * x + w[6] * y + w[10] * z + w[14]};
}

// The inverse transpose of the linear part of `w`, row-major, in single precision.
std::array<float, 9> normal_matrix(const Matrix& w) {
    // Each line picks one row out of the column-major matrix, so a, b, c is the first row.
    const double a = w[0], b = w[4], c = w[8];
    const double d = w[1], e = w[5], f = w[9];
    const double g = w[2], h = w[6], i = w[10];
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    // A placement flattened to a plane or line has no inverse. The zero matrix makes every normal
    // zero, which read_primitive keeps as zero instead of dividing by it.
    if (det == 0 || !std::isfinite(det)) return {};
    // Inverse transpose = cofactor matrix / det.
    const double k = 1.0 / det;
    // Stretching x by 2 gives det 2 and a first entry of 1 / 2, while the y and z entries stay 1.
    // Normals tilt away from the stretched axis and remain perpendicular to the surface.
    return {float((e * i - f * h) * k), float((f * g - d * i) * k), float((d * h - e * g) * k),
            float((c * h - b * i) * k), float((a * i - c * g) * k), float((b * g - a * h) * k),
            float((b * f - c * e) * k), float((c * d - a * f) * k), float((a * e - b * d) * k)};
}

// White, opaque, unless the material gives a four-element baseColorFactor. An element that is not
// a number leaves its own channel at 1.
std::array<float, 4> base_color(const Json& document, const Json& primitive) {
    std::array<float, 4> color{1, 1, 1, 1};
    const auto material = unsigned_at(primitive, "material");
    const Json& materials = array_of(document, "materials");
    if (!material || *material >= materials.size()) return color;
    const auto pbr = materials[*material].find("pbrMetallicRoughness");
    if (pbr == materials[*material].end()) return color;
    const auto factor = pbr->find("baseColorFactor");
    if (factor == pbr->end() || !factor->is_array() || factor->size() != 4) return color;
    for (std::size_t i = 0; i < 4; ++i)
        if ((*factor)[i].is_number()) color[i] = (*factor)[i].get<float>();
    return color;
}

// Bundles references for a single read_primitive call. It owns nothing, so everything it names
// must outlive it.
struct Primitive {
    const Json& document;
    const Buffers& buffers;
    const Matrix& world;
    const Json& json;
};

// Step by step as the loader reads one primitive; none when it is skipped.
std::expected<std::optional<Mesh>, std::string> read_primitive(const Primitive& p,
                                                               std::uint32_t express_id) {
    const Json* position = attribute(p.json, "POSITION");
    const auto positions = position ? view_of(p.document, p.buffers, *position) : std::nullopt;
    // Unusable positions are an error that ends the whole walk, while the accessor with zero
    // vertices below only skips this primitive.
    if (!positions || positions->components != 3) return std::unexpected(std::string(NO_POSITION));
    const std::size_t n = positions->count;
    if (n == 0) return std::optional<Mesh>();

    Mesh mesh;
    mesh.express_id = express_id;
    std::vector<std::array<double, 3>> world(n);
    for (std::size_t v = 0; v < n; ++v) {
        const auto w = apply(p.world, positions->component(v, 0), positions->component(v, 1),
                             positions->component(v, 2));
        // Turns glTF's Y-up axes into Z-up: (1, 2, 3) becomes (1, -3, 2). This is a rotation, so
        // it leaves the triangle winding alone.
        world[v] = {w[0], -w[2], w[1]};
    }
    // The first vertex becomes the origin and is subtracted in double precision before narrowing
    // to float. A model placed millions of units away keeps its fine detail that way.
    mesh.origin = world[0];
    mesh.positions.reserve(n * 3);
    for (const auto& w : world)
        for (int k = 0; k < 3; ++k) {
            const float c = static_cast<float>(w[k] - mesh.origin[k]);
            // This also catches a bad first vertex: infinity minus itself is NaN, so the origin
            // needs no test of its own.
            if (!std::isfinite(c)) return std::unexpected(std::string(NON_FINITE));
            mesh.positions.push_back(c);
        }

    const Json* normal = attribute(p.json, "NORMAL");
    // Normals are optional. If they are unreadable, not three-component or differ in number from
    // the positions, the mesh goes out with an empty normal list.
    if (const auto normals = normal ? view_of(p.document, p.buffers, *normal) : std::nullopt;
        normals && normals->components == 3 && normals->count == n) {
        const auto m = normal_matrix(p.world);
        mesh.normals.reserve(n * 3);
        for (std::size_t v = 0; v < n; ++v) {
            const float x = float(normals->component(v, 0)), y = float(normals->component(v, 1)),
                        z = float(normals->component(v, 2));
            float t[3] = {m[0] * x + m[1] * y + m[2] * z, m[3] * x + m[4] * y + m[5] * z,
                          m[6] * x + m[7] * y + m[8] * z};
            // The inverse transpose doesn't preserve length, so each normal is scaled back to 1.
            // Zero or non-finite results become a zero vector.
            const float length = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
            if (length > 0 && std::isfinite(length))
                for (float& c : t) c /= length;
            else
                t[0] = t[1] = t[2] = 0;
            // Same axis change as the positions, so glTF's up (0, 1, 0) becomes (0, 0, 1).
            mesh.normals.insert(mesh.normals.end(), {t[0], -t[2], t[1]});
        }
    }

    std::vector<std::uint32_t> indices;
    const auto index = p.json.find("indices");
    const auto index_view =
        index != p.json.end() ? view_of(p.document, p.buffers, *index) : std::nullopt;
    // Only unsigned scalar accessors serve as indices. Anything else, a missing accessor included,
    // takes the vertices in stored order.
    if (index_view && index_view->components == 1 && index_view->type != FLOAT &&
        index_view->type != BYTE && index_view->type != SHORT) {
        indices.reserve(index_view->count);
        for (std::size_t i = 0; i < index_view->count; ++i) {
            const double value = index_view->component(i, 0);
            // With n = 3 the largest accepted index is 2. Checking here means the triangles built
            // below refer only to existing vertices.
            if (value >= double(n)) return std::unexpected(std::string(INDEX_OUTSIDE));
            indices.push_back(static_cast<std::uint32_t>(value));
        }
    } else {
        indices.resize(n);
        for (std::size_t i = 0; i < n; ++i) indices[i] = static_cast<std::uint32_t>(i);
    }
    // Without a mode, glTF means 4, separate triangles.
    const int mode = member<int>(p.json, "mode", 4);
    mesh.indices = triangle_indices(mode, indices);
    // Points, lines and primitives too short for one triangle end here: skipped without an error,
    // though their express id is used up.
    if (mesh.indices.empty()) return std::optional<Mesh>();
    // A mirroring placement turns the faces inside out unless the winding turns with it.
    if (determinant3(p.world) < 0)
        for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3)
            std::swap(mesh.indices[t + 1], mesh.indices[t + 2]);

    mesh.color = base_color(p.document, p.json);
    const Json* color = attribute(p.json, "COLOR_0");
    if (const auto colors = color ? view_of(p.document, p.buffers, *color) : std::nullopt;
        colors && colors->count == n && (colors->components == 3 || colors->components == 4) &&
        (colors->type == FLOAT || colors->type == UNSIGNED_BYTE ||
         colors->type == UNSIGNED_SHORT)) {
        View c = *colors;
        c.normalized = c.type != FLOAT; // integer colours are always normalised
        mesh.vertex_colors.reserve(n * 4);
        for (std::size_t v = 0; v < n; ++v)
            for (std::size_t k = 0; k < 4; ++k) {
                // Three-component colours get an alpha of 1. The base colour is multiplied in, so
                // 0.5 under a base of 0.8 is stored as 0.4, and mesh.color is already part of the
                // vertex colours.
                const double value = k < c.components ? c.component(v, k) : 1.0;
                mesh.vertex_colors.push_back(static_cast<float>(value) * mesh.color[k]);
            }
    }
    return std::optional<Mesh>(std::move(mesh));
}

} // namespace

// The walk is computed in full first, so a hierarchy error is reported before anything is
// delivered. Later errors leave the meshes already handed to `deliver` with the caller.
std::expected<void, std::string> for_each_mesh(const Document& document, const Buffers& buffers,
                                               const Deliver& deliver) {
    auto placed = nodes(document.json);
    if (!placed) return std::unexpected(std::move(placed.error()));
    const Json& all_nodes = array_of(document.json, "nodes");
    const Json& meshes = array_of(document.json, "meshes");
    std::uint32_t express_id = 0;
    for (const PlacedNode& node : *placed) {
        const auto mesh_index = unsigned_at(all_nodes[node.node], "mesh");
        // A node without a usable mesh uses up no express id.
        if (!mesh_index || *mesh_index >= meshes.size()) continue;
        for (const Json& primitive : array_of(meshes[*mesh_index], "primitives")) {
            // Counted as the element list counts it, so that ids name the same primitive.
            if (!primitive.is_object()) {
                ++express_id;
                continue;
            }
            // The id is incremented before the read, so the first primitive gets 1 and a skipped
            // one leaves a gap. A mesh placed by two nodes is read twice, each time with new ids
            // and that node's transform.
            auto mesh =
                read_primitive({document.json, buffers, node.world, primitive}, ++express_id);
            if (!mesh) return std::unexpected(std::move(mesh.error()));
            if (!*mesh) continue;
            if (auto done = deliver(std::move(**mesh)); !done)
                return std::unexpected(std::move(done.error()));
        }
    }
    return {};
}

} // namespace quovix::native_glb
