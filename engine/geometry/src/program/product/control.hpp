// Product control, the root control of a product program. It goes through the product's
// representations and items, meshes each item via a cache child (in sub-mesh output, a textured
// face set together with its texture), merges the meshes or keeps them as sub-meshes, applies the
// product's object placement, and ends with a product output or an error. All model reads and
// geometry work go out as program-protocol requests, which is what keeps the control resumable.
#pragma once

#include "annotation.hpp"
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "program/cache.hpp"
#include "program/mapping.hpp"
#include "program/product/merged.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/core/execution_owner.hpp"
#include "tessik/geometry/processors/texture.hpp"
#include "tessik/geometry/program/product.hpp"

namespace tessik::geometry::program::product {

// The owner identities the items were collected under: the decoder's, then the router's.
struct OwnerStamp {
    core::ExecutionIdentity decoder;
    core::ExecutionIdentity router;
    bool operator==(const OwnerStamp&) const = default;
};

// A work-budget refusal of the walk: the refused source and the budget's figures.
struct WalkBudgetRefusal {
    std::uint32_t source = 0;
    std::string budget;
    std::uint32_t limit = 0;
    std::uint64_t reached = 0;
};

// The product's admitted representations with their items, in walk order.
struct ProductItems {
    std::vector<std::pair<core::DecodedEntity, std::vector<core::DecodedEntity>>> representations;
    std::optional<WalkBudgetRefusal> refusal;
    OwnerStamp stamp;
};

// The walk of a product's shape: the representations that are meshed and their items.
Result<ProductItems> walk_product(const core::DecodedEntity& product, core::EntityDecoder& decoder);

// Replies; the variant index is the payload's sub-tag. The fill replies carry nothing until
// that child exists.
struct StepReply {
    ItemReply step;
};
struct AlignmentMesh {
    std::optional<Mesh> mesh;
};
struct Walked {
    Result<ProductItems> items;
};
struct ShapeItems {
    Result<std::vector<core::DecodedEntity>> items;
};
struct FillAdmitted {
    Result<annotation::AnnotationRings> rings;
};
struct FillMesh {
    Result<Mesh> mesh;
    std::uint32_t item_id = 0;
};
struct ItemOffset {
    Result<std::optional<std::array<double, 3>>> offset;
};
// A textured face set's mesh with two texture coordinates per vertex and the texture they index.
struct TexturedFaces {
    Mesh mesh;
    std::vector<float> texture_coords;
    processors::texture::TextureAttachment texture;
};
// None when the textured meshing declined: the item is then meshed as a plain item.
struct TexturedMesh {
    Result<std::optional<TexturedFaces>> faces;
};
struct CacheStep {
    CacheReply reply;
};
struct MappingValue {
    mapping::MappingValue value;
};
struct MergeDone {
    bool admitted = false;
};
struct Finished {
    Result<Prepared> prepared;
};
struct PlacementResolved {
    Result<router::transforms::ProductPlacement> placement;
};
struct Placed {
    Result<ProductOutput> output;
};
using ProductReply = std::variant<StepReply, AlignmentMesh, Walked, ShapeItems, FillAdmitted,
                                  FillMesh, ItemOffset, TexturedMesh, CacheStep, MappingValue,
                                  MergeDone, Finished, PlacementResolved, Placed>;

// The control's own protocol errors: "product program protocol: " and the word naming what did
// not fit ("reply", "accumulators", "styled accumulator", "textured item", "merged accumulator",
// ...).
Error product_protocol_error(std::string_view what);

class ProductControl {
public:
    // Output mode 2: merged output as frame parts; 0 or 1: sub-mesh output. `textures` (face set
    // express id to its texture map; may be null) is not owned and must outlive the control; it is
    // consulted only in sub-mesh output, where the triangulated face sets it holds are meshed
    // with their texture coordinates.
    ProductControl(const core::DecodedEntity& product, SliverMode mode,
                   const processors::texture::TextureIndex* textures, std::uint8_t output_mode);
    ProductControl(ProductControl&&) noexcept;
    ProductControl& operator=(ProductControl&&) noexcept;
    ~ProductControl();

    item::Stage stage() const;
    std::expected<ProductReply, ProgramError> execute(router::GeometryRouter& router,
                                                      core::EntityDecoder& decoder);
    void accept(ProductReply&& reply, router::GeometryRouter& router);
    // Drives the control to its end in-process; 255 on completion, else the protocol error.
    std::expected<void, ProgramError> run(router::GeometryRouter& router,
                                          core::EntityDecoder& decoder);

    bool done() const;
    // The finished result, once done.
    std::optional<Result<ProductOutput>> take_result();
    const core::DecodedEntity& product() const { return *product_; }

    struct State;

private:
    std::unique_ptr<State> s_;
    const core::DecodedEntity* product_;
};

} // namespace tessik::geometry::program::product

namespace tessik::geometry::program {
using product::ProductControl;
using product::ProductOutput;
using product::ProductReply;
} // namespace tessik::geometry::program
