// Entity scanner: lists the instance records of a STEP buffer in file order (express id,
// keyword, byte span) without copying any bytes.
//
// It has no failure mode, so one bad record cannot cost the rest of the file: stray bytes are
// skipped; a record that never closes is dropped with its start kept in `malformed_starts`; a
// well-formed record whose express id needs more than 32 bits is skipped with its start kept
// in `oversized_starts`. Once the whole buffer is scanned, the caller passes both lists to
// `report_scan_diagnostics` (scan_report.hpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

#include "tessik/core/parser/scanner_blocks.hpp"

namespace tessik::core::parser {

namespace scanner_header {
// Offset right after the ';' closing the DATA keyword. The search gives up after 262,144 bytes
// and returns 0, which keeps a file with no DATA section from being read end to end.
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

// The usual record, "#digits=KEYWORD(...);" on the line after the last one, with an id of at
// most seven digits, at most one blank after the '=', and strings, if any, each followed directly
// by ',' or ')'. It is read exactly as the general reader reads it, with none of that reader's
// other cases in the way; anything else, or anything unsure, is left to the general reader from
// the same position. Inline, so that a scan's loop pays no call for the usual record.
[[gnu::always_inline]] inline std::optional<ScannedEntity> EntityScanner::next_entity() {
    using namespace byte_search;
    const char* b = bytes_.data();
    const std::size_t n = bytes_.size();
    const std::size_t p = pos_;
    // Room for the head's windows and its eight-byte id load.
    if (n < 130 || p > n - 130) return next_entity_general();
    std::size_t g;
    if (b[p] == '\n' && b[p + 1] == '#') [[likely]] {
        g = p + 1;
    } else if (b[p] == '\r' && b[p + 1] == '\n' && b[p + 2] == '#') {
        g = p + 2;
    } else {
        return next_entity_general();
    }
    if (g >= stop_ || !is_digit(static_cast<unsigned char>(b[g + 1]))) return next_entity_general();
    byte_search::cover_window(classes_, b, n, g);
    const std::uint64_t head_stops = byte_search::class_window(classes_, byte_search::BODY_STOP, g);
    std::uint64_t x;
    std::memcpy(&x, b + g + 1, 8);
    const unsigned count = digits_in_word(x);
    const std::size_t d = g + 1 + count;
    // The '=' right after the digits is the head's first body stop.
    if (count >= 8 || head_stops == 0 ||
        d != g + static_cast<std::size_t>(__builtin_ctzll(head_stops)) || b[d] != '=')
        return next_entity_general();
    const std::size_t k = d + 1 + (b[d + 1] == ' ');
    if (!is_ascii_letter(static_cast<unsigned char>(b[k]))) return next_entity_general();
    const std::uint64_t keyword_stops =
        byte_search::class_window(classes_, byte_search::KEYWORD_STOP, g) >> (k - g);
    if (keyword_stops == 0) return next_entity_general();
    const std::size_t kend = k + static_cast<std::size_t>(__builtin_ctzll(keyword_stops));
    if (b[kend] != '(') return next_entity_general();

    // The body's plain run, as in the general reader: its first stop after the '=', then
    // strings stepped over by quote parity up to the ';'.
    const std::size_t o0 = d + 1;
    const std::uint64_t body_stops = head_stops & (head_stops - 1);
    const std::size_t first_stop =
        body_stops != 0 ? g + static_cast<std::size_t>(__builtin_ctzll(body_stops))
                        : byte_search::next_of_class(classes_, b, n, byte_search::BODY_STOP, o0, n);
    if (first_stop >= n) return next_entity_general();
    std::size_t a = n;
    std::size_t o = o0;
    if (b[first_stop] == ';') {
        a = first_stop;
    } else if (b[first_stop] == '\'') {
        a = quoted_run_stop(classes_, b, n, first_stop, o);
        if (a >= n || b[a] != ';') return next_entity_general();
    } else {
        return next_entity_general();
    }
    // The body's last significant byte, nearly always right before the ';', must be its ')'.
    if (!closes_with_paren(b, o, a, false)) return next_entity_general();
    const std::size_t e = a + 1;
    if (kend > e) return next_entity_general();
    pos_ = e;
    return ScannedEntity{digits_value(x, count), std::string_view(b + k, kend - k), g, e};
}

} // namespace tessik::core::parser
