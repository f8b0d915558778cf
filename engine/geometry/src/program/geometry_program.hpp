// Geometry program: a resumable state machine that evaluates one product (or one item), so long
// work can be paused between steps. It emits one request at a time for its root control's next
// step; the step runs against the router and decoder, and the reply is validated before the control
// gets it. Validation pins the program, for its lifetime, to a single router owner generation and a
// single decoder owner.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "program/cache.hpp"
#include "program/item.hpp"
#include "program/layer.hpp"
#include "program/mapping.hpp"
#include "program/product/control.hpp"
#include "program/program.hpp"
#include "program/recycled.hpp"
#include "program/styled.hpp"
#include "program/voids.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/core/execution_owner.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/router/type_parts.hpp"

namespace tessik::geometry::program {

// The replies of the controls that are not built yet carry nothing.
using MappingReply = mapping::MappingValue;
using voids::VoidReply;

// One variant per root kind, in kind order.
using ReplyValue = std::variant<ItemReply, CacheReply, MappingReply, ProductReply, VoidReply,
                                LayerReply, StyledReply>;

// The payload a reply answers with.
Payload reply_tag(const ReplyValue& reply);

struct ExecutedReply {
    ReplyValue reply;
    ProgramRequest request;
};

// A reply refused by `accept`, handed back unchanged with the reason.
struct RejectedProgramReply {
    ExecutedReply reply;
    ProgramError error;
};

// None once the program is finished.
using RequestResult = std::expected<std::optional<ProgramRequest>, ProgramError>;

class GeometryProgram {
public:
    static void* operator new(std::size_t size) { return recycled::take<GeometryProgram>(size); }
    static void operator delete(void* block, std::size_t size) {
        recycled::give<GeometryProgram>(block, size);
    }

    // A program whose root is one item, meshed through an item control.
    static GeometryProgram item(core::DecodedEntity item, ItemControl control);
    // A program whose root meshes one item through the item cache.
    static GeometryProgram cache(core::DecodedEntity item, CacheControl control);
    // A program whose root is a product control.
    static GeometryProgram product(ProductControl control);
    // A program whose root is a styled control.
    static GeometryProgram styled(StyledControl control);
    // A program whose root is a void control: a host cut by its openings.
    static GeometryProgram voids(voids::VoidControl control);
    // A program whose root is a mapping control.
    static GeometryProgram mapping(MappingControl control);
    // A program whose root is a layer control; it completes with the control's outcome, which
    // no finishing operation takes (a caller that steps it reads the control's own result).
    static GeometryProgram layer(LayerControl control);
    // A program whose root is a mapping control in its type-map mode over the representation
    // maps of `type_entity`, for `product`; `textures` (may be null) must outlive the program.
    static GeometryProgram type_map_for_product(const core::DecodedEntity& type_entity,
                                                const processors::texture::TextureIndex* textures,
                                                const core::DecodedEntity& product);

    RootKind root_kind() const;
    std::uint64_t id() const { return id_; }

    RequestResult request();
    std::expected<ExecutedReply, ProgramError> execute(const ProgramRequest& request,
                                                       router::GeometryRouter& router,
                                                       core::EntityDecoder& decoder);
    std::expected<void, RejectedProgramReply> accept(ExecutedReply&& reply,
                                                     router::GeometryRouter& router);
    // Drives the program to completion; every error is a protocol error.
    Result<void> run(router::GeometryRouter& router, core::EntityDecoder& decoder);

    Result<Mesh> finish() &&;
    Result<std::vector<Mesh>> finish_parts() &&;
    Result<SubMeshCollection> drain_styled(router::GeometryRouter& router,
                                           core::EntityDecoder& decoder) &&;
    // Runs the program, then takes its type parts; only a mapping control in its type-map mode
    // completes so.
    Result<router::TypeParts> drain_type_parts(router::GeometryRouter& router,
                                               core::EntityDecoder& decoder) &&;

    GeometryProgram(GeometryProgram&&) noexcept = default;
    GeometryProgram& operator=(GeometryProgram&&) noexcept = default;

private:
    struct ItemRoot {
        core::DecodedEntity item;
        ItemControl control;
    };
    struct CacheRoot {
        core::DecodedEntity item;
        CacheControl control;
    };
    struct ProductRoot {
        std::unique_ptr<ProductControl> control;
    };
    struct StyledRoot {
        std::unique_ptr<StyledControl> control;
    };
    struct VoidRoot {
        std::unique_ptr<voids::VoidControl> control;
    };
    struct MappingRoot {
        std::unique_ptr<MappingControl> control;
    };
    struct LayerRoot {
        std::unique_ptr<LayerControl> control;
    };
    using Root = std::variant<ItemRoot, CacheRoot, ProductRoot, StyledRoot, VoidRoot, MappingRoot,
                              LayerRoot>;
    enum class Outstanding : std::uint8_t { None, Requested, Executed };
    using Output =
        std::variant<Mesh, ProductOutput, mapping::MappingOutput, std::optional<SubMeshCollection>>;

    explicit GeometryProgram(Root root);
    Result<Output> finish_output() &&;
    item::Stage stage() const;

    Root root_;
    Outstanding state_ = Outstanding::None;
    ProgramRequest outstanding_{};
    std::optional<core::ExecutionIdentity> router_binding_;
    std::optional<core::ExecutionIdentity> decoder_binding_;
    std::uint64_t id_ = 0;
    std::uint64_t counter_ = 0;
    std::optional<Payload> expected_;
};

} // namespace tessik::geometry::program
