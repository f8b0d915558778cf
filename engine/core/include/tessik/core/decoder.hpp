// The entity decoder over the bytes of one IFC file: decodes records lazily by express id or
// byte span into `DecodedEntity` values, through an express-id index that it builds on first
// need (or is given), with an entity cache, reference resolution and input admission (records
// whose REALs lie outside the double range can be refused, and are remembered).
//
// One decoder serves one thread at a time; the decoders of a run share the file bytes and the
// index read-only. Only the refused-id set may be used from several threads at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessik/core/decoder/caches.hpp"
#include "tessik/core/entity_index.hpp"
#include "tessik/core/error.hpp"
#include "tessik/core/execution_owner.hpp"
#include "tessik/core/id_map.hpp"
#include "tessik/core/parser/tokenizer.hpp"
#include "tessik/core/schema_gen.hpp"
#include "tessik/core/schema_version.hpp"
#include "tessik/core/sync.hpp"

namespace tessik::core::decoder {

// Express ids refused by input admission; only grows.
struct RefusedIds {
    mutable sync::Mutex mutex;
    IdSet ids;
};

using Point3 = std::array<double, 3>;
using PointCache = IdMap<Point3>;
using PlacementMatrix = std::array<double, 16>;
using PlacementTransformCache = IdMap<PlacementMatrix>;
// Decoded records by express id, valid for every decoder of the same bytes, index and REAL
// admission, and how much they hold: the attribute values of every record, each member of a
// list counted, a packed number or reference as one.
struct EntityCache {
    IdMap<DecodedEntity> records;
    std::size_t values = 0;

    void clear() {
        records.clear();
        values = 0;
    }
};

// A face bound read from bytes: its loop, its orientation and whether it is an outer bound.
struct FaceBound {
    std::uint32_t loop = 0;
    bool orientation = true;
    bool outer = false;
    bool operator==(const FaceBound&) const = default;
};

// The keyword and type a coordinate record must have to be read as a point or a direction.
struct LeafKind {
    std::string_view keyword;
    IfcType type;
};
LeafKind point_kind();
LeafKind direction_kind();

// One pass over a record's bytes in the plain form "#id=KEYWORD((x,y[,z]));" (blanks and
// comments anywhere, keyword in any case); absent on the first deviation. Never allocates.
std::optional<Point3> fast_leaf(std::string_view record, std::string_view keyword);
// The coordinates of a decoded record of exactly `expected` type holding one list of two or
// three finite numbers.
std::optional<Point3> slow_leaf(const DecodedEntity& entity, const IfcType& expected);

// The declared express id of a record in the machine-written face form
// "#id=IFCFACE((#a,#b,...));" (blanks between tokens, keyword in upper case, no comments before
// the ";"); absent for anything else. One pass, never allocates.
std::optional<std::uint32_t> plain_face_declared_id(std::string_view record);

// A shared source record that the decoders of one source may hold. It carries the source's own
// styled-item slot, which a decoder over a columnar index uses in place of the index's.
struct SourceBundle {
    StyledItemCell styled_items;
};

// The message of the stop when the process-wide decoder cache revisions run out.
inline constexpr std::string_view DECODER_CACHE_REVISION_EXHAUSTED =
    "decoder cache revision exhausted";

class EntityDecoder {
public:
    // No index yet (built on first need), a fresh grid-axis cache, a new execution owner.
    explicit EntityDecoder(std::string_view bytes);
    // Takes ownership of the map (moved, never copied) and uses it as this decoder's index.
    static EntityDecoder with_index(std::string_view bytes, EntityIndexMap map);
    // With a shared map installed as the index, without copying it.
    static EntityDecoder with_arc_index(std::string_view bytes,
                                        std::shared_ptr<const EntityIndexMap> map);

    EntityDecoder(EntityDecoder&&) noexcept = default;
    EntityDecoder& operator=(EntityDecoder&&) noexcept = default;

    // The same decoder with strict REAL admission on; bumps the owner's generation and keeps
    // the caches.
    EntityDecoder with_strict_reals() &&;
    bool strict_reals() const { return strict_reals_; }
    // The same decoder with an entity cache that starts over once it holds `limit` records (0:
    // no limit). For a decoder that lives through a whole run: a pass over a model's relations
    // reads each of them once, and kept they were megabytes that no later record reused.
    EntityDecoder with_entity_cache_limit(std::size_t limit) &&;

    std::string_view bytes() const { return bytes_; }

    // Decoding. Errors are `ParseError`s at position 0 ("Entity #{} not found", the invalid
    // span text, or the record reader's text with the head of the record) and
    // `UnrepresentableReal` for a record refused by strict admission.
    Result<DecodedEntity> decode_by_id(std::uint32_t id);
    // The record in bytes[start, end). The entity cache answers only when the span is the one
    // the index holds for the parsed id, so a duplicate record of an id decodes as itself.
    Result<DecodedEntity> decode_at(std::size_t start, std::size_t end);
    // Never reads or fills the entity cache.
    Result<DecodedEntity> decode_at_uncached(std::size_t start, std::size_t end);
    // For callers that know the span's id: the cache is probed with `id` before parsing (again
    // only when the span is the indexed one for that id).
    Result<DecodedEntity> decode_at_with_id(std::uint32_t id, std::size_t start, std::size_t end);
    // `decode_by_id` with strict admission off for this one call.
    Result<DecodedEntity> decode_by_id_lossless(std::uint32_t id);
    // The first step of every decode: the span checked against the file and read by the record
    // reader, long lists of numbers coming as `PackedList` tokens; `caller` names the operation
    // in the invalid-span message.
    Result<parser::tokenizer::ParsedEntity> parse_at(std::size_t start, std::size_t end,
                                                     std::string_view caller) const;

    // The entity a reference names (its decode errors pass through); empty for any value that
    // is not an `EntityRef`.
    Result<std::optional<DecodedEntity>> resolve_ref(const AttributeValue& value);
    // The entities of a list's references, in order, other members skipped; the first failing
    // decode ends the call. "Expected list" for a value that is not a `List` (`Typed` wrappers
    // are not looked through).
    Result<std::vector<DecodedEntity>> resolve_ref_list(const AttributeValue& value);

    // Input admission: notes the id as refused and returns its `UnrepresentableReal` error.
    Error refuse_record(std::uint32_t id) const;
    // A copy of the refused ids, in no particular order.
    std::vector<std::uint32_t> refused_record_ids() const;
    std::size_t refused_records() const;

    // Coordinate readers (decoder/leaf_read.cpp). The fast path reads the record's bytes; a
    // record not in the plain form is decoded and checked. A record that gives no coordinates
    // either way is refused (`MalformedRecord`); decode errors pass through unchanged.
    Result<Point3> point3(std::uint32_t id);
    Result<Point3> direction3(std::uint32_t id);
    // Absent for an index past the end, "$" or "*"; any other non-reference refuses the holder.
    Result<std::optional<Point3>> point3_at(const DecodedEntity& entity, std::size_t index);
    Result<std::optional<Point3>> direction3_at(const DecodedEntity& entity, std::size_t index);
    // Refuses the entity itself when it is not a readable point.
    Result<Point3> point3_decoded(const DecodedEntity& entity) const;
    std::optional<Point3> direction3_of(const DecodedEntity& entity) const;
    // The fast path alone, for IfcCartesianPoint records; refuses nothing.
    std::optional<Point3> point3_fast(std::uint32_t id);
    // The coordinate list of any record's first attribute, whatever its keyword; refuses nothing.
    std::optional<Point3> get_cartesian_point_fast(std::uint32_t id);
    Result<Point3> leaf3(std::uint32_t id, const LeafKind& kind);
    // The entity a reference attribute names; absent past the end and for "$" and "*".
    Result<std::optional<DecodedEntity>> resolve_optional(const DecodedEntity& entity,
                                                          std::size_t index);
    // Notes the id as refused and gives its `MalformedRecord` error: also how geometry code
    // refuses a record for structural reasons of its own.
    Error refuse_malformed(std::uint32_t id) const;

    // Face readers (decoder/fast_buffers.cpp): absent whenever the bytes are not in the plain
    // form, and the caller takes the general path.
    std::optional<std::vector<std::uint32_t>> get_entity_ref_list_fast(std::uint32_t id);
    std::optional<FaceBound> get_face_bound_fast(std::uint32_t id);
    // The point references of a loop's first attribute (the reference-list reading, sized for
    // loops).
    std::optional<std::vector<std::uint32_t>> get_polyloop_point_ids_fast(std::uint32_t id);
    // The points of an IfcPolyLoop (at least three; repeated ids count each time), each point
    // read from its record once and then served from the point cache. A loop any of whose
    // points cannot be read from bytes is absent as a whole.
    std::optional<std::vector<Point3>> get_polyloop_coords_cached(std::uint32_t id);
    // The same into the caller's array, whose capacity is kept: repeated calls with one array
    // allocate nothing once it has grown. False with the array emptied when absent.
    bool get_polyloop_coords_cached_into(std::uint32_t id, std::vector<Point3>& out);
    // Whether the record indexed for `id` is a plain face declaring that id and not yet decoded.
    bool is_plain_face(std::uint32_t id);
    // The refusal of the first point of a loop holding a non-finite coordinate (decoded with
    // lenient admission, so the decode itself refuses nothing): `UnrepresentableReal` for that
    // point, which joins the refused ids. Nothing to refuse otherwise, also for a record that
    // is no reference list.
    Result<void> polyloop_refusal(std::uint32_t id);

    // Point and placement caches lent by the pipeline (decoder/source_caches.cpp). Installing
    // or taking either moves the owner's generation and revokes cache authority.
    void set_point_cache(PointCache cache);
    PointCache take_point_cache();
    const PointCache& point_cache() const { return point_cache_; }
    std::uint64_t point_cache_hits() const { return point_cache_hits_; }
    std::uint64_t point_cache_misses() const { return point_cache_misses_; }
    void set_placement_transform_cache(PlacementTransformCache cache);
    PlacementTransformCache take_placement_transform_cache();
    void cache_placement_transform(std::uint32_t id, const PlacementMatrix& matrix);
    std::optional<PlacementMatrix> get_placement_transform_cached(std::uint32_t id) const;
    // The entity cache, lent the same way: the lender keeps it only for decoders of the same
    // bytes, index and REAL admission, whose decodes of a record are the same.
    void set_entity_cache(EntityCache cache);
    EntityCache take_entity_cache();
    // A string attribute (bare or typed) read without filling the entity cache.
    Result<std::optional<std::string>> decode_string_by_id_transient(std::uint32_t id,
                                                                     std::size_t index);

    // Styled items of a representation item, from an inverse index built once
    // (decoder/styled_items.cpp); a failed build answers every item with its text.
    std::expected<std::span<const std::uint32_t>, std::string>
    styled_item_ids(std::uint32_t item_id);
    StyledItemIndex build_styled_item_index();

    // The grid listing an axis in its U, V or W axes first in the file
    // (decoder/schema_layout.cpp).
    std::optional<std::uint32_t> grid_of_axis(std::uint32_t axis_id);
    IdMap<std::uint32_t> build_grid_axis_owners(std::span<const std::size_t> positions);

    // Units (decoder/units.cpp), computed once and cached; never fail. A length conversion
    // factor that is not a positive finite number gives 1.0 and is refused: its id joins the
    // refused ids and `refused_length_factor` names it.
    double length_unit_scale();
    double plane_angle_to_radians();
    // Presets both answers without checking them.
    void seed_unit_scales(double length_scale, double plane_angle_factor);
    std::optional<std::uint32_t> refused_length_factor() const { return refused_length_factor_; }
    // The project record: cached once looked up (also when there is none).
    std::optional<std::uint32_t> project_id();
    // Installs the answer of `project_id` without looking (for callers that found it).
    void seed_project_id(std::optional<std::uint32_t> id) { project_id_cache_.emplace(id); }

    // Whether a placement is the ObjectPlacement of one of the file's IfcSite records.
    bool is_site_placement(std::uint32_t placement_id);
    // Whether the record indexed for `id` has `keyword` (ASCII case ignored).
    bool record_is(std::uint32_t id, std::string_view keyword);

    // The first FILE_SCHEMA value of the header that names a known release; read once.
    std::optional<SchemaVersion> schema_version();

    // Leases on the decoder's execution owner (decoder/execution.cpp).
    execution_owner::LeaseResult<ExecutionLease> try_execution_lease() const;
    execution_owner::LeaseResult<std::optional<ExecutionLease>> try_source_execution_lease() const;

    // The number of entities in the entity cache.
    std::size_t cached_entities() const { return entity_cache_.records.size(); }
    // Empties the entity cache and gives back its memory; every later decode reads the file
    // again. For a long-lived decoder whose callers remember their own answers.
    void forget_entities() { entity_cache_ = {}; }

    // Builds the hash-map index from a scan of the DATA section when there is no index (the
    // last record of an id wins) and writes the scan report lines; otherwise does nothing.
    void build_index();
    const std::optional<EntityIndexStore>& index() const { return index_; }
    // The record span of an id in the installed index; none without an index.
    std::optional<EntitySpan> lookup(std::uint32_t id) const;

    // Install an index (never null); each bumps the owner's generation and moves the cache
    // revision, and the columnar and dense forms also install the grid-axis cache that they carry.
    void set_entity_index(std::shared_ptr<const EntityIndexMap> map);
    void set_columnar_index(std::shared_ptr<const ColumnarEntityIndex> index);
    void set_dense_index(std::shared_ptr<const DenseEntityIndex> index);
    void set_grid_axis_index(std::shared_ptr<GridAxisIndex> grid_axes);

    const std::shared_ptr<GridAxisIndex>& grid_axis_index() const { return grid_axis_index_; }
    // The styled-item cell in use: over a columnar index the source bundle's when the decoder
    // holds one, else the index's; over any other store the decoder's own.
    const StyledItemCell& styled_item_cell() const;

    // Withdraws the claim that cached decodes hold for other users of the caches: the change is
    // recorded on the execution owner (`cache_changed`) and the decoder moves to a new cache
    // revision, a fresh one from the process-wide counter when it holds a source bundle (which
    // stops the program with `DECODER_CACHE_REVISION_EXHAUSTED` once the counter is spent),
    // otherwise at least 1.
    void revoke_cache_authority();
    // 0 until the decoder's cache authority is first revoked.
    std::uint64_t cache_revision() const { return cache_revision_; }

    // The source bundle the decoder holds a share of; none until one is given. Installing a
    // columnar or dense index releases it.
    const std::shared_ptr<SourceBundle>& source_bundle() const { return source_bundle_; }
    void set_source_bundle(std::shared_ptr<SourceBundle> bundle) {
        source_bundle_ = std::move(bundle);
    }

    ExecutionOwner& execution_owner() { return execution_owner_; }
    const ExecutionOwner& execution_owner() const { return execution_owner_; }

private:
    void install_grid_axes(std::shared_ptr<GridAxisIndex> grid_axes);
    // Installing a lent cache moves the owner's generation and revokes cache authority; taking
    // it back records the cache change too.
    template <class Cache>
    void lend_in(Cache& slot, Cache cache);
    template <class Cache>
    Cache lend_out(Cache& slot);
    // Decodes a parsed record; `cacheable` says whether its span is the indexed one.
    Result<DecodedEntity> decode_parsed(parser::tokenizer::ParsedEntity parsed, bool cacheable);
    // Whether [start, end) is the span the index holds for `id`.
    bool is_indexed_span(std::uint32_t id, std::size_t start, std::size_t end) const;
    // Converts the tokens; refuses the record when strict admission forbids its infinite REALs.
    // `out_of_range` tells whether any REAL of the record lay outside the double range.
    // `parsed` keeps its attribute tokens, for `keep_token_room`.
    Result<DecodedEntity> admit(parser::tokenizer::ParsedEntity& parsed, bool& out_of_range) const;
    // `parse_at` building the tokens in the room the last record left.
    Result<parser::tokenizer::ParsedEntity> parse_reusing(std::size_t start, std::size_t end,
                                                          std::string_view caller);
    // Keeps the room of a record's token list (emptied) for the next parse.
    void keep_token_room(parser::tokenizer::ParsedEntity& parsed);
    const DecodedEntity* cached(std::uint32_t id) const;

    // The bytes of the record indexed for `id`, when its span lies within the file.
    std::optional<std::string_view> indexed_record(std::uint32_t id) const;
    // A loop's points appended to `out`; false on the first deviation.
    bool read_polyloop(std::uint32_t id, std::vector<Point3>& out);
    // One loop point: from the point cache when it holds the id, else from the point record's
    // bytes (and then cached).
    std::optional<Point3> loop_point(std::uint32_t id);
    Result<std::optional<Point3>> leaf3_at(const DecodedEntity& entity, std::size_t index,
                                           const LeafKind& kind);

    std::string_view bytes_;
    std::optional<EntityIndexStore> index_;
    PointCache point_cache_;
    std::uint64_t point_cache_hits_ = 0;
    std::uint64_t point_cache_misses_ = 0;
    PlacementTransformCache placement_transform_cache_;
    std::optional<double> length_unit_scale_cache_;
    std::optional<double> plane_angle_factor_cache_;
    std::optional<std::uint32_t> refused_length_factor_;
    std::optional<std::optional<std::uint32_t>> project_id_cache_;
    // Entries are never replaced, only all forgotten at once; none ever held a REAL outside the
    // double range.
    EntityCache entity_cache_;
    std::shared_ptr<GridAxisIndex> grid_axis_index_;
    StyledItemCell styled_item_index_;
    std::shared_ptr<SourceBundle> source_bundle_;
    std::uint64_t cache_revision_ = 0;
    // Not read, or read with its answer (which may be none).
    std::optional<std::optional<SchemaVersion>> schema_version_cache_;
    bool strict_reals_ = false;
    std::size_t entity_cache_limit_ = 0;
    // Behind a pointer so the decoder stays movable.
    std::unique_ptr<RefusedIds> refused_ids_;
    ExecutionOwner execution_owner_;
    // The token list of the last record parsed, emptied: most records fit in it, so decoding
    // one does not allocate its list anew.
    std::vector<parser::tokenizer::Token> token_room_;
};

namespace detail {
// Where the process-wide cache revisions of decoders with a source bundle go on (tests only).
void set_next_cache_revision(std::uint64_t next);
} // namespace detail

} // namespace tessik::core::decoder

namespace tessik::core {
using decoder::EntityDecoder;
using decoder::SourceBundle;
} // namespace tessik::core
