// The build side of packing: engine meshes into model batches in the model frame, their merging
// and vertex-budget grouping, the chunk cells the engine bridge groups meshes by, the camera-fit
// samples of an engine batch and the robust bounds the camera fit frames.
#include "base/logging/logging.hpp"
#include "viewer/native_renderer/packing/packing.hpp"
#include "viewer/native_renderer/packing/packing_hash.hpp"

#include <tessik/core/reserve.hpp>
#include <tessik/processing/processor.hpp>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace quovix::native_renderer::packing {
namespace {

constexpr std::string_view LOG_TARGET = "app_lib::native_renderer::packing";
// An upper bound on samples, not a target: sample_stride rounds up. With 5,000 vertices the stride
// is (5000 + 2047) / 2048 = 3, which gives 1,667 samples.
constexpr std::size_t MAX_FIT_SAMPLES = 2048;
constexpr std::uint64_t VERTEX_BUDGET = 1'500'000;
// A mesh of at most this many position floats is welded by a linear search: hashing costs more
// than it saves on so few vertices.
constexpr std::size_t LINEAR_WELD_FLOATS = 48;
// An alpha of 0.995 still lands in the opaque list, and 0.98 goes to the transparent one.
constexpr float OPAQUE_ALPHA = 0.99f;

using tessik::processing::MeshData;

// Kinds 1 and 2 stay out of batches and fit samples. The vertex budget and the chunk cells do not
// ask this, so such meshes still count there.
bool packs(const MeshData& mesh) {
    return mesh.kind != 1 && mesh.kind != 2;
}

// Positions are flat x, y, z floats. The division drops an incomplete last triple, so index 3 * k
// + 2 stays in range for each k below the count.
std::size_t vertex_count(const MeshData& mesh) {
    return mesh.positions.size() / 3;
}

std::size_t sample_stride(std::uint64_t vertices) {
    return vertices == 0
               ? 1
               : static_cast<std::size_t>((vertices + MAX_FIT_SAMPLES - 1) / MAX_FIT_SAMPLES);
}

// Mesh vertex `k` (relative to its mesh origin) in the model frame, relative to `origin`:
// transformed once in double precision, narrowed at the end.
Vec3f in_frame(const MeshData& mesh, std::size_t k, const WorldFrame& frame,
               const std::array<double, 3>& origin) {
    // Widened before the mesh origin is added: with a large origin, a float sum would round away
    // the small offsets between neighbouring vertices.
    const std::array<double, 3> w{static_cast<double>(mesh.positions[3 * k]) + mesh.origin[0],
                                  static_cast<double>(mesh.positions[3 * k + 1]) + mesh.origin[1],
                                  static_cast<double>(mesh.positions[3 * k + 2]) + mesh.origin[2]};
    const auto p = frame.world(w);
    return {static_cast<float>(p[0] - origin[0]), static_cast<float>(p[1] - origin[1]),
            static_cast<float>(p[2] - origin[2])};
}

// The weld of one mesh's vertices: (position bits, packed normal) to the batch index. Emptied
// for every mesh, since vertices of different meshes belong to different elements or colours.
class WeldStore {
public:
    // Must run before the first vertex of each mesh. It also picks the search method, which has to
    // stay the same until the next reset because the list and the map do not share entries.
    void reset(std::size_t position_floats) {
        linear_ = position_floats <= LINEAR_WELD_FLOATS;
        list_.clear();
        // Clearing a hash map touches all its buckets: only when a larger mesh filled it.
        if (!map_.empty()) map_.clear();
    }
    // The stored index, or none after storing `index` under `key`.
    std::optional<std::uint32_t> find_or_add(const detail::Key4& key, std::uint32_t index) {
        if (linear_) {
            for (const auto& [k, v] : list_)
                if (k == key) return v;
            list_.emplace_back(key, index);
            return std::nullopt;
        }
        // One lookup does both jobs: try_emplace leaves an existing entry untouched, so the index
        // stored first for a key wins.
        auto [it, added] = map_.try_emplace(key, index);
        if (added) return std::nullopt;
        return it->second;
    }

private:
    bool linear_ = true;
    std::vector<std::pair<detail::Key4, std::uint32_t>> list_;
    std::unordered_map<detail::Key4, std::uint32_t, detail::Key4Hash> map_;
};

void grow(Vec3f& lo, Vec3f& hi, const Vec3f& p) {
    for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], p[a]);
        hi[a] = std::max(hi[a], p[a]);
    }
}

// IEEE total order of f32 as a signed integer key: negative NaN first, positive NaN last.
std::int32_t total_order_key(float f) {
    auto bits = std::bit_cast<std::int32_t>(f);
    // For negative floats the shift yields 0x7FFFFFFF and flips all bits but the sign, because
    // their magnitude grows against integer order. -1 becomes 0xC07FFFFF and -2 becomes
    // 0xBFFFFFFF, so -2 sorts first. Positive floats get a mask of zero and stay as they are.
    bits ^= static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
    return bits;
}

// Converting a double outside the int32 range is undefined behaviour in C++, so both ends are
// clamped before the cast and NaN becomes 0.
std::int32_t saturating_i32(double v) {
    if (std::isnan(v)) return 0;
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

} // namespace

// Two passes over the meshes: the first counts vertices to fix the sampling stride, the second
// welds, transforms and sorts triangles by opacity. Edges and query lists are derived last, from
// the finished vertex and index lists. Returns none when no triangle survives, when a qualifying
// mesh has fewer than three position floats, or when the vertices outgrow 32-bit indices.
std::optional<NativeModelBatch>
native_model_batch_in_frame(std::span<const MeshData* const> meshes,
                            std::optional<std::array<double, 3>>& origin, const WorldFrame& frame,
                            const SlotOf& slot_of) {
    // Both passes must use this same test, or the stride would be computed for a different set of
    // vertices than the one sampled.
    const auto qualifies = [](const MeshData& m) {
        return packs(m) && !m.positions.empty() && !m.indices.empty();
    };
    std::uint64_t total_vertices = 0;
    for (const MeshData* m : meshes)
        if (qualifies(*m)) total_vertices += vertex_count(*m);
    const std::size_t stride = sample_stride(total_vertices);

    NativeModelBatch batch;
    WeldStore weld;
    std::vector<std::uint32_t> remap;
    std::size_t visited = 0;
    std::uint64_t dropped_triangles = 0;
    for (const MeshData* mesh_ptr : meshes) {
        const MeshData& mesh = *mesh_ptr;
        if (!qualifies(mesh)) continue;
        if (mesh.positions.size() < 3) return std::nullopt;
        // When the caller passes no origin, the first vertex of the first qualifying mesh becomes
        // it and is handed back through the reference. Passing the same variable to later calls
        // puts their batches in the same frame, and it stays set even if this call goes on to
        // return none.
        if (!origin)
            origin = frame.world({static_cast<double>(mesh.positions[0]) + mesh.origin[0],
                                  static_cast<double>(mesh.positions[1]) + mesh.origin[1],
                                  static_cast<double>(mesh.positions[2]) + mesh.origin[2]});

        const std::uint32_t slot = slot_of(mesh.express_id);
        // Only neighbouring repeats are skipped: meshes with slots 4, 4, 7, 4 give the list 4, 7,
        // 4.
        if (batch.slots.empty() || batch.slots.back() != slot) batch.slots.push_back(slot);
        const auto color = vertex::color_bytes(mesh.color);
        const float alpha = std::clamp(mesh.color[3], 0.0f, 1.0f);

        const std::size_t count = vertex_count(mesh);
        weld.reset(mesh.positions.size());
        remap.resize(count);
        for (std::size_t k = 0; k < count; ++k) {
            // Tested before the narrowing below, so `next` cannot wrap round to an index already
            // in use.
            if (batch.vertices.size() >= (std::uint64_t{1} << 32)) return std::nullopt;
            const std::uint32_t normal = vertex::mesh_normal_in_frame(mesh, k, frame);
            // The normal is part of the key, so corners at one position with different normals
            // stay separate and keep their hard edge. Positions compare by bits: 0.0 and -0.0 are
            // not welded.
            const detail::Key4 key{std::bit_cast<std::uint32_t>(mesh.positions[3 * k]),
                                   std::bit_cast<std::uint32_t>(mesh.positions[3 * k + 1]),
                                   std::bit_cast<std::uint32_t>(mesh.positions[3 * k + 2]), normal};
            const auto next = static_cast<std::uint32_t>(batch.vertices.size());
            if (const auto found = weld.find_or_add(key, next)) {
                remap[k] = *found;
            } else {
                remap[k] = next;
                SceneVertex v;
                v.position = in_frame(mesh, k, frame, *origin);
                v.color = color;
                v.normal = vertex::normal_bytes(normal);
                v.slot = slot;
                grow(batch.bounds_min, batch.bounds_max, v.position);
                batch.vertices.push_back(v);
            }
            // Counts source vertices, welded ones included, and runs on across meshes. That
            // matches how the total behind the stride was counted and spreads the samples evenly
            // over the whole batch.
            if (visited % stride == 0)
                batch.fit_samples.push_back(batch.vertices[remap[k]].position);
            ++visited;
        }

        // A triangle naming a vertex the mesh does not have is dropped whole: dropping only the
        // bad index would shift every later triangle by one corner. An incomplete last
        // triangle goes too, or it would shift the triangles of the meshes after it.
        auto& out = alpha < OPAQUE_ALPHA ? batch.transparent_indices : batch.opaque_indices;
        const std::vector<std::uint32_t>& in = mesh.indices;
        std::size_t t = 0;
        for (; t + 3 <= in.size(); t += 3) {
            // `count` is also the size of `remap`, so this test is what keeps the three lookups
            // below in range.
            if (in[t] >= count || in[t + 1] >= count || in[t + 2] >= count) {
                ++dropped_triangles;
                continue;
            }
            out.insert(out.end(), {remap[in[t]], remap[in[t + 1]], remap[in[t + 2]]});
        }
        if (t < in.size()) ++dropped_triangles;
    }
    if (dropped_triangles > 0)
        logging::warn(LOG_TARGET,
                      "native batch build dropped " + std::to_string(dropped_triangles) +
                          " triangle(s) naming vertices beyond their mesh or left incomplete");

    if (batch.opaque_indices.empty() && batch.transparent_indices.empty()) return std::nullopt;
    // Transparent triangles draw no edges.
    batch.edge_indices = crease_edge_indices(batch.vertices, batch.opaque_indices);

    // The query lists hold their own copy of the positions, so they stay usable apart from the
    // render vertices. Opaque triangles come first, then transparent ones, and entry i of
    // triangle_slots belongs to triangle i of the joined index list.
    QueryGeometryLists query;
    query.positions.reserve(batch.vertices.size());
    for (const SceneVertex& v : batch.vertices) query.positions.push_back(v.position);
    query.indices.reserve(batch.opaque_indices.size() + batch.transparent_indices.size());
    query.indices.insert(query.indices.end(), batch.opaque_indices.begin(),
                         batch.opaque_indices.end());
    query.indices.insert(query.indices.end(), batch.transparent_indices.begin(),
                         batch.transparent_indices.end());
    query.triangle_slots.reserve(query.indices.size() / 3);
    // The first corner speaks for the whole triangle: welding never crosses meshes, and a mesh has
    // a single slot.
    for (std::size_t i = 0; i + 3 <= query.indices.size(); i += 3)
        query.triangle_slots.push_back(batch.vertices[query.indices[i]].slot);
    batch.query_geometry = std::move(query);
    return batch;
}

// Appends without moving or rewelding anything, so both batches must already be relative to the
// same origin. Edges are carried over, not recomputed.
void merge_model_batch(NativeModelBatch& target, NativeModelBatch source) {
    target.exact = target.exact || source.exact;
    // Read before the source vertices are appended, since it is the offset for their indices: with
    // 100 vertices in the target, source index 5 becomes 105.
    const auto base = static_cast<std::uint32_t>(target.vertices.size());
    target.vertices.insert(target.vertices.end(), source.vertices.begin(), source.vertices.end());
    const auto shifted = [](std::vector<std::uint32_t>& to, const std::vector<std::uint32_t>& from,
                            std::uint32_t by) {
        tessik::core::reserve_more(to, from.size());
        for (const std::uint32_t i : from) to.push_back(i + by);
    };
    shifted(target.opaque_indices, source.opaque_indices, base);
    shifted(target.transparent_indices, source.transparent_indices, base);
    shifted(target.edge_indices, source.edge_indices, base);
    // Plain concatenation: a slot present in both batches is then listed twice.
    target.slots.insert(target.slots.end(), source.slots.begin(), source.slots.end());
    target.fit_samples.insert(target.fit_samples.end(), source.fit_samples.begin(),
                              source.fit_samples.end());

    if (target.query_geometry && source.query_geometry) {
        QueryGeometryLists& t = *target.query_geometry;
        QueryGeometryLists& s = *source.query_geometry;
        // Query indices refer to the query positions, not to the batch vertices, so they need an
        // offset of their own.
        const auto query_base = static_cast<std::uint32_t>(t.positions.size());
        t.positions.insert(t.positions.end(), s.positions.begin(), s.positions.end());
        shifted(t.indices, s.indices, query_base);
        t.triangle_slots.insert(t.triangle_slots.end(), s.triangle_slots.begin(),
                                s.triangle_slots.end());
    } else if (source.query_geometry) {
        target.query_geometry = std::move(source.query_geometry);
    }
    for (int a = 0; a < 3; ++a) {
        target.bounds_min[a] = std::min(target.bounds_min[a], source.bounds_min[a]);
        target.bounds_max[a] = std::max(target.bounds_max[a], source.bounds_max[a]);
    }
    // The source's encoding and preparation describe its own vertices only: they go with it.
}

// Returns half-open index ranges that are consecutive and together cover the input in order.
// Vertices are counted before welding. Meshes of 1,000,000, 400,000 and 200,000 vertices give (0,
// 2) and (2, 3), because the third would raise the sum to 1,600,000. A single mesh above the
// budget is not split.
std::vector<std::pair<std::size_t, std::size_t>>
split_by_vertex_budget(std::span<const MeshData> meshes) {
    std::vector<std::pair<std::size_t, std::size_t>> groups;
    std::size_t start = 0;
    std::uint64_t sum = 0;
    for (std::size_t j = 0; j < meshes.size(); ++j) {
        const std::uint64_t count = vertex_count(meshes[j]);
        // A mesh without vertices never starts a group, even after an oversized one.
        if (sum != 0 && count != 0 && sum + count > VERTEX_BUDGET) {
            groups.emplace_back(start, j);
            start = j;
            sum = 0;
        }
        sum += count;
    }
    // Closes the group still open after the loop. An empty input yields no groups.
    if (start < meshes.size()) groups.emplace_back(start, meshes.size());
    return groups;
}

// The environment is read on each call. An unset variable or text that is not wholly a number,
// such as "32m", gives 32, as does a number too large for a float. Negative values and NaN give 0.
float chunk_cell_size() {
    constexpr float fallback = 32.0f;
    const char* raw = std::getenv("QUOVIX_NATIVE_RENDERER_CHUNK_CELL");
    if (raw == nullptr) return fallback;
    std::string_view text(raw);
    // A leading plus is a number too; from_chars alone refuses it.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+')
        text.remove_prefix(1);
    float value = 0.0f;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return fallback;
    if (std::isnan(value) || value < 0.0f) return 0.0f;
    return value;
}

// A mesh belongs to one cell, chosen by the centre of its bounding box, however far it reaches
// into others. The box is taken in the mesh's own axes and only its centre is transformed. A mesh
// without vertices goes to cell (0, 0, 0).
std::array<std::int32_t, 3> chunk_cell_in_frame(const MeshData& mesh, const WorldFrame& frame,
                                                float cell) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    Vec3f lo{inf, inf, inf};
    Vec3f hi{-inf, -inf, -inf};
    const std::size_t count = vertex_count(mesh);
    if (count == 0) return {0, 0, 0};
    for (std::size_t k = 0; k < count; ++k)
        grow(lo, hi, {mesh.positions[3 * k], mesh.positions[3 * k + 1], mesh.positions[3 * k + 2]});
    std::array<double, 3> centre{};
    for (int a = 0; a < 3; ++a)
        centre[a] =
            (static_cast<double>(lo[a]) + static_cast<double>(hi[a])) * 0.5 + mesh.origin[a];
    // Cells are absolute in the model frame: the model origin is not subtracted.
    const auto p = frame.world(centre);
    // Floor, not truncation, keeps cells equally wide on both sides of zero: with a size of 32, 5
    // falls in cell 0 and -5 in cell -1. A size of 0 makes the quotients infinite or NaN, which
    // saturating_i32 turns into an integer limit or 0.
    const double size = cell;
    return {saturating_i32(std::floor(p[0] / size)), saturating_i32(std::floor(p[1] / size)),
            saturating_i32(std::floor(p[2] / size))};
}

// Given the same meshes, frame and origin, this takes the same positions as a successful
// native_model_batch_in_frame, without building a batch: welding there joins only bit-equal
// positions, so it does not alter the samples.
std::vector<Vec3f> run_fit_samples_in_frame(std::span<const MeshData> meshes,
                                            const std::array<double, 3>& model_origin,
                                            const WorldFrame& frame) {
    const auto takes_part = [](const MeshData& m) { return packs(m) && !m.indices.empty(); };
    std::uint64_t total = 0;
    for (const MeshData& m : meshes)
        if (takes_part(m)) total += vertex_count(m);
    const std::size_t stride = sample_stride(total);
    std::vector<Vec3f> samples;
    // The exact number of samples: the multiples of the stride below `total`, rounded up.
    samples.reserve(static_cast<std::size_t>((total + stride - 1) / stride));
    std::size_t c = 0;
    for (const MeshData& mesh : meshes) {
        if (!takes_part(mesh)) continue;
        const std::size_t count = vertex_count(mesh);
        // `c` is not reset between meshes, so the stride carries on over mesh borders and small
        // meshes do not each add a sample.
        for (std::size_t k = 0; k < count; ++k, ++c)
            if (c % stride == 0) samples.push_back(in_frame(mesh, k, frame, model_origin));
    }
    return samples;
}

// On each axis, elements are sorted by centre and peeled from both ends while a wide empty gap
// separates them from the rest; the bounds then enclose what remains. Take ten elements of weight
// 1, each 1 wide, with centres 0 to 8 and 100. The 5-95 % spread is 100, so a gap must exceed 50.
// The last one is 99.5 - 8.5 = 91 away and is peeled, giving -0.5 to 8.5 on that axis.
std::optional<RobustBounds> robust_element_bounds(std::span<const FitElement> elements) {
    const std::size_t n = elements.size();
    if (n < 3) return std::nullopt;
    float total = 0.0f;
    for (const FitElement& e : elements) total += e.weight;
    // Written as a negation so that a NaN total is refused as well as zero or a negative one.
    if (!(total > 0.0f)) return std::nullopt;

    // Per end and per axis, at most 15 % of the weight and 15 % of the elements are peeled off.
    const float cap = 0.15f * total;
    // With six elements or fewer this is below 1, so nothing is peeled; seven allow one per end.
    const float max_count = 0.15f * static_cast<float>(n);
    constexpr float inf = std::numeric_limits<float>::infinity();
    // Shared by the three axes: an element peeled on one is missing from the bounds on all. Each
    // axis still sorts and weighs all the elements, so the limits apply per axis and end, and the
    // total left out can exceed 15 %.
    std::vector<bool> left_out(n, false);
    std::vector<std::size_t> order(n);
    std::vector<float> key(n);
    std::vector<float> prefix_max(n);
    std::vector<float> suffix_min(n + 1);

    for (int a = 0; a < 3; ++a) {
        for (std::size_t i = 0; i < n; ++i) {
            order[i] = i;
            key[i] = (elements[i].lo[a] + elements[i].hi[a]) * 0.5f;
        }
        // Stable: equal keys keep their element order.
        std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
            const std::int32_t kx = total_order_key(key[x]);
            const std::int32_t ky = total_order_key(key[y]);
            return kx < ky || (kx == ky && x < y);
        });
        // Walks the sorted elements until their summed weight reaches the share `q`, so heavy
        // elements count for more. The last key is the fallback when rounding keeps the sum just
        // below the goal.
        const auto percentile = [&](float q) {
            const float goal = total * q;
            float sum = 0.0f;
            for (const std::size_t i : order) {
                sum += elements[i].weight;
                if (sum >= goal) return key[i];
            }
            return key[order.back()];
        };
        const float hi95 = percentile(0.95f);
        const float lo05 = percentile(0.05f);
        // Gaps narrower than half the 5-95 % spread are the model's own spacing.
        const float gap = std::fmax(hi95 - lo05, 0.001f) * 0.5f;

        // Sorting by centre does not order the extents: a large element may reach past later ones.
        // The running maximum and minimum give the true empty space between the first k + 1
        // elements and the rest, as suffix_min[k + 1] - prefix_max[k].
        float running = -inf;
        for (std::size_t k = 0; k < n; ++k) {
            running = std::fmax(running, elements[order[k]].hi[a]);
            prefix_max[k] = running;
        }
        suffix_min[n] = inf;
        for (std::size_t k = n; k-- > 0;)
            suffix_min[k] = std::fmin(suffix_min[k + 1], elements[order[k]].lo[a]);

        // `e` is the number of elements peeled from the low end. The candidate's weight is added
        // before the test, so the cap covers it too. The walk ends at the first narrow gap, even
        // if a wide one follows.
        std::size_t e = 0;
        float sum = 0.0f;
        while (true) {
            sum += elements[order[e]].weight;
            if (sum > cap) break;
            if (static_cast<float>(e + 1) > max_count) break;
            if (suffix_min[e + 1] - prefix_max[e] <= gap) break;
            ++e;
            if (e == n - 1) break;
        }
        for (std::size_t k = 0; k < e; ++k) left_out[order[k]] = true;

        if (e < n - 1) {
            std::size_t o = n - 1;
            std::size_t j = 1;
            sum = 0.0f;
            // The mirror of the walk above, with `j` counting the candidate. Stopping at `e` keeps
            // the two ends from crossing, so at least one element remains on this axis.
            while (o > e) {
                sum += elements[order[o]].weight;
                if (sum > cap) break;
                if (static_cast<float>(j) > max_count) break;
                if (suffix_min[o] - prefix_max[o - 1] <= gap) break;
                --o;
                ++j;
            }
            for (std::size_t k = o + 1; k < n; ++k) left_out[order[k]] = true;
        }
    }

    // Inverted infinite bounds, so the first kept element sets them. If the axes together left out
    // every element they stay infinite, and the final test returns none.
    RobustBounds bounds{{inf, inf, inf}, {-inf, -inf, -inf}, 0};
    for (std::size_t i = 0; i < n; ++i) {
        if (left_out[i]) {
            ++bounds.excluded;
            continue;
        }
        for (int a = 0; a < 3; ++a) {
            // fmin and fmax ignore a NaN operand, so one bad coordinate does not spoil the bounds
            // gathered from the other elements.
            bounds.min[a] = std::fmin(bounds.min[a], elements[i].lo[a]);
            bounds.max[a] = std::fmax(bounds.max[a], elements[i].hi[a]);
        }
    }
    for (int a = 0; a < 3; ++a)
        if (!std::isfinite(bounds.min[a]) || !std::isfinite(bounds.max[a])) return std::nullopt;
    return bounds;
}

} // namespace quovix::native_renderer::packing
