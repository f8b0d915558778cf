/*
 * Checks the glTF reader from file bytes to finished meshes, mostly by building a small model with
 * Builder, writing it through a Folder and reading it back. Two paths over the same file are
 * compared: metadata gives the element list, while meshes_of opens the document, loads its buffers
 * and walks the primitives. Both must number primitives alike and refuse the bad files given to
 * expect_refused with the same text, so an entry in the list can be matched to its mesh by id. The
 * scene and primitive tests call the inner steps directly on JSON or index lists, without a file.
 * The last test follows the count and the refusal into the open queue.
 */
#include "models/native_files/open_queue.hpp"
#include "models/native_glb/gltf.hpp"
#include "../support/native_glb_support.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace quovix::native_glb {
namespace {

using glb_test::Builder;
using glb_test::Folder;
namespace fs = std::filesystem;

// A success becomes a marker text, because calling error() on a result that holds a value is
// undefined. A wrongly accepted file then shows up as "(succeeded)" in the failed comparison.
std::string error_of(const std::expected<Json, std::string>& r) {
    return r ? std::string("(succeeded)") : r.error();
}

// The meshes of the model at `path`, or the first error on the way.
std::expected<std::vector<Mesh>, std::string> meshes_of(const fs::path& path) {
    // The order is fixed: the buffers are loaded from the opened document, and the mesh walk needs
    // both. The first stage that fails ends the read with its own text.
    auto document = open_document(path);
    if (!document) return std::unexpected(document.error());
    auto buffers = load_buffers(*document);
    if (!buffers) return std::unexpected(buffers.error());
    std::vector<Mesh> out;
    // The callback takes each mesh by move and reports success, so an error in done comes from the
    // reader itself. Meshes collected before such an error are dropped with out.
    auto done =
        for_each_mesh(*document, *buffers, [&](Mesh&& m) -> std::expected<void, std::string> {
            out.push_back(std::move(m));
            return {};
        });
    if (!done) return std::unexpected(done.error());
    return out;
}

// Both readers, the element list and the loader's, give the same refusal.
void expect_refused(const fs::path& path, const std::string& error) {
    EXPECT_EQ(error_of(metadata(path)), error) << path;
    // A failed ASSERT here leaves only this helper, not the calling test, so a loop over cases
    // still goes on to the next one.
    auto meshes = meshes_of(path);
    ASSERT_FALSE(meshes) << path;
    EXPECT_EQ(meshes.error(), error) << path;
}

// Overwrites four bytes in little-endian order, as GLB stores its integers: 0x01020304 becomes 04
// 03 02 01. The range is not checked, so at + 4 must not pass the end of bytes.
void put32_at(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST(NativeGlbPath, ExtensionsAreComparedWithoutCase) {
    // A file named just ".glb" counts as having no extension, as std::filesystem treats a leading
    // dot, and "/m/glb" has no dot at all. The \xff case holds a byte that is not valid UTF-8,
    // which must give false rather than an exception.
    const std::pair<const char*, bool> cases[] = {
        {"/m/chair.GLB", true},      {"/m/chair.GlTf", true},  {"chair.glb", true},
        {"/m/chair.glb.bak", false}, {"/m/glb", false},        {"/m/.glb", false},
        {"/m/chair.ifc", false},     {"/m/chair.\xff", false},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(is_path(path), expected) << path;
}

TEST(NativeGlbContainer, DamagedContainersAreRefusedWithTheirText) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing; a damage
        // function that needs outside data would not convert to it.
        void (*damage)(std::vector<std::uint8_t>&);
        std::string_view error;
    };
    // Offsets used here: the version is at 4, the total length at 8, the JSON chunk's length at 12
    // and its type at 16, and the JSON text starts at 20.
    const Case cases[] = {
        {"length one short",
         [](auto& b) { put32_at(b, 8, static_cast<std::uint32_t>(b.size() - 1)); },
         INVALID_GLB_HEADER},
        {"length -1", [](auto& b) { put32_at(b, 8, 0xFFFFFFFFu); }, INVALID_GLB_HEADER},
        {"version 1", [](auto& b) { put32_at(b, 4, 1); }, INVALID_GLB_HEADER},
        {"JSON chunk type", [](auto& b) { b[16] = 'X'; }, INVALID_JSON_CHUNK},
        {"JSON chunk past the end",
         [](auto& b) { put32_at(b, 12, static_cast<std::uint32_t>(b.size())); },
         INVALID_JSON_CHUNK},
        {"binary chunk type",
         [](auto& b) {
             // The binary chunk's place depends on the JSON length, so it is read back from the
             // file first. With 100 bytes of JSON the binary length is at 120 and its type at 124,
             // which is 20 + json + 4.
             const std::uint32_t json = b[12] | b[13] << 8 | b[14] << 16 | b[15] << 24;
             b[20 + json + 4] = 'X';
         },
         INVALID_BINARY_CHUNK},
        {"binary chunk past the end",
         [](auto& b) {
             const std::uint32_t json = b[12] | b[13] << 8 | b[14] << 16 | b[15] << 24;
             // The size of the whole file cannot fit in what is left after the headers and the
             // JSON, so this length runs past the end whatever the model holds.
             put32_at(b, 20 + json, static_cast<std::uint32_t>(b.size()));
         },
         INVALID_BINARY_CHUNK},
    };
    Folder folder;
    for (const Case& c : cases) {
        // Each case starts from fresh bytes; otherwise an earlier damage would remain and its
        // error would hide the one being tested.
        std::vector<std::uint8_t> bytes = glb_test::box().glb();
        c.damage(bytes);
        expect_refused(folder.write("box.glb", bytes), std::string(c.error));
    }
    // Shorter than a header: the read's own error.
    EXPECT_NE(error_of(metadata(folder.write("short.glb", std::string("glTF\x02")))),
              "(succeeded)");
}

TEST(NativeGlbContainer, ABufferWithoutUriNeedsTheBinaryChunkInFull) {
    Folder folder;
    expect_refused(folder.write("nobin.glb", glb_test::box().glb(false)),
                   std::string(BINARY_BUFFER_MISSING));
    Builder longer = glb_test::box();
    // Chunks are padded to a multiple of four, which adds three bytes at most. Eight more than the
    // real data can therefore not be met by padding.
    longer.buffer(std::nullopt, longer.bin.size() + 8); // the padded chunk still falls short
    expect_refused(folder.write("short.glb", longer.glb()), std::string(TRUNCATED_BUFFER));
    // Two buffers cannot share the one chunk.
    Builder twice = glb_test::box();
    // Neither buffer has a URI, and four bytes each would fit in the chunk, so the refusal is
    // about the second claim on it and not about size.
    twice.doc["buffers"] = Json::array({{{"byteLength", 4}}, {{"byteLength", 4}}});
    auto doc = open_document(folder.write("twice.glb", twice.glb()));
    // Opening must succeed first, which pins the refusal to load_buffers.
    ASSERT_TRUE(doc) << doc.error();
    auto buffers = load_buffers(*doc);
    ASSERT_FALSE(buffers);
    EXPECT_EQ(buffers.error(), BINARY_BUFFER_MISSING);
}

TEST(NativeGlbBuffers, EmbeddedExternalAndBinaryBuffersAllRead) {
    Folder folder;
    Builder b = glb_test::box();
    const fs::path glb = folder.write("box.glb", b.glb());
    const fs::path embedded = folder.write("embedded.gltf", glb_test::box().embedded());
    // The name on disk has a space while the URI below says %20, so the external case passes only
    // if the reader decodes the escape before it opens the file.
    folder.write("box data.bin", b.bin);
    Builder external = glb_test::box();
    external.buffer("box%20data.bin");
    const fs::path separate = folder.write("external.gltf", external.doc.dump());
    for (const fs::path& path : {glb, embedded, separate}) {
        auto meshes = meshes_of(path);
        ASSERT_TRUE(meshes) << path << ": " << meshes.error();
        ASSERT_EQ(meshes->size(), 1u) << path;
        // Positions are a flat list of x, y, z: 24 floats are the box's 8 corners, and 36 indices
        // are its 12 triangles.
        EXPECT_EQ((*meshes)[0].positions.size(), 24u) << path;
        EXPECT_EQ((*meshes)[0].indices.size(), 36u) << path;
        auto entries = metadata(path);
        ASSERT_TRUE(entries) << path << ": " << entries.error();
        EXPECT_EQ(entries->size(), 1u) << path;
    }
}

TEST(NativeGlbBuffers, BufferSourcesAreRefusedWithTheirText) {
    Folder folder;
    // The model gets a subfolder of its own, so that files beside that subfolder are outside for
    // the reader yet still within this test's Folder.
    const fs::path model_folder = folder.root() / "model";
    fs::create_directories(model_folder / "sub");
    const Builder box = glb_test::box();
    folder.write("model/box.bin", box.bin);
    folder.write("outside.bin", box.bin);
    folder.write("model/short.bin", std::vector<std::uint8_t>(box.bin.begin(), box.bin.end() - 1));
    // Both links have paths that look as if they stay in the model's folder. Only resolving them
    // shows that the target is outside, so a check on the URI's text alone would let them through.
    fs::create_symlink(folder.root() / "outside.bin", model_folder / "link.bin");
    fs::create_directory_symlink(folder.root(), model_folder / "up");
    const std::string outside = std::string(OUTSIDE_FOLDER);
    // Refusals for the folder rule and for irregular files quote the URI as the model wrote it:
    // the %2E%2E case expects the escapes back, not the decoded dots.
    const std::pair<std::string, std::string> cases[] = {
        {"https://example.invalid/box.bin", std::string(REMOTE_BUFFER)},
        {"ftp://host/box.bin", std::string(REMOTE_BUFFER)},
        {"short.bin", std::string(TRUNCATED_BUFFER)},
        {"data:application/octet-stream;base64," +
             glb_test::base64(std::vector<std::uint8_t>(box.bin.begin(), box.bin.end() - 1)),
         std::string(TRUNCATED_BUFFER)},
        {"../outside.bin", outside + "../outside.bin"},
        {"sub/../../outside.bin", outside + "sub/../../outside.bin"},
        {"%2E%2E/outside.bin", outside + "%2E%2E/outside.bin"},
        {(folder.root() / "outside.bin").string(),
         outside + (folder.root() / "outside.bin").string()},
        {"link.bin", outside + "link.bin"},
        {"up/outside.bin", outside + "up/outside.bin"},
        {"sub", std::string(NOT_REGULAR) + "sub"},
    };
    for (const auto& [uri, error] : cases) {
        Builder b = glb_test::box();
        // The declared length is the full size in each case, so the sources that are one byte
        // short fail on length and the others on where they point.
        b.buffer(uri, box.bin.size());
        expect_refused(folder.write("model/box.gltf", b.doc.dump()), error);
    }
    // Missing files, bad escapes and bad base64 give their reader's text, naming what failed.
    for (const std::string uri : {"missing.bin", "bad%zzescape.bin", "%FF.bin",
                                  "data:application/octet-stream;base64,@@@@"}) {
        Builder b = glb_test::box();
        b.buffer(uri, box.bin.size());
        const std::string error = error_of(metadata(folder.write("model/box.gltf", b.doc.dump())));
        EXPECT_NE(error, "(succeeded)") << uri;
        // Only the missing file has part of its message checked; for the other three, any refusal
        // will do.
        if (uri == "missing.bin") {
            EXPECT_NE(error.find("missing.bin"), std::string::npos) << error;
        }
    }
}

TEST(NativeGlbBuffers, ImagesOutsideTheFolderAndOddModelFilesAreRefused) {
    Folder folder;
    Builder b = glb_test::box();
    b.doc["images"] = Json::array({{{"uri", "../texture.png"}}});
    // The image's path is judged even though its content is not needed, and the mesh read refuses
    // it as well as the element list.
    expect_refused(folder.write("m/box.glb", b.glb()),
                   std::string(OUTSIDE_FOLDER) + "../texture.png");
    // An image in the folder is fine even when absent: images are not read here.
    b.doc["images"] =
        Json::array({{{"uri", "texture.png"}}, {{"uri", "data:image/png;base64,AAAA"}}});
    EXPECT_TRUE(metadata(folder.write("m/box.glb", b.glb())));

    // A directory can carry the right extension, so the name alone does not decide whether the
    // path is a model file.
    fs::create_directories(folder.root() / "dir.glb");
    EXPECT_EQ(error_of(metadata(folder.root() / "dir.glb")),
              std::string(NOT_REGULAR) + (folder.root() / "dir.glb").string());
    EXPECT_NE(error_of(metadata(folder.root() / "absent.glb")).find("absent.glb"),
              std::string::npos);
    EXPECT_NE(error_of(metadata(folder.write("broken.gltf", std::string("{\"asset\":")))),
              "(succeeded)");
}

TEST(NativeGlbScene, TheWalkIsDepthFirstLastRootAndLastChildFirst) {
    // Roots 0 and 3; node 0 has children 1 and 2.
    const Json doc = Json::parse(R"({"nodes":[{"children":[1,2]},{},{},{}],
        "scenes":[{"nodes":[3]},{"nodes":[0,3]}],"scene":1})");
    auto placed = nodes(doc);
    ASSERT_TRUE(placed) << placed.error();
    std::vector<std::size_t> order;
    for (const auto& p : *placed) order.push_back(p.node);
    // This is the order a stack gives: 0 and 3 are pushed and 3 comes off first, then 0 pushes 1
    // and 2 and 2 comes off before 1. Element ids follow this order, so changing the walk would
    // renumber the elements.
    EXPECT_EQ(order, (std::vector<std::size_t>{3, 0, 2, 1}));

    // Without scenes the roots are the nodes nobody lists as a child.
    const Json sceneless = Json::parse(R"({"nodes":[{},{"children":[0]},{}]})");
    placed = nodes(sceneless);
    ASSERT_TRUE(placed) << placed.error();
    order.clear();
    for (const auto& p : *placed) order.push_back(p.node);
    // Node 1 lists node 0, which leaves 1 and 2 as roots. The last root comes first, then 1 and
    // its child 0.
    EXPECT_EQ(order, (std::vector<std::size_t>{2, 1, 0}));
}

TEST(NativeGlbScene, WorldMatricesComposeParentTimesLocal) {
    // The parent moves by (1, 2, 3) and turns 90 degrees about Z; the child moves by (1, 0, 0)
    // and doubles its size.
    const double h = std::sqrt(0.5);
    Json doc = Json::parse(R"({"nodes":[{"translation":[1,2,3],"children":[1]},
        {"translation":[1,0,0],"scale":[2,2,2]}]})");
    // glTF stores a rotation as the quaternion x, y, z, w. A 90 degree turn uses the half angle,
    // and the sine and cosine of 45 degrees are both the square root of 0.5.
    doc["nodes"][0]["rotation"] = Json::array({0, 0, h, h});
    auto placed = nodes(doc);
    ASSERT_TRUE(placed) << placed.error();
    ASSERT_EQ(placed->size(), 2u);
    // A node comes before its children.
    EXPECT_EQ((*placed)[0].node, 0u);
    EXPECT_EQ((*placed)[1].node, 1u);
    // The matrix is stored column by column: elements 0 to 2 are the x axis and 12 to 14 the
    // translation.
    const Matrix& child = (*placed)[1].world;
    // The child's origin lands at parent (1, 2, 3) + Rz(90)(1, 0, 0) = (1, 3, 3).
    EXPECT_NEAR(child[12], 1, 1e-6);
    EXPECT_NEAR(child[13], 3, 1e-6);
    EXPECT_NEAR(child[14], 3, 1e-6);
    // Its x axis points along world y, twice as long.
    EXPECT_NEAR(child[0], 0, 1e-6);
    EXPECT_NEAR(child[1], 2, 1e-6);
    // Doubling all three axes multiplies volume by 2 * 2 * 2 = 8; the parent's turn and the moves
    // do not change it.
    EXPECT_NEAR(determinant3(child), 8, 1e-5);
    // A given matrix wins over TRS.
    doc = Json{{"nodes",
                {{{"matrix", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1}},
                  {"translation", {9, 9, 9}}}}}};
    placed = nodes(doc);
    ASSERT_TRUE(placed);
    // 5 comes from the matrix; 9 would mean that the translation had been used.
    EXPECT_EQ((*placed)[0].world[12], 5);
}

TEST(NativeGlbScene, CyclesAndDeepChainsAreRefused) {
    // The limit is tested from both sides: 513 nested nodes pass, and 514 are refused below.
    const auto deepest = nodes(glb_test::chain(513).doc);
    ASSERT_TRUE(deepest) << "513 levels are allowed";
    EXPECT_EQ(deepest->size(), 513u);
    // A cycle has no end of its own, so it is refused with the same text as a chain that is too
    // deep.
    const std::pair<Json, const char*> cases[] = {
        {glb_test::chain(514).doc, "a 514-node chain"},
        {Json::parse(R"({"nodes":[{"children":[0]}],"scenes":[{"nodes":[0]}]})"), "self child"},
        {Json::parse(R"({"nodes":[{"children":[1]},{"children":[0]}],"scenes":[{"nodes":[0]}]})"),
         "two-node cycle"},
    };
    for (const auto& [doc, name] : cases) {
        auto placed = nodes(doc);
        ASSERT_FALSE(placed) << name;
        EXPECT_EQ(placed.error(), HIERARCHY_TOO_DEEP) << name;
    }
    // Shared children that multiply the placements beyond any model's size.
    Json wide = Json::parse(R"({"scenes":[{"nodes":[0]}],"nodes":[]})");
    // Each of the 40 nodes lists the next one twice, so the placements double at every level and
    // reach 2^40 at the last. The depth is only 41, far under the depth limit, so the walk must
    // also bound the number of placements or it would run out of time or memory.
    for (int i = 0; i < 40; ++i)
        wide["nodes"].push_back(Json::parse("{\"children\":[" + std::to_string(i + 1) + "," +
                                            std::to_string(i + 1) + "]}"));
    // Node 40 is the leaf that node 39 points to; without it the last child index would name no
    // node.
    wide["nodes"].push_back(Json::object());
    auto placed = nodes(wide);
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error(), HIERARCHY_TOO_DEEP);

    Folder folder;
    expect_refused(folder.write("chain.glb", glb_test::chain(514).glb()),
                   std::string(HIERARCHY_TOO_DEEP));
}

TEST(NativeGlbMetadata, OneEntryPerPrimitiveInWalkOrder) {
    Builder b;
    const std::size_t position = b.vec3({0, 0, 0, 1, 0, 0, 0, 1, 0});
    const Json primitive{{"attributes", {{"POSITION", position}}}};
    b.list("meshes").push_back({{"primitives", {primitive}}});
    b.list("meshes").push_back({{"name", "Pair"}, {"primitives", {primitive, primitive}}});
    b.node({{"mesh", 0}});
    b.node({{"mesh", 1}, {"name", "Second"}});
    b.node({{"mesh", 1}});
    b.node({{"name", "empty"}});
    // Root 1 is walked before root 0, so the two primitives of "Second" take ids 1 and 2 and the
    // single one of node 0 takes 3. Neither node 0 nor its mesh has a name, which gives the
    // fallback "glTF mesh".
    b.scene({0, 1});
    Folder folder;
    auto entries = metadata(folder.write("two.glb", b.glb()));
    ASSERT_TRUE(entries) << entries.error();
    const Json expected = Json::parse(R"([
        {"expressId":1,"globalId":"","hasGeometry":true,"name":"Second","type":"IfcBuildingElementProxy"},
        {"expressId":2,"globalId":"","hasGeometry":true,"name":"Second","type":"IfcBuildingElementProxy"},
        {"expressId":3,"globalId":"","hasGeometry":true,"name":"glTF mesh","type":"IfcBuildingElementProxy"}])");
    EXPECT_EQ(*entries, expected);
    // The serialized text is checked as well as the values, which fixes the compact form and the
    // order of the keys.
    EXPECT_EQ(entries->dump().substr(0, 60),
              R"([{"expressId":1,"globalId":"","hasGeometry":true,"name":"Sec)");
    // Unnamed node: the mesh's name.
    b.scene({2});
    entries = metadata(folder.write("mesh-name.glb", b.glb()));
    ASSERT_TRUE(entries) << entries.error();
    EXPECT_EQ((*entries)[0]["name"], "Pair");

    // A scene that places no mesh is treated differently by the two readers: the element list
    // refuses it, while the mesh walk succeeds with nothing.
    b.scene({3});
    const fs::path none = folder.write("none.glb", b.glb());
    EXPECT_EQ(error_of(metadata(none)), NO_MESHES);
    auto meshes = meshes_of(none);
    ASSERT_TRUE(meshes) << meshes.error();
    EXPECT_TRUE(meshes->empty());
}

TEST(NativeGlbPrimitives, ModesUnrollToTriangles) {
    const std::vector<std::uint32_t> five{10, 11, 12, 13, 14};
    const std::vector<std::uint32_t> seven{0, 1, 2, 3, 4, 5, 6};
    struct Case {
        int mode;
        // A span only views its indices, so the vectors above must outlive the cases.
        std::span<const std::uint32_t> indices;
        std::vector<std::uint32_t> triangles;
    };
    // In a strip (mode 5) every second triangle swaps its first two corners to keep the winding:
    // 10, 11, 12 is followed by 12, 11, 13. A fan (mode 6) repeats the first index. Mode 4 drops
    // the incomplete rest, here the seventh index, and points and lines (0 to 3) give nothing.
    const Case cases[] = {
        {5, five, {10, 11, 12, 12, 11, 13, 12, 13, 14}},
        {6, five, {10, 11, 12, 10, 12, 13, 10, 13, 14}},
        {4, seven, {0, 1, 2, 3, 4, 5}},
        {5, std::span(five).first(2), {}},
        {0, five, {}},
        {1, five, {}},
        {2, five, {}},
        {3, five, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(triangle_indices(c.mode, c.indices), c.triangles) << c.mode;
}

// The geometric normal of triangle `t` of `mesh`, from its winding.
std::array<float, 3> face_normal(const Mesh& mesh, std::size_t t) {
    const float* p[3];
    // Indices count vertices and positions count floats, hence the factor 3 on both: corner k of
    // triangle t is index t * 3 + k, and its x is at three times that index.
    for (int k = 0; k < 3; ++k) p[k] = &mesh.positions[mesh.indices[t * 3 + k] * 3];
    const float u[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
    const float v[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
    // The cross product of two edges, not scaled to length one, so callers should use only its
    // direction. Corners (0,0,0), (1,0,0), (0,1,0) give (0,0,1).
    return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}

TEST(NativeGlbMeshes, AStripOfFiveVerticesGivesThreeTriangles) {
    Builder b;
    // The vertices zigzag between y = 0 and y = 1. No index accessor is given, so the strip runs
    // through them in stored order.
    const std::size_t mesh = b.mesh(b.vec3({0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0, 2, 0, 0}), {}, 5);
    b.scene({b.node({{"mesh", mesh}})});
    Folder folder;
    auto meshes = meshes_of(folder.write("strip.glb", b.glb()));
    ASSERT_TRUE(meshes) << meshes.error();
    ASSERT_EQ(meshes->size(), 1u);
    EXPECT_EQ((*meshes)[0].indices.size(), 9u);
    // Every triangle of the strip faces the same way: glTF -Z, the renderer's +Y.
    for (std::size_t t = 0; t < 3; ++t) EXPECT_GT(face_normal((*meshes)[0], t)[1], 0) << t;
}

TEST(NativeGlbMeshes, PointsTurnToZUpRelativeToTheFirstVertex) {
    Builder b = glb_test::triangle({{"translation", {10, 20, 30}}});
    Folder folder;
    auto meshes = meshes_of(folder.write("t.glb", b.glb()));
    ASSERT_TRUE(meshes) << meshes.error();
    ASSERT_EQ(meshes->size(), 1u);
    // Positions are floats relative to an origin kept in doubles, so a model far from zero keeps
    // its fine detail.
    const Mesh& m = (*meshes)[0];
    EXPECT_EQ(m.express_id, 1u);
    // (X, Y, Z) becomes (X, -Z, Y): the first vertex (10, 20, 30) is the origin (10, -30, 20).
    EXPECT_EQ(m.origin, (std::array<double, 3>{10, -30, 20}));
    // glTF (0, 1, 0) above it lands one unit up the renderer's Z.
    EXPECT_EQ(std::vector<float>(m.positions.begin() + 6, m.positions.end()),
              (std::vector<float>{0, 0, 1}));
    // Attributes the primitive lacks stay empty rather than being filled in, and without a
    // material the colour is opaque white.
    EXPECT_TRUE(m.normals.empty());
    EXPECT_TRUE(m.vertex_colors.empty());
    EXPECT_EQ(m.color, (std::array<float, 4>{1, 1, 1, 1}));
}

TEST(NativeGlbMeshes, MirroredNodesKeepTheirFacesOutward) {
    // One triangle in the XY plane facing +Z, with its normal, under a node scaled by -1 in X.
    const auto mirrored = [](Json node) {
        Builder b;
        const std::size_t mesh =
            b.mesh(b.vec3({0, 0, 0, 1, 0, 0, 0, 1, 0}), {}, 4, b.vec3({0, 0, 1, 0, 0, 1, 0, 0, 1}));
        node["mesh"] = mesh;
        b.scene({b.node(std::move(node))});
        return b;
    };
    Folder folder;
    // The first and last nodes mirror one axis and so have a negative determinant; the middle one
    // is the control. Mirrored in x, the corners (0,0,0), (-1,0,0), (0,1,0) wind towards -Z, so
    // the reader has to reverse the winding there for the face to agree with its normal.
    for (const Json& node : {Json{{"scale", {-1, 1, 1}}}, Json{{"scale", {1, 1, 1}}},
                             Json{{"matrix", {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}}}) {
        auto meshes = meshes_of(folder.write("m.glb", mirrored(node).glb()));
        ASSERT_TRUE(meshes) << meshes.error();
        const Mesh& m = (*meshes)[0];
        ASSERT_EQ(m.normals.size(), 9u);
        // glTF +Z is the renderer's -Y; the wound face and the shading normal agree.
        EXPECT_FLOAT_EQ(m.normals[1], -1) << node;
        EXPECT_LT(face_normal(m, 0)[1], 0) << node;
    }
}

TEST(NativeGlbMeshes, SkippedPrimitivesKeepTheirIdsAndLinesGiveNoMesh) {
    Builder b;
    const std::size_t position = b.vec3({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0});
    const Json lines{{"attributes", {{"POSITION", position}}}, {"mode", 1}};
    const Json points{{"attributes", {{"POSITION", position}}}, {"mode", 0}};
    const Json triangles{{"attributes", {{"POSITION", position}}}};
    // Mesh 0 has nothing that can be filled, while mesh 1 puts lines before its triangles, so that
    // the drawn primitive is not the first one.
    b.list("meshes").push_back({{"primitives", {lines, points}}});
    b.list("meshes").push_back({{"primitives", {lines, triangles}}});
    b.scene({b.node({{"mesh", 0}})});
    Folder folder;
    auto meshes = meshes_of(folder.write("lines.glb", b.glb()));
    ASSERT_TRUE(meshes) << meshes.error();
    EXPECT_TRUE(meshes->empty());
    EXPECT_TRUE(metadata(folder.root() / "lines.glb")) << "lines are listed, though not drawn";

    b.scene({b.node({{"mesh", 1}})});
    meshes = meshes_of(folder.write("mixed.glb", b.glb()));
    ASSERT_TRUE(meshes) << meshes.error();
    ASSERT_EQ(meshes->size(), 1u);
    // The lines took id 1 although they gave no mesh. Numbering only the drawn primitives would
    // tie this mesh to the wrong entry in the element list.
    EXPECT_EQ((*meshes)[0].express_id, 2u);
    // There are four vertices and no indices: one whole triangle is made and the fourth vertex is
    // left over.
    EXPECT_EQ((*meshes)[0].indices, (std::vector<std::uint32_t>{0, 1, 2}));

    // A malformed primitive still holds its place in the element list and the ids.
    b.doc["meshes"][1]["primitives"] = Json::array({42, triangles});
    meshes = meshes_of(folder.write("odd.glb", b.glb()));
    ASSERT_TRUE(meshes) << meshes.error();
    ASSERT_EQ(meshes->size(), 1u);
    EXPECT_EQ((*meshes)[0].express_id, 2u);
    EXPECT_EQ(metadata(folder.root() / "odd.glb")->size(), 2u);
}

TEST(NativeGlbMeshes, BrokenPrimitivesFailTheRead) {
    Folder folder;
    struct Case {
        const char* name;
        Builder model;
        std::string_view error;
    };
    std::vector<Case> cases;
    {
        Builder b;
        // Three vertices allow the indices 0 to 2, so 3 is the smallest one out of range.
        const std::size_t mesh =
            b.mesh(b.vec3({0, 0, 0, 1, 0, 0, 0, 1, 0}), b.indices32({0, 1, 3}));
        b.scene({b.node({{"mesh", mesh}})});
        cases.push_back({"index 3 of 3 vertices", b, INDEX_OUTSIDE});
    }
    {
        Builder b = glb_test::triangle();
        b.doc["meshes"][0]["primitives"][0]["attributes"].erase("POSITION");
        // NORMAL refers to a valid accessor, so the primitive still has an attribute and is
        // refused only for its lack of positions.
        b.doc["meshes"][0]["primitives"][0]["attributes"]["NORMAL"] = 0;
        cases.push_back({"no POSITION", b, NO_POSITION});
    }
    {
        Builder b = glb_test::triangle();
        // Four points of three floats need 48 bytes, while three points fill only 36. Positions
        // that cannot be read are reported just like positions that are absent.
        b.doc["accessors"][0]["count"] = 4; // past its buffer view
        cases.push_back({"POSITION past its view", b, NO_POSITION});
    }
    {
        // 1e300 is finite as a double but far above the largest float, about 3.4e38, so it turns
        // infinite once narrowed.
        Builder b =
            glb_test::triangle({{"matrix", {1e300, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}});
        cases.push_back({"infinite scale", b, NON_FINITE});
    }
    for (Case& c : cases) {
        auto meshes = meshes_of(folder.write("broken.glb", c.model.glb()));
        ASSERT_FALSE(meshes) << c.name;
        EXPECT_EQ(meshes.error(), c.error) << c.name;
    }
}

TEST(NativeGlbMeshes, VertexColoursTimesTheBaseColour) {
    Builder b = glb_test::triangle();
    const std::vector<std::uint8_t> rgb{255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0};
    // Three colours of three unsigned bytes (component type 5121), so the accessor covers the
    // first 9 bytes of the list.
    const std::size_t colors = b.accessor(rgb.data(), 9, 3, 5121, "VEC3");
    b.doc["meshes"][0]["primitives"][0]["attributes"]["COLOR_0"] = colors;
    b.doc["meshes"][0]["primitives"][0]["material"] = 0;
    b.doc["materials"] =
        Json::array({{{"pbrMetallicRoughness", {{"baseColorFactor", {0.5, 1, 1, 0.25}}}}}});
    Folder folder;
    auto meshes = meshes_of(folder.write("c.glb", b.glb()));
    ASSERT_TRUE(meshes) << meshes.error();
    const Mesh& m = (*meshes)[0];
    // The base colour is reported on its own and is also already multiplied into the vertex
    // colours. Byte 255 counts as 1, so the first vertex's red becomes 1 * 0.5 = 0.5. These
    // colours have no alpha, so each vertex takes the base colour's 0.25.
    EXPECT_EQ(m.color, (std::array<float, 4>{0.5f, 1, 1, 0.25f}));
    EXPECT_EQ(m.vertex_colors,
              (std::vector<float>{0.5f, 0, 0, 0.25f, 0, 1, 0, 0.25f, 0, 0, 1, 0.25f}));
}

// The open queue's classification counts the element list's entries, and passes its refusal on.
TEST(NativeGlbCommand, TheOpenQueueCountsTheElementList) {
    Builder b;
    const std::size_t position = b.vec3({0, 0, 0, 1, 0, 0, 0, 1, 0});
    const Json primitive{{"attributes", {{"POSITION", position}}}};
    b.list("meshes").push_back({{"primitives", {primitive, primitive}}});
    b.scene({b.node({{"mesh", 0}, {"name", "Chair"}})});
    Folder folder;
    // The upper-case extension checks that the open queue, too, recognises the file whatever its
    // case.
    const fs::path path = folder.write("chair.GLB", b.glb());
    auto entries = metadata(path);
    ASSERT_TRUE(entries) << entries.error();
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[1]["expressId"], 2);
    // Both primitives belong to one node, so the second entry carries the node's name as well.
    EXPECT_EQ((*entries)[1]["name"], "Chair");
    auto info = native_files::source_info_layers(path.string(), {});
    ASSERT_TRUE(info) << info.error();
    // The queue's count is the number of list entries, two here for a single node, and the byte
    // size is that of the file on disk.
    EXPECT_EQ(info->id_count, 2u);
    EXPECT_EQ(info->byte_size, fs::file_size(path));

    // The buffer now points to a remote address, so the document alone is written as a .gltf. The
    // queue must hand on the reader's text unchanged, without wrapping it in one of its own.
    b.buffer("http://example.invalid/chair.bin");
    const fs::path remote = folder.write("remote.gltf", b.doc.dump());
    EXPECT_EQ(error_of(metadata(remote)), REMOTE_BUFFER);
    info = native_files::source_info_layers(remote.string(), {});
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error(), REMOTE_BUFFER);
}

} // namespace
} // namespace quovix::native_glb
