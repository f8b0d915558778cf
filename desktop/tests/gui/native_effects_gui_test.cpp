// The transparency targets and the ambient occlusion filter drawing on lavapipe, offscreen: a few
// flat boxes drawn with the tests' own unlit shaders over the scene program's camera block, the
// composite and the filter run as the frame runs them, and the images read back.
//
// Transparency scenes look straight down, orthographic, at 16 pixels a metre on a 64 x 64 target
// (world x right, y up, the origin at the middle); the depth is 0.5 - z / 10, so a higher face is
// nearer. The occlusion scene is a unit box on a floor seen in perspective from the front.
#include "../support/gpu_support.hpp"
#include "../support/fake_renderer.hpp"

#include "effects_scene.hpp"
#include "system/gpu/readback.hpp"
#include "viewer/native_renderer/ao/ao_filter.hpp"
#include "viewer/native_renderer/scene/batch_intake.hpp"
#include "viewer/native_renderer/frame/camera_uniform.hpp"
#include "viewer/native_renderer/dispatch.hpp"
#include "viewer/native_renderer/frame/frame_overlays.hpp"
#include "viewer/native_renderer/camera/mat4_inverse.hpp"
#include "viewer/native_renderer/oit/oit_targets.hpp"
#include "viewer/native_renderer/device/pipelines.hpp"
#include "viewer/native_renderer/device/targets.hpp"
#include "quovix_effects_test_shaders.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace quovix::native_renderer {
namespace {

namespace g = gpu;
namespace oit = native_oit;
namespace ao = native_ao;
namespace shaders = effects_test_shaders;
using namespace effects_scene;
using g::TextureFormat;
using g::TextureUsage;

// This is a view of the caller's memory and copies nothing, so the values must outlive the call
// that receives it.
std::span<const std::byte> bytes(const auto& values) {
    return std::as_bytes(std::span(values));
}

// The lavapipe device with the tests' shaders, the camera buffer and its bind group.
struct Effects {
    // The order of the members matters: C++ destroys them in reverse, so the pipelines' layouts,
    // the buffer and the device handle go before the lavapipe object they came from.
    g::test::Lavapipe lavapipe;
    // Holds the reason when no device could be opened. The constructor then stops and leaves the
    // other members empty, so a test must check it, through SKIP_WITHOUT_LAVAPIPE, before it
    // draws.
    std::string skipped;
    g::Device device;
    g::ShaderModule shaders;
    g::Buffer camera;
    g::BindGroupLayout camera_layout;
    g::PipelineLayout scene_layout;
    g::BindGroup camera_group;
    g::BindGroupLayout image_layout;
    g::PipelineLayout show_layout;

    Effects() {
        skipped = lavapipe.open();
        if (!skipped.empty()) return;
        device = lavapipe.device;
        // The six entry points share one module; the pipelines below pick theirs by name, such as
        // "vs_box" or "fs_accum".
        shaders = device.create_shader_module(
            {.label = "effects test shaders",
             .spirv = {shaders::box_vs, shaders::opaque_fs, shaders::accum_fs, shaders::geometry_fs,
                       shaders::fullscreen_vs, shaders::show_fs}});
        // There is a single camera buffer. The box shaders, the composite and the occlusion filter
        // are all given it, so one write_camera call sets the view for every pass of a picture.
        camera = g::create_camera_buffer(device);
        using Entry = g::BindGroupLayoutEntry;
        // The box shaders see the camera at group 0, binding 0, in both stages. Every pass with a
        // box pipeline has to bind camera_group there.
        camera_layout = device.create_bind_group_layout(
            {.label = "effects test camera layout",
             .entries = {
                 Entry::of_buffer(0, g::ShaderStage::vertex | g::ShaderStage::fragment, {})}});
        scene_layout = device.create_pipeline_layout(
            {.label = "effects test layout", .bind_group_layouts = {camera_layout}});
        camera_group =
            device.create_bind_group({.label = "effects test camera",
                                      .layout = camera_layout,
                                      .entries = {g::BindGroupEntry::of_buffer(0, camera)}});
        // Unfilterable is the sample type that 32-bit float textures can meet without an extra
        // device feature. The 16-bit ones fit it as well, so this one layout serves all the images
        // read_float is given.
        image_layout = device.create_bind_group_layout(
            {.label = "effects test image layout",
             .entries = {Entry::of_texture(0, g::ShaderStage::fragment,
                                           {.sample_type = g::TextureSampleType::unfilterable_float,
                                            .view_dimension = g::TextureViewDimension::d2,
                                            .multisampled = false})}});
        show_layout = device.create_pipeline_layout(
            {.label = "effects test show layout", .bind_group_layouts = {image_layout}});
    }

    void write_camera(const CameraUniform& u) {
        device.queue().write_buffer(camera, 0, std::as_bytes(std::span(&u, 1)));
    }

    g::Buffer vertices(const std::vector<Vertex>& v) {
        // An empty list gives an empty handle instead of a buffer of zero bytes. Callers must not
        // bind it: draw_transparency leaves out its translucent passes in that case but always
        // binds the opaque vertices, so those may not be empty.
        if (v.empty()) return {};
        return device.create_buffer_init("effects test vertices", g::BufferUsage::vertex, bytes(v));
    }

    // A box pipeline: the fragment entry's targets, a depth test, `samples` samples.
    g::RenderPipeline box_pipeline(std::string entry, std::vector<g::ColorTargetState> targets,
                                   bool depth_write, std::uint32_t samples) {
        g::RenderPipelineDesc d;
        d.label = "effects test " + entry;
        d.layout = scene_layout;
        // The attributes lie at bytes 0, 12 and 24: three floats, three floats and four floats, 40
        // bytes together. They have to follow the layout of Vertex, from which the stride is
        // taken.
        d.vertex = {.module = shaders,
                    .entry_point = "vs_box",
                    .buffers = {{.array_stride = sizeof(Vertex),
                                 .step_mode = g::VertexStepMode::vertex,
                                 .attributes = {{g::VertexFormat::float32x3, 0, 0},
                                                {g::VertexFormat::float32x3, 12, 1},
                                                {g::VertexFormat::float32x4, 24, 2}}}}};
        // `less` goes with a depth that falls towards the viewer. A fragment at exactly the stored
        // depth is rejected, so the scenes keep overlapping faces at different heights.
        d.depth_stencil = g::DepthStencilState{.format = TextureFormat::depth32_float,
                                               .depth_write_enabled = depth_write,
                                               .depth_compare = g::CompareFunction::less};
        // The count must equal that of the attachments the pipeline draws into: `samples` for the
        // opaque pass, one for accumulation and geometry.
        d.multisample.count = samples;
        d.fragment = g::FragmentState{
            .module = shaders, .entry_point = entry, .targets = std::move(targets)};
        return device.create_render_pipeline(d);
    }

    // Copies `image` (a float format) into a readable Rgba32Float texture and reads it.
    std::vector<Rgba> read_float(g::TextureView image, std::uint32_t width, std::uint32_t height) {
        // Drawing the image instead of copying it turns any float format, with one channel or
        // four, into texels of known size. The price is a pipeline, a texture and a submission on
        // every call, which is fine for a test.
        g::RenderPipelineDesc d;
        d.label = "effects test show";
        d.layout = show_layout;
        d.vertex = {.module = shaders, .entry_point = "vs_fullscreen"};
        d.fragment = g::FragmentState{.module = shaders,
                                      .entry_point = "fs_show",
                                      .targets = {{.format = TextureFormat::rgba32_float}}};
        const g::RenderPipeline pipeline = device.create_render_pipeline(d);
        const g::BindGroup group =
            device.create_bind_group({.label = "effects test show",
                                      .layout = image_layout,
                                      .entries = {g::BindGroupEntry::of_view(0, image)}});
        const g::Texture out = device.create_texture(
            {.label = "effects test readable",
             .size = {width, height, 1},
             .format = TextureFormat::rgba32_float,
             .usage = TextureUsage::render_attachment | TextureUsage::copy_src});
        g::CommandEncoder e = device.create_command_encoder({.label = "show"});
        {
            // The pass lives in its own block so that its encoder is gone before finish() is
            // called on the command encoder.
            g::RenderPassEncoder pass = e.begin_render_pass(
                {.label = "show", .color_attachments = {{.view = device.create_view(out)}}});
            pass.set_pipeline(pipeline);
            pass.set_bind_group(0, group);
            // Three vertices and no vertex buffer: the vertex shader makes one triangle that
            // covers the target.
            pass.draw(3);
            pass.end();
        }
        device.queue().submit(e.finish());
        auto image_read = g::read_texture(device, out);
        EXPECT_TRUE(image_read.has_value()) << image_read.error();
        // The texels start at zero and keep the full size even if the read fails. The tests can
        // then index them without leaving the vector and fail on their expectations.
        std::vector<Rgba> texels(std::size_t{width} * height);
        // Sixteen bytes a texel, four 32-bit floats. One copy is enough only because the rows that
        // were read follow each other without padding.
        if (image_read) std::memcpy(texels.data(), image_read->bytes.data(), texels.size() * 16);
        return texels;
    }

    // The streamed front() is evaluated only when the expectation fails, that is, when the list
    // has an element. Tests call this last, after all their submissions, so that an error from any
    // pass is caught.
    void expect_clean() {
        EXPECT_TRUE(lavapipe.sink.uncaptured.empty()) << lavapipe.sink.uncaptured.front().message;
        EXPECT_TRUE(lavapipe.messages->texts.empty()) << lavapipe.messages->texts.front();
    }
};

// A macro and not a function, because GTEST_SKIP returns from the function it is expanded in,
// which has to be the test itself.
#define SKIP_WITHOUT_LAVAPIPE(fx)                                                                  \
    if (!(fx).skipped.empty()) GTEST_SKIP() << (fx).skipped

// ---------------------------------------------------------------------------------------------
// Transparency

constexpr std::uint32_t SIDE = 64;
// Written as whole bytes over 255, so the clear colour is stored in the 8-bit target as exactly
// 20, 22 and 26. The expected mixtures are computed from those numbers.
constexpr Rgba BACKGROUND{20 / 255.0f, 22 / 255.0f, 26 / 255.0f, 1.0f};

CameraUniform top_camera(std::uint32_t samples) {
    CameraUniform u;
    // The matrix is stored by columns. The scale of 0.5 fits 4 m into the clip range of 2, hence
    // 16 pixels a metre; z is scaled by -0.1 and shifted by 0.5, so height 1 gets depth 0.4 and
    // height -1 gets 0.6.
    u.view_proj = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, -0.1f, 0, 0, 0, 0.5f, 1};
    u.inv_view_proj = inverse4<float>(u.view_proj).m;
    u.selection = {0, 0, 0, 1};
    u.viewport = {0, 0, float(SIDE), float(SIDE)};
    // The third value is the sample count and must agree with the targets of the same picture,
    // which is why draw_transparency passes one `samples` to both.
    u.oit = {1.0f, 1.0f, float(samples), 0.0f};
    return u;
}

// The pixel of world (x, y) on the top-down target.
std::array<std::uint32_t, 2> top_pixel(float x, float y) {
    // For example (1, 0) gives column 48 and row 32. Rows count downwards, so y is subtracted, and
    // the fraction is cut off. The right and lower edges of the target, x = 2 and y = -2, would
    // give 64, one past the last pixel.
    return {std::uint32_t((x / 2 + 1) / 2 * SIDE), std::uint32_t((1 - y / 2) / 2 * SIDE)};
}

// The opaque boxes, then, when `translucent` is not empty, the accumulation and the composite,
// into an Rgba8Unorm target (linear bytes) read back.
g::Image draw_transparency(Effects& fx, std::uint32_t samples, const std::vector<Vertex>& opaque,
                           const std::vector<Vertex>& translucent) {
    g::Device& device = fx.device;
    fx.write_camera(top_camera(samples));
    const g::Texture frame =
        device.create_texture({.label = "effects test frame",
                               .size = {SIDE, SIDE, 1},
                               .format = TextureFormat::rgba8_unorm,
                               .usage = TextureUsage::render_attachment | TextureUsage::copy_src});
    const g::TextureView frame_view = device.create_view(frame);
    // At one sample there is no multisampled view, and the opaque pass draws straight into the
    // frame. Otherwise it draws into this view, which is then resolved into the frame.
    const std::optional<g::TextureView> msaa =
        g::create_msaa_color_view(device, SIDE, SIDE, TextureFormat::rgba8_unorm, samples);
    const g::TextureView depth = g::create_depth_view(device, SIDE, SIDE, samples);
    // Accumulation draws with one sample whatever the scene uses, and a pass cannot mix sample
    // counts. At four samples it therefore needs this separate depth image.
    const g::TextureView single_depth = g::create_depth_view(device, SIDE, SIDE, 1);
    oit::OitTargets targets = oit::OitTargets::create(
        device, fx.camera, depth, TextureFormat::rgba8_unorm, SIDE, SIDE, samples, true);
    const g::RenderPipeline opaque_pipeline =
        fx.box_pipeline("fs_opaque", {{.format = TextureFormat::rgba8_unorm}}, true, samples);
    // Both targets use blends whose result does not depend on the order of the fragments. Depth is
    // tested but not written, or a near translucent face drawn first would remove the ones behind
    // it from the sum.
    const g::RenderPipeline accum_pipeline =
        fx.box_pipeline("fs_accum",
                        {{.format = TextureFormat::rgba16_float, .blend = g::additive_blend()},
                         {.format = TextureFormat::r16_float, .blend = g::revealage_blend()}},
                        false, 1);
    const g::Buffer opaque_vertices = fx.vertices(opaque);
    const g::Buffer translucent_vertices = fx.vertices(translucent);

    g::CommandEncoder e = device.create_command_encoder({.label = "effects test frame"});
    {
        // The resolve happens at the end of this pass, so the frame already holds the finished
        // opaque picture when the composite blends over it.
        g::RenderPassColorAttachment color{
            .view = msaa ? *msaa : frame_view,
            .resolve_target = msaa ? frame_view : g::TextureView{},
            .load_op = g::LoadOp::clear,
            .store_op = g::StoreOp::store,
            .clear_value = {BACKGROUND[0], BACKGROUND[1], BACKGROUND[2], 1.0}};
        g::RenderPassEncoder pass = e.begin_render_pass(
            {.label = "effects test opaque",
             .color_attachments = {color},
             .depth_stencil_attachment = g::RenderPassDepthStencilAttachment{.view = depth}});
        pass.set_pipeline(opaque_pipeline);
        pass.set_bind_group(0, fx.camera_group);
        pass.set_vertex_buffer(0, opaque_vertices);
        pass.draw(std::uint32_t(opaque.size()));
        pass.end();
    }
    // With no translucent faces everything below is left out. The tests use that as their plain
    // picture, to show that pixels outside a translucent face are not touched.
    if (!translucent.empty()) {
        // This has to come after the opaque pass, which fills the multisampled depth, and before
        // the accumulation, which tests against the resolved copy.
        targets.resolve_depth(e, single_depth, {0, 0, SIDE, SIDE});
        const auto attachments = targets.accumulation_attachments();
        g::RenderPassEncoder accum =
            e.begin_render_pass({.label = "effects test accumulation",
                                 .color_attachments = {attachments.begin(), attachments.end()},
                                 .depth_stencil_attachment = g::RenderPassDepthStencilAttachment{
                                     .view = samples >= 2 ? single_depth : depth,
                                     .depth_load_op = g::LoadOp::load,
                                     .depth_store_op = g::StoreOp::store}});
        // The opaque depth is loaded into this pass, not cleared. That is what hides translucent
        // faces lying behind the opaque ones.
        accum.set_pipeline(accum_pipeline);
        accum.set_bind_group(0, fx.camera_group);
        accum.set_vertex_buffer(0, translucent_vertices);
        accum.draw(std::uint32_t(translucent.size()));
        accum.end();
        // Loading keeps the opaque picture; a clear would leave the translucent colours over
        // nothing.
        g::RenderPassEncoder composite = e.begin_render_pass(
            {.label = "effects test composite",
             .color_attachments = {{.view = frame_view, .load_op = g::LoadOp::load}}});
        targets.composite(composite);
        composite.end();
    }
    device.queue().submit(e.finish());
    auto image = g::read_texture(device, frame);
    EXPECT_TRUE(image.has_value()) << image.error();
    // A failed read returns an empty image of width 0. Tests that check the width against SIDE
    // stop there, before they address a pixel.
    return image ? *image : g::Image{};
}

// The translucent fragment weight as the accumulation computes it for a top-down face at z.
double top_weight(double opacity, double z) {
    // The bracket is the depth at height z. At opacity 0.5 and z = 1 the depth is 0.4, d is 1.05
    // and the weight about 4.30; at 0.25 and z = 2 they are 0.3, 0.85 and about 4.04. Neither
    // reaches the limits. The formula must follow the accumulation shader, or the expected mixture
    // drifts from the drawn one.
    const double d = 0.25 + 2.0 * (0.5 - z / 10.0);
    return std::clamp(opacity * 20.0 / (0.01 + 2.0 * d * d * d), 0.02, 500.0);
}

void expect_near(std::array<std::uint8_t, 4> got, std::array<double, 3> want, double tolerance,
                 const std::string& what) {
    // Alpha is not compared. The tolerance is in byte levels and takes up the rounding of the
    // half-float targets and of the 8-bit frame.
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(double(got[c]), want[c], tolerance)
            << what << " channel " << c << ": got (" << int(got[0]) << ", " << int(got[1]) << ", "
            << int(got[2]) << ")";
}

constexpr Rgba RED{1, 0, 0, 1};

TEST(NativeEffectsGui, AnXRayedBoxOverAnOpaqueOneMixesByItsOpacity) {
    Effects fx;
    SKIP_WITHOUT_LAVAPIPE(fx);
    std::vector<Vertex> opaque, translucent;
    // The opaque face spans x from -1.5 to 0.5 and the blue one -0.5 to 1.5, a metre higher. The
    // origin thus sees both, and x = 1 sees the blue one over the background alone.
    add_face(opaque, -1.5f, -1.0f, 0.5f, 1.0f, 0.0f, RED);
    add_face(translucent, -0.5f, -1.0f, 1.5f, 1.0f, 1.0f, {0, 0, 1, 0.25f});
    const g::Image plain = draw_transparency(fx, 1, opaque, {});
    const g::Image mixed = draw_transparency(fx, 1, opaque, translucent);
    ASSERT_EQ(mixed.width, SIDE);

    const auto [ox, oy] = top_pixel(0.0f, 0.0f);
    // A single layer needs no weight, since it cancels out of the mean: red keeps three quarters,
    // 191.25, and blue adds a quarter, 63.75.
    expect_near(mixed.rgba8(ox, oy), {0.75 * 255, 0, 0.25 * 255}, 2, "over the opaque box");
    const auto [bx, by] = top_pixel(1.0f, 0.0f);
    expect_near(mixed.rgba8(bx, by), {0.75 * 20, 0.75 * 22, 0.75 * 26 + 0.25 * 255}, 2,
                "over the background");

    // Outside the translucent face (x -0.5..1.5, y -1..1, one pixel of margin) every byte is the
    // opaque image's.
    const auto [lx, ty] = top_pixel(-0.5f, 1.0f);
    // The corners are pixels (24, 16) and (56, 48).
    const auto [rx, bottom] = top_pixel(1.5f, -1.0f);
    for (std::uint32_t y = 0; y < SIDE; ++y)
        for (std::uint32_t x = 0; x < SIDE; ++x) {
            // The margin is added to the left side of each comparison, never subtracted, because
            // the coordinates are unsigned. The pixels passed over are columns 23 to 57 and rows
            // 15 to 49.
            const bool near_face = x + 1 >= lx && x <= rx + 1 && y + 1 >= ty && y <= bottom + 1;
            if (near_face) continue;
            ASSERT_EQ(mixed.rgba8(x, y), plain.rgba8(x, y)) << "at " << x << ", " << y;
        }
    fx.expect_clean();
}

TEST(NativeEffectsGui, TwoTranslucentLayersGiveOnePixelInEitherDrawOrder) {
    Effects fx;
    SKIP_WITHOUT_LAVAPIPE(fx);
    std::vector<Vertex> opaque, green, blue;
    add_face(opaque, -1.5f, -1.0f, 1.5f, 1.0f, 0.0f, RED);
    add_face(green, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, {0, 1, 0, 0.5f});
    add_face(blue, -0.5f, -1.0f, 1.5f, 1.0f, 2.0f, {0, 0, 1, 0.25f});
    // Both faces go into one vertex list and one draw call, so their order in the list is the
    // order in which the fragments are blended.
    std::vector<Vertex> green_first = green, blue_first = blue;
    green_first.insert(green_first.end(), blue.begin(), blue.end());
    blue_first.insert(blue_first.end(), green.begin(), green.end());
    const g::Image a = draw_transparency(fx, 1, opaque, green_first);
    const g::Image b = draw_transparency(fx, 1, opaque, blue_first);
    // The bytes must be identical, not merely close; a tolerance would hide a small dependence on
    // the order.
    ASSERT_EQ(a.bytes, b.bytes);

    // Each layer counts by its opacity times its weight: about 2.15 for green and 1.01 for blue,
    // so the mean colour is about 68 % green and 32 % blue.
    const double wg = 0.5 * top_weight(0.5, 1.0), wb = 0.25 * top_weight(0.25, 2.0);
    // The layers let through 0.5 x 0.75 = 0.375 of the red, so they cover 0.625 together. Expected
    // are about 96 red, 108 green and 51 blue.
    const double alpha = 1.0 - 0.5 * 0.75;
    const std::array<double, 3> mean = {0, wg / (wg + wb), wb / (wg + wb)};
    const auto [x, y] = top_pixel(0.0f, 0.0f);
    expect_near(a.rgba8(x, y), {(1 - alpha) * 255, mean[1] * alpha * 255, mean[2] * alpha * 255}, 2,
                "under both layers");
    fx.expect_clean();
}

TEST(NativeEffectsGui, AtFourSamplesATranslucentFaceBehindAnOpaqueOneStaysHidden) {
    Effects fx;
    SKIP_WITHOUT_LAVAPIPE(fx);
    std::vector<Vertex> opaque, behind;
    add_face(opaque, -1.5f, -1.0f, 0.5f, 1.0f, 0.0f, RED);
    // At height -1 its depth is 0.6 against the opaque face's 0.5. It shares x from -1 to 0.5 with
    // that face and sticks out on the right, where the second half of the test looks for it.
    add_face(behind, -1.0f, -1.0f, 1.5f, 1.0f, -1.0f, {0, 0, 1, 0.25f});
    const g::Image plain = draw_transparency(fx, 4, opaque, {});
    const g::Image drawn = draw_transparency(fx, 4, opaque, behind);
    ASSERT_EQ(drawn.width, SIDE);

    // Where the opaque box covers it, every pixel is the opaque image's.
    const auto [lx, ty] = top_pixel(-1.0f, 1.0f);
    const auto [rx, bottom] = top_pixel(0.5f, -1.0f);
    // One pixel is left out on each side, giving columns 17 to 38 and rows 17 to 46. At the
    // outline a resolved pixel may mix covered and uncovered samples and need not match.
    for (std::uint32_t y = ty + 1; y + 1 < bottom; ++y)
        for (std::uint32_t x = lx + 1; x + 1 < rx; ++x)
            ASSERT_EQ(drawn.rgba8(x, y), plain.rgba8(x, y)) << "at " << x << ", " << y;
    const auto [hx, hy] = top_pixel(-0.5f, 0.0f);
    // Comparing two pictures would also pass if neither held the box; this pins the covered pixel
    // to pure red.
    EXPECT_EQ(drawn.rgba8(hx, hy), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    // Beside the opaque box it shows over the background.
    const auto [sx, sy] = top_pixel(1.0f, 0.0f);
    expect_near(drawn.rgba8(sx, sy), {0.75 * 20, 0.75 * 22, 0.75 * 26 + 0.25 * 255}, 2,
                "beside the opaque box");
    fx.expect_clean();
}

// ---------------------------------------------------------------------------------------------
// Ambient occlusion

constexpr std::uint32_t AO_W = 160;
constexpr std::uint32_t AO_H = 120;

// Multiplies by a matrix stored by columns, so row r of column k is m[4k + r], then divides by w.
// The point must lie in front of the camera and inside the picture, since neither is checked
// before the conversion to unsigned.
std::array<std::uint32_t, 2> front_pixel(const Perspective& p, std::array<float, 3> w) {
    const Mat4& m = p.view_proj;
    double clip[4];
    for (int r = 0; r < 4; ++r)
        clip[r] = m[r] * w[0] + m[4 + r] * w[1] + m[8 + r] * w[2] + m[12 + r];
    const double x = clip[0] / clip[3], y = clip[1] / clip[3];
    return {std::uint32_t((x + 1) / 2 * AO_W), std::uint32_t((1 - y) / 2 * AO_H)};
}

// The fields go into the camera block's `ao` vector in this order. Tests name only the field they
// vary and keep the other defaults. Radius and separation are in metres.
struct AoParams {
    float enabled = 1.0f;
    float intensity = 1.5f;
    float radius = 0.6f;
    float separation = 0.02f;
};

struct AoImages {
    std::uint32_t width = 0;
    std::vector<Rgba> geometry, raw, horizontal, filtered;
    // Reads the first channel only: the visibility in the filter's images, and in the geometry
    // image a value that is above zero where something was drawn. The pixel must lie inside the
    // image, as the index is not checked.
    float at(const std::vector<Rgba>& image, std::array<std::uint32_t, 2> p) const {
        return image[std::size_t{p[1]} * width + p[0]][0];
    }
};

// The geometry image of `scene` under the camera `u`, the filter's three passes over it, all
// read back.
AoImages run_filter(Effects& fx, const CameraUniform& u, const std::vector<Vertex>& scene,
                    std::uint32_t width, std::uint32_t height) {
    g::Device& device = fx.device;
    fx.write_camera(u);
    const g::Buffer vertices = fx.vertices(scene);
    const g::AoTargets targets = g::create_ao_targets(device, width, height, true);
    // The geometry is drawn with one sample and depth writes on, so each pixel describes the
    // nearest surface alone.
    const g::RenderPipeline pipeline =
        fx.box_pipeline("fs_geometry", {{.format = TextureFormat::rgba32_float}}, true, 1);
    // The filter is bound to the geometry view of `targets`, so it reads whatever the pass below
    // leaves there.
    ao::AoFilter filter =
        ao::AoFilter::create(device, fx.camera, targets.geometry, width, height, true);

    g::CommandEncoder e = device.create_command_encoder({.label = "effects test occlusion"});
    {
        // Clearing to zero is what marks the background: a first channel of 0 means that nothing
        // was drawn at the pixel, and the tests find the background by it.
        g::RenderPassEncoder pass = e.begin_render_pass(
            {.label = "effects test geometry",
             .color_attachments = {{.view = targets.geometry, .clear_value = {0, 0, 0, 0}}},
             .depth_stencil_attachment =
                 g::RenderPassDepthStencilAttachment{.view = targets.depth}});
        pass.set_pipeline(pipeline);
        pass.set_bind_group(0, fx.camera_group);
        pass.set_vertex_buffer(0, vertices);
        pass.draw(std::uint32_t(scene.size()));
        pass.end();
    }
    // Recorded after the geometry pass on the same encoder, so the filter reads a finished image.
    // The intermediate passes are read back as well, which lets a test tell a wrong occlusion from
    // a wrong blur.
    filter.render(e);
    device.queue().submit(e.finish());
    return {width, fx.read_float(targets.geometry, width, height),
            fx.read_float(filter.raw, width, height),
            fx.read_float(filter.horizontal, width, height),
            fx.read_float(filter.filtered, width, height)};
}

// A unit box on a 6 x 6 m floor in perspective.
AoImages draw_occlusion(Effects& fx, const Perspective& p, AoParams params) {
    CameraUniform u;
    u.view_proj = p.view_proj;
    u.inv_view_proj = inverse4<float>(p.view_proj).m;
    // The fourth component carries the projection's scale, which relates a radius in metres to one
    // in pixels. Leaving it at zero would take away the filter's measure of size.
    u.eye = {p.eye[0], p.eye[1], p.eye[2], p.scale};
    u.viewport = {0, 0, float(AO_W), float(AO_H)};
    u.ao = {params.enabled, params.intensity, params.radius, params.separation};
    std::vector<Vertex> scene;
    add_face(scene, -3, -3, 3, 3, 0, {0.8f, 0.8f, 0.8f, 1});
    // The box stands directly on the floor, so the line where its front face meets the floor is a
    // real corner for the occlusion to darken.
    add_box(scene, {-0.5f, -0.5f, 0}, {0.5f, 0.5f, 1}, {0.8f, 0.8f, 0.8f, 1});
    return run_filter(fx, u, scene, AO_W, AO_H);
}

TEST(NativeEffectsGui, OcclusionDarkensTheBoxsFloorContactAndLeavesTheBackgroundAtOne) {
    Effects fx;
    SKIP_WITHOUT_LAVAPIPE(fx);
    const Perspective p = front_camera(AO_W, AO_H);
    const AoImages images = draw_occlusion(fx, p, {});
    ASSERT_EQ(images.filtered.size(), std::size_t{AO_W} * AO_H);

    // The box's front face is at y = -0.5. The contact point lies 6 cm before it, well inside the
    // 0.6 m radius, and the open floor point 1.1 m before it, where the box is out of reach.
    const auto contact = front_pixel(p, {0.0f, -0.56f, 0.0f});
    const auto open_floor = front_pixel(p, {0.0f, -1.6f, 0.0f});
    const float dark = images.at(images.filtered, contact);
    const float open = images.at(images.filtered, open_floor);
    EXPECT_GT(open, 0.97f);
    // Compared with the open floor of the same picture, so the test asks for a visible difference
    // and not for an exact darkness.
    EXPECT_LT(dark, open - 0.1f);
    EXPECT_GT(dark, 0.15f - 1e-3f);

    // Where nothing was drawn every pass gives exactly 1; there is some background.
    std::size_t background = 0;
    for (std::size_t i = 0; i < images.geometry.size(); ++i) {
        if (images.geometry[i][0] > 0.0f) continue;
        ++background;
        ASSERT_EQ(images.raw[i][0], 1.0f) << i;
        ASSERT_EQ(images.horizontal[i][0], 1.0f) << i;
        ASSERT_EQ(images.filtered[i][0], 1.0f) << i;
    }
    // Ten rows' worth of pixels, 1600. Without this the loop could pass by finding no background
    // at all.
    EXPECT_GT(background, AO_W * 10);
    fx.expect_clean();
}

TEST(NativeEffectsGui, OcclusionNeverDarkensBelowFifteenPercent) {
    Effects fx;
    SKIP_WITHOUT_LAVAPIPE(fx);
    const Perspective p = front_camera(AO_W, AO_H);
    // An intensity far beyond normal use drives the raw value below the limit, so that the clamp
    // has something to do.
    const AoImages images = draw_occlusion(fx, p, {.intensity = 1000.0f});
    float lowest = 1.0f;
    // The blur averages values that are already limited, so it cannot go lower either; all three
    // images are searched to confirm it.
    for (const auto& images_of : {images.raw, images.horizontal, images.filtered})
        for (const Rgba& t : images_of) lowest = std::min(lowest, t[0]);
    EXPECT_GE(lowest, 0.15f - 1e-3f);
    // The clamp is what holds it there: the contact reaches it.
    EXPECT_LT(images.at(images.raw, front_pixel(p, {0.0f, -0.53f, 0.0f})), 0.2f);
    fx.expect_clean();
}

// `what` is printed with a failure, since the generated test names carry only a number.
struct UnoccludedCase {
    const char* what;
    AoParams params;
};

class NativeEffectsGuiUnoccluded : public ::testing::TestWithParam<UnoccludedCase> {};

TEST_P(NativeEffectsGuiUnoccluded, EveryPixelKeepsVisibilityOne) {
    Effects fx;
    SKIP_WITHOUT_LAVAPIPE(fx);
    const AoImages images = draw_occlusion(fx, front_camera(AO_W, AO_H), GetParam().params);
    for (std::size_t i = 0; i < images.filtered.size(); ++i) {
        // The raw image is checked beside the filtered one, because a blur could spread a few
        // wrong pixels until they fall within the tolerance.
        ASSERT_NEAR(images.raw[i][0], 1.0f, 1e-3f) << GetParam().what << " at " << i;
        ASSERT_NEAR(images.filtered[i][0], 1.0f, 1e-3f) << GetParam().what << " at " << i;
    }
    fx.expect_clean();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NativeEffectsGuiUnoccluded,
    ::testing::Values(UnoccludedCase{"occlusion off", {.enabled = 0.0f}},
                      // A radius of a tenth of a millimetre projects under one pixel everywhere.
                      UnoccludedCase{"radius under a pixel", {.radius = 1e-4f}},
                      // Every tap within the radius is also within the separation.
                      UnoccludedCase{"taps nearer than the separation",
                                     {.radius = 0.6f, .separation = 0.6f}}));

// Straight down, orthographic, on 128 x 128 pixels (32 a metre): a floor at height 0 and a slab's
// top at 0.3 over x >= 0. The floor beside the slab is occluded; the slab's top beside it is not,
// and the blur must not carry the floor's darkness across the step.
TEST(NativeEffectsGui, TheBlurStopsAtASilhouetteSeenOrthographically) {
    Effects fx;
    SKIP_WITHOUT_LAVAPIPE(fx);
    constexpr std::uint32_t side = 128;
    // The projection still covers 4 m, so doubling the target to 128 pixels gives 32 a metre. The
    // viewport written by top_camera is for 64 pixels and has to be replaced.
    CameraUniform u = top_camera(1);
    u.viewport = {0, 0, float(side), float(side)};
    u.eye = {0, 0, 10, 0.5f}; // the projection's [1][1]
    // The intensity is 4, above the default 1.5, so the floor beside a step of only 0.3 m becomes
    // clearly dark and a leak of that darkness would be easy to measure.
    u.ao = {1.0f, 4.0f, 0.6f, 0.02f};
    std::vector<Vertex> scene;
    // The two faces meet at x = 0 as seen from above, with no wall between them. Every pixel is
    // therefore floor or slab top, and the step is a pure jump in depth.
    add_face(scene, -2, -2, 0, 2, 0, {0.8f, 0.8f, 0.8f, 1});
    add_face(scene, 0, -2, 2, 2, 0.3f, {0.8f, 0.8f, 0.8f, 1});
    const AoImages images = run_filter(fx, u, scene, side, side);
    ASSERT_EQ(images.filtered.size(), std::size_t{side} * side);

    // The step falls at column 64. x = -0.1 gives column 60 on the floor, and 0.04, 0.1 and 0.16
    // give columns 65, 67 and 69 on the slab.
    auto pixel = [&](float x) {
        return std::array<std::uint32_t, 2>{std::uint32_t((x / 2 + 1) / 2 * side), side / 2};
    };
    EXPECT_LT(images.at(images.raw, pixel(-0.1f)), 0.9f);
    EXPECT_LT(images.at(images.filtered, pixel(-0.1f)), 0.9f);
    // At 1.8 m from the step the floor is far outside the radius, so the darkness measured beside
    // the step comes from the slab and not from the whole picture.
    EXPECT_GT(images.at(images.filtered, pixel(-1.8f)), 0.99f);
    // Within the blur's five pixels of the step, the top stays unoccluded.
    for (float x : {0.04f, 0.1f, 0.16f}) {
        // The top is exactly unoccluded before the blur, so any loss in the filtered image could
        // only have been carried across from the floor.
        EXPECT_FLOAT_EQ(images.at(images.raw, pixel(x)), 1.0f) << x;
        EXPECT_GT(images.at(images.filtered, pixel(x)), 0.999f) << x;
    }
    fx.expect_clean();
}

// ---------------------------------------------------------------------------------------------
// Through the renderer's own frame: the program's renderer on lavapipe without a window, boxes
// and faces added through the batch intake, the frame read back. The 300 x 200 window's centre
// viewport is 260 x 170 at (20, 20). Images are saved under the temporary folder.

namespace nb = batch_intake;
using Rgb8 = std::array<int, 3>;

// All the frames' entities are registered under this id, so that releasing one model removes
// everything a test put into the shared index.
constexpr std::uint32_t FRAME_MODEL = 8404;

// The dark theme's clear colour, linear.
constexpr std::array<double, 3> DARK_LINEAR{0.006941255775099664, 0.007985828676399813,
                                            0.010336017834127133};

// The standard sRGB curve, rounded to the nearest byte. Values outside 0 to 1 are clamped first.
// For example 0.6 becomes 203 and 0.2 becomes 124.
int srgb_byte(double linear) {
    const double v = std::clamp(linear, 0.0, 1.0);
    const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    return int(std::lround(e * 255.0));
}

// The inverse of srgb_byte up to its rounding. Ratios of light have to be taken on these values,
// as the encoded bytes are not proportional to light.
double linear_of(int byte) {
    const double c = byte / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// A test opens a renderer, takes slots for its entities, builds a batch with them, adds it and
// draws. The slots come first because the vertices carry them.
class NativeEffectsFrameGui : public ::testing::Test {
protected:
    void TearDown() override {
        // The renderer goes before the entries its batches refer to. TearDown also runs after a
        // skip, when there may be no renderer, and reset() on an empty pointer does nothing.
        renderer_.reset();
        entities::shared_entity_index()->write()->release_model(FRAME_MODEL);
    }

    // Straight down at the origin, orthographic, 8 m across the viewport's height.
    static CameraPoseV1 top_pose() {
        CameraPoseV1 pose;
        // The height follows from the 8 m: 2 x 7.6834 x tan(0.9599311 / 2) is 8.0. Over 170 rows
        // that gives 21.25 pixels a metre.
        pose.eye = {0.0f, 0.0f, 7.6834f};
        pose.projection = CameraProjection::orthographic;
        pose.vertical_fov_radians = 0.9599311f;
        pose.viewport = {260, 170};
        return pose;
    }
    // From the front and above, in perspective, at a box on a floor.
    static CameraPoseV1 front_pose() {
        CameraPoseV1 pose;
        pose.eye = {0.0f, -4.0f, 3.0f};
        pose.target = {0.0f, 0.0f, 0.3f};
        pose.projection = CameraProjection::perspective;
        pose.vertical_fov_radians = 0.8726646f;
        pose.viewport = {260, 170};
        return pose;
    }

    NativeRenderer* open(std::string antialiasing, bool unlit, bool ao, CameraPoseV1 pose) {
        // The old renderer is destroyed before the next is made, so two never exist at once in a
        // test that opens several.
        renderer_.reset();
        RendererConfig config;
        // The dark theme supplies the background that DARK_LINEAR describes; the expected mixtures
        // hold for no other theme.
        config.dark_theme = true;
        config.unlit = unlit;
        config.antialiasing = std::move(antialiasing);
        config.ssao_requested = ao;
        config.lighting = gpu::LightingSettings::environment("neutral", {}, 1.0f, 0.53f);
        config.start_pose = std::move(pose);
        CreateOptions options;
        options.config = std::move(config);
        auto made = test_support::open_lavapipe_renderer(test_support::window_layout(300, 200),
                                                         std::move(options), messages_);
        if (!made) {
            // The reason is kept for the caller's GTEST_SKIP, since a skip issued here would
            // return from this helper only.
            skip_ = made.error();
            return nullptr;
        }
        renderer_ = std::move(*made);
        // The pointer is borrowed: renderer_ stays the owner, and the next open or reset ends its
        // life.
        return renderer_.get();
    }

    Slot slot(std::uint32_t id) {
        // The write access is a temporary that ends with the statement, so the index is not held
        // while the renderer works.
        return entities::shared_entity_index()->write()->assign_in(FRAME_MODEL, id);
    }

    // The upward face of a box over x0..x1, y0..y1 at height z, into the index list `kind`.
    static void add_top(nb::SceneBatch& batch, float x0, float y0, float x1, float y1, float z,
                        std::array<std::uint8_t, 4> color, Slot s, std::size_t kind) {
        // A scratch box one metre tall is built only to get a top face with the intake's own
        // vertex format and winding; its other five faces are dropped.
        nb::SceneBatch box;
        nb::append_box(box, {x0, y0, z - 1.0f}, {x1, y1, z}, color, s);
        const std::size_t first = box.vertices.size() - 6; // the last face is the top one
        for (std::size_t v = first; v < box.vertices.size(); ++v) {
            // The index is taken before the vertex is appended, so it names the one that follows.
            // After a full box of 36 vertices the face gets 36 to 41.
            batch.indices[kind].push_back(std::uint32_t(batch.vertices.size()));
            batch.vertices.push_back(box.vertices[v]);
        }
        // A slot is listed once even if several faces share it.
        if (std::ranges::find(batch.slots, s) == batch.slots.end()) batch.slots.push_back(s);
    }

    void add(const nb::SceneBatch& batch) {
        renderer_->add_batch(nb::upload(renderer_->device(), batch), batch.slots);
    }

    void entities(EntityAction action, std::vector<std::uint32_t> ids) {
        // The change goes through the same command path as the application's, with the model's id,
        // so the entity ids are the local ones given to slot().
        dispatch::handle_command(
            *renderer_,
            command::Entities{EntityCommand{action, std::move(ids), std::nullopt, FRAME_MODEL}});
    }

    g::Image draw(const std::string& png) {
        EXPECT_TRUE(renderer_->render());
        auto image = g::read_texture(renderer_->device(), renderer_->offscreen_frame());
        EXPECT_TRUE(image) << (image ? "" : image.error());
        // An empty image is returned after a failed read, and the expectation above has already
        // recorded it.
        if (!image) return {};
        const auto dir = std::filesystem::temp_directory_path() / "quovix-native-effects";
        std::filesystem::create_directories(dir);
        EXPECT_TRUE(g::write_png(dir / (png + ".png"), *image));
        // Comparing with an empty list, rather than asking whether it is empty, prints the
        // messages themselves on a failure. They are cleared afterwards so the next draw is not
        // blamed for them.
        EXPECT_EQ(*messages_, std::vector<std::string>{}) << "validation messages";
        messages_->clear();
        return *image;
    }

    std::array<std::uint32_t, 2> pixel_of(std::array<float, 3> p) const {
        const layout::Layout& l = renderer_->layout();
        // The aspect is that of the viewport and not of the window, 260 by 170 here; project()
        // then adds the viewport's place in the window through the layout.
        const Mat4 vp = renderer_->camera_state().view_projection(float(l.viewport_width) /
                                                                  float(l.viewport_height()));
        const auto at = frame::project(vp, p, l);
        EXPECT_TRUE(at);
        // The expectation has already failed at this point; the corner pixel merely lets the test
        // go on to its end.
        if (!at) return {0, 0};
        return {std::uint32_t((*at)[0]), std::uint32_t((*at)[1])};
    }

    static Rgb8 rgb(const g::Image& image, std::array<std::uint32_t, 2> p) {
        const auto c = image.rgba8(p[0], p[1]);
        return {c[0], c[1], c[2]};
    }

    // Whether window pixel (x, y) is within `margin` pixels of the projected rectangle.
    bool near_rect(std::uint32_t x, std::uint32_t y, std::array<float, 2> lo,
                   std::array<float, 2> hi, float z, int margin) const {
        // World y points up and rows count down, so the low x goes with the high y to give the
        // top-left pixel. Two corners describe the rectangle only while it is seen straight on, as
        // from top_pose.
        const auto a = pixel_of({lo[0], hi[1], z});
        const auto b = pixel_of({hi[0], lo[1], z});
        // The comparison is made in signed integers, so a corner close to 0 combined with a margin
        // cannot wrap around.
        return int(x) + margin >= int(a[0]) && int(x) <= int(b[0]) + margin &&
               int(y) + margin >= int(a[1]) && int(y) <= int(b[1]) + margin;
    }

    std::unique_ptr<NativeRenderer> renderer_;
    // Shared with the renderer, which adds validation messages to it while draw() reads and clears
    // it. It survives the reset between two renderers.
    std::shared_ptr<std::vector<std::string>> messages_ =
        std::make_shared<std::vector<std::string>>();
    std::string skip_;
};

void expect_rgb_near(Rgb8 got, Rgb8 want, int tolerance, const std::string& what) {
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(got[c], want[c], tolerance)
            << what << " channel " << c << ": got (" << got[0] << ", " << got[1] << ", " << got[2]
            << "), want (" << want[0] << ", " << want[1] << ", " << want[2] << ")";
}

constexpr std::array<std::uint8_t, 4> OPAQUE_RED{255, 0, 0, 255};
constexpr std::array<std::uint8_t, 4> OPAQUE_BLUE{0, 0, 255, 255};

TEST_F(NativeEffectsFrameGui, AnXRayedFaceOverAnOpaqueBoxMixesByAQuarter) {
    if (!open("off", true, false, top_pose())) GTEST_SKIP() << skip_;
    // The expected colours are those of the blended targets, so the test stops if the renderer has
    // chosen another way to draw transparency.
    ASSERT_TRUE(renderer_->oit_in_use()) << "lavapipe renders and samples the half floats";
    nb::SceneBatch batch;
    batch.model = FRAME_MODEL;
    const Slot box = slot(1), face = slot(2);
    nb::append_box(batch, {-1.0f, -1.0f, 0.0f}, {1.0f, 1.0f, 1.0f}, OPAQUE_RED, box);
    // The face is opaque in the batch and goes into the opaque index list. Only the xray_on
    // command below makes it translucent, so the test also covers that move at draw time.
    add_top(batch, 0.0f, -1.0f, 2.0f, 1.0f, 2.0f, OPAQUE_BLUE, face, 0);
    add(batch);
    // The plain picture comes from the same batch with the face hidden, so the two frames differ
    // by the face alone.
    entities(EntityAction::hide, {2});
    const g::Image plain = draw("native-effects-xray-hidden");
    entities(EntityAction::show, {2});
    entities(EntityAction::xray_on, {2});
    const g::Image mixed = draw("native-effects-xray");
    ASSERT_EQ(mixed.width, 300u);

    // Unlit model colours show at 80 %; the X-rayed face at a quarter of its opacity, blended
    // in linear light over what lies under it.
    const Rgb8 over_box = {srgb_byte(0.75 * 0.8), 0, srgb_byte(0.25 * 0.8)};
    expect_rgb_near(rgb(mixed, pixel_of({0.5f, 0.0f, 2.0f})), over_box, 2, "over the box");
    const Rgb8 over_background = {srgb_byte(0.75 * DARK_LINEAR[0]),
                                  srgb_byte(0.75 * DARK_LINEAR[1]),
                                  srgb_byte(0.75 * DARK_LINEAR[2] + 0.25 * 0.8)};
    expect_rgb_near(rgb(mixed, pixel_of({1.5f, 0.0f, 2.0f})), over_background, 2,
                    "over the background");
    // Where the face is not, every byte is the plain frame's.
    std::size_t compared = 0;
    for (std::uint32_t y = 0; y < mixed.height; ++y)
        for (std::uint32_t x = 0; x < mixed.width; ++x) {
            // The face is about 43 pixels square, and one more is left out on each side for the
            // rounding of its edges.
            if (near_rect(x, y, {0.0f, -1.0f}, {2.0f, 1.0f}, 2.0f, 1)) continue;
            ASSERT_EQ(mixed.rgba8(x, y), plain.rgba8(x, y)) << "at " << x << ", " << y;
            ++compared;
        }
    // The window has 60000 pixels, and the face leaves well over 40000 to compare. A wrong
    // projection that excluded most of them would show up here.
    EXPECT_GT(compared, 40000u);
}

TEST_F(NativeEffectsFrameGui, TwoTranslucentLayersGiveOnePictureInEitherDrawOrder) {
    std::vector<g::Image> images;
    for (const bool green_first : {true, false}) {
        if (!open("off", true, false, top_pose())) GTEST_SKIP() << skip_;
        nb::SceneBatch batch;
        batch.model = FRAME_MODEL;
        // Slots are taken in the same order in both rounds, whichever face is drawn first, so that
        // the index order is the only difference between the two batches.
        const Slot base = slot(1), green = slot(2), blue = slot(3);
        nb::append_box(batch, {-2.0f, -1.0f, 0.0f}, {2.0f, 1.0f, 1.0f}, OPAQUE_RED, base);
        // Both translucent faces go into index list 1, apart from the opaque box in list 0. The
        // order of the two calls is therefore their order in that list.
        const auto add_green = [&] {
            add_top(batch, -1.0f, -1.0f, 1.0f, 1.0f, 2.0f, {0, 255, 0, 128}, green, 1);
        };
        const auto add_blue = [&] {
            add_top(batch, -0.5f, -1.0f, 1.5f, 1.0f, 3.0f, {0, 0, 255, 64}, blue, 1);
        };
        if (green_first) {
            add_green();
            add_blue();
        } else {
            add_blue();
            add_green();
        }
        add(batch);
        images.push_back(draw(green_first ? "native-effects-layers-green-first"
                                          : "native-effects-layers-blue-first"));
        // The second round needs a fresh start: the renderer first, then the entities, as in
        // TearDown.
        renderer_.reset();
        entities::shared_entity_index()->write()->release_model(FRAME_MODEL);
    }
    ASSERT_EQ(images[0].width, images[1].width);
    EXPECT_TRUE(images[0].bytes == images[1].bytes) << "the draw order shows";
}

TEST_F(NativeEffectsFrameGui, AtFourSamplesATranslucentFaceUnderAnOpaqueBoxStaysHidden) {
    if (!open("msaa4", true, false, top_pose())) GTEST_SKIP() << skip_;
    // A fallback to one sample would let the test pass without ever resolving a multisampled
    // depth.
    ASSERT_EQ(renderer_->sample_count(), 4u);
    nb::SceneBatch opaque;
    opaque.model = FRAME_MODEL;
    nb::append_box(opaque, {-1.0f, -1.0f, 0.0f}, {1.0f, 1.0f, 1.0f}, OPAQUE_RED, slot(1));
    add(opaque);
    // Drawn before the second batch is added, so it shows the box alone.
    const g::Image plain = draw("native-effects-msaa-plain");
    nb::SceneBatch under;
    under.model = FRAME_MODEL;
    // The face lies at height 0.5 below the box's top at 1 and is 4 m wide against the box's 2 m.
    // Its middle is therefore covered, and a metre shows on either side.
    add_top(under, -2.0f, -0.5f, 2.0f, 0.5f, 0.5f, {0, 0, 255, 64}, slot(2), 1);
    add(under);
    const g::Image drawn = draw("native-effects-msaa-under");

    // Inside the box's outline (two pixels in), the translucent face is behind every sample.
    const auto a = pixel_of({-1.0f, 1.0f, 1.0f});
    const auto b = pixel_of({1.0f, -1.0f, 1.0f});
    for (std::uint32_t y = a[1] + 2; y + 2 < b[1]; ++y)
        for (std::uint32_t x = a[0] + 2; x + 2 < b[0]; ++x)
            ASSERT_EQ(drawn.rgba8(x, y), plain.rgba8(x, y)) << "at " << x << ", " << y;
    // Beside the box it shows over the background.
    const double o = 64.0 / 255.0;
    const Rgb8 beside = {srgb_byte((1 - o) * DARK_LINEAR[0]), srgb_byte((1 - o) * DARK_LINEAR[1]),
                         srgb_byte((1 - o) * DARK_LINEAR[2] + o * 0.8)};
    expect_rgb_near(rgb(drawn, pixel_of({1.5f, 0.0f, 0.5f})), beside, 2, "beside the box");
}

TEST_F(NativeEffectsFrameGui, OcclusionDarkensTheFloorAtABoxButNotTheOpenFloorOrBackground) {
    std::vector<g::Image> images;
    std::array<std::uint32_t, 2> contact{}, open_floor{};
    for (const bool ao : {false, true}) {
        // The scene is lit this time, and both rounds differ only in the `ao` flag, so their
        // quotient isolates the occlusion.
        if (!open("off", false, ao, front_pose())) GTEST_SKIP() << skip_;
        ASSERT_EQ(renderer_->ambient_occlusion_on(), ao)
            << "lavapipe renders and samples the occlusion geometry's format";
        nb::SceneBatch batch;
        batch.model = FRAME_MODEL;
        const std::array<std::uint8_t, 4> grey{200, 200, 200, 255};
        // The floor is a thin slab whose top is at height 0, where the second box stands.
        nb::append_box(batch, {-3.0f, -3.0f, -0.2f}, {3.0f, 3.0f, 0.0f}, grey, slot(1));
        nb::append_box(batch, {-0.5f, -0.5f, 0.0f}, {0.5f, 0.5f, 1.0f}, grey, slot(2));
        add(batch);
        // Five centimetres in front of the box's front face, which is at y = -0.5.
        contact = pixel_of({0.0f, -0.55f, 0.0f});
        // Further from the box than the occlusion radius (1 m).
        open_floor = pixel_of({2.2f, -1.0f, 0.0f});
        images.push_back(draw(ao ? "native-effects-occlusion-on" : "native-effects-occlusion-off"));
        renderer_.reset();
        entities::shared_entity_index()->write()->release_model(FRAME_MODEL);
    }
    const g::Image& off = images[0];
    const g::Image& on = images[1];
    for (const auto& p : {contact, open_floor}) {
        // A projection outside the picture would otherwise lead to a read past its end.
        ASSERT_LT(p[0], off.width);
        ASSERT_LT(p[1], off.height);
    }
    // The ratio of linear light with and without occlusion is the filtered visibility.
    const auto visibility = [&](std::array<std::uint32_t, 2> p) {
        // One channel is enough for a grey scene; green is used. The lower limit on the divisor
        // keeps a black pixel from causing a division by zero.
        const auto a = on.rgba8(p[0], p[1]);
        const auto b = off.rgba8(p[0], p[1]);
        return linear_of(a[1]) / std::max(linear_of(b[1]), 1e-6);
    };
    const double at_contact = visibility(contact);
    // The limit is mild, since only a clear darkening is asked for; the exact behaviour of the
    // filter is measured in the offscreen tests above.
    EXPECT_LT(at_contact, 0.95);
    EXPECT_GE(at_contact, 0.15 - 0.01);
    // The tolerance covers the rounding of two 8-bit values before their quotient is taken.
    EXPECT_NEAR(visibility(open_floor), 1.0, 0.03);
    // Above the horizon nothing was drawn: the background is the same byte for byte.
    for (std::uint32_t x = 20; x < 280; ++x)
        ASSERT_EQ(on.rgba8(x, 21), off.rgba8(x, 21)) << "at " << x;
}

} // namespace
} // namespace quovix::native_renderer
