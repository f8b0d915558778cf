// The CPU half of the point renderer: the drawn chunks with their per-frame level-of-detail cut,
// the style every chunk's uniform carries, and thinning a model to a point count. The GPU half
// uploads what this side says to write: a chunk's node list after a new cut, its 80-byte style
// uniform after a setting change, its buffers after thinning. Nothing here touches the GPU, so
// the selection and the settings are tested alone.
//
// A cut walks each chunk's tree from the root, refining the nodes that look largest on screen
// (their size weighted up when near the eye) within a node budget: 62,500 nodes (4,000,000
// samples of 64) while still, 9,375 while the camera moves, never fewer than one root per
// visible chunk.
#pragma once

#include "viewer/native_points/chunk.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace quovix::native_points {

inline constexpr std::size_t STILL_NODES = 62'500;
inline constexpr std::size_t MOVING_NODES = 9'375;
inline constexpr std::size_t STYLE_BYTES = 80;
inline constexpr std::uint32_t MAX_COLOUR_MODE = 5;
inline constexpr Vec3 FIXED_COLOUR{0.65f, 0.72f, 0.80f};

// One selected node as the vertex stage reads it.
struct DrawNode {
    std::uint32_t start = 0;
    std::uint32_t count = 0;
    friend bool operator==(const DrawNode&, const DrawNode&) = default;
};

// Which point of a node the vertex stage draws for sample s (0..63): spread evenly over a large
// node, each point once in a small one; samples at or past the count are culled.
constexpr std::uint32_t sample_offset(std::uint32_t sample, std::uint32_t count) {
    if (count > LEAF_POINTS) return static_cast<std::uint32_t>(std::uint64_t(sample) * count / LEAF_POINTS);
    return count == 0 ? 0 : std::min(sample, count - 1);
}
constexpr bool sample_culled(std::uint32_t sample, std::uint32_t count) { return sample >= count; }

// 256 classification bits, all set at the start.
using ClassMask = std::array<std::uint32_t, 8>;
ClassMask class_mask(std::optional<std::span<const std::uint8_t>> visible);
bool class_visible(const ClassMask& mask, std::uint8_t code);

struct StyleSettings {
    float point_size = 2.0f;   // pixels, [1, 16]
    std::uint32_t mode = 0;    // colour mode, 0..5
    float edl_strength = 1.0f; // [0, 3]
    bool edl_enabled = true;
    bool edl_active = true; // off while the camera moves
    ClassMask classes{~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u};

    // The strength the shading uses now: 0 unless enabled and the camera is still.
    float strength_in_effect() const { return edl_enabled && edl_active ? edl_strength : 0.0f; }
};

// The 80-byte uniform: size, mode, elevation minimum and range, the fixed colour, the entity id,
// the class mask, the EDL strength in effect, zeros.
std::array<std::uint8_t, STYLE_BYTES> style_uniform(const StyleSettings& style, float z_min,
                                                    float z_range, std::uint32_t entity);

struct DrawnChunk {
    Chunk chunk;
    std::uint32_t model = 0;
    std::uint32_t entity = 0;
    std::vector<DrawNode> leaves;   // every leaf, in tree order: the node buffer's capacity
    std::vector<DrawNode> selected; // the current cut
    std::uint32_t instances = 0;    // 64 per selected node
    std::uint64_t drawn_points = 0; // point samples the cut draws
};

// What a call asks the GPU half to do.
struct Writes {
    std::vector<std::size_t> node_lists; // chunks whose cut goes to their node buffer
    std::vector<std::size_t> styles;     // chunks whose uniform is rewritten
    std::vector<std::size_t> rebuilt;    // chunks thinned: new points, nodes, bind group
    bool empty() const { return node_lists.empty() && styles.empty() && rebuilt.empty(); }
};

class PointSet {
public:
    const StyleSettings& style() const { return style_; }
    const std::vector<DrawnChunk>& chunks() const { return chunks_; }

    // A chunk drawn whole (every leaf) until the next cut; its uniform carries its own z range.
    Writes add(std::uint32_t model, std::uint32_t entity, Chunk chunk);
    // Drops a model's chunks.
    void remove_model(std::uint32_t model);

    Writes set_style(std::uint32_t mode, float point_size);
    Writes set_edl(bool enabled, float strength);
    Writes set_classes(std::optional<std::span<const std::uint8_t>> visible);

    // The per-frame cut. Nothing is written when the inputs equal the last call's.
    Writes prepare(const Mat4& view_projection, const Vec3& eye, float width, float height,
                   bool moving);

    // Thins the model to about `target` points (at least one per chunk), keeping points evenly
    // in order; (points before, points after). A target at or above the count changes nothing.
    std::pair<std::uint64_t, std::uint64_t> decimate_model(std::uint32_t model, std::uint64_t target,
                                                           Writes* writes = nullptr);

    // Chunk i's points for a pass that rewrites their check codes; their positions, and so the
    // tree and the bounds, stay as they are.
    std::span<Point> points_of(std::size_t i) { return chunks_[i].chunk.points; }

    // The uniform of chunk i as the last rewrite made it (the model's z range).
    std::array<std::uint8_t, STYLE_BYTES> uniform_of(std::size_t i) const;
    std::uint64_t loaded_points() const;
    std::uint64_t drawn_points() const;

private:
    Writes rewrite_styles();
    std::pair<float, float> model_z_range(std::uint32_t model) const;

    StyleSettings style_;
    std::vector<DrawnChunk> chunks_;
    struct Prepared {
        Mat4 view_projection{};
        float width = 0, height = 0, point_size = 0;
        std::uint8_t motion = 2; // 0 still, 1 moving, 2 invalid
        std::size_t chunks = 0;
    } last_;
};

} // namespace quovix::native_points
