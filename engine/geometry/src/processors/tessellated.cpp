/*
 * Reads the coordinate and index lists of tessellated faces and builds flat-shaded meshes from
 * them. Lists are taken straight from the record's bytes where the index and the byte readers
 * allow it, and from the decoded entity otherwise. Both routes subtract an offset in f64 before
 * rounding to f32, and end in one admission step that refuses points that are not finite. Indices
 * leave here 0-based, with INVALID_INDEX holding the place of unusable ones. The mesh helpers take
 * those flat arrays; winding has to be settled by the inward test and the flip before the mesh is
 * built, because normals are computed from it.
 */
#include "tessik/geometry/processors/tessellated.hpp"

#include <cfloat>
#include <cmath>
#include <limits>

#include "tessik/core/parser/numeric_literal.hpp"
#include "tessik/core/parser/scanner/scanner_attributes.hpp"

namespace tessik::geometry::processors::tessellated {

namespace {

using core::AttributeValue;

} // namespace

// Casting a double outside float's range is undefined in C++, so overflow is turned into a signed
// infinity by hand. Callers rely on that: the infinity is what the finite check later catches.
float to_f32(double v) {
    if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
    // 2^128 - 2^103: the midpoint between FLT_MAX and 2^128, which rounds up (ties to even).
    constexpr double ROUNDS_TO_INF = 0x1.ffffffp127;
    if (std::fabs(v) >= ROUNDS_TO_INF)
        return v > 0 ? std::numeric_limits<float>::infinity()
                     : -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
}

namespace {

// The record's bytes when the index holds it with a span inside the file.
std::optional<std::string_view> indexed_record(core::EntityDecoder& decoder, std::uint32_t id) {
    decoder.build_index();
    const auto span = decoder.lookup(id);
    if (!span) return std::nullopt;
    const std::string_view bytes = decoder.bytes();
    // Checked before substr: a start past the end would wrap the unsigned length, and a start past
    // the file would throw.
    if (span->start > span->end || span->end > bytes.size()) return std::nullopt;
    return bytes.substr(span->start, span->end - span->start);
}

// The decoded path's points as f64 triples.
Result<std::vector<std::array<double, 3>>> decoded_points(const core::DecodedEntity& entity) {
    const AttributeValue* list = entity.get(0);
    if (!list) return std::unexpected(Error::geometry("CartesianPointList3D missing CoordList"));
    const auto* items = list->get_if<AttributeValue::List>();
    if (!items) return std::unexpected(Error::geometry("Expected coordinate list"));
    std::vector<std::array<double, 3>> out;
    out.reserve(items->size());
    for (const AttributeValue& element : *items) {
        const auto* point = element.get_if<AttributeValue::List>();
        if (!point) continue;
        // Missing or unreadable coordinates stay 0, so a point (4, 5) becomes (4, 5, 0); a fourth
        // coordinate would be ignored.
        std::array<double, 3> p{0.0, 0.0, 0.0};
        for (std::size_t k = 0; k < 3 && k < point->size(); ++k)
            p[k] = point->float_at(k).value_or(0.0);
        out.push_back(p);
    }
    return out;
}

// The offset is subtracted before rounding to keep the small digits. With 500000.123 and an offset
// of 500000 the result is about 0.123; rounding first would give 500000.125 and so 0.125.
std::vector<float> rounded(std::span<const std::array<double, 3>> points,
                           const std::optional<Offset>& offset) {
    std::vector<float> out;
    out.reserve(points.size() * 3);
    for (const auto& p : points)
        for (std::size_t k = 0; k < 3; ++k)
            out.push_back(to_f32(offset ? p[k] - (*offset)[k] : p[k]));
    return out;
}

bool all_finite(std::span<const float> values) {
    for (float v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

bool is_blank(char c) {
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

} // namespace

// Flattens nested lists while checking punctuation against the previous token: "((1,2,3),(4,5,6))"
// gives six values, while "(1 2)", "(1,)" and unbalanced brackets give none. The brackets'
// grouping is not compared with triples, so a caller that needs whole points can't infer them from
// success.
std::optional<std::vector<double>> scan_coordinates_f64(std::string_view s) {
    enum class Prev { Start, Number, Open, Close, Comma };
    std::vector<double> out;
    out.reserve(s.size() / 8 + 1);
    Prev prev = Prev::Start;
    std::size_t depth = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (is_blank(c)) continue;
        const bool after_value = prev == Prev::Number || prev == Prev::Close;
        if (c == '(') {
            if (after_value) return std::nullopt;
            ++depth;
            prev = Prev::Open;
        } else if (c == ')') {
            // An empty list "()" passes, since the previous token is then Open and not Comma.
            if (depth == 0 || prev == Prev::Comma) return std::nullopt;
            --depth;
            prev = Prev::Close;
        } else if (c == ',') {
            if (!after_value) return std::nullopt;
            prev = Prev::Comma;
        } else {
            if (after_value) return std::nullopt;
            const auto number = core::parser::numeric_literal::parse_step_numeric(s.substr(i));
            if (!number || number->length == 0) return std::nullopt;
            out.push_back(number->value);
            // The loop's own ++i takes the last step: a literal of 4 characters adds 3 here. A
            // length of 0 would wrap and leave the scan on the same character, hence the test
            // above.
            i += number->length - 1;
            prev = Prev::Number;
        }
    }
    if (prev == Prev::Comma || depth != 0) return std::nullopt;
    return out;
}

// Decides what becomes of a byte reader's result. A list that was read is returned after the
// optional finite check; without one the entity is decoded instead. An empty vector means the item
// has no usable points, which is different from an error.
Result<std::vector<float>> admit_point_list(core::EntityDecoder& decoder, std::uint32_t id,
                                            std::optional<std::vector<float>> list, bool check,
                                            const std::optional<Offset>& offset) {
    if (list) {
        if (check && !all_finite(*list)) return std::unexpected(Error(decoder.refuse_record(id)));
        return std::move(*list);
    }
    auto entity = decoder.decode_by_id(id);
    if (!entity) {
        // Only a real that can't be represented is reported as an error; any other decode failure
        // counts as no points.
        if (entity.error().is<core::UnrepresentableReal>())
            return std::unexpected(Error(std::move(entity.error())));
        return std::vector<float>{};
    }
    auto points = decoded_points(*entity);
    if (!points) return std::vector<float>{};
    // The byte reader declined a list that decodes: its own points are the item's points.
    std::vector<float> out = rounded(*points, offset);
    if (!all_finite(out)) return std::unexpected(Error(decoder.refuse_record(id)));
    return out;
}

// With an indexed record, the bytes are parsed first and admit_point_list handles a declined
// parse. Without one, the entity is decoded here, and a failure to decode or to find the list is
// an error instead of an empty result.
Result<std::vector<float>> read_point_list(core::EntityDecoder& decoder, std::uint32_t id,
                                           const std::optional<Offset>& offset) {
    if (const auto record = indexed_record(decoder, id)) {
        std::optional<std::vector<float>> list;
        if (const auto span = core::fast_parse::coordinate_list_span(*record)) {
            if (!offset) {
                list = core::fast_parse::coordinates::try_parse_coordinates_direct(*span);
            } else {
                // A '/' may open a STEP comment, for which scan_coordinates_f64 has no case, so
                // such lists go to the other parser.
                const auto values = span->find('/') != std::string_view::npos
                                        ? core::fast_parse::comments::parse_coordinates_f64(*span)
                                        : scan_coordinates_f64(*span);
                if (values) {
                    std::vector<float> shifted;
                    shifted.reserve(values->size());
                    // Values are flat x, y, z runs, so i % 3 picks the axis: value 4 is the y of
                    // the second point and loses offset[1].
                    for (std::size_t i = 0; i < values->size(); ++i)
                        shifted.push_back(to_f32((*values)[i] - (*offset)[i % 3]));
                    list = std::move(shifted);
                }
            }
        }
        // Checked with and without an offset: an overflowing f32 is never admitted.
        return admit_point_list(decoder, id, std::move(list), true, offset);
    }
    auto entity = decoder.decode_by_id(id);
    if (!entity) return std::unexpected(Error(std::move(entity.error())));
    auto points = decoded_points(*entity);
    if (!points) return std::unexpected(std::move(points.error()));
    return admit_point_list(decoder, id, rounded(*points, offset), true, offset);
}

// Turns a 1-based file index into a 0-based one: 1 becomes 0, while 0, negatives, non-integers and
// values above 32 bits become INVALID_INDEX. The range is tested in 64 bits, before the narrowing
// cast could wrap.
std::uint32_t convert_index(const AttributeValue& value) {
    const auto* i = value.unwrapped().get_if<AttributeValue::Integer>();
    if (!i || i->value < 1 || i->value > std::int64_t(0xFFFFFFFFu)) return INVALID_INDEX;
    return static_cast<std::uint32_t>(i->value - 1);
}

namespace indices {

// Tries the raw record first and falls through to the decoded attributes whenever a step of that
// fails, so a declined fast read is not an error in itself.
Result<std::vector<std::uint32_t>> read_triangle_coord_index(const core::DecodedEntity& item,
                                                             core::EntityDecoder& decoder) {
    if (const auto record = indexed_record(decoder, item.id)) {
        using core::parser::scanner::scanner_attributes::StepListItems;
        if (auto attributes = StepListItems::of_record(*record)) {
            std::optional<std::string_view> attribute;
            // Attributes can only be stepped through in order; after four calls the variable holds
            // the one at position 3. A shorter record leaves it empty.
            for (int k = 0; k < 4; ++k) {
                attribute = attributes->next();
                if (!attribute) break;
            }
            if (attribute) {
                if (auto read = core::fast_parse::indices::read_coord_index(*attribute))
                    return std::move(*read);
            }
        }
    }
    if (item.attribute_count() < 4)
        return std::unexpected(Error::geometry("TriangulatedFaceSet missing CoordIndex"));
    const auto* list = item.get(3)->get_if<AttributeValue::List>();
    if (!list) return std::unexpected(Error::geometry("Expected face index list"));
    std::vector<std::uint32_t> out;
    out.reserve(list->size() * 3);
    for (const AttributeValue& element : *list) {
        const auto* triple = element.get_if<AttributeValue::List>();
        if (triple && triple->size() == 3) {
            for (const AttributeValue& v : *triple) out.push_back(convert_index(v));
        } else {
            // A malformed triple still fills three slots, so the output stays divisible by three
            // and later triangles stay aligned.
            out.insert(out.end(), {INVALID_INDEX, INVALID_INDEX, INVALID_INDEX});
        }
    }
    return out;
}

// No result means that there is no map and that indices address the points directly. An unusable
// scalar keeps its slot as INVALID_INDEX, because a map entry is found by its position; a nested
// list discards the whole map.
std::optional<std::vector<std::uint32_t>> read_pn_index(const core::DecodedEntity& item,
                                                        std::size_t position) {
    const AttributeValue* value = item.get(position);
    if (!value) return std::nullopt;
    const auto* list = value->get_if<AttributeValue::List>();
    if (!list) return std::nullopt;
    std::vector<std::uint32_t> out;
    out.reserve(list->size());
    for (const AttributeValue& member : *list) {
        if (member.is<AttributeValue::List>()) return std::nullopt;
        out.push_back(convert_index(member));
    }
    return out;
}

} // namespace indices

// An absent value or any other enum text counts as false, so the winding is then left as written.
bool orients_outward(const AttributeValue* value) {
    if (!value) return false;
    const auto* e = value->unwrapped().get_if<AttributeValue::Enum>();
    return e && (e->text == "T" || e->text == "TRUE");
}

// All or nothing: one unreadable point drops the loop, since leaving out a corner would change its
// shape.
std::optional<std::vector<std::array<double, 3>>>
read_loop_points_by_id(std::uint32_t loop_id, core::EntityDecoder& decoder) {
    const auto ids = decoder.get_entity_ref_list_fast(loop_id);
    if (!ids) return std::nullopt;
    std::vector<std::array<double, 3>> out;
    out.reserve(ids->size());
    for (std::uint32_t id : *ids) {
        auto p = decoder.point3(id);
        if (!p) return std::nullopt;
        out.push_back(*p);
    }
    return out;
}

namespace {
// The index is 0-based and must already be checked against the point count. It is widened before
// multiplying, as 3 * i can exceed 32 bits.
std::array<double, 3> corner(std::span<const float> points, std::uint32_t i) {
    return {double(points[3 * std::size_t(i)]), double(points[3 * std::size_t(i) + 1]),
            double(points[3 * std::size_t(i) + 2])};
}
std::array<double, 3> cross(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
std::array<double, 3> sub(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
} // namespace

// The normal follows the right-hand rule: (0,0,0), (1,0,0), (0,1,0) gives +z. The three indices
// must be in range.
std::array<float, 3> flat_normal(std::span<const float> points, std::uint32_t a, std::uint32_t b,
                                 std::uint32_t c) {
    const auto pa = corner(points, a), pb = corner(points, b), pc = corner(points, c);
    const auto normal = cross(sub(pb, pa), sub(pc, pa));
    const double length =
        std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    // The length is twice the triangle's area. Writing the test as a negation also sends NaN to
    // the fallback +z, so there is no division by zero or NaN.
    if (!(length > 1e-12)) return {0.0f, 0.0f, 1.0f};
    return {float(normal[0] / length), float(normal[1] / length), float(normal[2] / length)};
}

// Corners are not shared between triangles, since each one carries its own face normal: 12
// triangles give 36 vertices. Triangles with an index out of range are skipped, and an incomplete
// last triple is ignored.
Mesh build_flat_shaded_mesh(std::span<const float> points, std::span<const std::uint32_t> indices) {
    const std::size_t n = points.size() / 3;
    const std::size_t triples = indices.size() / 3;
    Mesh mesh = Mesh::with_capacity(triples * 3, triples * 3);
    for (std::size_t t = 0; t < triples; ++t) {
        const std::uint32_t a = indices[3 * t], b = indices[3 * t + 1], c = indices[3 * t + 2];
        if (a >= n || b >= n || c >= n) continue;
        const auto nf = flat_normal(points, a, b, c);
        for (std::uint32_t v : {a, b, c}) {
            const std::size_t base = 3 * std::size_t(v);
            mesh.positions.insert(mesh.positions.end(),
                                  {points[base], points[base + 1], points[base + 2]});
            mesh.normals.insert(mesh.normals.end(), {nf[0], nf[1], nf[2]});
            // The argument is the size before the push. One index is added per vertex, so it
            // equals the number of the vertex just written.
            mesh.indices.push_back(static_cast<std::uint32_t>(mesh.indices.size()));
        }
    }
    return mesh;
}

// Sums, over the triangles, the normal dotted with the direction from the mean of all points to
// the triangle's centre. Normals are left unnormalised, so large triangles weigh more. A cube of
// side 2 wound inward gives -4 for each of 12 triangles, so s is -48.
bool faces_inward(std::span<const float> points, std::span<const std::uint32_t> indices) {
    const std::size_t n = points.size() / 3;
    if (n == 0) return false;
    std::array<double, 3> m{0.0, 0.0, 0.0};
    for (std::size_t i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) m[k] += double(points[3 * i + k]);
    for (int k = 0; k < 3; ++k) m[k] /= double(n);
    double s = 0.0, a = 0.0;
    for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
        const std::uint32_t i0 = indices[t], i1 = indices[t + 1], i2 = indices[t + 2];
        if (i0 >= n || i1 >= n || i2 >= n) continue;
        const auto pa = corner(points, i0), pb = corner(points, i1), pc = corner(points, i2);
        const auto normal = cross(sub(pb, pa), sub(pc, pa));
        std::array<double, 3> d;
        for (int k = 0; k < 3; ++k) d[k] = (pa[k] + pb[k] + pc[k]) / 3.0 - m[k];
        s += normal[0] * d[0] + normal[1] * d[1] + normal[2] * d[2];
        a += std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]) *
             std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    }
    // The tolerance is relative: a sums the largest value each term could reach, so the test
    // doesn't depend on model size. A flat sheet gives s near 0 and is not called inward through
    // rounding noise, and no triangles gives false.
    return s < -1e-5 * a;
}

// Swapping the last two corners, (0, 1, 2) to (0, 2, 1), reverses the winding and keeps the first
// corner.
void flip_triangles(std::span<std::uint32_t> indices) {
    for (std::size_t t = 0; t + 2 < indices.size(); t += 3)
        std::swap(indices[t + 1], indices[t + 2]);
}

} // namespace tessik::geometry::processors::tessellated
