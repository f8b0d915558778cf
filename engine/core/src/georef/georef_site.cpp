/*
 * Builds a site's location from two views of the same record: the decoded attributes give the
 * magnitudes, and the raw bytes then settle the sign of each angle. Both angles must decode before
 * the text is looked up at all. If the text cannot be found, the decoded angles stand.
 */
#include "georef/georef_site.hpp"

#include "georef/georef_parse.hpp"

namespace tessik::core::georef::georef_site {

namespace {

// Attribute positions of IfcSite in every schema release.
constexpr std::size_t REF_LATITUDE = 9;
// The same zero-based positions serve the decoded attributes and the raw text walk, so the two
// must count alike.
constexpr std::size_t REF_LONGITUDE = 10;
constexpr std::size_t REF_ELEVATION = 11;

} // namespace

Result<std::optional<SiteRefLocation>> site_ref_location(EntityDecoder& decoder,
                                                         std::uint32_t site_id) {
    auto site = decoder.decode_by_id(site_id);
    if (!site) return std::unexpected(std::move(site.error()));
    const auto latitude = georef_parse::compound_plane_angle_to_degrees(*site, REF_LATITUDE);
    const auto longitude = georef_parse::compound_plane_angle_to_degrees(*site, REF_LONGITUDE);
    // A successful result holding no location, which callers can tell apart from a decode error.
    if (!latitude || !longitude) return std::optional<SiteRefLocation>();

    SiteRefLocation location{*latitude, *longitude, 0.0};
    // The decoded numbers lose the sign of a zero written "-0", so the record text decides it.
    decoder.build_index();
    if (const auto span = decoder.lookup(site_id)) {
        const std::string_view bytes = decoder.bytes();
        // Keeps the subtraction below from wrapping and substr from throwing on a start past the
        // end.
        if (span->start <= span->end && span->end <= bytes.size()) {
            const std::string_view record =
                bytes.substr(static_cast<std::size_t>(span->start),
                             static_cast<std::size_t>(span->end - span->start));
            location.latitude = georef_parse::apply_literal_negative_zero(
                location.latitude,
                georef_parse::compound_angle_has_literal_negative_zero(record, REF_LATITUDE));
            location.longitude = georef_parse::apply_literal_negative_zero(
                location.longitude,
                georef_parse::compound_angle_has_literal_negative_zero(record, REF_LONGITUDE));
        }
    }
    // A missing or non-numeric elevation falls back to 0.0 and does not discard the angles.
    if (site->attribute_count() > REF_ELEVATION)
        location.elevation = site->get_float(REF_ELEVATION).value_or(0.0);
    return std::optional<SiteRefLocation>(location);
}

} // namespace tessik::core::georef::georef_site
