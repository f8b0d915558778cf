#include "csg/consolidate/conform/open_edges.hpp"

#include <algorithm>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "math/saturating.hpp"
#include "mesh/closed_room.hpp"
#include "mesh/edge_runs.hpp"
#include "tessik/geometry/flat_map.hpp"

namespace tessik::geometry::csg::consolidate::conform::open_edges {

namespace {

// Inlined into the welding loops, where it runs for every vertex.
[[gnu::always_inline]] inline GridKey grid_key(const Mesh& mesh, std::uint32_t i, double scale) {
    const float* p = mesh.positions.data() + std::size_t{i} * 3;
    return {math::round_to_i64(double(p[0]) * scale), math::round_to_i64(double(p[1]) * scale),
            math::round_to_i64(double(p[2]) * scale)};
}

template <std::size_t N>
struct WordsHash {
    std::size_t operator()(const std::array<std::int64_t, N>& k) const {
        std::uint64_t w[N];
        for (std::size_t i = 0; i < N; ++i) w[i] = static_cast<std::uint64_t>(k[i]);
        return static_cast<std::size_t>(hash_words(w, N));
    }
};

bool in_range(const Mesh& mesh, const std::uint32_t* idx) {
    const std::size_t n = mesh.vertex_count();
    return idx[0] < n && idx[1] < n && idx[2] < n;
}

} // namespace

namespace {

// The tables of the count, kept by each thread: the consolidation asks for the count of every
// candidate it weighs, and allocating and clearing fresh tables was a good part of each count.
// The count does not depend on their order, so they take the cheap hash.
struct CountScratch {
    FlatMap<GridKey, std::uint32_t, MultiplyHash> ids;
    std::vector<std::uint32_t> welded;
    // The numbered count's edges, gathered by their smaller end.
    edge_runs::Scratch runs;
    // The packed count's tables.
    std::vector<std::uint64_t> packed;
    FlatMap<std::array<std::uint64_t, 2>, std::int32_t, MultiplyHash> pair_balance;
};

// A table at most this many times what a count needs is cleared and used again; a larger one
// is dropped, so clearing never costs much more than the count itself.
constexpr std::size_t KEPT_TABLE_FACTOR = 8;
// Tables of more slots than this are not kept past their count: a thread that once counted a
// large mesh must not hold its tables for the rest of the run.
constexpr std::size_t KEPT_TABLE_SLOTS = std::size_t{1} << 16;

template <class Map>
void prepare(Map& map, std::size_t entries) {
    if (map.capacity() > KEPT_TABLE_FACTOR * (entries + 16)) map = Map{};
    map.clear();
    map.reserve(entries);
}

void release_large(CountScratch& scratch) {
    if (scratch.ids.capacity() > KEPT_TABLE_SLOTS) scratch.ids = {};
    if (scratch.welded.capacity() > KEPT_TABLE_SLOTS) scratch.welded = {};
    scratch.runs.release_above(KEPT_TABLE_SLOTS);
    if (scratch.packed.capacity() > KEPT_TABLE_SLOTS) scratch.packed = {};
    if (scratch.pair_balance.capacity() > KEPT_TABLE_SLOTS) scratch.pair_balance = {};
}

// Grid keys of at most this magnitude are packed three to a word, 21 bits each.
constexpr std::int64_t PACKED_REACH = (std::int64_t{1} << 20) - 2;

// Every vertex's grid key packed into one word, when each coordinate's key lies within the
// packed reach (a coordinate too large leaves the packed count aside). Packing is one-to-one
// there, so equal packed keys are exactly equal grid keys.
bool pack_keys(const Mesh& mesh, double scale, std::vector<std::uint64_t>& packed) {
    const std::size_t n = mesh.vertex_count();
    packed.resize(n);
    for (std::size_t v = 0; v < n; ++v) {
        const GridKey k = grid_key(mesh, static_cast<std::uint32_t>(v), scale);
        std::uint64_t word = 0;
        for (const std::int64_t c : k) {
            if (c > PACKED_REACH || c < -PACKED_REACH) return false;
            word = word << 21 | static_cast<std::uint64_t>(c + (std::int64_t{1} << 20));
        }
        packed[v] = word;
    }
    return true;
}

// Counted as the balances change: an edge is open while its balance is not zero. `name` gives a
// vertex its welded name and `balance` the counter of an edge by its two names, smaller first.
template <class Name, class Balance>
std::size_t count_open(const Mesh& mesh, Name&& name, Balance&& balance) {
    std::size_t open = 0;
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const std::uint32_t* idx = mesh.indices.data() + t;
        if (!in_range(mesh, idx)) continue;
        const std::invoke_result_t<Name&, std::uint32_t> w[3] = {name(idx[0]), name(idx[1]),
                                                                 name(idx[2])};
        for (int k = 0; k < 3; ++k) {
            const auto a = w[k], b = w[(k + 1) % 3];
            std::int32_t& count = balance(std::min(a, b), std::max(a, b));
            const bool was_open = count != 0;
            count += a < b ? 1 : -1;
            open = open + (count != 0) - was_open;
        }
    }
    return open;
}

// The count on packed keys: an edge is the pair of its ends' keys, so no vertex needs a number.
// An edge's two directions still count against each other, and one whose ends share a key
// counts as it does on numbered vertices, so the same edges are left open.
std::size_t count_packed(const Mesh& mesh, CountScratch& scratch) {
    const std::vector<std::uint64_t>& key = scratch.packed;
    auto& balance = scratch.pair_balance;
    prepare(balance, geometry::mesh::closed_edges(mesh));
    return count_open(
        mesh, [&](std::uint32_t v) { return key[v]; },
        [&](std::uint64_t lo, std::uint64_t hi) -> std::int32_t& {
            return balance[{lo, hi}];
        });
}

// The count on welded numbers 0 .. names - 1 (`welded`, per vertex, set for every vertex of a
// triangle in range), over the edges gathered by their smaller number (`edge_runs`): every
// access but the gathering is to neighbouring numbers, where a hash table of the edges probed a
// slot far from the last for every side. The edges left open are those whose balance, counted
// as in `count_open`, is not zero; a side collapsed to one number is the edge of that number
// with itself, used once down, as `count_open` counts it.
std::size_t count_numbered(const Mesh& mesh, std::size_t names, CountScratch& scratch) {
    const std::vector<std::uint32_t>& welded = scratch.welded;
    const auto for_each_side = [&](auto&& side) {
        for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
            const std::uint32_t* idx = mesh.indices.data() + t;
            if (!in_range(mesh, idx)) continue;
            const std::uint32_t w[3] = {welded[idx[0]], welded[idx[1]], welded[idx[2]]};
            for (int k = 0; k < 3; ++k) side(w[k], w[(k + 1) % 3]);
        }
    };
    std::size_t open = 0;
    edge_runs::for_each_edge(
        names, for_each_side,
        [&](std::uint32_t, std::uint32_t, std::uint32_t up, std::uint32_t down) {
            open += up != down;
            return true;
        },
        scratch.runs);
    return open;
}

} // namespace

std::size_t count_open_boundary_edges_at(const Mesh& mesh, double scale) {
    if (mesh.positions.size() <= 8 || mesh.indices.size() < 3) return 0;
    // Open-addressing maps, with the room of a closed mesh: the count does not depend on the
    // order of the entries. Reserved for every corner and every side, they were several times the
    // mesh and the peak of a large slab's meshing.
    thread_local CountScratch scratch;
    if (pack_keys(mesh, scale, scratch.packed)) {
        const std::size_t open = count_packed(mesh, scratch);
        release_large(scratch);
        return open;
    }
    FlatMap<GridKey, std::uint32_t, MultiplyHash>& ids = scratch.ids;
    prepare(ids, geometry::mesh::closed_points(mesh));
    // Each vertex is looked up on the grid once, not at each of the corners it stands at; the
    // welded ids come out numbered by first use.
    constexpr std::uint32_t UNWELDED = UINT32_MAX;
    std::vector<std::uint32_t>& welded = scratch.welded;
    welded.assign(mesh.vertex_count(), UNWELDED);
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const std::uint32_t* idx = mesh.indices.data() + t;
        if (!in_range(mesh, idx)) continue;
        for (int k = 0; k < 3; ++k) {
            std::uint32_t& cached = welded[idx[k]];
            if (cached != UNWELDED) continue;
            const auto next = static_cast<std::uint32_t>(ids.size());
            bool inserted = false;
            std::uint32_t& id = ids.find_or_insert(grid_key(mesh, idx[k], scale), inserted);
            if (inserted) id = next;
            cached = id;
        }
    }
    const std::size_t open = count_numbered(mesh, ids.size(), scratch);
    release_large(scratch);
    return open;
}

std::vector<std::pair<GridKey, GridKey>> open_edge_endpoints_at(const Mesh& mesh, double scale) {
    std::unordered_map<std::array<std::int64_t, 6>, std::int64_t, WordsHash<6>> balance;
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const std::uint32_t* idx = mesh.indices.data() + t;
        if (!in_range(mesh, idx)) continue;
        const GridKey k[3] = {grid_key(mesh, idx[0], scale), grid_key(mesh, idx[1], scale),
                              grid_key(mesh, idx[2], scale)};
        for (int e = 0; e < 3; ++e) {
            const GridKey& a = k[e];
            const GridKey& b = k[(e + 1) % 3];
            if (a == b) continue;
            const GridKey& lo = a < b ? a : b;
            const GridKey& hi = a < b ? b : a;
            balance[{lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]}] += a < b ? 1 : -1;
        }
    }
    std::vector<std::pair<GridKey, GridKey>> out;
    for (const auto& [edge, count] : balance)
        if (count != 0)
            out.push_back({GridKey{edge[0], edge[1], edge[2]}, GridKey{edge[3], edge[4], edge[5]}});
    return out;
}

} // namespace tessik::geometry::csg::consolidate::conform::open_edges
