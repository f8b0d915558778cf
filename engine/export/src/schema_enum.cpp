/*
 * Replaces enumeration literals that a target schema does not define, one record line at a time,
 * and tallies what became of them. The lookup goes from a type's row to its slots and on to the
 * values each slot allows, all held in static tables. EnumReconciliation edits the record text and
 * counts by outcome and by text; the totals and warnings are computed from those counts.
 * ConversionChecks carries this together with the structural scans made from the source, and its
 * finish consumes the body, so the body's other lines have to be written before that call.
 */
#include "schema_enum.hpp"

#include <algorithm>

#include "schema_convert.hpp"
#include "step_slot.hpp"
#include "step_text.hpp"

namespace tessik::exporter::schema_enum {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string without_blanks(std::string_view text) {
    std::string out;
    for (char c : text)
        if (!is_blank(c)) out.push_back(c);
    return out;
}

// ASCII only and independent of the locale; other bytes pass through unchanged.
char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equals_nocase(std::string_view a, std::string_view b) {
    // The sizes are compared first because this form of std::equal takes no end for the second
    // range and would read past a shorter b.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return upper(x) == upper(y); });
}

// ".NAME." with letters, digits or "_" between the points: the name, upper case.
std::optional<std::string> literal_name(std::string_view value) {
    // The shortest literal is one character between two points: ".A." gives "A", while ".." and
    // "." give nothing.
    if (value.size() < 3 || value.front() != '.' || value.back() != '.') return std::nullopt;
    std::string name;
    for (char c : value.substr(1, value.size() - 2)) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '_';
        if (!ok) return std::nullopt;
        name.push_back(upper(c));
    }
    return name;
}

// Each phrase continues the sentence that EnumReconciliation::warnings builds, right after "were".
std::string_view phrase(Loss loss) {
    switch (loss) {
    case Loss::LabelTaken:
        return "written as .USERDEFINED. but the label slot already held a value, so the member "
               "name was not kept";
    case Loss::NotDefined:
        return "written as .NOTDEFINED.";
    case Loss::Unset:
        return "written as $ (the attribute is optional in the target)";
    case Loss::Kept:
        return "KEPT as written, so the file is not valid against its header; the target schema "
               "offers no value for it";
    }
    return {};
}

} // namespace

// Matches canonical labels exactly. For any other label the span is empty, and apply then hands
// the record back as it came.
std::span<const EnumRow> enum_rows(std::string_view target) {
    if (target == "IFC2X3") return {detail::IFC2X3_ENUM_SLOTS, detail::IFC2X3_ENUM_SLOTS_COUNT};
    if (target == "IFC4") return {detail::IFC4_ENUM_SLOTS, detail::IFC4_ENUM_SLOTS_COUNT};
    if (target == "IFC4X3") return {detail::IFC4X3_ENUM_SLOTS, detail::IFC4X3_ENUM_SLOTS_COUNT};
    return {};
}

std::optional<EnumSlotRow> enum_slots(std::string_view target, std::string_view upper_type) {
    const auto table = enum_rows(target);
    // The binary search needs each table sorted by type in byte order, and upper_type already in
    // upper case. A row added out of order can make its own type, or others, impossible to find.
    const auto it = std::ranges::lower_bound(table, upper_type, {}, &EnumRow::type);
    if (it == table.end() || it->type != upper_type) return std::nullopt;
    // All rows share one slot table, and a row owns a contiguous run of it: first 10 with count 2
    // means slots 10 and 11. The spans point into static tables and own nothing.
    return EnumSlotRow{it->type, it->attribute_count, std::span<const EnumSlot>(detail::SLOTS + it->first, it->count)};
}

std::span<const std::string_view> allowed_values(const EnumSlot& slot) {
    return {detail::VALUES + slot.first, slot.count};
}

std::string EnumReconciliation::apply(std::string record, std::string_view target) {
    if (enum_rows(target).empty()) return record;
    const std::size_t open = record.find('(');
    if (open == std::string::npos) return record;
    const std::size_t close = record.rfind(')');
    if (close == std::string::npos || close < open) return record;
    // The "=" is searched only in front of the first parenthesis, so one inside a string argument
    // cannot be taken for the end of the id.
    const std::size_t eq = std::string_view(record).substr(0, open).find('=');
    if (eq == std::string::npos) return record;
    // For "#7= IfcDoor (" the text between "=" and "(" is " IfcDoor ", which becomes "IFCDOOR" for
    // the table lookup.
    std::string type = without_blanks(std::string_view(record).substr(eq + 1, open - eq - 1));
    for (char& c : type) c = upper(c);
    const auto row = enum_slots(target, type);
    if (!row) return record;
    auto values = step_slot::split_top_level_args(std::string_view(record).substr(open + 1, close - open - 1));
    // The slot positions hold only for the attribute count in the row. A record with more or fewer
    // arguments is returned untouched, because its values could not be matched to the right
    // attributes.
    if (!values || values->size() != row->attribute_count) return record;
    bool changed = false;
    for (const EnumSlot& slot : row->slots) {
        // Values that are not literals, such as $, * or a reference, give no name and are left
        // alone. The name is an owned string, so it outlives the temporary it was read from.
        const auto name = literal_name(without_blanks((*values)[slot.position]));
        if (!name) continue;
        const auto allowed = allowed_values(slot);
        if (std::ranges::any_of(allowed, [&](std::string_view v) { return equals_nocase(v, *name); }))
            continue;
        // This text is also the key of the count, so equal values in the same attribute of the
        // same type add up to one entry whatever the record id.
        std::string text = type + "." + std::string(slot.attribute) + " ." + *name + ".";
        switch (slot.fallback) {
        case Fallback::NotDefined:
            (*values)[slot.position] = ".NOTDEFINED.";
            changed = true;
            // The parameter named record hides the member function, hence the explicit this.
            this->record(Loss::NotDefined, std::move(text));
            break;
        case Fallback::Unset:
            (*values)[slot.position] = "$";
            changed = true;
            this->record(Loss::Unset, std::move(text));
            break;
        case Fallback::Keep:
            // The value stays in place, so changed is not set here, but it still counts as
            // refused.
            this->record(Loss::Kept, std::move(text));
            break;
        case Fallback::UserDefined: {
            (*values)[slot.position] = ".USERDEFINED.";
            changed = true;
            // With a free label slot the member's name moves there in upper case and without its
            // points. Nothing is recorded then, since the name survives. A label that holds
            // anything but $ is never overwritten, and the lost name is recorded instead.
            std::string& label = (*values)[slot.label];
            if (without_blanks(label) == "$")
                label = step_text::quoted(*name);
            else
                this->record(Loss::LabelTaken, std::move(text));
            break;
        }
        }
    }
    // Without a replacement the original text goes back byte for byte instead of being joined
    // again from its arguments.
    if (!changed) return record;
    std::string out = record.substr(0, open + 1);
    for (std::size_t i = 0; i < values->size(); ++i) {
        if (i) out.push_back(',');
        out += (*values)[i];
    }
    // Copies the closing parenthesis and whatever follows it, such as the semicolon.
    out.append(record, close, std::string::npos);
    return out;
}

void EnumReconciliation::record(Loss loss, std::string text) {
    ++counts_[loss][std::move(text)];
}

// Sums every outcome except Kept, which refused counts, so no value is in both totals.
std::uint64_t EnumReconciliation::lost() const {
    std::uint64_t sum = 0;
    for (const auto& [loss, texts] : counts_)
        if (loss != Loss::Kept)
            for (const auto& [text, n] : texts) sum += n;
    return sum;
}

std::uint64_t EnumReconciliation::refused() const {
    std::uint64_t sum = 0;
    if (const auto it = counts_.find(Loss::Kept); it != counts_.end())
        for (const auto& [text, n] : it->second) sum += n;
    return sum;
}

std::vector<std::string> EnumReconciliation::warnings() const {
    std::vector<std::string> out;
    // One warning per outcome, in the order of the Loss enumerators because the map is sorted by
    // them. The number counts occurrences while the list names each text once: one text seen three
    // times and another seen once give 4 and two names.
    for (const auto& [loss, texts] : counts_) {
        std::uint64_t sum = 0;
        std::string list;
        for (const auto& [text, n] : texts) {
            sum += n;
            if (!list.empty()) list += ", ";
            list += text;
        }
        out.push_back(std::to_string(sum) + " enum value(s) the target schema does not define were " +
                      std::string(phrase(loss)) + ": " + list + " (#5365).");
    }
    return out;
}

ConversionChecks ConversionChecks::for_source(std::string_view source, std::string_view source_label,
                                              std::string_view target_label,
                                              const step::StepOptions& options, bool allow_scans,
                                              const step_index::RecordIndex& index,
                                              std::optional<std::uint32_t>& next_free) {
    ConversionChecks checks;
    // The scans read the source text, so they apply only when the output holds all of it without
    // edits. Otherwise the checks come back with their structural state as default-constructed.
    const bool whole_and_unedited = !options.roots && options.attribute_mutations.empty() &&
                                    options.copy_on_write.empty();
    if (!allow_scans || !whole_and_unedited) return checks;
    const std::string_view s = schema_convert::canonical_label(source_label);
    const std::string_view t = schema_convert::canonical_label(target_label);
    // A matching id is not enough: the record must also start where the index places that id. Of
    // two records with the same id, at most one passes.
    const schema_structural_varying::IndexTest indexed = [&](std::uint32_t id, std::size_t start) {
        const auto span = index.span(id);
        return span && span->first == start;
    };
    if (s == "IFC2X3" && t == "IFC4") {
        checks.structural.axes = schema_structural_axes::StructuralAxes::scan(source, index);
        checks.structural.varying =
            schema_structural_varying::StructuralVarying::scan_ifc2x3(source, indexed, next_free);
    } else if (s == "IFC4" && t == "IFC2X3") {
        checks.structural.links = schema_structural_links::StructuralLinks::scan(source, index);
        checks.structural.varying =
            schema_structural_varying::StructuralVarying::scan_ifc4(source, indexed);
    }
    return checks;
}

bool ConversionChecks::drops(std::uint32_t id) const {
    return structural.varying.dropped_configurations.contains(id);
}

std::expected<std::int64_t, IoError> ConversionChecks::finish(schema_ifc2x3_body::Body body) {
    std::int64_t written = 0;
    // The held-back records go in before the body is finished, so a buffering body runs its
    // placement pass over them too.
    for (const auto& [id, text] : structural.varying.pending_records) {
        if (auto w = body.write_all(text); !w) return std::unexpected(w.error());
        if (auto w = body.write_all("\n"); !w) return std::unexpected(w.error());
        ++written;
    }
    auto net = std::move(body).finish();
    // std::move above is only a cast and finish runs on this same object, so its counter can still
    // be read. It is taken before the error check and is therefore set on failure as well.
    placements_left = body.left_invalid();
    if (!net) return std::unexpected(net.error());
    // The net count can be negative: 3 held-back records with 2 added and 4 dropped by the pass
    // give 3 - 2 = 1.
    return written + *net;
}

std::vector<std::string> ConversionChecks::warnings() const {
    std::vector<std::string> out;
    if (ifc4_unset_slots != 0)
        out.push_back(std::to_string(ifc4_unset_slots) +
                      " slot(s) keep $ where IFC4 requires a value and the source offers none (the "
                      "converter does not invent measures, labels, identifiers, references, flags "
                      "or enums); the file is not valid IFC4 (#5202).");
    for (auto& w : enums.warnings()) out.push_back(std::move(w));
    for (auto& w : structural.warnings()) out.push_back(std::move(w));
    return out;
}

} // namespace tessik::exporter::schema_enum
