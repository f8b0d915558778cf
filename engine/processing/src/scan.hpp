// The processing scan: one sequential pass over the records of a file that builds the express-id
// index (unless the request brings one), sorts the records later prepasses need into span lists,
// admits products and type objects as entity jobs and notes the first site, building and project.
// Also the keyword classes of the scan, the builder that collects the index during the pass and
// the finished index through which every decoder of a run finds records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "job.hpp"
#include "quick_metadata.hpp"
#include "tessik/core/columnar_index.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/core/dense_index.hpp"
#include "tessik/core/entity_index_map.hpp"
#include "tessik/core/georef.hpp"
#include "tessik/core/id_map.hpp"

namespace tessik::processing {

struct ProcessingRequest;

struct RecordSpan {
    std::uint32_t id = 0;
    std::size_t start = 0;
    std::size_t end = 0;
    bool operator==(const RecordSpan&) const = default;
};

// The class of a record by its keyword alone (ASCII case ignored).
enum class ScanClass : std::uint8_t {
    StyledItem = 0,
    IndexedColourMap = 1,
    MaterialDefinitionRepresentation = 2,
    RelAssociatesMaterial = 3,
    RelVoidsElement = 4,
    RelFillsElement = 5,
    RelAggregates = 6,
    RelDefinesByType = 7,
    MappedItem = 8,
    Project = 9,
    Site = 10,
    Building = 11,
    MaterialLayerSet = 12,
    PresentationLayerAssignment = 13,
    PropertySet = 14,
    RelDefinesByProperties = 15,
    Property = 16,
    Other = 17,
};

namespace scan_class {
ScanClass classify(std::string_view keyword);
} // namespace scan_class

// The eight span lists of the prepasses, each in file order (the order of ScanClass 0 to 7).
struct PrepassSpans {
    std::vector<RecordSpan> styled_items;
    std::vector<RecordSpan> indexed_colour_maps;
    std::vector<RecordSpan> material_definition_representations;
    std::vector<RecordSpan> material_associations;
    std::vector<RecordSpan> void_relations;
    std::vector<RecordSpan> fill_relations;
    std::vector<RecordSpan> aggregations;
    std::vector<RecordSpan> type_relations;

    // The list of a class 0 to 7; null for any other class.
    std::vector<RecordSpan>* list_for(ScanClass scan_class);
};

// A run's completed index. Immutable, so it is passed around by shared_ptr without locks.
class ProcessingIndex {
public:
    struct Hashed {
        std::shared_ptr<const core::EntityIndexMap> map;
        std::shared_ptr<core::decoder::GridAxisIndex> grid_axes;
    };
    using Kind = std::variant<Hashed, std::shared_ptr<const core::ColumnarEntityIndex>,
                              std::shared_ptr<const core::DenseEntityIndex>>;

    // 0 hashed, 1 columnar, 2 dense.
    std::size_t kind() const { return kind_.index(); }
    const Kind& value() const { return kind_; }

    static std::shared_ptr<const ProcessingIndex>
    hashed(std::shared_ptr<const core::EntityIndexMap> map);
    static std::shared_ptr<const ProcessingIndex>
    columnar(std::shared_ptr<const core::ColumnarEntityIndex> index);
    static std::shared_ptr<const ProcessingIndex>
    dense(std::shared_ptr<const core::DenseEntityIndex> index);
    // The dense form of a hashed index when its ids are dense enough for one, else the index
    // itself: the same lookups in a third of the memory, for the whole run.
    static std::shared_ptr<const ProcessingIndex>
    densified(std::shared_ptr<const ProcessingIndex> index);

    // Makes a decoder over `bytes` that finds records through this index. All decoders made
    // from one index share its index objects; each keeps its own entity caches.
    core::EntityDecoder decoder(std::string_view bytes) const;
    // Installs this index in an existing decoder.
    void install(core::EntityDecoder& decoder) const;

    std::optional<core::EntitySpan> lookup(std::uint32_t id) const;

private:
    // Built in place: moving a variant that holds two shared pointers trips a false
    // maybe-uninitialized warning of g++ 12 under the sanitizers.
    template <std::size_t I, class T>
    ProcessingIndex(std::in_place_index_t<I> tag, T&& value) : kind_(tag, std::forward<T>(value)) {}
    Kind kind_;
};

// Collects the index while the scan walks the file: a hash map, or (for files from 32 MiB to
// below 4 GiB) 12-byte rows in pages, which turn into a hashed map when the row budget of one
// row per 50 bytes runs out.
class IndexBuilder {
public:
    static constexpr std::size_t PAGE_ROWS = 4096;
    static constexpr std::uint64_t COMPACT_MIN = 32ull << 20;
    static constexpr std::uint64_t COMPACT_LIMIT = 4ull << 30;

    // The mode a file of this length starts in.
    static IndexBuilder for_length(std::uint64_t length);

    void insert(std::uint32_t id, std::size_t start, std::size_t end);
    // Takes the rows of consecutive stretches of the file, in file order, as if every record of
    // them had been inserted in that order: a later record of an id wins. Hashed mode only; the
    // map is filled on the worker pool.
    void absorb_rows(std::span<const std::span<const core::IndexRow>> runs);
    std::shared_ptr<const ProcessingIndex> finish() &&;

    bool compact() const { return compact_; }

private:
    using Row = core::IndexRow;
    void switch_to_hashed();

    bool compact_ = false;
    core::EntityIndexMap map_;
    std::vector<std::vector<Row>> pages_;
    std::size_t rows_ = 0;
    std::size_t row_budget_ = 0;
    // The entries the hashed map has room for before it first grows.
    std::size_t presize_ = 0;
};

// Representation map id to (mapped items using it, smallest such item id).
using MappedItemUsage = core::IdMap<std::pair<std::uint32_t, std::uint32_t>>;

struct ScanOutput {
    std::optional<std::pair<std::size_t, std::size_t>> site_span;
    std::optional<std::pair<std::size_t, std::size_t>> building_span;
    // Product jobs in file order, then type-geometry jobs.
    std::vector<EntityJob> jobs;
    PrepassSpans prepass;
    // Only when zone properties are asked for.
    std::vector<std::pair<std::size_t, std::size_t>> property_relation_spans;
    // IfcPresentationLayerAssignment records, in file order; only when layer names are asked for.
    std::vector<RecordSpan> layer_assignments;
    // Type records the full decoder rejects, ascending, no duplicates.
    std::vector<std::uint32_t> omitted_type_records;
    std::optional<std::uint32_t> project_id;
    // The records that may carry georeferencing, in file order.
    std::vector<core::georef::GeoRefCandidate> georef_candidates;
    // Only with output instancing.
    MappedItemUsage mapped_item_usage;
    // Only when quick metadata is asked for.
    std::optional<QuickCollector> quick;
    std::uint64_t entity_count = 0;
    // Whether the scanner dropped any record, and the starts of those it kept note of (the first
    // few and the last, in file order).
    bool dropped_records = false;
    std::vector<std::size_t> dropped_starts;
};

// The byte ranges the processing scan cuts a file into: several per pool thread, so that a
// thread that runs slower or starts late takes fewer of them instead of holding up the others
// (one range per thread left the scan at about twice the speed of one thread on eight), each at
// least `MIN_STRETCH` long. 1, a serial scan, below `parallel_scan::SERIAL_BELOW` or with one
// thread.
inline constexpr std::size_t STRETCHES_PER_THREAD = 4;
inline constexpr std::uint64_t MIN_STRETCH = 256ull << 10;
std::size_t stretch_count(std::uint64_t length, std::size_t threads);

// One pass over the DATA section, in chunks on the worker pool for large files. `builder`
// receives every record, in file order, only when `build_index` is set; `decoder` (the
// driver's) decodes the type objects that would produce jobs.
ScanOutput scan_entities(std::string_view bytes, const ProcessingRequest& request,
                         core::EntityDecoder& decoder, IndexBuilder* builder, bool build_index);

// The same pass cut into `chunks` byte ranges scanned at the same time on the worker pool (one
// or fewer, or a file of 4 GiB or more, is the serial pass); the output, the index and the
// scan report are the serial pass's. `scan_entities` picks the count from the file's length.
ScanOutput scan_entities_in_chunks(std::string_view bytes, const ProcessingRequest& request,
                                   core::EntityDecoder& decoder, IndexBuilder* builder,
                                   bool build_index, std::size_t chunks);

} // namespace tessik::processing
