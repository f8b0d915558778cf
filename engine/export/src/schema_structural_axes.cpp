/*
 * Reads the source once to collect usable directions and the orientation that profile-property
 * relationships give each related object. `scan` fills both tables independently, and `axis` joins
 * them on request. `list_items` cuts a parenthesised list into its items and serves both the scan
 * and the other structural conversions.
 */
#include "schema_structural_axes.hpp"

#include "step_record_frame.hpp"
#include "step_slot.hpp"
#include "step_text.hpp"
#include "tessik/core/parser/record.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "tessik/core/parser/slots.hpp"

namespace tessik::exporter::schema_structural_axes {

namespace {

// The item count is checked on the split slots, the ratios on the parsed record. The test against
// zero is exact, so a very short direction still counts as usable.
bool is_usable_direction(std::string_view record, const std::vector<std::string_view>& slots) {
    if (slots.empty()) return false;
    auto items = list_items(slots[0]);
    if (!items || items->size() != 3) return false;
    auto parsed = core::parser::StepRecord::parse(record);
    if (!parsed) return false;
    auto point = parsed->point_at();
    if (!point) return false;
    return (*point)[0] != 0.0 || (*point)[1] != 0.0 || (*point)[2] != 0.0;
}

} // namespace

std::optional<std::vector<std::string>> list_items(std::string_view text) {
    auto pos = schema_reference::skip_trivia(text, 0, true);
    if (!pos || *pos >= text.size() || text[*pos] != '(') return std::nullopt;
    // Framed as the argument list of a record, so that strings and comments inside are cut the
    // way every record is.
    std::string line = "#0=IFCDIRECTION";
    line.append(text);
    line.push_back(';');
    auto frame = step_record_frame::record_frame(line);
    if (!frame) return std::nullopt;
    return step_slot::split_top_level_args(frame->args(line));
}

StructuralAxes StructuralAxes::scan(std::string_view source, const step_index::RecordIndex& index) {
    StructuralAxes out;
    core::parser::EntityScanner scanner(source);
    while (auto entity = scanner.next_entity()) {
        const bool direction = step_text::equals_upper_ascii(entity->keyword, "IFCDIRECTION");
        if (!direction &&
            !step_text::equals_upper_ascii(entity->keyword, "IFCRELASSOCIATESPROFILEPROPERTIES"))
            continue;
        auto span = index.span(entity->id);
        if (!span || span->first != entity->start) continue;
        std::string_view raw = source.substr(entity->start, entity->end - entity->start);
        // `slots` holds views into `text`, which therefore has to live to the end of the
        // iteration.
        const std::string text = step_text::utf8_lossy(raw);
        std::size_t open = text.find('(');
        std::size_t close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        auto slots = core::parser::slots::split_step_slots(
            std::string_view(text).substr(open + 1, close - open - 1));
        if (!slots) continue;
        if (direction) {
            if (is_usable_direction(raw, *slots)) out.directions.insert(entity->id);
            continue;
        }
        if (slots->size() != 8) continue;
        // May be empty. It is entered all the same, so a relationship without an orientation
        // disagrees with one that names a direction.
        const std::optional<std::uint32_t> candidate = reference((*slots)[7]);
        auto related = list_items((*slots)[4]);
        if (!related) continue;
        for (const std::string& item : *related) {
            auto object = reference(step_text::trim_blanks(item));
            if (!object) continue;
            auto [entry, added] = out.orientations.try_emplace(*object, candidate);
            // Once emptied, an entry stays empty: after #10 and #11 a further #10 differs from the
            // empty value and resets it again.
            if (!added && entry->second != candidate) entry->second.reset();
        }
    }
    return out;
}

std::optional<std::uint32_t> StructuralAxes::axis(std::uint32_t member) const {
    // Usability is tested here and not during the scan, because a relationship may stand before
    // its direction in the source.
    auto it = orientations.find(member);
    if (it == orientations.end() || !it->second || !directions.contains(*it->second))
        return std::nullopt;
    return it->second;
}

} // namespace tessik::exporter::schema_structural_axes
