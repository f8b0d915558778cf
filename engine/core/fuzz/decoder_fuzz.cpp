// Fuzz target of the entity decoder: the input is indexed as a file and every record is decoded
// by id, with strict REAL admission as the pipeline uses it, then read through the fast point,
// reference-list, face and loop readers. Nothing may crash and every failure must be a value of
// the documented kinds; where a fast reader answers, the general path must agree with it, since
// geometry would otherwise depend on which path a caller happened to take.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tessik/core/decoder.hpp"
#include "tessik/core/parser/scanner.hpp"

#include "fuzz_require.hpp"

namespace {

using namespace tessik::core;
using decoder::Point3;
using tessik::fuzz::require;

bool finite(const Point3& p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

bool refused(const EntityDecoder& d, std::uint32_t id) {
    for (std::uint32_t r : d.refused_record_ids())
        if (r == id) return true;
    return false;
}

// The kinds a decode may fail with; the texts are built to show they are whole values.
void check_decode_error(const Error& e, std::uint32_t id) {
    require(!e.message().empty() && !e.debug().empty(), "error without text", id);
    if (const auto* p = e.get_if<ParseError>()) {
        require(p->position == 0, "decoder error not at position 0", id);
        return;
    }
    const auto* r = e.get_if<UnrepresentableReal>();
    require(r != nullptr, "decode failed with an unexpected error kind", id);
    require(r->id == id, "refusal names another record", id);
}

// A reader's error for record `id`: a decode error of it, or a refusal that joined the set.
void check_reader_error(const EntityDecoder& d, const Error& e, std::uint32_t id) {
    require(!e.message().empty(), "error without text", id);
    if (e.is<ParseError>()) return;
    std::uint32_t named = 0;
    if (const auto* r = e.get_if<UnrepresentableReal>())
        named = r->id;
    else if (const auto* m = e.get_if<MalformedRecord>())
        named = m->id;
    else
        require(false, "reader failed with an unexpected error kind", id);
    require(refused(d, named), "refused record missing from the refused ids", named);
}

bool same(const Result<DecodedEntity>& a, const Result<DecodedEntity>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return a.error() == b.error();
    return a->id == b->id && a->ifc_type == b->ifc_type &&
           a->attribute_count() == b->attribute_count() &&
           (a->attribute_count() == 0 || *a->attributes == *b->attributes);
}

// Where the fast point reader answers, the decoded record must be the same point.
void check_point(EntityDecoder& d, std::uint32_t id, const DecodedEntity* lenient) {
    const auto fast = d.point3_fast(id);
    if (fast) {
        require(finite(*fast), "fast point not finite", id);
        require(lenient != nullptr, "fast point of a record that does not decode", id);
        const auto slow = decoder::slow_leaf(*lenient, decoder::point_kind().type);
        require(slow.has_value() && *slow == *fast, "fast and decoded point differ", id);
    }
    if (auto any = d.get_cartesian_point_fast(id))
        require(finite(*any), "coordinates not finite", id);

    for (const auto& kind : {decoder::point_kind(), decoder::direction_kind()}) {
        const auto leaf = d.leaf3(id, kind);
        if (leaf)
            require(finite(*leaf), "leaf not finite", id);
        else
            check_reader_error(d, leaf.error(), id);
    }
    if (fast) {
        const auto again = d.point3(id);
        require(again && *again == *fast, "point3 differs from its fast path", id);
    }
}

// Reference lists, face bounds and loops read from bytes.
void check_faces(EntityDecoder& d, std::uint32_t id, const DecodedEntity* lenient, bool plain_face,
                 std::vector<Point3>& scratch) {
    const auto refs = d.get_entity_ref_list_fast(id);
    if (refs) {
        require(!refs->empty(), "empty reference list answered", id);
        if (lenient != nullptr) {
            const AttributeValue* first = lenient->get(0);
            require(first != nullptr && first->is<AttributeValue::List>(),
                    "fast reference list where the record holds none", id);
            require(lenient->get_refs(0) == refs, "fast and decoded references differ", id);
        }
    }
    if (plain_face) {
        require(lenient != nullptr, "plain face that does not decode", id);
        require(lenient->ifc_type == IfcType(IfcType::IfcFace), "plain face of another type", id);
        require(lenient->attribute_count() == 1 && refs.has_value(),
                "plain face without its bound list", id);
    }
    (void)d.get_face_bound_fast(id);

    const auto ids = d.get_polyloop_point_ids_fast(id);
    if (ids) require(!ids->empty() && (!refs || *ids == *refs), "loop ids differ", id);
    const auto loop = d.get_polyloop_coords_cached(id);
    const std::uint64_t hits = d.point_cache_hits();
    const std::uint64_t misses = d.point_cache_misses();
    const bool into = d.get_polyloop_coords_cached_into(id, scratch);
    require(into == loop.has_value(), "the two loop readers disagree", id);
    if (loop) {
        require(loop->size() >= 3 && *loop == scratch, "loop points differ between readers", id);
        // The first read filled the point cache; the second is served from it alone.
        require(d.point_cache_misses() == misses && d.point_cache_hits() - hits == loop->size(),
                "second loop read missed the cache", id);
        require(ids && ids->size() == loop->size(), "loop points without their ids", id);
        for (std::size_t i = 0; i < loop->size(); ++i) {
            require(finite((*loop)[i]), "loop point not finite", id);
            require(d.get_cartesian_point_fast((*ids)[i]) == (*loop)[i],
                    "loop point differs from its record", id);
        }
    } else {
        require(scratch.empty(), "failed loop read left points behind", id);
    }
    if (auto r = d.polyloop_refusal(id); !r) check_reader_error(d, r.error(), id);
}

// Attribute readers over every slot of a decoded record; referenced records decode through the
// cache, so this stays linear in the file.
void check_attributes(EntityDecoder& d, const DecodedEntity& e) {
    const std::size_t n = e.attribute_count();
    for (std::size_t i = 0; i <= n; ++i) {
        if (auto p = d.point3_at(e, i); !p) check_reader_error(d, p.error(), e.id);
        if (auto p = d.direction3_at(e, i); !p) check_reader_error(d, p.error(), e.id);
        if (auto r = d.resolve_optional(e, i); !r) check_reader_error(d, r.error(), e.id);
        if (i == n) break;
        const AttributeValue& value = *e.get(i);
        if (auto r = d.resolve_ref(value); !r) check_reader_error(d, r.error(), e.id);
        if (auto list = d.resolve_ref_list(value); !list) {
            check_reader_error(d, list.error(), e.id);
        } else {
            require(value.is<AttributeValue::List>(), "a non-list resolved as a list", e.id);
        }
        (void)d.decode_string_by_id_transient(e.id, i);
        (void)e.get_float(i);
        (void)e.get_bool(i);
        (void)e.get_refs(i);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // The ids the decoder's own index holds: the records of the DATA section.
    std::vector<std::uint32_t> ids;
    std::uint32_t largest = 0;
    parser::EntityScanner scanner(bytes);
    while (auto e = scanner.next_entity()) {
        ids.push_back(e->id);
        largest = std::max(largest, e->id);
    }

    EntityDecoder d = EntityDecoder(bytes).with_strict_reals();
    d.build_index();
    // Before anything is decoded: a face in the cache is never plain.
    std::vector<bool> plain(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        require(d.lookup(ids[i]).has_value(), "scanned id not in the index", ids[i]);
        plain[i] = d.is_plain_face(ids[i]);
    }

    std::vector<Point3> scratch;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::uint32_t id = ids[i];
        const auto first = d.decode_by_id(id);
        if (first) {
            require(first->id == id, "decoded record carries another id", id);
        } else {
            check_decode_error(first.error(), id);
            if (first.error().is<UnrepresentableReal>())
                require(refused(d, id), "refusal not remembered", id);
        }
        // Answers do not depend on the cache: a second decode, and one that bypasses the cache,
        // give the same.
        require(same(first, d.decode_by_id(id)), "a second decode differs", id);
        const auto span = d.lookup(id);
        require(same(first, d.decode_at_uncached(span->start, span->end)),
                "an uncached decode differs", id);

        const auto lenient = d.decode_by_id_lossless(id);
        require(d.strict_reals(), "strict admission not restored", id);
        if (first) require(same(first, lenient), "lossless decode differs", id);
        if (!first && first.error().is<UnrepresentableReal>())
            require(lenient.has_value(), "a refused record does not decode losslessly", id);
        if (!lenient) check_decode_error(lenient.error(), id);

        const DecodedEntity* entity = lenient ? &*lenient : nullptr;
        check_point(d, id, entity);
        check_faces(d, id, entity, plain[i], scratch);
        if (entity) check_attributes(d, *entity);

        (void)d.record_is(id, "IFCWALL");
        (void)d.is_site_placement(id);
        (void)d.grid_of_axis(id);
        (void)d.styled_item_ids(id);
    }

    // An id past the last one is not found, by value.
    if (largest < UINT32_MAX) {
        const auto missing = d.decode_by_id(largest + 1);
        require(!missing && missing.error() == Error::not_found(largest + 1),
                "a missing id is not reported as not found", largest + 1);
    }

    const double length = d.length_unit_scale();
    require(std::isfinite(length) && length > 0.0, "unusable length unit scale");
    (void)d.plane_angle_to_radians();
    (void)d.schema_version();
    (void)d.project_id();
    (void)d.refused_records();
    return 0;
}
