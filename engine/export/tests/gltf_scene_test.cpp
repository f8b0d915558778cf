// The GLB scene graph: record nodes, the root or group nodes, their transforms and extras.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "gltf/scene.hpp"
#include "tessik/processing/frame_matrix.hpp"

namespace {

using namespace tessik::exporter;
using namespace tessik::exporter::gltf;
using tessik::processing::MeshFrame;

// The tests search this text for fragments, so they depend on key order and number formatting but
// not on the rest of the document.
std::string json_of(const Gltf& d) {
    const auto bytes = serialize(d);
    return std::string(bytes.begin(), bytes.end());
}

// Z-up to Y-up and back, applied to points directly rather than through matrices.
Vec3 to_yup(const Vec3& p) {
    // This and to_zup undo each other: (1, 2, 3) becomes (1, 3, -2), and to_zup brings that back
    // to (1, 2, 3).
    return {p[0], p[2], -p[1]};
}
Vec3 to_zup(const Vec3& p) {
    return {p[0], -p[2], p[1]};
}

// A site placement (column order) turning by `degrees` about the axis, then moving by `move`.
std::array<double, 16> site_turn(Vec3 axis, double degrees, Vec3 move = {0, 0, 0}) {
    // Builds the axis-angle rotation matrix. The axis may have any length except zero, since it is
    // divided by its length below; that lets the tests pass axes such as (1, 2, 3).
    const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a), t = 1 - c;
    const double n = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    const double x = axis[0] / n, y = axis[1] / n, z = axis[2] / n;
    const double r[3][3] = {{t * x * x + c, t * x * y - s * z, t * x * z + s * y},
                            {t * x * y + s * z, t * y * y + c, t * y * z - s * x},
                            {t * x * z - s * y, t * y * z + s * x, t * z * z + c}};
    std::array<double, 16> m{};
    // r is indexed by row then column, while the result stores columns one after another, so
    // r[1][0] lands in m[1] and r[0][1] in m[4].
    for (int col = 0; col < 3; ++col)
        for (int row = 0; row < 3; ++row) m[4 * col + row] = r[row][col];
    m[12] = move[0];
    m[13] = move[1];
    m[14] = move[2];
    m[15] = 1;
    return m;
}

// Without the translation, p is treated as a direction: only the 3x3 part acts, which is how the
// rotation is compared apart from the move.
Vec3 apply_column(const std::array<double, 16>& m, const Vec3& p, bool with_translation = true) {
    const double w = with_translation ? 1.0 : 0.0;
    return {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12] * w,
            m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13] * w,
            m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14] * w};
}

// Widening float to double is exact, so any error seen afterwards comes from the matrix under
// test.
Vec3 apply_column_f32(const std::array<float, 16>& m, const Vec3& p) {
    std::array<double, 16> d{};
    for (int i = 0; i < 16; ++i) d[i] = m[i];
    return apply_column(d, p);
}

// In row order the move sits at 3, 7 and 11. The bottom row is taken to be 0, 0, 0, 1 and is not
// read.
Vec3 apply_row(const RowMatrix& m, const Vec3& p) {
    return {m[0] * p[0] + m[1] * p[1] + m[2] * p[2] + m[3],
            m[4] * p[0] + m[5] * p[1] + m[6] * p[2] + m[7],
            m[8] * p[0] + m[9] * p[1] + m[10] * p[2] + m[11]};
}

// Rotates v by the unit quaternion (x, y, z, w).
Vec3 rotate(const std::array<float, 4>& q, const Vec3& v) {
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    const Vec3 u{x, y, z};
    const auto cross = [](const Vec3& a, const Vec3& b) {
        return Vec3{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                    a[0] * b[1] - a[1] * b[0]};
    };
    // Uses v + 2w(u × v) + 2u × (u × v), which is a pure rotation only for a unit quaternion. For
    // a quarter turn about z, with z = w = √½, the vector (1, 0, 0) gains (0, 1, 0) from the first
    // term and (-1, 0, 0) from the second, ending at (0, 1, 0).
    const Vec3 t = cross(u, v);
    const Vec3 t2{2 * t[0], 2 * t[1], 2 * t[2]};
    const Vec3 c = cross(u, t2);
    return {v[0] + w * t2[0] + c[0], v[1] + w * t2[1] + c[1], v[2] + w * t2[2] + c[2]};
}

// A tolerance of zero asks for exact equality, which the identity check relies on.
void expect_near(const Vec3& a, const Vec3& b, double tolerance, const std::string& what) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tolerance) << what << " axis " << i;
}

TEST(GltfScene, FlatOneMeshUnderOneRoot) {
    Gltf d;
    element_nodes::SceneNodes scene(false);
    Emitted plain;
    plain.kind = EmittedKind::Plain;
    const auto extras = node_extras(true, 12, "IfcWall", std::string("0abc"), std::nullopt);
    // The record's node goes into the list first, because the scene keeps only its index; finish
    // then appends the parent, here node 1 over child 0.
    scene.push(push_record_nodes(d.nodes, plain, extras), 12, std::string("0abc"));
    d.scene_nodes = std::move(scene).finish(d.nodes, scene_root({0, 0, 0}, MeshFrame{}));
    ASSERT_EQ(d.nodes.size(), 2u);
    EXPECT_EQ(d.scene_nodes, (std::vector<std::uint32_t>{1}));
    const std::string json = json_of(d);
    // The root shows just its children, since a zero centre without a frame needs no transform.
    // The absent model id leaves no key at all rather than a null.
    EXPECT_NE(
        json.find(
            R"("scenes":[{"nodes":[1]}],"nodes":[{"mesh":0,"extras":{"GlobalId":"0abc","expressId":12,"ifcType":"IfcWall"}},{"children":[0]}])"),
        std::string::npos)
        << json;
}

// With nothing pushed, neither the flat nor the grouped mode may leave a childless node behind.
TEST(GltfScene, EmptyFlatSceneAddsNoRoot) {
    std::vector<Node> nodes;
    EXPECT_TRUE(element_nodes::SceneNodes(false).finish(nodes, RootTransform{}).empty());
    EXPECT_TRUE(element_nodes::SceneNodes(true).finish(nodes, RootTransform{}).empty());
    EXPECT_TRUE(nodes.empty());
}

TEST(GltfScene, RecordTranslations) {
    struct Case {
        Vec3 origin;
        bool translated;
    };
    // The cases straddle the tolerance below which an offset counts as none: a difference of 1e-10
    // gives no translation, while 2e-9 gives one.
    const Vec3 centre{10, 0, -5};
    const Case cases[] = {{{10, 0, -5}, false},
                          {{10 + 1e-10, 0, -5}, false},
                          {{10, 2e-9, -5}, true},
                          {{12, 1, -5}, true}};
    for (const Case& c : cases) {
        const Emitted e = translated_float(4, c.origin, centre);
        EXPECT_EQ(e.kind, EmittedKind::Translated);
        EXPECT_EQ(e.mesh, 4u);
        EXPECT_EQ(e.translation.has_value(), c.translated) << c.origin[0] << "," << c.origin[1];
        EXPECT_FALSE(e.scale.has_value());
        // Quantised records always carry both, the offset including the quantisation centre.
        const Emitted q = translated_quantized(4, c.origin, centre, {1, 2, 3}, {0.5, 0, 2});
        // Both parts are needed even where the origin equals the centre, because the node must
        // still undo the quantisation. There the translation is just (1, 2, 3); for the last case
        // it is (2 + 1, 1 + 2, 0 + 3). The zero in the scale is passed through unchanged.
        ASSERT_TRUE(q.translation && q.scale);
        expect_near(
            *q.translation,
            {c.origin[0] - centre[0] + 1, c.origin[1] - centre[1] + 2, c.origin[2] - centre[2] + 3},
            1e-12, "quantised translation");
        EXPECT_EQ(*q.scale, (Vec3{0.5, 0, 2}));
    }
    const Emitted moved = translated_float(0, {12, 1, -5}, centre);
    EXPECT_EQ(*moved.translation, (Vec3{2, 1, 0}));
}

TEST(GltfScene, QuantisedOccurrenceIsAParentAndAChild) {
    Gltf d;
    // Three existing nodes make the new indices distinguishable: the child becomes 3 and its
    // parent 4.
    d.nodes.resize(3); // earlier records
    Emitted e;
    e.kind = EmittedKind::OccurrenceDequantized;
    e.mesh = 2;
    // Column order, so the move (4, 5, 6) sits at positions 12 to 14.
    e.matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1};
    e.dequant_translation = {0.5, 1, 1.5};
    e.dequant_scale = {2, 3, 4};
    const std::uint32_t top = push_record_nodes(
        d.nodes, e, node_extras(true, 9, "IfcDoor", std::nullopt, std::string("house")));
    // The parent's index is returned, since that is the node the scene has to hang under a root or
    // group. Two nodes are needed because glTF does not allow a matrix beside a translation or
    // scale on the same node.
    EXPECT_EQ(top, 4u);
    ASSERT_EQ(d.nodes.size(), 5u);
    const std::string json = json_of(d);
    EXPECT_NE(
        json.find(
            R"({"mesh":2,"translation":[0.5,1.0,1.5],"scale":[2.0,3.0,4.0],"extras":{"expressId":9,"ifcType":"IfcDoor","modelId":"house"}},)"
            R"({"children":[3],"matrix":[1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,4.0,5.0,6.0,1.0]}])"),
        std::string::npos)
        << json;

    // In float mode the matrix sits on the mesh node itself, with the extras.
    e.kind = EmittedKind::Occurrence;
    // The dequantisation values are still set in e, so their absence from the node shows that the
    // kind decides what is written, not which fields are filled.
    const std::uint32_t single = push_record_nodes(d.nodes, e, std::nullopt);
    EXPECT_EQ(single, 5u);
    EXPECT_EQ(d.nodes[5].matrix, e.matrix);
    EXPECT_EQ(d.nodes[5].mesh, 2u);
    EXPECT_FALSE(d.nodes[5].translation || d.nodes[5].scale || d.nodes[5].children ||
                 d.nodes[5].extras);
}

TEST(GltfScene, NodeExtras) {
    // The flag wins over the data: no extras come out even though each value is given.
    EXPECT_FALSE(node_extras(false, 1, "IfcWall", std::string("g"), std::string("m")));
    // The quote inside the GlobalId must be escaped in the JSON, or it would end the string early.
    const auto all = node_extras(true, 1, "IfcWall", std::string("a\"b"), std::string("m"));
    ASSERT_TRUE(all);
    Gltf d;
    Node n;
    n.extras = all;
    d.nodes.push_back(n);
    EXPECT_NE(
        json_of(d).find(
            R"({"extras":{"GlobalId":"a\"b","expressId":1,"ifcType":"IfcWall","modelId":"m"}})"),
        std::string::npos);
}

TEST(GltfScene, RootWithoutFrame) {
    struct Case {
        Vec3 centre;
        std::optional<Vec3> translation;
    };
    // A centre within the tolerance gives no translation rather than one of nearly zero, so the
    // root stays free of a needless transform.
    const Case cases[] = {
        {{0, 0, 0}, std::nullopt}, {{1e-10, -1e-10, 0}, std::nullopt}, {{1, 2, 3}, Vec3{1, 2, 3}}};
    for (const Case& c : cases) {
        const RootTransform root = scene_root(c.centre, MeshFrame{});
        EXPECT_EQ(root.translation, c.translation);
        EXPECT_FALSE(root.rotation);
    }
    // A pure offset frame never gives a rotation, however far it moves.
    const MeshFrame far = MeshFrame::from_parts(false, {4e6, 5e6, 30}, std::nullopt);
    ASSERT_EQ(far.kind(), 1u);
    const RootTransform root = scene_root({1, 2, 3}, far);
    EXPECT_FALSE(root.rotation);
    ASSERT_TRUE(root.translation);
    // The offset is in Z-up and the centre already in Y-up, so only the offset is turned, to (4e6,
    // 30, -5e6), before the two are added.
    EXPECT_EQ(*root.translation, (Vec3{4e6 + 1, 30 + 2, -5e6 + 3}));
}

// The root turns and moves the re-centred Y-up scene as the model frame does in Z-up: each
// quaternion branch is reached by one of these turns.
TEST(GltfScene, RootRestoresARotatedFrame) {
    struct Case {
        Vec3 axis;
        double degrees;
    };
    // At 180 degrees w is zero and the matrix trace is -1, so the quaternion has to be worked out
    // from its largest axis component instead. In Y-up the three half turns about single axes run
    // about x, -z and y, which makes each component the largest once. The mixed axes check the
    // signs and the smaller components.
    const Case cases[] = {{{0, 0, 1}, 90},  {{0, 0, 1}, -30}, {{1, 0, 0}, 180}, {{0, 1, 0}, 180},
                          {{0, 0, 1}, 180}, {{1, 1, 0}, 180}, {{1, 2, 3}, 200}, {{0, 1, 1}, 170}};
    const Vec3 offset{100, -200, 7};
    const Vec3 centre{1.5, -2, 4};
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.degrees) + " about " + std::to_string(c.axis[0]) +
                                 "," + std::to_string(c.axis[1]) + "," + std::to_string(c.axis[2]);
        const auto site = site_turn(c.axis, c.degrees);
        const MeshFrame frame = MeshFrame::from_parts(false, offset, std::span<const double>(site));
        ASSERT_EQ(frame.kind(), 0u) << what;
        const RootTransform root = scene_root(centre, frame);
        ASSERT_TRUE(root.rotation && root.translation) << what;
        const auto& q = *root.rotation;
        EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0, 1e-6) << what;
        const auto world = frame.world_matrix();
        // Turned vectors are compared instead of quaternion components, because q and -q describe
        // the same rotation. The three unit vectors pin down the whole turn. World is applied
        // without its move, as the quaternion carries none.
        for (const Vec3& v : {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}, Vec3{0.3, -0.7, 2}}) {
            const Vec3 expected = to_yup(apply_column(world, to_zup(v), false));
            expect_near(rotate(q, v), expected, 1e-6, what);
        }
        // The scene was re-centred, so the root must put its zero point where the frame sends the
        // centre. That point goes through the turn as well as the offset; adding the centre to the
        // offset unturned would misplace the model.
        expect_near(*root.translation, to_yup(apply_column(world, to_zup(centre))), 1e-9, what);
    }
}

TEST(GltfScene, NativeToBakedOfAFrame) {
    const Vec3 p{3, -4, 5};
    // No frame: the identity; an offset frame: a shift back by the offset.
    expect_near(apply_row(tessik::processing::native_to_baked(MeshFrame{}), p), p, 0, "none");
    // The offset is subtracted: (3 - 10, -4 - 20, 5 - 30).
    const MeshFrame shift = MeshFrame::from_parts(false, {10, 20, 30}, std::nullopt);
    expect_near(apply_row(tessik::processing::native_to_baked(shift), p), {-7, -24, -25}, 1e-12,
                "offset");
    // A turned site: the offset removed, then the turn undone.
    const auto site = site_turn({0, 0, 1}, 90);
    const MeshFrame turned =
        MeshFrame::from_parts(false, {10, 20, 30}, std::span<const double>(site));
    // Removing the offset first leaves (-7, -24, -25); undoing a quarter turn about z maps (x, y)
    // to (y, -x), giving (-24, 7). Swapping the two steps would give another point.
    expect_near(apply_row(tessik::processing::native_to_baked(turned), p), {-24, 7, -25}, 1e-12,
                "turned");
}

TEST(GltfScene, OccurrenceMatrixComposesInOrder) {
    // M turns a quarter about z and moves by (5, 0, 0), Z-up, row order.
    const RowMatrix occurrence = {0, -1, 0, 5, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The group inverse moves by (0, 0, -1).
    const RowMatrix group_inverse = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -1, 0, 0, 0, 1};
    const Vec3 origin{1, 2, 3};   // Y-up
    const Vec3 centre{0.5, 0, 0}; // Y-up
    const auto site = site_turn({0, 0, 1}, 30);
    // No frame, an offset alone and an offset with a turn: the last shows up a wrong order that
    // the simpler frames could let pass.
    const MeshFrame frames[] = {
        MeshFrame{}, MeshFrame::from_parts(false, {10, 20, 30}, std::nullopt),
        MeshFrame::from_parts(false, {10, 20, 30}, std::span<const double>(site))};
    for (const MeshFrame& frame : frames) {
        const auto m = matrix::occurrence_node_matrix_composed(occurrence, group_inverse, frame,
                                                               origin, centre);
        // The result is in column order, so these four are the bottom row of an affine matrix.
        // They are compared exactly, because a stray value there would make the node matrix
        // something other than an affine transform.
        EXPECT_EQ(m[3], 0.0f);
        EXPECT_EQ(m[7], 0.0f);
        EXPECT_EQ(m[11], 0.0f);
        EXPECT_EQ(m[15], 1.0f);
        const auto baked = tessik::processing::native_to_baked(frame);
        const auto world = frame.world_matrix();
        // The zero point tests the move alone; the other two add the columns of the turn.
        for (const Vec3& p : {Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 2, -1}}) {
            // Point by point: into Z-up at the representative's origin, to native, through the
            // group inverse and the occurrence, back to delivered, to Y-up, re-centred.
            Vec3 q = to_zup({p[0] + origin[0], p[1] + origin[1], p[2] + origin[2]});
            // World takes delivered coordinates to native ones, where the group inverse and the
            // occurrence apply; the baked matrix later takes the result back.
            q = apply_column(world, q);
            q = apply_row(group_inverse, q);
            q = apply_row(occurrence, q);
            q = apply_row(baked, q);
            q = to_yup(q);
            const Vec3 expected{q[0] - centre[0], q[1] - centre[1], q[2] - centre[2]};
            // The node matrix is in float while the expected point is computed in double, hence
            // the wider tolerance.
            expect_near(apply_column_f32(m, p), expected, 1e-4,
                        "frame kind " + std::to_string(frame.kind()));
        }
    }
    // Without a frame, by hand: the origin (1, 2, 3) is (1, -3, 2) in Z-up, (1, -3, 1) after the
    // group inverse, (8, 1, 1) after the occurrence, (8, 1, -1) in Y-up, minus c.
    const auto plain = matrix::occurrence_node_matrix_composed(occurrence, group_inverse,
                                                               MeshFrame{}, origin, centre);
    // The centre takes off 0.5 in x only: 8 - 0.5 = 7.5, while y and z stay at 1 and -1.
    EXPECT_EQ(plain[12], 7.5f);
    EXPECT_EQ(plain[13], 1.0f);
    EXPECT_EQ(plain[14], -1.0f);
}

TEST(GltfScene, GroupsByElementAndGlobalId) {
    // The six record nodes exist beforehand, so the groups are appended from index 6 on.
    std::vector<Node> nodes(6);
    element_nodes::SceneNodes scene(true);
    scene.push(0, 7, std::string("2abc"));
    scene.push(1, 7, std::string("2abc")); // same element and GlobalId: same group
    scene.push(2, 7, std::string("  "));   // blank: a group without a name
    scene.push(3, 7, std::nullopt);        // no GlobalId: the same unnamed group
    scene.push(4, 7, std::string("3xyz")); // another GlobalId of the element: a new group
    scene.push(5, 8, std::string("2abc")); // the same text on another element: its own group
    RootTransform root;
    // A translation and a rotation are both set so that copying either one onto the groups can be
    // checked. The rotation is the identity, yet it must still appear because it is present.
    root.translation = Vec3{1, 2, 3};
    root.rotation = std::array<float, 4>{0, 0, 0, 1};
    const auto top = std::move(scene).finish(nodes, root);
    // Groups come out in the order their keys were first pushed. They are the scene's top nodes
    // themselves, with no common root above them, which is why each has to carry the root
    // transform.
    EXPECT_EQ(top, (std::vector<std::uint32_t>{6, 7, 8, 9}));
    ASSERT_EQ(nodes.size(), 10u);
    struct Expect {
        std::optional<std::string> name;
        std::vector<std::uint32_t> children;
    };
    const Expect expected[] = {
        {"2abc", {0, 1}}, {std::nullopt, {2, 3}}, {"3xyz", {4}}, {"2abc", {5}}};
    for (std::size_t i = 0; i < 4; ++i) {
        const Node& g = nodes[6 + i];
        EXPECT_EQ(g.name, expected[i].name) << i;
        EXPECT_EQ(g.children, expected[i].children) << i;
        EXPECT_EQ(g.translation, root.translation) << i;
        EXPECT_EQ(g.rotation, root.rotation) << i;
        // A group only gathers and places its children; meshes and extras belong to the record
        // nodes beneath it.
        EXPECT_FALSE(g.mesh || g.extras || g.matrix) << i;
    }
    // The name keeps the GlobalId untrimmed.
    std::vector<Node> more;
    element_nodes::SceneNodes padded(true);
    padded.push(0, 1, std::string(" 2abc "));
    std::move(padded).finish(more, RootTransform{});
    // Whitespace matters only in deciding whether a GlobalId is blank; a padded one that has text
    // is written as it came.
    EXPECT_EQ(more.back().name, std::optional<std::string>(" 2abc "));
}

} // namespace
