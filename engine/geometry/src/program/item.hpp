// Item control: produces the mesh of one representation item within a geometry program. It looks up
// the item's processor, tries an owned plan first and degrades stepwise to the processor's direct
// paths, delegates booleans to the boolean machine, and finishes the mesh.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <variant>

#include "construction/reports.hpp"
#include "program/boolean.hpp"
#include "program/program.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/core/schema_gen.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/program/construct.hpp"

namespace tessik::geometry::router {
class GeometryRouter;
}

namespace tessik::geometry::program::item {

using Offset = std::array<double, 3>;

// What a source step calls on the processor.
enum class SourceKind : std::uint8_t {
    // `lower_owned`, with the frame offset when the item lies far from the origin.
    Auto = 0,
    // `process_in_rtc_frame` with the stored offset.
    Framed = 1,
    // `lower_owned` without an offset.
    Owned = 2,
    // `process`.
    Direct = 3,
};

using construction::ConstructionReports;

struct Source {
    SourceKind kind = SourceKind::Auto;
    // Model units; read by the framed kind.
    Offset offset{0.0, 0.0, 0.0};
};
struct Owned {
    OwnedConstructor plan;
    double unit_scale = 1.0;
    bool with_offset = false;
};
struct Boolean {
    std::unique_ptr<boolean::BooleanMachine> machine;
};
struct Done {
    Result<Mesh> result;
};
// While a step's reply is outstanding.
struct Taken {};

using ItemStep = std::variant<Source, Owned, Boolean, Done, Taken>;

// The Item variant of a program reply.
struct ItemReply {
    ItemStep step;
    ConstructionReports reports;
};

// The step kind of the next request, none once complete.
using Stage = std::expected<std::optional<std::uint8_t>, ProgramError>;

class ItemControl {
public:
    // `frame_offset` (metres) is the offset of the frame the creating control places the item in.
    ItemControl(SourceKind kind, const Offset& frame_offset, bool member_face)
        : step_(Source{kind, {0.0, 0.0, 0.0}}), member_face_(member_face),
          frame_offset_(frame_offset) {}

    Stage stage() const;
    // Takes the step state (leaving it taken) and computes the next one.
    std::expected<ItemReply, ProgramError> execute(const core::DecodedEntity& item,
                                                   router::GeometryRouter& router,
                                                   core::EntityDecoder& decoder);
    // Installs the reply; a finished item first records its reports on the router.
    void accept(ItemReply&& reply, router::GeometryRouter& router);

    const ItemStep& step() const { return step_; }
    bool done() const { return std::holds_alternative<Done>(step_); }
    // The result of a finished item, leaving the control taken.
    std::optional<Result<Mesh>> take_result();

private:
    ItemStep step_;
    bool member_face_ = false;
    Offset frame_offset_;
    ConstructionReports reports_;
};

} // namespace tessik::geometry::program::item

namespace tessik::geometry::program {
using item::ItemControl;
using item::ItemReply;
using item::ItemStep;
} // namespace tessik::geometry::program
