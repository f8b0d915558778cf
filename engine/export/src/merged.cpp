/*
 * Merges STEP models into one text: a header, the kept records of each model in turn, and the
 * closing lines. The first model is the reference: its project, shared context, spatial lookup and
 * unit scale steer how the later ones are planned. Each model is indexed, planned and written line
 * by line, with its ids shifted past those of the models before it. The GUID tables, parent
 * claims, slot fill and conversion checks live across the whole loop, so model order affects the
 * result. Folds and the IFC2X3 placement pass then work on the joined text.
 */
#include "tessik/export/merged.hpp"

#include <set>

#include "merged/empty.hpp"
#include "merged/guid.hpp"
#include "merged/header.hpp"
#include "merged/line_edit.hpp"
#include "merged/plan.hpp"
#include "merged/single_parents.hpp"
#include "merged/spatial.hpp"
#include "merged/units.hpp"
#include "merged/warnings.hpp"
#include "schema_convert.hpp"
#include "schema_enum.hpp"
#include "schema_ifc2x3_slots.hpp"
#include "schema_style_flatten.hpp"
#include "schema_ifc2x3_placements.hpp"
#include "tessik/core/guid.hpp"
#include "tessik/core/parser/header.hpp"

namespace tessik::exporter::merged {
namespace {

constexpr std::uint32_t MAX_ID = 0xFFFFFFFFu;
constexpr std::string_view CLOSING = "ENDSEC;\nEND-ISO-10303-21;\n";

std::uint32_t add_saturating(std::uint32_t a, std::uint32_t b) {
    // The sum is formed in 64 bits and capped: 0xFFFFFFF0 + 0x20 gives 0xFFFFFFFF instead of
    // wrapping to a low id that another record may hold.
    const std::uint64_t s = std::uint64_t{a} + b;
    return s > MAX_ID ? MAX_ID : static_cast<std::uint32_t>(s);
}

// What the export keeps of the first model while the others are merged into it.
struct Reference {
    std::optional<std::uint32_t> project;
    std::unordered_map<std::string, std::uint32_t> shared_context;
    spatial::SpatialLookup spatial;
};

Reference reference_of(const plan::ModelIndex& index, const plan::IdBits& included) {
    Reference ref;
    for (const auto p : index.projects)
        if (included.contains(p)) {
            ref.project = p;
            break;
        }
    for (const auto& [name, id] : index.first_of_type)
        if (included.contains(id)) ref.shared_context.emplace(name, id);
    std::vector<std::uint32_t> ids;
    ids.reserve(index.order.size());
    for (const auto id : index.order)
        if (included.contains(id)) ids.push_back(id);
    ref.spatial = spatial::SpatialLookup::build(
        ids,
        [&](std::uint32_t id) -> std::optional<std::string> {
            const auto line = index.line_bytes(id);
            if (!line) return std::nullopt;
            return plan::utf8_lossy(*line);
        },
        [&](std::uint32_t id) { return index.type_of(id); });
    return ref;
}

} // namespace

MergedExport export_merged_models(const std::vector<MergedModel>& models,
                                  const MergedOptions& options) {
    MergedExport result;
    MergedStats& stats = result.stats;
    std::string& out = result.output;
    stats.model_count = models.size();
    const std::string schema = header::output_schema(models, options);
    out = header::merged_header(options, schema);
    if (models.empty()) {
        out += CLOSING;
        return result;
    }

    // The extra 32 bytes cover the 26 of CLOSING. The total is an estimate to limit regrowth, not
    // a bound, since rewriting can lengthen lines.
    std::size_t total = out.size() + 32;
    for (const auto& m : models) total += m.source.size();
    out.reserve(total);

    // The first model's index serves its reference data and then its own write.
    std::optional<plan::ModelIndex> first_index = plan::ModelIndex::build(models[0].source);
    Reference ref;
    {
        // No refusal counter is passed because the loop resolves the first model again and counts
        // there.
        const auto included = plan::resolve_included(*first_index, models[0].included, nullptr);
        ref = reference_of(*first_index, included);
    }
    const double reference_scale = units::model_scale(models[0].source);
    // The order matters: the modes need the reference scale, and the drop plan needs both the
    // modes and the first model's spatial lookup.
    const auto modes =
        units::resolve_model_modes(models, reference_scale, options.unit_reconciliation);
    const auto drops = empty::plan_drops(models, options, ref.spatial, modes);
    stats.dropped_container_count = drops ? drops->dropped_count : 0;

    plan::WrittenGuids written_guids;
    guid::GuidSet used_guids;
    guid::GuidMinter minter;
    auto claims = single_parents::ParentClaims::for_schema(schema);
    std::set<std::string> unrepresented;
    std::size_t refused = 0;
    std::uint32_t offset = 0;
    static const guid::GuidSet no_guids;
    schema_ifc2x3::Ifc2x3SlotFill slot_fill;
    schema_enum::ConversionChecks checks;
    const bool ifc2x3_output = schema_convert::canonical_label(schema) == "IFC2X3";

    for (std::size_t k = 0; k < models.size(); ++k) {
        const MergedModel& model = models[k];
        plan::ModelIndex index =
            k == 0 ? std::move(*first_index) : plan::ModelIndex::build(model.source);
        // The first index has been moved out by now; this discards the emptied holder. In later
        // rounds it does nothing.
        first_index.reset();
        const auto included = plan::resolve_included(index, model.included, &refused);

        const std::uint32_t top = included.max();
        // The check precedes any output for this model, so a model is never cut off halfway by it.
        // With offset 4000000000 and top 400000000 the sum passes 4294967295, and the loop ends
        // here, even if a later, smaller model would fit.
        if (std::uint64_t{offset} + top > MAX_ID) {
            stats.warnings.push_back(
                "merged EXPRESS id space would exceed u32::MAX; stopped after " +
                std::to_string(k) + " model(s), " + std::to_string(models.size() - k) +
                " model(s) not merged.");
            // Stopping at k = 2 of 5 models leaves 3 unmerged, the current one included.
            stats.unmerged_model_count = models.size() - k;
            break;
        }
        // If the first model's highest included id is 120, #5 of the second becomes #125. If the
        // second's highest is 80, the third starts from offset 200.
        const std::uint32_t next_offset = offset + top;

        for (const auto id : index.duplicates)
            stats.warnings.push_back(
                "Model " + std::to_string(k) + ": Entity #" + std::to_string(id) +
                " appears more than once in the source; only its last record, the one tessik "
                "reads, was written, and every earlier record with that id was dropped.");

        const auto& mode = modes[k];
        if (mode.federated) ++stats.federated_model_count;
        if (mode.rescale_requested) stats.unit_rescale_required = true;

        const core::IdSet* drop_set = nullptr;
        // The pointer stays null when this model has nothing to drop, which spares its lines the
        // drop decision below.
        if (drops && k < drops->dropped_ids.size() && !drops->dropped_ids[k].empty())
            drop_set = &drops->dropped_ids[k];

        const std::string label = model.id.empty() ? std::to_string(k) : model.id;
        plan::PlanContext context;
        context.label = label;
        context.project = ref.project;
        context.shared_context = &ref.shared_context;
        context.spatial = &ref.spatial;
        // The plan gets pointers to tables that the write loop below fills, so at this point they
        // describe the earlier models only.
        context.written_guids = &written_guids;
        context.used_guids = &used_guids;
        context.minter = &minter;
        context.reference_scale = reference_scale;
        context.merge_sites = options.merge_sites;
        context.merge_buildings = options.merge_buildings;
        context.merge_storeys = options.merge_storeys;
        const auto mp = plan::build_plan(index, k == 0, mode.shares_unit, context);

        // The first owner history of each model stands in for the records IFC2X3 requires one.
        if (ifc2x3_output && !included.empty())
            for (const auto id : index.order) {
                if (index.type_of(id) != "IFCOWNERHISTORY" || !included.contains(id) ||
                    mp.skip.contains(id))
                    continue;
                // The stored id is the one in the output, hence the offset. A model with no usable
                // owner history assigns nothing here.
                slot_fill.owner.owner_history = add_saturating(id, offset);
                break;
            }
        std::string source_schema =
            core::parser::header::declared_schema(model.source).value_or(std::string{});
        // A source that declares no schema is treated as IFC4 for both the conversion and the
        // style step.
        if (source_schema.empty()) source_schema = "IFC4";
        const bool needs_conversion = schema_convert::needs_conversion(source_schema, schema);
        auto style = schema_style::StyleFlatten::for_export(model.source, source_schema, schema);
        // Frames are kept just for grids that pass the inclusion and skip tests, the same ones the
        // line loop applies.
        style.grid_frames.retain(
            [&](std::uint32_t grid) { return included.contains(grid) && !mp.skip.contains(grid); });
        // The first model is never enforced against, and neither is a model that does not share
        // the reference unit.
        const bool enforce = k > 0 && mode.shares_unit;

        if (!included.empty()) {
            const line_edit::DenseRemap remap(mp.remap, index.dense_bound());
            for (const auto id : index.order) {
                if (!included.contains(id) || mp.skip.contains(id)) continue;
                const auto bytes = index.line_bytes(id);
                if (!bytes) continue;
                std::string text;
                if (drop_set) {
                    if (drop_set->contains(id)) continue;
                    text = plan::utf8_lossy(*bytes);
                    // A line that is not itself in the drop set may still be dropped or rewritten
                    // here because of the ids in that set.
                    auto decision = line_edit::decide_line(text, *drop_set);
                    if (decision.kind == line_edit::LineDecision::Drop) continue;
                    if (decision.kind == line_edit::LineDecision::Rewrite)
                        text = std::move(decision.text);
                } else {
                    text = plan::utf8_lossy(*bytes);
                }
                // The style step works with source ids and the source schema, so it has to run
                // before references are shifted and the line is converted.
                if (style.drops(id)) continue;
                auto styled = style.bytes(source_schema, text);
                if (std::holds_alternative<schema_style::Drop>(styled)) continue;
                if (auto* replaced = std::get_if<std::string>(&styled)) text = std::move(*replaced);
                // With offset 0 and no remapping, as can happen for the first model, the
                // references are already right and the text is left alone.
                if (offset != 0 || !mp.remap.empty())
                    text = line_edit::rewrite_refs(text, offset, remap);
                if (const auto g = mp.guid_rewrites.find(id); g != mp.guid_rewrites.end())
                    text = core::guid::replace_rendered_global_id(text, g->second);
                const std::string_view type = index.type_of(id).value_or(std::string_view{});
                if (needs_conversion) {
                    // A record the output schema cannot hold is kept as written and named.
                    auto converted = schema_convert::convert_step_line(text, source_schema, schema,
                                                                       add_saturating(id, offset),
                                                                       slot_fill, &checks);
                    if (converted)
                        text = std::move(*converted);
                    else
                        unrepresented.insert(std::move(converted.error().type_name));
                }
                // The claim sees the line with its final references and schema. A refused line is
                // skipped before its GUID is recorded and before it is counted.
                auto claimed = claims.claim(type, std::move(text), enforce);
                if (!claimed) continue;
                text = std::move(*claimed);

                if (const auto src = mp.global_ids.find(id); src != mp.global_ids.end()) {
                    const std::uint32_t merged_id = add_saturating(id, offset);
                    std::string current;
                    // The GUID in the text comes first because earlier steps may have changed it;
                    // the planned rewrite and then the source value are fallbacks.
                    if (const auto g = core::guid::read_leading_global_id(text))
                        current = *g;
                    else if (const auto r = mp.guid_rewrites.find(id); r != mp.guid_rewrites.end())
                        current = r->second;
                    else
                        current = std::string(src->second);
                    // A GUID already in the output is replaced by a minted one. If model 0 wrote A
                    // and another record arrives with A, that record gets a new value B, and both
                    // end up in used_guids.
                    if (used_guids.contains(current)) {
                        current = minter.mint(current, label, used_guids, no_guids);
                        text = core::guid::replace_rendered_global_id(text, current);
                    }
                    written_guids.insert_or_assign(current,
                                                   plan::WrittenGuid{merged_id, mode.scale});
                    used_guids.insert(current);
                    // The source GUID also leads to this record unless it is already listed. After
                    // a clash over A, the entry for A keeps pointing at the earlier record; after
                    // a planned rewrite of an unseen A, it points at this one.
                    if (!written_guids.contains(src->second))
                        written_guids.emplace(std::string(src->second),
                                              plan::WrittenGuid{merged_id, mode.scale});
                }
                out += text;
                out.push_back('\n');
                ++stats.written;
            }
        }
        // The offset moves on only after the lines are written, since the whole iteration shifts
        // ids by the old value.
        offset = next_offset;
    }

    warnings::push_merge_warnings(stats, refused, unrepresented, schema);
    for (auto& w : slot_fill.warnings()) stats.warnings.push_back(std::move(w));
    // This marks where the placement warning goes later: after the slot fill warnings and ahead of
    // those from the checks and folds. A position is kept because growth of the vector would
    // invalidate an iterator.
    const std::size_t after_slot_fill = stats.warnings.size();
    for (auto& w : checks.warnings()) stats.warnings.push_back(std::move(w));
    for (auto& w : claims.apply_folds(out)) stats.warnings.push_back(std::move(w));
    // IFC2X3 places each object once: the pass runs over the finished data section.
    if (ifc2x3_output) {
        std::uint64_t left = 0;
        if (auto pass = schema_ifc2x3_placements::place_each_object_once(out, &left)) {
            out = std::move(pass->text);
            // The count is capped at the top and floored at zero: 1000 written, 12 added and 5
            // dropped gives 1007.
            const std::uint64_t grown = stats.written > UINT64_MAX - pass->added
                                            ? UINT64_MAX
                                            : stats.written + pass->added;
            stats.written = grown > pass->dropped ? grown - pass->dropped : 0;
        }
        if (auto w = schema_ifc2x3_placements::left_invalid_warning(left))
            stats.warnings.insert(stats.warnings.begin() + static_cast<std::ptrdiff_t>(after_slot_fill),
                                  std::move(*w));
    }
    // The closing lines come last so that the folds and the placement pass see text that ends with
    // the data records.
    out += CLOSING;
    return result;
}

} // namespace tessik::exporter::merged
