// The one constructor through which element geometry becomes an output `MeshData`, the
// identity every mesh of an element carries, and the degenerate backstop that cleans each mesh
// on its way out.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "style.hpp"
#include "tessik/core/generated/schema.hpp"
#include "tessik/geometry/mesh.hpp"
#include "tessik/processing/processor.hpp"

namespace tessik::processing {

// The longest product text (global id, name, layer) a mesh carries. Every mesh of a product
// copies its texts, and they stay as long as the meshes do: a longer text is left out of the
// meshes (the product's record in the file keeps it) so that a name as long as the file does not
// travel with each of them.
inline constexpr std::size_t MESH_TEXT_LIMIT = 64 * 1024;
// The text as a mesh carries it: absent when it is longer than MESH_TEXT_LIMIT.
std::optional<std::string> mesh_text(const std::optional<std::string>& text);

// Per-product data taken from the job and repeated on each of the product's meshes.
struct ElementMeshMetadata {
    std::optional<std::map<std::string, std::string>> properties;
    std::optional<std::string> global_id;
    std::optional<std::string> name;
    std::optional<std::string> layer_name;
};

struct MeshIdentity {
    const core::IfcType* type = nullptr;
    const ElementMeshMetadata* metadata = nullptr;
    std::uint32_t express_id = 0;
    bool appearance_trace = false;
};

struct MeshMarker {
    std::uint32_t tag = 0;
    std::uint32_t id = 0;
    bool second_kind = false;
};

// Takes the mesh apart into the record: backstop, weld (unless instanced or welded already),
// the object frame kept unless a rotated site matrix is given, identity, colour, markers.
MeshData build_mesh_data(const MeshIdentity& identity, geometry::Mesh mesh, const Rgba& colour,
                         std::optional<std::string> presentation_label, MeshMarker marker,
                         std::uint8_t kind, std::optional<std::span<const double>> site_matrix,
                         std::optional<std::vector<float>> tex_coords);

// Why a finished mesh must not reach a sink, or nothing when it may: it has no triangle, a
// triangle names a vertex it does not have, or its origin, a position, a normal or its
// object-frame placement is not finite. A consumer can draw neither, and a single overflowed
// vertex spoils every bound and volume computed over the mesh.
std::optional<std::string> delivery_refusal(const MeshData& mesh);

namespace degenerate {

// True when TESSIK_DISABLE_DEGENERATE_BACKSTOP is set (read once per process).
bool disabled();

// Triangles the backstop dropped on this thread so far.
std::uint64_t dropped_on_this_thread();

// Removes degenerate triangles, except where that would break a closed mesh open, and adds
// them to this thread's count. A no-op with the backstop disabled.
void backstop(geometry::Mesh& mesh);

// Runs `body` with this thread's counter starting from `element_counter`, then hands the
// element's new count back and restores the thread's own.
template <class F>
decltype(auto) with_element_counter(std::uint64_t& element_counter, F&& body);

namespace detail {
// Whether the switch's value `value` (none when the variable is absent) turns the backstop off:
// any text that is valid Unicode does, the empty text, "0" and "false" included.
bool switched_off(const char* value);
std::uint64_t& thread_counter();
struct CounterSwap {
    std::uint64_t& element;
    explicit CounterSwap(std::uint64_t& e) : element(e) { std::swap(thread_counter(), element); }
    ~CounterSwap() { std::swap(thread_counter(), element); }
    CounterSwap(const CounterSwap&) = delete;
    CounterSwap& operator=(const CounterSwap&) = delete;
};
} // namespace detail

template <class F>
decltype(auto) with_element_counter(std::uint64_t& element_counter, F&& body) {
    detail::CounterSwap swap(element_counter);
    return std::forward<F>(body)();
}

} // namespace degenerate
} // namespace tessik::processing
