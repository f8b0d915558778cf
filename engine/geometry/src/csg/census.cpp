/*
 * Tallies boolean operations of the known kinds in one mutex-guarded table shared by the process
 * and, where the calling thread has installed a list, appends the single record there as well.
 * Counters stop at their maximum instead of wrapping.
 */
#include "csg/census.hpp"

#include <bit>
#include <limits>

namespace tessik::geometry::csg::census {

namespace {

struct Table {
    core::sync::Mutex mutex;
    CensusTable counts;
};

Table& table() {
    static Table t;
    return t;
}

void add_saturating(std::uint64_t& cell, std::uint64_t n) {
    // The room left is compared first, because cell + n could wrap before a check on the sum.
    cell = n > std::numeric_limits<std::uint64_t>::max() - cell
               ? std::numeric_limits<std::uint64_t>::max()
               : cell + n;
}

} // namespace

thread_local std::optional<CsgCensus> ACTIVE;

std::size_t size_class(std::uint32_t first, std::uint32_t second) {
    // The sum is formed in 64 bits; the largest, 2^33 - 2, has width 33, the last index of
    // by_size. 3 + 5 triangles give class 4.
    return static_cast<std::size_t>(std::bit_width(std::uint64_t{first} + second));
}

std::uint32_t triangles_of(std::size_t index_count) {
    return static_cast<std::uint32_t>(index_count / 3);
}

void record_csg_op(std::uint8_t kind, std::uint32_t first, std::uint32_t second) {
    if (kind < KIND_COUNT) {
        Table& t = table();
        core::sync::Lock lock(t.mutex);
        KindCounters& k = t.counts.kinds[kind];
        add_saturating(k.operations, 1);
        add_saturating(k.first_triangles, first);
        add_saturating(k.second_triangles, second);
        add_saturating(k.by_size[size_class(first, second)], 1);
    }
    if (ACTIVE && *ACTIVE) {
        CensusList& list = **ACTIVE;
        core::sync::Lock lock(list.mutex);
        list.records.push_back(CsgOpRecord{first, second, kind});
    }
}

CensusTable snapshot() {
    Table& t = table();
    core::sync::Lock lock(t.mutex);
    return t.counts;
}

std::size_t table_slots() {
    return sizeof(CensusTable) / sizeof(std::uint64_t);
}

} // namespace tessik::geometry::csg::census
