/*
 * Rewrites STEP records so that styled items name their styles directly instead of through
 * assignment records. for_export reads the assignments into a map from id to remaining styles, and
 * settle derives from it the styled items that would end up with none. note_edits and note_all
 * bring these tables up to date with edited, copied or newly written records, so they must run
 * before the output is written. line and bytes then pass a record through rewrite, which lifts
 * grid placements, flattens style lists and strips references to emptied items. Outside the
 * handled schema pair source_schema_ stays empty and records pass through untouched.
 */
#include "schema_style_flatten.hpp"

#include <algorithm>

#include "schema_convert.hpp"
#include "schema_reference.hpp"
#include "step_text.hpp"
#include "tessik/core/generated/schema_registry.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "tessik/core/parser/slots.hpp"

namespace tessik::exporter::schema_style {
namespace {

constexpr std::string_view ASSIGNMENT = "IFCPRESENTATIONSTYLEASSIGNMENT";
constexpr std::string_view GRID = "IFCGRID";
constexpr std::string_view INTERSECTION = "IFCVIRTUALGRIDINTERSECTION";
constexpr std::string_view GRID_PLACEMENT = "IFCGRIDPLACEMENT";
// strip starts at depth 0, so it opens lists nested up to eight levels deep; anything deeper is
// kept as written, which bounds the recursion.
constexpr unsigned MAX_STRIP_DEPTH = 8;

// The range from tab to carriage return also covers line feed, vertical tab and form feed.
bool is_blank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Folds ASCII letters only and ignores the locale, so bytes of multi-byte characters pass through
// unchanged.
char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Compared length first, then bytes ignoring ASCII case.
bool is_type(std::string_view name, std::string_view upper_name) {
    if (name.size() != upper_name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (upper(name[i]) != upper_name[i]) return false;
    return true;
}

// Used where a lookup gets the type name as a whole, while is_type folds characters as it compares
// and needs no copy.
std::string upper_copy(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = upper(c);
    return out;
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out.push_back(',');
        out += parts[i];
    }
    return out;
}

// Copies the pieces into strings of their own, so that a caller can replace one slot without
// touching the record text. Yields nothing when the splitter rejects the arguments.
std::optional<std::vector<std::string>> slots_of(std::string_view args) {
    auto slots = core::parser::slots::split_step_slots(args);
    if (!slots) return std::nullopt;
    return std::vector<std::string>(slots->begin(), slots->end());
}

// Null means the attribute has no edit, and a null table counts as having none. The result points
// into the table, so it is valid only while the table is alive and the entry stays in it.
const std::string* edit_of(const step_text::EditMap* edits, std::size_t attribute) {
    if (!edits) return nullptr;
    const auto it = edits->find(attribute);
    return it == edits->end() ? nullptr : &it->second;
}

} // namespace

// For "#5=IFCX(1,2);" the type is "IFCX", the head "IFCX(" and the arguments "1,2". The closing
// parenthesis is searched from the end, so nested lists stay inside the arguments. All three are
// views into the text, which must outlive the result.
std::optional<SplitRecord> split_record(std::string_view text) {
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::size_t open = text.find('(', eq + 1);
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t close = text.rfind(')');
    if (close == std::string_view::npos || close < open) return std::nullopt;
    return SplitRecord{step_text::trim_blanks(text.substr(eq + 1, open - eq - 1)), text.substr(eq + 1, open - eq),
                       text.substr(open + 1, close - open - 1)};
}

std::optional<std::vector<std::string>> list_members(std::string_view text) {
    const std::string_view t = step_text::trim_blanks(text);
    if (t.size() >= 2 && t.front() == '(' && t.back() == ')') {
        auto pieces = core::parser::slots::split_step_slots(t.substr(1, t.size() - 2));
        if (!pieces) return std::nullopt;
        std::vector<std::string> out;
        for (std::string_view p : *pieces) out.emplace_back(step_text::trim_blanks(p));
        return out;
    }
    // A bare value counts as a list of one, so "#12" and "(#12)" give the same member.
    return std::vector<std::string>{std::string(t)};
}

// One member that is not a reference voids the whole result, so callers never work with a partial
// list of ids.
std::optional<std::vector<std::uint32_t>> style_refs(std::string_view text) {
    auto members = list_members(text);
    if (!members) return std::nullopt;
    std::vector<std::uint32_t> out;
    for (const auto& m : *members) {
        auto id = schema_reference::ref_id(m);
        if (!id) return std::nullopt;
        out.push_back(*id);
    }
    return out;
}

// An assignment that held nothing but null styles comes out empty, and that emptiness is what
// settle later looks for.
std::vector<std::string> without_null_style(std::vector<std::string> members) {
    std::erase_if(members, [](const std::string& m) {
        std::string_view s = m;
        while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
        // The 13 characters include the opening parenthesis, so a longer type name with the same
        // beginning does not match.
        return s.size() >= 13 && is_type(s.substr(0, 13), "IFCNULLSTYLE(");
    });
    return members;
}

bool is_styled(std::string_view canonical, std::string_view type) {
    return core::generated::schema_registry::is_subtype_of_for_schema(canonical, upper_copy(type),
                                                                      "IFCSTYLEDITEM");
}

StyleFlatten StyleFlatten::for_export(std::string_view source, std::string_view source_label,
                                      std::string_view target_label) {
    StyleFlatten out;
    const std::string_view s = schema_convert::canonical_label(source_label);
    if (schema_convert::canonical_label(target_label) != "IFC4X3" || (s != "IFC2X3" && s != "IFC4"))
        return out;
    out.source_schema_ = std::string(s);
    core::parser::EntityScanner scanner(source);
    while (auto entity = scanner.next_entity()) {
        if (!is_type(entity->keyword, ASSIGNMENT)) continue;
        out.note(entity->id,
                 step_text::utf8_lossy(source.substr(entity->start, entity->end - entity->start)));
    }
    out.settle(source);
    // Without assignments there is nothing to flatten, but the object stays active for the grid
    // frames. Resetting collected_ lets a later collect read the source if note_all brings in an
    // assignment that is empty.
    if (out.assignments_.empty()) {
        out.styled_items_.clear();
        out.emptied_.clear();
        out.collected_ = false;
    }
    out.grid_frames = schema_grid::GridFrames::scan(source);
    return out;
}

// Being in assignments_ is what makes drops() leave a record out. A record that cannot be parsed
// is therefore erased from the map, which also discards what an earlier record of the same id had
// stored.
void StyleFlatten::note(std::uint32_t id, std::string_view text) {
    const auto split = split_record(text);
    auto slots = split ? slots_of(split->args) : std::nullopt;
    auto members = slots && !slots->empty() ? list_members((*slots)[0]) : std::nullopt;
    if (!members) {
        assignments_.erase(id);
        return;
    }
    assignments_[id] = without_null_style(std::move(*members));
}

void StyleFlatten::note_styled(std::uint32_t id, std::string_view text) {
    const auto split = split_record(text);
    auto slots = split ? slots_of(split->args) : std::nullopt;
    if (!slots || slots->size() < 2) {
        styled_items_.erase(id);
        return;
    }
    set_styled(id, (*slots)[1]);
}

// A list with a member that is not a reference takes the item out of the table: such a member
// would survive flattening as a style, so the item cannot become empty.
void StyleFlatten::set_styled(std::uint32_t id, std::string_view styles) {
    auto refs = style_refs(styles);
    if (!refs)
        styled_items_.erase(id);
    else
        styled_items_[id] = std::move(*refs);
}

void StyleFlatten::collect(std::string_view source) {
    if (collected_) return;
    // A styled item can only be emptied through an assignment without styles. While there is none,
    // the second pass over the source is put off, and collected_ stays false so that a later call
    // tests again.
    if (std::ranges::none_of(assignments_, [](const auto& a) { return a.second.empty(); })) return;
    collected_ = true;
    std::unordered_map<std::string, bool> styled_types; // as written
    core::parser::EntityScanner scanner(source);
    while (auto entity = scanner.next_entity()) {
        auto [it, fresh] = styled_types.try_emplace(std::string(entity->keyword), false);
        if (fresh) it->second = is_styled(source_schema_, entity->keyword);
        // Items already in the table may come from note_all and hold newer text than the source,
        // so the scan must not overwrite them.
        if (!it->second || styled_items_.contains(entity->id)) continue;
        note_styled(entity->id,
                    step_text::utf8_lossy(source.substr(entity->start, entity->end - entity->start)));
    }
}

void StyleFlatten::settle(std::string_view source) {
    collect(source);
    // Built anew each time, because an edit can give styles back to an item that was emptied
    // before.
    emptied_.clear();
    for (const auto& [id, refs] : styled_items_) {
        // all_of is true for an empty list, so without this test an item that listed no styles to
        // begin with would count as emptied. rewrite likewise drops an item only if its list named
        // an assignment.
        if (refs.empty()) continue;
        const bool all_empty = std::ranges::all_of(refs, [&](std::uint32_t r) {
            const auto it = assignments_.find(r);
            return it != assignments_.end() && it->second.empty();
        });
        if (all_empty) emptied_.insert(id);
    }
}

// Works in a fixed order: edits to assignments, then the styled items from the source, then edits
// to those, then copies, which start from the already edited entry of their source. settle comes
// last because it needs both tables complete. An edited style list that cannot be split leaves an
// assignment's previous entry in place.
void StyleFlatten::note_edits(std::string_view source, const std::vector<step_cow::Copy>& copies,
                              const step_cow::AttributeEditTable& edits) {
    if (!active()) return;
    for (const auto& [id, edit] : edits) {
        grid_frames.note_edits(id, edit);
        if (!assignments_.contains(id)) continue;
        if (const std::string* styles = edit_of(&edit, 0))
            if (auto members = list_members(*styles))
                assignments_[id] = without_null_style(std::move(*members));
    }
    collect(source);
    for (const auto& [id, edit] : edits)
        if (styled_items_.contains(id))
            if (const std::string* styles = edit_of(&edit, 1)) set_styled(id, *styles);
    for (const step_cow::Copy& copy : copies) {
        const auto own = edits.find(copy.source_id);
        const step_text::EditMap* source_edits = own == edits.end() ? nullptr : &own->second;
        if (const auto a = assignments_.find(copy.source_id); a != assignments_.end()) {
            // Copied out before the new id is inserted, since the insertion could invalidate the
            // iterator it is read through.
            auto entry = a->second;
            assignments_[copy.new_id] = std::move(entry);
            const std::string* styles = edit_of(&copy.edits, 0);
            // The copy's own edit takes precedence; the edit of its source record applies only
            // where the copy has none.
            if (!styles) styles = edit_of(source_edits, 0);
            if (styles)
                if (auto members = list_members(*styles))
                    assignments_[copy.new_id] = without_null_style(std::move(*members));
        } else if (const auto s = styled_items_.find(copy.source_id); s != styled_items_.end()) {
            auto entry = s->second;
            styled_items_[copy.new_id] = std::move(entry);
            const std::string* styles = edit_of(&copy.edits, 1);
            if (!styles) styles = edit_of(source_edits, 1);
            if (styles) set_styled(copy.new_id, *styles);
        }
    }
    settle(source);
}

// settle waits until all records are noted, because a styled item may come before the assignment
// it refers to.
void StyleFlatten::note_all(std::string_view source,
                            std::span<const std::pair<std::uint32_t, std::string>> records) {
    if (!active()) return;
    for (const auto& [id, text] : records) {
        const auto split = split_record(text);
        if (!split) continue;
        if (is_type(split->type, GRID) || is_type(split->type, INTERSECTION))
            grid_frames.note(id, split->type, text);
        else if (is_type(split->type, ASSIGNMENT))
            note(id, text);
        else if (is_styled(source_schema_, split->type))
            note_styled(id, text);
    }
    settle(source);
}

// Covers every known assignment, with or without styles, since its styles move into the styled
// items. rewrite does not make this test: an assignment passed to it is not dropped, so the two
// answers have to be combined.
bool StyleFlatten::drops(std::uint32_t id) const {
    return assignments_.contains(id) || emptied_.contains(id);
}

// Nothing is returned only when the value itself is a reference to an emptied item; a list merely
// loses such members. With #7 emptied, "(#5,#7)" becomes "(#5)" and "((#7),#5)" becomes "((),#5)".
// A list without a loss comes back exactly as written, blanks included.
std::optional<std::string> StyleFlatten::strip(std::string_view value, unsigned depth) const {
    const std::string_view t = step_text::trim_blanks(value);
    if (const auto id = schema_reference::ref_id(t); id && emptied_.contains(*id)) return std::nullopt;
    if (depth < MAX_STRIP_DEPTH && t.size() >= 2 && t.front() == '(' && t.back() == ')') {
        if (auto items = core::parser::slots::split_step_slots(t.substr(1, t.size() - 2))) {
            std::vector<std::string> kept;
            bool same = true;
            for (std::string_view item : *items) {
                auto result = strip(item, depth + 1);
                if (!result) {
                    same = false;
                    continue;
                }
                same = same && *result == item;
                kept.push_back(std::move(*result));
            }
            if (!same) return "(" + join(kept) + ")";
        }
    }
    return std::string(value);
}

// The remembered answers hold for one schema, so a different schema label clears them. Names are
// keyed as written, so two spellings of a type take two entries.
bool StyleFlatten::styled(std::string_view canonical, std::string_view type) {
    if (styled_schema_ != canonical) {
        styled_types_.clear();
        styled_schema_ = std::string(canonical);
    }
    auto [it, fresh] = styled_types_.try_emplace(std::string(type), false);
    if (fresh) it->second = is_styled(canonical, type);
    return it->second;
}

Outcome StyleFlatten::rewrite(std::string_view text, std::string_view canonical) {
    std::string_view t = text;
    while (!t.empty() && is_blank(t.back())) t.remove_suffix(1);
    if (t.ends_with(';')) t.remove_suffix(1);
    const auto split = split_record(t);
    if (!split) return Unchanged{};
    // Most records are neither grid placements nor styled items nor hold a reference to an
    // emptied item: they come back unchanged without being split.
    const bool grid = active() && is_type(split->type, GRID_PLACEMENT);
    // The empty test comes first and spares the type lookup when there are no assignments at all.
    const bool styles = !assignments_.empty() && styled(canonical, split->type);
    const bool strips = !emptied_.empty() && split->args.find('#') != std::string_view::npos;
    if (!grid && !styles && !strips) return Unchanged{};
    auto slots = slots_of(split->args);
    if (!slots) return Unchanged{};
    bool changed = false;

    if (grid)
        if (auto lifted = grid_frames.lift(*slots, slots->size())) {
            *slots = std::move(*lifted);
            changed = true;
        }

    if (slots->size() >= 2 && styles) {
        auto members = list_members((*slots)[1]);
        const auto assigned = [&](const std::string& m) -> const std::vector<std::string>* {
            const auto id = schema_reference::ref_id(m);
            if (!id) return nullptr;
            const auto it = assignments_.find(*id);
            return it == assignments_.end() ? nullptr : &it->second;
        };
        if (members && styles &&
            std::ranges::any_of(*members, [&](const auto& m) { return assigned(m); })) {
            // Keeps the order of first appearance and skips repeats, compared as text. If #10
            // holds #20 and #21 and #11 holds #21 and #22, "(#10,#11)" becomes "(#20,#21,#22)".
            // Members that are not assignments stay in their place.
            std::vector<std::string> flat;
            const auto add = [&](const std::string& s) {
                if (std::ranges::find(flat, s) == flat.end()) flat.push_back(s);
            };
            for (const auto& m : *members) {
                if (const auto* styles = assigned(m))
                    for (const auto& s : *styles) add(s);
                else
                    add(m);
            }
            // Every listed style was an assignment without styles; this is the same condition
            // under which settle marks the item as emptied.
            if (flat.empty()) return Drop{};
            (*slots)[1] = "(" + join(flat) + ")";
            changed = true;
        }
    }

    if (strips)
        for (auto& slot : *slots) {
            auto stripped = strip(slot, 0);
            if (!stripped) {
                // The slot is set to the null value rather than removed, because attributes are
                // identified by position.
                slot = "$";
                changed = true;
            } else if (*stripped != slot) {
                slot = std::move(*stripped);
                changed = true;
            }
        }

    const std::size_t eq = t.find('=');
    if (!changed || eq == std::string_view::npos) return Unchanged{};
    // Everything up to "=" and the head are taken over as written; only the arguments are joined
    // again. The result ends in ");", without the blanks or line break that followed the original
    // record.
    std::string out(t.substr(0, eq + 1));
    out += split->head;
    out += join(*slots);
    out += ");";
    return out;
}

std::optional<std::string> StyleFlatten::line(std::string_view schema_label, std::string text) {
    if (!active()) return text;
    auto outcome = rewrite(text, schema_convert::canonical_label(schema_label));
    if (std::holds_alternative<Drop>(outcome)) return std::nullopt;
    if (auto* replacement = std::get_if<std::string>(&outcome)) return std::move(*replacement);
    return text;
}

// Works on a decoded copy, and a replacement owns its text. Unchanged carries no text, so the
// caller can write its original bytes instead of the lossy copy.
Outcome StyleFlatten::bytes(std::string_view schema_label, std::string_view record) {
    if (!active()) return Unchanged{};
    return rewrite(step_text::utf8_lossy(record), schema_convert::canonical_label(schema_label));
}

} // namespace tessik::exporter::schema_style
