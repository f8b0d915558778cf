#include "prepared_run.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <string>

#include "color_layer.hpp"
#include "element_color.hpp"
#include "georeferencing.hpp"
#include "opening_filter.hpp"
#include "property_sets.hpp"
#include "tessik/core/error.hpp"
#include "tessik/core/heap.hpp"
#include "tessik/core/parser/scan_report.hpp"
#include "tessik/core/schema_family.hpp"
#include "tessik/core/worker_pool.hpp"
#include "tessik/processing/log.hpp"
#include "type_admission.hpp"

#include <fmt/format.h>

namespace tessik::processing {

namespace {

// The products among the records the scan dropped, read from the "#id=KEYWORD" each begins with.
std::vector<UnmeshedProduct> dropped_products(std::string_view bytes,
                                              std::span<const std::size_t> starts) {
    std::vector<UnmeshedProduct> out;
    for (const std::size_t start : starts) {
        std::size_t i = start + 1;
        std::uint64_t id = 0;
        const std::size_t digits_from = i;
        while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9' && id <= 0xFFFFFFFFull)
            id = id * 10 + static_cast<unsigned>(bytes[i++] - '0');
        if (start >= bytes.size() || bytes[start] != '#' || i == digits_from || id == 0 ||
            id > 0xFFFFFFFFull)
            continue;
        while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t')) ++i;
        if (i >= bytes.size() || bytes[i] != '=') continue;
        ++i;
        while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t')) ++i;
        const std::size_t keyword_from = i;
        while (i < bytes.size() &&
               (std::isalnum(static_cast<unsigned char>(bytes[i])) != 0 || bytes[i] == '_'))
            ++i;
        const auto type =
            type_admission::product_type_of(bytes.substr(keyword_from, i - keyword_from));
        if (!type) continue;
        out.push_back({static_cast<std::uint32_t>(id), std::string(type->name()), std::nullopt,
                       std::nullopt,
                       std::string(core::parser::malformed_records::MALFORMED_RECORDS_MESSAGE)});
    }
    return out;
}

using Clock = PreparedRun::Clock;

std::uint64_t ms_since(Clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

std::string_view schema_name(std::optional<core::SchemaFamily> family) {
    if (!family) return "IFC4";
    switch (family->value) {
    case core::SchemaFamily::Ifc2x3:
        return "IFC2X3";
    case core::SchemaFamily::Ifc4x3:
        return "IFC4X3";
    case core::SchemaFamily::Ifc5:
        return "IFC5";
    default:
        return "IFC4";
    }
}

constexpr std::string_view TARGET = "tessik_processing::processor";

template <class T>
std::string text(const T& value) {
    return fmt::format("{}", value);
}

// The decoded records a run's own decoder keeps before it starts over: the prepass reads each
// relation once and the resolver remembers every answer, so they are seldom read again, and kept
// they grew to a good part of a run's peak.
constexpr std::size_t RUN_DECODER_CACHE_ENTITIES = 4096;

} // namespace

void PreparedRun::fill_model_metadata(ModelMetadata& out) const {
    if (!length_refused) out.length_unit_scale = units.length_scale;
    out.refused_length_unit = units.refused_length_factor;
    out.entity_count = scan.entity_count;
    out.frame = frame;
    out.has_rtc_offset = frame.kind() != 2;
    out.rtc_offset = context->rtc_offset;
}

std::unique_ptr<PreparedRun> prepare_run(std::string_view bytes, const ProcessingRequest& request,
                                         ProcessingSink& sink, Clock::time_point started) {
    auto prepared = std::make_unique<PreparedRun>(bytes);
    PreparedRun& run = *prepared;
    const std::uint64_t length = bytes.size();

    // Scan: the index is built inline unless the request brings one.
    const auto scan_start = Clock::now();
    log::Span scan_span(log::Level::Info, TARGET, "scan_prepass");
    const bool prebuilt = request.index != nullptr;
    if (!prebuilt)
        log::event(log::Level::Debug, TARGET, "Entity index will be built inline during the scan",
                   {});
    std::optional<IndexBuilder> builder;
    if (!prebuilt) builder.emplace(IndexBuilder::for_length(length));
    run.decoder.emplace((prebuilt ? core::EntityDecoder::with_arc_index(bytes, request.index)
                                  : core::EntityDecoder(bytes))
                            .with_strict_reals()
                            .with_entity_cache_limit(RUN_DECODER_CACHE_ENTITIES));
    core::EntityDecoder& decoder = *run.decoder;
    ScanOutput& scan = run.scan;
    scan = scan_entities(bytes, request, decoder, builder ? &*builder : nullptr, !prebuilt);
    // After the scan's own lines, so a truncated file's dropped record and its missing trailer
    // are reported together.
    run.structure = core::parser::header::check_exchange_structure(bytes);
    if (run.structure == core::parser::header::StructureFault::None && scan.dropped_records)
        run.structure = core::parser::header::StructureFault::DroppedRecords;
    core::parser::exchange_structure::report_exchange_structure(run.structure);
    run.index = prebuilt ? ProcessingIndex::hashed(request.index) : std::move(*builder).finish();
    // A prebuilt index is the caller's and stays as it is; the run's own hashed map gives way to
    // the dense form, which the file's ids usually allow.
    if (!prebuilt) run.index = ProcessingIndex::densified(std::move(run.index));
    const std::shared_ptr<const ProcessingIndex>& index = run.index;
    builder.reset();
    index->install(decoder);
    // A progressive run shows its first chunk before the styled items that style geometry are
    // resolved, unless something needs the complete styles from the first job on: the opening
    // filter, layer names, and the finishes, which join a mesh to its style by its colour and
    // would find none for the first chunk's meshes (a colour update never brings them back).
    run.defer_styles = request.progressive && request.opening_filter == 0 &&
                       !request.presentation_layers && !request.model_finishes;
    const auto prepass_start = Clock::now();
    const prepass::DecoderFactory more_decoders = [&] {
        return index->decoder(bytes).with_strict_reals().with_entity_cache_limit(
            RUN_DECODER_CACHE_ENTITIES);
    };
    // The georeferencing is read beside the prepass, on a decoder of its own: it needs only the
    // scan's candidates, and read at the end it was a serial tail of every run.
    core::worker_pool::run_both(
        [&] {
            run.prepass = prepass::resolve_prepass_with_style_seeds(
                scan.prepass, decoder, run.defer_styles, true, std::nullopt, &more_decoders);
        },
        [&] {
            core::EntityDecoder reader = index->decoder(bytes);
            run.georeferencing =
                extract_georeferencing_from_candidates(reader, scan.georef_candidates);
            scan.georef_candidates = {};
        });
    ResolvedPrepass& prepass = run.prepass;
    run.stats.style_prepass_time_ms = ms_since(prepass_start);
    run.stats.entity_scan_time_ms = ms_since(scan_start);
    scan_span.record("total_entities", text(scan.entity_count));
    scan_span.record("geometry_entities", text(scan.jobs.size()));
    scan_span.record("phase_ms", text(run.stats.entity_scan_time_ms));
    scan_span.close();
    if (!scan.omitted_type_records.empty()) {
        log::event(log::Level::Warn, TARGET,
                   "type records the full decoder rejects: their type geometry is omitted (#8341)",
                   {{"omitted_type_records", text(scan.omitted_type_records.size())}});
        sink.on_omitted_type_records(scan.omitted_type_records);
    }

    // Lookup.
    const auto lookup_start = Clock::now();
    log::Span lookup_span(log::Level::Debug, TARGET, "lookup");
    std::vector<EntityJob>& jobs = run.jobs;
    jobs = std::move(scan.jobs);
    if (request.zone_properties)
        resolve_space_zone_properties_lazy(jobs, decoder, scan.property_relation_spans);
    if (request.progressive && jobs.size() >= 2) job::sort_by_priority(jobs);
    run.stats.lookup_time_ms = ms_since(lookup_start);
    lookup_span.record("phase_ms", text(run.stats.lookup_time_ms));
    lookup_span.close();

    // Filters.
    prepass::merge_indexed_colours(prepass.geometry_styles, prepass.indexed_colour_dominants);
    const std::size_t void_hosts = prepass.void_index.size();
    OpeningFilterResult openings =
        apply_opening_filter(jobs,
                             {prepass.void_index, prepass.opening_fillings, prepass.geometry_styles,
                              prepass.element_material_colours},
                             decoder, request.opening_filter);
    if (request.skip_openings) openings.void_index.clear();
    // The filter has made its own copy of what the run cuts; the prepass's is not read again.
    prepass.void_index = {};
    prepass.opening_fillings = {};
    if (request.id_filter)
        std::erase_if(
            jobs, [&](const EntityJob& j) { return !request.id_filter->contains(j.express_id); });
    run.metadata.schema_version = std::string(schema_name(core::SchemaFamily::detect(bytes)));
    log::event(log::Level::Info, TARGET, "Entity scanning complete",
               {{"total_entities", text(scan.entity_count)},
                {"geometry_entities", text(jobs.size())},
                {"voids", text(void_hosts)},
                {"schema_version", run.metadata.schema_version}});

    // Units.
    run.units = [&] {
        const log::Span unit_span(log::Level::Debug, TARGET, "unit_scale");
        return core::UnitScales::resolve(bytes, scan.project_id, decoder);
    }();
    const core::UnitScales& units = run.units;
    log::event(log::Level::Debug, TARGET, "Resolved unit scales",
               {{"length_unit_scale", text(units.length_scale)},
                {"plane_angle_to_radians", text(units.plane_angle_factor)}});
    run.length_refused = units.refused_length_factor.has_value();
    run.length_scale = run.length_refused ? 1.0 : units.length_scale;
    const double length_scale = run.length_scale;
    decoder.seed_unit_scales(length_scale, units.plane_angle_factor);
    if (scan.quick) {
        const QuickMetadataBootstrap bootstrap =
            std::move(*scan.quick)
                .finish(run.metadata.schema_version, scan.entity_count, length_scale);
        scan.quick.reset();
        sink.on_bootstrap(bootstrap);
    }

    // Preprocess.
    const auto preprocess_start = Clock::now();
    log::Span preprocess_span(log::Level::Debug, TARGET, "preprocess");
    // A product whose record the scan dropped is no job, but it is a product of the file: it is
    // listed unmeshed with the scan's reason when its id and keyword can still be read.
    const std::vector<UnmeshedProduct> dropped = dropped_products(bytes, scan.dropped_starts);
    run.metadata.geometry_entity_count = jobs.size() + dropped.size();
    // No product of a file whose length unit is refused is meshed; each says why.
    std::vector<UnmeshedProduct> refused_for_unit;
    if (run.length_refused) {
        run.dropped_for_unit = jobs.size();
        const std::string reason =
            core::Error(core::UnusableUnitFactor{*units.refused_length_factor,
                                                 std::isinf(units.length_scale)})
                .message();
        refused_for_unit.reserve(jobs.size());
        for (const EntityJob& job : jobs) refused_for_unit.push_back(unmeshed_product(job, reason));
        jobs.clear();
    }
    run.placed.emplace(placement_phase(bytes, request, sink, decoder, scan.site_span,
                                       scan.building_span, length_scale, run.length_refused));
    PlacementPhaseOutput& placed = *run.placed;
    // The world matrices the phase resolved are not read again: the geometry pass keeps its own
    // per worker, and held here beside theirs a deep chain's matrices cost the run twice.
    (void)decoder.take_placement_transform_cache();
    run.frame = placed.frame;
    const MeshFrame& frame = run.frame;
    run.stats.preprocess_time_ms = ms_since(preprocess_start);
    preprocess_span.record("phase_ms", text(run.stats.preprocess_time_ms));
    preprocess_span.close();
    run.stats.parse_time_ms = ms_since(started);
    log::event(log::Level::Info, TARGET, "Parse phase complete, starting geometry extraction",
               {{"entity_scan_time_ms", text(run.stats.entity_scan_time_ms)},
                {"lookup_time_ms", text(run.stats.lookup_time_ms)},
                {"preprocess_time_ms", text(run.stats.preprocess_time_ms)},
                {"parse_time_ms", text(run.stats.parse_time_ms)}});

    // The geometry pass's context.
    run.geometry_start = Clock::now();
    color_layer::LayerMap layers;
    for (const RecordSpan& span : scan.layer_assignments)
        if (auto assignment = decoder.decode_at_with_id(span.id, span.start, span.end))
            color_layer::collect_presentation_layer_assignments(layers, *assignment);
    run.resolver.emplace(element::element_colours_by_express_id(prepass.element_material_colours),
                         std::move(layers), request.presentation_layers);
    run.styles = RunStyles::from_prepass(prepass);
    RunStyles& styles = run.styles;
    if (request.model_finishes)
        run.finishes.emplace(
            ModelFinishes::from_spans(scan.prepass.styled_items, index->decoder(bytes)));
    run.job_metadata.emplace(*run.resolver, styles.style_colours, decoder,
                             core::worker_pool::thread_count());
    run.context.emplace(index, bytes, core::worker_pool::thread_count(), *run.job_metadata);
    PassContext& context = *run.context;
    context.styles = &styles;
    context.collectors.audit = sink.product_geometry_audit();
    context.length_unit_scale = length_scale;
    context.plane_angle_scale = units.plane_angle_factor;
    context.tessellation_quality = request.tessellation_quality;
    context.skipped_ids = std::move(openings.skipped_ids);
    context.openings_by_host = std::move(openings.void_index);
    context.rtc_offset = placed.router.rtc_offset();
    if (frame.kind() == 0 && placed.site_placement) {
        std::array<double, 16> site{};
        std::copy(placed.site_placement->begin(), placed.site_placement->begin() + 16,
                  site.begin());
        context.site_matrix = site;
    }
    for (std::size_t i = 0; i < refused_for_unit.size(); ++i)
        context.collectors.note_unmeshed(i, std::move(refused_for_unit[i]));
    // After every job, in file order.
    for (std::size_t i = 0; i < dropped.size(); ++i)
        context.collectors.note_unmeshed(std::numeric_limits<std::size_t>::max() / 2 + i,
                                         dropped[i]);
    context.product_account =
        element::ProductAccount::from_budgets(request.product_budgets, request.cancel);
    if (request.keep_meshes && request.instancing && frame.kind() != 0) {
        // Instances need the templates among the kept meshes and one frame for all of them.
        // A source placed once is baked like any other; the smallest item that places a source
        // produces its template.
        auto map = std::make_shared<geometry::router::mapped::OutputInstancingMap>();
        // Room for an occurrence per use of an instanced source, and no more than one per job:
        // grown by doubling on whichever worker held the lock, the list left each outgrown copy
        // in that worker's heap. Room that is never filled is never touched.
        std::size_t uses = 0;
        for (const auto& [source, usage] : scan.mapped_item_usage)
            if (usage.first >= 2) {
                (*map)[source] = {usage.first, usage.second};
                uses += usage.first;
            }
        context.occurrences.reserve(std::min(uses, jobs.size()));
        if (!map->empty()) {
            const auto guard_ids =
                styles.indexed_colour_maps
                    ? style::indexed_colour_split_guard_ids(*styles.indexed_colour_maps)
                    : nullptr;
            if (guard_ids && !guard_ids->empty())
                context.split_guard = std::make_shared<const geometry::router::mapped::SplitGuard>(
                    guard_ids->begin(), guard_ids->end());
            context.instancing_map = std::move(map);
        }
    }
    scan.mapped_item_usage = {};
    {
        // What every product's state machine reads of the model: the texture maps of face sets,
        // the per-face colours of indexed colour maps and, when asked for, the layer build-ups.
        element::OwnedMeshProductionData production;
        production.textures = std::make_shared<const geometry::processors::texture::TextureIndex>(
            geometry::processors::texture::build_texture_index(bytes, decoder));
        production.geometry_styles = styles.geometry_styles;
        production.indexed_colours = styles.indexed_colour_maps;
        production.colour_lists = styles.element_material_colours;
        // Hosts listed here are meshed with their openings cut.
        if (!context.openings_by_host.empty())
            production.openings_by_host =
                std::make_shared<const geometry::VoidIndex>(std::move(context.openings_by_host));
        context.production = element::ProductionModel::snapshot(element::ModelState::create(),
                                                                std::move(production));
        if (request.material_layers) {
            std::vector<geometry::MaterialRelationSpan> relations;
            relations.reserve(scan.prepass.material_associations.size());
            for (const RecordSpan& span : scan.prepass.material_associations)
                relations.push_back({span.start, span.id, span.end});
            context.material_layers = std::make_shared<const geometry::MaterialLayerIndex>(
                geometry::MaterialLayerIndex::from_spans(relations, decoder));
        }
    }
    // The scan's record lists have been read into the styles, layers, finishes, layer build-ups
    // and the georeferencing.
    scan.prepass = {};
    scan.layer_assignments = {};
    scan.property_relation_spans = {};
    run.omitted_type_records = std::move(scan.omitted_type_records);
    scan.omitted_type_records = {};
    // The styles and the resolver hold what the jobs read of the material colours; the replay
    // needs only the deferred styled items and the indexed colour dominants.
    prepass.styled_item_colours = {};
    prepass.material_representations = {};
    prepass.element_materials = {};
    prepass.element_material_colours = {};
    // The index's building, the scan's record lists and the prepass's reading lie freed in this
    // thread's heap, where the workers' meshes would never reuse them.
    core::heap::return_free_pages();
    return prepared;
}

} // namespace tessik::processing
