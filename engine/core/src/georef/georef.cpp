/*
 * Finds a model's georeference by trying three sources in turn: coordinate operation and CRS
 * records, then two specially named property sets, then the location stored on a site. The
 * candidates are sorted by kind once, and each stage gives either a reference, an empty optional
 * that lets the next stage run, or an error that ends the search. Well-known text found beside the
 * CRS in the first stage is handed to the later ones, even when that stage finds nothing itself.
 * The first two stages pass their result through `normalise` and `counts_as_found`, which fix the
 * axis and factors and decide whether there is enough to report.
 */
#include "tessik/core/georef.hpp"

#include <cmath>
#include <limits>
#include <string_view>

#include "attribute_reading.hpp"
#include "georef/georef_operation.hpp"
#include "georef/georef_pset.hpp"
#include "georef/georef_site.hpp"
#include "tessik/core/unit_labels.hpp"

namespace tessik::core::georef {

namespace {

// The tolerance, about 2.2e-16, for treating a scale or axis length as exactly one, and the length
// at or below which an axis has no direction.
constexpr double EPSILON = std::numeric_limits<double>::epsilon();
using detail::enum_text;
using detail::equals_ignoring_ascii_case;
using detail::is_blank;
using detail::ref_at;

// Changes the bytes a to z only, whatever the locale, so UTF-8 sequences pass through intact and
// the length stays the same.
std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
}

// Copies the text, so the result stays valid after the entity is gone.
std::optional<std::string> text_at(const DecodedEntity& entity, std::size_t index) {
    const auto text = entity.get_string(index);
    if (!text) return std::nullopt;
    return std::string(*text);
}

bool is(const DecodedEntity& entity, IfcType::Variant variant) {
    return entity.ifc_type == IfcType(variant);
}

// The text of one attribute without decoding the rest of the record or filling the entity
// cache, so that scanning the names of thousands of property sets stays cheap.
Result<std::optional<std::string>> string_attribute_transient(EntityDecoder& decoder,
                                                              std::uint32_t id, std::size_t index) {
    decoder.build_index();
    const auto span = decoder.lookup(id);
    if (!span) return std::unexpected(Error::not_found(id));
    auto parsed = decoder.parse_at(static_cast<std::size_t>(span->start),
                                   static_cast<std::size_t>(span->end), "decode_at_uncached");
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    // A record that is too short is not an error: it gives no text and the caller passes over it.
    // Errors are kept for an unknown id and a record that does not parse.
    if (index >= parsed->attributes.size()) return std::optional<std::string>();
    const auto& token = parsed->attributes[index];
    using parser::tokenizer::String;
    using parser::tokenizer::TypedValue;
    // Other tokens, such as lists and references, are turned away before any conversion, which
    // keeps the scan cheap.
    if (!token.is<String>() && !token.is<TypedValue>()) return std::optional<std::string>();
    bool out_of_range = false;
    const AttributeValue value = AttributeValue::from_token_noting(token, out_of_range);
    const auto text = value.as_string();
    if (!text) return std::optional<std::string>();
    // The text is copied because `value` and `parsed` end with this function.
    return std::optional<std::string>(std::string(*text));
}

// The defaults are also the answer for a unit that cannot be resolved: `return {}` in
// `resolve_map_unit` means metres at scale 1.
struct MapUnit {
    std::string name = "METRE";
    double scale = 1.0;
};

std::optional<double> known_unit_factor(const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    return unit_labels::get_conversion_based_unit_factor(*name);
}

// The conversion-based unit's name: apostrophes trimmed, then blanks, then upper-cased.
std::optional<std::string> conversion_unit_name(const DecodedEntity& unit) {
    // The raw text `' foot '` becomes ` foot `, then `foot`, then `FOOT`. An apostrophe with a
    // blank outside it is not trimmed, since the apostrophes go first.
    const auto raw = unit.get_string(2);
    if (!raw) return std::nullopt;
    std::string_view name = *raw;
    const auto first = name.find_first_not_of('\'');
    name = first == std::string_view::npos ? std::string_view() : name.substr(first);
    // For an empty name the search gives npos, and npos + 1 wraps to 0, so the result is empty as
    // well.
    name = name.substr(0, name.find_last_not_of('\'') + 1);
    name = detail::trim(name);
    return upper_ascii(name);
}

// Gives the unit's upper-case name and its length in metres. For a conversion-based unit the table
// of known names comes first, and the factor stored in the file is consulted only when the name is
// not in it.
MapUnit resolve_map_unit(EntityDecoder& decoder, std::uint32_t unit_id) {
    const auto unit = decoder.decode_by_id(unit_id);
    if (!unit) return {};
    const bool with_offset = is(*unit, IfcType::IfcConversionBasedUnitWithOffset);
    if (is(*unit, IfcType::IfcConversionBasedUnit) || with_offset) {
        // A unit with offset is taken only when its offset reads as exactly 0. A missing offset
        // compares unequal to 0.0 and so makes the unit unusable too.
        const bool usable = !with_offset || unit->get_float(4) == 0.0;
        const auto name = conversion_unit_name(*unit);
        // A known name settles the result: if its factor cannot be used, the answer is metres and
        // the stored factor is not tried. `name` holds a value here, since a missing name has no
        // known factor.
        if (const auto known = known_unit_factor(name)) {
            if (usable && *known > 0.0 && std::isfinite(*known)) return {*name, *known};
            return {};
        }
        if (!usable) return {};
        // For example, an unlisted name with a stored factor of 0.5 on the plain metre gives that
        // name with scale 0.5. Without a name the unit is called METRE but keeps the measured
        // scale.
        if (const auto measured = resolve_measure_with_unit(decoder, *unit))
            return {name.value_or("METRE"), *measured};
        return {};
    }
    if (is(*unit, IfcType::IfcSIUnit)) {
        if (unit->attribute_count() < 3) return {};
        const auto prefix = enum_text(*unit, 2);
        if (!prefix) return {};
        const auto known = unit_labels::si_prefix(*prefix);
        // An unknown prefix gets scale 1 and therefore ends as plain METRE on the next line, not
        // as a made-up unit name.
        const double scale = known ? known->scale : 1.0;
        if (std::fabs(scale - 1.0) <= EPSILON) return {};
        // The prefix KILO gives KILOMETRE with scale 1000.
        return {upper_ascii(*prefix) + "METRE", scale};
    }
    return {};
}

// The first candidate of each kind and every candidate of the kinds taken in order.
struct KeptCandidates {
    // Plain and scaled map conversions share this slot, so whichever comes first among the
    // candidates is used.
    std::optional<std::uint32_t> map_conversion;
    std::optional<std::uint32_t> rigid_operation;
    std::optional<std::uint32_t> projected_crs;
    std::optional<std::uint32_t> geographic_crs;
    std::optional<std::uint32_t> project;
    // These three lists keep the candidates' order, which matters because the later searches stop
    // at the first match.
    std::vector<std::uint32_t> well_known_texts;
    std::vector<std::uint32_t> property_sets;
    std::vector<std::uint32_t> sites;
};

KeptCandidates keep_candidates(std::span<const GeoRefCandidate> candidates) {
    KeptCandidates kept;
    // Fills a slot once; later candidates of the same kind are dropped.
    auto first = [](std::optional<std::uint32_t>& slot, std::uint32_t id) {
        if (!slot) slot = id;
    };
    for (const GeoRefCandidate& c : candidates) {
        switch (c.ifc_type) {
        case IfcType::IfcMapConversion:
        case IfcType::IfcMapConversionScaled:
            first(kept.map_conversion, c.id);
            break;
        case IfcType::IfcRigidOperation:
            first(kept.rigid_operation, c.id);
            break;
        case IfcType::IfcProjectedCRS:
            first(kept.projected_crs, c.id);
            break;
        case IfcType::IfcGeographicCRS:
            first(kept.geographic_crs, c.id);
            break;
        case IfcType::IfcProject:
            first(kept.project, c.id);
            break;
        case IfcType::IfcWellKnownText:
            kept.well_known_texts.push_back(c.id);
            break;
        case IfcType::IfcPropertySet:
            kept.property_sets.push_back(c.id);
            break;
        case IfcType::IfcSite:
            kept.sites.push_back(c.id);
            break;
        // Other types play no part in georeferencing here and are ignored.
        default:
            break;
        }
    }
    return kept;
}

bool is_crs(const DecodedEntity& entity) {
    return is(entity, IfcType::IfcProjectedCRS) || is(entity, IfcType::IfcGeographicCRS);
}

// Stage 1 (IFC entities). `wkt` receives the well-known text of the CRS found, for the later
// stages.
Result<std::optional<GeoReference>>
from_entities(EntityDecoder& decoder, const KeptCandidates& kept, std::optional<std::string>& wkt) {
    GeoReference out;
    std::optional<DecodedEntity> operation;
    bool map_conversion_accepted = false;
    if (kept.map_conversion) {
        // A map conversion that cannot be decoded ends the extraction with an error, whereas an
        // undecodable rigid operation below is merely passed over.
        auto conversion = decoder.decode_by_id_lossless(*kept.map_conversion);
        if (!conversion) return std::unexpected(std::move(conversion.error()));
        // One infinite or NaN number among attributes 2 to 10 rejects the whole conversion, as a
        // half-read transformation would place the model wrongly. The rigid operation then gets
        // its chance. Absent numbers do no harm.
        bool finite = true;
        for (std::size_t i = 2; i <= 10; ++i)
            if (const auto v = conversion->get_float(i); v && !std::isfinite(*v)) finite = false;
        if (finite) {
            map_conversion_accepted = true;
            out.source = GeoRefSource::MapConversion;
            // The order mirrors the record: `fields[0]` takes attribute 2 and `fields[8]`
            // attribute 10. Moving an entry would silently swap values. An absent attribute leaves
            // the field's default.
            double* const fields[] = {
                &out.eastings,        &out.northings,       &out.orthogonal_height,
                &out.x_axis_abscissa, &out.x_axis_ordinate, &out.scale,
                &out.factor_x,        &out.factor_y,        &out.factor_z};
            for (std::size_t i = 0; i < 9; ++i)
                if (const auto v = conversion->get_float(i + 2)) *fields[i] = *v;
            operation = std::move(*conversion);
        }
    }
    // Kept apart from `operation` because its coordinates can be read only after the CRS is known:
    // angles need a geographic target and a factor to degrees.
    std::optional<DecodedEntity> rigid;
    if (!map_conversion_accepted && kept.rigid_operation) {
        if (auto decoded = decoder.decode_by_id_lossless(*kept.rigid_operation)) {
            rigid = std::move(*decoded);
            operation = rigid;
        }
    }

    std::optional<DecodedEntity> crs;
    // Attribute 1 of either operation refers to its target CRS. A target that is unreadable or of
    // another type counts as missing, so the fallback applies.
    if (operation && operation->attribute_count() >= 2) {
        if (const auto target = ref_at(*operation, 1)) {
            auto decoded = decoder.decode_by_id(*target);
            if (decoded && is_crs(*decoded)) crs = std::move(*decoded);
        }
    }
    if (!crs) {
        // Without a usable target the first projected CRS is taken, and a geographic one only if
        // there is no projected one.
        const auto fallback = kept.projected_crs ? kept.projected_crs : kept.geographic_crs;
        if (fallback) {
            auto decoded = decoder.decode_by_id(*fallback);
            if (decoded)
                crs = std::move(*decoded);
            else if (map_conversion_accepted)
                return std::unexpected(std::move(decoded.error()));
        }
    }

    const bool geographic = crs && is(*crs, IfcType::IfcGeographicCRS);
    if (crs) {
        if (geographic)
            georef_operation::parse_geographic_crs(*crs, out);
        else if (is(*crs, IfcType::IfcProjectedCRS))
            GeoRefExtractor::parse_projected_crs(decoder, *crs, out);
        out.well_known_text =
            georef_operation::well_known_text_for(decoder, crs->id, kept.well_known_texts);
        // Set before it is known whether this stage succeeds, so the later stages can attach the
        // text to their own result.
        wkt = out.well_known_text;
    }

    if (rigid) {
        georef_operation::RigidAngleContext context;
        if (geographic) {
            context.target_is_geographic = true;
            // The CRS's own angle unit, attribute 4, takes precedence over the project's. If that
            // reference is present but cannot be resolved, the factor stays empty and an operation
            // given in angles is refused.
            const auto angle_unit = crs->attribute_count() >= 5 ? ref_at(*crs, 4) : std::nullopt;
            context.degrees_per_unit =
                angle_unit
                    ? georef_operation::plane_angle_unit_depth(decoder, *angle_unit, 0)
                    : georef_operation::project_plane_angle_unit_to_degrees(decoder, kept.project);
        }
        // A refused operation leaves `out` and its source untouched, so `counts_as_found` then
        // judges by what the CRS supplied, such as its name.
        georef_operation::parse_rigid_operation(*rigid, context, out);
    }

    if (!counts_as_found(out)) return std::optional<GeoReference>();
    normalise(out);
    return std::optional<GeoReference>(std::move(out));
}

bool is_named(std::string_view name, std::string_view wanted) {
    return name.size() == wanted.size() && equals_ignoring_ascii_case(name, wanted);
}

// The property ids of a set's HasProperties (attribute 4), references only, in order.
std::vector<std::uint32_t> property_ids(const DecodedEntity& set) {
    std::vector<std::uint32_t> ids;
    // Ensures that attribute 4 exists, since the pointer from `get(4)` is used without a null
    // check.
    if (set.attribute_count() < 5) return ids;
    const auto* list = set.get(4)->get_if<AttributeValue::List>();
    if (list == nullptr) return ids;
    for (const AttributeValue& item : *list)
        if (const auto* ref = item.get_if<AttributeValue::EntityRef>()) ids.push_back(ref->id);
    return ids;
}

// Stage 2 (the property sets).
Result<std::optional<GeoReference>> from_property_sets(EntityDecoder& decoder,
                                                       const KeptCandidates& kept,
                                                       const std::optional<std::string>& wkt) {
    // The first set of each name wins. Set names are compared without regard to ASCII case, unlike
    // the property names further down, which must match exactly.
    std::optional<std::uint32_t> projected_set, conversion_set;
    for (const std::uint32_t id : kept.property_sets) {
        auto name = string_attribute_transient(decoder, id, 2);
        // A set that cannot be parsed ends the whole search, even if its name would have been
        // irrelevant.
        if (!name) return std::unexpected(std::move(name.error()));
        if (!*name) continue;
        if (!projected_set && is_named(**name, "ePSet_ProjectedCRS"))
            projected_set = id;
        else if (!conversion_set && is_named(**name, "ePSet_MapConversion"))
            conversion_set = id;
    }
    // The conversion set is required; a projected CRS set alone gives no result from this stage.
    if (!conversion_set) return std::optional<GeoReference>();

    GeoReference out;
    out.source = GeoRefSource::EpsetMapConversion;
    auto set = decoder.decode_by_id(*conversion_set);
    if (!set) return std::unexpected(std::move(set.error()));
    // Becomes true when a number is infinite or NaN; all coordinates of the set are then discarded
    // together after the loops.
    bool poisoned = false;
    std::optional<std::string> target_crs;
    const std::pair<std::string_view, double*> numeric[] = {
        {"Eastings", &out.eastings},
        {"Northings", &out.northings},
        {"OrthogonalHeight", &out.orthogonal_height},
        {"XAxisAbscissa", &out.x_axis_abscissa},
        {"XAxisOrdinate", &out.x_axis_ordinate},
        {"Scale", &out.scale}};
    for (const std::uint32_t id : property_ids(*set)) {
        auto property = decoder.decode_by_id_lossless(id);
        if (!property) return std::unexpected(std::move(property.error()));
        const auto name = property->get_string(0);
        if (!name) continue;
        // This text is only a fallback for the CRS name, used when the projected set gives none.
        if (*name == "TargetCRS") {
            if (auto text = georef_pset::pset_value_string(*property)) target_crs = std::move(text);
            continue;
        }
        for (const auto& [wanted, field] : numeric) {
            if (*name != wanted) continue;
            // The value is attribute 2. A missing or non-numeric value leaves the default, and if
            // a name occurs twice the later number wins.
            const auto value =
                property->attribute_count() >= 3 ? property->get_float(2) : std::nullopt;
            if (value && std::isfinite(*value))
                *field = *value;
            else if (value)
                poisoned = true;
            break;
        }
    }

    if (projected_set) {
        auto crs_set = decoder.decode_by_id(*projected_set);
        if (!crs_set) return std::unexpected(std::move(crs_set.error()));
        const std::pair<std::string_view, std::optional<std::string>*> texts[] = {
            {"Name", &out.crs_name},
            {"Description", &out.crs_description},
            {"GeodeticDatum", &out.geodetic_datum},
            {"VerticalDatum", &out.vertical_datum},
            {"MapProjection", &out.map_projection},
            {"MapZone", &out.map_zone},
            {"MapUnit", &out.map_unit}};
        for (const std::uint32_t id : property_ids(*crs_set)) {
            const auto property = decoder.decode_by_id(id);
            // Unlike the numeric properties above, an unreadable descriptive one is skipped, as
            // losing it does not displace the model.
            if (!property) continue;
            const auto name = property->get_string(0);
            if (!name) continue;
            for (const auto& [wanted, field] : texts) {
                if (*name != wanted) continue;
                *field = georef_pset::pset_value_string(*property);
                // The scale is derived again whenever the unit text is set, so the two stay in
                // step: a MapUnit without text clears the scale too.
                if (wanted == "MapUnit")
                    out.map_unit_scale = out.map_unit
                                             ? unit_labels::infer_map_unit_scale(*out.map_unit)
                                             : std::nullopt;
                break;
            }
        }
    }

    // The projected set's name comes first, then TargetCRS. Blank text counts as missing in both,
    // so it cannot make an empty reference count as found.
    if (!out.crs_name || is_blank(*out.crs_name))
        out.crs_name = target_crs && !is_blank(*target_crs) ? target_crs : std::nullopt;
    // Restores the neutral placement and drops the source, but keeps the descriptive texts. The
    // result then survives only if a CRS name is left.
    if (poisoned) {
        out.eastings = out.northings = out.orthogonal_height = 0.0;
        out.x_axis_abscissa = 1.0;
        out.x_axis_ordinate = 0.0;
        out.scale = 1.0;
        out.source.reset();
    }
    out.well_known_text = wkt;
    normalise(out);
    if (!counts_as_found(out)) return std::optional<GeoReference>();
    return std::optional<GeoReference>(std::move(out));
}

// Stage 3 (the legacy site location).
Result<std::optional<GeoReference>> from_sites(EntityDecoder& decoder, const KeptCandidates& kept,
                                               const std::optional<std::string>& wkt) {
    // The first site with a location wins. Sites without one are passed over, while an error ends
    // the search.
    for (const std::uint32_t id : kept.sites) {
        auto location = georef_site::site_ref_location(decoder, id);
        if (!location) return std::unexpected(std::move(location.error()));
        if (!*location) continue;
        GeoReference out;
        out.crs_name = "EPSG:4326";
        out.crs_description = "Legacy IfcSite geolocation";
        out.geodetic_datum = "WGS84";
        out.map_projection = "Geographic";
        out.map_unit = "DEGREE";
        // Longitude goes east and latitude north: a site at latitude 47.5, longitude 8.5 gives
        // eastings 8.5 and northings 47.5, in degrees.
        out.eastings = (*location)->longitude;
        out.northings = (*location)->latitude;
        out.orthogonal_height = (*location)->elevation;
        out.source = GeoRefSource::SiteLocation;
        out.well_known_text = wkt;
        return std::optional<GeoReference>(std::move(out));
    }
    return std::optional<GeoReference>();
}

} // namespace

// An accepted operation counts even with all coordinates zero, because zero is a legitimate offset
// there. Anything else, including a property set source, needs a CRS name or a coordinate other
// than zero.
bool counts_as_found(const GeoReference& reference) {
    if (reference.source == GeoRefSource::MapConversion ||
        reference.source == GeoRefSource::RigidOperation)
        return true;
    return reference.crs_name.has_value() || reference.eastings != 0.0 ||
           reference.northings != 0.0 || reference.orthogonal_height != 0.0;
}

// Brings the axis to unit length and replaces unusable factors, so later code can use them without
// checks. The coordinates are left alone.
void normalise(GeoReference& reference) {
    const double h = std::hypot(reference.x_axis_abscissa, reference.x_axis_ordinate);
    // An axis of no length or with a non-finite part has no direction, and dividing by its length
    // would spread NaN or infinity. It becomes (1, 0), which means no rotation.
    if (!std::isfinite(h) || h <= EPSILON) {
        reference.x_axis_abscissa = 1.0;
        reference.x_axis_ordinate = 0.0;
    } else if (std::fabs(h - 1.0) > EPSILON) {
        // The axis (3, 4) has length 5 and becomes (0.6, 0.8). A pair already of unit length skips
        // the division and keeps its exact digits.
        reference.x_axis_abscissa /= h;
        reference.x_axis_ordinate /= h;
    }
    // Zero would collapse an axis, so it becomes 1 like a non-finite factor. Negative factors are
    // kept.
    for (double* factor :
         {&reference.scale, &reference.factor_x, &reference.factor_y, &reference.factor_z})
        if (*factor == 0.0 || !std::isfinite(*factor)) *factor = 1.0;
}

// Follows attribute 3 of the unit to a measure record, then that record's attribute 1 to an SI
// length unit, and gives the metres in one unit. There is a single step: a measure based on
// another conversion-based unit gives nothing.
std::optional<double> resolve_measure_with_unit(EntityDecoder& decoder, const DecodedEntity& unit) {
    const auto factor_id = ref_at(unit, 3);
    if (!factor_id) return std::nullopt;
    const auto measure = decoder.decode_by_id(*factor_id);
    if (!measure || measure->attribute_count() < 2) return std::nullopt;
    const auto value = measure->get_float(0);
    // Written as a negated comparison so that NaN is refused along with zero and negative values.
    if (!value || !(*value > 0.0) || !std::isfinite(*value)) return std::nullopt;
    const auto si_id = ref_at(*measure, 1);
    if (!si_id) return std::nullopt;
    const auto si = decoder.decode_by_id(*si_id);
    if (!si || !is(*si, IfcType::IfcSIUnit)) return std::nullopt;
    const auto kind = enum_text(*si, 1);
    if (!kind || !equals_ignoring_ascii_case(*kind, "LENGTHUNIT")) return std::nullopt;
    double metres = *value;
    // A value of 25.4 with the prefix MILLI gives 25.4 × 0.001 = 0.0254 metres. An absent or
    // unknown prefix leaves the value in metres.
    if (const auto prefix = enum_text(*si, 2))
        if (const auto known = unit_labels::si_prefix(*prefix)) metres *= known->scale;
    return metres;
}

void GeoRefExtractor::parse_projected_crs(EntityDecoder& decoder, const DecodedEntity& crs,
                                          GeoReference& out) {
    // A blank name is left out, since any stored name makes the reference count as found.
    if (const auto name = crs.get_string(0); name && !is_blank(*name))
        out.crs_name = std::string(*name);
    std::optional<std::string>* const texts[] = {&out.crs_description, &out.geodetic_datum,
                                                 &out.vertical_datum, &out.map_projection,
                                                 &out.map_zone};
    // Entry `i` takes attribute `i + 1`, so the array must keep the record's order. Absent texts
    // leave their fields as they were.
    for (std::size_t i = 0; i < 5; ++i)
        if (auto text = text_at(crs, i + 1)) *texts[i] = std::move(text);
    // With no unit reference both unit fields stay as they were; with one that cannot be resolved
    // they become METRE and 1.
    if (const auto unit_id = ref_at(crs, 6)) {
        MapUnit unit = resolve_map_unit(decoder, *unit_id);
        out.map_unit = std::move(unit.name);
        out.map_unit_scale = unit.scale;
    }
}

Result<std::optional<GeoReference>>
GeoRefExtractor::extract_with_details(EntityDecoder& decoder,
                                      std::span<const GeoRefCandidate> candidates) {
    const KeptCandidates kept = keep_candidates(candidates);
    std::optional<std::string> wkt;
    auto entities = from_entities(decoder, kept, wkt);
    // True for an error as well as for a found reference; only a successful but empty result moves
    // on to the next stage.
    if (!entities || *entities) return entities;
    auto sets = from_property_sets(decoder, kept, wkt);
    if (!sets || *sets) return sets;
    return from_sites(decoder, kept, wkt);
}

} // namespace tessik::core::georef
