/*
 * Turns a flat list of node records into one composed model with numbered entities and the edges
 * between them. Records that share a path are merged first, then each path is resolved against the
 * nodes it inherits from. Entities take their ids from the resolved nodes before the tree is
 * walked, because the walk finds owners by path. The walk carries matrix, colour and owner down
 * from the roots and hands geometry and links to callbacks. Composing runs it once to decode the
 * visible geometry and learn which entities own some.
 */
#include "models/native_ifcx/geometry.hpp"
#include "models/native_ifcx/native_ifcx.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <unordered_set>

namespace quovix::native_ifcx {
namespace {

// The order is a priority: the walk uses the first key a node has and ignores the rest. The mesh
// key must stay at index 0, because the walk compares with that entry to choose between the mesh
// and the point callback.
constexpr std::string_view GEOMETRY_KEYS[] = {"usd::usdgeom::mesh", "pcd::base64", "points::array",
                                              "points::base64"};
// A node with one of these becomes an entity even without a class.
constexpr std::string_view POINT_KEYS[] = {"pcd::base64", "points::array", "points::base64"};
// Tried in this order; the first one holding a string names the entity, even if that string is
// empty.
constexpr std::string_view NAME_KEYS[] = {"bsi::ifc::name", "bsi::ifc::prop::Name",
                                          "bsi::ifc::prop::ObjectName", "bsi::ifc::prop::LongName"};
constexpr std::string_view EXCLUDED_KEYS[] = {"pcd::base64",
                                              "usd::xformop",
                                              "points::array",
                                              "points::base64",
                                              "bsi::ifc::class",
                                              "usd::usdgeom::mesh",
                                              "bsi::ifc::presentation::opacity",
                                              "bsi::ifc::presentation::diffuseColor"};

// The pointer is borrowed from the shared value in the map and lasts only as long as something
// holds that value. Null means that the key is absent.
const Json* attribute(const std::map<std::string, Value>& attributes, std::string_view key) {
    auto it = attributes.find(std::string(key));
    return it == attributes.end() ? nullptr : it->second.get();
}

// Only the JSON literal true counts; 1 and "true" do not.
bool is_true(const std::map<std::string, Value>& attributes, std::string_view key) {
    const Json* v = attribute(attributes, key);
    return v && v->is_boolean() && v->get<bool>();
}

// Both marks stop the walk at the node, but they differ elsewhere: a deleted node gets no entity,
// while an invisible one is still listed.
bool hidden(const Node& node) {
    if (is_true(node.attributes, "tessik::deleted")) return true;
    const Json* v = attribute(node.attributes, "usd::usdgeom::visibility");
    return v && v->is_string() && v->get_ref<const std::string&>() == "invisible";
}

// The listed keys must match in full, whereas the two tessik groups are matched by prefix.
bool excluded(const std::string& key) {
    if (std::find(std::begin(EXCLUDED_KEYS), std::end(EXCLUDED_KEYS), key) !=
        std::end(EXCLUDED_KEYS))
        return true;
    return key.starts_with("tessik::appearance") || key.starts_with("tessik::image");
}

std::optional<std::string> class_code(const std::map<std::string, Value>& attributes) {
    const Json* cls = attribute(attributes, "bsi::ifc::class");
    if (!cls || !cls->is_object()) return std::nullopt;
    auto code = cls->find("code");
    if (code == cls->end() || !code->is_string()) return std::nullopt;
    return code->get<std::string>();
}

float clamp01(double v) {
    return static_cast<float>(std::clamp(v, 0.0, 1.0));
}

// The identity of one placed geometry: the path, the owner and the world matrix's bits.
struct Placement {
    // Held as a pointer to avoid copying the string, but compared and hashed by its text, so the
    // same path reached through two different strings still counts as one.
    const std::string* path;
    std::uint32_t owner;
    // Comparing bits keeps equality in step with the hash. It is exact: matrices that differ in
    // the last digit, or in 0.0 against -0.0, are separate placements.
    std::array<std::uint64_t, 16> bits;
    bool operator==(const Placement& o) const {
        return owner == o.owner && bits == o.bits && *path == *o.path;
    }
};
struct PlacementHash {
    std::size_t operator()(const Placement& p) const {
        std::size_t h =
            std::hash<std::string>{}(*p.path) ^ (std::size_t{p.owner} * 0x9E3779B97F4A7C15u);
        for (auto b : p.bits) h = (h ^ b) * 0x100000001B3u;
        return h;
    }
};

// A node waiting to be visited, with the state it takes over from its parent. The path points into
// the document's node map, which must not change while the walk runs.
struct Entry {
    const std::string* path;
    // Shared along a branch: a child's set is its parent's plus the parent.
    std::shared_ptr<const std::vector<const std::string*>> ancestors;
    Matrix world;
    std::optional<std::uint32_t> owner;
    Colour colour;
};

} // namespace

// Later records win, member by member, so the order of the list decides the outcome. The records
// are moved from and hold nothing useful afterwards.
std::expected<std::map<std::string, MergedNode>, std::string>
merge(std::vector<NodeRecord>& records) {
    std::map<std::string, MergedNode> merged;
    for (auto& record : records) {
        if (record.path.empty()) return std::unexpected(std::string("IFCX node has an empty path"));
        auto [it, first] = merged.try_emplace(std::move(record.path));
        MergedNode& node = it->second;
        if (first) {
            // Most paths are seen once: their maps move over whole.
            node.children = std::move(record.children);
            node.attributes = std::move(record.attributes);
        } else {
            // An empty target is stored, not applied as a removal: the child to remove may come
            // from an inherited node, which only compose() can see.
            for (auto& [name, target] : record.children) node.children[name] = std::move(target);
            for (auto& [key, value] : record.attributes) node.attributes[key] = std::move(value);
        }
        // Here a null can erase at once, since inherits are not themselves inherited. A record
        // with {"a": null} cancels an earlier "a", and a still later record may set it again.
        for (auto& [name, target] : record.inherits) {
            if (target)
                node.inherits[name] = std::move(*target);
            else
                node.inherits.erase(name);
        }
    }
    return merged;
}

// Resolves one path by recursion through its inherits and keeps the result in composed. The
// returned reference stays valid as more nodes are added, because a std::map does not move its
// elements.
std::expected<std::reference_wrapper<const Node>, std::string>
compose(const std::string& path, const std::map<std::string, MergedNode>& merged,
        std::map<std::string, Node>& composed, std::set<std::string>& in_progress,
        std::size_t depth) {
    // A finished node is returned before the cycle test, so a base shared by many nodes is
    // resolved once and reaching it again is no cycle.
    if (auto done = composed.find(path); done != composed.end()) return std::cref(done->second);
    if (depth > MAX_DEPTH || in_progress.contains(path))
        return std::unexpected("IFCX cyclic/deep inheritance at " + path);
    auto source = merged.find(path);
    if (source == merged.end()) return std::unexpected("IFCX missing local node: " + path);
    const MergedNode& own = source->second;

    // Marks the path as open while its bases are resolved. If A inherits B and B inherits A, the
    // second arrival at A finds the mark and fails.
    in_progress.insert(path);
    Node node;
    // Bases are applied in the order of their names, not of their paths. If "a" and "b" both set a
    // key, the value from "b" stays.
    for (const auto& [name, target] : own.inherits) {
        auto base = compose(target, merged, composed, in_progress, depth + 1);
        if (!base) {
            in_progress.erase(path);
            return std::unexpected(std::move(base.error()));
        }
        for (const auto& [child, child_path] : base->get().children)
            node.children[child] = child_path;
        for (const auto& [key, value] : base->get().attributes) node.attributes[key] = value;
    }
    in_progress.erase(path);
    // The node's own values come after its bases so that they override them. A JSON null removes
    // the inherited key, so no null attribute is left in a composed node.
    for (const auto& [key, value] : own.attributes) {
        if (value->is_null())
            node.attributes.erase(key);
        else
            node.attributes[key] = value;
    }
    // An empty target takes away a child that came from a base; a path adds or redirects one.
    for (const auto& [name, target] : own.children) {
        if (target)
            node.children[name] = *target;
        else
            node.children.erase(name);
    }
    node.inherits = own.inherits;
    return std::cref(composed.emplace(path, std::move(node)).first->second);
}

// Uses the positions index once it is filled. An id that the filled index lacks gives null and
// does not fall back to counting, since the ids may no longer match the order of the list.
const Entity* Document::entity(std::uint32_t express_id) const {
    if (auto it = positions.find(express_id); it != positions.end())
        return &metadata.entities[it->second];
    // Before stabilisation the ids are 1..n in order.
    const auto& list = metadata.entities;
    if (positions.empty() && express_id >= 1 && express_id <= list.size())
        return &list[express_id - 1];
    return nullptr;
}

// Visits the visible tree depth first and reports placed geometry and owner links. An empty
// callback is skipped, while an error returned by a geometry callback ends the walk.
std::expected<void, std::string> Document::walk(const GeometryCallback& meshes,
                                                const GeometryCallback& points,
                                                const EdgeCallback& edges) const {
    // The views point at strings inside nodes, which this const method leaves untouched.
    std::unordered_set<std::string_view> child_targets;
    std::unordered_set<std::string_view> inherit_targets;
    for (const auto& [path, node] : nodes) {
        for (const auto& [name, child] : node.children) child_targets.insert(child);
        for (const auto& [name, base] : node.inherits) inherit_targets.insert(base);
    }
    // True roots come first. The second pass adds the nodes that nothing inherits from, to catch
    // what the first cannot reach, such as a closed ring of children; those already seen are
    // skipped below.
    std::vector<const std::string*> roots;
    for (const auto& [path, node] : nodes)
        if (!child_targets.contains(path) && !inherit_targets.contains(path))
            roots.push_back(&path);
    for (const auto& [path, node] : nodes)
        if (!inherit_targets.contains(path)) roots.push_back(&path);

    std::unordered_set<std::string_view> visited;
    std::unordered_set<Placement, PlacementHash> emitted;
    std::vector<Entry> stack;
    auto empty = std::make_shared<const std::vector<const std::string*>>();

    for (const std::string* root : roots) {
        if (visited.contains(*root)) continue;
        stack.push_back(Entry{root, empty, IDENTITY, std::nullopt, DEFAULT_COLOUR});
        while (!stack.empty()) {
            Entry entry = std::move(stack.back());
            stack.pop_back();
            const std::string& path = *entry.path;
            const auto& up = *entry.ancestors;
            // Only a repeat on the same branch is an error. A node placed under two parents is
            // walked twice, because visited is consulted for roots and not for children.
            if (std::any_of(up.begin(), up.end(),
                            [&](const std::string* p) { return *p == path; }) ||
                up.size() + 1 > MAX_DEPTH)
                return std::unexpected("IFCX cyclic/deep children at " + path);
            visited.insert(path);
            auto found = nodes.find(path);
            if (found == nodes.end()) return std::unexpected("IFCX missing child " + path);
            const Node& node = found->second;

            if (hidden(node)) {
                // Nothing below a hidden node is drawn, linked or walked again as a root.
                std::vector<const Node*> pending{&node};
                while (!pending.empty()) {
                    const Node* n = pending.back();
                    pending.pop_back();
                    for (const auto& [name, child] : n->children) {
                        // Marking before descending ends loops below a hidden node. It also keeps
                        // the second root pass from drawing these nodes, though one that has a
                        // visible parent as well is still drawn through that parent.
                        if (!visited.insert(child).second) continue;
                        if (auto c = nodes.find(child); c != nodes.end())
                            pending.push_back(&c->second);
                    }
                }
                continue;
            }

            auto local = transform(node.attributes);
            if (!local) return std::unexpected(std::move(local.error()));
            const Matrix world = multiply(entry.world, *local);

            // Channels are replaced one at a time: an array with two numbers changes red and green
            // and leaves blue and opacity as inherited.
            Colour colour = entry.colour;
            if (const Json* diffuse =
                    attribute(node.attributes, "bsi::ifc::presentation::diffuseColor");
                diffuse && diffuse->is_array()) {
                for (std::size_t i = 0; i < 3 && i < diffuse->size(); ++i)
                    if ((*diffuse)[i].is_number()) colour[i] = clamp01((*diffuse)[i].get<double>());
            }
            if (const Json* opacity = attribute(node.attributes, "bsi::ifc::presentation::opacity");
                opacity && opacity->is_number())
                colour[3] = clamp01(opacity->get<double>());

            // A node without an id passes its parent's owner on, so geometry in a plain grouping
            // node belongs to the nearest entity above it.
            std::optional<std::uint32_t> owner = entry.owner;
            if (auto id = ids.find(path); id != ids.end()) {
                // The link must be reported before owner is replaced, while it still names the
                // entity above.
                if (owner && *owner != id->second && edges) edges(*owner, id->second);
                owner = id->second;
            }

            for (std::string_view key : GEOMETRY_KEYS) {
                const Json* geometry = attribute(node.attributes, key);
                if (!geometry) continue;
                if (!owner)
                    return std::unexpected("IFCX geometry at " + path + " has no IFC entity");
                Placement placement{entry.path, *owner, {}};
                for (std::size_t i = 0; i < 16; ++i)
                    placement.bits[i] = std::bit_cast<std::uint64_t>(world[i]);
                // The same path with the same owner and the same matrix is reported once. A
                // different owner or position makes it a new placement, and its children are
                // walked in either case.
                if (!emitted.insert(placement).second) break;
                const GeometryCallback& callback = key == GEOMETRY_KEYS[0] ? meshes : points;
                if (callback) {
                    auto done =
                        callback(GeometryVisit{path, key, *geometry, world, *owner, colour});
                    if (!done) return done;
                }
                break;
            }

            if (!node.children.empty()) {
                // One list is built per parent and shared by its children, so siblings do not each
                // copy the branch.
                auto ancestors = std::make_shared<std::vector<const std::string*>>(up);
                ancestors->push_back(entry.path);
                std::shared_ptr<const std::vector<const std::string*>> shared =
                    std::move(ancestors);
                // Pushed backwards so that children are popped in name order.
                for (auto it = node.children.rbegin(); it != node.children.rend(); ++it)
                    stack.push_back(Entry{&it->second, shared, world, owner, colour});
            }
        }
    }
    return {};
}

// The steps depend on each other: merge, resolve, number the entities, then walk. Ids are still
// plain 1..n in the result, and positions is not filled here.
std::expected<Document, std::string> compose_document(std::vector<NodeRecord> records) {
    auto merged = merge(records);
    if (!merged) return std::unexpected(std::move(merged.error()));
    records = {};

    Document document;
    {
        std::set<std::string> in_progress;
        for (const auto& [path, node] : *merged) {
            auto done = compose(path, *merged, document.nodes, in_progress, 0);
            if (!done) return std::unexpected(std::move(done.error()));
        }
    }

    std::unordered_set<std::string_view> inherit_targets;
    // The views refer to strings in document.nodes, so that map must stay as it is until the
    // entities are built. emplace keeps the first name found, so a node with several parents is
    // named by the one whose path sorts first.
    std::unordered_map<std::string_view, std::string_view> default_names;
    for (const auto& [path, node] : document.nodes) {
        for (const auto& [name, base] : node.inherits) inherit_targets.insert(base);
        for (const auto& [name, child] : node.children) default_names.emplace(child, name);
    }

    auto& entities = document.metadata.entities;
    for (const auto& [path, node] : document.nodes) {
        if (is_true(node.attributes, "tessik::deleted")) continue;
        std::optional<std::string> type = class_code(node.attributes);
        if (!type) {
            const bool points =
                std::any_of(std::begin(POINT_KEYS), std::end(POINT_KEYS),
                            [&](std::string_view k) { return attribute(node.attributes, k); });
            if (!points) continue;
            type = "IfcGeographicElement";
        }
        if (entities.size() >= std::numeric_limits<std::uint32_t>::max())
            return std::unexpected(std::string("Too many IFCX entities"));
        Entity entity;
        // Id n sits at index n - 1. The edge step further down relies on this when it looks up
        // types.
        entity.express_id = static_cast<std::uint32_t>(entities.size() + 1);
        entity.path = path;
        entity.global_id = path;
        bool named = false;
        for (std::string_view key : NAME_KEYS) {
            if (const Json* v = attribute(node.attributes, key); v && v->is_string()) {
                entity.name = v->get<std::string>();
                named = true;
                break;
            }
        }
        if (!named)
            if (auto d = default_names.find(path); d != default_names.end())
                entity.name = d->second;
        // A classed node that others inherit from is listed as a type: "IfcWall" becomes
        // "IfcWallType", and a name already ending in "Type" is kept.
        if (inherit_targets.contains(path) && !type->ends_with("Type")) *type += "Type";
        entity.type = std::move(*type);
        for (const auto& [key, value] : node.attributes)
            if (!excluded(key)) entity.attributes.emplace(key, *value);
        // Tested after the suffix is added, so a storey that others inherit from gets no
        // elevation. The value is the height in the node's own transform, without its parents.
        if (entity.type == "IfcBuildingStorey") {
            auto local = transform(node.attributes);
            if (!local) return std::unexpected(std::move(local.error()));
            entity.elevation = (*local)[14];
        }
        // Must be complete before the walk, which finds owners through it.
        document.ids.emplace(path, entity.express_id);
        entities.push_back(std::move(entity));
    }

    // A set, because a node placed more than once repeats its links; it also gives the edges a
    // fixed order by id.
    std::set<std::pair<std::uint32_t, std::uint32_t>> pairs;
    // One slot more than there are entities, so that an id serves as the index; slot 0 stays
    // unused.
    std::vector<bool> owns(entities.size() + 1, false);
    bool visible = false;
    auto count = [&](std::uint32_t owner) {
        visible = true;
        owns[owner] = true;
    };
    // Geometry is decoded here only to find errors and owners; the decoded data is dropped. A mesh
    // without triangles does not count as geometry, whereas points count once they decode.
    auto walked = document.walk(
        [&](const GeometryVisit& v) -> std::expected<void, std::string> {
            auto mesh = mesh_data(v.value, v.world, v.owner, v.colour);
            if (!mesh) return std::unexpected(std::move(mesh.error()));
            if (!mesh->indices.empty()) count(v.owner);
            return {};
        },
        [&](const GeometryVisit& v) -> std::expected<void, std::string> {
            auto decoded = decode_points(v.key, v.value, v.world);
            if (!decoded) return std::unexpected(std::move(decoded.error()));
            count(v.owner);
            return {};
        },
        [&](std::uint32_t parent, std::uint32_t child) { pairs.emplace(parent, child); });
    if (!walked) return std::unexpected(std::move(walked.error()));
    if (!visible)
        return std::unexpected(std::string("IFCX contains no supported visible geometry. Compose "
                                           "property-only overlays with a base file."));

    for (auto& e : entities) e.has_geometry = owns[e.express_id];
    for (const auto& [from, to] : pairs) {
        // Kind 1 is a spatial parent over something that is not spatial; the other pairings get
        // kind 2.
        const bool containment =
            is_spatial(entities[from - 1].type) && !is_spatial(entities[to - 1].type);
        document.metadata.edges.push_back(
            Edge{from, to, static_cast<std::uint8_t>(containment ? 1 : 2)});
    }
    return document;
}

// A missing elevation is written as null, so the key is present for each entity.
Json to_json(const Metadata& metadata) {
    // nlohmann's default object is a std::map: keys come out in byte order.
    Json entities = Json::array();
    for (const auto& e : metadata.entities) {
        Json attributes = Json::object();
        for (const auto& [key, value] : e.attributes) attributes[key] = value;
        entities.push_back(Json{{"expressId", e.express_id},
                                {"path", e.path},
                                {"type", e.type},
                                {"name", e.name},
                                {"globalId", e.global_id},
                                {"hasGeometry", e.has_geometry},
                                {"elevation", e.elevation ? Json(*e.elevation) : Json(nullptr)},
                                {"attributes", std::move(attributes)}});
    }
    Json edges = Json::array();
    for (const auto& edge : metadata.edges)
        edges.push_back(Json{{"from", edge.from}, {"to", edge.to}, {"kind", edge.kind}});
    return Json{{"entities", std::move(entities)}, {"edges", std::move(edges)}};
}

} // namespace quovix::native_ifcx
