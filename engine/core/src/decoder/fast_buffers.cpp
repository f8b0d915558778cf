/*
 * Reads faces, bounds, loops and their points straight from the record text, mostly without
 * building entities. The readers make sure of an index, fetch the record's bytes and return an
 * empty or false result for whatever they cannot read, which does not say that the record is
 * wrong. Loops share points through the point cache. Only polyloop_refusal takes the general
 * decode, to find out whether a coordinate out of range lies behind a failed loop.
 */
#include <cmath>

#include "express_id.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/core/parser/lexical.hpp"
#include "tessik/core/parser/record.hpp"

#include "parser/ref_list_walk.hpp"
#include "parser/step_skip.hpp"

namespace tessik::core::decoder {

namespace {

constexpr std::string_view OUTER_BOUND = "IFCFACEOUTERBOUND";

bool is_word_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Without a comment in the head, comparing its end is enough, and the id needs no parsing. In
// `#12=IFCFACEOUTERBOUND` the byte before the keyword is "=", so it matches; in
// `#12=XIFCFACEOUTERBOUND` it is a word byte, so it does not.
bool is_outer_bound(const parser::StepRecord& record) {
    if (record.head_has_comment) {
        const auto keyword = record.keyword_bytes();
        return keyword && parser::equals_ignoring_ascii_case(*keyword, OUTER_BOUND);
    }
    std::size_t last = record.args_open;
    while (last > record.start &&
           parser::is_step_blank(static_cast<unsigned char>(record.bytes[last - 1])))
        --last;
    const std::string_view head = record.bytes.substr(record.start, last - record.start);
    // Equal length is refused too, because the last test below reads the byte before the keyword.
    if (head.size() <= OUTER_BOUND.size()) return false;
    const std::string_view tail = head.substr(head.size() - OUTER_BOUND.size());
    return (tail == OUTER_BOUND || parser::equals_ignoring_ascii_case(tail, OUTER_BOUND)) &&
           !is_word_byte(head[head.size() - OUTER_BOUND.size() - 1]);
}

// An empty list counts as unreadable, so a caller that gets a vector can rely on at least one id.
// `capacity` is only a first reservation.
std::optional<std::vector<std::uint32_t>> first_ref_list(std::optional<std::string_view> bytes,
                                                         std::size_t capacity) {
    if (!bytes) return std::nullopt;
    const auto record = parser::StepRecord::parse(*bytes);
    if (!record) return std::nullopt;
    std::vector<std::uint32_t> refs;
    refs.reserve(capacity);
    if (!record->ref_list_at(0, refs) || refs.empty()) return std::nullopt;
    return refs;
}

// The plain face grammar allows blanks only, so that its pass needs no comment handling.
std::size_t skip_blanks(std::string_view b, std::size_t pos) {
    while (pos < b.size() && parser::is_step_blank(static_cast<unsigned char>(b[pos]))) ++pos;
    return pos;
}

// Steps past `c` only on a match; on a mismatch the position has still moved over the blanks.
bool expect(std::string_view b, std::size_t& pos, char c) {
    pos = skip_blanks(b, pos);
    if (pos >= b.size() || b[pos] != c) return false;
    ++pos;
    return true;
}

} // namespace

// Gives 12 for `#12=IFCFACE((#13,#14));`. The keyword must be in upper case, at least one bound is
// needed, a comment between tokens fails, and text after the semicolon is not looked at.
std::optional<std::uint32_t> plain_face_declared_id(std::string_view b) {
    constexpr std::string_view FACE = "IFCFACE";
    std::size_t pos = skip_blanks(b, 0);
    const auto declared = parser::record::read_ref(b, pos);
    if (!declared) return std::nullopt;
    pos = declared->end;
    if (!expect(b, pos, '=')) return std::nullopt;
    pos = skip_blanks(b, pos);
    if (b.substr(pos, FACE.size()) != FACE) return std::nullopt;
    pos += FACE.size();
    // IFCFACEBOUND, IFCFACESURFACE and the like are other records.
    if (pos < b.size() && is_word_byte(b[pos])) return std::nullopt;
    if (!expect(b, pos, '(') || !expect(b, pos, '(')) return std::nullopt;
    for (;;) {
        // Also runs after each comma, so a trailing comma, as in `(#13,)`, fails here.
        const auto bound = parser::record::read_ref(b, skip_blanks(b, pos));
        if (!bound) return std::nullopt;
        pos = skip_blanks(b, bound->end);
        if (pos < b.size() && b[pos] == ',') {
            ++pos;
            continue;
        }
        break;
    }
    if (!expect(b, pos, ')') || !expect(b, pos, ')') || !expect(b, pos, ';')) return std::nullopt;
    return declared->id;
}

std::optional<std::vector<std::uint32_t>>
EntityDecoder::get_entity_ref_list_fast(std::uint32_t id) {
    build_index();
    return first_ref_list(indexed_record(id), 32);
}

// The same read as get_entity_ref_list_fast; the 8 is a smaller reservation, not a limit.
std::optional<std::vector<std::uint32_t>>
EntityDecoder::get_polyloop_point_ids_fast(std::uint32_t id) {
    build_index();
    return first_ref_list(indexed_record(id), 8);
}

// Reads the loop reference and then, if present, the orientation. nullopt leaves the bound to the
// general path, while a returned bound without a written orientation keeps the default of
// FaceBound.
std::optional<FaceBound> EntityDecoder::get_face_bound_fast(std::uint32_t id) {
    build_index();
    const auto bytes = indexed_record(id);
    if (!bytes) return std::nullopt;
    const auto record = parser::StepRecord::parse(*bytes);
    if (!record) return std::nullopt;
    const std::string_view b = record->bytes;
    FaceBound bound;
    bound.outer = is_outer_bound(*record);

    auto at = parser::detail::skip_blanks_and_comments(b, record->args_open + 1);
    if (!at || *at + 1 >= b.size() || b[*at] != '#') return std::nullopt;
    const auto loop = express_id::parse_express_id_prefix(b.substr(*at + 1));
    if (loop.digits == 0 || !loop.fits) return std::nullopt;
    bound.loop = loop.value;

    // `*at` still stands on the "#", so with `#45` at offset 20 the scan goes on at 20 + 1 + 2 =
    // 23.
    at = parser::detail::skip_blanks_and_comments(b, *at + 1 + loop.digits);
    if (!at || *at >= b.size()) return std::nullopt;
    if (b[*at] == ')') return bound;
    if (b[*at] != ',') return std::nullopt;
    at = parser::detail::skip_blanks_and_comments(b, *at + 1);
    if (!at) return std::nullopt;
    // A value that does not begin with a dot, such as `$`, leaves the default orientation.
    if (*at == b.size() || b[*at] != '.') return bound;
    std::size_t end = *at + 1;
    while (end < b.size() && is_word_byte(b[end])) ++end;
    if (end >= b.size() || b[end] != '.') return std::nullopt;
    // The general path reads .F. and .FALSE. alike and no lower-case name as a logical;
    // anything but one of T, F, TRUE or FALSE is left to it, so both paths agree on every
    // orientation.
    const std::string_view name = b.substr(*at + 1, end - *at - 1);
    if (name == "F" || name == "FALSE") {
        bound.orientation = false;
    } else if (name != "T" && name != "TRUE") {
        return std::nullopt;
    }
    return bound;
}

// A point that cannot be read is not remembered and counts as neither hit nor miss, so it is tried
// again at the next request.
std::optional<Point3> EntityDecoder::loop_point(std::uint32_t id) {
    // An empty cache is not hashed into: a lone decoder without a lent cache reads every point.
    if (!point_cache_.empty()) {
        const auto hit = point_cache_.find(id);
        if (hit != point_cache_.end()) {
            ++point_cache_hits_;
            return hit->second;
        }
    }
    const auto point = get_cartesian_point_fast(id);
    if (!point) return std::nullopt;
    ++point_cache_misses_;
    point_cache_.emplace(id, *point);
    return point;
}

// Appends to `out` and, when a reference fails midway, leaves the points read so far; the caller
// has to clear them.
bool EntityDecoder::read_polyloop(std::uint32_t id, std::vector<Point3>& out) {
    build_index();
    const auto bytes = indexed_record(id);
    if (!bytes) return false;
    const auto record = parser::StepRecord::parse(*bytes);
    if (!record) return false;
    const std::size_t first = out.size();
    const bool walked =
        parser::detail::walk_ref_list(record->bytes, record->args_open + 1, [&](std::uint32_t ref) {
            const auto point = loop_point(ref);
            if (!point) return false;
            out.push_back(*point);
            return true;
        });
    // Two points are refused even if each was read. The difference counts only the points added
    // here.
    return walked && out.size() - first >= 3;
}

std::optional<std::vector<Point3>> EntityDecoder::get_polyloop_coords_cached(std::uint32_t id) {
    std::vector<Point3> points;
    if (!get_polyloop_coords_cached_into(id, points)) return std::nullopt;
    return points;
}

// Reuses the capacity of `out` from call to call, and on false always leaves it empty.
bool EntityDecoder::get_polyloop_coords_cached_into(std::uint32_t id, std::vector<Point3>& out) {
    out.clear();
    if (out.capacity() < 8) out.reserve(8);
    if (read_polyloop(id, out)) return true;
    out.clear();
    return false;
}

// A record already in the entity cache gives false before its text is looked at.
bool EntityDecoder::is_plain_face(std::uint32_t id) {
    if (cached(id) != nullptr) return false;
    build_index();
    const auto bytes = indexed_record(id);
    if (!bytes) return false;
    // A record declaring another id than the one it is indexed under is not plain.
    return plain_face_declared_id(*bytes) == id;
}

// Success here means only that no non-finite coordinate was found: loops and points that cannot be
// read are passed over. A refusal names the point, not the loop.
Result<void> EntityDecoder::polyloop_refusal(std::uint32_t id) {
    build_index();
    const auto points = get_polyloop_point_ids_fast(id);
    if (!points) return {};
    for (const std::uint32_t point : *points) {
        // Lenient for this one decode, so that the point is decoded and its value seen.
        const auto entity = decode_by_id_lossless(point);
        if (!entity || entity->attribute_count() == 0) continue;
        const auto* list = entity->get(0)->get_if<AttributeValue::List>();
        if (list == nullptr) continue;
        for (const AttributeValue& item : *list) {
            const auto value = item.as_float();
            if (value && !std::isfinite(*value)) return std::unexpected(refuse_record(point));
        }
    }
    return {};
}

} // namespace tessik::core::decoder
