// The point renderer's GPU half on the recording fake: the three pipelines and their layouts,
// what adding, styling, cutting, thinning and removing a chunk send to the device, and the draws
// of a point pass and of the eye-distance pass.
#include "viewer/native_points/renderer.hpp"
#include "viewer/native_renderer/device/targets.hpp"

#include "system/gpu/commands.hpp"
#include "system/gpu/fake.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace quovix::native_points {
namespace {

namespace g = ::quovix::gpu;
namespace cmd = ::quovix::gpu::cmd;

// Eye at the origin looking down -z, 90 degrees, depth 0 at 0.1 and 1 at 1000.
Mat4 perspective() {
    Mat4 m{};
    const float n = 0.1f, f = 1000.0f;
    // The array is column-major, so m[11] = -1 makes clip w equal to -z. Setting both m[0] and
    // m[5] to 1 gives 90 degrees each way, whatever the 320 x 240 aspect. A point at z = -10 gets
    // w = 10 and clip z of about 9.901, so its depth is 0.9901.
    m[0] = 1;
    m[5] = 1;
    m[10] = f / (n - f);
    m[11] = -1;
    m[14] = n * f / (n - f);
    return m;
}

// Points are uniform in a cube of side 2 * half around `centre`. The seed is fixed, so equal
// arguments give equal points and a test sees the same tree on each run.
Chunk cube_chunk(std::size_t n, Vec3 centre, float half) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-half, half);
    std::vector<Point> points(n);
    for (Point& p : points) p = {centre[0] + u(rng), centre[1] + u(rng), centre[2] + u(rng), 0, 0};
    // Chunk::build returns an empty optional for an empty list and the result is dereferenced
    // directly, so `n` must be at least 1.
    return *Chunk::build(std::move(points));
}

// A device on the fake backend with helpers that read back what was sent to it. Members are
// initialised in declaration order and each one is made from those above it, so the order of the
// fields matters.
struct Gpu {
    g::Instance instance = g::fake::create_instance();
    g::Adapter adapter = *instance.request_adapter({});
    g::Device device = *adapter.request_device({});
    g::Queue queue = device.queue();
    // The scene's group 0, as the renderer makes it.
    g::BindGroupLayout scene = native_renderer::gpu::create_camera_layout(device);

    // This is the live record: a count taken before a call can be compared with the count after it
    // to see what the call added.
    const g::fake::Journal& journal() const { return *g::fake::journal(device); }

    // Looks the handle up by id. A miss is reported as a test failure and the first pipeline
    // stands in, so the caller can carry on; that needs at least one pipeline to have been made.
    const g::RenderPipelineDesc& pipeline(g::RenderPipeline p) const {
        for (const auto& made : journal().render_pipelines)
            if (made.id == p.id) return made.desc;
        ADD_FAILURE() << "no pipeline " << p.id;
        return journal().render_pipelines.front().desc;
    }
    // Returns the whole record rather than the descriptor alone, because callers also read the
    // label and the destroyed flag. Buffers stay findable after they are destroyed.
    const g::fake::Made<g::BufferDesc>& buffer(g::Buffer b) const {
        for (const auto& made : journal().buffers)
            if (made.id == b.id) return made;
        ADD_FAILURE() << "no buffer " << b.id;
        return journal().buffers.front();
    }
    // The writes into one buffer since `from`.
    std::vector<g::fake::BufferWrite> writes_to(g::Buffer b, std::size_t from = 0) const {
        // `from` indexes the journal of writes to all buffers, not a count for this one. Take it
        // from buffer_writes.size() just before the step under test; the id filter is applied
        // afterwards.
        std::vector<g::fake::BufferWrite> out;
        for (std::size_t i = from; i < journal().buffer_writes.size(); ++i)
            if (journal().buffer_writes[i].buffer.id == b.id) out.push_back(journal().buffer_writes[i]);
        return out;
    }
    // The scene's group 0 as the renderer binds it.
    g::BindGroup scene_group() {
        namespace t = native_renderer::gpu;
        // Each call makes new resources and a new group. A test that compares commands must call
        // this once and use the same handle for recording and for the expected list.
        const t::ShadowMap shadow = t::create_shadow_map(device, 1);
        const t::AoTargets ao = t::create_ao_targets(device, 1, 1, false);
        return t::create_camera_bind_group(device, scene, t::create_camera_buffer(device),
                                           t::create_state_buffer(device, 1), shadow.view,
                                           shadow.sampler, ao.geometry);
    }
    // A 320 x 240 view to draw into.
    g::TextureView target(g::TextureFormat format) {
        // Also used for depth formats. Each call gives a new view, so a pass descriptor that is
        // compared later has to be built once and reused.
        const g::Texture t = device.create_texture(
            {.label = "target", .size = {320, 240, 1}, .format = format,
             .usage = g::TextureUsage::render_attachment});
        return device.create_view(t);
    }
    // The commands of one recorded encoder.
    template <class Body>
    std::vector<cmd::Command> record(Body body) {
        // Submits the encoder and flattens the command buffers of that last submission in order.
        // `body` must not submit to the queue itself after its own recording is expected, and a
        // body that records nothing yields an empty list.
        g::CommandEncoder encoder = device.create_command_encoder({});
        body(encoder);
        queue.submit(encoder.finish());
        std::vector<cmd::Command> out;
        for (const auto& buffer : journal().submissions.back())
            out.insert(out.end(), buffer.commands.begin(), buffer.commands.end());
        return out;
    }
};

TEST(NativePointsGpu, PipelinesDrawQuadsWithoutVertexBuffersForEachTarget) {
    struct Case {
        g::TextureFormat format;
        const char* main_fragment;
    };
    // An sRGB format encodes linear colour when it is written, so those targets get fs_point.
    // Plain unorm and float targets store the value as given and get the other entry point.
    for (const Case c : {Case{g::TextureFormat::bgra8_unorm_srgb, "fs_point"},
                         Case{g::TextureFormat::rgba8_unorm_srgb, "fs_point"},
                         Case{g::TextureFormat::bgra8_unorm, "fs_point_srgb"},
                         Case{g::TextureFormat::rgba16_float, "fs_point_srgb"}}) {
        Gpu gpu;
        Renderer r(gpu.device, gpu.scene, c.format, 4);
        struct Want {
            g::RenderPipeline pipeline;
            const char* fragment;
            g::TextureFormat format;
            std::uint32_t samples;
            std::size_t groups;
        };
        // Only the main pipeline follows the constructor's format and sample count. The id and
        // eye-distance pipelines keep their own formats, one sample and two bind groups in each
        // case.
        for (const Want w : {Want{r.main_pipeline(), c.main_fragment, c.format, 4, 3},
                             Want{r.id_pipeline(), "fs_point_id", g::TextureFormat::r32_uint, 1, 2},
                             Want{r.depth_pipeline(), "fs_point_depth", g::TextureFormat::r32_float,
                                  1, 2}}) {
            const g::RenderPipelineDesc& d = gpu.pipeline(w.pipeline);
            EXPECT_EQ(d.label, PIPELINE_LABEL);
            EXPECT_EQ(d.vertex.entry_point, "vs_point");
            // The vertex stage gets its points from the storage buffers in group 1, so no vertex
            // buffer layout may appear here.
            EXPECT_TRUE(d.vertex.buffers.empty());
            EXPECT_EQ(d.primitive.cull_mode, g::CullMode::none);
            ASSERT_TRUE(d.depth_stencil);
            EXPECT_EQ(d.depth_stencil->format, g::TextureFormat::depth32_float);
            EXPECT_TRUE(d.depth_stencil->depth_write_enabled);
            // With less_equal a fragment at exactly the stored depth still passes, so among equal
            // depths the one drawn later stays.
            EXPECT_EQ(d.depth_stencil->depth_compare, g::CompareFunction::less_equal);
            EXPECT_EQ(d.multisample.count, w.samples);
            ASSERT_TRUE(d.fragment);
            EXPECT_EQ(d.fragment->entry_point, w.fragment) << int(c.format);
            ASSERT_EQ(d.fragment->targets.size(), 1u);
            EXPECT_EQ(d.fragment->targets[0].format, w.format);
            EXPECT_FALSE(d.fragment->targets[0].blend);
            const auto* layout = gpu.journal().pipeline_layout(d.layout);
            ASSERT_NE(layout, nullptr);
            EXPECT_EQ(layout->label(), PIPELINE_LAYOUT_LABEL);
            ASSERT_EQ(layout->desc.bind_group_layouts.size(), w.groups);
            EXPECT_EQ(layout->desc.bind_group_layouts[0].id, gpu.scene.id);
            EXPECT_EQ(layout->desc.bind_group_layouts[1].id, r.point_layout().id);
            // Group 2 holds the eye distances, which the main pipeline alone takes as input.
            if (w.groups == 3) {
                EXPECT_EQ(layout->desc.bind_group_layouts[2].id, r.edl_layout().id);
            }
        }
    }
}

TEST(NativePointsGpu, TheLayoutsBindTheStyleThePointsTheNodesAndTheEyeDistances) {
    Gpu gpu;
    Renderer r(gpu.device, gpu.scene, g::TextureFormat::bgra8_unorm_srgb, 1);
    const auto* points = gpu.journal().bind_group_layout(POINT_LAYOUT_LABEL);
    ASSERT_NE(points, nullptr);
    ASSERT_EQ(points->desc.entries.size(), 3u);
    EXPECT_EQ(points->desc.entries[0].buffer.type, g::BufferBindingType::uniform);
    EXPECT_EQ(points->desc.entries[0].visibility, g::ShaderStage::vertex | g::ShaderStage::fragment);
    // The array index must equal the binding number. The visibility check is exact, so a mask that
    // added the fragment stage would fail too.
    for (std::size_t i : {1u, 2u}) {
        EXPECT_EQ(points->desc.entries[i].binding, i);
        EXPECT_EQ(points->desc.entries[i].buffer.type, g::BufferBindingType::read_only_storage);
        EXPECT_EQ(points->desc.entries[i].visibility, g::ShaderStages(g::ShaderStage::vertex));
    }
    const auto* edl = gpu.journal().bind_group_layout(EDL_LAYOUT_LABEL);
    ASSERT_NE(edl, nullptr);
    ASSERT_EQ(edl->desc.entries.size(), 1u);
    EXPECT_EQ(edl->desc.entries[0].kind, g::BindGroupLayoutEntry::Kind::texture);
    // 32-bit float textures are not filterable by default, so the layout has to declare the eye
    // distances as unfilterable.
    EXPECT_EQ(edl->desc.entries[0].texture.sample_type, g::TextureSampleType::unfilterable_float);
    // The eye-dome targets start at 1 x 1.
    const auto* target = gpu.journal().texture(EDL_TARGET_LABEL);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->desc.format, g::TextureFormat::r32_float);
    EXPECT_EQ(target->desc.size.width, 1u);
    EXPECT_EQ(gpu.journal().texture(EDL_Z_LABEL)->desc.format, g::TextureFormat::depth32_float);
}

TEST(NativePointsGpu, AddingUploadsThePointsTheLeavesAndTheUniformAndGrowsTheEyeDomeTargets) {
    Gpu gpu;
    Renderer r(gpu.device, gpu.scene, g::TextureFormat::bgra8_unorm_srgb, 1);
    // The size is given before there is a chunk. The targets stay at 1 x 1 until the first add,
    // which must then use this remembered size.
    r.resize(gpu.device, 320, 240);
    EXPECT_EQ(r.edl_size(), (std::pair<std::uint32_t, std::uint32_t>{1, 1})) << "no chunk yet";
    r.add(gpu.device, gpu.queue, 4, 9, cube_chunk(200, {0, 0, -10}, 1));
    ASSERT_EQ(r.gpu_chunks().size(), 1u);
    EXPECT_EQ(r.edl_size(), (std::pair<std::uint32_t, std::uint32_t>{320, 240}));
    // gpu_chunks() and set().chunks() run in parallel: the same index names the same chunk in
    // both, and uniform_of() takes that index as well.
    const GpuChunk& c = r.gpu_chunks()[0];
    const DrawnChunk& d = r.set().chunks()[0];
    EXPECT_EQ(gpu.buffer(c.points).label(), POINTS_LABEL);
    // A point record is 20 bytes, so 200 points take 4000. The contents are compared with the
    // chunk's own points, which building has reordered, not with the order they were generated in.
    EXPECT_EQ(gpu.buffer(c.points).desc.size, 200u * 20);
    const auto stored = g::fake::buffer_contents(gpu.device, c.points);
    ASSERT_EQ(stored.size(), 200u * 20);
    EXPECT_EQ(std::memcmp(stored.data(), d.chunk.points.data(), stored.size()), 0);
    EXPECT_EQ(gpu.buffer(c.nodes).label(), NODES_LABEL);
    // Sized by the leaves, not by all nodes: 200 points halve to 100 and then to 50, which makes
    // four leaves. Later cuts are written into this same buffer.
    EXPECT_EQ(gpu.buffer(c.nodes).desc.size, d.leaves.size() * sizeof(DrawNode));
    EXPECT_EQ(gpu.buffer(c.style).label(), STYLE_LABEL);
    const auto style = g::fake::buffer_contents(gpu.device, c.style);
    const auto want = r.set().uniform_of(0);
    ASSERT_EQ(style.size(), STYLE_BYTES);
    EXPECT_EQ(std::memcmp(style.data(), want.data(), STYLE_BYTES), 0);
    const auto* group = gpu.journal().bind_group(STYLE_LABEL);
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->desc.entries.size(), 3u);
    EXPECT_EQ(group->desc.entries[0].buffer.id, c.style.id);
    EXPECT_EQ(group->desc.entries[1].buffer.id, c.points.id);
    EXPECT_EQ(group->desc.entries[2].buffer.id, c.nodes.id);
}

TEST(NativePointsGpu, ACutIsWrittenOnceAndASettingRewritesEveryUniform) {
    Gpu gpu;
    Renderer r(gpu.device, gpu.scene, g::TextureFormat::bgra8_unorm_srgb, 1);
    r.add(gpu.device, gpu.queue, 4, 9, cube_chunk(2000, {0, 0, -10}, 1));
    r.add(gpu.device, gpu.queue, 5, 10, cube_chunk(300, {2, 0, -10}, 1));
    // Marks the journal after both adds, so that their uploads are not counted as writes of the
    // cut.
    std::size_t from = gpu.journal().buffer_writes.size();
    r.prepare(gpu.queue, perspective(), {0, 0, 0}, 320, 240, false);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto w = gpu.writes_to(r.gpu_chunks()[i].nodes, from);
        ASSERT_EQ(w.size(), 1u) << i;
        const auto& cut = r.set().chunks()[i].selected;
        ASSERT_EQ(w[0].data.size(), cut.size() * sizeof(DrawNode));
        EXPECT_EQ(std::memcmp(w[0].data.data(), cut.data(), w[0].data.size()), 0);
    }
    // The total is compared here, not the writes of one buffer, so a rewritten uniform would fail
    // as well. Since the second prepare adds nothing, the same mark serves for set_style below.
    from = gpu.journal().buffer_writes.size();
    r.prepare(gpu.queue, perspective(), {0, 0, 0}, 320, 240, false);
    EXPECT_EQ(gpu.journal().buffer_writes.size(), from) << "an unchanged frame writes nothing";

    r.set_style(gpu.queue, 4, 6);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto w = gpu.writes_to(r.gpu_chunks()[i].style, from);
        ASSERT_EQ(w.size(), 1u);
        const auto want = r.set().uniform_of(i);
        ASSERT_EQ(w[0].data.size(), STYLE_BYTES);
        EXPECT_EQ(std::memcmp(w[0].data.data(), want.data(), STYLE_BYTES), 0);
        // The point size is the first float of the uniform. Comparing with uniform_of() alone
        // would also pass if neither side had taken the new value, so the 6 is read directly.
        float size = 0;
        std::memcpy(&size, w[0].data.data(), 4);
        EXPECT_EQ(size, 6.0f);
    }
}

TEST(NativePointsGpu, APointPassDrawsEachSelectedNodeAsOneInstanceOfItsSamples) {
    Gpu gpu;
    Renderer r(gpu.device, gpu.scene, g::TextureFormat::bgra8_unorm_srgb, 1);
    r.add(gpu.device, gpu.queue, 4, 9, cube_chunk(200, {0, 0, -10}, 1));
    // This cube spans z = 9 to 11 while the camera looks down -z, so prepare must select nothing
    // from it and the pass must neither bind nor draw it.
    r.add(gpu.device, gpu.queue, 5, 10, cube_chunk(100, {0, 0, 10}, 1)); // behind the eye
    r.prepare(gpu.queue, perspective(), {0, 0, 0}, 320, 240, false);
    ASSERT_GT(r.set().chunks()[0].instances, 0u);
    ASSERT_EQ(r.set().chunks()[1].instances, 0u);
    const g::BindGroup group0 = gpu.scene_group();
    for (const bool ids : {false, true}) {
        // Kept in one variable because the expected BeginRenderPass has to carry the very same
        // attachment views.
        const g::RenderPassDesc desc{
            .label = "test",
            .color_attachments = {{.view = gpu.target(ids ? g::TextureFormat::r32_uint
                                                         : g::TextureFormat::bgra8_unorm_srgb)}},
            .depth_stencil_attachment =
                g::RenderPassDepthStencilAttachment{
                    .view = gpu.target(g::TextureFormat::depth32_float)}};
        const auto commands = gpu.record([&](g::CommandEncoder& e) {
            g::RenderPassEncoder pass = e.begin_render_pass(desc);
            pass.set_bind_group(0, group0);
            if (ids)
                r.draw_ids(pass);
            else
                r.draw(pass);
            pass.end();
        });
        std::vector<cmd::Command> want;
        want.emplace_back(cmd::BeginRenderPass{.desc = desc});
        want.emplace_back(cmd::SetBindGroup{.index = 0, .group = group0});
        want.emplace_back(cmd::SetRenderPipeline{ids ? r.id_pipeline() : r.main_pipeline()});
        if (!ids) {
            // The eye-dome bind group carries the same label as its layout, which is how it is
            // found here.
            const auto* edl = gpu.journal().bind_group(EDL_LAYOUT_LABEL);
            want.emplace_back(cmd::SetBindGroup{.index = 2, .group = {edl->id}});
        }
        // Just the first chunk is bound. `instances` counts samples, 64 to a node, hence the
        // division: a value of 256 would be drawn as 4 instances of 384 vertices.
        want.emplace_back(cmd::SetBindGroup{.index = 1, .group = r.gpu_chunks()[0].bind_group});
        // One instance per selected node, six vertices for each of its 64 samples.
        want.emplace_back(cmd::Draw{6 * 64, r.set().chunks()[0].instances / 64, 0, 0});
        std::vector<cmd::Command> got;
        // The end of the pass is left out because the expected list does not hold it. All else is
        // compared in order, so an extra bind or draw fails.
        for (const cmd::Command& c : commands)
            if (!std::holds_alternative<cmd::EndPass>(c)) got.push_back(c);
        EXPECT_EQ(got, want) << "ids " << ids;
    }
}

TEST(NativePointsGpu, TheEyeDistancePassRunsOnlyWhileTheShadingIsInEffect) {
    struct Case {
        bool enabled;
        float strength;
        bool pass;
    };
    // The pass needs both the switch and a strength above zero; a negative strength counts as off.
    for (const Case c : {Case{true, 1.0f, true}, Case{false, 1.0f, false}, Case{true, 0.0f, false},
                         Case{true, -2.0f, false}}) {
        Gpu gpu;
        Renderer r(gpu.device, gpu.scene, g::TextureFormat::bgra8_unorm_srgb, 1);
        r.resize(gpu.device, 320, 240);
        r.add(gpu.device, gpu.queue, 4, 9, cube_chunk(200, {0, 0, -10}, 1));
        r.set_edl(gpu.queue, c.enabled, c.strength);
        r.prepare(gpu.queue, perspective(), {0, 0, 0}, 300, 200, false);
        const g::BindGroup scene_group = gpu.scene_group();
        // render_depth takes the encoder, not an open pass, since it begins its own pass and can
        // therefore leave it out altogether.
        const auto commands = gpu.record([&](g::CommandEncoder& e) {
            r.render_depth(e, scene_group, 20, 40, 300, 200);
        });
        const auto* begin = commands.empty() ? nullptr : std::get_if<cmd::BeginRenderPass>(&commands[0]);
        EXPECT_EQ(begin != nullptr, c.pass) << c.enabled << " " << c.strength;
        if (!begin) continue;
        EXPECT_EQ(begin->desc.label, EDL_PASS_LABEL);
        ASSERT_EQ(begin->desc.color_attachments.size(), 1u);
        // A pixel that no point covers keeps the distance 0, while depth is cleared to 1, the far
        // plane, so that points in range can pass the depth test.
        EXPECT_EQ(begin->desc.color_attachments[0].clear_value.r, 0.0);
        ASSERT_TRUE(begin->desc.depth_stencil_attachment);
        EXPECT_EQ(begin->desc.depth_stencil_attachment->depth_clear_value, 1.0f);
        // The viewport and pipeline flags are overwritten by each matching command, so the last
        // one recorded decides. The rectangle fits the 320 x 240 target exactly: 20 + 300 = 320
        // and 40 + 200 = 240.
        bool viewport = false, depth_pipeline = false, drew = false;
        for (const cmd::Command& cm : commands) {
            if (const auto* v = std::get_if<cmd::SetViewport>(&cm))
                viewport = v->x == 20 && v->y == 40 && v->width == 300 && v->height == 200;
            if (const auto* p = std::get_if<cmd::SetRenderPipeline>(&cm))
                depth_pipeline = p->pipeline == r.depth_pipeline();
            // Group 2 would bind the eye distances as a texture in the pass that produces them, so
            // it must not appear here.
            if (const auto* b = std::get_if<cmd::SetBindGroup>(&cm)) {
                EXPECT_NE(b->index, 2u);
            }
            if (std::holds_alternative<cmd::Draw>(cm)) drew = true;
        }
        EXPECT_TRUE(viewport);
        EXPECT_TRUE(depth_pipeline);
        EXPECT_TRUE(drew);
    }
}

TEST(NativePointsGpu, ThinningRebuildsTheBuffersOverTheSameUniformAndRemovalDropsThem) {
    Gpu gpu;
    Renderer r(gpu.device, gpu.scene, g::TextureFormat::bgra8_unorm_srgb, 1);
    r.add(gpu.device, gpu.queue, 4, 9, cube_chunk(400, {0, 0, -10}, 1));
    r.add(gpu.device, gpu.queue, 5, 10, cube_chunk(100, {0, 0, -10}, 1));
    // Copied, not referenced: thinning replaces the entry, and the old handles are needed to check
    // that their buffers were destroyed.
    const GpuChunk before = r.gpu_chunks()[0];
    // The result is the model's point count before and after, here 400 and 100.
    EXPECT_EQ(r.decimate_model(gpu.device, gpu.queue, 4, 100),
              (std::pair<std::uint64_t, std::uint64_t>{400, 100}));
    const GpuChunk after = r.gpu_chunks()[0];
    EXPECT_NE(after.points.id, before.points.id);
    EXPECT_EQ(gpu.buffer(after.points).desc.size, 100u * 20);
    EXPECT_TRUE(gpu.buffer(before.points).destroyed);
    EXPECT_TRUE(gpu.buffer(before.nodes).destroyed);
    // The uniform buffer outlives the thinning; the points and nodes, whose sizes depend on the
    // point count, are made anew.
    EXPECT_EQ(after.style.id, before.style.id);
    EXPECT_FALSE(gpu.buffer(after.style).destroyed);

    // Copied before the removal, because the second chunk then moves from index 1 to index 0.
    const GpuChunk other = r.gpu_chunks()[1];
    r.remove_model(gpu.device, 4);
    ASSERT_EQ(r.gpu_chunks().size(), 1u);
    EXPECT_EQ(r.gpu_chunks()[0].points.id, other.points.id);
    EXPECT_EQ(r.set().chunks().size(), 1u);
    for (const g::Buffer b : {after.points, after.nodes, after.style})
        EXPECT_TRUE(gpu.buffer(b).destroyed);
    EXPECT_FALSE(gpu.buffer(other.points).destroyed);
}

} // namespace
} // namespace quovix::native_points
