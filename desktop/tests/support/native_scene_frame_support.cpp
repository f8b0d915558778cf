/*
 * Draws small made-up scenes with the renderer's own pipelines on a Vulkan device and reads
 * targets back as images, so that tests can look at single texels. Rig::open comes first and
 * builds the layouts, the shader module and the pipeline sets, kept by label. The vertex makers
 * and camera functions give plain data; the upload calls turn vertices into a Draw, and
 * Rig::instance adds instances to one. Rig::render takes these through shadow, SSAO geometry,
 * colour, transparency and entity-id passes in one submission, and Rig::messages gathers what
 * validation and the device reported.
 */
#include "native_scene_frame_support.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace quovix::native_renderer::frame_test {

namespace {

template <class T>
std::span<const std::byte> bytes_of(const std::vector<T>& values) {
    return std::as_bytes(std::span(values));
}

std::array<float, 3> cross(std::array<float, 3> a, std::array<float, 3> b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
std::array<float, 3> unit(std::array<float, 3> a) {
    float l = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    return {a[0] / l, a[1] / l, a[2] / l};
}

// What both cameras share. view_proj is left for the caller to set, and the shadow matrix stays
// the identity until enable_shadows replaces it.
CameraUniform base_camera() {
    CameraUniform c;
    c.inv_view_proj = IDENTITY_MAT4;
    c.selection = {0, 0, 0, 1}; // orthographic
    c.light = {0.0f, 0.0f, 1.0f, 1.0f};
    c.lighting = {0.34f, 0.66f, 0.25f, 1.0f};
    c.shadow_view_proj = IDENTITY_MAT4;
    c.eye = {SIZE / 2.0f, SIZE / 2.0f, 100.0f, 1.0f};
    c.viewport = {0.0f, 0.0f, float(SIZE), float(SIZE)};
    c.oit = {1.0f, 100.0f, 1.0f, 0.0f};
    return c;
}

// Column by column: x and y in 0..SIZE go to -1..1, one world unit to a texel, and depth is 0.5 -
// 0.01 z. Height 0 gives 0.5, height 50 gives 0 and -50 gives 1, so higher surfaces are nearer and
// geometry outside that range is clipped.
Mat4 top_down_matrix() {
    const float s = 2.0f / SIZE;
    return {s, 0, 0, 0, 0, s, 0, 0, 0, 0, -0.01f, 0, -1, -1, 0.5f, 1};
}

g::Texture make_texture(g::Device& device, const char* label, g::TextureFormat format,
                        g::TextureUsages usage, std::uint32_t size = SIZE) {
    return device.create_texture(
        g::TextureDesc{.label = label, .size = {size, size, 1}, .format = format, .usage = usage});
}

} // namespace

std::vector<FullVertex> rect(int x0, int y0, int x1, int y1, float z, Rgba color,
                             std::uint32_t entity) {
    auto v = [&](int x, int y) {
        // y is turned over: row 0 becomes world y SIZE, the +1 edge of top_down_matrix, and row
        // SIZE becomes 0. The subtraction is in floats, so a y beyond SIZE goes negative rather
        // than wrapping.
        return FullVertex{{float(x), float(SIZE) - float(y), z},
                          {color[0], color[1], color[2], color[3]},
                          {0, 0, 127, 0},
                          entity};
    };
    // Two triangles that share the diagonal from (x0, y0) to (x1, y1), written out as six vertices
    // because a Draw is drawn without an index buffer.
    return {v(x0, y0), v(x0, y1), v(x1, y1), v(x0, y0), v(x1, y1), v(x1, y0)};
}

std::vector<FullVertex> box(std::array<float, 3> lo, std::array<float, 3> hi, Rgba color,
                            std::uint32_t entity) {
    std::vector<FullVertex> out;
    // Each face: its axis and side, its normal along the axis (pipelines cull no faces).
    for (int axis = 0; axis < 3; ++axis) {
        for (int side = 0; side < 2; ++side) {
            const int u = (axis + 1) % 3;
            const int w = (axis + 2) % 3;
            std::array<std::array<float, 3>, 4> quad;
            const float fixed = side ? hi[axis] : lo[axis];
            // Read together, us and ws go round the face: (lo, lo), (hi, lo), (hi, hi), (lo, hi).
            // The triangles 0 1 2 and 0 2 3 below need that order; a crossed one would not cover
            // the face.
            const float us[4] = {lo[u], hi[u], hi[u], lo[u]};
            const float ws[4] = {lo[w], lo[w], hi[w], hi[w]};
            for (int k = 0; k < 4; ++k) {
                quad[k][axis] = fixed;
                quad[k][u] = us[k];
                quad[k][w] = ws[k];
            }
            std::int8_t n[4] = {0, 0, 0, 0};
            n[axis] = side ? 127 : -127;
            // Both sides use the same order, so seen from outside their windings are opposite;
            // with culling on, one face of each pair would vanish.
            for (int k : {0, 1, 2, 0, 2, 3}) {
                out.push_back(FullVertex{{quad[k][0], quad[k][1], quad[k][2]},
                                         {color[0], color[1], color[2], color[3]},
                                         {n[0], n[1], n[2], 0},
                                         entity});
            }
        }
    }
    return out;
}

CameraUniform top_down_camera() {
    CameraUniform c = base_camera();
    c.view_proj = top_down_matrix();
    return c;
}

CameraUniform oblique_camera() {
    CameraUniform c = base_camera();
    const std::array<float, 3> centre = {SIZE / 2.0f, SIZE / 2.0f, 0.0f};
    const auto d = unit({0.6f, -0.8f, 1.0f}); // toward the eye
    const std::array<float, 3> f = {-d[0], -d[1], -d[2]};
    // World z serves as the up hint, giving r = (0.8, 0.6, 0). r and f are perpendicular and of
    // length 1, so u needs no scaling.
    const auto r = unit(cross(f, {0.0f, 0.0f, 1.0f}));
    const auto u = cross(r, f);
    const float s = 2.0f / SIZE;
    // Rows: x = s r.(p - c), y = s u.(p - c), z = 0.5 - 0.005 d.(p - c).
    const float rows[3][4] = {
        {s * r[0], s * r[1], s * r[2], -s * (r[0] * centre[0] + r[1] * centre[1])},
        {s * u[0], s * u[1], s * u[2], -s * (u[0] * centre[0] + u[1] * centre[1])},
        {-0.005f * d[0], -0.005f * d[1], -0.005f * d[2],
         0.5f + 0.005f * (d[0] * centre[0] + d[1] * centre[1])},
    };
    // Turns the rows into the column-major matrix, element col * 4 + row. The last row is 0, 0, 0,
    // 1, so w stays 1 and there is no perspective.
    for (int col = 0; col < 4; ++col) {
        for (int row = 0; row < 3; ++row) c.view_proj[col * 4 + row] = rows[row][col];
        c.view_proj[col * 4 + 3] = col == 3 ? 1.0f : 0.0f;
    }
    const auto light = unit({0.3f, -0.5f, 0.8f});
    c.light = {light[0], light[1], light[2], 1.0f};
    // 100 along d from the centre, where the depth row gives 0.5 - 0.005 * 100 = 0: the eye lies
    // on the near plane.
    c.eye = {centre[0] + 100 * d[0], centre[1] + 100 * d[1], 100 * d[2], 1.0f};
    return c;
}

void enable_shadows(CameraUniform& camera) {
    camera.shadow_view_proj = top_down_matrix();
    // Element 8 is the x row of the z column, so a point at height 10 lands 0.6 * 10 = 6 texels
    // further along +x in the map, on the texel of the ground 6 units away. Without this slant a
    // shadow would fall straight down and hide under its caster.
    camera.shadow_view_proj[8] = 0.6f * 2.0f / SIZE; // x shifts with height
    camera.shadow = {1.0f, 1.0f / SIZE, 0.002f, 1.0f};
}

float half_to_float(std::uint16_t h) {
    const std::uint32_t sign = (h >> 15) & 1u;
    const std::uint32_t exponent = (h >> 10) & 0x1Fu;
    const std::uint32_t mantissa = h & 0x3FFu;
    float value;
    // Exponent 0 covers zero and the subnormals, which have no implied leading bit: 0x0001 is
    // 2^-24. Exponent 31 is infinity, or NaN with a mantissa. Otherwise 0x400 adds the implied
    // bit, and 25 is the bias 15 plus the 10 mantissa bits: 0x3C00 gives 1024 * 2^(15 - 25) = 1.
    if (exponent == 0)
        value = std::ldexp(float(mantissa), -24);
    else if (exponent == 31)
        value = mantissa ? NAN : INFINITY;
    else
        value = std::ldexp(float(mantissa | 0x400u), int(exponent) - 25);
    return sign ? -value : value;
}

// Meant for images with 32-bit float channels; a depth image has channel 0 alone. The value goes
// through memcpy since texel bytes need not be aligned for a float.
float float_at(const g::Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t channel) {
    float v;
    std::memcpy(&v, image.texel(x, y).data() + 4 * channel, 4);
    return v;
}

float half_at(const g::Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t channel) {
    std::uint16_t h;
    std::memcpy(&h, image.texel(x, y).data() + 2 * channel, 2);
    return half_to_float(h);
}

std::expected<std::unique_ptr<Rig>, std::string> Rig::open() {
    auto rig = std::make_unique<Rig>();
    if (auto why = rig->lavapipe_.open(); !why.empty()) return std::unexpected(why);
    rig->device_ = rig->lavapipe_.device;
    // Not a failure to open, but it is put among the messages, so a test that expects none does
    // not pass without validation. clear_messages drops it like any other.
    if (!rig->lavapipe_.validation)
        rig->lavapipe_.messages->texts.push_back("the Vulkan validation layer is missing");

    g::Device& d = rig->device_;
    // The order matters: the pipeline layouts are made from these two, and the pipeline sets from
    // the filled-in program.
    rig->camera_layout_ = g::create_camera_layout(d);
    rig->shadow_layout_ = g::create_shadow_scene_state_layout(d);
    rig->program.module = g::create_scene_shader_module(d);
    rig->program.pipeline_layout = g::create_scene_pipeline_layout(d, rig->camera_layout_);
    rig->program.shadow_layout = g::create_shadow_pipeline_layout(d, rig->shadow_layout_);
    rig->program.surface_format = g::TextureFormat::bgra8_unorm_srgb;
    rig->program.scene_sample_count = 1;
    // render looks the sets up by these labels, so a label renamed in the table alone makes
    // sets.at throw there.
    for (const auto& spec : g::scene_pipeline_table())
        rig->sets[std::string(spec.label)] = g::create_pipeline_set(d, rig->program, spec);
    rig->overlay_lines = g::create_oit_overlay_lines(d, rig->program);
    return rig;
}

std::vector<std::string> Rig::messages() const {
    std::vector<std::string> all = lavapipe_.messages->texts;
    for (const auto& e : lavapipe_.sink.uncaptured) all.push_back("uncaptured: " + e.message);
    return all;
}

void Rig::clear_messages() {
    lavapipe_.messages->texts.clear();
    lavapipe_.sink.uncaptured.clear();
}

Draw Rig::upload(const std::vector<FullVertex>& vertices, Draw::Kind kind) {
    Draw draw;
    draw.vertices =
        device_.create_buffer_init("test vertices", g::BufferUsage::vertex, bytes_of(vertices));
    draw.count = std::uint32_t(vertices.size());
    draw.kind = kind;
    return draw;
}

namespace {

// A batch of compact or dictionary vertices with its position table (tag 1 or 2 by layout).
template <class Vertex>
Draw upload_with_rows(g::Device& device, Layout layout, const std::vector<Vertex>& vertices,
                      std::span<const float> rows) {
    Draw draw;
    draw.layout = layout;
    draw.vertices =
        device.create_buffer_init("test vertices", g::BufferUsage::vertex, bytes_of(vertices));
    draw.count = std::uint32_t(vertices.size());
    // Any layout but compact gets tag 2. Nothing ties Vertex to `layout`, so the two callers below
    // must pair them.
    draw.positions = g::position_decode_raw(device, rows, layout == Layout::compact ? 1 : 2);
    return draw;
}

} // namespace

Draw Rig::upload_compact(const std::vector<CompactVertex>& vertices, std::span<const float> rows) {
    return upload_with_rows(device_, Layout::compact, vertices, rows);
}

Draw Rig::upload_dictionary(const std::vector<DictionaryVertex>& vertices,
                            std::span<const float> rows) {
    return upload_with_rows(device_, Layout::dictionary, vertices, rows);
}

void Rig::instance(Draw& draw, const std::vector<InstanceRecord>& instances) {
    // The synchronization checks of validation layer 1.3.239 take an instance-rate buffer's
    // read range from the vertex count, so a short instance buffer seems to read its memory
    // neighbour (a buffer written earlier in the frame). Padding the buffer to one record per
    // vertex keeps that range inside it; only the real instances are drawn.
    std::vector<InstanceRecord> padded = instances;
    // Needs draw.count, so the vertices are uploaded first. 36 vertices and 2 instances give 36
    // records, the last 34 of them value-initialised; 40 instances stay 40.
    if (padded.size() < draw.count) padded.resize(draw.count);
    draw.instances =
        device_.create_buffer_init("test instances", g::BufferUsage::vertex, bytes_of(padded));
    draw.instance_count = std::uint32_t(instances.size());
}

// Each call makes its own targets and its camera and state buffers, while the buffers in `draws`
// are left alive at the end, so one Draw can serve several frames.
Frame Rig::render(const CameraUniform& camera, const std::vector<EntityAppearance>& state,
                  const std::vector<Draw>& draws, g::Color clear) {
    using U = g::TextureUsage;
    using F = g::TextureFormat;
    g::Device& d = device_;
    g::Queue queue = d.queue();

    g::Buffer camera_buffer = g::create_camera_buffer(d);
    queue.write_buffer(camera_buffer, 0, std::as_bytes(std::span(&camera, 1)));
    g::Buffer state_buffer = g::create_state_buffer(d, state.size());
    if (!state.empty()) queue.write_buffer(state_buffer, 0, bytes_of(state));

    // copy_src is what lets read_texture copy a target out; the shadow map also needs
    // texture_binding, because the camera group binds it.
    const g::TextureUsages readable = U::render_attachment | U::copy_src;
    g::Texture shadow = make_texture(d, "test shadow map", F::depth32_float,
                                     readable | g::TextureUsages(U::texture_binding));
    g::Texture ao = make_texture(d, "test SSAO geometry", F::rgba32_float, readable);
    g::Texture ao_depth = make_texture(d, "test SSAO depth", F::depth32_float, readable);
    // One texel that no pass here writes: it fills the camera group's slot for filtered SSAO,
    // while the geometry pass draws into `ao`.
    g::Texture ao_filtered =
        make_texture(d, "test filtered SSAO", F::rgba32_float, U::texture_binding, 1);
    g::Texture color = make_texture(d, "test colour", program.surface_format, readable);
    g::Texture depth = make_texture(d, "test depth", F::depth32_float, readable);
    g::Texture accum = make_texture(d, "test OIT accumulation", F::rgba16_float, readable);
    g::Texture revealage = make_texture(d, "test OIT revealage", F::r16_float, readable);
    g::EntityIdTarget pick = g::create_entity_id_target(d, SIZE, SIZE);
    g::Texture pick_depth = make_texture(d, "test pick depth", F::depth32_float, readable);

    g::TextureView shadow_view = d.create_view(shadow);
    // Made for its sampler; the map drawn to and bound for sampling is `shadow` above.
    g::ShadowMap sampler_source = g::create_shadow_map(d, 1);
    g::TextureView ao_view = d.create_view(ao);
    g::TextureView ao_depth_view = d.create_view(ao_depth);
    g::TextureView ao_filtered_view = d.create_view(ao_filtered);
    g::TextureView color_view = d.create_view(color);
    g::TextureView depth_view = d.create_view(depth);
    g::TextureView accum_view = d.create_view(accum);
    g::TextureView revealage_view = d.create_view(revealage);
    g::TextureView pick_depth_view = d.create_view(pick_depth);

    g::BindGroup camera_group =
        g::create_camera_bind_group(d, camera_layout_, camera_buffer, state_buffer, shadow_view,
                                    sampler_source.sampler, ao_filtered_view);
    // Has no shadow texture in it: a pass cannot draw into a texture that its bind group also
    // samples, so the shadow pass cannot use camera_group.
    g::BindGroup shadow_group =
        g::create_shadow_scene_state_bind_group(d, shadow_layout_, camera_buffer, state_buffer);

    auto member = [](const g::VertexPipelines& set, Layout layout) {
        return layout == Layout::full      ? set.full
               : layout == Layout::compact ? set.compact
                                           : set.dictionary;
    };
    // Draws every batch of the pass with the set for its kind; nothing for the kinds the pass
    // does not draw (null names).
    struct PassSets {
        const char* flat = nullptr;
        const char* instanced = nullptr;
        const char* crease = nullptr;
        const char* instanced_crease = nullptr;
        const char* overlay = nullptr;
    };
    auto draw_all = [&](g::RenderPassEncoder& pass, g::BindGroup group, const PassSets& names) {
        for (const Draw& draw : draws) {
            const bool instanced = bool(draw.instances);
            const char* name = draw.kind == Draw::Kind::overlay ? names.overlay
                               : draw.kind == Draw::Kind::crease
                                   ? (instanced ? names.instanced_crease : names.crease)
                                   : (instanced ? names.instanced : names.flat);
            if (name == nullptr) continue;
            pass.set_pipeline(member(sets.at(name), draw.layout));
            pass.set_bind_group(0, group);
            if (draw.positions) pass.set_bind_group(1, draw.positions->bind_group);
            pass.set_vertex_buffer(0, draw.vertices);
            if (instanced) pass.set_vertex_buffer(1, draw.instances);
            pass.draw(draw.count, instanced ? draw.instance_count : 1);
        }
    };
    auto depth_attachment = [](g::TextureView view) {
        g::RenderPassDepthStencilAttachment a;
        a.view = view;
        return a;
    };
    auto color_attachment = [](g::TextureView view, g::Color clear_value) {
        g::RenderPassColorAttachment a;
        a.view = view;
        a.clear_value = clear_value;
        return a;
    };
    auto pass_desc = [](const char* label, std::vector<g::RenderPassColorAttachment> colors,
                        g::RenderPassDepthStencilAttachment depth) {
        g::RenderPassDesc desc;
        desc.label = label;
        desc.color_attachments = std::move(colors);
        desc.depth_stencil_attachment = depth;
        return desc;
    };

    g::CommandEncoder encoder = d.create_command_encoder({.label = "test frame"});
    {
        // Recorded before the colour pass, whose bind group holds this map. Crease and overlay
        // draws have no set named here, so they cast no shadow.
        auto pass =
            encoder.begin_render_pass(pass_desc("test shadows", {}, depth_attachment(shadow_view)));
        draw_all(pass, shadow_group,
                 {.flat = "native directional shadow pipeline",
                  .instanced = "native instanced directional shadow pipeline"});
        pass.end();
    }
    {
        auto pass = encoder.begin_render_pass(pass_desc("test SSAO geometry",
                                                        {color_attachment(ao_view, {0, 0, 0, 0})},
                                                        depth_attachment(ao_depth_view)));
        draw_all(pass, shadow_group,
                 {.flat = "native SSAO geometry pipeline",
                  .instanced = "native instanced SSAO geometry pipeline"});
        pass.end();
    }
    {
        auto pass = encoder.begin_render_pass(pass_desc(
            "test colour", {color_attachment(color_view, clear)}, depth_attachment(depth_view)));
        draw_all(pass, camera_group,
                 {.flat = "native renderer cube pipeline",
                  .instanced = "native renderer instanced pipeline",
                  .crease = "native renderer crease-edge pipeline",
                  .instanced_crease = "native renderer instanced crease-edge pipeline",
                  .overlay = "native renderer overlay pipeline"});
        pass.end();
    }
    {
        // Keeps the depth of the colour pass, so that opaque surfaces can still hide transparent
        // ones behind them; a clear would lose it.
        g::RenderPassDepthStencilAttachment loaded = depth_attachment(depth_view);
        loaded.depth_load_op = g::LoadOp::load;
        // Accumulation is a sum and starts at 0; revealage is a product of what each layer lets
        // through and starts at 1.
        auto pass =
            encoder.begin_render_pass(pass_desc("test transparency",
                                                {color_attachment(accum_view, {0, 0, 0, 0}),
                                                 color_attachment(revealage_view, {1, 1, 1, 1})},
                                                loaded));
        draw_all(
            pass, camera_group,
            {.flat = "native OIT flat pipeline", .instanced = "native OIT instanced pipeline"});
        pass.end();
    }
    {
        // Cleared to 0, so a texel that nothing covers reads 0. It has a depth texture of its own,
        // so depths from the colour pass have no say in which entity wins.
        auto pass = encoder.begin_render_pass(pass_desc("test entity ids",
                                                        {color_attachment(pick.view, {0, 0, 0, 0})},
                                                        depth_attachment(pick_depth_view)));
        draw_all(pass, camera_group,
                 {.flat = "native entity-id pipeline",
                  .instanced = "native renderer instanced entity-id pipeline"});
        pass.end();
    }
    queue.submit(encoder.finish());

    // A failed read is recorded and gives an empty image, so the remaining targets are still read
    // and the cleanup below still runs.
    auto read = [&](g::Texture texture) {
        auto image = g::read_texture(d, texture);
        EXPECT_TRUE(image) << (image ? "" : image.error());
        return image ? *image : g::Image{};
    };
    Frame frame{.color = read(color),
                .pick = read(pick.texture),
                .shadow = read(shadow),
                .ao = read(ao),
                .accum = read(accum),
                .revealage = read(revealage),
                .depth = read(depth)};

    for (auto view : {shadow_view, ao_view, ao_depth_view, ao_filtered_view, color_view, depth_view,
                      accum_view, revealage_view, pick_depth_view, pick.view, sampler_source.view})
        d.destroy(view);
    for (auto texture : {shadow, ao, ao_depth, ao_filtered, color, depth, accum, revealage,
                         pick.texture, pick_depth})
        d.destroy(texture);
    d.destroy(sampler_source.sampler);
    d.destroy(camera_group);
    d.destroy(shadow_group);
    d.destroy(camera_buffer);
    d.destroy(state_buffer);
    return frame;
}

// The folder is fixed, so the same name gives the same path whichever test saves it. The path is
// returned even when writing failed, which is recorded as a test failure.
std::string save_png(const g::Image& image, const std::string& name) {
    auto dir = std::filesystem::temp_directory_path() / "quovix-native-frames";
    std::filesystem::create_directories(dir);
    auto path = dir / (name + ".png");
    auto written = g::write_png(path, image);
    EXPECT_TRUE(written) << (written ? "" : written.error());
    return path.string();
}

} // namespace quovix::native_renderer::frame_test
