// How a model is placed on the earth: its coordinate reference system and the map conversion
// from engineering to map coordinates, read from IFC4 entities, from the "ePSet_MapConversion"
// and "ePSet_ProjectedCRS" property sets, or from the legacy IfcSite location.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tessik/core/decoder.hpp"
#include "tessik/core/error.hpp"
#include "tessik/core/schema_gen.hpp"

namespace tessik::core::georef {

// One record of the file that may hold georeferencing, as the caller's scan found it. The type
// is held as its bare variant: a scan keeps one for every property set of the model until the
// run ends, and every candidate type is a known one.
struct GeoRefCandidate {
    std::uint32_t id = 0;
    generated::schema::Variant ifc_type = IfcType::Unknown;
};

enum class GeoRefSource : std::uint8_t {
    MapConversion,      // an accepted IfcMapConversion or IfcMapConversionScaled
    RigidOperation,     // an applied IfcRigidOperation
    EpsetMapConversion, // the property set "ePSet_MapConversion"
    SiteLocation,       // IfcSite RefLatitude and RefLongitude
};

// The georeferencing of one model. Lengths are the numbers as written, in the map unit; only a
// rigid operation with plane-angle coordinates and the site source are in degrees.
struct GeoReference {
    std::optional<std::string> crs_name;
    std::optional<std::string> crs_description;
    std::optional<std::string> geodetic_datum;
    std::optional<std::string> vertical_datum;
    std::optional<std::string> map_projection;
    std::optional<std::string> map_zone;
    // Upper case where derived ("METRE", "MILLIMETRE", "FOOT"); "DEGREE" for geographic CRSs.
    std::optional<std::string> map_unit;
    // Metres per map unit.
    std::optional<double> map_unit_scale;
    double eastings = 0.0;
    double northings = 0.0;
    double orthogonal_height = 0.0;
    double x_axis_abscissa = 1.0;
    double x_axis_ordinate = 0.0;
    double scale = 1.0;
    double factor_x = 1.0;
    double factor_y = 1.0;
    double factor_z = 1.0;
    std::optional<GeoRefSource> source;
    std::optional<std::string> well_known_text;

    bool operator==(const GeoReference&) const = default;
};

// Whether a result holds anything: a map placement source, a CRS name or a non-zero origin
// (NaN counts as non-zero).
bool counts_as_found(const GeoReference& reference);

// Makes the axis a unit vector ((1, 0) when degenerate or non-finite) and turns zero or
// non-finite scale factors into 1.0.
void normalise(GeoReference& reference);

// Metres per unit of a length unit given by an IfcMeasureWithUnit: its positive finite value
// times the SI prefix of its IfcSIUnit of LENGTHUNIT. Absent on any failure (decode errors
// included).
std::optional<double> resolve_measure_with_unit(EntityDecoder& decoder, const DecodedEntity& unit);

class GeoRefExtractor {
public:
    // The georeferencing of the file, looked for in three stages (IFC entities, property sets,
    // site location); none when nothing usable is there. Needs the decoder alone for the whole
    // call: the lossless decodes switch its strict REAL admission off and back.
    static Result<std::optional<GeoReference>>
    extract_with_details(EntityDecoder& decoder, std::span<const GeoRefCandidate> candidates);

    // Fills the CRS fields of `out` from a decoded IfcProjectedCRS, resolving its map unit.
    static void parse_projected_crs(EntityDecoder& decoder, const DecodedEntity& crs,
                                    GeoReference& out);
};

} // namespace tessik::core::georef
