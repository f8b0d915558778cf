/*
 * Walks a product's representations, or a single mapped item, down through nested IfcMappedItem
 * entities and reports what it meets to a WalkVisitor. product_admission picks the representations
 * and execute expands mapped items with its own stack of tasks instead of recursion, so deep
 * nesting does not use up the call stack. One RunState is shared by a product's representations,
 * so the budget and the record of seen representations cover the product as a whole. Depth, cycles
 * and work are limited, and a breach goes to the visitor as a WalkRefusal. ProductItems is a
 * visitor that gathers the top-level items of each representation and ends the walk when a stop is
 * in force.
 */
#include "tessik/geometry/representation/walk.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "tessik/geometry/resource/resource.hpp"

namespace tessik::geometry::representation::walk {

namespace {

using core::AttributeValue;
using core::DecodedEntity;

bool is_mapped_item(const DecodedEntity& e) {
    return e.ifc_type == core::IfcType(core::IfcType::IfcMappedItem);
}

// A missing or unsuitable Items attribute counts as empty and is priced at 0; reporting it is left
// to resolve_ref_list. The reference can lead into the representation, which must outlive it.
const AttributeValue::List& items_of(const DecodedEntity& representation) {
    static const AttributeValue::List NO_ITEMS;
    const AttributeValue* v = representation.get(3);
    const auto* list = v ? v->get_if<AttributeValue::List>() : nullptr;
    return list ? *list : NO_ITEMS;
}

// Resolves a reference; none when it names nothing in the file.
std::expected<std::optional<DecodedEntity>, core::Error> resolve(core::EntityDecoder& decoder,
                                                                 std::uint32_t id) {
    decoder.build_index();
    // An absent id must not become a decoding error, because resolve_level reports it as an
    // unresolved source or representation and a decoding error as Core.
    if (!decoder.lookup(id)) return std::optional<DecodedEntity>{};
    auto e = decoder.decode_by_id(id);
    if (!e) return std::unexpected(std::move(e.error()));
    return std::optional<DecodedEntity>(std::move(*e));
}

// The members of an Items list that repeat a reference made by an earlier member.
std::uint64_t repeated_references(const AttributeValue::List& items) {
    std::uint64_t repeats = 0;
    // A packed list holds numbers only.
    if (items.packed() != nullptr) return 0;
    // Long lists use a hash set to avoid comparing each pair; short ones are compared directly and
    // need no allocation. Both ways give the same count: #5, #5, #5, #7 has two repeats.
    if (items.size() > 16) {
        std::unordered_set<std::uint32_t> seen;
        seen.reserve(items.size());
        for (const AttributeValue& v : items)
            if (const auto* r = v.get_if<AttributeValue::EntityRef>())
                if (!seen.insert(r->id).second) ++repeats;
        return repeats;
    }
    AttributeValue slot_i, slot_j;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto* r = items.member(i, slot_i).get_if<AttributeValue::EntityRef>();
        if (!r) continue;
        for (std::size_t j = 0; j < i; ++j) {
            const auto* q = items.member(j, slot_j).get_if<AttributeValue::EntityRef>();
            if (q && q->id == r->id) {
                ++repeats;
                // Stops at the first match so that a member counts once, however many earlier
                // members it equals.
                break;
            }
        }
    }
    return repeats;
}

} // namespace

// The refusal does not hold the entity's id, so the caller passes it in for the messages. The
// visit needs an overload for each kind of refusal, and a new kind without one will not compile. A
// Core refusal hands on the decoder's error without new wording.
Error WalkRefusal::into_error(std::uint32_t id) const {
    struct Text {
        std::uint32_t id;
        Error operator()(const Cycle&) const {
            return Error::geometry(
                fmt::format("Detected cyclic IfcMappedItem reference at #{}", id));
        }
        Error operator()(const Depth& d) const {
            return Error::geometry(
                fmt::format("MappedItem nesting exceeded maximum depth of {} at #{}", d.limit, id));
        }
        Error operator()(const MissingMappingSource&) const {
            return Error::geometry("MappedItem missing MappingSource");
        }
        Error operator()(const UnresolvedMappingSource&) const {
            return Error::geometry("Failed to resolve MappingSource");
        }
        Error operator()(const MissingMappedRepresentation&) const {
            return Error::geometry("RepresentationMap missing MappedRepresentation");
        }
        Error operator()(const UnresolvedMappedRepresentation&) const {
            return Error::geometry("Failed to resolve MappedRepresentation");
        }
        Error operator()(const MissingItems&) const {
            return Error::geometry("Representation missing Items");
        }
        Error operator()(const WorkBudget& w) const {
            return Error::geometry(fmt::format("Representation expansion exceeded the work budget "
                                               "of {} levels or item references at #{}",
                                               w.budget, id));
        }
        Error operator()(const Core& c) const { return Error(c.error); }
    };
    return std::visit(Text{id}, kind_);
}

// The default passes the items on one by one at depth 0, so a visitor that does not override it
// sees the same calls as for a list with mapped items in it.
Flow WalkVisitor::direct_items(std::vector<DecodedEntity> items) {
    const WalkContext top{};
    for (const DecodedEntity& item : items)
        if (this->item(item, top) == Flow::Stop) return Flow::Stop;
    return Flow::Continue;
}

// Both stores are searched, since the first ids stay in the inline array even after the spill.
bool FirstSeen::contains(std::uint32_t id) const {
    if (std::find(inline_.begin(), inline_.begin() + inline_count_, id) !=
        inline_.begin() + inline_count_)
        return true;
    return spilled_.contains(id);
}

void FirstSeen::insert(std::uint32_t id) {
    if (contains(id)) return;
    if (inline_count_ < inline_.size() && spilled_.empty()) {
        inline_[inline_count_++] = id;
        return;
    }
    // On the first overflow the inline ids are copied over, so from then on the set holds them all
    // and is the one that grows.
    if (spilled_.empty()) spilled_.insert(inline_.begin(), inline_.begin() + inline_count_);
    spilled_.insert(id);
}

// Only repeated work costs something. A representation listing #5, #5, #7 costs 1 on the first
// visit, for the second #5, and 3 on later visits. Ids in `extra` count as seen without being
// inserted.
std::uint64_t FirstSeen::price(std::span<const std::uint32_t> extra, std::uint32_t id,
                               const AttributeValue::List& items) const {
    if (contains(id) || std::find(extra.begin(), extra.end(), id) != extra.end())
        return items.size();
    return repeated_references(items);
}

RepresentationWalk RepresentationWalk::product() {
    return RepresentationWalk{select::Select::meshed(), true, 32, 65536};
}

// Takes representations of every kind and charges no budget, so the depth limit and the cycle test
// are what bound this walk.
RepresentationWalk RepresentationWalk::first_vertex() {
    return RepresentationWalk{select::Select::any(), false, 32, 65536};
}

// The state of one walk. Each open level belongs to a task with closes_level set, apart from the
// level that the public mapped_item opens itself; that one is closed when execute unwinds.
struct RepresentationWalk::RunState {
    struct Task {
        std::vector<DecodedEntity> items;
        std::size_t next = 0;
        // Whether finishing the task closes the innermost level.
        bool closes_level = false;
    };
    std::vector<Task> tasks;
    std::vector<MappedLevel> levels;
    std::uint32_t attempts = 0;
    std::uint32_t total = 0;
    FirstSeen seen;

    WalkContext context() const {
        return WalkContext{static_cast<std::uint32_t>(levels.size()), levels};
    }
    void leave(WalkVisitor& visitor) {
        // The level is moved out before the pop so that its mapped item is still alive when
        // leave_map gets it.
        MappedLevel level = std::move(levels.back());
        levels.pop_back();
        visitor.leave_map(level.mapped_item);
    }
};

// Follows MappingSource to the map and attribute 1 of the map to its representation. A link that
// is absent, one that leads nowhere and one whose target fails to decode give different refusals,
// so the order of the tests decides which message a user sees.
std::expected<MappedLevel, WalkRefusal>
RepresentationWalk::resolve_level(const DecodedEntity& item, core::EntityDecoder& decoder) {
    if (item.attribute_count() == 0) return std::unexpected(WalkRefusal::MissingMappingSource{});
    const auto* source = item.get(0)->get_if<AttributeValue::EntityRef>();
    if (!source) return std::unexpected(WalkRefusal::UnresolvedMappingSource{});
    auto map = resolve(decoder, source->id);
    if (!map) return std::unexpected(WalkRefusal::Core{std::move(map.error())});
    if (!*map) return std::unexpected(WalkRefusal::UnresolvedMappingSource{});
    if ((*map)->attribute_count() < 2)
        return std::unexpected(WalkRefusal::MissingMappedRepresentation{});
    const auto* rep_ref = (*map)->get(1)->get_if<AttributeValue::EntityRef>();
    if (!rep_ref) return std::unexpected(WalkRefusal::UnresolvedMappedRepresentation{});
    auto rep = resolve(decoder, rep_ref->id);
    if (!rep) return std::unexpected(WalkRefusal::Core{std::move(rep.error())});
    if (!*rep) return std::unexpected(WalkRefusal::UnresolvedMappedRepresentation{});
    return MappedLevel{item, std::move(**map), std::move(**rep)};
}

std::expected<std::vector<DecodedEntity>, WalkRefusal>
RepresentationWalk::level_items(std::uint32_t& total, FirstSeen& seen,
                                const DecodedEntity& representation,
                                core::EntityDecoder& decoder) const {
    if (representation.attribute_count() < 4) return std::unexpected(WalkRefusal::MissingItems{});
    if (budgeted) {
        // The price is taken from the undecoded list, so a list that is too costly is refused
        // before its members are decoded.
        const std::uint64_t price = seen.price({}, representation.id, items_of(representation));
        // With a budget of 100 and a total of 90, a price of 10 still fits and 11 is refused with
        // 101 as the requested amount. The min keeps the unsigned subtraction from wrapping.
        if (std::uint64_t(budget - std::min(budget, total)) < price) {
            const std::uint64_t requested =
                price > std::numeric_limits<std::uint64_t>::max() - total
                    ? std::numeric_limits<std::uint64_t>::max()
                    : total + price;
            return std::unexpected(
                WalkRefusal::work_budget(budget, "walk Items members", requested));
        }
        // The cast loses nothing, because the price was just shown to fit in what is left of the
        // budget.
        total += static_cast<std::uint32_t>(price);
        // Must follow the pricing; inserted earlier, the representation would be charged in full
        // on its first visit.
        seen.insert(representation.id);
    }
    auto items = decoder.resolve_ref_list(*representation.get(3));
    if (!items) return std::unexpected(WalkRefusal::Core{std::move(items.error())});
    return std::move(*items);
}

// Returns true when the walk was ended early, by the visitor or by the budget, and false when the
// tasks ran out. Either way no level stays open on return, so the same RunState can serve the next
// representation.
bool RepresentationWalk::execute(RunState& run, std::vector<DecodedEntity> first,
                                 core::EntityDecoder& decoder, WalkVisitor& visitor) const {
    run.tasks.push_back(RunState::Task{std::move(first), 0, false});
    bool stopped = false;
    while (!run.tasks.empty() && !stopped) {
        // This reference must not be used after a push to run.tasks, which may move the tasks
        // elsewhere in memory.
        RunState::Task& task = run.tasks.back();
        // A task stays on the stack while its nested tasks run, so items are visited in
        // depth-first order and a level closes only after its last item.
        if (task.next == task.items.size()) {
            const bool closes = task.closes_level;
            run.tasks.pop_back();
            if (closes) run.leave(visitor);
            continue;
        }
        const DecodedEntity item = task.items[task.next++];
        const WalkContext context = run.context();
        if (!is_mapped_item(item)) {
            stopped = visitor.item(item, context) == Flow::Stop;
            continue;
        }
        // With a max_depth of 2, a mapped item inside two open levels is refused, while plain
        // items there are still visited.
        if (run.levels.size() >= max_depth) {
            stopped = visitor.refused(item, WalkRefusal::Depth{max_depth}, context) == Flow::Stop;
            continue;
        }
        // Only levels now open are compared, so the same mapped item may appear again as a sibling
        // but not inside itself.
        const bool cycle =
            std::any_of(run.levels.begin(), run.levels.end(),
                        [&](const MappedLevel& l) { return l.mapped_item.id == item.id; });
        if (cycle) {
            stopped = visitor.refused(item, WalkRefusal::Cycle{}, context) == Flow::Stop;
            continue;
        }
        if (budgeted) {
            // Counts mapped items even when they fail to resolve. The prices alone would not bound
            // this, as nesting multiplies: ten levels with two mapped items each already make over
            // a thousand expansions. The visitor's answer is not asked for here, as the walk ends
            // regardless.
            if (run.attempts >= budget) {
                visitor.refused(item,
                                WalkRefusal::work_budget(budget, "walk mapped attempts",
                                                         std::uint64_t(run.attempts) + 1),
                                context);
                stopped = true;
                continue;
            }
            ++run.attempts;
        }
        auto level = resolve_level(item, decoder);
        if (!level) {
            stopped = visitor.refused(item, std::move(level.error()), context) == Flow::Stop;
            continue;
        }
        const Flow entered = visitor.enter_map(*level, context);
        // Pushed even if the visitor said stop, so that the unwinding at the end calls leave_map
        // for each map that was entered.
        run.levels.push_back(std::move(*level));
        if (entered == Flow::Stop) {
            stopped = true;
            continue;
        }
        auto items = level_items(run.total, run.seen, run.levels.back().representation, decoder);
        if (!items) {
            const bool budget_refusal = items.error().is<WalkRefusal::WorkBudget>();
            // The context is taken again because the level is now open: the visitor sees a depth
            // one higher than it did in enter_map.
            const Flow flow = visitor.refused(item, std::move(items.error()), run.context());
            if (budget_refusal || flow == Flow::Stop) {
                stopped = true;
                continue;
            }
            // An empty task closes the level on the next pass, so a map with unreadable items
            // still gets its leave_map and the walk goes on with the item after it.
            run.tasks.push_back(RunState::Task{{}, 0, true});
            continue;
        }
        run.tasks.push_back(RunState::Task{std::move(*items), 0, true});
    }
    // Levels are closed from the innermost outwards, as in a normal finish.
    run.tasks.clear();
    while (!run.levels.empty()) run.leave(visitor);
    return stopped;
}

// Errors are kept for shapes that cannot be read. A product without a shape, a stop from the
// visitor and an exhausted budget all return success, so the caller has to ask the visitor whether
// the walk was complete.
std::expected<void, ShapeError> RepresentationWalk::product_admission(const DecodedEntity& product,
                                                                      core::EntityDecoder& decoder,
                                                                      WalkVisitor& visitor) const {
    auto shape = product_shape_with_type_check(product, decoder, true);
    if (!shape) return std::unexpected(std::move(shape.error()));
    if (!*shape) return {};
    const auto& reps = (*shape)->representations;
    const bool direct_body =
        select.kind == select::Select::Kind::Meshed && select::has_direct_body(product, reps);
    RunState run;
    for (const DecodedEntity& rep : reps) {
        if (!select.admits(product, rep, direct_body)) continue;
        // Called before the items are read, so the visitor has its entry for the representation
        // even when an error follows.
        if (visitor.shape_rep(rep) == Flow::Stop) return {};
        if (rep.attribute_count() < 4) return std::unexpected(ShapeError::MissingItems{});
        if (budgeted) {
            const std::uint64_t price = run.seen.price({}, rep.id, items_of(rep));
            if (std::uint64_t(budget - std::min(budget, run.total)) < price) {
                visitor.refused(rep,
                                WalkRefusal::work_budget(budget, "walk Items members",
                                                         std::uint64_t(run.total) + price),
                                run.context());
                return {};
            }
            run.total += static_cast<std::uint32_t>(price);
            run.seen.insert(rep.id);
        }
        auto items = decoder.resolve_ref_list(*rep.get(3));
        if (!items) return std::unexpected(ShapeError(std::move(items.error())));
        const auto first_mapped = std::find_if(items->begin(), items->end(), is_mapped_item);
        if (first_mapped == items->end()) {
            // With no mapped item in the list, the whole vector is handed over in one call and the
            // task stack is not needed.
            if (visitor.direct_items(std::move(*items)) == Flow::Stop) return {};
            continue;
        }
        // Plain items ahead of the first mapped one go straight to the visitor; the rest is moved
        // into execute, which keeps the file's order.
        for (auto it = items->begin(); it != first_mapped; ++it)
            if (visitor.item(*it, run.context()) == Flow::Stop) return {};
        std::vector<DecodedEntity> rest(std::make_move_iterator(first_mapped),
                                        std::make_move_iterator(items->end()));
        if (execute(run, std::move(rest), decoder, visitor)) return {};
    }
    return {};
}

// Starts below the given item, whose level is opened here and counts towards the depth and cycle
// tests in execute. Failures reach the caller through the visitor alone, as nothing is returned.
void RepresentationWalk::mapped_item(const DecodedEntity& item, core::EntityDecoder& decoder,
                                     WalkVisitor& visitor) const {
    RunState run;
    auto level = resolve_level(item, decoder);
    if (!level) {
        visitor.refused(item, std::move(level.error()), run.context());
        return;
    }
    const Flow entered = visitor.enter_map(*level, run.context());
    run.levels.push_back(std::move(*level));
    if (entered == Flow::Stop) {
        run.leave(visitor);
        return;
    }
    auto items = level_items(run.total, run.seen, run.levels.back().representation, decoder);
    if (!items) {
        visitor.refused(item, std::move(items.error()), run.context());
        run.leave(visitor);
        return;
    }
    execute(run, std::move(*items), decoder, visitor);
}

Flow ProductItems::check() {
    if (auto in_force = resource::check_current()) {
        stop = std::move(*in_force);
        return Flow::Stop;
    }
    // A stop once recorded is kept, so the gathering does not resume even if the stop is no longer
    // in force.
    return stop ? Flow::Stop : Flow::Continue;
}

Flow ProductItems::shape_rep(const DecodedEntity& representation) {
    if (check() == Flow::Stop) return Flow::Stop;
    // Opens a new group; the items reported until the next call belong to it.
    representations.push_back(Representation{representation, {}});
    return Flow::Continue;
}

Flow ProductItems::item(const DecodedEntity& item, const WalkContext& context) {
    // Items inside a map are skipped, since leave_map adds the mapped item itself in their place.
    if (context.depth != 0) return Flow::Continue;
    if (check() == Flow::Stop) return Flow::Stop;
    if (!representations.empty()) representations.back().items.push_back(item);
    return Flow::Continue;
}

Flow ProductItems::enter_map(const MappedLevel& level, const WalkContext& context) {
    if (check() == Flow::Stop) return Flow::Stop;
    // Remembers the outermost map so that leave_map, which gets no depth, can tell it from the
    // maps nested in it.
    if (context.depth == 0) top_level = level.mapped_item.id;
    return Flow::Continue;
}

void ProductItems::leave_map(const DecodedEntity& mapped_item) {
    if (!top_level || *top_level != mapped_item.id) return;
    top_level.reset();
    // Added on leaving and not on entering, so a map that was cut short by a stop or by the budget
    // does not look like a finished item.
    if (!stop && !budget_refusal && !representations.empty())
        representations.back().items.push_back(mapped_item);
}

Flow ProductItems::refused(const DecodedEntity& entity, WalkRefusal refusal,
                           const WalkContext& context) {
    if (check() == Flow::Stop) return Flow::Stop;
    if (refusal.is<WalkRefusal::WorkBudget>()) {
        budget_refusal.emplace(std::move(refusal), entity);
        return Flow::Continue;
    }
    // A top-level mapped item refused before it was entered gets no leave_map, so it is listed
    // here. If its items fail after entry, the depth is already 1 and leave_map lists it, so it
    // does not appear twice.
    if (context.depth == 0 && !top_level && !representations.empty())
        representations.back().items.push_back(entity);
    return Flow::Continue;
}

Flow ProductItems::direct_items(std::vector<DecodedEntity> items) {
    if (check() == Flow::Stop) return Flow::Stop;
    // Assigning replaces nothing, because product_admission calls this right after shape_rep has
    // opened an empty group.
    if (!representations.empty()) representations.back().items = std::move(items);
    return Flow::Continue;
}

// A stop takes precedence over a deferred error and is reported on each call, while a deferred
// error is cleared as it is returned and so is reported once.
Result<void> ProductItems::strict() {
    if (auto in_force = resource::check_current())
        return std::unexpected(Error(std::move(*in_force)));
    if (stop) return std::unexpected(Error(*stop));
    if (deferred) {
        Error e(*deferred);
        deferred.reset();
        return std::unexpected(std::move(e));
    }
    return {};
}

} // namespace tessik::geometry::representation::walk
