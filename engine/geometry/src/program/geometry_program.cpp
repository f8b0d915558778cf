/*
 * Runs a root control one step at a time through a strict cycle: `request` names the next step,
 * `execute` runs it, `accept` hands the checked reply back to the control. The state goes from
 * None to Requested to Executed and returns to None only through a successful `accept`. Owner
 * bindings, the request's id and sequence, and the expected payload tag tie the three calls
 * together. `run` repeats the cycle or lets some roots drive themselves, and the finishing methods
 * then move the result out and narrow it to the type the caller wants.
 */
#include "program/geometry_program.hpp"

#include "tessik/geometry/router/router.hpp"

namespace tessik::geometry::program {

namespace {
// Reported both when a step is still outstanding and when the control has no result yet.
constexpr std::string_view UNFINISHED = "geometry program finished before completion";

// A control's reply wrapped in the variant of its root kind.
template <std::size_t Kind, class Out>
std::expected<ReplyValue, ProgramError> as_reply(std::expected<Out, ProgramError>&& out) {
    if (!out) return std::unexpected(out.error());
    // The slot is chosen by index, so `Kind` must be the position in `ReplyValue`, not the
    // position in `Root`.
    return ReplyValue{std::in_place_index<Kind>, std::move(*out)};
}
} // namespace

// Summarises a reply so that `accept` can compare it with what `execute` produced without
// comparing the contents. The cast needs `RootKind` to be numbered in the order of `ReplyValue`.
// An item reply matches none of the branches and keeps the default sub-tag.
Payload reply_tag(const ReplyValue& reply) {
    Payload p;
    p.kind = static_cast<RootKind>(reply.index());
    if (const auto* cache = std::get_if<CacheReply>(&reply))
        p.sub_tag = static_cast<std::uint8_t>(cache->index());
    else if (const auto* product = std::get_if<ProductReply>(&reply))
        p.sub_tag = static_cast<std::uint8_t>(product->index());
    else if (const auto* voids = std::get_if<VoidReply>(&reply))
        p.sub_tag = voids->sub_tag();
    else if (const auto* mapped = std::get_if<MappingReply>(&reply))
        p.sub_tag = mapped->tag();
    else if (const auto* layered = std::get_if<LayerReply>(&reply))
        p.sub_tag = static_cast<std::uint8_t>(layered->index());
    else if (const auto* styled = std::get_if<StyledReply>(&reply))
        p.styled_tag = styled::styled_tag(*styled);
    return p;
}

// The id goes into the requests of this program, so a request made by a program with another id
// does not match the outstanding one.
GeometryProgram::GeometryProgram(Root root) : root_(std::move(root)), id_(next_program_id()) {}

GeometryProgram GeometryProgram::item(core::DecodedEntity item, ItemControl control) {
    return GeometryProgram(Root{ItemRoot{std::move(item), std::move(control)}});
}

GeometryProgram GeometryProgram::cache(core::DecodedEntity item, CacheControl control) {
    return GeometryProgram(Root{CacheRoot{std::move(item), std::move(control)}});
}

// The control lives on the heap, so moving the program moves a pointer and leaves the control at
// its address.
GeometryProgram GeometryProgram::product(ProductControl control) {
    return GeometryProgram(Root{ProductRoot{std::make_unique<ProductControl>(std::move(control))}});
}

GeometryProgram GeometryProgram::styled(StyledControl control) {
    return GeometryProgram(Root{StyledRoot{std::make_unique<StyledControl>(std::move(control))}});
}

GeometryProgram GeometryProgram::voids(voids::VoidControl control) {
    return GeometryProgram(
        Root{VoidRoot{std::make_unique<voids::VoidControl>(std::move(control))}});
}

GeometryProgram GeometryProgram::mapping(MappingControl control) {
    return GeometryProgram(Root{MappingRoot{std::make_unique<MappingControl>(std::move(control))}});
}

GeometryProgram GeometryProgram::layer(LayerControl control) {
    return GeometryProgram(Root{LayerRoot{std::make_unique<LayerControl>(std::move(control))}});
}

GeometryProgram
GeometryProgram::type_map_for_product(const core::DecodedEntity& type_entity,
                                      const processors::texture::TextureIndex* textures,
                                      const core::DecodedEntity& product) {
    return mapping(MappingControl::type_map(type_entity, product, textures));
}

// Translates the position in `Root` into a kind, because the two orders differ: a styled root has
// index 3 here while its replies have index 6 in `ReplyValue`, and a mapping root has index 5
// against 2. The default covers the product root at index 2. A change to the order of `Root` must
// be repeated here.
RootKind GeometryProgram::root_kind() const {
    switch (root_.index()) {
    case 0:
        return RootKind::Item;
    case 1:
        return RootKind::Cache;
    case 3:
        return RootKind::Styled;
    case 4:
        return RootKind::Void;
    case 5:
        return RootKind::Mapping;
    case 6:
        return RootKind::Layer;
    default:
        return RootKind::Product;
    }
}

// Asks the control for its next step without changing the program. The answer is an error, an
// empty optional when no step is left, or the step itself.
item::Stage GeometryProgram::stage() const {
    return std::visit(
        [](const auto& r) -> item::Stage {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, ProductRoot> || std::is_same_v<R, StyledRoot> ||
                          std::is_same_v<R, VoidRoot> || std::is_same_v<R, MappingRoot> ||
                          std::is_same_v<R, LayerRoot>)
                return r.control->stage();
            else
                return r.control.stage();
        },
        root_);
}

// Refuses a new request until the previous one is accepted. The counter rises only when there is a
// step, so a control with two steps gives sequences 1 and 2, and the third call returns an empty
// optional with the counter still at 2 and the state None.
RequestResult GeometryProgram::request() {
    if (state_ != Outstanding::None) return std::unexpected(ProgramError::Outstanding);
    auto staged = stage();
    if (!staged) return std::unexpected(staged.error());
    if (!*staged) return std::optional<ProgramRequest>{};
    ++counter_;
    outstanding_ = ProgramRequest{id_, counter_, **staged};
    state_ = Outstanding::Requested;
    return std::optional<ProgramRequest>(outstanding_);
}

// Runs the outstanding request at most once. The request must equal the stored one in full, so a
// copy kept from an earlier step is refused as stale.
std::expected<ExecutedReply, ProgramError> GeometryProgram::execute(const ProgramRequest& request,
                                                                    router::GeometryRouter& router,
                                                                    core::EntityDecoder& decoder) {
    if (state_ == Outstanding::Requested && request == outstanding_) {
        const core::ExecutionIdentity router_now = router.execution_owner().identity();
        const core::ExecutionIdentity decoder_now = decoder.execution_owner().identity();
        // The first execution finds no binding and takes whichever router and decoder it is given;
        // later ones must bring the same identities. A refusal here comes before the state
        // changes, so the request can still be executed with the right pair.
        if (router_binding_ && *router_binding_ != router_now)
            return std::unexpected(ProgramError::WrongOwner);
        if (decoder_binding_ && *decoder_binding_ != decoder_now)
            return std::unexpected(ProgramError::WrongOwner);
        router_binding_ = router_now;
        decoder_binding_ = decoder_now;
        // Set before the control runs, so a step that fails halfway cannot run twice. After such a
        // failure the state stays Executed: `request` answers Outstanding and the finishing
        // methods report the program as unfinished.
        state_ = Outstanding::Executed;
        const std::uint64_t decoder_id = decoder_now.id;
        // The template number is the reply's index, not the root's: a product root sits at index 2
        // of `Root` but wraps its reply as 3.
        std::expected<ReplyValue, ProgramError> reply = std::visit(
            [&](auto& r) -> std::expected<ReplyValue, ProgramError> {
                using R = std::decay_t<decltype(r)>;
                if constexpr (std::is_same_v<R, ProductRoot>)
                    return as_reply<3>(r.control->execute(router, decoder));
                else if constexpr (std::is_same_v<R, StyledRoot>)
                    return as_reply<6>(r.control->execute(router, decoder));
                else if constexpr (std::is_same_v<R, VoidRoot>)
                    return as_reply<4>(r.control->execute(router, decoder));
                else if constexpr (std::is_same_v<R, MappingRoot>)
                    return as_reply<2>(r.control->execute(router, decoder));
                else if constexpr (std::is_same_v<R, LayerRoot>)
                    return as_reply<5>(r.control->execute(router, decoder));
                else if constexpr (std::is_same_v<R, CacheRoot>)
                    return as_reply<1>(r.control.execute(r.item, router, decoder));
                else
                    return as_reply<0>(r.control.execute(r.item, router, decoder));
            },
            root_);
        if (!reply) return std::unexpected(reply.error());
        // Only the id is compared after the step, unlike the full comparison on entry. A step may
        // alter the rest of the decoder's identity, but must not leave another owner in its place.
        if (decoder.execution_owner().identity().id != decoder_id)
            return std::unexpected(ProgramError::WrongOwner);
        // Both identities are read again, so a change made by the step itself does not make
        // `accept` or the next `execute` refuse the same objects.
        router_binding_ = router.execution_owner().identity();
        decoder_binding_ = decoder.execution_owner().identity();
        // Kept until the reply is accepted, to detect one that was exchanged for a reply of
        // another shape.
        expected_ = reply_tag(*reply);
        return ExecutedReply{std::move(*reply), request};
    }
    if (state_ == Outstanding::Executed && request == outstanding_)
        return std::unexpected(ProgramError::AlreadyExecuted);
    return std::unexpected(ProgramError::StaleRequest);
}

// Makes its checks from the outside in: owner, state, request, payload. A refusal changes nothing
// in the program and gives the reply back, so the caller can try again, for instance with the
// right router.
std::expected<void, RejectedProgramReply> GeometryProgram::accept(ExecutedReply&& reply,
                                                                  router::GeometryRouter& router) {
    auto reject = [&](ProgramError error) {
        return std::unexpected(RejectedProgramReply{std::move(reply), error});
    };
    if (router_binding_ && *router_binding_ != router.execution_owner().identity())
        return reject(ProgramError::WrongOwner);
    if (state_ == Outstanding::None) return reject(ProgramError::StaleRequest);
    if (state_ == Outstanding::Requested) {
        const ProgramRequest& r = reply.request;
        // The reply names the outstanding request, but that request has not been run, which is a
        // different mistake from answering an old one.
        if (r.program_id == outstanding_.program_id && r.sequence == outstanding_.sequence &&
            r.step_kind == outstanding_.step_kind)
            return reject(ProgramError::NotExecuted);
        return reject(ProgramError::StaleRequest);
    }
    if (reply.request != outstanding_) return reject(ProgramError::StaleRequest);
    // For example, if the executed step gave a cache reply with sub-tag 1, a cache reply with
    // sub-tag 0 is refused. The expected tag is also empty after a failed step, so nothing can be
    // accepted then.
    if (!expected_ || reply_tag(reply.reply) != *expected_)
        return reject(ProgramError::WrongPayload);
    // The `std::get` calls below throw when the alternative is not the one asked for, so the kind
    // must match the root before they are reached.
    if (static_cast<RootKind>(reply.reply.index()) != root_kind())
        return reject(ProgramError::WrongPayload);
    std::visit(
        [&](auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, ProductRoot>)
                r.control->accept(std::get<ProductReply>(std::move(reply.reply)), router);
            else if constexpr (std::is_same_v<R, StyledRoot>)
                r.control->accept(std::get<StyledReply>(std::move(reply.reply)), router);
            else if constexpr (std::is_same_v<R, VoidRoot>)
                r.control->accept(std::get<VoidReply>(std::move(reply.reply)), router);
            else if constexpr (std::is_same_v<R, MappingRoot>)
                r.control->accept(std::get<MappingReply>(std::move(reply.reply)), router);
            else if constexpr (std::is_same_v<R, LayerRoot>)
                r.control->accept(std::get<LayerReply>(std::move(reply.reply)), router);
            else if constexpr (std::is_same_v<R, CacheRoot>)
                r.control.accept(r.item, std::get<CacheReply>(std::move(reply.reply)), router);
            else
                r.control.accept(std::get<ItemReply>(std::move(reply.reply)), router);
        },
        root_);
    // Cleared only after the control has taken the reply. Dropping the expected tag also matters:
    // if the next step fails, the tag of this one must not be left to match.
    state_ = Outstanding::None;
    expected_.reset();
    return {};
}

// Completes the control but does not take its result; a finishing method has to follow.
Result<void> GeometryProgram::run(router::GeometryRouter& router, core::EntityDecoder& decoder) {
    // Product, layer and styled roots drive their own children; the others go step by step.
    const bool drives_itself = std::holds_alternative<ProductRoot>(root_) ||
                               std::holds_alternative<StyledRoot>(root_) ||
                               std::holds_alternative<LayerRoot>(root_);
    // A self-driving root takes this path only if it was never stepped. Once a request has been
    // issued the counter is above 0, and the remaining steps go through the loop below.
    if (state_ == Outstanding::None && counter_ == 0 && drives_itself) {
        const std::uint64_t decoder_id = decoder.execution_owner().identity().id;
        auto ran = std::visit(
            [&](auto& r) -> std::expected<void, ProgramError> {
                using R = std::decay_t<decltype(r)>;
                if constexpr (std::is_same_v<R, ProductRoot> || std::is_same_v<R, StyledRoot> ||
                              std::is_same_v<R, LayerRoot>)
                    return r.control->run(router, decoder);
                else
                    return std::unexpected(ProgramError::UnsupportedRetained);
            },
            root_);
        if (!ran) return std::unexpected(into_error(ran.error()));
        // This path bypasses `execute`, so its check of the decoder's owner is repeated here.
        if (decoder.execution_owner().identity().id != decoder_id)
            return std::unexpected(into_error(ProgramError::WrongOwner));
        return {};
    }
    // A control with two steps passes twice through the cycle and leaves on the third request. If
    // the caller left a step outstanding, the first request fails with that error.
    for (;;) {
        auto req = request();
        if (!req) return std::unexpected(into_error(req.error()));
        if (!*req) return {};
        auto executed = execute(**req, router, decoder);
        if (!executed) return std::unexpected(into_error(executed.error()));
        auto accepted = accept(std::move(*executed), router);
        if (!accepted) return std::unexpected(into_error(accepted.error().error));
    }
}

// Two layers are unwrapped: an empty optional means the control has not finished, while an error
// inside it is the control's own failure and is passed on as it is. The result is moved out, so a
// program is finished once.
Result<GeometryProgram::Output> GeometryProgram::finish_output() && {
    if (state_ != Outstanding::None) return std::unexpected(Error::geometry(UNFINISHED));
    return std::visit(
        [](auto& r) -> Result<Output> {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, ProductRoot> || std::is_same_v<R, StyledRoot> ||
                          std::is_same_v<R, VoidRoot> || std::is_same_v<R, MappingRoot>) {
                auto result = r.control->take_result();
                if (!result) return std::unexpected(Error::geometry(UNFINISHED));
                if (!*result) return std::unexpected(std::move(result->error()));
                return Output{std::move(**result)};
            } else if constexpr (std::is_same_v<R, LayerRoot>) {
                auto outcome = r.control->take_outcome();
                if (!outcome) return std::unexpected(Error::geometry(UNFINISHED));
                if (!*outcome) return std::unexpected(std::move(outcome->error()));
                return Output{std::move(**outcome)};
            } else {
                auto result = r.control.take_result();
                if (!result) return std::unexpected(Error::geometry(UNFINISHED));
                if (!*result) return std::unexpected(std::move(result->error()));
                return Output{std::move(**result)};
            }
        },
        root_);
}

// Does not run the program, so the caller must have driven it to its end. It looks for a bare mesh
// among the outputs; a product or mapping output is a separate alternative and is refused.
Result<Mesh> GeometryProgram::finish() && {
    auto out = std::move(*this).finish_output();
    if (!out) return std::unexpected(std::move(out.error()));
    if (auto* mesh = std::get_if<Mesh>(&*out)) return std::move(*mesh);
    return std::unexpected(Error::geometry("this program does not complete as one mesh"));
}

// The parts lie two variants deep, first by the kind of output and then by its form. When the form
// differs, the error is returned and the output, already taken, is lost.
Result<std::vector<Mesh>> GeometryProgram::finish_parts() && {
    auto out = std::move(*this).finish_output();
    if (!out) return std::unexpected(std::move(out.error()));
    if (auto* product = std::get_if<ProductOutput>(&*out))
        if (auto* parts = std::get_if<std::vector<Mesh>>(product)) return std::move(*parts);
    if (auto* mapped = std::get_if<mapping::MappingOutput>(&*out))
        if (auto* parts = std::get_if<std::vector<Mesh>>(mapped)) return std::move(*parts);
    return std::unexpected(Error::geometry("this program does not complete as frame parts"));
}

// Unlike `finish`, this runs the program first, and an error from the run is returned before any
// result is taken.
Result<SubMeshCollection> GeometryProgram::drain_styled(router::GeometryRouter& router,
                                                        core::EntityDecoder& decoder) && {
    if (auto ran = run(router, decoder); !ran) return std::unexpected(std::move(ran.error()));
    auto out = std::move(*this).finish_output();
    if (!out) return std::unexpected(std::move(out.error()));
    if (auto* product = std::get_if<ProductOutput>(&*out))
        if (auto* sub = std::get_if<SubMeshCollection>(product)) return std::move(*sub);
    if (auto* mapped = std::get_if<mapping::MappingOutput>(&*out))
        if (auto* sub = std::get_if<SubMeshCollection>(mapped)) return std::move(*sub);
    return std::unexpected(Error::geometry("this program does not complete as sub-meshes"));
}

Result<router::TypeParts> GeometryProgram::drain_type_parts(router::GeometryRouter& router,
                                                            core::EntityDecoder& decoder) && {
    if (auto ran = run(router, decoder); !ran) return std::unexpected(std::move(ran.error()));
    auto out = std::move(*this).finish_output();
    if (!out) return std::unexpected(std::move(out.error()));
    // Only a mapping control in its type-map mode completes so.
    if (auto* mapped = std::get_if<mapping::MappingOutput>(&*out))
        if (auto* parts = std::get_if<router::TypeParts>(mapped)) return std::move(*parts);
    // Reached for other roots and for mapping outputs of another form, after the program has run
    // in full.
    return std::unexpected(Error::geometry("this program does not complete as type parts"));
}

} // namespace tessik::geometry::program
