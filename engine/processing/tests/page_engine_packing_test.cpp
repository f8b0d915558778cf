// The packed results of the engine compiled for the page: the class codes of the shard scan,
// the shard scan's handoff, and the batch's conversion to the page's frame.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "packing.hpp"

namespace {

using namespace tessik::processing;
using namespace tessik::processing::page_engine;

template <class T>
T read(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

TEST(PageEnginePacking, ClassCodesFollowTheKeywordWhateverItsCase) {
    const std::pair<const char*, RecordClass> cases[] = {
        {"IFCSTYLEDITEM", RecordClass::StyledItem},
        {"IfcStyledItem", RecordClass::StyledItem},
        {"IFCINDEXEDCOLOURMAP", RecordClass::ColourMap},
        {"IFCMATERIALDEFINITIONREPRESENTATION", RecordClass::MaterialDefinition},
        {"ifcrelassociatesmaterial", RecordClass::MaterialRelation},
        {"IFCRELVOIDSELEMENT", RecordClass::Voids},
        {"IFCRELFILLSELEMENT", RecordClass::Fills},
        {"IFCRELAGGREGATES", RecordClass::Aggregates},
        {"IFCSTYLEDITEMS", RecordClass::Other},
        {"IFCRELAGGREGATE", RecordClass::Other},
        {"IFCWALL", RecordClass::Other},
        {"", RecordClass::Other},
    };
    for (const auto& [keyword, code] : cases) EXPECT_EQ(record_class(keyword), code) << keyword;
}

const std::string FILE_TEXT = "ISO-10303-21;\nHEADER;\nFILE_NAME('#9=NOT(A);RECORD');\nENDSEC;\n"
                              "DATA;\n"
                              "#1=IFCWALL('#2=IFCNOTHING();',$);\n"
                              "#2=IFCSTYLEDITEM($,(),$);\n"
                              "#3=IFCRELAGGREGATES('x',$,$,$,#1,(#2));\n"
                              "ENDSEC;\nEND-ISO-10303-21;\n";

TEST(PageEnginePacking, ShardsJoinedAtTheirHandoffsGiveTheWholeScan) {
    const ShardScan whole = scan_shard(FILE_TEXT, 0, FILE_TEXT.size());
    ASSERT_EQ(whole.ids, (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(whole.classes, (std::vector<std::uint8_t>{0, 4, 10}));
    EXPECT_EQ(whole.handoff, FILE_TEXT.size());
    EXPECT_EQ(whole.malformed_start, -1);
    for (std::size_t i = 0; i < whole.ids.size(); ++i) {
        EXPECT_EQ(FILE_TEXT[whole.starts[i]], '#');
        EXPECT_EQ(FILE_TEXT[whole.starts[i] + whole.lengths[i] - 1], ';');
    }

    // Every cut, including ones inside the header and inside a string that holds "#2=".
    for (std::size_t cut = 1; cut < FILE_TEXT.size(); ++cut) {
        const ShardScan first = scan_shard(FILE_TEXT, 0, cut);
        const ShardScan second = scan_shard(FILE_TEXT, cut, FILE_TEXT.size());
        std::vector<std::uint32_t> ids = first.ids, starts = first.starts;
        std::size_t from = 0;
        while (from < second.starts.size() && second.starts[from] != first.handoff) ++from;
        if (first.handoff < FILE_TEXT.size()) {
            ASSERT_LT(from, second.starts.size()) << cut;
        }
        ids.insert(ids.end(), second.ids.begin() + from, second.ids.end());
        starts.insert(starts.end(), second.starts.begin() + from, second.starts.end());
        EXPECT_EQ(ids, whole.ids) << cut;
        EXPECT_EQ(starts, whole.starts) << cut;
        for (const std::uint32_t s : first.starts) EXPECT_LT(s, cut);
        EXPECT_GE(first.handoff, std::min(cut, FILE_TEXT.size()));
    }
}

TEST(PageEnginePacking, ShardScanNotesOversizedAndMalformedRecords) {
    const std::string text = "DATA;\n#1=IFCWALL();\n#99999999999=IFCWALL();\n#3=IFCWALL('open;\n";
    const ShardScan scan = scan_shard(text, 0, text.size());
    EXPECT_EQ(scan.ids, (std::vector<std::uint32_t>{1}));
    ASSERT_EQ(scan.oversized_starts.size(), 1u);
    EXPECT_EQ(scan.oversized_starts[0], text.find("#99"));
    EXPECT_EQ(scan.malformed_start, static_cast<std::int32_t>(text.find("#3")));
}

TEST(PageEnginePacking, BatchMeshesGoToThePageFrameAndEmptyOnesAreLeftOut) {
    MeshData a;
    a.express_id = 7;
    a.kind = 1;
    a.ifc_type_name = "IfcWall";
    a.origin = {1000.0, 2000.0, 3000.0};
    a.positions = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    a.normals = {0, 0, 1, 0, 1, 0, 1, 0, 0};
    a.indices = {0, 1, 2};
    a.color = {0.5f, 0.25f, 1.0f, 0.75f};
    MeshData empty;
    empty.express_id = 8;
    MeshData b;
    b.express_id = 9;
    b.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    b.normals = {0, 0, 1}; // does not match the positions: zeros go out
    b.indices = {2, 1, 0};
    const MeshData meshes[] = {a, empty, b};
    const std::vector<std::uint8_t> out =
        pack_batch(meshes, PageFrame{{1000.0, 2000.0, 3000.0}}, "{}");

    ASSERT_EQ(read<std::uint32_t>(out, 0), BATCH_MAGIC);
    EXPECT_EQ(read<std::uint32_t>(out, 4), BATCH_LAYOUT_VERSION);
    ASSERT_EQ(read<std::uint32_t>(out, 8), 2u);  // meshes
    ASSERT_EQ(read<std::uint32_t>(out, 12), 6u); // vertices
    ASSERT_EQ(read<std::uint32_t>(out, 16), 6u); // indices
    ASSERT_EQ(read<std::uint32_t>(out, 20), 7u); // name bytes
    ASSERT_EQ(read<std::uint32_t>(out, 24), 2u); // diagnostics bytes
    for (std::size_t at = 32; at < 48; at += 4) EXPECT_EQ(read<std::uint32_t>(out, at), 0u) << at;
    const std::size_t table = 4 * BATCH_HEADER_WORDS, positions = table + 2 * 64;
    const std::size_t normals = positions + 6 * 12;
    const std::size_t indices = normals + 6 * 12, names = indices + 6 * 4;
    ASSERT_GE(out.size(), names + 7 + 2);
    const std::uint32_t record_a[8] = {7, 1, 0, 3, 0, 3, 0, 7};
    const std::uint32_t record_b[8] = {9, 0, 3, 3, 3, 3, 7, 0};
    for (std::size_t f = 0; f < 8; ++f) {
        EXPECT_EQ(read<std::uint32_t>(out, table + 4 * f), record_a[f]) << f;
        EXPECT_EQ(read<std::uint32_t>(out, table + 64 + 4 * f), record_b[f]) << f;
    }
    EXPECT_EQ(read<float>(out, table + 32), 0.5f);
    EXPECT_EQ(read<float>(out, table + 44), 0.75f);
    // (x, y, z) relative to the offset, Y up: (x, z, −y).
    const float first_vertices[6] = {1, 3, -2, 4, 6, -5};
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(read<float>(out, positions + 4 * i), first_vertices[i]) << i;
    const float first_normals[6] = {0, 1, -0.0f, 0, 0, -1};
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(read<float>(out, normals + 4 * i), first_normals[i]) << i;
    // The second mesh is far from the offset; its normals are zeros.
    EXPECT_EQ(read<float>(out, positions + 36), -1000.0f);
    EXPECT_EQ(read<float>(out, positions + 40), -3000.0f);
    EXPECT_EQ(read<float>(out, positions + 44), 2000.0f);
    for (std::size_t i = 9; i < 18; ++i) EXPECT_EQ(read<float>(out, normals + 4 * i), 0.0f);
    EXPECT_EQ(read<std::uint32_t>(out, indices + 12), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data() + names), 9), "IfcWall{}");
}

TEST(PageEnginePacking, PlacedMeshesCarryTheirMatrixInThePageFrame) {
    // A quarter turn about Z with a translation far from the origin; the offset takes most of it.
    MeshData placed;
    placed.express_id = 5;
    placed.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    placed.indices = {0, 1, 2};
    placed.transform = std::array<double, 16>{0, -1, 0, 1010, 1, 0, 0, 2020, 0, 0, 1, 3030,
                                              0, 0,  0, 1};
    MeshData world;
    world.express_id = 6;
    world.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    world.indices = {0, 1, 2};
    const MeshData meshes[] = {world, placed};
    const std::vector<std::uint8_t> out =
        pack_batch(meshes, PageFrame{{1000.0, 2000.0, 3000.0}}, "");
    ASSERT_EQ(read<std::uint32_t>(out, 28), 1u); // placed meshes
    const std::size_t table = 4 * BATCH_HEADER_WORDS;
    EXPECT_EQ(read<std::uint32_t>(out, table + 48), 0u);
    EXPECT_EQ(read<std::uint32_t>(out, table + 64 + 48), 1u);
    // Pools: 6 vertices of positions and normals, 6 indices, no names or diagnostics, then the
    // matrix at the next 8-byte boundary, and no texture pools after it.
    std::size_t at = table + 2 * 64 + 6 * 12 * 2 + 6 * 4;
    at = (at + 7) / 8 * 8;
    ASSERT_EQ(out.size(), at + 16 * 8);
    double m[16];
    for (std::size_t i = 0; i < 16; ++i) m[i] = read<double>(out, at + 8 * i);
    // A local point p goes to M·p in the page's frame, which is (x, z, −y) of (world − offset).
    const auto apply = [&](double x, double y, double z) {
        return std::array<double, 3>{m[0] * x + m[4] * y + m[8] * z + m[12],
                                     m[1] * x + m[5] * y + m[9] * z + m[13],
                                     m[2] * x + m[6] * y + m[10] * z + m[14]};
    };
    // Local (1, 2, 3) in Z up: world (1010 − 2, 2020 + 1, 3030 + 3) = (1008, 2021, 3033).
    // Less the offset (8, 21, 33); Y up (8, 33, −21). The local point in Y up is (1, 3, −2).
    const auto p = apply(1, 3, -2);
    EXPECT_DOUBLE_EQ(p[0], 8.0);
    EXPECT_DOUBLE_EQ(p[1], 33.0);
    EXPECT_DOUBLE_EQ(p[2], -21.0);
    EXPECT_EQ(m[3], 0.0);
    EXPECT_EQ(m[15], 1.0);
}

// A triangle whose texture is a 2 × 2 picture; `bottom_up` says which row the engine holds first.
MeshData textured_triangle(std::uint32_t id, std::uint32_t texture_id, bool bottom_up) {
    MeshData m;
    m.express_id = id;
    m.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    m.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    m.indices = {0, 1, 2};
    m.tex_coords = std::vector<float>{0.0f, 0.0f, 1.0f, 0.25f, 0.5f, 1.0f};
    MeshTextureData t;
    t.texture_id = texture_id;
    t.width = 2;
    t.height = 2;
    t.settings = {1, 0};
    t.rows_bottom_up = bottom_up;
    // Rows as held: (1, 2) then (3, 4), one byte standing for each pixel's four.
    t.image = std::make_shared<const std::vector<std::uint8_t>>(
        std::vector<std::uint8_t>{1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4});
    m.texture = t;
    return m;
}

struct BatchView {
    std::vector<std::uint8_t> bytes;
    std::uint32_t header(std::size_t k) const { return read<std::uint32_t>(bytes, 4 * k); }
    std::uint32_t record(std::size_t r, std::size_t k) const {
        return read<std::uint32_t>(bytes, 4 * BATCH_HEADER_WORDS + 4 * (16 * r + k));
    }
    // Offsets of the texture pools, found as a reader of the layout finds them.
    std::size_t uvs = 0, table = 0, pixels = 0;
    explicit BatchView(std::vector<std::uint8_t> b) : bytes(std::move(b)) {
        const std::size_t n = header(2), v = header(3), i = header(4), s = header(5);
        const std::size_t d = header(6), p = header(7), u = header(8), t = header(9);
        std::size_t at = 4 * BATCH_HEADER_WORDS + 64 * n + 24 * v + 4 * i + s + d;
        at = (at + 7) / 8 * 8 + 128 * p;
        uvs = (at + 3) / 4 * 4;
        table = uvs + 8 * u;
        pixels = table + 4 * BATCH_TEXTURE_WORDS * t;
    }
    float uv(std::size_t k) const { return read<float>(bytes, uvs + 4 * k); }
    std::uint32_t texture(std::size_t t, std::size_t k) const {
        return read<std::uint32_t>(bytes, table + 4 * (BATCH_TEXTURE_WORDS * t + k));
    }
};

TEST(PageEnginePacking, TexturedMeshesCarryTheirCoordinatesAndOneImagePerTexture) {
    // Two meshes of texture 40 (held bottom row first), a plain one between them, one of
    // texture 41 (held top row first).
    MeshData plain;
    plain.express_id = 3;
    plain.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    plain.indices = {0, 1, 2};
    const MeshData meshes[] = {textured_triangle(1, 40, true), plain,
                               textured_triangle(2, 40, true), textured_triangle(4, 41, false)};
    const BatchView b(pack_batch(meshes, PageFrame{}, ""));
    ASSERT_EQ(b.header(1), BATCH_LAYOUT_VERSION);
    ASSERT_EQ(b.header(2), 4u);
    EXPECT_EQ(b.header(8), 9u);   // coordinate pairs: three textured meshes of three vertices
    EXPECT_EQ(b.header(9), 2u);   // textures
    EXPECT_EQ(b.header(10), 32u); // pixel bytes
    ASSERT_EQ(b.bytes.size(), (b.pixels + 32 + 7) / 8 * 8);
    // Texture slot and first pair per record.
    const std::uint32_t slots[4][2] = {{1, 0}, {0, 0}, {1, 3}, {2, 6}};
    for (std::size_t r = 0; r < 4; ++r) {
        EXPECT_EQ(b.record(r, 13), slots[r][0]) << r;
        EXPECT_EQ(b.record(r, 14), slots[r][1]) << r;
    }
    // The coordinates as the mesh carries them (v already counted from the image's top).
    const float first[6] = {0.0f, 0.0f, 1.0f, 0.25f, 0.5f, 1.0f};
    for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(b.uv(k), first[k]) << k;
    const std::uint32_t table[2][6] = {{40, 2, 2, 1, 0, 16}, {41, 2, 2, 1, 16, 16}};
    for (std::size_t t = 0; t < 2; ++t)
        for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(b.texture(t, k), table[t][k]) << t << k;
    // Rows from the top: texture 40's second row comes first, texture 41's rows as held.
    const std::uint8_t rows[8] = {3, 4, 1, 2, 1, 2, 3, 4};
    for (std::size_t px = 0; px < 8; ++px)
        for (std::size_t c = 0; c < 4; ++c)
            EXPECT_EQ(b.bytes[b.pixels + 4 * px + c], rows[px]) << px;
}

TEST(PageEnginePacking, TexturesThePageCannotDrawLeaveTheirMeshFlat) {
    struct Case {
        const char* name;
        void (*spoil)(MeshData&);
    } cases[] = {
        {"an image named by address only", [](MeshData& m) { m.texture->image.reset(); }},
        {"no size", [](MeshData& m) { m.texture->width = 0; }},
        {"a size larger than its pixels", [](MeshData& m) { m.texture->height = 3; }},
        {"a coordinate short", [](MeshData& m) { m.tex_coords->pop_back(); }},
        {"no coordinates", [](MeshData& m) { m.tex_coords.reset(); }},
        {"a coordinate not finite",
         [](MeshData& m) { (*m.tex_coords)[3] = std::numeric_limits<float>::quiet_NaN(); }},
    };
    for (const auto& c : cases) {
        MeshData m = textured_triangle(1, 40, false);
        c.spoil(m);
        const MeshData meshes[] = {m, textured_triangle(2, 41, false)};
        const BatchView b(pack_batch(meshes, PageFrame{}, ""));
        EXPECT_EQ(b.record(0, 13), 0u) << c.name;
        // The other mesh keeps its texture, now the batch's only one.
        EXPECT_EQ(b.record(1, 13), 1u) << c.name;
        EXPECT_EQ(b.record(1, 14), 0u) << c.name;
        EXPECT_EQ(b.header(8), 3u) << c.name;
        EXPECT_EQ(b.header(9), 1u) << c.name;
        EXPECT_EQ(b.texture(0, 0), 41u) << c.name;
    }
}

} // namespace
