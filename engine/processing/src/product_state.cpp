/*
 * Produces the meshes of one product as a small state machine: run_product plans the element,
 * steps it until a step answers Done, then collects the output. A step turns the current phase
 * into a numbered request, has session_work::execute call the geometry router, checks the reply
 * against the protocol and passes the payload to accept, which stores records and picks the next
 * phase. A body that yields nothing leads to void parts and, failing those, to plain parts. A
 * resource stop is sticky: the first one is kept, stored output is cleared and the product ends
 * without meshes.
 */
#include "product_state.hpp"

#include "element_color.hpp"
#include "execute.hpp"
#include "tessik/geometry/csg/normals.hpp"
#include "tessik/geometry/mesh_orient.hpp"
#include "tessik/geometry/processors/tessellated/triangulated.hpp"
#include "tessik/geometry/resource/resource.hpp"
#include "tessik/geometry/router/diagnostics/report.hpp"
#include "tessik/geometry/router/voids/voids.hpp"

namespace tessik::processing::element {

namespace resource = geometry::resource;
using core::AttributeValue;
using core::IfcType;

std::shared_ptr<ModelState> ModelState::create() {
    // The counter is shared by all calls, so models made here carry different identities. Relaxed
    // ordering is enough because only the uniqueness of the number matters, not its order against
    // other memory.
    static std::atomic<std::uint64_t> next{1};
    auto state = std::make_shared<ModelState>();
    state->identity = next.fetch_add(1, std::memory_order_relaxed);
    return state;
}

std::shared_ptr<const OwnedMeshProductionContext>
ProductionModel::snapshot(const std::shared_ptr<ModelState>& model, OwnedMeshProductionData data) {
    auto context = std::make_shared<OwnedMeshProductionContext>();
    context->data = std::move(data);
    context->model = model;
    context->identity = model->identity;
    context->generation = model->generation.load();
    // fetch_add returns the value before the addition, hence the extra 1: a counter standing at 0
    // gives snapshot 1, the next call gives 2. Two snapshots of one model therefore differ even
    // when its generation has not moved.
    context->snapshot = model->snapshots.fetch_add(1) + 1;
    return context;
}

std::string_view work_error_name(WorkError error) {
    switch (error) {
    case WorkError::Unfinished:
        return "unfinished";
    case WorkError::Outstanding:
        return "outstanding";
    case WorkError::NoRequest:
        return "no request";
    case WorkError::AlreadyExecuted:
        return "already executed";
    case WorkError::NotExecuted:
        return "not executed";
    case WorkError::WrongPayloadClass:
        return "wrong payload class";
    case WorkError::WrongPayload:
        return "wrong payload";
    case WorkError::WrongOwner:
        return "wrong owner";
    case WorkError::LeaseUnavailable:
        return "lease unavailable";
    case WorkError::StaleRequest:
        return "stale request";
    case WorkError::StaleSource:
        return "stale source";
    }
    // Reached by a value that has no case above. The returned views point at string literals, so
    // callers may keep them.
    return "unknown";
}

// Only a stale source stays distinguishable for callers; every other work error collapses into
// Failed.
ProductionContextError public_error(WorkError error) {
    return error == WorkError::StaleSource ? ProductionContextError::StaleSource
                                           : ProductionContextError::Failed;
}

// The values are copied, so a stamp stays what it was when the model's generation moves on later.
EpochStamp EpochStamp::of(const OwnedMeshProductionContext& context) {
    return EpochStamp{1, context.identity, context.generation, context.snapshot};
}

// A body request splits by openings_free in the same way session_work::execute chooses between the
// textured call and the one with voids. Protocol::before_accept derives the class again from the
// outstanding request, so this mapping has to stay in step with what step_live writes into the
// reply.
WorkClass work_class_of(const RequestIdentity& identity) {
    switch (identity.kind) {
    case RequestKind::Body:
        return identity.openings_free ? WorkClass::TexturedBody : WorkClass::BodyWithVoids;
    case RequestKind::RepresentationMap:
        return WorkClass::RepresentationMap;
    case RequestKind::VoidParts:
        return WorkClass::VoidParts;
    case RequestKind::Parts:
        return WorkClass::Parts;
    }
    return WorkClass::Parts;
}

namespace {

// The sequence number is what separates two requests of one session whose identities are equal, so
// all four fields have to match.
bool same_request(const SessionRequest& a, const SessionRequest& b) {
    return a.identity == b.identity && a.session == b.session && a.sequence == b.sequence &&
           a.stamp == b.stamp;
}

bool payload_fits(RequestKind kind, const WorkPayload& payload) {
    // A stop can interrupt any kind of work, so it fits every request. For the other payloads this
    // check is what lets accept call std::get for the parts kinds without testing the alternative
    // again.
    if (std::holds_alternative<payload::Stopped>(payload)) return true;
    switch (kind) {
    case RequestKind::Body:
        return std::holds_alternative<payload::SubMeshes>(payload) ||
               std::holds_alternative<payload::NoBody>(payload) ||
               std::holds_alternative<payload::GivenUp>(payload);
    case RequestKind::RepresentationMap:
        return std::holds_alternative<payload::RepresentationMapMeshes>(payload);
    case RequestKind::VoidParts:
        return std::holds_alternative<payload::VoidParts>(payload);
    case RequestKind::Parts:
        return std::holds_alternative<payload::Parts>(payload);
    }
    return false;
}

// Runs `work` with the router's per-element indexed-colour flag set to `flag`, which then takes
// the router's value afterwards; the router's own value is restored.
template <class F>
decltype(auto) with_indexed_colour_flag(geometry::GeometryRouter& router, bool& flag, F&& work) {
    // The restore sits in a destructor so that it also runs when the work throws. For example,
    // with the router at false and flag at true, the work runs under true; if it leaves true
    // behind, flag stays true and the router returns to false.
    const bool previous = std::exchange(router.element_has_indexed_colour, flag);
    struct Restore {
        geometry::GeometryRouter& router;
        bool& flag;
        bool previous;
        ~Restore() { flag = std::exchange(router.element_has_indexed_colour, previous); }
    } restore{router, flag, previous};
    return std::forward<F>(work)();
}

// A missing table reads as an empty static one, so callers need no null test. The result is a
// reference: it stays valid as long as the data keeps its table. The two functions below follow
// the same pattern.
const geometry::processors::texture::TextureIndex&
textures_of(const OwnedMeshProductionData& data) {
    static const geometry::processors::texture::TextureIndex NONE;
    return data.textures ? *data.textures : NONE;
}

const geometry::VoidIndex& openings_of(const OwnedMeshProductionData& data) {
    static const geometry::VoidIndex NONE;
    return data.openings_by_host ? *data.openings_by_host : NONE;
}

const GeometryStyles& styles_of(const OwnedMeshProductionData& data) {
    static const GeometryStyles NONE;
    return data.geometry_styles ? *data.geometry_styles : NONE;
}

// The face count an item states for itself, against which a trace tells whether per-face
// colours line up with the body's triangles: tag 0 with the length of a triangulated face set's
// (or network's) coordinate index, tag 1 for a polygonal face set, tag 2 for anything else.
std::pair<std::uint64_t, std::uint64_t> source_face_count(std::uint32_t item,
                                                          core::EntityDecoder& decoder) {
    auto entity = decoder.decode_by_id(item);
    if (!entity) return {2, 0};
    const IfcType& type = entity->ifc_type;
    if (type == IfcType(IfcType::IfcTriangulatedFaceSet) ||
        type == IfcType(IfcType::IfcTriangulatedIrregularNetwork)) {
        // A coordinate index that is absent or not a list falls through to tag 2. A face set
        // listing 12 triangles gives {0, 12}, while one without a readable list gives {2, 0}, so a
        // count of 0 has to be read together with its tag.
        if (const AttributeValue* index = entity->get(3))
            if (const auto* list = index->get_if<AttributeValue::List>()) return {0, list->size()};
        return {2, 0};
    }
    if (type == IfcType(IfcType::IfcPolygonalFaceSet)) return {1, 0};
    return {2, 0};
}

// How a textured item's coordinates were obtained from its texture map: 0 every corner through
// the map's own texture index, 1 through the face set's coordinate index (the map has none), 2
// some corners named no texture vertex and took the default; 255 when the item has no map.
std::uint8_t texture_coordinate_source(std::uint32_t item, const OwnedMeshProductionData& data,
                                       core::EntityDecoder& decoder) {
    if (!data.textures) return 255;
    const auto map = data.textures->find(item);
    if (map == data.textures->end()) return 255;
    // Defaulted corners outrank the kind of index: a map with its own index but one unmatched
    // corner reports 2, not 0. If the item cannot be decoded the count is skipped and the map's
    // index alone decides.
    if (auto entity = decoder.decode_by_id(item)) {
        const auto fabricated =
            geometry::processors::TriangulatedFaceSetProcessor::fabricated_uv_corners(
                *entity, decoder, map->second);
        if (fabricated && *fabricated != 0) return 2;
    }
    return map->second.coord_index ? 0 : 1;
}

void note(std::optional<std::string>& failure, const geometry::Error& error) {
    // The first failure is kept and later ones are dropped, so a fallback that fails after the
    // body does not hide the body's message.
    if (!failure) failure = error.message();
}

// The outward orientation of a mesh with positions; its normals follow a flip, and are
// recomputed when their count does not match the positions.
NormalsStatus orient(geometry::Mesh& mesh, bool recount,
                     geometry::mesh_orient::OrientVerdict& verdict) {
    verdict = geometry::mesh_orient::orient_mesh_outward_verdict(mesh);
    // A flip is tested first because it recomputes the normals anyway, which also settles a wrong
    // count. A mesh with both conditions therefore reports Flipped. With recount false, a mismatch
    // without a flip is left alone and reported as AsProduced.
    if (verdict.flipped) {
        geometry::csg::normals::calculate_normals(mesh);
        return NormalsStatus::Flipped;
    }
    if (recount && mesh.normals.size() != mesh.positions.size()) {
        geometry::csg::normals::calculate_normals(mesh);
        return NormalsStatus::Recounted;
    }
    return NormalsStatus::AsProduced;
}

} // namespace

std::expected<void, WorkError>
Protocol::before_execute(const SessionRequest& request,
                         const std::optional<EpochStamp>& state) const {
    // The stamp is compared before the request itself, so work from another epoch is reported as
    // StaleRequest and not as NoRequest.
    if (request.stamp != state) return std::unexpected(WorkError::StaleRequest);
    if (!outstanding || !same_request(*outstanding, request))
        return std::unexpected(WorkError::NoRequest);
    if (executed) return std::unexpected(WorkError::AlreadyExecuted);
    return {};
}

std::expected<void, WorkError>
Protocol::before_accept(const SessionReply& reply, const std::optional<EpochStamp>& state) const {
    // The reply's own stamp and that of the request inside it must both match the current state.
    // The later checks narrow down from the request to its execution, its work class and at last
    // its payload, so the error names the first level that disagrees.
    if (reply.stamp != state || reply.request.stamp != state)
        return std::unexpected(WorkError::StaleRequest);
    if (!outstanding || !same_request(*outstanding, reply.request))
        return std::unexpected(WorkError::NoRequest);
    if (!executed) return std::unexpected(WorkError::NotExecuted);
    if (reply.work_class != work_class_of(outstanding->identity))
        return std::unexpected(WorkError::WrongPayloadClass);
    if (!payload_fits(outstanding->identity.kind, reply.payload))
        return std::unexpected(WorkError::WrongPayload);
    return {};
}

Plan plan_element(const ElementMeshJob& job, const OwnedMeshProductionData& data,
                  core::EntityDecoder& decoder, geometry::GeometryRouter& router) {
    const core::DecodedEntity& entity = *job.entity;
    const AttributeValue* representation = entity.get(6);
    // The representation is attribute 6 counted from zero, so an entity needs at least 7
    // attributes to have one. A null or derived value counts as none. An element without a
    // representation gets an empty plan, except an alignment, which still goes on to be planned.
    const bool represented = entity.attribute_count() >= 7 && representation != nullptr &&
                             !representation->is<AttributeValue::Null>() &&
                             !representation->is<AttributeValue::Derived>();
    if (!represented && *job.type != IfcType(IfcType::IfcAlignment)) return EmptyPlan{};
    const Rgba colour = job.colour.value_or(style::default_color_for_type(*job.type));
    // A list of parts takes precedence: openings and material layers are not looked at for such a
    // job.
    if (job.parts) return PartsPlan{*job.parts, colour};
    BodyPlan body{0, true, colour};
    // One opening that needs subtraction is enough to send the whole body down the path with
    // voids, so the search ends there. A host whose listed openings need no subtraction keeps
    // openings_free and is evaluated by the textured call.
    if (data.openings_by_host) {
        if (auto it = data.openings_by_host->find(job.express_id);
            it != data.openings_by_host->end())
            for (std::uint32_t opening : it->second)
                if (geometry::router::voids::opening_requires_subtraction(router, opening,
                                                                          decoder)) {
                    body.openings_free = false;
                    break;
                }
    }
    if (const auto* layers = router.material_layer_index();
        layers != nullptr && layers->is_sliceable(job.express_id))
        body.layer_mode = 3;
    return body;
}

ProductState ProductState::plan_live(const ElementMeshJob& job, const OwnedMeshProductionData& data,
                                     EpochDescriptor descriptor, core::EntityDecoder& decoder,
                                     geometry::GeometryRouter& router) {
    static std::atomic<std::uint64_t> sessions{1};
    ProductState state;
    state.stamp_ = descriptor.stamp;
    state.session_ = sessions.fetch_add(1, std::memory_order_relaxed);
    // Only the address is kept, so the job must outlive the state.
    state.job_ = &job;
    state.colour_ = job.colour.value_or(style::default_color_for_type(*job.type));
    // Copied out before the descriptor is moved into the state, since the parameter must not be
    // read after that.
    const std::optional<core::ProgramStop> pending = descriptor.pending_stop;
    state.descriptor_ = std::move(descriptor);
    // The state is returned already in phase Done and holding the stop, so the first step answers
    // Done without calling the router and finish_live reports the stop.
    if (pending) {
        state.remember_stop(*pending);
        return state;
    }
    if (auto now = resource::check_current()) {
        state.remember_stop(std::move(*now));
        return state;
    }
    // Worked out before planning because planning and each later request run with the router's
    // flag set from this value.
    state.indexed_colour_ =
        data.indexed_colours && !data.indexed_colours->empty() &&
        style::element_reaches_indexed_colour(*job.entity, *data.indexed_colours, decoder);
    const Plan plan = with_indexed_colour_flag(
        router, state.indexed_colour_, [&] { return plan_element(job, data, decoder, router); });
    if (const auto* parts = std::get_if<PartsPlan>(&plan)) {
        state.colour_ = parts->colour;
        state.maps_ = parts->parts;
        state.phase_ = Phase::NextMap;
    } else if (const auto* body = std::get_if<BodyPlan>(&plan)) {
        state.colour_ = body->colour;
        state.layer_mode_ = body->layer_mode;
        state.openings_free_ = body->openings_free;
        state.phase_ = Phase::BodyRequest;
    } else {
        state.phase_ = Phase::Done;
    }
    // Planning may decode entities and examine openings. A stop raised meanwhile is picked up here
    // and overrides the phase chosen above.
    if (auto now = resource::check_current()) state.remember_stop(std::move(*now));
    return state;
}

void ProductState::remember_stop(core::ProgramStop stop) {
    // A later stop does not replace the first. Calling this again with the stored stop is harmless
    // to the state and announces it once more, which step_live and finish_live rely on.
    if (!stop_) stop_ = stop;
    // The enclosing scopes of the thread learn of it too.
    static_cast<void>(resource::stop(*stop_));
    phase_ = Phase::Done;
    meshes_.clear();
    occurrences_.clear();
}

// The mesh must have its instance set, since it is dereferenced without a test; convert_sub_meshes
// checks this before calling.
instancing::RawInstanceOccurrence ProductState::placeholder_occurrence(const geometry::SubMesh& sub,
                                                                       const Rgba& colour) const {
    instancing::RawInstanceOccurrence o;
    o.world =
        geometry::instancing::dont_bake::compose_instance_world_row_major(*sub.mesh.instance).e;
    o.color = colour;
    o.template_key = sub.mesh.instance->key();
    // The flag tells whether the item number means anything: an id of 42 gives flag 1 and item 42,
    // an id of 0 gives flag 0 and item 0.
    o.geometry_item_flag = sub.geometry_id != 0 ? 1 : 0;
    o.geometry_item = sub.geometry_id;
    o.global_id = mesh_text(job_->metadata->global_id);
    o.name = mesh_text(job_->metadata->name);
    o.layer_name = mesh_text(job_->metadata->layer_name);
    o.ifc_type_name = std::string(job_->type->name());
    o.express_id = job_->express_id;
    return o;
}

MeshIdentity ProductState::identity() const {
    return MeshIdentity{job_->type, job_->metadata, job_->express_id, job_->appearance_trace};
}

std::expected<Step, WorkError> ProductState::step_live(const OwnedMeshProductionData& data,
                                                       core::EntityDecoder& decoder,
                                                       geometry::GeometryRouter& router) {
    // One request at a time: a step that ended in an error after issuing its request leaves it
    // outstanding, so the state cannot be stepped further.
    if (protocol_.outstanding) return std::unexpected(WorkError::Outstanding);
    if (stop_) {
        remember_stop(*stop_);
        return Step::Done;
    }
    if (auto now = resource::check_current()) {
        remember_stop(std::move(*now));
        return Step::Done;
    }
    RequestIdentity identity;
    switch (phase_) {
    case Phase::BodyRequest:
        identity = RequestIdentity{RequestKind::Body, layer_mode_, openings_free_, 0, false};
        break;
    case Phase::VoidPartsRequest:
        identity.kind = RequestKind::VoidParts;
        break;
    case Phase::PartsRequest:
        identity.kind = RequestKind::Parts;
        break;
    case Phase::NextMap:
        // The index moves on before the map is evaluated, so a map that fails is not tried again.
        // With two maps, the first two steps request maps 0 and 1, and the third finds none left
        // and answers Done.
        if (next_map_ >= maps_.size()) {
            phase_ = Phase::Done;
            return Step::Done;
        }
        identity.kind = RequestKind::RepresentationMap;
        identity.map_id = maps_[next_map_].first;
        identity.flag = maps_[next_map_].second;
        ++next_map_;
        break;
    case Phase::Done:
        return Step::Done;
    }

    ++sequence_;
    const SessionRequest request{stamp_, identity, session_, sequence_};
    // Registered before the check because before_execute compares the request with the outstanding
    // one. It is cleared only after the reply was accepted or discarded for a stop; the error
    // returns below leave it set.
    protocol_.outstanding = request;
    protocol_.executed = false;
    if (auto checked = protocol_.before_execute(request, stamp_); !checked)
        return std::unexpected(checked.error());

    // An identity is an owner and its generation: a setting changed under the work is as much a
    // change of owner as another owner.
    const core::ExecutionIdentity decoder_before = decoder.execution_owner().identity();
    // The parts requests evaluate again the representation whose body came out empty: what they
    // leave out repeats what the body left out, so each cause is counted once.
    std::optional<std::unordered_map<std::string, std::uint64_t>> earlier;
    if (identity.kind == RequestKind::VoidParts || identity.kind == RequestKind::Parts)
        earlier = router.take_unsupported_items();
    WorkPayload payload = with_indexed_colour_flag(router, indexed_colour_, [&] {
        return session_work::execute(identity, *job_, data, decoder, router, failure_);
    });
    if (earlier) router.merge_unsupported_items_once(std::move(*earlier));
    // Compared before the reply is looked at, so a result made under changed decoder settings is
    // not accepted and executed stays false.
    if (decoder.execution_owner().identity() != decoder_before)
        return std::unexpected(WorkError::WrongOwner);
    // Read before the payload is moved into the reply. Remembering the stop here also makes the
    // later test take the branch that skips accept.
    if (auto* stopped = std::get_if<payload::Stopped>(&payload)) remember_stop(stopped->stop);
    protocol_.executed = true;

    SessionReply reply{
        stamp_, request, work_class_of(identity), std::move(payload),
        LeaseIdentities{router.execution_owner().identity(), decoder.execution_owner().identity()}};
    if (auto checked = protocol_.before_accept(reply, stamp_); !checked)
        return std::unexpected(checked.error());
    // This compares with the identities fixed when the descriptor was made, for router and decoder
    // alike, and so catches a change between steps as well. The earlier test covers only the
    // decoder during this one request.
    if (reply.leases.router != descriptor_.leases.router ||
        reply.leases.decoder != descriptor_.leases.decoder)
        return std::unexpected(WorkError::WrongOwner);

    // The reply is dropped unaccepted, yet the step answers Continue. The next step finds stop_
    // set and answers Done, so the caller's loop needs no separate case for stops.
    if (std::optional<core::ProgramStop> now = stop_ ? stop_ : resource::check_current()) {
        remember_stop(std::move(*now));
        protocol_.outstanding.reset();
        return Step::Continue;
    }
    accept(identity, std::move(reply.payload), data, decoder);
    protocol_.outstanding.reset();
    // Accepting a payload resolves styles and builds records, so the resource state is examined
    // again before the step ends.
    if (auto now = resource::check_current()) remember_stop(std::move(*now));
    return Step::Continue;
}

void ProductState::accept(const RequestIdentity& request, WorkPayload&& payload,
                          const OwnedMeshProductionData& data, core::EntityDecoder& decoder) {
    if (auto* stopped = std::get_if<payload::Stopped>(&payload)) {
        remember_stop(stopped->stop);
        return;
    }
    switch (request.kind) {
    case RequestKind::Body:
        if (auto* sub = std::get_if<payload::SubMeshes>(&payload)) {
            std::vector<instancing::RawInstanceOccurrence> occurrences;
            auto converted =
                convert_sub_meshes(std::move(sub->sub_meshes), data, decoder, occurrences);
            // Placeholders count as output: a body made only of instanced uses has no converted
            // mesh but still ends the work. Only when both lists are empty does the element go on
            // to void parts.
            if (converted.empty() && occurrences.empty()) {
                phase_ = Phase::VoidPartsRequest;
            } else {
                meshes_ = std::move(converted);
                occurrences_ = std::move(occurrences);
                phase_ = Phase::Done;
            }
        } else if (std::holds_alternative<payload::NoBody>(payload)) {
            phase_ = Phase::VoidPartsRequest;
        } else {
            // This is the GivenUp case, since the other payloads allowed for a body are handled
            // above. The element ends here without the parts being tried.
            phase_ = Phase::Done;
        }
        break;
    case RequestKind::RepresentationMap:
        if (auto* maps = std::get_if<payload::RepresentationMapMeshes>(&payload);
            maps && maps->parts) {
            // A type's geometry shows the style of its map, else the element's colour.
            const Rgba colour = element::resolve_color_for_representation_map(
                                    request.map_id, styles_of(data), decoder)
                                    .value_or(colour_);
            // Parts without positions are skipped, and normals are recomputed when their count
            // differs from that of the positions. Unlike bodies, these meshes are not oriented
            // outward. The phase stays NextMap, so records of several maps gather in meshes_.
            for (geometry::router::TexturedPart& part : *maps->parts) {
                if (part.mesh.positions.empty()) continue;
                BodyPart body;
                body.colour = colour;
                body.mesh = std::move(part.mesh);
                if (body.mesh.normals.size() != body.mesh.positions.size()) {
                    geometry::csg::normals::calculate_normals(body.mesh);
                    body.normals = NormalsStatus::Recounted;
                }
                if (!part.texture_coords.empty())
                    body.texture_coords = std::move(part.texture_coords);
                body.texture = std::move(part.texture);
                body.mesh_kind = request.flag ? 1 : 0;
                body.hash_mode = HashMode::Never;
                auto records = emit_body(std::move(body), identity());
                for (MeshData& record : records) meshes_.push_back(std::move(record));
            }
        }
        break;
    case RequestKind::VoidParts: {
        // Done is the default and only NoParts moves on to plain parts. A host consumed by its
        // voids stays Done with no mesh, because the plain parts request is made without the
        // openings and would not reflect them.
        phase_ = Phase::Done;
        auto& parts = std::get<payload::VoidParts>(payload).parts;
        if (std::holds_alternative<payload::NoParts>(parts))
            phase_ = Phase::PartsRequest;
        else if (auto* meshes = std::get_if<std::vector<geometry::Mesh>>(&parts))
            assemble_parts(std::move(*meshes), data, decoder);
        break;
    }
    case RequestKind::Parts:
        phase_ = Phase::Done;
        assemble_parts(std::move(std::get<payload::Parts>(payload).meshes), data, decoder);
        break;
    }
}

std::vector<MeshData>
ProductState::convert_sub_meshes(geometry::SubMeshCollection&& sub_meshes,
                                 const OwnedMeshProductionData& data, core::EntityDecoder& decoder,
                                 std::vector<instancing::RawInstanceOccurrence>& occurrences) {
    std::vector<MeshData> out;
    const MeshIdentity id = identity();
    const GeometryStyles& styles = styles_of(data);
    std::optional<std::span<const Rgba>> material_colours;
    // The optional stays empty when the element has no entry, which keeps "no material colours"
    // apart from an entry whose list is empty.
    if (data.colour_lists)
        if (auto it = data.colour_lists->find(job_->express_id); it != data.colour_lists->end())
            material_colours = std::span<const Rgba>(it->second);
    // The presentation colour of an item, and its name when asked: its own style, a style
    // reached through mapped items, the element's material colours in turn, else the
    // element's colour.
    const auto item_colour = [&](std::uint32_t item, bool want_name) {
        return presentation_source::color(*job_->type, item, colour_, material_colours,
                                          alternation_, styles, decoder, want_name);
    };
    // The sub-meshes are taken in their given order, placeholders included, because the colour
    // lookup carries alternation_ from one item to the next. Reordering them could change which
    // material colour an item receives.
    for (geometry::SubMesh& sub : sub_meshes) {
        if (sub.mesh.positions.empty()) {
            // A placeholder stands for one use of an instanced source; any other sub-mesh
            // without positions has nothing to show.
            if (sub.mesh.instance && sub.mesh.instance->template_ == 1)
                occurrences.push_back(
                    placeholder_occurrence(sub, item_colour(sub.geometry_id, false).first));
            continue;
        }
        BodyPart body;
        body.site_matrix = job_->site_matrix;
        // Orientation is settled while the mesh is still in the sub-mesh, and the recount is asked
        // for, so normals whose count is wrong are rebuilt here.
        body.normals = orient(sub.mesh, true, body.verdict);
        body.hash_mode = HashMode::First;
        auto [colour, material] = item_colour(sub.geometry_id, true);
        body.colour = colour;
        body.material_name = std::move(material);
        body.indexed_colours = data.indexed_colours.get();
        body.item_id = sub.geometry_id;
        if (id.appearance_trace) {
            // Read only by the trace: what the item states of its faces and its coordinates.
            std::tie(body.source_faces_tag, body.source_faces) =
                source_face_count(sub.geometry_id, decoder);
            if (sub.texture)
                body.uv_source = texture_coordinate_source(sub.geometry_id, data, decoder);
        }
        // The sub-mesh is emptied only from here on, as the trace branch above still tests whether
        // it has a texture.
        body.mesh = std::move(sub.mesh);
        body.body_marker = ItemMarker{1, sub.geometry_id};
        body.piece_marker = body.body_marker;
        body.texture = std::move(sub.texture);
        body.texture_coords = std::move(sub.texture_coords);
        body.mesh_kind = layer_mode_;
        auto records = emit_body(std::move(body), id);
        for (MeshData& record : records) out.push_back(std::move(record));
    }
    return out;
}

// Serves both void parts and plain parts, and appends to meshes_ instead of replacing it. Parts
// carry no item of their own, so they take the element's colour unless an indexed face set is
// found.
void ProductState::assemble_parts(std::vector<geometry::Mesh>&& meshes,
                                  const OwnedMeshProductionData& data,
                                  core::EntityDecoder& decoder) {
    const MeshIdentity id = identity();
    // The element's own face set with per-face colours, if any: its colours cut the plain parts
    // as they would the body, the records marked with that face set.
    std::optional<std::pair<std::uint32_t, const FullIndexedColourMap*>> indexed;
    if (data.indexed_colours && !data.indexed_colours->empty())
        indexed =
            style::find_indexed_colour_for_element(*job_->entity, *data.indexed_colours, decoder);
    for (geometry::Mesh& mesh : meshes) {
        if (mesh.positions.empty()) continue;
        BodyPart body;
        body.site_matrix = job_->site_matrix;
        // No recount is asked for: normals whose count differs are left as they came unless the
        // mesh is flipped.
        body.normals = orient(mesh, false, body.verdict);
        body.hash_mode = HashMode::Untextured;
        body.colour = colour_;
        // Without such a face set the item id and the piece marker keep their defaults.
        if (indexed) {
            body.indexed_colours = data.indexed_colours.get();
            body.item_id = indexed->first;
            body.piece_marker = ItemMarker{1, indexed->second->mapped_to};
        }
        body.mesh = std::move(mesh);
        auto records = emit_body(std::move(body), id);
        for (MeshData& record : records) meshes_.push_back(std::move(record));
    }
}

std::expected<Finished, WorkError> ProductState::finish_live(geometry::GeometryRouter& router,
                                                             ProducedElementMeshes& out) {
    if (phase_ != Phase::Done) return std::unexpected(WorkError::Unfinished);
    if (protocol_.outstanding) return std::unexpected(WorkError::Outstanding);
    // A stop is a regular result, not an error. It clears the stored records, quarantines the CSG
    // failures recorded in the router and resets out, so the caller sees no partial output.
    const auto stopped = [&](core::ProgramStop stop) -> Finished {
        remember_stop(std::move(stop));
        router.quarantine_recorded_csg_failures();
        out = ProducedElementMeshes{};
        return Finished{stop_};
    };
    if (stop_) return stopped(*stop_);
    if (auto now = resource::check_current()) return stopped(std::move(*now));
    // Subtypes of the opening type are included. Textures and their coordinates are removed as
    // well, so that only the default colour remains, and occurrences are recoloured like meshes.
    if (job_->type->is_subtype_of(IfcType(IfcType::IfcOpeningElement))) {
        // An opening is shown as what it is, whatever its own styles say.
        const Rgba colour = style::default_color_for_type(IfcType(IfcType::IfcOpeningElement));
        for (MeshData& mesh : meshes_) {
            mesh.color = colour;
            mesh.texture.reset();
            mesh.tex_coords.reset();
        }
        for (auto& occurrence : occurrences_) occurrence.color = colour;
    }
    // Closing the failure record can itself report a stop, which then empties the output like one
    // found earlier.
    auto failures = router.finish_product_csg_failures();
    if (!failures) return stopped(std::move(failures.error()));
    out.meshes = std::move(meshes_);
    out.occurrences = std::move(occurrences_);
    out.csg_failures = std::move(*failures);
    // What the processors recorded while this product was evaluated is this product's.
    geometry::router::diagnostics::attribution::attribute_unclaimed(out.csg_failures,
                                                                    job_->express_id);
    out.dropped_triangles = degenerate::dropped_on_this_thread();
    // A noted failure is passed on only when nothing was produced. If the body failed but its
    // parts gave a mesh, the message is not copied to out.
    if (out.meshes.empty() && out.occurrences.empty()) out.failure = failure_;
    return Finished{};
}

namespace session_work {

WorkPayload execute(const RequestIdentity& request, const ElementMeshJob& job,
                    const OwnedMeshProductionData& data, core::EntityDecoder& decoder,
                    geometry::GeometryRouter& router, std::optional<std::string>& failure) {
    if (auto stop = resource::check_current()) return payload::Stopped{std::move(*stop)};
    const core::DecodedEntity& entity = *job.entity;
    // An empty body and an ordinary failure both leave NoBody in place, and accept then requests
    // void parts.
    WorkPayload out = payload::NoBody{};
    switch (request.kind) {
    case RequestKind::Body: {
        auto result =
            request.openings_free
                ? router.process_element_with_submeshes_textured(entity, decoder, textures_of(data))
                : geometry::router::voids::process_element_with_submeshes_and_voids(
                      router, entity, decoder, openings_of(data));
        if (result && !result->empty()) {
            out = payload::SubMeshes{std::move(*result)};
        } else if (!result) {
            note(failure, result.error());
            // An annotation whose body fails on the call without openings is given up, which keeps
            // accept from falling back to parts. A failure on the path with voids does not take
            // this exit.
            if (request.openings_free && *job.type == IfcType(IfcType::IfcAnnotation))
                out = payload::GivenUp{};
        }
        break;
    }
    case RequestKind::RepresentationMap: {
        // Whether the map cannot be decoded, its evaluation fails or it yields nothing, parts
        // stays unset. accept then adds no records, and the next step carries on with the
        // following map.
        payload::RepresentationMapMeshes maps;
        if (auto map = decoder.decode_by_id(request.map_id)) {
            auto parts = router.process_representation_map_for_product(*map, entity, decoder,
                                                                       textures_of(data));
            if (parts && !parts->empty())
                maps.parts = std::move(*parts);
            else if (!parts)
                note(failure, parts.error());
        } else {
            note(failure, geometry::Error(std::move(map.error())));
        }
        out = std::move(maps);
        break;
    }
    case RequestKind::VoidParts: {
        // The failures taken here are not passed on, so what the body attempt recorded does not
        // mix with what the void parts record. If taking them fails, the request ends as a stop.
        auto taken = router.take_csg_failures_checked();
        if (!taken) return payload::Stopped{std::move(taken.error())};
        auto parts = geometry::router::voids::process_element_with_voids_parts(
            router, entity, decoder, openings_of(data));
        payload::VoidParts voids{payload::NoParts{}};
        // A failed evaluation leaves NoParts in place, so the element is tried again as plain
        // parts.
        if (parts) {
            std::vector<geometry::Mesh> meshes;
            // One part with positions keeps the whole list: of three parts with one filled, all
            // three are returned and assemble_parts skips the two empty ones. If none has
            // positions, the router is asked whether the voids consumed the host.
            bool any = false;
            for (auto& part : *parts) {
                any = any || !part.mesh.positions.empty();
                meshes.push_back(std::move(part.mesh));
            }
            if (any)
                voids.parts = std::move(meshes);
            else if (router.host_consumed_by_void(job.express_id))
                voids.parts = payload::HostConsumed{};
        }
        out = std::move(voids);
        break;
    }
    case RequestKind::Parts: {
        auto parts = router.process_element_parts(entity, decoder);
        if (!parts) note(failure, parts.error());
        // An error becomes an empty list. This is the last fallback, so the element then ends
        // without meshes and the noted message can reach the caller.
        out = payload::Parts{parts ? std::move(*parts) : std::vector<geometry::Mesh>{}};
        break;
    }
    }
    // A stop raised during the evaluation replaces whatever was built, so an incomplete result
    // does not reach accept.
    if (auto stop = resource::check_current()) return payload::Stopped{std::move(*stop)};
    return out;
}

} // namespace session_work

std::expected<Finished, WorkError>
run_product(const ElementMeshJob& job, const OwnedMeshProductionContext& context,
            const EpochDescriptor& descriptor, core::EntityDecoder& decoder,
            geometry::GeometryRouter& router, ProducedElementMeshes& out) {
    if (!descriptor.pending_stop) router.settle_opaque_csg_failures();
    // Staleness is tested before planning, before each step and on both sides of finishing, so
    // work on an outdated model ends at the next of these points.
    if (context.stale()) return std::unexpected(WorkError::StaleSource);
    ProductState state = ProductState::plan_live(job, context.data, descriptor, decoder, router);
    // The loop ends because the body, void parts and plain parts phases only move forward, and
    // each map request advances the index.
    for (;;) {
        if (context.stale()) return std::unexpected(WorkError::StaleSource);
        auto step = state.step_live(context.data, decoder, router);
        if (!step) return std::unexpected(step.error());
        if (*step == Step::Done) break;
    }
    if (context.stale()) return std::unexpected(WorkError::StaleSource);
    auto finished = state.finish_live(router, out);
    if (!finished) return finished;
    // finish_live has already filled out by now, so on this error the caller must go by the
    // returned value and disregard what out holds.
    if (context.stale()) return std::unexpected(WorkError::StaleSource);
    return finished;
}

} // namespace tessik::processing::element
