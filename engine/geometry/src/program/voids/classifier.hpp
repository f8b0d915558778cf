// The opening classifier: the openings of one host turned into cutters. Each opening is meshed
// as a product, its items probed for bounds (and, when its pieces are to be paired with them,
// for meshes), and every piece decided into a box, a box in a rotated frame, or a mesh cutter.
// With recording on the router also hears of the classification: statistics, per-opening
// records and unmeshable openings.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "program/voids/probe.hpp"
#include "program/voids/protocol.hpp"

namespace tessik::geometry::program::voids {

// Above this many triangles an opening whose bounds do not fall apart into separate clusters is
// cut piece by piece as mesh cutters.
inline constexpr std::uint64_t PIECEWISE_TRIANGLES = 100;

// World minimum and maximum corners of a mesh's f32 positions plus its origin; the zero box at
// the origin without positions.
std::pair<Vec3, Vec3> piece_bounds(const Mesh& mesh);

// Whether the entries form more than one spatial cluster (two or more entries needed).
bool entries_clustered(std::span<const BoundsEntry> entries);

// A piece cut as it is: a mesh cutter boxed as the piece lies, with the direction of the first
// entry that has one.
CutterKind part_bounds_cutter(std::span<const BoundsEntry> entries, Mesh&& piece);

// The cutter of one opening piece paired with its bounds entry. A rectangular box whose inferred
// frame is axis-aligned (and whose hint is within 1 degree of an axis) becomes a box cutter with
// the entry's box; a rectangular box in a rotated frame a framed cutter; anything else a mesh
// cutter with the entry's box.
CutterKind decide_pair(const BoundsEntry& entry, Mesh&& piece);

// The same with the piece's own box as the entry.
CutterKind classify_opening_piece(Mesh&& piece, const std::optional<Vec3>& hint);

// The product meshing of one opening: merged output as frame parts, collinear sliver repair,
// run in one go. The child reads `opening` while it runs: it must outlive the child.
OpeningChild opening_child(const core::DecodedEntity& opening);

namespace classify {

// One opening in progress.
struct Occurrence {
    std::deque<Mesh> meshes;
    std::vector<BoundsEntry> entries;
    std::vector<Mesh> world_meshes;
    core::DecodedEntity entity;
    std::uint64_t triangles = 0;
    std::uint64_t vertices = 0;
    std::uint32_t id = 0;
};

} // namespace classify

namespace decision {

// Boxes from meshes without entries (world meshes dropped), entries paired with world meshes
// when there are as many of each, else boxes from entries.
Decisions classify(std::deque<Mesh>&& meshes, std::vector<BoundsEntry>&& entries,
                   std::vector<Mesh>&& world_meshes);

} // namespace decision

class Classifier {
public:
    // The ids are copied; `host` is not owned and must outlive the classifier.
    static Classifier with_ids(const core::DecodedEntity& host, std::span<const std::uint32_t> ids,
                               bool recording);

    Classifier(Classifier&&) noexcept = default;
    Classifier& operator=(Classifier&&) noexcept = default;

    bool recording() const { return recording_; }

    // The next request, or the cutter list once every opening was classified.
    OpeningPoll poll();
    void resume(OpeningReply&& reply, router::GeometryRouter& router);
    // Kind 0 decodes the current opening; while a probe runs its kinds go to it.
    OpeningReply source(std::uint8_t kind, router::GeometryRouter& router,
                        core::EntityDecoder& decoder);
    // The product meshing of the current opening (run in one go, frame parts), or the running
    // probe's item program.
    Result<OpeningChild> child(router::GeometryRouter& router) const;
    // Appends one cutter, counting it in the router's statistics and the records when recording.
    void publish(CutterKind&& cutter, std::uint32_t opening, std::uint64_t vertices,
                 router::GeometryRouter& router);

private:
    enum class State : std::uint8_t {
        NextOpening = 0,
        MeshOpening = 1,
        BoundsProbe = 2,
        FallbackPart = 3,
        MeshProbe = 4,
        Classify = 5,
        Finished = 6,
        Pending = 7,
    };

    Classifier(const core::DecodedEntity& host, std::span<const std::uint32_t> ids, bool recording);
    void complete(Error error);
    void unmeshable(const core::IfcType& type, router::GeometryRouter& router);
    void probe_finished(Result<OpeningOutput> result);

    std::optional<OpeningProgram> probe_;
    std::optional<OpeningPoll> pending_;
    std::vector<std::uint32_t> ids_;
    std::size_t next_id_ = 0;
    std::uint32_t decision_id_ = 0;
    std::uint64_t decision_vertices_ = 0;
    std::vector<CutterKind> cutters_;
    std::vector<OpeningRecord> records_;
    std::optional<classify::Occurrence> occurrence_;
    const core::DecodedEntity* host_ = nullptr;
    std::uint32_t current_id_ = 0;
    bool recording_ = false;
    // The final output (or the error that ended the classifier) has been handed out.
    bool taken_ = false;
    State state_ = State::NextOpening;
    // The state that started the running probe.
    State probe_state_ = State::NextOpening;
};

} // namespace tessik::geometry::program::voids
