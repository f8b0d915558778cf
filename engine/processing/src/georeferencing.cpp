/*
 * Matches record keywords against a fixed list to find georeferencing candidates, lets the core
 * reader search those candidates, and turns its result into a flat record and then into JSON text.
 * Most values are copied as read; the rotation angle and the matrix are worked out during the
 * copy. The JSON is written from the finished record alone, so that step needs no decoder. No
 * state is kept between calls.
 */
#include "georeferencing.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "tessik/core/parser/lexical.hpp"

namespace tessik::processing {

std::optional<core::IfcType> georeferencing_candidate_type(std::string_view keyword) {
    using T = core::IfcType;
    struct Entry {
        std::string_view keyword;
        core::generated::schema::Variant type;
    };
    // The length test below lets through 7 to 22 characters, the lengths of IFCSITE and
    // IFCMAPCONVERSIONSCALED. A new entry outside that range would never match unless the bounds
    // move with it.
    static constexpr Entry CANDIDATES[] = {
        {"IFCSITE", T::IfcSite},
        {"IFCPROJECT", T::IfcProject},
        {"IFCPROPERTYSET", T::IfcPropertySet},
        {"IFCPROJECTEDCRS", T::IfcProjectedCRS},
        {"IFCMAPCONVERSION", T::IfcMapConversion},
        {"IFCGEOGRAPHICCRS", T::IfcGeographicCRS},
        {"IFCWELLKNOWNTEXT", T::IfcWellKnownText},
        {"IFCRIGIDOPERATION", T::IfcRigidOperation},
        // The scaled conversion is read as a map conversion with its extra factors.
        {"IFCMAPCONVERSIONSCALED", T::IfcMapConversion},
    };
    // The longest candidate keyword; anything longer is none of them.
    if (keyword.size() > 22 || keyword.size() < 7) return std::nullopt;
    for (const Entry& e : CANDIDATES)
        if (core::parser::equals_ignoring_ascii_case(keyword, e.keyword)) return T(e.type);
    return std::nullopt;
}

Georeferencing georeferencing_from_reference(const core::georef::GeoReference& r) {
    Georeferencing g;
    g.crs_name = r.crs_name;
    g.geodetic_datum = r.geodetic_datum;
    g.vertical_datum = r.vertical_datum;
    g.map_projection = r.map_projection;
    g.crs_description = r.crs_description;
    g.map_zone = r.map_zone;
    g.map_unit = r.map_unit;
    g.map_unit_scale = r.map_unit_scale;
    g.eastings = r.eastings;
    g.northings = r.northings;
    g.orthogonal_height = r.orthogonal_height;
    const double a = r.x_axis_abscissa;
    const double o = r.x_axis_ordinate;
    const double s = r.scale;
    g.x_axis_abscissa = a;
    g.x_axis_ordinate = o;
    g.scale = s;
    g.factor_x = r.factor_x;
    g.factor_y = r.factor_y;
    g.factor_z = r.factor_z;
    // The factor is 180 / pi. The axis need not have unit length for atan2: abscissa 0 and
    // ordinate 1 give 90 degrees, as do 0 and 5.
    g.rotation_degrees = std::atan2(o, a) * 57.29577951308232;
    using Source = core::georef::GeoRefSource;
    // A source outside these four leaves the name at its default.
    if (r.source == Source::RigidOperation) {
        g.source = "rigidOperation";
    } else if (r.source == Source::MapConversion) {
        g.source = "mapConversion";
    } else if (r.source == Source::EpsetMapConversion) {
        g.source = "ePSetMapConversion";
    } else if (r.source == Source::SiteLocation) {
        g.source = "siteLocation";
    }
    const double sx = s * r.factor_x;
    const double sy = s * r.factor_y;
    const double sz = s * r.factor_z;
    // Stored column by column: where the model's x, y and z axes go, then the offset. With
    // abscissa 0, ordinate 1 and all scales 1 the first column is (0, 1, 0, 0), so model x runs
    // along map y. The abscissa and ordinate go in as read, so their length scales the x and y
    // columns.
    g.transform_matrix = {
        sx * a, sx * o, 0.0,        0.0,         -(sy * o),           sy * a, 0.0, 0.0, 0.0, 0.0,
        sz,     0.0,    r.eastings, r.northings, r.orthogonal_height, 1.0};
    return g;
}

std::optional<Georeferencing>
extract_georeferencing_from_candidates(core::EntityDecoder& decoder,
                                       std::span<const core::georef::GeoRefCandidate> candidates) {
    if (candidates.empty()) return std::nullopt;
    auto found = core::georef::GeoRefExtractor::extract_with_details(decoder, candidates);
    // A reader error leaves the run without georeferencing; nothing else depends on it.
    if (!found || !*found) return std::nullopt;
    return georeferencing_from_reference(**found);
}

std::string georeferencing_json(const Georeferencing& g) {
    // nlohmann's default object keeps its members in a std::map: byte order of the names.
    nlohmann::json out = nlohmann::json::object();
    // JSON has no NaN or infinity, so such a value becomes null and its member stays present.
    const auto number = [](double v) -> nlohmann::json {
        if (!std::isfinite(v)) return nullptr;
        return v;
    };
    // An absent text leaves its member out altogether; no null is written for it.
    const auto text = [&](const char* name, const std::optional<std::string>& value) {
        if (value) out[name] = *value;
    };
    text("crs_name", g.crs_name);
    text("geodetic_datum", g.geodetic_datum);
    text("vertical_datum", g.vertical_datum);
    text("map_projection", g.map_projection);
    text("crs_description", g.crs_description);
    text("map_zone", g.map_zone);
    text("map_unit", g.map_unit);
    text("source", g.source);
    // Left out when absent, but null when present and not finite.
    if (g.map_unit_scale) out["map_unit_scale"] = number(*g.map_unit_scale);
    out["eastings"] = number(g.eastings);
    out["northings"] = number(g.northings);
    out["orthogonal_height"] = number(g.orthogonal_height);
    out["x_axis_abscissa"] = number(g.x_axis_abscissa);
    out["x_axis_ordinate"] = number(g.x_axis_ordinate);
    out["scale"] = number(g.scale);
    out["factor_x"] = number(g.factor_x);
    out["factor_y"] = number(g.factor_y);
    out["factor_z"] = number(g.factor_z);
    out["rotation_degrees"] = number(g.rotation_degrees);
    nlohmann::json matrix = nlohmann::json::array();
    for (const double v : g.transform_matrix) matrix.push_back(number(v));
    out["transform_matrix"] = std::move(matrix);
    // The texts have to be valid UTF-8, as dump throws on anything else by default.
    return out.dump();
}

} // namespace tessik::processing
