// A run prepared once and meshed in parts. `process` does everything in one call; a caller that
// meshes one file in many small calls (the web view's workers, each holding its own copy of the
// bytes) would pay the scan, the style prepass, the units and the placements again on every call.
// A session does that work once and then meshes any subset of its jobs per call, with the same
// frame, styles and units for every call, so that the meshes of all calls together are those of
// one `process` run over the same request.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tessik/processing/processor.hpp"

namespace tessik::processing {

// One job of a session: the product (or type object) it meshes and its place in the session's
// job list. Type objects with several representation maps have one job per map, so an express id
// can occur more than once; the index tells them apart.
struct SessionJob {
    std::uint32_t express_id = 0;
    std::uint32_t index = 0;
    // 0 product, 1 type geometry.
    std::uint32_t kind = 0;
    bool operator==(const SessionJob&) const = default;
};

struct SessionBatch {
    // In the order of the jobs given; meshes in the session's frame (as `process` delivers them).
    std::vector<MeshData> meshes;
    std::optional<GeometryDiagnostics> diagnostics;
};

class MeshSession {
public:
    // Everything a run does before its first job. The request's index, when it has one, replaces
    // the scan's own; its id filter, chunk sizes and `progressive` are not used (the caller picks
    // the jobs). The sink gets `on_frame` and `on_omitted_type_records` here; it must outlive the
    // session, as must the bytes. Never fails: what cannot be read is left out, as in `process`.
    static std::unique_ptr<MeshSession>
    prepare(std::string_view bytes, const ProcessingRequest& request, ProcessingSink& sink);
    ~MeshSession();
    MeshSession(const MeshSession&) = delete;
    MeshSession& operator=(const MeshSession&) = delete;

    // The jobs in meshing order; a file whose length unit is refused has none.
    std::span<const SessionJob> jobs() const;
    // Frame, units, offset, schema and counts, as `process` fills them (georeferencing included).
    const ModelMetadata& metadata() const;
    std::span<const std::uint32_t> omitted_type_records() const;
    // Column order, translation in elements 12 to 14, metres.
    const std::optional<std::vector<double>>& site_placement() const;
    const std::optional<std::vector<double>>& building_placement() const;
    // What the preparation itself reports: the products of a file whose length unit is refused,
    // each unmeshed with why. Absent when there is nothing to report.
    const std::optional<GeometryDiagnostics>& preparation_diagnostics() const;

    // Meshes the listed jobs. A job whose index is out of range or whose express id does not
    // match the session's job at that index is skipped. Calls may come in any order and may
    // repeat a job; one call at a time (each call meshes on the worker pool).
    SessionBatch mesh(std::span<const SessionJob> jobs);

    struct State;

private:
    explicit MeshSession(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace tessik::processing
