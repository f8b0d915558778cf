#include "tessik/geometry/mesh_check/ledger.hpp"

#include <bit>

#include "tessik/geometry/math/saturating.hpp"

namespace tessik::geometry::mesh_check::ledger {
namespace {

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
        case 1: {
            const double h = std::get<key::CellSize>(rule).h;
            return {math::round_to_i64(double(p[0]) / h), math::round_to_i64(double(p[1]) / h),
                    math::round_to_i64(double(p[2]) / h)};
        }
        case 2: {
            const double s = std::get<key::GridScale>(rule).s;
            return {math::round_to_i64(double(p[0]) * s), math::round_to_i64(double(p[1]) * s),
                    math::round_to_i64(double(p[2]) * s)};
        }
        default: return {std::int64_t(v), 0, 0};
        }
    }
};

} // namespace

EdgeLedger EdgeLedger::build(const Mesh& mesh, const LedgerKey& key, DegeneratePolicy policy) {
    EdgeLedger out;
    const std::size_t n = mesh.indices.size() / 3;
    const bool by_index = key.index() == 3;
    const std::size_t vertices = mesh.vertex_count();
    const Keyer keyer{mesh, key};
    // Each vertex index is keyed once; equal keys share one vertex number.
    FlatMap<VertexKey, std::uint32_t> numbers;
    std::vector<std::uint32_t> number_of(by_index ? 0 : vertices, UINT32_MAX);
    numbers.reserve(by_index ? 16 : vertices);
    out.edges.reserve(n * 3 / 2 + 1);
    const auto number = [&](std::uint32_t v) {
        if (!by_index && number_of[v] != UINT32_MAX) return number_of[v];
        bool inserted;
        std::uint32_t& id = numbers.find_or_insert(keyer(v), inserted);
        if (inserted) {
            id = static_cast<std::uint32_t>(out.vertex_keys.size());
            out.vertex_keys.push_back(keyer(v));
        }
        if (!by_index) number_of[v] = id;
        return id;
    };
    for (std::size_t t = 0; t < n; ++t) {
        const std::uint32_t* tri = mesh.indices.data() + 3 * t;
        // Callers guarantee valid indices; a bad one is skipped rather than read out of bounds.
        if (!by_index && (tri[0] >= vertices || tri[1] >= vertices || tri[2] >= vertices))
            continue;
        const std::uint32_t k[3] = {number(tri[0]), number(tri[1]), number(tri[2])};
        const bool degenerate = k[0] == k[1] || k[1] == k[2] || k[2] == k[0];
        if (degenerate) {
            if (policy == DegeneratePolicy::Skip) continue;
            if (policy == DegeneratePolicy::Abort) {
                out.aborted = true;
                return out;
            }
        }
        for (int s = 0; s < 3; ++s) {
            const std::uint32_t a = k[s], b = k[(s + 1) % 3];
            if (a == b) continue;
            if (out.vertex_keys[a] < out.vertex_keys[b])
                ++out.edges[std::uint64_t(a) << 32 | b].forward;
            else
                ++out.edges[std::uint64_t(b) << 32 | a].backward;
        }
    }
    return out;
}

} // namespace tessik::geometry::mesh_check::ledger
