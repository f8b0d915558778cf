/*
 * Renders shape errors as text and converts them to the library's general error. A wrapped core
 * error stays a core error, so callers can still tell it apart, while the other kinds are reduced
 * to their message.
 */
#include "tessik/geometry/representation.hpp"

#include <fmt/format.h>

namespace tessik::geometry {

namespace representation {

std::string ShapeError::message() const {
    // There is no catch-all overload, so a new error kind fails to compile until it is given a
    // text.
    struct Visitor {
        std::string operator()(const Core& e) const { return e.error.message(); }
        std::string operator()(const MissingRepresentationAttribute& e) const {
            return fmt::format("Element #{} has no representation attribute", e.product);
        }
        std::string operator()(const UnresolvedRepresentation&) const {
            return "Failed to resolve representation";
        }
        std::string operator()(const NotProductDefinitionShape& e) const {
            return fmt::format("Expected IfcProductDefinitionShape, got {}", e.found);
        }
        std::string operator()(const MissingRepresentations&) const {
            return "IfcProductDefinitionShape missing Representations";
        }
        std::string operator()(const MissingItems&) const {
            return "IfcShapeRepresentation missing Items";
        }
    };
    return std::visit(Visitor{}, kind_);
}

} // namespace representation

// Both branches are wrapped in `Kind` because the conditional operator needs one common type.
Error::Error(const representation::ShapeError& error)
    : kind_(std::holds_alternative<representation::ShapeError::Core>(error.kind())
                ? Kind(Core{std::get<representation::ShapeError::Core>(error.kind()).error})
                : Kind(Geometry{error.message()})) {}

} // namespace tessik::geometry
