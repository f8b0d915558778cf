// The entity scanner: finds the instance records of a STEP byte buffer in file order, with
// their express id, keyword and byte span, without copying the bytes.
//
// The scanner never fails. Bytes that do not form a record are stepped over; a record that
// cannot be closed is dropped and its start noted in `malformed_starts`; a well-formed record
// whose express id does not fit in 32 bits is skipped and its start noted in
// `oversized_starts`. After a full pass the caller hands both notes to
// `report_scan_diagnostics` (scan_report.hpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

namespace tessik::core::parser {

namespace scanner_header {
// The offset just past the ';' that ends the DATA section keyword, or 0 when none is found in
// the first 262,144 bytes.
std::size_t data_section_start(std::string_view bytes);
} // namespace scanner_header

namespace lexical {

enum class CloseOutcome : std::uint8_t { Closed, Undecided, Unterminated };

struct CloseResult {
    CloseOutcome outcome = CloseOutcome::Undecided;
    // For `Closed`: the offset (within the view) just past the ')' balancing the first '('.
    std::size_t end = 0;
};

// Walks a broken record from just after its '=' to find where it can safely be left behind.
CloseResult close_step_record(std::string_view after_equals);

} // namespace lexical

namespace record_strings {

enum class StringEnd : std::uint8_t { Ends, NotAnEnd, Unterminated };

// For a closing quote at `q` (neither escaped nor doubled): whether it ends a string parameter.
StringEnd string_parameter_end(const char* bytes, std::size_t length, std::size_t q);

// Where a record plausibly starts after a broken string, searching from `from`; `length` when
// there is none.
std::size_t resync_at_record_start(const char* bytes, std::size_t length, std::size_t from);

} // namespace record_strings

namespace byte_search {

// The scanner's classification of a run of its bytes: one bit per byte for each class of bytes
// the scanner searches for, for the 64-byte blocks from `base` (a multiple of 64). The run is
// classified in one pass and kept between calls, so the searches of a record (head, body,
// strings, keyword) and of the records after it read bits instead of bytes.
struct ClassifiedBytes {
    // Six are used; eight make a block's masks one cache line and its index a shift.
    static constexpr std::size_t CLASSES = 8;
    static constexpr std::size_t BLOCKS = 32;
    // Offset of the first classified block. The start value makes every offset fall outside
    // the run, so the first search classifies.
    std::size_t base = std::numeric_limits<std::size_t>::max() - 2 * BLOCKS * 64;
    // masks[block][class]; bytes at or past the end of the bytes have no class.
    std::uint64_t masks[BLOCKS][CLASSES] = {};
    // Fills masks[0 .. blocks) from 64 * blocks readable bytes, the quote parity continuing
    // from `carry` (all ones inside a string, else zero), and returns the carry after them;
    // chosen once per scanner for this machine.
    std::uint64_t (*classify)(const char* bytes, std::size_t blocks,
                              std::uint64_t (*masks)[CLASSES], std::uint64_t carry) = nullptr;
};

} // namespace byte_search

// The start offsets a scan noted of one kind of record it did not yield, in increasing order.
// Every one is counted, but only the first few are kept, and the last: a file made of nothing
// but broken records then costs its scan no memory per record, whatever its length.
class NotedStarts {
public:
    static constexpr std::size_t KEPT = 16;

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // The first min(size(), KEPT) offsets.
    std::span<const std::size_t> first() const {
        return std::span<const std::size_t>(first_.data(), count_ < KEPT ? count_ : KEPT);
    }
    std::optional<std::size_t> last() const {
        return count_ == 0 ? std::nullopt : std::optional<std::size_t>(last_);
    }
    void push_back(std::size_t offset) {
        if (count_ < KEPT) first_[count_] = offset;
        last_ = offset;
        ++count_;
    }

private:
    std::array<std::size_t, KEPT> first_{};
    std::size_t count_ = 0;
    std::size_t last_ = 0;
};

// One record found by the scanner. The record text is bytes[start, end).
struct ScannedEntity {
    std::uint32_t id = 0;
    // As written, not case-normalised; "UNKNOWN" when it holds invalid UTF-8.
    std::string_view keyword;
    std::size_t start = 0; // offset of the '#'
    std::size_t end = 0;   // offset just past the ';'
    bool operator==(const ScannedEntity&) const = default;
};

class EntityScanner {
public:
    // Starts at the DATA section (`data_section_start`), or at 0 when there is none.
    explicit EntityScanner(std::string_view bytes);
    // Starts at `start`, clamped to the length.
    EntityScanner(std::string_view bytes, std::size_t start);

    // The next record in file order; none once the bytes are exhausted, the scan met an
    // unterminated string or comment it cannot get past (every later call gives none too), or
    // it paused at its stop.
    std::optional<ScannedEntity> next_entity();

    // Yields no record that begins at or after `stop`: the scan pauses at the first '#' there,
    // with `position()` on it, and a scanner started at that offset goes on exactly as this
    // one would have. A scan of one byte range so ends near the range's end however the bytes
    // behind it are broken.
    void stop_at(std::size_t stop) {
        stop_ = stop;
        paused_ = false;
    }
    bool paused() const { return paused_; }

    const NotedStarts& oversized_starts() const { return oversized_starts_; }
    const NotedStarts& malformed_starts() const { return malformed_starts_; }
    std::size_t position() const { return pos_; }
    std::string_view bytes() const { return bytes_; }

    // Notes a dropped record (or unterminated comment) start, unless it was the last noted.
    void mark_malformed(std::size_t offset);
    // Renews the cached offset of the first '/' at or after `from`; none when there is none.
    std::optional<std::size_t> refresh_slash(std::size_t from);

private:
    // Every record and every case between records; `next_entity` takes the usual record
    // itself and leaves anything else to this, from the same position.
    std::optional<ScannedEntity> next_entity_general();

    std::string_view bytes_;
    std::size_t pos_ = 0;
    std::size_t stop_ = std::numeric_limits<std::size_t>::max();
    bool paused_ = false;
    NotedStarts oversized_starts_;
    NotedStarts malformed_starts_;
    // (slash_from_, next_slash_): next_slash_ is the first '/' at or after slash_from_ (or the
    // length); slash_from_ > next_slash_ marks the cache invalid.
    std::size_t slash_from_ = std::numeric_limits<std::size_t>::max();
    std::size_t next_slash_ = 0;
    byte_search::ClassifiedBytes classes_;
};

} // namespace tessik::core::parser
