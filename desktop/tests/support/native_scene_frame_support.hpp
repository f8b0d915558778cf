// A small scene rig for frames drawn on lavapipe with the renderer's real pipeline sets: the
// device (skipped cleanly without a Vulkan driver), the scene program at one sample, test
// targets that can be read back, geometry in the three vertex layouts, and one frame through
// the shadow, ambient-occlusion, colour, transparency and entity-id passes.
#pragma once

#include "viewer/native_renderer/frame/camera_uniform.hpp"
#include "viewer/native_renderer/device/pipelines.hpp"
#include "viewer/native_renderer/device/targets.hpp"

#include "system/gpu/readback.hpp"
#include "gpu_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quovix::native_renderer::frame_test {

namespace g = gpu;

inline constexpr std::uint32_t SIZE = 128; // the viewport and the shadow map, in pixels

struct FullVertex {
    float position[3];
    std::uint8_t color[4];
    std::int8_t normal[4];
    std::uint32_t entity;
};
struct CompactVertex {
    std::uint16_t position[4];
    std::uint8_t color[4];
    std::int8_t normal[4];
    std::uint32_t entity;
};
struct DictionaryVertex {
    std::uint32_t position;
    std::uint8_t color[4];
    std::int8_t normal[4];
    std::uint32_t entity;
};
struct InstanceRecord {
    float model[16];
    float color[4];
    std::uint32_t entity;
    float bounds[4];
};
static_assert(sizeof(FullVertex) == 24 && sizeof(CompactVertex) == 20 &&
              sizeof(DictionaryVertex) == 16 && sizeof(InstanceRecord) == 100);

using Rgba = std::array<std::uint8_t, 4>;

// Two triangles covering the pixels [x0, x1) x [y0, y1) at height z, facing up.
std::vector<FullVertex> rect(int x0, int y0, int x1, int y1, float z, Rgba color,
                             std::uint32_t entity);
// A box with one normal per face (36 vertices), corners lo and hi in world units.
std::vector<FullVertex> box(std::array<float, 3> lo, std::array<float, 3> hi, Rgba color,
                            std::uint32_t entity);

// A camera looking straight down at the viewport: world x and y are pixel coordinates (y up, so
// pixel row SIZE - y), higher z is nearer; the key light comes from straight above, so a quad
// facing up shows its colour unchanged; shadows and ambient occlusion are off.
CameraUniform top_down_camera();
// The same looking down obliquely at the scene's centre, so a box shows three faces.
CameraUniform oblique_camera();
// Shadows on, cast by a light whose map shifts a caster's shadow by 0.6 pixels per unit height.
void enable_shadows(CameraUniform& camera);

enum class Layout { full, compact, dictionary };

struct Draw {
    Layout layout = Layout::full;
    g::Buffer vertices;
    std::uint32_t count = 0;
    std::optional<g::PositionTable> positions; // compact and dictionary
    g::Buffer instances;                       // set: drawn with the instanced sets
    std::uint32_t instance_count = 0;
    // Crease edges and overlay lines are line lists drawn in the colour pass only.
    enum class Kind { surface, crease, overlay } kind = Kind::surface;
};

struct Frame {
    g::Image color;     // surface format
    g::Image pick;      // R32Uint
    g::Image shadow;    // Depth32Float
    g::Image ao;        // Rgba32Float: depth, normal
    g::Image accum;     // Rgba16Float
    g::Image revealage; // R16Float
    g::Image depth;     // Depth32Float of the colour pass
};

float half_to_float(std::uint16_t half);
float float_at(const g::Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t channel);
float half_at(const g::Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t channel);

// One device and the renderer's pipeline sets for every test of a suite.
class Rig {
public:
    // Nothing (and the reason) when there is no usable Vulkan driver.
    static std::expected<std::unique_ptr<Rig>, std::string> open();

    g::Device& device() { return device_; }
    // The validation layer's warnings and errors, and the errors no scope caught, since the last
    // clear.
    std::vector<std::string> messages() const;
    void clear_messages();

    Draw upload(const std::vector<FullVertex>& vertices, Draw::Kind kind = Draw::Kind::surface);
    Draw upload_compact(const std::vector<CompactVertex>& vertices, std::span<const float> rows);
    Draw upload_dictionary(const std::vector<DictionaryVertex>& vertices,
                           std::span<const float> rows);
    void instance(Draw& draw, const std::vector<InstanceRecord>& instances);

    // One frame: shadow map, SSAO geometry, colour (with transparency to the screen door or to
    // the transparency targets by oit.x), transparency accumulation, entity ids.
    Frame render(const CameraUniform& camera, const std::vector<EntityAppearance>& state,
                 const std::vector<Draw>& draws, g::Color clear = {0.05, 0.05, 0.08, 1.0});

    std::map<std::string, g::VertexPipelines> sets;
    g::RenderPipeline overlay_lines;
    g::SceneProgram program;

private:
    ::quovix::gpu::test::Lavapipe lavapipe_;
    g::Device device_;
    g::BindGroupLayout camera_layout_;
    g::BindGroupLayout shadow_layout_;
};

// Writes the image as a PNG under the temporary folder and returns the path.
std::string save_png(const g::Image& image, const std::string& name);

} // namespace quovix::native_renderer::frame_test
