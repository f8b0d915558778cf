/*
 * Turns scan findings into text and writes them to stderr as single lines. The report functions
 * stay quiet when there is nothing to tell and otherwise pass through report_sink::emit, which a
 * live Silence object mutes.
 */
#include "tessik/core/parser/scan_report.hpp"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "tessik/core/parser/header.hpp"

namespace tessik::core::parser {

namespace {
// A count rather than a flag, so that nested Silence objects work: output returns when the last
// one on this thread is gone. Other threads are not muted.
thread_local int SILENCED = 0;
} // namespace

report_sink::Silence::Silence() {
    ++SILENCED;
}
report_sink::Silence::~Silence() {
    --SILENCED;
}

void report_sink::emit(std::string_view message) {
    if (SILENCED != 0) return;
    std::string line;
    // Nine bytes of prefix and one for the newline.
    line.reserve(message.size() + 10);
    line += "[tessik] ";
    line += message;
    line += '\n';
    // The line goes out in one call rather than piece by piece.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

std::string oversized_ids::oversized_ids_message(std::size_t count) {
    return fmt::format("scan: skipped {} record(s) with an express id above {} (#3395)", count,
                       std::numeric_limits<std::uint32_t>::max());
}

void oversized_ids::report_oversized_ids(std::size_t count) {
    if (count == 0) return;
    report_sink::emit(oversized_ids_message(count));
}

void malformed_records::report_malformed_records(bool any_dropped) {
    if (any_dropped) report_sink::emit(MALFORMED_RECORDS_MESSAGE);
}

std::string exchange_structure::exchange_structure_message(header::StructureFault fault) {
    if (fault == header::StructureFault::None) return {};
    return fmt::format("structure: {}", header::describe(fault));
}

void exchange_structure::report_exchange_structure(header::StructureFault fault) {
    if (fault == header::StructureFault::None) return;
    report_sink::emit(exchange_structure_message(fault));
}

void report_scan_diagnostics(std::size_t oversized_count, bool any_malformed) {
    oversized_ids::report_oversized_ids(oversized_count);
    malformed_records::report_malformed_records(any_malformed);
}

} // namespace tessik::core::parser
