/*
 * Reads points and directions as three coordinates, with 0 for an absent third. leaf3 first lets
 * fast_leaf walk the record's text; if that declines, it decodes the whole record and has
 * slow_leaf check it, and only this second path yields an error. The variants that take an
 * attribute index follow its reference and treat an absent, null or derived attribute as an empty
 * success.
 */
#include <cmath>
#include <cstring>

#include "tessik/core/decoder.hpp"
#include "tessik/core/parser/lexical.hpp"
#include "tessik/core/parser/numeric_literal.hpp"
#include "tessik/core/parser/record.hpp"

#include "parser/step_skip.hpp"

namespace tessik::core::decoder {

namespace {

inline std::optional<std::size_t> skip(std::string_view b, std::size_t pos) {
    return parser::detail::skip_blanks_and_comments(b, pos);
}

// Tests only how `text` begins, so it may run on after the keyword. fast_leaf then demands a "(",
// which turns away longer names such as IFCDIRECTIONX. The memcmp settles the usual upper-case
// spelling without the loop.
inline bool equals_keyword(std::string_view text, std::string_view keyword) {
    if (text.size() < keyword.size()) return false;
    if (std::memcmp(text.data(), keyword.data(), keyword.size()) == 0) return true;
    for (std::size_t i = 0; i < keyword.size(); ++i) {
        if (parser::ascii_lower(static_cast<unsigned char>(text[i])) !=
            parser::ascii_lower(static_cast<unsigned char>(keyword[i])))
            return false;
    }
    return true;
}

// A finite number at `pos`; its value and the offset after it.
inline std::optional<std::pair<double, std::size_t>> number_at(std::string_view b,
                                                               std::size_t pos) {
    namespace nl = parser::numeric_literal;
    const auto read = nl::read_step_number(b.substr(pos));
    if (!read) return std::nullopt;
    double value = 0.0;
    if (const auto* i = std::get_if<nl::Integer>(&read->number)) {
        value = static_cast<double>(i->value);
    } else if (const auto* f = std::get_if<nl::Float>(&read->number)) {
        value = f->value;
    } else {
        return std::nullopt;
    }
    // A REAL too large for a double is declined here, so it reaches the general decode, where
    // strict mode can refuse the record.
    if (!std::isfinite(value)) return std::nullopt;
    return std::pair{value, pos + read->length};
}

inline bool number_value(const AttributeValue& v, double& out) {
    if (const auto* i = v.get_if<AttributeValue::Integer>()) {
        out = static_cast<double>(i->value);
        return true;
    }
    if (const auto* f = v.get_if<AttributeValue::Float>()) {
        out = f->value;
        return true;
    }
    return false;
}

} // namespace

LeafKind point_kind() {
    return {"IFCCARTESIANPOINT", IfcType(IfcType::IfcCartesianPoint)};
}
LeafKind direction_kind() {
    return {"IFCDIRECTION", IfcType(IfcType::IfcDirection)};
}

// `#5=IFCCARTESIANPOINT((1.,2.));` gives (1, 2, 0). Blanks and comments may stand between tokens,
// and what precedes the "=" is not looked at. nullopt means only that this path declines, so the
// caller should decode the record before calling it malformed.
std::optional<Point3> fast_leaf(std::string_view b, std::string_view keyword) {
    const std::size_t eq = b.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    auto at = skip(b, eq + 1);
    // The last condition makes sure that a byte follows the keyword before the scan goes on.
    if (!at || !equals_keyword(b.substr(*at), keyword) || *at + keyword.size() >= b.size())
        return std::nullopt;
    at = skip(b, *at + keyword.size());
    if (!at || *at + 1 >= b.size() || b[*at] != '(') return std::nullopt;
    at = skip(b, *at + 1);
    if (!at || *at >= b.size() || b[*at] != '(') return std::nullopt;

    Point3 p{0.0, 0.0, 0.0};
    std::size_t pos = *at + 1;
    for (int axis = 0; axis < 3; ++axis) {
        at = skip(b, pos);
        if (!at) return std::nullopt;
        const auto n = number_at(b, *at);
        if (!n) return std::nullopt;
        p[static_cast<std::size_t>(axis)] = n->first;
        at = skip(b, n->second);
        if (!at || *at >= b.size()) return std::nullopt;
        const char c = b[*at];
        // One coordinate is too few, so only a comma may follow it. After the second a ")" ends
        // the list or a comma leads on, and after the third only the ")" is accepted.
        if (axis == 0) {
            if (c != ',') return std::nullopt;
        } else if (c == ')') {
            if (axis == 1) p[2] = 0.0;
            break;
        } else if (c != ',' || axis == 2) {
            return std::nullopt;
        }
        pos = *at + 1;
    }
    // `*at` is the list's ")", which must not be the last byte.
    if (*at + 1 >= b.size()) return std::nullopt;
    at = skip(b, *at + 1);
    if (!at || *at >= b.size() || b[*at] != ')') return std::nullopt;
    // The outer ")" must close the record, so a second attribute makes this path decline. A span
    // that ends before the semicolon is accepted.
    at = skip(b, *at + 1);
    if (!at) return std::nullopt;
    if (*at == b.size() || b[*at] == ';') return p;
    return std::nullopt;
}

// The type must be equal, not merely a subtype, and the list must be the only attribute. The bound
// of three members also keeps the index into `p` in range.
std::optional<Point3> slow_leaf(const DecodedEntity& entity, const IfcType& expected) {
    if (!(entity.ifc_type == expected) || entity.attribute_count() != 1) return std::nullopt;
    const auto* list = entity.get(0)->get_if<AttributeValue::List>();
    if (list == nullptr || list->size() < 2 || list->size() > 3) return std::nullopt;
    Point3 p{0.0, 0.0, 0.0};
    AttributeValue slot;
    for (std::size_t i = 0; i < list->size(); ++i) {
        if (!number_value(list->member(i, slot), p[i]) || !std::isfinite(p[i])) return std::nullopt;
    }
    return p;
}

// The span may come from an index installed from outside, so it is checked against this text
// first: an inverted one would wrap the unsigned length.
std::optional<std::string_view> EntityDecoder::indexed_record(std::uint32_t id) const {
    const std::optional<EntitySpan> span = lookup(id);
    if (!span || span->start > span->end || span->end > bytes_.size()) return std::nullopt;
    return bytes_.substr(span->start, span->end - span->start);
}

// Calls refuse_record only to note the id and drops its error, so the refused ids cover malformed
// records as well as unrepresentable numbers.
Error EntityDecoder::refuse_malformed(std::uint32_t id) const {
    (void)refuse_record(id);
    return MalformedRecord{id};
}

// The text path stays silent when it fails. A missing id or a strict refusal is then reported by
// decode_by_id, and a record that decodes but has the wrong type or shape becomes a
// MalformedRecord.
Result<Point3> EntityDecoder::leaf3(std::uint32_t id, const LeafKind& kind) {
    build_index();
    if (const auto record = indexed_record(id)) {
        if (const auto p = fast_leaf(*record, kind.keyword)) return *p;
    }
    auto entity = decode_by_id(id);
    if (!entity) return std::unexpected(std::move(entity.error()));
    if (const auto p = slow_leaf(*entity, kind.type)) return *p;
    return std::unexpected(refuse_malformed(id));
}

Result<Point3> EntityDecoder::point3(std::uint32_t id) {
    return leaf3(id, point_kind());
}
Result<Point3> EntityDecoder::direction3(std::uint32_t id) {
    return leaf3(id, direction_kind());
}

// The id in the error depends on where reading fails: an attribute that is no reference is laid to
// `entity`, an unreadable target to the record it refers to.
Result<std::optional<Point3>> EntityDecoder::leaf3_at(const DecodedEntity& entity,
                                                      std::size_t index, const LeafKind& kind) {
    const AttributeValue* value = entity.get(index);
    if (value == nullptr || value->is<AttributeValue::Null>() ||
        value->is<AttributeValue::Derived>())
        return std::optional<Point3>();
    const auto* ref = value->get_if<AttributeValue::EntityRef>();
    if (ref == nullptr) return std::unexpected(refuse_malformed(entity.id));
    auto p = leaf3(ref->id, kind);
    if (!p) return std::unexpected(std::move(p.error()));
    return std::optional<Point3>(*p);
}

Result<std::optional<Point3>> EntityDecoder::point3_at(const DecodedEntity& entity,
                                                       std::size_t index) {
    return leaf3_at(entity, index, point_kind());
}

Result<std::optional<Point3>> EntityDecoder::direction3_at(const DecodedEntity& entity,
                                                           std::size_t index) {
    return leaf3_at(entity, index, direction_kind());
}

Result<Point3> EntityDecoder::point3_decoded(const DecodedEntity& entity) const {
    if (const auto p = slow_leaf(entity, point_kind().type)) return *p;
    return std::unexpected(refuse_malformed(entity.id));
}

// Unlike point3_decoded, it notes no refusal when the entity does not fit, so it can serve as a
// mere test.
std::optional<Point3> EntityDecoder::direction3_of(const DecodedEntity& entity) const {
    return slow_leaf(entity, direction_kind().type);
}

// The text half of leaf3 alone. nullopt does not tell a missing id from a record that the text
// path declines, and nothing is noted as refused.
std::optional<Point3> EntityDecoder::point3_fast(std::uint32_t id) {
    build_index();
    const auto record = indexed_record(id);
    if (!record) return std::nullopt;
    return fast_leaf(*record, point_kind().keyword);
}

// Goes through StepRecord instead of fast_leaf. A missing record, one that does not parse and one
// without a readable point all give nullopt.
std::optional<Point3> EntityDecoder::get_cartesian_point_fast(std::uint32_t id) {
    build_index();
    const auto bytes = indexed_record(id);
    if (!bytes) return std::nullopt;
    const auto record = parser::StepRecord::parse(*bytes);
    if (!record) return std::nullopt;
    return record->point_at();
}

// Stricter than resolve_ref: a present value that is no reference makes `entity` malformed, where
// resolve_ref gives an empty success. Only an absent, null or derived attribute is empty here.
Result<std::optional<DecodedEntity>> EntityDecoder::resolve_optional(const DecodedEntity& entity,
                                                                     std::size_t index) {
    const AttributeValue* value = entity.get(index);
    if (value == nullptr || value->is<AttributeValue::Null>() ||
        value->is<AttributeValue::Derived>())
        return std::optional<DecodedEntity>();
    const auto* ref = value->get_if<AttributeValue::EntityRef>();
    if (ref == nullptr) return std::unexpected(refuse_malformed(entity.id));
    auto decoded = decode_by_id(ref->id);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    return std::optional<DecodedEntity>(std::move(*decoded));
}

} // namespace tessik::core::decoder
