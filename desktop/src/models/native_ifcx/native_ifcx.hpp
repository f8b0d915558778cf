// IFCX (IFC5 JSON) layer stacks composed into one read-only document.
//
// A stack is an ordered list of layer files; every file holds node records keyed by path. The
// records are merged in layer order (later wins, null removes), each merged node takes the
// children and attributes of the nodes it inherits from, the nodes that carry an IFC class become
// entities, and one walk over the child graph validates every geometry, decides which entities
// own visible geometry and records the parent/child edges. Express ids are then rewritten to the
// ids this model path has handed out before, so that switching a layer off and on again, or
// reloading, never renumbers an element.
//
// Documents are immutable once built and shared by reference count. Two process-wide caches
// (one file by size and modification time, one stack by its signature) and the identity table
// live for the whole process; the lock order is file cache, stack cache, identity table.
// Geometry readers are in native_ifcx/geometry.hpp.
#pragma once

#include "state/panel_state/hub.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quovix::memory {
struct MemoryStatus;
}

namespace quovix::native_ifcx {

using Json = nlohmann::json;
// Attribute values are shared between merged, composed and inheriting nodes, never copied.
using Value = std::shared_ptr<const Json>;
// Column-major: column c is row c of the file's "transform" array (row-vector convention), so
// the translation is in elements 12..14.
using Matrix = std::array<double, 16>;
using Colour = std::array<float, 4>;

inline constexpr std::size_t MAX_LAYERS = 64;
// Longest inheritance chain and deepest child branch.
inline constexpr std::size_t MAX_DEPTH = 256;
inline constexpr Colour DEFAULT_COLOUR{0.8f, 0.8f, 0.8f, 1.0f};

// One node record of a file, as read.
struct NodeRecord {
    std::string path;
    // Child name -> child path, or nothing for an explicit null.
    std::map<std::string, std::optional<std::string>> children;
    std::map<std::string, std::optional<std::string>> inherits;
    std::map<std::string, Value> attributes;
};

// One path over all enabled layers, before inheritance. Null children stay as nothing; null
// attribute values stay as a shared JSON null.
struct MergedNode {
    std::map<std::string, std::optional<std::string>> children;
    std::map<std::string, std::string> inherits;
    std::map<std::string, Value> attributes;
};

// One path after inheritance: no nulls remain.
struct Node {
    std::map<std::string, std::string> children;
    std::map<std::string, std::string> inherits;
    std::map<std::string, Value> attributes;
};

struct Entity {
    std::uint32_t express_id = 0;
    std::string path;
    std::string type;
    std::string name;
    std::string global_id;
    bool has_geometry = false;
    std::optional<double> elevation;
    // Sorted by key, values copied.
    std::map<std::string, Json> attributes;
};

// 1: a spatial parent contains a non-spatial child; 2: any other aggregation.
struct Edge {
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    std::uint8_t kind = 2;
    bool operator==(const Edge&) const = default;
};

struct Metadata {
    // In node-path order.
    std::vector<Entity> entities;
    // Sorted by (from, to).
    std::vector<Edge> edges;
};

// What the walk hands to a geometry callback: one geometry node under one placement.
struct GeometryVisit {
    const std::string& path;
    // "usd::usdgeom::mesh", "pcd::base64", "points::array" or "points::base64".
    std::string_view key;
    const Json& value;
    const Matrix& world;
    std::uint32_t owner;
    const Colour& colour;
};

using GeometryCallback = std::function<std::expected<void, std::string>(const GeometryVisit&)>;
// A (parent entity, child entity) pair met along the walk; reported once per visit.
using EdgeCallback = std::function<void(std::uint32_t parent, std::uint32_t child)>;

struct Document {
    Metadata metadata;
    std::unordered_map<std::string, std::uint32_t> ids;
    std::map<std::string, Node> nodes;
    // Express id -> position in metadata.entities, once the ids are stable.
    std::unordered_map<std::uint32_t, std::size_t> positions;

    // The traversal shared by composition and the load passes: roots first, each walked depth
    // first from the identity matrix; every geometry node goes to `meshes` or `points` once per
    // (path, owner, world matrix). A missing callback skips that kind. The first error stops it.
    std::expected<void, std::string> walk(const GeometryCallback& meshes,
                                          const GeometryCallback& points,
                                          const EdgeCallback& edges = {}) const;
    // The entity with this express id, or nullptr.
    const Entity* entity(std::uint32_t express_id) const;
};

using DocumentPtr = std::shared_ptr<const Document>;

// ---- reading and caching --------------------------------------------------------------------

// One file, cached by size and modification time; stable ids under its own path.
std::expected<DocumentPtr, std::string> open(const std::string& path);
// The model's layer stack (later layers override earlier ones); an empty list is `open`.
std::expected<DocumentPtr, std::string>
open_layers(const std::string& model_path, const std::vector<panel_state::IfcxLayer>& layers);
// Drops the cached documents of `path` from both caches; its stable ids survive.
void forget(const std::string& path);
// The extension is "ifcx" in any ASCII case (and valid UTF-8).
bool is_path(std::string_view path);
// `open`, then a copy of the entities and edges.
std::expected<Metadata, std::string> metadata(const std::string& path);

// The node records of one IFCX text (a leading byte-order mark is skipped). An error is the
// file's (the system's text), the JSON's (the parser's or the record's text) or the header's.
struct ReadError {
    enum class Kind { json, header, io } kind = Kind::json;
    std::string text;
};
std::expected<std::vector<NodeRecord>, ReadError> parse_text(std::string_view text);
std::expected<std::vector<NodeRecord>, ReadError> read_file(const std::string& path);

// ---- composition ----------------------------------------------------------------------------

// Merge, inherit, build entities, walk and build edges; provisional ids 1..n in path order. The
// records are consumed: they are dropped once merged.
std::expected<Document, std::string> compose_document(std::vector<NodeRecord> records);
// Merged nodes of records in order (their maps are moved out).
std::expected<std::map<std::string, MergedNode>, std::string>
merge(std::vector<NodeRecord>& records);
// Inheritance of one path, memoised in `composed`.
std::expected<std::reference_wrapper<const Node>, std::string>
compose(const std::string& path, const std::map<std::string, MergedNode>& merged,
        std::map<std::string, Node>& composed, std::set<std::string>& in_progress,
        std::size_t depth);
// Rewrites the document's ids to the stable ids of `model_path`.
std::expected<void, std::string> stabilize(const std::string& model_path, Document& document);

// {"entities": [...], "edges": [...]} with every object's keys in byte order.
Json to_json(const Metadata& metadata);

namespace testing {
// Replaces the machine's memory figures for the estimates; an empty function restores them.
void set_memory_status(std::function<memory::MemoryStatus()> status);
// Empties both caches and the identity table.
void reset();
} // namespace testing

} // namespace quovix::native_ifcx
