// The router's entry points: each builds a geometry program for one product and runs it.
#include "program/geometry_program.hpp"
#include "program/mapping.hpp"
#include "tessik/geometry/router/router.hpp"

namespace tessik::geometry::router {

Result<std::vector<Mesh>> GeometryRouter::process_element_parts(const core::DecodedEntity& product,
                                                                core::EntityDecoder& decoder) {
    auto program = program::GeometryProgram::product(
        program::ProductControl(product, program::product::SliverMode::Repair, nullptr, 2));
    // finish_parts consumes the program, so it comes last and only after a successful run; a
    // failed run hands on its error and yields no parts.
    if (auto ran = program.run(*this, decoder); !ran)
        return std::unexpected(std::move(ran.error()));
    return std::move(program).finish_parts();
}

Result<SubMeshCollection> GeometryRouter::process_element_with_submeshes_textured(
    const core::DecodedEntity& product, core::EntityDecoder& decoder,
    const processors::texture::TextureIndex& textures) {
    program::styled::Decision decision;
    decision.kind = 0;
    decision.mode = program::product::SliverMode::Repair;
    // An empty index is passed as null. Otherwise the decision holds a plain pointer to the
    // caller's index, which stays valid because the program is drained before this call returns.
    decision.textures = textures.empty() ? nullptr : &textures;
    decision.output_mode = 0;
    auto program = program::GeometryProgram::styled(program::StyledControl(product, {}, decision));
    return std::move(program).drain_styled(*this, decoder);
}

Result<TypeParts> GeometryRouter::process_representation_map_for_product(
    const core::DecodedEntity& type_entity, const core::DecodedEntity& product,
    core::EntityDecoder& decoder, const processors::texture::TextureIndex& textures) {
    // The index address is passed even when the index is empty, unlike in the styled entry point
    // above. The program is a temporary, so it is drained within the same statement.
    return program::GeometryProgram::type_map_for_product(type_entity, &textures, product)
        .drain_type_parts(*this, decoder);
}

} // namespace tessik::geometry::router
