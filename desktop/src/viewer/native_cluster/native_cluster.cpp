// Notation: C is the covariance (or the matrix being diagonalised), V the accumulated rotation,
// e an extent, s the cell size, d a grid density in cells per unit along one axis.
// Built without floating-point contraction: a vertex's projection must come out bit for bit the
// same when the frame is measured and when the vertex is assigned a cell, or the last cell of an
// axis could be missed.
#include "viewer/native_cluster/native_cluster.hpp"

#include "base/hash_mix/hash_mix.hpp"

#include <tessik/core/worker_pool.hpp>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace quovix::native_cluster {

namespace {

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();
constexpr float FLAT_EXTENT = 1e-6f;

using hash_mix::mix64;

// element, colour, normal class, cell index on each axis
using CellKey = std::array<std::uint32_t, 6>;
struct CellKeyHash {
    std::size_t operator()(const CellKey& k) const {
        std::uint64_t h = mix64(k[0] | static_cast<std::uint64_t>(k[1]) << 32);
        h = mix64(h ^ (k[2] | static_cast<std::uint64_t>(k[3]) << 32));
        return static_cast<std::size_t>(mix64(h ^ (k[4] | static_cast<std::uint64_t>(k[5]) << 32)));
    }
};

using Triple = std::array<std::uint32_t, 3>;
struct TripleHash {
    std::size_t operator()(const Triple& t) const {
        return static_cast<std::size_t>(
            mix64(mix64(t[0] | static_cast<std::uint64_t>(t[1]) << 32) ^ t[2]));
    }
};

float project(const Vec3f& axis, const Vec3f& p) {
    return axis[0] * p[0] + axis[1] * p[1] + axis[2] * p[2];
}

// Open-addressing tables sized once per pass (at most one entry per vertex or triangle), so a
// pass allocates a handful of arrays instead of a node per cluster.
std::size_t table_size(std::size_t entries) {
    std::size_t size = 16;
    while (size < 2 * entries) size *= 2;
    return size;
}

class CellTable {
public:
    explicit CellTable(std::size_t entries)
        : keys_(table_size(entries)), values_(keys_.size(), NONE), mask_(keys_.size() - 1) {}
    // The value stored for `key`, or `value` newly stored.
    std::uint32_t find_or_insert(const CellKey& key, std::uint32_t value, bool& added) {
        for (std::size_t i = CellKeyHash{}(key)&mask_;; i = (i + 1) & mask_) {
            if (values_[i] == NONE) {
                keys_[i] = key;
                values_[i] = value;
                added = true;
                return value;
            }
            if (keys_[i] == key) {
                added = false;
                return values_[i];
            }
        }
    }

private:
    std::vector<CellKey> keys_;
    std::vector<std::uint32_t> values_;
    std::size_t mask_;
};

// Sorted cluster triples; NONE in the first id marks an empty place.
class TripleSet {
public:
    explicit TripleSet(std::size_t entries)
        : keys_(table_size(entries), Triple{NONE, NONE, NONE}), mask_(keys_.size() - 1) {}
    bool insert(const Triple& key) {
        for (std::size_t i = TripleHash{}(key)&mask_;; i = (i + 1) & mask_) {
            if (keys_[i][0] == NONE) {
                keys_[i] = key;
                return true;
            }
            if (keys_[i] == key) return false;
        }
    }

private:
    std::vector<Triple> keys_;
    std::size_t mask_;
};

struct ClusterRecord {
    std::array<double, 3> sums{};
    std::uint32_t count = 0;
    std::uint32_t first = 0;
};

// The output vertex of cluster `id`: made at its first use, at the mean of its members, with
// its first member as the source.
std::uint32_t output_vertex(Clustered& result, std::vector<std::uint32_t>& result_of,
                            const std::vector<ClusterRecord>& clusters, std::uint32_t id) {
    if (result_of[id] == NONE) {
        const ClusterRecord& r = clusters[id];
        const double n = static_cast<double>(r.count);
        result_of[id] = static_cast<std::uint32_t>(result.positions.size());
        result.positions.push_back({static_cast<float>(r.sums[0] / n),
                                    static_cast<float>(r.sums[1] / n),
                                    static_cast<float>(r.sums[2] / n)});
        result.source_vertices.push_back(r.first);
    }
    return result_of[id];
}

// One element's grid at one cell size: cells per unit and the number of cells along each axis.
struct Grid {
    std::array<float, 3> density{};
    std::array<std::uint32_t, 3> cells{};
};

Grid grid_of(const Frame& frame, float cell_size) {
    Grid grid;
    for (int a = 0; a < 3; ++a) {
        const float e = frame.extent[a];
        float d = 0.0f;
        if (e > FLAT_EXTENT) {
            const float cells = std::max(std::ceil(e / cell_size), 2.0f);
            d = cells / e;
        }
        grid.density[a] = d;
        // A cell size of 0 or NaN is no caller's intent, but must not turn into a wild count.
        const float n = std::round(e * d);
        grid.cells[a] = n >= 1.0f && n < 4294967040.0f ? static_cast<std::uint32_t>(n)
                        : n >= 1.0f                    ? NONE
                                                       : 1u;
    }
    return grid;
}

// Below this many entries and triangles a pass runs on the calling thread; above, on pieces of
// about this size.
constexpr std::size_t PARALLEL_WORK = 32768;
constexpr std::size_t PIECE_WORK = 16384;

// Consecutive ranges of elements, of about equal work each (entries plus triangles), as
// bounds: range i is [bounds[i], bounds[i + 1]). One range when the work is small.
std::vector<std::uint32_t> element_ranges(std::span<const std::uint32_t> element_start,
                                          std::span<const std::uint32_t> triangle_start) {
    const auto elements = static_cast<std::uint32_t>(element_start.size() - 1);
    const std::size_t work = element_start.back() + triangle_start.back();
    std::size_t pieces = 1;
    if (work >= PARALLEL_WORK)
        pieces = std::min(tessik::core::worker_pool::thread_count() * 2, work / PIECE_WORK);
    std::vector<std::uint32_t> bounds{0};
    for (std::uint32_t e = 0; e < elements && bounds.size() < pieces; ++e) {
        const std::size_t done = element_start[e + 1] + triangle_start[e + 1];
        if (done * pieces >= work * bounds.size()) bounds.push_back(e + 1);
    }
    if (bounds.back() != elements) bounds.push_back(elements);
    return bounds;
}

// Runs body(first, end) for each range of `bounds`, side by side when there are several.
template <class Body>
void for_ranges(const std::vector<std::uint32_t>& bounds, const Body& body) {
    if (bounds.size() <= 2) {
        if (bounds.size() == 2) body(bounds[0], bounds[1]);
        return;
    }
    tessik::core::worker_pool::for_each_index(
        bounds.size() - 1, [&](std::size_t i) { body(bounds[i], bounds[i + 1]); });
}

// The cell along axis `a` of a vertex `offset` from the element's minimum.
std::uint32_t cell_index(const Grid& grid, int a, float offset) {
    float index = std::floor(grid.density[a] * offset);
    const float last = static_cast<float>(grid.cells[a] - 1);
    if (!(index >= 0.0f)) index = 0.0f; // also NaN
    if (index > last) index = last;
    return std::min(static_cast<std::uint32_t>(index), grid.cells[a] - 1);
}

std::uint32_t colour_word(const SceneVertex& v) {
    return static_cast<std::uint32_t>(v.color[0]) | static_cast<std::uint32_t>(v.color[1]) << 8 |
           static_cast<std::uint32_t>(v.color[2]) << 16 |
           static_cast<std::uint32_t>(v.color[3]) << 24;
}

class Pass {
public:
    Pass(std::span<const SceneVertex> vertices, std::span<const std::uint32_t> element_of,
         std::span<const Frame> frames, float cell_size)
        : vertices_(vertices), element_of_(element_of), frames_(frames),
          cluster_of_(vertices.size(), NONE), cells_(vertices.size()) {
        grids_.reserve(frames.size());
        for (const Frame& f : frames) grids_.push_back(grid_of(f, cell_size));
    }

    // The vertex's cluster, or NONE when it cannot be assigned.
    std::uint32_t assign(std::uint32_t v) {
        if (v >= vertices_.size() || v >= element_of_.size()) return NONE;
        if (cluster_of_[v] != NONE) return cluster_of_[v];
        const std::uint32_t element = element_of_[v];
        if (element >= frames_.size()) return NONE;
        const SceneVertex& vertex = vertices_[v];
        const Frame& frame = frames_[element];
        const Grid& grid = grids_[element];
        CellKey key{element, colour_word(vertex), normal_class(frame, vertex.normal), 0, 0, 0};
        for (int a = 0; a < 3; ++a)
            key[3 + a] =
                cell_index(grid, a, project(frame.axes[a], vertex.position) - frame.minimum[a]);
        bool added = false;
        const std::uint32_t id =
            cells_.find_or_insert(key, static_cast<std::uint32_t>(clusters_.size()), added);
        if (added) clusters_.push_back(ClusterRecord{{}, 0, v});
        ClusterRecord& record = clusters_[id];
        for (int a = 0; a < 3; ++a) record.sums[a] += static_cast<double>(vertex.position[a]);
        record.count += 1;
        cluster_of_[v] = id;
        return id;
    }

    const std::vector<ClusterRecord>& clusters() const { return clusters_; }

private:
    std::span<const SceneVertex> vertices_;
    std::span<const std::uint32_t> element_of_;
    std::span<const Frame> frames_;
    std::vector<Grid> grids_;
    std::vector<std::uint32_t> cluster_of_;
    CellTable cells_;
    std::vector<ClusterRecord> clusters_;
};

} // namespace

std::vector<std::array<std::uint32_t, 3>> grid_cells(std::span<const Frame> frames,
                                                     float cell_size) {
    std::vector<std::array<std::uint32_t, 3>> cells;
    cells.reserve(frames.size());
    for (const Frame& f : frames) cells.push_back(grid_of(f, cell_size).cells);
    return cells;
}

void Accumulator::add(const Vec3f& position) {
    if (count == 0.0) reference = position;
    std::array<double, 3> d{};
    for (int a = 0; a < 3; ++a)
        d[a] = static_cast<double>(position[a]) - static_cast<double>(reference[a]);
    for (int a = 0; a < 3; ++a) sums[a] += d[a];
    moments[0] += d[0] * d[0];
    moments[1] += d[0] * d[1];
    moments[2] += d[0] * d[2];
    moments[3] += d[1] * d[1];
    moments[4] += d[1] * d[2];
    moments[5] += d[2] * d[2];
    count += 1.0;
}

std::array<Vec3f, 3> principal_axes(const std::array<double, 9>& matrix) {
    double c[3][3];
    double v[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) c[i][j] = matrix[3 * i + j];
    constexpr int PAIRS[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (int sweep = 0; sweep < 12; ++sweep) {
        const double diagonal =
            std::max(std::abs(c[0][0]) + std::abs(c[1][1]) + std::abs(c[2][2]), 1e-30);
        const double off = std::abs(c[0][1]) + std::abs(c[0][2]) + std::abs(c[1][2]);
        if (diagonal * 1e-12 > off) break;
        for (const auto& pair : PAIRS) {
            const int p = pair[0], q = pair[1];
            if (std::abs(c[p][q]) < 1e-300) continue;
            const double theta = (c[q][q] - c[p][p]) / (2.0 * c[p][q]);
            const double sign = theta >= 0.0 ? 1.0 : -1.0;
            const double t = sign / (std::abs(theta) + std::sqrt(theta * theta + 1.0));
            const double cs = 1.0 / std::sqrt(t * t + 1.0);
            const double sn = t * cs;
            for (int k = 0; k < 3; ++k) {
                const double kp = c[k][p], kq = c[k][q];
                c[k][p] = kp * cs - kq * sn;
                c[k][q] = kq * cs + kp * sn;
            }
            for (int k = 0; k < 3; ++k) {
                const double pk = c[p][k], qk = c[q][k];
                c[p][k] = pk * cs - qk * sn;
                c[q][k] = qk * cs + pk * sn;
            }
            for (int k = 0; k < 3; ++k) {
                const double kp = v[k][p], kq = v[k][q];
                v[k][p] = kp * cs - kq * sn;
                v[k][q] = kq * cs + kp * sn;
            }
        }
    }
    std::array<Vec3f, 3> axes{};
    for (int col = 0; col < 3; ++col)
        for (int k = 0; k < 3; ++k) axes[col][k] = static_cast<float>(v[k][col]);
    return axes;
}

std::vector<Frame> element_frames(std::span<const Accumulator> elements) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    std::vector<Frame> frames;
    frames.reserve(elements.size());
    for (const Accumulator& e : elements) {
        const double n = e.count > 0.0 ? e.count : 1.0;
        const std::array<double, 3> m{e.sums[0] / n, e.sums[1] / n, e.sums[2] / n};
        const double xx = e.moments[0] / n - m[0] * m[0];
        const double xy = e.moments[1] / n - m[0] * m[1];
        const double xz = e.moments[2] / n - m[0] * m[2];
        const double yy = e.moments[3] / n - m[1] * m[1];
        const double yz = e.moments[4] / n - m[1] * m[2];
        const double zz = e.moments[5] / n - m[2] * m[2];
        Frame frame;
        frame.axes = principal_axes({xx, xy, xz, xy, yy, yz, xz, yz, zz});
        frame.minimum = {inf, inf, inf};
        frame.extent = {-inf, -inf, -inf};
        frames.push_back(frame);
    }
    return frames;
}

void measure_frames(std::span<Frame> frames, std::span<const SceneVertex> vertices,
                    std::span<const std::uint32_t> element_of) {
    const std::size_t n = std::min(vertices.size(), element_of.size());
    // The extent fields hold the running maximum until the end.
    for (std::size_t i = 0; i < n; ++i) {
        if (element_of[i] >= frames.size()) continue;
        Frame& f = frames[element_of[i]];
        for (int a = 0; a < 3; ++a) {
            const float x = project(f.axes[a], vertices[i].position);
            f.minimum[a] = std::min(f.minimum[a], x);
            f.extent[a] = std::max(f.extent[a], x);
        }
    }
    for (Frame& f : frames)
        for (int a = 0; a < 3; ++a) f.extent[a] = f.extent[a] - f.minimum[a];
}

std::vector<Frame> frames_by_slot(std::span<const SceneVertex> vertices,
                                  std::vector<std::uint32_t>& element_of) {
    element_of.assign(vertices.size(), 0);
    // Elements numbered by first appearance, and the runs of one slot in vertex order.
    std::unordered_map<std::uint32_t, std::uint32_t> element_of_slot;
    std::vector<std::uint32_t> run_start;
    std::uint32_t elements = 0;
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        const SceneVertex& v = vertices[i];
        if (i == 0 || v.slot != vertices[i - 1].slot) {
            run_start.push_back(static_cast<std::uint32_t>(i));
            const auto [it, added] = element_of_slot.try_emplace(v.slot, elements);
            if (added) ++elements;
            element_of[i] = it->second;
        } else {
            element_of[i] = element_of[i - 1];
        }
    }
    run_start.push_back(static_cast<std::uint32_t>(vertices.size()));

    // The frame of the element whose vertices are [begin, end), as the whole-batch pass
    // makes it.
    const auto frame_of_run = [&](std::uint32_t begin, std::uint32_t end) {
        Accumulator accumulator;
        for (std::uint32_t i = begin; i < end; ++i) accumulator.add(vertices[i].position);
        Frame f = element_frames(std::span<const Accumulator>(&accumulator, 1)).front();
        for (std::uint32_t i = begin; i < end; ++i)
            for (int a = 0; a < 3; ++a) {
                const float x = project(f.axes[a], vertices[i].position);
                f.minimum[a] = std::min(f.minimum[a], x);
                f.extent[a] = std::max(f.extent[a], x);
            }
        for (int a = 0; a < 3; ++a) f.extent[a] = f.extent[a] - f.minimum[a];
        return f;
    };
    std::vector<Frame> frames;
    if (run_start.size() - 1 == elements && vertices.size() >= PARALLEL_WORK) {
        // Every element one run, in element order: runs are elements and can be taken side by
        // side, each adding its vertices in the same order as one pass over all of them.
        frames.resize(elements);
        const std::size_t pieces =
            std::min(tessik::core::worker_pool::thread_count() * 2, vertices.size() / PIECE_WORK);
        std::vector<std::uint32_t> bounds{0};
        for (std::uint32_t e = 0; e < elements && bounds.size() < pieces; ++e)
            if (std::size_t(run_start[e + 1]) * pieces >= vertices.size() * bounds.size())
                bounds.push_back(e + 1);
        if (bounds.back() != elements) bounds.push_back(elements);
        for_ranges(bounds, [&](std::uint32_t lo, std::uint32_t hi) {
            for (std::uint32_t e = lo; e < hi; ++e)
                frames[e] = frame_of_run(run_start[e], run_start[e + 1]);
        });
        return frames;
    }
    std::vector<Accumulator> accumulators(elements);
    for (std::size_t i = 0; i < vertices.size(); ++i)
        accumulators[element_of[i]].add(vertices[i].position);
    frames = element_frames(accumulators);
    measure_frames(frames, vertices, element_of);
    return frames;
}

std::uint32_t normal_class(const Frame& frame, const std::array<std::int8_t, 4>& normal) {
    const Vec3f n{static_cast<float>(normal[0]), static_cast<float>(normal[1]),
                  static_cast<float>(normal[2])};
    const std::array<float, 3> a{project(frame.axes[0], n), project(frame.axes[1], n),
                                 project(frame.axes[2], n)};
    const std::array<float, 3> m{std::abs(a[0]), std::abs(a[1]), std::abs(a[2])};
    if (m[0] < 1e-6f && m[1] < 1e-6f && m[2] < 1e-6f) return 6;
    const std::uint32_t k = m[0] >= m[1] && m[2] <= m[0] ? 0 : m[2] <= m[1] ? 1 : 2;
    return 2 * k + (a[k] < 0.0f ? 1 : 0);
}

Clustered cluster(std::span<const SceneVertex> vertices, std::span<const std::uint32_t> element_of,
                  std::span<const Frame> frames, float cell_size,
                  std::span<const std::uint32_t> opaque,
                  std::span<const std::uint32_t> transparent) {
    Pass pass(vertices, element_of, frames, cell_size);

    // Every corner is assigned first, in list order, so that each cluster's first vertex and
    // its average do not depend on which triangles survive.
    auto remap = [&](std::span<const std::uint32_t> list) {
        std::vector<Triple> out;
        out.reserve(list.size() / 3);
        for (std::size_t t = 0; t + 3 <= list.size(); t += 3) {
            Triple ids{};
            bool whole = true;
            for (int c = 0; c < 3; ++c) {
                ids[c] = pass.assign(list[t + c]);
                whole = whole && ids[c] != NONE;
            }
            out.push_back(whole ? ids : Triple{NONE, NONE, NONE});
        }
        return out;
    };
    const std::vector<Triple> opaque_ids = remap(opaque);
    const std::vector<Triple> transparent_ids = remap(transparent);

    Clustered result;
    const std::vector<ClusterRecord>& clusters = pass.clusters();
    std::vector<std::uint32_t> result_of(clusters.size(), NONE);
    TripleSet seen(opaque_ids.size() + transparent_ids.size());

    auto keep = [&](const std::vector<Triple>& triangles, std::vector<std::uint32_t>& out) {
        for (const Triple& ids : triangles) {
            if (ids[0] == NONE || ids[0] == ids[1] || ids[1] == ids[2] || ids[0] == ids[2])
                continue;
            Triple sorted = ids;
            std::sort(sorted.begin(), sorted.end());
            // One set for both lists: a face and its reversed or transparent twin draw once.
            if (!seen.insert(sorted)) continue;
            for (const std::uint32_t id : ids)
                out.push_back(output_vertex(result, result_of, clusters, id));
        }
    };
    keep(opaque_ids, result.opaque_indices);
    keep(transparent_ids, result.transparent_indices);
    return result;
}

namespace {

// A vertex's cell within its element: its tag (colour and normal class), then its cell index on
// the first two axes and on the third.
struct LocalKey {
    std::uint64_t tag;
    std::uint64_t first;
    std::uint64_t third;
    bool operator==(const LocalKey& o) const {
        return tag == o.tag && first == o.first && third == o.third;
    }
};

// The top bits of a multiplicative hash: `bits` of them index a table of 2^bits places.
std::size_t local_hash(const LocalKey& k, unsigned bits) {
    const std::uint64_t h = (k.tag * 0x9e3779b97f4a7c15ull ^ k.first * 0xc2b2ae3d27d4eb4full ^
                             k.third * 0x165667b19e3779f9ull) *
                            0xd6e8feb86659fd93ull;
    return static_cast<std::size_t>(h >> (64 - bits));
}

// `cell_index` for a grid of at most 2^24 cells per axis, where every cell count and the float
// truncation are exact: the same index without a floor.
constexpr std::uint32_t EXACT_CELLS = 1u << 24;
std::uint32_t small_cell_index(const Grid& grid, int a, float offset) {
    const float x = grid.density[a] * offset;
    if (!(x >= 0.0f)) return 0; // also NaN
    const std::uint32_t index =
        x < static_cast<float>(EXACT_CELLS) ? static_cast<std::uint32_t>(x) : EXACT_CELLS;
    return std::min(index, grid.cells[a] - 1);
}

// Three distinct cluster ids below 2^21 of one element, ascending, in one word; never 0, since
// the largest is at least 2.
constexpr std::uint32_t PACKED_IDS = 1u << 21;
std::uint64_t packed_triple(const Triple& sorted) {
    return sorted[0] | static_cast<std::uint64_t>(sorted[1]) << 21 |
           static_cast<std::uint64_t>(sorted[2]) << 42;
}

bool distinct(const Triple& ids) {
    return ids[0] != ids[1] && ids[1] != ids[2] && ids[0] != ids[2];
}

Triple sorted(Triple ids) {
    if (ids[0] > ids[1]) std::swap(ids[0], ids[1]);
    if (ids[1] > ids[2]) std::swap(ids[1], ids[2]);
    if (ids[0] > ids[1]) std::swap(ids[0], ids[1]);
    return ids;
}

} // namespace

// Tables sized for the largest element, reused for every element of one pass.
struct BatchClusterer::Scratch {
    std::vector<LocalKey> keys;
    std::vector<std::uint32_t> values;
    std::vector<std::uint32_t> local; // per entry of the element being numbered: its cluster
    std::vector<std::uint64_t> triples;

    // Grown to the largest element met, so that a range of small elements never pays for the
    // batch's largest one.
    void fit(std::size_t entries) {
        if (keys.size() < table_size(entries)) {
            keys.resize(table_size(entries));
            values.resize(keys.size());
        }
        if (local.size() < entries) local.resize(entries);
    }

    // Marks the triangles of one element that a pass keeps: three distinct clusters not met
    // before in the element. `ids` gives the cluster ids of a triangle by its place.
    template <class Ids, class Keep>
    void keep_unique(std::size_t count, std::uint32_t clusters, const Ids& ids, const Keep& keep) {
        if (clusters >= PACKED_IDS) {
            TripleSet seen(count);
            for (std::size_t t = 0; t < count; ++t) {
                const Triple c = ids(t);
                if (distinct(c) && seen.insert(sorted(c))) keep(t);
            }
            return;
        }
        const std::size_t size = table_size(count), mask = size - 1;
        if (triples.size() < size) triples.resize(size);
        std::fill_n(triples.begin(), size, 0);
        for (std::size_t t = 0; t < count; ++t) {
            const Triple c = ids(t);
            if (!distinct(c)) continue;
            const std::uint64_t key = packed_triple(sorted(c));
            for (std::size_t i = mix64(key) & mask;; i = (i + 1) & mask) {
                if (triples[i] == 0) {
                    triples[i] = key;
                    keep(t);
                    break;
                }
                if (triples[i] == key) break;
            }
        }
    }
};

BatchClusterer::BatchClusterer(std::span<const SceneVertex> vertices,
                               std::span<const std::uint32_t> element_of,
                               std::span<const Frame> frames, std::span<const std::uint32_t> opaque,
                               std::span<const std::uint32_t> transparent)
    : vertices_(vertices), frames_(frames) {
    const std::size_t n = std::min(vertices.size(), element_of.size());
    const auto elements = static_cast<std::uint32_t>(frames.size());
    const auto assignable = [&](std::uint32_t v) { return v < n && element_of[v] < elements; };
    opaque_triangles_ = opaque.size() / 3;
    const std::size_t triangles = opaque_triangles_ + transparent.size() / 3;
    const auto corner = [&](std::size_t t, int c) {
        return t < opaque_triangles_ ? opaque[3 * t + c]
                                     : transparent[3 * (t - opaque_triangles_) + c];
    };

    // The vertices in the order a pass first meets them, then grouped by element keeping it;
    // on the way, each complete triangle's owner: the element of its corners, MIXED when they
    // lie in several, NONE when one cannot be assigned.
    constexpr std::uint32_t MIXED = NONE - 1;
    std::vector<std::uint32_t> entry_of(n, NONE);
    std::vector<std::uint32_t> met;
    met.reserve(n);
    std::vector<std::uint32_t> owner(triangles, NONE);
    element_start_.assign(elements + 1, 0);
    triangle_start_.assign(elements + 1, 0);
    for (std::size_t t = 0; t < triangles; ++t) {
        bool whole = true;
        std::uint32_t first = NONE;
        bool one = true;
        for (int c = 0; c < 3; ++c) {
            const std::uint32_t v = corner(t, c);
            if (!assignable(v)) {
                whole = false;
                continue;
            }
            const std::uint32_t e = element_of[v];
            if (c == 0) first = e;
            one = one && e == first;
            if (entry_of[v] != NONE) continue;
            entry_of[v] = 0;
            met.push_back(v);
            ++element_start_[e + 1];
        }
        if (!whole) continue;
        owner[t] = one ? first : MIXED;
        if (one) ++triangle_start_[first + 1];
    }
    for (std::uint32_t e = 0; e < elements; ++e) {
        element_start_[e + 1] += element_start_[e];
        triangle_start_[e + 1] += triangle_start_[e];
    }
    order_.resize(met.size());
    {
        std::vector<std::uint32_t> cursor(element_start_.begin(), element_start_.end() - 1);
        for (const std::uint32_t v : met) {
            const std::uint32_t j = cursor[element_of[v]]++;
            order_[j] = v;
            entry_of[v] = j;
        }
    }

    // Triangles by the element holding all three corners, in list order.
    triple_entries_.assign(triangles, Triple{NONE, NONE, NONE});
    corners_.resize(triangle_start_.back());
    triangle_of_.resize(triangle_start_.back());
    std::vector<std::uint32_t> cursor(triangle_start_.begin(), triangle_start_.end() - 1);
    for (std::size_t t = 0; t < triangles; ++t) {
        const std::uint32_t e = owner[t];
        if (e == NONE) continue;
        const Triple entries{entry_of[corner(t, 0)], entry_of[corner(t, 1)],
                             entry_of[corner(t, 2)]};
        triple_entries_[t] = entries;
        if (e == MIXED) {
            mixed_.push_back(static_cast<std::uint32_t>(t));
            mixed_corners_.push_back(entries);
            continue;
        }
        const std::uint32_t at = cursor[e]++;
        const std::uint32_t base = element_start_[e];
        corners_[at] = {entries[0] - base, entries[1] - base, entries[2] - base};
        triangle_of_[at] = static_cast<std::uint32_t>(t);
    }

    ranges_ = element_ranges(element_start_, triangle_start_);
    // The places of an element are taken when a pass first needs them: a size that keeps too
    // many triangles stops counting before it meets every element.
    offsets_.resize(order_.size());
    tags_.resize(order_.size());
    fixed_.assign(elements, 1);
    placed_.assign(elements, 0);
}

void BatchClusterer::place(std::uint32_t e) const {
    if (placed_[e]) return;
    const Frame& f = frames_[e];
    // Neighbouring vertices mostly share their normal, and with it their class.
    std::array<std::int8_t, 4> last_normal{};
    std::uint64_t last_class = 0;
    bool have_class = false;
    for (std::uint32_t j = element_start_[e]; j < element_start_[e + 1]; ++j) {
        const SceneVertex& v = vertices_[order_[j]];
        for (int a = 0; a < 3; ++a) offsets_[j][a] = project(f.axes[a], v.position) - f.minimum[a];
        if (!have_class || v.normal != last_normal) {
            last_normal = v.normal;
            last_class = normal_class(f, v.normal);
            have_class = true;
        }
        tags_[j] = colour_word(v) | last_class << 32;
    }
    // An offset equals the extent exactly when the projection is the largest (the extent is
    // that same subtraction), and is 0 only at the smallest; a flat axis has one cell at every
    // size.
    bool fixed = true;
    for (std::uint32_t j = element_start_[e]; j < element_start_[e + 1] && fixed; ++j)
        for (int a = 0; a < 3; ++a)
            if (f.extent[a] > FLAT_EXTENT && offsets_[j][a] != 0.0f &&
                offsets_[j][a] != f.extent[a])
                fixed = false;
    fixed_[e] = fixed ? 1 : 0;
    placed_[e] = 1;
}

bool BatchClusterer::fixed(std::uint32_t e) const {
    place(e);
    return fixed_[e] != 0;
}

std::uint32_t BatchClusterer::number_cells(std::uint32_t e, float cell_size, Scratch& scratch,
                                           std::uint32_t* local) const {
    place(e);
    const Grid grid = grid_of(frames_[e], cell_size);
    const std::uint32_t begin = element_start_[e], end = element_start_[e + 1];
    const std::size_t size = table_size(end - begin), mask = size - 1;
    const auto bits = static_cast<unsigned>(std::countr_zero(size));
    std::fill_n(scratch.values.begin(), size, NONE);
    const bool small = grid.cells[0] <= EXACT_CELLS && grid.cells[1] <= EXACT_CELLS &&
                       grid.cells[2] <= EXACT_CELLS;
    std::uint32_t clusters = 0;
    for (std::uint32_t j = begin; j < end; ++j) {
        const Vec3f& o = offsets_[j];
        std::array<std::uint32_t, 3> at{};
        for (int a = 0; a < 3; ++a)
            at[a] = small ? small_cell_index(grid, a, o[a]) : cell_index(grid, a, o[a]);
        const LocalKey key{tags_[j], at[0] | static_cast<std::uint64_t>(at[1]) << 32, at[2]};
        std::uint32_t id = NONE;
        for (std::size_t i = local_hash(key, bits);; i = (i + 1) & mask) {
            if (scratch.values[i] == NONE) {
                scratch.keys[i] = key;
                scratch.values[i] = id = clusters++;
                break;
            }
            if (scratch.keys[i] == key) {
                id = scratch.values[i];
                break;
            }
        }
        local[j - begin] = id;
    }
    return clusters;
}

std::vector<std::uint32_t> BatchClusterer::kept_by_element(float cell_size,
                                                           std::span<const std::uint8_t> selected,
                                                           std::uint64_t base,
                                                           std::uint64_t limit) const {
    const auto elements = static_cast<std::uint32_t>(frames_.size());
    std::vector<std::uint32_t> kept(elements + 1, 0);
    if (!mixed_.empty()) {
        // Cells named by element as well, as the plain pass does: ids agree among these
        // triangles, which can only repeat one another.
        std::vector<Grid> grids;
        grids.reserve(elements);
        for (const Frame& f : frames_) grids.push_back(grid_of(f, cell_size));
        std::vector<std::uint32_t> element_at(order_.size());
        for (std::uint32_t e = 0; e < elements; ++e)
            std::fill(element_at.begin() + element_start_[e],
                      element_at.begin() + element_start_[e + 1], e);
        for (const Triple& c : mixed_corners_)
            for (const std::uint32_t j : c) place(element_at[j]);
        CellTable cells(3 * mixed_.size());
        std::uint32_t next = 0;
        const auto id_of = [&](std::uint32_t j) {
            const Grid& grid = grids[element_at[j]];
            const CellKey key{element_at[j],
                              static_cast<std::uint32_t>(tags_[j]),
                              static_cast<std::uint32_t>(tags_[j] >> 32),
                              cell_index(grid, 0, offsets_[j][0]),
                              cell_index(grid, 1, offsets_[j][1]),
                              cell_index(grid, 2, offsets_[j][2])};
            bool added = false;
            const std::uint32_t id = cells.find_or_insert(key, next, added);
            if (added) ++next;
            return id;
        };
        TripleSet seen(mixed_.size());
        for (const Triple& c : mixed_corners_) {
            const Triple ids{id_of(c[0]), id_of(c[1]), id_of(c[2])};
            if (distinct(ids) && seen.insert(sorted(ids))) ++kept.back();
        }
    }
    // Ranges may run side by side: each stops once the shared sum is over the limit. Counts
    // are exact whatever the order, and none stops while the whole stays within the limit.
    std::atomic<std::uint64_t> sum{base + kept.back()};
    for_ranges(ranges_, [&](std::uint32_t lo, std::uint32_t hi) {
        Scratch scratch;
        for (std::uint32_t e = lo; e < hi; ++e) {
            if (e >= selected.size() || selected[e] == 0) continue;
            if (sum.load(std::memory_order_relaxed) > limit) {
                kept[e] = NOT_COUNTED;
                continue;
            }
            const std::uint32_t first = triangle_start_[e], count = triangle_start_[e + 1] - first;
            if (count == 0) continue;
            scratch.fit(element_start_[e + 1] - element_start_[e]);
            std::uint32_t* local = scratch.local.data();
            const std::uint32_t clusters = number_cells(e, cell_size, scratch, local);
            std::uint32_t n = 0;
            scratch.keep_unique(
                count, clusters,
                [&](std::size_t t) {
                    const auto& c = corners_[first + t];
                    return Triple{local[c[0]], local[c[1]], local[c[2]]};
                },
                [&](std::size_t) { ++n; });
            kept[e] = n;
            sum.fetch_add(n, std::memory_order_relaxed);
        }
    });
    return kept;
}

Clustered BatchClusterer::cluster(float cell_size) const {
    const auto elements = static_cast<std::uint32_t>(frames_.size());
    // Cells numbered per element, and the triangles each element keeps, side by side.
    std::vector<std::uint32_t> local_at(order_.size());
    std::vector<std::uint32_t> clusters_in(elements, 0);
    std::vector<std::uint8_t> kept(triple_entries_.size(), 0);
    for_ranges(ranges_, [&](std::uint32_t lo, std::uint32_t hi) {
        Scratch scratch;
        for (std::uint32_t e = lo; e < hi; ++e) {
            const std::uint32_t begin = element_start_[e];
            if (begin == element_start_[e + 1]) continue;
            const std::uint32_t* local = local_at.data() + begin;
            scratch.fit(element_start_[e + 1] - begin);
            const std::uint32_t count =
                number_cells(e, cell_size, scratch, local_at.data() + begin);
            clusters_in[e] = count;
            const std::uint32_t first = triangle_start_[e];
            scratch.keep_unique(
                triangle_start_[e + 1] - first, count,
                [&](std::size_t t) {
                    const auto& c = corners_[first + t];
                    return Triple{local[c[0]], local[c[1]], local[c[2]]};
                },
                [&](std::size_t t) { kept[triangle_of_[first + t]] = 1; });
        }
    });
    // Ids in element order, then the records: entries in pass order, so a cluster opens with
    // its first vertex and sums its vertices in the order the plain pass adds them.
    std::vector<std::uint32_t> base_of(elements);
    std::uint32_t total = 0;
    for (std::uint32_t e = 0; e < elements; ++e) {
        base_of[e] = total;
        total += clusters_in[e];
    }
    std::vector<ClusterRecord> clusters(total);
    std::vector<std::uint32_t> cluster_at(order_.size());
    for_ranges(ranges_, [&](std::uint32_t lo, std::uint32_t hi) {
        for (std::uint32_t e = lo; e < hi; ++e) {
            const std::uint32_t base = base_of[e];
            std::uint32_t opened = 0;
            for (std::uint32_t j = element_start_[e]; j < element_start_[e + 1]; ++j) {
                const std::uint32_t local = local_at[j];
                ClusterRecord& record = clusters[base + local];
                if (local == opened) {
                    record.first = order_[j];
                    ++opened;
                }
                const Vec3f& p = vertices_[order_[j]].position;
                for (int a = 0; a < 3; ++a) record.sums[a] += static_cast<double>(p[a]);
                record.count += 1;
                cluster_at[j] = base + local;
            }
        }
    });
    if (!mixed_.empty()) {
        TripleSet seen(mixed_.size());
        for (std::size_t m = 0; m < mixed_.size(); ++m) {
            const Triple& c = mixed_corners_[m];
            const Triple ids{cluster_at[c[0]], cluster_at[c[1]], cluster_at[c[2]]};
            if (distinct(ids) && seen.insert(sorted(ids))) kept[mixed_[m]] = 1;
        }
    }

    Clustered result;
    std::vector<std::uint32_t> result_of(clusters.size(), NONE);
    for (std::size_t t = 0; t < kept.size(); ++t) {
        if (!kept[t]) continue;
        std::vector<std::uint32_t>& out =
            t < opaque_triangles_ ? result.opaque_indices : result.transparent_indices;
        for (const std::uint32_t j : triple_entries_[t])
            out.push_back(output_vertex(result, result_of, clusters, cluster_at[j]));
    }
    return result;
}

} // namespace quovix::native_cluster
