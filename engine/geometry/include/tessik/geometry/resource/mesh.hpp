// Mesh copies charged to the thread's ambient execution account.
#pragma once

#include <expected>
#include <utility>

#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/resource/resource.hpp"

namespace tessik::geometry::resource::mesh {

// A copy of `mesh` with buffers of exactly its lengths, and the reservation that keeps their
// bytes (4 per position, normal and index, 32 per plane tag) counted as live bytes. The bytes are
// charged as copy, output and live bytes and a quarter of them as work, before anything is
// allocated. A mesh of 2^32 vertices or more is refused for size overflow.
std::expected<std::pair<Mesh, Reservation>, ProgramStop> clone_mesh(const Mesh& mesh);

} // namespace tessik::geometry::resource::mesh
