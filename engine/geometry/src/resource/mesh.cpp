#include "tessik/geometry/resource/mesh.hpp"

#include <limits>

#include "tessik/geometry/resource/storage.hpp"

namespace tessik::geometry::resource::mesh {

namespace {
constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t MAX_POSITIONS = 3ull << 32;
} // namespace

std::expected<std::pair<Mesh, Reservation>, ProgramStop> clone_mesh(const Mesh& mesh) {
    const std::uint64_t p = mesh.positions.size();
    const std::uint64_t m = mesh.normals.size();
    const std::uint64_t i = mesh.indices.size();
    const std::uint64_t t = mesh.plane_tags ? mesh.plane_tags->size() : 0;
    if (p >= MAX_POSITIONS) return std::unexpected(storage::size_overflow());
    // p < 3 * 2^32, so the element sum only overflows through m or i.
    std::uint64_t elements = p;
    if (m > U64_MAX - elements) return std::unexpected(storage::size_overflow());
    elements += m;
    if (i > U64_MAX - elements) return std::unexpected(storage::size_overflow());
    elements += i;
    if (elements > U64_MAX / 4 || t > U64_MAX / 32)
        return std::unexpected(storage::size_overflow());
    const std::uint64_t element_bytes = 4 * elements;
    if (32 * t > U64_MAX - element_bytes) return std::unexpected(storage::size_overflow());
    const std::uint64_t bytes = element_bytes + 32 * t;

    auto reservation = charge(Demand{bytes / 4, bytes, bytes, 0, bytes});
    if (!reservation) return std::unexpected(std::move(reservation.error()));
    // Copy construction allocates exactly each buffer's length.
    Mesh copy = mesh;
    return std::pair<Mesh, Reservation>{std::move(copy), std::move(*reservation)};
}

} // namespace tessik::geometry::resource::mesh
