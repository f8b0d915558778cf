// What the renderer's pipeline builders send to the device, read from the recording fake: every
// pipeline set of the scene with its three vertex layouts, the transparency overlay lines, the
// sets that stay single-sampled, and the pipelines that graphics refreshes rebuild.
#include "viewer/native_renderer/device/pipelines.hpp"
#include "viewer/native_renderer/scene/scene_shader.hpp"
#include "viewer/native_renderer/device/targets.hpp"

#include "system/gpu/fake.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace quovix::native_renderer {
namespace {

namespace g = gpu;

// With the adapter's own format capabilities, which eight samples need.
g::DeviceDesc device_desc() {
    g::DeviceDesc desc;
    desc.label = "Quovix native renderer device";
    desc.required_features = g::Feature::texture_adapter_specific_format_features;
    return desc;
}
using g::BlendState;
using g::CompareFunction;
using g::PrimitiveTopology;
using g::TextureFormat;
using g::VertexFormat;

struct FakeDevice {
    g::Instance instance;
    g::Adapter adapter;
    g::Device device;

    FakeDevice() {
        instance = g::fake::create_instance();
        adapter = *instance.request_adapter({});
        device = *adapter.request_device(device_desc());
    }
    const g::fake::Journal& journal() const { return *g::fake::journal(device); }
};

// The program every set is built from, as the renderer makes it.
struct Program {
    g::BindGroupLayout camera_layout;
    g::BindGroupLayout shadow_layout;
    g::SceneProgram program;

    Program(g::Device& device, std::uint32_t samples) {
        camera_layout = g::create_camera_layout(device);
        shadow_layout = g::create_shadow_scene_state_layout(device);
        program.module = g::create_scene_shader_module(device);
        program.pipeline_layout = g::create_scene_pipeline_layout(device, camera_layout);
        program.shadow_layout = g::create_shadow_pipeline_layout(device, shadow_layout);
        program.surface_format = TextureFormat::bgra8_unorm_srgb;
        program.scene_sample_count = samples;
    }
};

std::map<std::string, g::VertexPipelines> create_all_sets(g::Device& device,
                                                          const g::SceneProgram& program) {
    std::map<std::string, g::VertexPipelines> sets;
    for (const auto& spec : g::scene_pipeline_table())
        sets[std::string(spec.label)] = g::create_pipeline_set(device, program, spec);
    return sets;
}

// A copy: the journal grows as more objects are made.
g::RenderPipelineDesc desc_of(const g::fake::Journal& journal, g::RenderPipeline p) {
    for (const auto& made : journal.render_pipelines)
        if (made.id == p.id) return made.desc;
    ADD_FAILURE() << "no pipeline " << p.id;
    return {};
}

std::string layout_label(const g::fake::Journal& journal, g::PipelineLayout layout,
                         std::size_t group) {
    const auto* made = journal.pipeline_layout(layout);
    if (made == nullptr || made->desc.bind_group_layouts.size() <= group) return "?";
    const auto* bgl = journal.bind_group_layout(made->desc.bind_group_layouts[group]);
    return bgl ? bgl->desc.label : "?";
}

enum class Blend { replace, alpha, additive, revealage, none };

BlendState blend_of(Blend b) {
    using F = g::BlendFactor;
    using O = g::BlendOperation;
    switch (b) {
    case Blend::replace:
        return {{F::one, F::zero, O::add}, {F::one, F::zero, O::add}};
    case Blend::alpha:
        return {{F::src_alpha, F::one_minus_src_alpha, O::add},
                {F::one, F::one_minus_src_alpha, O::add}};
    case Blend::additive:
        return {{F::one, F::one, O::add}, {F::one, F::one, O::add}};
    case Blend::revealage:
        return {{F::zero, F::one_minus_src, O::add}, {F::zero, F::one_minus_src, O::add}};
    case Blend::none:
        break;
    }
    return {};
}

struct Target {
    TextureFormat format;
    Blend blend;
};

// The renderer's pipeline table, written out independently of the builders.
struct Row {
    const char* label;
    const char* layout; // group 0 of the full member
    const char* vertex;
    bool instanced;
    const char* fragment;
    std::vector<Target> targets;
    PrimitiveTopology topology;
    bool depth_write;
    CompareFunction compare;
    bool bias;
    bool follows_scene_samples;
};

constexpr TextureFormat SURFACE = TextureFormat::bgra8_unorm_srgb;
constexpr auto TRI = PrimitiveTopology::triangle_list;
constexpr auto LINE = PrimitiveTopology::line_list;
constexpr auto LE = CompareFunction::less_equal;
const char* const CAM = "native renderer camera layout";
const char* const SHA = "native shadow scene-state layout";

const std::vector<Row>& expected_rows() {
    static const std::vector<Row> rows = {
        {"native renderer overlay pipeline",
         CAM,
         "vs_main",
         false,
         "fs_main",
         {{SURFACE, Blend::replace}},
         LINE,
         false,
         CompareFunction::always,
         false,
         true},
        {"native renderer cube pipeline",
         CAM,
         "vs_main",
         false,
         "fs_main",
         {{SURFACE, Blend::replace}},
         TRI,
         true,
         LE,
         false,
         true},
        {"native renderer transparent pipeline",
         CAM,
         "vs_main",
         false,
         "fs_main",
         {{SURFACE, Blend::replace}},
         TRI,
         true,
         LE,
         false,
         true},
        {"native renderer crease-edge pipeline",
         CAM,
         "vs_main",
         false,
         "fs_edge",
         {{SURFACE, Blend::alpha}},
         LINE,
         false,
         LE,
         false,
         true},
        {"native entity-id pipeline",
         CAM,
         "vs_main",
         false,
         "fs_pick",
         {{TextureFormat::r32_uint, Blend::none}},
         TRI,
         true,
         LE,
         false,
         false},
        {"native directional shadow pipeline",
         SHA,
         "vs_shadow",
         false,
         "fs_shadow",
         {},
         TRI,
         true,
         LE,
         true,
         false},
        {"native instanced directional shadow pipeline",
         SHA,
         "vs_instanced_shadow",
         true,
         "fs_shadow",
         {},
         TRI,
         true,
         LE,
         true,
         false},
        {"native SSAO geometry pipeline",
         SHA,
         "vs_main",
         false,
         "fs_ao_geometry",
         {{TextureFormat::rgba32_float, Blend::none}},
         TRI,
         true,
         LE,
         false,
         false},
        {"native instanced SSAO geometry pipeline",
         SHA,
         "vs_instanced",
         true,
         "fs_ao_geometry",
         {{TextureFormat::rgba32_float, Blend::none}},
         TRI,
         true,
         LE,
         false,
         false},
        {"native renderer instanced pipeline",
         CAM,
         "vs_instanced",
         true,
         "fs_main",
         {{SURFACE, Blend::replace}},
         TRI,
         true,
         LE,
         false,
         true},
        {"native renderer instanced transparent pipeline",
         CAM,
         "vs_instanced",
         true,
         "fs_main",
         {{SURFACE, Blend::replace}},
         TRI,
         true,
         LE,
         false,
         true},
        {"native renderer instanced crease-edge pipeline",
         CAM,
         "vs_instanced",
         true,
         "fs_edge",
         {{SURFACE, Blend::alpha}},
         LINE,
         false,
         LE,
         false,
         true},
        {"native renderer instanced entity-id pipeline",
         CAM,
         "vs_instanced",
         true,
         "fs_pick",
         {{TextureFormat::r32_uint, Blend::none}},
         TRI,
         true,
         LE,
         false,
         false},
        {"native OIT flat pipeline",
         CAM,
         "vs_main",
         false,
         "fs_oit",
         {{TextureFormat::rgba16_float, Blend::additive},
          {TextureFormat::r16_float, Blend::revealage}},
         TRI,
         false,
         CompareFunction::less,
         false,
         false},
        {"native OIT instanced pipeline",
         CAM,
         "vs_instanced",
         true,
         "fs_oit",
         {{TextureFormat::rgba16_float, Blend::additive},
          {TextureFormat::r16_float, Blend::revealage}},
         TRI,
         false,
         CompareFunction::less,
         false,
         false},
        {"native same-frame occluders",
         SHA,
         "vs_main",
         false,
         "fs_shadow",
         {},
         TRI,
         true,
         LE,
         true,
         false},
    };
    return rows;
}

g::VertexBufferLayout layout_of(std::uint64_t stride, g::VertexStepMode step,
                                std::vector<g::VertexAttribute> attributes) {
    return {stride, step, std::move(attributes)};
}

const g::VertexBufferLayout FULL = layout_of(24, g::VertexStepMode::vertex,
                                             {{VertexFormat::float32x3, 0, 0},
                                              {VertexFormat::unorm8x4, 12, 1},
                                              {VertexFormat::snorm8x4, 16, 3},
                                              {VertexFormat::uint32, 20, 2}});
const g::VertexBufferLayout COMPACT = layout_of(20, g::VertexStepMode::vertex,
                                                {{VertexFormat::uint16x4, 0, 0},
                                                 {VertexFormat::unorm8x4, 8, 1},
                                                 {VertexFormat::snorm8x4, 12, 3},
                                                 {VertexFormat::uint32, 16, 2}});
const g::VertexBufferLayout DICTIONARY = layout_of(16, g::VertexStepMode::vertex,
                                                   {{VertexFormat::uint32, 0, 0},
                                                    {VertexFormat::unorm8x4, 4, 1},
                                                    {VertexFormat::snorm8x4, 8, 3},
                                                    {VertexFormat::uint32, 12, 2}});
const g::VertexBufferLayout INSTANCE = layout_of(100, g::VertexStepMode::instance,
                                                 {{VertexFormat::float32x4, 0, 4},
                                                  {VertexFormat::float32x4, 16, 5},
                                                  {VertexFormat::float32x4, 32, 6},
                                                  {VertexFormat::float32x4, 48, 7},
                                                  {VertexFormat::float32x4, 64, 8},
                                                  {VertexFormat::uint32, 80, 9},
                                                  {VertexFormat::float32x4, 84, 10}});

TEST(NativePipelines, EverySetOfTheTableHasItsStatesInAllThreeLayouts) {
    FakeDevice fake;
    Program p(fake.device, 4);
    auto sets = create_all_sets(fake.device, p.program);
    const auto& journal = fake.journal();

    ASSERT_EQ(g::scene_pipeline_table().size(), expected_rows().size());
    for (std::size_t i = 0; i < expected_rows().size(); ++i) {
        const Row& row = expected_rows()[i];
        SCOPED_TRACE(row.label);
        EXPECT_EQ(g::scene_pipeline_table()[i].label, row.label) << "creation order";
        const auto& set = sets.at(row.label);
        const std::string vertex = row.vertex;
        const std::string suffix = vertex == "vs_main" ? "" : vertex.substr(2);
        const std::pair<g::RenderPipeline, std::string> members[] = {
            {set.full, vertex},
            {set.compact, "vs_compact" + suffix},
            {set.dictionary, "vs_dictionary" + suffix},
        };
        const g::VertexBufferLayout* buffer0[] = {&FULL, &COMPACT, &DICTIONARY};
        for (int m = 0; m < 3; ++m) {
            const auto& d = desc_of(journal, members[m].first);
            EXPECT_EQ(d.label, row.label);
            EXPECT_EQ(d.vertex.entry_point, members[m].second);
            ASSERT_EQ(d.vertex.buffers.size(), row.instanced ? 2u : 1u);
            EXPECT_EQ(d.vertex.buffers[0], *buffer0[m]);
            if (row.instanced) {
                EXPECT_EQ(d.vertex.buffers[1], INSTANCE) << "carried unchanged";
            }
            EXPECT_EQ(layout_label(journal, d.layout, 0), row.layout);
            if (m > 0) {
                EXPECT_EQ(journal.pipeline_layout(d.layout)->desc.label,
                          "native compact pipeline layout");
                EXPECT_EQ(layout_label(journal, d.layout, 1), "native compact position layout");
            }
            ASSERT_TRUE(d.fragment);
            EXPECT_EQ(d.fragment->entry_point, row.fragment);
            ASSERT_EQ(d.fragment->targets.size(), row.targets.size());
            for (std::size_t t = 0; t < row.targets.size(); ++t) {
                const auto& target = d.fragment->targets[t];
                EXPECT_EQ(target.format, row.targets[t].format);
                if (row.targets[t].blend == Blend::none) {
                    EXPECT_FALSE(target.blend);
                } else {
                    EXPECT_EQ(target.blend, blend_of(row.targets[t].blend));
                }
                EXPECT_EQ(target.write_mask, g::ColorWrites(g::ColorWrite::all));
            }
            EXPECT_EQ(d.primitive.topology, row.topology);
            EXPECT_EQ(d.primitive.front_face, g::FrontFace::ccw);
            EXPECT_EQ(d.primitive.cull_mode, g::CullMode::none);
            EXPECT_FALSE(d.primitive.strip_index_format);
            ASSERT_TRUE(d.depth_stencil);
            EXPECT_EQ(d.depth_stencil->format, TextureFormat::depth32_float);
            EXPECT_EQ(d.depth_stencil->depth_write_enabled, row.depth_write);
            EXPECT_EQ(d.depth_stencil->depth_compare, row.compare);
            EXPECT_EQ(d.depth_stencil->stencil_front, g::StencilFaceState{});
            EXPECT_EQ(d.depth_stencil->stencil_back, g::StencilFaceState{});
            EXPECT_EQ(d.depth_stencil->stencil_read_mask, 0u);
            EXPECT_EQ(d.depth_stencil->stencil_write_mask, 0u);
            const g::DepthBiasState bias =
                row.bias ? g::DepthBiasState{2, 2.0f, 0.0f} : g::DepthBiasState{};
            EXPECT_EQ(d.depth_stencil->bias, bias);
            EXPECT_EQ(d.multisample.count, row.follows_scene_samples ? 4u : 1u);
            EXPECT_EQ(d.multisample.mask, 0xFFFFFFFFu);
            EXPECT_FALSE(d.multisample.alpha_to_coverage_enabled);
        }
    }
}

TEST(NativePipelines, AtEightSceneSamplesThePassesOfTheirOwnTargetsStaySingleSampled) {
    FakeDevice fake;
    Program p(fake.device, 8);
    auto sets = create_all_sets(fake.device, p.program);
    const std::set<std::string> single = {
        "native entity-id pipeline",          "native renderer instanced entity-id pipeline",
        "native directional shadow pipeline", "native instanced directional shadow pipeline",
        "native SSAO geometry pipeline",      "native instanced SSAO geometry pipeline",
        "native OIT flat pipeline",           "native OIT instanced pipeline",
        "native same-frame occluders",
    };
    for (const auto& [label, set] : sets) {
        for (g::RenderPipeline member : {set.full, set.compact, set.dictionary})
            EXPECT_EQ(desc_of(fake.journal(), member).multisample.count,
                      single.contains(label) ? 1u : 8u)
                << label;
    }
}

TEST(NativePipelines, AShadowSetsMembersUseTheShadowSceneStateLayout) {
    FakeDevice fake;
    Program p(fake.device, 1);
    const auto* spec = g::pipeline_set_spec("native directional shadow pipeline");
    ASSERT_NE(spec, nullptr);
    auto set = g::create_pipeline_set(fake.device, p.program, *spec);
    const auto& journal = fake.journal();
    const auto& compact = desc_of(journal, set.compact);
    const auto& dictionary = desc_of(journal, set.dictionary);
    EXPECT_EQ(compact.vertex.entry_point, "vs_compact_shadow");
    EXPECT_EQ(dictionary.vertex.entry_point, "vs_dictionary_shadow");
    for (const auto* d : {&compact, &dictionary}) {
        EXPECT_EQ(layout_label(journal, d->layout, 0), "native shadow scene-state layout");
        EXPECT_EQ(layout_label(journal, d->layout, 1), "native compact position layout");
    }
    // Each set gets a compact pipeline layout of its own, shared by its two members.
    EXPECT_EQ(compact.layout, dictionary.layout);
    auto second = g::create_pipeline_set(fake.device, p.program, *spec);
    EXPECT_NE(desc_of(journal, second.compact).layout, compact.layout);
}

TEST(NativePipelines, TheOitOverlayLinesHaveNoDepthAndNoCompactMembers) {
    FakeDevice fake;
    Program p(fake.device, 4);
    const std::size_t before = fake.journal().render_pipelines.size();
    g::RenderPipeline lines = g::create_oit_overlay_lines(fake.device, p.program);
    const auto& journal = fake.journal();
    EXPECT_EQ(journal.render_pipelines.size(), before + 1);
    const auto& d = desc_of(journal, lines);
    EXPECT_EQ(d.label, "native OIT overlay lines");
    EXPECT_EQ(journal.pipeline_layout(d.layout)->desc.label, "native renderer pipeline layout");
    EXPECT_EQ(d.vertex.entry_point, "vs_main");
    ASSERT_EQ(d.vertex.buffers.size(), 1u);
    EXPECT_EQ(d.vertex.buffers[0], FULL);
    ASSERT_TRUE(d.fragment);
    EXPECT_EQ(d.fragment->entry_point, "fs_main");
    ASSERT_EQ(d.fragment->targets.size(), 1u);
    EXPECT_EQ(d.fragment->targets[0].format, SURFACE);
    EXPECT_EQ(d.fragment->targets[0].blend, blend_of(Blend::replace));
    EXPECT_EQ(d.primitive.topology, LINE);
    EXPECT_FALSE(d.depth_stencil);
    EXPECT_EQ(d.multisample.count, 1u);
}

TEST(NativePipelines, ARebuiltSetHasOneTargetAndLessOrEqualDepthWithoutBias) {
    FakeDevice fake;
    Program p(fake.device, 4);
    g::ScenePipelineParams params{.label = "live instance edges",
                                  .vertex_entry = "vs_instanced",
                                  .fragment_entry = "fs_edge",
                                  .buffers = {g::full_vertex_layout(), g::instance_layout()},
                                  .blend = g::alpha_blend(),
                                  .sample_count = 4,
                                  .color_format = SURFACE,
                                  .topology = LINE,
                                  .depth_write = false};
    auto set =
        g::create_scene_pipeline(fake.device, p.program.pipeline_layout, p.program.module, params);
    const auto& journal = fake.journal();
    const auto& compact = desc_of(journal, set.compact);
    EXPECT_EQ(compact.label, "live instance edges");
    EXPECT_EQ(compact.vertex.entry_point, "vs_compact_instanced");
    EXPECT_EQ(compact.vertex.buffers.at(1), INSTANCE);
    EXPECT_EQ(desc_of(journal, set.dictionary).vertex.entry_point, "vs_dictionary_instanced");
    for (g::RenderPipeline member : {set.full, set.compact, set.dictionary}) {
        const auto& d = desc_of(journal, member);
        ASSERT_TRUE(d.depth_stencil);
        EXPECT_FALSE(d.depth_stencil->depth_write_enabled);
        EXPECT_EQ(d.depth_stencil->depth_compare, LE);
        EXPECT_EQ(d.depth_stencil->bias, g::DepthBiasState{});
        EXPECT_EQ(d.multisample.count, 4u);
        ASSERT_EQ(d.fragment->targets.size(), 1u);
        EXPECT_EQ(d.fragment->targets[0].blend, blend_of(Blend::alpha));
        EXPECT_EQ(layout_label(journal, d.layout, 0), "native renderer camera layout");
    }
}

TEST(NativePipelines, TheSceneShaderModuleCarriesEveryEntryPointThePipelinesName) {
    FakeDevice fake;
    g::create_scene_shader_module(fake.device);
    const auto& modules = fake.journal().shader_modules;
    ASSERT_EQ(modules.size(), 1u);
    EXPECT_EQ(modules[0].desc.label, "../native_renderer.wgsl");
    std::set<std::string> names;
    for (const auto& e : modules[0].desc.entry_points) names.insert(e.name);
    std::set<std::string> named;
    for (const auto& spec : g::scene_pipeline_table()) {
        const std::string v(spec.vertex_entry);
        named.insert(v);
        named.insert(*g::compact_entry_point(v));
        named.insert(*g::dictionary_entry_point(v));
        named.insert(std::string(spec.fragment_entry));
    }
    for (const auto& name : named) EXPECT_TRUE(names.contains(name)) << name;
    EXPECT_FALSE(g::compact_entry_point("vs_compact"));
    EXPECT_FALSE(scene_shader_words("vs_missing"));
}

} // namespace
} // namespace quovix::native_renderer
