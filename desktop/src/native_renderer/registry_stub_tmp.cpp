// TEMPORARY: trivial bodies of what the encoders, the packing and the model registry provide,
// so the uploads link and their tests run before those branches are merged. Dropped at merge.
#include "native_chunks/native_chunks.hpp"
#include "native_index/native_index.hpp"
#include "native_renderer/model.hpp"
#include "native_renderer/packing.hpp"
#include "native_renderer/renderer.hpp"
#include "native_residency/native_residency.hpp"
#include "native_vertex/native_vertex.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <numeric>

namespace quovix::native_renderer {

std::atomic<bool> MODEL_READY{false};
std::atomic<std::uint64_t> BATCHES_ADDED{0};
std::atomic<std::uint64_t> ENTITY_HIDDEN{0};
std::atomic<std::uint64_t> FED_MODELS{0};
std::atomic<std::uint64_t> FED_ENTITIES{0};
std::atomic<std::uint64_t> FED_GPU_BYTES{0};
std::atomic<std::uint64_t> FED_TABLE{0};
namespace load {
std::atomic<std::uint64_t> GEOMETRY_REVISION{0};
std::atomic<bool> REMESHING{false};
} // namespace load

bool NativeRenderer::vram_refuses(std::uint32_t, std::uint64_t) {
    return false;
}

} // namespace quovix::native_renderer

namespace quovix::native_renderer::packing {

UploadPolicyCell UPLOAD_POLICY;
std::atomic<std::uint64_t> NEXT_PACKET{1};

std::optional<UploadPolicy> upload_policy() {
    // The copy is made under the lock, so a caller keeps one consistent policy even if another is
    // published meanwhile.
    std::lock_guard lock(UPLOAD_POLICY.mutex);
    return UPLOAD_POLICY.policy;
}

void publish_upload_policy(std::optional<UploadPolicy> policy) {
    std::lock_guard lock(UPLOAD_POLICY.mutex);
    UPLOAD_POLICY.policy = policy;
}

namespace {
std::vector<std::uint8_t> raw_u32(std::span<const std::uint32_t> v) {
    std::vector<std::uint8_t> out(v.size() * 4);
    // An empty vector may have a null data pointer, which memcpy does not accept even for zero
    // bytes.
    if (!v.empty()) std::memcpy(out.data(), v.data(), out.size());
    return out;
}
} // namespace

// Copies the index lists out as 32-bit bytes and gathers one fact per slot: its box, vertex count
// and triangle count. The batch itself is only read.
PreparedBatch prepare_batch(NativeModelBatch& batch, const UploadPolicy& policy) {
    PreparedBatch p;
    p.policy = policy;
    p.u32_indices = true;
    p.opaque_index_bytes = raw_u32(batch.opaque_indices);
    p.transparent_index_bytes = raw_u32(batch.transparent_indices);
    if (policy.crease_edges) p.edge_index_bytes = raw_u32(batch.edge_indices);
    // The map is ordered, so the elements come out by ascending slot.
    std::map<std::uint32_t, ElementFact> facts;
    for (const SceneVertex& v : batch.vertices) {
        auto [it, fresh] = facts.try_emplace(v.slot);
        ElementFact& f = it->second;
        if (fresh) {
            // The first vertex seeds the box; starting from zeros would stretch it to the origin.
            f.slot = v.slot;
            f.min = f.max = v.position;
        }
        for (int a = 0; a < 3; ++a) {
            f.min[a] = std::min(f.min[a], v.position[a]);
            f.max[a] = std::max(f.max[a], v.position[a]);
        }
        ++f.vertices;
    }
    // A triangle counts for the slot of its first corner. An incomplete tail is ignored, so seven
    // indices make two triangles, and a triangle whose first index is out of range is skipped. The
    // slot looked up already has an entry from the vertex loop.
    for (const auto* list : {&batch.opaque_indices, &batch.transparent_indices})
        for (std::size_t t = 0; t + 2 < list->size(); t += 3)
            if ((*list)[t] < batch.vertices.size())
                ++facts[batch.vertices[(*list)[t]].slot].triangles;
    for (auto& [slot, f] : facts) p.elements.push_back(f);
    return p;
}

// Computes a box that leaves out a few outlying elements. On each axis it sorts the elements by
// box centre and peels them off from both ends while a wide enough gap separates them from the
// rest. The result is null for fewer than three elements, a total weight that is not positive, or
// a box that is not finite.
std::optional<RobustBounds> robust_element_bounds(std::span<const FitElement> elements) {
    const std::size_t n = elements.size();
    double total = 0.0;
    for (const FitElement& e : elements) total += e.weight;
    const float w = float(total);
    if (n < 3 || !(w > 0.0f)) return std::nullopt;
    std::vector<bool> out(n, false);
    // Each end of each axis may drop at most 15% of the weight and 15% of the elements, so one of
    // ten. The marks of the three axes add up, so the total dropped can be larger.
    const float cap = 0.15f * w;
    const float m = 0.15f * float(n);
    for (int a = 0; a < 3; ++a) {
        std::vector<std::size_t> order(n);
        std::iota(order.begin(), order.end(), 0);
        const auto key = [&](std::size_t i) {
            return (elements[i].lo[a] + elements[i].hi[a]) * 0.5f;
        };
        // strong_order ranks NaN too; a plain less-than would break the ordering the sort
        // requires. Equal centres keep their input order.
        std::ranges::stable_sort(order, [&](std::size_t x, std::size_t y) {
            return std::strong_order(key(x), key(y)) < 0;
        });
        // Weighted percentile: the centre of the element at which the running weight reaches the
        // share q. The last element answers if rounding keeps the sum short.
        const auto percentile = [&](float q) {
            float sum = 0.0f;
            for (std::size_t i : order) {
                sum += elements[i].weight;
                if (sum >= w * q) return key(i);
            }
            return key(order.back());
        };
        // The gap must exceed half the spread between the 5th and 95th percentiles, and at least
        // 0.0005 when the elements nearly coincide.
        const float g = std::max(percentile(0.95f) - percentile(0.05f), 0.001f) * 0.5f;
        std::vector<float> prefix(n), suffix(n + 1);
        float run = -std::numeric_limits<float>::infinity();
        // prefix[k] is the highest upper edge up to k and suffix[k] the lowest lower edge from k
        // on. Their difference across a cut is the empty space there, negative when boxes overlap.
        for (std::size_t k = 0; k < n; ++k)
            prefix[k] = run = std::max(run, elements[order[k]].hi[a]);
        run = std::numeric_limits<float>::infinity();
        suffix[n] = run;
        for (std::size_t k = n; k-- > 0;) suffix[k] = run = std::min(run, elements[order[k]].lo[a]);
        std::size_t e = 0;
        float sum = 0.0f;
        // Ends with e as the first element kept. The walk stops at the first element without a
        // sufficient gap behind it, or when a limit would be passed.
        while (true) {
            sum += elements[order[e]].weight;
            if (sum > cap || float(e + 1) > m || suffix[e + 1] - prefix[e] <= g) break;
            ++e;
            // Keeps at least one element on this axis; the walk from the top is then skipped.
            if (e == n - 1) break;
        }
        for (std::size_t k = 0; k < e; ++k) out[order[k]] = true;
        if (e < n - 1) {
            // The same walk from the top, never going below e. Take nine unit boxes side by side
            // from 0 to 9 and one from 100 to 101, all of weight 1: the spread is 100, the
            // required gap 50 and the real gap 91, so the far box is dropped. The next step would
            // bring the weight to 2, over the limit of 1.5.
            std::size_t o = n - 1, j = 1;
            sum = 0.0f;
            while (o > e) {
                sum += elements[order[o]].weight;
                if (sum > cap || float(j) > m || suffix[o] - prefix[o - 1] <= g) break;
                --o;
                ++j;
            }
            for (std::size_t k = o + 1; k < n; ++k) out[order[k]] = true;
        }
    }
    RobustBounds r;
    constexpr float INF = std::numeric_limits<float>::infinity();
    r.min = {INF, INF, INF};
    r.max = {-INF, -INF, -INF};
    for (std::size_t i = 0; i < n; ++i) {
        if (out[i]) {
            ++r.excluded;
            continue;
        }
        for (int a = 0; a < 3; ++a) {
            r.min[a] = std::min(r.min[a], elements[i].lo[a]);
            r.max[a] = std::max(r.max[a], elements[i].hi[a]);
        }
    }
    // If the axes together marked every element, the box is still infinite and there is no result.
    for (int a = 0; a < 3; ++a)
        if (!std::isfinite(r.min[a]) || !std::isfinite(r.max[a])) return std::nullopt;
    return r;
}

} // namespace quovix::native_renderer::packing

namespace quovix::native_chunks {

std::atomic<std::uint64_t> SPLIT_INPUTS{0};
std::atomic<std::uint64_t> UPLOADS{0};
std::atomic<std::uint64_t> MAX_VERTICES{0};
std::atomic<std::uint64_t> MAX_TRIANGLES{0};
std::atomic<std::uint64_t> MAX_BYTES{0};
std::atomic<std::uint64_t> MAX_REGULAR_EXTENT{0};
std::atomic<std::uint64_t> MAX_ATOMIC_EXTENT{0};
std::atomic<std::uint64_t> ATOMIC_TRIANGLES{0};
std::atomic<std::uint64_t> ATOMIC_EDGES{0};
std::atomic<std::uint64_t> VIOLATIONS{0};

void record(const UploadRecord& u) {
    UPLOADS += 1;
    double extent = 0.0;
    for (int a = 0; a < 3; ++a) extent = std::max(extent, double(u.max[a]) - double(u.min[a]));
    // Only uploads whose longest side exceeds 64 add to the atomic counters; exactly 64 does not.
    // Edge indices come in pairs, hence the halving.
    if (extent > 64.0) {
        ATOMIC_TRIANGLES += u.triangles;
        ATOMIC_EDGES += u.edge_indices / 2;
    }
}

} // namespace quovix::native_chunks

namespace quovix::native_index {

std::atomic<std::uint64_t> U16_BUFFERS{0};
std::atomic<std::uint64_t> U32_BUFFERS{0};
std::atomic<std::uint64_t> ENCODED{0};
std::atomic<std::uint64_t> EQUIVALENT{0};

void record(std::span<const std::span<const std::uint32_t>> lists, bool wide) {
    // Counts one buffer per non-empty list, and the width given applies to all lists of the call.
    for (auto l : lists)
        if (!l.empty()) (wide ? U32_BUFFERS : U16_BUFFERS) += 1;
}

} // namespace quovix::native_index

namespace quovix::native_vertex {

std::atomic<std::uint64_t> DICTIONARY{0};
std::atomic<std::uint64_t> QUANTIZED{0};
std::atomic<std::uint64_t> COMPACT{0};
std::atomic<std::uint64_t> ESCAPES{0};
std::atomic<std::uint64_t> FALLBACK{0};
std::atomic<std::uint64_t> BYTES{0};
std::atomic<std::uint64_t> ORIGINAL{0};
std::atomic<std::uint64_t> ERROR{0};

void record(const UploadRecord& u) {
    BYTES += u.uploaded_bytes;
    // Tallies 24 bytes per vertex whatever was uploaded, as a baseline for BYTES: 1000 vertices
    // add 24,000.
    ORIGINAL += u.vertex_count * 24;
}

} // namespace quovix::native_vertex

namespace quovix::native_residency {
std::uint64_t residency_budget_bytes() {
    return 0;
}
} // namespace quovix::native_residency
