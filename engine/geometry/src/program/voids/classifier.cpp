/*
 * Turns the openings of one host into a list of cutters, as a state machine that never does the
 * outside work itself. `poll` hands out one request at a time, the caller answers it through
 * `source`, `child` or its own computation, and `resume` takes the reply and picks the next state.
 * An opening is decoded, meshed, probed for bounds and sometimes for meshes, and its pieces are
 * then decided one by one. While a probe runs, requests and replies pass through to it. The
 * occurrence holds what is known of the opening in progress and is dropped before the next one
 * starts.
 */
#include "program/voids/classifier.hpp"

#include "../../router/voids/vec3_ops.hpp"

#include <algorithm>
#include <cmath>

#include "program/geometry_program.hpp"
#include "resource/observe.hpp"
#include "router/voids/opening_frame.hpp"
#include "router/voids/wall_frame.hpp"
#include "tessik/geometry/resource/resource.hpp"
#include "tessik/geometry/router/router.hpp"

namespace tessik::geometry::program::voids {

using router::voids::BoxCutter;
using router::voids::FramedCutter;
using router::voids::MeshCutter;

namespace {

// A unit vector within 1 degree of a world axis.
bool near_axis(const Vec3& d) {
    // The sign does not matter: (0, -1, 0) passes, while a diagonal (0.707, 0.707, 0) has 0.707 as
    // its largest component and fails. The test only holds for unit vectors.
    return router::voids::vec3::largest_abs(d) >
           router::voids::opening_frame::AXIS_ALIGNED_COMPONENT;
}

} // namespace

// Positions are stored relative to the mesh origin, so the origin is added to both corners. With
// origin x = 100 and positions from -1 to 2, the box runs from 99 to 102.
std::pair<Vec3, Vec3> piece_bounds(const Mesh& mesh) {
    Vec3 lo{mesh.origin};
    Vec3 hi{mesh.origin};
    if (mesh.positions.empty()) return {lo, hi};
    const auto [flo, fhi] = mesh.bounds();
    for (std::size_t k = 0; k < 3; ++k) {
        lo[k] += flo[k];
        hi[k] += fhi[k];
    }
    return {lo, hi};
}

// Each entry counts as one box. A single entry returns before the clustering, since it cannot fall
// apart.
bool entries_clustered(std::span<const BoundsEntry> entries) {
    if (entries.size() < 2) return false;
    std::vector<router::voids::LocalBox> boxes;
    boxes.reserve(entries.size());
    for (const BoundsEntry& e : entries) boxes.push_back({e.min, e.max});
    return router::voids::geom::spatial_cluster_count(boxes) > 1;
}

CutterKind part_bounds_cutter(std::span<const BoundsEntry> entries, Mesh&& piece) {
    std::optional<Vec3> hint;
    for (const BoundsEntry& e : entries)
        if (e.hint) {
            hint = e.hint;
            break;
        }
    // The box has to be measured before the piece is moved into the cutter.
    const auto [lo, hi] = piece_bounds(piece);
    return CutterKind{MeshCutter{std::move(piece), lo, hi, hint}};
}

// The inferred frame and the shape test both read the piece, so it is moved only in the returned
// cutter. The entry supplies the box of a box or mesh cutter; a framed cutter takes its extent
// from the frame and the piece instead.
CutterKind decide_pair(const BoundsEntry& entry, Mesh&& piece) {
    const bool diagonal = entry.hint && !near_axis(*entry.hint);
    const auto frame = router::voids::opening_frame::infer_opening_frame(piece, entry.hint);
    const bool rect = router::voids::opening_frame::is_rectangular_box_mesh(piece);
    // A framed cutter needs a frame, a rectangular box, and either a rotated frame or a diagonal
    // hint. So a box with an axis-aligned frame and hint (0, 0, 1) becomes a box cutter, but with
    // hint (0.707, 0.707, 0) it stays framed. A rectangular box for which no frame was found still
    // becomes a box cutter.
    if (!frame || !rect || (!diagonal && frame->is_axis_aligned())) {
        if (rect) return CutterKind{BoxCutter{entry.min, entry.max, entry.hint}};
        return CutterKind{MeshCutter{std::move(piece), entry.min, entry.max, entry.hint}};
    }
    return CutterKind{FramedCutter{*frame, std::move(piece)}};
}

CutterKind classify_opening_piece(Mesh&& piece, const std::optional<Vec3>& hint) {
    const auto [lo, hi] = piece_bounds(piece);
    return decide_pair(BoundsEntry{lo, hi, hint}, std::move(piece));
}

OpeningChild opening_child(const core::DecodedEntity& opening) {
    return OpeningChild(GeometryProgram::product(ProductControl(
                            opening, product::SliverMode::CollinearRepair, nullptr, 2)),
                        true, true);
}

namespace decision {

Decisions::Decisions(Mode mode, std::vector<Mesh> meshes, std::vector<BoundsEntry> entries)
    : mode_(mode), meshes_(std::move(meshes)), entries_(std::move(entries)) {}

// Gives one cutter per call and nothing once the cursor reaches the end, which is also the answer
// on every later call. The state lives in this object, so it can travel with a request and come
// back to continue where it stopped.
std::optional<CutterKind> Decisions::next() {
    const std::size_t i = cursor_;
    switch (mode_) {
    case Mode::BoxesFromMeshes: {
        if (i >= meshes_.size()) return std::nullopt;
        ++cursor_;
        const auto [lo, hi] = piece_bounds(meshes_[i]);
        // The slot is emptied rather than erased: the mesh memory is released early and the
        // indices of the remaining pieces stay valid.
        meshes_[i] = Mesh{};
        return CutterKind{BoxCutter{lo, hi, std::nullopt}};
    }
    case Mode::BoxesFromEntries: {
        if (i >= entries_.size()) return std::nullopt;
        ++cursor_;
        return CutterKind{BoxCutter{entries_[i].min, entries_[i].max, entries_[i].hint}};
    }
    case Mode::Paired:
        if (i >= entries_.size() || i >= meshes_.size()) return std::nullopt;
        ++cursor_;
        return decide_pair(entries_[i], std::exchange(meshes_[i], Mesh{}));
    }
    return std::nullopt;
}

// Pairing goes by index, so it is chosen only on equal counts. Three entries with three world
// meshes give three pairs; three entries with two world meshes give three plain boxes, and the
// meshes are dropped.
Decisions classify(std::deque<Mesh>&& meshes, std::vector<BoundsEntry>&& entries,
                   std::vector<Mesh>&& world_meshes) {
    if (entries.empty()) {
        std::vector<Mesh> pieces(std::make_move_iterator(meshes.begin()),
                                 std::make_move_iterator(meshes.end()));
        return Decisions(Decisions::Mode::BoxesFromMeshes, std::move(pieces), {});
    }
    if (entries.size() == world_meshes.size())
        return Decisions(Decisions::Mode::Paired, std::move(world_meshes), std::move(entries));
    return Decisions(Decisions::Mode::BoxesFromEntries, {}, std::move(entries));
}

} // namespace decision

Classifier::Classifier(const core::DecodedEntity& host, std::span<const std::uint32_t> ids,
                       bool recording)
    : ids_(ids.begin(), ids.end()), host_(&host), recording_(recording) {
    // Room for one record per opening; an opening cut in several pieces adds more, and the vector
    // then grows.
    if (recording_) records_.reserve(ids_.size());
}

Classifier Classifier::with_ids(const core::DecodedEntity& host, std::span<const std::uint32_t> ids,
                                bool recording) {
    return Classifier(host, ids, recording);
}

// Ends the classifier with an error. The error is queued for the next `poll`, and because `taken_`
// is already set, polls after that report an already complete classifier instead of a cutter list.
void Classifier::complete(Error error) {
    state_ = State::Finished;
    taken_ = true;
    probe_.reset();
    occurrence_.reset();
    pending_ = OpeningPoll::error(std::move(error));
}

void Classifier::unmeshable(const core::IfcType& type, router::GeometryRouter& router) {
    if (recording_) router.record_unmeshable_opening(current_id_, type);
}

// Takes over when the running probe has ended. The probe is dropped first, so that later replies
// reach the classifier itself again. A stop error, or a stop found by the resource check, ends the
// whole classification; other failures count as an empty probe output.
void Classifier::probe_finished(Result<OpeningOutput> result) {
    probe_.reset();
    if (!result && result.error().is_stop()) return complete(std::move(result.error()));
    if (auto stop = resource::check_current()) return complete(Error(std::move(*stop)));
    // A probe that failed for any other reason taught nothing.
    if (!result) {
        // The empty output must match the kind of probe that ran, or the checks below would report
        // a protocol error. After a failed mesh probe there are entries but no world meshes, so
        // the opening is cut by the boxes of its entries.
        if (probe_state_ == State::MeshProbe)
            result = OpeningOutput{output::ProbeMeshes{}};
        else
            result = OpeningOutput{output::ProbeBounds{}};
    }
    switch (probe_state_) {
    case State::BoundsProbe: {
        auto* bounds = std::get_if<output::ProbeBounds>(&result->value);
        if (bounds == nullptr) return complete(opening_protocol_error("opening bounds output"));
        state_ = State::Pending;
        // The entries leave with the request and return in the clustered reply, which stores them
        // in the occurrence.
        pending_ = OpeningPoll::ready({request::Cluster{std::move(bounds->entries)}});
        return;
    }
    case State::MeshProbe: {
        auto* meshes = std::get_if<output::ProbeMeshes>(&result->value);
        if (meshes == nullptr) return complete(opening_protocol_error("opening meshes output"));
        if (!occurrence_) return complete(opening_protocol_error("classifier occurrence"));
        occurrence_->world_meshes = std::move(meshes->meshes);
        state_ = State::Classify;
        return;
    }
    default:
        return complete(opening_protocol_error("classifier child continuation"));
    }
}

// Loops until there is something to hand out: a queued poll first, then the running probe, then
// the step of the current state. Steps that need an answer set `Pending`, and polling again before
// `resume` gives an error.
OpeningPoll Classifier::poll() {
    for (;;) {
        if (pending_) return *std::exchange(pending_, std::nullopt);
        if (probe_) {
            OpeningPoll next = probe_->poll();
            if (next.is_request()) return next;
            probe_finished(std::move(std::get<Result<OpeningOutput>>(next.value)));
            continue;
        }
        switch (state_) {
        case State::NextOpening:
            // With no ids left, records and cutters are handed out together and must come back in
            // the records reply before the list can be finished. A host without openings takes
            // this path on its first poll.
            state_ = State::Pending;
            if (next_id_ >= ids_.size())
                return OpeningPoll::ready(
                    {request::HandBack{std::move(records_), std::move(cutters_)}});
            current_id_ = ids_[next_id_++];
            return OpeningPoll::source(SourceKind::Decode);
        case State::MeshOpening:
            state_ = State::Pending;
            return OpeningPoll::child();
        case State::BoundsProbe:
        case State::MeshProbe:
            // `state_` keeps the probe state while the probe runs; the next turn of the loop polls
            // the new probe.
            probe_state_ = state_;
            probe_.emplace(state_ == State::MeshProbe ? OpeningProgram::Mode::Meshes
                                                      : OpeningProgram::Mode::Bounds);
            continue;
        case State::FallbackPart: {
            // The entries of the bounds probe are kept in the occurrence: every piece is boxed
            // against the same entries without probing the items again.
            if (!occurrence_) {
                complete(opening_protocol_error("classifier occurrence"));
                continue;
            }
            if (occurrence_->meshes.empty()) {
                complete(opening_protocol_error("fallback part"));
                continue;
            }
            Mesh piece = std::move(occurrence_->meshes.front());
            // One piece leaves the queue per request; the reply returns to this state until the
            // queue is empty.
            occurrence_->meshes.pop_front();
            state_ = State::Pending;
            return OpeningPoll::ready(
                {request::PartBounds{occurrence_->entries, std::move(piece)}});
        }
        case State::Classify: {
            if (!occurrence_) {
                complete(opening_protocol_error("classifier occurrence"));
                continue;
            }
            classify::Occurrence occurrence = std::move(*occurrence_);
            occurrence_.reset();
            // The occurrence is gone by the time the decisions are published, so the id and vertex
            // count that `publish` needs are kept aside.
            decision_id_ = occurrence.id;
            decision_vertices_ = occurrence.vertices;
            state_ = State::Pending;
            return OpeningPoll::ready({request::Decide{
                decision::classify(std::move(occurrence.meshes), std::move(occurrence.entries),
                                   std::move(occurrence.world_meshes))}});
        }
        case State::Finished:
            if (taken_)
                return OpeningPoll::error(opening_protocol_error("classifier already complete"));
            taken_ = true;
            return OpeningPoll::result(OpeningOutput{output::CutterList{std::move(cutters_)}});
        case State::Pending:
            return OpeningPoll::error(opening_protocol_error("classifier reply pending"));
        }
    }
}

// Accepts a reply only when one is awaited: either the probe takes it, or the state is `Pending`
// with no request still queued. Anything else ends the classifier with a protocol error.
void Classifier::resume(OpeningReply&& reply, router::GeometryRouter& router) {
    if (probe_) return probe_->resume(std::move(reply), router);
    if (state_ != State::Pending || pending_)
        return complete(opening_protocol_error("classifier reply"));
    const auto next_opening = [&] {
        occurrence_.reset();
        state_ = State::NextOpening;
    };
    // Gives up on this opening alone and moves on to the next. If decoding failed there is no
    // entity to take the type from, so the general subtraction type is reported.
    const auto skipped = [&] {
        unmeshable(occurrence_ ? occurrence_->entity.ifc_type
                               : core::IfcType(core::IfcType::IfcFeatureElementSubtraction),
                   router);
        next_opening();
    };
    std::visit(
        [&](auto&& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, reply::Failure>) {
                complete(std::move(r.error));
            } else if constexpr (std::is_same_v<R, reply::Decoded>) {
                auto entity = resource::observe(std::move(r.entity));
                if (!entity && entity.error().is_stop()) return complete(std::move(entity.error()));
                if (!entity) return skipped();
                occurrence_.emplace(
                    classify::Occurrence{{}, {}, {}, std::move(*entity), 0, 0, current_id_});
                state_ = State::MeshOpening;
            } else if constexpr (std::is_same_v<R, reply::ChildParts>) {
                auto meshes = resource::observe(std::move(r.meshes));
                if (!meshes && meshes.error().is_stop()) return complete(std::move(meshes.error()));
                if (!meshes) return skipped();
                // The state stays `Pending`, so once the next `poll` has handed out this request
                // its reply is accepted.
                pending_ = OpeningPoll::ready({request::RetainMeshes{std::move(*meshes)}});
            } else if constexpr (std::is_same_v<R, reply::RetainedMeshes>) {
                if (r.meshes.empty()) return skipped();
                if (!occurrence_) return complete(opening_protocol_error("classifier occurrence"));
                occurrence_->meshes.assign(std::make_move_iterator(r.meshes.begin()),
                                           std::make_move_iterator(r.meshes.end()));
                occurrence_->triangles = r.triangles;
                occurrence_->vertices = r.vertices;
                state_ = State::BoundsProbe;
            } else if constexpr (std::is_same_v<R, reply::Clustered>) {
                if (!occurrence_) return complete(opening_protocol_error("classifier occurrence"));
                occurrence_->entries = std::move(r.entries);
                // An opening of 101 triangles in one cluster is cut piece by piece; one of 100
                // triangles, or of several clusters, goes on to be decided. The mesh probe is run
                // only when there are entries to pair its meshes with.
                if (occurrence_->triangles > PIECEWISE_TRIANGLES && !r.clustered)
                    state_ = State::FallbackPart;
                else
                    state_ = occurrence_->entries.empty() ? State::Classify : State::MeshProbe;
            } else if constexpr (std::is_same_v<R, reply::PartBounds>) {
                if (!occurrence_) return complete(opening_protocol_error("classifier occurrence"));
                publish(std::move(r.cutter), occurrence_->id, occurrence_->vertices, router);
                if (occurrence_->meshes.empty()) return next_opening();
                state_ = State::FallbackPart;
            } else if constexpr (std::is_same_v<R, reply::Decision>) {
                // A reply without a cutter means the decisions are used up. Otherwise the cutter
                // is published and the remaining decisions are sent out again, one cutter per
                // round.
                if (!r.cutter) return next_opening();
                publish(std::move(*r.cutter), decision_id_, decision_vertices_, router);
                pending_ = OpeningPoll::ready({request::Decide{std::move(r.decisions)}});
            } else if constexpr (std::is_same_v<R, reply::Records>) {
                if (recording_ && !r.records.empty())
                    router.record_host_opening_diagnostic(host_->id, host_->ifc_type.name(),
                                                          r.records.size());
                // Both lists were moved out with the hand-back request, so they are restored here;
                // the next `poll` then returns the cutters as the final output.
                records_ = std::move(r.records);
                cutters_ = std::move(r.cutters);
                state_ = State::Finished;
            } else {
                complete(opening_protocol_error("classifier reply"));
            }
        },
        std::move(reply.value));
}

// A running probe is served first and needs the occurrence, whose entity it reads. Otherwise only
// a decode of the current opening is answered, and a decoding error travels in the reply for
// `resume` to judge.
OpeningReply Classifier::source(std::uint8_t kind, router::GeometryRouter& router,
                                core::EntityDecoder& decoder) {
    if (probe_) {
        if (!occurrence_) return OpeningReply::failure("classifier source");
        return probe_->source(kind, router, decoder, occurrence_->entity);
    }
    if (kind != static_cast<std::uint8_t>(SourceKind::Decode) || state_ != State::Pending)
        return OpeningReply::failure("classifier source");
    return {reply::Decoded{decoder.decode_by_id(current_id_)}};
}

Result<OpeningChild> Classifier::child(router::GeometryRouter& router) const {
    if (probe_) return probe_->child(router);
    if (!occurrence_) return std::unexpected(opening_protocol_error("classifier child"));
    // The child refers to the entity held in the occurrence, so the occurrence has to stay in
    // place until the child has finished.
    return opening_child(occurrence_->entity);
}

// `vertices` is the count of the whole opening, so an opening cut in three pieces leaves three
// records with the same id and count. The cutter's tag is also used as the `OpeningClass` value,
// so the two numberings must stay in step.
void Classifier::publish(CutterKind&& cutter, std::uint32_t opening, std::uint64_t vertices,
                         router::GeometryRouter& router) {
    if (recording_) {
        router.add_classification(cutter.tag());
        records_.push_back({vertices, opening, static_cast<OpeningClass>(cutter.tag())});
    }
    cutters_.push_back(std::move(cutter));
}

} // namespace tessik::geometry::program::voids
