// The router's entry points: each builds a geometry program for one product and runs it.
#include "tessik/geometry/program/geometry_program.hpp"
#include "tessik/geometry/router/router.hpp"

namespace tessik::geometry::router {

Result<std::vector<Mesh>> GeometryRouter::process_element_parts(const core::DecodedEntity& product,
                                                                core::EntityDecoder& decoder) {
    auto program = program::GeometryProgram::product(
        program::ProductControl(product, program::product::SliverMode::Repair, 2));
    if (auto ran = program.run(*this, decoder); !ran)
        return std::unexpected(std::move(ran.error()));
    return std::move(program).finish_parts();
}

} // namespace tessik::geometry::router
