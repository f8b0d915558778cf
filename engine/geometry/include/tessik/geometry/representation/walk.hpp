// The budgeted walk over a product's admitted shape representations, their items and every
// mapped item nested below them. Iterative (explicit task and level stacks); refuses cycles,
// nesting past a depth limit and expansions beyond a work budget, and reports to a visitor.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "tessik/core/decoder.hpp"
#include "tessik/core/resource_stop.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/representation/select.hpp"

namespace tessik::geometry::representation::walk {

// Why the walk refused a mapped item or a representation.
class WalkRefusal {
public:
    struct Cycle {};
    struct Depth {
        std::uint32_t limit = 0;
    };
    struct MissingMappingSource {};
    struct UnresolvedMappingSource {};
    struct MissingMappedRepresentation {};
    struct UnresolvedMappedRepresentation {};
    struct MissingItems {};
    struct WorkBudget {
        std::uint32_t budget = 0;
        // "walk Items members" or "walk mapped attempts".
        std::string what;
        std::uint64_t requested = 0;
    };
    struct Core {
        core::Error error;
    };
    using Kind = std::variant<Cycle, Depth, MissingMappingSource, UnresolvedMappingSource,
                              MissingMappedRepresentation, UnresolvedMappedRepresentation,
                              MissingItems, WorkBudget, Core>;

    template <class Alt>
    requires std::is_constructible_v<Kind, Alt&&> WalkRefusal(Alt&& alt)
        : kind_(std::forward<Alt>(alt)) {}

    static WalkRefusal work_budget(std::uint32_t budget, std::string what,
                                   std::uint64_t requested) {
        return WorkBudget{budget, std::move(what), requested};
    }

    const Kind& kind() const { return kind_; }
    template <class Alt>
    bool is() const {
        return std::holds_alternative<Alt>(kind_);
    }
    // `Error::Geometry` with the kind's text (naming `id` where it does), `Core` as `Error::Core`.
    Error into_error(std::uint32_t id) const;

private:
    Kind kind_;
};

// A mapped item being expanded: the item, its IfcRepresentationMap and the mapped representation.
struct MappedLevel {
    core::DecodedEntity mapped_item;
    core::DecodedEntity map;
    core::DecodedEntity representation;
};

struct WalkContext {
    // The number of open levels.
    std::uint32_t depth = 0;
    std::span<const MappedLevel> levels;
};

enum class Flow : std::uint8_t { Continue, Stop };

class WalkVisitor {
public:
    virtual ~WalkVisitor() = default;
    virtual Flow shape_rep(const core::DecodedEntity& representation) = 0;
    virtual Flow item(const core::DecodedEntity& item, const WalkContext& context) = 0;
    virtual Flow enter_map(const MappedLevel& level, const WalkContext& context) = 0;
    virtual void leave_map(const core::DecodedEntity& mapped_item) = 0;
    virtual Flow refused(const core::DecodedEntity& entity, WalkRefusal refusal,
                         const WalkContext& context) = 0;
    // A representation's whole item list when none of them is a mapped item; by default each
    // is reported through `item` at depth 0.
    virtual Flow direct_items(std::vector<core::DecodedEntity> items);
};

// Express ids whose item lists have been priced: inline up to 8, then hashed.
class FirstSeen {
public:
    bool contains(std::uint32_t id) const;
    void insert(std::uint32_t id);
    // The cost of walking the representation's raw Items values: all of them when the id was
    // seen (or is among `extra`), else the references that repeat an earlier one of the list.
    std::uint64_t price(std::span<const std::uint32_t> extra, std::uint32_t id,
                        const core::AttributeValue::List& items) const;

private:
    std::array<std::uint32_t, 8> inline_{};
    std::size_t inline_count_ = 0;
    std::unordered_set<std::uint32_t> spilled_;
};

struct RepresentationWalk {
    select::Select select = select::Select::meshed();
    bool budgeted = true;
    std::uint32_t max_depth = 32;
    std::uint32_t budget = 65536;

    // The product control's walk: meshed representations, budgeted, depth 32, budget 65536.
    static RepresentationWalk product();
    // The first-vertex walk: every representation, unbudgeted, depth 32.
    static RepresentationWalk first_vertex();

    // Walks one product; refusals and stops are left in the visitor. Fails only with the shape
    // errors of reading the product's shape and an admitted representation's items.
    std::expected<void, ShapeError> product_admission(const core::DecodedEntity& product,
                                                      core::EntityDecoder& decoder,
                                                      WalkVisitor& visitor) const;

    // The unbudgeted expansion below one mapped item, for a visitor that stops at the first
    // vertex it finds.
    void mapped_item(const core::DecodedEntity& mapped_item, core::EntityDecoder& decoder,
                     WalkVisitor& visitor) const;

    static std::expected<MappedLevel, WalkRefusal> resolve_level(const core::DecodedEntity& item,
                                                                 core::EntityDecoder& decoder);
    // The representation's decoded items; budgeted walks price them first against `total`.
    std::expected<std::vector<core::DecodedEntity>, WalkRefusal>
    level_items(std::uint32_t& total, FirstSeen& seen, const core::DecodedEntity& representation,
                core::EntityDecoder& decoder) const;

    struct RunState;
    // Expands the items from `first` on; true when the walk was stopped or ended by the budget.
    bool execute(RunState& run, std::vector<core::DecodedEntity> first,
                 core::EntityDecoder& decoder, WalkVisitor& visitor) const;
};

// The collecting visitor of the product control: the items each admitted representation will
// evaluate (top-level mapped items as one item each, after their expansion was vetted).
class ProductItems final : public WalkVisitor {
public:
    struct Representation {
        core::DecodedEntity representation;
        std::vector<core::DecodedEntity> items;
    };

    std::vector<Representation> representations;
    // The top-level mapped item being expanded.
    std::optional<std::uint32_t> top_level;
    // The work-budget refusal that ended the walk, with the entity it happened at.
    std::optional<std::pair<WalkRefusal, core::DecodedEntity>> budget_refusal;
    // Stored by the program when `product_admission` fails.
    std::optional<ShapeError> deferred;
    std::optional<core::ProgramStop> stop;

    Flow shape_rep(const core::DecodedEntity& representation) override;
    Flow item(const core::DecodedEntity& item, const WalkContext& context) override;
    Flow enter_map(const MappedLevel& level, const WalkContext& context) override;
    void leave_map(const core::DecodedEntity& mapped_item) override;
    Flow refused(const core::DecodedEntity& entity, WalkRefusal refusal,
                 const WalkContext& context) override;

    // Records the ambient stop in force; stop once one is recorded.
    Flow check();
    // A stop (in force or recorded) as `Error::Stopped`, else the deferred shape error.
    Result<void> strict();
    // Replaces the current representation's item list.
    Flow direct_items(std::vector<core::DecodedEntity> items) override;
};

} // namespace tessik::geometry::representation::walk
