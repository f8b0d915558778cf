/*
 * Writes a new STEP file from a source text, whole or cut down to what given roots reach, with
 * edits, new property sets and schema conversion applied. emit runs in a fixed order: index, kept
 * ids, conversion state, edits, header, source records, copies, property sets, trailer and counts.
 * next_free is handed in turn to the conversion checks, the copy-on-write step and the
 * property-set loop, which keeps their new ids apart. The two export functions wrap emit and own
 * the output string.
 */
#include "step.hpp"

#include <limits>

#include "source_header.hpp"
#include "schema_convert.hpp"
#include "schema_enum.hpp"
#include "schema_style_flatten.hpp"
#include "schema_ifc2x3_body.hpp"
#include "schema_ifc2x3_placements.hpp"
#include "schema_ifc2x3_slots.hpp"
#include "step_cow.hpp"
#include "step_header.hpp"
#include "step_index.hpp"
#include "step_slot.hpp"
#include "step_text.hpp"
#include "tessik/core/guid.hpp"
#include "tessik/core/parser/header.hpp"
#include "tessik/core/schema_family.hpp"

namespace tessik::exporter::step {

namespace {

// Folds ASCII letters only, by the fixed distance of 32 ('a' is 97, 'A' is 65); other bytes must
// match exactly.
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        char x = a[k], y = b[k];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// Every id the roots reach through references, the roots themselves included.
core::IdSet closure(std::string_view source, const step_index::RecordIndex& index,
                    const std::vector<std::uint32_t>& roots, std::uint64_t& oversized) {
    // An explicit work list replaces recursion, so a long chain of references cannot exhaust the
    // call stack.
    core::IdSet keep;
    std::vector<std::uint32_t> work(roots.begin(), roots.end());
    while (!work.empty()) {
        const std::uint32_t id = work.back();
        work.pop_back();
        // An id can be queued twice before its turn comes. Scanning it only on first insertion
        // ends reference cycles and keeps its oversized references from being counted again.
        if (!keep.insert(id).second) continue;
        auto text = index.record(source, id);
        // An id without a record stays in the set, though there is nothing to follow from it.
        if (!text) continue;
        for (const auto& span : step_text::ref_spans(*text)) {
            if (!span.id) {
                ++oversized;
                continue;
            }
            if (!keep.contains(*span.id)) work.push_back(*span.id);
        }
    }
    return keep;
}

// Ids for new records, handed out consecutively; none once the last u32 id has been given.
std::optional<std::uint32_t> after(std::uint32_t id) {
    // Adding one to the largest id would wrap to 0, so running out is reported as an empty value.
    if (id == std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return id + 1;
}

} // namespace

PropertyGroups group_property_mutations(const std::vector<PropMutation>& mutations,
                                        const core::IdSet& keep) {
    PropertyGroups out;
    if (mutations.empty()) return out;
    // An empty set means that nothing is written, so no mutation has an entity to attach to.
    if (keep.empty()) {
        out.skipped = mutations.size();
        return out;
    }
    for (const PropMutation& m : mutations) {
        if (!keep.contains(m.entity) || !step_slot::is_acceptable_edit_value(m.value)) {
            ++out.skipped;
            continue;
        }
        // Groups keep the order of first appearance, and so do the properties within them.
        // Mutations for (5, A), (5, B) and (5, A) give two groups: A with two properties, then B
        // with one. A property name given twice is kept twice.
        PropertyGroup* group = nullptr;
        for (PropertyGroup& g : out.groups)
            if (g.entity == m.entity && g.pset == m.pset) {
                group = &g;
                break;
            }
        if (!group) {
            out.groups.push_back(PropertyGroup{m.entity, m.pset, {}});
            // This pointer is used before the next push_back, which could move the groups.
            group = &out.groups.back();
        }
        group->properties.emplace_back(m.property, m.value);
    }
    return out;
}

std::expected<StepDiagnostics, IoError> emit(std::string_view source, const StepOptions& options,
                                             std::string& out) {
    StepExportStats stats;

    // One scan: the index, and the owner histories whose record is the one kept for its id.
    std::vector<std::pair<std::uint32_t, std::size_t>> owner_histories;
    const auto index = step_index::RecordIndex::build(
        source, [&](std::string_view type, std::uint32_t id, std::size_t start) {
            if (equals_ascii_nocase(type, "IFCOWNERHISTORY"))
                owner_histories.emplace_back(id, start);
        });
    stats.duplicate_ids = index.duplicates.size();
    stats.records_in_source = index.order.size();
    std::vector<std::uint32_t> owner_history_ids;
    for (const auto& [id, start] : owner_histories)
        if (auto span = index.span(id); span && span->first == start)
            owner_history_ids.push_back(id);

    // What is written. The whole model needs no set unless an edit asks about membership.
    const bool keep_all = !options.roots.has_value();
    // Can stay empty on a whole-model export, where that does not mean that nothing is kept.
    // Membership in this function is therefore asked through kept, while the helpers that take the
    // set itself need it filled, which the edits test below sees to.
    core::IdSet keep;
    const bool edits = !options.attribute_mutations.empty() || !options.copy_on_write.empty() ||
                       !options.property_mutations.empty();
    if (!keep_all)
        keep = closure(source, index, *options.roots, stats.oversized_references);
    else if (edits || !owner_history_ids.empty())
        keep.insert(index.order.begin(), index.order.end());
    auto kept = [&](std::uint32_t id) { return keep_all || keep.contains(id); };

    // Schemas.
    const auto header = source_header::parse_source_header(source);
    const auto declared = core::parser::header::declared_schema(source);
    // A source that declares no schema, or an empty one, is read as IFC4. Without a requested
    // schema the target equals the source and nothing is converted.
    const std::string source_label = declared && !declared->empty() ? *declared : "IFC4";
    const std::string target_label = options.schema ? *options.schema : source_label;
    const bool convert =
        options.schema && schema_convert::needs_conversion(source_label, target_label);

    // Per-export conversion state.
    auto style = schema_style::StyleFlatten::for_export(source, source_label, target_label);
    schema_ifc2x3::Ifc2x3SlotFill slot_fill;
    // The first owner history that is actually written is the one offered for filling slots; one
    // outside the kept set would leave references to a record that is not in the output.
    for (std::uint32_t id : owner_history_ids)
        if (kept(id)) {
            slot_fill.owner.owner_history = id;
            break;
        }
    // Numbering starts above the highest id of the index: with a maximum of 41 the first new
    // record is #42.
    std::optional<std::uint32_t> next_free = after(index.max_id);
    auto checks = convert ? schema_enum::ConversionChecks::for_source(source, source_label,
                                                                      target_label, options, true,
                                                                      index, next_free)
                          : schema_enum::ConversionChecks{};
    const auto family = core::SchemaFamily::from_label(target_label);
    const bool to_ifc2x3 = family && family->value == core::SchemaFamily::Ifc2x3;

    // Edits. A mutation of a record that is not written would vanish unnoticed: count it.
    step_cow::AttributeEditTable edit_table;
    for (const AttributeMutation& m : options.attribute_mutations) {
        // On a whole-model export kept accepts any id, so the lookup in the index is what catches
        // an id without a record.
        if (!step_slot::is_acceptable_edit_value(m.value) || !index.span(m.entity) ||
            !kept(m.entity)) {
            ++stats.attribute_edits_failed;
            continue;
        }
        // A later edit of the same attribute replaces the earlier one and is not counted as
        // failed.
        edit_table[m.entity][m.attribute] = m.value;
    }
    // Needs the finished edit table, because a redirected owner slot builds on the edited value,
    // and takes its new ids from next_free.
    auto cow = step_cow::resolve(options.copy_on_write, source, index, keep, edit_table, next_free);
    stats.copy_on_write_skipped = cow.skipped;
    // The style state has to learn of copies and edits before the first line is written, since the
    // loops below ask it which records to drop.
    style.note_edits(source, cow.copies, edit_table);
    style.grid_frames.retain([&](std::uint32_t id) { return kept(id); });

    // Header.
    std::string schema_name;
    // Without conversion the source's own identifier is repeated as it stands; otherwise the label
    // is written, with IFC4X3 spelled IFC4X3_ADD2.
    if (header && !header->schema_identifiers.empty() && !header->schema_identifiers[0].empty() &&
        !convert)
        schema_name = header->schema_identifiers[0];
    else
        schema_name = target_label == "IFC4X3" ? "IFC4X3_ADD2" : target_label;
    // Goes directly into the output, so it must come before any record is written through the
    // body.
    step_header::write_header_inner(out, step_header::header_texts(options),
                                    header ? &*header : nullptr, schema_name, 0);

    // Source records in file order.
    schema_ifc2x3_body::Body body(out, to_ifc2x3);
    if (keep_all) body.reserve(source.size());
    // Order matters: the style step rewrites the line in the source schema, then the conversion
    // takes the result to the target. An empty style result means the record is left out and not
    // counted. A record that cannot be converted ends the whole export with an error.
    auto write_line = [&](std::uint32_t id, std::string text) -> std::expected<void, IoError> {
        auto styled = style.line(source_label, std::move(text));
        if (!styled) return {};
        if (convert) {
            auto converted = schema_convert::convert_step_line(*styled, source_label, target_label,
                                                               id, slot_fill, &checks);
            if (!converted)
                return std::unexpected(schema_unrepresented::to_io_error(converted.error()));
            *styled = std::move(*converted);
        }
        if (auto w = body.write_all(*styled); !w) return w;
        if (auto w = body.write_all("\n"); !w) return w;
        ++stats.records_written;
        return {};
    };
    // One attribute edit or redirected owner anywhere sends all records down the slower path
    // below, which looks up edits for each id.
    const bool plain_copy = !convert && edit_table.empty() && cow.owner_edits.empty();
    for (std::uint32_t id : index.order) {
        if (!kept(id) || style.drops(id) || checks.drops(id)) continue;
        // The ids come from the index's own order, so the span is read without a check.
        const auto [start, end] = *index.span(id);
        const std::string_view raw = source.substr(start, end - start);
        if (plain_copy && !style.active()) {
            // The usual case: valid bytes go straight into the output, without a copy.
            if (step_text::is_valid_utf8(raw)) {
                if (auto w = body.write_all(raw); !w) return std::unexpected(w.error());
                if (auto w = body.write_all("\n"); !w) return std::unexpected(w.error());
                ++stats.records_written;
                continue;
            }
            // Bytes that are not valid UTF-8 are repaired first, so the output stays valid text.
            if (auto w = write_line(id, step_text::utf8_lossy(raw)); !w)
                return std::unexpected(w.error());
            continue;
        }
        std::string text = step_text::utf8_lossy(raw);
        const auto own = edit_table.find(id);
        const auto redirect = cow.owner_edits.find(id);
        // The record's own edits and its redirected slots are merged and applied in one pass;
        // either may be absent. Edits that cannot be applied are added to the failure count.
        if (auto merged = step_text::merge_edits(
                own == edit_table.end() ? nullptr : &own->second,
                redirect == cow.owner_edits.end() ? nullptr : &redirect->second))
            text = step_text::apply_attr_mutations_counted(text, *merged,
                                                           stats.attribute_edits_failed);
        if (auto w = write_line(id, std::move(text)); !w) return std::unexpected(w.error());
    }

    // Copies made for copy-on-write edits.
    for (const step_cow::Copy& copy : cow.copies) {
        if (style.drops(copy.new_id)) continue;
        auto raw = index.record(source, copy.source_id);
        if (!raw) continue;
        // A copy starts from the source record with that record's attribute edits, and its own
        // edits win: with attribute 2 set to A by the first and B by the second, the copy carries
        // B.
        step_text::EditMap copy_edits;
        if (auto own = edit_table.find(copy.source_id); own != edit_table.end())
            copy_edits = own->second;
        for (const auto& [k, v] : copy.edits) copy_edits[k] = v;
        std::string text = step_text::apply_attr_mutations_counted(
            step_text::utf8_lossy(*raw), copy_edits, stats.attribute_edits_failed);
        // Without the new number the file would hold two records with the same id.
        text = step_text::renumber(text, copy.new_id);
        if (auto w = write_line(copy.new_id, std::move(text)); !w)
            return std::unexpected(w.error());
    }

    // New property sets. A mutation of an id without a record would relate a set to nothing.
    std::vector<PropMutation> with_record;
    std::uint64_t no_record = 0;
    for (const PropMutation& m : options.property_mutations) {
        if (index.span(m.entity))
            with_record.push_back(m);
        else
            ++no_record;
    }
    auto groups = group_property_mutations(with_record, keep);
    stats.property_edits_skipped = groups.skipped + no_record;
    // These lines are already composed for the target, so they bypass write_line; only the IFC2X3
    // slot filling is applied to them.
    auto synthesized = [&](const std::string& text) -> std::expected<void, IoError> {
        std::string filled = to_ifc2x3 ? slot_fill.apply(text) : text;
        if (auto w = body.write_all(filled); !w) return w;
        return body.write_all("\n");
    };
    for (const PropertyGroup& g : groups.groups) {
        const std::uint64_t n = g.properties.size();
        // A group needs n + 2 consecutive ids, the last being next_free + n + 1. The sum is taken
        // in 64 bits so that it cannot wrap, and a group that does not fit is skipped whole, each
        // of its properties counted.
        if (!next_free ||
            std::uint64_t{*next_free} + n + 1 > std::numeric_limits<std::uint32_t>::max()) {
            stats.property_edits_skipped += n;
            continue;
        }
        // With next_free at 100 and three properties, the values take 100 to 102, the set 103 and
        // the relation 104, and next_free becomes 105.
        const std::uint32_t first = *next_free;
        const auto set_id = static_cast<std::uint32_t>(first + n);
        const auto rel_id = set_id + 1;
        next_free = after(rel_id);
        std::string refs;
        for (std::uint64_t k = 0; k < n; ++k) {
            const auto id = static_cast<std::uint32_t>(first + k);
            const auto& [name, value] = g.properties[k];
            // The name is quoted here but the value is written as it stands;
            // group_property_mutations has already turned away values that are not acceptable.
            if (auto w = synthesized("#" + std::to_string(id) + "=IFCPROPERTYSINGLEVALUE(" +
                                     step_text::quoted(name) + ",$," + value + ",$);");
                !w)
                return std::unexpected(w.error());
            if (k) refs += ',';
            refs += "#" + std::to_string(id);
        }
        if (auto w = synthesized("#" + std::to_string(set_id) + "=IFCPROPERTYSET('" +
                                 core::guid::placeholder(set_id) + "',$," +
                                 step_text::quoted(g.pset) + ",$,(" + refs + "));");
            !w)
            return std::unexpected(w.error());
        if (auto w = synthesized("#" + std::to_string(rel_id) + "=IFCRELDEFINESBYPROPERTIES('" +
                                 core::guid::placeholder(rel_id) + "',$,$,$,(#" +
                                 std::to_string(g.entity) + "),#" + std::to_string(set_id) + ");");
            !w)
            return std::unexpected(w.error());
        // The n values plus the set and its relation.
        stats.records_written += n + 2;
    }

    // What the conversion held back, then the trailer.
    auto change = checks.finish(std::move(body));
    if (!change) return std::unexpected(change.error());
    // The change can be negative, hence the signed sum: 10 records written and a change of -2 give
    // 8.
    const auto sum = static_cast<std::int64_t>(stats.records_written) + *change;
    if (sum >= 0) stats.records_written = static_cast<std::uint64_t>(sum);
    out += "ENDSEC;\nEND-ISO-10303-21;\n";

    // Counts of the conversion state.
    stats.owner_history_unset = slot_fill.owner.unset_owner_histories;
    stats.required_slots_unset = slot_fill.unfilled_slots;
    stats.ifc4_unset_slots = checks.ifc4_unset_slots;
    stats.dropped_values = checks.dropped_values;
    stats.enum_values_lost = checks.enums.lost();
    stats.enum_values_refused = checks.enums.refused();
    std::vector<std::string> warnings = slot_fill.warnings();
    if (auto w = schema_ifc2x3_placements::left_invalid_warning(checks.placements_left))
        warnings.push_back(std::move(*w));
    for (auto& w : checks.warnings()) warnings.push_back(std::move(w));
    // The output field is left empty here; export_step_with_diagnostics moves the finished text
    // into it.
    return StepDiagnostics{{}, stats, std::move(warnings)};
}

std::expected<StepDiagnostics, IoError> export_step_with_diagnostics(std::string_view source,
                                                                     const StepOptions& options) {
    std::string out;
    // A whole-model export comes out about as long as its source, so reserving that much avoids
    // repeated growth. With roots the result may be far smaller.
    if (!options.roots) out.reserve(source.size() + 1024);
    auto result = emit(source, options, out);
    // Whatever was written before the failure is discarded with the local string.
    if (!result) return std::unexpected(result.error());
    result->output = std::move(out);
    return result;
}

// Same export, but the warnings are dropped.
std::expected<StepExport, IoError> export_step_with_stats(std::string_view source,
                                                          const StepOptions& options) {
    auto result = export_step_with_diagnostics(source, options);
    if (!result) return std::unexpected(result.error());
    return StepExport{std::move(result->output), result->stats};
}

} // namespace tessik::exporter::step
