/*
 * Builds the readable text of a geometry error from whichever alternative its variant holds.
 */
#include "tessik/geometry/error.hpp"
#include "tessik/core/overloaded.hpp"

#include <fmt/format.h>

namespace tessik::geometry {

namespace {
using ::tessik::core::Overloaded;
} // namespace

// Overloaded joins the lambdas into one visitor, so an alternative without a matching lambda does
// not compile. Stopped passes its message on unchanged; the others gain a prefix, as in "Empty
// mesh: x" for the message "x".
std::string Error::message() const {
    return std::visit(
        Overloaded{
            [](const Core& e) { return fmt::format("Core parser error: {}", e.error.message()); },
            [](const Stopped& e) { return e.stop.message(); },
            [](const TriangulationFailed& e) {
                return fmt::format("Triangulation failed: {}", e.message);
            },
            [](const InvalidProfile& e) { return fmt::format("Invalid profile: {}", e.message); },
            [](const InvalidExtrusion& e) {
                return fmt::format("Invalid extrusion parameters: {}", e.message);
            },
            [](const EmptyMesh& e) { return fmt::format("Empty mesh: {}", e.message); },
            [](const Geometry& e) {
                return fmt::format("Geometry processing error: {}", e.message);
            },
        },
        kind_);
}

} // namespace tessik::geometry
