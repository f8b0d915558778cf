// The glTF document's compact JSON and the GLB container around it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gltf/json_writer.hpp"
#include "tessik/export/gltf.hpp"

namespace {

using namespace tessik::exporter;
using namespace tessik::exporter::gltf;

// The iterator pair copies byte for byte, so a NUL inside the buffer survives and takes part in
// the comparison.
std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::string f64_text(double v) {
    std::vector<std::uint8_t> out;
    append_f64(out, v);
    return text_of(out);
}

std::string f32_text(float v) {
    std::vector<std::uint8_t> out;
    append_f32(out, v);
    return text_of(out);
}

// Assembles a little-endian value: the bytes 04 00 00 00 read as 4. Each byte is widened before
// its shift, so one of 0x80 or more cannot land in the sign bit of an int. There is no range
// check; `at + 3` must lie inside the buffer.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

TEST(GltfJson, FloatTexts) {
    struct Case {
        double value;
        const char* text;
    };
    // The rows sit on both sides of each change of notation. 0.00001 is still plain while 1e-6
    // takes an exponent, and 1e15 is written out while 1e16 is not. A plain whole number keeps a
    // trailing ".0", and negative zero keeps its sign.
    const Case f64_cases[] = {
        {0.0, "0.0"},           {-0.0, "-0.0"}, {1.0, "1.0"},         {32767.0, "32767.0"},
        {100000.0, "100000.0"}, {2.5, "2.5"},   {-0.1, "-0.1"},       {0.0001, "0.0001"},
        {0.00001, "0.00001"},   {1e-6, "1e-6"}, {1.5e-7, "1.5e-7"},   {1e15, "1000000000000000.0"},
        {1e16, "1e16"},         {1e21, "1e21"}, {123.456, "123.456"}, {-2.5e300, "-2.5e300"},
    };
    for (const Case& c : f64_cases) EXPECT_EQ(f64_text(c.value), c.text) << c.value;
    // JSON has no spelling for NaN or infinity, so both become null. The plan tests of the export
    // lean on this when they search a document for "null".
    EXPECT_EQ(f64_text(std::nan("")), "null");
    EXPECT_EQ(f64_text(-HUGE_VAL), "null");

    // f32 values take their own shortest text, not that of their f64 widening.
    EXPECT_EQ(f32_text(0.1f), "0.1");
    EXPECT_EQ(f32_text(1.0f), "1.0");
    EXPECT_EQ(f32_text(-32767.0f), "-32767.0");
    EXPECT_EQ(f32_text(3.4028235e38f), "3.4028235e38");
    // The same float widened first shows its full double expansion, so sending an f32 through the
    // f64 routine would lengthen the text and change the file.
    EXPECT_EQ(f64_text(static_cast<double>(0.1f)), "0.10000000149011612");

    // Every text reads back to the same value.
    for (double v : {0.1, 1.0 / 3.0, 6.02214076e23, -4.9e-324, 1.7976931348623157e308, 12.5e-5}) {
        // The comparison is exact, with no tolerance. The list includes the smallest subnormal,
        // -4.9e-324, and the largest finite double, where a digit too few would read back as
        // another value.
        EXPECT_EQ(std::strtod(f64_text(v).c_str(), nullptr), v) << f64_text(v);
        const float f = static_cast<float>(v);
        // The largest double has no finite float, and a non-finite value is written as null, which
        // strtof cannot read back. The guard skips that one; -4.9e-324 narrows to a zero and is
        // still checked.
        if (std::isfinite(f)) EXPECT_EQ(std::strtof(f32_text(f).c_str(), nullptr), f);
    }
}

TEST(GltfJson, StringEscapes) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"a\"b", "\"a\\\"b\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"line\nfeed\ttab\r", "\"line\\nfeed\\ttab\\r\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        {"\x01\x1f\b\f", "\"\\u0001\\u001f\\b\\f\""},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8F\xA0",
         "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8F\xA0\""},
        {"bad\xFFz", "\"bad\xEF\xBF\xBDz\""},
        {"cut\xC3", "\"cut\xEF\xBF\xBD\""},
        {"over\xC0\xAF", "\"over\xEF\xBF\xBD\xEF\xBF\xBD\""},               // overlong form
        {"sur\xED\xA0\x80", "\"sur\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""}, // UTF-16 surrogate
        {"/", "\"/\""},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> out;
        append_json_string(out, c.in);
        EXPECT_EQ(text_of(out), c.out);
    }
}

// The calls never mention a comma, so the writer has to remember at each depth whether something
// came before. The empty object and array inside "a" are the delicate part: closing them must
// bring back the outer state, so that `[true,{},[],0.5]` gets exactly three commas and the key "s"
// gets one after the list closes.
TEST(GltfJson, WriterSeparatesMembersAndItems) {
    std::vector<std::uint8_t> out;
    JsonWriter w(out);
    w.begin_object();
    w.key("z");
    w.value_u64(4294967295u);
    w.key("a");
    w.begin_array();
    w.value_bool(true);
    w.begin_object();
    w.end_object();
    w.begin_array();
    w.end_array();
    w.value_f32(0.5f);
    w.end_array();
    w.key("s");
    w.value_str("x");
    w.end_object();
    EXPECT_EQ(text_of(out), R"({"z":4294967295,"a":[true,{},[],0.5],"s":"x"})");
}

// The whole text is compared, which fixes the member order as well. Empty nodes, meshes, accessors
// and bufferViews are still written as `[]`, while materials, extras and the extension lists
// vanish when they hold nothing.
TEST(GltfDocument, EmptyDocumentHasEveryRequiredMemberAndNoOptionalOne) {
    const Gltf d;
    EXPECT_EQ(
        text_of(serialize(d)),
        R"({"asset":{"version":"2.0","generator":"Tessik"},"scene":0,"scenes":[{"nodes":[]}],)"
        R"("nodes":[],"meshes":[],"accessors":[],"bufferViews":[],"buffers":[{"byteLength":0}]})");
}

// One float mesh under a root node, every member in its place.
TEST(GltfDocument, OneMeshDocument) {
    Gltf d;
    d.asset.extras = AssetExtras{1, 12, 24};
    Node mesh_node;
    mesh_node.mesh = 0;
    // The fields are given as id, type, GlobalId and model id, but the JSON writes GlobalId first,
    // then expressId, ifcType and modelId. The quote inside the GlobalId checks that extras go
    // through the string escaping too.
    mesh_node.extras = NodeExtras{7, "IfcWall", "2O2Fr$t4X7Zf8NOew3FL\"z", std::string("m1")};
    Node root;
    root.children = std::vector<std::uint32_t>{0};
    root.translation = std::array<double, 3>{1.0, 0.0, -2.5};
    root.rotation = std::array<float, 4>{0.0f, 0.0f, 0.0f, 1.0f};
    // Array positions are the references: the mesh node becomes 0 and the root 1, which is why the
    // root's children are {0} and the scene lists {1}. Swapping them here would make the root its
    // own child.
    d.nodes = {mesh_node, root};
    d.scene_nodes = {1};
    // The numbers are indices into the other arrays: accessor 0 for positions, 1 for normals, 2
    // for the vertex indices, then material 0. They match the order in which mesh_accessors
    // returns its three entries.
    d.meshes.push_back(Mesh{0, 1, 2, 0});
    d.materials.push_back(material_from_color({1.0f, 0.0f, 0.0f, 1.0f}, true, false));
    const auto acc =
        mesh_accessors({24, 36, 0, 0, 0, {-1.0f, 0.0f, -0.5f}, {1.0f, 2.0f, 0.5f}}, false);
    d.accessors.assign(acc.begin(), acc.end());
    // Sizes follow from the counts: 24 vertices of three 4-byte floats are 288 bytes, and 36
    // indices of 4 bytes are 144. The views lie back to back at 0, 288 and 576, ending at the
    // buffer's 720 bytes.
    d.buffer_views = buffer_views(288, 288, 144, false);
    d.buffer.byte_length = 720;
    set_extensions(d, true, false, false);
    EXPECT_EQ(
        text_of(serialize(d)),
        R"({"asset":{"version":"2.0","generator":"Tessik","extras":{"meshCount":1,"triangleCount":12,"vertexCount":24}},)"
        R"("scene":0,"scenes":[{"nodes":[1]}],)"
        R"("nodes":[{"mesh":0,"extras":{"GlobalId":"2O2Fr$t4X7Zf8NOew3FL\"z","expressId":7,"ifcType":"IfcWall","modelId":"m1"}},)"
        R"({"children":[0],"translation":[1.0,0.0,-2.5],"rotation":[0.0,0.0,0.0,1.0]}],)"
        R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"NORMAL":1},"indices":2,"material":0}]}],)"
        R"("materials":[{"pbrMetallicRoughness":{"baseColorFactor":[1.0,0.0,0.0,1.0],"metallicFactor":0.0,"roughnessFactor":1.0},"doubleSided":true}],)"
        R"("accessors":[{"bufferView":0,"byteOffset":0,"componentType":5126,"count":24,"type":"VEC3","min":[-1.0,0.0,-0.5],"max":[1.0,2.0,0.5]},)"
        R"({"bufferView":1,"byteOffset":0,"componentType":5126,"count":24,"type":"VEC3"},)"
        R"({"bufferView":2,"byteOffset":0,"componentType":5125,"count":36,"type":"SCALAR"}],)"
        R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":288,"byteStride":12,"target":34962},)"
        R"({"buffer":0,"byteOffset":288,"byteLength":288,"byteStride":12,"target":34962},)"
        R"({"buffer":0,"byteOffset":576,"byteLength":144,"target":34963}],)"
        R"("buffers":[{"byteLength":720}]})");
}

TEST(GltfDocument, NodeMembersInOrderAndExtrasWithoutOptionalKeys) {
    Gltf d;
    Node n;
    n.name = "a\"b";
    n.mesh = 3;
    n.children = std::vector<std::uint32_t>{1, 2};
    n.translation = std::array<double, 3>{0.1, 0.2, 0.3};
    n.rotation = std::array<float, 4>{0.0f, 0.70710677f, 0.0f, 0.70710677f};
    n.scale = std::array<double, 3>{2.0, 2.0, 0.5};
    // The serializer writes each member that is set. glTF lets a node carry either a matrix or
    // separate translation, rotation and scale, so having both here serves only to pin the order
    // of the members. The matrix is column-major, with the translation 5, 6, 7 in elements 12 to
    // 14.
    n.matrix = std::array<float, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    // The two empty optionals must leave out GlobalId and modelId altogether, not write them as
    // null.
    n.extras = NodeExtras{9, "IfcSlab", std::nullopt, std::nullopt};
    d.nodes.push_back(n);
    const std::string json = text_of(serialize(d));
    EXPECT_NE(
        json.find(R"("nodes":[{"name":"a\"b","mesh":3,"children":[1,2],)"
                  R"("translation":[0.1,0.2,0.3],"rotation":[0.0,0.70710677,0.0,0.70710677],)"
                  R"("scale":[2.0,2.0,0.5],)"
                  R"("matrix":[1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,5.0,6.0,7.0,1.0],)"
                  R"("extras":{"expressId":9,"ifcType":"IfcSlab"}}])"),
        std::string::npos)
        << json;
}

TEST(GltfDocument, MaterialsFromColours) {
    // Colour channels go from sRGB to linear: ((0.5 + 0.055) / 1.055)^2.4 is about 0.214. Alpha is
    // not a colour and passes through unchanged.
    const Material grey = material_from_color({0.5f, 0.5f, 0.5f, 1.0f}, true, false);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(grey.base_color[i], 0.214, 5e-4);
    EXPECT_EQ(grey.base_color[3], 1.0f);
    EXPECT_FALSE(grey.blend);
    // 0.04045 itself belongs to the straight segment of the curve, hence the exact division by
    // 12.92. Inputs outside 0 to 1 are clamped before they reach the material.
    EXPECT_EQ(srgb_to_linear(0.04045f), 0.04045f / 12.92f);
    EXPECT_EQ(srgb_to_linear(1.2f), 1.0f);
    EXPECT_EQ(srgb_to_linear(-0.3f), 0.0f);

    struct Case {
        std::array<float, 4> rgba;
        bool lit, emissive;
        const char* expected; // the material's JSON
    };
    // The channels are 0, 1 or above 1, so conversion leaves them at 0 or 1 and the rows isolate
    // the other choices. Alpha 0.999 is enough for BLEND, while 1.5 counts as opaque and is
    // written unclamped. An unlit colour takes the KHR_materials_unlit extension unless emissive
    // is asked for, in which case emissiveFactor stands in for it.
    const Case cases[] = {
        {{1.2f, 0.0f, 1.0f, 0.999f},
         true,
         false,
         R"({"pbrMetallicRoughness":{"baseColorFactor":[1.0,0.0,1.0,0.999],"metallicFactor":0.0,"roughnessFactor":1.0},"alphaMode":"BLEND","doubleSided":true})"},
        {{1.0f, 1.0f, 1.0f, 1.5f},
         true,
         false,
         R"({"pbrMetallicRoughness":{"baseColorFactor":[1.0,1.0,1.0,1.5],"metallicFactor":0.0,"roughnessFactor":1.0},"doubleSided":true})"},
        {{0.0f, 1.0f, 0.0f, 1.0f},
         false,
         false,
         R"({"pbrMetallicRoughness":{"baseColorFactor":[0.0,1.0,0.0,1.0],"metallicFactor":0.0,"roughnessFactor":1.0},"extensions":{"KHR_materials_unlit":{}},"doubleSided":true})"},
        {{0.0f, 1.0f, 0.0f, 0.5f},
         false,
         true,
         R"({"pbrMetallicRoughness":{"baseColorFactor":[0.0,1.0,0.0,0.5],"metallicFactor":0.0,"roughnessFactor":1.0},"emissiveFactor":[0.0,1.0,0.0],"alphaMode":"BLEND","doubleSided":true})"},
    };
    for (const Case& c : cases) {
        Gltf d;
        d.materials.push_back(material_from_color(c.rgba, c.lit, c.emissive));
        const std::string json = text_of(serialize(d));
        EXPECT_NE(json.find(std::string(R"("materials":[)") + c.expected + "]"), std::string::npos)
            << json;
    }

    Gltf d;
    d.materials.push_back(grey);
    const std::string json = text_of(serialize(d));
    EXPECT_NE(json.find(R"("baseColorFactor":[0.21404114,0.21404114,0.21404114,1.0])"),
              std::string::npos)
        << json;
    // A document without materials drops the key instead of writing an empty list.
    EXPECT_EQ(text_of(serialize(Gltf{})).find("materials"), std::string::npos);
}

TEST(GltfDocument, ExtensionLists) {
    struct Case {
        bool has_material, lit, emissive, quantize;
        std::vector<std::string_view> used, required;
    };
    // Unlit is listed only if the document holds a material that is neither lit nor emissive; with
    // no material the same flags list nothing. Quantization is the only extension that also
    // becomes required.
    const Case cases[] = {
        {true, true, false, false, {}, {}},
        {true, false, false, false, {EXT_UNLIT}, {}},
        {false, false, false, false, {}, {}},
        {true, false, true, false, {}, {}},
        {true, false, false, true, {EXT_UNLIT, EXT_QUANTIZATION}, {EXT_QUANTIZATION}},
        {false, true, false, true, {EXT_QUANTIZATION}, {EXT_QUANTIZATION}},
    };
    for (const Case& c : cases) {
        Gltf d;
        if (c.has_material)
            d.materials.push_back(material_from_color({1, 1, 1, 1}, c.lit, c.emissive));
        // The material must already be in the document at this point, because the result depends
        // on whether there is one, as the second and third rows show.
        set_extensions(d, c.lit, c.emissive, c.quantize);
        EXPECT_EQ(d.extensions_used, c.used);
        EXPECT_EQ(d.extensions_required, c.required);
    }
    Gltf d;
    d.materials.push_back(material_from_color({1, 1, 1, 1}, false, false));
    set_extensions(d, false, false, true);
    const std::string json = text_of(serialize(d));
    // Matching the end of the text also fixes the two lists as the last members of the document.
    EXPECT_TRUE(json.ends_with(
        R"("extensionsUsed":["KHR_materials_unlit","KHR_mesh_quantization"],"extensionsRequired":["KHR_mesh_quantization"]})"))
        << json;
}

TEST(GltfDocument, QuantisedAccessorsAndIndexWidth) {
    struct Case {
        std::uint32_t vertices;
        std::uint32_t index_type;
    };
    // The limit lies one below the full 16-bit range. 65535 vertices have 65534 as their highest
    // index, which fits; 65536 would need index 65535, the primitive restart value that glTF
    // forbids in index data, so the width grows to 32 bits.
    const Case cases[] = {{3, 5123}, {65535, 5123}, {65536, 5125}, {65537, 5125}};
    for (const Case& c : cases) {
        // The three byte offsets, 8, 16 and 4, differ on purpose, so that a mix-up between
        // positions, normals and indices shows in the checks below.
        const auto q =
            mesh_accessors({c.vertices, 6, 8, 16, 4, {-32767, 0, -32767}, {32767, 0, 32767}}, true);
        EXPECT_EQ(q[2].component_type, c.index_type) << c.vertices;
        EXPECT_EQ(q[0].component_type, 5122u);
        EXPECT_EQ(q[1].component_type, 5122u);
        EXPECT_EQ(q[0].normalized, true);
        EXPECT_EQ(q[1].normalized, true);
        EXPECT_FALSE(q[2].normalized.has_value());
        EXPECT_EQ(q[0].byte_offset, 8u);
        EXPECT_EQ(q[1].byte_offset, 16u);
        EXPECT_EQ(q[2].byte_offset, 4u);
        // Float mode always has 32-bit indices.
        EXPECT_EQ(mesh_accessors({c.vertices, 6, 0, 0, 0, {}, {}}, false)[2].component_type, 5125u);
    }
    // With all three sizes zero no view is made at all, since glTF does not allow a view of length
    // 0.
    EXPECT_TRUE(buffer_views(0, 0, 0, true).empty());
    // A quantised position is three 16-bit values, 6 bytes, padded to a stride of 8, so 80 bytes
    // hold ten vertices. The index view starts at 80 + 80 = 160 and has no stride, which glTF
    // reserves for vertex attributes.
    const auto views = buffer_views(80, 80, 12, true);
    ASSERT_EQ(views.size(), 3u);
    EXPECT_EQ(views[0].byte_stride, 8u);
    EXPECT_EQ(views[1].byte_offset, 80u);
    EXPECT_EQ(views[2].byte_offset, 160u);
    EXPECT_FALSE(views[2].byte_stride.has_value());
    EXPECT_EQ(views[2].target, 34963u);
}

TEST(GltfDocument, QuantisedBounds) {
    // Centre 1, half 2 on x; y degenerate; z a point past the maximum is clamped.
    const std::array<float, 3> centre{1.0f, 5.0f, 0.0f};
    const std::array<float, 3> half{2.0f, 0.0f, 1.0f};
    // Each axis is (value - centre) / half * 32767, so x gives (-1 - 1) / 2 = -1 and -32767. On y
    // the half extent is 0, and the result is 0 rather than a division by zero.
    EXPECT_EQ(quantized_bound({-1.0f, 5.0f, -1.0f}, centre, half),
              (std::array<float, 3>{-32767.0f, 0.0f, -32767.0f}));
    EXPECT_EQ(quantized_bound({3.0f, 5.0f, 1.0f}, centre, half),
              (std::array<float, 3>{32767.0f, 0.0f, 32767.0f}));
    // On x, (2 - 1) / 2 * 32767 is 16383.5, which rounds up to 16384.
    EXPECT_EQ(quantized_bound({2.0f, 5.0f, 7.0f}, centre, half),
              (std::array<float, 3>{16384.0f, 0.0f, 32767.0f}));
}

TEST(GlbContainer, HeaderChunksAndPadding) {
    struct Case {
        std::size_t json_bytes;
        std::uint64_t binary_bytes;
        std::uint32_t json_chunk;
        std::uint32_t bin_chunk;
    };
    // Both chunks are rounded up to a multiple of 4: 1001 becomes 1004, 6 becomes 8 and 13 becomes
    // 16, while 1004 and 8 stay. The third row has no binary data, and its BIN chunk is still
    // there with length 0.
    const Case cases[] = {{1001, 6, 1004, 8}, {1004, 8, 1004, 8}, {1, 0, 4, 0}, {2, 13, 4, 16}};
    for (const Case& c : cases) {
        // The content is not parsed, so any byte but a space will do; it lets the loop below tell
        // JSON from padding.
        const std::vector<std::uint8_t> json(c.json_bytes, '{');
        const auto glb = glb_container(json, c.binary_bytes);
        ASSERT_TRUE(glb.has_value());
        // The fixed 28 bytes are the 12-byte file header and the two 8-byte chunk headers.
        const std::uint64_t total = 28 + c.json_chunk + c.bin_chunk;
        ASSERT_EQ(glb->size(), total);
        EXPECT_EQ(glb_length(c.json_bytes, c.binary_bytes), total);
        EXPECT_EQ(std::memcmp(glb->data(), "glTF", 4), 0);
        EXPECT_EQ(u32_at(*glb, 4), 2u);
        EXPECT_EQ(u32_at(*glb, 8), total);
        EXPECT_EQ(u32_at(*glb, 12), c.json_chunk);
        EXPECT_EQ(std::memcmp(glb->data() + 16, "JSON", 4), 0);
        for (std::size_t i = 0; i < c.json_chunk; ++i)
            ASSERT_EQ((*glb)[20 + i], i < c.json_bytes ? '{' : ' ') << i;
        EXPECT_EQ(u32_at(*glb, 20 + c.json_chunk), c.bin_chunk);
        EXPECT_EQ(std::memcmp(glb->data() + 24 + c.json_chunk, "BIN\0", 4), 0);
        EXPECT_EQ(glb_binary_offset(c.json_bytes), 28u + c.json_chunk);
        // The container leaves the binary region zeroed, payload and padding alike. The mesh data
        // is filled in afterwards, and bytes no mesh covers stay zero.
        for (std::size_t i = 28 + c.json_chunk; i < total; ++i) ASSERT_EQ((*glb)[i], 0) << i;
    }
}

TEST(GlbContainer, RefusesWhatTheHeaderCannotHold) {
    const std::vector<std::uint8_t> json(100, ' ');
    // 100 + 28 + binary = 2^32 exactly: refused before any allocation.
    const auto too_large = glb_container(json, (1ull << 32) - 128);
    ASSERT_FALSE(too_large.has_value());
    EXPECT_EQ(too_large.error().display(),
              "TOO_LARGE: projected GLB is 4294967296 bytes, over the glTF 32-bit (4 GiB) limit; "
              "export as a multi-buffer glTF instead");
    // 100 + 28 + 2^32 - 132 is 2^32 - 4, the largest multiple of 4 that the 32-bit length field
    // can hold. One binary byte more is padded by four and reaches 2^32.
    EXPECT_EQ(glb_length(100, (1ull << 32) - 132), (1ull << 32) - 4);
    EXPECT_LE(glb_length(100, (1ull << 32) - 132), GLB_MAX_BYTES);
    EXPECT_GT(glb_length(100, (1ull << 32) - 131), GLB_MAX_BYTES);
}

} // namespace
