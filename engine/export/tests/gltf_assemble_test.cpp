// GLB assembly from meshes in memory: what is written, where it lands in the binary chunk, what
// is left out, and that equal colours share a material.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tessik/export/gltf.hpp"

namespace {

using namespace tessik::exporter::gltf;

// Holds the arrays behind an AssemblyMesh. The defaults are an opaque grey and a zero origin, so a
// mesh that sets neither shares its colour with the others.
struct Owned {
    std::uint32_t id = 0;
    std::vector<float> positions, normals;
    std::vector<std::uint32_t> indices;
    std::array<float, 4> rgba{0.8f, 0.8f, 0.8f, 1.0f};
    std::array<double, 3> origin{};

    AssemblyMesh view() const { return {id, positions, normals, indices, rgba, origin}; }
};

// Three vertices at height `lift` with normals along +y: 9 floats, or 36 bytes, each for positions
// and normals.
Owned triangle(std::uint32_t id, float lift = 0.0f) {
    return {id, {0, lift, 0, 1, lift, 0, 0, lift, 1}, {0, 1, 0, 0, 1, 0, 0, 1, 0}, {0, 1, 2}};
}

// Copies the bytes in host order, so it reads GLB's little-endian words only on a little-endian
// host. memcpy allows any alignment.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// A GLB has a 12-byte header, then the JSON chunk's length at 12, its type at 16 and its text from
// 20.
std::string json_of(const std::vector<std::uint8_t>& glb) {
    return {reinterpret_cast<const char*>(glb.data() + 20), u32_at(glb, 12)};
}

// `at` counts bytes from the start of the binary data, whose place in the file depends on the JSON
// length.
std::vector<float> floats_at(const std::vector<std::uint8_t>& glb, std::size_t at,
                             std::size_t count) {
    std::vector<float> out(count);
    std::memcpy(out.data(), glb.data() + glb_binary_offset(u32_at(glb, 12)) + at, 4 * count);
    return out;
}

// `meshes` outlives the call, so the arrays stay in place while assemble_glb reads them.
std::expected<AssembledGlb, tessik::exporter::ExportError>
assemble(const std::vector<Owned>& meshes) {
    std::vector<AssemblyMesh> views;
    for (const Owned& m : meshes) views.push_back(m.view());
    return assemble_glb(views);
}

TEST(GlbAssembly, WritesOneNamedNodePerMeshWithItsOriginAndSharedColours) {
    Owned a = triangle(10), b = triangle(11, 2.0f), c = triangle(12);
    b.origin = {5, 0, -1};
    c.rgba = {1, 0, 0, 1};
    auto glb = assemble({a, b, c});
    ASSERT_TRUE(glb) << glb.error().display();
    EXPECT_EQ(glb->meshes, 3u);
    EXPECT_EQ(glb->skipped, 0u);
    EXPECT_EQ(u32_at(glb->bytes, 0), 0x46546C67u);
    EXPECT_EQ(u32_at(glb->bytes, 8), glb->bytes.size());
    const std::string json = json_of(glb->bytes);
    // Mesh 10 has a zero origin, and its node goes from the mesh straight to the extras, without a
    // translation.
    EXPECT_NE(json.find(R"("name":"n10","mesh":0,"extras":{"expressId":10)"), std::string::npos)
        << json;
    EXPECT_NE(json.find(R"("name":"n11","mesh":1,"translation":[5.0,0.0,-1.0])"), std::string::npos)
        << json;
    // Grey twice, red once: two materials, the third mesh on the second.
    EXPECT_NE(json.find(R"("material":1})"), std::string::npos) << json;
    EXPECT_EQ(json.find(R"("material":2)"), std::string::npos) << json;
    // The second mesh's positions follow the first's, and its bounds are its own.
    EXPECT_EQ(floats_at(glb->bytes, 36, 9), b.positions);
    // The bounds leave out the origin (5, 0, -1), which is in the node's translation: x still
    // starts at 0.
    EXPECT_NE(json.find(R"("min":[0.0,2.0,0.0],"max":[1.0,2.0,1.0])"), std::string::npos) << json;
}

TEST(GlbAssembly, AMeshWithTooFewNormalsGetsZeros) {
    Owned a = triangle(1), b = triangle(2);
    // One normal is left for three vertices. The mesh is kept, and its normals still take the full
    // 36 bytes, so the data stays aligned with the vertices.
    b.normals.resize(3);
    auto glb = assemble({a, b});
    ASSERT_TRUE(glb);
    // Normals start after the 18 positions of both meshes.
    EXPECT_EQ(floats_at(glb->bytes, 72, 9), a.normals);
    EXPECT_EQ(floats_at(glb->bytes, 72 + 36, 9), std::vector<float>(9, 0.0f));
}

TEST(GlbAssembly, LeavesOutMeshesThatCannotBeValidPrimitives) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        Owned mesh;
    };
    Owned past = triangle(2), partial = triangle(3), lonely = triangle(4), bad = triangle(5),
          far = triangle(6);
    // Three vertices allow indices 0 to 2, so 3 is the first one past the end.
    past.indices = {0, 1, 3};
    partial.indices = {0, 1, 2, 0};
    lonely.indices = {0, 1};
    bad.positions[4] = nan;
    far.origin = {0, std::numeric_limits<double>::infinity(), 0};
    for (const Case& c :
         {Case{"index past the vertices", past}, Case{"partial triangle", partial},
          Case{"no triangle", lonely}, Case{"NaN position", bad}, Case{"infinite origin", far}}) {
        // A good mesh goes along each time, so the assembly succeeds and the skip can be counted.
        auto glb = assemble({triangle(1), c.mesh});
        ASSERT_TRUE(glb) << c.what;
        EXPECT_EQ(glb->meshes, 1u) << c.what;
        EXPECT_EQ(glb->skipped, 1u) << c.what;
    }
    // When nothing is left to write, skipping turns into an error; an empty list ends the same
    // way.
    auto none = assemble({past});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().code(), "NO_RENDER_GEOMETRY");
    EXPECT_FALSE(assemble({}));
}

} // namespace
