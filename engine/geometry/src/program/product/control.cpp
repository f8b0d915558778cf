/*
 * Takes one product from its representation items to placed geometry as a state machine. The
 * current action says what is due, stage() classifies it, execute() does the work and returns a
 * reply, and accept() turns that reply into the next action. The usual path is walk,
 * representation, item, child control, finish, placement and place; an alignment with its own mesh
 * goes straight to placement. Meshes gather in the state's body, which is marked Taken while
 * another step owns it. Hand a reply to accept() before executing again, or let run() do both,
 * then take the result once.
 */
#include "program/product/control.hpp"

#include <fmt/format.h>

#include "program/recycled.hpp"
#include "tessik/geometry/representation/select.hpp"
#include "tessik/geometry/representation/walk.hpp"
#include "tessik/geometry/resource/resource.hpp"
#include "tessik/geometry/router/router.hpp"

namespace tessik::geometry::program::product {

namespace {

using T = core::IfcType;
using Offset = std::array<double, 3>;

// One action is current at a time and holds the data its step needs.
struct ActAlignment {};
struct ActWalk {};
// The index selects a representation in the state's `items`, which must be set while this action
// is current.
struct ActShape {
    std::size_t index = 0;
};
struct ActItem {
    core::DecodedEntity item;
};
// Chosen only when texture() found an entry for the item; execute() looks the entry up again.
struct ActTexturedItem {
    core::DecodedEntity item;
};
struct ActFill {
    core::DecodedEntity item;
};
// The item's id travels with the rings because the fill's entity is dropped once it has been
// admitted.
struct ActFillRings {
    annotation::AnnotationRings rings;
    std::uint32_t item_id = 0;
};
struct ActCacheChild {
    core::DecodedEntity item;
    bool offset_flag = false;
};
// Separate from ActCacheChild because a failure here can drop just the item, while a failure there
// ends the product.
struct ActStyledCacheChild {
    core::DecodedEntity item;
};
// Kind 0 merged, 1 with a raw element offset, 2 sub-mesh output.
struct ActMappingChild {
    core::DecodedEntity item;
    std::uint8_t kind = 0;
};
// Merging is an action of its own, so accept() only queues the meshes and execute() does the work.
struct ActMerge {
    std::vector<Mesh> meshes;
};
struct ActFinish {};
struct ActPlacement {};
struct ActPlace {
    router::transforms::ProductPlacement placement;
};
struct ActDone {
    Result<ProductOutput> result;
};
// Execute() has moved the step's data out and its reply is still owed. Until accept() gets it,
// stage() and execute() answer Outstanding, so the step cannot run twice.
struct ActInFlight {};

using Action = std::variant<ActAlignment, ActWalk, ActShape, ActItem, ActTexturedItem, ActFill,
                            ActFillRings, ActCacheChild, ActStyledCacheChild, ActMappingChild,
                            ActMerge, ActFinish, ActPlacement, ActPlace, ActDone, ActInFlight>;

// Marks a body that was moved out. The body is Merged for output mode 2 and a SubMeshCollection
// for other modes, then becomes Prepared once finished.
struct Taken {};
using Body = std::variant<Merged, SubMeshCollection, Prepared, Taken>;

Result<ProductOutput> fail(Error error) {
    return std::unexpected(std::move(error));
}

// The texture map entry of an item that is meshed with its texture: sub-mesh output, a map that
// holds the item, and a triangulated face set or irregular network; else null.
const processors::texture::ResolvedTextureMap*
texture(const processors::texture::TextureIndex* textures, std::uint8_t output_mode,
        const core::IfcType& item_type, std::uint32_t item_id) {
    if (output_mode == 2 || textures == nullptr || textures->empty()) return nullptr;
    if (item_type != T(T::IfcTriangulatedFaceSet) &&
        item_type != T(T::IfcTriangulatedIrregularNetwork))
        return nullptr;
    // An item without an entry is no error: null sends it down the untextured path.
    const auto entry = textures->find(item_id);
    return entry == textures->end() ? nullptr : &entry->second;
}

} // namespace

struct ProductControl::State {
    // State blocks come from and go back to a recycler kept for this type, so the two operators
    // must stay a matching pair.
    static void* operator new(std::size_t size) { return recycled::take<State>(size); }
    static void operator delete(void* block, std::size_t size) {
        recycled::give<State>(block, size);
    }

    // Set while a cache child action is current and reset by cache_done() before the next action
    // is chosen; `mapping` follows the same rule with mapping_next().
    std::optional<CacheControl> child;
    std::optional<MappingControl> mapping;
    // Empty until a walk with at least one item is accepted. Once it is set, execute() checks for
    // a stop and for the right owners before each step.
    std::optional<ProductItems> items;
    Body body;
    const processors::texture::TextureIndex* textures = nullptr;
    std::uint8_t output_mode = 2;
    // The items of the open representation; advance() moves them out one at a time, so entries
    // before `cursor_pos` are spent.
    std::vector<core::DecodedEntity> cursor;
    std::size_t cursor_pos = 0;
    Action action;
    // The representation that advance() opens when the cursor runs out.
    std::size_t next_representation = 0;
    SliverMode mode = SliverMode::Repair;
    // The open representation is an annotation's 2D drawing: only its fill areas are meshed.
    bool fill_mode = false;
};

// The error for a reply or accumulator that does not fit the current step. It becomes the
// product's result, so a mismatch fails this product rather than the process.
Error product_protocol_error(std::string_view what) {
    return Error::geometry(fmt::format("product program protocol: {}", what));
}

Result<ProductItems> walk_product(const core::DecodedEntity& product,
                                  core::EntityDecoder& decoder) {
    using namespace representation::walk;
    // Qualified, because the bare name means this control's own result type.
    representation::walk::ProductItems visitor;
    if (auto admitted = RepresentationWalk::product().product_admission(product, decoder, visitor);
        !admitted)
        visitor.deferred = std::move(admitted.error());
    // A failed admission was parked in the visitor just before, so this check is the only place
    // where the walk returns an error.
    if (auto strict = visitor.strict(); !strict) return std::unexpected(std::move(strict.error()));
    ProductItems out;
    out.representations.reserve(visitor.representations.size());
    for (auto& rep : visitor.representations)
        out.representations.emplace_back(std::move(rep.representation), std::move(rep.items));
    // A work budget refusal travels inside a successful result, so that shape_done() can record it
    // with the router before failing the product.
    if (visitor.budget_refusal) {
        const auto& [refusal, entity] = *visitor.budget_refusal;
        if (const auto* budget = std::get_if<WalkRefusal::WorkBudget>(&refusal.kind()))
            out.refusal =
                WalkBudgetRefusal{entity.id, budget->what, budget->budget, budget->requested};
    }
    return out;
}

// The control keeps pointers to `product` and `textures`, not copies, so both must outlive it.
ProductControl::ProductControl(const core::DecodedEntity& product, SliverMode mode,
                               const processors::texture::TextureIndex* textures,
                               std::uint8_t output_mode)
    // Default-initialised: every member has its own initialiser, and value-initialising the
    // state (3.4 KB, mostly the storage of empty optionals) zeroed it first, per product.
    : s_(new State), product_(&product) {
    s_->textures = textures;
    s_->output_mode = output_mode;
    s_->mode = mode;
    // Mode 2 merges everything into one accumulator, and only there does an alignment first try
    // its own mesh; other modes collect sub-meshes by item id and start with the walk.
    if (output_mode == 2) {
        s_->body = Merged{};
        if (product.ifc_type == T(T::IfcAlignment))
            s_->action = ActAlignment{};
        else
            s_->action = ActWalk{};
    } else {
        s_->body = SubMeshCollection{};
        s_->action = ActWalk{};
    }
}

ProductControl::ProductControl(ProductControl&&) noexcept = default;
ProductControl& ProductControl::operator=(ProductControl&&) noexcept = default;
ProductControl::~ProductControl() = default;

// Tells the caller what kind of step is next without doing it. The steps of stage 2 do not hand
// the decoder to the work they call.
item::Stage ProductControl::stage() const {
    const Action& a = s_->action;
    if (std::holds_alternative<ActAlignment>(a)) return std::uint8_t{1};
    if (std::holds_alternative<ActWalk>(a) || std::holds_alternative<ActShape>(a) ||
        std::holds_alternative<ActItem>(a) || std::holds_alternative<ActTexturedItem>(a) ||
        std::holds_alternative<ActFill>(a) || std::holds_alternative<ActPlacement>(a))
        return std::uint8_t{0};
    if (std::holds_alternative<ActMerge>(a) || std::holds_alternative<ActFinish>(a) ||
        std::holds_alternative<ActPlace>(a) || std::holds_alternative<ActFillRings>(a))
        return std::uint8_t{2};
    // The child's stage is passed through, so a caller schedules a nested step just like one of
    // the product's own.
    if (std::holds_alternative<ActCacheChild>(a) ||
        std::holds_alternative<ActStyledCacheChild>(a)) {
        if (!s_->child) return std::unexpected(ProgramError::Outstanding);
        return s_->child->stage();
    }
    if (std::holds_alternative<ActMappingChild>(a)) {
        if (!s_->mapping) return std::unexpected(ProgramError::Outstanding);
        return s_->mapping->stage();
    }
    // An empty optional is the end signal that run() stops on; it is not an error.
    if (std::holds_alternative<ActDone>(a)) return std::optional<std::uint8_t>{};
    return std::unexpected(ProgramError::Outstanding);
}

namespace {

// Identifies the decoder and router in use. Walked items belong to that pair, and a later step
// with another decoder or router is refused as WrongOwner.
OwnerStamp current_stamp(router::GeometryRouter& router, core::EntityDecoder& decoder) {
    return {decoder.execution_owner().identity(), router.execution_owner().identity()};
}

} // namespace

std::expected<ProductReply, ProgramError> ProductControl::execute(router::GeometryRouter& router,
                                                                  core::EntityDecoder& decoder) {
    State& s = *s_;
    if (s.items) {
        // The stop is wrapped as ShapeItems whatever the current action is, because accept() ends
        // the product on an error in such a reply before it looks at the action.
        if (auto stop = resource::check_current())
            return ProductReply{ShapeItems{std::unexpected(Error(std::move(*stop)))}};
        if (s.items->stamp != current_stamp(router, decoder))
            return std::unexpected(ProgramError::WrongOwner);
    }
    Action& a = s.action;
    if (std::holds_alternative<ActAlignment>(a))
        return ProductReply{AlignmentMesh{router.alignment_mesh(*product_, decoder)}};
    if (std::holds_alternative<ActWalk>(a)) {
        Result<ProductItems> items = walk_product(*product_, decoder);
        // Stamped at once, so the items carry the identity of the decoder that read them.
        if (items) items->stamp = current_stamp(router, decoder);
        return ProductReply{Walked{std::move(items)}};
    }
    if (auto* shape = std::get_if<ActShape>(&a)) {
        if (!s.items || shape->index >= s.items->representations.size())
            return std::unexpected(ProgramError::StaleRequest);
        // The list is copied into the reply; the stored representation stays, and accept() still
        // reads its first half to find the type.
        return ProductReply{ShapeItems{s.items->representations[shape->index].second}};
    }
    // The reply may hold no offset, which is a normal answer: child() uses its presence to choose
    // how the item is meshed.
    if (auto* item = std::get_if<ActItem>(&a))
        return ProductReply{
            ItemOffset{router.raw_item_element_offset(item->item, *product_, decoder)}};
    if (auto* textured = std::get_if<ActTexturedItem>(&a)) {
        const core::DecodedEntity& item = textured->item;
        const auto* entry = texture(s.textures, s.output_mode, item.ifc_type, item.id);
        if (entry == nullptr) return std::unexpected(ProgramError::StaleRequest);
        // The bounds are published in the element's own axes, relative to the offset.
        auto frame = router.element_frame_rtc(*product_, decoder);
        if (!frame) return ProductReply{TexturedMesh{std::unexpected(std::move(frame.error()))}};
        auto faces = router.textured_face_set(item, decoder, *s.textures, *frame);
        // An empty reply means textured meshing declined. It is not an error: textured_done()
        // sends the item on as an ordinary one.
        if (!faces) return ProductReply{TexturedMesh{std::optional<TexturedFaces>{}}};
        return ProductReply{TexturedMesh{std::optional<TexturedFaces>{TexturedFaces{
            std::move(faces->first), std::move(faces->second), entry->attachment()}}}};
    }
    // The child is given the item on each call, so the action must keep it until the child is
    // done.
    if (auto* child = std::get_if<ActCacheChild>(&a)) {
        if (!s.child) return std::unexpected(ProgramError::StaleRequest);
        auto reply = s.child->execute(child->item, router, decoder);
        if (!reply) return std::unexpected(reply.error());
        return ProductReply{CacheStep{std::move(*reply)}};
    }
    if (auto* child = std::get_if<ActStyledCacheChild>(&a)) {
        if (!s.child) return std::unexpected(ProgramError::StaleRequest);
        auto reply = s.child->execute(child->item, router, decoder);
        if (!reply) return std::unexpected(reply.error());
        return ProductReply{CacheStep{std::move(*reply)}};
    }
    if (std::holds_alternative<ActMappingChild>(a)) {
        if (!s.mapping) return std::unexpected(ProgramError::StaleRequest);
        auto value = s.mapping->execute(router, decoder);
        if (!value) return std::unexpected(value.error());
        // A budget refusal met inside the mapped item is this product's.
        value->recover(*product_);
        return ProductReply{MappingValue{std::move(*value)}};
    }
    if (std::holds_alternative<ActMerge>(a)) {
        // Checked before anything is moved, so a stale request leaves both the action and its
        // meshes as they were.
        auto* merged = std::get_if<Merged>(&s.body);
        if (merged == nullptr) return std::unexpected(ProgramError::StaleRequest);
        ActMerge merge = std::move(std::get<ActMerge>(a));
        a = ActInFlight{};
        return ProductReply{MergeDone{merged->merge(std::move(merge.meshes))}};
    }
    if (std::holds_alternative<ActFinish>(a)) {
        Sink sink;
        if (auto* merged = std::get_if<Merged>(&s.body))
            sink = std::move(*merged);
        else if (auto* sub = std::get_if<SubMeshCollection>(&s.body))
            sink = std::move(*sub);
        else
            return std::unexpected(ProgramError::StaleRequest);
        // Marked only after the sink was filled; on the stale path above, the body and the action
        // are untouched.
        s.body = Taken{};
        a = ActInFlight{};
        return ProductReply{Finished{finish(std::move(sink), s.mode, router.raw_sliver)}};
    }
    if (auto* fill = std::get_if<ActFill>(&a))
        return ProductReply{FillAdmitted{annotation::admit_fill(fill->item, decoder)}};
    if (auto* rings = std::get_if<ActFillRings>(&a)) {
        // Evaluating consumes the rings, so they leave the action first; the reply then carries
        // the item id that accept() could no longer read from it.
        ActFillRings taken = std::move(*rings);
        a = ActInFlight{};
        return ProductReply{
            FillMesh{std::move(taken.rings).evaluate(router.unit_scale()), taken.item_id}};
    }
    if (std::holds_alternative<ActPlacement>(a))
        return ProductReply{PlacementResolved{router.resolve_object_placement(*product_, decoder)}};
    if (auto* place = std::get_if<ActPlace>(&a)) {
        auto* prepared = std::get_if<Prepared>(&s.body);
        if (prepared == nullptr) return std::unexpected(ProgramError::StaleRequest);
        // Copied first, because `place` points into the action that is overwritten below.
        const auto placement = place->placement;
        Prepared taken = std::move(*prepared);
        s.body = Taken{};
        a = ActInFlight{};
        return ProductReply{Placed{std::move(taken).place(placement, router)}};
    }
    // A finished control has nothing left to execute, which is a stale request; the last line
    // covers a reply still owed.
    if (std::holds_alternative<ActDone>(a)) return std::unexpected(ProgramError::StaleRequest);
    return std::unexpected(ProgramError::Outstanding);
}

namespace {

// The transitions, over the control's state.
struct Machine {
    ProductControl::State& s;
    const core::DecodedEntity& product;
    router::GeometryRouter& router;

    void done(Result<ProductOutput> result) { s.action = ActDone{std::move(result)}; }

    // Chooses the next action once the current item is settled: the next item, else the next
    // representation, else the finish. For two representations of one item each, successive calls
    // give ActShape 0, the item, ActShape 1, the item, then ActFinish.
    void advance() {
        while (s.cursor_pos < s.cursor.size()) {
            // The position moves on before any return, so an item is not handed out twice.
            core::DecodedEntity item = std::move(s.cursor[s.cursor_pos++]);
            const bool fill = item.ifc_type == T(T::IfcAnnotationFillArea);
            if (s.fill_mode && !fill) continue;
            // A fill area in an annotation is filled even outside a 2D drawing; in other products
            // it takes the ordinary item path.
            if (fill && (s.fill_mode || product.ifc_type == T(T::IfcAnnotation))) {
                s.action = ActFill{std::move(item)};
                return;
            }
            if (texture(s.textures, s.output_mode, item.ifc_type, item.id) != nullptr)
                s.action = ActTexturedItem{std::move(item)};
            else
                s.action = ActItem{std::move(item)};
            return;
        }
        // Reached when the list is used up or held nothing but skipped items; the next
        // representation brings its own list.
        s.cursor.clear();
        s.cursor_pos = 0;
        if (s.items && s.next_representation < s.items->representations.size()) {
            s.action = ActShape{s.next_representation++};
            return;
        }
        s.action = ActFinish{};
    }

    void shape_done(ProductItems&& items) {
        if (items.refusal) {
            // A stop wins over the refusal: the product ends with the stop, and no budget refusal
            // is recorded.
            if (auto stop = resource::check_current()) {
                done(fail(Error(std::move(*stop))));
                return;
            }
            router.record_budget_refusal(items.refusal->source, items.refusal->budget,
                                         items.refusal->limit, items.refusal->reached, product);
            // A product whose expansion exceeded the work budget is refused, not meshed in part:
            // truncated geometry must not pass for the product's shape.
            done(fail(representation::walk::WalkRefusal::work_budget(
                          items.refusal->limit, items.refusal->budget, items.refusal->reached)
                          .into_error(product.id)));
            return;
        }
        // A product without items ends here, skipping finish and placement. Merged output is then
        // one default mesh, sub-mesh output an empty collection.
        bool any = false;
        for (const auto& rep : items.representations) any = any || !rep.second.empty();
        if (!any) {
            if (s.output_mode == 2)
                done(ProductOutput{std::vector<Mesh>(1)});
            else
                done(ProductOutput{SubMeshCollection{}});
            return;
        }
        // Stored only after the early exits; from the next execute() on, the stamp is compared.
        s.items = std::move(items);
        s.next_representation = 0;
        advance();
    }

    // Picks the control that meshes one item: a mapping control for a mapped item, otherwise a
    // cache control. It only sets up the child and its action; the meshing happens in later steps.
    void child(core::DecodedEntity&& item, const std::optional<Offset>& offset) {
        const bool member = router.member_face_selected(item.ifc_type, product.ifc_type);
        if (item.ifc_type == T(T::IfcMappedItem)) {
            // An element offset decides first: with one, the kind is 1 even in sub-mesh output.
            // Without one, merged output gives 0 and sub-mesh output gives 2.
            const std::uint8_t kind = offset ? 1 : (s.output_mode == 2 ? 0 : 2);
            // With output instancing on, sub-mesh output keeps each styled item the occurrence
            // reaches apart, so that templates and placeholders can be told: the product's
            // sub-meshes so far go into the styled expansion and come back with the
            // occurrence's own added. Otherwise the mapped item's meshes become sub-meshes of its
            // id, and a source is meshed once and then only placed: a styled expansion is never
            // kept for reuse.
            const bool styled = kind == 2 && router.output_instancing_enabled();
            auto* sub = styled ? std::get_if<SubMeshCollection>(&s.body) : nullptr;
            if (sub != nullptr) {
                const Offset frame = router.world_frame().offset;
                s.mapping.emplace(MappingControl::styled(
                    item, std::move(*sub), router.output_instancing_enabled(), s.textures, frame));
                // The styled expansion now owns the sub-meshes. mapping_next() puts them back and
                // insists on finding this marker, so nothing may be added to the body in between.
                s.body = Taken{};
            } else {
                s.mapping.emplace(MappingControl::plain(item));
            }
            s.action = ActMappingChild{std::move(item), kind};
            return;
        }
        if (offset) {
            // An item with its own raw offset is meshed relative to that one; the others below use
            // the router's world frame offset.
            s.child.emplace(*offset, member);
            s.action = ActCacheChild{std::move(item), true};
            return;
        }
        const Offset frame = router.world_frame().offset;
        s.child.emplace(frame, member);
        // A non-mapped item in the texture map would go to a styled mapping child too. It comes
        // here only when its textured meshing declined or its type is not textured, and that
        // child would try the texture once more and then mesh it as a plain styled item; without
        // the child it takes that plain styled path at once.
        if (s.output_mode == 2)
            s.action = ActCacheChild{std::move(item), false};
        else
            s.action = ActStyledCacheChild{std::move(item)};
    }

    void textured_done(core::DecodedEntity&& item, std::optional<TexturedFaces>&& faces) {
        // Declined: the item starts again as an untextured one, with the offset step that textured
        // items skip.
        if (!faces) {
            s.action = ActItem{std::move(item)};
            return;
        }
        auto* sub = std::get_if<SubMeshCollection>(&s.body);
        // Textured faces have a place only in sub-mesh output, so merged output or a missing map
        // entry here means the reply does not fit.
        if (sub == nullptr ||
            texture(s.textures, s.output_mode, item.ifc_type, item.id) == nullptr) {
            done(fail(product_protocol_error("textured item")));
            return;
        }
        sub->add_textured(item.id, std::move(faces->mesh), std::move(faces->texture_coords),
                          std::move(faces->texture));
        advance();
    }

    // Takes one item's mesh, or its error, from a cache child, a fill or a mapped item with an
    // offset. An error ends the product. Merged output queues a merge step, while a sub-mesh is
    // added at once and the next item follows.
    void mesh_done(Result<Mesh>&& result, std::uint32_t item_id) {
        if (!result) {
            done(fail(std::move(result.error())));
            return;
        }
        if (std::holds_alternative<Merged>(s.body)) {
            std::vector<Mesh> one;
            one.push_back(std::move(*result));
            s.action = ActMerge{std::move(one)};
            return;
        }
        if (auto* sub = std::get_if<SubMeshCollection>(&s.body)) {
            sub->add(item_id, std::move(*result));
            advance();
            return;
        }
        done(fail(product_protocol_error("accumulators")));
    }

    // Does nothing until the mapping is finished: the action stays ActMappingChild, so stage()
    // keeps asking the mapping for its next step.
    void mapping_next() {
        if (!s.mapping || !s.mapping->done()) return;
        Result<mapping::MappingOutput> output = *s.mapping->take_result();
        s.mapping.reset();
        const auto& action = std::get<ActMappingChild>(s.action);
        // The id and kind are copied out, because `action` refers into the state's action and the
        // branches below replace it.
        const std::uint32_t id = action.item.id;
        const std::uint8_t kind = action.kind;
        if (!output) {
            done(fail(std::move(output.error())));
            return;
        }
        if (auto* styled = std::get_if<SubMeshCollection>(&*output)) {
            // Only a kind 2 child was given the sub-meshes, and the body must still be Taken;
            // otherwise the assignment below would overwrite an accumulator.
            if (kind != 2 || !std::holds_alternative<Taken>(s.body)) {
                done(fail(product_protocol_error("styled accumulator")));
                return;
            }
            s.body = std::move(*styled);
            advance();
            return;
        }
        auto* meshes = std::get_if<std::vector<Mesh>>(&*output);
        if (meshes == nullptr) {
            done(fail(product_protocol_error("mapping output")));
            return;
        }
        // The merge is left to execute(), which also learns whether the byte budget admits it.
        if (kind == 0) {
            if (!std::holds_alternative<Merged>(s.body)) {
                done(fail(product_protocol_error("merged accumulator")));
                return;
            }
            s.action = ActMerge{std::move(*meshes)};
            return;
        }
        // An item with its own offset must come out as one mesh. The list is turned into a single
        // mesh or an error, and mesh_done() handles both.
        if (kind == 1) {
            mesh_done(
                router::frame_parts::single_frame_source("IfcMappedItem", id, std::move(*meshes)),
                id);
            return;
        }
        auto* sub = std::get_if<SubMeshCollection>(&s.body);
        if (sub == nullptr) {
            done(fail(product_protocol_error("styled accumulator")));
            return;
        }
        // All meshes of the occurrence are stored under the mapped item's own id, not under the
        // ids of the items in its source.
        for (Mesh& mesh : *meshes) sub->add(id, std::move(mesh));
        advance();
    }

    void cache_done() {
        // An unfinished child leaves the action alone, so its next step is requested through
        // stage().
        if (!s.child || !s.child->done()) return;
        Result<Mesh> result = *s.child->take_result();
        s.child.reset();
        if (auto* c = std::get_if<ActCacheChild>(&s.action)) {
            // Copied, since mesh_done() replaces the action that `c` points into.
            const std::uint32_t id = c->item.id;
            mesh_done(std::move(result), id);
            return;
        }
        // Accept() calls this only for the two cache child actions, so the remaining case must be
        // the styled one.
        auto& styled = std::get<ActStyledCacheChild>(s.action);
        if (!result) {
            // A styled item stands on its own: unless the work was stopped, its failure drops
            // just that item (counted with the unsupported items), and the product goes on.
            auto verdict = router.recoverable_source_error(std::move(result.error()));
            if (auto* fatal = std::get_if<router::mapped::Fatal>(&verdict)) {
                done(fail(std::move(fatal->error)));
                return;
            }
            // Uses switch value 1 explicitly, because accept() has already popped the one it
            // pushed around the child.
            mapping::report_drop(router, 0, styled.item, 1);
            advance();
            return;
        }
        auto* sub = std::get_if<SubMeshCollection>(&s.body);
        if (sub == nullptr) {
            done(fail(product_protocol_error("styled accumulator")));
            return;
        }
        sub->add(styled.item.id, std::move(*result));
        advance();
    }
};

template <class R>
const Error* reply_error(const R& reply) {
    return reply ? nullptr : &reply.error();
}

} // namespace

// Applies one reply and picks the next action. Child and fill replies come first, as they need the
// action still in place; for the rest the action is taken out and matched with the reply, and a
// pair that does not match ends the product with a protocol error.
void ProductControl::accept(ProductReply&& reply, router::GeometryRouter& router) {
    State& s = *s_;
    Machine m{s, *product_, router};
    if (std::holds_alternative<StepReply>(reply)) return;
    if (auto* cache = std::get_if<CacheStep>(&reply)) {
        // With no child to receive it, the reply is dropped and the action stays as it is.
        if (!s.child) return;
        if (auto* c = std::get_if<ActCacheChild>(&s.action)) {
            s.child->accept(c->item, std::move(cache->reply), router);
        } else if (auto* c = std::get_if<ActStyledCacheChild>(&s.action)) {
            // Unsupported items met while a styled child takes its reply are counted under switch
            // 1; the pop must follow directly so that other work is not counted there.
            router.push_unsupported_switch(1);
            s.child->accept(c->item, std::move(cache->reply), router);
            router.pop_unsupported_switch();
        } else {
            return;
        }
        m.cache_done();
        return;
    }
    if (auto* mapping = std::get_if<MappingValue>(&reply)) {
        if (!s.mapping || !std::holds_alternative<ActMappingChild>(s.action)) return;
        s.mapping->accept(std::move(mapping->value), router);
        m.mapping_next();
        return;
    }
    if (auto* admitted = std::get_if<FillAdmitted>(&reply)) {
        auto* fill = std::get_if<ActFill>(&s.action);
        if (fill == nullptr) {
            m.done(fail(product_protocol_error("reply")));
            return;
        }
        if (!admitted->rings) {
            // A refused fill is one unsupported item, and the product ends with its reason.
            router.record_unsupported_item(fill->item.ifc_type);
            m.done(fail(std::move(admitted->rings.error())));
            return;
        }
        // The new action is built in full, id included, before it replaces the one `fill` points
        // into.
        s.action = ActFillRings{std::move(*admitted->rings), fill->item.id};
        return;
    }
    if (auto* fill_mesh = std::get_if<FillMesh>(&reply)) {
        // Execute() left ActInFlight when it took the rings, so another action means this reply
        // was not asked for.
        if (!std::holds_alternative<ActInFlight>(s.action)) {
            m.done(fail(product_protocol_error("reply")));
            return;
        }
        if (!fill_mesh->mesh) {
            // The type is written out because the fill's entity is gone by now. A fill reaches
            // either this record or the one at admission, not both.
            router.record_unsupported_item(T(T::IfcAnnotationFillArea));
            m.done(fail(std::move(fill_mesh->mesh.error())));
            return;
        }
        m.mesh_done(std::move(fill_mesh->mesh), fill_mesh->item_id);
        return;
    }
    // Taking the action out lets the branches move its item while they set the next action.
    Action action = std::exchange(s.action, ActInFlight{});
    // Replies that carry an error end the product whatever they answer.
    const Error* error = std::visit(
        [](const auto& r) -> const Error* {
            using R = std::decay_t<decltype(r)>;
            // Replies left out of this list have their own handling: a missing alignment mesh
            // falls back to the walk, a refused merge leads to the finish, and Placed brings its
            // result to done() with or without an error.
            if constexpr (std::is_same_v<R, Walked>)
                return reply_error(r.items);
            else if constexpr (std::is_same_v<R, ShapeItems>)
                return reply_error(r.items);
            else if constexpr (std::is_same_v<R, ItemOffset>)
                return reply_error(r.offset);
            else if constexpr (std::is_same_v<R, TexturedMesh>)
                return reply_error(r.faces);
            else if constexpr (std::is_same_v<R, Finished>)
                return reply_error(r.prepared);
            else if constexpr (std::is_same_v<R, PlacementResolved>)
                return reply_error(r.placement);
            else
                return nullptr;
        },
        reply);
    if (error != nullptr) {
        m.done(fail(*error));
        return;
    }
    if (std::holds_alternative<ActAlignment>(action)) {
        if (auto* r = std::get_if<AlignmentMesh>(&reply)) {
            // Without an alignment mesh the product is walked like others. With one, the body is
            // prepared already, so the walk and the finish are skipped.
            if (!r->mesh) {
                s.action = ActWalk{};
            } else {
                s.body = Prepared{PreparedSingle{std::move(*r->mesh)}};
                s.action = ActPlacement{};
            }
            return;
        }
    } else if (std::holds_alternative<ActWalk>(action)) {
        if (auto* r = std::get_if<Walked>(&reply)) {
            m.shape_done(std::move(*r->items));
            return;
        }
    } else if (auto* shape = std::get_if<ActShape>(&action)) {
        if (auto* r = std::get_if<ShapeItems>(&reply)) {
            // Worked out afresh for each representation, so an annotation's 2D drawing does not
            // leave fill mode on for the next one.
            const auto type = representation::select::effective_rep_type(
                s.items->representations[shape->index].first);
            s.fill_mode = product_->ifc_type == T(T::IfcAnnotation) &&
                          (type == "Surface2D" || type == "Annotation2D");
            s.cursor = std::move(*r->items);
            s.cursor_pos = 0;
            m.advance();
            return;
        }
    } else if (auto* item = std::get_if<ActItem>(&action)) {
        if (auto* r = std::get_if<ItemOffset>(&reply)) {
            // The item comes from the local copy of the action, so child() is free to replace the
            // state's action.
            m.child(std::move(item->item), *r->offset);
            return;
        }
    } else if (auto* textured = std::get_if<ActTexturedItem>(&action)) {
        if (auto* r = std::get_if<TexturedMesh>(&reply)) {
            m.textured_done(std::move(textured->item), std::move(*r->faces));
            return;
        }
    } else if (std::holds_alternative<ActPlacement>(action)) {
        if (auto* r = std::get_if<PlacementResolved>(&reply)) {
            s.action = ActPlace{*r->placement};
            return;
        }
    } else if (std::holds_alternative<ActInFlight>(action)) {
        // Merge, finish and place all leave ActInFlight, so here the reply's type alone tells
        // which step it answers.
        if (auto* r = std::get_if<MergeDone>(&reply)) {
            if (r->admitted) {
                m.advance();
            } else {
                // The byte budget refused a merge: the product is finished with what was merged,
                // and the refusal is reported against the product, since its geometry is cut short.
                router.record_budget_refusal(product_->id, "merged product bytes", 0,
                                             std::get<Merged>(s.body).merged_count, *product_);
                // The remaining items and representations are not visited; finishing goes on with
                // the merged body.
                s.action = ActFinish{};
            }
            return;
        }
        if (auto* r = std::get_if<Finished>(&reply)) {
            // The prepared result replaces the Taken marker, and ActPlace later takes it from
            // here.
            s.body = std::move(*r->prepared);
            s.action = ActPlacement{};
            return;
        }
        if (auto* r = std::get_if<Placed>(&reply)) {
            m.done(std::move(r->output));
            return;
        }
    }
    // Reached only when no pair above matched, since each match returns.
    m.done(fail(product_protocol_error("reply")));
}

// Repeats stage, execute and accept until the product is done. Success means that a result is
// ready, and that result may itself be an error; the error returned here is for steps that could
// not be carried out.
std::expected<void, ProgramError> ProductControl::run(router::GeometryRouter& router,
                                                      core::EntityDecoder& decoder) {
    State& s = *s_;
    for (;;) {
        auto stage_now = stage();
        if (!stage_now) return std::unexpected(stage_now.error());
        if (!*stage_now) break;
        auto reply = execute(router, decoder);
        if (!reply) {
            // A stale stamp ends the product instead of the run.
            if (reply.error() == ProgramError::WrongOwner && s.items) {
                // The loop goes round once more, finds ActDone and leaves through the normal exit.
                s.action = ActDone{std::unexpected(into_error(ProgramError::WrongOwner))};
                continue;
            }
            return std::unexpected(reply.error());
        }
        accept(std::move(*reply), router);
    }
    // Checked again after the loop, because the last step may have been followed by a stop or run
    // with other owners. Either one replaces the result, even a good one.
    if (s.items) {
        if (auto stop = resource::check_current())
            s.action = ActDone{std::unexpected(Error(std::move(*stop)))};
        else if (s.items->stamp != current_stamp(router, decoder))
            s.action = ActDone{std::unexpected(into_error(ProgramError::WrongOwner))};
    }
    return {};
}

bool ProductControl::done() const {
    return std::holds_alternative<ActDone>(s_->action);
}

// Hands the result out once. The action becomes ActInFlight, so a second call gives nothing,
// done() turns false and stage() answers Outstanding.
std::optional<Result<ProductOutput>> ProductControl::take_result() {
    auto* d = std::get_if<ActDone>(&s_->action);
    if (d == nullptr) return std::nullopt;
    Result<ProductOutput> out = std::move(d->result);
    s_->action = ActInFlight{};
    return out;
}

} // namespace tessik::geometry::program::product
