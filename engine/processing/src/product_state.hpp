// The product state machine of an element session: one product planned as nothing, its body, or
// its type's representation maps, then evaluated one request at a time against its geometry
// router. Each request is recorded, checked by the session protocol, executed, and its reply
// checked and accepted, which may move the plan to a fallback (the body without openings, then
// the product's plain parts). The model context that sessions check for staleness lives here
// too.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "assembly.hpp"
#include "instancing.hpp"
#include "mesh_data.hpp"
#include "style.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/core/resource_stop.hpp"
#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/processors/texture.hpp"
#include "tessik/geometry/router/router.hpp"
#include "tessik/geometry/router/type_parts.hpp"
#include "tessik/geometry/void_index.hpp"

namespace tessik::processing {
struct ElementMeshJob;
struct ProducedElementMeshes;
} // namespace tessik::processing

namespace tessik::processing::element {

// One model state of the process; a context made over an older generation is stale.
struct ModelState {
    std::uint64_t identity = 0;
    std::atomic<std::uint64_t> generation{0};
    std::atomic<std::uint64_t> snapshots{0};

    // A new identity from the process-wide counter (the first is 1).
    static std::shared_ptr<ModelState> create();
};

// What the product state machine reads of the model; shared and read-only while jobs run.
struct OwnedMeshProductionData {
    std::shared_ptr<const geometry::VoidIndex> openings_by_host;
    std::shared_ptr<const GeometryStyles> geometry_styles;
    std::shared_ptr<const IndexedColourMaps> indexed_colours;
    std::shared_ptr<const ElementMaterialColours> colour_lists;
    std::shared_ptr<const geometry::processors::texture::TextureIndex> textures;
};

struct OwnedMeshProductionContext {
    OwnedMeshProductionData data;
    std::shared_ptr<ModelState> model;
    std::uint64_t identity = 0;
    std::uint64_t generation = 0;
    std::uint64_t snapshot = 0;

    bool stale() const { return model->generation.load() != generation; }
};

struct ProductionModel {
    // A context over `data` capturing the state's identity, generation and next snapshot number.
    static std::shared_ptr<const OwnedMeshProductionContext>
    snapshot(const std::shared_ptr<ModelState>& model, OwnedMeshProductionData data);
};

// Failures inside a session.
enum class WorkError : std::uint8_t {
    Unfinished,
    Outstanding,
    NoRequest,
    AlreadyExecuted,
    NotExecuted,
    WrongPayloadClass,
    WrongPayload,
    WrongOwner,
    LeaseUnavailable,
    StaleRequest,
    StaleSource,
};
std::string_view work_error_name(WorkError error);

// The session's public failures.
enum class ProductionContextError : std::uint8_t { StaleSource, Failed };
ProductionContextError public_error(WorkError error);

struct EpochStamp {
    std::uint64_t epoch = 1;
    std::uint64_t model = 0;
    std::uint64_t generation = 0;
    std::uint64_t snapshot = 0;
    bool operator==(const EpochStamp&) const = default;
    static EpochStamp of(const OwnedMeshProductionContext& context);
};

// The identities of the two sides an epoch runs under: the router's, then the decoder's.
struct LeaseIdentities {
    core::ExecutionIdentity router;
    core::ExecutionIdentity decoder;
    bool operator==(const LeaseIdentities&) const = default;
};

struct EpochDescriptor {
    EpochStamp stamp;
    std::optional<core::ProgramStop> pending_stop;
    LeaseIdentities leases;
};

enum class RequestKind : std::uint8_t { Body, RepresentationMap, VoidParts, Parts };

struct RequestIdentity {
    RequestKind kind = RequestKind::Body;
    // Body requests.
    std::uint8_t layer_mode = 0;
    bool openings_free = true;
    // Representation-map requests.
    std::uint32_t map_id = 0;
    bool flag = false;
    bool operator==(const RequestIdentity&) const = default;
};

struct SessionRequest {
    std::optional<EpochStamp> stamp;
    RequestIdentity identity;
    std::uint64_t session = 0;
    std::uint64_t sequence = 0;
};

// The class of work a request implies.
enum class WorkClass : std::uint8_t {
    TexturedBody,
    BodyWithVoids,
    RepresentationMap,
    VoidParts,
    Parts
};
WorkClass work_class_of(const RequestIdentity& identity);

namespace payload {
struct SubMeshes {
    geometry::SubMeshCollection sub_meshes;
};
struct NoBody {};
struct GivenUp {};
struct Stopped {
    core::ProgramStop stop;
};
struct RepresentationMapMeshes {
    std::optional<geometry::router::TypeParts> parts;
};
struct HostConsumed {};
struct NoParts {};
struct VoidParts {
    std::variant<std::vector<geometry::Mesh>, HostConsumed, NoParts> parts;
};
struct Parts {
    std::vector<geometry::Mesh> meshes;
};
} // namespace payload

using WorkPayload =
    std::variant<payload::SubMeshes, payload::NoBody, payload::GivenUp, payload::Stopped,
                 payload::RepresentationMapMeshes, payload::VoidParts, payload::Parts>;

struct SessionReply {
    std::optional<EpochStamp> stamp;
    SessionRequest request;
    WorkClass work_class = WorkClass::TexturedBody;
    WorkPayload payload;
    LeaseIdentities leases;
};

// The outstanding request of a product and the checks around its execution and its reply.
struct Protocol {
    std::optional<SessionRequest> outstanding;
    bool executed = false;

    std::expected<void, WorkError> before_execute(const SessionRequest& request,
                                                  const std::optional<EpochStamp>& state) const;
    std::expected<void, WorkError> before_accept(const SessionReply& reply,
                                                 const std::optional<EpochStamp>& state) const;
};

struct EmptyPlan {};
struct PartsPlan {
    std::vector<std::pair<std::uint32_t, bool>> parts;
    Rgba colour{};
};
struct BodyPlan {
    std::uint8_t layer_mode = 0;
    bool openings_free = true;
    Rgba colour{};
};
using Plan = std::variant<EmptyPlan, PartsPlan, BodyPlan>;

Plan plan_element(const ElementMeshJob& job, const OwnedMeshProductionData& data,
                  core::EntityDecoder& decoder, geometry::GeometryRouter& router);

enum class Phase : std::uint8_t { BodyRequest, VoidPartsRequest, PartsRequest, NextMap, Done };
enum class Step : std::uint8_t { Continue, Done };

// What a finished product publishes, and whether a stop discarded it.
struct Finished {
    std::optional<core::ProgramStop> stop;
};

class ProductState {
public:
    static ProductState plan_live(const ElementMeshJob& job, const OwnedMeshProductionData& data,
                                  EpochDescriptor descriptor, core::EntityDecoder& decoder,
                                  geometry::GeometryRouter& router);
    std::expected<Step, WorkError> step_live(const OwnedMeshProductionData& data,
                                             core::EntityDecoder& decoder,
                                             geometry::GeometryRouter& router);
    // Publishes into `out` (meshes, CSG failures, the thread's degenerate count).
    std::expected<Finished, WorkError> finish_live(geometry::GeometryRouter& router,
                                                   ProducedElementMeshes& out);
    void remember_stop(core::ProgramStop stop);
    // Appends the records of plain part meshes (the fallbacks of a body): in the element's
    // colour, cut by the colours of the element's own face set with per-face colours.
    void assemble_parts(std::vector<geometry::Mesh>&& meshes, const OwnedMeshProductionData& data,
                        core::EntityDecoder& decoder);

    Phase phase() const { return phase_; }
    std::uint64_t session() const { return session_; }
    std::uint64_t sequence() const { return sequence_; }
    const std::vector<MeshData>& meshes() const { return meshes_; }
    // The uses of instanced sources the product's placeholders stand for.
    const std::vector<instancing::RawInstanceOccurrence>& occurrences() const {
        return occurrences_;
    }
    const std::optional<core::ProgramStop>& remembered_stop() const { return stop_; }
    // The first router failure on the way, which names why a product yielded nothing.
    const std::optional<std::string>& failure() const { return failure_; }

private:
    ProductState() = default;
    void accept(const RequestIdentity& request, WorkPayload&& payload,
                const OwnedMeshProductionData& data, core::EntityDecoder& decoder);
    // The sub-meshes' records, and into `occurrences` one entry per instance placeholder.
    std::vector<MeshData>
    convert_sub_meshes(geometry::SubMeshCollection&& sub_meshes,
                       const OwnedMeshProductionData& data, core::EntityDecoder& decoder,
                       std::vector<instancing::RawInstanceOccurrence>& occurrences);
    MeshIdentity identity() const;
    instancing::RawInstanceOccurrence placeholder_occurrence(const geometry::SubMesh& sub,
                                                             const Rgba& colour) const;

    std::optional<EpochStamp> stamp_;
    Protocol protocol_;
    std::uint64_t session_ = 0;
    std::uint64_t sequence_ = 0;
    EpochDescriptor descriptor_;
    std::vector<MeshData> meshes_;
    std::vector<instancing::RawInstanceOccurrence> occurrences_;
    Phase phase_ = Phase::Done;
    std::uint8_t layer_mode_ = 0;
    bool openings_free_ = true;
    std::vector<std::pair<std::uint32_t, bool>> maps_;
    std::size_t next_map_ = 0;
    std::optional<core::ProgramStop> stop_;
    const ElementMeshJob* job_ = nullptr;
    Rgba colour_{};
    bool indexed_colour_ = false;
    // The element's unstyled parts take its material colours in turn; this counts them.
    std::uint32_t alternation_ = 0;
    std::optional<std::string> failure_;

    friend struct SessionWork;
};

namespace session_work {
// Runs one request against the router; router failures become payloads (and `failure`, when
// none is noted yet, names the first).
WorkPayload execute(const RequestIdentity& request, const ElementMeshJob& job,
                    const OwnedMeshProductionData& data, core::EntityDecoder& decoder,
                    geometry::GeometryRouter& router, std::optional<std::string>& failure);
} // namespace session_work

// The epoch body of one product: plan, steps until done, finish, with the context tested for
// staleness around each.
std::expected<Finished, WorkError>
run_product(const ElementMeshJob& job, const OwnedMeshProductionContext& context,
            const EpochDescriptor& descriptor, core::EntityDecoder& decoder,
            geometry::GeometryRouter& router, ProducedElementMeshes& out);

} // namespace tessik::processing::element
