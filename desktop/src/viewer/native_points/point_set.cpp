/*
 * Keeps the drawn chunks and the style settings, and answers each change with a Writes list of
 * chunk indices for the renderer to carry out. A chunk that is added or thinned is first drawn as
 * all its leaves; prepare then replaces that with a cut taken from one heap shared by all chunks,
 * so they compete for a single node budget. last_ holds the inputs of the latest cut, and motion 2
 * in it forces a new cut after chunks or trees change. Indices in a Writes hold only until chunks
 * are removed.
 */
#include "viewer/native_points/point_set.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <queue>

namespace quovix::native_points {

namespace {

constexpr float INF = std::numeric_limits<float>::infinity();

// Flips the magnitude bits of negatives so that integer order follows float order: -0.0 becomes
// -1, +0.0 becomes 0. NaN gets a fixed place too, which keeps the heap's comparison a strict
// order; plain < would not.
std::int32_t total_order(float v) {
    auto bits = std::bit_cast<std::int32_t>(v);
    return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

// Distance from the eye to a node's box; 0 inside it.
float box_distance(const Node& n, const Vec3& eye) {
    float sum = 0;
    for (int a = 0; a < 3; ++a) {
        // At most one difference is positive: for a box from 2 to 5, an eye at 0 or at 7 gives 2,
        // an eye at 3 gives 0.
        const float d = std::max({n.min[a] - eye[a], 0.0f, eye[a] - n.max[a]});
        sum += d * d;
    }
    return std::sqrt(sum);
}

struct Entry {
    std::size_t chunk;
    std::size_t node;
    float key;
    float extent;
};
// Largest first: key, then extent, then chunk index, then node index.
struct Smaller {
    bool operator()(const Entry& a, const Entry& b) const {
        if (total_order(a.key) != total_order(b.key)) return total_order(a.key) < total_order(b.key);
        if (total_order(a.extent) != total_order(b.extent))
            return total_order(a.extent) < total_order(b.extent);
        if (a.chunk != b.chunk) return a.chunk < b.chunk;
        return a.node < b.node;
    }
};

std::vector<DrawNode> leaves_of(const Chunk& c) {
    std::vector<DrawNode> out;
    for (const Node& n : c.nodes)
        if (n.leaf())
            out.push_back({static_cast<std::uint32_t>(n.start), static_cast<std::uint32_t>(n.count())});
    return out;
}

// The renderer fills a new node buffer with the leaves, so making them the selection lets the
// chunk be drawn before any cut and without a node_lists entry.
void draw_whole(DrawnChunk& d) {
    d.leaves = leaves_of(d.chunk);
    d.selected = d.leaves;
    d.instances = static_cast<std::uint32_t>(LEAF_POINTS * d.leaves.size());
    d.drawn_points = 0;
    for (const DrawNode& n : d.leaves) d.drawn_points += n.count;
}

template <class T> void put(std::array<std::uint8_t, STYLE_BYTES>& out, std::size_t at, T v) {
    std::memcpy(out.data() + at, &v, sizeof v);
}

} // namespace

ClassMask class_mask(std::optional<std::span<const std::uint8_t>> visible) {
    ClassMask mask{};
    // No list shows every class; an empty list leaves the mask zero and hides every class.
    if (!visible) {
        mask.fill(~0u);
        return mask;
    }
    // Code 37 sets bit 5 of word 1.
    for (std::uint8_t c : *visible) mask[c / 32] |= 1u << (c % 32);
    return mask;
}

bool class_visible(const ClassMask& mask, std::uint8_t code) {
    return (mask[code / 32] >> (code % 32)) & 1u;
}

std::array<std::uint8_t, STYLE_BYTES> style_uniform(const StyleSettings& s, float z_min,
                                                    float z_range, std::uint32_t entity) {
    std::array<std::uint8_t, STYLE_BYTES> out{};
    put(out, 0, s.point_size);
    put(out, 4, static_cast<float>(s.mode));
    put(out, 8, z_min);
    put(out, 12, z_range);
    for (int i = 0; i < 3; ++i) put(out, 16 + 4 * i, FIXED_COLOUR[i]);
    put(out, 28, entity);
    for (int i = 0; i < 8; ++i) put(out, 32 + 4 * i, s.classes[i]);
    put(out, 64, s.strength_in_effect());
    return out;
}

Writes PointSet::add(std::uint32_t model, std::uint32_t entity, Chunk chunk) {
    DrawnChunk d;
    d.chunk = std::move(chunk);
    d.model = model;
    d.entity = entity;
    draw_whole(d);
    chunks_.push_back(std::move(d));
    last_.motion = 2;
    Writes w;
    w.styles.push_back(chunks_.size() - 1);
    return w;
}

void PointSet::remove_model(std::uint32_t model) {
    // The remaining chunks keep their order, which the renderer needs to keep its own list
    // parallel.
    std::erase_if(chunks_, [&](const DrawnChunk& d) { return d.model == model; });
    last_.motion = 2;
}

Writes PointSet::rewrite_styles() {
    Writes w;
    for (std::size_t i = 0; i < chunks_.size(); ++i) w.styles.push_back(i);
    return w;
}

Writes PointSet::set_style(std::uint32_t mode, float point_size) {
    style_.mode = std::min(mode, MAX_COLOUR_MODE);
    // clamp would let NaN through, so it is caught first; infinity becomes 16.
    style_.point_size = std::isnan(point_size) ? 1.0f : std::clamp(point_size, 1.0f, 16.0f);
    return rewrite_styles();
}

Writes PointSet::set_edl(bool enabled, float strength) {
    style_.edl_enabled = enabled;
    // Infinity falls back to 1 here, not to the upper limit.
    style_.edl_strength = std::isfinite(strength) ? std::clamp(strength, 0.0f, 3.0f) : 1.0f;
    return rewrite_styles();
}

Writes PointSet::set_classes(std::optional<std::span<const std::uint8_t>> visible) {
    style_.classes = class_mask(visible);
    return rewrite_styles();
}

std::pair<float, float> PointSet::model_z_range(std::uint32_t model) const {
    float lo = INF, hi = -INF;
    for (const DrawnChunk& d : chunks_) {
        if (d.model != model) continue;
        if (d.chunk.min[2] < lo) lo = d.chunk.min[2];
        if (d.chunk.max[2] > hi) hi = d.chunk.max[2];
    }
    return {lo, hi - lo};
}

std::array<std::uint8_t, STYLE_BYTES> PointSet::uniform_of(std::size_t i) const {
    const auto [lo, range] = model_z_range(chunks_[i].model);
    return style_uniform(style_, lo, range, chunks_[i].entity);
}

Writes PointSet::prepare(const Mat4& vp, const Vec3& eye, float width, float height, bool moving) {
    Writes w;
    // edl_active is kept opposite to moving, so equality means the camera started or stopped since
    // the last call and every uniform needs the new strength in effect.
    if (moving == style_.edl_active) {
        style_.edl_active = !moving;
        w = rewrite_styles();
    }
    const std::uint8_t motion = moving ? 1 : 0;
    if (last_.motion != 2 && last_.view_projection == vp && last_.width == width &&
        last_.height == height && last_.point_size == style_.point_size && last_.motion == motion &&
        last_.chunks == chunks_.size())
        return w;

    std::size_t budget = moving ? MOVING_NODES : STILL_NODES;
    const float size = style_.point_size;
    std::priority_queue<Entry, std::vector<Entry>, Smaller> heap;
    const auto entry = [&](std::size_t c, std::size_t n) -> std::optional<Entry> {
        const Node& node = chunks_[c].chunk.nodes[n];
        const std::optional<float> extent = projected_extent(node, vp, width, height, size);
        if (!extent) return std::nullopt;
        // Nearness raises the key: an extent of 100 gives 200 at distance 24 and 400 at distance
        // 8, and the 0.5 floor caps the factor at 49. A non-finite extent goes to the front.
        const float key = std::isfinite(*extent)
                              ? *extent * (1.0f + 24.0f / std::max(box_distance(node, eye), 0.5f))
                              : INF;
        return Entry{c, n, key, *extent};
    };
    std::size_t pushed = 0;
    for (std::size_t c = 0; c < chunks_.size(); ++c) {
        chunks_[c].selected.clear();
        if (chunks_[c].chunk.nodes.empty()) continue;
        if (auto e = entry(c, 0)) {
            heap.push(*e);
            ++pushed;
        }
    }
    // Each root in the heap yields a node even if never split, so the budget cannot be below their
    // number.
    budget = std::max(budget, pushed);
    const float threshold = std::max(size, 1.0f) * 8.0f;
    std::size_t selected = 0;
    while (!heap.empty()) {
        const Entry top = heap.top();
        heap.pop();
        const Node& node = chunks_[top.chunk].chunk.nodes[top.node];
        // Others waiting, nodes already taken and two children must fit the budget. With one root
        // and a budget of 3, the root splits (0 + 0 + 2), one child splits (1 + 0 + 2), and the
        // next node is taken whole because 2 + 0 + 2 exceeds 3.
        if (!node.leaf() && top.extent > threshold && heap.size() + selected + 2 <= budget) {
            // The left child directly follows its parent in the array; only the right one needs a
            // stored index. A child without an extent is dropped, which frees budget.
            for (std::size_t child : {top.node + 1, static_cast<std::size_t>(node.right)})
                if (auto e = entry(top.chunk, child)) heap.push(*e);
            continue;
        }
        chunks_[top.chunk].selected.push_back(
            {static_cast<std::uint32_t>(node.start), static_cast<std::uint32_t>(node.count())});
        ++selected;
    }
    for (std::size_t c = 0; c < chunks_.size(); ++c) {
        DrawnChunk& d = chunks_[c];
        d.instances = static_cast<std::uint32_t>(LEAF_POINTS * d.selected.size());
        d.drawn_points = 0;
        for (const DrawNode& n : d.selected) d.drawn_points += std::min<std::uint64_t>(n.count, LEAF_POINTS);
        // An empty cut needs no upload, because zero instances keep the chunk from being drawn.
        if (!d.selected.empty()) w.node_lists.push_back(c);
    }
    last_ = {vp, width, height, size, motion, chunks_.size()};
    return w;
}

std::pair<std::uint64_t, std::uint64_t> PointSet::decimate_model(std::uint32_t model,
                                                                 std::uint64_t target,
                                                                 Writes* writes) {
    std::uint64_t total = 0;
    for (const DrawnChunk& d : chunks_)
        if (d.model == model) total += d.chunk.points.size();
    // Also returns for a model without points, so total is not zero in the division below.
    if (target >= total) return {total, total};
    const std::uint64_t t = std::max<std::uint64_t>(target, 1);
    std::uint64_t after = 0;
    for (std::size_t i = 0; i < chunks_.size(); ++i) {
        DrawnChunk& d = chunks_[i];
        if (d.model != model) continue;
        const std::uint64_t o = d.chunk.points.size();
        if (o == 0) continue;
        // Each chunk gets its share: thinning 1000 points to 250 leaves 150 of a chunk's 600. The
        // 128-bit product cannot overflow, and the minimum of 1 can push the sum above the target.
        const std::uint64_t n = std::max<std::uint64_t>(
            static_cast<std::uint64_t>(static_cast<unsigned __int128>(t) * o / total), 1);
        if (n >= o) {
            after += o;
            continue;
        }
        std::vector<Point> kept;
        kept.reserve(n);
        for (std::uint64_t u = 0; u < o; ++u) {
            const auto a = static_cast<unsigned __int128>(u) * n / o;
            const auto b = static_cast<unsigned __int128>(u + 1) * n / o;
            // Keeps a point where the scaled index steps up, which happens exactly n times: 4 of
            // 10 keeps points 2, 4, 7 and 9.
            if (a < b) kept.push_back(d.chunk.points[u]);
        }
        // If the build yields nothing the chunk keeps its old points, and the count below reflects
        // that.
        if (auto rebuilt = Chunk::build(std::move(kept))) d.chunk = std::move(*rebuilt);
        draw_whole(d);
        after += d.chunk.points.size();
        if (writes) writes->rebuilt.push_back(i);
    }
    last_.motion = 2;
    return {total, after};
}

std::uint64_t PointSet::loaded_points() const {
    std::uint64_t n = 0;
    for (const DrawnChunk& d : chunks_) n += d.chunk.points.size();
    return n;
}
std::uint64_t PointSet::drawn_points() const {
    std::uint64_t n = 0;
    for (const DrawnChunk& d : chunks_) n += d.drawn_points;
    return n;
}

} // namespace quovix::native_points
