/*
 * Cuts one batch of vertices and indices into chunks that keep within a policy's limits, and
 * counts what is uploaded. partition checks the indices first, then gathers opaque triangles,
 * edges and unreferenced vertices by grid cell, and finally cuts transparent triangles in
 * sequence. Both passes grow a Pending: fits is asked before append, and finish turns it into a
 * Chunk. A primitive wider than the extent limit gets a chunk of its own. The upload counters are
 * process-wide atomics that record raises and stats reads, apart from the partitioning.
 */
#include "viewer/native_chunks/native_chunks.hpp"

#include "viewer/native_renderer/env.hpp"
#include "viewer/native_renderer/profiling/stat_counters.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>

namespace quovix::native_chunks {

// The counters are updated one by one in relaxed order, so stats read during an upload may mix
// values from before and after it.
std::atomic<std::uint64_t> SPLIT_INPUTS{0};
std::atomic<std::uint64_t> UPLOADS{0};
std::atomic<std::uint64_t> MAX_VERTICES{0};
std::atomic<std::uint64_t> MAX_TRIANGLES{0};
std::atomic<std::uint64_t> MAX_BYTES{0};
std::atomic<std::uint64_t> MAX_REGULAR_EXTENT{0}; // the bits of 0.0
// Holds the bits of a double as well; stats casts them back, and storing integer 0 resets it to
// 0.0.
std::atomic<std::uint64_t> MAX_ATOMIC_EXTENT{0};
std::atomic<std::uint64_t> ATOMIC_TRIANGLES{0};
std::atomic<std::uint64_t> ATOMIC_EDGES{0};
std::atomic<std::uint64_t> VIOLATIONS{0};

namespace {

constexpr std::uint64_t MAX_CHUNK_INDICES = 300'002;
constexpr const char* SCOPE = "initial flat GPU uploads; atomic oversized source primitives are "
                              "isolated spatial exceptions; CPU BVH and instanced groups are "
                              "separate";

using native_renderer::stat_counters::raise_max;
using native_renderer::stat_counters::raise_max_f64;

bool legacy_chunks() {
    return native_renderer::env_equals("QUOVIX_NATIVE_D27_LEGACY_CHUNKS", "1");
}

constexpr const char* INVALID_POLICY = "Invalid native chunk policy";
constexpr const char* INCOMPLETE_PRIMITIVE = "Incomplete native chunk primitive";
constexpr const char* INDEX_OUT_OF_RANGE = "Native chunk index out of range";
constexpr const char* NON_FINITE_POSITION = "Non-finite native chunk position";
constexpr const char* VERTEX_COUNT_EXCEEDS_U32 = "Native chunk vertex count exceeds u32";

constexpr float INF = std::numeric_limits<float>::infinity();
// A power of two, so scaling by it does not round and cell borders fall exactly on multiples of
// 32.
constexpr double CELL_SCALE = 0.03125; // cells are cubes of 32 m

using native_renderer::vertex::SceneVertex;
using CellKey = std::array<std::int64_t, 3>;

struct CellKeyHash {
    std::size_t operator()(const CellKey& k) const {
        // The casts wrap negative cell numbers without merging any two, so distinct cells still
        // give distinct words to hash.
        const std::uint64_t words[3] = {static_cast<std::uint64_t>(k[0]),
                                        static_cast<std::uint64_t>(k[1]),
                                        static_cast<std::uint64_t>(k[2])};
        return static_cast<std::size_t>(tessik::geometry::hash_words(words, 3));
    }
};

bool valid(const ChunkPolicy& p) {
    // The least a policy must allow is one triangle: three vertices of 24 bytes and three indices
    // of 4 make 84 bytes. With less, a triangle would not fit even into an empty chunk.
    return p.max_vertices > 2 && p.max_triangles != 0 && p.max_bytes > 83 &&
           std::isfinite(p.max_extent) && p.max_extent > 0.0f;
}

// floor(x / 32 m), saturated to the i64 range; NaN gives 0.
std::int64_t cell_of(double x) {
    // Rounds down rather than towards zero: -1 gives cell -1 and 40 gives cell 1. Truncation would
    // make cell 0 twice as wide as the others.
    const double f = std::floor(x * CELL_SCALE);
    if (std::isnan(f)) return 0;
    constexpr double LIMIT = 9223372036854775808.0; // 2^63
    // Converting a double outside the integer's range is undefined, so the limits are tested
    // before the cast. 2^63 itself does not fit, hence >=, while -2^63 does, hence <.
    if (f >= LIMIT) return std::numeric_limits<std::int64_t>::max();
    if (f < -LIMIT) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(f);
}

// Starts inverted, so the first corner sets both ends.
struct Box {
    Vec3f lo{INF, INF, INF};
    Vec3f hi{-INF, -INF, -INF};
};

// The box of a primitive's corners; none when a coordinate is not finite.
std::optional<Box> corner_box(std::span<const SceneVertex> vertices,
                              std::span<const std::uint32_t> corners) {
    Box box;
    for (const std::uint32_t c : corners) {
        // Read without a bounds check; partition has compared each index with the vertex count
        // before it gets here.
        const Vec3f& p = vertices[c].position;
        for (int a = 0; a < 3; ++a) {
            if (!std::isfinite(p[a])) return std::nullopt;
            box.lo[a] = std::min(box.lo[a], p[a]);
            box.hi[a] = std::max(box.hi[a], p[a]);
        }
    }
    return box;
}

bool oversized(const Box& box, float max_extent) {
    // The difference is taken in double, where two large finite floats cannot overflow. A
    // primitive exactly as wide as the limit is not oversized.
    for (int a = 0; a < 3; ++a)
        if (static_cast<double>(box.hi[a]) - static_cast<double>(box.lo[a]) >
            static_cast<double>(max_extent))
            return true;
    return false;
}

CellKey cell_key(const Box& box) {
    CellKey key{};
    // A primitive belongs to the one cell that holds the centre of its box, even if it reaches
    // into a neighbour: x from 30 to 40 has its centre at 35 and goes to cell 1.
    for (int a = 0; a < 3; ++a) {
        const double centre =
            (static_cast<double>(box.lo[a]) + static_cast<double>(box.hi[a])) * 0.5;
        key[a] = cell_of(centre);
    }
    return key;
}

// Does not ask fits, since the extent would be refused. The other limits hold anyway, because a
// valid policy has room for one triangle.
Chunk single(std::span<const std::uint32_t> corners, PrimitiveKind kind, const Box& box) {
    Pending alone;
    alone.append(corners, kind, box.lo, box.hi);
    return std::move(alone).finish();
}

// The pending chunks of the spatial pass, one per cell, kept in the order their cells arose.
class Cells {
public:
    // Keeps references to both arguments, so the output list and the policy must outlive it.
    Cells(std::vector<Chunk>& out, const ChunkPolicy& policy) : out_(out), policy_(policy) {}

    void add(const CellKey& key, std::span<const std::uint32_t> corners, PrimitiveKind kind,
             const Box& box) {
        // The map stores positions in cells_ rather than pointers, which would dangle when the
        // vector grows. For a new key the size before the insertion is the position the new entry
        // gets.
        const auto [it, added] = index_.try_emplace(key, cells_.size());
        if (added) cells_.emplace_back(key, Pending{});
        Pending& pending = cells_[it->second].second;
        // A full chunk goes out at once and its cell carries on with a fresh one, so one cell can
        // yield several chunks. These come before the ones flush_by_key writes.
        if (!pending.empty() && !pending.fits(corners, kind, box.lo, box.hi, policy_)) {
            out_.push_back(std::move(pending).finish());
            // finish has moved the lists out; the new object brings back empty lists and an
            // inverted box.
            pending = Pending{};
        }
        pending.append(corners, kind, box.lo, box.hi);
    }

    void flush_by_key() && {
        // Sorting makes the order of the last chunks follow the cell coordinates, not the order of
        // arrival. It also breaks the positions held in index_, so add must not be called
        // afterwards; the && on the method marks it as the last call.
        std::sort(cells_.begin(), cells_.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [key, pending] : cells_)
            if (!pending.empty()) out_.push_back(std::move(pending).finish());
    }

private:
    std::vector<Chunk>& out_;
    const ChunkPolicy& policy_;
    std::vector<std::pair<CellKey, Pending>> cells_;
    std::unordered_map<CellKey, std::size_t, CellKeyHash> index_;
};

} // namespace

Pending::Pending() : min{INF, INF, INF}, max{-INF, -INF, -INF} {}

bool Pending::fits(std::span<const std::uint32_t> corners, PrimitiveKind kind, const Vec3f& lo,
                   const Vec3f& hi, const ChunkPolicy& policy) const {
    // Counts the vertices this primitive would add. Corners already in the chunk cost nothing, and
    // one repeated inside the primitive counts once: corners 7, 7, 9 add two to an empty chunk, as
    // append would.
    std::uint64_t fresh = 0;
    for (std::size_t k = 0; k < corners.size(); ++k) {
        if (local.find(corners[k])) continue;
        bool repeated = false;
        for (std::size_t j = 0; j < k; ++j) repeated = repeated || corners[j] == corners[k];
        if (!repeated) ++fresh;
    }
    const std::uint64_t n = vertices.size() + fresh;
    if (n > policy.max_vertices) return false;
    const bool triangle = kind == PrimitiveKind::opaque || kind == PrimitiveKind::transparent;
    const std::uint64_t triangles = (opaque.size() + transparent.size()) / 3 + (triangle ? 1 : 0);
    if (triangles > policy.max_triangles) return false;
    const std::uint64_t indices = opaque.size() + transparent.size() + edges.size() +
                                  (kind == PrimitiveKind::lone_vertex ? 0 : corners.size());
    // 24 bytes per vertex and 4 per index: two triangles sharing an edge have 4 vertices and 6
    // indices, so 96 + 24 = 120 bytes. A lone vertex adds no index.
    if (24 * n + 4 * indices > policy.max_bytes) return false;
    for (int a = 0; a < 3; ++a) {
        // An empty chunk's box is inverted (+inf, -inf), so the union is the primitive's own.
        const double low = std::min(static_cast<double>(min[a]), static_cast<double>(lo[a]));
        const double high = std::max(static_cast<double>(max[a]), static_cast<double>(hi[a]));
        if (high - low > static_cast<double>(policy.max_extent)) return false;
    }
    return true;
}

void Pending::append(std::span<const std::uint32_t> corners, PrimitiveKind kind, const Vec3f& lo,
                     const Vec3f& hi) {
    // A lone vertex has no list: it is stored in the chunk, but no index points to it.
    std::vector<std::uint32_t>* list = kind == PrimitiveKind::opaque        ? &opaque
                                       : kind == PrimitiveKind::transparent ? &transparent
                                       : kind == PrimitiveKind::edge        ? &edges
                                                                            : nullptr;
    for (const std::uint32_t c : corners) {
        bool added = false;
        // Maps a source index to its place in this chunk. Triangles 10, 11, 12 and 12, 11, 20 give
        // the vertices 10, 11, 12, 20 and the indices 0, 1, 2, 2, 1, 3.
        std::uint32_t& at = local.find_or_insert(c, added);
        if (added) {
            at = static_cast<std::uint32_t>(vertices.size());
            vertices.push_back(c);
        }
        if (list) list->push_back(at);
    }
    for (int a = 0; a < 3; ++a) {
        // fmin and fmax drop a NaN operand, so one bad corner never blanks the box.
        min[a] = std::fmin(min[a], lo[a]);
        max[a] = std::fmax(max[a], hi[a]);
    }
}

// Moves the lists out, so the object has to be replaced by a fresh Pending before it is filled
// again.
Chunk Pending::finish() && {
    return Chunk{
        std::move(vertices), std::move(opaque), std::move(transparent), std::move(edges), min, max};
}

std::expected<std::vector<Chunk>, std::string>
partition(std::size_t vertex_count, std::span<const SceneVertex> vertices,
          std::span<const std::uint32_t> opaque, std::span<const std::uint32_t> transparent,
          std::span<const std::uint32_t> edges, const ChunkPolicy& policy) {
    if (!valid(policy)) return std::unexpected(INVALID_POLICY);
    if (opaque.size() % 3 != 0 || transparent.size() % 3 != 0 || edges.size() % 2 != 0)
        return std::unexpected(INCOMPLETE_PRIMITIVE);

    // Positions are read only below the count both sides agree on, so a short vertex list is an
    // index out of range rather than a read past it.
    const std::size_t n = std::min(vertex_count, vertices.size());
    // Marks the vertices used by any of the three lists; the unmarked ones are added further down
    // as lone vertices.
    std::vector<std::uint8_t> referenced(n, 0);
    for (const auto list : {opaque, transparent, edges})
        for (const std::uint32_t i : list) {
            // Runs over all lists before any chunk is made, which is why the later steps can index
            // without checking.
            if (i >= n) return std::unexpected(INDEX_OUT_OF_RANGE);
            referenced[i] = 1;
        }

    std::vector<Chunk> out;
    Cells cells(out, policy);
    const auto spatial = [&](std::span<const std::uint32_t> list, std::size_t size,
                             PrimitiveKind kind) -> bool {
        for (std::size_t p = 0; p < list.size(); p += size) {
            const std::span<const std::uint32_t> corners = list.subspan(p, size);
            const std::optional<Box> box = corner_box(vertices, corners);
            if (!box) return false;
            // Oversized primitives go straight to the output, so they stand ahead of chunks still
            // pending in their cells.
            if (oversized(*box, policy.max_extent))
                out.push_back(single(corners, kind, *box));
            else
                cells.add(cell_key(*box), corners, kind, *box);
        }
        return true;
    };
    // Both lists fill the same cells, so an edge can share the vertices of a triangle whose centre
    // falls in the same cell.
    if (!spatial(opaque, 3, PrimitiveKind::opaque) || !spatial(edges, 2, PrimitiveKind::edge))
        return std::unexpected(NON_FINITE_POSITION);

    for (std::size_t i = 0; i < n; ++i) {
        // Vertices that no primitive uses are kept too, so on success each of the first n vertices
        // is in at least one chunk. A point has no extent and so is never oversized.
        if (referenced[i]) continue;
        if (i > std::numeric_limits<std::uint32_t>::max())
            return std::unexpected(VERTEX_COUNT_EXCEEDS_U32);
        const std::uint32_t corner[1] = {static_cast<std::uint32_t>(i)};
        const std::optional<Box> box = corner_box(vertices, corner);
        if (!box) return std::unexpected(NON_FINITE_POSITION);
        cells.add(cell_key(*box), corner, PrimitiveKind::lone_vertex, *box);
    }
    // Comes before the transparent pass, so every transparent chunk follows all the others in the
    // output.
    std::move(cells).flush_by_key();

    // Transparent triangles are drawn in their given order, so they are cut in sequence rather
    // than by cell.
    Pending running;
    const auto flush = [&] {
        // The exchange leaves a fresh Pending in place, so the lambda can be called again and does
        // nothing when nothing is pending.
        if (!running.empty()) out.push_back(std::exchange(running, Pending{}).finish());
    };
    for (std::size_t p = 0; p < transparent.size(); p += 3) {
        const std::span<const std::uint32_t> corners = transparent.subspan(p, 3);
        const std::optional<Box> box = corner_box(vertices, corners);
        if (!box) return std::unexpected(NON_FINITE_POSITION);
        if (oversized(*box, policy.max_extent)) {
            // The triangles gathered so far must go out before the oversized one, or the drawing
            // order would change.
            flush();
            out.push_back(single(corners, PrimitiveKind::transparent, *box));
            continue;
        }
        // A triangle that is not oversized fits an empty chunk under a valid policy, so after the
        // flush it can be appended without asking again.
        if (!running.fits(corners, PrimitiveKind::transparent, box->lo, box->hi, policy)) flush();
        running.append(corners, PrimitiveKind::transparent, box->lo, box->hi);
    }
    flush();
    return out;
}

void record(const UploadRecord& upload) {
    UPLOADS.fetch_add(1, std::memory_order_relaxed);
    raise_max(MAX_VERTICES, upload.vertices);
    raise_max(MAX_TRIANGLES, upload.triangles);
    raise_max(MAX_BYTES, upload.gpu_bytes);

    double extent = 0.0;
    for (int a = 0; a < 3; ++a) {
        const double d = static_cast<double>(upload.max[a]) - static_cast<double>(upload.min[a]);
        if (d > extent) extent = d; // NaN and empty boxes count as no extent
    }
    // An upload wider than the limit is counted as an oversized primitive and kept out of the
    // regular maximum, which therefore never exceeds the limit.
    if (extent > static_cast<double>(MAX_CHUNK_EXTENT)) {
        raise_max_f64(MAX_ATOMIC_EXTENT, extent);
        // Two indices make one edge. One triangle alone, or one edge alone, gives the sum of 1
        // that is allowed below; a triangle with one edge gives 2 and counts as a violation.
        const std::uint64_t edges = upload.edge_indices / 2;
        ATOMIC_TRIANGLES.fetch_add(upload.triangles, std::memory_order_relaxed);
        ATOMIC_EDGES.fetch_add(edges, std::memory_order_relaxed);
        // A single primitive that is itself wider than a chunk cannot be cut further.
        if (upload.triangles + edges != 1) VIOLATIONS.fetch_add(1, std::memory_order_relaxed);
    } else {
        raise_max_f64(MAX_REGULAR_EXTENT, extent);
    }
    // Tested apart from the extent, so a single upload can add two violations.
    if (upload.gpu_bytes > MAX_CHUNK_BYTES || upload.vertices > MAX_CHUNK_VERTICES ||
        upload.opaque_transparent_indices > MAX_CHUNK_INDICES)
        VIOLATIONS.fetch_add(1, std::memory_order_relaxed);
}

nlohmann::json stats() {
    // Relaxed loads are enough, as no other data is read on the strength of these values.
    const auto load = [](const std::atomic<std::uint64_t>& cell) {
        return cell.load(std::memory_order_relaxed);
    };
    nlohmann::json limits = {
        {"extentMetres", static_cast<double>(MAX_CHUNK_EXTENT)},
        {"gpuBytes", MAX_CHUNK_BYTES},
        {"triangles", MAX_CHUNK_TRIANGLES},
        {"vertices", MAX_CHUNK_VERTICES},
    };
    // nlohmann::json keeps object keys sorted, as every statistics object must be.
    return nlohmann::json{
        {"enabled", !legacy_chunks()},
        {"flatUploads", load(UPLOADS)},
        {"limits", std::move(limits)},
        {"maxAtomicExtentMetres", std::bit_cast<double>(load(MAX_ATOMIC_EXTENT))},
        {"maxGpuBytes", load(MAX_BYTES)},
        {"maxRegularExtentMetres", std::bit_cast<double>(load(MAX_REGULAR_EXTENT))},
        {"maxTriangles", load(MAX_TRIANGLES)},
        {"maxVertices", load(MAX_VERTICES)},
        {"oversizedAtomicEdges", load(ATOMIC_EDGES)},
        {"oversizedAtomicTriangles", load(ATOMIC_TRIANGLES)},
        {"policyViolations", load(VIOLATIONS)},
        {"scope", SCOPE},
        {"splitInputBatches", load(SPLIT_INPUTS)},
    };
}

namespace testing {

// Clears the cells one after another, so an upload recorded meanwhile may be kept in some counters
// and lost in others.
void reset_stats() {
    for (std::atomic<std::uint64_t>* cell :
         {&SPLIT_INPUTS, &UPLOADS, &MAX_VERTICES, &MAX_TRIANGLES, &MAX_BYTES, &MAX_REGULAR_EXTENT,
          &MAX_ATOMIC_EXTENT, &ATOMIC_TRIANGLES, &ATOMIC_EDGES, &VIOLATIONS})
        cell->store(0, std::memory_order_relaxed);
}

} // namespace testing

} // namespace quovix::native_chunks
