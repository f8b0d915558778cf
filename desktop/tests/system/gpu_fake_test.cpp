// The GPU layer on its recording fake: what is sent to the device, the layer's own checks, error
// scopes and the uncaptured-error handler, injected faults and the device-lost callback.
#include "../support/gpu_support.hpp"

#include "system/gpu/commands.hpp"

#include <cstring>
#include <functional>

namespace quovix::gpu {
namespace {

using test::fake_device;
using test::Sink;

// The span is a view into the caller's vector and copies nothing, so the vector has to live until
// the call that takes the bytes is done. Four words give 16 bytes.
std::span<const std::byte> bytes_of(const std::vector<std::uint32_t>& words) {
    return std::as_bytes(std::span(words));
}

// A small scene: a camera-like layout, a pipeline in the shape the renderer builds.
struct Scene {
    // The constructor makes every other member through this device, in order of need: the bind
    // group layout before the pipeline layout and the group that name it, and the uniform buffer
    // before the group that binds it.
    Device device;
    ShaderModule shaders;
    BindGroupLayout layout;
    PipelineLayout pipeline_layout;
    Buffer uniform;
    BindGroup group;
    Buffer rows;     // a storage buffer
    Texture sampled; // a 4 x 4 texture of one level

    explicit Scene(Device d) : device(std::move(d)) {
        shaders = test::test_shaders(device);
        // Binding 0 is open to both stages because the test shader's fs_main reads group 0 binding
        // 0. With the vertex stage alone, pipeline_desc() would be refused, as the
        // BindingHiddenFromTheStage row shows.
        layout = device.create_bind_group_layout(
            {"paint layout",
             {BindGroupLayoutEntry::of_buffer(0, ShaderStage::vertex | ShaderStage::fragment,
                                              {BufferBindingType::uniform, false, 0})}});
        pipeline_layout = device.create_pipeline_layout({"paint pipeline layout", {layout}});
        uniform = device.create_buffer(
            {"paint", 16, BufferUsage::uniform | BufferUsage::copy_dst, false});
        group = device.create_bind_group(
            {"paint group", layout, {BindGroupEntry::of_buffer(0, uniform)}});
        // Storage is its one usage, which is what lets a table row bind it where the layout wants
        // a uniform buffer and be refused for the usage.
        rows = device.create_buffer({"rows", 64, BufferUsage::storage, false});
        // With a single mip level, level 0 is the one a view may start at; the ViewPastTheMips row
        // asks for level 3 of this texture.
        sampled = device.create_texture({"sampled",
                                         {4, 4, 1},
                                         1,
                                         1,
                                         TextureDimension::d2,
                                         TextureFormat::rgba8_unorm,
                                         TextureUsage::texture_binding});
    }

    // Returns a fresh description that the device accepts with its default arguments, so a table
    // row can change one field and know the refusal comes from that field. The format and sample
    // count have to equal those of the pass the pipeline is later set in.
    RenderPipelineDesc pipeline_desc(TextureFormat format = TextureFormat::rgba8_unorm_srgb,
                                     std::uint32_t samples = 1) const {
        RenderPipelineDesc p;
        p.label = "native renderer crease-edge pipeline";
        p.layout = pipeline_layout;
        p.vertex.module = shaders;
        p.vertex.entry_point = "vs_main";
        // One vertex is 8 bytes, and its single attribute, two 32-bit floats at offset 0, fills it
        // exactly. Any larger offset runs past the stride, and a 24-byte buffer holds three
        // vertices.
        p.vertex.buffers = {{8, VertexStepMode::vertex, {{VertexFormat::float32x2, 0, 0}}}};
        p.primitive.topology = PrimitiveTopology::triangle_list;
        DepthStencilState depth;
        depth.format = TextureFormat::depth32_float;
        depth.depth_write_enabled = true;
        depth.depth_compare = CompareFunction::less_equal;
        // A bias other than zero ties this description to triangle topologies; the
        // DepthBiasOnLines row changes the topology and leaves the bias in place to be refused.
        depth.bias = {2, 2.0f, 0.0f};
        p.depth_stencil = depth;
        p.multisample.count = samples;
        // Blending is on whatever format the caller passes, so an integer format makes the
        // description invalid without a further change.
        p.fragment = FragmentState{
            shaders, "fs_main", {{format, BlendState::alpha_blending(), ColorWrite::all}}};
        return p;
    }
};

TEST(GpuFake, KeepsEveryDescriptorAndLabelItIsSent) {
    Scene s(fake_device());
    // Kept in a variable so that the whole description can be compared with the journal's copy
    // further down, not just a few chosen fields.
    const RenderPipelineDesc desc = s.pipeline_desc();
    const RenderPipeline pipeline = s.device.create_render_pipeline(desc);
    // The sides differ, 7 by 5, so a journal that swapped width and height would fail the size
    // check.
    const Texture depth =
        s.device.create_texture({"native renderer depth",
                                 {7, 5, 1},
                                 1,
                                 1,
                                 TextureDimension::d2,
                                 TextureFormat::depth32_float,
                                 TextureUsage::texture_binding | TextureUsage::render_attachment});
    // The mip level count is left unset here. The layer has to fill it in from the texture, which
    // has one level, before the view is recorded.
    const TextureView view = s.device.create_view(depth, {.label = "depth view"});
    SamplerDesc sampler;
    sampler.label = "native directional shadow sampler";
    sampler.mag_filter = sampler.min_filter = FilterMode::linear;
    sampler.compare = CompareFunction::less_equal;
    s.device.create_sampler(sampler);

    // The journal is reached by pointer and shows the device's current state: other tests here
    // take the pointer first and read later objects through it.
    const fake::Journal* j = fake::journal(s.device);
    ASSERT_NE(j, nullptr);
    // Records are looked up by label and the result is null when no label matches, hence the
    // assertion before it is used.
    const auto* made = j->render_pipeline("native renderer crease-edge pipeline");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->id, pipeline.id);
    // Comparing whole descriptions also covers fields added to them later, as long as their
    // equality takes those in. The checks after it name the field when one of the more telling
    // ones differs.
    EXPECT_EQ(made->desc, desc);
    EXPECT_EQ(made->desc.vertex.entry_point, "vs_main");
    EXPECT_EQ(made->desc.fragment->targets[0].blend, BlendState::alpha_blending());
    EXPECT_EQ(made->desc.depth_stencil->bias, (DepthBiasState{2, 2.0f, 0.0f}));
    ASSERT_NE(j->texture("native renderer depth"), nullptr);
    EXPECT_EQ(j->texture("native renderer depth")->desc.size, (Extent3d{7, 5, 1}));
    ASSERT_EQ(j->views.size(), 1u);
    EXPECT_EQ(j->views[0].desc.texture, depth);
    EXPECT_EQ(*j->views[0].desc.view.mip_level_count, 1u); // resolved as the texture's
    EXPECT_EQ(j->views[0].id, view.id);
    EXPECT_EQ(j->sampler("native directional shadow sampler")->desc.compare,
              CompareFunction::less_equal);
    ASSERT_EQ(j->shader_modules.size(), 1u);
    // Each entry point lists its name, its stage and the group and binding pairs it uses. vs_main
    // uses none, while fs_main and cs_fill use group 0 binding 0; the pipeline checks are made
    // against this list.
    const std::vector<EntryPoint> entries{{"vs_main", ShaderStageKind::vertex, {}},
                                          {"fs_main", ShaderStageKind::fragment, {{0, 0}}},
                                          {"cs_fill", ShaderStageKind::compute, {{0, 0}}}};
    EXPECT_EQ(j->shader_modules[0].desc.entry_points, entries);
    EXPECT_EQ(j->bind_group("paint group")->desc.layout, s.layout);

    // A destroyed object keeps its place in the journal and is flagged there, so the view's record
    // can still be read at index 0.
    s.device.destroy(view);
    EXPECT_TRUE(j->views[0].destroyed);
    EXPECT_FALSE(j->textures[0].destroyed);
}

// One broken descriptor per row; each goes to the innermost validation scope, with a message
// naming the call and the label, and never reaches the device.
struct BadCase {
    // Becomes the last part of the test's name through the generator at the end of the table, so
    // it has to be unique within the table and made of letters, digits or underscores.
    const char* name;
    // Runs inside the test's validation scope. The scope reports its first error, so any helper
    // object a row makes on the way must be valid, or have its error caught in a scope of the
    // row's own.
    std::function<void(Scene&)> make;
    // Searched for as a part of the message, so a row quotes just enough to tell its own refusal
    // from the others.
    const char* says;
};

// The fixture holds no state: the device, the scene and the sink are made anew in the test body
// for each row, so rows cannot affect one another.
class GpuFakeChecks : public ::testing::TestWithParam<BadCase> {};

// The row's error must show up in exactly one of three places. The inner scope has to hold it,
// while the outer scope and the uncaptured-error handler have to stay empty.
TEST_P(GpuFakeChecks, RefuseABrokenDescriptorIntoTheValidationScope) {
    Scene s(fake_device());
    Sink sink;
    sink.attach(s.device);
    const fake::Journal* j = fake::journal(s.device);
    // Six kinds of object are counted and the sum is compared after the call. Layouts and pipeline
    // layouts are left out, so a row may make valid ones as helpers, as
    // LayoutWithoutTheShadersBinding does, without upsetting the comparison.
    const std::size_t before = j->buffers.size() + j->textures.size() + j->render_pipelines.size() +
                               j->bind_groups.size() + j->views.size() + j->samplers.size();
    // Scopes form a stack, so the validation scope pushed second is the innermost and is popped
    // first. The out-of-memory scope beneath it is there to show that the error does not travel
    // further out.
    s.device.push_error_scope(ErrorFilter::out_of_memory);
    s.device.push_error_scope(ErrorFilter::validation);
    GetParam().make(s);
    const auto inner = s.device.pop_error_scope();
    const auto outer = s.device.pop_error_scope();
    // The outer optional is empty when there was no scope to pop, the inner one when the scope
    // caught nothing. Both have to be filled before the error can be read.
    ASSERT_TRUE(inner && *inner);
    EXPECT_EQ((*inner)->type, ErrorType::validation);
    EXPECT_NE((*inner)->message.find(GetParam().says), std::string::npos) << (*inner)->message;
    EXPECT_FALSE(outer && *outer);
    EXPECT_TRUE(sink.uncaptured.empty());
    const std::size_t after = j->buffers.size() + j->textures.size() + j->render_pipelines.size() +
                              j->bind_groups.size() + j->views.size() + j->samplers.size();
    EXPECT_EQ(after, before);
}

// The defaults match pipeline_desc(): the same sRGB format and one sample. The copy_src usage lets
// the copy row read from the texture, so that row fails for its row length and not for a missing
// usage.
TextureDesc colour_desc(std::uint32_t w, std::uint32_t h, std::uint32_t samples = 1) {
    return {"colour",
            {w, h, 1},
            1,
            samples,
            TextureDimension::d2,
            TextureFormat::rgba8_unorm_srgb,
            TextureUsage::render_attachment | TextureUsage::copy_src};
}

// The tests are named after the rows, for example
// Table/GpuFakeChecks.RefuseABrokenDescriptorIntoTheValidationScope/MapReadWithVertex, which makes
// a single row easy to run by filter.
INSTANTIATE_TEST_SUITE_P(
    Table, GpuFakeChecks,
    ::testing::Values(
        BadCase{"MapReadWithVertex",
                [](Scene& s) {
                    // A map-read buffer that is also a copy destination is accepted elsewhere in
                    // these tests; it is the vertex usage beside it that is refused.
                    s.device.create_buffer(
                        {"readback", 64, BufferUsage::map_read | BufferUsage::vertex, false});
                },
                "create_buffer \"readback\": a map-read buffer"},
        BadCase{"TextureOfZeroWidth", [](Scene& s) { s.device.create_texture(colour_desc(0, 4)); },
                "has a zero side"},
        BadCase{"TextureAboveTheLimit",
                [](Scene& s) { s.device.create_texture(colour_desc(8193, 4)); }, "above the limit"},
        BadCase{"ThreeSamples", [](Scene& s) { s.device.create_texture(colour_desc(4, 4, 3)); },
                "not a power of two"},
        BadCase{"MultisampledWithMips",
                [](Scene& s) {
                    // Four samples are valid by themselves, so the second mip level is what breaks
                    // the description.
                    TextureDesc d = colour_desc(4, 4, 4);
                    d.mip_level_count = 2;
                    s.device.create_texture(d);
                },
                "one mip level"},
        BadCase{"ViewPastTheMips",
                [](Scene& s) {
                    TextureViewDesc v;
                    v.label = "level 3";
                    v.base_mip_level = 3;
                    s.device.create_view(s.sampled, v);
                },
                "create_view \"level 3\": base mip level 3"},
        BadCase{"MissingEntryPoint",
                [](Scene& s) {
                    RenderPipelineDesc p = s.pipeline_desc();
                    // The test module's entry points are vs_main, fs_main and cs_fill, so the
                    // lookup by name fails.
                    p.vertex.entry_point = "vs_compact";
                    s.device.create_render_pipeline(p);
                },
                "entry point \"vs_compact\" is not in shader module"},
        BadCase{"EntryPointOfTheWrongStage",
                [](Scene& s) {
                    RenderPipelineDesc p = s.pipeline_desc();
                    // This name does exist in the module, so the lookup succeeds and the refusal
                    // has to come from the stage check.
                    p.fragment->entry_point = "vs_main";
                    s.device.create_render_pipeline(p);
                },
                "is not a fragment entry point"},
        BadCase{"LayoutWithoutTheShadersBinding",
                [](Scene& s) {
                    RenderPipelineDesc p = s.pipeline_desc();
                    // An empty pipeline layout is valid in itself. The error arises when the
                    // pipeline is made, because fs_main needs group 0 and the layout has 0 groups.
                    p.layout = s.device.create_pipeline_layout({"no groups", {}});
                    s.device.create_render_pipeline(p);
                },
                "fragment entry point \"fs_main\" uses group 0 binding 0, past the pipeline "
                "layout's 0 groups"},
        BadCase{"BindingHiddenFromTheStage",
                [](Scene& s) {
                    // The same binding number as the scene's layout, but visible to the vertex
                    // stage alone. The group and the binding are both found, which leaves
                    // visibility as the ground for refusal.
                    const BindGroupLayout vertex_only = s.device.create_bind_group_layout(
                        {"vertex only",
                         {BindGroupLayoutEntry::of_buffer(0, ShaderStage::vertex, {})}});
                    RenderPipelineDesc p = s.pipeline_desc();
                    p.layout = s.device.create_pipeline_layout({"vertex only", {vertex_only}});
                    s.device.create_render_pipeline(p);
                },
                "which layout \"vertex only\" hides from that stage"},
        BadCase{"BlendOnAnIntegerTarget",
                [](Scene& s) {
                    // The row changes nothing but the format: pipeline_desc() already asks for
                    // alpha blending, which an integer target does not support.
                    s.device.create_render_pipeline(s.pipeline_desc(TextureFormat::r32_uint));
                },
                "R32Uint cannot blend"},
        BadCase{"DepthBiasOnLines",
                [](Scene& s) {
                    RenderPipelineDesc p = s.pipeline_desc();
                    p.primitive.topology = PrimitiveTopology::line_list;
                    s.device.create_render_pipeline(p);
                },
                "depth bias applies to triangles only"},
        BadCase{"AttributePastTheStride",
                [](Scene& s) {
                    RenderPipelineDesc p = s.pipeline_desc();
                    // The attribute is 8 bytes long, so at offset 4 it ends at byte 12 of a vertex
                    // whose stride is 8.
                    p.vertex.buffers[0].attributes[0].offset = 4;
                    s.device.create_render_pipeline(p);
                },
                "runs past the stride"},
        BadCase{"BindGroupWithoutItsEntry",
                [](Scene& s) {
                    s.device.create_bind_group({"empty", s.layout, {}});
                },
                "0 entries for a layout of 1"},
        BadCase{"UniformBindingOfAStorageBuffer",
                [](Scene& s) {
                    s.device.create_bind_group(
                        {"rows group", s.layout, {BindGroupEntry::of_buffer(0, s.rows)}});
                },
                "buffer \"rows\" lacks uniform usage"},
        BadCase{"BindGroupOfAnErrorObject",
                [](Scene& s) {
                    // The broken buffer raises an error of its own, and this inner scope takes it
                    // away. Without it that error would be the first in the test's scope, and the
                    // message about the bind group would not be the one found there.
                    s.device.push_error_scope(ErrorFilter::validation);
                    // A buffer with no usage is refused, yet the call still returns a handle. That
                    // handle stands for an error object and can be passed on, which is what this
                    // row needs.
                    const Buffer b = s.device.create_buffer({"broken", 16, BufferUsages{}, false});
                    (void)s.device.pop_error_scope();
                    s.device.create_bind_group(
                        {"broken group", s.layout, {BindGroupEntry::of_buffer(0, b)}});
                },
                "the buffer is an error object"},
        BadCase{"AnisotropyWithNearestFilters",
                [](Scene& s) {
                    SamplerDesc d;
                    // The filters stay at their defaults. Anisotropy above 1 needs all of them
                    // linear, so setting this one field is enough.
                    d.max_anisotropy = 4;
                    s.device.create_sampler(d);
                },
                "every filter linear"},
        BadCase{"TimestampsWithoutTheFeature",
                [](Scene& s) {
                    // fake_device() without arguments does not turn on the timestamp-query
                    // feature, so the query type itself is what gets refused.
                    s.device.create_query_set({"times", QueryType::timestamp, 4});
                },
                "timestamp-query feature"}),
    [](const auto& info) { return std::string(info.param.name); });

// Walks one device through the places an error can go. The steps share the sink and the scope
// stack, so the counts checked later depend on the earlier steps.
TEST(GpuFake, ScopesCatchTheirOwnTypeAndTheHandlerTheRest) {
    Device device = fake_device();
    Sink sink;
    sink.attach(device);
    // No scope: the handler.
    device.create_buffer({"a", 16, BufferUsages{}, false});
    // This one entry stays in the sink to the end of the test; the count is checked again after
    // the scoped errors to show that none of them leaked to the handler.
    ASSERT_EQ(sink.uncaptured.size(), 1u);
    EXPECT_EQ(sink.uncaptured[0].type, ErrorType::validation);

    // An out-of-memory error passes the inner validation scope and lands in the outer one.
    device.push_error_scope(ErrorFilter::out_of_memory);
    // The order matters: with validation innermost, the out-of-memory error has to skip a scope of
    // the wrong type before it finds its own.
    device.push_error_scope(ErrorFilter::validation);
    // The fault is used up by the next creation. The buffer "big" is well formed and fails because
    // of it, while the two after it fail for their empty usage and not for memory.
    testing::inject_fault(device, testing::Fault::out_of_memory);
    const Buffer b = device.create_buffer({"big", 1024, BufferUsage::vertex, false});
    device.create_buffer({"b", 16, BufferUsages{}, false});
    device.create_buffer({"c", 16, BufferUsages{}, false});
    // Popped in the reverse order of the pushes: validation first, then out of memory.
    const auto validation = device.pop_error_scope();
    const auto memory = device.pop_error_scope();
    ASSERT_TRUE(validation && *validation);
    EXPECT_NE((*validation)->message.find("\"b\""), std::string::npos); // the first one only
    ASSERT_TRUE(memory && *memory);
    EXPECT_EQ((*memory)->type, ErrorType::out_of_memory);
    EXPECT_NE((*memory)->message.find("create_buffer \"big\""), std::string::npos);
    // Still the one error from before any scope was pushed.
    EXPECT_EQ(sink.uncaptured.size(), 1u);
    // The buffer is an error object: using it is a validation error of its own.
    device.push_error_scope(ErrorFilter::validation);
    std::vector<std::uint32_t> words{1, 2, 3, 4};
    // The 16 bytes would fit into the 1024 asked for, so the size is no ground for refusal. The
    // earlier failure went to a scope already popped, so this use has to raise a new error to be
    // seen here.
    device.queue().write_buffer(b, 0, bytes_of(words));
    const auto use = device.pop_error_scope();
    ASSERT_TRUE(use && *use);
    EXPECT_NE((*use)->message.find("error object"), std::string::npos);

    // Popping an empty stack gives no value and is not an error. It also shows that the pushes and
    // pops above were balanced.
    EXPECT_FALSE(device.pop_error_scope().has_value()); // nothing left to pop
}

struct FaultCase {
    const char* name;
    testing::Fault fault;
    // The scope pushed around the failing call. In the rows that raise an error it also gives the
    // type expected; in the device-lost row it is there to show that a loss does not land in a
    // scope.
    ErrorFilter filter;
    // Chooses which half of the test applies: a loss goes to the device-lost callback, any other
    // fault to the scope.
    bool lost;
};

class GpuFakeFaults : public ::testing::TestWithParam<FaultCase> {};

// The texture asked for is valid, so the injected fault is the sole cause of failure, and each row
// checks both where the failure arrives and where it does not.
TEST_P(GpuFakeFaults, AnInjectedFailureGoesWhereARealOneGoes) {
    Device device = fake_device();
    Sink sink;
    sink.attach(device);
    device.push_error_scope(GetParam().filter);
    testing::inject_fault(device, GetParam().fault);
    const Texture t = device.create_texture(colour_desc(4, 4));
    const auto caught = device.pop_error_scope();
    EXPECT_TRUE(sink.uncaptured.empty());
    if (GetParam().lost) {
        EXPECT_FALSE(caught && *caught);
        ASSERT_EQ(sink.lost.size(), 1u);
        // An unplanned loss carries the reason unknown.
        EXPECT_EQ(sink.lost[0].first, DeviceLostReason::unknown);
        EXPECT_TRUE(device.is_lost());
    } else {
        ASSERT_TRUE(caught && *caught);
        // The cast works because the validation and out-of-memory members have the same values in
        // ErrorFilter and ErrorType. Reordering one of the enums alone would break this check.
        EXPECT_EQ((*caught)->type, static_cast<ErrorType>(GetParam().filter));
        EXPECT_TRUE(sink.lost.empty());
    }
    // Holds for all three rows: a creation that failed leaves no record, whether it ended in an
    // error or in a loss.
    EXPECT_TRUE(fake::journal(device)->textures.empty());
    device.destroy(t); // an error object is released like any other
}

INSTANTIATE_TEST_SUITE_P(Table, GpuFakeFaults,
                         ::testing::Values(FaultCase{"Validation", testing::Fault::validation,
                                                     ErrorFilter::validation, false},
                                           FaultCase{"OutOfMemory", testing::Fault::out_of_memory,
                                                     ErrorFilter::out_of_memory, false},
                                           FaultCase{"DeviceLost", testing::Fault::device_lost,
                                                     ErrorFilter::validation, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GpuFake, ADeviceLossIsToldOnceAndEverythingAfterIsQuiet) {
    Scene s(fake_device());
    Sink sink;
    sink.attach(s.device);
    testing::inject_fault(s.device, testing::Fault::device_lost);
    // The encoder is made, finished and submitted in one line, and the loss strikes on the way.
    // The sink is told during the line itself, with no poll needed, and the submission is not
    // recorded, as the count of 0 further down confirms.
    s.device.queue().submit(s.device.create_command_encoder({"first"}).finish());
    ASSERT_EQ(sink.lost.size(), 1u);
    EXPECT_NE(sink.lost[0].second.find("lost"), std::string::npos);

    // Later failures, creations and submissions neither tell again nor raise errors.
    testing::inject_fault(s.device, testing::Fault::device_lost);
    // On a working device the empty usage would be a validation error. After the loss it stays
    // silent, which the empty uncaptured list shows further down.
    const Buffer b = s.device.create_buffer({"after", 16, BufferUsages{}, false});
    s.device.queue().submit(s.device.create_command_encoder({"second"}).finish());
    // Starts empty so that a callback which never ran can be told from one that ran with a
    // failure.
    std::optional<MapStatus> status;
    s.device.map_async(b, MapMode::read, 0, 16, [&](MapStatus m) { status = m; });
    bool done = false;
    s.device.queue().on_submitted_work_done([&] { done = true; });
    // Gives callbacks still waiting their chance to run. A lost device has to complete both the
    // mapping and the work-done request, or code waiting on them would wait for ever.
    s.device.poll(true);
    EXPECT_EQ(status, MapStatus::device_lost);
    // Work-done carries no status, so the callback runs as it would after success; callers learn
    // of the loss from the device itself.
    EXPECT_TRUE(done);
    EXPECT_EQ(sink.lost.size(), 1u);
    EXPECT_TRUE(sink.uncaptured.empty());
    EXPECT_EQ(fake::journal(s.device)->submissions.size(), 0u);

    // A callback set after the loss is told at once, once; a second one is not.
    int late = 0;
    // A second device, because the first one has already told its loss and could not show what a
    // late callback gets.
    Device other = fake_device();
    testing::inject_fault(other, testing::Fault::device_lost);
    // The buffer is valid; the call is there to trigger the armed fault while no callback is set.
    other.create_buffer({"x", 16, BufferUsage::vertex, false});
    // Both callbacks raise the same counter, so a result of 1 shows that the loss was told once
    // however many callbacks are set afterwards.
    other.set_device_lost_callback([&](DeviceLostReason, std::string_view) { ++late; });
    other.set_device_lost_callback([&](DeviceLostReason, std::string_view) { ++late; });
    EXPECT_EQ(late, 1);
}

// A pass in the shape of the renderer's: colour, depth, pipeline, bind group, indexed draws.
struct Frame {
    // A reference, so the Scene has to outlive the Frame. The table rows also reach the device and
    // the bind group through it.
    Scene& s;
    Texture colour_texture, depth_texture;
    TextureView colour, depth;
    Buffer vertices, indices;

    // The colour and depth textures get the same sample count, as attachments of one pass must
    // agree, and the same size of 8 by 8.
    explicit Frame(Scene& scene, std::uint32_t samples = 1) : s(scene) {
        colour_texture = s.device.create_texture(colour_desc(8, 8, samples));
        depth_texture = s.device.create_texture({"depth",
                                                 {8, 8, 1},
                                                 1,
                                                 samples,
                                                 TextureDimension::d2,
                                                 TextureFormat::depth32_float,
                                                 TextureUsage::render_attachment});
        colour = s.device.create_view(colour_texture);
        depth = s.device.create_view(depth_texture);
        // Room for exactly three vertices of 8 bytes. The index buffer below has room for three
        // 32-bit indices of 4 bytes, so one vertex or index more already runs past the end.
        vertices = s.device.create_buffer({"vertices", 24, BufferUsage::vertex, false});
        indices = s.device.create_buffer({"indices", 12, BufferUsage::index, false});
    }

    // Builds a new description on each call, so a row can drop the depth attachment or swap a view
    // without changing the frame.
    RenderPassDesc pass() const {
        RenderPassDesc p;
        p.label = "native renderer pass";
        // The empty second field is the resolve target. The clear colour is opaque black.
        p.color_attachments = {{colour, {}, LoadOp::clear, StoreOp::store, {0, 0, 0, 1}}};
        p.depth_stencil_attachment = RenderPassDepthStencilAttachment{depth};
        return p;
    }
};

struct CommandCase {
    const char* name;
    // Records into the open encoder and gets a pipeline that fits the frame's pass. It runs before
    // the validation scope is pushed, so an error raised by a helper object would not be seen by
    // the test; helpers have to be valid.
    std::function<void(Frame&, CommandEncoder&, RenderPipeline)> record;
    // A part of the message expected from finish().
    const char* says;
};

class GpuFakeCommands : public ::testing::TestWithParam<CommandCase> {};

// Mistakes made while recording are kept by the encoder and reported by finish(). Hence the scope
// is pushed after the recording and still catches the error.
TEST_P(GpuFakeCommands, RefuseABrokenCommandListAtFinish) {
    Scene s(fake_device());
    Frame f(s);
    const RenderPipeline pipeline = s.device.create_render_pipeline(s.pipeline_desc());
    CommandEncoder encoder = s.device.create_command_encoder({"frame"});
    GetParam().record(f, encoder, pipeline);
    s.device.push_error_scope(ErrorFilter::validation);
    // finish() returns a handle even when the list is broken, so the test can go on to submit it.
    const CommandBuffer cb = encoder.finish();
    const auto error = s.device.pop_error_scope();
    ASSERT_TRUE(error && *error);
    EXPECT_NE((*error)->message.find(GetParam().says), std::string::npos) << (*error)->message;
    // The error object cannot be submitted, and nothing reaches the device.
    s.device.push_error_scope(ErrorFilter::validation);
    // A second scope of its own keeps the error of the submission apart from the one already
    // popped for finish().
    s.device.queue().submit(cb);
    const auto submit = s.device.pop_error_scope();
    ASSERT_TRUE(submit && *submit);
    EXPECT_NE((*submit)->message.find("error object"), std::string::npos);
    EXPECT_TRUE(fake::journal(s.device)->submissions.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, GpuFakeCommands,
    ::testing::Values(
        CommandCase{"DrawWithoutAPipeline",
                    [](Frame& f, CommandEncoder& e, RenderPipeline) {
                        RenderPassEncoder p = e.begin_render_pass(f.pass());
                        // Nothing at all is set in the pass, and the missing pipeline is the one
                        // reported: without it there would be no layout to check groups or vertex
                        // buffers against.
                        p.draw(3);
                        p.end();
                    },
                    "draw: no pipeline is set"},
        CommandCase{"DrawWithoutTheBindGroup",
                    [](Frame& f, CommandEncoder& e, RenderPipeline pipeline) {
                        RenderPassEncoder p = e.begin_render_pass(f.pass());
                        p.set_pipeline(pipeline);
                        // The vertex buffer is set and large enough for three vertices, which
                        // leaves the missing group as the fault.
                        p.set_vertex_buffer(0, f.vertices);
                        p.draw(3);
                        p.end();
                    },
                    "bind group 0 is not set"},
        CommandCase{"DrawPastTheVertexBuffer",
                    [](Frame& f, CommandEncoder& e, RenderPipeline pipeline) {
                        RenderPassEncoder p = e.begin_render_pass(f.pass());
                        p.set_pipeline(pipeline);
                        p.set_bind_group(0, f.s.group);
                        p.set_vertex_buffer(0, f.vertices);
                        p.draw(4); // 3 vertices of 8 bytes fit, not 4
                        p.end();
                    },
                    "holds 24 bytes, the draw reads 32"},
        CommandCase{"IndicesPastTheIndexBuffer",
                    [](Frame& f, CommandEncoder& e, RenderPipeline pipeline) {
                        RenderPassEncoder p = e.begin_render_pass(f.pass());
                        p.set_pipeline(pipeline);
                        p.set_bind_group(0, f.s.group);
                        p.set_vertex_buffer(0, f.vertices);
                        p.set_index_buffer(f.indices, IndexFormat::uint32);
                        // Three indices starting at index 1 end at index 4, which is 16 bytes into
                        // a buffer of 12. The same draw from index 0 would fit exactly.
                        p.draw_indexed(3, 1, 1);
                        p.end();
                    },
                    "run past the index buffer"},
        CommandCase{"PipelineForAnotherSampleCount",
                    [](Frame& f, CommandEncoder& e, RenderPipeline) {
                        // A valid pipeline in itself, made for 4 samples. The refusal comes from
                        // setting it in a pass whose attachments have 1.
                        const RenderPipeline four = f.s.device.create_render_pipeline(
                            f.s.pipeline_desc(TextureFormat::rgba8_unorm_srgb, 4));
                        RenderPassEncoder p = e.begin_render_pass(f.pass());
                        p.set_pipeline(four);
                        p.end();
                    },
                    "it draws 4 samples into a pass of 1"},
        CommandCase{"PipelineWithoutThePassDepth",
                    [](Frame& f, CommandEncoder& e, RenderPipeline pipeline) {
                        RenderPassDesc d = f.pass();
                        // The pipeline writes depth32_float, and the pass now has no depth
                        // attachment to write to. Setting the pipeline is enough to be refused; no
                        // draw is needed.
                        d.depth_stencil_attachment.reset();
                        RenderPassEncoder p = e.begin_render_pass(d);
                        p.set_pipeline(pipeline);
                        p.end();
                    },
                    "depth format differs"},
        CommandCase{"ScissorPastTheAttachment",
                    [](Frame& f, CommandEncoder& e, RenderPipeline) {
                        RenderPassEncoder p = e.begin_render_pass(f.pass());
                        // Across, 4 + 5 = 9 is past the width of 8; down, 4 + 1 = 5 still fits.
                        // One side too far is enough.
                        p.set_scissor_rect(4, 4, 5, 1);
                        p.end();
                    },
                    "runs past the attachments"},
        CommandCase{"APassLeftOpen",
                    [](Frame& f, CommandEncoder& e, RenderPipeline) {
                        // The pass encoder goes out of scope at the end of the row without end().
                        // Its destruction does not close the pass, so every pass has to be ended
                        // explicitly.
                        RenderPassEncoder p = e.begin_render_pass(f.pass());
                    },
                    "was not ended"},
        CommandCase{"ACopyInsideAPass",
                    [](Frame& f, CommandEncoder& e, RenderPipeline) {
                        RenderPassEncoder p = e.begin_render_pass(f.pass());
                        // Called on the command encoder, which is locked while one of its passes
                        // is open. The pass is ended properly afterwards, so the list has no
                        // unclosed pass as well.
                        e.clear_buffer(f.vertices);
                        p.end();
                    },
                    "clear_buffer while a pass is open"},
        CommandCase{"SampledAttachment",
                    [](Frame& f, CommandEncoder& e, RenderPipeline) {
                        Device& d = f.s.device;
                        // Both usages together are allowed on a texture. What is refused is using
                        // it in both ways within one pass.
                        const Texture t = d.create_texture(
                            {"both",
                             {8, 8, 1},
                             1,
                             1,
                             TextureDimension::d2,
                             TextureFormat::rgba8_unorm_srgb,
                             TextureUsage::render_attachment | TextureUsage::texture_binding});
                        const TextureView v = d.create_view(t);
                        const BindGroupLayout l = d.create_bind_group_layout(
                            {"tex",
                             {BindGroupLayoutEntry::of_texture(0, ShaderStage::fragment, {})}});
                        const BindGroup g =
                            d.create_bind_group({"tex group", l, {BindGroupEntry::of_view(0, v)}});
                        RenderPassDesc desc = f.pass();
                        desc.color_attachments[0].view = v;
                        RenderPassEncoder p = e.begin_render_pass(desc);
                        // No pipeline is set and nothing is drawn: binding the group in the pass
                        // that renders to the same view is enough for the conflict.
                        p.set_bind_group(1, g);
                        p.end();
                    },
                    "an attachment is also bound as a texture"},
        CommandCase{"CopyRowsNotAligned",
                    [](Frame& f, CommandEncoder& e, RenderPipeline) {
                        // Large enough for the copy, which needs 32 x 8 = 256 bytes, so the
                        // buffer's size is not the fault.
                        const Buffer b = f.s.device.create_buffer(
                            {"rows", 4096, BufferUsage::copy_dst | BufferUsage::map_read, false});
                        // A row of 8 pixels at 4 bytes each is 32 bytes, so the rows would be
                        // packed without gaps. Copies to a buffer still need each row to start at
                        // a multiple of 256 bytes.
                        e.copy_texture_to_buffer({.texture = f.colour_texture},
                                                 {b, TexelCopyBufferLayout{0, 32, 8}}, {8, 8, 1});
                    },
                    "bytes_per_row 32 is not a multiple of 256"},
        CommandCase{"ResolveIntoAMultisampledTarget",
                    [](Frame& f, CommandEncoder& e, RenderPipeline) {
                        RenderPassDesc d = f.pass();
                        d.depth_stencil_attachment.reset();
                        // The frame's colour texture has one sample, so there is nothing to
                        // resolve from it, whatever the target is.
                        d.color_attachments[0].resolve_target = f.colour;
                        RenderPassEncoder p = e.begin_render_pass(d);
                        p.end();
                    },
                    "a single-sampled attachment has no resolve"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GpuFake, KeepsWhatEachSubmissionCarriedAndEachCommandBufferRunsOnce) {
    Scene s(fake_device());
    Frame f(s);
    const RenderPipeline pipeline = s.device.create_render_pipeline(s.pipeline_desc());
    CommandEncoder encoder = s.device.create_command_encoder({"frame"});
    {
        // The pass encoder lives in its own block and is ended there, before finish() is called on
        // the encoder that made it.
        RenderPassEncoder p = encoder.begin_render_pass(f.pass());
        p.set_pipeline(pipeline);
        p.set_bind_group(0, s.group);
        p.set_vertex_buffer(0, f.vertices);
        p.set_viewport(0, 0, 8, 8, 0, 1);
        p.draw(3);
        p.end();
    }
    const CommandBuffer cb = encoder.finish();
    s.device.queue().submit(cb);
    const fake::Journal* j = fake::journal(s.device);
    ASSERT_EQ(j->submissions.size(), 1u);
    ASSERT_EQ(j->submissions[0].size(), 1u);
    const auto& commands = j->submissions[0][0].commands;
    EXPECT_EQ(j->submissions[0][0].label, "frame");
    // Begin, pipeline, bind group, vertex buffer, viewport, draw and end make seven, in the order
    // recorded; so the draw is at index 5 and the end at index 6.
    ASSERT_EQ(commands.size(), 7u);
    EXPECT_EQ(std::get<cmd::BeginRenderPass>(commands[0]).desc.label, "native renderer pass");
    EXPECT_EQ(std::get<cmd::SetRenderPipeline>(commands[1]).pipeline, pipeline);
    EXPECT_EQ(std::get<cmd::Draw>(commands[5]).vertex_count, 3u);
    EXPECT_TRUE(std::holds_alternative<cmd::EndPass>(commands[6]));

    s.device.push_error_scope(ErrorFilter::validation);
    // The submission uses the command buffer up, so handing in the same handle again is a
    // validation error and adds nothing to the journal.
    s.device.queue().submit(cb);
    const auto again = s.device.pop_error_scope();
    ASSERT_TRUE(again && *again);
    EXPECT_NE((*again)->message.find("submitted once"), std::string::npos);
    EXPECT_EQ(j->submissions.size(), 1u);
}

TEST(GpuFake, MappingReadsBackWhatTheQueueWrote) {
    Device device = fake_device();
    const std::vector<std::uint32_t> words{7, 8, 9, 10};
    const Buffer source =
        device.create_buffer_init("source", BufferUsage::copy_src, bytes_of(words));
    const Buffer readback = device.create_buffer(
        {"readback", 16, BufferUsage::map_read | BufferUsage::copy_dst, false});
    CommandEncoder e = device.create_command_encoder();
    // Copies 12 bytes from offset 4, skipping the first word. The target then holds 8, 9, 10, and
    // its last 4 bytes are left as they were made.
    e.copy_buffer_to_buffer(source, 4, readback, 0, 12);
    device.queue().submit(e.finish());
    std::optional<MapStatus> status;
    // The callback writes to a local by reference, so it has to run before the test ends; the poll
    // below sees to that.
    device.map_async(readback, MapMode::read, 0, 16, [&](MapStatus m) { status = m; });
    // Mapped or being mapped: the buffer cannot go to the queue meanwhile.
    device.push_error_scope(ErrorFilter::validation);
    // The buffer is a copy destination and the 16 bytes fit, so the pending mapping is what makes
    // this write invalid. Had it gone through, the first word read back would be 7 and not 8.
    device.queue().write_buffer(readback, 0, bytes_of(words));
    const auto busy = device.pop_error_scope();
    EXPECT_TRUE(busy && *busy);
    // Waits for the work and delivers the mapping. The mapped range may be asked for once the
    // status is success, not before.
    device.poll(true);
    ASSERT_EQ(status, MapStatus::success);
    const auto range = device.mapped_range(readback, 0, 16);
    ASSERT_EQ(range.size(), 16u);
    std::uint32_t got[4];
    // Copied out as bytes, which avoids reading the range through a pointer of another type. The
    // range itself belongs to the mapping and is not to be used after unmap.
    std::memcpy(got, range.data(), 16);
    EXPECT_EQ(got[0], 8u);
    EXPECT_EQ(got[2], 10u);
    EXPECT_EQ(got[3], 0u); // never written: zero
    device.unmap(readback);
}

TEST(GpuFake, SampleCountsFollowTheAdapterOnlyWithItsFormatFeature) {
    fake::Options eight;
    // Each supported count is its own bit, so 1, 4 and 8 combine into a single mask.
    eight.sample_counts = 1 | 4 | 8;
    Device plain = fake_device(eight);
    // Both devices come from adapters with the same options. The feature is the one difference, so
    // any difference in their answers is due to it.
    Device specific = fake_device(eight, Feature::texture_adapter_specific_format_features);
    EXPECT_FALSE(
        plain.texture_format_features(TextureFormat::bgra8_unorm_srgb).supports_samples(8));
    EXPECT_TRUE(plain.texture_format_features(TextureFormat::bgra8_unorm_srgb).supports_samples(4));
    EXPECT_TRUE(
        specific.texture_format_features(TextureFormat::bgra8_unorm_srgb).supports_samples(8));
    EXPECT_TRUE(specific.texture_format_features(TextureFormat::depth32_float).supports_samples(8));
    // Without resolve for integer formats; never multisampled for Rgba32Float.
    EXPECT_FALSE(specific.texture_format_features(TextureFormat::r32_uint)
                     .flags.has(TextureFormatFeature::multisample_resolve));
    EXPECT_FALSE(specific.texture_format_features(TextureFormat::rgba32_float).supports_samples(4));

    plain.push_error_scope(ErrorFilter::validation);
    // The device's check of a texture follows the same rule as the query above: 8 samples are
    // refused without the feature and accepted with it.
    plain.create_texture(colour_desc(4, 4, 8));
    const auto refused = plain.pop_error_scope();
    EXPECT_TRUE(refused && *refused);
    specific.push_error_scope(ErrorFilter::validation);
    specific.create_texture(colour_desc(4, 4, 8));
    const auto accepted = specific.pop_error_scope();
    EXPECT_FALSE(accepted && *accepted);
}

TEST(GpuFake, DeviceRequestsStayWithinTheAdapter) {
    fake::Options options;
    // The adapter offers this one feature, so asking for timestamp_query below goes beyond it.
    options.features = Feature::texture_adapter_specific_format_features;
    Adapter adapter = fake::create_instance(options).request_adapter({}).value();
    EXPECT_EQ(adapter.limits(), Limits{});
    DeviceDesc desc;
    desc.required_features = Feature::timestamp_query;
    // A refused request comes back as an error value and not as a device, so there is no scope or
    // handler to ask.
    EXPECT_FALSE(adapter.request_device(desc).has_value());
    // Cleared again so that the next request can fail for its limit alone.
    desc.required_features = {};
    // Twice the 8192 that the adapter allows, the same limit that refuses a texture 8193 wide in
    // the table above.
    desc.required_limits.max_texture_dimension_2d = 16384;
    const auto beyond = adapter.request_device(desc);
    ASSERT_FALSE(beyond.has_value());
    EXPECT_NE(beyond.error().find("max_texture_dimension_2d"), std::string::npos);
    // Back to the default limits, which equal the adapter's, so the same description is now
    // accepted. This also shows that a failed request leaves the adapter usable.
    desc.required_limits = {};
    Device device = adapter.request_device(desc).value();
    EXPECT_EQ(device.limits().max_texture_dimension_2d, 8192u);

    // Once this is set, the request for an adapter fails and hands back this very text.
    options.no_adapter = "no adapter here";
    const auto none = fake::create_instance(options).request_adapter({});
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), "no adapter here");
}

TEST(GpuFake, APipelinesLayoutIsAHandleOfItsOwnThatMatchesItsGroups) {
    Scene s(fake_device());
    const RenderPipeline pipeline = s.device.create_render_pipeline(s.pipeline_desc());
    // Asks the pipeline for the layout of its group 0. The handle is new, although it describes
    // the same bindings as the layout the pipeline was built from.
    const BindGroupLayout again = s.device.bind_group_layout(pipeline, 0);
    EXPECT_NE(again, s.layout);
    // Destroyed before the new handle is used, so the group made from it, and the draw with the
    // pipeline, cannot be leaning on the scene's own handle.
    s.device.destroy(s.layout);
    const BindGroup group = s.device.create_bind_group(
        {"again group", again, {BindGroupEntry::of_buffer(0, s.uniform)}});
    Frame f(s);
    CommandEncoder e = s.device.create_command_encoder();
    {
        RenderPassEncoder p = e.begin_render_pass(f.pass());
        p.set_pipeline(pipeline);
        // The group was made from the other handle and is still accepted, so groups are matched by
        // what their layouts contain and not by which handle they were made from.
        p.set_bind_group(0, group);
        p.set_vertex_buffer(0, f.vertices);
        p.draw(3);
        p.end();
    }
    // Pushed before finish(), which is where a mismatch between group and pipeline would be
    // reported; the submission is covered by the same scope.
    s.device.push_error_scope(ErrorFilter::validation);
    s.device.queue().submit(e.finish());
    const auto error = s.device.pop_error_scope();
    // The message is read just when the check fails, and then the error is certain to be there; on
    // success the streamed part is not evaluated.
    EXPECT_FALSE(error && *error) << (*error)->message;
    s.device.push_error_scope(ErrorFilter::validation);
    // The pipeline has one group, so index 1 is the first one past the end.
    s.device.bind_group_layout(pipeline, 1);
    const auto past = s.device.pop_error_scope();
    EXPECT_TRUE(past && *past);
}

TEST(GpuFake, ASurfaceTextureLivesUntilPresent) {
    Instance instance = fake::create_instance();
    Surface surface = instance.create_surface({}).value();
    // The surface is passed in so that the adapter chosen is one that can present to it; its
    // capabilities are then asked for with that same adapter.
    Adapter adapter =
        instance.request_adapter({PowerPreference::high_performance, false, &surface}).value();
    Device device = adapter.request_device({}).value();
    const SurfaceCapabilities caps = surface.capabilities(adapter);
    ASSERT_FALSE(caps.formats.empty());
    SurfaceConfiguration config;
    // Taken from the list the surface reports, which is why the list is checked for being empty
    // first.
    config.format = caps.formats[0];
    config.usage = TextureUsage::render_attachment | TextureUsage::copy_src;
    config.width = 32;
    config.height = 16;
    surface.configure(device, config);
    EXPECT_EQ(fake::journal(device)->surface_configurations.size(), 1u);

    const SurfaceTexture frame = surface.get_current_texture();
    ASSERT_EQ(frame.status, SurfaceStatus::success);
    // The texture gets its size from the configuration, 32 by 16, and can be described like any
    // other texture while it is held.
    EXPECT_EQ(device.describe(frame.texture)->size, (Extent3d{32, 16, 1}));
    // One texture may be out at a time. A second request before present is answered with a status
    // and leaves the first texture valid.
    EXPECT_EQ(surface.get_current_texture().status, SurfaceStatus::validation); // still held
    const TextureView view = device.create_view(frame.texture);
    CommandEncoder e = device.create_command_encoder();
    {
        RenderPassDesc p;
        p.color_attachments = {{view, {}, LoadOp::clear, StoreOp::store, {}}};
        RenderPassEncoder pass = e.begin_render_pass(p);
        pass.end();
    }
    // Finished while the texture is still alive, so the command buffer is good in itself; it is
    // its submission that comes too late.
    const CommandBuffer late = e.finish();
    surface.present();
    EXPECT_EQ(fake::journal(device)->presents, 1u);
    // After present the texture and its view are gone for good.
    device.push_error_scope(ErrorFilter::validation);
    device.queue().submit(late);
    // Called with no texture held. The scope keeps its first error, so the message checked below
    // is that of the submission before it.
    surface.present();
    const auto error = device.pop_error_scope();
    ASSERT_TRUE(error && *error);
    EXPECT_NE((*error)->message.find("presented surface texture"), std::string::npos);
    EXPECT_FALSE(device.describe(frame.texture).has_value());

    // The other settings stay as they were accepted before, so the zero width alone is refused.
    config.width = 0;
    device.push_error_scope(ErrorFilter::validation);
    surface.configure(device, config);
    const auto zero = device.pop_error_scope();
    EXPECT_TRUE(zero && *zero);
}

TEST(GpuFake, QueuedSurfaceStatusesEndTheNextAcquisitionsInOrder) {
    Instance instance = fake::create_instance();
    Surface surface = instance.create_surface({}).value();
    Adapter adapter =
        instance.request_adapter({PowerPreference::high_performance, false, &surface}).value();
    Device device = adapter.request_device({}).value();
    SurfaceConfiguration config;
    config.format = surface.capabilities(adapter).formats.at(0);
    config.usage = TextureUsage::render_attachment;
    config.width = 8;
    config.height = 8;
    surface.configure(device, config);
    // Each queued status is used up by one acquisition, oldest first. They are queued after
    // configure() so that they meet a surface that is otherwise ready.
    fake::queue_surface_status(device, SurfaceStatus::outdated);
    fake::queue_surface_status(device, SurfaceStatus::validation, "swapchain gone");
    const SurfaceTexture outdated = surface.get_current_texture();
    EXPECT_EQ(outdated.status, SurfaceStatus::outdated);
    // An acquisition that did not succeed gives an empty handle, so callers have to look at the
    // status before they use the texture.
    EXPECT_FALSE(outdated.texture);
    // Not the refusal given while a texture is held: the outdated acquisition handed none out. The
    // message, the one queued with the status, tells the two apart.
    const SurfaceTexture invalid = surface.get_current_texture();
    EXPECT_EQ(invalid.status, SurfaceStatus::validation);
    EXPECT_EQ(invalid.message, "swapchain gone");
    // Then acquisition succeeds again.
    EXPECT_EQ(surface.get_current_texture().status, SurfaceStatus::success);
}

} // namespace
} // namespace quovix::gpu
