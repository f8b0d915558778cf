#include "tessik/geometry/program/voids/classifier.hpp"

#include <algorithm>
#include <cmath>

#include "tessik/geometry/program/geometry_program.hpp"
#include "tessik/geometry/router/voids/opening_frame.hpp"
#include "tessik/geometry/router/voids/wall_frame.hpp"

namespace tessik::geometry::program::voids {

using router::voids::BoxCutter;
using router::voids::FramedCutter;
using router::voids::MeshCutter;

namespace {

// A unit vector within 1 degree of a world axis.
constexpr double AXIS_COS = 0.999847695;

bool near_axis(const Vec3& d) {
    return std::max({std::abs(d[0]), std::abs(d[1]), std::abs(d[2])}) > AXIS_COS;
}

} // namespace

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
    const auto [lo, hi] = piece_bounds(piece);
    return CutterKind{MeshCutter{std::move(piece), lo, hi, hint}};
}

CutterKind decide_pair(const BoundsEntry& entry, Mesh&& piece) {
    const bool diagonal = entry.hint && !near_axis(*entry.hint);
    const auto frame = router::voids::opening_frame::infer_opening_frame(piece, entry.hint);
    const bool rect = router::voids::opening_frame::is_rectangular_box_mesh(piece);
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

std::optional<CutterKind> Decisions::next() {
    const std::size_t i = cursor_;
    switch (mode_) {
    case Mode::BoxesFromMeshes: {
        if (i >= meshes_.size()) return std::nullopt;
        ++cursor_;
        const auto [lo, hi] = piece_bounds(meshes_[i]);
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
    if (recording_) records_.reserve(ids_.size());
}

Classifier Classifier::with_ids(const core::DecodedEntity& host, std::span<const std::uint32_t> ids,
                                bool recording) {
    return Classifier(host, ids, recording);
}

OpeningPoll Classifier::poll() {
    return OpeningPoll::error(opening_protocol_error("classifier reply pending"));
}

void Classifier::resume(OpeningReply&&, router::GeometryRouter&) {}

OpeningReply Classifier::source(std::uint8_t, router::GeometryRouter&, core::EntityDecoder&) {
    return OpeningReply::failure("classifier source");
}

Result<OpeningChild> Classifier::child(router::GeometryRouter&) const {
    return std::unexpected(opening_protocol_error("classifier child"));
}

void Classifier::publish(CutterKind&& cutter, std::uint32_t opening, std::uint64_t vertices,
                         router::GeometryRouter& router) {
    (void)router;
    (void)opening;
    (void)vertices;
    cutters_.push_back(std::move(cutter));
}

} // namespace tessik::geometry::program::voids
