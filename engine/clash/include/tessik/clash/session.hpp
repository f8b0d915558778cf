#pragma once
// A clash session: element meshes loaded once, asked any number of clash rules. Synchronous,
// file-free and lock-free; one thread at a time (a run fills the mesh caches).

#include <tessik/clash/record.hpp>
#include <tessik/clash/tri_mesh.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tessik::clash {

// Runs body(i) for every i in [0, n), in any order and on any threads, and returns when all are
// done. The session's runs are serial unless their caller passes one.
using ParallelFor =
    std::function<void(std::size_t n, const std::function<void(std::size_t)>& body)>;

struct RuleResult {
    std::vector<ClashRecord> records;
    std::vector<std::optional<double>> depth_floors;
};

class ClashSession {
public:
    struct Element {
        std::vector<double> positions;
        std::vector<std::uint32_t> indices;
        Aabb box;
        std::unique_ptr<TriMesh> mesh;
    };

    // Replaces every element. Ranges count f32 values (positions) and entries (indices); a
    // range past its array or a missing bounds entry makes an empty element with a zero box.
    void ingest(std::span<const float> positions, std::span<const std::uint32_t> vertex_ranges,
                std::span<const std::uint32_t> indices, std::span<const std::uint32_t> index_ranges,
                std::span<const float> bounds);

    // group_b absent runs group A against itself. mode 1 is clearance mode, anything else hard.
    RuleResult run_rule_with_depth_floors(std::span<const std::uint32_t> group_a,
                                          const std::optional<std::vector<std::uint32_t>>& group_b,
                                          double tolerance, double clearance, std::uint8_t mode,
                                          bool report_touch, const ParallelFor& parallel_for = {});
    std::vector<ClashRecord> run_rule(std::span<const std::uint32_t> group_a,
                                      const std::optional<std::vector<std::uint32_t>>& group_b,
                                      double tolerance, double clearance, std::uint8_t mode,
                                      bool report_touch, const ParallelFor& parallel_for = {});

    std::size_t size() const { return elements_.size(); }
    const Element& element(std::size_t row) const { return elements_[row]; }
    // The cached mesh of a row, null until the row first takes part in a pair test.
    const TriMesh* mesh(std::size_t row) const { return elements_[row].mesh.get(); }

private:
    std::vector<Element> elements_;
};

// The candidate pairs of a rule (rows, in the order the pair tests run) over filtered groups.
std::vector<std::pair<std::uint32_t, std::uint32_t>>
candidate_pairs(const std::vector<Aabb>& boxes, std::span<const std::uint32_t> group_a,
                const std::vector<std::uint32_t>* group_b, double margin);

} // namespace tessik::clash
