// The transparency targets as the recording fake receives them: target sizes that never reach
// zero, the composite and depth-resolve pipelines and bind groups, the resolve recorded only with
// a multisampled scene and a non-empty rectangle, the accumulation clears and the release.
#include "../support/native_effects_support.hpp"

#include "viewer/native_renderer/oit/oit_targets.hpp"
#include "viewer/native_renderer/device/targets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <variant>

namespace quovix::native_renderer::native_oit {
namespace {

namespace g = gpu;
using effects_test::FakeDevice;
using g::TextureFormat;
using g::TextureUsage;
namespace cmd = g::cmd;

// Member order matters here: camera is built from fake.device in its initializer, so fake has to
// be declared, and therefore constructed, before it. The targets start out default-constructed and
// are filled in by the constructor body.
struct Made {
    FakeDevice fake;
    g::Buffer camera = g::create_camera_buffer(fake.device);
    OitTargets targets;

    // The same sample count goes to the depth view and to OitTargets::create, so the two agree.
    // Width and height are passed on unchanged, including the zeros of the size cases.
    Made(std::uint32_t width, std::uint32_t height, std::uint32_t samples, bool enabled) {
        const g::TextureView depth = g::create_depth_view(fake.device, width, height, samples);
        targets = OitTargets::create(fake.device, camera, depth, TextureFormat::bgra8_unorm_srgb,
                                     width, height, samples, enabled);
    }
};

// The want_ fields hold the expected texture size, which differs from the requested one when an
// axis is zero or when transparency is disabled.
struct SizeCase {
    std::uint32_t width, height;
    bool enabled;
    std::uint32_t want_width, want_height;
};

class OitTargetSize : public testing::TestWithParam<SizeCase> {};

TEST_P(OitTargetSize, BothTargetsHaveTheSizeAndDescriptor) {
    const SizeCase c = GetParam();
    Made m(c.width, c.height, 1, c.enabled);
    // Both targets run through identical checks and differ only in label and format, so a change
    // to just one of them still fails here.
    for (const auto& [view, label, format] :
         {std::tuple{m.targets.accum, ACCUM_LABEL, TextureFormat::rgba16_float},
          std::tuple{m.targets.reveal, REVEAL_LABEL, TextureFormat::r16_float}}) {
        const g::TextureDesc& t = m.fake.texture_of(view);
        EXPECT_EQ(t.label, label);
        EXPECT_EQ(t.size, (g::Extent3d{c.want_width, c.want_height, 1})) << label;
        EXPECT_EQ(t.format, format);
        EXPECT_EQ(t.mip_level_count, 1u);
        EXPECT_EQ(t.sample_count, 1u);
        EXPECT_EQ(t.dimension, g::TextureDimension::d2);
        // This is an equality check, so an extra usage flag fails as well as a missing one. The
        // targets are drawn into as attachments and then read by the composite through its bind
        // group.
        EXPECT_EQ(t.usage, TextureUsage::texture_binding | TextureUsage::render_attachment);
    }
    // Ten bytes per pixel are 8 for rgba16_float plus 2 for r16_float, so 1280 by 720 gives
    // 9,216,000 and a 1 by 1 pair gives 10. The braces widen the first factor, which keeps the
    // whole product in 64 bits.
    EXPECT_EQ(m.targets.memory_bytes(), std::uint64_t{c.want_width} * c.want_height * 10);
    // The streamed message is evaluated only when the expectation fails, so front() is not called
    // on an empty error list.
    EXPECT_TRUE(m.fake.errors.empty()) << m.fake.errors.front().message;
}

// Each axis is raised to 1 on its own: 0 by 300 becomes 1 by 300, not 1 by 1. With transparency
// disabled the requested size is ignored and both targets shrink to a single pixel.
INSTANTIATE_TEST_SUITE_P(Sizes, OitTargetSize,
                         testing::Values(SizeCase{1280, 720, true, 1280, 720},
                                         SizeCase{0, 300, true, 1, 300}, SizeCase{0, 0, true, 1, 1},
                                         SizeCase{1280, 720, false, 1, 1},
                                         SizeCase{0, 0, false, 1, 1}));

TEST(OitTargets, TheCompositeBlendsTheAverageOverTheFrameColour) {
    Made m(640, 480, 4, true);
    const auto& j = m.fake.journal();
    const auto* layout = j.bind_group_layout(COMPOSITE_LAYOUT_LABEL);
    // Pointers and sizes are asserted, not merely expected, because the lines after them
    // dereference or index and must not run on a null or short result.
    ASSERT_NE(layout, nullptr);
    ASSERT_EQ(layout->desc.entries.size(), 3u);
    EXPECT_EQ(layout->desc.entries[0].kind, g::BindGroupLayoutEntry::Kind::buffer);
    EXPECT_EQ(layout->desc.entries[0].buffer.type, g::BufferBindingType::uniform);
    // Bindings 1 and 2 are the two targets. They are single-sampled even though this scene uses 4
    // samples, and unfilterable_float means the shader has to read them without a filtering
    // sampler.
    for (std::uint32_t i = 1; i < 3; ++i) {
        const auto& e = layout->desc.entries[i];
        EXPECT_EQ(e.binding, i);
        EXPECT_EQ(e.kind, g::BindGroupLayoutEntry::Kind::texture);
        EXPECT_EQ(e.texture.sample_type, g::TextureSampleType::unfilterable_float);
        EXPECT_FALSE(e.texture.multisampled);
    }
    for (const auto& e : layout->desc.entries) EXPECT_EQ(e.visibility, g::ShaderStage::fragment);

    const auto* pipeline = j.render_pipeline(COMPOSITE_PIPELINE_LABEL);
    ASSERT_NE(pipeline, nullptr);
    // Comparing ids ties the object found by label in the journal to the one the targets actually
    // hold and later bind.
    EXPECT_EQ(pipeline->id, m.targets.composite_pipeline.id);
    const g::RenderPipelineDesc& p = pipeline->desc;
    EXPECT_EQ(p.vertex.entry_point, "vs_fullscreen");
    // With no vertex buffers, vs_fullscreen has to derive its positions from the vertex index
    // alone, which fits the bare three-vertex draw checked further down.
    EXPECT_TRUE(p.vertex.buffers.empty());
    EXPECT_EQ(p.primitive.topology, g::PrimitiveTopology::triangle_list);
    EXPECT_FALSE(p.depth_stencil.has_value());
    EXPECT_EQ(p.multisample.count, 1u);
    ASSERT_TRUE(p.fragment.has_value());
    EXPECT_EQ(p.fragment->entry_point, "fs_oit_composite");
    ASSERT_EQ(p.fragment->targets.size(), 1u);
    const g::ColorTargetState& target = p.fragment->targets[0];
    EXPECT_EQ(target.format, TextureFormat::bgra8_unorm_srgb);
    EXPECT_EQ(target.write_mask, g::ColorWrite::all);
    using F = g::BlendFactor;
    // Colour is weighted by source alpha at blend time, so the shader has to output colour that is
    // not premultiplied. With the usual add operation, source 0.4 at alpha 0.25 over 0.8 gives 0.1
    // + 0.6 = 0.7. The alpha factors keep an opaque frame opaque: 0.25 + 1 * 0.75 = 1.
    EXPECT_EQ(target.blend, (g::BlendState{.color = {F::src_alpha, F::one_minus_src_alpha},
                                           .alpha = {F::one, F::one_minus_src_alpha}}));
    EXPECT_EQ(j.pipeline_layout(p.layout)->label(), COMPOSITE_PIPELINE_LAYOUT_LABEL);

    const auto* group = j.bind_group(COMPOSITE_GROUP_LABEL);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->id, m.targets.composite_group.id);
    ASSERT_EQ(group->desc.entries.size(), 3u);
    // The order of the two views matters: their layout entries have the same sample type, so the
    // layout would accept them swapped and only these comparisons tell them apart.
    EXPECT_EQ(group->desc.entries[0].buffer, m.camera);
    EXPECT_EQ(group->desc.entries[1].texture_view, m.targets.accum);
    EXPECT_EQ(group->desc.entries[2].texture_view, m.targets.reveal);
    EXPECT_TRUE(m.fake.errors.empty()) << m.fake.errors.front().message;
}

TEST(OitTargets, TheDepthResolveWritesDepthAlwaysWithoutColour) {
    Made m(640, 480, 4, true);
    const auto& j = m.fake.journal();
    const auto* pipeline = j.render_pipeline(RESOLVE_PIPELINE_LABEL);
    ASSERT_NE(pipeline, nullptr);
    const g::RenderPipelineDesc& p = pipeline->desc;
    EXPECT_EQ(p.vertex.entry_point, "vs_fullscreen");
    ASSERT_TRUE(p.fragment.has_value());
    EXPECT_EQ(p.fragment->entry_point, "fs_resolve_depth");
    EXPECT_TRUE(p.fragment->targets.empty());
    ASSERT_TRUE(p.depth_stencil.has_value());
    EXPECT_EQ(p.depth_stencil->format, TextureFormat::depth32_float);
    EXPECT_TRUE(p.depth_stencil->depth_write_enabled);
    // Comparing with always lets the shader's depth replace whatever the attachment holds, so the
    // result does not depend on earlier contents.
    EXPECT_EQ(p.depth_stencil->depth_compare, g::CompareFunction::always);
    // The pipeline's count describes the attachment being written, which has one sample. The
    // multisampled side is the texture being read, checked in the layout below.
    EXPECT_EQ(p.multisample.count, 1u);
    EXPECT_EQ(j.pipeline_layout(p.layout)->label(), RESOLVE_PIPELINE_LAYOUT_LABEL);

    const auto* layout = j.bind_group_layout(RESOLVE_LAYOUT_LABEL);
    ASSERT_NE(layout, nullptr);
    ASSERT_EQ(layout->desc.entries.size(), 2u);
    EXPECT_EQ(layout->desc.entries[1].texture.sample_type, g::TextureSampleType::depth);
    EXPECT_TRUE(layout->desc.entries[1].texture.multisampled);
    EXPECT_NE(j.shader_modules.end(),
              std::ranges::find(j.shader_modules, std::string(RESOLVE_SHADER_LABEL),
                                [](const auto& s) { return s.desc.label; }));
    EXPECT_TRUE(m.fake.errors.empty()) << m.fake.errors.front().message;
}

// The resolve_group field is the expected presence of the bind group, true only when transparency
// is enabled and there is more than one sample.
struct GroupCase {
    std::uint32_t samples;
    bool enabled;
    bool resolve_group;
};

class OitResolveGroup : public testing::TestWithParam<GroupCase> {};

TEST_P(OitResolveGroup, IsMadeOnlyWhenEnabledWithSeveralSamples) {
    const GroupCase c = GetParam();
    Made m(320, 200, c.samples, c.enabled);
    // The optional in the targets and the journal entry must agree, so a group that was created
    // but not stored, or the reverse, fails one of these two checks.
    EXPECT_EQ(m.targets.resolve_group.has_value(), c.resolve_group);
    const auto* group = m.fake.journal().bind_group(RESOLVE_GROUP_LABEL);
    EXPECT_EQ(group != nullptr, c.resolve_group);
    if (group) {
        ASSERT_EQ(group->desc.entries.size(), 2u);
        EXPECT_EQ(group->desc.entries[0].buffer, m.camera);
        // Made does not keep its depth view, so the bound view is traced back to its texture, and
        // the sample count shows that it is the multisampled scene depth.
        EXPECT_EQ(m.fake.texture_of(group->desc.entries[1].texture_view).sample_count, c.samples);
    }
    // The pipelines exist either way, so a rebuild never leaves the frame without them.
    EXPECT_TRUE(m.targets.resolve_pipeline);
    EXPECT_TRUE(m.targets.composite_pipeline);
    EXPECT_TRUE(m.fake.errors.empty()) << m.fake.errors.front().message;
}

INSTANTIATE_TEST_SUITE_P(Samples, OitResolveGroup,
                         testing::Values(GroupCase{1, true, false}, GroupCase{2, true, true},
                                         GroupCase{4, true, true}, GroupCase{8, true, true},
                                         GroupCase{4, false, false}));

TEST(OitTargets, ResolveDepthRecordsOnePassOverTheRectangle) {
    Made m(800, 600, 4, true);
    // This is the destination. The multisampled source is not passed to resolve_depth, since it is
    // already bound in resolve_group.
    const g::TextureView single = g::create_depth_view(m.fake.device, 800, 600, 1);
    const g::QuerySet queries = m.fake.device.create_query_set({.label = "q", .count = 4});
    // Indices 2 and 3 differ from zero and from each other, so dropped, defaulted or swapped
    // timestamp writes show up in the comparison.
    const g::PassTimestampWrites stamps{.query_set = queries, .beginning_index = 2, .end_index = 3};
    const auto commands = m.fake.recorded([&](g::CommandEncoder& e) {
        m.targets.resolve_depth(e, single, {.x = 44, .y = 10, .width = 700, .height = 500}, stamps);
    });
    g::RenderPassDesc pass;
    pass.label = std::string(RESOLVE_PASS_LABEL);
    // A load-op clear covers the whole attachment regardless of viewport and scissor, so pixels
    // outside the rectangle end up at 1.0, the top of the depth range.
    pass.depth_stencil_attachment =
        g::RenderPassDepthStencilAttachment{.view = single,
                                            .depth_load_op = g::LoadOp::clear,
                                            .depth_store_op = g::StoreOp::store,
                                            .depth_clear_value = 1.0f};
    pass.timestamp_writes = stamps;
    // The lists are compared whole, so a reordered or additional command fails too. The rectangle
    // sets both viewport and scissor and spans 44 to 744 by 10 to 510, inside the 800 by 600 view.
    // Dereferencing resolve_group relies on the 4 samples and enabled flag above.
    const std::vector<cmd::Command> want = {
        cmd::BeginRenderPass{pass},
        cmd::SetViewport{44, 10, 700, 500, 0, 1},
        cmd::SetScissorRect{44, 10, 700, 500},
        cmd::SetRenderPipeline{m.targets.resolve_pipeline},
        cmd::SetBindGroup{0, *m.targets.resolve_group, {}},
        cmd::Draw{3, 1, 0, 0},
        cmd::EndPass{},
    };
    EXPECT_EQ(commands, want);
    EXPECT_TRUE(m.fake.errors.empty()) << m.fake.errors.front().message;
}

struct SkipCase {
    const char* what;
    std::uint32_t samples;
    bool enabled;
    Rect rect;
};

class OitResolveSkipped : public testing::TestWithParam<SkipCase> {};

// Nothing at all may be recorded, not even an empty pass, because beginning one would already
// clear the destination depth.
TEST_P(OitResolveSkipped, RecordsNothing) {
    const SkipCase c = GetParam();
    Made m(800, 600, c.samples, c.enabled);
    const g::TextureView single = g::create_depth_view(m.fake.device, 800, 600, 1);
    const auto commands =
        m.fake.recorded([&](g::CommandEncoder& e) { m.targets.resolve_depth(e, single, c.rect); });
    EXPECT_TRUE(commands.empty()) << c.what;
    EXPECT_TRUE(m.fake.errors.empty()) << m.fake.errors.front().message;
}

// The first two cases have no resolve group to draw with. The last two do have one and are skipped
// for the empty rectangle alone, so each axis is tested separately.
INSTANTIATE_TEST_SUITE_P(Cases, OitResolveSkipped,
                         testing::Values(SkipCase{"one sample", 1, true, {0, 0, 800, 600}},
                                         SkipCase{"transparency off", 4, false, {0, 0, 800, 600}},
                                         SkipCase{"zero width", 4, true, {10, 10, 0, 600}},
                                         SkipCase{"zero height", 4, true, {10, 10, 800, 0}}));

TEST(OitTargets, AccumulationClearsToNothingDrawnAndTheCompositeDrawsOnce) {
    Made m(64, 64, 1, true);
    const auto a = m.targets.accumulation_attachments();
    EXPECT_EQ(a[0].view, m.targets.accum);
    EXPECT_EQ(a[0].load_op, g::LoadOp::clear);
    EXPECT_EQ(a[0].clear_value, (g::Color{0, 0, 0, 0}));
    EXPECT_EQ(a[1].view, m.targets.reveal);
    EXPECT_EQ(a[1].load_op, g::LoadOp::clear);
    // The reveal target has a single channel, so only the leading 1 takes effect. It starts at one
    // while the accumulated sums start at zero.
    EXPECT_EQ(a[1].clear_value, (g::Color{1, 0, 0, 0}));

    const g::TextureView frame = m.fake.device.create_view(
        m.fake.device.create_texture({.label = "frame",
                                      .size = {64, 64, 1},
                                      .format = TextureFormat::bgra8_unorm_srgb,
                                      .usage = TextureUsage::render_attachment}));
    // The caller begins and ends the pass, and composite only records into it.
    const auto commands = m.fake.recorded([&](g::CommandEncoder& e) {
        g::RenderPassEncoder pass =
            e.begin_render_pass({.label = "composite", .color_attachments = {{.view = frame}}});
        m.targets.composite(pass);
        pass.end();
    });
    // The five commands are begin, pipeline, bind group, draw and end. The count is asserted first
    // because the next lines index the list, and std::get throws if a command is of another kind.
    ASSERT_EQ(commands.size(), 5u);
    EXPECT_EQ(std::get<cmd::SetRenderPipeline>(commands[1]).pipeline, m.targets.composite_pipeline);
    EXPECT_EQ(std::get<cmd::SetBindGroup>(commands[2]).group, m.targets.composite_group);
    EXPECT_EQ(std::get<cmd::Draw>(commands[3]), (cmd::Draw{3, 1, 0, 0}));
    EXPECT_TRUE(m.fake.errors.empty()) << m.fake.errors.front().message;
}

TEST(OitTargets, ReleaseDestroysEveryObjectItMade) {
    // Several samples with transparency enabled are needed here so that resolve_group exists and
    // its id can be checked after release.
    Made m(64, 64, 4, true);
    // The handles are copied first because release changes the targets, resetting at least
    // resolve_group, while the journal lookups still need the old ids.
    OitTargets before = m.targets;
    m.targets.release(m.fake.device);
    const auto& j = m.fake.journal();
    using effects_test::destroyed;
    EXPECT_TRUE(destroyed(j.views, before.accum.id));
    EXPECT_TRUE(destroyed(j.views, before.reveal.id));
    EXPECT_TRUE(destroyed(j.bind_groups, before.composite_group.id));
    EXPECT_TRUE(destroyed(j.bind_groups, before.resolve_group->id));
    EXPECT_TRUE(destroyed(j.render_pipelines, before.composite_pipeline.id));
    EXPECT_TRUE(destroyed(j.render_pipelines, before.resolve_pipeline.id));
    // Layouts and shader modules are matched by label prefix instead of by handle. Objects with
    // other labels pass unchecked, so a new one made by these targets needs the same prefix to be
    // covered.
    for (const auto& l : j.bind_group_layouts)
        EXPECT_TRUE(!l.label().starts_with("native OIT") || l.destroyed) << l.label();
    for (const auto& l : j.pipeline_layouts)
        EXPECT_TRUE(!l.label().starts_with("native OIT") || l.destroyed) << l.label();
    for (const auto& s : j.shader_modules)
        EXPECT_TRUE(!s.label().starts_with("native OIT") || s.destroyed) << s.label();
    EXPECT_FALSE(m.targets.resolve_group.has_value());
    EXPECT_TRUE(m.fake.errors.empty()) << m.fake.errors.front().message;
}

} // namespace
} // namespace quovix::native_renderer::native_oit
