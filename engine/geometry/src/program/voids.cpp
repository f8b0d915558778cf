/*
 * Meshes a host product, prepares its openings, then cuts and cleans the host part by part. The
 * phases run from walking the host through preparing openings and cutting to finished, and a host
 * with nothing to cut skips the middle two. `execute` performs a step and packs what it made into
 * a reply; `accept` applies the reply and moves the phase on; `drive` repeats the two until the
 * end. A cut frame may be chosen while the host is walked. Steps then run with it active on the
 * router, and `place` takes the finished meshes back to world coordinates.
 */
#include "program/voids.hpp"

#include <utility>
#include <variant>

#include "exact_topology.hpp"
#include "program/execute.hpp"
#include "program/recycled.hpp"
#include "program/voids/host.hpp"
#include "tessik/geometry/math/matrix.hpp"
#include "tessik/geometry/mesh_weld.hpp"
#include "tessik/geometry/resource/resource.hpp"
#include "tessik/geometry/router/router.hpp"
#include "tessik/geometry/router/transforms.hpp"

namespace tessik::geometry::program::voids {

namespace {

// What one cut hands to `accept_cut`. The effects and events travel in `outcome` and reach the
// router only when that is published.
struct CutStep {
    execute::NumericalOutcome outcome;
    // Set only when a frame is chosen and the part has vertices; its presence tells `accept_cut`
    // to correct the host's recorded box.
    std::optional<router::diagnostics::HostBbox> part_box;
    // The host part's world placement when it was cut in world coordinates: the cut keeps the
    // part's frame, but a strategy that builds a new mesh does not carry the matrix over.
    std::optional<math::RowMajorMatrix4> placement;
};

struct CleanedStep {
    Mesh mesh;
};

// Results go back to the place their part came from. Meshes before `cursor` are done, and the one
// at `cursor` is an empty placeholder while its part is being worked on.
struct MeshParts {
    std::vector<Mesh> meshes;
    std::size_t cursor = 0;
};
// Parts are moved out of `input` and their results added to `output` under the same geometry id,
// so `next` already points past the part being worked on.
struct SubParts {
    std::vector<SubMesh> input;
    std::size_t next = 0;
    SubMeshCollection output;
};
using Parts = std::variant<MeshParts, SubParts>;

// Each part goes from Empty to ToCut, back to Empty while the cut's reply is awaited, then to
// ToFinish and to Empty again during cleaning. An Empty slot is what refuses a second step before
// the reply arrives.
enum class Slot : std::uint8_t { Empty, ToCut, ToFinish };

struct Walking {
    std::unique_ptr<ProductControl> control;
};
// The host's openings being prepared: the control, the host's output waiting to be cut, and the
// request the next step performs.
struct Openings {
    std::unique_ptr<OpeningControl> control;
    product::ProductOutput host;
    std::optional<OpeningPoll> pending;
    // A step took the pending request; its reply is awaited.
    bool in_flight = false;
};
struct Cutting {
    std::unique_ptr<VoidContext> context;
    Parts parts;
    Slot slot = Slot::Empty;
    Mesh part;
    // Still needed when the slot is Empty: `keep_cut` reads it after the cleaning step has emptied
    // the slot.
    std::uint32_t geometry_id = 0;
};
struct Finished {
    std::optional<Result<product::ProductOutput>> result;
};
using Phase = std::variant<Walking, Openings, Cutting, Finished>;

} // namespace

// Kept behind a pointer so that the step types stay private to this source and moving a reply
// moves only the pointer.
struct VoidReply::Body {
    std::variant<ProductReply, OpeningReply, CutStep, CleanedStep> value;

    static void* operator new(std::size_t size) { return recycled::take<Body>(size); }
    static void operator delete(void* block, std::size_t size) {
        recycled::give<Body>(block, size);
    }
};

VoidReply::VoidReply() = default;
VoidReply::VoidReply(Body body) : body(std::make_unique<Body>(std::move(body))) {}
VoidReply::VoidReply(VoidReply&&) noexcept = default;
VoidReply& VoidReply::operator=(VoidReply&&) noexcept = default;
VoidReply::~VoidReply() = default;

std::uint8_t VoidReply::sub_tag() const {
    // A default-constructed or moved-from reply has no body. It is tagged as an opening reply, yet
    // `accept` ignores it.
    if (!body) return OPENING_REPLY_TAG;
    if (const auto* product = std::get_if<ProductReply>(&body->value))
        return static_cast<std::uint8_t>(product->index());
    if (std::holds_alternative<CutStep>(body->value)) return CUT_REPLY_TAG;
    if (std::holds_alternative<CleanedStep>(body->value)) return CLEANED_REPLY_TAG;
    return OPENING_REPLY_TAG;
}

// Every step of a host cut in a frame runs with the frame active on the router.
class FrameScope {
public:
    FrameScope(const router::transforms::cut_frame::CutFrame& frame,
               router::GeometryRouter& router) {
        // Without a chosen frame nothing is emplaced and the router is left as it is. Holding the
        // scope as a member ends it on every way out of the caller's block.
        if (frame.chosen()) scope_.emplace(router, frame.frame_placement);
    }

private:
    std::optional<router::GeometryRouter::CutFrameScope> scope_;
};

struct VoidControl::State {
    static void* operator new(std::size_t size) { return recycled::take<State>(size); }
    static void operator delete(void* block, std::size_t size) {
        recycled::give<State>(block, size);
    }

    const core::DecodedEntity* product = nullptr;
    std::vector<std::uint32_t> opening_ids;
    bool styled = false;
    router::transforms::cut_frame::CutFrame frame;
    Phase phase;

    // Builds the first walk and also the repeat in world coordinates, so both use the same
    // settings. It reads `styled` and `opening_ids`, which must be set before. Styled hosts get
    // output mode 0, others 2.
    ProductControl walker() const {
        return ProductControl(*product,
                              product::sliver_mode_for_host(styled || !opening_ids.empty()),
                              nullptr, styled ? 0 : 2);
    }

    void finish(Result<product::ProductOutput> result) { phase = Finished{std::move(result)}; }

    // Decided once, before the host's first step and only for a host that has openings.
    void choose_frame(router::GeometryRouter& router, core::EntityDecoder& decoder) {
        // Reached before every walking step, so keeping to the first decision is up to `choose`. A
        // host without openings never gets a frame.
        if (std::holds_alternative<Walking>(phase) && !opening_ids.empty())
            frame.choose(*product, true, router, decoder);
    }

    bool outgrown(const product::ProductOutput& output) {
        if (!frame.chosen()) return false;
        if (const auto* meshes = std::get_if<std::vector<Mesh>>(&output))
            return frame.outgrown_by(*meshes);
        const auto& sub = std::get<SubMeshCollection>(output);
        // The meshes sit inside sub-meshes and are not contiguous, so each is passed as a span of
        // one. The first that outgrows the frame settles the answer.
        for (const SubMesh& s : sub.sub_meshes)
            if (frame.outgrown_by(std::span<const Mesh>(&s.mesh, 1))) return true;
        return false;
    }

    void hosts_walked() {
        auto& walking = std::get<Walking>(phase);
        if (!walking.control->done()) return;
        auto result = walking.control->take_result();
        // A control that says it is done but has no result to give breaks the protocol, and that
        // becomes the host's error.
        if (!result) return finish(std::unexpected(into_error(ProgramError::Outstanding)));
        // A failed result skips the frame test and goes on as it is. Nothing here resets the
        // frame, so the second walk depends on what `outgrown_by` did to it.
        if (*result && outgrown(**result)) {
            // The host reaches too far from its site for the frame to help: mesh it again in
            // world coordinates.
            phase = Walking{std::make_unique<ProductControl>(walker())};
            return;
        }
        hosts_complete(std::move(*result));
    }

    // The common way out of the host's meshing, for a walked host and for one given to
    // `with_host`. Errors, an empty collection and a host without openings finish here; anything
    // else starts the openings.
    void hosts_complete(Result<product::ProductOutput> result) {
        if (!result) return finish(std::move(result));
        // With no sub-mesh to cut, preparing the openings would be wasted work.
        if (auto* sub = std::get_if<SubMeshCollection>(&*result); sub && sub->sub_meshes.empty())
            return finish(SubMeshCollection{});
        if (opening_ids.empty()) return finish(std::move(result));
        Openings openings;
        openings.control = std::make_unique<OpeningControl>(*product, opening_ids);
        // The host waits here uncut until the context is ready. The phase must be set before
        // `poll_openings`, which reads it.
        openings.host = std::move(*result);
        phase = std::move(openings);
        poll_openings();
    }

    // Between two opening steps the account decides whether the work goes on; then the control
    // names the next step, or gives its result.
    void poll_openings() {
        if (auto stop = resource::check_current())
            return finish(std::unexpected(Error(std::move(*stop))));
        auto& openings = std::get<Openings>(phase);
        OpeningPoll next = openings.control->poll();
        if (next.is_request()) {
            // The request is only stored: `stage` reports its kind and the next `execute` performs
            // it.
            openings.pending = std::move(next);
            return;
        }
        context_ready(std::get<Result<OpeningOutput>>(std::move(next.value)));
    }

    void context_ready(Result<OpeningOutput> result) {
        if (result) {
            // The account is asked again because `poll` may have worked since the last check. A
            // failed result keeps its own error and is not checked.
            if (auto stop = resource::check_current())
                return finish(std::unexpected(Error(std::move(*stop))));
        }
        if (!result) return finish(std::unexpected(std::move(result.error())));
        // The opening control's output type has several forms; any but a host's context is a
        // protocol error.
        auto* host = std::get_if<output::HostResult>(&result->value);
        if (host == nullptr)
            return finish(std::unexpected(opening_protocol_error("host openings output")));
        start_cutting(std::move(host->context));
    }

    // One opening step: the pending request performed against the router and the decoder.
    std::expected<VoidReply, ProgramError> opening_step(router::GeometryRouter& router,
                                                        core::EntityDecoder& decoder) {
        auto& openings = std::get<Openings>(phase);
        // Also refuses a repeated call: once a request has been taken, nothing is pending until
        // its reply has been accepted.
        if (!openings.pending || !openings.pending->is_request())
            return std::unexpected(ProgramError::StaleRequest);
        // Moved into a local and cleared, so the same request cannot be performed twice.
        OpeningPoll request = std::exchange(openings.pending, std::nullopt).value();
        openings.in_flight = true;
        OpeningControl& control = *openings.control;
        return VoidReply(VoidReply::Body{
            answer_request(std::move(request), control, router, decoder, [&](std::uint8_t kind) {
                return control.source(kind, router, decoder);
            })});
    }

    void accept_opening(router::GeometryRouter& router, OpeningReply&& reply) {
        auto& openings = std::get<Openings>(phase);
        // Cleared before polling, because `poll_openings` may replace the phase and leave
        // `openings` dangling.
        openings.in_flight = false;
        openings.control->resume(std::move(reply), router);
        poll_openings();
    }

    void start_cutting(VoidContext&& context) {
        auto& openings = std::get<Openings>(phase);
        Cutting cutting;
        cutting.context = std::make_unique<VoidContext>(std::move(context));
        if (auto* meshes = std::get_if<std::vector<Mesh>>(&openings.host))
            cutting.parts = MeshParts{std::move(*meshes), 0};
        else
            cutting.parts =
                SubParts{std::move(std::get<SubMeshCollection>(openings.host).sub_meshes), 0, {}};
        // This assignment destroys the opening phase that `openings` refers to, so the host's
        // parts have to be moved out before it.
        phase = std::move(cutting);
        advance();
    }

    // Loads the next part into the slot, or finishes when none is left. Two meshes thus give cut,
    // clean, cut, clean, and then a result with both in their original order.
    void advance() {
        auto& cutting = std::get<Cutting>(phase);
        if (auto* meshes = std::get_if<MeshParts>(&cutting.parts)) {
            if (meshes->cursor < meshes->meshes.size()) {
                // The cursor stays where it is until `keep_cut` has put the result back into this
                // place.
                cutting.part = std::exchange(meshes->meshes[meshes->cursor], Mesh{});
                cutting.geometry_id = 0;
                cutting.slot = Slot::ToCut;
                return;
            }
            return finish(product::ProductOutput{std::move(meshes->meshes)});
        }
        auto& sub = std::get<SubParts>(cutting.parts);
        if (sub.next < sub.input.size()) {
            // A cut part's texture coordinates no longer match its vertices.
            SubMesh& next = sub.input[sub.next++];
            cutting.part = std::move(next.mesh);
            cutting.geometry_id = next.geometry_id;
            cutting.slot = Slot::ToCut;
            return;
        }
        return finish(product::ProductOutput{std::move(sub.output)});
    }

    void keep_cut(Mesh&& mesh) {
        auto& cutting = std::get<Cutting>(phase);
        cutting.slot = Slot::Empty;
        if (auto* meshes = std::get_if<MeshParts>(&cutting.parts)) {
            meshes->meshes[meshes->cursor++] = std::move(mesh);
        } else {
            std::get<SubParts>(cutting.parts).output.add(cutting.geometry_id, std::move(mesh));
        }
        // Must come last: after the final part it replaces the phase, and `cutting` is gone.
        advance();
    }

    CutStep cut(router::GeometryRouter& router) {
        auto& cutting = std::get<Cutting>(phase);
        // Emptied before the work starts, so another `execute` is refused until this cut's reply
        // has been accepted.
        cutting.slot = Slot::Empty;
        Mesh part = std::move(cutting.part);
        CutStep step;
        if (frame.chosen() && !part.positions.empty()) {
            // The part lies in the frame already: its box there is the host's box in the frame.
            const auto b =
                router::transforms::cut_frame::bounds_in(part, placement::Matrix::identity());
            router::diagnostics::HostBbox box;
            for (std::size_t k = 0; k < 3; ++k) {
                // The bounds hold the three minima first and then the three maxima, so axis 1
                // takes b[1] and b[4].
                box.min[k] = static_cast<float>(b[k]);
                box.max[k] = static_cast<float>(b[3 + k]);
            }
            step.part_box = box;
        }
        // Read from the local part before it is moved into the cut below.
        if (!frame.chosen()) step.placement = part.placement;
        // The cut takes only the tessellation quality from the router. Its effects collect in this
        // execution, so the router is not changed until `accept_cut` publishes them.
        execute::Execution execution(static_cast<std::uint8_t>(router.tessellation_quality()));
        auto [mesh, events] = router::voids::cut_host_in_transaction(execution, std::move(part),
                                                                     *cutting.context, product->id);
        step.outcome =
            execute::NumericalOutcome{std::move(mesh), execution.take_effects(), std::move(events)};
        return step;
    }

    void accept_cut(router::GeometryRouter& router, CutStep&& step) {
        std::optional<std::optional<router::diagnostics::HostBbox>> before;
        // Has to be read before publishing, which may record a new box; comparing the two tells
        // whether this cut did so.
        if (step.part_box) before = router.host_opening_box(product->id);
        // A refused publication ends the whole host with that error; the remaining parts are not
        // cut.
        auto published = std::move(step.outcome).publish(router);
        if (!published) return finish(std::unexpected(std::move(published.error())));
        // Only a missing placement is filled in; one that the cut carried over stays.
        if (step.placement && !published->placement) published->placement = step.placement;
        if (step.part_box) {
            // If there was no box before and there is one now, or the two differ, this cut
            // recorded it and the part's own box takes its place. An unchanged box is left alone.
            const auto after = router.host_opening_box(product->id);
            // The strategies box the host where they cut it; in a frame that is the frame's
            // coordinates of the part.
            if (after && *after && (!before || !*before || **before != **after))
                router.replace_host_opening_box(product->id, *step.part_box);
        }
        auto& cutting = std::get<Cutting>(phase);
        cutting.part = std::move(*published);
        // The published mesh now waits for its cleaning step, which runs even if there turns out
        // to be nothing to clean.
        cutting.slot = Slot::ToFinish;
    }

    CleanedStep clean() {
        auto& cutting = std::get<Cutting>(phase);
        cutting.slot = Slot::Empty;
        Mesh mesh = std::move(cutting.part);
        // A cut that left slivers behind is cleaned, but a closed result is never opened by it.
        if (mesh.needs_degenerate_cleanup() && !exact_topology::strict_closed_mesh(mesh))
            mesh.drop_thin_triangles_inner(1, Mesh::THIN_TRIANGLE_TOLERANCE);
        // Only styled output keeps the instance record. For other cut meshes `place` therefore
        // finds none to update.
        if (!styled) mesh.instance.reset();
        return CleanedStep{std::move(mesh)};
    }

    // Once finished with an output cut in a frame: every mesh goes back to world coordinates.
    // Runs outside the frame's scope, so the placing takes the file's relative-to-centre offset.
    void place(router::GeometryRouter& router) {
        // Does nothing unless a successful result is still stored and a frame is chosen, so it can
        // be called after every reply.
        auto* finished = std::get_if<Finished>(&phase);
        if (finished == nullptr || !finished->result || !*finished->result || !frame.chosen())
            return;
        const router::transforms::cut_frame::CutFrame chosen = frame;
        // The frame is dropped before the meshes are placed, working from a copy. A later call,
        // such as the one at the end of `drive`, then cannot move them a second time.
        frame.state = router::transforms::cut_frame::CutFrame::State::None;
        const auto bake = [&](Mesh& mesh) {
            // Welded first, while the vertices are still in the frame's coordinates; only then
            // does the baking move the mesh out.
            mesh_weld::weld(mesh, std::nullopt);
            mesh.welded = true;
            if (mesh.instance) mesh.instance->placement = math::to_row_major(chosen.root);
            router.bake_root_frame_cut(mesh, chosen);
        };
        auto& output = **finished->result;
        if (auto* meshes = std::get_if<std::vector<Mesh>>(&output)) {
            for (Mesh& mesh : *meshes) bake(mesh);
            return;
        }
        for (SubMesh& sub : std::get<SubMeshCollection>(output).sub_meshes) {
            // Welding can change the vertex list, so the texture coordinates go through it and
            // come back matching the new one.
            sub.texture_coords = mesh_weld::weld(sub.mesh, std::move(sub.texture_coords));
            sub.mesh.welded = true;
            if (sub.mesh.instance) sub.mesh.instance->placement = math::to_row_major(chosen.root);
            router.bake_root_frame_cut(sub.mesh, chosen);
        }
    }
};

VoidControl::VoidControl(const core::DecodedEntity& product, std::vector<std::uint32_t> opening_ids,
                         bool styled)
    : s_(std::make_unique<State>()) {
    s_->product = &product;
    s_->opening_ids = std::move(opening_ids);
    s_->styled = styled;
    // Comes last because `walker` reads the product, the openings and the styled flag set above.
    // The entity is borrowed and must outlive the control.
    s_->phase = Walking{std::make_unique<ProductControl>(s_->walker())};
}

VoidControl VoidControl::with_host(const core::DecodedEntity& product,
                                   std::vector<std::uint32_t> opening_ids, bool styled,
                                   product::ProductOutput host) {
    // The constructor sets up a walk that is never run: handing over the host replaces it. The
    // control may be finished on return, for instance when there are no openings.
    VoidControl control(product, std::move(opening_ids), styled);
    // The frame is decided only while the host is walked, so a host meshed elsewhere is cut
    // where it lies and never placed through a frame.
    control.s_->hosts_complete(std::move(host));
    return control;
}

// Moving passes on the state pointer, and a moved-from control may only be assigned to or
// destroyed.
VoidControl::VoidControl(VoidControl&&) noexcept = default;
VoidControl& VoidControl::operator=(VoidControl&&) noexcept = default;
VoidControl::~VoidControl() = default;

item::Stage VoidControl::stage() const {
    return std::visit(
        [&](const auto& phase) -> item::Stage {
            using P = std::decay_t<decltype(phase)>;
            if constexpr (std::is_same_v<P, Walking>) {
                return phase.control->stage();
            } else if constexpr (std::is_same_v<P, Openings>) {
                // The request was taken and its reply has not been accepted yet, so no next step
                // can be named.
                if (!phase.pending) return std::unexpected(ProgramError::Outstanding);
                // A ready request is a pure computation; a source or child request reads the
                // model.
                const bool ready = std::holds_alternative<poll::Ready>(phase.pending->value);
                return std::optional<std::uint8_t>(ready ? COMPUTE_STEP : MODEL_STEP);
            } else if constexpr (std::is_same_v<P, Cutting>) {
                if (phase.slot == Slot::Empty) return std::unexpected(ProgramError::Outstanding);
                return std::optional<std::uint8_t>(COMPUTE_STEP);
            } else {
                return std::optional<std::uint8_t>{};
            }
        },
        s_->phase);
}

std::expected<VoidReply, ProgramError> VoidControl::execute(router::GeometryRouter& router,
                                                            core::EntityDecoder& decoder) {
    State& s = *s_;
    // The choice has to precede the scope on the next line, which looks at the frame just once,
    // when it is built.
    s.choose_frame(router, decoder);
    const FrameScope scope(s.frame, router);
    if (auto* walking = std::get_if<Walking>(&s.phase)) {
        auto reply = walking->control->execute(router, decoder);
        if (!reply) return std::unexpected(reply.error());
        return VoidReply(VoidReply::Body{std::move(*reply)});
    }
    if (std::holds_alternative<Openings>(s.phase)) return s.opening_step(router, decoder);
    if (auto* cutting = std::get_if<Cutting>(&s.phase)) {
        if (cutting->slot == Slot::ToCut) return VoidReply(VoidReply::Body{s.cut(router)});
        if (cutting->slot == Slot::ToFinish) return VoidReply(VoidReply::Body{s.clean()});
    }
    // Reached when finished, or when the slot is Empty because a cut or cleaning reply is still
    // awaited.
    return std::unexpected(ProgramError::StaleRequest);
}

void VoidControl::accept(VoidReply&& reply, router::GeometryRouter& router) {
    State& s = *s_;
    if (!reply.body) return;
    {
        // The enclosing braces end this scope before `place` is called.
        const FrameScope scope(s.frame, router);
        std::visit(
            [&](auto&& value) {
                using V = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<V, ProductReply>) {
                    auto* walking = std::get_if<Walking>(&s.phase);
                    // A reply that does not fit the phase finishes the control with a protocol
                    // error, discarding the work so far. The other kinds of reply are treated
                    // alike.
                    if (walking == nullptr)
                        return s.finish(std::unexpected(opening_protocol_error("host reply")));
                    walking->control->accept(std::move(value), router);
                    s.hosts_walked();
                } else if constexpr (std::is_same_v<V, CutStep>) {
                    if (!std::holds_alternative<Cutting>(s.phase))
                        return s.finish(std::unexpected(opening_protocol_error("cut reply")));
                    s.accept_cut(router, std::move(value));
                } else if constexpr (std::is_same_v<V, CleanedStep>) {
                    if (!std::holds_alternative<Cutting>(s.phase))
                        return s.finish(std::unexpected(opening_protocol_error("cleaned reply")));
                    s.keep_cut(std::move(value.mesh));
                } else {
                    auto* openings = std::get_if<Openings>(&s.phase);
                    // The phase alone is not enough: an opening reply counts only while a request
                    // is in flight, so a repeated one is an error as well.
                    if (openings == nullptr || !openings->in_flight)
                        return s.finish(
                            std::unexpected(opening_protocol_error("host openings reply")));
                    s.accept_opening(router, std::move(value));
                }
            },
            std::move(reply.body->value));
    }
    s.place(router);
}

std::expected<void, ProgramError> VoidControl::drive(router::GeometryRouter& router,
                                                     core::EntityDecoder& decoder) {
    State& s = *s_;
    while (!std::holds_alternative<Finished>(s.phase)) {
        // The walk runs in one go through the product control instead of step by step. Later
        // phases use the same `execute` and `accept` as a stepping caller.
        if (auto* walking = std::get_if<Walking>(&s.phase)) {
            s.choose_frame(router, decoder);
            {
                const FrameScope scope(s.frame, router);
                if (auto ran = walking->control->run(router, decoder); !ran)
                    return std::unexpected(ran.error());
                s.hosts_walked();
            }
            // Back to the loop's test, since the phase may now be openings, finished, or a second
            // walk after the host outgrew its frame.
            continue;
        }
        auto reply = execute(router, decoder);
        if (!reply) return std::unexpected(reply.error());
        accept(std::move(*reply), router);
    }
    // Covers a walk that finished the control by itself, where no `accept` ran to place the
    // output.
    s.place(router);
    return {};
}

bool VoidControl::done() const {
    return std::holds_alternative<Finished>(s_->phase);
}

std::optional<Result<product::ProductOutput>> VoidControl::take_result() {
    auto* finished = std::get_if<Finished>(&s_->phase);
    // Empty both before the end and after the result has been taken, so callers use `done` to tell
    // the two apart.
    if (finished == nullptr || !finished->result) return std::nullopt;
    return std::exchange(finished->result, std::nullopt);
}

Result<product::ProductOutput> VoidControl::run(router::GeometryRouter& router,
                                                core::EntityDecoder& decoder) {
    // Protocol errors become geometry errors here, so the caller gets them and the host's own
    // failures through one result.
    if (auto ran = drive(router, decoder); !ran) return std::unexpected(into_error(ran.error()));
    auto result = take_result();
    if (!result) return std::unexpected(into_error(ProgramError::Outstanding));
    return std::move(*result);
}

} // namespace tessik::geometry::program::voids
