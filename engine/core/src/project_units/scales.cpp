/*
 * Works out a file's length and plane angle factors in two stages: lookups through the caller's
 * decoder, then, if either gives nothing, a pass over the records that indexes them for a second
 * decoder. With no project id, the result keeps its defaults.
 */
#include "tessik/core/project_units/scales.hpp"

#include <limits>

#include "project_locator.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/core/parser/scan_report.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "units.hpp"

namespace tessik::core::project_units::scales {

UnitScales UnitScales::resolve(std::string_view bytes, std::optional<std::uint32_t> project_id,
                               decoder::EntityDecoder& decoder) {
    UnitScales out;
    if (!project_id) project_id = project_locator::find_project_id(bytes);
    if (!project_id) return out;
    out.project_id = project_id;

    std::optional<double> length = units::try_extract_length_unit_scale(decoder, *project_id);
    std::optional<double> angle = units::try_extract_plane_angle_to_radians(decoder, *project_id);
    // One missing factor is enough to trigger the scan, but a factor already found is kept.
    if (!length || !angle) {
        EntityIndexMap map;
        // Guesses one record per 50 bytes, so 5,000,000 bytes reserve 100,000 entries.
        map.reserve(bytes.size() / 50);
        // If an id repeats, the later record's span wins.
        parser::EntityScanner scanner(bytes);
        while (auto e = scanner.next_entity()) map[e->id] = EntitySpan{e->start, e->end};
        parser::report_scan_diagnostics(scanner.oversized_starts().size(),
                                        !scanner.malformed_starts().empty());
        auto full = decoder::EntityDecoder::with_index(bytes, std::move(map));
        if (!length) {
            auto extracted = units::extract_length_unit_scale(full, *project_id);
            if (extracted) {
                length = *extracted;
            } else if (const auto* unusable = extracted.error().get_if<UnusableUnitFactor>()) {
                // Kept so that a fallback of 1.0 can be told from a real scale of 1.0.
                out.refused_length_factor = unusable->factor;
                length = unusable->overflowed ? std::numeric_limits<double>::infinity() : 1.0;
            } else {
                length = 1.0;
            }
        }
        // Failure here means 1.0, which treats angles as radians.
        if (!angle) angle = units::extract_plane_angle_to_radians(full, *project_id).value_or(1.0);
    }
    out.length_scale = *length;
    out.plane_angle_factor = *angle;
    return out;
}

} // namespace tessik::core::project_units::scales
