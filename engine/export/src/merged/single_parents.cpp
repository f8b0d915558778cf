/*
 * Keeps an object from gaining a second parent through relationships that must be unique on one
 * side, while several models are merged into one output. ParentClaims::claim takes the
 * relationship records one by one, in merged numbering, and returns the line to write or nothing;
 * the record that claimed first wins. A later one loses the objects already claimed, is dropped,
 * or leaves its new objects to be added to the earlier record. Those additions wait in `folds_`
 * until apply_folds edits the finished text, so it has to run after the last claim.
 */
#include "merged/single_parents.hpp"

#include "merged/line_edit.hpp"
#include "merged/spatial.hpp"
#include "schema_convert.hpp"
#include "tessik/core/parser/record.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "tessik/core/parser/scanner/scanner_attributes.hpp"

namespace tessik::exporter::merged::single_parents {
namespace {

// `single` is the zero-based index of the attribute whose objects may appear in one such
// relationship only, and `other` that of the opposite side. For IFCRELAGGREGATES these are 5, the
// parts, and 4, the whole. Types sharing a label also share their claims: in IFC2X3 a part that is
// aggregated counts as taken for IFCRELNESTS as well.
struct Row {
    std::string_view type;
    enum When : std::uint8_t { Always, Only2x3, Not2x3, Only4x3Or5 } when;
    std::string_view label;
    std::size_t single, other;
    bool no_fold;
};

// In the order that a type with two rules takes them.
constexpr Row ROWS[] = {
    {"IFCRELAGGREGATES", Row::Always, "Decomposes", 5, 4, false},
    {"IFCRELNESTS", Row::Only2x3, "Decomposes", 5, 4, false},
    {"IFCRELNESTS", Row::Not2x3, "Nests", 5, 4, false},
    {"IFCRELCONTAINEDINSPATIALSTRUCTURE", Row::Always, "ContainedInStructure", 4, 5, false},
    {"IFCRELDECLARES", Row::Not2x3, "HasContext", 5, 4, false},
    {"IFCRELDEFINESBYOBJECT", Row::Not2x3, "IsDeclaredBy", 4, 5, false},
    {"IFCRELDEFINESBYTYPE", Row::Only2x3, "IsDefinedBy", 4, 5, false},
    {"IFCRELDEFINESBYTYPE", Row::Only2x3, "ObjectTypeOf", 5, 4, false},
    {"IFCRELDEFINESBYTYPE", Row::Not2x3, "IsTypedBy", 4, 5, false},
    {"IFCRELDEFINESBYTYPE", Row::Not2x3, "Types", 5, 4, false},
    {"IFCRELDEFINESBYPROPERTIES", Row::Only2x3, "PropertyDefinitionOf", 5, 4, false},
    {"IFCRELOVERRIDESPROPERTIES", Row::Only2x3, "PropertyDefinitionOf", 5, 4, true},
    {"IFCRELASSIGNSTOGROUP", Row::Only2x3, "IsGroupedBy", 6, 4, false},
    {"IFCRELASSIGNSTASKS", Row::Only2x3, "ScheduleTimeControlAssigned", 7, 6, false},
    {"IFCRELVOIDSELEMENT", Row::Always, "VoidsElements", 5, 4, false},
    {"IFCRELFILLSELEMENT", Row::Always, "FillsVoids", 5, 4, false},
    {"IFCRELPROJECTSELEMENT", Row::Always, "ProjectsElements", 5, 4, false},
    {"IFCRELADHERESTOELEMENT", Row::Only4x3Or5, "AdheresToElement", 5, 4, false},
    {"IFCRELCOVERSSPACES", Row::Always, "CoversSpaces", 5, 4, false},
    {"IFCRELCOVERSBLDGELEMENTS", Row::Only2x3, "Covers", 5, 4, false},
    {"IFCRELCOVERSBLDGELEMENTS", Row::Not2x3, "CoversElements", 5, 4, false},
    {"IFCRELCONNECTSPORTS", Row::Always, "ConnectedTo", 4, 5, false},
    {"IFCRELCONNECTSPORTS", Row::Always, "ConnectedFrom", 5, 4, false},
    {"IFCRELCONNECTSPORTTOELEMENT", Row::Always, "ContainedIn", 4, 5, false},
    {"IFCRELFLOWCONTROLELEMENTS", Row::Always, "AssignedToFlowElement", 4, 5, false},
    {"IFCRELFLOWCONTROLELEMENTS", Row::Always, "HasControlElements", 5, 4, false},
    {"IFCRELSERVICESBUILDINGS", Row::Always, "ServicesBuildings", 4, 5, false},
    {"IFCRELCONNECTSSTRUCTURALACTIVITY", Row::Always, "AssignedToStructuralItem", 5, 4, false},
};

bool is_blank(char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

std::string_view trim(std::string_view t) {
    while (!t.empty() && is_blank(t.front())) t.remove_prefix(1);
    while (!t.empty() && is_blank(t.back())) t.remove_suffix(1);
    return t;
}

// A record of the complex form has "=" right before its first "(".
bool complex_form(std::string_view line, const core::parser::record::StepRecord& rec) {
    // Steps back from the bracket over blanks: `#7= (A()B())` reaches "=", while `#7=A()` stops at
    // the type name.
    std::size_t i = rec.args_open;
    while (i > 0 && is_blank(line[i - 1])) --i;
    return i > 0 && line[i - 1] == '=';
}

} // namespace

std::string canonical_label(std::string_view schema_label) {
    return std::string(schema_convert::canonical_label(schema_label));
}

// The type must match exactly, in upper case. One type can yield several rules, such as
// IFCRELDEFINESBYTYPE, which limits both the typed objects and the type itself.
std::vector<Rule> rules_of(std::string_view type, std::string_view canonical) {
    std::vector<Rule> out;
    const bool is2x3 = canonical == "IFC2X3";
    for (const auto& r : ROWS) {
        if (r.type != type) continue;
        const bool applies =
            r.when == Row::Always || (r.when == Row::Only2x3 && is2x3) ||
            (r.when == Row::Not2x3 && !is2x3) ||
            (r.when == Row::Only4x3Or5 && (canonical == "IFC4X3" || canonical == "IFC5"));
        if (applies) out.push_back(Rule{r.label, r.single, r.other, r.no_fold});
    }
    return out;
}

// Gives one id for a reference, Many for a list, and an empty Side for anything else, such as `$`
// or a missing attribute.
Side read_side(std::string_view line, std::size_t index) {
    const auto attr = spatial::nth_attr(line, index);
    if (!attr) return {};
    const auto t = trim(*attr);
    if (t.starts_with('#')) {
        auto digits = t.substr(1);
        if (digits.starts_with('+')) digits.remove_prefix(1);
        if (digits.empty()) return {};
        std::uint64_t v = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9') return {};
            v = v * 10 + static_cast<std::uint64_t>(c - '0');
            // Testing after each digit keeps the 64-bit value from overflowing however long the
            // text is; 4294967296 is refused at its last digit.
            if (v > 0xFFFFFFFFull) return {};
        }
        return static_cast<std::uint32_t>(v);
    }
    if (t.starts_with('(')) {
        Many many;
        auto items = core::parser::scanner::scanner_attributes::StepListItems::of_list(t);
        // A list that cannot be read still counts as a list, only without ids, so the caller
        // claims nothing for it.
        if (!items) return many;
        while (auto item = items->next())
            if (const auto r = line_edit::plain_ref(*item)) many.ids.push_back(*r);
        // Ids gathered from a list that did not close properly are discarded, since the list may
        // be incomplete.
        if (items->finished != items->CLOSED) many.ids.clear();
        return many;
    }
    return {};
}

ParentClaims ParentClaims::for_schema(std::string_view schema_label) {
    ParentClaims c;
    c.canonical_ = canonical_label(schema_label);
    return c;
}

// Returns the line to write, perhaps shortened, or nullopt when the record must not be written.
// With `enforce` off the line comes back unchanged and its claims are still recorded, so it binds
// the records that follow.
std::optional<std::string> ParentClaims::claim(std::string_view type, std::string line,
                                               bool enforce) {
    const auto rules = rules_of(type, canonical_);
    if (rules.empty()) return line;
    const auto rec = core::parser::record::StepRecord::parse(line);
    // Records that do not parse, have the complex form or carry no id pass through unchanged and
    // claim nothing.
    if (!rec || complex_form(line, *rec)) return line;
    const auto own_id = rec->id();
    if (!own_id) return line;

    // Objects that an earlier record already claimed under a list rule. Later rules of this record
    // ignore them too, as they are about to leave the line.
    core::IdSet stripped;
    struct Pending {
        std::string_view label;
        std::uint32_t single;
        std::size_t other;
    };
    std::vector<Pending> pending;
    for (const auto& rule : rules) {
        const Side side = read_side(line, rule.single);
        if (const auto* x = std::get_if<std::uint32_t>(&side)) {
            const Side other = read_side(line, rule.other);
            std::vector<std::uint32_t> other_ids;
            if (const auto* y = std::get_if<std::uint32_t>(&other)) other_ids.push_back(*y);
            const auto* many = std::get_if<Many>(&other);
            if (many)
                for (const auto id : many->ids)
                    if (!stripped.contains(id)) other_ids.push_back(id);
            const bool can_fold = many && !rule.no_fold;
            auto& owners = owners_[rule.label];
            const auto owner = owners.find(*x);
            if (owner == owners.end()) {
                // Ownership is only noted here. It is recorded at the end, because the line can
                // still lose objects or be dropped, and an owner that is never written could not
                // take additions.
                pending.push_back({rule.label, *x, rule.other});
                continue;
            }
            if (!enforce) continue;
            std::vector<std::uint32_t> extra;
            core::IdSet met;
            // `met` removes repeats within this record, so an object listed twice is added once.
            for (const auto id : other_ids)
                if (!owner->second.members.contains(id) && met.insert(id).second)
                    extra.push_back(id);
            // The owner already holds each remaining object, so the record adds nothing and goes
            // without a warning.
            if (extra.empty()) return std::nullopt;
            // Adding needs a list on the other side and an owner of the same type; a shared label
            // can bring two types together. Otherwise the record is dropped and the number of lost
            // objects kept for the warning.
            if (!can_fold || owner->second.type != type) {
                unfolded_.emplace_back(*own_id, extra.size());
                return std::nullopt;
            }
            // Members grow at once, so a third record naming the same object does not add it
            // again. If #10 holds #1 and #2 and a later record names #2 and #3, only #3 is queued
            // for #10.
            for (const auto id : extra) owner->second.members.insert(id);
            // Additions from several later records collect under the owner's id, so its line is
            // edited once.
            auto& fold = folds_
                             .try_emplace(owner->second.merged_id, owner->second.list_index,
                                          std::vector<std::uint32_t>{})
                             .first->second;
            fold.second.insert(fold.second.end(), extra.begin(), extra.end());
            // This return bypasses the claims made further down, so the list objects are claimed
            // here: they will appear in the owner's record once the additions are applied.
            for (const auto& r : rules) {
                const Side again = read_side(line, r.single);
                if (const auto* m = std::get_if<Many>(&again))
                    for (const auto id : m->ids)
                        if (!stripped.contains(id)) claimed_[r.label].insert(id);
            }
            return std::nullopt;
        }
        if (const auto* many = std::get_if<Many>(&side)) {
            auto& claimed = claimed_[rule.label];
            if (enforce)
                for (const auto id : many->ids)
                    if (claimed.contains(id)) stripped.insert(id);
        }
    }
    // Runs after all the rules, so the ids they stripped leave the line in a single edit.
    if (!stripped.empty()) {
        auto decision = line_edit::decide_line(line, stripped);
        if (decision.kind == line_edit::LineDecision::Drop) return std::nullopt;
        if (decision.kind == line_edit::LineDecision::Rewrite) line = std::move(decision.text);
    }
    // Reads the line again, since its text may have just been rewritten, and claims what really
    // remains in it.
    for (const auto& rule : rules) {
        const Side side = read_side(line, rule.single);
        if (const auto* m = std::get_if<Many>(&side))
            claimed_[rule.label].insert(m->ids.begin(), m->ids.end());
    }
    for (const auto& p : pending) {
        const Side other = read_side(line, p.other);
        Owner o;
        // Copied, because `type` is a view from the caller while the owner lasts across calls.
        o.type = std::string(type);
        if (const auto* y = std::get_if<std::uint32_t>(&other)) o.members.insert(*y);
        if (const auto* m = std::get_if<Many>(&other))
            o.members.insert(m->ids.begin(), m->ids.end());
        // Tells apply_folds which attribute of the owner's record to extend.
        o.list_index = p.other;
        o.merged_id = *own_id;
        owners_[p.label].insert_or_assign(p.single, std::move(o));
    }
    return line;
}

// Makes one pass over the output and replaces it with a copy in which the owners' lists have
// grown. The warnings name the relationships that were dropped and the additions that could not be
// made.
std::vector<std::string> ParentClaims::apply_folds(std::string& output) {
    std::vector<std::string> warnings;
    for (const auto& [id, count] : unfolded_)
        warnings.push_back("A later model's relationship (merged id #" + std::to_string(id) +
                           ") was not written: an earlier model already wrote one for the same "
                           "merged entity, and it could not take the " +
                           std::to_string(count) +
                           " other object(s) the later one named, so those objects lost that "
                           "relationship.");
    if (folds_.empty()) return warnings;
    // Works on a copy from which each applied entry is erased, so what remains at the end is what
    // failed.
    auto left = folds_;
    std::string out;
    out.reserve(output.size() + 64 * folds_.size());
    std::size_t copied = 0;
    // The offsets and the `record` views point into `output`, so it must stay unchanged until the
    // scan is over; the new text grows in `out`.
    core::parser::EntityScanner scanner(output);
    while (auto e = scanner.next_entity()) {
        const auto fold = left.find(e->id);
        if (fold == left.end()) continue;
        const std::string_view record(output.data() + e->start, e->end - e->start);
        auto grown =
            line_edit::append_to_list_attr(record, fold->second.first, fold->second.second);
        // The record stays as it was and its entry stays in `left`, which leads to a warning
        // below.
        if (!grown) continue;
        // `copied` is the end of the text already taken over. For a first edited record at 100 to
        // 150, this copies 0 to 100, the grown record follows, and copying resumes at 150.
        out.append(output, copied, e->start - copied);
        out += *grown;
        copied = e->end;
        left.erase(fold);
    }
    // Takes over the text behind the last edited record, or the whole output if none was edited.
    out.append(output, copied, std::string::npos);
    output = std::move(out);
    for (const auto& [id, fold] : left)
        warnings.push_back("Could not add " + std::to_string(fold.second.size()) +
                           " object(s) to relationship #" + std::to_string(id) +
                           ", which a later model's duplicate relationship was merged into; those "
                           "objects lost that relationship.");
    return warnings;
}

} // namespace tessik::exporter::merged::single_parents
