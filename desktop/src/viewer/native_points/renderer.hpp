// The GPU half of the point renderer: each chunk of the CPU half (point_set.hpp) as a points
// buffer, a node buffer the per-frame cut is written to, an 80-byte style uniform and a bind
// group; the pipelines that draw them as round quads of a fixed pixel size (main, entity id, and
// the eye-distance pass the eye-dome shading reads); and that pass's targets. Every change goes
// through the CPU half first and only what it says to write reaches the queue. Used on the
// renderer thread only.
#pragma once

#include "system/gpu/gpu.hpp"
#include "viewer/native_points/point_set.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace quovix::native_points {

inline constexpr std::string_view POINT_LAYOUT_LABEL = "scan style";
inline constexpr std::string_view EDL_LAYOUT_LABEL = "point EDL depth";
inline constexpr std::string_view EDL_TARGET_LABEL = "point EDL depth";
inline constexpr std::string_view EDL_Z_LABEL = "point EDL z buffer";
inline constexpr std::string_view EDL_PASS_LABEL = "point EDL depth pass";
inline constexpr std::string_view PIPELINE_LAYOUT_LABEL = "scan pipeline";
inline constexpr std::string_view PIPELINE_LABEL = "scan discs";
inline constexpr std::string_view SHADER_LABEL = "native scans";
inline constexpr std::string_view POINTS_LABEL = "native scan points";
inline constexpr std::string_view NODES_LABEL = "native scan spatial selection";
inline constexpr std::string_view STYLE_LABEL = "native scan style";
inline constexpr std::uint32_t VERTICES_PER_POINT = 6;

struct GpuChunk {
    gpu::Buffer points{};
    gpu::Buffer nodes{}; // one DrawNode per leaf
    gpu::Buffer style{};
    gpu::BindGroup bind_group{};
};

class Renderer {
public:
    Renderer() = default;
    // The layouts, the three pipelines and 1 x 1 eye-dome targets.
    Renderer(gpu::Device& device, gpu::BindGroupLayout scene_layout,
              gpu::TextureFormat target_format, std::uint32_t sample_count);

    // A point pipeline over [scene, point layout, eye-dome layout when given]: the main one
    // (fragment for the target's encoding), the id one (R32Uint) or the depth one (R32Float).
    enum class Kind : std::uint8_t { main, id, depth };
    static gpu::RenderPipeline make(gpu::Device& device, gpu::BindGroupLayout scene_layout,
                                    gpu::BindGroupLayout point_layout,
                                    gpu::TextureFormat target_format, std::uint32_t sample_count,
                                    Kind kind, std::optional<gpu::BindGroupLayout> edl_layout);
    // Takes a main pipeline made again (a new sample count or format), releasing the old one.
    void adopt_main_pipeline(gpu::Device& device, gpu::RenderPipeline pipeline);

    // The frame target's size: the eye-dome targets follow it once there is a chunk.
    void resize(gpu::Device& device, std::uint32_t width, std::uint32_t height);

    void add(gpu::Device& device, gpu::Queue& queue, std::uint32_t model, std::uint32_t entity,
             Chunk chunk);
    void remove_model(gpu::Device& device, std::uint32_t model);
    std::pair<std::uint64_t, std::uint64_t> decimate_model(gpu::Device& device, gpu::Queue& queue,
                                                           std::uint32_t model,
                                                           std::uint64_t target);
    void set_style(gpu::Queue& queue, std::uint32_t mode, float point_size);
    void set_edl(gpu::Queue& queue, bool enabled, float strength);
    void set_classes(gpu::Queue& queue, std::optional<std::span<const std::uint8_t>> visible);
    void prepare(gpu::Queue& queue, const Mat4& view_projection, const Vec3& eye, float width,
                 float height, bool moving);

    // The eye-distance pass into the eye-dome target, over the viewport rectangle; nothing
    // unless the shading is in effect and there is a chunk.
    void render_depth(gpu::CommandEncoder& encoder, gpu::BindGroup scene_group, float x, float y,
                      float width, float height) const;
    // The point pass of the main pass (with the eye-dome group) or of an id pass; the caller has
    // bound the scene group at index 0.
    void draw(gpu::RenderPassEncoder& pass) const;
    void draw_ids(gpu::RenderPassEncoder& pass) const;

    // Chunk i's points for the check to rewrite, then [first, end) of them uploaded again.
    std::span<Point> points_of(std::size_t i) { return set_.points_of(i); }
    void write_points(gpu::Queue& queue, std::size_t i, std::size_t first, std::size_t end) const;

    void release(gpu::Device& device);

    const PointSet& set() const { return set_; }
    const std::vector<GpuChunk>& gpu_chunks() const { return gpu_; }
    gpu::BindGroupLayout point_layout() const { return point_layout_; }
    gpu::BindGroupLayout edl_layout() const { return edl_layout_; }
    gpu::RenderPipeline main_pipeline() const { return main_; }
    gpu::RenderPipeline id_pipeline() const { return id_; }
    gpu::RenderPipeline depth_pipeline() const { return depth_; }
    std::pair<std::uint32_t, std::uint32_t> edl_size() const { return {edl_width_, edl_height_}; }

private:
    GpuChunk upload(gpu::Device& device, std::size_t i, gpu::Buffer style) const;
    void release_data(gpu::Device& device, const GpuChunk& c) const;
    void apply(gpu::Device& device, gpu::Queue& queue, const Writes& writes);
    void edl_targets(gpu::Device& device, std::uint32_t width, std::uint32_t height);
    void release_edl(gpu::Device& device);
    void draw_chunks(gpu::RenderPassEncoder& pass) const;

    PointSet set_;
    std::vector<GpuChunk> gpu_; // parallel to set_.chunks()
    gpu::BindGroupLayout point_layout_{};
    gpu::BindGroupLayout edl_layout_{};
    gpu::RenderPipeline main_{};
    gpu::RenderPipeline id_{};
    gpu::RenderPipeline depth_{};
    gpu::Texture edl_texture_{};
    gpu::TextureView edl_view_{};
    gpu::Texture edl_z_{};
    gpu::TextureView edl_z_view_{};
    gpu::BindGroup edl_group_{};
    std::uint32_t width_ = 1, height_ = 1;         // the frame target's size
    std::uint32_t edl_width_ = 1, edl_height_ = 1; // the eye-dome targets' size
};

} // namespace quovix::native_points
