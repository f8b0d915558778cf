/*
 * Finds the spatial containers that would hold nothing once the models are merged, and lists their
 * source ids per model. Going through the models in order, it turns containers into graph nodes
 * and structure relationships into parent edges or marks of occupation, and pins containers named
 * by references that the line edits cannot remove. Life then spreads from occupied and pinned
 * nodes up to their parents, and the nodes left over are dropped. PlannerGuids and StructureClaims
 * carry state from model to model, so models must be taken in merge order, with the GlobalId plan
 * made before the claims that use its remap.
 */
#include "merged/empty.hpp"

#include <map>
#include <set>
#include <utility>

#include "merged/header.hpp"
#include "merged/line_edit.hpp"
#include "merged/plan.hpp"
#include "merged/single_parents.hpp"
#include "rooted_type.hpp"
#include "tessik/core/guid.hpp"
#include "tessik/core/parser/header.hpp"
#include "tessik/core/parser/scanner/scanner_attributes.hpp"

namespace tessik::exporter::merged::empty {
namespace {

constexpr std::uint32_t MAX_ID = 0xFFFFFFFFu;

// Adds in 64 bits, since a 32-bit sum would wrap round to a small id that another record may hold:
// 4294967290 + 10 gives 4294967295 here, not 4.
std::uint32_t add_saturating(std::uint32_t a, std::uint32_t b) {
    const std::uint64_t s = std::uint64_t{a} + b;
    return s > MAX_ID ? MAX_ID : static_cast<std::uint32_t>(s);
}

// A container of the merged file: (model position, record id); merged records share one.
using Node = std::pair<std::size_t, std::uint32_t>;

// A node that stands for several merged records gathers the facts of all of them. `occupied` holds
// containers with a child that is not a container, `pinned` those named by a reference that stays
// in the output. `parents` leads from child to parent, because life spreads upwards.
struct Graph {
    std::set<Node> nodes, occupied, pinned;
    std::map<Node, std::vector<Node>> parents;
};

// The plain references of a list attribute, none when it is missing or does not read.
std::vector<std::uint32_t> list_refs(std::string_view line, std::size_t index, bool* readable) {
    std::vector<std::uint32_t> out;
    if (readable) *readable = false;
    const auto attr = spatial::nth_attr(line, index);
    if (!attr) return out;
    auto items = core::parser::scanner::scanner_attributes::StepListItems::of_list(*attr);
    if (!items) return out;
    std::vector<std::uint32_t> ids;
    // Items that are not a bare reference, such as `$`, are passed over without making the list
    // unreadable.
    while (auto item = items->next())
        if (const auto r = line_edit::plain_ref(*item)) ids.push_back(*r);
    // A list that breaks off gives no ids at all, not the part read so far. A closed empty list
    // gives none either but sets `readable`, which tells the two apart.
    if (items->finished != items->CLOSED) return out;
    if (readable) *readable = true;
    return ids;
}

// The write's GlobalId merging, repeated so the plan sees which records become one.
struct PlannerGuids {
    // The written record that holds a GlobalId: its id in the merged file, the scale of its model
    // and whether it is a container.
    struct Entry {
        std::uint32_t merged_id;
        double scale;
        bool container;
    };
    // An entry without a value marks a GlobalId that is taken but cannot be merged into, which
    // differs from one missing from the map. The keys are owned copies because the register lives
    // on across models.
    std::unordered_map<std::string, std::optional<Entry>> register_;
    double reference_scale = 1.0;

    // Returns which source ids of one model become a record of an earlier model, and registers the
    // GlobalIds this model brings. Candidates are collected and counted before anything is
    // decided, because a record can merge only if its GlobalId occurs once among them.
    core::IdMap<std::uint32_t> plan(double scale, const plan::ModelIndex& index,
                                    const plan::IdBits& included,
                                    const core::IdMap<std::uint32_t>& spatial_remap,
                                    std::uint32_t offset, bool first, bool shares,
                                    bool schema_differs) {
        struct Candidate {
            std::uint32_t id;
            std::string_view type;
            std::string_view g;
        };
        core::IdSet dups;
        if (!first && shares) dups.insert(index.duplicates.begin(), index.duplicates.end());
        std::vector<Candidate> candidates;
        std::unordered_map<std::string_view, std::size_t> count;
        for (const auto id : index.order) {
            // Records settled by the spatial merge or known as duplicates stay out of the count
            // too, so they cannot make another record's GlobalId look repeated.
            if (spatial_remap.contains(id) || dups.contains(id)) continue;
            const auto type = index.type_of(id);
            if (!type || !rooted_type::is_rooted_type(*type)) continue;
            const auto line = index.line_bytes(id);
            if (!line) continue;
            const auto g = core::guid::leading_global_id(*line);
            if (!g) continue;
            candidates.push_back({id, *type, *g});
            ++count[*g];
        }
        core::IdMap<std::uint32_t> out;
        std::vector<std::pair<std::string, std::optional<Entry>>> noted;
        for (const auto& c : candidates) {
            const bool unique = count[c.g] == 1;
            const auto held = register_.find(std::string(c.g));
            if (held != register_.end()) {
                if (!held->second) continue;
                const Entry& e = *held->second;
                // `included` is not asked here, so the result can also name records that are not
                // written; callers test that themselves.
                if (unique && shares && units::same_scale(e.scale, reference_scale) &&
                    !plan::is_relationship_type(c.type) && is_container_type(c.type) == e.container)
                    out[c.id] = e.merged_id;
                continue;
            }
            // A GlobalId repeated within the model is blocked for later models as well, since
            // there is no single record to merge into.
            if (!unique) {
                noted.emplace_back(std::string(c.g), std::nullopt);
            } else if (included.contains(c.id)) {
                if (schema_differs || plan::is_relationship_type(c.type))
                    noted.emplace_back(std::string(c.g), std::nullopt);
                else
                    noted.emplace_back(std::string(c.g), Entry{add_saturating(c.id, offset), scale,
                                                               is_container_type(c.type)});
            }
        }
        // Entered only after the loop, so the lookups above see earlier models alone.
        for (auto& [g, e] : noted) register_.insert_or_assign(std::move(g), e);
        return out;
    }
};

// The list-side claims of aggregation and containment, repeated from the write.
struct StructureClaims {
    std::string canonical;
    // Merged ids of children that already have a parent, kept apart by rule label so that a claim
    // under one label does not block the same child under another.
    std::unordered_map<std::string_view, core::IdSet> claimed;

    std::set<std::pair<std::uint32_t, std::uint32_t>>
    withheld(const plan::ModelIndex& index, const plan::IdBits& included,
             const core::IdMap<std::uint32_t>& remap, std::uint32_t offset, bool enforce) {
        // Pairs a relationship's source id with the source id of a child it will not carry. The
        // first relationship in file order to name a child wins. If model 0 claims 20 and child #8
        // of model 1 is remapped to 20, the later relationship is noted with 8.
        std::set<std::pair<std::uint32_t, std::uint32_t>> out;
        for (const auto id : index.order) {
            if (!included.contains(id)) continue;
            const auto type = index.type_of(id);
            if (!type ||
                (*type != "IFCRELCONTAINEDINSPATIALSTRUCTURE" && *type != "IFCRELAGGREGATES"))
                continue;
            const auto rules = single_parents::rules_of(*type, canonical);
            const auto line = index.line_bytes(id);
            if (rules.empty() || !line) continue;
            const auto& rule = rules.front();
            auto& set = claimed[rule.label];
            std::vector<std::uint32_t> merged_children;
            for (const auto child : list_refs(*line, rule.single, nullptr)) {
                if (!included.contains(child)) continue;
                const auto r = remap.find(child);
                const std::uint32_t m =
                    r != remap.end() ? r->second : add_saturating(child, offset);
                // With `enforce` off nothing is withheld, but the child is still claimed below,
                // because later models are checked against it.
                if (enforce && set.contains(m)) out.emplace(id, child);
                merged_children.push_back(m);
            }
            // Added after the whole list is read, so a child named twice in one relationship is
            // not withheld against itself.
            set.insert(merged_children.begin(), merged_children.end());
        }
        return out;
    }
};

} // namespace

// Compares whole upper-case names, so a type not listed here counts as content when it appears as
// a child. IFCPROJECT is not listed, so a project is not dropped.
bool is_container_type(std::string_view t) {
    static constexpr std::string_view TYPES[] = {
        "IFCSITE",           "IFCBUILDING",           "IFCBUILDINGSTOREY", "IFCSPACE",
        "IFCFACILITY",       "IFCFACILITYPARTCOMMON", "IFCBRIDGE",         "IFCBRIDGEPART",
        "IFCROAD",           "IFCROADPART",           "IFCRAILWAY",        "IFCRAILWAYPART",
        "IFCMARINEFACILITY", "IFCMARINEPART"};
    for (const auto name : TYPES)
        if (t == name) return true;
    return false;
}

// The loop over the models fills `graph` and one container list per model; the code after it
// spreads life through the graph and turns the dead nodes back into source ids. `modes` may be
// shorter than `models`: a model without a mode gets scale 1.0 and shares no unit.
std::optional<DropPlan> plan_drops(const std::vector<MergedModel>& models,
                                   const MergedOptions& options,
                                   const spatial::SpatialLookup& first_spatial,
                                   const std::vector<units::ModelUnitMode>& modes) {
    if (!options.drop_empty_containers) return std::nullopt;
    const double reference_scale = models.empty() ? 1.0 : units::model_scale(models[0].source);
    const std::string schema = header::output_schema(models, options);
    const std::string canonical = single_parents::canonical_label(schema);

    Graph graph;
    std::unordered_map<std::string, Node> container_guids;
    PlannerGuids guids;
    guids.reference_scale = reference_scale;
    StructureClaims claims;
    claims.canonical = canonical;
    std::vector<std::vector<std::pair<std::uint32_t, Node>>> container_lists;
    std::uint32_t offset = 0;

    for (std::size_t k = 0; k < models.size(); ++k) {
        const auto index = plan::ModelIndex::build(models[k].source);
        const auto included = plan::resolve_included(index, models[k].included, nullptr);
        const std::uint32_t top = included.max();
        // Planning ends at the first model whose ids would pass 4294967295. That model and those
        // after it get no entry, so `dropped_ids` can be shorter than `models`.
        if (std::uint64_t{offset} + top > MAX_ID) break;

        const bool has_mode = k < modes.size();
        const double scale = has_mode ? modes[k].scale : 1.0;
        const bool shares = has_mode && modes[k].shares_unit;
        const bool enforce = k > 0 && shares;

        core::IdMap<std::uint32_t> spatial_remap;
        if (enforce) {
            // Needed only to make the call; planning reads nothing but `spatial_remap` afterwards.
            plan::IdBits scratch;
            plan::unify_spatial(first_spatial, index, spatial_remap, scratch, options.merge_sites,
                                options.merge_buildings, 1.0, options.merge_storeys);
        }

        core::IdMap<Node> containers;
        std::vector<std::pair<std::uint32_t, Node>> list;
        for (const auto id : index.order) {
            if (!included.contains(id)) continue;
            const auto type = index.type_of(id);
            if (!type || !is_container_type(*type)) continue;
            Node node{k, id};
            if (const auto r = spatial_remap.find(id); r != spatial_remap.end()) {
                // The remap leads to ids of the first model. Its offset is 0, so its source ids
                // are also merged ids.
                node = {0, r->second};
            } else if (shares && rooted_type::is_rooted_type(*type)) {
                const auto line = index.line_bytes(id);
                const auto g = line ? core::guid::leading_global_id(*line) : std::nullopt;
                // The first container with a GlobalId supplies the node and later ones join it, so
                // content in one of them keeps them all.
                if (g) node = container_guids.try_emplace(std::string(*g), node).first->second;
            }
            graph.nodes.insert(node);
            containers.emplace(id, node);
            list.emplace_back(id, node);
        }

        std::string declared =
            core::parser::header::declared_schema(models[k].source).value_or(std::string{});
        // A model that declares no schema is compared as IFC4. If its schema differs from the
        // output's, the GlobalIds it brings are registered as not open to merging.
        if (declared.empty()) declared = "IFC4";
        const bool schema_differs = single_parents::canonical_label(declared) != canonical;

        auto remap = guids.plan(scale, index, included, spatial_remap, offset, k == 0, shares,
                                schema_differs);
        // Has to happen before the claims are taken, which need the final id of a unified
        // container and not its offset id.
        for (const auto& [from, to] : spatial_remap) remap[from] = to;
        const auto withheld = claims.withheld(index, included, remap, offset, enforce);

        for (const auto id : index.order) {
            if (!included.contains(id)) continue;
            const auto type = index.type_of(id);
            if (!type) continue;
            std::size_t parent_at = 0, children_at = 0;
            // Positions count from 0. Containment and reference relationships name the children
            // before the parent, aggregation the parent before the children.
            if (*type == "IFCRELCONTAINEDINSPATIALSTRUCTURE" ||
                *type == "IFCRELREFERENCEDINSPATIALSTRUCTURE") {
                parent_at = 5;
                children_at = 4;
            } else if (*type == "IFCRELAGGREGATES") {
                parent_at = 4;
                children_at = 5;
            } else {
                continue;
            }
            const auto line = index.line_bytes(id);
            if (!line) continue;
            const auto parent_text = spatial::nth_attr(*line, parent_at);
            if (!parent_text) continue;
            std::string_view p = *parent_text;
            // `plain_ref` accepts only `#` and digits, so surrounding blanks must go first; 9 to
            // 13 are the characters from tab to carriage return.
            while (!p.empty() && (p.front() == ' ' || (p.front() >= 9 && p.front() <= 13)))
                p.remove_prefix(1);
            while (!p.empty() && (p.back() == ' ' || (p.back() >= 9 && p.back() <= 13)))
                p.remove_suffix(1);
            const auto parent = line_edit::plain_ref(p);
            if (!parent) continue;
            const auto parent_node = containers.find(*parent);
            // A parent that is not a written container, such as a project, cannot be dropped here
            // and needs no edge.
            if (parent_node == containers.end()) continue;
            bool readable = false;
            const auto children = list_refs(*line, children_at, &readable);
            if (!readable) continue;
            for (const auto child : children) {
                // The merged file will not carry a withheld child in this relationship, so it must
                // not keep this parent alive.
                if (!included.contains(child) || withheld.contains({id, child})) continue;
                // A container is not content in itself. A storey with a wall is occupied at once,
                // while the building above it only gets an edge and lives if the storey does.
                if (const auto c = containers.find(child); c != containers.end())
                    graph.parents[c->second].push_back(parent_node->second);
                else
                    graph.occupied.insert(parent_node->second);
            }
        }

        if (!containers.empty()) {
            // Two passes are needed, because whether a relationship is itself referenced is known
            // only after all written records have been read.
            core::IdSet referenced_relationships;
            std::vector<std::uint32_t> noted;
            for (const auto id : index.order) {
                if (!included.contains(id)) continue;
                const auto line = index.line_bytes(id);
                if (!line) continue;
                bool names_container = false;
                // The record's own id is not among these; otherwise each container would seem to
                // name itself and be pinned.
                for (const auto r : line_edit::arg_refs(*line)) {
                    if (containers.contains(r)) names_container = true;
                    const auto t = index.type_of(r);
                    if (t && plan::is_relationship_type(*t)) referenced_relationships.insert(r);
                }
                if (names_container) noted.push_back(id);
            }
            for (const auto id : noted) {
                const auto line = index.line_bytes(id);
                const auto type = index.type_of(id).value_or(std::string_view{});
                // A relationship that nothing refers to can be edited or removed without leaving a
                // dangling reference. One that lists an empty storey therefore does not keep it,
                // while a record of another kind naming that storey does.
                const bool droppable =
                    plan::is_relationship_type(type) && !referenced_relationships.contains(id);
                // The result holds ids and slots, not views, so the temporary text need not
                // outlive this statement.
                const auto classified = line_edit::classify_refs(plan::utf8_lossy(*line));
                if (!classified) {
                    // Where the slots cannot be told, each container the record names is kept, as
                    // the reference may well stay in the output.
                    for (const auto r : line_edit::arg_refs(*line))
                        if (const auto c = containers.find(r); c != containers.end())
                            graph.pinned.insert(c->second);
                    continue;
                }
                for (const auto& ref : *classified) {
                    const auto c = containers.find(ref.id);
                    if (c == containers.end()) continue;
                    // These are the references the line edits take out of such a record.
                    if (droppable && ref.slot != line_edit::RefSlot::Nested) continue;
                    graph.pinned.insert(c->second);
                }
            }
        }
        // Pushed even when empty, so that position k stays model k.
        container_lists.push_back(std::move(list));
        // Cannot overflow after the check at the head of the loop. With a highest id of 500 here,
        // #12 of the next model becomes 512.
        offset += top;
    }

    std::set<Node> alive(graph.occupied);
    alive.insert(graph.pinned.begin(), graph.pinned.end());
    std::vector<Node> work(alive.begin(), alive.end());
    while (!work.empty()) {
        const Node n = work.back();
        work.pop_back();
        const auto p = graph.parents.find(n);
        if (p == graph.parents.end()) continue;
        // Only newly reached parents are queued, so a shared parent is handled once and a cycle
        // comes to an end. With a wall in one of two storeys, that storey, its building and its
        // site live, and the other storey is dropped.
        for (const auto& parent : p->second)
            if (alive.insert(parent).second) work.push_back(parent);
    }
    DropPlan plan;
    std::set<Node> dropped;
    for (const auto& n : graph.nodes)
        if (!alive.contains(n)) dropped.insert(n);
    // Counts nodes, so a site merged from two models counts once although its source ids appear in
    // both models' sets.
    plan.dropped_count = dropped.size();
    for (const auto& list : container_lists) {
        core::IdSet ids;
        for (const auto& [id, node] : list)
            if (dropped.contains(node)) ids.insert(id);
        plan.dropped_ids.push_back(std::move(ids));
    }
    return plan;
}

} // namespace tessik::exporter::merged::empty
