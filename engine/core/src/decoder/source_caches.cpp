/*
 * Moves the decoder's point, placement and entity caches in and out, and reads single cached or
 * transient values. Every set and take goes through lend_in or lend_out, which notify
 * execution_owner_ before the contents move. The string read at the end prefers an entity already
 * cached and otherwise parses the record, converting just the one attribute asked for.
 */
#include "tessik/core/decoder.hpp"

namespace tessik::core::decoder {

namespace {

// Gives nothing for a null pointer, for a value that is neither a string nor a typed value, and
// for a typed value without text. The copy lets the result outlive the attribute, which is a local
// in decode_string_by_id_transient.
std::optional<std::string> string_of(const AttributeValue* value) {
    if (value == nullptr) return std::nullopt;
    if (!value->is<AttributeValue::String>() && !value->is<AttributeValue::Typed>())
        return std::nullopt;
    const auto text = value->as_string();
    if (!text) return std::nullopt;
    return std::string(*text);
}

} // namespace

template <class Cache>
void EntityDecoder::lend_in(Cache& slot, Cache cache) {
    // Authority is revoked before the new contents arrive, as they were not built up by this
    // decoder's own calls. What the slot held before is dropped.
    revoke_cache_authority();
    execution_owner_.changed();
    slot = std::move(cache);
}

template <class Cache>
Cache EntityDecoder::lend_out(Cache& slot) {
    execution_owner_.cache_changed();
    execution_owner_.changed();
    Cache out = std::move(slot);
    // A moved-from object is valid but its contents are unspecified, so a new one is assigned to
    // leave the slot in a known state.
    slot = Cache();
    return out;
}

void EntityDecoder::set_point_cache(PointCache cache) {
    lend_in(point_cache_, std::move(cache));
}

PointCache EntityDecoder::take_point_cache() {
    return lend_out(point_cache_);
}

void EntityDecoder::set_placement_transform_cache(PlacementTransformCache cache) {
    lend_in(placement_transform_cache_, std::move(cache));
}

PlacementTransformCache EntityDecoder::take_placement_transform_cache() {
    return lend_out(placement_transform_cache_);
}

void EntityDecoder::set_entity_cache(EntityCache cache) {
    lend_in(entity_cache_, std::move(cache));
}

EntityCache EntityDecoder::take_entity_cache() {
    return lend_out(entity_cache_);
}

void EntityDecoder::cache_placement_transform(std::uint32_t id, const PlacementMatrix& matrix) {
    // A second matrix for the same id replaces the first.
    placement_transform_cache_.insert_or_assign(id, matrix);
}

std::optional<PlacementMatrix>
EntityDecoder::get_placement_transform_cached(std::uint32_t id) const {
    const auto it = placement_transform_cache_.find(id);
    if (it == placement_transform_cache_.end()) return std::nullopt;
    return it->second;
}

Result<std::optional<std::string>> EntityDecoder::decode_string_by_id_transient(std::uint32_t id,
                                                                                std::size_t index) {
    if (const DecodedEntity* hit = cached(id)) return string_of(hit->get(index));
    const std::optional<EntitySpan> span = lookup(id);
    if (!span) return std::unexpected(Error::not_found(id));
    auto parsed = parse_at(span->start, span->end, "decode_at_uncached");
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    // The id written in the record may differ from the one looked up, so the cache is asked again
    // under the parsed id before the tokens are used.
    if (const DecodedEntity* hit = cached(parsed->id)) return string_of(hit->get(index));
    // An index past the last attribute is a success without a string. Errors are kept for an
    // unknown id and a record that does not parse.
    if (index >= parsed->attributes.size()) return std::optional<std::string>();
    const parser::tokenizer::Token& token = parsed->attributes[index];
    bool out_of_range = false;
    const AttributeValue value = AttributeValue::from_token_noting(token, out_of_range);
    return string_of(&value);
}

} // namespace tessik::core::decoder
