// The parallel entity index build: the map from express id to record span of a whole file,
// without processing it. Large files are cut into byte ranges scanned at the same time on the
// worker pool and stitched at record boundaries that a serial scan also reaches, so the map is
// always the serial scan's (the last record of a repeated id wins). The same map may be handed
// to `process` as a request's prebuilt index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "tessik/core/entity_index_map.hpp"
#include "tessik/core/parser/scanner.hpp"

namespace tessik::processing {

namespace shard_classes {
// One byte per record for a consumer of a shard: 2 to 13 for the records the prepasses read
// (project, site, styled item, indexed colour map, material definition representation,
// material association, voids, fills, aggregation, mapped item, type relation, material layer
// set), otherwise 128 when the record is a geometric product plus 64 when it is a type object.
std::uint8_t classify_type_name_with_content(std::string_view keyword, std::string_view record);
} // namespace shard_classes

namespace parallel_scan {

// Below this length a file is scanned serially.
inline constexpr std::uint64_t SERIAL_BELOW = 8ull << 20;
// Every chunk is at least this long.
inline constexpr std::uint64_t MIN_CHUNK = 2ull << 20;

struct ChunkRow {
    std::size_t start = 0;
    std::uint32_t id = 0;
    std::size_t end = 0;
    bool operator==(const ChunkRow&) const = default;
};

// The records a chunk's scan found that begin before its upper bound.
struct ChunkScan {
    // The scan paused at a record head at or after the upper bound ...
    bool reached_end = false;
    // ... which begins here: where the serial scan, when in step with this one, looks for its
    // next record.
    std::size_t next_start = 0;
    // In file order.
    std::vector<ChunkRow> rows;
    // The start of the first record the scan handed on.
    std::optional<std::size_t> first_start;
    // What the scanner dropped before it paused, counted, with the first few offsets kept:
    // nothing here grows with the bytes past the upper bound.
    core::parser::NotedStarts oversized;
    core::parser::NotedStarts malformed;
    // How many oversized records it had skipped when it handed on its first record.
    std::size_t oversized_before_first = 0;
};

struct ShardScan {
    ChunkScan scan;
    // One class per row, only when asked for.
    std::optional<std::vector<std::uint8_t>> classes;
};

// What a build found: the map, and the skipped-id count and dropped-record flag it reports.
struct BuildOutcome {
    core::EntityIndexMap map;
    std::size_t oversized = 0;
    bool malformed = false;
};

// Hands each record that begins in [lower, upper) to `on_record`, in file order. From 0 the scan
// starts at the DATA section, otherwise at `lower` (clamped to the length), which may lie inside
// a record, string or comment. It pauses at the first record head at or after `upper`. The
// result says where the scan stopped and what the scanner dropped; its rows are left to the
// caller.
template <class OnRecord>
ChunkScan scan_range(std::string_view bytes, std::size_t lower, std::size_t upper,
                     OnRecord&& on_record) {
    ChunkScan out;
    core::parser::EntityScanner scanner =
        lower == 0 ? core::parser::EntityScanner(bytes) : core::parser::EntityScanner(bytes, lower);
    scanner.stop_at(upper);
    while (auto record = scanner.next_entity()) {
        if (!out.first_start) {
            out.first_start = record->start;
            out.oversized_before_first = scanner.oversized_starts().size();
        }
        on_record(*record);
    }
    if (scanner.paused()) {
        out.reached_end = true;
        out.next_start = scanner.position();
    }
    out.oversized = scanner.oversized_starts();
    out.malformed = scanner.malformed_starts();
    return out;
}

// What a chunk's scanner dropped where the stitched scan takes the chunk up: the oversized
// records counted, and whether a malformed record was dropped.
struct DroppedFrom {
    std::size_t oversized = 0;
    bool malformed = false;

    DroppedFrom& operator+=(const DroppedFrom& more) {
        oversized += more.oversized;
        malformed = malformed || more.malformed;
        return *this;
    }
};
// Everything, for a chunk taken from where it began; from its first record on, for a chunk
// taken up there.
DroppedFrom dropped_by(const ChunkScan& scan);
DroppedFrom dropped_from_first_record(const ChunkScan& scan);

// The records that begin in [lower, upper). From 0 the scan starts at the DATA section,
// otherwise at `lower` (clamped to the length), which may lie inside a record, string or
// comment: the first rows of such a chunk need not be records of the file.
ShardScan scan_shard_result(std::string_view bytes, std::size_t lower, std::size_t upper,
                            bool classify);

// The byte range [lower, upper) of chunk `k` of `n` over `length` bytes; the last chunk runs to
// the end.
std::pair<std::size_t, std::size_t> chunk_bounds(std::size_t length, std::size_t k, std::size_t n);

// Chunk `k` of `n` (the last runs to the end of the bytes), without classes.
ChunkScan with_chunks_counted(std::string_view bytes, std::size_t k, std::size_t n);

// How many chunks a file of `length` bytes is cut into with `threads` pool threads (0 counts
// as 1); 1 means a serial scan.
std::size_t chunk_count(std::uint64_t length, std::size_t threads);

// The serial scan from the DATA section.
BuildOutcome build_serial(std::string_view bytes);

// `n` chunks scanned on the pool and stitched (serial when `n` < 2). Reports nothing.
BuildOutcome build_in_chunks(std::string_view bytes, std::size_t n);

namespace native {
// The index of the whole file, serially or in chunks as its length and the pool's threads
// decide; reports skipped ids and dropped records once, as a serial scan does. Never fails.
core::EntityIndexMap build(std::string_view bytes);
} // namespace native

} // namespace parallel_scan
} // namespace tessik::processing
