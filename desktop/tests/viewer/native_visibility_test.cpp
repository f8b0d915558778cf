// GPU visibility: the objects and commands on the recording fake; the verdict of the CPU
// mirror as tables; then the real passes on lavapipe (skipped without it), walls drawn into the
// occluder depth and the indirect records read back, checked against the mirror.
#include "viewer/native_renderer/device/init.hpp"
#include "viewer/native_renderer/frame/native_visibility.hpp"

#include "system/gpu/commands.hpp"
#include "../support/gpu_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace quovix::native_renderer::native_visibility {
namespace {

namespace cmd = ::quovix::gpu::cmd;
using frame::DrawItem;

// Clip = the point itself: NDC x and y are world x and y, depth is world z.
constexpr Mat4 IDENTITY = IDENTITY_MAT4;
// A perspective-like matrix: w = z, clip z = z - 0.1, so the eye plane is z = 0 and the near
// plane z = 0.1.
constexpr Mat4 PERSPECTIVE = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, -0.1f, 0};

// Every item has 36 indices and one instance, so an expected record can be written out by hand:
// {36, 1, 0, 0, 0} when shown and {36, 0, 0, 0, 0} when rejected. `drawn` lands in the field the
// case tables call draw.w; 0 there means the item is rejected whatever its position.
DrawItem item(float x, float y, float z, float r, std::uint32_t drawn = 1) {
    return {.centre = {x, y, z},
            .radius = r,
            .index_count = 36,
            .instance_count = 1,
            .zero = 0,
            .visible = drawn};
}

// A depth image of side x side texels, cleared to 1, with the pixel rectangle [x0, x1) x
// [y0, y1) at `depth`.
std::vector<float> wall(std::uint32_t side, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
                        std::uint32_t y1, float depth) {
    // Rows are stored one after another, so texel (x, y) is at y * side + x. The rectangle has to
    // lie inside the image: nothing clamps x1 or y1 to `side`. An empty rectangle (x0 == x1)
    // leaves the image at 1.
    std::vector<float> image(std::size_t(side) * side, 1.0f);
    for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x) image[std::size_t(y) * side + x] = depth;
    return image;
}

// Picks the commands of one variant alternative out of a recorded list and keeps their order, so
// the result can be compared by index. The matches are copied, which lets a caller pass a
// temporary list.
template <class T>
std::vector<T> all_of(const std::vector<cmd::Command>& commands) {
    std::vector<T> out;
    for (const auto& c : commands)
        if (const auto* t = std::get_if<T>(&c)) out.push_back(*t);
    return out;
}

// ---- the pure pieces ---------------------------------------------------------------------------

TEST(NativeVisibility, LevelCountIsTheFloorOfLog2PlusOne) {
    // 3 is the case that separates rounding down from rounding up: a side of 3 halves to 1, giving
    // two levels and not three. The powers of two give their exponent plus one, so 512 = 2^9 has
    // 10.
    for (const auto& [side, levels] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
             {1, 1}, {2, 2}, {3, 2}, {512, 10}, {1024, 11}, {8192, 14}})
        EXPECT_EQ(level_count(side), levels) << side;
}

TEST(NativeVisibility, AThousandBySevenHundredWindowUsesSide1024AndElevenLevels) {
    // The longer edge decides: 1000 does not fit in 512, so 1024 is the smallest power of two that
    // holds it. The 700 edge would fit as well and leaves part of the square unused.
    const std::uint32_t side = init::visibility_side(1000, 700);
    EXPECT_EQ(side, 1024u);
    EXPECT_EQ(level_count(side), 11u);
}

// Checks the byte layout by offset and not by field name, because the shader sees bytes: the
// matrix at 0, the viewport at 64 and the options at 80, 96 bytes together.
TEST(NativeVisibility, TheUniformCarriesMatrixViewportAndOptions) {
    const FrameUniform u = frame_uniform(PERSPECTIVE, {640, 480, 2.5f}, 7, true, false);
    // The copy below takes sizeof u, so this array has to be at least as large as FrameUniform. A
    // field added to the struct means a larger array here and new offsets below.
    std::array<std::byte, 96> bytes{};
    std::memcpy(bytes.data(), &u, sizeof u);
    float matrix_14 = 0;
    // Element 14 of PERSPECTIVE is the -0.1 translation. In a transposed matrix the same slot
    // would hold the 1 from element 11, so this one value also pins the element order.
    std::memcpy(&matrix_14, bytes.data() + 14 * 4, 4);
    EXPECT_FLOAT_EQ(matrix_14, -0.1f);
    std::array<float, 4> viewport{};
    std::memcpy(viewport.data(), bytes.data() + 64, 16);
    EXPECT_EQ(viewport, (std::array<float, 4>{640, 480, 2.5f, 0}));
    std::array<std::uint32_t, 4> options{};
    std::memcpy(options.data(), bytes.data() + 80, 16);
    // The options hold the item count, the occlusion flag and the frustum flag, then a spare zero.
    // Passing true for one flag and false for the other makes a swap of the two visible.
    EXPECT_EQ(options, (std::array<std::uint32_t, 4>{7, 1, 0, 0}));
}

TEST(NativeVisibility, EachPyramidLevelKeepsTheFarthestOfFourTexels) {
    // 4 x 4: one far texel in the top-left quad, the rest near.
    std::vector<float> depth(16, 0.25f);
    // Row 1, column 1 belongs to the top-left quad, and row 3, column 2 in the next line to the
    // bottom-right one. The maxima are then 0.75, 0.25, 0.25 and 0.5, and the single texel of the
    // last level takes 0.75 from them.
    depth[1 * 4 + 1] = 0.75f;
    depth[3 * 4 + 2] = 0.5f;
    // A side of 4 gives levels of 4, 2 and 1 texels a side. Taking the maximum keeps the test
    // conservative: an item farther than a coarse texel is farther than each pixel below it. A
    // minimum or an average would hide items seen through a gap.
    const DepthPyramid p = build_pyramid(depth, 4);
    ASSERT_EQ(p.levels.size(), 3u);
    EXPECT_EQ(p.levels[1], (std::vector<float>{0.75f, 0.25f, 0.25f, 0.5f}));
    EXPECT_EQ(p.levels[2], (std::vector<float>{0.75f}));
    // A short image is padded with the clear depth, which never occludes.
    EXPECT_EQ(build_pyramid(std::vector<float>{0.1f}, 2).levels[1], (std::vector<float>{1.0f}));
}

TEST(NativeVisibility, TheVerdictWithoutOcclusion) {
    // One row of the table: an item, the matrix it is seen through, the smallest size in pixels (0
    // turns that test off), whether the frustum test runs, and the expected verdict.
    struct Case {
        const char* what;
        DrawItem item;
        Mat4 matrix;
        float min_px;
        bool frustum;
        bool visible;
    };
    // With IDENTITY the item spans centre plus or minus radius in NDC: 1.05 - 0.1 = 0.95 still
    // reaches inside 1, while 1.5 - 0.1 = 1.4 does not. With PERSPECTIVE an item that reaches the
    // near plane or lies behind the eye is kept, even at x = 50, because its corners have no
    // usable projection. At z = 2 the projection is valid and the nearest side, about 49.5 / 2.5 =
    // 19.8, is rejected. A draw.w of 0 wins over all of this.
    const std::vector<Case> cases = {
        {"inside", item(0, 0, 0.5f, 0.1f), IDENTITY, 1, true, true},
        {"draw.w 0 is never drawn", item(0, 0, 0.5f, 0.1f, 0), IDENTITY, 0, false, false},
        {"right of the frustum", item(1.5f, 0, 0.5f, 0.1f), IDENTITY, 0, true, false},
        {"left of the frustum", item(-1.5f, 0, 0.5f, 0.1f), IDENTITY, 0, true, false},
        {"above", item(0, 1.5f, 0.5f, 0.1f), IDENTITY, 0, true, false},
        {"below", item(0, -1.5f, 0.5f, 0.1f), IDENTITY, 0, true, false},
        {"beyond the far plane", item(0, 0, 1.5f, 0.1f), IDENTITY, 0, true, false},
        {"touching the frustum's side", item(1.05f, 0, 0.5f, 0.1f), IDENTITY, 0, true, true},
        {"outside, frustum test off", item(1.5f, 0, 0.5f, 0.1f), IDENTITY, 0, false, true},
        // 0.01 NDC is 0.32 px of 64: below one pixel, above none.
        {"smaller than the minimum size", item(0, 0, 0.5f, 0.005f), IDENTITY, 1, true, false},
        {"no minimum size rejects nothing", item(0, 0, 0.5f, 0.00001f), IDENTITY, 0, true, true},
        {"crossing the near plane", item(0, 0, 0.1f, 0.05f), PERSPECTIVE, 0, true, true},
        {"crossing the near plane outside", item(50, 0, 0.1f, 0.05f), PERSPECTIVE, 0, true, true},
        {"a corner at the eye plane (clip w 0)", item(0, 0, 0.05f, 0.05f), PERSPECTIVE, 0, true,
         true},
        {"behind the eye", item(0, 0, -3, 0.5f), PERSPECTIVE, 0, true, true},
        {"behind the eye and draw.w 0", item(0, 0, -3, 0.5f, 0), PERSPECTIVE, 0, true, false},
        {"in front of the eye, outside", item(50, 0, 2, 0.5f), PERSPECTIVE, 0, true, false},
    };
    for (const Case& c : cases) {
        // Occlusion is off here, which is what permits the null pyramid in the next line. The 64 x
        // 64 viewport makes one NDC unit 32 pixels, the scale used by the size cases.
        const FrameUniform u = frame_uniform(c.matrix, {64, 64, c.min_px}, 1, false, c.frustum);
        EXPECT_EQ(item_visible(c.item, u, nullptr), c.visible) << c.what;
    }
}

TEST(NativeVisibility, TheVerdictAgainstTheDepthPyramid) {
    // 64 x 64: a wall at depth 0.5 over the left half (NDC x < 0), nothing on the right.
    const DepthPyramid p = build_pyramid(wall(64, 0, 0, 32, 64, 0.5f), 64);
    // One row: an item seen through IDENTITY and the verdict expected with occlusion on. With
    // occlusion off the expected verdict follows from draw.w alone.
    struct Case {
        const char* what;
        DrawItem item;
        bool visible;
    };
    // An item is judged by its nearest depth, z - r, against the wall's 0.5. The one at 0.6 with
    // radius 0.1 comes to exactly 0.5 and stays visible, so the comparison has to be strict. In x,
    // -0.05 + 0.1 = 0.05 is pixel 33.6, past the wall's last column 31, while -0.2 + 0.1 = -0.1 is
    // pixel 28.8 and still covered. The large item spans pixels 1.6 to 30.4 with nearest depth
    // 0.54, so it is hidden although a coarse level is read.
    const std::vector<Case> cases = {
        {"behind the wall", item(-0.5f, 0, 0.8f, 0.1f), false},
        {"in front of the wall", item(-0.5f, 0, 0.2f, 0.1f), true},
        {"level with the wall", item(-0.5f, 0, 0.6f, 0.1f), true},
        {"behind nothing", item(0.5f, 0, 0.8f, 0.1f), true},
        {"behind the wall, reaching uncovered pixels", item(-0.05f, 0, 0.8f, 0.1f), true},
        {"behind the wall, a few pixels short of its edge", item(-0.2f, 0, 0.8f, 0.1f), false},
        {"large, behind the wall only (a coarse level)", item(-0.5f, 0, 0.99f, 0.45f), false},
        {"behind the wall, partly off screen", item(-1, 0.9f, 0.8f, 0.2f), false},
        {"draw.w 0 in front of the wall", item(-0.5f, 0, 0.2f, 0.1f, 0), false},
    };
    for (const Case& c : cases) {
        // The minimum size is 0, so a rejection in this table comes from the wall or from draw.w
        // and not from the size test.
        const FrameUniform on = frame_uniform(IDENTITY, {64, 64, 0}, 1, true, true);
        EXPECT_EQ(item_visible(c.item, on, &p), c.visible) << c.what;
        // The pyramid is still passed with occlusion off, to show that the flag and not the
        // pointer decides. All these items touch the frustum, so draw.w is the one thing left that
        // can reject them.
        const FrameUniform off = frame_uniform(IDENTITY, {64, 64, 0}, 1, false, true);
        EXPECT_EQ(item_visible(c.item, off, &p), c.item.visible != 0) << c.what << ", no occlusion";
    }
}

// ---- the objects on the recording fake ---------------------------------------------------------

class NativeVisibilityFake : public ::testing::Test {
protected:
    // Declared before queue_, whose initialiser reads it: members are initialised in the order of
    // declaration, so swapping the two would take the queue from a device not yet made.
    gpu::Device device_ = gpu::test::fake_device();
    gpu::Queue queue_ = device_.queue();
    const gpu::fake::Journal& journal() const { return *gpu::fake::journal(device_); }

    // Records one frame through Visibility::encode and returns what reached the queue, with the
    // command buffers of the last submission joined in order. The submit has to come before the
    // journal is read, since the commands are taken from its newest submission. Without `drawn`
    // the pyramid passes get no corner to limit them.
    std::vector<cmd::Command>
    encode(Visibility& v, std::size_t n, bool occlusion,
           std::optional<std::array<std::uint32_t, 2>> drawn = std::nullopt) {
        gpu::CommandEncoder encoder = device_.create_command_encoder({.label = "frame"});
        v.encode(encoder, n, occlusion, drawn);
        queue_.submit(encoder.finish());
        std::vector<cmd::Command> out;
        for (const auto& b : journal().submissions.back())
            out.insert(out.end(), b.commands.begin(), b.commands.end());
        return out;
    }
};

TEST_F(NativeVisibilityFake, CreateMakesTheTexturesBuffersAndPipelines) {
    Visibility v = Visibility::create(device_, 1024);
    EXPECT_EQ(v.side(), 1024u);
    EXPECT_EQ(v.levels(), 11u);
    EXPECT_EQ(v.capacity(), 1u);
    const auto& j = journal();
    // Both pyramid textures share one label, so they are told apart by their order in the journal:
    // the occluder depth first, the float pyramid second.
    std::vector<gpu::TextureDesc> textures;
    for (const auto& t : j.textures)
        if (t.label() == HIZ_DEPTH_LABEL) textures.push_back(t.desc);
    ASSERT_EQ(textures.size(), 2u);
    // Both textures are first rendered to and later sampled, the depth by the first pyramid pass
    // and the float levels by the passes after it and by culling. Dropping either flag would break
    // one of the two uses.
    const auto usage = gpu::TextureUsage::texture_binding | gpu::TextureUsage::render_attachment;
    EXPECT_EQ(textures[0], (gpu::TextureDesc{.label = std::string(HIZ_DEPTH_LABEL),
                                             .size = {1024, 1024, 1},
                                             .mip_level_count = 1,
                                             .sample_count = 1,
                                             .dimension = gpu::TextureDimension::d2,
                                             .format = gpu::TextureFormat::depth32_float,
                                             .usage = usage}));
    EXPECT_EQ(textures[1].format, gpu::TextureFormat::r32_float);
    // Eleven levels run from 1024 down to 1, so the last one is a single texel that covers the
    // whole square.
    EXPECT_EQ(textures[1].mip_level_count, 11u);
    EXPECT_EQ(textures[1].usage, usage);
    // The view handed out for the occluder pass has to belong to the depth texture. It is looked
    // up by id, and its texture's format is checked, because the label does not distinguish the
    // two.
    const auto view =
        std::ranges::find(j.views, v.hiz_depth().id, &gpu::fake::Made<gpu::fake::ViewDesc>::id);
    ASSERT_NE(view, j.views.end());
    EXPECT_EQ(j.texture(view->desc.texture)->desc.format, gpu::TextureFormat::depth32_float);

    // A buffer expected right after creation, found by its label.
    struct Want {
        std::string_view label;
        std::uint64_t size;
        gpu::BufferUsages usage;
    };
    // The sizes are those of a capacity of one: a 32-byte item, a record of five 32-bit values,
    // and the 96-byte uniform. The records need storage for the culling shader to write them,
    // indirect for the draws to read them, and copy_src for a read back such as the one in run().
    for (const Want& w :
         {Want{ITEMS_LABEL, 32, gpu::BufferUsage::storage | gpu::BufferUsage::copy_dst},
          Want{DRAW_RECORDS_LABEL, 20,
               gpu::BufferUsage::indirect | gpu::BufferUsage::storage | gpu::BufferUsage::copy_src},
          Want{CAMERA_LABEL, 96, gpu::BufferUsage::uniform | gpu::BufferUsage::copy_dst}}) {
        const auto* b = j.buffer(w.label);
        ASSERT_NE(b, nullptr) << w.label;
        EXPECT_EQ(b->desc.size, w.size) << w.label;
        EXPECT_EQ(b->desc.usage, w.usage) << w.label;
    }
    EXPECT_EQ(v.draw_records().id, j.buffer(DRAW_RECORDS_LABEL)->id);

    const auto* layout = j.bind_group_layout(CULL_LAYOUT_LABEL);
    ASSERT_NE(layout, nullptr);
    // The order of the entries is the binding order of the culling shader: the uniform, the items
    // read-only, the records writable, the pyramid. r32_float is sampled as unfilterable, so the
    // layout must say so.
    ASSERT_EQ(layout->desc.entries.size(), 4u);
    EXPECT_EQ(layout->desc.entries[0].buffer.type, gpu::BufferBindingType::uniform);
    EXPECT_EQ(layout->desc.entries[1].buffer.type, gpu::BufferBindingType::read_only_storage);
    EXPECT_EQ(layout->desc.entries[2].buffer.type, gpu::BufferBindingType::storage);
    EXPECT_EQ(layout->desc.entries[3].kind, gpu::BindGroupLayoutEntry::Kind::texture);
    EXPECT_EQ(layout->desc.entries[3].texture.sample_type,
              gpu::TextureSampleType::unfilterable_float);
    for (const auto& e : layout->desc.entries)
        EXPECT_EQ(e.visibility, gpu::ShaderStages(gpu::ShaderStage::compute));
    const auto* cull = j.compute_pipeline(CULL_PIPELINE_LABEL);
    ASSERT_NE(cull, nullptr);
    EXPECT_EQ(cull->desc.entry_point, "cull");

    // The two pyramid pipelines: depth in, then the float maximum.
    std::vector<const gpu::fake::Made<gpu::RenderPipelineDesc>*> hiz;
    // The pipelines are collected in the order they were made, which sample_types below relies on:
    // index 0 reads the occluder depth, index 1 a float level.
    for (const auto& p : j.render_pipelines)
        if (p.label() == HIZ_PIPELINE_LABEL) hiz.push_back(&p);
    ASSERT_EQ(hiz.size(), 2u);
    const std::array<gpu::TextureSampleType, 2> sample_types{
        gpu::TextureSampleType::depth, gpu::TextureSampleType::unfilterable_float};
    for (std::size_t i = 0; i < 2; ++i) {
        const gpu::RenderPipelineDesc& d = hiz[i]->desc;
        EXPECT_EQ(d.vertex.entry_point, "fullscreen");
        ASSERT_TRUE(d.fragment);
        EXPECT_EQ(d.fragment->entry_point, "reduce");
        ASSERT_EQ(d.fragment->targets.size(), 1u);
        EXPECT_EQ(d.fragment->targets[0].format, gpu::TextureFormat::r32_float);
        // Blending would mix the reduced depth with the cleared value, and the maximum has to be
        // stored exactly. A depth attachment has no use in a fullscreen pass either.
        EXPECT_FALSE(d.fragment->targets[0].blend);
        EXPECT_FALSE(d.depth_stencil);
        EXPECT_EQ(d.multisample.count, 1u);
        const auto* pl = j.pipeline_layout(d.layout);
        ASSERT_NE(pl, nullptr);
        ASSERT_EQ(pl->desc.bind_group_layouts.size(), 1u);
        const auto* input = j.bind_group_layout(pl->desc.bind_group_layouts[0]);
        ASSERT_NE(input, nullptr);
        EXPECT_EQ(input->label(), HIZ_INPUT_LAYOUT_LABEL);
        ASSERT_EQ(input->desc.entries.size(), 1u);
        EXPECT_EQ(input->desc.entries[0].texture.sample_type, sample_types[i]);
    }
    // One level group per level: the occluder depth first, then each level below.
    std::size_t groups = 0;
    // Side 1024 has eleven levels, hence eleven groups. The comparison adds 0 or 1 for each bind
    // group in the journal.
    for (const auto& g : j.bind_groups) groups += g.label() == HIZ_LEVEL_GROUP_LABEL;
    EXPECT_EQ(groups, 11u);
    v.release(device_);
}

TEST_F(NativeVisibilityFake, ASideOfZeroIsTakenAsOne) {
    // A window can have no area, and a texture cannot have a side of 0. Taking it as 1 gives a
    // pyramid of one level, so no caller needs a special case.
    Visibility v = Visibility::create(device_, 0);
    EXPECT_EQ(v.side(), 1u);
    EXPECT_EQ(v.levels(), 1u);
    v.release(device_);
}

TEST_F(NativeVisibilityFake, ReleaseDestroysEverythingItMade) {
    Visibility v = Visibility::create(device_, 64);
    // Five items exceed the initial capacity of one, so prepare replaces the buffers and the
    // culling bind group. The test then covers the replaced objects as well as the live ones.
    const std::vector<DrawItem> items(5, item(0, 0, 0.5f, 0.1f));
    v.prepare(device_, queue_, items, IDENTITY, {64, 64, 0}, true, true);
    v.release(device_);
    const auto& j = journal();
    // The journal keeps destroyed objects and marks them, so an object that was forgotten shows up
    // as unmarked. The lambda is generic because each list has its own element type.
    auto all_destroyed = [](const auto& made) {
        return std::ranges::all_of(made, [](const auto& m) { return m.destroyed; });
    };
    EXPECT_TRUE(all_destroyed(j.buffers));
    EXPECT_TRUE(all_destroyed(j.textures));
    EXPECT_TRUE(all_destroyed(j.views));
    EXPECT_TRUE(all_destroyed(j.bind_groups));
    EXPECT_TRUE(all_destroyed(j.bind_group_layouts));
    EXPECT_TRUE(all_destroyed(j.pipeline_layouts));
    EXPECT_TRUE(all_destroyed(j.shader_modules));
    EXPECT_TRUE(all_destroyed(j.render_pipelines));
    EXPECT_TRUE(all_destroyed(j.compute_pipelines));
    // After release the object reports an empty side, which tells it apart from one that is in
    // use; the smallest side create gives is 1.
    EXPECT_EQ(v.side(), 0u);
}

TEST_F(NativeVisibilityFake, PrepareGrowsToPowersOfTwoAndUploadsTheFrameAndItems) {
    Visibility v = Visibility::create(device_, 64);
    std::vector<DrawItem> items;
    // The last argument alternates 0 and 1 and x grows with i, so neighbouring items differ and an
    // upload in the wrong order or with the wrong stride would fail the comparison below.
    for (int i = 0; i < 5; ++i) items.push_back(item(float(i), 0, 0.5f, 0.1f, i % 2));
    v.prepare(device_, queue_, items, PERSPECTIVE, {64, 48, 3}, true, false);
    EXPECT_EQ(v.capacity(), 8u);
    const auto& j = journal();
    // Growth leaves two buffers with this label in the journal, the destroyed one of capacity 1
    // and the live one. The loop keeps the last live match; the lookup by label further down finds
    // the old one.
    const auto* spheres = [&] {
        const gpu::fake::Made<gpu::BufferDesc>* last = nullptr;
        for (const auto& b : j.buffers)
            if (b.label() == ITEMS_LABEL && !b.destroyed) last = &b;
        return last;
    }();
    ASSERT_NE(spheres, nullptr);
    EXPECT_EQ(spheres->desc.size, 8u * 32);
    EXPECT_EQ(j.buffer(ITEMS_LABEL)->destroyed, true) << "the capacity-1 buffer went";
    std::size_t records = 0;
    for (const auto& b : j.buffers)
        if (b.label() == DRAW_RECORDS_LABEL && !b.destroyed) {
            ++records;
            EXPECT_EQ(b.desc.size, 8u * 20);
            // draw_records() has to name the new buffer after growth. A caller that kept the
            // handle from before prepare would hold a destroyed buffer.
            EXPECT_EQ(v.draw_records().id, b.id);
        }
    EXPECT_EQ(records, 1u);
    std::size_t groups = 0;
    for (const auto& g : j.bind_groups)
        groups += g.label() == CULL_BIND_GROUP_LABEL && !g.destroyed;
    EXPECT_EQ(groups, 1u) << "the bind group follows the new buffers";

    const auto contents = gpu::fake::buffer_contents(device_, gpu::Buffer{spheres->id});
    std::vector<DrawItem> got(5);
    // The buffer has room for eight items, 256 bytes, of which the five uploaded ones fill the
    // first 160. The rest is not compared.
    std::memcpy(got.data(), contents.data(), 5 * sizeof(DrawItem));
    EXPECT_EQ(got, items);
    const auto camera =
        gpu::fake::buffer_contents(device_, gpu::Buffer{j.buffer(CAMERA_LABEL)->id});
    FrameUniform frame{};
    std::memcpy(&frame, camera.data(), sizeof frame);
    EXPECT_EQ(frame.matrix, PERSPECTIVE);
    EXPECT_EQ(frame.viewport, (std::array<float, 4>{64, 48, 3, 0}));
    // The count is the five items passed and not the capacity of eight, so the shader can tell the
    // filled slots from the spare ones.
    EXPECT_EQ(frame.options, (std::array<std::uint32_t, 4>{5, 1, 0, 0}));

    // Fewer items keep the buffers; more than eight make them sixteen.
    const std::size_t made = j.buffers.size();
    // Three items fit in the eight slots, so no buffer is made, yet the uniform has to be written
    // again: its count drops to 3, which keeps the two older items beyond it out of the frame. The
    // flags are swapped against the first call.
    v.prepare(device_, queue_, std::span(items).first(3), IDENTITY, {64, 48, 3}, false, true);
    EXPECT_EQ(v.capacity(), 8u);
    EXPECT_EQ(j.buffers.size(), made);
    std::memcpy(&frame,
                gpu::fake::buffer_contents(device_, gpu::Buffer{j.buffer(CAMERA_LABEL)->id}).data(),
                sizeof frame);
    EXPECT_EQ(frame.options, (std::array<std::uint32_t, 4>{3, 0, 1, 0}));
    // Nine is the first count past eight, so the capacity goes to the next power of two, 16, and
    // not to 9. Growing in such steps avoids new buffers each time a few items are added.
    items.resize(9, item(0, 0, 0.5f, 0.1f));
    v.prepare(device_, queue_, items, IDENTITY, {64, 48, 3}, false, true);
    EXPECT_EQ(v.capacity(), 16u);
    v.release(device_);
}

TEST_F(NativeVisibilityFake, NoItemsUploadsOnlyTheFrame) {
    Visibility v = Visibility::create(device_, 64);
    // Counted after create, so uploads made during creation do not disturb the check that prepare
    // adds exactly one write.
    const std::size_t writes = journal().buffer_writes.size();
    v.prepare(device_, queue_, {}, IDENTITY, {64, 64, 0}, false, true);
    ASSERT_EQ(journal().buffer_writes.size(), writes + 1);
    EXPECT_EQ(journal().buffer_writes.back().buffer.id, journal().buffer(CAMERA_LABEL)->id);
    EXPECT_EQ(v.capacity(), 1u);
    v.release(device_);
}

TEST_F(NativeVisibilityFake, EncodeDispatchesSixtyFourItemsAGroup) {
    // An item count and the dispatches it should record; an empty list stands for no compute pass
    // at all.
    struct Case {
        std::size_t items;
        std::vector<cmd::Dispatch> dispatches;
    };
    // The group count is the item count divided by 64 and rounded up. 64 and 65 sit on either side
    // of the step from one group to two; 1000 needs 16 groups, since 15 cover only 960.
    for (const Case& c : std::vector<Case>{{0, {}},
                                           {1, {{1, 1, 1}}},
                                           {64, {{1, 1, 1}}},
                                           {65, {{2, 1, 1}}},
                                           {1000, {{16, 1, 1}}}}) {
        Visibility v = Visibility::create(device_, 64);
        v.prepare(device_, queue_, std::vector<DrawItem>(c.items, item(0, 0, 0.5f, 0.1f)), IDENTITY,
                  {64, 64, 0}, false, true);
        const auto commands = encode(v, c.items, false);
        EXPECT_TRUE(all_of<cmd::BeginRenderPass>(commands).empty()) << "occlusion off: no pyramid";
        EXPECT_EQ(all_of<cmd::Dispatch>(commands), c.dispatches) << c.items;
        const auto passes = all_of<cmd::BeginComputePass>(commands);
        // The sizes must agree before passes[0] is read. With no items both are 0, so not even an
        // empty compute pass is opened.
        ASSERT_EQ(passes.size(), c.dispatches.size()) << c.items;
        if (!passes.empty()) {
            // The journal collects the pipelines of all rounds of this loop, so the newest one
            // belongs to the object made in this round.
            EXPECT_EQ(passes[0].desc.label, CULL_PASS_LABEL);
            EXPECT_EQ(all_of<cmd::SetComputePipeline>(commands)[0].pipeline.id,
                      journal().compute_pipelines.back().id);
        }
        v.release(device_);
    }
}

TEST_F(NativeVisibilityFake, OcclusionBuildsThePyramidALevelAPassBeforeCulling) {
    Visibility v = Visibility::create(device_, 8);
    v.prepare(device_, queue_, std::vector<DrawItem>(3, item(0, 0, 0.5f, 0.1f)), IDENTITY,
              {8, 8, 0}, true, true);
    const auto commands = encode(v, 3, true);
    const auto passes = all_of<cmd::BeginRenderPass>(commands);
    // A side of 8 has levels of 8, 4, 2 and 1 texels, and each is rendered in a pass of its own,
    // because a pass reads the level that the one before it wrote.
    ASSERT_EQ(passes.size(), 4u);
    const auto& j = journal();
    // Keeps the float views that cover a single level, in the order they were made, which is the
    // order of the levels. A view spanning several levels is skipped, since it cannot be a render
    // target.
    std::vector<std::uint32_t> level_views;
    for (const auto& view : j.views)
        if (view.desc.view.mip_level_count == 1u &&
            j.texture(view.desc.texture)->desc.format == gpu::TextureFormat::r32_float)
            level_views.push_back(view.id);
    ASSERT_EQ(level_views.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(passes[i].desc.label, HIZ_PASS_LABEL);
        ASSERT_EQ(passes[i].desc.color_attachments.size(), 1u);
        const auto& a = passes[i].desc.color_attachments[0];
        EXPECT_EQ(a.view.id, level_views[i]);
        EXPECT_EQ(a.load_op, gpu::LoadOp::clear);
        EXPECT_EQ(a.store_op, gpu::StoreOp::store);
        // Clearing to 1 gives texels that the draw does not reach the farthest depth, so they hide
        // nothing. Starting from 0 would make them the nearest possible occluder.
        EXPECT_EQ(a.clear_value, (gpu::Color{1, 1, 1, 1}));
        EXPECT_FALSE(passes[i].desc.depth_stencil_attachment);
    }
    // Input pipeline at level 0, the reduction after; each pass draws one triangle.
    std::vector<std::uint32_t> hiz;
    for (const auto& p : j.render_pipelines)
        if (p.label() == HIZ_PIPELINE_LABEL) hiz.push_back(p.id);
    ASSERT_EQ(hiz.size(), 2u);
    std::vector<std::uint32_t> set;
    for (const auto& p : all_of<cmd::SetRenderPipeline>(commands)) set.push_back(p.pipeline.id);
    // Level 0 reads a depth texture and the later levels a float one. The sample type is part of
    // the bind group layout, so one pipeline cannot serve both.
    EXPECT_EQ(set, (std::vector<std::uint32_t>{hiz[0], hiz[1], hiz[1], hiz[1]}));
    EXPECT_EQ(all_of<cmd::Draw>(commands), std::vector<cmd::Draw>(4, cmd::Draw{3, 1, 0, 0}));
    // The compute pass comes after the last pyramid pass.
    std::size_t last_render = 0, compute = 0;
    // Keeps the index of the last render pass and of the compute pass. `compute` starts at 0, so a
    // missing compute pass fails the comparison too. Culling first would test against the pyramid
    // of an earlier frame.
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (std::holds_alternative<cmd::BeginRenderPass>(commands[i])) last_render = i;
        if (std::holds_alternative<cmd::BeginComputePass>(commands[i])) compute = i;
    }
    EXPECT_GT(compute, last_render);
    // With occlusion and no items: the pyramid, no culling.
    const auto empty = encode(v, 0, true);
    EXPECT_EQ(all_of<cmd::BeginRenderPass>(empty).size(), 4u);
    EXPECT_TRUE(all_of<cmd::BeginComputePass>(empty).empty());
    v.release(device_);
}

TEST_F(NativeVisibilityFake, ThePyramidPassesCoverOnlyTheDrawnCorner) {
    // A square side, the corner of it that was drawn, and the extent each level's pass should
    // cover, from level 0 down to the single texel.
    struct Case {
        std::uint32_t side;
        std::array<std::uint32_t, 2> drawn;
        std::vector<std::array<std::uint32_t, 2>> levels; // each level's covered extent
    };
    // The corner is clamped to the square and then halved for each level, rounding up: 5 x 3 gives
    // 3 x 2, then 2 x 1, then 1 x 1. Rounding down would leave out the texel that holds the odd
    // last column or row, which would stay at the clear depth and hide nothing.
    const Case cases[] = {
        {8, {8, 8}, {{8, 8}, {4, 4}, {2, 2}, {1, 1}}},
        {8, {5, 3}, {{5, 3}, {3, 2}, {2, 1}, {1, 1}}},
        {8, {1, 8}, {{1, 8}, {1, 4}, {1, 2}, {1, 1}}},
        {8, {20, 9}, {{8, 8}, {4, 4}, {2, 2}, {1, 1}}}, // clamped to the square
        {2048,
         {1400, 776},
         {{1400, 776},
          {700, 388},
          {350, 194},
          {175, 97},
          {88, 49},
          {44, 25},
          {22, 13},
          {11, 7},
          {6, 4},
          {3, 2},
          {2, 1},
          {1, 1}}},
    };
    for (const Case& c : cases) {
        // bit_width of a power of two is its level count, 4 for 8 and 12 for 2048, so the table
        // has to list each level of the pyramid.
        ASSERT_EQ(std::uint32_t(c.levels.size()), std::bit_width(c.side)) << c.side;
        for (std::uint32_t level = 0; level < c.levels.size(); ++level)
            EXPECT_EQ(Visibility::level_extent(c.side, level, c.drawn), c.levels[level])
                << c.side << " " << c.drawn[0] << "x" << c.drawn[1] << " level " << level;
    }
    // The passes scissor to those extents; without a corner they cover their whole level.
    Visibility v = Visibility::create(device_, 8);
    v.prepare(device_, queue_, std::vector<DrawItem>(1, item(0, 0, 0.5f, 0.1f)), IDENTITY,
              {5, 3, 0}, true, true);
    const auto commands = encode(v, 1, true, std::array<std::uint32_t, 2>{5, 3});
    std::vector<std::array<std::uint32_t, 2>> scissors;
    // The corner starts at the origin on each level, so the rectangles differ in their extent
    // alone.
    for (const auto& r : all_of<cmd::SetScissorRect>(commands)) {
        EXPECT_EQ((std::array{r.x, r.y}), (std::array<std::uint32_t, 2>{0, 0}));
        scissors.push_back({r.width, r.height});
    }
    EXPECT_EQ(scissors,
              (std::vector<std::array<std::uint32_t, 2>>{{5, 3}, {3, 2}, {2, 1}, {1, 1}}));
    EXPECT_EQ(all_of<cmd::Draw>(commands).size(), 4u);
    // Without a corner no scissor is recorded, and the passes keep the default of the whole
    // attachment.
    EXPECT_TRUE(all_of<cmd::SetScissorRect>(encode(v, 1, true)).empty());
    v.release(device_);
}

// ---- the passes on lavapipe --------------------------------------------------------------------

constexpr std::uint32_t SIDE = 64;

// Runs real frames on lavapipe. SetUp only stores the reason when the device cannot be opened, so
// each test has to begin by checking skip_ before it touches the device; TearDown makes the same
// check, since there is nothing to release then.
class NativeVisibilityLavapipe : public ::testing::Test {
protected:
    void SetUp() override {
        skip_ = lp_.open();
        if (!skip_.empty()) return;
        device_ = lp_.device;
        queue_ = device_.queue();
        visibility_ = Visibility::create(device_, SIDE);
        // The pipeline layout has no bind groups: the walls get everything they need from the
        // vertex buffer and the shader.
        const gpu::ShaderModule shaders = gpu::test::test_shaders(device_);
        const gpu::PipelineLayout layout =
            device_.create_pipeline_layout({.label = "walls", .bind_group_layouts = {}});
        gpu::RenderPipelineDesc desc;
        desc.label = "walls at depth 0.5";
        desc.layout = layout;
        // A vertex is two floats, x and y, which makes the stride 8. No fragment stage is set, so
        // the pipeline writes depth and no colour.
        desc.vertex = {.module = shaders,
                       .entry_point = "vs_main",
                       .buffers = {{.array_stride = 8,
                                    .step_mode = gpu::VertexStepMode::vertex,
                                    .attributes = {{gpu::VertexFormat::float32x2, 0, 0}}}}};
        // With the depth cleared to 1, `less` lets the walls at 0.5 through, and where two walls
        // overlap the value stays 0.5.
        desc.depth_stencil = gpu::DepthStencilState{.format = gpu::TextureFormat::depth32_float,
                                                    .depth_write_enabled = true,
                                                    .depth_compare = gpu::CompareFunction::less};
        walls_ = device_.create_render_pipeline(desc);
    }
    void TearDown() override {
        if (!skip_.empty()) return;
        // Release comes before the messages are checked, so a complaint about destroying the
        // objects fails the test as well. The poll waits for the device first, so late messages
        // are in the list.
        visibility_.release(device_);
        device_.poll(true);
        std::string all;
        for (const std::string& m : lp_.messages->texts) all += m + "\n";
        EXPECT_TRUE(lp_.messages->texts.empty()) << "the validation layer said:\n" << all;
        EXPECT_TRUE(lp_.sink.uncaptured.empty());
    }

    // One frame: the walls (NDC rectangles x0, y0, x1, y1 at depth 0.5) into the occluder
    // depth, the visibility passes, the records read back.
    std::vector<IndirectRecord> run(const std::vector<std::array<float, 4>>& walls,
                                    const std::vector<DrawItem>& items, const Mat4& matrix,
                                    bool occlusion, float min_px = 0,
                                    std::uint32_t viewport = SIDE) {
        std::vector<float> vertices;
        // Each rectangle becomes two triangles that share the diagonal from (x0, y0) to (x1, y1):
        // six vertices, twelve floats.
        for (const auto& [x0, y0, x1, y1] : walls)
            vertices.insert(vertices.end(), {x0, y0, x1, y0, x1, y1, x0, y0, x1, y1, x0, y1});
        // Stays empty without walls. The occluder pass still runs in that case, because its clear
        // is what resets the depth to 1 for this frame.
        gpu::Buffer vb;
        if (!vertices.empty())
            vb = device_.create_buffer_init("walls", gpu::BufferUsage::vertex,
                                            std::as_bytes(std::span(vertices)));
        gpu::CommandEncoder encoder = device_.create_command_encoder({.label = "frame"});
        {
            gpu::RenderPassDesc desc;
            desc.label = "occluders";
            desc.depth_stencil_attachment = gpu::RenderPassDepthStencilAttachment{
                .view = visibility_.hiz_depth(), .depth_clear_value = 1.0f};
            gpu::RenderPassEncoder pass = encoder.begin_render_pass(desc);
            // The walls go into the top-left corner of the square, viewport x viewport texels of
            // SIDE x SIDE. The same extent is passed to prepare and encode below; if they
            // differed, items would be tested against the wrong texels.
            pass.set_viewport(0, 0, float(viewport), float(viewport), 0, 1);
            if (vb) {
                pass.set_pipeline(walls_);
                pass.set_vertex_buffer(0, vb);
                pass.draw(std::uint32_t(vertices.size() / 2));
            }
            pass.end();
        }
        // prepare has to come before encode and before draw_records() is read: growing replaces
        // the buffers and the bind group, and commands recorded with the old ones would name
        // destroyed objects.
        visibility_.prepare(device_, queue_, items, matrix,
                            {float(viewport), float(viewport), min_px}, occlusion, true);
        // The pyramid passes cover only the drawn corner, as in the frame.
        visibility_.encode(encoder, items.size(), occlusion,
                           std::array<std::uint32_t, 2>{viewport, viewport});
        // At least one record of 20 bytes, so an empty item list does not ask for a buffer of size
        // 0.
        const std::uint64_t bytes = std::max<std::uint64_t>(items.size(), 1) * 20;
        // The records buffer itself has no map usage, so its contents go through this second
        // buffer, which the CPU can map.
        const gpu::Buffer back = device_.create_buffer(
            {.label = "records back",
             .size = bytes,
             .usage = gpu::BufferUsage::map_read | gpu::BufferUsage::copy_dst});
        // Recorded after the culling pass in the same encoder, so the copy reads the records this
        // frame wrote.
        encoder.copy_buffer_to_buffer(visibility_.draw_records(), 0, back, 0, bytes);
        queue_.submit(encoder.finish());
        // Empty until the callback runs, so a callback that never came is reported as a failure
        // just like a bad status.
        std::optional<gpu::MapStatus> status;
        device_.map_async(back, gpu::MapMode::read, 0, bytes,
                          [&](gpu::MapStatus s) { status = s; });
        // Waits for the frame and lets the callback run. It writes to the local `status` by
        // reference, so it has to run before this function returns.
        device_.poll(true);
        EXPECT_EQ(status, gpu::MapStatus::success);
        std::vector<IndirectRecord> got(items.size());
        // If mapping failed the records stay zeroed, but the vector still has one entry per item,
        // so callers that index it remain in bounds. The copy must finish before unmap, which ends
        // the life of the mapped range.
        if (status == gpu::MapStatus::success) {
            std::memcpy(got.data(), device_.mapped_range(back, 0, bytes).data(),
                        items.size() * sizeof(IndirectRecord));
            device_.unmap(back);
        }
        device_.destroy(back);
        if (vb) device_.destroy(vb);
        return got;
    }

    // Declared first, so it is destroyed last, after the members below that were made from its
    // device.
    gpu::test::Lavapipe lp_;
    std::string skip_;
    gpu::Device device_;
    gpu::Queue queue_;
    Visibility visibility_;
    gpu::RenderPipeline walls_;
};

// The same box and wall twice, with only the flag changed. The box's nearest depth is 0.8 - 0.1 =
// 0.7, behind 0.5. A rejected item keeps its record with an instance count of 0, so record i
// always belongs to item i.
TEST_F(NativeVisibilityLavapipe, ABoxBehindAWallHasNoInstancesOnlyWithOcclusion) {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    const std::vector<std::array<float, 4>> full{{-1, -1, 1, 1}};
    const std::vector<DrawItem> box{item(0, 0, 0.8f, 0.1f)};
    EXPECT_EQ(run(full, box, IDENTITY, true), (std::vector<IndirectRecord>{{36, 0, 0, 0, 0}}));
    EXPECT_EQ(run(full, box, IDENTITY, false), (std::vector<IndirectRecord>{{36, 1, 0, 0, 0}}));
}

TEST_F(NativeVisibilityLavapipe, TheEdgeCasesOfTheVerdict) {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    // The wall covers the left half of the viewport.
    const std::vector<std::array<float, 4>> left{{-1, -1, 0, 1}};
    // One row: an item, the matrix it is meant for, and the instance count expected in its record.
    struct Case {
        const char* what;
        DrawItem item;
        Mat4 matrix;
        std::uint32_t instances;
    };
    const std::vector<Case> cases = {
        {"behind the wall", item(-0.5f, 0, 0.8f, 0.1f), IDENTITY, 0},
        {"in front of the wall", item(-0.5f, 0, 0.2f, 0.1f), IDENTITY, 1},
        {"behind the wall, reaching uncovered pixels", item(-0.05f, 0, 0.8f, 0.1f), IDENTITY, 1},
        {"behind nothing", item(0.5f, 0, 0.8f, 0.1f), IDENTITY, 1},
        {"draw.w 0 in front of the wall", item(-0.5f, 0, 0.2f, 0.1f, 0), IDENTITY, 0},
        {"draw.w 0 behind nothing", item(0.5f, 0, 0.8f, 0.1f, 0), IDENTITY, 0},
        {"outside the frustum", item(3, 0, 0.5f, 0.1f), IDENTITY, 0},
        {"crossing the near plane outside the frustum", item(50, 0, 0.1f, 0.05f), PERSPECTIVE, 1},
        {"a corner at the eye plane (clip w 0)", item(0, 0, 0.05f, 0.05f), PERSPECTIVE, 1},
    };
    // All items go into each frame, so their indices match those of the table whichever matrix is
    // in use.
    std::vector<DrawItem> items;
    for (const Case& c : cases) items.push_back(c.item);
    // Each matrix in its own frame, the same walls.
    for (const Mat4& matrix : {IDENTITY, PERSPECTIVE}) {
        const auto got = run(left, items, matrix, true);
        ASSERT_EQ(got.size(), cases.size());
        for (std::size_t i = 0; i < cases.size(); ++i) {
            // The frame also judged the items meant for the other matrix; their verdicts mean
            // nothing here and are passed over.
            if (cases[i].matrix != matrix) continue;
            EXPECT_EQ(got[i].instance_count, cases[i].instances) << cases[i].what;
            EXPECT_EQ(got[i].index_count, 36u) << cases[i].what;
            // The other three fields are the same for hidden and visible items. base_vertex is
            // cast so that all three fit one array of unsigned values.
            EXPECT_EQ((std::array{got[i].first_index, std::uint32_t(got[i].base_vertex),
                                  got[i].first_instance}),
                      (std::array<std::uint32_t, 3>{0, 0, 0}));
        }
    }
}

TEST_F(NativeVisibilityLavapipe, TheMinimumSizeRejectsOnlyWhenSet) {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    // 0.02 NDC across is 0.64 px of 64.
    const std::vector<DrawItem> tiny{item(0, 0, 0.5f, 0.01f)};
    // No walls and no occlusion, so the size test alone can reject: 0.64 px is under a limit of 1.
    // With a limit of 0 the same item is drawn.
    EXPECT_EQ(run({}, tiny, IDENTITY, false, 1)[0].instance_count, 0u);
    EXPECT_EQ(run({}, tiny, IDENTITY, false, 0)[0].instance_count, 1u);
}

TEST_F(NativeVisibilityLavapipe, TheGpuAgreesWithTheMirrorOnRandomItems) {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    // Walls at 0.5 over two rectangles of a viewport smaller than the square, 1000 items
    // (sixteen workgroups, the last partly full) of every size in front, behind and beside.
    constexpr std::uint32_t viewport = 48;
    const std::vector<std::array<float, 4>> walls{{-1, -1, 0, 0.5f}, {0.25f, -0.5f, 1, 1}};
    // The fixed seed makes a build repeat the same items, so an index named in a failure can be
    // looked at again.
    std::mt19937 rng(84);
    std::uniform_real_distribution<float> pos(-1.3f, 1.3f), depth(0.2f, 0.95f),
        radius(0.002f, 0.4f);
    std::vector<DrawItem> items;
    // Each seventeenth item has draw.w 0, 59 of the 1000, so the two sides must also agree on
    // items that are not to be drawn wherever they lie.
    for (int i = 0; i < 1000; ++i)
        items.push_back(item(pos(rng), pos(rng), depth(rng), radius(rng), i % 17 == 0 ? 0 : 1));
    const auto got = run(walls, items, IDENTITY, true, 0.5f, viewport);
    // The same walls rasterised on the CPU: pixel centres inside the rectangles.
    std::vector<float> image(SIDE * SIDE, 1.0f);
    for (const auto& [x0, y0, x1, y1] : walls)
        for (std::uint32_t y = 0; y < viewport; ++y)
            for (std::uint32_t x = 0; x < viewport; ++x) {
                // Maps a pixel centre to NDC. Column 23 gives 23.5 / 48 * 2 - 1 = -0.02 and column
                // 24 gives +0.02, so the wall edge at 0 falls between them. The other edges also
                // land on pixel borders (0.25 on 30, 0.5 on row 12), so no centre lies on an edge
                // and the rasteriser's tie rule cannot cause a difference.
                const float nx = (float(x) + 0.5f) / viewport * 2 - 1;
                // Rows count downwards while NDC y points up, so row 0 is near +1. Without the
                // flip the walls would be mirrored, and they are not symmetric in y.
                const float ny = 1 - (float(y) + 0.5f) / viewport * 2;
                // The row stride is SIDE although the loops stop at the viewport. Texels outside
                // the drawn corner keep 1, as the cleared depth does on the GPU.
                if (nx >= x0 && nx < x1 && ny >= y0 && ny < y1) image[y * SIDE + x] = 0.5f;
            }
    const DepthPyramid pyramid = build_pyramid(image, SIDE);
    // These values have to repeat those given to run() above: the viewport of 48, the limit of 0.5
    // px, 1000 items and both tests on. Otherwise the two sides would answer different questions.
    const FrameUniform u =
        frame_uniform(IDENTITY, {float(viewport), float(viewport), 0.5f}, 1000, true, true);
    std::size_t hidden = 0, shown = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const bool visible = item_visible(items[i], u, &pyramid);
        // Compares the whole record and not just the instance count, so an item written to the
        // wrong slot or a damaged field fails too.
        EXPECT_EQ(got[i], record_of(items[i], visible)) << "item " << i;
        hidden += !visible && items[i].visible != 0;
        shown += visible;
    }
    // Agreement would prove little if nearly all items had the same verdict. The two lower bounds
    // make sure that both verdicts occur in number.
    EXPECT_GT(hidden, 50u) << "the walls hide some";
    EXPECT_GT(shown, 300u);
}

} // namespace
} // namespace quovix::native_renderer::native_visibility
