// Storage growth billed to the thread's ambient execution account.
//
// Lists grown during a product's evaluation (meshes, frame parts, textured parts) pay before
// allocating: the byte size is computed, charged as a single `Demand`, and exactly that much is
// allocated, so the account never lags behind the memory actually in use. The returned
// `Reservation` counts the new storage as live bytes until the caller lets it go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "tessik/geometry/resource/resource.hpp"

namespace tessik::geometry::resource::storage {

// The refusal of a count or byte size that cannot be represented: dimension `Representation`,
// reason `Overflow`, requested 2^64-1, remaining 0. Recorded with `resource::stop`; the stop in
// force is returned.
ProgramStop size_overflow();
// The refusal of storage the allocator could not provide: dimension `LiveBytes`, reason
// `Allocation`, requested 0, remaining 0; recorded like `size_overflow`.
ProgramStop allocation_failure();

// What growing a list by some entries costs and how far it grows.
struct HeaderGrowth {
    Reservation reservation;
    // The exact capacity to grow to; none when the list keeps its storage.
    std::optional<std::size_t> capacity;
};

// Charges room for `additional` more entries of `element_size` bytes in a list of `length`
// entries and `capacity` slots. Without an active account nothing is charged and the list is not
// to be grown. A list that must grow charges its new length as work, the copy of its entries and
// the new storage as live bytes; one with room charges `additional` work and no bytes.
std::expected<HeaderGrowth, ProgramStop> admit_headers(std::size_t length, std::size_t capacity,
                                                       std::size_t additional,
                                                       std::size_t element_size);

// Makes room for `additional` more entries of `list`, charged as `admit_headers` says. A list
// that must grow is grown to exactly its new length, so that what is allocated is what was
// charged; a refusal leaves the list as it was.
template <class T>
std::expected<Reservation, ProgramStop> reserve_headers(std::vector<T>& list,
                                                        std::size_t additional) {
    auto growth = admit_headers(list.size(), list.capacity(), additional, sizeof(T));
    if (!growth) return std::unexpected(std::move(growth.error()));
    // The size check keeps the byte size within the platform's signed size, so the capacity is
    // one the vector can hold.
    if (growth->capacity) list.reserve(*growth->capacity);
    return std::move(growth->reservation);
}

} // namespace tessik::geometry::resource::storage
