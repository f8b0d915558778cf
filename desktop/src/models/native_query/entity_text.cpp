/*
 * Packs the raw records of the requested express ids into one byte payload. The path-based entry
 * takes the model and hands it to the packer, which looks up each id in turn, copies its record
 * out of the model's bytes and puts the keyword in front. Keywords come from a hand-written fast
 * path, with the library's scanner as fallback. The cap is the one piece of shared state: an
 * atomic read once per request, so a change made meanwhile does not reach a request already
 * running.
 */
#include "models/native_query/entity_text.hpp"

#include "models/native_model/native_model.hpp"
#include "models/native_model/payload_writer.hpp"

#include <tessik/core/parser/scanner.hpp>

#include <algorithm>
#include <atomic>
#include <optional>

namespace quovix::native_query {

namespace {

namespace parser = tessik::core::parser;
using native_model::PayloadWriter;

std::atomic<std::uint64_t> g_cap{PAYLOAD_CAP};

} // namespace

std::string too_large_error(std::uint64_t cap) {
    return "TOO_LARGE: closure over " + std::to_string(cap) + " bytes";
}

std::uint64_t payload_cap() {
    return g_cap.load(std::memory_order_relaxed);
}

std::uint64_t set_payload_cap(std::uint64_t cap) {
    return g_cap.exchange(cap);
}

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool is_keyword_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The keyword of a record in the plain form "#<digits> = KEYWORD (", read directly; nothing for
// any other form, which the scanner then reads. Setting a scanner up costs more than most
// records take to scan, and a closure reads one keyword per record.
std::optional<std::string_view> plain_keyword(std::string_view record) {
    std::size_t at = 0;
    if (record.empty() || record[at] != '#') return std::nullopt;
    ++at;
    const std::size_t digits = at;
    while (at < record.size() && record[at] >= '0' && record[at] <= '9') ++at;
    if (at == digits) return std::nullopt;
    while (at < record.size() && is_blank(record[at])) ++at;
    if (at == record.size() || record[at] != '=') return std::nullopt;
    ++at;
    while (at < record.size() && is_blank(record[at])) ++at;
    const std::size_t start = at;
    while (at < record.size() && is_keyword_char(record[at])) ++at;
    // A keyword that starts with a lower-case letter, a digit or an underscore is left to the
    // scanner, though later characters may be any of these.
    if (at == start || !(record[start] >= 'A' && record[start] <= 'Z')) return std::nullopt;
    const std::size_t end = at;
    while (at < record.size() && is_blank(record[at])) ++at;
    // "#12 = IFCWALL ('a');" passes and gives IFCWALL, without the blanks around it. The same text
    // without its final ";" goes to the scanner.
    if (at == record.size() || record[at] != '(' || !record.ends_with(';')) return std::nullopt;
    return record.substr(start, end - start);
}

} // namespace

std::string_view record_keyword(std::string_view record) {
    if (auto plain = plain_keyword(record)) return *plain;
    parser::EntityScanner scanner(record, parser::scanner_header::data_section_start(record));
    if (auto first = scanner.next_entity()) return first->keyword;
    return {};
}

std::expected<Payload, std::string> entity_text_payload(const native_model::NativeModel& model,
                                                        std::span<const std::uint32_t> ids) {
    const std::uint64_t cap = payload_cap();
    const std::string_view bytes = model.bytes();
    // A request for many ids can name far fewer or far smaller records: never reserve more
    // than the cap allows the reply to hold.
    const std::uint64_t wanted = std::uint64_t{ids.size()} * 128 + 4;
    PayloadWriter out(static_cast<std::size_t>(std::min(wanted, cap)));
    // Holds the place of the record count, which is known only once the ids without a record have
    // been skipped; it is patched at offset 0 after the loop.
    out.u32(0);
    std::uint32_t count = 0;
    std::uint64_t total = 0;
    for (const std::uint32_t id : ids) {
        const auto span = model.span(id);
        if (!span) continue;
        const std::string_view record = bytes.substr(span->start, span->end - span->start);
        // Counts record bytes alone, not the ids, offsets, lengths and keywords, and counts a
        // repeated id each time. The test comes before the copy, and a total equal to the cap
        // still passes.
        total += record.size();
        if (total > cap) return std::unexpected(too_large_error(cap));
        const std::string_view keyword = record_keyword(record);
        out.u32(id);
        out.u64(span->start);
        out.u32(static_cast<std::uint32_t>(record.size()));
        out.string(keyword);
        out.raw(record);
        ++count;
    }
    out.patch_u32(0, count);
    return std::move(out).take();
}

std::expected<Payload, std::string> native_entity_text(const std::string& path,
                                                       std::span<const std::uint32_t> ids) {
    auto model = native_model::get(path);
    if (!model) return std::unexpected(std::move(model.error()));
    return entity_text_payload(**model, ids);
}

} // namespace quovix::native_query
