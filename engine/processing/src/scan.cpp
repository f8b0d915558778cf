#include "scan.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "georeferencing.hpp"
#include "parallel_scan.hpp"
#include "tessik/core/parser/scan_report.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "tessik/core/worker_pool.hpp"
#include "tessik/processing/processor.hpp"
#include "type_admission.hpp"

namespace tessik::processing {

namespace scan_class {

namespace {

// Keywords compared here are at most this long; longer ones can only be properties or other.
constexpr std::size_t LONGEST = 40;

bool equals_upper(std::string_view keyword, std::string_view upper) {
    if (keyword.size() != upper.size()) return false;
    for (std::size_t i = 0; i < keyword.size(); ++i) {
        char c = keyword[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != upper[i]) return false;
    }
    return true;
}

} // namespace

ScanClass classify(std::string_view keyword) {
    struct Entry {
        std::string_view name;
        ScanClass scan_class;
    };
    static constexpr Entry EXACT[] = {
        {"IFCSTYLEDITEM", ScanClass::StyledItem},
        {"IFCINDEXEDCOLOURMAP", ScanClass::IndexedColourMap},
        {"IFCMATERIALDEFINITIONREPRESENTATION", ScanClass::MaterialDefinitionRepresentation},
        {"IFCRELASSOCIATESMATERIAL", ScanClass::RelAssociatesMaterial},
        {"IFCRELVOIDSELEMENT", ScanClass::RelVoidsElement},
        {"IFCRELFILLSELEMENT", ScanClass::RelFillsElement},
        {"IFCRELAGGREGATES", ScanClass::RelAggregates},
        {"IFCRELDEFINESBYTYPE", ScanClass::RelDefinesByType},
        {"IFCMAPPEDITEM", ScanClass::MappedItem},
        {"IFCPROJECT", ScanClass::Project},
        {"IFCSITE", ScanClass::Site},
        {"IFCBUILDING", ScanClass::Building},
        {"IFCMATERIALLAYERSET", ScanClass::MaterialLayerSet},
        {"IFCMATERIALLAYERSETUSAGE", ScanClass::MaterialLayerSet},
        {"IFCPRESENTATIONLAYERASSIGNMENT", ScanClass::PresentationLayerAssignment},
        {"IFCPROPERTYSET", ScanClass::PropertySet},
        {"IFCRELDEFINESBYPROPERTIES", ScanClass::RelDefinesByProperties},
    };
    if (keyword.size() <= LONGEST)
        for (const Entry& e : EXACT)
            if (equals_upper(keyword, e.name)) return e.scan_class;
    if (keyword.size() >= 11 && equals_upper(keyword.substr(0, 11), "IFCPROPERTY"))
        return ScanClass::Property;
    return ScanClass::Other;
}

} // namespace scan_class

std::vector<RecordSpan>* PrepassSpans::list_for(ScanClass c) {
    switch (c) {
    case ScanClass::StyledItem:
        return &styled_items;
    case ScanClass::IndexedColourMap:
        return &indexed_colour_maps;
    case ScanClass::MaterialDefinitionRepresentation:
        return &material_definition_representations;
    case ScanClass::RelAssociatesMaterial:
        return &material_associations;
    case ScanClass::RelVoidsElement:
        return &void_relations;
    case ScanClass::RelFillsElement:
        return &fill_relations;
    case ScanClass::RelAggregates:
        return &aggregations;
    case ScanClass::RelDefinesByType:
        return &type_relations;
    default:
        return nullptr;
    }
}

std::shared_ptr<const ProcessingIndex>
ProcessingIndex::hashed(std::shared_ptr<const core::EntityIndexMap> map) {
    return std::shared_ptr<const ProcessingIndex>(new ProcessingIndex(
        std::in_place_index<0>,
        Hashed{std::move(map), std::make_shared<core::decoder::GridAxisIndex>()}));
}

std::shared_ptr<const ProcessingIndex>
ProcessingIndex::columnar(std::shared_ptr<const core::ColumnarEntityIndex> index) {
    return std::shared_ptr<const ProcessingIndex>(
        new ProcessingIndex(std::in_place_index<1>, std::move(index)));
}

std::shared_ptr<const ProcessingIndex>
ProcessingIndex::dense(std::shared_ptr<const core::DenseEntityIndex> index) {
    return std::shared_ptr<const ProcessingIndex>(
        new ProcessingIndex(std::in_place_index<2>, std::move(index)));
}

std::shared_ptr<const ProcessingIndex>
ProcessingIndex::densified(std::shared_ptr<const ProcessingIndex> index) {
    const auto* h = std::get_if<Hashed>(&index->kind_);
    if (h == nullptr) return index;
    auto dense = core::DenseEntityIndex::try_from_map(*h->map);
    if (!dense) return index;
    return ProcessingIndex::dense(
        std::make_shared<const core::DenseEntityIndex>(std::move(*dense)));
}

void ProcessingIndex::install(core::EntityDecoder& decoder) const {
    if (const auto* h = std::get_if<Hashed>(&kind_)) {
        decoder.set_entity_index(h->map);
        decoder.set_grid_axis_index(h->grid_axes);
    } else if (const auto* c =
                   std::get_if<std::shared_ptr<const core::ColumnarEntityIndex>>(&kind_)) {
        decoder.set_columnar_index(*c);
    } else {
        decoder.set_dense_index(std::get<std::shared_ptr<const core::DenseEntityIndex>>(kind_));
    }
}

core::EntityDecoder ProcessingIndex::decoder(std::string_view bytes) const {
    core::EntityDecoder d(bytes);
    install(d);
    return d;
}

std::optional<core::EntitySpan> ProcessingIndex::lookup(std::uint32_t id) const {
    if (const auto* h = std::get_if<Hashed>(&kind_)) {
        auto it = h->map->find(id);
        if (it == h->map->end()) return std::nullopt;
        return it->second;
    }
    if (const auto* c = std::get_if<std::shared_ptr<const core::ColumnarEntityIndex>>(&kind_))
        return (*c)->lookup(id);
    return std::get<std::shared_ptr<const core::DenseEntityIndex>>(kind_)->lookup(id);
}

IndexBuilder IndexBuilder::for_length(std::uint64_t length) {
    IndexBuilder b;
    if (length >= COMPACT_MIN && length < COMPACT_LIMIT) {
        b.compact_ = true;
        b.row_budget_ = static_cast<std::size_t>(length / 50);
    } else {
        // Taken up by the first insert, or by the bulk fill that clears the table in parallel.
        b.presize_ = static_cast<std::size_t>(length / 50);
    }
    return b;
}

void IndexBuilder::switch_to_hashed() {
    // Not pre-sized: the rows so far say little about how many records are still to come.
    compact_ = false;
    for (const auto& page : pages_)
        for (const Row& r : page) map_.insert_or_assign(r.id, r.span());
    pages_.clear();
    pages_.shrink_to_fit();
    rows_ = 0;
}

void IndexBuilder::insert(std::uint32_t id, std::size_t start, std::size_t end) {
    if (compact_) {
        if (rows_ == row_budget_) {
            switch_to_hashed();
        } else {
            if (pages_.empty() || pages_.back().size() == PAGE_ROWS) {
                pages_.emplace_back();
                pages_.back().reserve(PAGE_ROWS);
            }
            // Compact mode exists only below 4 GiB, so both fit.
            pages_.back().push_back(Row{id, static_cast<std::uint32_t>(start),
                                        static_cast<std::uint32_t>(end - start)});
            ++rows_;
            return;
        }
    }
    if (map_.capacity() == 0) map_.reserve(presize_);
    map_.insert_or_assign(id, core::EntitySpan{start, end});
}

void IndexBuilder::absorb_rows(std::span<const std::span<const core::IndexRow>> runs) {
    // The rows are every record of the file, so the table is sized for them rather than for the
    // guess from the file's length: the guess is often past a power of two that the rows are
    // not, and the doubled table was a quarter of a run's peak memory.
    std::size_t rows = 0;
    for (const auto& run : runs) rows += run.size();
    map_.insert_rows(runs, core::worker_pool::thread_count(), rows > 0 ? 0 : presize_);
}

std::shared_ptr<const ProcessingIndex> IndexBuilder::finish() && {
    if (!compact_)
        return ProcessingIndex::hashed(
            std::make_shared<const core::EntityIndexMap>(std::move(map_)));
    std::vector<Row> rows;
    rows.reserve(rows_);
    for (auto& page : pages_) {
        rows.insert(rows.end(), page.begin(), page.end());
        page.clear();
        page.shrink_to_fit();
    }
    pages_.clear();
    const auto key_less = [](const Row& a, const Row& b) {
        return a.id != b.id ? a.id < b.id : a.start < b.start;
    };
    std::sort(rows.begin(), rows.end(), key_less);
    // Duplicate ids: the last record in the file wins, i.e. the row with the largest start.
    std::vector<std::uint32_t> ids, starts, lengths;
    ids.reserve(rows.size());
    starts.reserve(rows.size());
    lengths.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i + 1 < rows.size() && rows[i + 1].id == rows[i].id) continue;
        ids.push_back(rows[i].id);
        starts.push_back(rows[i].start);
        lengths.push_back(rows[i].length);
    }
    rows.clear();
    rows.shrink_to_fit();
    if (auto dense = core::DenseEntityIndex::try_from_columns(ids, starts, lengths))
        return ProcessingIndex::dense(
            std::make_shared<const core::DenseEntityIndex>(std::move(*dense)));
    auto columnar = core::ColumnarEntityIndex::from_owned_columns(std::move(ids), std::move(starts),
                                                                  std::move(lengths));
    if (!columnar) {
        std::fprintf(stderr, "the three columns are pushed together above\n");
        std::abort();
    }
    return ProcessingIndex::columnar(
        std::make_shared<const core::ColumnarEntityIndex>(std::move(*columnar)));
}

namespace {

// Takes one record into the scan's output, apart from the index: everything a record adds is
// either appended in file order or merged order-free (sets, counts, the first of a kind).
void take_record(const core::parser::ScannedEntity& record, std::string_view bytes,
                 const ProcessingRequest& request, ScanOutput& out,
                 type_admission::AdmissionState& state) {
    const std::uint32_t id = record.id;
    const std::size_t start = record.start, end = record.end;
    ++out.entity_count;
    if (const auto candidate = georeferencing_candidate_type(record.keyword))
        out.georef_candidates.push_back({id, candidate->variant()});
    if (out.quick) out.quick->observe(bytes, id, record.keyword, start, end);
    const ScanClass c = scan_class::classify(record.keyword);
    switch (c) {
    case ScanClass::StyledItem:
    case ScanClass::IndexedColourMap:
    case ScanClass::MaterialDefinitionRepresentation:
    case ScanClass::RelAssociatesMaterial:
        out.prepass.list_for(c)->push_back({id, start, end});
        return;
    case ScanClass::PresentationLayerAssignment:
        if (request.presentation_layers) out.layer_assignments.push_back({id, start, end});
        return;
    case ScanClass::PropertySet:
    case ScanClass::Property:
        return;
    case ScanClass::RelDefinesByProperties:
        if (request.zone_properties) out.property_relation_spans.emplace_back(start, end);
        return;
    case ScanClass::RelVoidsElement:
    case ScanClass::RelFillsElement:
    case ScanClass::RelAggregates:
    case ScanClass::RelDefinesByType:
        out.prepass.list_for(c)->push_back({id, start, end});
        break;
    case ScanClass::Site:
        if (!out.site_span) out.site_span.emplace(start, end);
        break;
    case ScanClass::Building:
        if (!out.building_span) out.building_span.emplace(start, end);
        break;
    case ScanClass::Project:
        if (!out.project_id) out.project_id = id;
        break;
    default:
        break;
    }
    const std::size_t jobs_before = out.jobs.size();
    type_admission::admit(record.keyword, id, start, end, bytes.substr(start, end - start), state);
    if (out.quick && out.jobs.size() > jobs_before) out.quick->note_element(id, record.keyword);
}

// Notes the records a scan dropped: the starts it kept, after `after` when given.
void note_dropped(ScanOutput& out, const core::parser::NotedStarts& starts,
                  std::optional<std::size_t> after) {
    std::vector<std::size_t> kept(starts.first().begin(), starts.first().end());
    if (const auto last = starts.last(); last && (kept.empty() || kept.back() != *last))
        kept.push_back(*last);
    for (const std::size_t s : kept) {
        if (after && s <= *after) continue;
        out.dropped_starts.push_back(s);
        out.dropped_records = true;
    }
}

// What the records beginning in one byte range contribute, as the serial pass would take them.
struct Stretch {
    ScanOutput out;
    TypeScan types;
    // The index rows of the stretch's records; stretches are used only below 4 GiB, so the
    // offsets fit 32 bits.
    std::vector<core::IndexRow> rows;
    // Where the scan stopped, where its first record began and what the scanner dropped.
    parallel_scan::ChunkScan range;
};

// The records beginning in [from, upper), read as `parallel_scan::scan_range` reads a range;
// with `index_rows`, the stretch keeps their index rows.
Stretch scan_stretch(std::string_view bytes, const ProcessingRequest& request, std::size_t from,
                     std::size_t upper, bool index_rows) {
    Stretch s;
    if (request.quick_metadata) s.out.quick.emplace();
    type_admission::AdmissionState state{s.out.jobs, s.types,
                                         request.instancing ? &s.out.mapped_item_usage : nullptr};
    if (index_rows) s.rows.reserve((upper - std::min(from, upper)) / 50);
    s.range = parallel_scan::scan_range(
        bytes, from, upper, [&](const core::parser::ScannedEntity& record) {
            if (index_rows)
                s.rows.push_back({record.id, static_cast<std::uint32_t>(record.start),
                                  static_cast<std::uint32_t>(record.end - record.start)});
            take_record(record, bytes, request, s.out, state);
        });
    return s;
}

template <class T>
void append(std::vector<T>& to, std::vector<T>&& from) {
    if (to.empty() && to.capacity() < from.size()) {
        to = std::move(from);
        return;
    }
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// Appends a later stretch's output to the output of the records before it.
void merge_into(ScanOutput& to, TypeScan& to_types, Stretch&& s) {
    if (!to.site_span) to.site_span = s.out.site_span;
    if (!to.building_span) to.building_span = s.out.building_span;
    if (!to.project_id) to.project_id = s.out.project_id;
    append(to.jobs, std::move(s.out.jobs));
    for (auto member :
         {&PrepassSpans::styled_items, &PrepassSpans::indexed_colour_maps,
          &PrepassSpans::material_definition_representations, &PrepassSpans::material_associations,
          &PrepassSpans::void_relations, &PrepassSpans::fill_relations, &PrepassSpans::aggregations,
          &PrepassSpans::type_relations})
        append(to.prepass.*member, std::move(s.out.prepass.*member));
    append(to.property_relation_spans, std::move(s.out.property_relation_spans));
    append(to.layer_assignments, std::move(s.out.layer_assignments));
    append(to.georef_candidates, std::move(s.out.georef_candidates));
    if (to.quick && s.out.quick) to.quick->absorb(std::move(*s.out.quick));
    for (const auto& [map, usage] : s.out.mapped_item_usage) {
        auto [it, fresh] = to.mapped_item_usage.try_emplace(map, usage);
        if (!fresh) {
            it->second.first += usage.first;
            it->second.second = std::min(it->second.second, usage.second);
        }
    }
    to.entity_count += s.out.entity_count;
    append(to_types.type_objects, std::move(s.types.type_objects));
    to_types.mapping_sources.insert(s.types.mapping_sources.begin(), s.types.mapping_sources.end());
    to_types.typed_types.insert(s.types.typed_types.begin(), s.types.typed_types.end());
}

} // namespace

std::size_t stretch_count(std::uint64_t length, std::size_t threads) {
    if (length < parallel_scan::SERIAL_BELOW || threads < 2) return 1;
    const std::uint64_t n = std::min<std::uint64_t>(std::uint64_t{STRETCHES_PER_THREAD} * threads,
                                                    length / MIN_STRETCH);
    return n < 2 ? 1 : static_cast<std::size_t>(n);
}

ScanOutput scan_entities(std::string_view bytes, const ProcessingRequest& request,
                         core::EntityDecoder& decoder, IndexBuilder* builder, bool build_index) {
    return scan_entities_in_chunks(bytes, request, decoder, builder, build_index,
                                   stretch_count(bytes.size(), core::worker_pool::thread_count()));
}

ScanOutput scan_entities_in_chunks(std::string_view bytes, const ProcessingRequest& request,
                                   core::EntityDecoder& decoder, IndexBuilder* builder,
                                   bool build_index, std::size_t chunks) {
    ScanOutput out;
    if (request.quick_metadata) out.quick.emplace();
    TypeScan types;
    const bool index_rows = build_index && builder != nullptr;
    if (chunks < 2 || bytes.size() >= (std::uint64_t{1} << 32)) {
        out.jobs.reserve(2000);
        type_admission::AdmissionState state{out.jobs, types,
                                             request.instancing ? &out.mapped_item_usage : nullptr};
        // A hashed index below 4 GiB takes the rows once the scan has counted them, so its table
        // is sized for the records there are rather than for a guess from the file's length.
        const bool gather_rows = index_rows && !builder->compact() &&
                                 std::uint64_t{bytes.size()} < (std::uint64_t{1} << 32);
        std::vector<core::IndexRow> rows;
        core::parser::EntityScanner scanner(bytes);
        while (auto record = scanner.next_entity()) {
            if (gather_rows)
                rows.push_back({record->id, static_cast<std::uint32_t>(record->start),
                                static_cast<std::uint32_t>(record->end - record->start)});
            else if (index_rows)
                builder->insert(record->id, record->start, record->end);
            take_record(*record, bytes, request, out, state);
        }
        if (gather_rows) {
            const std::span<const core::IndexRow> run(rows);
            builder->absorb_rows(std::span(&run, 1));
        }
        core::parser::report_scan_diagnostics(scanner.oversized_starts().size(),
                                              !scanner.malformed_starts().empty());
        note_dropped(out, scanner.malformed_starts(), std::nullopt);
    } else {
        // The stretches are scanned at the same time and stitched where the serial pass would
        // begin the next record, so the result is the serial pass's: a stretch that did not
        // begin on that record is scanned again from it.
        std::vector<Stretch> stretches(chunks);
        core::worker_pool::for_each_index(chunks, [&](std::size_t k) {
            const auto [lower, upper] = parallel_scan::chunk_bounds(bytes.size(), k, chunks);
            stretches[k] = scan_stretch(bytes, request, lower, upper, index_rows);
        });
        parallel_scan::DroppedFrom dropped = parallel_scan::dropped_by(stretches[0].range);
        std::size_t taken = 1;
        for (std::size_t k = 1; k < chunks && stretches[k - 1].range.reached_end; ++k, ++taken) {
            const std::size_t p = stretches[k - 1].range.next_start;
            parallel_scan::DroppedFrom more;
            if (stretches[k].range.first_start == p) {
                more = parallel_scan::dropped_from_first_record(stretches[k].range);
            } else {
                const std::size_t upper =
                    parallel_scan::chunk_bounds(bytes.size(), k, chunks).second;
                stretches[k] = scan_stretch(bytes, request, p, upper, index_rows);
                more = parallel_scan::dropped_by(stretches[k].range);
            }
            dropped += more;
        }
        // A hashed index is filled from all the stretches' rows at once, in parallel; the
        // compact builder only appends them to its pages.
        if (index_rows && !builder->compact()) {
            std::vector<std::span<const core::IndexRow>> runs;
            runs.reserve(taken);
            for (std::size_t k = 0; k < taken; ++k) runs.emplace_back(stretches[k].rows);
            builder->absorb_rows(runs);
        }
        // One allocation for the whole job list: growing it stretch by stretch would move the
        // jobs again and touch fresh memory at every step, all on this thread.
        std::size_t job_count = 0;
        for (std::size_t k = 0; k < taken; ++k) job_count += stretches[k].out.jobs.size();
        out.jobs.reserve(job_count);
        for (std::size_t k = 0; k < taken; ++k) {
            Stretch& s = stretches[k];
            if (index_rows && builder->compact())
                for (const core::IndexRow& row : s.rows)
                    builder->insert(row.id, row.start, std::size_t{row.start} + row.length);
            s.rows = {};
            merge_into(out, types, std::move(s));
        }
        core::parser::report_scan_diagnostics(dropped.oversized, dropped.malformed);
        for (std::size_t k = 0; k < taken; ++k) {
            // A stretch taken from its first record on had its earlier notes scanned again by
            // the stretch before it.
            const auto& range = stretches[k].range;
            const bool from_first = k > 0 && range.first_start == stretches[k - 1].range.next_start;
            note_dropped(out, range.malformed, from_first ? range.first_start : std::nullopt);
        }
        out.dropped_records = out.dropped_records || dropped.malformed;
        std::sort(out.dropped_starts.begin(), out.dropped_starts.end());
        out.dropped_starts.erase(std::unique(out.dropped_starts.begin(), out.dropped_starts.end()),
                                 out.dropped_starts.end());
        // The serial scan's notes: the first few and the last.
        constexpr std::size_t KEPT = core::parser::NotedStarts::KEPT;
        if (out.dropped_starts.size() > KEPT + 1) {
            out.dropped_starts[KEPT] = out.dropped_starts.back();
            out.dropped_starts.resize(KEPT + 1);
        }
    }
    out.omitted_type_records =
        type_admission::plan_type_geometry(std::move(types), decoder, out.jobs);
    return out;
}

} // namespace tessik::processing
