/*
 * Turns a finished geometry mesh into its output record and judges whether such a record may be
 * delivered. build_mesh_data drops degenerate triangles, welds vertices, moves the arrays into the
 * record, adds identity and markers, and converts to site-local coordinates last. delivery_refusal
 * is a separate check on the record, which the builder does not call. The count of dropped
 * triangles is thread-local, so it belongs to the thread that ran the backstop.
 */
#include "mesh_data.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "site_local.hpp"
#include "tessik/geometry/mesh_weld.hpp"
#include "tessik/processing/processor.hpp"

namespace tessik::processing {

namespace degenerate {

namespace {

// The terminating zero also fails the continuation-byte test, so a sequence cut short by the end
// of the text returns false before anything past the terminator is read.
bool valid_utf8(const char* s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    while (*p) {
        int extra = 0;
        if (*p < 0x80) {
            ++p;
            continue;
        }
        std::uint32_t cp = 0;
        if ((*p & 0xE0) == 0xC0)
            extra = 1, cp = *p & 0x1F;
        else if ((*p & 0xF0) == 0xE0)
            extra = 2, cp = *p & 0x0F;
        else if ((*p & 0xF8) == 0xF0)
            extra = 3, cp = *p & 0x07;
        else
            return false;
        ++p;
        for (int i = 0; i < extra; ++i, ++p) {
            if ((*p & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (*p & 0x3F);
        }
        // The smallest code point that needs each number of extra bytes, which rejects overlong
        // forms. C0 80 decodes to 0 with one extra byte, below 0x80, so it is invalid; ED A0 80
        // decodes to 0xD800 and fails the surrogate test.
        static constexpr std::uint32_t MIN[] = {0, 0x80, 0x800, 0x10000};
        if (cp < MIN[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    }
    return true;
}

} // namespace

bool detail::switched_off(const char* value) {
    return value != nullptr && valid_utf8(value);
}

bool disabled() {
    // A function-local static is initialised once, also when threads race to the first call.
    static const bool off = detail::switched_off(std::getenv("TESSIK_DISABLE_DEGENERATE_BACKSTOP"));
    return off;
}

std::uint64_t& detail::thread_counter() {
    thread_local std::uint64_t dropped = 0;
    return dropped;
}

std::uint64_t dropped_on_this_thread() {
    return detail::thread_counter();
}

void backstop(geometry::Mesh& mesh) {
    if (disabled()) return;
    const std::size_t before = mesh.indices.size();
    mesh.drop_degenerate_triangles_unless_closed();
    // Three indices make a triangle, so 12 fewer indices count as 4 triangles. The subtraction is
    // unsigned and relies on the call never lengthening the list.
    const std::size_t removed = before - mesh.indices.size();
    if (removed >= 3) detail::thread_counter() += removed / 3;
}

} // namespace degenerate

namespace {

// Whether any value is an infinity or a NaN: all exponent bits set. A branch-free OR over the
// bits, so the pass over a large mesh is a vector loop.
bool any_non_finite(std::span<const float> values) {
    constexpr std::uint32_t EXPONENT = 0x7f800000u;
    std::uint32_t bad = 0;
    for (const float v : values)
        bad |= static_cast<std::uint32_t>((std::bit_cast<std::uint32_t>(v) & EXPONENT) == EXPONENT);
    return bad != 0;
}

bool any_non_finite(std::span<const double> values) {
    for (const double v : values)
        if (!std::isfinite(v)) return true;
    return false;
}

} // namespace

std::optional<std::string> mesh_text(const std::optional<std::string>& text) {
    // The limit is inclusive and counts bytes: a text of 65536 bytes is kept, one of 65537 becomes
    // absent as a whole and is not shortened.
    if (!text || text->size() > MESH_TEXT_LIMIT) return std::nullopt;
    return text;
}

std::optional<std::string> delivery_refusal(const MeshData& mesh) {
    // Coordinates first: an overflowed mesh often has lost its triangles to the degenerate
    // backstop as well, and the overflow is the cause worth naming.
    const std::size_t vertices = mesh.positions.size() / 3;
    if (any_non_finite(mesh.origin)) return "the mesh origin is not finite";
    if (any_non_finite(std::span(mesh.positions).first(3 * vertices)))
        return "a vertex position is not finite (the coordinates overflow)";
    if (any_non_finite(mesh.normals)) return "a vertex normal is not finite";
    if (mesh.transform && any_non_finite(*mesh.transform))
        return "the placement of the mesh's object frame is not finite";
    const std::size_t triangles = mesh.indices.size() / 3;
    if (triangles == 0) return "the mesh has no triangles";
    std::uint32_t highest = 0;
    // The largest index settles the check for all triangles. With 4 vertices an index of 4 is
    // refused; with none, even index 0 is.
    for (std::size_t i = 0; i < 3 * triangles; ++i) highest = std::max(highest, mesh.indices[i]);
    if (highest >= vertices)
        return fmt::format("a triangle of the mesh names vertex {} of its {} vertices", highest,
                           vertices);
    return std::nullopt;
}

MeshData build_mesh_data(const MeshIdentity& identity, geometry::Mesh mesh, const Rgba& colour,
                         std::optional<std::string> presentation_label, MeshMarker marker,
                         std::uint8_t kind, std::optional<std::span<const double>> site_matrix,
                         std::optional<std::vector<float>> tex_coords) {
    degenerate::backstop(mesh);
    if (!mesh.instance && !mesh.welded) {
        // The texture coordinates go through the weld with the mesh, because they have to keep
        // matching its vertices.
        tex_coords = geometry::mesh_weld::weld(mesh, std::move(tex_coords));
        mesh.welded = 1;
    }
    const bool rotated_site = site_matrix && !rotation_is_identity(*site_matrix);

    MeshData out;
    out.instance_block = std::move(mesh.instance);
    mesh.instance.reset();
    out.origin = mesh.origin;
    out.positions = std::move(mesh.positions);
    out.normals = std::move(mesh.normals);
    out.indices = std::move(mesh.indices);
    // With no site matrix, or one whose rotation is the identity, the positions keep their object
    // frame, so the placement and the object bounds still describe them.
    if (!rotated_site) {
        if (mesh.placement) out.transform = mesh.placement->e;
        out.object_bounds = mesh.object_bounds;
    }
    out.ifc_type_name = std::string(identity.type ? identity.type->name() : std::string_view{});
    out.express_id = identity.express_id;
    out.color = colour;
    out.tex_coords = std::move(tex_coords);
    if (const ElementMeshMetadata* meta = identity.metadata) {
        out.global_id = mesh_text(meta->global_id);
        out.name = mesh_text(meta->name);
        out.layer_name = mesh_text(meta->layer_name);
        if (meta->properties) out.properties = *meta->properties;
    }
    out.presentation_label = std::move(presentation_label);
    // At most one of the two item fields is set. A marker with tag 1, id 42 and second_kind gives
    // secondary_item 42; another tag, or id 0, sets neither.
    if (marker.tag == 1 && marker.id != 0) {
        if (marker.second_kind)
            out.secondary_item = marker.id;
        else
            out.geometry_item = marker.id;
    }
    out.kind = kind;
    // Runs last because it works on the record, which must already hold the moved arrays and the
    // frame.
    convert_mesh_to_site_local(out, site_matrix);
    return out;
}

} // namespace tessik::processing
