// Mesh copies and merges charged to the thread's ambient execution account.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/resource/resource.hpp"

namespace tessik::geometry::resource::mesh {

// A copy of `mesh` with buffers of exactly its lengths, and the reservation that keeps their
// bytes (4 per position, normal and index, 32 per plane tag) counted as live bytes. The bytes are
// charged as copy, output and live bytes and a quarter of them as work, before anything is
// allocated. A mesh of 2^32 vertices or more is refused for size overflow.
std::expected<std::pair<Mesh, Reservation>, ProgramStop> clone_mesh(const Mesh& mesh);

// Appends `source` to `target` (positions re-expressed at the target's origin, indices shifted by
// its vertex count), charged before anything is allocated: the added bytes D = 4 per source
// position, normal and index as copied and produced bytes, plus, for each of the three buffers
// that must grow, the copy of its current values and its new storage as live bytes; a quarter of
// the copied bytes and one unit per shifted index as work. A buffer that must grow is grown at
// least to its merged length and at least to twice its capacity, so that a part merged from many
// items copies its values a bounded number of times; what is charged as live bytes is what is
// allocated. A source without positions only checks for a stop. Sizes that cannot be represented
// (2^32 vertices, 2^61 values, an index past 2^32 after the shift) are refused for size overflow,
// the target left as it was.
std::expected<Reservation, ProgramStop> merge_mesh(Mesh& target, const Mesh& source);

// A new buffer of capacity exactly `buffer.size() + additional` holding the buffer's values, when
// its capacity is smaller than that; none when it has the room, or when the storage cannot be
// obtained (`failed` is then set).
template <class T>
std::optional<std::vector<T>> replacement(const std::vector<T>& buffer, std::size_t additional,
                                          bool* failed = nullptr) {
    if (failed != nullptr) *failed = false;
    if (additional > buffer.max_size() - buffer.size()) {
        if (failed != nullptr) *failed = true;
        return std::nullopt;
    }
    const std::size_t wanted = buffer.size() + additional;
    if (buffer.capacity() >= wanted) return std::nullopt;
    std::vector<T> out;
#if defined(__cpp_exceptions)
    try {
        out.reserve(wanted);
    } catch (const std::bad_alloc&) {
        if (failed != nullptr) *failed = true;
        return std::nullopt;
    }
#else
    out.reserve(wanted);
#endif
    out.insert(out.end(), buffer.begin(), buffer.end());
    return out;
}

} // namespace tessik::geometry::resource::mesh
