// Failures of reading a product's shape: the product definition shape, its representations and
// their items.
#pragma once

#include "tessik/core/error.hpp"
#include "tessik/geometry/error.hpp"

#include <cstdint>
#include <string>
#include <variant>

namespace tessik::geometry::representation {

class ShapeError {
public:
    struct Core {
        core::Error error;
        bool operator==(const Core&) const = default;
    };
    // The product's express id.
    struct MissingRepresentationAttribute {
        std::uint32_t product = 0;
        bool operator==(const MissingRepresentationAttribute&) const = default;
    };
    struct UnresolvedRepresentation {
        bool operator==(const UnresolvedRepresentation&) const = default;
    };
    // The canonical IFC name of the type found (IfcShapeRepresentation); held as text until the
    // schema's type enumeration is available to this library.
    struct NotProductDefinitionShape {
        std::string found;
        bool operator==(const NotProductDefinitionShape&) const = default;
    };
    struct MissingRepresentations {
        bool operator==(const MissingRepresentations&) const = default;
    };
    struct MissingItems {
        bool operator==(const MissingItems&) const = default;
    };

    using Kind = std::variant<Core, MissingRepresentationAttribute, UnresolvedRepresentation,
                              NotProductDefinitionShape, MissingRepresentations, MissingItems>;

    template <class Alt>
    requires std::is_constructible_v<Kind, Alt&&> ShapeError(Alt&& alt)
        : kind_(std::forward<Alt>(alt)) {}
    ShapeError(core::Error error) : kind_(Core{std::move(error)}) {}

    const Kind& kind() const { return kind_; }
    template <class Alt>
    bool is() const {
        return std::holds_alternative<Alt>(kind_);
    }

    // The kind's text; for `Core` the core error's own display.
    std::string message() const;

    bool operator==(const ShapeError&) const = default;

private:
    Kind kind_;
};

} // namespace tessik::geometry::representation
