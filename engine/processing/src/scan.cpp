#include "tessik/processing/scan.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "tessik/core/parser/scan_report.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "tessik/processing/processor.hpp"
#include "tessik/processing/type_admission.hpp"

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
        b.map_.reserve(static_cast<std::size_t>(length / 50));
    }
    return b;
}

void IndexBuilder::switch_to_hashed() {
    // Not pre-sized: the rows so far say little about how many records are still to come.
    compact_ = false;
    for (const auto& page : pages_)
        for (const Row& r : page)
            map_.insert_or_assign(r.id,
                                  core::EntitySpan{r.start, std::uint64_t{r.start} + r.length});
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
    map_.insert_or_assign(id, core::EntitySpan{start, end});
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
    // Of each id keep the row with the largest start: the record that comes last in the file.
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

ScanOutput scan_entities(std::string_view bytes, const ProcessingRequest& request,
                         core::EntityDecoder& decoder, IndexBuilder* builder, bool build_index) {
    ScanOutput out;
    out.jobs.reserve(2000);
    TypeScan types;
    type_admission::AdmissionState state{out.jobs, types,
                                         request.instancing ? &out.mapped_item_usage : nullptr};
    core::parser::EntityScanner scanner(bytes);
    while (auto record = scanner.next_entity()) {
        const std::uint32_t id = record->id;
        const std::size_t start = record->start, end = record->end;
        ++out.entity_count;
        if (build_index && builder) builder->insert(id, start, end);
        const ScanClass c = scan_class::classify(record->keyword);
        switch (c) {
        case ScanClass::StyledItem:
        case ScanClass::IndexedColourMap:
        case ScanClass::MaterialDefinitionRepresentation:
        case ScanClass::RelAssociatesMaterial:
            out.prepass.list_for(c)->push_back({id, start, end});
            continue;
        case ScanClass::PresentationLayerAssignment:
            // Layer names are collected with the colour layers; without them the record is
            // done here.
            continue;
        case ScanClass::PropertySet:
        case ScanClass::Property:
            continue;
        case ScanClass::RelDefinesByProperties:
            if (request.zone_properties) out.property_relation_spans.emplace_back(start, end);
            continue;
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
        type_admission::admit(record->keyword, id, start, end, bytes.substr(start, end - start),
                              state);
    }
    core::parser::report_scan_diagnostics(scanner.oversized_starts().size(),
                                          !scanner.malformed_starts().empty());
    out.omitted_type_records =
        type_admission::plan_type_geometry(std::move(types), decoder, out.jobs);
    return out;
}

} // namespace tessik::processing
