// The census of boolean operations: how many subtractions, unions, intersections and clips the
// clipping service ran, and on how many triangles. The process-wide census is a fixed table of
// counters, so a long session (millions of operations) costs no memory; a component that wants
// the individual records installs its own list on its thread for as long as it needs them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "tessik/core/sync.hpp"

namespace tessik::geometry::csg::census {

// Kinds of operation, as stored in `CsgOpRecord::kind`.
inline constexpr std::uint8_t SUBTRACT = 0;
inline constexpr std::uint8_t UNION = 1;
inline constexpr std::uint8_t INTERSECTION = 2;
inline constexpr std::uint8_t CLIP = 3;
inline constexpr std::size_t KIND_COUNT = 4;

// One operation: the triangle counts of its operands (index counts / 3, truncated to 32 bits).
struct CsgOpRecord {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    std::uint8_t kind = 0;
    bool operator==(const CsgOpRecord&) const = default;
};

// Size classes of an operation: class k holds operations whose first + second triangle count has
// bit width k (class 0: no triangles; class 33 would need more than 2^33 - 1, which two 32-bit
// counts cannot reach).
inline constexpr std::size_t SIZE_CLASSES = 34;

struct KindCounters {
    std::uint64_t operations = 0;
    std::uint64_t first_triangles = 0;
    std::uint64_t second_triangles = 0;
    std::array<std::uint64_t, SIZE_CLASSES> by_size{};
    bool operator==(const KindCounters&) const = default;
};

// Indexed by kind. A record of a kind above CLIP is not counted here (it still reaches an
// installed list).
struct CensusTable {
    std::array<KindCounters, KIND_COUNT> kinds{};
    bool operator==(const CensusTable&) const = default;
};

// A list installed by a component on its thread; it grows with every operation of that thread
// until the component takes the records out.
struct CensusList {
    core::sync::Mutex mutex;
    std::vector<CsgOpRecord> records;
};
using CsgCensus = std::shared_ptr<CensusList>;

// The calling thread's installed list, if any.
extern thread_local std::optional<CsgCensus> ACTIVE;

// Counts one operation in the process-wide table and appends it to the thread's installed list.
void record_csg_op(std::uint8_t kind, std::uint32_t first, std::uint32_t second);

// A copy of the process-wide table.
CensusTable snapshot();

// The number of counters the process-wide table holds; fixed for the life of the process.
std::size_t table_slots();

// The size class of an operation on `first` + `second` triangles.
std::size_t size_class(std::uint32_t first, std::uint32_t second);

// Triangle count of an index list of `index_count` entries, truncated to 32 bits.
std::uint32_t triangles_of(std::size_t index_count);

} // namespace tessik::geometry::csg::census
