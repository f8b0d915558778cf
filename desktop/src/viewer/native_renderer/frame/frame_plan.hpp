// The frame's plan of draws, before any GPU call: the draw items the GPU visibility pass turns
// into indirect records (their order fixes where each record lies), the nearest batches that
// go into the occluder depth pass within its triangle budget, and the touching index ranges of
// a coarse group merged into single draws. Pure, so the rules are tested without a device.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quovix::native_renderer::frame {

using Vec3f = std::array<float, 3>;

// The three index ranges a flat batch or coarse group can carry, in the order of their records.
enum class IndexKind : std::uint32_t { opaque = 0, transparent = 1, crease_edges = 2 };

inline constexpr std::uint32_t INDIRECT_RECORD_BYTES = 20;
inline constexpr std::uint32_t OCCLUDER_TRIANGLE_BUDGET = 300'000;

// The byte offset of flat batch b's record of `kind`.
constexpr std::uint64_t flat_record_offset(std::uint64_t b, IndexKind kind) {
    return 60 * b + INDIRECT_RECORD_BYTES * std::uint64_t(kind);
}
// The byte offset of instanced group g's record of `kind`, after the B flat batches' records.
constexpr std::uint64_t group_record_offset(std::uint64_t batches, std::uint64_t g,
                                            IndexKind kind) {
    return 60 * batches + 80 * g + INDIRECT_RECORD_BYTES * std::uint64_t(kind);
}

// One draw item as the visibility pass reads it (32 bytes).
struct DrawItem {
    Vec3f centre{};
    float radius = 0;
    std::uint32_t index_count = 0;
    std::uint32_t instance_count = 0;
    std::uint32_t zero = 0;
    std::uint32_t visible = 0;
    bool operator==(const DrawItem&) const = default;
};
static_assert(sizeof(DrawItem) == 32);

// What the items need of a flat batch.
struct FlatSource {
    Vec3f centre{};
    float radius = 0;
    std::array<std::uint32_t, 3> index_counts{}; // per kind; 0 where the batch has no buffer
    bool has_vertices = false;
    bool visible = false; // the CPU visibility of the frame
};

// What they need of an instanced group (of its selected detail level where it has levels).
struct GroupSource {
    Vec3f centre{}; // the world bounding sphere
    float radius = 0;
    std::uint32_t template_indices = 0;
    std::uint32_t edge_indices = 0;
    std::uint32_t opaque_instances = 0;      // 0 without an opaque instance buffer
    std::uint32_t transparent_instances = 0; // 0 without a transparent one
    bool has_geometry = false;
    bool visible = false;
};

// Three items per flat batch (opaque, transparent, crease edges), then four per group (opaque,
// transparent, edges of the opaque instances, edges of the transparent ones; the last is
// computed but no pass draws it).
std::vector<DrawItem> draw_items(const std::vector<FlatSource>& batches,
                                 const std::vector<GroupSource>& groups);

// A flat batch that may go into the occluder depth pass.
struct OccluderCandidate {
    std::size_t batch = 0;
    Vec3f centre{};
    std::uint32_t opaque_indices = 0;
    float exclusion = 0;      // only exactly 0.0 may occlude
    bool has_buffers = false; // vertices and opaque indices
    bool visible = false;
};

// The batches drawn into the occluder depth pass, in drawing order: the visible candidates
// nearest the eye first (squared distance in IEEE total order, ties kept in batch order), each
// drawn while its triangles fit in what is left of the budget; one that does not fit is skipped
// and smaller ones after it may still go.
std::vector<std::size_t> occluder_order(const std::vector<OccluderCandidate>& candidates,
                                        const Vec3f& eye,
                                        std::uint32_t budget = OCCLUDER_TRIANGLE_BUDGET);

// One entry of a coarse group for one index kind.
struct CoarseEntry {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    bool batch_visible = false;
};
struct IndexRange {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    bool operator==(const IndexRange&) const = default;
};
// The draws of a coarse group: the counted entries (visible batch, non-zero count), with each
// run whose ranges touch merged into one.
std::vector<IndexRange> coarse_draws(const std::vector<CoarseEntry>& entries);

} // namespace quovix::native_renderer::frame
