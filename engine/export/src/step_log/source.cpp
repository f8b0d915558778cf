/*
 * Builds an id and type index over STEP text in one pass and answers lookups from it.
 * Source::index fills the record index, the sorted ids and the per-type lists; line then cuts a
 * record out of the borrowed bytes, and type_of reads the keyword from that text. The bytes must
 * outlive the Source and any text that line returns as a borrowed view.
 */
#include "step_log/source.hpp"

#include <algorithm>

#include "step_record_frame.hpp"
#include "step_text.hpp"

namespace tessik::exporter::step_log {

namespace {

char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Only the first argument is folded; the second must already be upper case or nothing matches.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view upper) {
    if (a.size() != upper.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_upper(a[i]) != upper[i]) return false;
    return true;
}

} // namespace

std::optional<std::size_t> indexed_type(std::string_view keyword) {
    // Length first: most keywords differ from all nine in length alone.
    for (std::size_t i = 0; i < kIndexedTypes.size(); ++i)
        if (equals_ignoring_ascii_case(keyword, kIndexedTypes[i])) return i;
    return std::nullopt;
}

Source Source::index(std::string_view bytes) {
    Source s;
    s.bytes_ = bytes;
    struct Noted {
        std::size_t type;
        std::uint32_t id;
        std::size_t start;
    };
    // Candidates are collected first because a later record can still take over an id during the
    // scan. If #7 starts at offsets 100 and 900, span(7) finally starts at 900, so only the second
    // sighting is listed.
    std::vector<Noted> noted;
    s.index_ = step_index::RecordIndex::build(
        bytes, [&](std::string_view type_name, std::uint32_t id, std::size_t start) {
            if (auto t = indexed_type(type_name)) noted.push_back({*t, id, start});
        });
    for (const Noted& n : noted) {
        // Only the record that the index kept for an id is listed.
        const auto span = s.index_.span(n.id);
        if (span && span->first == n.start) s.by_type_[n.type].push_back(n.id);
    }
    s.ids_ = s.index_.order;
    // Most files number their records in order; sorting is then a check.
    if (!std::is_sorted(s.ids_.begin(), s.ids_.end())) std::sort(s.ids_.begin(), s.ids_.end());
    return s;
}

std::optional<SourceText> Source::line(std::uint32_t id) const {
    const auto text = index_.record(bytes_, id);
    if (!text) return std::nullopt;
    if (step_text::is_valid_utf8(*text)) return SourceText::borrowed(*text);
    return SourceText::owned(step_text::utf8_lossy(*text));
}

std::optional<std::string> Source::type_of(std::uint32_t id) const {
    const auto text = line(id);
    if (!text) return std::nullopt;
    const std::string_view l = text->view();
    const auto head = step_record_frame::record_head(l);
    if (!head) return std::nullopt;
    // The head offsets count from the start of this line, not from the start of the file.
    std::string name(l.substr(head->name_start, head->name_end - head->name_start));
    for (char& c : name) c = ascii_upper(c);
    return name;
}

std::span<const std::uint32_t> Source::by_type(std::string_view upper_name) const {
    // The name is compared exactly, unlike in indexed_type, and the returned span points into this
    // Source.
    for (std::size_t i = 0; i < kIndexedTypes.size(); ++i)
        if (kIndexedTypes[i] == upper_name) return by_type_[i];
    return {};
}

} // namespace tessik::exporter::step_log
