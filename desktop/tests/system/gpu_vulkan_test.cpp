// The GPU layer on lavapipe (Mesa's CPU Vulkan driver): real frames read back and checked by
// their pixels, with the Khronos validation layer (core and synchronization checks) listening,
// so any message it gives fails the test. Without a Vulkan driver the tests skip.
#include "../support/gpu_support.hpp"

#include "system/gpu/readback.hpp"

#include <array>
#include <cstring>

// Mesa's driver, LLVM and the validation layer keep process-lifetime allocations that the leak
// checker would report at exit; leaks through our own code still fail.
extern "C" const char* __lsan_default_suppressions() {
    // The leak checker's runtime finds this function by its unmangled name, hence the C linkage.
    // Each line of the string is one rule, and a leak is ignored if a frame of its allocation
    // stack matches one.
    return "leak:libvulkan_lvp.so\nleak:libLLVM-15.so\nleak:libVkLayer_khronos_validation.so\n";
}

namespace quovix::gpu {
namespace {

// Shared by all tests below: SetUp opens the device or skips, and TearDown turns stray validation
// messages and uncaptured errors into failures. A test that provokes an error on purpose must
// therefore catch it in an error scope.
class GpuLavapipe : public ::testing::Test {
protected:
    // Declared first and so destroyed last, after the device and queue handles taken from it.
    test::Lavapipe lp;
    Device device;
    Queue queue;

    void SetUp() override {
        const std::string why = lp.open();
        if (!why.empty()) GTEST_SKIP() << "no Vulkan device: " << why;
        device = lp.device;
        queue = device.queue();
    }

    void TearDown() override {
        // googletest runs TearDown even when SetUp has skipped the test, and then no device was
        // assigned.
        if (!device) return;
        // Work may still be in flight when a test body ends; waiting for it brings in its messages
        // before they are counted.
        device.poll(true);
        std::string all;
        for (const std::string& m : lp.messages->texts) all += m + "\n";
        EXPECT_TRUE(lp.messages->texts.empty()) << "the validation layer said:\n" << all;
        EXPECT_TRUE(lp.sink.uncaptured.empty())
            << "uncaptured: " << (lp.sink.uncaptured.empty() ? "" : lp.sink.uncaptured[0].message);
    }

    // Sizes are passed on unchecked, which the error scope test uses to ask for a width of 0.
    Texture target(TextureFormat format, std::uint32_t w, std::uint32_t h,
                   std::uint32_t samples = 1) {
        TextureDesc d;
        d.label = "test target";
        d.size = {w, h, 1};
        d.sample_count = samples;
        d.format = format;
        d.usage = TextureUsage::render_attachment;
        // Multisampled textures cannot be copied to a buffer, so they do without copy_src. Their
        // pixels are checked by resolving into a single-sample target and reading that.
        if (samples == 1) d.usage = d.usage | TextureUsage::copy_src;
        return device.create_texture(d);
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a
    // failure the test goes on with a default Image, so callers that index pixels directly should
    // check its size first.
    Image read(Texture t) {
        auto image = read_texture(device, t);
        EXPECT_TRUE(image.has_value()) << (image ? "" : image.error());
        return image ? *image : Image{};
    }
};

std::filesystem::path picture(const std::string& name) {
    return std::filesystem::temp_directory_path() / ("quovix_gpu_" + name + ".png");
}

// Pins down what the driver is expected to offer, so a different driver or a changed mapping of
// its properties shows up here and not as odd pixels in a later test.
TEST_F(GpuLavapipe, OpensWithoutASurfaceAndReportsWebGpusLimits) {
    const AdapterInfo& info = lp.adapter.info();
    EXPECT_NE(info.name.find("llvmpipe"), std::string::npos) << info.name;
    EXPECT_EQ(info.driver, "llvmpipe");
    EXPECT_NE(info.driver_info.find("Mesa"), std::string::npos);
    EXPECT_EQ(info.backend, Backend::vulkan);
    EXPECT_EQ(info.device_type, DeviceType::cpu);
    EXPECT_TRUE(lp.adapter.features().has(Feature::timestamp_query));
    EXPECT_TRUE(lp.adapter.features().has(Feature::texture_adapter_specific_format_features));
    // An equality check, so limits above the defaults would fail it just as lower ones would.
    EXPECT_EQ(lp.adapter.limits(), Limits{}); // lavapipe offers at least the defaults
    EXPECT_EQ(device.limits(), Limits{});
    // lavapipe: one and four samples, with resolve for colour; no memory budget.
    const TextureFormatFeatures srgb =
        device.texture_format_features(TextureFormat::bgra8_unorm_srgb);
    EXPECT_TRUE(srgb.supports_samples(4));
    EXPECT_TRUE(srgb.flags.has(TextureFormatFeature::multisample_resolve));
    EXPECT_TRUE(device.texture_format_features(TextureFormat::depth32_float).supports_samples(4));
    EXPECT_TRUE(
        device.texture_format_features(TextureFormat::rgba32_float)
            .allowed_usages.has(TextureUsage::texture_binding | TextureUsage::render_attachment));
    const auto heaps = lp.adapter.memory_heaps();
    ASSERT_TRUE(heaps.has_value());
    ASSERT_FALSE(heaps->empty());
    EXPECT_GT((*heaps)[0].size, 0u);
    EXPECT_GT(queue.timestamp_period(), 0.0f);
}

// Clear colours are linear; an sRGB target stores them encoded, as the 8-bit values below.
struct ClearCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits or underscores.
    const char* name;
    TextureFormat format;
    Color linear;
    // In red, green, blue, alpha order whatever the format: the BGRA case below also lists red
    // (245) first.
    std::array<std::uint8_t, 4> stored;
};

// Takes WithParamInterface and not TestWithParam, since GpuLavapipe already brings in the
// ::testing::Test base.
class GpuLavapipeClear : public GpuLavapipe, public ::testing::WithParamInterface<ClearCase> {};

TEST_P(GpuLavapipeClear, StoresTheLinearClearColourInTheTargetsEncoding) {
    const ClearCase& c = GetParam();
    const Texture t = target(c.format, 16, 8);
    const TextureView v = device.create_view(t);
    CommandEncoder e = device.create_command_encoder({"clear"});
    RenderPassDesc pass;
    pass.label = "clear pass";
    pass.color_attachments = {{v, {}, LoadOp::clear, StoreOp::store, c.linear}};
    // Nothing is drawn: the clear happens through the load operation when the pass begins, and
    // StoreOp::store keeps it for the readback.
    e.begin_render_pass(pass).end();
    queue.submit(e.finish());
    const Image image = read(t);
    // Stops here if the readback failed, before pixels are looked up in a default Image.
    ASSERT_EQ(image.width, 16u);
    // Samples the first and last row and column (0 and 7, 0 and 15), where a wrong extent or row
    // stride would show.
    for (std::uint32_t y : {0u, 7u})
        for (std::uint32_t x : {0u, 9u, 15u})
            EXPECT_EQ(image.rgba8(x, y), c.stored) << x << "," << y;
}

// The two half-linear cases tell the encodings apart: 0.5 is stored as 188 in an sRGB target but
// as 128 in a plain one (0.5 x 255 = 127.5, rounded). Alpha is never sRGB encoded, so an alpha of
// 0.5 gives 128 in the sRGB case too.
INSTANTIATE_TEST_SUITE_P(
    Table, GpuLavapipeClear,
    ::testing::Values(
        // The dark and light theme backgrounds: #14161A and #F5F6F8.
        ClearCase{"DarkRgbaSrgb",
                  TextureFormat::rgba8_unorm_srgb,
                  {0.006941255775099664, 0.007985828676399813, 0.010336017834127133, 1.0},
                  {20, 22, 26, 255}},
        ClearCase{"LightBgraSrgb",
                  TextureFormat::bgra8_unorm_srgb,
                  {0.9135640936005935, 0.9222198850456026, 0.939674760435778, 1.0},
                  {245, 246, 248, 255}},
        ClearCase{"HalfLinearSrgb",
                  TextureFormat::rgba8_unorm_srgb,
                  {0.5, 1.0, 0.0, 0.5},
                  {188, 255, 0, 128}},
        ClearCase{"HalfLinearUnorm",
                  TextureFormat::rgba8_unorm,
                  {0.5, 0.25, 1.0, 0.0},
                  {128, 64, 255, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// A triangle pipeline of the test shaders into one colour target (and an optional depth).
struct Triangle {
    // A reference, so the Device passed to the constructor must outlive this object.
    Device& device;
    ShaderModule shaders;
    BindGroupLayout layout;
    PipelineLayout pipeline_layout;
    Buffer paint;
    BindGroup group;
    Buffer vertices;

    // Builds everything that does not depend on the target: shaders, layouts, the colour uniform
    // and the vertices. The format and sample count come later, in pipeline(), so one Triangle can
    // serve several pipelines. The positions are packed x, y pairs; draw() uses three vertices, so
    // six floats are needed.
    Triangle(Device& d, std::span<const float> positions, Color colour) : device(d) {
        shaders = test::test_shaders(device);
        // Binding 0 is visible to the fragment stage alone and is sized for four floats, 16 bytes,
        // which is also the size of the paint buffer.
        layout = device.create_bind_group_layout(
            {"paint layout",
             {BindGroupLayoutEntry::of_buffer(0, ShaderStage::fragment,
                                              {BufferBindingType::uniform, false, 16})}});
        pipeline_layout = device.create_pipeline_layout({"paint pipeline layout", {layout}});
        // The colour's components are narrowed to 32-bit floats, the layout in which the uniform
        // is uploaded.
        const float c[4] = {static_cast<float>(colour.r), static_cast<float>(colour.g),
                            static_cast<float>(colour.b), static_cast<float>(colour.a)};
        paint = device.create_buffer({"paint", 16, BufferUsage::uniform | BufferUsage::copy_dst});
        // Queued now, so it takes effect before the command buffers that the tests submit
        // afterwards.
        device.queue().write_buffer(paint, 0, std::as_bytes(std::span(c)));
        group = device.create_bind_group(
            {"paint group", layout, {BindGroupEntry::of_buffer(0, paint)}});
        vertices =
            device.create_buffer_init("triangle", BufferUsage::vertex, std::as_bytes(positions));
    }

    // The format and sample count must equal those of the view later given to draw(). Without a
    // blend state the triangle overwrites what is in the target.
    RenderPipeline pipeline(TextureFormat format, std::uint32_t samples, CullMode cull,
                            std::optional<BlendState> blend = std::nullopt) {
        RenderPipelineDesc p;
        p.label = "test triangle";
        p.layout = pipeline_layout;
        // The stride of 8 bytes is one x, y pair of floats, read at offset 0 into shader location
        // 0.
        p.vertex = {
            shaders, "vs_main", {{8, VertexStepMode::vertex, {{VertexFormat::float32x2, 0, 0}}}}};
        p.primitive.cull_mode = cull;
        p.multisample.count = samples;
        p.fragment = FragmentState{shaders, "fs_main", {{format, blend, ColorWrite::all}}};
        return device.create_render_pipeline(p);
    }

    // Records one complete pass, from clear to end, and leaves finishing and submitting the
    // encoder to the caller. With a resolve view the samples themselves are discarded, since the
    // resolved image is what gets read; without one they must be stored or the readback would have
    // nothing defined to show.
    void draw(CommandEncoder& e, TextureView view, RenderPipeline pipeline,
              TextureView resolve = {}) {
        RenderPassDesc pass;
        pass.label = "triangle pass";
        pass.color_attachments = {{view,
                                   resolve,
                                   LoadOp::clear,
                                   resolve ? StoreOp::discard : StoreOp::store,
                                   {0, 0, 0, 1}}};
        RenderPassEncoder p = e.begin_render_pass(pass);
        p.set_pipeline(pipeline);
        p.set_bind_group(0, group);
        p.set_vertex_buffer(0, vertices);
        p.draw(3);
        p.end();
    }
};

// The predicate gets x, y and the pixel's four bytes, so it can test position as well as colour.
// An image with no rows or columns gives 0.
std::size_t count_if_pixels(const Image& image, auto&& pred) {
    std::size_t n = 0;
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) n += pred(x, y, image.rgba8(x, y)) ? 1 : 0;
    return n;
}

// The layer's own accounting: a buffer's memory is counted from its creation to its destruction,
// and the blocks it comes from hold at least what is allocated.
TEST_F(GpuLavapipe, TheMemoryReportFollowsABuffersLife) {
    // Each report is compared with this one and not with zero, as the device may already hold
    // memory of its own.
    const auto before = device.memory_report();
    ASSERT_TRUE(before);
    EXPECT_GE(before->reserved, before->allocated);
    BufferDesc d;
    d.label = "counted";
    // 1 MiB, large against the 64 KiB of slack allowed below, so the buffer's own share cannot be
    // mistaken for rounding.
    d.size = 1u << 20;
    d.usage = BufferUsage::vertex | BufferUsage::copy_dst;
    Buffer b = device.create_buffer(d);
    const auto during = device.memory_report();
    ASSERT_TRUE(during);
    EXPECT_GE(during->allocated, before->allocated + d.size);
    EXPECT_LE(during->allocated, before->allocated + d.size + 65536) << "alignment slack only";
    EXPECT_GE(during->reserved, during->allocated);
    device.destroy(b);
    // Memory may be held until the GPU is done with it; the waiting poll gives such a release the
    // chance to happen before the last report.
    device.poll(true);
    const auto after = device.memory_report();
    ASSERT_TRUE(after);
    // The allocated figure must return exactly to its start. The reserved one is not compared,
    // since blocks may be kept for reuse.
    EXPECT_EQ(after->allocated, before->allocated);
}

// Checks orientation, winding and culling with one shape. Clip y = 1 is row 0 and y = 0 is row 32,
// so the triangle may touch only rows 0 to 31; if y were flipped it would land in the lower half.
TEST_F(GpuLavapipe, DrawsATriangleWithNormalisedYUp) {
    // Counter-clockwise seen with y up: (-1, 0), (1, 0), (-1, 1): the top-left half of the upper
    // half of the target.
    const std::array<float, 6> positions{-1, 0, 1, 0, -1, 1};
    Triangle tri(device, positions, {1, 0, 0, 1});
    const Texture t = target(TextureFormat::rgba8_unorm, 64, 64);
    const TextureView v = device.create_view(t);
    CommandEncoder e = device.create_command_encoder({"triangle"});
    // Back-face culling must leave this counter-clockwise triangle alone.
    tri.draw(e, v, tri.pipeline(TextureFormat::rgba8_unorm, 1, CullMode::back));
    queue.submit(e.finish());
    const Image image = read(t);
    ASSERT_TRUE(write_png(picture("triangle"), image).has_value());
    // The position arguments are there for count_if_pixels and are ignored, so the calls below
    // pass zeros for them.
    const auto red = [](auto, auto, std::array<std::uint8_t, 4> p) {
        return p == std::array<std::uint8_t, 4>{255, 0, 0, 255};
    };
    const std::size_t covered = count_if_pixels(image, red);
    // Half of a 64 x 32 rectangle, give or take the diagonal's pixels.
    EXPECT_NEAR(static_cast<double>(covered), 1024.0, 40.0);
    // Not a single red pixel may lie in the lower half.
    EXPECT_EQ(count_if_pixels(
                  image, [&](auto, std::uint32_t y, auto p) { return y >= 32 && red(0, 0, p); }),
              0u);
    // The triangle is narrow at the top: at the centre of row 1 it covers 64 x 1.5 / 32 = 3
    // pixels. So (1, 1) is inside and (62, 1) is far outside.
    EXPECT_TRUE(red(0, 0, image.rgba8(1, 1)));   // top left
    EXPECT_FALSE(red(0, 0, image.rgba8(62, 1))); // top right stays clear
    EXPECT_EQ(image.rgba8(10, 50), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));

    // Front faces are counter-clockwise: culling them leaves nothing.
    CommandEncoder e2 = device.create_command_encoder({"culled"});
    // Draws into the same view as before. The pass clears it first, so red left over from the
    // first draw cannot be counted.
    tri.draw(e2, v, tri.pipeline(TextureFormat::rgba8_unorm, 1, CullMode::front));
    queue.submit(e2.finish());
    EXPECT_EQ(count_if_pixels(read(t), red), 0u);
}

TEST_F(GpuLavapipe, IndexedIndirectDrawsTakeTheirCountsFromTheBuffer) {
    // The records are written by the queue, then read as draw arguments: one draws the
    // triangle, the next (instance count 0) nothing, as the GPU visibility pass leaves them.
    const std::array<float, 6> positions{-1, -1, 1, -1, -1, 1};
    // Unlike the triangle above, this one fills the lower left half of the whole target, in blue.
    Triangle tri(device, positions, {0, 0, 1, 1});
    const std::array<std::uint32_t, 3> index_data{0, 1, 2};
    const Buffer indices = device.create_buffer_init("indices", BufferUsage::index,
                                                     std::as_bytes(std::span(index_data)));
    // Room for two records of five 32-bit words: 2 x 20 = 40 bytes.
    const Buffer records = device.create_buffer(
        {"visible indirect draws", 40, BufferUsage::indirect | BufferUsage::copy_dst});
    const Texture t = target(TextureFormat::rgba8_unorm, 16, 16);
    const RenderPipeline pipeline = tri.pipeline(TextureFormat::rgba8_unorm, 1, CullMode::none);
    // The first round has one live record, the second has none, with the same buffer, pipeline and
    // target. The difference in pixels can then come only from the instance count in the buffer.
    for (const std::uint32_t instances : {1u, 0u}) {
        // Each record holds index count, instance count, first index, base vertex and first
        // instance. The first is {3, instances, 0, 0, 0}, the second {3, 0, 0, 0, 0}.
        const std::array<std::uint32_t, 10> draws{3, instances, 0, 0, 0, 3, 0, 0, 0, 0};
        queue.write_buffer(records, 0, std::as_bytes(std::span(draws)));
        CommandEncoder e = device.create_command_encoder({"indirect"});
        RenderPassDesc pass;
        // The clear wipes the previous round's triangle, without which the zero count of the
        // second round would fail.
        pass.color_attachments = {{device.create_view(t), {}, LoadOp::clear, StoreOp::store, {}}};
        RenderPassEncoder p = e.begin_render_pass(pass);
        p.set_pipeline(pipeline);
        p.set_bind_group(0, tri.group);
        p.set_vertex_buffer(0, tri.vertices);
        p.set_index_buffer(indices, IndexFormat::uint32);
        p.draw_indexed_indirect(records, 0);
        // Byte offset 20 is the start of the second record. Its instance count of 0 is valid and
        // draws nothing.
        p.draw_indexed_indirect(records, 20);
        p.end();
        queue.submit(e.finish());
        // The slanted edge runs exactly through the centres of the 16 diagonal pixels. Leaving
        // those out, the rows hold 0 + 1 + ... + 15 = 120 covered pixels.
        const std::size_t blue =
            count_if_pixels(read(t), [](auto, auto, auto px) { return px[2] == 255; });
        if (instances == 1)
            EXPECT_NEAR(static_cast<double>(blue), 120.0,
                        10.0); // half of 16 x 16, less the diagonal
        else
            EXPECT_EQ(blue, 0u);
    }
}

TEST_F(GpuLavapipe, ResolvesFourSamplesIntoTheTarget) {
    const std::array<float, 6> positions{-1, -1, 1, -1, -1, 1};
    Triangle tri(device, positions, {0, 1, 0, 1});
    // Both targets need the same format and size for the resolve; only the second can be read
    // back.
    const Texture msaa = target(TextureFormat::rgba8_unorm_srgb, 32, 32, 4);
    const Texture resolved = target(TextureFormat::rgba8_unorm_srgb, 32, 32);
    CommandEncoder e = device.create_command_encoder({"msaa"});
    // The pipeline's count of 4 has to match the samples of the view it draws into. Passing a
    // resolve view also makes draw() discard the samples.
    tri.draw(e, device.create_view(msaa),
             tri.pipeline(TextureFormat::rgba8_unorm_srgb, 4, CullMode::none),
             device.create_view(resolved));
    queue.submit(e.finish());
    const Image image = read(resolved);
    // Full green stays 255 in the sRGB encoding, so fully covered pixels can be told from the
    // partly covered ones by that value.
    const std::size_t full = count_if_pixels(image, [](auto, auto, auto p) { return p[1] == 255; });
    const std::size_t edge =
        count_if_pixels(image, [](auto, auto, auto p) { return p[1] > 0 && p[1] < 255; });
    // Of the 1024 pixels half would be 512. The 32 on the diagonal are only partly covered, which
    // leaves 0 + 1 + ... + 31 = 496 full ones.
    EXPECT_NEAR(static_cast<double>(full), 512.0 - 16.0, 24.0);
    EXPECT_GT(edge, 16u); // the diagonal is antialiased
}

// Runs three scopes in turn: two errors in one scope, one failed driver call, and one
// out-of-memory failure. Each scope's filter matches the error raised inside it, so nothing may
// reach the uncaptured list.
TEST_F(GpuLavapipe, AValidationErrorInsideAScopeReachesTheScopeNotTheHandler) {
    device.push_error_scope(ErrorFilter::validation);
    const Texture broken = target(TextureFormat::rgba8_unorm, 0, 4); // the layer's own check
    // Injected after the zero-width target, so that it strikes the buffer creation on the next
    // line.
    testing::inject_fault(device, testing::Fault::validation);       // a failed vkCreate*
    const Buffer refused = device.create_buffer({"refused", 64, BufferUsage::vertex});
    const auto caught = device.pop_error_scope();
    // Two levels are checked: that the pop gave an answer, and that the answer holds an error.
    ASSERT_TRUE(caught && *caught);
    EXPECT_EQ((*caught)->type, ErrorType::validation);
    // Both failures fell into this scope, and the message is that of the zero-width texture: a
    // scope keeps its first error.
    EXPECT_NE((*caught)->message.find("zero side"), std::string::npos);
    EXPECT_TRUE(lp.sink.uncaptured.empty());

    device.push_error_scope(ErrorFilter::validation);
    // The same fault without an earlier error, so this time the driver call's own message comes
    // through, with the name of the call and its result code.
    testing::inject_fault(device, testing::Fault::validation);
    device.create_buffer({"refused", 64, BufferUsage::vertex});
    const auto driver = device.pop_error_scope();
    ASSERT_TRUE(driver && *driver);
    EXPECT_NE((*driver)->message.find("vkCreateBuffer failed: VK_ERROR_INITIALIZATION_FAILED"),
              std::string::npos)
        << (*driver)->message;

    device.push_error_scope(ErrorFilter::out_of_memory);
    testing::inject_fault(device, testing::Fault::out_of_memory);
    // The returned handle is not needed; the call is there to run into the fault.
    target(TextureFormat::rgba8_unorm, 4, 4);
    const auto memory = device.pop_error_scope();
    ASSERT_TRUE(memory && *memory);
    EXPECT_EQ((*memory)->type, ErrorType::out_of_memory);
    EXPECT_TRUE(lp.sink.uncaptured.empty());
    // Handles from failed creations are passed to destroy too, which must not raise an error:
    // TearDown still checks the uncaptured list after this.
    device.destroy(broken);
    device.destroy(refused);
}

TEST_F(GpuLavapipe, AnInjectedDeviceLossFiresTheCallbackOnce) {
    const Texture t = target(TextureFormat::rgba8_unorm, 4, 4);
    testing::inject_fault(device, testing::Fault::device_lost);
    // An empty command buffer is enough, since the fault is met in the submit.
    queue.submit(device.create_command_encoder({"lost"}).finish());
    // The callback has already run when submit returns; no poll is needed to deliver it.
    ASSERT_EQ(lp.sink.lost.size(), 1u);
    EXPECT_NE(lp.sink.lost[0].second.find("VK_ERROR_DEVICE_LOST"), std::string::npos);
    EXPECT_TRUE(device.is_lost());
    // From here on the device is lost. A second loss, a submit, a creation and a readback must
    // neither fire the callback again nor report uncaptured errors; the readback alone shows its
    // failure, in its result.
    testing::inject_fault(device, testing::Fault::device_lost);
    queue.submit(device.create_command_encoder({"after"}).finish());
    device.create_texture({.label = "after",
                           .size = {4, 4, 1},
                           .format = TextureFormat::r8_unorm,
                           .usage = TextureUsage::texture_binding});
    EXPECT_FALSE(read_texture(device, t).has_value());
    EXPECT_EQ(lp.sink.lost.size(), 1u);
    EXPECT_TRUE(lp.sink.uncaptured.empty());
}

// Follows data from a storage buffer through a copy into a mappable one. The two cannot be one
// buffer, as map_read may be combined only with copy_dst under WebGPU's rules.
TEST_F(GpuLavapipe, AComputePassWritesWhatACopyThenReadsBack) {
    const ShaderModule shaders = test::test_shaders(device);
    const BindGroupLayout layout = device.create_bind_group_layout(
        {"words layout",
         {BindGroupLayoutEntry::of_buffer(0, ShaderStage::compute, {BufferBindingType::storage})}});
    const PipelineLayout pl = device.create_pipeline_layout({"words", {layout}});
    const ComputePipeline pipeline =
        device.create_compute_pipeline({"fill", pl, shaders, "cs_fill"});
    constexpr std::uint32_t n = 1000;
    const Buffer words =
        device.create_buffer({"words", n * 4, BufferUsage::storage | BufferUsage::copy_src});
    const Buffer back =
        device.create_buffer({"back", n * 4, BufferUsage::map_read | BufferUsage::copy_dst});
    const BindGroup group =
        device.create_bind_group({"words group", layout, {BindGroupEntry::of_buffer(0, words)}});
    CommandEncoder e = device.create_command_encoder({"compute"});
    {
        ComputePassEncoder p = e.begin_compute_pass({"fill pass"});
        p.set_pipeline(pipeline);
        p.set_bind_group(0, group);
        // Rounds up to whole groups of 64: (1000 + 63) / 64 = 16. Rounding down would give 15
        // groups and reach only 960 of the 1000 words.
        p.dispatch_workgroups((n + 63) / 64);
        // The pass must end before its encoder can record the copy that follows.
        p.end();
    }
    e.copy_buffer_to_buffer(words, 0, back, 0, n * 4);
    queue.submit(e.finish());
    // Stays empty until the callback runs. It is captured by reference, so the waiting poll has to
    // come before this variable goes out of scope.
    std::optional<MapStatus> status;
    device.map_async(back, MapMode::read, 0, n * 4, [&](MapStatus s) { status = s; });
    device.poll(true);
    // Stops on a failed mapping, since the range may be read only while the buffer is mapped.
    ASSERT_EQ(status, MapStatus::success);
    std::vector<std::uint32_t> got(n);
    std::memcpy(got.data(), device.mapped_range(back, 0, n * 4).data(), n * 4);
    // Word 0 must be 1 and word 999 must be 2998. The value depends on the index, so shifted or
    // repeated groups would show, as would a word that was never written.
    for (std::uint32_t i = 0; i < n; ++i) ASSERT_EQ(got[i], i * 3 + 1) << i;
    device.unmap(back);
}

// Buffer a is written twice with a submit after each write. If both writes took effect before the
// first copy, b would hold twos instead of ones.
TEST_F(GpuLavapipe, QueueWritesLandInSubmissionOrder) {
    const Buffer a = device.create_buffer({"a", 16, BufferUsage::copy_src | BufferUsage::copy_dst});
    const Buffer b = device.create_buffer({"b", 16, BufferUsage::map_read | BufferUsage::copy_dst});
    const Buffer c = device.create_buffer({"c", 16, BufferUsage::map_read | BufferUsage::copy_dst});
    const std::array<std::uint32_t, 4> one{1, 1, 1, 1}, two{2, 2, 2, 2};
    queue.write_buffer(a, 0, std::as_bytes(std::span(one)));
    CommandEncoder e1 = device.create_command_encoder({"first"});
    e1.copy_buffer_to_buffer(a, 0, b, 0, 16);
    const CommandBuffer first = e1.finish();
    // Must come before the second write_buffer, as that order is what the test is about.
    queue.submit(first);
    queue.write_buffer(a, 0, std::as_bytes(std::span(two)));
    CommandEncoder e2 = device.create_command_encoder({"second"});
    e2.copy_buffer_to_buffer(a, 8, c, 0, 8); // the last two words
    queue.submit(e2.finish());
    bool done = false;
    // Registered after both submits, so it covers the work of both; the flag is set during the
    // poll below.
    queue.on_submitted_work_done([&] { done = true; });
    // Counts successful mappings, so one failed or missing callback leaves it below 2.
    int mapped = 0;
    device.map_async(b, MapMode::read, 0, 16,
                     [&](MapStatus s) { mapped += s == MapStatus::success; });
    device.map_async(c, MapMode::read, 0, 16,
                     [&](MapStatus s) { mapped += s == MapStatus::success; });
    device.poll(true);
    EXPECT_TRUE(done);
    ASSERT_EQ(mapped, 2);
    std::array<std::uint32_t, 4> gb{}, gc{};
    std::memcpy(gb.data(), device.mapped_range(b, 0, 16).data(), 16);
    std::memcpy(gc.data(), device.mapped_range(c, 0, 16).data(), 16);
    // The first copy saw the first write, although a had been overwritten by the time b was
    // mapped.
    EXPECT_EQ(gb, one);
    EXPECT_EQ(gc, (std::array<std::uint32_t, 4>{2, 2, 0, 0})); // its tail was never written
}

// Memory taken over from destroyed resources could hold old contents, so three ways of reading
// something never written are tried: a texture copy, a loading pass and a buffer copy.
TEST_F(GpuLavapipe, NewResourcesAndLoadedPassesReadZero) {
    // A fresh texture copied out, a pass that loads a never-written target, a fresh buffer.
    const Texture fresh =
        device.create_texture({.label = "fresh",
                               .size = {8, 8, 1},
                               .format = TextureFormat::rgba8_unorm,
                               .usage = TextureUsage::copy_src | TextureUsage::texture_binding});
    const Image a = read(fresh);
    EXPECT_EQ(
        count_if_pixels(a, [](auto, auto, auto p) { return p == std::array<std::uint8_t, 4>{}; }),
        64u);
    const Texture loaded = target(TextureFormat::rgba8_unorm, 8, 8);
    CommandEncoder e = device.create_command_encoder({"load"});
    RenderPassDesc pass;
    // LoadOp::load asks for the existing contents, and nothing has been written there. The empty
    // pass then stores what it loaded, which must be zeros for all 8 x 8 = 64 pixels.
    pass.color_attachments = {{device.create_view(loaded), {}, LoadOp::load, StoreOp::store, {}}};
    e.begin_render_pass(pass).end();
    queue.submit(e.finish());
    const Image b = read(loaded);
    EXPECT_EQ(
        count_if_pixels(b, [](auto, auto, auto p) { return p == std::array<std::uint8_t, 4>{}; }),
        64u);
    // Made without initial data; copy_src lets it be copied to the mappable buffer, as it cannot
    // be mapped itself.
    const Buffer plain =
        device.create_buffer({"plain", 64, BufferUsage::copy_src | BufferUsage::storage});
    const Buffer back =
        device.create_buffer({"back", 64, BufferUsage::map_read | BufferUsage::copy_dst});
    CommandEncoder e2 = device.create_command_encoder({"copy"});
    e2.copy_buffer_to_buffer(plain, 0, back, 0, 64);
    queue.submit(e2.finish());
    std::optional<MapStatus> status;
    device.map_async(back, MapMode::read, 0, 64, [&](MapStatus s) { status = s; });
    device.poll(true);
    ASSERT_EQ(status, MapStatus::success);
    const auto bytes = device.mapped_range(back, 0, 64);
    EXPECT_TRUE(
        std::all_of(bytes.begin(), bytes.end(), [](std::byte x) { return x == std::byte{0}; }));
}

TEST_F(GpuLavapipe, TimestampsResolveAndUnwrittenQueriesReadZero) {
    // Four queries, of which the pass writes 0 and 1. Queries 2 and 3 stay unwritten on purpose,
    // to see that resolving them gives zero and neither stalls nor returns old values.
    const QuerySet queries =
        device.create_query_set({"native gpu pass timestamps", QueryType::timestamp, 4});
    const Buffer resolve =
        device.create_buffer({"resolve", 256, BufferUsage::query_resolve | BufferUsage::copy_src});
    // Four 64-bit ticks, 4 x 8 = 32 bytes: the part of the resolve buffer that gets used.
    const Buffer staging =
        device.create_buffer({"staging", 32, BufferUsage::map_read | BufferUsage::copy_dst});
    const Texture t = target(TextureFormat::rgba8_unorm, 8, 8);
    for (int frame = 0; frame < 2; ++frame) { // queries are reset and written again
        CommandEncoder e = device.create_command_encoder({"timed"});
        RenderPassDesc pass;
        pass.label = "timed pass";
        pass.color_attachments = {{device.create_view(t), {}, LoadOp::clear, StoreOp::store, {}}};
        // Query 0 takes the time at the start of the pass, query 1 the time at its end.
        pass.timestamp_writes = PassTimestampWrites{queries, 0u, 1u};
        e.begin_render_pass(pass).end();
        // Recorded after the pass has ended, so both times are there to resolve, and before the
        // copy that reads the result.
        e.resolve_query_set(queries, 0, 4, resolve, 0);
        e.copy_buffer_to_buffer(resolve, 0, staging, 0, 32);
        queue.submit(e.finish());
        std::optional<MapStatus> status;
        device.map_async(staging, MapMode::read, 0, 32, [&](MapStatus s) { status = s; });
        device.poll(true);
        ASSERT_EQ(status, MapStatus::success);
        std::array<std::uint64_t, 4> ticks{};
        std::memcpy(ticks.data(), device.mapped_range(staging, 0, 32).data(), 32);
        // Above zero tells a written query from an unwritten one. The end may equal the start, as
        // an empty pass can finish within one tick.
        EXPECT_GT(ticks[0], 0u);
        EXPECT_GE(ticks[1], ticks[0]);
        EXPECT_EQ(ticks[2], 0u);
        EXPECT_EQ(ticks[3], 0u);
        // Needed for the next round: a buffer that is still mapped cannot be the target of a
        // submitted copy.
        device.unmap(staging);
    }
}

// Overlapping ranges would show as one buffer holding another's word. Some buffers are freed along
// the way, so that ranges are reused as well as handed out fresh.
TEST_F(GpuLavapipe, ManySubAllocatedBuffersKeepTheirOwnContents) {
    // Buffers of assorted sizes share blocks; each is filled with its own word and read back.
    std::vector<Buffer> buffers;
    std::vector<std::uint64_t> sizes;
    for (std::uint32_t i = 0; i < 120; ++i) {
        // Multiples of 4 from 4 to at most 2800 bytes, in a scattered order: i = 0 gives 4, i = 1
        // gives 152, i = 19 gives 16 (703 % 700 = 3). The factor of 4 keeps the sizes valid for
        // buffer copies.
        const std::uint64_t size = 4ull * (1 + (i * 37) % 700);
        sizes.push_back(size);
        // The number of the buffer is added to a fixed pattern, so a wrong word also tells which
        // buffer it came from.
        std::vector<std::uint32_t> words(size / 4, 0xA5000000u + i);
        buffers.push_back(device.create_buffer_init("piece " + std::to_string(i),
                                                    BufferUsage::copy_src | BufferUsage::vertex,
                                                    std::as_bytes(std::span(words))));
        // At i = 3 buffer 2 goes, at i = 6 buffer 5, and so on up to 116 at i = 117: 39 of the 120
        // are freed and 81 remain.
        if (i % 3 == 0 && i > 0) { // free some, so later ones reuse their ranges
            device.destroy(buffers[i - 1]);
            // The empty handle marks the gap. The entry is kept so that buffers and sizes still
            // share their indices.
            buffers[i - 1] = Buffer{};
        }
    }
    // Only the surviving buffers count, so they fill the readback buffer without gaps.
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < buffers.size(); ++i)
        if (buffers[i]) total += sizes[i];
    const Buffer back =
        device.create_buffer({"back", total, BufferUsage::map_read | BufferUsage::copy_dst});
    CommandEncoder e = device.create_command_encoder({"gather"});
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        if (!buffers[i]) continue;
        // Packs the survivors end to end in index order; the check below must walk them in the
        // same order and skip the same gaps to find each one's place.
        e.copy_buffer_to_buffer(buffers[i], 0, back, at, sizes[i]);
        at += sizes[i];
    }
    queue.submit(e.finish());
    std::optional<MapStatus> status;
    device.map_async(back, MapMode::read, 0, total, [&](MapStatus s) { status = s; });
    device.poll(true);
    ASSERT_EQ(status, MapStatus::success);
    const auto bytes = device.mapped_range(back, 0, total);
    // Starts again at the front, to follow the offsets used while gathering.
    at = 0;
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        if (!buffers[i]) continue;
        for (std::uint64_t w = 0; w < sizes[i] / 4; ++w) {
            std::uint32_t v;
            // Copied out byte by byte instead of through a cast pointer, as the mapped range is
            // made of std::byte.
            std::memcpy(&v, bytes.data() + at + w * 4, 4);
            ASSERT_EQ(v, 0xA5000000u + i) << "buffer " << i << " word " << w;
        }
        at += sizes[i];
    }
}

} // namespace
} // namespace quovix::gpu
