/*
 * Turns planned records into glTF nodes and places them under root nodes that restore the model's
 * own frame. An Emitted says where a record's mesh goes, push_record_nodes appends the node or the
 * parent and child pair to the caller's vector, and SceneNodes::push collects the returned index.
 * SceneNodes::finish then appends the roots, so it has to run after the last record is pushed.
 * Nodes refer to each other by position in that one vector, so entries must not be reordered or
 * removed in between. Offsets are taken from the model centre, and scene_root adds the centre
 * back.
 */
#include "gltf/scene.hpp"

#include <cmath>
#include <utility>

#include "tessik/processing/frame_matrix.hpp"

namespace tessik::exporter::gltf {

namespace {

bool above_tolerance(const Vec3& v) {
    return std::fabs(v[0]) > 1e-9 || std::fabs(v[1]) > 1e-9 || std::fabs(v[2]) > 1e-9;
}

Vec3 minus(const Vec3& a, const Vec3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

} // namespace

Emitted translated_float(std::uint32_t mesh, const Vec3& origin, const Vec3& centre) {
    Emitted e;
    e.kind = EmittedKind::Translated;
    e.mesh = mesh;
    const Vec3 t = minus(origin, centre);
    // Origin and centre both at (5, 0, 0) leave the translation unset, which glTF reads as zero.
    if (above_tolerance(t)) e.translation = t;
    return e;
}

Emitted translated_quantized(std::uint32_t mesh, const Vec3& origin, const Vec3& centre,
                             const Vec3& quant_centre, const Vec3& half) {
    Emitted e;
    e.kind = EmittedKind::Translated;
    e.mesh = mesh;
    const Vec3 t = minus(origin, centre);
    // glTF scales before it translates, so a stored coordinate q lands at q * half + translation.
    // On one axis, origin 10, centre 4, quantisation centre 1.5 and half extent 2 give translation
    // 7.5, and a stored 1 lands at 9.5.
    e.translation = Vec3{t[0] + quant_centre[0], t[1] + quant_centre[1], t[2] + quant_centre[2]};
    e.scale = half;
    return e;
}

RootTransform scene_root(const Vec3& c, const processing::MeshFrame& frame) {
    // The matrix is in column order, so native element (i, j) is w[4 * j + i]. Y-up maps (x, y, z)
    // to (x, z, -y); applying that to both sides of the rotation picks native rows 0, 2 and minus
    // 1, and the columns likewise.
    const std::array<double, 16> w = frame.world_matrix();
    // The frame's rotation and translation seen in Y-up.
    const double r[3][3] = {{w[0], w[8], -w[4]}, {w[2], w[10], -w[6]}, {-w[1], -w[9], w[5]}};
    // A native translation of (10, 20, 5) becomes (10, 5, -20).
    const Vec3 t{w[12], w[14], -w[13]};
    RootTransform root;
    // The comparison is exact, so even a tiny rotation is written. The negated elements may be
    // -0.0, which still equals 0.0.
    const bool identity = r[0][0] == 1.0 && r[0][1] == 0.0 && r[0][2] == 0.0 && r[1][0] == 0.0 &&
                          r[1][1] == 1.0 && r[1][2] == 0.0 && r[2][0] == 0.0 && r[2][1] == 0.0 &&
                          r[2][2] == 1.0;
    if (!identity) {
        double x, y, z, qw;
        const double trace = r[0][0] + r[1][1] + r[2][2];
        // Each branch takes the root of a sum kept well above zero, so the divisions by s stay
        // stable. A quarter turn about Y has trace 1, s = 2.828 and y = qw = 0.7071. A half turn
        // about Y has trace -1 and takes the r[1][1] branch, where s = 4, y = 1 and the rest are
        // 0.
        if (trace > 0.0) {
            const double s = 2.0 * std::sqrt(trace + 1.0);
            qw = s / 4.0;
            x = (r[2][1] - r[1][2]) / s;
            y = (r[0][2] - r[2][0]) / s;
            z = (r[1][0] - r[0][1]) / s;
        } else if (r[0][0] > r[1][1] && r[0][0] > r[2][2]) {
            const double s = 2.0 * std::sqrt(1.0 + r[0][0] - r[1][1] - r[2][2]);
            x = s / 4.0;
            y = (r[0][1] + r[1][0]) / s;
            z = (r[0][2] + r[2][0]) / s;
            qw = (r[2][1] - r[1][2]) / s;
        } else if (r[1][1] > r[2][2]) {
            const double s = 2.0 * std::sqrt(1.0 + r[1][1] - r[0][0] - r[2][2]);
            y = s / 4.0;
            x = (r[0][1] + r[1][0]) / s;
            z = (r[1][2] + r[2][1]) / s;
            qw = (r[0][2] - r[2][0]) / s;
        } else {
            const double s = 2.0 * std::sqrt(1.0 + r[2][2] - r[0][0] - r[1][1]);
            z = s / 4.0;
            x = (r[0][2] + r[2][0]) / s;
            y = (r[1][2] + r[2][1]) / s;
            qw = (r[1][0] - r[0][1]) / s;
        }
        const double len = std::sqrt(x * x + y * y + z * z + qw * qw);
        // glTF needs a unit quaternion. A length near zero, infinite or NaN cannot be normalised,
        // so the identity is written instead.
        if (len < 1e-12 || !std::isfinite(len))
            root.rotation = std::array<float, 4>{0.0f, 0.0f, 0.0f, 1.0f};
        else
            root.rotation =
                std::array<float, 4>{static_cast<float>(x / len), static_cast<float>(y / len),
                                     static_cast<float>(z / len), static_cast<float>(qw / len)};
    }
    // Below the root a point p is stored as p - c. Rotating that and adding r * c + t gives r * p
    // + t, the point's place in the file's frame.
    Vec3 moved{};
    for (int i = 0; i < 3; ++i) moved[i] = r[i][0] * c[0] + r[i][1] * c[1] + r[i][2] * c[2] + t[i];
    if (above_tolerance(c) || above_tolerance(moved)) root.translation = moved;
    return root;
}

std::optional<NodeExtras> node_extras(bool write_extras, std::uint32_t express_id,
                                      std::string_view type_name,
                                      const std::optional<std::string>& global_id,
                                      const std::optional<std::string>& model_id) {
    if (!write_extras) return std::nullopt;
    return NodeExtras{express_id, std::string(type_name), global_id, model_id};
}

std::uint32_t push_occurrence_node(std::vector<Node>& nodes, std::uint32_t mesh,
                                   const std::array<float, 16>& matrix,
                                   const Vec3& dequant_translation, const Vec3& dequant_scale,
                                   std::optional<NodeExtras> extras) {
    Node child;
    child.mesh = mesh;
    child.translation = dequant_translation;
    child.scale = dequant_scale;
    child.extras = std::move(extras);
    // The child goes in first so that the parent can name its index. With 4 nodes present the
    // child is 4, the parent 5, and 5 is returned. Two nodes are needed because a glTF node may
    // not hold a matrix together with translation or scale.
    const auto child_index = static_cast<std::uint32_t>(nodes.size());
    nodes.push_back(std::move(child));
    Node parent;
    parent.children = std::vector<std::uint32_t>{child_index};
    parent.matrix = matrix;
    nodes.push_back(std::move(parent));
    return child_index + 1;
}

std::uint32_t push_record_nodes(std::vector<Node>& nodes, const Emitted& plan,
                                std::optional<NodeExtras> extras) {
    if (plan.kind == EmittedKind::OccurrenceDequantized)
        return push_occurrence_node(nodes, plan.mesh, plan.matrix, plan.dequant_translation,
                                    plan.dequant_scale, std::move(extras));
    Node node;
    node.mesh = plan.mesh;
    // Plain records take the else branch too: their translation and scale are unset, so the node
    // carries the mesh without a transform.
    if (plan.kind == EmittedKind::Occurrence) {
        node.matrix = plan.matrix;
    } else {
        node.translation = plan.translation;
        node.scale = plan.scale;
    }
    node.extras = std::move(extras);
    nodes.push_back(std::move(node));
    return static_cast<std::uint32_t>(nodes.size() - 1);
}

} // namespace tessik::exporter::gltf

namespace tessik::exporter::gltf::matrix {

namespace {

// These two are inverses: Y_UP takes (1, 2, 3) to (1, 3, -2), and Z_UP takes that back to (1, 2,
// 3).
constexpr RowMatrix Y_UP = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1};
constexpr RowMatrix Z_UP = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1};

RowMatrix translation(const Vec3& v) {
    return {1, 0, 0, v[0], 0, 1, 0, v[1], 0, 0, 1, v[2], 0, 0, 0, 1};
}

} // namespace

RowMatrix mul(const RowMatrix& a, const RowMatrix& b) {
    RowMatrix out{};
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k) {
            double sum = 0.0;
            for (int j = 0; j < 4; ++j) sum += a[4 * r + j] * b[4 * j + k];
            out[4 * r + k] = sum;
        }
    return out;
}

std::array<float, 16> occurrence_node_matrix_composed(const RowMatrix& occurrence,
                                                      const RowMatrix& group_inverse,
                                                      const processing::MeshFrame& frame,
                                                      const Vec3& origin, const Vec3& centre) {
    const RowMatrix a = mul(occurrence, group_inverse);
    const RowMatrix b = processing::native_to_baked(frame);
    const std::array<double, 16> column = frame.world_matrix();
    RowMatrix w{};
    // mul works in row order, so the column-order world matrix is transposed first.
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k) w[4 * r + k] = column[4 * k + r];
    const Vec3 minus_c{-centre[0], -centre[1], -centre[2]};
    // Factors are added on the right, so a vertex meets them in reverse: origin added, turned to
    // Z-up, through w to native, moved by a, back through b, turned to Y-up, centre removed.
    RowMatrix h = mul(translation(minus_c), Y_UP);
    h = mul(h, b);
    h = mul(h, a);
    h = mul(h, w);
    h = mul(h, Z_UP);
    h = mul(h, translation(origin));
    std::array<float, 16> out{};
    // Narrowing comes last so that large offsets cancel in double; near 500000 a float has steps
    // of 0.03125. The translation moves from h[3], h[7], h[11] to out[12], out[13], out[14].
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k) out[4 * k + r] = static_cast<float>(h[4 * r + k]);
    return out;
}

} // namespace tessik::exporter::gltf::matrix

namespace tessik::exporter::gltf::element_nodes {

namespace {

bool is_blank(std::string_view s) {
    return s.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

} // namespace

void SceneNodes::push(std::uint32_t node, std::uint32_t express_id,
                      const std::optional<std::string>& global_id) {
    if (!grouping_) {
        top_.push_back(node);
        return;
    }
    std::optional<std::string> name;
    // An empty or blank GlobalId counts as no name, and unnamed pushes of one element share a
    // group, since two empty optionals compare equal.
    if (global_id && !is_blank(*global_id)) name = *global_id;
    // One express id can own several groups, told apart by name: nodes 7, 8 and 9 pushed for #42
    // as A, B, A give A {7, 9} and B {8}. The map holds positions in groups_, which stay valid as
    // that vector grows.
    auto& registered = by_element_[express_id];
    for (std::size_t g : registered) {
        if (groups_[g].name == name) {
            groups_[g].children.push_back(node);
            return;
        }
    }
    registered.push_back(groups_.size());
    groups_.push_back(Group{std::move(name), {node}});
}

std::vector<std::uint32_t> SceneNodes::finish(std::vector<Node>& nodes,
                                              const RootTransform& root) && {
    std::vector<std::uint32_t> scene;
    const auto append = [&](std::optional<std::string> name, std::vector<std::uint32_t> children) {
        Node n;
        n.name = std::move(name);
        n.children = std::move(children);
        // Groups are siblings with no common parent, so each one needs the full root transform.
        n.translation = root.translation;
        n.rotation = root.rotation;
        scene.push_back(static_cast<std::uint32_t>(nodes.size()));
        nodes.push_back(std::move(n));
    };
    if (!grouping_) {
        if (!top_.empty()) append(std::nullopt, std::move(top_));
        return scene;
    }
    for (Group& g : groups_) append(std::move(g.name), std::move(g.children));
    return scene;
}

} // namespace tessik::exporter::gltf::element_nodes
