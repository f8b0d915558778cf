// The scene vertex encodings (compact and dictionary), the quantised packing of one slot group,
// the cached blocks' decode and translation, packed normals and colours, and the encoding
// statistics.
#include "viewer/native_renderer/packing/vertex.hpp"
#include "viewer/native_renderer/scene/world_frame.hpp"
#include "viewer/native_vertex/native_vertex.hpp"

#include "../support/env_support.hpp"

#include <tessik/processing/processor.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace quovix::native_renderer::vertex {
namespace {

using Vec3 = std::array<float, 3>;
using IndexList = std::vector<std::uint32_t>;
using native_vertex::pack;

// Colour, normal and the 255 alpha are the same for every vertex built here, so records differ
// only in position and slot. Encoded records can then be compared with the fixed bytes 10, 20, 30,
// 255 and 0, 0, 127, 0.
SceneVertex make_vertex(Vec3 p, std::uint32_t slot) {
    SceneVertex v;
    v.position = p;
    v.color = {10, 20, 30, 255};
    v.normal = {0, 0, 127, 0};
    v.slot = slot;
    return v;
}

// Keeps both encodings on, whatever the process's environment says.
class NativeVertex : public ::testing::Test {
protected:
    // The first override turns off both encodings, the second only the dictionary; false for both
    // leaves the choice to the sizes.
    void SetUp() override { testing::override_switches(false, false); }
    // Clearing both overrides keeps a forced setting from reaching tests that run later in the
    // same process.
    void TearDown() override { testing::override_switches(std::nullopt, std::nullopt); }

    // The default arguments give the plainest case: no triangles, loss allowed up to the error
    // limit, and scene units taken as metres.
    static std::optional<EncodedVertices> encode(const std::vector<SceneVertex>& vertices,
                                                 const std::vector<IndexList>& lists = {},
                                                 bool exact = false, float world_scale = 1.0f) {
        // The spans only view the index lists, so the caller's lists must stay alive and unchanged
        // until the encoder returns.
        const std::vector<std::span<const std::uint32_t>> spans(lists.begin(), lists.end());
        return encoded_vertices(vertices, spans, exact, world_scale);
    }
};

// Copying the bytes avoids an unaligned or wrongly typed read. The value is taken in the machine's
// own byte order, the same way the record builders below write it.
std::uint16_t u16_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    std::uint16_t v;
    std::memcpy(&v, bytes.data() + at, 2);
    return v;
}
std::uint32_t u32_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

// This is the size the encoder weighs against 24 bytes per vertex: the records plus four bytes for
// each float of the table. Ten compact records with one row make 200 + 4 x 6 = 224.
std::uint64_t cost(const EncodedVertices& e) {
    return e.bytes.size() + 4 * e.packed.position_table.size();
}

// A compact block must carry its row count, because its table holds six-float rows first and bare
// escape triplets after them, and nothing in the table marks the border. A dictionary table holds
// triplets only.
CachedVertexEncoding cached_of(const EncodedVertices& e) {
    if (e.packed.dictionary) return CachedDictionary{e.packed.position_table};
    return CachedCompact{e.packed.position_table, e.packed.decode_rows};
}

// Ten vertices are enough for a quantised group, since eight or fewer are stored as escapes. Slot
// 7 shows up as the record's last four bytes.
std::vector<SceneVertex> ten_on_x() {
    std::vector<SceneVertex> vertices;
    for (int i = 0; i < 10; ++i) vertices.push_back(make_vertex({float(i), 0, 0}, 7));
    return vertices;
}

// ---------------------------------------------------------------------------------------------
// The encoding choice

TEST_F(NativeVertex, TenVerticesOnAMetreGridEncodeCompactInOneExactRow) {
    const std::optional<EncodedVertices> e = encode(ten_on_x());
    ASSERT_TRUE(e);
    const PackedVertexBatch& p = e->packed;
    EXPECT_FALSE(p.dictionary);
    EXPECT_EQ(p.decode_rows, 1u);
    // A row is an origin followed by a step per axis. The x extent is 9, and 9 / 2^-12 = 36864
    // steps fit in 16 bits, while 2^-13 would need 73728. The y and z extents are zero, which
    // gives a step of 1.
    EXPECT_EQ(p.position_table, (std::vector<float>{0, 0, 0, std::ldexp(1.0f, -12), 1, 1}));
    EXPECT_EQ(p.escaped, 0u);
    EXPECT_EQ(p.max_error_metres, 0.0f);
    ASSERT_EQ(e->bytes.size(), 200u);
    for (std::size_t i = 0; i < 10; ++i) {
        const std::size_t at = 20 * i;
        // One metre is 4096 steps of 2^-12, so vertex 9 stores 36864 and decodes to 9 exactly.
        EXPECT_EQ(u16_at(e->bytes, at), 4096 * i) << i;
        EXPECT_EQ(u16_at(e->bytes, at + 2), 0u);
        EXPECT_EQ(u16_at(e->bytes, at + 4), 0u);
        EXPECT_EQ(u16_at(e->bytes, at + 6), 0u) << "w names row 0";
        // After the four 16-bit values come colour, normal and slot, four bytes each and unchanged
        // by the quantisation.
        EXPECT_EQ(std::vector<std::uint8_t>(e->bytes.begin() + at + 8, e->bytes.begin() + at + 20),
                  (std::vector<std::uint8_t>{10, 20, 30, 255, 0, 0, 127, 0, 7, 0, 0, 0}));
    }
    EXPECT_EQ(cost(*e), 224u) << "against 240 for the 24-byte records";
    // The dictionary would cost 16 x 10 + 4 x 30 = 280: even with the compact form out of the
    // way (an index beyond the vertices), it does not beat the 24-byte records.
    EXPECT_EQ(encode(ten_on_x(), {{0, 1, 10}}), std::nullopt);
    // On the grid: exact keeps it.
    EXPECT_EQ(encode(ten_on_x(), {}, true), e);
}

// The rows are numbered by slot value, not by first appearance in the input, while the records
// stay in input order. Each record therefore has to name its own row in w.
TEST_F(NativeVertex, GroupsFollowAscendingSlotsAndEachGetsItsRow) {
    // Slots 9 and 4 interleaved: slot 4's group comes first and takes row 0.
    std::vector<SceneVertex> vertices;
    // Both slots get twelve vertices, above the limit of eight, so each is quantised on its own
    // extent.
    for (int i = 0; i < 12; ++i) {
        vertices.push_back(make_vertex({float(i), 0, 0}, 9));
        vertices.push_back(make_vertex({0, float(2 * i), 0}, 4));
    }
    const std::optional<EncodedVertices> e = encode(vertices);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->packed.decode_rows, 2u);
    // Row r starts at float 6r and its steps at 6r + 3, so index 4 is the y step of row 0 and
    // index 9 the x step of row 1.
    const std::vector<float>& table = e->packed.position_table;
    ASSERT_EQ(table.size(), 12u);
    EXPECT_EQ(table[3], 1.0f) << "row 0: slot 4, x extent 0";
    // 22 / 2^-11 = 45056 steps fit, while 2^-12 would take 90112. Slot 9's extent of 11 is half as
    // long and so gets half the step.
    EXPECT_EQ(table[4], std::ldexp(1.0f, -11)) << "row 0: slot 4, y extent 22";
    EXPECT_EQ(table[9], std::ldexp(1.0f, -12)) << "row 1: slot 9, x extent 11";
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        EXPECT_EQ(u16_at(e->bytes, 20 * i + 6), vertices[i].slot == 4 ? 0u : 1u) << i;
    }

    // A small slot 1 among them escapes first (lowest slot), its triplets in input order.
    for (int i = 0; i < 5; ++i) {
        // The insertion points grow by four, so a later insertion never shifts an earlier one, and
        // the slot 1 vertices end up at indices 1, 5, 9, 13 and 17.
        vertices.insert(vertices.begin() + 4 * i + 1, make_vertex({-1, float(i), 0}, 1));
    }
    // The compact form still pays, though narrowly: 29 records and 27 table floats make 580 + 108
    // = 688 bytes against 29 x 24 = 696.
    const std::optional<EncodedVertices> with_small = encode(vertices);
    ASSERT_TRUE(with_small);
    EXPECT_EQ(with_small->packed.escaped, 5u);
    for (int i = 0; i < 5; ++i) {
        // Two rows fill the first twelve floats, so the first escape triplet starts at 12 and the
        // next four follow at steps of three.
        EXPECT_EQ(u32_at(with_small->bytes, 20 * (4 * i + 1)), 12u + 3 * i) << i;
    }
}

// A small group gets no row at all, so the row count can be lower than the number of slots. Its
// vertices keep their exact floats in the table.
TEST_F(NativeVertex, AGroupOfEightOrFewerEscapesWhole) {
    std::vector<SceneVertex> vertices;
    // These eight positions are distinct, so no triplet is shared and the table must grow by 24
    // floats.
    for (int i = 0; i < 8; ++i) vertices.push_back(make_vertex({0.5f * i, 3, 0}, 1));
    for (int i = 0; i < 40; ++i) vertices.push_back(make_vertex({float(i), 0, 0}, 2));
    const std::optional<EncodedVertices> e = encode(vertices);
    ASSERT_TRUE(e);
    // Compact costs 48 x 20 + 4 x 30 = 1080 bytes, the dictionary 48 x 16 + 12 x 48 = 1344 and the
    // plain records 1152.
    EXPECT_FALSE(e->packed.dictionary);
    EXPECT_EQ(e->packed.escaped, 8u);
    EXPECT_EQ(e->packed.decode_rows, 1u) << "only slot 2 got a row";
    const std::vector<float>& table = e->packed.position_table;
    ASSERT_EQ(table.size(), 6u + 8 * 3);
    for (std::size_t i = 0; i < 8; ++i) {
        // In an escaped record the first two 16-bit values together are one 32-bit offset into the
        // table, counted in floats. The third is zero, and w holds the marker that tells the
        // decoder not to look for a row.
        const std::uint32_t offset = u32_at(e->bytes, 20 * i);
        EXPECT_EQ(offset, 6 + 3 * i) << "escape triplets after the rows, in order";
        EXPECT_EQ(u16_at(e->bytes, 20 * i + 4), 0u);
        EXPECT_EQ(u16_at(e->bytes, 20 * i + 6), ESCAPED_ROW);
        EXPECT_EQ(table[offset], 0.5f * float(i));
        EXPECT_EQ(table[offset + 1], 3.0f);
    }
}

TEST_F(NativeVertex, TheChoiceBetweenTheForms) {
    // A case gives the input and the form that should win. An empty `dictionary` means that
    // neither form is both allowed and strictly smaller than the plain records.
    struct Case {
        const char* name;
        std::vector<SceneVertex> vertices;
        std::vector<IndexList> lists;
        bool exact;
        // none: the 24-byte records; else whether the dictionary won
        std::optional<bool> dictionary;
        bool lossy = false; // a compact result with a non-zero error
    };
    std::vector<Case> cases;
    {
        // Three positions repeated over 30 vertices of two slots, one triangle across them:
        // no compact form, and the dictionary (480 + 36) beats 720.
        Case c{"a triangle joining two slots leaves the dictionary", {}, {{0, 1, 2}}, false, true};
        for (int i = 0; i < 30; ++i) c.vertices.push_back(make_vertex({float(i % 3), 0, 0}, i % 2));
        cases.push_back(std::move(c));
    }
    {
        Case c{"a triangle joining two slots, distinct positions: f32",
               {},
               {{0, 1, 2}},
               false,
               std::nullopt};
        // With 30 different positions the dictionary costs 480 + 360 = 840 bytes against 720, so
        // once the triangle has ruled out the compact form nothing is left.
        for (int i = 0; i < 30; ++i) c.vertices.push_back(make_vertex({float(i), 0, 0}, i % 2));
        cases.push_back(std::move(c));
    }
    {
        // One slot each: every vertex escapes to two shared triplets (2000 + 24), and the
        // dictionary (1600 + 24) is strictly cheaper still.
        Case c{"dictionary strictly cheaper than compact", {}, {}, false, true};
        for (int i = 0; i < 100; ++i) c.vertices.push_back(make_vertex({float(i % 2), 0, 0}, i));
        cases.push_back(std::move(c));
    }
    {
        // Index 99 is outside the ten vertices. It belongs to no whole triangle, so it must not
        // count as an index beyond the vertices, which would rule out the compact form.
        Case c{
            "a trailing partial triangle is ignored", ten_on_x(), {{0, 1, 2, 3, 99}}, false, false};
        cases.push_back(std::move(c));
    }
    {
        // 16 x 3 + 4 x 6 = 72 = 24 x 3: not strictly cheaper.
        Case c{"a dictionary only as cheap as the records: f32",
               {make_vertex({0, 0, 0}, 1), make_vertex({1, 0, 0}, 1), make_vertex({0, 0, 0}, 1)},
               {},
               false,
               std::nullopt};
        // The compact form costs even more here: all three vertices escape, which makes 20 x 3 + 4
        // x 6 = 84 bytes.
        cases.push_back(std::move(c));
    }
    {
        // Zero bytes are not fewer than zero, so an empty scene has no encoding and the result is
        // empty rather than a block without records.
        Case c{"no vertices", {}, {}, false, std::nullopt};
        cases.push_back(std::move(c));
    }
    {
        // x = 0.3 i + 0.1 off the 2^-13 grid: quantised within the bound but not exactly.
        Case lossy{"lossy, not exact: compact", {}, {}, false, false, true};
        for (int i = 0; i < 20; ++i)
            lossy.vertices.push_back(make_vertex({0.3f * i + 0.1f, 0, 0}, 3));
        // This copies the case, so the changes below make a second case from the same vertices
        // without touching the first.
        cases.push_back(lossy);
        lossy.name = "exact refuses the lossy compact form";
        lossy.exact = true;
        // Without the compact form only the dictionary remains, and 20 distinct positions cost it
        // 320 + 240 = 560 bytes against 480.
        lossy.dictionary = std::nullopt;
        lossy.lossy = false;
        cases.push_back(std::move(lossy));
    }
    for (const Case& c : cases) {
        const std::optional<EncodedVertices> e = encode(c.vertices, c.lists, c.exact);
        // Whether there is an encoding must be settled first, because the checks after it read the
        // encoded block.
        ASSERT_EQ(e.has_value(), c.dictionary.has_value()) << c.name;
        if (!e) continue;
        EXPECT_EQ(e->packed.dictionary, *c.dictionary) << c.name;
        EXPECT_LT(cost(*e), 24 * c.vertices.size()) << c.name;
        // The two sides must agree in both directions: a lossy case has to report its error, and a
        // lossless one has to report exactly zero.
        EXPECT_EQ(e->packed.max_error_metres > 0.0f, c.lossy) << c.name;
        EXPECT_LE(e->packed.max_error_metres, native_vertex::ERROR_LIMIT_METRES) << c.name;
    }
}

// Positions are told apart by their bits and not by ==, under which +0.0 and -0.0 would be merged
// and one of them would come back with the wrong sign.
TEST_F(NativeVertex, TheDictionaryHoldsEachBitPatternOnceInFirstAppearanceOrder) {
    std::vector<SceneVertex> vertices;
    const Vec3 points[] = {{0.0f, 1, 2}, {-0.0f, 1, 2}, {5, 5, 5}};
    // Position and slot repeat with different periods, three and four, so the same triplet is used
    // by records of different slots.
    for (int i = 0; i < 12; ++i) vertices.push_back(make_vertex(points[i % 3], i % 4));
    // The dictionary costs 16 x 12 + 36 = 228 bytes. The compact form would take 276, since each
    // slot has only three vertices and they all escape.
    const std::optional<EncodedVertices> e = encode(vertices);
    ASSERT_TRUE(e);
    ASSERT_TRUE(e->packed.dictionary);
    // Every dictionary vertex counts as escaped, because each one reads its position from the
    // table unquantised; there are no rows and no error.
    EXPECT_EQ(e->packed.escaped, 12u);
    EXPECT_EQ(e->packed.decode_rows, 0u);
    EXPECT_EQ(e->packed.max_error_metres, 0.0f);
    const std::vector<float>& table = e->packed.position_table;
    ASSERT_EQ(table.size(), 9u) << "+0.0 and -0.0 are two positions";
    EXPECT_FALSE(std::signbit(table[0]));
    EXPECT_TRUE(std::signbit(table[3]));
    for (std::size_t i = 0; i < 12; ++i) {
        // Offsets count floats, not triplets: vertex 5 uses the third position and stores 6. The
        // 16-byte record is offset, colour, normal, slot.
        EXPECT_EQ(u32_at(e->bytes, 16 * i), 3 * (i % 3)) << i;
        EXPECT_EQ(u32_at(e->bytes, 16 * i + 12), i % 4) << "slot last";
    }
}

TEST_F(NativeVertex, EscapeTripletsAreSharedByBitPatternSoSignedZerosAreStoredTwice) {
    std::vector<SceneVertex> vertices;
    // Six vertices escape whole, and they alternate between two positions that differ only in the
    // sign of x.
    for (int i = 0; i < 6; ++i) vertices.push_back(make_vertex({i % 2 ? -0.0f : 0.0f, 0, 0}, 1));
    for (int i = 0; i < 40; ++i) vertices.push_back(make_vertex({float(i), 1, 0}, 2));
    const std::optional<EncodedVertices> e = encode(vertices);
    ASSERT_TRUE(e);
    // Slot 2's forty distinct positions make the dictionary dear: 46 x 16 + 42 x 12 = 1240 bytes
    // against 968 for the compact form.
    ASSERT_FALSE(e->packed.dictionary);
    EXPECT_EQ(e->packed.escaped, 6u);
    ASSERT_EQ(e->packed.position_table.size(), 6u + 2 * 3);
    // The row takes floats 0 to 5, so +0.0 is stored at 6 and -0.0 at 9, each once for its three
    // vertices.
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(u32_at(e->bytes, 20 * i), i % 2 ? 9u : 6u) << i;
}

TEST_F(NativeVertex, TheSwitchOverridesTurnFormsOff) {
    std::vector<SceneVertex> repeated;
    for (int i = 0; i < 100; ++i) repeated.push_back(make_vertex({float(i % 2), 0, 0}, i));
    // Only the dictionary is off now. For these vertices it would otherwise win with 1624 bytes.
    testing::override_switches(false, true);
    const std::optional<EncodedVertices> compact_only = encode(repeated);
    ASSERT_TRUE(compact_only) << "compact (2024 bytes) still beats 2400";
    EXPECT_FALSE(compact_only->packed.dictionary) << "the dictionary attempt is skipped";
    // The index 10 rules out the compact form and the switch rules out the dictionary, so nothing
    // can be tried.
    EXPECT_EQ(encode(ten_on_x(), {{0, 1, 10}}), std::nullopt);
    // Six escapes to two triplets: 20 x 6 + 4 x 6 = 144 = 24 x 6, not smaller.
    std::vector<SceneVertex> six;
    for (int i = 0; i < 6; ++i) six.push_back(make_vertex({float(i % 2), 0, 0}, 1));
    EXPECT_EQ(encode(six), std::nullopt);
    // A seventh vertex at a stored position adds 20 bytes to the encoded size and 24 to the plain
    // one, which tips the comparison.
    six.push_back(make_vertex({0, 0, 0}, 1));
    EXPECT_TRUE(encode(six)) << "seven: 164 < 168";
    // The first switch is enough by itself: it gives plain records even though the dictionary
    // switch is left at false.
    testing::override_switches(true, false);
    EXPECT_EQ(encode(ten_on_x()), std::nullopt);
    EXPECT_EQ(encode(repeated), std::nullopt);
}

// Each switch is read once per process, so each reading runs in a fresh process.
TEST(NativeVertexDeathTest, TheEnvironmentSwitchesHoldOnlyForExactlyOne) {
    // The threadsafe style runs the test program again for each death test, so the child reads the
    // environment anew. A plain fork would inherit a switch value that this process had already
    // read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* variable;
        const char* value;
        int code; // 1 no encoding, 2 compact, 3 dictionary
    };
    // Values that merely look like a yes, such as "true" or " 1" with a leading space, must leave
    // the switch off, and then the dictionary wins as it does by default.
    const Case cases[] = {
        {"QUOVIX_NATIVE_D22_F32_VERTICES", "1", 1},
        {"QUOVIX_NATIVE_D22_F32_VERTICES", "true", 3},
        {"QUOVIX_NATIVE_D22_QUANT_VERTICES", "1", 2},
        {"QUOVIX_NATIVE_D22_QUANT_VERTICES", " 1", 3},
    };
    for (const Case& c : cases) {
        // The child process walks this loop again and sets the variable itself. Nothing in this
        // test encodes outside `run`, so the variable is in place before the switch is read.
        env_test::ScopedEnv env(c.variable, c.value);
        auto run = [] {
            std::vector<SceneVertex> repeated;
            for (int i = 0; i < 100; ++i) repeated.push_back(make_vertex({float(i % 2), 0, 0}, i));
            const auto e = encoded_vertices(repeated, {}, false, 1.0f);
            // The exit code is the only result that reaches the parent. `_Exit` ends the child at
            // once, without destructors or exit handlers that could change it.
            std::_Exit(!e ? 1 : e->packed.dictionary ? 3 : 2);
        };
        // The empty pattern accepts whatever the child prints to stderr; only the exit code
        // counts.
        EXPECT_EXIT(run(), ::testing::ExitedWithCode(c.code), "") << c.variable << "=" << c.value;
    }
}

// ---------------------------------------------------------------------------------------------
// One group's quantisation

struct PackCase {
    const char* name;
    std::vector<Vec3> positions;
    std::vector<IndexList> triangles;
    // The scale turns the error in scene units into metres. It does not affect the choice of step.
    float world_scale = 1.0f;
};

// This packs a single group directly, without the slots, the size comparison and the switches that
// the encoder adds around it.
std::optional<native_vertex::PackedPositions> pack_case(const PackCase& c) {
    const std::vector<std::span<const std::uint32_t>> spans(c.triangles.begin(), c.triangles.end());
    return pack(c.positions, spans, c.world_scale);
}

std::vector<Vec3> line_of(int count, float spacing) {
    std::vector<Vec3> out;
    for (int i = 0; i < count; ++i) out.push_back({spacing * i, 0, 0});
    return out;
}

TEST(NativeVertexPack, RefusesWhatItCannotQuantise) {
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<Vec3> with_nan = line_of(9, 1);
    // One bad coordinate in the middle, on an axis that is otherwise constant, must refuse the
    // whole group and not just its vertex.
    with_nan[4][1] = std::numeric_limits<float>::quiet_NaN();
    std::vector<Vec3> overflowing = line_of(9, 1);
    // Both values are finite, but their distance of 6e38 is beyond the largest float of about
    // 3.4e38, so the extent becomes infinite and no step fits it.
    overflowing[0][0] = -3e38f;
    overflowing[1][0] = 3e38f;
    const PackCase cases[] = {
        {"eight vertices", line_of(8, 1), {}},
        {"no vertices", {}, {}},
        {"zero scale", line_of(9, 1), {}, 0.0f},
        {"negative scale", line_of(9, 1), {}, -1.0f},
        {"infinite scale", line_of(9, 1), {}, inf},
        {"NaN scale", line_of(9, 1), {}, std::numeric_limits<float>::quiet_NaN()},
        {"a NaN coordinate", with_nan, {}},
        {"an infinite extent", overflowing, {}},
        {"an index beyond the vertices", line_of(9, 1), {{0, 1, 9}}},
    };
    for (const PackCase& c : cases) EXPECT_EQ(pack_case(c).has_value(), false) << c.name;
    // Nine is one more than the largest group that the encoder stores whole as escapes.
    EXPECT_TRUE(pack_case({"nine vertices", line_of(9, 1), {}})) << "the smallest group";
}

// A zero extent offers no step of its own, so each axis falls back to 1. Whether the vertices
// survive then depends on how near they are to whole numbers.
TEST(NativeVertexPack, CoincidentVerticesGetUnitStepsAndEscapeWhenOffTheGrid) {
    const auto at_integer = pack_case({"", std::vector<Vec3>(9, Vec3{3, -4, 5}), {}});
    ASSERT_TRUE(at_integer);
    EXPECT_EQ(at_integer->step, (Vec3{1, 1, 1}));
    // The origin lies on the grid of the step. These coordinates are whole numbers, so the origin
    // is the position itself and the quantised values are zero.
    EXPECT_EQ(at_integer->origin, (Vec3{3, -4, 5}));
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(at_integer->quantised[i], (std::array<std::uint16_t, 4>{0, 0, 0, 0}));
        EXPECT_FALSE(at_integer->escaped[i]);
    }
    EXPECT_EQ(at_integer->max_error, 0.0f);

    const auto at_point_seven = pack_case({"", std::vector<Vec3>(9, Vec3{0.7f, 0, 0}), {}});
    ASSERT_TRUE(at_point_seven);
    EXPECT_EQ(at_point_seven->step, (Vec3{1, 1, 1}));
    // The origin goes down to the grid value below the smallest coordinate, here from 0.7 to 0.
    // The nearest decoded value is then 1, which is 0.3 away and far over the limit of 1e-4 m.
    EXPECT_EQ(at_point_seven->origin, (Vec3{0, 0, 0}));
    for (std::size_t i = 0; i < 9; ++i) EXPECT_TRUE(at_point_seven->escaped[i]) << "0.3 m off";
    EXPECT_EQ(at_point_seven->max_error, 0.0f) << "escaped vertices are exact";

    // In the encoder all nine escape to one shared triplet.
    testing::override_switches(false, true);
    std::vector<SceneVertex> vertices(9, make_vertex({0.7f, 0, 0}, 1));
    for (int i = 0; i < 30; ++i) vertices.push_back(make_vertex({float(i), 0, 0}, 2));
    const auto e = encoded_vertices(vertices, {}, false, 1.0f);
    // This suite has no fixture to clear the overrides, so it is done here, and before the ASSERT,
    // which would leave the function early on a failure.
    testing::override_switches(std::nullopt, std::nullopt);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->packed.escaped, 9u);
    // Row 0 is written although no record names it. A row is given for group size, before it
    // matters how many vertices escape.
    EXPECT_EQ(e->packed.decode_rows, 2u) << "the escaping group still took its row";
    EXPECT_EQ(e->packed.position_table.size(), 12u + 3);
}

// The step is the smallest power of two that spans the extent in at most 65534 steps, and the
// limit itself is included. The exponents from -12 to 20 show that this does not depend on the
// size of the model.
TEST(NativeVertexPack, AnExtentOf65534StepsGivesThatStep) {
    for (const int k : {-12, -4, 0, 3, 20}) {
        const float step = std::ldexp(1.0f, k);
        std::vector<Vec3> positions;
        // The origin is a multiple of the step and the values stay under 2^24 steps, so every
        // coordinate is exact in f32 and the error has to be zero.
        const float lo = 5 * step;
        for (int i = 0; i < 9; ++i) positions.push_back({lo + step * float(8191 * i), 0, 0});
        positions.push_back({lo + 65534 * step, 0, 0});
        const auto p = pack_case({"", positions, {}});
        ASSERT_TRUE(p) << k;
        EXPECT_EQ(p->step[0], step) << k;
        EXPECT_EQ(p->origin[0], lo) << k;
        EXPECT_EQ(p->quantised.back()[0], 65534u) << k;
        EXPECT_EQ(p->max_error, 0.0f) << k;
    }
    // Just beyond 65534 steps doubles the step.
    std::vector<Vec3> wider = line_of(9, 1);
    // An extent of 65535 is one step too many at step 1, so the step becomes 2, even though the
    // odd coordinates then fall between grid values.
    wider.push_back({65535, 0, 0});
    EXPECT_EQ(pack_case({"", wider, {}})->step[0], 2.0f);
}

TEST(NativeVertexPack, TheErrorBoundIsInMetresAfterTheWorldScale) {
    // x from 0 to 1 has step 2^-15; 0.5 + 2e-7 decodes to 0.5.
    std::vector<Vec3> positions = line_of(9, 0.125f);
    positions.push_back({0.5f + 2e-7f, 0, 0});
    // The difference is taken after rounding to f32, where 0.5 + 2e-7 is really about 0.5 +
    // 1.8e-7. Using 2e-7 itself would miss the expected error.
    const float off = (0.5f + 2e-7f) - 0.5f;
    struct Case {
        float scale;
        bool escaped;
        float max_error;
    };
    // At scale 100 the error is about 1.8e-5 m and stays within the limit. At scale 1000 it is
    // about 1.8e-4 m, so the vertex escapes and no longer counts towards the maximum.
    const Case cases[] = {{1.0f, false, off}, {100.0f, false, off * 100.0f}, {1000.0f, true, 0.0f}};
    for (const Case& c : cases) {
        const auto p = pack_case({"", positions, {}, c.scale});
        ASSERT_TRUE(p) << c.scale;
        EXPECT_EQ(p->escaped.back(), c.escaped) << c.scale;
        EXPECT_FLOAT_EQ(p->max_error, c.max_error) << c.scale;
        // The other nine vertices are multiples of 0.125 and lie on the grid, so no scale can make
        // them escape.
        for (std::size_t i = 0; i + 1 < positions.size(); ++i) EXPECT_FALSE(p->escaped[i]);
    }
}

TEST(NativeVertexPack, ASliverThatQuantisationFlattensEscapesWithEveryVertexAtItsPositions) {
    // Steps 2^-15 on x and y; the sliver's apex at y = 1e-5 would decode onto the base line.
    std::vector<Vec3> positions = {
        {0, 0, 0},               // 0 base
        {1, 0, 0},               // 1 base
        {0.5f, 1e-5f, 0},        // 2 apex
        {0.5f, 1e-5f, 0},        // 3 the apex's position again, in no triangle
        {0.5f, 2e-5f, 0},        // 4 near it, not the same
        {0, 1, 0},               // 5
        {1, 1, 0},               // 6
        {0.25f, 0.5f, 0},        // 7
        {0.5f, 0.5f + 1e-5f, 0}, // 8 off the grid by less than a step, in a fine triangle
    };
    // Without triangles only the distance of each vertex is judged, and 1e-5 passes although it
    // rounds to zero steps.
    const auto flat = pack_case({"", positions, {}});
    ASSERT_TRUE(flat);
    EXPECT_FALSE(flat->escaped[2]) << "within 1e-4 m on its own";

    // The first triangle would lose its whole area, so its apex has to escape. Vertex 3 goes with
    // it because it has the same position: if only one of them stayed exact, coincident vertices
    // would decode to different places.
    const auto repaired = pack_case({"", positions, {{0, 1, 2}, {0, 5, 6}}});
    ASSERT_TRUE(repaired);
    // Vertex 4 lies close to the apex but is not at the same position, so it keeps its quantised
    // value.
    EXPECT_EQ(repaired->escaped,
              (std::vector<bool>{false, false, true, true, false, false, false, false, false}));
    // The largest error left is vertex 4's: 2e-5 decodes to one step.
    EXPECT_FLOAT_EQ(repaired->max_error, std::ldexp(1.0f, -15) - 2e-5f);

    // A triangle whose apex moves by a hair keeps its facing and area: no repair.
    const auto fine = pack_case({"", positions, {{0, 1, 8}, {5, 6, 7}}});
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->escaped, std::vector<bool>(positions.size(), false));
}

TEST(NativeVertexPack, ATriangleThatTurnsOrChangesAreaHasItsMovedCornerEscaped) {
    // Small right triangles (legs of 2^-7 m) among vertices that give 2^-13 steps on one axis,
    // so one corner moves by about 5e-5 m: within the bound, but too much for the triangle.
    const float leg = std::ldexp(1.0f, -7);
    const float step = std::ldexp(1.0f, -13);
    struct Case {
        const char* name;
        std::vector<Vec3> positions; // corner 2 is the one that moves
    };
    // Each case has nine vertices, the smallest group that packs. Those after corner 2 lie on the
    // grid and only set the extent: 6 on one axis gives 2^-13 steps, and the short axes get far
    // finer ones.
    const Case cases[] = {
        // The apex 5e-5 above the plane decodes onto it: a 0.37 degree turn, the same area.
        {"the normal turns",
         {{0, 0, 3},
          {leg, 0, 3},
          {0, leg, 3 + 5e-5f},
          {0, 0, 0},
          {0, 0, 6},
          {leg, leg, 3},
          {leg, 0, 6},
          {0, leg, 0},
          {leg / 2, leg / 2, 3}}},
        // In the plane, the height 16.4 steps decodes to 16: the facing stays, the area
        // shrinks by 2.4 %.
        {"the area changes",
         {{0, 0, 0},
          {leg, 0, 0},
          {0, 16.4f * step, 0},
          {0, 6, 0},
          {leg, 6, 0},
          {leg, 3, 0},
          {0, 3, 0},
          {leg / 2, 1.5f, 0},
          {leg, 1, 0}}},
    };
    for (const Case& c : cases) {
        // The same positions without a triangle show that the corner passes the distance check, so
        // an escape in the second run can only come from the triangle.
        const auto alone = pack_case({"", c.positions, {}});
        ASSERT_TRUE(alone) << c.name;
        EXPECT_FALSE(alone->escaped[2]) << c.name << ": within 1e-4 m on its own";
        // The corner has to move by nearly 5e-5, or the case would not show a triangle being
        // changed by an error within the limit.
        EXPECT_GT(alone->max_error, 4e-5f) << c.name;
        const auto repaired = pack_case({"", c.positions, {{0, 1, 2}}});
        ASSERT_TRUE(repaired) << c.name;
        EXPECT_EQ(repaired->escaped,
                  (std::vector<bool>{false, false, true, false, false, false, false, false, false}))
            << c.name;
        EXPECT_EQ(repaired->max_error, 0.0f) << c.name << ": every other vertex is on the grid";
    }
}

// Each repair can spoil a neighbouring triangle, so the check runs again after it. The number of
// rounds is capped, and a group that still has a bad triangle is refused rather than packed with
// it.
TEST(NativeVertexPack, AtMostThreeRoundsOfRepairThenTheGroupIsRefused) {
    // A strip of triangles (V_i, V_i+1, R_i) whose V sit 0.4 y-steps off the grid, all moving
    // alike, so each triangle keeps its shape until one of its V is escaped. V0 escapes on its
    // own (0.45 z-steps off): each round then escapes the next V.
    const float ys = std::ldexp(1.0f, -13), zs = std::ldexp(1.0f, -11);
    const float leg = std::ldexp(1.0f, -7);
    std::vector<Vec3> positions;
    // Neighbouring V are two y-steps apart and both decode 0.4 steps lower, which keeps the edge
    // between them at two steps. Once V0 is exact, the first edge shrinks to 1.6 steps, and V1 has
    // to escape too.
    for (int i = 0; i < 5; ++i)
        positions.push_back({0, (8.4f + 2 * i) * ys, i == 0 ? 0.45f * zs : 0});
    // The R corners lie on the grid and do not move, so in each triangle it is a V that gets
    // escaped.
    for (int i = 0; i < 4; ++i) positions.push_back({leg, (9.0f + 2 * i) * ys, 0});
    positions.push_back({0, 6, 0}); // the extents: steps 2^-13 on y, 2^-11 on z
    positions.push_back({0, 0, 26});
    // Triangle i joins V_i, V_i+1 and R_i, whose index is 5 + i after the five V. The chain of
    // escapes therefore runs along the strip one triangle at a time.
    auto strip = [](int triangles) {
        IndexList list;
        for (std::uint32_t i = 0; i < std::uint32_t(triangles); ++i) {
            list.insert(list.end(), {i, i + 1, 5 + i});
        }
        return list;
    };
    const auto three = pack_case({"", positions, {strip(3)}});
    ASSERT_TRUE(three) << "three repairing rounds";
    EXPECT_EQ(three->step[1], ys);
    EXPECT_EQ(three->step[2], zs);
    // V0 escapes by its own distance and V1 to V3 by one round each. V4 is in none of the three
    // triangles and stays quantised.
    EXPECT_EQ(three->escaped, (std::vector<bool>{true, true, true, true, false, false, false, false,
                                                 false, false, false}));
    // The fourth triangle also needs V4 to escape, which is one round too many, so the result is
    // empty although every distance could have been kept.
    EXPECT_EQ(pack_case({"", positions, {strip(4)}}), std::nullopt) << "a fourth would be needed";
}

// The reported error must belong to the position that the shader will compute, including the
// rounding of its last addition. An error worked out from the ideal grid value could be too small.
TEST(NativeVertexPack, DecodedPositionsAreTheShadersMultiplyThenAdd) {
    std::vector<Vec3> positions;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> coord(-1.0f, 1.0f);
    // Adding 1000 to z makes that rounding visible: f32 values there are 2^-14 apart, coarser than
    // the step of 2^-15.
    for (int i = 0; i < 64; ++i) positions.push_back({coord(rng), coord(rng), coord(rng) + 1000});
    const auto p = pack_case({"", positions, {}});
    ASSERT_TRUE(p);
    float largest = 0.0f;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        float d2 = 0.0f;
        for (int a = 0; a < 3; ++a) {
            // volatile: rounded to f32 before the add, as in the shader, whatever this file's
            // contraction.
            const volatile float scaled = float(p->quantised[i][a]) * p->step[a];
            // An escaped vertex is read from the table unchanged and adds nothing to the error.
            const float decoded = p->escaped[i] ? positions[i][a] : scaled + p->origin[a];
            d2 += (decoded - positions[i][a]) * (decoded - positions[i][a]);
        }
        largest = std::max(largest, std::sqrt(d2));
        // Packing leaves the fourth value at zero; the encoder puts the row number there later.
        EXPECT_EQ(p->quantised[i][3], 0u);
        EXPECT_FALSE(p->escaped[i]) << "a step of 2^-15 keeps every vertex";
    }
    // The error is the length of the three-axis difference and not the largest single axis, taken
    // at the worst vertex of the group.
    EXPECT_FLOAT_EQ(p->max_error, largest);
    EXPECT_LE(p->max_error, native_vertex::ERROR_LIMIT_METRES);
}

// ---------------------------------------------------------------------------------------------
// Decoding stored blocks

std::vector<std::uint8_t> compact_record(std::array<std::uint16_t, 4> q, std::uint32_t slot) {
    // The 20 bytes are four 16-bit values, colour at 8, normal at 12 and slot at 16. One byte of
    // colour and one of normal are set, so that a shifted field would show.
    std::vector<std::uint8_t> bytes(20, 0);
    std::memcpy(bytes.data(), q.data(), 8);
    bytes[8] = 1;    // red
    bytes[14] = 127; // normal z
    std::memcpy(bytes.data() + 16, &slot, 4);
    return bytes;
}
// The offset is split into its low and high 16 bits: 0x10006 becomes 6 and 1. The marker in w
// makes the decoder join them again.
std::vector<std::uint8_t> escape_record(std::uint32_t offset, std::uint32_t slot) {
    return compact_record(
        {std::uint16_t(offset & 0xFFFF), std::uint16_t(offset >> 16), 0, ESCAPED_ROW}, slot);
}
// Records are joined without padding, as they lie in a stored block.
std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Stored bytes are checked before use: one record that does not fit refuses the whole block, with
// no partial list of vertices. The length must match the count exactly, and a decoded position
// must be finite.
TEST(NativeVertexDecode, ACompactBlockDecodesOnlyWhenEveryRecordFitsItsTable) {
    // One row (origin 10, 20, 30; steps 0.5, 1, 2), then one escape triplet at offset 6.
    const std::vector<float> table{10, 20, 30, 0.5f, 1, 2, -1, -2, -3};
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        CachedCompact encoding;
        std::vector<std::uint8_t> bytes;
        std::size_t count;
        std::optional<std::vector<Vec3>> positions;
    };
    // The quantised vertex gives 10 + 4 x 0.5 = 12, 20 + 5 = 25 and 30 + 6 x 2 = 42. With one row
    // only w = 0 names a row. An escape at 6 uses floats 6 to 8 of nine, and one at 7 would need a
    // tenth. The offset 0x10006 would look valid if its high half were dropped. In the overflow
    // case 2 x 3e38 passes the largest float, though the table itself is finite.
    const Case cases[] = {
        {"a quantised and an escaped vertex",
         {table, 1},
         concat({compact_record({4, 5, 6, 0}, 3), escape_record(6, 4)}),
         2,
         std::vector<Vec3>{{12, 25, 42}, {-1, -2, -3}}},
        {"w 65534 with one row", {table, 1}, compact_record({0, 0, 0, 65534}, 1), 1, std::nullopt},
        {"w 1 with one row", {table, 1}, compact_record({0, 0, 0, 1}, 1), 1, std::nullopt},
        {"escape triplet ending at the table's end",
         {table, 1},
         escape_record(6, 1),
         1,
         std::vector<Vec3>{{-1, -2, -3}}},
        {"escape triplet one float past the end", {table, 1}, escape_record(7, 1), 1, std::nullopt},
        {"escape offset in the high half", {table, 1}, escape_record(0x10006, 1), 1, std::nullopt},
        {"table shorter than its rows",
         {{10, 20, 30, 0.5f, 1}, 1},
         compact_record({}, 1),
         1,
         std::nullopt},
        {"one record too few bytes", {table, 1}, compact_record({}, 1), 2, std::nullopt},
        {"a byte too many", {table, 1}, concat({compact_record({}, 1), {0}}), 1, std::nullopt},
        {"a decoded position that overflows",
         {{3e38f, 0, 0, 3e38f, 1, 1}, 1},
         compact_record({2, 0, 0, 0}, 1),
         1,
         std::nullopt},
        {"an infinite escape triplet", {{inf, 0, 0}, 0}, escape_record(0, 1), 1, std::nullopt},
        {"nothing at all", {{}, 0}, {}, 0, std::vector<Vec3>{}},
    };
    for (const Case& c : cases) {
        const auto decoded = decode_cached_vertices(c.encoding, c.bytes, c.count);
        // An empty block with a count of zero is valid and gives an empty list, which differs from
        // the empty optional of a refused block.
        ASSERT_EQ(decoded.has_value(), c.positions.has_value()) << c.name;
        if (!decoded) continue;
        ASSERT_EQ(decoded->size(), c.positions->size()) << c.name;
        for (std::size_t i = 0; i < decoded->size(); ++i) {
            const SceneVertex& v = (*decoded)[i];
            EXPECT_EQ(v.position, (*c.positions)[i]) << c.name << " " << i;
            EXPECT_EQ(v.color, (std::array<std::uint8_t, 4>{1, 0, 0, 0})) << c.name;
            EXPECT_EQ(v.normal, (std::array<std::int8_t, 4>{0, 0, 127, 0})) << c.name;
        }
    }
}

TEST(NativeVertexDecode, DictionaryAndPlainBlocksCheckTheirLengthsOffsetsAndValues) {
    const std::vector<float> table{1, 2, 3, 4, 5, 6};
    // The dictionary record is 16 bytes: offset, colour, normal and slot. Byte 4 is the red
    // channel.
    auto dictionary_record = [](std::uint32_t offset, std::uint32_t slot) {
        std::vector<std::uint8_t> bytes(16, 0);
        std::memcpy(bytes.data(), &offset, 4);
        bytes[4] = 9;
        std::memcpy(bytes.data() + 12, &slot, 4);
        return bytes;
    };
    // A plain record is the 24-byte memory image of a `SceneVertex`, so its layout follows the
    // struct.
    auto plain_record = [](Vec3 p, std::uint32_t slot) {
        const SceneVertex v = make_vertex(p, slot);
        std::vector<std::uint8_t> bytes(24);
        std::memcpy(bytes.data(), &v, 24);
        return bytes;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        CachedVertexEncoding encoding;
        std::vector<std::uint8_t> bytes;
        std::size_t count;
        std::optional<std::vector<Vec3>> positions;
    };
    // Dictionary offsets need not be multiples of three: offset 2 reads floats 2 to 4, while
    // offset 4 would end at 7 of 6. The length must agree in both directions, whether records are
    // missing or left over. In the last case 24 times the count does not fit in `std::size_t`, and
    // the block must be refused without being read.
    const Case cases[] = {
        {"dictionary", CachedDictionary{table},
         concat({dictionary_record(3, 1), dictionary_record(0, 2)}), 2,
         std::vector<Vec3>{{4, 5, 6}, {1, 2, 3}}},
        {"dictionary offset 2 of 6: fits", CachedDictionary{table}, dictionary_record(2, 1), 1,
         std::vector<Vec3>{{3, 4, 5}}},
        {"dictionary offset 4 of 6: does not fit", CachedDictionary{table}, dictionary_record(4, 1),
         1, std::nullopt},
        {"dictionary NaN triplet", CachedDictionary{{nan, 0, 0}}, dictionary_record(0, 1), 1,
         std::nullopt},
        {"dictionary length", CachedDictionary{table}, dictionary_record(0, 1), 2, std::nullopt},
        {"plain", CachedF32{}, concat({plain_record({1, 2, 3}, 5), plain_record({4, 5, 6}, 6)}), 2,
         std::vector<Vec3>{{1, 2, 3}, {4, 5, 6}}},
        {"plain NaN", CachedF32{}, plain_record({nan, 2, 3}, 5), 1, std::nullopt},
        {"plain length", CachedF32{}, plain_record({1, 2, 3}, 5), 0, std::nullopt},
        {"a count whose byte length overflows",
         CachedF32{},
         {},
         std::numeric_limits<std::size_t>::max() / 12,
         std::nullopt},
    };
    for (const Case& c : cases) {
        const auto decoded = decode_cached_vertices(c.encoding, c.bytes, c.count);
        ASSERT_EQ(decoded.has_value(), c.positions.has_value()) << c.name;
        if (!decoded) continue;
        ASSERT_EQ(decoded->size(), c.positions->size()) << c.name;
        for (std::size_t i = 0; i < decoded->size(); ++i) {
            EXPECT_EQ((*decoded)[i].position, (*c.positions)[i]) << c.name << " " << i;
        }
    }
}

// Random meshes of several slots: grids, jittered clouds, repeated points, far-away offsets,
// triangles within each slot. Every encoded result decodes to within its maximum error.
TEST_F(NativeVertex, EveryEncodedBlockDecodesWithinItsMaximumError) {
    // The fixed seed repeats the same meshes on each run with one standard library. Both helpers
    // draw from this one generator, so adding or moving a draw changes all that follows it.
    std::mt19937 rng(72);
    auto uniform = [&](float lo, float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(rng);
    };
    // The argument must be at least 1, since n - 1 would wrap round for zero.
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    // These counts make sure at the end that the random meshes reached all three outcomes. Without
    // them the loop could pass while never trying one of the forms.
    int compact = 0, dictionary = 0, plain = 0;
    for (int mesh = 0; mesh < 60; ++mesh) {
        std::vector<SceneVertex> vertices;
        const std::size_t groups = 1 + pick(6);
        for (std::size_t g = 0; g < groups; ++g) {
            // Several groups can draw the same slot. Their bases may then be thousands of units
            // apart, which forces a coarse step on that slot and sends many of its vertices to the
            // escapes.
            const auto slot = std::uint32_t(pick(5));
            const Vec3 base{uniform(-2000, 2000), uniform(-2000, 2000), uniform(-50, 50)};
            const std::size_t size = 1 + pick(60);
            const std::size_t mode = pick(3);
            // The repeated points favour the dictionary, and the -0.0 among them tests that bit
            // patterns survive.
            std::vector<Vec3> repeats{base, {base[0] + 1, base[1], base[2]}, {-0.0f, 0, 0}};
            for (std::size_t i = 0; i < size; ++i) {
                Vec3 p = base;
                if (mode == 0) {
                    p = {base[0] + 0.25f * float(pick(40)), base[1] + 0.5f * float(pick(8)),
                         base[2]};
                } else if (mode == 1) {
                    // An extent near 30 needs steps of 2^-11, about 4.9e-4, so rounding can exceed
                    // the limit and cause escapes. A spread of 0.02 gets much finer steps.
                    const float spread = mesh % 2 ? 30.0f : 0.02f;
                    p = {base[0] + uniform(0, spread), base[1] + uniform(0, spread),
                         base[2] + uniform(0, spread)};
                } else {
                    p = repeats[pick(repeats.size())];
                }
                SceneVertex v = make_vertex(p, slot);
                // The colours vary with the vertex, so a record written to the wrong place would
                // be noticed.
                v.color = {std::uint8_t(pick(256)), 0, std::uint8_t(i), 255};
                vertices.push_back(v);
            }
        }
        // Shuffling mixes the slots, so the encoder has to gather the groups itself and still keep
        // the records in input order.
        std::shuffle(vertices.begin(), vertices.end(), rng);
        std::vector<std::vector<std::uint32_t>> by_slot(5);
        // The indices are collected after the shuffle, because earlier ones would point at other
        // vertices and could join different slots.
        for (std::uint32_t i = 0; i < vertices.size(); ++i) by_slot[vertices[i].slot].push_back(i);
        std::vector<IndexList> lists(2);
        for (int t = 0; t < 40; ++t) {
            const auto& members = by_slot[pick(5)];
            if (members.empty()) continue;
            for (int corner = 0; corner < 3; ++corner) {
                // Corners come from one slot, since a triangle across two slots rules out the
                // compact form. The same vertex may be drawn twice, so triangles without area
                // occur as well. Three corners always go to the same list, which keeps the lists
                // in whole triangles.
                lists[t % 2].push_back(members[pick(members.size())]);
            }
        }
        const bool exact = mesh % 5 == 0;
        const float scales[] = {1.0f, 1.0f, 1000.0f, 0.01f};
        // The limit is in metres, so a scale of 1000 allows only 1e-7 in scene units and a scale
        // of 0.01 allows 1e-2.
        const float scale = scales[mesh % 4];

        const auto e = encode(vertices, lists, exact, scale);
        if (!e) {
            ++plain;
            continue;
        }
        ++(e->packed.dictionary ? dictionary : compact);
        EXPECT_LT(cost(*e), 24 * vertices.size()) << mesh;
        if (exact) {
            EXPECT_EQ(e->packed.max_error_metres, 0.0f) << mesh;
        }
        // The block goes through the decoder for stored data, so encoder and decoder are held to
        // the same layout.
        const auto decoded = decode_cached_vertices(cached_of(*e), e->bytes, vertices.size());
        ASSERT_TRUE(decoded) << mesh;
        ASSERT_EQ(decoded->size(), vertices.size());
        for (std::size_t i = 0; i < vertices.size(); ++i) {
            const SceneVertex& in = vertices[i];
            const SceneVertex& out = (*decoded)[i];
            EXPECT_EQ(out.color, in.color);
            EXPECT_EQ(out.normal, in.normal);
            EXPECT_EQ(out.slot, in.slot);
            double d2 = 0;
            for (int a = 0; a < 3; ++a) {
                d2 += double(out.position[a] - in.position[a]) * (out.position[a] - in.position[a]);
            }
            const double error = std::sqrt(d2) * scale;
            // The maximum was rounded to f32 while the error here is computed in double, hence the
            // small relative margin. It adds nothing when the maximum is zero, so such a block
            // must match exactly.
            EXPECT_LE(error, double(e->packed.max_error_metres) * (1 + 1e-5))
                << "mesh " << mesh << " vertex " << i;
            if (e->packed.dictionary) {
                EXPECT_EQ(out.position, in.position);
            }
        }
    }
    EXPECT_GT(compact, 0);
    EXPECT_GT(dictionary, 0);
    EXPECT_GT(plain, 0);
}

// ---------------------------------------------------------------------------------------------
// Translation

TEST(NativeVertexTranslate, AZeroOffsetChangesNothingNotEvenASignedZero) {
    // In floating point -0.0 + 0.0 is +0.0, so adding a zero offset would change the bits. A zero
    // move therefore has to leave the data as it is.
    const SceneVertex v = make_vertex({-0.0f, 1, 2}, 1);
    std::vector<std::uint8_t> plain(24);
    std::memcpy(plain.data(), &v, 24);
    // The negative zero appears wherever a form keeps positions: in the record, in the origin of
    // the compact row, in its escape triplet and in the dictionary.
    CachedVertexEncoding encodings[] = {CachedF32{},
                                        CachedCompact{{-0.0f, 0, 0, 1, 1, 1, -0.0f, 0, 0}, 1},
                                        CachedDictionary{{-0.0f, 0, 0}}};
    for (CachedVertexEncoding& encoding : encodings) {
        const CachedVertexEncoding before = encoding;
        std::vector<std::uint8_t> bytes = plain;
        translate_encoded_positions(encoding, bytes, {0, 0, 0});
        EXPECT_EQ(bytes, plain);
        ASSERT_EQ(encoding.index(), before.index());
        // A plain block has no table, since its positions are in the bytes compared above, so it
        // gives an empty list here.
        const auto table = [](const CachedVertexEncoding& e) -> std::vector<float> {
            if (auto* c = std::get_if<CachedCompact>(&e)) return c->position_table;
            if (auto* d = std::get_if<CachedDictionary>(&e)) return d->position_table;
            return {};
        };
        const std::vector<float> after = table(encoding), old = table(before);
        ASSERT_EQ(after.size(), old.size());
        for (std::size_t i = 0; i < after.size(); ++i) {
            // The bits are compared because == treats the two zeros as equal and would hide the
            // change.
            EXPECT_EQ(std::bit_cast<std::uint32_t>(after[i]), std::bit_cast<std::uint32_t>(old[i]));
        }
    }
}

// Moving the origin moves every vertex decoded with that row, so the records need no change and
// the steps must keep their values. Escapes bypass the rows and have to be moved one by one.
TEST(NativeVertexTranslate, ACompactBlockMovesItsOriginsAndEscapesOnly) {
    const Vec3 offset{100, -10, 0.5f};
    struct Case {
        const char* name;
        CachedCompact before;
        std::vector<float> after;
    };
    // In the first case floats 0 to 2 and 6 to 8 are origins, 3 to 5 and 9 to 11 are steps, and
    // the rest are two escapes; only origins and escapes change. In the last case the row is cut
    // off after its first step: the origin still moves, and nothing is read beyond the end.
    const Case cases[] = {
        {"two rows and two escape triplets",
         {{1, 2, 3, 0.5f, 0.25f, 1, 4, 5, 6, 2, 2, 2, 7, 8, 9, 10, 11, 12}, 2},
         {101, -8, 3.5f, 0.5f, 0.25f, 1, 104, -5, 6.5f, 2, 2, 2, 107, -2, 9.5f, 110, 1, 12.5f}},
        {"rows only", {{1, 2, 3, 4, 5, 6}, 1}, {101, -8, 3.5f, 4, 5, 6}},
        {"escapes only", {{1, 2, 3}, 0}, {101, -8, 3.5f}},
        {"a table shorter than its rows", {{1, 2, 3, 4}, 1}, {101, -8, 3.5f, 4}},
    };
    for (const Case& c : cases) {
        CachedVertexEncoding encoding = c.before;
        std::vector<std::uint8_t> bytes =
            concat({compact_record({1, 2, 3, 0}, 1), escape_record(6, 2)});
        const std::vector<std::uint8_t> original = bytes;
        translate_encoded_positions(encoding, bytes, offset);
        EXPECT_EQ(bytes, original) << c.name << ": quantised coordinates stay";
        EXPECT_EQ(std::get<CachedCompact>(encoding).position_table, c.after) << c.name;
        EXPECT_EQ(std::get<CachedCompact>(encoding).decode_rows, c.before.decode_rows);
    }
}

TEST(NativeVertexTranslate, PlainAndDictionaryBlocksMoveEveryPosition) {
    std::vector<std::uint8_t> bytes(48);
    const SceneVertex a = make_vertex({1, 2, 3}, 1), b = make_vertex({-1, 0, 4}, 2);
    std::memcpy(bytes.data(), &a, 24);
    std::memcpy(bytes.data() + 24, &b, 24);
    CachedVertexEncoding plain = CachedF32{};
    // Plain blocks have their positions inside the records, so here the bytes are changed in
    // place.
    translate_encoded_positions(plain, bytes, {1, 1, -1});
    const auto decoded = decode_cached_vertices(plain, bytes, 2);
    ASSERT_TRUE(decoded);
    EXPECT_EQ((*decoded)[0].position, (Vec3{2, 3, 2}));
    EXPECT_EQ((*decoded)[1].position, (Vec3{0, 1, 3}));
    EXPECT_EQ((*decoded)[1].slot, 2u);

    // 25 bytes hold one full record and one byte more. Even the full record must stay as it was,
    // because the length shows that the block is not made of plain records.
    std::vector<std::uint8_t> ragged(25, 0);
    translate_encoded_positions(plain, ragged, {1, 1, 1});
    EXPECT_EQ(ragged, std::vector<std::uint8_t>(25, 0)) << "not whole records: left alone";

    CachedVertexEncoding dictionary = CachedDictionary{{1, 2, 3, 4, 5, 6}};
    // The records of a dictionary block hold only offsets into the table, so the move needs none
    // of them and an empty list will do.
    std::vector<std::uint8_t> none;
    translate_encoded_positions(dictionary, none, {1, 1, -1});
    EXPECT_EQ(std::get<CachedDictionary>(dictionary).position_table,
              (std::vector<float>{2, 3, 2, 5, 6, 5}));
}

// ---------------------------------------------------------------------------------------------
// Normals and colours

TEST(NativeVertexNormal, PacksTheRotatedUnitNormalAsSignedBytes) {
    WorldFrame identity;
    WorldFrame quarter_turn; // 90 degrees about z: x -> y, y -> -x
    // The two matrices are transposes of each other, as a rotation and its inverse must be.
    quarter_turn.inverse = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    quarter_turn.forward = {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<float> normals;
        std::size_t k;
        const WorldFrame* frame;
        std::uint32_t packed;
    };
    // The bytes hold x lowest, then y and z, with the top byte zero. A length of 1 becomes 127, so
    // -1 is 0x81 and -128 does not occur. The diagonal's 89.8 rounds to 90, which is 0x5A. Normals
    // are scaled to unit length first, so (2, 0, 0) packs like (1, 0, 0). One that is too short,
    // not a number or missing gives zero; the second vertex would need floats 3 to 5, and the
    // short list ends at 4.
    const Case cases[] = {
        {"up", {0, 0, 1}, 0, &identity, 0x7F0000},
        {"down", {0, 0, -1}, 0, &identity, 0x810000},
        {"second vertex, unnormalised", {0, 0, 1, 2, 0, 0}, 1, &identity, 0x7F},
        {"diagonal", {1, 1, 0}, 0, &identity, 0x5A5A}, // 127 / sqrt 2 = 89.8
        {"rotated into the frame", {1, 0, 0}, 0, &quarter_turn, 0x7F00},
        {"rotated, minus y to x", {0, -1, 0}, 0, &quarter_turn, 0x7F},
        {"shorter than 1e-6", {9e-7f, 0, 0}, 0, &identity, 0},
        {"just longer than 1e-6", {0, 2e-6f, 0}, 0, &identity, 0x7F00},
        {"NaN", {nan, 0, 1}, 0, &identity, 0},
        {"zero", {0, 0, 0}, 0, &identity, 0},
        {"list too short for the vertex", {0, 0, 1, 0, 0}, 1, &identity, 0},
        {"no normals", {}, 0, &identity, 0},
    };
    for (const Case& c : cases) {
        tessik::processing::MeshData mesh;
        mesh.normals = c.normals;
        EXPECT_EQ(mesh_normal_in_frame(mesh, c.k, *c.frame), c.packed) << c.name;
    }
    // Unpacking has to restore the sign of each byte: 0x81 comes back as -127 and not as 129.
    EXPECT_EQ(normal_bytes(0x810000 | 0x7F00 | 0x01),
              (std::array<std::int8_t, 4>{1, 127, -127, 0}));
    EXPECT_EQ(normal_bytes(0), (std::array<std::int8_t, 4>{0, 0, 0, 0}));
}

// Values outside 0 to 1 are clamped before scaling, so the byte cannot wrap round. NaN has to
// become a definite value as well, because converting it to an integer is undefined in C++.
TEST(NativeVertexColor, ChannelsClampAndRoundHalfAwayFromZero) {
    struct Case {
        float channel;
        std::uint8_t byte;
    };
    // 0.5 x 255 = 127.5 goes up to 128, and 0.25 x 255 = 63.75 to 64. The value 1/255 must come
    // back as 1 and not be cut to 0.
    const Case cases[] = {{0.0f, 0},
                          {1.0f, 255},
                          {-0.5f, 0},
                          {7.0f, 255},
                          {0.5f, 128},
                          {1.0f / 255.0f, 1},
                          {0.25f, 64},
                          {std::numeric_limits<float>::quiet_NaN(), 0},
                          {-std::numeric_limits<float>::infinity(), 0}};
    for (const Case& c : cases) EXPECT_EQ(color_byte(c.channel), c.byte) << c.channel;
    EXPECT_EQ(color_bytes({1, 0, 0.5f, 2}), (std::array<std::uint8_t, 4>{255, 0, 128, 255}));
}

// ---------------------------------------------------------------------------------------------
// Statistics

struct VertexCounters {
    // The counters belong to the whole process and other tests may have raised them, so tests
    // compare two snapshots rather than absolute values.
    std::uint64_t dictionary, quantized, compact, escapes, fallback, bytes, original;
    static VertexCounters now() {
        using namespace native_vertex;
        // The values are matched to the fields by position, so this order has to follow the
        // declaration.
        return {DICTIONARY.load(), QUANTIZED.load(), COMPACT.load(), ESCAPES.load(),
                FALLBACK.load(),   BYTES.load(),     ORIGINAL.load()};
    }
};

TEST(NativeVertexStats, RecordCountsEachUploadByItsForm) {
    using native_vertex::UploadRecord;
    struct Case {
        const char* name;
        UploadRecord upload;
        VertexCounters delta;
    };
    // An upload gives its compact and dictionary flags, escapes, largest error, bytes and vertex
    // count. A dictionary upload also counts as compact but not as quantised, and only a plain one
    // counts as a fallback. The original size is 24 bytes per vertex, 240 for ten.
    const Case cases[] = {
        {"plain", {false, false, 0, 0.0f, 240, 10}, {0, 0, 0, 0, 1, 240, 240}},
        {"compact", {true, false, 3, 5e-5f, 224, 10}, {0, 1, 1, 3, 0, 224, 240}},
        {"dictionary", {true, true, 10, 0.0f, 196, 10}, {1, 0, 1, 10, 0, 196, 240}},
    };
    for (const Case& c : cases) {
        const VertexCounters before = VertexCounters::now();
        native_vertex::record(c.upload);
        const VertexCounters after = VertexCounters::now();
        EXPECT_EQ(after.dictionary - before.dictionary, c.delta.dictionary) << c.name;
        EXPECT_EQ(after.quantized - before.quantized, c.delta.quantized) << c.name;
        EXPECT_EQ(after.compact - before.compact, c.delta.compact) << c.name;
        EXPECT_EQ(after.escapes - before.escapes, c.delta.escapes) << c.name;
        EXPECT_EQ(after.fallback - before.fallback, c.delta.fallback) << c.name;
        EXPECT_EQ(after.bytes - before.bytes, c.delta.bytes) << c.name;
        EXPECT_EQ(after.original - before.original, c.delta.original) << c.name;
    }
}

TEST(NativeVertexStats, TheLargestErrorOnlyGrowsAndTheSavingIsNeverNegative) {
    const auto max_error = [] {
        return native_vertex::stats()["maxWorldErrorMetres"].get<double>();
    };
    const double before = max_error();
    // The maximum lasts as long as the process, so the new value is built on top of what earlier
    // tests left behind.
    const float larger = float(before) + 1e-5f;
    native_vertex::record({true, false, 0, larger, 20, 1});
    EXPECT_EQ(max_error(), double(larger));
    native_vertex::record({true, false, 0, larger / 4, 20, 1});
    // A NaN compares false with everything, so it must neither replace the maximum nor block later
    // values.
    native_vertex::record({true, false, 0, std::numeric_limits<float>::quiet_NaN(), 20, 1});
    EXPECT_EQ(max_error(), double(larger)) << "a smaller error and a NaN never lower it";

    const nlohmann::json s = native_vertex::stats();
    // The JSON object lists its keys in alphabetical order, so the expected names must be sorted
    // as well and not given in order of insertion.
    std::vector<std::string> keys;
    for (const auto& [key, value] : s.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"compactBatches", "dictionaryBatches",
                                              "encodedBytesIncludingDecode", "errorLimitMetres",
                                              "escapedVertices", "f32EquivalentBytes",
                                              "fallbackBatches", "maxWorldErrorMetres",
                                              "quantizedBatches", "savedBytes", "scope"}));
    // The limit is a float, and 1e-4f widened to double is not the double 1e-4, so the expected
    // value takes the same route.
    EXPECT_EQ(s["errorLimitMetres"].get<double>(), double(1e-4f));
    EXPECT_EQ(s["scope"], "initial uploads; CPU geometry and normals unchanged");
    EXPECT_TRUE(s["compactBatches"].is_number_unsigned());
}

// In a process of its own, so the inflated byte count reaches no other test.
TEST(NativeVertexStatsDeathTest, TheSavingStopsAtZeroWhenUploadsCostMore) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [] {
        // The amounts already recorded are read first, so that the upload below can outweigh any
        // saving made so far.
        const std::uint64_t bytes = native_vertex::BYTES.load();
        const std::uint64_t original = native_vertex::ORIGINAL.load();
        native_vertex::record(
            {true, false, 0, 0.0f, (original > bytes ? original - bytes : 0) + 1000, 10});
        // The upload adds only 240 bytes to the original size but brings the encoded total at
        // least 1000 above the old original, so encoding now costs at least 760 bytes more.
        const nlohmann::json s = native_vertex::stats();
        const bool costlier = s["encodedBytesIncludingDecode"].get<std::uint64_t>() >
                              s["f32EquivalentBytes"].get<std::uint64_t>();
        // The totals are unsigned, so a plain subtraction would wrap to a huge saving. Requiring
        // `costlier` as well ensures that the zero comes from this case and not from equal totals.
        std::_Exit(costlier && s["savedBytes"].get<std::uint64_t>() == 0 ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace quovix::native_renderer::vertex
