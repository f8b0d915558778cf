// The scene-graph walk, the primitive modes as triangles and the element list of a model.
#include "models/native_glb/gltf.hpp"

#include <cmath>

namespace quovix::native_glb {
namespace {

// Stored by columns, as multiply and local_matrix also assume: row r of column c sits at c * 4 +
// r, so a translation lies at 12, 13 and 14.
constexpr Matrix IDENTITY{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The product applies b first and then a, which is why nodes() passes the parent on the left and
// the local matrix on the right.
Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix c{};
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) sum += a[k * 4 + row] * b[col * 4 + k];
            c[col * 4 + row] = sum;
        }
    return c;
}

// `count` numbers of `node[key]` as single precision, or `fallback` when any is missing.
template <std::size_t N>
std::array<double, N> floats(const Json& node, const char* key, std::array<double, N> fallback) {
    // The array is taken whole or not at all: a wrong length or a single entry that is not a
    // number gives the complete fallback, so no half-read vector reaches local_matrix.
    const auto it = node.find(key);
    if (it == node.end() || !it->is_array() || it->size() != N) return fallback;
    std::array<double, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        if (!(*it)[i].is_number()) return fallback;
        // Going through float drops the digits that single precision cannot hold: 0.1 comes back
        // as about 0.100000001.
        out[i] = static_cast<double>(static_cast<float>((*it)[i].get<double>()));
    }
    return out;
}

// A matrix member wins by its presence alone. If it is malformed the node gets the identity, and
// its translation, rotation and scale are still ignored.
Matrix local_matrix(const Json& node) {
    if (node.contains("matrix")) return floats<16>(node, "matrix", IDENTITY);
    const auto t = floats<3>(node, "translation", {0, 0, 0});
    const auto q = floats<4>(node, "rotation", {0, 0, 0, 1});
    const auto s = floats<3>(node, "scale", {1, 1, 1});
    // Stored as x, y, z, w. A quarter turn about z has z = w = 0.7071, which makes the first
    // column (0, 1, 0) and the second (-1, 0, 0).
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    // Rotation columns of the unit quaternion, each scaled by its axis's scale: T * R * S.
    const double r[3][3] = {
        {1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)},
        {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)},
        {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)},
    };
    Matrix m = IDENTITY;
    for (int col = 0; col < 3; ++col)
        for (int row = 0; row < 3; ++row) m[col * 4 + row] = r[col][row] * s[col];
    m[12] = t[0];
    m[13] = t[1];
    m[14] = t[2];
    return m;
}

// Only a JSON integer parsed as unsigned counts, so -1, 1.0 and "1" are refused along with an
// index at or past size.
std::optional<std::size_t> index_in(const Json& value, std::size_t size) {
    if (!value.is_number_unsigned()) return std::nullopt;
    const auto i = value.get<std::uint64_t>();
    return i < size ? std::optional<std::size_t>(i) : std::nullopt;
}

// With a scene list the roots are the nodes that the chosen scene names, even if that leaves none.
// Without one they are the nodes that no node lists as a child.
std::vector<std::size_t> roots(const Json& document, const Json& all) {
    const std::size_t node_count = all.size();
    const auto scene_list = document.find("scenes");
    const Json* scenes =
        scene_list != document.end() && scene_list->is_array() ? &*scene_list : nullptr;
    std::vector<std::size_t> out;
    if (scenes && !scenes->empty()) {
        std::size_t chosen = 0;
        if (auto it = document.find("scene"); it != document.end())
            chosen = index_in(*it, scenes->size()).value_or(0);
        const Json& scene = (*scenes)[chosen];
        if (auto it = scene.find("nodes"); it != scene.end() && it->is_array())
            for (const Json& n : *it)
                if (auto i = index_in(n, node_count)) out.push_back(*i);
        return out;
    }
    std::vector<bool> child(node_count, false);
    for (const Json& node : all)
        if (auto it = node.find("children"); it != node.end() && it->is_array())
            for (const Json& c : *it)
                if (auto i = index_in(c, node_count)) child[*i] = true;
    for (std::size_t i = 0; i < node_count; ++i)
        if (!child[i]) out.push_back(i);
    return out;
}

} // namespace

// Walks depth first with its own stack, so deep nesting does not use up the call stack. A node
// listed by two parents is placed twice, once under each world matrix.
std::expected<std::vector<PlacedNode>, std::string> nodes(const Json& document) {
    const Json empty = Json::array();
    const auto it = document.find("nodes");
    const Json& all = it != document.end() && it->is_array() ? *it : empty;

    struct Entry {
        std::size_t node;
        Matrix parent;
        std::size_t depth;
    };
    std::vector<Entry> stack;
    for (std::size_t root : roots(document, all)) stack.push_back({root, IDENTITY, 0});
    std::vector<PlacedNode> placed;
    while (!stack.empty()) {
        const Entry entry = stack.back();
        stack.pop_back();
        // No visited set is kept, so these limits are what ends a cycle: each lap adds depth until
        // it passes MAX_NODE_DEPTH.
        if (entry.depth > MAX_NODE_DEPTH || placed.size() >= MAX_PLACED_NODES)
            return std::unexpected(std::string(HIERARCHY_TOO_DEEP));
        const Json& node = all[entry.node];
        if (!node.is_object()) continue;
        const Matrix world = multiply(entry.parent, local_matrix(node));
        // The last child pushed is the first popped: node 0 with children [1, 2] is placed as 0,
        // 2, 1.
        if (auto c = node.find("children"); c != node.end() && c->is_array())
            for (const Json& child : *c)
                if (auto i = index_in(child, all.size()))
                    stack.push_back({*i, world, entry.depth + 1});
        placed.push_back({entry.node, world});
    }
    return placed;
}

// Covers the upper-left 3 x 3 part and leaves the translation out. Scales of 2, 3 and 4 give 24;
// mirroring one axis makes the sign negative.
double determinant3(const Matrix& m) {
    return m[0] * (m[5] * m[10] - m[9] * m[6]) - m[4] * (m[1] * m[10] - m[9] * m[2]) +
           m[8] * (m[1] * m[6] - m[5] * m[2]);
}

std::vector<std::uint32_t> triangle_indices(int mode, std::span<const std::uint32_t> v) {
    std::vector<std::uint32_t> out;
    const std::size_t n = v.size();
    switch (mode) {
    case 4:
        // An incomplete last triple is dropped, so 7 indices give 2 triangles.
        out.assign(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n - n % 3));
        break;
    case 5:
        for (std::size_t i = 2; i < n; ++i) {
            // Winding alternates along a strip, so odd steps swap their first two corners to keep
            // the faces on one side. Indices 0, 1, 2, 3 give (0, 1, 2) and (2, 1, 3).
            if (i % 2 == 0)
                out.insert(out.end(), {v[i - 2], v[i - 1], v[i]});
            else
                out.insert(out.end(), {v[i - 1], v[i - 2], v[i]});
        }
        break;
    case 6:
        for (std::size_t i = 2; i < n; ++i) out.insert(out.end(), {v[0], v[i - 1], v[i]});
        break;
    // Modes without triangles give an empty list, not an error.
    default:
        break;
    }
    return out;
}

std::expected<Json, std::string> metadata(const std::filesystem::path& path) {
    auto document = open_document(path);
    if (!document) return std::unexpected(std::move(document.error()));
    if (auto checked = check_buffers(*document); !checked)
        return std::unexpected(std::move(checked.error()));
    auto placed = nodes(document->json);
    if (!placed) return std::unexpected(std::move(placed.error()));

    const Json& json = document->json;
    const Json empty = Json::array();
    const auto node_list = json.find("nodes");
    const Json& all_nodes = node_list != json.end() && node_list->is_array() ? *node_list : empty;
    const auto mesh_list = json.find("meshes");
    const Json& meshes = mesh_list != json.end() && mesh_list->is_array() ? *mesh_list : empty;
    Json entries = Json::array();
    for (const PlacedNode& p : *placed) {
        const Json& node = all_nodes[p.node];
        const auto m = node.find("mesh");
        if (m == node.end()) continue;
        // A value that is not an unsigned integer becomes meshes.size(), which the range test that
        // follows turns away.
        const auto mesh_index = m->is_number_unsigned() ? m->get<std::uint64_t>() : meshes.size();
        if (mesh_index >= meshes.size() || !meshes[mesh_index].is_object()) continue;
        const Json& mesh = meshes[mesh_index];
        const auto primitives = mesh.find("primitives");
        if (primitives == mesh.end() || !primitives->is_array()) continue;
        std::string name = "glTF mesh";
        if (auto n = node.find("name"); n != node.end() && n->is_string())
            name = n->get<std::string>();
        else if (auto mn = mesh.find("name"); mn != mesh.end() && mn->is_string())
            name = mn->get<std::string>();
        // One element per primitive, numbered from 1 across the whole model: a mesh of two
        // primitives placed by two nodes gives ids 1 to 4. The numbers follow the order of
        // nodes(), so a change to that walk renumbers the elements.
        for (std::size_t i = 0; i < primitives->size(); ++i) {
            Json entry = Json::object();
            entry["expressId"] = entries.size() + 1;
            entry["globalId"] = "";
            entry["hasGeometry"] = true;
            entry["name"] = name;
            entry["type"] = "IfcBuildingElementProxy";
            entries.push_back(std::move(entry));
        }
    }
    if (entries.empty()) return std::unexpected(std::string(NO_MESHES));
    return entries;
}

} // namespace quovix::native_glb
