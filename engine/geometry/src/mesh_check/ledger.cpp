#include "tessik/geometry/mesh_check/ledger.hpp"

#include <algorithm>
#include <bit>
#include <optional>
#include <utility>

#include "math/saturating.hpp"

namespace tessik::geometry::mesh_check::ledger {
namespace {

using Numbers = FlatMap<VertexKey, std::uint32_t, MultiplyHash>;

// A builder needs its key numbers only while it builds: the table of the last finished builder
// on the thread is kept for the next, so the ledgers of a run of small meshes do not each take
// one from the allocator's slow path. A table grown past this many slots is not kept.
constexpr std::size_t KEPT_NUMBER_SLOTS = 256;
thread_local std::optional<Numbers> SPARE_NUMBERS;

// Inlined into the keying of every vertex.
[[gnu::always_inline]] inline VertexKey cell_key_of(double x, double y, double z, double h) {
    return {math::round_to_i64(x / h), math::round_to_i64(y / h), math::round_to_i64(z / h)};
}

struct Keyer {
    const Mesh& mesh;
    const LedgerKey& rule;

    VertexKey operator()(std::uint32_t v) const {
        const float* p = mesh.positions.data() + 3 * std::size_t(v);
        switch (rule.index()) {
        case 0:
            return {std::int64_t(std::bit_cast<std::uint32_t>(p[0])),
                    std::int64_t(std::bit_cast<std::uint32_t>(p[1])),
                    std::int64_t(std::bit_cast<std::uint32_t>(p[2]))};
        case 1:
            return cell_key_of(double(p[0]), double(p[1]), double(p[2]),
                               std::get<key::CellSize>(rule).h);
        case 2: {
            const double s = std::get<key::GridScale>(rule).s;
            return {math::round_to_i64(double(p[0]) * s), math::round_to_i64(double(p[1]) * s),
                    math::round_to_i64(double(p[2]) * s)};
        }
        default:
            return {std::int64_t(v), 0, 0};
        }
    }
};

} // namespace

VertexKey cell_key(double x, double y, double z, double h) {
    return cell_key_of(x, y, z, h);
}

std::size_t EdgeLedger::unbalanced_count() const {
    std::size_t n = 0;
    edges.for_each([&](std::uint64_t, const EdgeCounts& c) { n += c.forward != c.backward; });
    return n;
}

LedgerBuilder::LedgerBuilder(std::size_t vertices, std::size_t sides) {
    if (SPARE_NUMBERS) {
        numbers_ = std::move(*SPARE_NUMBERS);
        SPARE_NUMBERS.reset();
        numbers_.clear();
    }
    numbers_.reserve(vertices);
    ledger_.edges.reserve(sides);
}

std::uint32_t LedgerBuilder::vertex(const VertexKey& key) {
    bool inserted;
    std::uint32_t& id = numbers_.find_or_insert(key, inserted);
    if (inserted) {
        id = static_cast<std::uint32_t>(ledger_.vertex_keys.size());
        ledger_.vertex_keys.push_back(key);
    }
    return id;
}

void LedgerBuilder::side(std::uint32_t a, std::uint32_t b) {
    if (a == b) return;
    if (ledger_.vertex_keys[a] < ledger_.vertex_keys[b])
        ++ledger_.edges[std::uint64_t(a) << 32 | b].forward;
    else
        ++ledger_.edges[std::uint64_t(b) << 32 | a].backward;
}

void LedgerBuilder::side(const VertexKey& a, const VertexKey& b) {
    const std::uint32_t from = vertex(a);
    side(from, vertex(b));
}

EdgeLedger LedgerBuilder::finish() && {
    if (!SPARE_NUMBERS && numbers_.capacity() != 0 && numbers_.capacity() <= KEPT_NUMBER_SLOTS)
        SPARE_NUMBERS = std::move(numbers_);
    return std::move(ledger_);
}

EdgeLedger EdgeLedger::build(const Mesh& mesh, const LedgerKey& key, DegeneratePolicy policy) {
    const std::size_t n = mesh.indices.size() / 3;
    const bool by_index = key.index() == 3;
    const std::size_t vertices = mesh.vertex_count();
    const Keyer keyer{mesh, key};
    // Room for the keys of a closed mesh, about one per two triangles: an unwelded mesh lists
    // each corner of each triangle, and reserving a key for every one of those made the table
    // several times the keys, the largest block of a big slab's meshing. More keys grow it.
    LedgerBuilder out(by_index ? 16 : std::min(vertices, n / 2 + 16), n * 3 / 2 + 1);
    // Each vertex index is keyed once; equal keys share one vertex number.
    std::vector<std::uint32_t> number_of(by_index ? 0 : vertices, UINT32_MAX);
    const auto number = [&](std::uint32_t v) {
        if (by_index) return out.vertex(keyer(v));
        if (number_of[v] == UINT32_MAX) number_of[v] = out.vertex(keyer(v));
        return number_of[v];
    };
    for (std::size_t t = 0; t < n; ++t) {
        const std::uint32_t* tri = mesh.indices.data() + 3 * t;
        // Callers guarantee valid indices; a bad one is skipped rather than read out of bounds.
        if (!by_index && (tri[0] >= vertices || tri[1] >= vertices || tri[2] >= vertices)) continue;
        const std::uint32_t k[3] = {number(tri[0]), number(tri[1]), number(tri[2])};
        const bool degenerate = k[0] == k[1] || k[1] == k[2] || k[2] == k[0];
        if (degenerate) {
            if (policy == DegeneratePolicy::Skip) continue;
            if (policy == DegeneratePolicy::Abort) {
                EdgeLedger aborted = std::move(out).finish();
                aborted.aborted = true;
                return aborted;
            }
        }
        for (int s = 0; s < 3; ++s) out.side(k[s], k[(s + 1) % 3]);
    }
    return std::move(out).finish();
}

} // namespace tessik::geometry::mesh_check::ledger
