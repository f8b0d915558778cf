// The mapping control: turns one IfcMappedItem (plain mode) or the representation map of a
// product's type (type-map mode) into geometry. Mapped items nest, so the control expands them
// with an explicit stack of levels, one request at a time: depth, cycles and work are bounded at
// fixed points, and a source that finished as one clean mesh is kept by the router and only
// placed for later occurrences.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "program/item.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/processors/texture.hpp"
#include "tessik/geometry/program/mapping_budget.hpp"
#include "tessik/geometry/router/type_parts.hpp"

namespace tessik::geometry::router {
class GeometryRouter;
}

namespace tessik::geometry::program::mapping {

// Open levels a nested IfcMappedItem may be admitted under (a type map's root not counted).
inline constexpr std::size_t MAX_DEPTH = 32;
inline constexpr std::uint32_t NO_ITEM = 0xFFFFFFFF;

enum class Mode : std::uint8_t { Plain = 0, Styled = 1, TypeMap = 2 };

// The finished control's output: the placed meshes (plain), the type's parts (type map), or the
// product's sub-meshes with the occurrence's own added (styled).
using MappingOutput = std::variant<std::vector<Mesh>, router::TypeParts, SubMeshCollection>;

// The reply of one step; opaque to the callers, who hand it back to `accept`.
struct MappingValue {
    struct Body;
    std::unique_ptr<Body> body;
    MappingValue();
    explicit MappingValue(Body body);
    MappingValue(MappingValue&&) noexcept;
    MappingValue& operator=(MappingValue&&) noexcept;
    ~MappingValue();
    // A budget refusal carried by this reply names `product` from now on; other replies are
    // left as they are.
    void recover(const core::DecodedEntity& product);
    // Which step the reply answers (the sub-tag of the program's payload check); 255 for an
    // empty value.
    std::uint8_t tag() const;
};

class MappingControl {
public:
    // Plain mode: the control admits `mapped_item` first.
    static MappingControl plain(const core::DecodedEntity& mapped_item);
    // Styled mode: every styled item the occurrence reaches becomes its own sub-mesh, added to
    // `sub_meshes` (the product's so far), which the finished control hands back. `dont_bake`
    // lets the occurrence stand for its source as an instancing template or a placeholder;
    // `textures` (may be null) must outlive the control.
    static MappingControl styled(const core::DecodedEntity& item, SubMeshCollection&& sub_meshes,
                                 bool dont_bake, const processors::texture::TextureIndex* textures,
                                 const item::Offset& offset);
    // Type-map mode over `representation_map` for `product` (its identity names budget
    // refusals); `textures` (may be null) must outlive the control.
    static MappingControl type_map(const core::DecodedEntity& representation_map,
                                   const core::DecodedEntity& product,
                                   const processors::texture::TextureIndex* textures);
    MappingControl(MappingControl&&) noexcept;
    MappingControl& operator=(MappingControl&&) noexcept;
    ~MappingControl();

    item::Stage stage() const;
    std::expected<MappingValue, ProgramError> execute(router::GeometryRouter& router,
                                                      core::EntityDecoder& decoder);
    void accept(MappingValue&& value, router::GeometryRouter& router);
    // Drives the control to its end; the protocol error if a step does not fit.
    std::expected<void, ProgramError> run(router::GeometryRouter& router,
                                          core::EntityDecoder& decoder);

    bool done() const;
    std::optional<Result<MappingOutput>> take_result();
    // The budget as the last accepted reply left it.
    const mapping_budget::LogicalBudget& budget() const;
    bool stopped() const;
    std::size_t open_levels() const;

    struct State;

private:
    MappingControl();
    std::unique_ptr<State> s_;
};

// Records a dropped item's type (kind 0) or IfcMappedItem (kind 1) with the router's unsupported
// item counter under `unsupported_switch`.
void report_drop(router::GeometryRouter& router, std::uint8_t kind, const core::DecodedEntity& item,
                 std::uint8_t unsupported_switch);

} // namespace tessik::geometry::program::mapping

namespace tessik::geometry::program {
using mapping::MappingControl;
}
