/*
 * Builds the map from express id to byte span, serially or from chunks scanned on the worker pool.
 * Chunks are scanned independently, then stitched in file order: each is accepted only if its
 * first record begins where the scan before it paused, and is otherwise scanned again from there.
 * That order also lets the last record of a repeated id win. Dropped records are tallied during
 * stitching and reported once by native::build. scan_shard_result additionally offers a class byte
 * per row.
 */
#include "parallel_scan.hpp"

#include <algorithm>

#include "scan.hpp"
#include "tessik/core/parser/scan_report.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "tessik/core/parser/scanner/scanner_attributes.hpp"
#include "tessik/core/schema_helpers.hpp"
#include "tessik/core/worker_pool.hpp"

namespace tessik::processing {

namespace shard_classes {

std::uint8_t classify_type_name_with_content(std::string_view keyword, std::string_view record) {
    switch (scan_class::classify(keyword)) {
    case ScanClass::Project:
        return 2;
    case ScanClass::Site:
        return 3;
    case ScanClass::StyledItem:
        return 4;
    case ScanClass::IndexedColourMap:
        return 5;
    case ScanClass::MaterialDefinitionRepresentation:
        return 6;
    case ScanClass::RelAssociatesMaterial:
        return 7;
    case ScanClass::RelVoidsElement:
        return 8;
    case ScanClass::RelFillsElement:
        return 9;
    case ScanClass::RelAggregates:
        return 10;
    case ScanClass::MappedItem:
        return 11;
    case ScanClass::RelDefinesByType:
        return 12;
    case ScanClass::MaterialLayerSet:
        return 13;
    default:
        break;
    }
    namespace helpers = core::schema_helpers;
    const auto upper_name = helpers::normalise_uppercase(keyword);
    const std::string_view upper = upper_name.view();
    const bool type_object = helpers::type_product_ifc_type(upper).has_value();
    bool has_geometry = false;
    bool container = false;
    const auto& table = helpers::classifications();
    // A keyword the table does not know is classified by computation. The container test is needed
    // only without geometry, since the flag is not used otherwise.
    if (auto it = table.find(upper); !table.empty() && it != table.end()) {
        has_geometry = it->second.has_geometry;
        container = it->second.is_representationless_spatial_container;
    } else {
        has_geometry = helpers::compute_has_geometry(upper);
        if (!has_geometry)
            container = helpers::compute_is_representationless_spatial_container(upper);
    }
    // For a container type that normally has no representation, the record itself decides: it is
    // geometric only when attribute 6 is present. Other types go by their name alone.
    const bool geometric =
        (container && !has_geometry)
            ? core::parser::scanner::scanner_attributes::nth_attribute_is_present(record, 6)
            : has_geometry;
    return static_cast<std::uint8_t>((geometric ? 128 : 0) + (type_object ? 64 : 0));
}

} // namespace shard_classes

namespace parallel_scan {

namespace {

void insert_record(core::EntityIndexMap& map, std::uint32_t id, std::size_t start,
                   std::size_t end) {
    // Overwrites an earlier span of the same id, so callers must insert in file order.
    map.insert_or_assign(id, core::EntitySpan{start, end});
}

core::EntityIndexMap presized_map(std::size_t length) {
    core::EntityIndexMap map;
    // Assumes about 50 bytes per record: 10,000,000 bytes reserve room for 200,000. This is a
    // capacity hint, not a limit.
    map.reserve(length / 50);
    return map;
}

} // namespace

ShardScan scan_shard_result(std::string_view bytes, std::size_t lower, std::size_t upper,
                            bool classify) {
    std::vector<ChunkRow> rows;
    std::optional<std::vector<std::uint8_t>> classes;
    if (classify) classes.emplace();
    ShardScan out;
    out.scan = scan_range(bytes, lower, upper, [&](const core::parser::ScannedEntity& record) {
        rows.push_back({record.start, record.id, record.end});
        if (classes)
            classes->push_back(shard_classes::classify_type_name_with_content(
                record.keyword, bytes.substr(record.start, record.end - record.start)));
    });
    // Stored after the scan because scan_range returns a result with empty rows; assigning that
    // result later would wipe them.
    out.scan.rows = std::move(rows);
    out.classes = std::move(classes);
    return out;
}

DroppedFrom dropped_by(const ChunkScan& scan) {
    return {scan.oversized.size(), !scan.malformed.empty()};
}

// Drops noted before the first record lie in bytes the preceding scan has already covered, or come
// from starting inside a string, so they are left out. With 5 oversized records noted, 2 of them
// before the first record, 3 count.
DroppedFrom dropped_from_first_record(const ChunkScan& scan) {
    if (!scan.first_start) return {};
    // Notes come in increasing order, and none is the first record's own start.
    const std::optional<std::size_t> last = scan.malformed.last();
    return {scan.oversized.size() - scan.oversized_before_first,
            last.has_value() && *last > *scan.first_start};
}

std::pair<std::size_t, std::size_t> chunk_bounds(std::size_t length, std::size_t k, std::size_t n) {
    // Each lower bound equals the previous upper bound, so chunks neither overlap nor leave gaps:
    // 10 bytes in 3 chunks give [0,3), [3,6) and [6,10). n must not be zero.
    const std::size_t lower = static_cast<std::size_t>(std::uint64_t(k) * length / n);
    const std::size_t upper =
        k + 1 == n ? length : static_cast<std::size_t>(std::uint64_t(k + 1) * length / n);
    return {lower, upper};
}

ChunkScan with_chunks_counted(std::string_view bytes, std::size_t k, std::size_t n) {
    const auto [lower, upper] = chunk_bounds(bytes.size(), k, n);
    return std::move(scan_shard_result(bytes, lower, upper, false).scan);
}

std::size_t chunk_count(std::uint64_t length, std::size_t threads) {
    if (length < SERIAL_BELOW) return 1;
    const std::uint64_t t = std::max<std::size_t>(threads, 1);
    // A file of 20 MiB allows 10 chunks of at least 2 MiB, so 16 threads give 10 chunks and 4
    // threads give 4.
    std::uint64_t n = std::min<std::uint64_t>(t, length / MIN_CHUNK);
    n = std::min<std::uint64_t>(n, length);
    return n < 2 ? 1 : static_cast<std::size_t>(n);
}

BuildOutcome build_serial(std::string_view bytes) {
    BuildOutcome out{presized_map(bytes.size())};
    core::parser::EntityScanner scanner(bytes);
    while (auto record = scanner.next_entity())
        insert_record(out.map, record->id, record->start, record->end);
    out.oversized = scanner.oversized_starts().size();
    out.malformed = !scanner.malformed_starts().empty();
    return out;
}

BuildOutcome build_in_chunks(std::string_view bytes, std::size_t n) {
    if (n < 2) return build_serial(bytes);
    const std::size_t length = bytes.size();
    std::vector<ChunkScan> chunks(n);
    // Each task writes only its own element of the presized vector, so no lock is needed.
    core::worker_pool::for_each_index(
        n, [&](std::size_t k) { chunks[k] = with_chunks_counted(bytes, k, n); });

    BuildOutcome out{presized_map(length)};
    DroppedFrom dropped;
    // Chunk 0 starts at the DATA section just as the serial scan does, so its rows are taken
    // without a check.
    for (const ChunkRow& row : chunks[0].rows) insert_record(out.map, row.id, row.start, row.end);
    dropped += dropped_by(chunks[0]);
    bool reached_end = chunks[0].reached_end;
    std::size_t next_start = chunks[0].next_start;
    // A scan that ended without pausing has no next record head, so the serial scan would end
    // there too and the later chunks are ignored.
    for (std::size_t k = 1; k < n && reached_end; ++k) {
        const ChunkScan& chunk = chunks[k];
        const std::size_t p = next_start;
        // Say chunk 1 covers [100,200) and the scan before it paused at 112. A first record at 112
        // proves the chunk in step; one at 104 was read from the middle of something else, and the
        // range from 112 is scanned again. A chunk without records never matches and is scanned
        // again too.
        if (chunk.first_start == p) {
            // In step with the serial scan from its first record on.
            for (const ChunkRow& row : chunk.rows)
                insert_record(out.map, row.id, row.start, row.end);
            dropped += dropped_from_first_record(chunk);
            reached_end = chunk.reached_end;
            next_start = chunk.next_start;
            continue;
        }
        // The chunk began out of step (inside a string, comment or long record): scan again
        // from the true record start, up to the chunk's own upper bound.
        const ChunkScan again =
            scan_range(bytes, p, chunk_bounds(length, k, n).second,
                       [&](const core::parser::ScannedEntity& record) {
                           insert_record(out.map, record.id, record.start, record.end);
                       });
        // This scan began at the true record start, so everything it dropped counts.
        dropped += dropped_by(again);
        reached_end = again.reached_end;
        next_start = again.next_start;
    }
    out.oversized = dropped.oversized;
    out.malformed = dropped.malformed;
    return out;
}

namespace native {

core::EntityIndexMap build(std::string_view bytes) {
    BuildOutcome outcome =
        build_in_chunks(bytes, chunk_count(bytes.size(), core::worker_pool::thread_count()));
    // Reported from the stitched totals, because a chunk that began out of step may have noted
    // drops that a serial scan would not see.
    core::parser::oversized_ids::report_oversized_ids(outcome.oversized);
    core::parser::malformed_records::report_malformed_records(outcome.malformed);
    // A member of a local is not moved implicitly on return; without std::move the whole map would
    // be copied.
    return std::move(outcome.map);
}

} // namespace native

} // namespace parallel_scan
} // namespace tessik::processing
