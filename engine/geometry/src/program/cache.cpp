/*
 * Drives one item through the router's item cache as a small state machine that a caller steps by
 * alternating execute and accept. A lookup that hits or fails ends the run at once, while a miss
 * starts a nested item control whose finished mesh is first accepted locally and then published.
 * execute does the work of the current state and returns a reply, and accept uses that reply to
 * choose the next state. The result, a mesh or an error, waits in Done until take_result moves it
 * out.
 */
#include "program/cache.hpp"

#include <bit>

#include "tessik/geometry/router/router.hpp"

namespace tessik::geometry::program::cache {

namespace {
constexpr std::uint64_t K = 0xF1357AEA2E62A9C5ull;

// s must lie in 1 to 63, since 0 would shift right by the full 64 bits, which is undefined.
std::uint64_t rotl(std::uint64_t v, int s) {
    return (v << s) | (v >> (64 - s));
}
} // namespace

std::optional<router::item_cache::TemplateRef> template_reference(const Mesh& mesh) {
    if (mesh.positions.empty() || mesh.instance) return std::nullopt;
    // The three lengths seed the hash, so equal words split differently between the arrays start
    // from different values: 6 positions with 3 normals does not seed like 3 with 6. Arithmetic
    // wraps modulo 2^64.
    std::uint64_t a =
        (static_cast<std::uint64_t>(mesh.positions.size()) * K + mesh.normals.size()) * K +
        mesh.indices.size();
    std::uint64_t b = a + 0xA184184972E8A281ull;
    a *= K;
    b *= K;
    auto mix = [&](std::uint32_t w) {
        a = (a + w) * K;
        b = (b + w) * K;
    };
    // Floats enter by bit pattern, so 0.0 and -0.0 give different references although they compare
    // equal.
    for (float v : mesh.positions) mix(std::bit_cast<std::uint32_t>(v));
    for (float v : mesh.normals) mix(std::bit_cast<std::uint32_t>(v));
    for (std::uint32_t v : mesh.indices) mix(v);
    // The forced top bit keeps this word nonzero for every mesh.
    a = rotl(a, 26) | (1ull << 63);
    b = rotl(b, 26);
    return router::item_cache::TemplateRef{b, a};
}

// The key holds the exact bits of the offset, with no tolerance: offsets that differ in the last
// bit get separate keys.
CacheControl::CacheControl(const item::Offset& offset, bool member_face)
    : state_(Lookup{}), offset_(offset),
      member_face_(member_face), key_{std::bit_cast<std::uint64_t>(offset[0]),
                                      std::bit_cast<std::uint64_t>(offset[1]),
                                      std::bit_cast<std::uint64_t>(offset[2])} {}

// An empty stage means finished. Taken has no stage and reports Outstanding, because a publication
// is awaiting its accept or the result has already left.
item::Stage CacheControl::stage() const {
    if (std::holds_alternative<Lookup>(state_)) return std::uint8_t{0};
    if (const auto* s = std::get_if<ItemState>(&state_)) return s->item.stage();
    if (std::holds_alternative<Publish>(state_)) return std::uint8_t{2};
    if (std::holds_alternative<Done>(state_)) return std::optional<std::uint8_t>{};
    return std::unexpected(ProgramError::Outstanding);
}

std::expected<CacheReply, ProgramError> CacheControl::execute(const core::DecodedEntity& item,
                                                              router::GeometryRouter& router,
                                                              core::EntityDecoder& decoder) {
    if (std::holds_alternative<Lookup>(state_))
        return CacheReply{
            Admitted{router::item_cache::admit_item_cache(router, item, decoder, key_)}};
    if (auto* s = std::get_if<ItemState>(&state_)) {
        auto reply = s->item.execute(item, router, decoder);
        if (!reply) return std::unexpected(reply.error());
        return CacheReply{std::move(*reply)};
    }
    // Publishing hands the mesh over to the reply, so miss and kept move to members before the
    // assignment to Taken destroys the Publish that s points to. A second execute before accept
    // then gets Outstanding.
    if (auto* s = std::get_if<Publish>(&state_)) {
        Mesh mesh = std::move(s->mesh);
        miss_ = s->miss;
        kept_ = std::move(s->kept);
        state_ = Taken{};
        // Must be computed before the mesh is moved into the reply.
        auto reference = template_reference(mesh);
        return CacheReply{Published{std::move(mesh), reference}};
    }
    if (std::holds_alternative<Done>(state_)) return std::unexpected(ProgramError::StaleRequest);
    return std::unexpected(ProgramError::Outstanding);
}

void CacheControl::accept(const core::DecodedEntity& item, CacheReply&& reply,
                          router::GeometryRouter& router) {
    if (std::holds_alternative<Lookup>(state_)) {
        auto* admitted = std::get_if<Admitted>(&reply);
        // A reply of the wrong kind is dropped and the state stays as it was; the other states do
        // likewise.
        if (admitted == nullptr) return;
        auto& admission = admitted->admission;
        if (auto* hit = std::get_if<router::item_cache::Hit>(&admission))
            state_ = Done{std::move(hit->mesh)};
        else if (auto* error = std::get_if<Error>(&admission))
            state_ = Done{std::unexpected(std::move(*error))};
        else
            state_ = ItemState{ItemControl(item::SourceKind::Auto, offset_, member_face_),
                               std::get<router::item_cache::MissRecord>(admission)};
        return;
    }
    if (auto* s = std::get_if<ItemState>(&state_)) {
        auto* step = std::get_if<ItemReply>(&reply);
        if (step == nullptr) return;
        s->item.accept(std::move(*step), router);
        if (!s->item.done()) return;
        // The dereference relies on the done check just above.
        Result<Mesh> result = *s->item.take_result();
        if (!result) {
            state_ = Done{std::move(result)};
            return;
        }
        std::shared_ptr<const Mesh> kept;
        Result<Mesh> local =
            router::item_cache::accept_local_item_cache(router, std::move(*result), &kept);
        if (!local) {
            state_ = Done{std::move(local)};
            return;
        }
        // The new Publish is built completely before the assignment destroys the ItemState, so
        // s->miss is still readable here.
        state_ = Publish{std::move(*local), s->miss, std::move(kept)};
        return;
    }
    if (std::holds_alternative<Taken>(state_)) {
        auto* published = std::get_if<Published>(&reply);
        if (published == nullptr) return;
        state_ = Done{router::item_cache::publish_item_cache(
            router, item, miss_, std::move(published->mesh), published->reference, kept_)};
        // Ends this control's share of the kept mesh once publication has returned.
        kept_.reset();
    }
}

// Yields the result once; later calls find Taken and return nothing.
std::optional<Result<Mesh>> CacheControl::take_result() {
    auto* done = std::get_if<Done>(&state_);
    if (done == nullptr) return std::nullopt;
    Result<Mesh> out = std::move(done->result);
    state_ = Taken{};
    return out;
}

} // namespace tessik::geometry::program::cache
