// glTF 2.0 models, binary GLB or JSON glTF: recognising their paths, opening the document (our
// own GLB container reader, nlohmann-json for the JSON), checking or loading the buffers, the
// scene-graph walk, accessors and the primitives as triangle meshes in the renderer's Z-up axes.
//
// Nothing here reaches the network: a buffer URI with a scheme is refused. A relative buffer or
// image URI must stay inside the folder of the glTF file: an absolute path, a ".." step or a
// symbolic link on the way is refused with an error naming the URI, and only regular files are
// read. Every failure is one message text; nothing is logged.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::native_glb {

inline constexpr std::string_view INVALID_GLB_HEADER = "Invalid or truncated GLB header";
inline constexpr std::string_view INVALID_JSON_CHUNK = "Invalid GLB JSON chunk";
inline constexpr std::string_view INVALID_BINARY_CHUNK = "Invalid GLB binary chunk";
inline constexpr std::string_view BINARY_BUFFER_MISSING = "GLB binary buffer missing";
inline constexpr std::string_view REMOTE_BUFFER =
    "glTF remote buffers must be downloaded alongside the file";
inline constexpr std::string_view TRUNCATED_BUFFER = "Truncated glTF buffer";
inline constexpr std::string_view HIERARCHY_TOO_DEEP = "glTF node hierarchy is cyclic or too deep";
inline constexpr std::string_view NO_MESHES = "glTF contains no meshes";
inline constexpr std::string_view NO_POSITION = "glTF primitive has no POSITION accessor";
inline constexpr std::string_view NON_FINITE = "glTF transform produces non-finite positions";
inline constexpr std::string_view INDEX_OUTSIDE = "glTF index is outside its vertex buffer";
inline constexpr std::string_view NO_SUPPORTED_GEOMETRY = "The file contains no supported geometry";
// The start of the refusals of a URI that leaves the model's folder or names no regular file;
// the URI follows.
inline constexpr std::string_view OUTSIDE_FOLDER =
    "glTF file reference leaves the model's folder: ";
inline constexpr std::string_view NOT_REGULAR = "glTF file reference is not a regular file: ";

// Depth of the deepest node the walk places (the roots are depth 0): a chain of 513 nodes is
// accepted, one of 514 is refused. Deep exporter hierarchies are real; a cycle still ends here,
// and the placement cap below bounds what a shallow but shared hierarchy can ask for.
inline constexpr std::size_t MAX_NODE_DEPTH = 512;
// The most placed nodes one walk yields. Nodes shared by several parents are placed once per
// parent, so a small file could otherwise ask for an exponential number of placements.
inline constexpr std::size_t MAX_PLACED_NODES = 1u << 20;

using Json = nlohmann::json;
// Column-major, as glTF writes matrices.
using Matrix = std::array<double, 16>;

// True when the extension of `path` is "glb" or "gltf" in any ASCII case.
bool is_path(std::string_view path);

// The binary chunk of a GLB file: where its bytes lie in the file.
struct BinaryChunk {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct Document {
    Json json;
    std::filesystem::path path;
    std::optional<BinaryChunk> binary;
};

// Opens the regular file at `path` and reads the GLB container's header and JSON chunk, or the
// whole file as JSON glTF; the binary chunk is located, not read.
std::expected<Document, std::string> open_document(const std::filesystem::path& path);

// Checks every buffer's source and size without reading any vertex data (external files are
// only looked at).
std::expected<void, std::string> check_buffers(const Document& document);

// The bytes of every buffer, in buffer order.
using Buffers = std::vector<std::vector<std::uint8_t>>;
std::expected<Buffers, std::string> load_buffers(const Document& document);

// The file a relative URI names: percent-decoded as UTF-8 and kept inside `folder`.
std::expected<std::filesystem::path, std::string> resolve_uri(const std::filesystem::path& folder,
                                                              std::string_view uri);

struct PlacedNode {
    std::size_t node = 0;
    Matrix world{};
};

// Every node reached from the default scene (else the first scene, else every node that is no
// node's child), depth first, the last root first and below each node its last child first.
std::expected<std::vector<PlacedNode>, std::string> nodes(const Json& document);

double determinant3(const Matrix& m);

// The triangles of a primitive of `mode` over `indices` (0..n-1 when the primitive has none):
// TRIANGLES (4) as they are, whole triangles only; a TRIANGLE_STRIP (5) and a TRIANGLE_FAN (6)
// unrolled; any other mode (points and lines) none.
std::vector<std::uint32_t> triangle_indices(int mode, std::span<const std::uint32_t> indices);

// One primitive of a placed mesh, in the renderer's axes: a world point (X, Y, Z) is (X, -Z, Y).
struct Mesh {
    std::uint32_t express_id = 0;
    std::array<double, 3> origin{};
    std::vector<float> positions; // relative to origin
    std::vector<float> normals;   // may be empty
    std::vector<std::uint32_t> indices;
    std::array<float, 4> color{1.0f, 1.0f, 1.0f, 1.0f};
    std::vector<float> vertex_colors; // RGBA per vertex, or empty
};

// Calls `deliver` for every primitive with triangles, in walk order; the express ids count
// every primitive of every placed node's mesh from 1, skipped ones included. Stops at the first
// error of a primitive or of `deliver`.
using Deliver = std::function<std::expected<void, std::string>(Mesh&&)>;
std::expected<void, std::string> for_each_mesh(const Document& document, const Buffers& buffers,
                                               const Deliver& deliver);

// The element list of `native_glb_metadata`: one entry per primitive of every placed mesh.
std::expected<Json, std::string> metadata(const std::filesystem::path& path);

} // namespace quovix::native_glb
