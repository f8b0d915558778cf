// The edited export's driver: the phases in their fixed order, then the header, the source
// records (unchanged, rewritten or withheld), the appended records and the trailer.
#include <algorithm>
#include <unordered_set>

#include "schema_convert.hpp"
#include "schema_enum.hpp"
#include "schema_ifc2x3_body.hpp"
#include "schema_ifc2x3_slots.hpp"
#include "schema_style_flatten.hpp"
#include "schema_unrepresented.hpp"
#include "source_header.hpp"
#include "stand_ins.hpp"
#include "step_header.hpp"
#include "step_log/attrs.hpp"
#include "step_log/base.hpp"
#include "step_log/collect.hpp"
#include "step_log/cow.hpp"
#include "step_log/created.hpp"
#include "step_log/generate.hpp"
#include "step_log/georef.hpp"
#include "step_log/overlay.hpp"
#include "step_log/pass.hpp"
#include "step_log/refilter.hpp"
#include "step_log/source.hpp"
#include "tessik/core/parser/header.hpp"
#include "tessik/core/schema_family.hpp"
#include "tessik/export/step_log.hpp"

namespace tessik::exporter::step_log {

namespace schema_body = schema_ifc2x3_body;
namespace schema_checks = schema_enum;

namespace {

// Gives each refusal the same prefix and the InvalidData kind, so a caller can tell a rejected
// request or log from other errors.
IoError invalid(std::string message) {
    return IoError{IoError::Kind::InvalidData, "export_step_with_log: " + std::move(message)};
}

// Ids named by the log's mutations, with repeats folded by the set. Entities listed in
// `new_entities` are not added here; an id gets in only when a mutation names it.
std::unordered_set<std::uint32_t> touched(const MutationLog& log) {
    std::unordered_set<std::uint32_t> out;
    for (const auto& m : log.mutations) out.insert(m.entity_id);
    return out;
}

// Without conversion the source's first identifier is kept exactly as spelled. With conversion, or
// when the header or its first identifier is missing or empty, the target label is used.
// Converting to "IFC4X3" therefore declares "IFC4X3_ADD2", while "IFC4" stays "IFC4".
std::string declared_schema(const std::optional<source_header::SourceHeader>& header, bool convert,
                            std::string_view target) {
    if (header && !header->schema_identifiers.empty() && !header->schema_identifiers[0].empty() &&
        !convert)
        return header->schema_identifiers[0];
    return target == "IFC4X3" ? "IFC4X3_ADD2" : std::string(target);
}

// A label that maps to no known family counts as not IFC2X3, so an unrecognised schema gets
// neither the georeferencing refusal nor the IFC2X3 body mode.
bool is_ifc2x3(std::string_view label) {
    auto family = core::SchemaFamily::from_label(label);
    return family && family->value == core::SchemaFamily::Ifc2x3;
}

// Used where the decision to withhold was taken before the write loop, so that no warning text
// from the filter is at hand any more.
std::string relationship_withheld(std::uint32_t id, std::string_view type) {
    return "Relationship #" + std::to_string(id) + " (" + std::string(type) +
           ") was withheld from the export: it names at least one entity that has no line in "
           "this export, in a slot with no spelling for an omitted reference (a single-valued "
           "attribute, or a set whose every member is omitted). Anything else that relationship "
           "associated is no longer associated in the output.";
}

// Keep or rewrite a line through the refilter; nothing when it is withheld (its warning added).
std::optional<std::string> refiltered(Pass& pass, std::uint32_t id, std::string line,
                                      bool log_deletes, std::string* withheld_warning) {
    const std::string type = pass.type_of(id).value_or(std::string{});
    auto outcome = refilter::filter_source_line(
        line, id, type, pass.schema_family, [&](std::uint32_t x) { return pass.is_omitted(x); },
        log_deletes);
    // A null `withheld_warning` means that the caller reports the loss itself later. The line is
    // gone either way, so a caller has to test the result before using it.
    if (auto* w = std::get_if<refilter::Withheld>(&outcome)) {
        if (withheld_warning) *withheld_warning = std::move(w->warning);
        return std::nullopt;
    }
    if (auto* r = std::get_if<refilter::Rewritten>(&outcome)) {
        if (r->dangling) pass.warnings.push_back(std::move(*r->dangling));
        return std::move(r->line);
    }
    // Withheld and Rewritten have returned by now, so `std::get` finds the Keep alternative. A
    // kept line goes out unchanged but can still carry a warning about a dangling reference.
    if (auto& dangling = std::get<refilter::Keep>(outcome).dangling)
        pass.warnings.push_back(std::move(*dangling));
    return line;
}

} // namespace

std::expected<LogExport, IoError> export_step_with_log(std::string_view bytes,
                                                       const step::StepOptions& options,
                                                       const MutationLog& log) {
    std::string out;
    out.reserve(bytes.size());
    if (options.roots)
        return std::unexpected(invalid("`included` is not supported with a mutation log"));
    // Edits have a single way in, the log. Any one of these vectors being non-empty stops the
    // export, which is better than leaving the caller to think those edits were applied.
    if (!options.attribute_mutations.empty() || !options.property_mutations.empty() ||
        !options.copy_on_write.empty())
        return std::unexpected(invalid("pass edits in the log, not in StepOptions' "
                                       "attribute/property/copy-on-write vectors"));

    const Source source = Source::index(bytes);
    // New ids come from two places, the entity list and the CreateEntity mutations, and both are
    // checked against the source. An id already used there would put two records with the same
    // number into one file. This runs before the replay, so a log meant for another file fails
    // early.
    std::vector<std::uint32_t> created_ids;
    for (const auto& e : log.new_entities) created_ids.push_back(e.express_id);
    for (const auto& m : log.mutations)
        if (m.kind == MutationKind::CreateEntity) created_ids.push_back(m.entity_id);
    for (std::uint32_t id : created_ids) {
        if (source.span(id)) {
            const auto text = std::to_string(id);
            return std::unexpected(invalid("created entity #" + text + " reuses source id #" +
                                           text + ": the log was not written against this file"));
        }
    }

    const std::string family(attrs::schema_family(bytes));
    const auto declared = core::parser::header::declared_schema(bytes);
    // A file that declares no schema, or an empty one, is treated as IFC4. Without a requested
    // schema the target equals this label, and `convert` stays false.
    const std::string source_label = declared && !declared->empty() ? *declared : "IFC4";
    const std::string target_label = options.schema ? *options.schema : source_label;
    const bool convert =
        options.schema && schema_convert::needs_conversion(source_label, target_label);

    // The target decides, not the source: an IFC4 file exported to IFC2X3 is refused too, while an
    // IFC2X3 file exported to IFC4 passes. An edit map that is present but empty asks for nothing
    // and is let through.
    if (is_ifc2x3(target_label) && log.georef_mutations &&
        ((log.georef_mutations->projected_crs && !log.georef_mutations->projected_crs->empty()) ||
         (log.georef_mutations->map_conversion && !log.georef_mutations->map_conversion->empty())))
        return std::unexpected(invalid("Georeferencing creation and editing requires IFC4 or "
                                       "newer. IFC2X3 does not support IfcProjectedCRS or "
                                       "IfcMapConversion."));

    // The base sets are built from the source before the replay, which reads them to turn the log
    // into an overlay. The overlay is then moved into the pass, so later phases must read
    // `pass.overlay` and not the local variable.
    BaseSets base(source, touched(log));
    auto overlay = replay(log.mutations, log.new_entities, base);
    if (!overlay) return std::unexpected(invalid(overlay.error()));
    Pass pass(source, family, std::move(*overlay));
    for (std::uint32_t id : source.repeated_ids())
        pass.warnings.push_back("Entity #" + std::to_string(id) +
                                " appears more than once in the source; only its last record, "
                                "the one tessik reads, was written, and every earlier record with "
                                "that id was dropped.");

    Collected collected = collect::collect(pass, base);
    const auto header = source_header::parse_source_header(bytes);
    if (log.georef_mutations) {
        // Receives the same label that the header will declare, so the georeferencing records and
        // the header agree on the schema. It runs before the touched lines are rewritten, and a
        // failure here ends the export.
        auto applied = georef::apply(pass, *log.georef_mutations,
                                     declared_schema(header, convert, target_label));
        if (!applied) return std::unexpected(invalid(applied.error().message));
    }
    collect::retain_shared_atoms(pass);

    // The touched records, rewritten before anything is written.
    const bool log_deletes = !pass.overlay.deleted_entities.empty();
    // One id can have attribute edits, positional edits and a retype at once. Sorting brings its
    // repeats together, because `std::unique` only removes neighbours: 7, 3, 7, 3 becomes 3, 3, 7,
    // 7 and then 3, 7. Each record is thus rewritten once, in ascending id order.
    std::vector<std::uint32_t> touched_ids;
    for (const auto& [id, edits] : pass.queued_attributes) touched_ids.push_back(id);
    for (const auto& [id, edits] : pass.overlay.positional) touched_ids.push_back(id);
    for (std::uint32_t id : pass.overlay.retype_order) touched_ids.push_back(id);
    std::ranges::sort(touched_ids);
    touched_ids.erase(std::unique(touched_ids.begin(), touched_ids.end()), touched_ids.end());
    for (std::uint32_t id : touched_ids) {
        // These ids have no source line to edit here: they are withheld, deleted, replaced by an
        // entry in `rewritten_type_records`, or created and therefore written by the created
        // phase.
        if (pass.withheld.contains(id) || pass.rewritten_types.contains(id) ||
            pass.is_deleted(id) || pass.is_created(id))
            continue;
        auto line = source.line(id);
        if (!line) continue;
        auto mutated = pass.mutate_line(id, line->view());
        if (!mutated) return std::unexpected(invalid(mutated.error().message));
        auto& [text, delivery] = *mutated;
        // Detaching works on the mutated text, and the filter then works on the detached text, so
        // references brought in by an edit are filtered as well. An id that cannot be detached
        // joins `withheld`, which makes the write loop skip it.
        auto detached = cow::detach(pass, id, std::move(text));
        if (!detached) {
            pass.withheld.insert(id);
            continue;
        }
        auto kept = refiltered(pass, id, std::move(*detached), log_deletes, nullptr);
        if (!kept) {
            // An entry without a line means "edited, then withheld", unlike no entry at all, which
            // means "not touched". The write loop turns it into a warning at the record's place in
            // source order, which is why no warning is requested from the filter above.
            pass.deliveries[id] = DeliveredLine{std::nullopt, delivery};
            continue;
        }
        // Reached only by lines that survived the filter, so a withheld record is not nominated
        // here as modified.
        if (delivery.retyped) pass.ledger.nominate(ledger::Kind::EntityType, id);
        if (delivery.positional) pass.ledger.nominate(ledger::Kind::PositionalAttributes, id);
        pass.nominees.nominate_delivered(pass.ledger, id, delivery);
        pass.deliveries[id] = DeliveredLine{std::move(*kept), delivery};
    }

    // Consumes what `collect` gathered at the start, so `collected` must not be read after this
    // call.
    if (auto generated = generate::generate(pass, std::move(collected)); !generated)
        return std::unexpected(invalid(generated.error().message));
    if (auto created = created::write_created(pass); !created)
        return std::unexpected(invalid(created.error().message));

    // Nothing is written yet: make room once for the source, the appended records and the
    // header's extra entry, so the buffer never doubles past the file size.
    std::size_t appended = 0;
    // The extra byte for each record is its newline: texts of 40 and 60 bytes add 102. The total
    // only sizes the buffer, so lines that grow in conversion still fit by reallocation.
    for (const auto* list : {&pass.generated, &pass.rewritten_type_records, &pass.georef_records,
                             &pass.created_records})
        for (const auto& [id, text] : *list) appended += text.size() + 1;
    out.reserve(bytes.size() + appended + 4096);
    // The header comes first in the output but states this count, so the phases that change the
    // ledger or add records have to be finished before this point.
    const std::uint64_t modifications = pass.ledger.modified_count() + pass.records_added;
    step_header::write_header_inner(out, step_header::header_texts(options),
                                    header ? &*header : nullptr,
                                    declared_schema(header, convert, target_label), modifications);

    schema_body::Body body(out, is_ifc2x3(target_label));
    // `slot_fill`, `checks` and `style` live through the whole body. Each converted line goes
    // through the same objects, and their counts and warnings are read once the last record is
    // out.
    schema_ifc2x3::Ifc2x3SlotFill slot_fill;
    slot_fill.owner.owner_history = pass.fallback_owner_history();
    schema_checks::ConversionChecks checks;
    auto style = schema_style::StyleFlatten::for_export(bytes, source_label, target_label);
    // Forgets frames whose record is withheld or deleted, so the style step does not work from a
    // record that will be absent from the output.
    style.grid_frames.retain(
        [&](std::uint32_t id) { return !pass.withheld.contains(id) && !pass.is_deleted(id); });

    LogExportStats stats;
    // Returns 1 for a line written and 0 for one the style step absorbed, so callers can add the
    // result to the record count. Styling comes before schema conversion and still sees the source
    // schema's form of the record. Without conversion the text goes to the body as it is.
    auto write_line = [&](std::uint32_t id, std::string text) -> std::expected<int, IoError> {
        if (convert) {
            auto styled = style.line(source_label, std::move(text));
            if (!styled) return 0;
            auto converted = schema_convert::convert_step_line(*styled, source_label, target_label,
                                                               id, slot_fill, &checks);
            if (!converted)
                return std::unexpected(schema_unrepresented::to_io_error(converted.error()));
            text = std::move(*converted);
        }
        if (auto w = body.write_all(text); !w) return std::unexpected(w.error());
        if (auto w = body.write_all("\n"); !w) return std::unexpected(w.error());
        return 1;
    };

    // A relationship left without objects by deletions is reported like one the filter withholds.
    std::unordered_set<std::uint32_t> reported(pass.withheld_for_deletions.begin(),
                                               pass.withheld_for_deletions.end());
    for (std::uint32_t id : source.ids()) {
        // A relationship that the log itself deleted gets no warning, since its absence was asked
        // for. The test on `withheld` leaves out ids that are no longer held back.
        if (reported.contains(id) && pass.withheld.contains(id) && !pass.is_deleted(id))
            pass.warnings.push_back(
                relationship_withheld(id, pass.type_of(id).value_or(std::string{})));
        if (pass.withheld.contains(id) || pass.rewritten_types.contains(id) ||
            pass.is_deleted(id) || style.drops(id) || checks.drops(id))
            continue;
        int written = 0;
        // Touched records have their final text ready. The others are detached and filtered only
        // now, one at a time, so their text need not be held in memory for the whole file.
        if (auto d = pass.deliveries.find(id); d != pass.deliveries.end()) {
            if (!d->second.line) {
                pass.warnings.push_back(
                    relationship_withheld(id, pass.type_of(id).value_or(std::string{})));
                continue;
            }
            auto w = write_line(id, *d->second.line);
            if (!w) return std::unexpected(w.error());
            written = *w;
        } else {
            auto line = source.line(id);
            if (!line) continue;
            auto detached = cow::detach(pass, id, std::string(line->view()));
            // No text to write and no warning from this branch; the record is simply passed over
            // and not counted.
            if (!detached) continue;
            std::string warning;
            auto kept = refiltered(pass, id, std::move(*detached), log_deletes, &warning);
            if (!kept) {
                pass.warnings.push_back(std::move(warning));
                continue;
            }
            auto w = write_line(id, std::move(*kept));
            if (!w) return std::unexpected(w.error());
            written = *w;
        }
        stats.records_written += static_cast<std::uint64_t>(written);
    }
    // Appended records follow the source records in this fixed order of lists. Their texts go
    // straight to `write_line`, without the detach and filter steps that source lines pass through
    // here.
    for (const auto* list : {&pass.generated, &pass.rewritten_type_records, &pass.georef_records,
                             &pass.created_records}) {
        for (const auto& [id, text] : *list) {
            if (style.drops(id)) continue;
            auto w = write_line(id, text);
            if (!w) return std::unexpected(w.error());
            stats.records_written += static_cast<std::uint64_t>(*w);
        }
    }
    // Must come before the trailer, because it works on the body that the trailer closes, and it
    // can change how many records there are.
    auto change = checks.finish(body);
    if (!change) return std::unexpected(change.error());
    // Guards the unsigned count. With 5 records written, a change of -2 gives 3, while -7 would
    // wrap to a huge number and is therefore not applied.
    if (*change < 0 ? static_cast<std::uint64_t>(-*change) <= stats.records_written : true)
        stats.records_written =
            static_cast<std::uint64_t>(static_cast<std::int64_t>(stats.records_written) + *change);
    out += "ENDSEC;\nEND-ISO-10303-21;\n";

    stats.warnings = std::move(pass.warnings);
    for (auto& w : slot_fill.warnings()) stats.warnings.push_back(std::move(w));
    for (auto& w : checks.warnings()) stats.warnings.push_back(std::move(w));
    // Counts after the three warning lists are joined, so a marker from any of them is found. A
    // warning adds one however often the marker occurs in it.
    for (const auto& w : stats.warnings)
        if (w.find(attrs::kNotANumberMarker) != std::string::npos) ++stats.non_numeric_reals;
    stats.source_records = source.ids().size();
    stats.records_added = pass.records_added;
    stats.entities_modified = pass.ledger.modified_count();
    stats.missing_owner_histories = slot_fill.owner.unset_owner_histories;
    stats.ifc2x3_required_gaps = slot_fill.unfilled_slots;
    stats.ifc4_required_gaps = checks.ifc4_unset_slots;
    stats.enum_values_lost = checks.enums.lost();
    stats.enum_values_refused = checks.enums.refused();
    stats.values_without_a_name = checks.dropped_values;
    stats.repeated_records = source.repeated_ids().size();
    return LogExport{std::move(out), std::move(stats)};
}

} // namespace tessik::exporter::step_log
