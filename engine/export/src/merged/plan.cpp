/*
 * Indexes the records of one model and works out what a merge does with each of them.
 * ModelIndex::build makes a single scan and keeps offsets and views into the caller's bytes, so
 * those bytes must outlive the index and the plans built from it. resolve_included follows
 * references through that index, and build_plan decides which records give way to ones already
 * written and which need a new GlobalId. Inside build_plan the order matters: the project, shared
 * contexts and spatial records enter `skip` first, because the GlobalId pass leaves out whatever
 * is skipped.
 */
#include "merged/plan.hpp"

#include "merged/refs.hpp"
#include "merged/units.hpp"
#include "rooted_type.hpp"
#include "tessik/core/guid.hpp"
#include "tessik/core/parser/scanner.hpp"

namespace tessik::exporter::merged::plan {

// An invalid byte yields one U+FFFD and decoding resumes at the very next byte, so a broken
// sequence can give several. E2 82 41 becomes two replacements and then "A".
std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        // Runs of ASCII, nearly all of a STEP file, are copied whole.
        std::size_t run = i;
        while (run < s.size() && static_cast<unsigned char>(s[run]) < 0x80) ++run;
        if (run > i) {
            out.append(s.substr(i, run - i));
            i = run;
            continue;
        }
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte fixes the length: C3 >> 5 is 6, so two bytes. Continuation bytes and F8 to
        // FF match no pattern and get 0, which makes them invalid.
        std::size_t len = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = len != 0 && i + len <= s.size();
        std::uint32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Well-formed bits are not enough. C0 AF decodes to 0x2F, which fits one byte, and ED A0
        // 80 decodes to the surrogate 0xD800; both are rejected.
        if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) ||
                   (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (ok) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// Records are gathered in a list first, because the choice between table and hash map needs the
// highest id and the record count, known only after the scan.
ModelIndex ModelIndex::build(std::string_view bytes) {
    ModelIndex ix;
    ix.bytes = bytes;
    struct Note {
        std::size_t start;
        std::uint32_t id;
        std::string_view name;
    };
    std::vector<Note> typed;
    std::vector<std::pair<std::uint32_t, ModelIndex::Record>> all;
    std::uint32_t max_id = 0;
    core::parser::EntityScanner scanner(bytes);
    std::string upper;
    while (auto e = scanner.next_entity()) {
        upper.assign(e->keyword);
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        for (std::string_view n :
             {"IFCSITE", "IFCPROJECT", "IFCBUILDING", "IFCUNITASSIGNMENT",
              "IFCGEOMETRICREPRESENTATIONCONTEXT", "IFCGEOMETRICREPRESENTATIONSUBCONTEXT"})
            if (upper == n) typed.push_back(Note{e->start, e->id, n});
        // The view points into a set node, which a rehash does not move, so types stored earlier
        // stay valid as the set grows.
        const std::string_view type = *ix.type_names.insert(upper).first;
        all.emplace_back(e->id, ModelIndex::Record{e->start, e->end, type});
        max_id = std::max(max_id, e->id);
    }
    // With 1000 records the limit is 8096: a highest id of 8095 uses the table, 8096 the hash map.
    // The sum is done in 64 bits so that it cannot wrap.
    const bool dense = all.empty() || std::uint64_t{max_id} < 4 * std::uint64_t{all.size()} + 4096;
    if (dense)
        ix.dense.resize(all.empty() ? 0 : std::size_t{max_id} + 1);
    else
        ix.sparse.reserve(all.size());
    for (const auto& [id, record] : all) {
        ModelIndex::Record* slot = nullptr;
        if (dense) {
            slot = &ix.dense[id];
        } else {
            slot = &ix.sparse[id];
        }
        // A non-zero `end` marks a slot as taken, the same test `find` uses. The later record then
        // overwrites the earlier one, and an id seen three times is listed twice here.
        if (slot->end != 0) ix.duplicates.push_back(id);
        *slot = record;
    }
    if (ix.duplicates.empty()) {
        ix.order.reserve(all.size());
        for (const auto& entry : all) ix.order.push_back(entry.first);
    } else {
        // Each id keeps the place of its last record.
        core::IdMap<std::size_t> left;
        // Counts the records of each id, then counts down: for #5, #7, #5 the first #5 leaves one
        // to come and is passed over, giving the order 7, 5.
        for (const auto& entry : all) ++left[entry.first];
        for (const auto& entry : all)
            if (--left[entry.first] == 0) ix.order.push_back(entry.first);
    }
    for (const auto& n : typed) {
        // A note whose start differs from the indexed record was superseded by a later record of
        // the same id and must not be counted. `find` cannot return null here, as each noted id
        // was stored above.
        if (ix.find(n.id)->start != n.start) continue;
        if (n.name == "IFCSITE")
            ++ix.site_count;
        else if (n.name == "IFCBUILDING")
            ++ix.building_count;
        else if (n.name == "IFCPROJECT")
            ix.projects.push_back(n.id);
        else
            ix.first_of_type.try_emplace(std::string(n.name), n.id);
    }
    return ix;
}

std::optional<std::string_view> ModelIndex::line_bytes(std::uint32_t id) const {
    const Record* r = find(id);
    if (!r) return std::nullopt;
    return bytes.substr(r->start, r->end - r->start);
}

std::optional<std::string_view> ModelIndex::type_of(std::uint32_t id) const {
    const Record* r = find(id);
    if (!r) return std::nullopt;
    return r->type;
}

// Adds to `*refused` for each reference without a usable id and does not reset it. With a list,
// the result holds the listed ids and whatever they reach, including referenced ids that have no
// record, so membership alone does not prove that a record exists.
IdBits resolve_included(const ModelIndex& index,
                        const std::optional<std::vector<std::uint32_t>>& list,
                        std::size_t* refused) {
    IdBits set(index.dense_bound());
    if (!list) {
        std::uint32_t highest = 0;
        for (const auto id : index.order) {
            set.insert(id);
            const auto line = index.line_bytes(id);
            if (!line) continue;
            refs::each(*line, [&](const refs::Span& s) {
                if (!s.id) {
                    if (refused) ++*refused;
                } else if (*s.id > highest) {
                    highest = *s.id;
                }
            });
        }
        if (highest != 0) set.insert(highest);
        return set;
    }
    std::vector<std::uint32_t> stack(list->begin(), list->end());
    while (!stack.empty()) {
        const auto id = stack.back();
        stack.pop_back();
        // Marking an id before reading its line ends reference cycles and absorbs ids that were
        // pushed more than once; the `contains` test below merely keeps the stack shorter.
        if (!set.insert(id)) continue;
        const auto line = index.line_bytes(id);
        if (!line) continue;
        // Pushed in text order, so the last reference is taken first.
        refs::each(*line, [&](const refs::Span& s) {
            if (!s.id) {
                if (refused) ++*refused;
            } else if (!set.contains(*s.id)) {
                stack.push_back(*s.id);
            }
        });
    }
    return set;
}

// Walks in file order, so earlier records get the first choice of target. Targets already taken
// are passed to later matches of the same kind.
void unify_spatial(const spatial::SpatialLookup& spatial, const ModelIndex& index,
                   core::IdMap<std::uint32_t>& remap, IdBits& skip, std::uint8_t site_mode,
                   std::uint8_t building_mode, double scale, std::uint8_t storey_mode) {
    core::IdSet sites, buildings, storeys;
    for (const auto id : index.order) {
        const auto type = index.type_of(id);
        if (!type) continue;
        const bool is_storey = *type == "IFCBUILDINGSTOREY", is_building = *type == "IFCBUILDING",
                   is_site = *type == "IFCSITE";
        if (!is_storey && !is_building && !is_site) continue;
        const auto line = index.line_bytes(id);
        if (!line) continue;
        const std::string text = utf8_lossy(*line);
        std::optional<std::uint32_t> target;
        core::IdSet* claimed = nullptr;
        if (is_storey) {
            target = spatial.match_storey(text, storeys, storey_mode, scale);
            claimed = &storeys;
        } else if (is_building) {
            target = spatial.match_building(text, index.building_count, buildings, building_mode);
            claimed = &buildings;
        } else {
            target = spatial.match_site(text, index.site_count, sites, site_mode);
            claimed = &sites;
        }
        // Without a match the record stays out of `remap` and `skip` and keeps its own identity in
        // the merge.
        if (!target) continue;
        claimed->insert(*target);
        // Both entries are needed: `remap` sends references to the earlier record, and `skip`
        // marks this one as replaced.
        remap[id] = *target;
        skip.insert(id);
    }
}

// Unification with earlier models happens only for a later model that shares the unit; the
// GlobalId checks run for each model.
ModelPlan build_plan(const ModelIndex& index, bool first, bool shares_unit,
                     const PlanContext& context) {
    ModelPlan plan;
    plan.skip = IdBits(index.dense_bound());
    for (const auto id : index.order) {
        const auto type = index.type_of(id);
        if (!type) continue;
        const auto line = index.line_bytes(id);
        if (!line || !rooted_type::is_rooted_type(*type)) continue;
        if (const auto g = core::guid::leading_global_id(*line)) plan.global_ids.emplace(id, *g);
    }
    if (!first && shares_unit) {
        if (context.project)
            for (const auto p : index.projects) {
                plan.remap[p] = *context.project;
                plan.skip.insert(p);
            }
        if (context.shared_context)
            for (const char* name : SHARED_CONTEXT_TYPES) {
                const auto own = index.first_of_type.find(name);
                const auto theirs = context.shared_context->find(name);
                if (own == index.first_of_type.end() || theirs == context.shared_context->end())
                    continue;
                // Only the first record of each type is replaced. Further contexts of the same
                // type in this model remain its own.
                plan.remap[own->second] = theirs->second;
                plan.skip.insert(own->second);
            }
        if (context.spatial)
            unify_spatial(*context.spatial, index, plan.remap, plan.skip, context.merge_sites,
                          context.merge_buildings, 1.0, context.merge_storeys);
    }
    std::unordered_set<std::string_view> seen;
    std::vector<std::pair<std::uint32_t, std::string_view>> conflicts;
    for (const auto id : index.order) {
        if (plan.skip.contains(id)) continue;
        const auto g = plan.global_ids.find(id);
        if (g == plan.global_ids.end()) continue;
        // The first unskipped record with a GlobalId keeps its claim to it, and a repeat within
        // the model goes straight to the conflicts, even if the first one is merged into a written
        // record below.
        if (!seen.insert(g->second).second) {
            conflicts.emplace_back(id, g->second);
            continue;
        }
        if (!context.written_guids) continue;
        const auto w = context.written_guids->find(g->second);
        if (w == context.written_guids->end()) continue;
        const auto type = index.type_of(id).value_or(std::string_view{});
        // Merging needs the same unit, the same scale and a type that is not a relationship;
        // otherwise both records stay and this one is due a new GlobalId.
        const bool merge = shares_unit &&
                           units::same_scale(w->second.scale, context.reference_scale) &&
                           !is_relationship_type(type);
        if (merge) {
            plan.remap[id] = w->second.merged_id;
            plan.skip.insert(id);
        } else {
            conflicts.emplace_back(id, g->second);
        }
    }
    // Without a minter the conflicts are left as they are and `guid_rewrites` stays empty.
    if (!conflicts.empty() && context.minter) {
        guid::GuidSet own;
        // Takes in the GlobalIds of skipped records too, since `global_ids` was filled before
        // anything was skipped.
        for (const auto& [id, g] : plan.global_ids) own.emplace(g);
        static const guid::GuidSet none;
        const guid::GuidSet& used = context.used_guids ? *context.used_guids : none;
        for (const auto& [id, g] : conflicts)
            plan.guid_rewrites[id] = context.minter->mint(g, context.label, used, own);
    }
    return plan;
}

} // namespace tessik::exporter::merged::plan
