/*
 * Turns one representation item into a mesh through a chain of steps. execute moves the stored
 * step out, leaving Taken, and puts the next step into a reply; accept installs that step and
 * collects its reports. A source step asks the processor for an owned plan and otherwise falls
 * back to framed, direct or boolean work, until a step ends in Done. Until the reply is accepted,
 * a further execute gets Outstanding. Reports reach the router when Done is accepted, and
 * take_result then moves the mesh out.
 */
#include "program/item.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "processors/capture.hpp"
#include "processors/structural_face.hpp"
#include "tessik/geometry/resource/resource.hpp"
#include "tessik/geometry/router/router.hpp"

namespace tessik::geometry::program::item {

namespace {

using router::processor::BooleanRecorder;

Done fail(std::string_view message) {
    return Done{std::unexpected(Error::geometry(message))};
}

Done unsupported(const core::DecodedEntity& item) {
    return Done{std::unexpected(
        Error::geometry(fmt::format("Unsupported representation type: {}", item.ifc_type.name())))};
}

// Runs `call` with the thread's item records collected apart: what the call raises is added to
// the step's reports, and the thread's earlier records are put back.
template <class F>
auto capture(ConstructionReports& reports, F&& call) {
    auto [out, raised] = processors::capture::capture(std::forward<F>(call));
    reports.merge(std::move(raised));
    // A structured binding is not moved implicitly on return, so without the explicit move the
    // result would be copied, or fail to compile if it cannot be copied.
    return std::move(out);
}

} // namespace

Stage ItemControl::stage() const {
    return std::visit(
        [](const auto& s) -> Stage {
            using S = std::decay_t<decltype(s)>;
            // The low bit of the kind is the stage: Auto (0) and Owned (2), which ask for a plan,
            // give 0, while Framed (1) and Direct (3), which mesh in the processor, give 1.
            // Renumbering SourceKind would change the stages.
            if constexpr (std::is_same_v<S, Source>)
                return static_cast<std::uint8_t>(static_cast<std::uint8_t>(s.kind) & 1);
            else if constexpr (std::is_same_v<S, Owned>)
                return std::uint8_t{2};
            else if constexpr (std::is_same_v<S, Boolean>)
                return static_cast<std::uint8_t>(s.machine->next_step());
            else if constexpr (std::is_same_v<S, Done>)
                return std::optional<std::uint8_t>{};
            else
                return std::unexpected(ProgramError::Outstanding);
        },
        step_);
}

std::expected<ItemReply, ProgramError> ItemControl::execute(const core::DecodedEntity& item,
                                                            router::GeometryRouter& router,
                                                            core::EntityDecoder& decoder) {
    // The step is a local from here on. A path that needs the same step again has to move it into
    // the reply, as the boolean and Done branches do.
    ItemStep state = std::exchange(step_, Taken{});
    ItemReply reply{Taken{}, {}};
    const double scale = router.unit_scale();
    const auto quality = router.tessellation_quality();
    const core::IfcSchema& schema = router.schema();

    // A mesh straight from the processor: finished at once.
    auto finished = [&](Result<Mesh>&& mesh, std::optional<Offset> bounds_origin) -> Done {
        if (!mesh) return Done{std::move(mesh)};
        router::finish_item_mesh(*mesh, bounds_origin, scale);
        return Done{std::move(mesh)};
    };

    if (auto* source = std::get_if<Source>(&state)) {
        // The faces of structural surface members have a processor of their own, outside the
        // router's registry; it holds no state, so one made for this step serves.
        processors::StructuralMemberFaceProcessor member_processor;
        // A refused length unit yields no processor, so the item ends as unsupported even when its
        // type is registered or it is a member face.
        router::processor::GeometryProcessor* p =
            router.length_unit_refused()
                ? nullptr
                : (member_face_ ? &member_processor : router.processor_for(item.ifc_type));
        if (p == nullptr) {
            reply.step = unsupported(item);
            return reply;
        }
        // A lowering that declined continues with the boolean machine or the direct path.
        auto declined = [&]() -> ItemStep {
            if (p->boolean_recorder() != nullptr)
                return Boolean{std::make_unique<boolean::BooleanMachine>(item, quality)};
            return Source{SourceKind::Direct, {}};
        };
        // A plan has three outcomes: none means the processor declined and on_decline picks the
        // next step, an error ends the item without trying a fallback, and a plan becomes an Owned
        // step.
        auto lowered = [&](std::optional<Result<OwnedConstructor>>&& plan, bool with_offset,
                           auto&& on_decline) -> ItemStep {
            if (!plan) return on_decline();
            if (!*plan) return Done{std::unexpected(std::move(plan->error()))};
            return Owned{std::move(**plan), scale, with_offset};
        };
        switch (source->kind) {
        case SourceKind::Auto: {
            processors::capture::clear_records();
            // With an offset a decline goes on to Framed, then to Owned without an offset, then to
            // the boolean or direct path. Without one, the plan just declined was already the
            // offset-free one, so the chain skips straight to that last choice.
            const std::optional<Offset> offset =
                router.far_item_rebase(item, decoder, frame_offset_);
            auto plan = capture(reply.reports,
                                [&] { return p->lower_owned(item, decoder, quality, offset); });
            if (offset)
                reply.step = lowered(std::move(plan), true, [&]() -> ItemStep {
                    return Source{SourceKind::Framed, *offset};
                });
            else
                reply.step = lowered(std::move(plan), false, declined);
            break;
        }
        case SourceKind::Framed: {
            auto mesh = capture(reply.reports, [&] {
                return p->process_in_rtc_frame(item, decoder, schema, quality, source->offset);
            });
            // No mesh means the processor has no framed path for this item, and the offset-free
            // plan is tried next. A mesh result that holds an error is not retried: finished turns
            // it into Done.
            if (!mesh)
                reply.step = Source{SourceKind::Owned, {}};
            else
                reply.step = finished(std::move(*mesh), frame_offset_);
            break;
        }
        case SourceKind::Owned: {
            auto plan = capture(reply.reports, [&] {
                return p->lower_owned(item, decoder, quality, std::nullopt);
            });
            reply.step = lowered(std::move(plan), false, declined);
            break;
        }
        case SourceKind::Direct: {
            auto mesh =
                capture(reply.reports, [&] { return p->process(item, decoder, schema, quality); });
            reply.step = finished(std::move(mesh), std::nullopt);
            break;
        }
        }
        return reply;
    }
    if (auto* owned = std::get_if<Owned>(&state)) {
        Result<Mesh> mesh =
            capture(reply.reports, [&] { return construct::construct(std::move(owned->plan)); });
        // The plan carries the unit scale it was lowered with. The frame offset is passed only for
        // a plan lowered with an offset, so that the finish matches the coordinates the plan was
        // built in.
        if (mesh)
            router::finish_item_mesh(
                *mesh, owned->with_offset ? std::optional<Offset>(frame_offset_) : std::nullopt,
                owned->unit_scale);
        reply.step = Done{std::move(mesh)};
        return reply;
    }
    if (auto* boolean = std::get_if<Boolean>(&state)) {
        router::processor::GeometryProcessor* p =
            router.length_unit_refused() ? nullptr : router.processor_for(item.ifc_type);
        // The processor is looked up again on each boolean step, because the step keeps just the
        // machine and not the recorder it writes to.
        if (p == nullptr || p->boolean_recorder() == nullptr) {
            reply.step = fail("the selected processor no longer records this boolean");
            return reply;
        }
        BooleanRecorder& recorder = *p->boolean_recorder();
        if (auto stop = resource::check_current()) {
            // An abandoned batch leaves no failures behind.
            boolean::truncate_to_failure_mark(*boolean->machine, recorder);
            reply.step = Done{std::unexpected(Error(std::move(*stop)))};
            return reply;
        }
        // One frame per request; `advance` takes back a stopped batch's failures itself.
        auto stepped = capture(reply.reports, [&]() -> Result<std::optional<Mesh>> {
            if (auto step = boolean::advance(*boolean->machine, recorder, decoder); !step)
                return std::unexpected(std::move(step.error()));
            if (boolean->machine->next_step() != boolean::NextStep::Finished)
                return std::optional<Mesh>{};
            auto mesh = boolean::finish(*boolean->machine);
            if (!mesh) return std::unexpected(std::move(mesh.error()));
            return std::optional<Mesh>(std::move(*mesh));
        });
        // Three outcomes: an error ends the item, an empty optional means the machine has more
        // frames to run, and a mesh is finished and ends it.
        if (!stepped) {
            reply.step = Done{std::unexpected(std::move(stepped.error()))};
        } else if (!*stepped) {
            // Hands the same machine back, so the next request resumes where this one stopped.
            reply.step = std::move(state);
        } else {
            router::finish_item_mesh(**stepped, std::nullopt, scale);
            reply.step = Done{std::move(**stepped)};
        }
        return reply;
    }
    // Executing a finished item changes nothing: the result goes out in the reply and accept puts
    // it back.
    if (std::holds_alternative<Done>(state)) {
        reply.step = std::move(state);
        return reply;
    }
    // Taken: a step is already outstanding.
    return std::unexpected(ProgramError::Outstanding);
}

void ItemControl::accept(ItemReply&& reply, router::GeometryRouter& router) {
    reports_.merge(std::move(reply.reports));
    if (std::holds_alternative<Done>(reply.step)) {
        // The collected reports are swapped for empty ones before they are recorded, so accepting
        // Done a second time records nothing twice.
        ConstructionReports reports = std::exchange(reports_, {});
        if (reports.capped)
            router.record_unsupported_item(core::IfcType(core::IfcType::IfcBSplineCurveWithKnots));
        for (const core::IfcType& type : reports.refused_types)
            router.record_unsupported_item(type);
        for (const auto& dropped : reports.dropped)
            router.record_dropped_parts(dropped.what, dropped.count);
    }
    step_ = std::move(reply.step);
}

// Gives nothing unless the step is Done. Afterwards the step is Taken, so a second call gives
// nothing and stage answers Outstanding.
std::optional<Result<Mesh>> ItemControl::take_result() {
    auto* done = std::get_if<Done>(&step_);
    if (done == nullptr) return std::nullopt;
    Result<Mesh> out = std::move(done->result);
    step_ = Taken{};
    return out;
}

} // namespace tessik::geometry::program::item
