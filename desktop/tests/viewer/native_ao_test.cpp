// The ambient occlusion filter as the recording fake receives it: three half-float images sized
// to the centre viewport (1 x 1 when off), three pipelines named after their entry points, the
// three source groups in order, and the three passes evaluate, across and down.
#include "../support/native_effects_support.hpp"

#include "viewer/native_renderer/ao/ao_filter.hpp"
#include "viewer/native_renderer/device/targets.hpp"

#include <gtest/gtest.h>

#include <variant>

namespace quovix::native_renderer::native_ao {
namespace {

namespace g = gpu;
namespace cmd = g::cmd;
using effects_test::FakeDevice;
using g::TextureFormat;
using g::TextureUsage;

// Builds the filter with its two inputs on a recording device. The member order matters: camera is
// initialised from fake.device, so fake has to be declared before it.
struct Made {
    FakeDevice fake;
    g::Buffer camera = g::create_camera_buffer(fake.device);
    g::AoTargets geometry;
    AoFilter filter;

    // The geometry targets come first because the filter binds their view, and both get the same
    // size and enabled flag.
    Made(std::uint32_t width, std::uint32_t height, bool enabled) {
        geometry = g::create_ao_targets(fake.device, width, height, enabled);
        filter = AoFilter::create(fake.device, camera, geometry.geometry, width, height, enabled);
    }
};

// The requested size and switch, then the size the images should really have.
struct SizeCase {
    std::uint32_t width, height;
    bool enabled;
    std::uint32_t want_width, want_height;
};

class AoImageSize : public testing::TestWithParam<SizeCase> {};

TEST_P(AoImageSize, TheThreeImagesHaveTheSizeAndDescriptor) {
    const SizeCase c = GetParam();
    Made m(c.width, c.height, c.enabled);
    for (const auto& [view, label] :
         {std::pair{m.filter.filtered, FILTERED_LABEL}, std::pair{m.filter.raw, RAW_LABEL},
          std::pair{m.filter.horizontal, HORIZONTAL_LABEL}}) {
        // Looks the texture up through its view, so the check covers the image the filter really
        // exposes and not just one with the right label.
        const g::TextureDesc& t = m.fake.texture_of(view);
        EXPECT_EQ(t.label, label);
        EXPECT_EQ(t.size, (g::Extent3d{c.want_width, c.want_height, 1})) << label;
        EXPECT_EQ(t.format, TextureFormat::r16_float);
        EXPECT_EQ(t.mip_level_count, 1u);
        EXPECT_EQ(t.sample_count, 1u);
        EXPECT_EQ(t.dimension, g::TextureDimension::d2);
        EXPECT_EQ(t.usage, TextureUsage::texture_binding | TextureUsage::render_attachment);
    }
    // Three images at two bytes a pixel make 6 bytes: 1312 x 776 gives 6108672, and a filter that
    // is off still counts 6. The braces make the product 64-bit from the first factor on.
    EXPECT_EQ(m.filter.memory_bytes(), std::uint64_t{c.want_width} * c.want_height * 6);
    // The message is only evaluated when the check fails, so front() is never called on an empty
    // list.
    EXPECT_TRUE(m.fake.errors.empty()) << m.fake.errors.front().message;
}

// Each side is raised to at least 1 on its own, so 0 x 400 becomes 1 x 400. A disabled filter
// ignores the requested size but still makes real images, which keeps its views valid to bind.
INSTANTIATE_TEST_SUITE_P(Sizes, AoImageSize,
                         testing::Values(SizeCase{1312, 776, true, 1312, 776},
                                         SizeCase{0, 400, true, 1, 400}, SizeCase{0, 0, true, 1, 1},
                                         SizeCase{1312, 776, false, 1, 1}));

TEST(AoFilter, ThreePipelinesNamedAfterTheirEntryPointsWriteOneHalfFloat) {
    Made m(640, 480, true);
    const auto& j = m.fake.journal();
    for (std::size_t i = 0; i < 3; ++i) {
        const auto* made = j.render_pipeline(PASS_ENTRIES[i]);
        ASSERT_NE(made, nullptr) << PASS_ENTRIES[i];
        // The journal finds the pipeline by name; comparing ids then proves that the filter holds
        // that same object at index i, the order in which the passes run.
        EXPECT_EQ(made->id, m.filter.pipelines[i].id);
        const g::RenderPipelineDesc& p = made->desc;
        EXPECT_EQ(p.vertex.entry_point, "fullscreen");
        // Without vertex buffers the vertex stage has to derive its positions from the vertex
        // index alone.
        EXPECT_TRUE(p.vertex.buffers.empty());
        EXPECT_EQ(p.primitive.topology, g::PrimitiveTopology::triangle_list);
        EXPECT_FALSE(p.depth_stencil.has_value());
        EXPECT_EQ(p.multisample.count, 1u);
        ASSERT_TRUE(p.fragment.has_value());
        EXPECT_EQ(p.fragment->entry_point, PASS_ENTRIES[i]);
        ASSERT_EQ(p.fragment->targets.size(), 1u);
        EXPECT_EQ(p.fragment->targets[0].format, TextureFormat::r16_float);
        // With no blending and no depth test, a pass simply overwrites its target.
        EXPECT_FALSE(p.fragment->targets[0].blend.has_value());
        EXPECT_EQ(p.fragment->targets[0].write_mask, g::ColorWrite::all);
        EXPECT_EQ(j.pipeline_layout(p.layout)->label(), PIPELINE_LAYOUT_LABEL);
    }
    const auto* layout = j.bind_group_layout(BINDINGS_LABEL);
    ASSERT_NE(layout, nullptr);
    ASSERT_EQ(layout->desc.entries.size(), 3u);
    // Entry 0 is the camera buffer, and entries 1 and 2 are the geometry and source textures.
    // There is no sampler, so the shader has to load texels directly.
    EXPECT_EQ(layout->desc.entries[0].kind, g::BindGroupLayoutEntry::Kind::buffer);
    for (std::uint32_t i = 1; i < 3; ++i) {
        EXPECT_EQ(layout->desc.entries[i].kind, g::BindGroupLayoutEntry::Kind::texture);
        EXPECT_EQ(layout->desc.entries[i].texture.sample_type,
                  g::TextureSampleType::unfilterable_float);
    }
    for (const auto& e : layout->desc.entries) EXPECT_EQ(e.visibility, g::ShaderStage::fragment);
    EXPECT_TRUE(m.fake.errors.empty()) << m.fake.errors.front().message;
}

TEST(AoFilter, TheSourceGroupsBindFilteredRawAndHorizontalInOrder) {
    Made m(640, 480, true);
    const auto& j = m.fake.journal();
    // Pass i binds group i, and a texture cannot be read in the pass that renders to it. The first
    // pass writes raw, so its group holds filtered instead; the second reads raw and the third
    // reads horizontal.
    const std::array<g::TextureView, 3> sources = {m.filter.filtered, m.filter.raw,
                                                   m.filter.horizontal};
    for (std::size_t i = 0; i < 3; ++i) {
        const g::fake::Made<g::BindGroupDesc>* group = nullptr;
        // The three groups share one label, so only the id can tell them apart.
        for (const auto& b : j.bind_groups)
            if (b.id == m.filter.groups[i].id) group = &b;
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->label(), SOURCE_GROUP_LABEL);
        ASSERT_EQ(group->desc.entries.size(), 3u);
        EXPECT_EQ(group->desc.entries[0].buffer, m.camera);
        EXPECT_EQ(group->desc.entries[1].texture_view, m.geometry.geometry);
        EXPECT_EQ(group->desc.entries[2].texture_view, sources[i]) << i;
    }
}

TEST(AoFilter, RenderRecordsEvaluateThenTheTwoBlurs) {
    Made m(640, 480, true);
    const auto commands = m.fake.recorded([&](g::CommandEncoder& e) { m.filter.render(e); });
    // Each pass writes what the next one reads: raw, then horizontal, then filtered, which holds
    // the final result.
    const std::array<g::TextureView, 3> targets = {m.filter.raw, m.filter.horizontal,
                                                   m.filter.filtered};
    // The whole command list is compared, so an extra, missing or reordered command fails the test
    // as well.
    std::vector<cmd::Command> want;
    for (std::size_t i = 0; i < 3; ++i) {
        g::RenderPassDesc pass;
        pass.label = std::string(PASS_LABEL);
        // Clearing to 1 in all channels means that the old content of an image is never loaded.
        pass.color_attachments = {{.view = targets[i],
                                   .load_op = g::LoadOp::clear,
                                   .store_op = g::StoreOp::store,
                                   .clear_value = {1, 1, 1, 1}}};
        want.insert(want.end(),
                    {cmd::BeginRenderPass{pass}, cmd::SetRenderPipeline{m.filter.pipelines[i]},
                     cmd::SetBindGroup{0, m.filter.groups[i], {}}, cmd::Draw{3, 1, 0, 0},
                     cmd::EndPass{}});
    }
    EXPECT_EQ(commands, want);
    EXPECT_TRUE(m.fake.errors.empty()) << m.fake.errors.front().message;
}

TEST(AoFilter, ReleaseDestroysEveryObjectItMade) {
    Made m(64, 64, true);
    // Copies the handles first, so the ids can still be looked up whatever release does to the
    // filter's own fields.
    const AoFilter before = m.filter;
    m.filter.release(m.fake.device);
    const auto& j = m.fake.journal();
    using effects_test::destroyed;
    for (g::TextureView v : {before.filtered, before.raw, before.horizontal})
        EXPECT_TRUE(destroyed(j.views, v.id));
    for (g::BindGroup b : before.groups) EXPECT_TRUE(destroyed(j.bind_groups, b.id));
    for (g::RenderPipeline p : before.pipelines) EXPECT_TRUE(destroyed(j.render_pipelines, p.id));
    // The layouts are found by label, since the journal keeps an entry after its object is
    // destroyed and only marks it.
    EXPECT_TRUE(j.bind_group_layout(BINDINGS_LABEL)->destroyed);
    EXPECT_TRUE(j.pipeline_layout(PIPELINE_LAYOUT_LABEL)->destroyed);
    EXPECT_TRUE(m.fake.errors.empty()) << m.fake.errors.front().message;
}

} // namespace
} // namespace quovix::native_renderer::native_ao
