/*
 * Collects decoded points into parallel arrays and flattens them into one byte body. The optional
 * arrays chosen when a chunk is created decide what is filled per point and which flags and
 * sections the body carries. `encode` relies on their lengths matching the point count, as the
 * body states that count once for all sections.
 */
#include "models/scan_native/chunk.hpp"

#include <bit>
#include <cstring>

namespace quovix::scan_native {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the chunk body is copied in the machine's byte order");

// Copied with memcpy because the target need not be aligned for the type; the first f64 sits at
// offset 12.
void put_u32(std::uint8_t* at, std::uint32_t value) {
    std::memcpy(at, &value, 4);
}

void put_f64(std::uint8_t* at, double value) {
    std::memcpy(at, &value, 8);
}

std::size_t padded4(std::size_t bytes) {
    // Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
    return (bytes + 3) & ~std::size_t{3};
}

} // namespace

Chunk Chunk::with_capacity(std::size_t n, bool colours, bool intensities, bool classes) {
    Chunk chunk;
    chunk.positions.reserve(3 * n);
    // emplace makes the array present though still empty, which is what later code tests;
    // reserving alone would not mark it.
    if (colours) chunk.colors.emplace().reserve(3 * n);
    if (intensities) chunk.intensities.emplace().reserve(n);
    if (classes) chunk.classes.emplace().reserve(n);
    return chunk;
}

void Chunk::append(const DecodedPoint& point, const Origin& origin) {
    // Subtracting in double before the narrowing to f32 keeps detail that large file coordinates
    // would lose.
    push_position(point.x - origin[0], point.y - origin[1], point.z - origin[2]);
    if (colors) {
        const std::array<float, 3> c = point.colour.value_or(std::array<float, 3>{1, 1, 1});
        colors->insert(colors->end(), c.begin(), c.end());
    }
    if (intensities) intensities->push_back(point.intensity.value_or(0));
    if (classes) classes->push_back(point.classification.value_or(0));
}

std::vector<std::uint8_t> Chunk::encode() const {
    const std::size_t count = positions.size() / 3;
    std::uint32_t flags = 0;
    std::size_t bytes = CHUNK_HEADER_BYTES + 12 * count;
    if (colors) {
        flags |= CHUNK_COLOURS;
        bytes += 4 * colors->size();
    }
    if (intensities) {
        flags |= CHUNK_INTENSITIES;
        bytes += padded4(2 * intensities->size());
    }
    if (classes) {
        flags |= CHUNK_CLASSES;
        bytes += padded4(classes->size());
    }
    std::vector<std::uint8_t> out;
    // Per point at most 12 + 12 + 2 + 1 = 27 bytes, plus the 60-byte header and up to 5 bytes of
    // padding, so the resize fits the reserved space.
    out.reserve(27 * count + 68);
    out.resize(bytes); // zero-filled, so the padding needs no writes of its own
    std::uint8_t* at = out.data();
    put_u32(at, CHUNK_MAGIC);
    put_u32(at + 4, static_cast<std::uint32_t>(count));
    put_u32(at + 8, flags);
    for (int axis = 0; axis < 3; ++axis) {
        put_f64(at + 12 + 8 * axis, min[axis]);
        put_f64(at + 36 + 8 * axis, max[axis]);
    }
    std::size_t offset = CHUNK_HEADER_BYTES;
    auto copy = [&](const void* data, std::size_t size) {
        // An empty vector may hand out a null pointer, which memcpy must not be given even for
        // size 0.
        if (size != 0) std::memcpy(at + offset, data, size);
        offset += padded4(size);
    };
    copy(positions.data(), 12 * count);
    if (colors) copy(colors->data(), 4 * colors->size());
    if (intensities) copy(intensities->data(), 2 * intensities->size());
    if (classes) copy(classes->data(), classes->size());
    return out;
}

} // namespace quovix::scan_native
