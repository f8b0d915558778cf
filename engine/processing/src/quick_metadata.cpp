/*
 * Builds a light spatial tree straight from record text, without decoding entities. A collector is
 * fed records one by one, keeps spatial nodes, element summaries and relation links, and can
 * absorb a collector that saw later records. Finishing it resolves elevations, attaches the links
 * to the nodes, picks a root and builds the tree from there. Links wait until then because a
 * record may name ids that appear after it. The tree places each spatial node at most once and
 * reports the edges it leaves out.
 */
#include "quick_metadata.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_set>

#include <fmt/format.h>

#include "tessik/core/generated/schema.hpp"
#include "tessik/core/parser/lexical.hpp"
#include "tessik/core/parser/numeric_literal.hpp"
#include "tessik/core/parser/scanner/scanner_attributes.hpp"
#include "tessik/core/step_encoding.hpp"
#include "type_admission.hpp"

namespace tessik::processing {

namespace {

using core::IfcType;
namespace items = core::parser::scanner::scanner_attributes;
namespace numeric = core::parser::numeric_literal;

// The root has depth 0, so nodes exist down to depth 60 and their children are cut. The limit
// bounds the recursion of TreeBuild::subtree.
constexpr std::uint32_t MAX_DEPTH = 60;

// Keywords longer than any type name are none of them.
constexpr std::size_t LONGEST_KEYWORD = 64;

// The project plus the spatial element types, except the external spatial structure branch. Built
// on first use and shared afterwards; the initialisation of a local static is thread-safe.
const std::unordered_set<std::string_view>& spatial_type_names() {
    static const std::unordered_set<std::string_view> names = [] {
        std::unordered_set<std::string_view> out;
        const IfcType spatial(IfcType::IfcSpatialElement);
        const IfcType external(IfcType::IfcExternalSpatialStructureElement);
        out.insert(IfcType(IfcType::IfcProject).as_str());
        for (const auto variant : IfcType::ALL) {
            const IfcType type(variant);
            if (type.is_subtype_of(spatial) && !type.is_subtype_of(external))
                out.insert(type.as_str());
        }
        return out;
    }();
    return names;
}

// The top-level attributes of a record whose list closes; none otherwise.
std::optional<std::vector<std::string_view>> record_attributes(std::string_view record) {
    auto list = items::StepListItems::of_record(record);
    if (!list) return std::nullopt;
    std::vector<std::string_view> out;
    while (auto item = list->next()) out.push_back(*item);
    // Whether the list closed is known only after the last item was taken, so a truncated record
    // is rejected here and not up front. The returned items are views into `record`.
    if (list->finished != items::StepListItems::CLOSED) return std::nullopt;
    return out;
}

// A whole STEP number, blanks around it aside.
std::optional<double> whole_number(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || (c >= 9 && c <= 13); };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    const auto read = numeric::parse_step_numeric(text);
    // The number must fill the whole text: "12abc" reads as a number of length 2 out of 5 and is
    // refused.
    if (!read || read->length != text.size()) return std::nullopt;
    return read->value;
}

std::string label(std::string_view keyword, std::uint32_t id) {
    return fmt::format("{} #{}", keyword, id);
}

// Always yields an entry, even when the attributes cannot be read; such a node gets its label as
// name and a storey gets no elevation candidates.
QuickSpatialNodeEntry spatial_node_entry(std::string_view record, std::string_view keyword,
                                         std::uint32_t id) {
    QuickSpatialNodeEntry entry;
    entry.express_id = id;
    entry.type_name = std::string(keyword);
    const auto attributes = record_attributes(record);
    if (attributes && attributes->size() > 2)
        if (auto text = core::step_encoding::decode_step_literal((*attributes)[2]))
            if (auto name = core::step_encoding::optional_text(text->view()))
                entry.name = std::string(*name);
    if (entry.name.empty()) entry.name = label(keyword, id);
    if (core::parser::equals_ignoring_ascii_case(keyword, "IFCBUILDINGSTOREY")) {
        QuickSpatialNodeEntry::Candidates candidates;
        if (attributes) {
            // A number at attribute 9 settles the storey's elevation. Otherwise all numeric
            // attributes are kept in record order, and the choice waits for finish, where the
            // length scale is known.
            if (attributes->size() > 9)
                if (const auto value = whole_number((*attributes)[9])) {
                    entry.elevation_source = QuickSpatialNodeEntry::Explicit{*value};
                    return entry;
                }
            for (const std::string_view attribute : *attributes)
                if (const auto value = whole_number(attribute)) candidates.values.push_back(*value);
        }
        entry.elevation_source = std::move(candidates);
    }
    return entry;
}

// The slots differ by relation, as aggregation stores the parent before the children and the two
// structure relations store it after them. A link without a readable parent is dropped, while one
// without children does no harm.
std::optional<QuickCollector::Link> rel_link(std::string_view record, std::size_t parent_slot,
                                             std::size_t children_slot) {
    const auto parent = discovery::record_ref_at(record, parent_slot);
    if (!parent) return std::nullopt;
    return QuickCollector::Link{*parent, discovery::record_refs_at(record, children_slot)};
}

// The count covers the elements attached directly to this node, not those of its descendants.
QuickMetadataEntitySummary node_summary(const QuickSpatialNodeEntry& entry, bool children) {
    return QuickMetadataEntitySummary{
        entry.elements.size(), entry.resolved_elevation, entry.type_name, entry.name, "spatial",
        std::nullopt,          entry.express_id,         children};
}

// State of one depth-first build. It refers to the caller's maps, which must outlive it. The
// caller fills placed_by_aggregation and marks the root in visits before the first call of
// subtree.
struct TreeBuild {
    const core::IdMap<QuickSpatialNodeEntry>& entries;
    const core::IdMap<QuickMetadataEntitySummary>& elements;
    std::unordered_set<std::uint32_t> placed_by_aggregation;
    // Child id to the parent it is placed under; absent parent: still being built.
    core::IdMap<std::optional<std::uint32_t>> visits;
    // Edges left out, as parent, child and reason: 0 for a child repeated under the same parent, 1
    // for a child already placed under another, 2 for a cycle, 3 for the depth limit.
    std::vector<QuickMetadataPrunedEdge> pruned;

    // Fails only when an id has no entry, and that failure ends the whole build. Trees built by
    // finish do not meet it, since finish links only children that have entries.
    std::expected<QuickMetadataSpatialNode, std::string> subtree(std::uint32_t id,
                                                                 std::uint32_t depth) {
        const auto found = entries.find(id);
        if (found == entries.end())
            return std::unexpected(fmt::format("Quick spatial node #{} not found", id));
        const QuickSpatialNodeEntry& entry = found->second;
        QuickMetadataSpatialNode node;
        const auto consider = [&](std::uint32_t child) -> std::expected<void, std::string> {
            // Tested before the depth, so a repeated child or a cycle at the limit is reported as
            // such and not as reason 3.
            if (const auto visit = visits.find(child); visit != visits.end()) {
                const std::uint8_t reason = !visit->second ? 2 : *visit->second == id ? 0 : 1;
                pruned.push_back({id, child, reason});
                return {};
            }
            // The child is not marked as visited, so a shorter path met later can still place it
            // with its subtree.
            if (depth == MAX_DEPTH) {
                pruned.push_back({id, child, 3});
                return {};
            }
            // Marked before descending, so that a descendant naming this child finds it still
            // being built and the edge is cut instead of recursing forever.
            visits.emplace(child, std::nullopt);
            auto built = subtree(child, depth + 1);
            if (!built) return std::unexpected(std::move(built.error()));
            node.children.push_back(std::move(*built));
            // Looked up afresh, because the recursion has inserted into the map in the meantime.
            visits[child] = id;
            return {};
        };
        // Aggregated children go first and so win over containment when a child is listed both
        // ways.
        for (const std::uint32_t child : entry.aggregated_children)
            if (auto ok = consider(child); !ok) return std::unexpected(std::move(ok.error()));
        for (const std::uint32_t child : entry.contained_spatial_children) {
            // Containment of a node that aggregation places, or that is placed already, adds
            // nothing and is not worth an edge.
            if (visits.contains(child) || placed_by_aggregation.contains(child)) continue;
            if (auto ok = consider(child); !ok) return std::unexpected(std::move(ok.error()));
        }
        node.elements.reserve(entry.elements.size());
        // An element nobody summarised still appears, as "IfcProduct #id". Elements are not
        // checked for repeats, so one may be listed under several nodes.
        for (const std::uint32_t element : entry.elements) {
            const auto summary = elements.find(element);
            node.elements.push_back(summary != elements.end()
                                        ? summary->second
                                        : quick_element_summary(element, "IfcProduct"));
        }
        node.summary = node_summary(entry, !node.children.empty() || !node.elements.empty());
        return node;
    }
};

} // namespace

bool is_quick_spatial_keyword(std::string_view keyword) {
    // Must precede the copy: the loop writes one character per keyword character into a buffer of
    // this size.
    if (keyword.size() > LONGEST_KEYWORD) return false;
    std::array<char, LONGEST_KEYWORD> upper{};
    for (std::size_t i = 0; i < keyword.size(); ++i) {
        char c = keyword[i];
        upper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    // The set lookup is exact, hence the upper-casing of ASCII letters beforehand. No string is
    // allocated for it.
    return spatial_type_names().contains(std::string_view(upper.data(), keyword.size()));
}

QuickMetadataEntitySummary quick_element_summary(std::uint32_t id, std::string_view type_text) {
    return QuickMetadataEntitySummary{std::nullopt,
                                      std::nullopt,
                                      std::string(type_text),
                                      label(type_text, id),
                                      "element",
                                      std::nullopt,
                                      id,
                                      false};
}

// `start` and `end` are byte offsets into `bytes`, with `end` exclusive. Records of other types
// are ignored; elements come in through note_element.
void QuickCollector::observe(std::string_view bytes, std::uint32_t id, std::string_view keyword,
                             std::size_t start, std::size_t end) {
    const std::string_view record = bytes.substr(start, end - start);
    if (is_quick_spatial_keyword(keyword)) {
        // The first record with an id wins, and a repeated one is not even parsed.
        if (!entries_.contains(id)) entries_.emplace(id, spatial_node_entry(record, keyword, id));
        return;
    }
    if (core::parser::equals_ignoring_ascii_case(keyword, "IFCRELAGGREGATES")) {
        if (auto link = rel_link(record, 4, 5)) aggregations_.push_back(std::move(*link));
    } else if (core::parser::equals_ignoring_ascii_case(keyword,
                                                        "IFCRELCONTAINEDINSPATIALSTRUCTURE")) {
        if (auto link = rel_link(record, 5, 4)) containments_.push_back(std::move(*link));
    } else if (core::parser::equals_ignoring_ascii_case(keyword,
                                                        "IFCRELREFERENCEDINSPATIALSTRUCTURE")) {
        if (auto link = rel_link(record, 5, 4)) references_.push_back(std::move(*link));
    }
}

// Unlike spatial entries, a repeated element id takes the latest keyword.
void QuickCollector::note_element(std::uint32_t id, std::string_view keyword) {
    elements_.insert_or_assign(id, quick_element_summary(id, keyword));
}

// Collectors must be absorbed in record order. Links are appended, the earlier spatial entry stays
// and the later element summary replaces, which gives the same result as one collector observing
// everything.
void QuickCollector::absorb(QuickCollector&& later) {
    const auto append = [](std::vector<Link>& to, std::vector<Link>& from) {
        to.insert(to.end(), std::make_move_iterator(from.begin()),
                  std::make_move_iterator(from.end()));
    };
    append(aggregations_, later.aggregations_);
    append(containments_, later.containments_);
    append(references_, later.references_);
    for (auto& [id, entry] : later.entries_) entries_.try_emplace(id, std::move(entry));
    for (auto& [id, summary] : later.elements_) elements_.insert_or_assign(id, std::move(summary));
}

// Consumes the collector: the links are written into the entries, so a second run would attach
// every child twice.
QuickMetadataBootstrap QuickCollector::finish(std::string_view schema, std::uint64_t entity_count,
                                              double scale) && {
    for (auto& [id, entry] : entries_) {
        if (const auto* v = std::get_if<QuickSpatialNodeEntry::Explicit>(&entry.elevation_source)) {
            entry.resolved_elevation = v->value * scale;
        } else if (const auto* c =
                       std::get_if<QuickSpatialNodeEntry::Candidates>(&entry.elevation_source)) {
            // Takes the first candidate whose scaled size is below 1000. With a scale of 0.001,
            // the candidates 2500000 and 3200 scale to 2500 and 3.2, so the elevation becomes 3.2.
            // If none fits, it stays unset; an explicit elevation has no such limit.
            for (const double candidate : c->values)
                if (std::abs(candidate * scale) < 1000.0) {
                    entry.resolved_elevation = candidate * scale;
                    break;
                }
        }
    }
    // Aggregated children without a spatial entry are dropped here, whereas containment turns them
    // into elements.
    for (const Link& link : aggregations_) {
        const auto parent = entries_.find(link.parent);
        if (parent == entries_.end()) continue;
        for (const std::uint32_t child : link.children)
            if (const auto it = entries_.find(child); it != entries_.end()) {
                parent->second.aggregated_children.push_back(child);
                it->second.has_parent = true;
            }
    }
    for (const Link& link : containments_) {
        const auto parent = entries_.find(link.parent);
        if (parent == entries_.end()) continue;
        for (const std::uint32_t child : link.children) {
            if (const auto it = entries_.find(child); it != entries_.end()) {
                parent->second.contained_spatial_children.push_back(child);
                it->second.has_parent = true;
            } else {
                parent->second.elements.push_back(child);
            }
        }
    }
    // References add elements only. A referenced spatial node is skipped, so it gains neither a
    // second place nor a parent.
    for (const Link& link : references_) {
        const auto parent = entries_.find(link.parent);
        if (parent == entries_.end()) continue;
        for (const std::uint32_t child : link.children)
            if (!entries_.contains(child)) parent->second.elements.push_back(child);
    }

    QuickMetadataBootstrap out;
    out.schema = std::string(schema);
    out.entity_count = entity_count;
    // The project with the lowest id is the root. Comparing ids makes the choice independent of
    // the map's iteration order.
    std::optional<std::uint32_t> root;
    for (const auto& [id, entry] : entries_)
        if (core::parser::equals_ignoring_ascii_case(entry.type_name, "IFCPROJECT") &&
            (!root || id < *root))
            root = id;
    if (!root) {
        // Without a project, a node lacking a parent is preferred, then the lowest id, as false
        // sorts before true. Of 7 with a parent and 12 and 20 without, 12 is chosen.
        std::optional<std::pair<bool, std::uint32_t>> best;
        for (const auto& [id, entry] : entries_)
            if (const std::pair key{entry.has_parent, id}; !best || key < *best) best = key;
        if (best) root = best->second;
    }
    if (!root) return out;
    // If the build fails, the schema and entity count are still returned, just without a tree.
    if (auto tree = build_quick_spatial_tree_node(*root, entries_, elements_)) {
        out.spatial_tree = std::move(tree->root);
        out.pruned_edges = std::move(tree->pruned_edges);
    }
    return out;
}

std::expected<QuickSpatialTree, std::string>
build_quick_spatial_tree_node(std::uint32_t root, const core::IdMap<QuickSpatialNodeEntry>& entries,
                              const core::IdMap<QuickMetadataEntitySummary>& element_summaries) {
    std::unordered_set<std::uint32_t> aggregated;
    for (const auto& [id, entry] : entries)
        aggregated.insert(entry.aggregated_children.begin(), entry.aggregated_children.end());
    // Walks with an explicit stack, so the depth limit plays no part here; inserting into
    // `reached` before pushing makes cycles end. Containment is followed only to nodes that no
    // aggregation names.
    std::unordered_set<std::uint32_t> reached{root};
    std::vector<std::uint32_t> frontier{root};
    while (!frontier.empty()) {
        const std::uint32_t id = frontier.back();
        frontier.pop_back();
        const auto it = entries.find(id);
        if (it == entries.end()) continue;
        for (const std::uint32_t child : it->second.aggregated_children)
            if (reached.insert(child).second) frontier.push_back(child);
        for (const std::uint32_t child : it->second.contained_spatial_children)
            if (!aggregated.contains(child) && reached.insert(child).second)
                frontier.push_back(child);
    }
    TreeBuild build{entries, element_summaries, {}, {}, {}};
    // Only aggregated nodes that the walk reached lose their containment place. A node aggregated
    // solely under a parent outside this tree is left out of the set, so a container inside the
    // tree can still place it.
    for (const std::uint32_t id : reached)
        if (aggregated.contains(id)) build.placed_by_aggregation.insert(id);
    // The root counts as being built throughout, so any edge back to it is pruned as a cycle.
    build.visits.emplace(root, std::nullopt);
    auto node = build.subtree(root, 0);
    if (!node) return std::unexpected(std::move(node.error()));
    return QuickSpatialTree{std::move(*node), std::move(build.pruned)};
}

} // namespace tessik::processing
