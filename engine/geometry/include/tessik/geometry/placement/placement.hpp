// Axis placements read from IFC records, the matrices they give, and the failure type of all
// placement code.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tessik/core/decoder.hpp"
#include "tessik/core/error.hpp"
#include "tessik/core/generated/schema.hpp"
#include "tessik/core/resource_stop.hpp"
#include "tessik/geometry/math/matrix.hpp"

namespace tessik::geometry::placement {

using Vec3 = std::array<double, 3>;

// Column 0 the X axis, 1 the Y axis, 2 the Z axis (w = 0), column 3 the origin (w = 1).
using Matrix = math::ColumnMajorMatrix4;

class PlacementError {
public:
    struct Cyclic {
        std::uint32_t id = 0;
        bool operator==(const Cyclic&) const = default;
    };
    struct Unsupported {
        core::IfcType type;
        std::uint32_t id = 0;
        bool operator==(const Unsupported&) const = default;
    };
    // The fixed texts name what is missing: "Location", "RelativePlacement", ...
    struct Missing {
        std::string what;
        std::uint32_t id = 0;
        bool operator==(const Missing&) const = default;
    };
    struct Invalid {
        std::string what;
        std::uint32_t id = 0;
        bool operator==(const Invalid&) const = default;
    };
    struct Stopped {
        core::ProgramStop stop;
        bool operator==(const Stopped&) const = default;
    };
    struct Core {
        core::Error error;
        bool operator==(const Core&) const = default;
    };
    using Kind = std::variant<Cyclic, Unsupported, Missing, Invalid, Stopped, Core>;

    template <class Alt>
    requires std::is_constructible_v<Kind, Alt&&> PlacementError(Alt&& alt)
        : kind_(std::forward<Alt>(alt)) {}

    const Kind& kind() const { return kind_; }
    template <class Alt>
    const Alt* get_if() const {
        return std::get_if<Alt>(&kind_);
    }

    // "placement chain is cyclic at #57", "#12: unsupported placement record IfcLocalPlacement",
    // "#12: missing Location", "#12: placement frame is not invertible"; a stop and a core error
    // show their own texts.
    std::string message() const;

    bool operator==(const PlacementError&) const = default;

private:
    Kind kind_;
};

template <class T>
using PlacementResult = std::expected<T, PlacementError>;

// Marks the record refused in the decoder and answers `Unsupported` with its type and id.
PlacementError unsupported(core::EntityDecoder& decoder, std::uint32_t id,
                           const core::IfcType& type);

// Marks the record refused in the decoder and answers `Missing` with the text and its id.
PlacementError missing(core::EntityDecoder& decoder, std::uint32_t id, std::string_view what);

// A decoder error as a placement failure.
inline std::unexpected<PlacementError> core_failure(core::Error error) {
    return std::unexpected(PlacementError(PlacementError::Core{std::move(error)}));
}

// Reads a numeric attribute of a placement record. Integers are converted, reals taken as they are,
// typed values unwrapped when their content is numeric; any other attribute gives none.
std::optional<double> read_number(const core::AttributeValue& value);

// As read, directions not normalised.
//
// Readers: the Location with the decoder's point reader, directions with its direction reader.
// An attribute beyond the record, "$" or "*" reads as absent; any other non-reference, and a
// referenced point or direction that does not read, is the decoder's error (`Core`). An absent
// Location refuses the placement (`Missing` "Location").
struct Axis2Placement {
    // IfcAxis2Placement2D or IfcAxis2Placement3D by exact type; any other type is unsupported.
    static PlacementResult<Axis2Placement> read(const core::DecodedEntity& record,
                                                core::EntityDecoder& decoder);
    // Location 0, RefDirection 1; axis (0, 0, 1), planar.
    static PlacementResult<Axis2Placement> read_2d(const core::DecodedEntity& record,
                                                   core::EntityDecoder& decoder);
    // Location 0, Axis 1, RefDirection 2.
    static PlacementResult<Axis2Placement> read_3d(const core::DecodedEntity& record,
                                                   core::EntityDecoder& decoder);
    // Decodes the record (a failure is `Core`), then `read`.
    static PlacementResult<Axis2Placement> read_id(std::uint32_t id, core::EntityDecoder& decoder);

    // The Z direction; for a 2D placement always present and (0, 0, 1).
    std::optional<Vec3> axis;
    // The X direction.
    std::optional<Vec3> ref_direction;
    Vec3 location{};
    // Read from an IfcAxis2Placement2D.
    bool planar = false;

    // A right-handed orthonormal frame at the location; never fails.
    Matrix matrix() const;
    bool operator==(const Axis2Placement&) const = default;
};

struct Axis1Placement {
    // IfcAxis1Placement: Location 0 (required), Axis 1.
    static PlacementResult<Axis1Placement> read(const core::DecodedEntity& record,
                                                core::EntityDecoder& decoder);

    std::optional<Vec3> axis;
    Vec3 location{};
    bool operator==(const Axis1Placement&) const = default;
};

} // namespace tessik::geometry::placement
