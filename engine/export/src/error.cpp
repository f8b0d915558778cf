/*
 * Turns an export error into a fixed code and into one line of text that starts with that code.
 * Both follow from the alternative held in the error's variant, so they cannot name different
 * kinds.
 */
#include "tessik/export/error.hpp"

#include <string>

#include "tessik/core/overloaded.hpp"

namespace tessik::exporter::error {

std::string_view ExportError::code() const {
    // The variant's index picks the entry, so this order must equal the order of the alternatives
    // in `kind`. An alternative added or moved there needs the same change here, or errors get
    // another kind's code.
    constexpr std::string_view CODES[] = {"NO_RENDER_GEOMETRY",   "TOO_LARGE",
                                          "SERIALIZATION_FAILED", "MALFORMED_MESH_INPUT",
                                          "UNSUPPORTED_OPTION",   "INCOMPLETE_APPEARANCE"};
    return CODES[kind.index()];
}

std::string ExportError::display() const {
    std::string text(code());
    text += ": ";
    // There is no catch-all case: an alternative without a matching lambda stops the build instead
    // of giving a text with only the code.
    std::visit(core::Overloaded{
                   [&](const NoRenderGeometry&) {
                       text += "export produced no render geometry (empty model or all meshes "
                               "filtered out)";
                   },
                   [&](const TooLarge& e) {
                       text += "projected GLB is " + std::to_string(e.projected_bytes) +
                               " bytes, over the glTF 32-bit (4 GiB) limit; export as a "
                               "multi-buffer glTF instead";
                   },
                   [&](const SerializationFailed& e) {
                       text += "failed to serialize ";
                       text += e.what;
                       text += ": ";
                       text += e.message;
                   },
                   [&](const MalformedMeshInput& e) {
                       text += "from-meshes inputs are inconsistent: " + e.description;
                   },
                   [&](const UnsupportedOption& e) {
                       text += '`';
                       text += e.option;
                       text += "` is not supported with ";
                       text += e.conflict;
                   },
                   [&](const IncompleteAppearance& e) { text += e.description; },
               },
               kind);
    return text;
}

} // namespace tessik::exporter::error
