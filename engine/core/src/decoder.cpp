/*
 * Turns byte spans of a STEP file into decoded entities, found by id through an index or given
 * directly. A decode by id asks the entity cache, parses the record into tokens, lets admit turn
 * these into attribute values, and caches the result if the record qualifies. The token buffer
 * travels from one record to the next. decode_by_id builds the index when none is installed, and
 * the setters that replace an index or the grid axes revoke the cache's authority before the new
 * one goes in.
 */
#include "tessik/core/decoder.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "tessik/core/parser/header.hpp"
#include "tessik/core/parser/scan_report.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "tessik/core/step_encoding.hpp"
#include "token_values.hpp"

namespace tessik::core::decoder {

namespace {

// How much of a record the message of a syntax error quotes.
constexpr std::size_t QUOTED_HEAD_BYTES = 100;
// The most attribute tokens whose room a decoder keeps between records: more than any schema
// entity has, so only an odd record with a huge attribute list gives its room back.
constexpr std::size_t TOKEN_ROOM_KEPT = 256;

} // namespace

EntityDecoder::EntityDecoder(std::string_view bytes)
    : bytes_(bytes), grid_axis_index_(std::make_shared<GridAxisIndex>()),
      refused_ids_(std::make_unique<RefusedIds>()) {}

// Turns on the refusal in admit. Entities cached earlier stay valid, because decode_parsed does
// not cache a record that held an out-of-range REAL.
EntityDecoder EntityDecoder::with_strict_reals() && {
    strict_reals_ = true;
    execution_owner_.changed();
    return std::move(*this);
}

// Zero means no limit. Otherwise decode_parsed empties the whole cache once it holds this many
// records, rather than evicting single ones.
EntityDecoder EntityDecoder::with_entity_cache_limit(std::size_t limit) && {
    entity_cache_limit_ = limit;
    return std::move(*this);
}

EntityDecoder EntityDecoder::with_index(std::string_view bytes, EntityIndexMap map) {
    return with_arc_index(bytes, std::make_shared<const EntityIndexMap>(std::move(map)));
}

EntityDecoder EntityDecoder::with_arc_index(std::string_view bytes,
                                            std::shared_ptr<const EntityIndexMap> map) {
    EntityDecoder decoder(bytes);
    decoder.index_.emplace(std::move(map));
    return decoder;
}

// Returns at once when an index is present, so readers can call it first without cost. The scan
// assigns by id, so of two records with the same id the later one stays.
void EntityDecoder::build_index() {
    if (index_) return;
    EntityIndexMap map;
    // Only a sizing guess: 5,000,000 bytes of text reserve room for 100,000 ids, and a denser file
    // simply makes the map grow.
    map.reserve(bytes_.size() / 50);
    parser::EntityScanner scanner(bytes_);
    while (auto e = scanner.next_entity()) map[e->id] = EntitySpan{e->start, e->end};
    parser::report_scan_diagnostics(scanner.oversized_starts().size(),
                                    !scanner.malformed_starts().empty());
    index_.emplace(std::make_shared<const EntityIndexMap>(std::move(map)));
}

std::optional<EntitySpan> EntityDecoder::lookup(std::uint32_t id) const {
    return index_ ? index_->lookup(id) : std::nullopt;
}

namespace {

constexpr std::uint64_t LAST_REVISION = std::numeric_limits<std::uint64_t>::max();

// The revisions of decoders that hold a source bundle: every revocation draws a fresh one, so a
// revision names one state of one decoder's cache in the whole process.
std::atomic<std::uint64_t> NEXT_CACHE_REVISION{1};

// A failed exchange reloads `current`, so the next round tests the fresh value against the limit
// before trying again. Relaxed order is enough for uniqueness, since the exchange itself is
// atomic.
std::uint64_t next_cache_revision() {
    std::uint64_t current = NEXT_CACHE_REVISION.load(std::memory_order_relaxed);
    for (;;) {
        // The counter never wraps: a revision drawn twice would pass a stale cache for a fresh one.
        if (current == LAST_REVISION) {
            std::fprintf(stderr, "%.*s\n",
                         static_cast<int>(DECODER_CACHE_REVISION_EXHAUSTED.size()),
                         DECODER_CACHE_REVISION_EXHAUSTED.data());
            std::abort();
        }
        if (NEXT_CACHE_REVISION.compare_exchange_weak(current, current + 1,
                                                      std::memory_order_relaxed))
            return current;
    }
}

} // namespace

namespace detail {
// Setting the counter to a revision already drawn, or below it, would let that revision be drawn a
// second time.
void set_next_cache_revision(std::uint64_t next) {
    NEXT_CACHE_REVISION.store(next, std::memory_order_relaxed);
}
} // namespace detail

// With a source bundle the revision must be unique in the process, so a fresh one is drawn.
// Without one it is only raised from 0 to 1, and a higher value stays as it is.
void EntityDecoder::revoke_cache_authority() {
    execution_owner_.cache_changed();
    if (source_bundle_)
        cache_revision_ = next_cache_revision();
    else
        cache_revision_ = std::max<std::uint64_t>(cache_revision_, 1);
}

void EntityDecoder::install_grid_axes(std::shared_ptr<GridAxisIndex> grid_axes) {
    execution_owner_.changed();
    revoke_cache_authority();
    grid_axis_index_ = std::move(grid_axes);
}

void EntityDecoder::set_grid_axis_index(std::shared_ptr<GridAxisIndex> grid_axes) {
    install_grid_axes(std::move(grid_axes));
}

// Leaves the source bundle and the grid axes in place, unlike the setters for columnar and dense
// indexes, so with a bundle held the revocation draws a fresh revision.
void EntityDecoder::set_entity_index(std::shared_ptr<const EntityIndexMap> map) {
    execution_owner_.changed();
    revoke_cache_authority();
    index_.emplace(std::move(map));
}

// The index must not be null, as its grid axes are read. Because the bundle is dropped first, the
// revocation inside install_grid_axes finds none and draws no process-wide revision.
void EntityDecoder::set_columnar_index(std::shared_ptr<const ColumnarEntityIndex> index) {
    execution_owner_.changed();
    // The bundle belonged to the store being replaced.
    source_bundle_.reset();
    // The axes must be fetched before the next line, which moves the pointer away and leaves
    // `index` null.
    install_grid_axes(index->grid_axes());
    index_.emplace(std::move(index));
}

// Keeps the order of set_columnar_index for the same reasons: the bundle goes first, then the axes
// are read, and the pointer is moved last.
void EntityDecoder::set_dense_index(std::shared_ptr<const DenseEntityIndex> index) {
    execution_owner_.changed();
    source_bundle_.reset();
    install_grid_axes(index->grid_axes());
    index_.emplace(std::move(index));
}

namespace {

// Checks the span before cutting the record out, since an end before the start would wrap the
// unsigned length. `storage` is an old token buffer whose room the parser may fill again; an empty
// one works as well.
Result<parser::tokenizer::ParsedEntity>
parse_record(std::string_view bytes, std::size_t start, std::size_t end, std::string_view caller,
             std::vector<parser::tokenizer::Token> storage) {
    if (end < start || end > bytes.size())
        return std::unexpected(
            Error::parse(0, fmt::format("{}: invalid byte span ({}, {}) for content length {}",
                                        caller, start, end, bytes.size())));
    const std::string_view record = bytes.substr(start, end - start);
    // Point and index lists of millions of members are kept flat: boxed, each point would
    // cost about twenty times its text.
    auto parsed = parser::tokenizer::parse_entity(record, std::move(storage),
                                                  parser::tokenizer::ListForm::PackLongNumberLists);
    if (!parsed) {
        // The cut may fall inside a multi-byte character, and the record need not be UTF-8 at all,
        // hence the lossy conversion before quoting.
        const std::string_view head = record.substr(0, std::min(record.size(), QUOTED_HEAD_BYTES));
        return std::unexpected(
            Error::parse(0, fmt::format("{}, input: {}", parsed.error().message(),
                                        debug_quote(step_encoding::from_utf8_lossy(head).view()))));
    }
    return parsed;
}

} // namespace

// Being const, it cannot give away the token buffer and starts with an empty one.
Result<parser::tokenizer::ParsedEntity> EntityDecoder::parse_at(std::size_t start, std::size_t end,
                                                                std::string_view caller) const {
    return parse_record(bytes_, start, end, caller, {});
}

// Gives token_room_ away, so the decoder has no spare buffer until keep_token_room brings it back.
// After a failed parse nothing comes back and the next record allocates anew.
Result<parser::tokenizer::ParsedEntity>
EntityDecoder::parse_reusing(std::size_t start, std::size_t end, std::string_view caller) {
    return parse_record(bytes_, start, end, caller, std::move(token_room_));
}

// Takes back the buffer, not the tokens: clear drops them and keeps the capacity. Call it only
// once the tokens are spent. A capacity of 256 is kept, while one of 257 is left with `parsed` and
// freed with it.
void EntityDecoder::keep_token_room(parser::tokenizer::ParsedEntity& parsed) {
    if (parsed.attributes.capacity() > TOKEN_ROOM_KEPT) {
        token_room_ = {};
        return;
    }
    token_room_ = std::move(parsed.attributes);
    token_room_.clear();
}

namespace {

// Declared ahead because the two overloads call each other.
std::size_t held_values(const AttributeValue& value);

// Counts the members and all that is nested in them: the attributes 5 and (1, 2) give 4, two at
// the top and two in the list.
std::size_t held_values(const AttributeList& values) {
    std::size_t n = values.size();
    for (const AttributeValue& v : values) n += held_values(v);
    return n;
}

// The values nested in one attribute value.
std::size_t held_values(const AttributeValue& value) {
    if (const auto* typed = value.get_if<AttributeValue::Typed>())
        return 1 + held_values(*typed->value);
    const auto* list = value.get_if<AttributeValue::List>();
    if (list == nullptr) return 0;
    if (const PackedNumbers* numbers = list->packed()) return numbers->value_count();
    if (const PackedRefs* refs = list->packed_refs()) return refs->size();
    std::size_t n = 0;
    AttributeValue slot;
    for (std::size_t i = 0; i < list->size(); ++i) n += 1 + held_values(list->member(i, slot));
    return n;
}

} // namespace

// Moves each token out, so afterwards `parsed.attributes` is good only as room for
// keep_token_room. One flag serves all tokens and is not reset here, so the caller must pass it in
// as false.
Result<DecodedEntity> EntityDecoder::admit(parser::tokenizer::ParsedEntity& parsed,
                                           bool& out_of_range) const {
    AttributeList attributes;
    attributes.reserve(parsed.attributes.size());
    for (parser::tokenizer::Token& token : parsed.attributes)
        attributes.push_back(
            schema_gen::value_from_token_consuming(std::move(token), out_of_range));
    // Objects (products, type objects and the like) keep the infinite value in place; geometry
    // and resource records cannot serve as input with it.
    if (out_of_range && strict_reals_ &&
        !parsed.type.is_subtype_of(IfcType(IfcType::IfcObjectDefinition)))
        return std::unexpected(refuse_record(parsed.id));
    return DecodedEntity(parsed.id, std::move(parsed.type), std::move(attributes));
}

// The pointer leads into the cache table and is good only until that is cleared, so callers copy
// the entity at once or merely test for null.
const DecodedEntity* EntityDecoder::cached(std::uint32_t id) const {
    if (entity_cache_.records.empty()) return nullptr;
    const auto it = entity_cache_.records.find(id);
    return it == entity_cache_.records.end() ? nullptr : &it->second;
}

// Tells whether a span is the very one the index holds for the id. If id 7 is indexed at (100,
// 150), then (100, 149) does not qualify; without an index nothing does.
bool EntityDecoder::is_indexed_span(std::uint32_t id, std::size_t start, std::size_t end) const {
    const std::optional<EntitySpan> span = lookup(id);
    return span && span->start == start && span->end == end;
}

// Works with the id the record declares, not the one a caller asked for. On a hit the parse is
// already paid, but the conversion of the tokens is spared.
Result<DecodedEntity> EntityDecoder::decode_parsed(parser::tokenizer::ParsedEntity parsed,
                                                   bool cacheable) {
    const std::uint32_t id = parsed.id;
    if (cacheable) {
        if (const DecodedEntity* hit = cached(id)) {
            keep_token_room(parsed);
            return *hit;
        }
    }
    bool out_of_range = false;
    Result<DecodedEntity> entity = admit(parsed, out_of_range);
    // Must come after admit, which still reads the tokens, and before any test of the result, so
    // that a refused record returns its buffer too.
    keep_token_room(parsed);
    // A record that held an out-of-range REAL is decoded again at every request, so that a
    // lossless decode and a strict one never see each other's answer.
    if (entity && cacheable && !out_of_range) {
        // Starting over keeps the table's buckets, so the next records fill the same memory.
        if (entity_cache_limit_ != 0 && entity_cache_.records.size() >= entity_cache_limit_)
            entity_cache_.clear();
        // Reached only after a miss for this id, so the count of held values grows once for each
        // stored record.
        entity_cache_.records.emplace(id, *entity);
        entity_cache_.values += held_values(*entity->attributes);
    }
    return entity;
}

// The cache comes before the index, so a hit never triggers the scan of the file.
Result<DecodedEntity> EntityDecoder::decode_by_id(std::uint32_t id) {
    if (const DecodedEntity* hit = cached(id)) return *hit;
    build_index();
    const std::optional<EntitySpan> span = lookup(id);
    if (!span) return std::unexpected(Error::not_found(id));
    auto parsed = parse_reusing(span->start, span->end, "decode_at");
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    // An index given from outside may hold a span whose record carries another id.
    const bool cacheable = parsed->id == id || is_indexed_span(parsed->id, span->start, span->end);
    // A record declaring 7 but indexed under 9 is cached as 7 if at all, so every request for 9
    // parses it again.
    return decode_parsed(std::move(*parsed), cacheable);
}

// Never builds an index, and parses even a cached record, because the id is known only after the
// parse.
Result<DecodedEntity> EntityDecoder::decode_at(std::size_t start, std::size_t end) {
    auto parsed = parse_reusing(start, end, "decode_at");
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    // Without an index nothing tells whether the span is the one the cache stands for.
    const bool cacheable = is_indexed_span(parsed->id, start, end);
    return decode_parsed(std::move(*parsed), cacheable);
}

// A known id can save the parse, but only if the index gives it this same span. Otherwise the id
// is ignored and the one in the record counts.
Result<DecodedEntity> EntityDecoder::decode_at_with_id(std::uint32_t id, std::size_t start,
                                                       std::size_t end) {
    if (is_indexed_span(id, start, end)) {
        if (const DecodedEntity* hit = cached(id)) return *hit;
    }
    return decode_at(start, end);
}

// Neither reads nor fills the entity cache. The strict refusal still applies, and the token buffer
// is still reused.
Result<DecodedEntity> EntityDecoder::decode_at_uncached(std::size_t start, std::size_t end) {
    auto parsed = parse_reusing(start, end, "decode_at_uncached");
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    bool out_of_range = false;
    Result<DecodedEntity> entity = admit(*parsed, out_of_range);
    keep_token_room(*parsed);
    return entity;
}

// Lowers the strict flag for one decode and puts back the earlier value rather than true, so that
// a lenient decoder stays lenient.
Result<DecodedEntity> EntityDecoder::decode_by_id_lossless(std::uint32_t id) {
    const bool strict = strict_reals_;
    strict_reals_ = false;
    Result<DecodedEntity> entity = decode_by_id(id);
    strict_reals_ = strict;
    return entity;
}

// A value that is no reference gives an empty success. A reference whose record is missing or
// cannot be decoded gives the error.
Result<std::optional<DecodedEntity>> EntityDecoder::resolve_ref(const AttributeValue& value) {
    const auto* ref = value.get_if<AttributeValue::EntityRef>();
    if (ref == nullptr) return std::optional<DecodedEntity>();
    auto entity = decode_by_id(ref->id);
    if (!entity) return std::unexpected(std::move(entity.error()));
    return std::optional<DecodedEntity>(std::move(*entity));
}

// Members that are no references are skipped, so the result may be shorter than the list and
// positions need not match. One reference that fails to decode fails the whole call.
Result<std::vector<DecodedEntity>> EntityDecoder::resolve_ref_list(const AttributeValue& value) {
    const auto* list = value.get_if<AttributeValue::List>();
    if (list == nullptr) return std::unexpected(Error::parse(0, "Expected list"));
    std::vector<DecodedEntity> out;
    // A packed list holds numbers only.
    if (list->packed() != nullptr) return out;
    out.reserve(list->size());
    for (const AttributeValue& item : *list) {
        const auto* ref = item.get_if<AttributeValue::EntityRef>();
        if (ref == nullptr) continue;
        auto entity = decode_by_id(ref->id);
        if (!entity) return std::unexpected(std::move(entity.error()));
        out.push_back(std::move(*entity));
    }
    return out;
}

// Notes the id and hands back the error to return. It can be const because the note goes through a
// pointer, and the mutex guards that set against the two readers below.
Error EntityDecoder::refuse_record(std::uint32_t id) const {
    {
        sync::Lock lock(refused_ids_->mutex);
        refused_ids_->ids.insert(id);
    }
    return UnrepresentableReal{id};
}

std::vector<std::uint32_t> EntityDecoder::refused_record_ids() const {
    sync::Lock lock(refused_ids_->mutex);
    return std::vector<std::uint32_t>(refused_ids_->ids.begin(), refused_ids_->ids.end());
}

std::size_t EntityDecoder::refused_records() const {
    sync::Lock lock(refused_ids_->mutex);
    return refused_ids_->ids.size();
}

// The cache is an optional inside an optional: empty outside means the header was not read yet,
// empty inside means it gave no schema. A file without a schema is thus searched only once as
// well.
std::optional<SchemaVersion> EntityDecoder::schema_version() {
    if (!schema_version_cache_)
        schema_version_cache_.emplace(parser::header::first_declared_schema(
            bytes_, [](std::string_view name) { return SchemaVersion::from_file_schema(name); }));
    return *schema_version_cache_;
}

// The cell follows the store of the records: under a columnar index it is the bundle's if one is
// held, else the index's own, and in all other cases the decoder's. Do not keep the reference
// across a change of index, which can change the choice.
const StyledItemCell& EntityDecoder::styled_item_cell() const {
    if (index_) {
        if (const ColumnarEntityIndex* columnar = index_->columnar())
            return source_bundle_ ? source_bundle_->styled_items : columnar->styled_items();
    }
    return styled_item_index_;
}

} // namespace tessik::core::decoder
