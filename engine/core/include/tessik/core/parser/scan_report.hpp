// Scan reports: after a full pass a scan announces what it skipped, in at most two lines on
// standard error, each prefixed "[tessik] ". A scan never fails because of a bad record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessik::core::parser {

namespace header {
enum class StructureFault : std::uint8_t;
} // namespace header

namespace report_sink {
// Writes "[tessik] " + message + "\n" to standard error as one write, so lines from several
// threads do not interleave within a line.
void emit(std::string_view message);

// While one is alive on a thread, that thread's lines are not written: for a caller that scans
// the same bytes again and has reported what the first scan found.
class Silence {
public:
    Silence();
    Silence(const Silence&) = delete;
    Silence& operator=(const Silence&) = delete;
    ~Silence();
};
} // namespace report_sink

namespace oversized_ids {
// The line a pass reports for `count` well-formed records skipped because their id does not fit
// in 32 bits (without the "[tessik] " prefix).
std::string oversized_ids_message(std::size_t count);
// Nothing for 0.
void report_oversized_ids(std::size_t count);
} // namespace oversized_ids

namespace malformed_records {
inline constexpr std::string_view MALFORMED_RECORDS_MESSAGE =
    "scan: dropped a record with no terminating ';' (an unterminated or unescaped quoted string, "
    "comment, or truncated file); the entities returned may be an incomplete view of this file "
    "(#3695)";
void report_malformed_records(bool any_dropped);
} // namespace malformed_records

namespace exchange_structure {
// The line for a file that is not a whole exchange structure (without the "[tessik] " prefix);
// empty for a whole one.
std::string exchange_structure_message(header::StructureFault fault);
// Nothing for a whole file.
void report_exchange_structure(header::StructureFault fault);
} // namespace exchange_structure

// The combined report after one scan pass: the oversized-id line, then the dropped-record line.
void report_scan_diagnostics(std::size_t oversized_count, bool any_malformed);

} // namespace tessik::core::parser
