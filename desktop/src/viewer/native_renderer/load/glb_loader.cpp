/*
 * Loads a glTF model or an IFCX stack and streams it to the renderer as commands over a channel.
 * The model's placement becomes a world frame, and each mesh or point cloud is moved through it to
 * coordinates relative to the shared federation origin before it is narrowed to floats. The file
 * walkers call a delivery object per item, and an error it returns is meant to end the walk.
 * Geometry goes out while the walk is still running, so a load that fails late has already sent
 * its earlier parts. Each load closes with either a Finished command or a load error.
 */
#include "viewer/native_renderer/load/glb_loader.hpp"

#include "models/native_glb/gltf.hpp"
#include "models/native_ifcx/geometry.hpp"
#include "viewer/native_renderer/scene/entities.hpp"
#include "viewer/native_renderer/load/job.hpp"
#include "viewer/native_renderer/load/world_frame.hpp"
#include "viewer/native_renderer/packing/packing.hpp"
#include "viewer/native_renderer/picking/scene_geometry.hpp"
#include "viewer/native_renderer/packing/vertex.hpp"
#include "state/panel_state/hub.hpp"
#include "state/panel_state/model_placement.hpp"
#include "state/panel_state/shared_state.hpp"

#include <tessik/processing/processor.hpp>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace quovix::native_renderer::load {
namespace {

namespace tp = tessik::processing;

// Totals of one load, reported in Finished. For IFCX, the points of the clouds are added to
// vertices at the end.
struct Counters {
    std::uint64_t queries = 0;
    std::uint64_t meshes = 0;
    std::uint64_t vertices = 0;
    std::uint64_t triangles = 0;
};

// Looks at the last path component only, so "dir.ifcx/model" does not match, while "a/B.IFCX"
// does. A name whose only dot comes first, such as ".ifcx", counts as having no extension.
bool extension_is_ifcx(std::string_view path) {
    const auto slash = path.find_last_of('/');
    const std::string_view name = slash == path.npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot == name.npos || dot == 0) return false;
    std::string ext(name.substr(dot + 1));
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == "ifcx";
}

// The per-mesh delivery: entity, placement, vertices, optional query geometry and the batches.
class Delivery {
public:
    // Keeps references to the sender, the cancel flag and the frame, so all three must outlive the
    // delivery.
    Delivery(std::uint32_t model_id, runtime::Sender<ModelCommand>& sender,
             const CancelFlag& cancel, bool queries, const WorldFrame& frame)
        : model_id_(model_id), sender_(sender), cancel_(cancel), queries_(queries), frame_(frame),
          index_(entities::shared_entity_index()) {}

    std::expected<void, std::string> operator()(native_glb::Mesh&& mesh) {
        // Checked once per mesh: a mesh already under way is still sent whole. An unset flag means
        // the load cannot be cancelled.
        if (cancel_ && cancel_->load()) return std::unexpected(std::string(GLTF_LOAD_CANCELLED));
        std::uint32_t slot = 0;
        {
            // The block ends the write access to the shared index before the long vertex loop, so
            // other users of the index do not wait for it.
            auto entities = index_->write();
            slot = entities->assign_in(model_id_, mesh.express_id);
        }
        const Origin world = frame_.world(mesh.origin);
        const Origin federation = adopt_federation_origin(world, false);
        // Subtracted in double before anything becomes a float. Near 500,000 m a float moves in
        // steps of about 3 cm, so 500,000.25 less an origin of 500,000 keeps its 0.25 only if the
        // difference is taken first.
        const std::array<double, 3> offset{world[0] - federation[0], world[1] - federation[1],
                                           world[2] - federation[2]};

        // The engine's mesh record, for the normal packing in the model frame.
        tp::MeshData record;
        // Positions and normals are moved out of the mesh here; below this point they must be read
        // from the record. Colours and indices stay in the mesh.
        record.origin = mesh.origin;
        record.positions = std::move(mesh.positions);
        record.normals = std::move(mesh.normals);
        record.express_id = mesh.express_id;

        const std::size_t count = record.positions.size() / 3;
        packing::NativeModelBatch batch;
        batch.vertices.resize(count);
        std::vector<packing::Vec3f> placed(count);
        // Only the 3x3 part is used below; the translation comes in through offset, which is why
        // elements 12 to 14 are not read.
        const auto& m = frame_.inverse; // column-major: mesh to world
        bool opaque = true;
        for (std::size_t v = 0; v < count; ++v) {
            const double x = record.positions[3 * v], y = record.positions[3 * v + 1],
                         z = record.positions[3 * v + 2];
            packing::Vec3f p{};
            for (int r = 0; r < 3; ++r)
                p[r] = static_cast<float>(m[r] * x + m[4 + r] * y + m[8 + r] * z + offset[r]);
            placed[v] = p;
            for (int k = 0; k < 3; ++k) {
                batch.bounds_min[k] = std::min(batch.bounds_min[k], p[k]);
                batch.bounds_max[k] = std::max(batch.bounds_max[k], p[k]);
            }
            std::array<float, 4> rgba = mesh.color;
            // A vertex takes its own colour only when all four of its components are there. With 8
            // values, vertices 0 and 1 have their own, and vertex 2, which would need 12, keeps
            // the mesh colour.
            if (mesh.vertex_colors.size() >= 4 * (v + 1))
                std::copy_n(mesh.vertex_colors.begin() + 4 * v, 4, rgba.begin());
            vertex::SceneVertex& out = batch.vertices[v];
            out.position = p;
            out.color = vertex::color_bytes(rgba);
            out.normal = vertex::normal_bytes(vertex::mesh_normal_in_frame(record, v, frame_));
            out.slot = slot;
            // One vertex with an alpha byte below 255 sends the whole mesh down the transparent
            // path; a mesh is not divided by opacity.
            if (out.color[3] != 255) opaque = false;
        }
        // Has to come before the indices are moved into the batch. Each triangle gets the same
        // slot, since a mesh belongs to one entity.
        if (queries_) {
            std::vector<std::uint32_t> slots(mesh.indices.size() / 3, slot);
            auto geometry = BatchGeometry::build(placed, mesh.indices, std::move(slots));
            if (!sender_.send(model_command::QueryGeometry{std::move(geometry), model_id_}))
                return std::unexpected(std::string(runtime::CLOSED_CHANNEL));
            ++counters.queries;
        }
        // Edges are computed for opaque meshes only, and before the move, as they read the same
        // index list. Transparent meshes get none.
        if (opaque) {
            batch.edge_indices = packing::crease_edge_indices(batch.vertices, mesh.indices);
            batch.opaque_indices = std::move(mesh.indices);
        } else {
            batch.transparent_indices = std::move(mesh.indices);
        }
        counters.vertices += count;
        // Counted from the batch because mesh.indices has been moved from. One of the two lists is
        // empty, so the sum is the mesh's own index count.
        counters.triangles += (batch.opaque_indices.size() + batch.transparent_indices.size()) / 3;
        counters.meshes += 1;
        // Rounds up so that at most 2048 samples are taken: 5000 vertices give 7047 / 2048 = 3,
        // hence 1667 samples, and up to 2048 vertices each one is used.
        const std::size_t stride = std::max<std::size_t>(1, (count + 2047) / 2048);
        for (std::size_t v = 0; v < count; v += stride) batch.fit_samples.push_back(placed[v]);
        batch.slots = {slot};

        // One mesh may come back as several batches. Each goes in a command of its own, while the
        // mesh was counted once above.
        auto bounded = packing::bounded_model_batches(std::move(batch));
        if (!bounded) return std::unexpected(std::move(bounded.error()));
        for (packing::NativeModelBatch& b : *bounded) {
            std::vector<packing::NativeModelBatch> one;
            one.push_back(std::move(b));
            if (!sender_.send(model_command::Batches{std::move(one), model_id_}))
                return std::unexpected(std::string(runtime::CLOSED_CHANNEL));
        }
        return {};
    }

    // An IFCX mesh record: the same delivery, its colour the walk's.
    std::expected<void, std::string> operator()(tp::MeshData&& record) {
        // Vertex colours are left empty, so the record's single colour applies to each vertex. The
        // record's buffers are moved, not copied.
        native_glb::Mesh mesh;
        mesh.express_id = record.express_id;
        mesh.origin = record.origin;
        mesh.positions = std::move(record.positions);
        mesh.normals = std::move(record.normals);
        mesh.indices = std::move(record.indices);
        mesh.color = record.color;
        return (*this)(std::move(mesh));
    }

    // Read by the load functions once the walk is over, to fill Finished and to notice a file that
    // gave no vertices.
    Counters counters;

private:
    std::uint32_t model_id_;
    runtime::Sender<ModelCommand>& sender_;
    const CancelFlag& cancel_;
    bool queries_;
    const WorldFrame& frame_;
    std::shared_ptr<entities::SharedEntityIndex> index_;
};

} // namespace

namespace {

// The layers the hub records for this renderer model, copied once at the start of the load; none
// when the hub has no record (a single IFCX file).
std::vector<panel_state::IfcxLayer> hub_layers(std::uint32_t model_id) {
    // Without a shared state there is no hub to ask, and the load goes on with no layers.
    auto state = panel_state::shared_state();
    if (!state) return {};
    return state->with_hub([&](panel_state::StateHub& hub) {
        // Renderer ids are one above the hub's model_index: index 0 belongs to id 1. UINT32_MAX is
        // ruled out first, as adding 1 would wrap to 0 and match a model id of 0.
        for (const panel_state::ModelRecord& record : hub.models())
            if (record.model_index != UINT32_MAX && record.model_index + 1 == model_id)
                return record.layers;
        return std::vector<panel_state::IfcxLayer>{};
    });
}

// The point pass's delivery: positions placed by the model placement relative to the federation
// origin, in chunks of at most POINTS_PER_CHUNK points.
class PointDelivery {
public:
    static constexpr std::size_t POINTS_PER_CHUNK = 262'144;

    PointDelivery(std::uint32_t model_id, runtime::Sender<ModelCommand>& sender,
                  const CancelFlag& cancel, const WorldFrame& frame)
        : model_id_(model_id), sender_(sender), cancel_(cancel), frame_(frame),
          index_(entities::shared_entity_index()) {}

    std::expected<void, std::string>
    operator()(std::uint32_t owner, std::vector<native_ifcx::PointRecord>&& points) {
        // Tested once per cloud, not per chunk, so a cloud that has begun is sent to its end
        // unless an error stops it.
        if (cancel_ && cancel_->load()) return std::unexpected(std::string(IFCX_LOAD_CANCELLED));
        // Must stay ahead of the origin lookup, which reads the first point.
        if (points.empty()) return std::unexpected(std::string("IFCX point cloud is empty"));
        const Origin federation = adopt_federation_origin(frame_.world(points.front().position),
                                                          false);
        std::uint32_t slot = 0;
        {
            // One slot serves the whole cloud: all its chunks carry the same owner. As for meshes,
            // the block keeps the write access short.
            auto entities = index_->write();
            slot = entities->assign_in(model_id_, owner);
        }
        // The last chunk takes the remainder: 600,000 points go out as 262,144, 262,144 and
        // 75,712.
        for (std::size_t first = 0; first < points.size(); first += POINTS_PER_CHUNK) {
            const std::size_t end = std::min(points.size(), first + POINTS_PER_CHUNK);
            std::vector<native_points::Point> batch;
            batch.reserve(end - first);
            for (std::size_t i = first; i < end; ++i) {
                const Origin world = frame_.world(points[i].position);
                const std::array<float, 3> p{static_cast<float>(world[0] - federation[0]),
                                             static_cast<float>(world[1] - federation[1]),
                                             static_cast<float>(world[2] - federation[2])};
                // Catches values that were not finite in the file as well as differences too large
                // for a float. Chunks sent before the offending point are not taken back.
                if (!std::ranges::all_of(p, [](float v) { return std::isfinite(v); }))
                    return std::unexpected(
                        std::string("IFCX point cloud exceeds the native coordinate range"));
                // Class, intensity and check code stay 0: IFCX clouds carry colours only.
                batch.push_back({p[0], p[1], p[2], points[i].colour, 0});
            }
            // When build yields nothing, the chunk is neither sent nor counted.
            std::optional<native_points::Chunk> built = native_points::Chunk::build(std::move(batch));
            if (!built) continue;
            native_points::Chunk& chunk = *built;
            // Counted before the send, which moves the chunk away.
            points_ += chunk.points.size();
            if (!sender_.send(model_command::Points{std::move(chunk), model_id_, slot}))
                return std::unexpected(std::string(runtime::CLOSED_CHANNEL));
        }
        return {};
    }

    std::uint64_t points() const { return points_; }

private:
    std::uint32_t model_id_;
    runtime::Sender<ModelCommand>& sender_;
    const CancelFlag& cancel_;
    const WorldFrame& frame_;
    std::shared_ptr<entities::SharedEntityIndex> index_;
    std::uint64_t points_ = 0;
};

void send_finished(runtime::Sender<ModelCommand>& sender, std::uint32_t model_id,
                   const std::string& path, const Counters& c,
                   std::chrono::steady_clock::time_point started) {
    // The time runs from the start of the load, so it includes opening and reading the file. If
    // the channel refuses the command, the load is reported as an error instead.
    model_command::Finished finished;
    finished.query_geometries = c.queries;
    finished.meshes = c.meshes;
    finished.vertices = c.vertices;
    finished.triangles = c.triangles;
    finished.elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now() - started);
    finished.model_id = model_id;
    if (!sender.send(std::move(finished)))
        report_load_error(sender, model_id, path, std::string(runtime::CLOSED_CHANNEL));
}

// An IFCX stack: the composed document walked twice, meshes then points, through the cached
// composition, so the second pass composes nothing again.
void load_ifcx(const std::string& path, std::uint32_t model_id,
               runtime::Sender<ModelCommand>& sender, const CancelFlag& cancel, bool queries,
               const WorldFrame& frame, std::chrono::steady_clock::time_point started) {
    const auto fail = [&](const std::string& error) {
        report_load_error(sender, model_id, path, error);
    };
    // Fetched once and used for both walks, so meshes and points come from the same stack even if
    // the hub's record changes meanwhile.
    const std::vector<panel_state::IfcxLayer> layers = hub_layers(model_id);
    Delivery delivery(model_id, sender, cancel, queries, frame);
    auto meshes = native_ifcx::load_meshes_layers(
        path, layers, [&](tp::MeshData&& mesh) { return delivery(std::move(mesh)); });
    if (!meshes) return fail(meshes.error());
    PointDelivery points(model_id, sender, cancel, frame);
    auto clouds = native_ifcx::load_points_layers(
        path, layers, [&](std::uint32_t owner, std::vector<native_ifcx::PointRecord>&& p) {
            return points(owner, std::move(p));
        });
    if (!clouds) return fail(clouds.error());
    Counters c = delivery.counters;
    // Points count as vertices before the test for an empty result, so a file with 1000 points and
    // no meshes loads and reports 1000 vertices.
    c.vertices += points.points();
    if (c.vertices == 0) return fail(std::string(native_glb::NO_SUPPORTED_GEOMETRY));
    send_finished(sender, model_id, path, c, started);
}

} // namespace

// Takes the sender and the cancel flag by value, which keeps them alive for the deliveries that
// refer to them.
void load_glb_into_renderer(const std::string& path, std::uint32_t model_id,
                            runtime::Sender<ModelCommand> sender, CancelFlag cancel, bool queries) {
    const auto started = std::chrono::steady_clock::now();
    const auto fail = [&](const std::string& error) {
        report_load_error(sender, model_id, path, error);
    };
    const Matrix4 placement =
        placement_matrix(panel_state::model_placement::for_renderer(model_id));
    // Must be complete before a delivery is made, as positions, normals and the federation offset
    // are all derived from it.
    const WorldFrame frame = WorldFrame::identity().transformed(placement);
    if (extension_is_ifcx(path))
        return load_ifcx(path, model_id, sender, cancel, queries, frame, started);

    // Declared outside the block below because its counters are still needed after the document
    // has been released.
    Delivery delivery(model_id, sender, cancel, queries, frame);
    {
        // The document and its buffers go before Finished is sent.
        auto document = native_glb::open_document(path);
        if (!document) return fail(document.error());
        auto buffers = native_glb::load_buffers(*document);
        if (!buffers) return fail(buffers.error());
        auto done = native_glb::for_each_mesh(*document, *buffers, [&](native_glb::Mesh&& mesh) {
            return delivery(std::move(mesh));
        });
        if (!done) return fail(done.error());
    }
    // A walk can succeed without yielding a vertex; that is reported as an error, so no Finished
    // is sent for an empty model.
    if (delivery.counters.vertices == 0)
        return fail(std::string(native_glb::NO_SUPPORTED_GEOMETRY));
    send_finished(sender, model_id, path, delivery.counters, started);
}

} // namespace quovix::native_renderer::load
