/*
 * Expands mapped items, styled items and type maps into meshes, one action at a time, with a stack
 * of levels in place of recursion. execute carries out the staged action and returns a reply;
 * accept takes over its result and charged budget, and reduce picks the next action. A level holds
 * the unvisited items of one source and the parts gathered so far; when it closes, its result goes
 * to the level below, or completes the control if there is none. Styled geometry bypasses the
 * levels and goes into the shared sub-mesh collection.
 */
#include "program/mapping.hpp"

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "program/cache.hpp"
#include "program/recycled.hpp"
#include "representation/mapped_transform.hpp"
#include "tessik/geometry/representation/select.hpp"
#include "tessik/geometry/resource/resource.hpp"
#include "tessik/geometry/router/frame_parts.hpp"
#include "tessik/geometry/router/router.hpp"

namespace tessik::geometry::program::mapping {

namespace {

using T = core::IfcType;
using Matrix = placement::Matrix;
using Budget = mapping_budget::LogicalBudget;
using Refusal = mapping_budget::LogicalRefusal;

// Decides where a level's geometry goes. Plain parts are merged, published and placed for the
// occurrence; type map parts go to the router's type map finish; shared source parts are published
// unplaced; styled items are added directly to the control's sub-meshes.
enum class Sink : std::uint8_t { Plain, TypeMap, SharedSource, Styled };

// How an occurrence holds the template of its source.
enum class Grant : std::uint8_t { None, Unclaimed, Claimed };

// A styled occurrence whose template another occurrence produces, while the file still lacks its
// source copy: the level builds that copy once, in source coordinates.
struct SharedSink {
    // Identity (none inside) or a matrix; none outside is the empty state.
    std::optional<std::optional<Matrix>> header;
    // The item id the placeholder's sub-mesh is recorded under.
    std::uint32_t single_item = 0;
    std::uint32_t source_id = 0;
    // The occurrence, for expanding it in place should the copy fail.
    std::uint32_t occurrence = NO_ITEM;
    // A second copy beside the one in Materialize. If building the source copy fails,
    // finish_shared moves this one into a Pending action.
    std::optional<core::DecodedEntity> representation;
};

struct StyledSink {
    Grant grant = Grant::None;
    // Present on entry exactly when the grant is Claimed. It has to be settled with whether the
    // level produced geometry, and it is emptied if that happens before the level closes.
    std::optional<router::mapped::TemplateClaim> claim;
    // The sub-meshes there were when the level opened.
    std::size_t count = 0;
};

// One source being expanded. Items before next have been moved out and must not be read again; the
// level is finished once next reaches the end of the list.
struct Level {
    std::optional<Matrix> transform;
    Sink sink = Sink::Plain;
    std::optional<SharedSink> shared;
    std::optional<StyledSink> styled;
    router::frame_parts::SourceParts parts;
    std::vector<core::DecodedEntity> items;
    std::size_t next = 0;
    // The occurrence being expanded, which the cycle check compares against. Type maps and shared
    // sources have no occurrence here and carry NO_ITEM.
    std::uint32_t item_id = NO_ITEM;
    std::uint32_t source_id = 0;
    // 1 if unsupported items met in this level are to be counted, 0 if an earlier expansion of the
    // same source counted them or the source is not a body.
    std::uint8_t unsupported_switch = 0;
    // Set when something inside was left out. It is handed to the router when the source is
    // published and travels to the enclosing level with the placed meshes.
    std::uint8_t had_drops = 0;
};

// Actions. Admissions, the type map's steps, finishing and placing are taken (the action leaves
// `Idle` while its reply is outstanding); a child run is kept until its reply is accepted.
struct AdmitMapped {
    core::DecodedEntity item;
};
struct AdmitStyled {
    core::DecodedEntity item;
};
struct TypeMap {};
// Stays staged while its request runs; accept needs the sink to open the shared level.
struct Materialize {
    SharedSink sink;
    core::DecodedEntity representation;
    std::uint32_t source_id = 0;
};
// An admitted styled occurrence whose items are still to be charged and resolved. It stays staged
// during the request, because accept needs the transform, grant and claim to open the level.
struct Pending {
    std::optional<Matrix> transform;
    Grant grant = Grant::None;
    std::optional<router::mapped::TemplateClaim> claim;
    core::DecodedEntity representation;
    std::uint32_t item_id = NO_ITEM;
    std::uint32_t source_id = 0;
    std::uint8_t unsupported_switch = 0;
};
struct Placeholder {
    std::optional<Matrix> transform;
    std::uint32_t single_item = 0;
    std::uint32_t source_id = 0;
};
struct Textured {
    core::DecodedEntity item;
};
struct RunChild {
    std::variant<ItemControl, CacheControl> child;
    core::DecodedEntity item;
};
struct Merge {
    std::vector<Mesh> meshes;
};
struct MergeTextured {
    router::TexturedPart part;
    std::uint32_t item_id = NO_ITEM;
};
// A styled item's mesh: one sub-mesh under its id.
struct MergeStyled {
    Mesh mesh;
    std::uint32_t item_id = NO_ITEM;
};
struct FinishLevel {};
struct FinishTypeMapLevel {};
struct FinishTypeMap {
    std::optional<Matrix> origin;
};
// The geometry is either this occurrence's own meshes or a mesh shared with the cache, which has
// to be cloned before it is placed.
struct Place {
    std::optional<Matrix> transform;
    std::variant<std::vector<Mesh>, router::mapped::SharedMesh> geometry;
    std::uint32_t item_id = NO_ITEM;
    std::uint32_t source_id = 0;
    std::uint8_t had_drops = 0;
};
struct Done {
    Result<MappingOutput> result;
};
// Means that a taken action's reply is outstanding or, within reduce, that the next action has
// still to be chosen.
struct Idle {};
using Action = std::variant<AdmitMapped, AdmitStyled, TypeMap, Materialize, Pending, Placeholder,
                            Textured, RunChild, Merge, MergeTextured, MergeStyled, FinishLevel,
                            FinishTypeMapLevel, FinishTypeMap, Place, Done, Idle>;

// What a finished or failed step hands to the level machine.
struct Event {
    // A result with meshes feeds the level below; one with an error drops the occurrence or fails
    // that level.
    std::optional<Result<std::vector<Mesh>>> result;
    std::uint32_t item_id = NO_ITEM;
    std::uint8_t had_drops = 0;
};

} // namespace

// Replies, one per action.
struct Admitted {
    std::uint32_t item_id = 0;
    Budget budget;
    router::mapped::MappedAdmission admission;
};
struct StyledAdmitted {
    std::uint32_t item_id = 0;
    Budget budget;
    Result<router::mapped::StyledSource> source;
};
struct ItemsReply {
    Budget budget;
    std::vector<core::DecodedEntity> items;
};
// Unlike ItemsReply, this one keeps a resolution error, so an occurrence whose items cannot be
// resolved fails instead of counting as empty.
struct PendingItems {
    Budget budget;
    Result<std::vector<core::DecodedEntity>> items;
};
struct StyledLevelDone {};
struct PlaceholderDone {};
struct TypeMapAdmitted {
    Budget budget;
    router::TypeMapAdmission admission;
};
struct TexturedReply {
    std::optional<router::TexturedPart> part;
};
struct ChildReply {
    std::variant<ItemReply, CacheReply> reply;
};
// An error here fails the current level, not just the item that was being merged.
struct MergedReply {
    std::optional<Error> error;
};
struct LevelMeshes {
    Result<std::vector<Mesh>> meshes;
};
struct OriginFrame {
    Result<std::optional<Matrix>> origin;
};
struct TypeMapResult {
    Result<router::TypeParts> parts;
};
struct Placed {
    Result<std::vector<Mesh>> meshes;
    std::uint32_t item_id = NO_ITEM;
    std::uint8_t had_drops = 0;
};
// Carries the snapshot the refused charge was tried on, which accept installs before it stops the
// expansion.
struct RefusedReply {
    Budget budget;
    std::uint32_t item_id = 0;
    Refusal refusal;
};

struct MappingValue::Body {
    std::variant<Admitted, StyledAdmitted, ItemsReply, PendingItems, StyledLevelDone,
                 PlaceholderDone, TypeMapAdmitted, TexturedReply, ChildReply, MergedReply,
                 LevelMeshes, OriginFrame, TypeMapResult, Placed, RefusedReply>
        reply;
};

MappingValue::MappingValue() = default;
MappingValue::MappingValue(Body body) : body(std::make_unique<Body>(std::move(body))) {}
MappingValue::MappingValue(MappingValue&&) noexcept = default;
MappingValue& MappingValue::operator=(MappingValue&&) noexcept = default;
MappingValue::~MappingValue() = default;

std::uint8_t MappingValue::tag() const {
    // The tag is the position in Body's variant, so reordering the replies renumbers them:
    // Admitted is 0, ChildReply 8 and RefusedReply 14. An empty value gives 255.
    return body ? static_cast<std::uint8_t>(body->reply.index()) : std::uint8_t{255};
}

void MappingValue::recover(const core::DecodedEntity& product) {
    if (!body) return;
    // Only a refusal can carry the product. stop_logical prefers this identity over the product
    // stored in the control.
    if (auto* refused = std::get_if<RefusedReply>(&body->reply))
        refused->refusal.attach_product(product);
}

struct MappingControl::State {
    // The make_unique call in the constructor and the matching delete go through these two
    // operators, so State blocks are taken from and given back to the recycler with their size.
    static void* operator new(std::size_t size) { return recycled::take<State>(size); }
    static void operator delete(void* block, std::size_t size) {
        recycled::give<State>(block, size);
    }

    Action action = Idle{};
    Mode mode = Mode::Plain;
    std::optional<core::DecodedEntity> subject;
    std::optional<core::DecodedEntity> product;
    const processors::texture::TextureIndex* textures = nullptr;
    router::TypeParts textured;
    SubMeshCollection sub_meshes;
    std::vector<Level> levels;
    Budget budget;
    bool dont_bake = false;
    // Once set, no source of this control is published any more, since its geometry may be
    // incomplete.
    bool stopped = false;
};

void report_drop(router::GeometryRouter& router, std::uint8_t kind, const core::DecodedEntity& item,
                 std::uint8_t unsupported_switch) {
    // The switch applies only to the one record in between, so push and pop must stay paired. Kind
    // 0 records the item's own type, another kind records IfcMappedItem.
    router.push_unsupported_switch(unsupported_switch);
    router.record_unsupported_item(kind == 0 ? item.ifc_type : T(T::IfcMappedItem));
    router.pop_unsupported_switch();
}

namespace {

// The offset items are meshed against: the router's world frame, whose offset is the
// relative-to-centre offset, zero in a cut frame.
item::Offset frame_offset(const router::GeometryRouter& router) {
    return router.world_frame().offset;
}

bool in_texture_map(const processors::texture::TextureIndex* textures, std::uint32_t id) {
    // A true answer also guarantees that the index pointer is not null, which the textured step
    // relies on before it dereferences it.
    return textures != nullptr && !textures->empty() && textures->contains(id);
}

// The level machine, over the control's state.
struct Machine {
    MappingControl::State& s;
    router::GeometryRouter& router;

    std::uint8_t current_switch() const {
        // Without an open level the item is the control's own subject, and its drops are counted.
        return s.levels.empty() ? 1 : s.levels.back().unsupported_switch;
    }

    void complete(Result<std::vector<Mesh>> result) {
        if (!result) {
            s.action = Done{std::unexpected(std::move(result.error()))};
            return;
        }
        // In styled mode the meshes in the result are not used: the geometry is already in
        // sub_meshes, which is why callers pass an empty vector. A successful type map does not
        // come through here; accept builds its Done from the router's parts.
        if (s.mode == Mode::Styled) {
            s.action = Done{MappingOutput{std::move(s.sub_meshes)}};
            return;
        }
        s.action = Done{MappingOutput{std::move(*result)}};
    }

    // A grant that produced nothing gives the source back for a later occurrence.
    void release_grant(Grant grant, std::optional<router::mapped::TemplateClaim>& claim,
                       std::uint32_t source_id) {
        // A claim is settled as having produced nothing and then emptied, so that close_styled or
        // fail_level does not settle it again later. Without a claim, an unclaimed grant is
        // released if the instancing batch is local. Grant::None has nothing to give back.
        if (claim) {
            router.settle_template(std::move(*claim), false);
            claim.reset();
        } else if (grant == Grant::Unclaimed && router.instancing_batch_local()) {
            router.release_in_flight_template(source_id);
        }
    }

    // Pops the current level; its unvisited items and parts go with it.
    Event fail_level(Error error) {
        // The event names the occurrence of the popped level, so the level below can record that
        // occurrence as dropped. With no level open it carries NO_ITEM.
        std::uint32_t item_id = NO_ITEM;
        if (!s.levels.empty()) {
            Level& level = s.levels.back();
            item_id = level.item_id;
            if (level.styled && level.styled->claim)
                router.settle_template(std::move(*level.styled->claim), false);
            s.levels.pop_back();
        }
        return Event{Result<std::vector<Mesh>>(std::unexpected(std::move(error))), item_id, 0};
    }

    // Pops a finished styled level, settling its claim by whether it added sub-meshes.
    Event close_styled() {
        Level level = std::move(s.levels.back());
        s.levels.pop_back();
        // Opened at 4 sub-meshes and closed at 6, the level settles its claim as produced; closed
        // at 4, it settles as not produced and the source can be granted again.
        if (level.styled && level.styled->claim)
            router.settle_template(std::move(*level.styled->claim),
                                   level.styled->count < s.sub_meshes.size());
        return Event{Result<std::vector<Mesh>>(std::vector<Mesh>{}), level.item_id, 0};
    }

    // Drops the item when the error is recoverable (true); a stop comes back for the caller to
    // fail the level with.
    std::optional<Error> record_drop(const core::DecodedEntity& item, Error error,
                                     std::uint8_t unsupported_switch) {
        auto verdict = router.recoverable_source_error(std::move(error));
        if (auto* fatal = std::get_if<router::mapped::Fatal>(&verdict))
            return std::move(fatal->error);
        report_drop(router, 0, item, unsupported_switch);
        if (!s.levels.empty()) s.levels.back().had_drops = 1;
        return std::nullopt;
    }

    // A body source's unsupported items are counted at its first expansion on this router
    // only, however many occurrences expand it again.
    std::uint8_t switch_for(const core::DecodedEntity& representation, std::uint32_t source_id) {
        const auto type = representation::select::effective_rep_type(representation);
        // A representation without a type is treated as a body. note_body_source is called only
        // for bodies and remembers the source, so the first expansion gets 1 and a repeated one
        // gets 0.
        if (!type || representation::select::is_body_representation(*type))
            return router.note_body_source(source_id) ? 1 : 0;
        return 0;
    }

    // Opens a level for a plain, type map or shared source. Styled levels are built in accept
    // instead, because their switch was determined at admission and they carry a grant.
    void enter_source(std::uint32_t item_id, std::uint32_t source_id,
                      std::optional<Matrix> transform, const core::DecodedEntity& representation,
                      std::vector<core::DecodedEntity>&& items, Sink sink,
                      std::optional<SharedSink> shared = std::nullopt) {
        Level level;
        level.transform = std::move(transform);
        level.sink = sink;
        level.shared = std::move(shared);
        level.items = std::move(items);
        level.item_id = item_id;
        level.source_id = source_id;
        // This call also marks the source as seen on the router, so it must run once per
        // expansion; a second call would switch the counting off.
        level.unsupported_switch = switch_for(representation, source_id);
        s.levels.push_back(std::move(level));
    }

    bool styled_context() const {
        // Inside a level its sink decides, not the mode. A shared source within a styled control
        // is therefore not styled, and its items are meshed as plain parts.
        return s.levels.empty() ? s.mode == Mode::Styled : s.levels.back().sink == Sink::Styled;
    }

    // Stages the item's child, or drops an item without geometry; a refused drop fails the
    // level.
    std::optional<Event> select_plain(core::DecodedEntity&& item) {
        // A styled item goes through the item cache, which decides how it is meshed.
        if (styled_context()) {
            s.action = RunChild{CacheControl(frame_offset(router), false), std::move(item)};
            return std::nullopt;
        }
        if (!router.length_unit_refused() && router.processor_for(item.ifc_type) != nullptr) {
            s.action = RunChild{ItemControl(item::SourceKind::Auto, frame_offset(router), false),
                                std::move(item)};
            return std::nullopt;
        }
        // An item without a usable processor is normally dropped: nothing is staged and no event
        // comes back, and reduce moves on to the next item.
        if (auto fatal = record_drop(item, Error::geometry("no processor"), current_switch()))
            return fail_level(std::move(*fatal));
        return std::nullopt;
    }

    // The nesting and cycle rules for a nested IfcMappedItem; the refusal's message.
    std::optional<std::string> nesting_refusal(const core::DecodedEntity& item) const {
        std::size_t open = s.levels.size();
        // The bottom level of a type map is the map itself and not a mapped item, so it does not
        // count: two open levels there are a nesting depth of one.
        if (s.mode == Mode::TypeMap && open > 0) --open;
        if (open >= MAX_DEPTH)
            return fmt::format("MappedItem nesting exceeded maximum depth of {} at #{}", MAX_DEPTH,
                               item.id);
        // An occurrence is cyclic if it is already being expanded on the stack. The same item met
        // again after its level has closed is allowed.
        for (const Level& level : s.levels)
            if (level.item_id == item.id)
                return fmt::format("Detected cyclic IfcMappedItem reference at #{}", item.id);
        return std::nullopt;
    }

    // A source that nests mapped items is not shared: the expansion is abandoned, and the
    // occurrence is left as a placeholder naming its source.
    void abandon_shared(SharedSink sink) {
        // Claims of discarded levels are dropped unsettled; their reservations return the bytes.
        s.levels.clear();
        // A sink without a header has no occurrence to stand for, so the control completes without
        // adding a placeholder.
        if (!sink.header) {
            complete(std::vector<Mesh>{});
            return;
        }
        s.action = Placeholder{std::move(*sink.header), sink.single_item, sink.source_id};
    }

    void reduce(std::optional<Event> event) {
        // Runs until an action is staged or the control completes. Without an event it takes the
        // next item of the top level; with one it delivers the event, which may close further
        // levels. Dropped items just start another round, so long runs of them do not deepen the
        // call stack.
        for (;;) {
            if (!event) {
                if (!std::holds_alternative<Idle>(s.action)) return;
                // Running out of levels is the normal end in styled mode, where the geometry is
                // already collected. In the other modes the result should have arrived as an
                // event, so reaching this point is an error.
                if (s.levels.empty()) {
                    if (s.mode == Mode::Styled)
                        complete(std::vector<Mesh>{});
                    else
                        complete(
                            std::unexpected(Error::geometry("mapped source walk lost its source")));
                    return;
                }
                Level& level = s.levels.back();
                if (level.next >= level.items.size()) {
                    if (level.sink == Sink::TypeMap)
                        s.action = FinishTypeMapLevel{};
                    else
                        s.action = FinishLevel{};
                    return;
                }
                // The position advances before the item is handled, so whether it is meshed,
                // dropped or nested, the next round continues behind it.
                core::DecodedEntity item = std::move(level.items[level.next++]);
                if (item.ifc_type == T(T::IfcMappedItem)) {
                    if (level.sink == Sink::SharedSource) {
                        abandon_shared(std::move(*level.shared));
                        return;
                    }
                    if (auto refusal = nesting_refusal(item)) {
                        // A refused nesting costs only this item as long as the error is
                        // recoverable. A fatal one becomes the event that fails the level in the
                        // next round.
                        if (auto fatal = record_drop(item, Error::geometry(*refusal),
                                                     level.unsupported_switch))
                            event = fail_level(std::move(*fatal));
                        continue;
                    }
                    if (level.sink == Sink::Styled)
                        s.action = AdmitStyled{std::move(item)};
                    else
                        s.action = AdmitMapped{std::move(item)};
                    return;
                }
                // Textures are looked up only in the sinks that can keep them. In plain and shared
                // sources a textured item is meshed like any other.
                if ((level.sink == Sink::TypeMap || level.sink == Sink::Styled) &&
                    in_texture_map(s.textures, item.id)) {
                    s.action = Textured{std::move(item)};
                    return;
                }
                event = select_plain(std::move(item));
                // select_plain has three outcomes: an action was staged and reduce returns, an
                // event reports a failed level, or the item was dropped and the loop goes on.
                if (!event && !std::holds_alternative<Idle>(s.action)) return;
                continue;
            }
            Event e = std::move(*event);
            // Cleared before delivery, so that the next round asks for an item unless a branch
            // below sets a new event.
            event.reset();
            if (!e.result) continue;
            if (*e.result) {
                if (s.levels.empty()) {
                    complete(std::move(*e.result));
                    return;
                }
                // A nested styled level delivered its geometry to the sub-meshes already.
                if (s.mode == Mode::Styled) continue;
                // Drops in a nested source make the enclosing source incomplete as well, so the
                // mark is passed upward before the merge.
                s.levels.back().had_drops |= e.had_drops;
                s.action = Merge{std::move(**e.result)};
                return;
            }
            if (s.levels.empty()) {
                complete(std::move(*e.result));
                return;
            }
            auto verdict = router.recoverable_source_error(std::move(e.result->error()));
            if (auto* fatal = std::get_if<router::mapped::Fatal>(&verdict)) {
                // A fatal error unwinds the whole stack: each round pops one level and delivers
                // the error to the one below, until no level is left and the control completes
                // with it.
                event = fail_level(std::move(fatal->error));
                continue;
            }
            // A recoverable failure of a nested source costs the enclosing one just that
            // occurrence, which is recorded as a dropped IfcMappedItem under its own id.
            s.levels.back().had_drops = 1;
            report_drop(router, 1, core::DecodedEntity(e.item_id, T(T::IfcMappedItem), {}),
                        s.levels.back().unsupported_switch);
        }
    }

    // The budget refused work: what was produced so far stands, nothing more is expanded, and
    // nothing of this control is kept for reuse.
    void stop_logical(std::uint32_t id, const Refusal& refusal) {
        // The staged action is taken out because a Pending one may hold a grant that has to go
        // back to the router. A staged Materialize is simply discarded.
        Action taken = std::move(s.action);
        s.action = Idle{};
        if (auto* pending = std::get_if<Pending>(&taken))
            release_grant(pending->grant, pending->claim, pending->source_id);
        const mapping_budget::refusal::Details details = refusal.details();
        Error error = refusal.to_error(id);
        // The error is copied here, because it is still needed below if no level is open.
        auto verdict = router.recoverable_source_error(error);
        if (auto* fatal = std::get_if<router::mapped::Fatal>(&verdict)) {
            reduce(fail_level(std::move(fatal->error)));
            return;
        }
        // With levels open, the refusal is recorded only if the current source is known as a body
        // source. With none open it is recorded in any case.
        if (s.levels.empty() || router.body_source_seen(s.levels.back().source_id)) {
            std::optional<router::BudgetProductIdentity> identity = refusal.product();
            if (!identity && s.product)
                identity = router::BudgetProductIdentity::from_product(*s.product);
            router.record_budget_refusal_identity(id, details.budget, details.limit,
                                                  details.requested, identity);
        }
        s.stopped = true;
        if (s.levels.empty()) {
            complete(std::unexpected(std::move(error)));
            return;
        }
        for (Level& level : s.levels) {
            level.had_drops = 1;
            // Cutting the list at next leaves the level at its end. With five items and next at 2,
            // the last three are erased and the following reduce finishes the level with the parts
            // it has.
            level.items.erase(level.items.begin() + static_cast<std::ptrdiff_t>(level.next),
                              level.items.end());
            // Geometry that was cut short must not serve as a template for other occurrences, so
            // the grant is returned now. Setting it to None keeps the finish step from marking the
            // sub-meshes as a template.
            if (level.styled) {
                release_grant(level.styled->grant, level.styled->claim, level.source_id);
                level.styled->grant = Grant::None;
            }
        }
        reduce(std::nullopt);
    }

    // The shared source copy is done: the occurrence becomes its placeholder. A copy that failed
    // for a reason other than a stop leaves no source to bake the placeholder from, so the
    // failure is recorded and the occurrence is expanded in place instead.
    void finish_shared(Level&& level, Result<std::vector<Mesh>>&& meshes) {
        SharedSink sink = std::move(*level.shared);
        // A stop skips the in-place expansion, which would only be more work after the caller
        // asked to end.
        if (!meshes && meshes.error().is_stop()) {
            complete(std::unexpected(std::move(meshes.error())));
            return;
        }
        if (!meshes) {
            if (auto fatal = router.recoverable_source_error(std::move(meshes.error()));
                std::holds_alternative<router::mapped::Fatal>(fatal)) {
                complete(std::unexpected(std::get<router::mapped::Fatal>(fatal).error));
                return;
            }
            report_drop(router, 1, core::DecodedEntity(sink.occurrence, T(T::IfcMappedItem), {}),
                        level.unsupported_switch);
            if (!sink.header || !sink.representation) {
                complete(std::vector<Mesh>{});
                return;
            }
            // Pending is given Grant::None: another occurrence holds the template, so this one is
            // expanded for itself only.
            s.action = Pending{std::move(*sink.header),         Grant::None,     std::nullopt,
                               std::move(*sink.representation), sink.occurrence, sink.source_id,
                               level.unsupported_switch};
            return;
        }
        // A copy cut short by the budget is not published, because other occurrences would be
        // baked from it.
        if (!s.stopped)
            if (auto published =
                    router.publish_shared_mapped_source(sink.source_id, std::move(*meshes));
                !published) {
                complete(std::unexpected(Error(std::move(published.error()))));
                return;
            }
        if (!sink.header) {
            complete(std::vector<Mesh>{});
            return;
        }
        s.action = Placeholder{std::move(*sink.header), sink.single_item, sink.source_id};
    }

    void finish_level(Result<std::vector<Mesh>>&& meshes) {
        // The level is popped before its result is handled, so an event raised below reaches the
        // enclosing level and not the one that just ended.
        Level level = std::move(s.levels.back());
        s.levels.pop_back();
        if (level.sink == Sink::SharedSource) {
            finish_shared(std::move(level), std::move(meshes));
            return;
        }
        if (!meshes) {
            reduce(Event{std::move(meshes), level.item_id, 0});
            return;
        }
        // The meshes are published before placement, still in source coordinates, so a later
        // occurrence can be served from them with its own transform.
        if (!s.stopped)
            if (auto published =
                    router.publish_mapped_source(level.source_id, *meshes, level.had_drops);
                !published) {
                reduce(Event{Result<std::vector<Mesh>>(std::unexpected(published.error())),
                             level.item_id, 0});
                return;
            }
        s.action = Place{std::move(level.transform), std::move(*meshes), level.item_id,
                         level.source_id, level.had_drops};
    }

    // A styled occurrence admitted: expanded as a styled level, granted as the template, left as
    // a placeholder, or first built once as the file's shared source copy.
    void enter_styled(std::uint32_t item_id, Result<router::mapped::StyledSource>&& admitted) {
        if (!admitted) {
            reduce(Event{Result<std::vector<Mesh>>(std::unexpected(std::move(admitted.error()))),
                         item_id, 0});
            return;
        }
        router::mapped::StyledSource& source = *admitted;
        const std::uint32_t source_id = source.header.source_id;
        // An occurrence that is no candidate for sharing is expanded for itself, without asking
        // the router for a grant.
        if (!source.decision.candidate) {
            const std::uint8_t sw = switch_for(source.representation, source_id);
            s.action = Pending{std::move(source.header.transform),
                               Grant::None,
                               std::nullopt,
                               std::move(source.representation),
                               item_id,
                               source_id,
                               sw};
            return;
        }
        const auto err = [&](core::ProgramStop stop) {
            reduce(Event{Result<std::vector<Mesh>>(std::unexpected(Error(std::move(stop)))),
                         item_id, 0});
        };
        auto grant = router.claim_template(item_id, source_id);
        if (!grant) return err(std::move(grant.error()));
        // The grant makes this occurrence the producer of the template. Whether it comes with a
        // claim decides how it is given back: a claim is settled, an unclaimed grant is released
        // by source id.
        if (grant->granted) {
            const std::uint8_t sw = switch_for(source.representation, source_id);
            const Grant kind = grant->claim ? Grant::Claimed : Grant::Unclaimed;
            s.action = Pending{std::move(source.header.transform),
                               kind,
                               std::move(grant->claim),
                               std::move(source.representation),
                               item_id,
                               source_id,
                               sw};
            return;
        }
        // Reached when the grant was refused. A placeholder is enough, but the source copy it is
        // baked from has to be built first if the router still lacks it.
        auto needed = router.shared_mapped_source_needed(source_id);
        if (!needed) return err(std::move(needed.error()));
        if (*needed) {
            // The transform and representation are copied because the next line moves the
            // representation. An empty transform still gives a header that is set, holding
            // identity; a header that is not set would complete the control without a placeholder.
            SharedSink sink{source.header.transform, source.decision.item_id, source_id, item_id,
                            source.representation};
            s.action = Materialize{std::move(sink), std::move(source.representation), source_id};
            return;
        }
        s.action =
            Placeholder{std::move(source.header.transform), source.decision.item_id, source_id};
    }

    void child_done(RunChild& run) {
        const bool cache = std::holds_alternative<CacheControl>(run.child);
        std::optional<Result<Mesh>> result = cache ? std::get<CacheControl>(run.child).take_result()
                                                   : std::get<ItemControl>(run.child).take_result();
        // The child has more steps. The run stays staged, and the next execute continues with the
        // same child.
        if (!result) return;
        // run refers into the staged action, so the item has to be moved out before the action is
        // set to Idle, which destroys the run.
        core::DecodedEntity item = std::move(run.item);
        s.action = Idle{};
        if (!*result) {
            if (auto fatal = record_drop(item, std::move(result->error()), current_switch())) {
                reduce(fail_level(std::move(*fatal)));
                return;
            }
            reduce(std::nullopt);
            return;
        }
        // The control's own subject is added as it is and stays in the router's frame. An item
        // inside a level goes through MergeStyled instead, which may have to move it back to
        // source coordinates.
        if (s.mode == Mode::Styled && s.levels.empty()) {
            s.sub_meshes.add(item.id, std::move(**result));
            reduce(std::nullopt);
            return;
        }
        if (cache) {
            s.action = MergeStyled{std::move(**result), item.id};
            return;
        }
        // Filled by push_back because a braced list would copy the mesh.
        std::vector<Mesh> one;
        one.push_back(std::move(**result));
        s.action = Merge{std::move(one)};
    }
};

// Charges a representation's Items to `budget` under the representation's id (none without
// Items) and resolves them; the refusal, or the resolution's result.
std::expected<Result<std::vector<core::DecodedEntity>>, Refusal>
charged_items(Budget& budget, const core::DecodedEntity& representation,
              core::EntityDecoder& decoder) {
    using V = core::AttributeValue;
    // The outer result tells whether the budget refused, the inner one whether the references
    // could be resolved; callers treat the two differently. A representation with fewer than four
    // attributes has no Items at index 3 and costs nothing.
    if (representation.attribute_count() < 4) return std::vector<core::DecodedEntity>{};
    const V& items = *representation.get(3);
    const auto* list = items.get_if<V::List>();
    static const V::List no_items;
    // Charging comes before resolving, so a refused list is never decoded. An Items value that is
    // not a list is charged as an empty list and yields no items.
    if (auto charged =
            budget.materialize_items(representation.id, list != nullptr ? *list : no_items);
        !charged)
        return std::unexpected(std::move(charged.error()));
    if (list == nullptr) return std::vector<core::DecodedEntity>{};
    auto resolved = decoder.resolve_ref_list(items);
    if (!resolved)
        return Result<std::vector<core::DecodedEntity>>(
            std::unexpected(Error(std::move(resolved.error()))));
    return std::move(*resolved);
}

template <class R>
MappingValue reply(R&& r) {
    return MappingValue(MappingValue::Body{std::forward<R>(r)});
}

} // namespace

MappingControl::MappingControl() : s_(std::make_unique<State>()) {}
MappingControl::MappingControl(MappingControl&&) noexcept = default;
MappingControl& MappingControl::operator=(MappingControl&&) noexcept = default;
MappingControl::~MappingControl() = default;

MappingControl MappingControl::plain(const core::DecodedEntity& mapped_item) {
    MappingControl control;
    control.s_->mode = Mode::Plain;
    control.s_->action = AdmitMapped{mapped_item};
    return control;
}

MappingControl MappingControl::styled(const core::DecodedEntity& item,
                                      SubMeshCollection&& sub_meshes, bool dont_bake,
                                      const processors::texture::TextureIndex* textures,
                                      const item::Offset& offset) {
    MappingControl control;
    State& s = *control.s_;
    s.mode = Mode::Styled;
    s.sub_meshes = std::move(sub_meshes);
    s.dont_bake = dont_bake;
    s.textures = textures;
    // A mapped item is admitted first, a textured face set is tried next, and other items go to
    // the cache. The offset argument is used only for that cache child; items met inside a level
    // take the router's own offset.
    if (item.ifc_type == T(T::IfcMappedItem))
        s.action = AdmitStyled{item};
    else if (in_texture_map(textures, item.id))
        s.action = Textured{item};
    else
        s.action = RunChild{CacheControl(offset, false), item};
    return control;
}

MappingControl MappingControl::type_map(const core::DecodedEntity& representation_map,
                                        const core::DecodedEntity& product,
                                        const processors::texture::TextureIndex* textures) {
    MappingControl control;
    control.s_->mode = Mode::TypeMap;
    control.s_->subject = representation_map;
    // Used to name the product in a budget refusal that does not carry one itself.
    control.s_->product = product;
    control.s_->textures = textures;
    control.s_->action = TypeMap{};
    return control;
}

item::Stage MappingControl::stage() const {
    return std::visit(
        [](const auto& a) -> item::Stage {
            using A = std::decay_t<decltype(a)>;
            // The actions that report 0 are the ones whose execute reads the decoder. A child
            // reports its own stage, and the remaining actions work on data already at hand and
            // report 2.
            if constexpr (std::is_same_v<A, AdmitMapped> || std::is_same_v<A, AdmitStyled> ||
                          std::is_same_v<A, Materialize> || std::is_same_v<A, Pending> ||
                          std::is_same_v<A, TypeMap> || std::is_same_v<A, Textured> ||
                          std::is_same_v<A, FinishTypeMapLevel>)
                return std::uint8_t{0};
            else if constexpr (std::is_same_v<A, RunChild>)
                return std::visit([](const auto& c) { return c.stage(); }, a.child);
            else if constexpr (std::is_same_v<A, Done>)
                return std::optional<std::uint8_t>{};
            else if constexpr (std::is_same_v<A, Idle>)
                return std::unexpected(ProgramError::Outstanding);
            else
                return std::uint8_t{2};
        },
        s_->action);
}

std::expected<MappingValue, ProgramError> MappingControl::execute(router::GeometryRouter& router,
                                                                  core::EntityDecoder& decoder) {
    State& s = *s_;
    // Charges take effect when their reply is accepted: the request works on a snapshot.
    s.budget.commit();
    // The charged copy travels in the reply, so a reply that is never accepted leaves the
    // control's budget as it was.
    Budget snapshot = s.budget;
    Action& a = s.action;
    if (auto* admit = std::get_if<AdmitMapped>(&a)) {
        // The action is moved to a local before Idle replaces it, because admit points into the
        // variant. The other taken actions in this method follow the same order.
        AdmitMapped taken = std::move(*admit);
        a = Idle{};
        // The attempt is charged before the router looks at the occurrence, so even one that turns
        // out cached or faulty uses up budget.
        if (auto attempt = snapshot.mapped_attempt(); !attempt)
            return reply(
                RefusedReply{std::move(snapshot), taken.item.id, std::move(attempt.error())});
        auto admission = router.admit_mapped_occurrence(taken.item, decoder, snapshot);
        if (auto* refused = std::get_if<router::mapped::Refused>(&admission))
            return reply(
                RefusedReply{std::move(snapshot), taken.item.id, std::move(refused->refusal)});
        return reply(Admitted{taken.item.id, std::move(snapshot), std::move(admission)});
    }
    if (auto* admit = std::get_if<AdmitStyled>(&a)) {
        AdmitStyled taken = std::move(*admit);
        a = Idle{};
        if (auto attempt = snapshot.mapped_attempt(); !attempt)
            return reply(
                RefusedReply{std::move(snapshot), taken.item.id, std::move(attempt.error())});
        // Only the outermost occurrence may stand for its source as a template.
        auto source = router.admit_styled_occurrence(taken.item, s.dont_bake && s.levels.empty(),
                                                     s.textures, decoder);
        return reply(StyledAdmitted{taken.item.id, std::move(snapshot), std::move(source)});
    }
    if (auto* materialize = std::get_if<Materialize>(&a)) {
        // The action is read in place and stays staged, which is why accept treats a refusal of
        // Materialize or Pending apart from the others.
        auto items = charged_items(snapshot, materialize->representation, decoder);
        if (!items)
            return reply(RefusedReply{std::move(snapshot), materialize->representation.id,
                                      std::move(items.error())});
        // Items that cannot be resolved count as an empty representation.
        std::vector<core::DecodedEntity> resolved;
        if (*items) resolved = std::move(**items);
        return reply(ItemsReply{std::move(snapshot), std::move(resolved)});
    }
    if (auto* pending = std::get_if<Pending>(&a)) {
        auto items = charged_items(snapshot, pending->representation, decoder);
        if (!items)
            return reply(RefusedReply{std::move(snapshot), pending->representation.id,
                                      std::move(items.error())});
        return reply(PendingItems{std::move(snapshot), std::move(*items)});
    }
    if (auto* placeholder = std::get_if<Placeholder>(&a)) {
        Placeholder taken = std::move(*placeholder);
        a = Idle{};
        // A placeholder has no positions, so it is appended as it is, under the source's item.
        s.sub_meshes.sub_meshes.push_back(
            SubMesh{router::GeometryRouter::dont_bake_placeholder(taken.source_id, taken.transform),
                    std::nullopt, std::nullopt, taken.single_item});
        return reply(PlaceholderDone{});
    }
    if (auto* merge = std::get_if<MergeStyled>(&a)) {
        MergeStyled taken = std::move(*merge);
        a = Idle{};
        // A mesh in the frame has the offset taken off its coordinates. Adding it to the origin
        // restores the source position: origin 1 with offset 100 becomes 101. Clearing the flag
        // keeps the offset from being added twice.
        if (!s.levels.empty() && taken.mesh.in_rtc_frame) {
            const auto offset = frame_offset(router);
            for (int i = 0; i < 3; ++i) taken.mesh.origin[i] += offset[i];
            taken.mesh.in_rtc_frame = 0;
        }
        s.sub_meshes.add(taken.item_id, std::move(taken.mesh));
        return reply(MergedReply{});
    }
    if (std::holds_alternative<TypeMap>(a)) {
        if (!s.subject) return std::unexpected(ProgramError::StaleRequest);
        a = Idle{};
        auto admission = router.admit_type_map(*s.subject, decoder, snapshot);
        if (auto* refused = std::get_if<Refusal>(&admission))
            return reply(RefusedReply{std::move(snapshot), s.subject->id, std::move(*refused)});
        return reply(TypeMapAdmitted{std::move(snapshot), std::move(admission)});
    }
    if (auto* textured = std::get_if<Textured>(&a)) {
        // The attachment lookup below dereferences both the index and the entry it finds, so the
        // item's presence is checked again here.
        if (!in_texture_map(s.textures, textured->item.id))
            return std::unexpected(ProgramError::StaleRequest);
        auto faces =
            router.textured_face_set(textured->item, decoder, *s.textures, frame_offset(router));
        // No face set is not an error: accept then meshes the item like an untextured one.
        if (!faces) return reply(TexturedReply{});
        return reply(TexturedReply{
            router::TexturedPart{std::move(faces->first), std::move(faces->second),
                                 s.textures->find(textured->item.id)->second.attachment()}});
    }
    if (auto* run = std::get_if<RunChild>(&a)) {
        if (auto* item = std::get_if<ItemControl>(&run->child)) {
            auto r = item->execute(run->item, router, decoder);
            if (!r) return std::unexpected(r.error());
            return reply(ChildReply{std::move(*r)});
        }
        auto r = std::get<CacheControl>(run->child).execute(run->item, router, decoder);
        if (!r) return std::unexpected(r.error());
        return reply(ChildReply{std::move(*r)});
    }
    if (auto* merge = std::get_if<Merge>(&a)) {
        if (s.levels.empty()) return std::unexpected(ProgramError::StaleRequest);
        Merge taken = std::move(*merge);
        a = Idle{};
        const auto offset = frame_offset(router);
        for (Mesh& mesh : taken.meshes) {
            // Geometry inside a source stays in source coordinates.
            if (mesh.in_rtc_frame) {
                for (int i = 0; i < 3; ++i) mesh.origin[i] += offset[i];
                mesh.in_rtc_frame = 0;
            }
            router::frame_parts::merge_source_part(s.levels.back().parts, mesh);
        }
        // The parts are merged by now; a stop found here fails the level, so they are discarded
        // together with it.
        if (auto stop = resource::check_current()) return reply(MergedReply{Error(*stop)});
        return reply(MergedReply{});
    }
    if (auto* merge = std::get_if<MergeTextured>(&a)) {
        MergeTextured taken = std::move(*merge);
        a = Idle{};
        const bool type_map = !s.levels.empty() && s.levels.back().sink == Sink::TypeMap;
        // Only type map parts are kept apart until the end, so room for one more is requested for
        // them alone, and only while resource limits are active. A refusal fails the level before
        // the part is stored.
        if (type_map && resource::is_active())
            if (auto room = router::admit_textured_part(s.textured); !room)
                return reply(MergedReply{Error(std::move(room.error()))});
        if (!s.levels.empty() && taken.part.mesh.in_rtc_frame) {
            const auto offset = frame_offset(router);
            for (int i = 0; i < 3; ++i) taken.part.mesh.origin[i] += offset[i];
            taken.part.mesh.in_rtc_frame = 0;
        }
        if (type_map)
            s.textured.push_back(std::move(taken.part));
        else if (taken.part.texture)
            s.sub_meshes.add_textured(taken.item_id, std::move(taken.part.mesh),
                                      std::move(taken.part.texture_coords),
                                      std::move(*taken.part.texture));
        else
            s.sub_meshes.add(taken.item_id, std::move(taken.part.mesh));
        return reply(MergedReply{});
    }
    if (std::holds_alternative<FinishLevel>(a)) {
        if (s.levels.empty()) return std::unexpected(ProgramError::StaleRequest);
        a = Idle{};
        if (Level& level = s.levels.back(); level.sink == Sink::Styled) {
            // The sub-meshes the level added are baked by the occurrence transform; a granted
            // template names its source and transform.
            std::span<SubMesh> added(s.sub_meshes.sub_meshes);
            // Narrows the view to what this level added: opened at 4 with 6 now present, it covers
            // the last two. The minimum keeps subspan within its bounds.
            added = added.subspan(std::min(level.styled->count, added.size()));
            if (level.styled->grant != Grant::None)
                router::GeometryRouter::mark_dont_bake_template(added);
            if (level.transform)
                router::GeometryRouter::bake_styled_mapping(added, *level.transform);
            if (level.styled->grant != Grant::None)
                router::GeometryRouter::retag_dont_bake_template(added, level.source_id,
                                                                 level.transform);
            return reply(StyledLevelDone{});
        }
        // The parts are moved out, but the level stays on the stack, because finish_level needs
        // its sink, transform and ids when the reply is accepted.
        return reply(
            LevelMeshes{router::frame_parts::into_parts(std::move(s.levels.back().parts))});
    }
    if (std::holds_alternative<FinishTypeMapLevel>(a)) {
        if (!s.subject) return std::unexpected(ProgramError::StaleRequest);
        a = Idle{};
        return reply(OriginFrame{
            representation::mapped_transform::mapping_origin_frame(*s.subject, decoder)});
    }
    if (auto* finish = std::get_if<FinishTypeMap>(&a)) {
        if (s.levels.empty()) return std::unexpected(ProgramError::StaleRequest);
        auto origin = std::move(finish->origin);
        a = Idle{};
        // Textured parts and the level's merged parts are joined here. The level, now without its
        // parts, is popped when accept receives the result.
        return reply(TypeMapResult{router.finish_type_map(
            std::move(s.textured), std::move(s.levels.back().parts), origin)});
    }
    if (auto* place = std::get_if<Place>(&a)) {
        Place taken = std::move(*place);
        a = Idle{};
        std::vector<Mesh> meshes;
        // Meshes built by a level are owned and can be placed directly. A cached mesh is cloned
        // first, so that placing this occurrence leaves the shared one as it is; a failed clone
        // fails only the occurrence.
        if (auto* list = std::get_if<std::vector<Mesh>>(&taken.geometry)) {
            meshes = std::move(*list);
        } else {
            auto copy =
                router.clone_cached_mesh(std::get<router::mapped::SharedMesh>(taken.geometry));
            if (!copy)
                return reply(Placed{std::unexpected(std::move(copy.error())), taken.item_id,
                                    taken.had_drops});
            meshes.push_back(std::move(*copy));
        }
        router.place_mapped_parts(taken.source_id, meshes, taken.transform);
        return reply(Placed{std::move(meshes), taken.item_id, taken.had_drops});
    }
    if (std::holds_alternative<Done>(a)) return std::unexpected(ProgramError::StaleRequest);
    return std::unexpected(ProgramError::Outstanding);
}

void MappingControl::accept(MappingValue&& value, router::GeometryRouter& router) {
    State& s = *s_;
    Machine m{s, router};
    if (!value.body) return;
    auto& r = value.body->reply;
    if (auto* child = std::get_if<ChildReply>(&r)) {
        auto* run = std::get_if<RunChild>(&s.action);
        if (run == nullptr) return;
        // A child records its unsupported types on the router while it accepts its last reply, so
        // the level's switch has to be in force during that call.
        router.push_unsupported_switch(m.current_switch());
        if (auto* item = std::get_if<ItemControl>(&run->child)) {
            if (auto* step = std::get_if<ItemReply>(&child->reply))
                item->accept(std::move(*step), router);
        } else if (auto* step = std::get_if<CacheReply>(&child->reply)) {
            std::get<CacheControl>(run->child).accept(run->item, std::move(*step), router);
        }
        router.pop_unsupported_switch();
        m.child_done(*run);
        return;
    }
    if (auto* textured = std::get_if<TexturedReply>(&r)) {
        auto* action = std::get_if<Textured>(&s.action);
        if (action == nullptr) return;
        // Moved out before the action becomes Idle, since the fallback and the merge both still
        // need the item.
        core::DecodedEntity item = std::move(action->item);
        s.action = Idle{};
        if (!textured->part) {
            m.reduce(m.select_plain(std::move(item)));
            return;
        }
        s.action = MergeTextured{std::move(*textured->part), item.id};
        return;
    }
    if (auto* items = std::get_if<ItemsReply>(&r)) {
        auto* action = std::get_if<Materialize>(&s.action);
        if (action == nullptr) return;
        Materialize taken = std::move(*action);
        s.action = Idle{};
        s.budget = std::move(items->budget);
        // Shared sources are built in source coordinates and take no part in cycle detection.
        m.enter_source(NO_ITEM, taken.source_id, std::nullopt, taken.representation,
                       std::move(items->items), Sink::SharedSource, std::move(taken.sink));
        m.reduce(std::nullopt);
        return;
    }
    if (auto* pending = std::get_if<PendingItems>(&r)) {
        auto* action = std::get_if<Pending>(&s.action);
        if (action == nullptr) return;
        Pending taken = std::move(*action);
        s.action = Idle{};
        s.budget = std::move(pending->budget);
        if (!pending->items) {
            if (taken.claim) router.settle_template(std::move(*taken.claim), false);
            m.reduce(
                Event{Result<std::vector<Mesh>>(std::unexpected(std::move(pending->items.error()))),
                      taken.item_id, 0});
            return;
        }
        Level level;
        level.transform = std::move(taken.transform);
        level.sink = Sink::Styled;
        // The current size is stored as the level opens. The finish step and close_styled use it
        // to tell this level's sub-meshes from earlier ones.
        level.styled = StyledSink{taken.grant, std::move(taken.claim), s.sub_meshes.size()};
        level.items = std::move(*pending->items);
        level.item_id = taken.item_id;
        level.source_id = taken.source_id;
        level.unsupported_switch = taken.unsupported_switch;
        s.levels.push_back(std::move(level));
        m.reduce(std::nullopt);
        return;
    }
    if (auto* refused = std::get_if<RefusedReply>(&r)) {
        // A kept action's refusal arrives while the action is still staged.
        const bool kept = std::holds_alternative<Materialize>(s.action) ||
                          std::holds_alternative<Pending>(s.action);
        // Apart from those two, a refused action was taken, so the control must be Idle; otherwise
        // the refusal belongs to an earlier request and is dropped.
        if (!kept && !std::holds_alternative<Idle>(s.action)) return;
        s.budget = std::move(refused->budget);
        m.stop_logical(refused->item_id, refused->refusal);
        return;
    }
    // The replies below come from actions that were taken on execute. If something is staged, the
    // reply is out of date and is ignored.
    if (!std::holds_alternative<Idle>(s.action)) return;
    if (auto* admitted = std::get_if<StyledAdmitted>(&r)) {
        s.budget = std::move(admitted->budget);
        m.enter_styled(admitted->item_id, std::move(admitted->source));
        return;
    }
    if (std::holds_alternative<StyledLevelDone>(r)) {
        if (s.levels.empty()) return;
        m.reduce(m.close_styled());
        return;
    }
    if (std::holds_alternative<PlaceholderDone>(r)) {
        m.complete(std::vector<Mesh>{});
        return;
    }
    if (auto* admitted = std::get_if<Admitted>(&r)) {
        s.budget = std::move(admitted->budget);
        // A failed admission opens no level. The event goes to the enclosing level, which drops
        // the occurrence if it can, or ends the control if this was the outermost one.
        if (auto* error = std::get_if<Error>(&admitted->admission)) {
            m.reduce(Event{Result<std::vector<Mesh>>(std::unexpected(std::move(*error))),
                           admitted->item_id, 0});
            return;
        }
        auto& occurrence = std::get<router::mapped::MappedOccurrence>(admitted->admission);
        // A cached source needs neither a level nor its items: it goes straight to placement with
        // this occurrence's transform.
        if (auto* cached = std::get_if<router::mapped::Cached>(&occurrence)) {
            s.action = Place{std::move(cached->header.transform), std::move(cached->mesh),
                             admitted->item_id, cached->header.source_id, 0};
            return;
        }
        auto& fresh = std::get<router::mapped::Fresh>(occurrence);
        m.enter_source(admitted->item_id, fresh.header.source_id, std::move(fresh.header.transform),
                       fresh.representation, std::move(fresh.items), Sink::Plain);
        m.reduce(std::nullopt);
        return;
    }
    if (auto* admitted = std::get_if<TypeMapAdmitted>(&r)) {
        s.budget = std::move(admitted->budget);
        if (auto* error = std::get_if<Error>(&admitted->admission)) {
            m.reduce(
                Event{Result<std::vector<Mesh>>(std::unexpected(std::move(*error))), NO_ITEM, 0});
            return;
        }
        auto& map = std::get<router::TypeMapAdmitted>(admitted->admission);
        m.enter_source(NO_ITEM, s.subject->id, std::nullopt, map.representation,
                       std::move(map.items), Sink::TypeMap);
        m.reduce(std::nullopt);
        return;
    }
    if (auto* merged = std::get_if<MergedReply>(&r)) {
        if (merged->error) {
            // The failed merge belongs to the current level, so that level is popped and its error
            // goes to the one below.
            m.reduce(m.fail_level(std::move(*merged->error)));
            return;
        }
        m.reduce(std::nullopt);
        return;
    }
    if (auto* level = std::get_if<LevelMeshes>(&r)) {
        if (s.levels.empty()) return;
        m.finish_level(std::move(level->meshes));
        return;
    }
    if (auto* origin = std::get_if<OriginFrame>(&r)) {
        if (!origin->origin) {
            m.reduce(m.fail_level(std::move(origin->origin.error())));
            return;
        }
        // The level stays open here, because the finish step still takes its parts.
        s.action = FinishTypeMap{std::move(*origin->origin)};
        return;
    }
    if (auto* result = std::get_if<TypeMapResult>(&r)) {
        if (!s.levels.empty()) s.levels.pop_back();
        if (!result->parts)
            s.action = Done{std::unexpected(std::move(result->parts.error()))};
        else
            s.action = Done{MappingOutput{std::move(*result->parts)}};
        return;
    }
    if (auto* placed = std::get_if<Placed>(&r)) {
        // The placed meshes are merged into the enclosing level or, with none open, become the
        // control's result.
        m.reduce(Event{std::move(placed->meshes), placed->item_id, placed->had_drops});
        return;
    }
}

std::expected<void, ProgramError> MappingControl::run(router::GeometryRouter& router,
                                                      core::EntityDecoder& decoder) {
    for (;;) {
        auto now = stage();
        if (!now) return std::unexpected(now.error());
        // An empty stage means Done, the normal way out. A control whose result was already taken
        // is Idle and leaves through the error above.
        if (!*now) return {};
        auto value = execute(router, decoder);
        if (!value) return std::unexpected(value.error());
        accept(std::move(*value), router);
    }
}

bool MappingControl::done() const {
    return std::holds_alternative<Done>(s_->action);
}

std::optional<Result<MappingOutput>> MappingControl::take_result() {
    auto* d = std::get_if<Done>(&s_->action);
    if (d == nullptr) return std::nullopt;
    Result<MappingOutput> out = std::move(d->result);
    // The control is Idle afterwards: done answers false, a second call gives nothing, and stage
    // answers Outstanding.
    s_->action = Idle{};
    return out;
}

const mapping_budget::LogicalBudget& MappingControl::budget() const {
    // Holds the charges of accepted replies only; those of a request still under way are in its
    // reply.
    return s_->budget;
}

bool MappingControl::stopped() const {
    return s_->stopped;
}

std::size_t MappingControl::open_levels() const {
    return s_->levels.size();
}

} // namespace tessik::geometry::program::mapping
