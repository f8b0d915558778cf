#include "tessik/geometry/program/mapping.hpp"

#include <fmt/format.h>

#include "tessik/geometry/program/cache.hpp"
#include "tessik/geometry/representation/mapped_transform.hpp"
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

enum class Sink : std::uint8_t { Plain, TypeMap };

struct Level {
    std::optional<Matrix> transform;
    Sink sink = Sink::Plain;
    router::frame_parts::SourceParts parts;
    std::vector<core::DecodedEntity> items;
    std::size_t next = 0;
    std::uint32_t item_id = NO_ITEM;
    std::uint32_t source_id = 0;
    std::uint8_t unsupported_switch = 0;
    std::uint8_t had_drops = 0;
};

// Actions. Admissions, the type map's steps, finishing and placing are taken (the action leaves
// `Idle` while its reply is outstanding); a child run is kept until its reply is accepted.
struct AdmitMapped {
    core::DecodedEntity item;
};
struct TypeMap {};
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
};
struct FinishLevel {};
struct FinishTypeMapLevel {};
struct FinishTypeMap {
    std::optional<Matrix> origin;
};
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
struct Idle {};
using Action = std::variant<AdmitMapped, TypeMap, Textured, RunChild, Merge, MergeTextured,
                            FinishLevel, FinishTypeMapLevel, FinishTypeMap, Place, Done, Idle>;

// What a finished or failed step hands to the level machine.
struct Event {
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
struct RefusedReply {
    Budget budget;
    std::uint32_t item_id = 0;
    Refusal refusal;
};

struct MappingValue::Body {
    std::variant<Admitted, TypeMapAdmitted, TexturedReply, ChildReply, MergedReply, LevelMeshes,
                 OriginFrame, TypeMapResult, Placed, RefusedReply>
        reply;
};

MappingValue::MappingValue() = default;
MappingValue::MappingValue(Body body) : body(std::make_unique<Body>(std::move(body))) {}
MappingValue::MappingValue(MappingValue&&) noexcept = default;
MappingValue& MappingValue::operator=(MappingValue&&) noexcept = default;
MappingValue::~MappingValue() = default;

void MappingValue::recover(const core::DecodedEntity& product) {
    if (!body) return;
    if (auto* refused = std::get_if<RefusedReply>(&body->reply))
        refused->refusal.attach_product(product);
}

struct MappingControl::State {
    Action action = Idle{};
    Mode mode = Mode::Plain;
    std::optional<core::DecodedEntity> subject;
    std::optional<core::DecodedEntity> product;
    const processors::texture::TextureIndex* textures = nullptr;
    router::TypeParts textured;
    std::vector<Level> levels;
    Budget budget;
    bool stopped = false;
};

void report_drop(router::GeometryRouter& router, std::uint8_t kind, const core::DecodedEntity& item,
                 std::uint8_t unsupported_switch) {
    router.push_unsupported_switch(unsupported_switch);
    router.record_unsupported_item(kind == 0 ? item.ifc_type : T(T::IfcMappedItem));
    router.pop_unsupported_switch();
}

namespace {

// The offset items are meshed against: the router's relative-to-centre offset, zero in a cut
// frame.
item::Offset frame_offset(const router::GeometryRouter& router) {
    return router.cut_frame_active() ? item::Offset{0.0, 0.0, 0.0} : router.rtc_offset();
}

bool in_texture_map(const processors::texture::TextureIndex* textures, std::uint32_t id) {
    return textures != nullptr && !textures->empty() && textures->contains(id);
}

// The level machine, over the control's state.
struct Machine {
    MappingControl::State& s;
    router::GeometryRouter& router;

    std::uint8_t current_switch() const {
        return s.levels.empty() ? 1 : s.levels.back().unsupported_switch;
    }

    void complete(Result<std::vector<Mesh>> result) {
        if (!result) {
            s.action = Done{std::unexpected(std::move(result.error()))};
            return;
        }
        s.action = Done{MappingOutput{std::move(*result)}};
    }

    // Pops the current level; its unvisited items and parts go with it.
    Event fail_level(Error error) {
        std::uint32_t item_id = NO_ITEM;
        if (!s.levels.empty()) {
            item_id = s.levels.back().item_id;
            s.levels.pop_back();
        }
        return Event{Result<std::vector<Mesh>>(std::unexpected(std::move(error))), item_id, 0};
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

    void enter_source(std::uint32_t item_id, std::uint32_t source_id,
                      std::optional<Matrix> transform, const core::DecodedEntity& representation,
                      std::vector<core::DecodedEntity>&& items, Sink sink) {
        // A body source's unsupported items are counted at its first expansion on this router
        // only, however many occurrences expand it again.
        const auto type = representation::select::effective_rep_type(representation);
        std::uint8_t unsupported_switch = 0;
        if (!type || representation::select::is_body_representation(*type))
            unsupported_switch = router.note_body_source(source_id) ? 1 : 0;
        Level level;
        level.transform = std::move(transform);
        level.sink = sink;
        level.items = std::move(items);
        level.item_id = item_id;
        level.source_id = source_id;
        level.unsupported_switch = unsupported_switch;
        s.levels.push_back(std::move(level));
    }

    // Stages the item's child, or drops an item without geometry; a refused drop fails the
    // level.
    std::optional<Event> select_plain(core::DecodedEntity&& item) {
        if (!router.length_unit_refused() && router.processor_for(item.ifc_type) != nullptr) {
            s.action = RunChild{ItemControl(item::SourceKind::Auto, frame_offset(router), false),
                                std::move(item)};
            return std::nullopt;
        }
        if (auto fatal = record_drop(item, Error::geometry("no processor"), current_switch()))
            return fail_level(std::move(*fatal));
        return std::nullopt;
    }

    // The nesting and cycle rules for a nested IfcMappedItem; the refusal's message.
    std::optional<std::string> nesting_refusal(const core::DecodedEntity& item) const {
        std::size_t open = s.levels.size();
        if (s.mode == Mode::TypeMap && open > 0) --open;
        if (open >= MAX_DEPTH)
            return fmt::format("MappedItem nesting exceeded maximum depth of {} at #{}", MAX_DEPTH,
                               item.id);
        for (const Level& level : s.levels)
            if (level.item_id == item.id)
                return fmt::format("Detected cyclic IfcMappedItem reference at #{}", item.id);
        return std::nullopt;
    }

    void reduce(std::optional<Event> event) {
        for (;;) {
            if (!event) {
                if (!std::holds_alternative<Idle>(s.action)) return;
                if (s.levels.empty()) {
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
                core::DecodedEntity item = std::move(level.items[level.next++]);
                if (item.ifc_type == T(T::IfcMappedItem)) {
                    if (auto refusal = nesting_refusal(item)) {
                        if (auto fatal = record_drop(item, Error::geometry(*refusal),
                                                     level.unsupported_switch))
                            event = fail_level(std::move(*fatal));
                        continue;
                    }
                    s.action = AdmitMapped{std::move(item)};
                    return;
                }
                if (level.sink == Sink::TypeMap && in_texture_map(s.textures, item.id)) {
                    s.action = Textured{std::move(item)};
                    return;
                }
                event = select_plain(std::move(item));
                if (!event && !std::holds_alternative<Idle>(s.action)) return;
                continue;
            }
            Event e = std::move(*event);
            event.reset();
            if (!e.result) continue;
            if (*e.result) {
                if (s.levels.empty()) {
                    complete(std::move(*e.result));
                    return;
                }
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
                event = fail_level(std::move(fatal->error));
                continue;
            }
            s.levels.back().had_drops = 1;
            report_drop(router, 1, core::DecodedEntity(e.item_id, T(T::IfcMappedItem), {}),
                        s.levels.back().unsupported_switch);
        }
    }

    // The budget refused work: what was produced so far stands, nothing more is expanded, and
    // nothing of this control is kept for reuse.
    void stop_logical(std::uint32_t id, const Refusal& refusal) {
        const mapping_budget::refusal::Details details = refusal.details();
        Error error = refusal.to_error(id);
        auto verdict = router.recoverable_source_error(error);
        if (auto* fatal = std::get_if<router::mapped::Fatal>(&verdict)) {
            reduce(fail_level(std::move(fatal->error)));
            return;
        }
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
            level.items.erase(level.items.begin() + static_cast<std::ptrdiff_t>(level.next),
                              level.items.end());
        }
        reduce(std::nullopt);
    }

    void finish_level(Result<std::vector<Mesh>>&& meshes) {
        Level level = std::move(s.levels.back());
        s.levels.pop_back();
        if (!meshes) {
            reduce(Event{std::move(meshes), level.item_id, 0});
            return;
        }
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

    void child_done(RunChild& run) {
        const bool cache = std::holds_alternative<CacheControl>(run.child);
        std::optional<Result<Mesh>> result = cache ? std::get<CacheControl>(run.child).take_result()
                                                   : std::get<ItemControl>(run.child).take_result();
        if (!result) return;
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
        std::vector<Mesh> one;
        one.push_back(std::move(**result));
        s.action = Merge{std::move(one)};
    }
};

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

MappingControl MappingControl::type_map(const core::DecodedEntity& representation_map,
                                        const core::DecodedEntity& product,
                                        const processors::texture::TextureIndex* textures) {
    MappingControl control;
    control.s_->mode = Mode::TypeMap;
    control.s_->subject = representation_map;
    control.s_->product = product;
    control.s_->textures = textures;
    control.s_->action = TypeMap{};
    return control;
}

item::Stage MappingControl::stage() const {
    return std::visit(
        [](const auto& a) -> item::Stage {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, AdmitMapped> || std::is_same_v<A, TypeMap> ||
                          std::is_same_v<A, Textured> || std::is_same_v<A, FinishTypeMapLevel>)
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
    Budget snapshot = s.budget;
    Action& a = s.action;
    if (auto* admit = std::get_if<AdmitMapped>(&a)) {
        AdmitMapped taken = std::move(*admit);
        a = Idle{};
        if (auto attempt = snapshot.mapped_attempt(); !attempt)
            return reply(
                RefusedReply{std::move(snapshot), taken.item.id, std::move(attempt.error())});
        auto admission = router.admit_mapped_occurrence(taken.item, decoder, snapshot);
        if (auto* refused = std::get_if<router::mapped::Refused>(&admission))
            return reply(
                RefusedReply{std::move(snapshot), taken.item.id, std::move(refused->refusal)});
        return reply(Admitted{taken.item.id, std::move(snapshot), std::move(admission)});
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
        if (!in_texture_map(s.textures, textured->item.id))
            return std::unexpected(ProgramError::StaleRequest);
        auto faces =
            router.textured_face_set(textured->item, decoder, *s.textures, frame_offset(router));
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
        if (auto stop = resource::check_current()) return reply(MergedReply{Error(*stop)});
        return reply(MergedReply{});
    }
    if (auto* merge = std::get_if<MergeTextured>(&a)) {
        MergeTextured taken = std::move(*merge);
        a = Idle{};
        if (resource::is_active())
            if (auto room = router::admit_textured_part(s.textured); !room)
                return reply(MergedReply{Error(std::move(room.error()))});
        if (taken.part.mesh.in_rtc_frame) {
            const auto offset = frame_offset(router);
            for (int i = 0; i < 3; ++i) taken.part.mesh.origin[i] += offset[i];
            taken.part.mesh.in_rtc_frame = 0;
        }
        s.textured.push_back(std::move(taken.part));
        return reply(MergedReply{});
    }
    if (std::holds_alternative<FinishLevel>(a)) {
        if (s.levels.empty()) return std::unexpected(ProgramError::StaleRequest);
        a = Idle{};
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
        return reply(TypeMapResult{router.finish_type_map(
            std::move(s.textured), std::move(s.levels.back().parts), origin)});
    }
    if (auto* place = std::get_if<Place>(&a)) {
        Place taken = std::move(*place);
        a = Idle{};
        std::vector<Mesh> meshes;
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
        core::DecodedEntity item = std::move(action->item);
        s.action = Idle{};
        if (!textured->part) {
            m.reduce(m.select_plain(std::move(item)));
            return;
        }
        s.action = MergeTextured{std::move(*textured->part)};
        return;
    }
    if (!std::holds_alternative<Idle>(s.action)) return;
    if (auto* admitted = std::get_if<Admitted>(&r)) {
        s.budget = std::move(admitted->budget);
        if (auto* error = std::get_if<Error>(&admitted->admission)) {
            m.reduce(Event{Result<std::vector<Mesh>>(std::unexpected(std::move(*error))),
                           admitted->item_id, 0});
            return;
        }
        auto& occurrence = std::get<router::mapped::MappedOccurrence>(admitted->admission);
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
        m.reduce(Event{std::move(placed->meshes), placed->item_id, placed->had_drops});
        return;
    }
    if (auto* refused = std::get_if<RefusedReply>(&r)) {
        s.budget = std::move(refused->budget);
        m.stop_logical(refused->item_id, refused->refusal);
        return;
    }
}

std::expected<void, ProgramError> MappingControl::run(router::GeometryRouter& router,
                                                      core::EntityDecoder& decoder) {
    for (;;) {
        auto now = stage();
        if (!now) return std::unexpected(now.error());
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
    s_->action = Idle{};
    return out;
}

const mapping_budget::LogicalBudget& MappingControl::budget() const {
    return s_->budget;
}

bool MappingControl::stopped() const {
    return s_->stopped;
}

std::size_t MappingControl::open_levels() const {
    return s_->levels.size();
}

} // namespace tessik::geometry::program::mapping
