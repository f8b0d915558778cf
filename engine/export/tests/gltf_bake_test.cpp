// Per-mesh agreement of the two GLB passes: colour hundredths, content keys, layouts, baking.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "gltf/bake.hpp"

namespace {

using namespace tessik::exporter::gltf;
using tessik::core::hash::ContentHash;

// Puts the bytes together by shifts, so the result does not depend on the host's byte order. Each
// byte is widened first, so shifting by 24 stays unsigned.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}
// The cast back to 16 signed bits restores negative values: bytes 01 80 give -32767.
std::int16_t i16_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::int16_t>(std::uint16_t(b[at]) | std::uint16_t(b[at + 1]) << 8);
}
float f32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::bit_cast<float>(u32_at(b, at));
}

TEST(GlbColour, HundredthsKeyColours) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float channel;
        std::int32_t hundredths;
    };
    // Halves round up (0.125 is 12.5, so 13), and values outside 0..1 are clamped. Infinity gives
    // 0, not 100, so values that are not finite are handled apart from the clamp.
    const Case cases[] = {{0.501f, 50}, {0.504f, 50}, {0.506f, 51}, {0.125f, 13},
                          {1.0f, 100},  {1.3f, 100},  {-0.2f, 0},   {std::nanf(""), 0},
                          {inf, 0},     {-inf, 0},    {0.0f, 0},    {0.994f, 99}};
    for (const Case& c : cases)
        EXPECT_EQ(quantize_color({c.channel, 0, 0, 1})[0], c.hundredths) << c.channel;
    EXPECT_EQ(quantize_color({0.2f, 0.4f, 0.6f, 0.999f}),
              (std::array<std::int32_t, 4>{20, 40, 60, 100}));
}

TEST(GlbContentKey, HashesTheListsAndColourHundredths) {
    const std::vector<float> p = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const std::vector<float> n = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    const std::vector<std::uint32_t> i = {0, 1, 2};
    const auto key = geom_color_key(p, n, i, {0.501f, 0.2f, 0.3f, 1.0f});

    // The same byte stream built by hand: counts and 4-byte words, then the colour as i32s.
    ContentHash by_hand;
    by_hand.write_f32s(p).write_f32s(n);
    std::vector<float> index_words;
    // Reuses the float writer for the indices: the bit pattern is kept, so the same 4-byte words
    // and count go into the hash.
    for (std::uint32_t v : i) index_words.push_back(std::bit_cast<float>(v));
    by_hand.write_f32s(index_words);
    // Each channel is a little-endian 32-bit integer, here 50, 20, 30 and 100.
    const std::uint8_t colour[16] = {50, 0, 0, 0, 20, 0, 0, 0, 30, 0, 0, 0, 100, 0, 0, 0};
    by_hand.write(std::span<const std::uint8_t>(colour, 16));
    EXPECT_TRUE(key == by_hand.finish());

    // 0.504 also rounds to 50 and shares the key, while 0.506 rounds to 51 and does not.
    EXPECT_TRUE(key == geom_color_key(p, n, i, {0.504f, 0.2f, 0.3f, 1.0f}));
    EXPECT_FALSE(key == geom_color_key(p, n, i, {0.506f, 0.2f, 0.3f, 1.0f}));
    // The same corners in the other winding are different content.
    EXPECT_FALSE(key == geom_color_key(p, n, std::vector<std::uint32_t>{0, 2, 1},
                                       {0.501f, 0.2f, 0.3f, 1.0f}));
    // -0.0 compares equal to 0.0 but has other bits, so the key follows bits and not float
    // equality.
    std::vector<float> negative_zero = p;
    negative_zero[0] = -0.0f;
    EXPECT_FALSE(key == geom_color_key(negative_zero, n, i, {0.501f, 0.2f, 0.3f, 1.0f}));
    // The count prefixes keep values from sliding between lists.
    EXPECT_FALSE(geom_color_key(p, {}, {}, {1, 1, 1, 1}) ==
                 geom_color_key({}, p, {}, {1, 1, 1, 1}));
}

// Normals must match the positions in length exactly, both ways. That is stricter than
// assemble_glb, which keeps a mesh with too few normals and writes zeros.
TEST(GlbMeshChecks, OnlyWholeFiniteTriangleMeshesPass) {
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> nine = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const std::vector<std::uint32_t> tri = {0, 1, 2};
    struct Case {
        const char* what;
        std::vector<float> positions, normals;
        std::vector<std::uint32_t> indices;
        Vec3d origin;
        bool passes;
    };
    // In the partial vertex row the normals have ten values as well, so the lengths agree and only
    // the count that is no multiple of three can fail.
    const Case cases[] = {
        {"one triangle", nine, nine, tri, {1, 2, 3}, true},
        {"two vertices", {0, 0, 0, 1, 0, 0}, {0, 0, 1, 0, 0, 1}, tri, {}, false},
        {"no indices", nine, nine, {}, {}, false},
        {"partial vertex",
         {0, 0, 0, 1, 0, 0, 0, 1, 0, 5},
         {0, 0, 0, 1, 0, 0, 0, 1, 0, 5},
         tri,
         {},
         false},
        {"short normals", nine, {0, 0, 1, 0, 0, 1}, tri, {}, false},
        {"long normals", nine, {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}, tri, {}, false},
        {"NaN position", {0, 0, 0, nan, 0, 0, 0, 1, 0}, nine, tri, {}, false},
        {"infinite normal", nine, {0, 0, 1, 0, 0, inf, 0, 0, 1}, tri, {}, false},
        {"NaN origin", nine, nine, tri, {0, std::nan(""), 0}, false},
        {"infinite origin", nine, nine, tri, {0, 0, -HUGE_VAL}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(passes_mesh_checks(c.positions, c.normals, c.indices, c.origin), c.passes)
            << c.what;
}

TEST(GlbLayout, ModesAndRegionGrowth) {
    struct Case {
        bool quantize;
        std::uint64_t vertices;
        std::uint8_t mode;
    };
    // The float layout ignores the count. With 65535 vertices the highest index is 65534; one more
    // vertex would need index 65535, which glTF reserves in 16 bits, so the mode changes there.
    const Case modes[] = {{false, 70000, MODE_FLOAT},
                          {true, 3, MODE_QUANTIZED_SHORT},
                          {true, 65535, MODE_QUANTIZED_SHORT},
                          {true, 65536, MODE_QUANTIZED_INT},
                          {true, 65537, MODE_QUANTIZED_INT}};
    for (const Case& c : modes) EXPECT_EQ(write_mode(c.quantize, c.vertices), c.mode) << c.vertices;

    struct Growth {
        std::uint8_t mode;
        std::uint64_t v, i, before;
        RegionBytes after;
    };
    // Positions and normals are sizes of this mesh alone, while indices_end is a running end that
    // includes `before`. Floats take 12 bytes a vertex (4 give 48) and quantised ones 8 (4 give
    // 32). Six 32-bit indices after 8 bytes end at 32; six 16-bit ones end at 20.
    const Growth growth[] = {
        {MODE_FLOAT, 4, 6, 8, {48, 48, 32}},
        {MODE_QUANTIZED_SHORT, 4, 3, 0, {32, 32, 8}}, // 6 bytes of indices, 2 zero bytes after
        {MODE_QUANTIZED_SHORT, 4, 6, 8, {32, 32, 20}},
        {MODE_QUANTIZED_INT, 70000, 3, 4, {560000, 560000, 16}},
    };
    for (const Growth& g : growth) {
        const RegionBytes r = advance(g.mode, g.v, g.i, g.before);
        EXPECT_EQ(r.positions, g.after.positions);
        EXPECT_EQ(r.normals, g.after.normals);
        EXPECT_EQ(r.indices_end, g.after.indices_end);
    }

    const Quantization q = quantization_of({-1, 2, 0}, {3, 2, 0.5f});
    // The centre is the middle of the bounds: x from -1 to 3 gives 1, with a half extent of 2.
    EXPECT_EQ(q.centre, (Vec3d{1, 2, 0.25}));
    // A flat axis would otherwise divide by zero when positions are scaled.
    EXPECT_EQ(q.half, (Vec3d{2, 1, 0.25})); // the degenerate y axis scales by 1
}

TEST(GlbBake, FloatMeshAddsItsOffsetInDoublePrecision) {
    std::vector<std::uint8_t> out(200, 0);
    MeshLayout layout;
    layout.mode = MODE_FLOAT;
    layout.positions_offset = 12;
    layout.normals_offset = 0;
    layout.indices_offset = 4;
    layout.offset = {1000000, -2, 0};
    // The layout's offsets count from these bases: positions start at 20 + 12 = 32, normals at 100
    // and indices at 160 + 4 = 164.
    const RegionBases bases{20, 100, 160};
    const std::vector<float> p = {1.5f, 0, 0, 0, 1, 0, 0, 0, 1};
    const std::vector<float> n = {0, 0, 1, 0, -1, 0, 1, 0, 0};
    const std::vector<std::uint32_t> i = {0, 1, 2};
    ASSERT_TRUE(bake_mesh(out, bases, layout, p, n, i));
    // 1.5 + 1000000 fits a float exactly, so equality can be checked. The offset goes into
    // positions only; the normals below come out as given.
    EXPECT_EQ(f32_at(out, 32), 1000001.5f);
    EXPECT_EQ(f32_at(out, 36), -2.0f);
    // The second vertex's y: 12 bytes for the first vertex, 4 for x, and 1 - 2 = -1.
    EXPECT_EQ(f32_at(out, 32 + 12 + 4), -1.0f);
    EXPECT_EQ(f32_at(out, 100 + 8), 1.0f);
    EXPECT_EQ(f32_at(out, 100 + 16), -1.0f);
    EXPECT_EQ(u32_at(out, 164), 0u);
    EXPECT_EQ(u32_at(out, 168), 1u);
    EXPECT_EQ(u32_at(out, 172), 2u);
    for (std::size_t b = 0; b < 32; ++b) EXPECT_EQ(out[b], 0) << b; // before the mesh
}

TEST(GlbBake, QuantisedMeshStoresNormalisedShorts) {
    // x spans -1..3, y is flat, z spans 0..0.5; the last vertex is the centre.
    const std::vector<float> p = {-1, 2, 0, 3, 2, 0.5f, 1, 2, 0.25f};
    const std::vector<float> n = {1, 1, 0, 0, 0, 0, 0, 0, -1};
    const Quantization q = quantization_of({-1, 2, 0}, {3, 2, 0.5f});
    MeshLayout layout;
    layout.mode = MODE_QUANTIZED_SHORT;
    layout.centre = q.centre;
    layout.half = q.half;
    layout.indices_offset = 0;
    // 24 bytes each for positions and normals, 8 for the padded indices, and 8 to spare.
    std::vector<std::uint8_t> out(24 + 24 + 8 + 8, 0xEE);
    std::fill(out.begin(), out.end(), 0);
    const RegionBases bases{0, 24, 48};
    ASSERT_TRUE(bake_mesh(out, bases, layout, p, n, std::vector<std::uint32_t>{2, 1, 0}));
    // Each value is (p - centre) / half * 32767. For x, (-1 - 1) / 2 is -1 and (3 - 1) / 2 is 1;
    // the flat y gives 0 / 1 = 0.
    const std::int16_t positions[3][3] = {{-32767, 0, -32767}, {32767, 0, 32767}, {0, 0, 0}};
    for (int j = 0; j < 3; ++j) {
        for (int a = 0; a < 3; ++a)
            EXPECT_EQ(i16_at(out, 8 * j + 2 * a), positions[j][a]) << j << a;
        // A vertex takes 8 bytes, three shorts and a zero one that keeps the next vertex on a
        // 4-byte boundary.
        EXPECT_EQ(i16_at(out, 8 * j + 6), 0);
    }
    // (1, 1, 0) scaled by the half extents (2, 1, 0.25) is (2, 1, 0), then normalised.
    EXPECT_EQ(i16_at(out, 24), static_cast<std::int16_t>(std::round(2 / std::sqrt(5.0) * 32767)));
    EXPECT_EQ(i16_at(out, 26), static_cast<std::int16_t>(std::round(1 / std::sqrt(5.0) * 32767)));
    EXPECT_EQ(i16_at(out, 28), 0);
    // Normalising this one would divide by a zero length.
    for (int a = 0; a < 3; ++a) EXPECT_EQ(i16_at(out, 32 + 2 * a), 0); // zero normal stays zero
    EXPECT_EQ(i16_at(out, 40 + 4), -32767);
    // Three 16-bit indices, then the 2 padding bytes stay zero.
    EXPECT_EQ(i16_at(out, 48), 2);
    EXPECT_EQ(i16_at(out, 50), 1);
    EXPECT_EQ(i16_at(out, 52), 0);
    EXPECT_EQ(out[54], 0);
    EXPECT_EQ(out[55], 0);

    // 32-bit indices in the other quantised mode.
    layout.mode = MODE_QUANTIZED_INT;
    std::vector<std::uint8_t> wide(48 + 12, 0);
    // 70000 does not fit 16 bits, so it shows the wider format. It is also past the three
    // vertices: bake_mesh writes the indices as given.
    ASSERT_TRUE(bake_mesh(wide, bases, layout, p, n, std::vector<std::uint32_t>{70000, 1, 0}));
    EXPECT_EQ(u32_at(wide, 48), 70000u);
}

TEST(GlbBake, RefusesWhatDoesNotFitOrIsNotWritten) {
    const std::vector<float> p = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const std::vector<std::uint32_t> i = {0, 1, 2};
    MeshLayout layout;
    // Two regions of 36 bytes and 11 of the 12 that three 32-bit indices need.
    std::vector<std::uint8_t> out(36 + 36 + 11, 0);
    EXPECT_FALSE(bake_mesh(out, {0, 36, 72}, layout, p, p, i)); // not written by this record
    layout.mode = MODE_FLOAT;
    EXPECT_FALSE(bake_mesh(out, {0, 36, 72}, layout, p, p, i)); // indices one byte short
    // Both refusals come before the first write, so a mesh that fails leaves no partial data
    // behind.
    for (std::uint8_t b : out) EXPECT_EQ(b, 0);
    out.push_back(0);
    EXPECT_TRUE(bake_mesh(out, {0, 36, 72}, layout, p, p, i));
    // Adding the 36 bytes of positions would wrap around to 31 and seem to fit, so the range check
    // must not overflow.
    layout.positions_offset = std::numeric_limits<std::uint64_t>::max() - 4; // no wrap-around
    EXPECT_FALSE(bake_mesh(out, {0, 36, 72}, layout, p, p, i));
}

} // namespace
