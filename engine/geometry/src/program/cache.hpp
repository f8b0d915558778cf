// The cache control: meshes one item through the router's item cache, running an item control on
// a miss and publishing the accepted mesh with a content-derived template reference.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <variant>

#include "program/item.hpp"
#include "tessik/geometry/router/item_cache.hpp"

namespace tessik::geometry::program::cache {

struct Lookup {};
struct ItemState {
    ItemControl item;
    router::item_cache::MissRecord miss;
};
struct Publish {
    Mesh mesh;
    router::item_cache::MissRecord miss;
    // The router's kept mesh equal to `mesh`, which the content cache shares instead of copying.
    std::shared_ptr<const Mesh> kept;
};
struct Done {
    Result<Mesh> result;
};
struct Taken {};
using CacheState = std::variant<Lookup, ItemState, Publish, Done, Taken>;

// The reply of a cache step; the variant index is the payload's sub-tag.
struct Admitted {
    router::item_cache::Admission admission;
};
struct Published {
    Mesh mesh;
    std::optional<router::item_cache::TemplateRef> reference;
};
using CacheReply = std::variant<Admitted, ItemReply, Published>;

// The template reference of a mesh with positions and without a don't-bake record.
std::optional<router::item_cache::TemplateRef> template_reference(const Mesh& mesh);

class CacheControl {
public:
    // `offset` in metres; it also keys the cache.
    CacheControl(const item::Offset& offset, bool member_face);

    item::Stage stage() const;
    std::expected<CacheReply, ProgramError> execute(const core::DecodedEntity& item,
                                                    router::GeometryRouter& router,
                                                    core::EntityDecoder& decoder);
    void accept(const core::DecodedEntity& item, CacheReply&& reply,
                router::GeometryRouter& router);

    const CacheState& state() const { return state_; }
    bool done() const { return std::holds_alternative<Done>(state_); }
    std::optional<Result<Mesh>> take_result();

private:
    CacheState state_;
    item::Offset offset_;
    bool member_face_ = false;
    router::item_cache::CacheKey key_{};
    // The miss of a publication in progress, and the kept mesh it may share.
    router::item_cache::MissRecord miss_{};
    std::shared_ptr<const Mesh> kept_;
};

} // namespace tessik::geometry::program::cache

namespace tessik::geometry::program {
using cache::CacheControl;
using cache::CacheReply;
} // namespace tessik::geometry::program
