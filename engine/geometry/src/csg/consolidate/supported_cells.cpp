// The search for supported cells. Entries are the flat listing of the bucket map (buckets in key
// order, records in list order); the edge register maps each undirected edge, named by the
// numbers of its two exact vertex keys, to its uses (entry, runs from smaller key to larger) in
// entry order.
#include "csg/consolidate/supported_cells.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>

#include "kernel/adaptive.hpp"
#include "tessik/geometry/flat_map.hpp"

namespace tessik::geometry::csg::consolidate::supported_cells {

namespace {

bool finite3(const Point3d& p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

bool fold_eligible(const PlaneTri& r) {
    return !r.plane_tag && !is_needle(r) && finite3(r.p0) && finite3(r.p1) && finite3(r.p2) &&
           finite3(r.normal);
}

struct Use {
    std::uint32_t entry;
    bool forward;
};

// An undirected edge by its ends' numbers, the smaller in the high half.
std::uint64_t edge_key(std::uint32_t a, std::uint32_t b) {
    return std::uint64_t(std::min(a, b)) << 32 | std::max(a, b);
}

// A record with its corners' exact keys as numbers into `Search::keys`.
struct Entry {
    const PlaneKey* key;
    const PlaneTri* record;
    std::array<std::uint32_t, 3> v;
};

struct Search {
    const BucketMap& map;
    std::vector<Entry> entries;
    std::vector<bool> needle;
    // Every distinct vertex key, numbered in first-use order.
    std::vector<VertexKey> keys;
    FlatMap<VertexKey, std::uint32_t, MultiplyHash> numbers;
    // The register as flat arrays: a node and a list per edge were hundreds of thousands of
    // small blocks on a large cut. Each edge's uses are `uses[run_start[r]..run_start[r + 1])`
    // for its run r.
    FlatMap<std::uint64_t, std::uint32_t, MultiplyHash> runs;
    std::vector<std::uint32_t> run_start;
    std::vector<Use> uses;
    std::unordered_map<PlaneKey, bool, PlaneKeyHash> overlap_memo;
    // Set when a plane key missing from the map was looked up; the search then answers nothing.
    bool broken = false;

    std::uint32_t number(const VertexKey& k) {
        bool inserted = false;
        std::uint32_t& n = numbers.find_or_insert(k, inserted);
        if (inserted) {
            n = static_cast<std::uint32_t>(keys.size());
            keys.push_back(k);
        }
        return n;
    }

    explicit Search(const BucketMap& m) : map(m) {
        std::size_t n = 0;
        for (const auto& [key, list] : map) n += list.size();
        entries.reserve(n);
        // A closed surface has about half a vertex and three halves of an edge per triangle.
        numbers.reserve(n / 2 + 16);
        keys.reserve(n / 2 + 16);
        runs.reserve(n * 3 / 2 + 16);
        for (const auto& [key, list] : map)
            for (const PlaneTri& r : list)
                entries.push_back({&key,
                                   &r,
                                   {number(vertex_key(r.p0)), number(vertex_key(r.p1)),
                                    number(vertex_key(r.p2))}});
        needle.reserve(entries.size());
        for (const Entry& e : entries) needle.push_back(is_needle(*e.record));
        std::vector<std::uint32_t> run_of_side(3 * entries.size());
        std::vector<std::uint32_t> counts;
        for (std::size_t i = 0; i < entries.size(); ++i)
            for (int k = 0; k < 3; ++k) {
                bool inserted = false;
                std::uint32_t& r = runs.find_or_insert(
                    edge_key(entries[i].v[k], entries[i].v[(k + 1) % 3]), inserted);
                if (inserted) {
                    r = static_cast<std::uint32_t>(counts.size());
                    counts.push_back(0);
                }
                ++counts[r];
                run_of_side[3 * i + k] = r;
            }
        run_start.assign(counts.size() + 1, 0);
        for (std::size_t r = 0; r < counts.size(); ++r) run_start[r + 1] = run_start[r] + counts[r];
        uses.resize(run_start.back());
        std::vector<std::uint32_t> fill(run_start.begin(), run_start.end() - 1);
        for (std::size_t i = 0; i < entries.size(); ++i)
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t a = entries[i].v[k];
                const std::uint32_t b = entries[i].v[(k + 1) % 3];
                uses[fill[run_of_side[3 * i + k]]++] = {static_cast<std::uint32_t>(i),
                                                        keys[a] < keys[b]};
            }
    }

    std::span<const Use> run(std::uint32_t r) const {
        return {uses.data() + run_start[r], uses.data() + run_start[r + 1]};
    }

    bool passes_overlap(const PlaneKey& key) {
        if (auto it = overlap_memo.find(key); it != overlap_memo.end()) return it->second;
        const auto bucket = map.find(key);
        if (bucket == map.end()) {
            // Every key here comes from the map itself; a miss is a programming error.
            assert(!"no entry found for key");
            broken = true;
            return false;
        }
        const bool ok = nonoverlapping(bucket->second);
        overlap_memo.emplace(key, ok);
        return ok;
    }

    // The uses of the edge between two numbered vertices; none when it is no edge of an entry.
    std::span<const Use> uses_between(std::uint32_t a, std::uint32_t b) const {
        const std::uint32_t* r = runs.find(edge_key(a, b));
        return r == nullptr ? std::span<const Use>{} : run(*r);
    }

    // The same by keys; none when either is no entry's vertex.
    std::span<const Use> uses_of(const VertexKey& a, const VertexKey& b) const {
        const std::uint32_t* na = numbers.find(a);
        const std::uint32_t* nb = numbers.find(b);
        if (na == nullptr || nb == nullptr) return {};
        return uses_between(*na, *nb);
    }

    void grow_cluster(std::size_t seed, std::vector<bool>& visited, bool cluster, Supported& out);
    void fold_pairs(Supported& out);
};

void Search::grow_cluster(std::size_t seed, std::vector<bool>& visited, bool cluster,
                          Supported& out) {
    std::vector<std::size_t> stack = {seed};
    visited[seed] = true;
    std::vector<std::size_t> members;
    PlaneKeySet touched;
    bool consistent = true;
    bool support = false;
    while (!stack.empty()) {
        const std::size_t t = stack.back();
        stack.pop_back();
        members.push_back(t);
        touched.insert(*entries[t].key);
        const PlaneTri& tr = *entries[t].record;
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = entries[t].v[k];
            const std::uint32_t b = entries[t].v[(k + 1) % 3];
            const std::span<const Use> uses = a == b ? std::span<const Use>{} : uses_between(a, b);
            if (uses.size() != 2) {
                consistent = false;
                continue;
            }
            const Use& first = uses[0];
            const Use& second = uses[1];
            if (first.entry == t && second.entry == t) {
                consistent = false;
                continue;
            }
            const Use& mine = first.entry == t ? first : second;
            const Use& other = first.entry == t ? second : first;
            if (mine.forward == other.forward) consistent = false;
            const std::size_t n = other.entry;
            touched.insert(*entries[n].key);
            if (needle[n]) {
                const PlaneTri& nr = *entries[n].record;
                const Point3d* apex = nullptr;
                const Point3d* nv[3] = {&nr.p0, &nr.p1, &nr.p2};
                for (int j = 0; j < 3; ++j)
                    if (entries[n].v[j] != a && entries[n].v[j] != b) {
                        apex = nv[j];
                        break;
                    }
                // A convex fold: the apex lies on the side of t's plane away from its normal.
                const bool convex = apex != nullptr && finite3(tr.p0) && finite3(tr.p1) &&
                                    finite3(tr.p2) && finite3(*apex) &&
                                    kernel::adaptive::orient3d(tr.p0, tr.p1, tr.p2, *apex) > 0.0;
                if (!convex) consistent = false;
                if (!visited[n]) {
                    visited[n] = true;
                    stack.push_back(n);
                }
            } else {
                support = true;
            }
        }
    }
    if (!consistent || !support || (!cluster && members.size() != 1)) return;
    for (const PlaneKey& key : touched)
        if (!passes_overlap(key)) return;
    if (members.size() > 1) out.needle_cluster_seen = true;
    for (std::size_t m : members) {
        out.certified_needles.insert(triangle_key(*entries[m].record));
        out.supported_planes.insert(*entries[m].key);
    }
}

void Search::fold_pairs(Supported& out) {
    for (std::uint32_t r = 0; r + 1 < run_start.size(); ++r) {
        const std::span<const Use> uses = run(r);
        if (!(uses.size() == 1 || (uses.size() == 2 && uses[0].forward != uses[1].forward))) return;
    }
    for (std::size_t k = 0; k + 1 < entries.size(); ++k) {
        const PlaneKey& key = *entries[k].key;
        if (*entries[k + 1].key != key || map.at(key).size() != 2) continue;
        const auto quad = healthy_fold_boundary(*entries[k].record, *entries[k + 1].record);
        if (!quad) continue;
        std::array<std::size_t, 4> neighbour{};
        bool ok = true;
        for (int e = 0; e < 4 && ok; ++e) {
            const VertexKey& a = (*quad)[e];
            const VertexKey& b = (*quad)[(e + 1) % 4];
            const std::size_t owner = e < 2 ? k + 1 : k;
            const std::span<const Use> uses = a == b ? std::span<const Use>{} : uses_of(a, b);
            if (uses.size() != 2 || (uses[0].entry == owner) == (uses[1].entry == owner)) {
                ok = false;
                break;
            }
            const Use& other = uses[0].entry == owner ? uses[1] : uses[0];
            const bool quad_forward = a < b;
            const std::size_t n = other.entry;
            ok = other.forward != quad_forward && !needle[n] && n != k && n != k + 1 &&
                 *entries[n].key != key;
            neighbour[e] = n;
        }
        if (!ok) continue;
        for (int i = 0; i < 4 && ok; ++i)
            for (int j = i + 1; j < 4; ++j)
                if (neighbour[i] == neighbour[j]) ok = false;
        if (!ok) continue;
        bool shared_plane = false;
        for (int i = 0; i < 4; ++i)
            if (*entries[neighbour[i]].key == *entries[neighbour[(i + 1) % 4]].key)
                shared_plane = true;
        if (!shared_plane) continue;
        if (!passes_overlap(key)) continue;
        for (int i = 0; i < 4 && ok; ++i) ok = passes_overlap(*entries[neighbour[i]].key);
        if (!ok) continue;
        out.fold_planes.push_back(key);
        for (int i = 0; i < 4; ++i) out.fold_neighbor_planes.push_back(*entries[neighbour[i]].key);
    }
}

} // namespace

std::optional<std::array<VertexKey, 4>> healthy_fold_boundary(const PlaneTri& a,
                                                              const PlaneTri& b) {
    if (!fold_eligible(a) || !fold_eligible(b)) return std::nullopt;
    const std::array<VertexKey, 3> A = {vertex_key(a.p0), vertex_key(a.p1), vertex_key(a.p2)};
    const std::array<VertexKey, 3> B = {vertex_key(b.p0), vertex_key(b.p1), vertex_key(b.p2)};
    const Point3d* bv[3] = {&b.p0, &b.p1, &b.p2};
    // (index of b's edge start matching A(i+1), index matching Ai, b's apex), in the tested order.
    constexpr int MATCHES[3][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};
    for (int i = 0; i < 3; ++i) {
        const VertexKey& ai = A[i];
        const VertexKey& aj = A[(i + 1) % 3];
        for (const auto& m : MATCHES) {
            if (!(ai == B[m[1]] && aj == B[m[0]])) continue;
            if (kernel::adaptive::orient3d(a.p0, a.p1, a.p2, *bv[m[2]]) == 0.0) continue;
            return std::array<VertexKey, 4>{ai, B[m[2]], aj, A[(i + 2) % 3]};
        }
    }
    return std::nullopt;
}

struct Register {
    explicit Register(const BucketMap& map) : search(map) {}
    Search search;
};

namespace {
constexpr std::size_t KEPT_REGISTER_RECORDS = 8192;
} // namespace

Supported find_with_policy(const BucketMap& map, bool fold, bool cluster,
                           std::shared_ptr<Register>* kept) {
    bool needles = false;
    for (const auto& [key, list] : map)
        for (const PlaneTri& r : list)
            if (is_needle(r)) {
                needles = true;
                break;
            }
    if (!needles) {
        bool fold_seen = false;
        if (fold)
            for (const auto& [key, list] : map)
                if (list.size() == 2 && healthy_fold_boundary(list[0], list[1])) {
                    fold_seen = true;
                    break;
                }
        if (!fold_seen) return {};
    }
    // A large map's register is not kept: it would stay through the run's emission, on top of
    // the peak of a large host's consolidation, to spare a rebuild that costs little beside it.
    if (kept && !*kept) {
        std::size_t records = 0;
        for (const auto& [key, list] : map) records += list.size();
        if (records <= KEPT_REGISTER_RECORDS) *kept = std::make_shared<Register>(map);
    }
    std::optional<Search> own;
    Search& search = kept && *kept ? (*kept)->search : own.emplace(map);
    // What a search records of its own: whether it met a key the map lacks. The overlap answers
    // it keeps depend on the map alone.
    search.broken = false;
    Supported out;
    if (needles) {
        std::vector<bool> visited(search.entries.size(), false);
        for (std::size_t e = 0; e < search.entries.size(); ++e)
            if (search.needle[e] && !visited[e]) search.grow_cluster(e, visited, cluster, out);
    }
    if (fold) search.fold_pairs(out);
    for (const PlaneKey& key : out.fold_planes) out.supported_planes.insert(key);
    for (const PlaneKey& key : out.fold_neighbor_planes) out.supported_planes.insert(key);
    if (search.broken) return {};
    return out;
}

} // namespace tessik::geometry::csg::consolidate::supported_cells
