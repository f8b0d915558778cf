/*
 * Builds the scene's render pipelines, most of them from one table of fixed states.
 * pipeline_set_spec finds a row by its label, pipeline_set_descriptor joins it with the program's
 * module, layouts, surface format and sample count, and create_vertex_pipelines makes three
 * pipelines of the result, one for each encoding of the vertices. The three differ in vertex
 * buffer 0, the vertex entry point and the pipeline layout. The OIT overlay lines stand apart:
 * they have no depth state and exist for the full vertex layout alone.
 */
#include "viewer/native_renderer/device/pipelines.hpp"

#include "viewer/native_renderer/scene/scene_shader.hpp"
#include "viewer/native_renderer/device/targets.hpp"

#include <algorithm>
#include <array>
#include <cassert>

namespace quovix::native_renderer::gpu {

namespace {

constexpr PrimitiveTopology LINES = PrimitiveTopology::line_list;
constexpr PrimitiveTopology TRIANGLES = PrimitiveTopology::triangle_list;
// Lets geometry drawn again at an already stored depth pass. The OIT rows use a strict less
// instead, and the overlay row ignores depth.
constexpr CompareFunction LESS_EQUAL = CompareFunction::less_equal;

constexpr auto PIPELINE = SceneLayout::pipeline;
// Not for shadow maps alone: the SSAO geometry and occluder rows use this pipeline layout too.
constexpr auto SHADOW = SceneLayout::shadow;
constexpr auto FULL = SceneBuffers::full;
constexpr auto INSTANCED = SceneBuffers::full_and_instance;
// SCENE rows take the program's sample count and must match the multisampled targets. The SINGLE
// rows (entity id, shadow, SSAO geometry, OIT and occluders) stay at one sample whatever the
// antialiasing setting.
constexpr auto SCENE = SceneSamples::scene;
constexpr auto SINGLE = SceneSamples::single;

// Transparent geometry without weighted blended transparency is drawn with screen-door coverage
// in fs_main, so the transparent sets have the opaque sets' states.
constexpr PipelineSetSpec TABLE[] = {
    {"native renderer overlay pipeline", PIPELINE, "vs_main", FULL, "fs_main",
     SceneTargets::surface_replace, LINES, false, CompareFunction::always, false, SCENE},
    {"native renderer cube pipeline", PIPELINE, "vs_main", FULL, "fs_main",
     SceneTargets::surface_replace, TRIANGLES, true, LESS_EQUAL, false, SCENE},
    {"native renderer transparent pipeline", PIPELINE, "vs_main", FULL, "fs_main",
     SceneTargets::surface_replace, TRIANGLES, true, LESS_EQUAL, false, SCENE},
    {"native renderer crease-edge pipeline", PIPELINE, "vs_main", FULL, "fs_edge",
     SceneTargets::surface_alpha, LINES, false, LESS_EQUAL, false, SCENE},
    {"native entity-id pipeline", PIPELINE, "vs_main", FULL, "fs_pick", SceneTargets::entity_id,
     TRIANGLES, true, LESS_EQUAL, false, SINGLE},
    {"native directional shadow pipeline", SHADOW, "vs_shadow", FULL, "fs_shadow",
     SceneTargets::none, TRIANGLES, true, LESS_EQUAL, true, SINGLE},
    {"native instanced directional shadow pipeline", SHADOW, "vs_instanced_shadow", INSTANCED,
     "fs_shadow", SceneTargets::none, TRIANGLES, true, LESS_EQUAL, true, SINGLE},
    {"native SSAO geometry pipeline", SHADOW, "vs_main", FULL, "fs_ao_geometry", SceneTargets::ssao,
     TRIANGLES, true, LESS_EQUAL, false, SINGLE},
    {"native instanced SSAO geometry pipeline", SHADOW, "vs_instanced", INSTANCED, "fs_ao_geometry",
     SceneTargets::ssao, TRIANGLES, true, LESS_EQUAL, false, SINGLE},
    {"native renderer instanced pipeline", PIPELINE, "vs_instanced", INSTANCED, "fs_main",
     SceneTargets::surface_replace, TRIANGLES, true, LESS_EQUAL, false, SCENE},
    {"native renderer instanced transparent pipeline", PIPELINE, "vs_instanced", INSTANCED,
     "fs_main", SceneTargets::surface_replace, TRIANGLES, true, LESS_EQUAL, false, SCENE},
    {"native renderer instanced crease-edge pipeline", PIPELINE, "vs_instanced", INSTANCED,
     "fs_edge", SceneTargets::surface_alpha, LINES, false, LESS_EQUAL, false, SCENE},
    {"native renderer instanced entity-id pipeline", PIPELINE, "vs_instanced", INSTANCED, "fs_pick",
     SceneTargets::entity_id, TRIANGLES, true, LESS_EQUAL, false, SINGLE},
    {"native OIT flat pipeline", PIPELINE, "vs_main", FULL, "fs_oit", SceneTargets::oit, TRIANGLES,
     false, CompareFunction::less, false, SINGLE},
    {"native OIT instanced pipeline", PIPELINE, "vs_instanced", INSTANCED, "fs_oit",
     SceneTargets::oit, TRIANGLES, false, CompareFunction::less, false, SINGLE},
    {"native same-frame occluders", SHADOW, "vs_main", FULL, "fs_shadow", SceneTargets::none,
     TRIANGLES, true, LESS_EQUAL, true, SINGLE},
};

// One vertex stage under its three entry names, one for each encoding of vertex buffer 0.
struct EntryMap {
    std::string_view full;
    std::string_view compact;
    std::string_view dictionary;
};
// Every vertex entry used in TABLE needs a row here, or create_vertex_pipelines finds no
// counterparts for it. Fragment entries are not mapped, because the three encodings share them.
constexpr EntryMap ENTRY_POINTS[] = {
    {"vs_main", "vs_compact", "vs_dictionary"},
    {"vs_instanced", "vs_compact_instanced", "vs_dictionary_instanced"},
    {"vs_shadow", "vs_compact_shadow", "vs_dictionary_shadow"},
    {"vs_instanced_shadow", "vs_compact_instanced_shadow", "vs_dictionary_instanced_shadow"},
};

// Only the full name is matched, and exactly: "vs_compact" gives null. The pointer leads into a
// static array and stays valid.
const EntryMap* entry_map(std::string_view full) {
    auto it = std::ranges::find(ENTRY_POINTS, full, &EntryMap::full);
    return it == std::end(ENTRY_POINTS) ? nullptr : &*it;
}

// Colour, entity id and normal after the position, as every layout has them.
VertexBufferLayout per_vertex(std::uint64_t stride, VertexFormat position, std::uint64_t color) {
    // `color` is the offset just after the position; the normal lies 4 bytes and the entity id 8
    // bytes further on, so the stride must be at least `color` + 12. Shader locations do not
    // follow the byte order: the normal is location 3 and the id, stored after it, location 2.
    return VertexBufferLayout{.array_stride = stride,
                              .step_mode = VertexStepMode::vertex,
                              .attributes = {{position, 0, 0},
                                             {VertexFormat::unorm8x4, color, 1},
                                             {VertexFormat::snorm8x4, color + 4, 3},
                                             {VertexFormat::uint32, color + 8, 2}}};
}

// Everything but the topology, culling included, keeps the GPU layer's default.
PrimitiveState primitive(PrimitiveTopology topology) {
    PrimitiveState state;
    state.topology = topology;
    return state;
}

MultisampleState samples(std::uint32_t count) {
    MultisampleState state;
    state.count = count;
    return state;
}

DepthStencilState depth_state(bool write, CompareFunction compare, bool bias) {
    DepthStencilState state;
    state.format = TextureFormat::depth32_float;
    state.depth_write_enabled = write;
    state.depth_compare = compare;
    // Raises the written depth by a constant and by an amount that grows with the surface's slope,
    // so that a surface does not shadow itself through rounding. A clamp of 0 sets no upper limit.
    if (bias) state.bias = DepthBiasState{.constant = 2, .slope_scale = 2.0f, .clamp = 0.0f};
    return state;
}

// The position in the list is the fragment output's location, so the pass must attach its targets
// in the same order and formats. `surface` matters only to the two surface cases; the other
// formats are fixed here.
std::vector<ColorTargetState> color_targets(SceneTargets targets, TextureFormat surface) {
    switch (targets) {
    case SceneTargets::surface_replace:
        return {{surface, replace_blend(), ColorWrite::all}};
    case SceneTargets::surface_alpha:
        return {{surface, alpha_blend(), ColorWrite::all}};
    case SceneTargets::entity_id:
        // Integer formats cannot be blended, and a mixed id would name no entity, so the nearest
        // fragment's id replaces what was there.
        return {{TextureFormat::r32_uint, std::nullopt, ColorWrite::all}};
    case SceneTargets::ssao:
        return {{TextureFormat::rgba32_float, std::nullopt, ColorWrite::all}};
    case SceneTargets::oit:
        // Output 0 sums the weighted colours and output 1 multiplies up what still shows through.
        // Both blends give the same result in any draw order, up to rounding.
        return {{TextureFormat::rgba16_float, additive_blend(), ColorWrite::all},
                {TextureFormat::r16_float, revealage_blend(), ColorWrite::all}};
    case SceneTargets::none:
        return {};
    }
    // Reached only by a value outside the enumerators; it keeps every path returning a list.
    return {};
}

} // namespace

// Three floats take 12 bytes, so the colour starts at 12 and the vertex ends at 12 + 12 = 24.
VertexBufferLayout full_vertex_layout() {
    return per_vertex(24, VertexFormat::float32x3, 12);
}

// The position is four unsigned 16-bit integers in 8 bytes, which the compact vertex entries
// receive as integers and must turn into coordinates. The vertex takes 8 + 12 = 20 bytes.
VertexBufferLayout compact_vertex_layout() {
    return per_vertex(20, VertexFormat::uint16x4, 8);
}

// The position is a single unsigned 32-bit integer, so the vertex takes 4 + 12 = 16 bytes, a third
// less than the full layout.
VertexBufferLayout dictionary_vertex_layout() {
    return per_vertex(16, VertexFormat::uint32, 4);
}

// Locations 4 to 10 continue after the per-vertex 0 to 3, so both buffers can be bound at once.
// The last vector starts at 84, straight after the 4-byte integer at 80, and ends at 100: the
// instance record must be tightly packed, without padding to 16 bytes.
VertexBufferLayout instance_layout() {
    return VertexBufferLayout{.array_stride = 100,
                              .step_mode = VertexStepMode::instance,
                              .attributes = {{VertexFormat::float32x4, 0, 4},
                                             {VertexFormat::float32x4, 16, 5},
                                             {VertexFormat::float32x4, 32, 6},
                                             {VertexFormat::float32x4, 48, 7},
                                             {VertexFormat::float32x4, 64, 8},
                                             {VertexFormat::uint32, 80, 9},
                                             {VertexFormat::float32x4, 84, 10}}};
}

// Source times one plus destination times zero: the same result as no blending.
BlendState replace_blend() {
    const BlendComponent c{BlendFactor::one, BlendFactor::zero, BlendOperation::add};
    return {c, c};
}

BlendState alpha_blend() {
    return {{BlendFactor::src_alpha, BlendFactor::one_minus_src_alpha, BlendOperation::add},
            {BlendFactor::one, BlendFactor::one_minus_src_alpha, BlendOperation::add}};
}

BlendState additive_blend() {
    const BlendComponent c{BlendFactor::one, BlendFactor::one, BlendOperation::add};
    return {c, c};
}

// Each fragment scales the stored value by one minus its output and adds nothing. Starting from 1,
// outputs of 0.5 and 0.2 leave 0.5 * 0.8 = 0.4 in either order. The target has to be cleared to 1,
// since from 0 it could never change.
BlendState revealage_blend() {
    const BlendComponent c{BlendFactor::zero, BlendFactor::one_minus_src, BlendOperation::add};
    return {c, c};
}

// Gives no value for a name that is not a full-layout entry, one that is already compact included.
std::optional<std::string> compact_entry_point(std::string_view full) {
    const EntryMap* m = entry_map(full);
    if (m == nullptr) return std::nullopt;
    return std::string(m->compact);
}

std::optional<std::string> dictionary_entry_point(std::string_view full) {
    const EntryMap* m = entry_map(full);
    if (m == nullptr) return std::nullopt;
    return std::string(m->dictionary);
}

// `full` must name a full-layout vertex entry and carry the full vertex layout in buffer 0. Its
// other states, such as blending, depth and sample count, are copied to the two further pipelines,
// so the three draw alike and differ only in how vertices are read.
VertexPipelines create_vertex_pipelines(Device& device, const RenderPipelineDesc& full) {
    VertexPipelines set;
    set.full = device.create_render_pipeline(full);

    const EntryMap* entries = entry_map(full.vertex.entry_point);
    assert(entries != nullptr && "create_vertex_pipelines takes a full-layout entry point");
    // Group 0 is read back from the finished full pipeline, which is why that one is created
    // first; the same group 0 bindings then fit all three. Group 1 adds the position data of the
    // compact encodings. Any further group of the full layout is not carried over.
    BindGroupLayout group0 = device.bind_group_layout(set.full, 0);
    BindGroupLayout positions = create_compact_position_layout(device);
    PipelineLayout layout = device.create_pipeline_layout(
        PipelineLayoutDesc{.label = std::string(COMPACT_PIPELINE_LAYOUT_LABEL),
                           .bind_group_layouts = {group0, positions}});

    // Works on a copy of the descriptor and exchanges only buffer 0, so an instance buffer keeps
    // its slot 1 and its locations.
    auto member = [&](VertexBufferLayout buffer0, std::string_view entry) {
        RenderPipelineDesc desc = full;
        desc.layout = layout;
        if (desc.vertex.buffers.empty())
            desc.vertex.buffers.push_back(std::move(buffer0));
        else
            desc.vertex.buffers.front() = std::move(buffer0);
        // An unknown entry point is a caller's mistake; it reaches the layer unchanged, which
        // reports it as a validation error.
        desc.vertex.entry_point = std::string(entry);
        return device.create_render_pipeline(desc);
    };
    set.compact = member(compact_vertex_layout(),
                         entries ? entries->compact : std::string_view(full.vertex.entry_point));
    set.dictionary =
        member(dictionary_vertex_layout(),
               entries ? entries->dictionary : std::string_view(full.vertex.entry_point));

    // The pipelines keep what they were built with; these handles are only ours.
    device.destroy(layout);
    device.destroy(positions);
    return set;
}

// For pipelines whose states come from the caller and not from the table. Depth is always tested
// with less-equal and without bias, and there is a single colour target. The parameters go on to
// create_vertex_pipelines, so the vertex entry must be a full-layout name and the first buffer the
// full vertex layout.
VertexPipelines create_scene_pipeline(Device& device, PipelineLayout layout, ShaderModule module,
                                      const ScenePipelineParams& params) {
    RenderPipelineDesc desc;
    desc.label = params.label;
    desc.layout = layout;
    desc.vertex = VertexState{module, params.vertex_entry, params.buffers};
    desc.primitive = primitive(params.topology);
    desc.depth_stencil = depth_state(params.depth_write, LESS_EQUAL, false);
    desc.multisample = samples(params.sample_count);
    desc.fragment = FragmentState{
        module, params.fragment_entry, {{params.color_format, params.blend, ColorWrite::all}}};
    return create_vertex_pipelines(device, desc);
}

std::span<const PipelineSetSpec> scene_pipeline_table() {
    return TABLE;
}

// Returns a pointer into the static table, or null for an unknown label. The first match wins, so
// labels must stay unique.
const PipelineSetSpec* pipeline_set_spec(std::string_view label) {
    auto it = std::ranges::find(TABLE, label, &PipelineSetSpec::label);
    return it == std::end(TABLE) ? nullptr : &*it;
}

// Only describes the full-layout pipeline and creates nothing, so a row's states can be examined
// without a device.
RenderPipelineDesc pipeline_set_descriptor(const SceneProgram& program,
                                           const PipelineSetSpec& spec) {
    RenderPipelineDesc desc;
    desc.label = std::string(spec.label);
    desc.layout =
        spec.layout == SceneLayout::pipeline ? program.pipeline_layout : program.shadow_layout;
    // The order fixes the slots: per-vertex data in 0, which create_vertex_pipelines exchanges for
    // the other encodings, and instance data in 1.
    std::vector<VertexBufferLayout> buffers{full_vertex_layout()};
    if (spec.buffers == SceneBuffers::full_and_instance) buffers.push_back(instance_layout());
    desc.vertex = VertexState{program.module, std::string(spec.vertex_entry), std::move(buffers)};
    desc.primitive = primitive(spec.topology);
    desc.depth_stencil = depth_state(spec.depth_write, spec.depth_compare, spec.depth_bias);
    // The scene's sample count reaches only rows marked for it; passing it to a single-sampled
    // pass would make pipeline and attachments disagree.
    desc.multisample =
        samples(spec.samples == SceneSamples::scene ? program.scene_sample_count : 1);
    desc.fragment = FragmentState{program.module, std::string(spec.fragment_entry),
                                  color_targets(spec.targets, program.surface_format)};
    return desc;
}

VertexPipelines create_pipeline_set(Device& device, const SceneProgram& program,
                                    const PipelineSetSpec& spec) {
    return create_vertex_pipelines(device, pipeline_set_descriptor(program, spec));
}

// The depth state is left unset, so the pipeline fits only a pass without a depth attachment, and
// the lines are not hidden by the model. Like the table's overlay row it uses vs_main and fs_main
// with replacing colour, but at one sample.
RenderPipelineDesc oit_overlay_lines_descriptor(const SceneProgram& program) {
    RenderPipelineDesc desc;
    desc.label = std::string(OIT_OVERLAY_LINES_LABEL);
    desc.layout = program.pipeline_layout;
    desc.vertex = VertexState{program.module, "vs_main", {full_vertex_layout()}};
    desc.primitive = primitive(LINES);
    desc.multisample = samples(1);
    desc.fragment = FragmentState{
        program.module, "fs_main", {{program.surface_format, replace_blend(), ColorWrite::all}}};
    return desc;
}

// Goes straight to the device and not through create_vertex_pipelines, so its vertices must be in
// the full layout.
RenderPipeline create_oit_overlay_lines(Device& device, const SceneProgram& program) {
    return device.create_render_pipeline(oit_overlay_lines_descriptor(program));
}

// Puts all SPIR-V modules of the scene program into one shader module, so that every pipeline here
// can name its vertex and fragment entries from the same handle.
ShaderModule create_scene_shader_module(Device& device) {
    ShaderModuleDesc desc{.label = std::string(SCENE_SHADER_LABEL), .spirv = {}};
    for (const SpirvModule& m : scene_shader_modules()) desc.spirv.push_back(m.words);
    return device.create_shader_module(desc);
}

} // namespace quovix::native_renderer::gpu
