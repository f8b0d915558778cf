#include "tessik/processing/execute.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "tessik/core/worker_pool.hpp"
#include "tessik/geometry/resource/resource.hpp"
#include "tessik/geometry/stand_ins.hpp"
#include "tessik/processing/finish_join.hpp"
#include "tessik/processing/pass_metadata.hpp"

namespace tessik::processing {

PassContext::PassContext(std::shared_ptr<const ProcessingIndex> run_index,
                         std::string_view file_bytes, std::size_t slots, JobMetadata& job_metadata)
    : index(std::move(run_index)), bytes(file_bytes), metadata(job_metadata) {
    slots = std::max<std::size_t>(slots, 1);
    point_slots.reserve(slots);
    transform_slots.reserve(slots);
    for (std::size_t i = 0; i < slots; ++i) {
        point_slots.push_back(std::make_unique<CacheSlot<core::decoder::PointCache>>());
        transform_slots.push_back(
            std::make_unique<CacheSlot<core::decoder::PlacementTransformCache>>());
    }
}

geometry::GeometryRouter build_router(RouterSettings& settings) {
    geometry::GeometryRouter router;
    router.set_unit_scale(settings.unit_scale);
    router.set_rtc_offset(settings.rtc_offset);
    router.set_tessellation_quality(
        static_cast<geometry::tessellation::TessellationQuality>(settings.tessellation_quality));
    router.local_frame_mode = settings.local_frame;
    // Small-cut skipping, shared caches and instancing come with the router services that own
    // them; without an instancing sink batch-local instancing is never applied.
    settings.batch_local_instancing = false;
    return router;
}

ProducedElementMeshes run_element_session(core::EntityDecoder& decoder, const ElementMeshJob& job,
                                          geometry::GeometryRouter& router,
                                          const element::ProductAccount& account) {
    TESSIK_STAND_IN("processing::element::run_element_session");
    // The product's frame parts from the router's product entry point, inside the product's
    // CSG scope; no element state machine, styles, openings or sub-meshes yet.
    ProducedElementMeshes produced;
    if (job.parts) {
        produced.failure = "type geometry is not meshed yet";
        return produced;
    }
    const MeshIdentity identity{job.type, job.metadata, job.express_id, false};
    const Rgba colour = job.colour.value_or(style::default_color_for_type(*job.type));
    const element::SessionResult session = element::run_session(decoder, router, account, [&] {
        degenerate::with_element_counter(produced.dropped_triangles, [&] {
            router.with_product_csg_scope([&] {
                // A product that ended without taking its failures left the router opaque;
                // settle that before this product's own records begin, or its failures would be
                // dropped.
                router.settle_opaque_csg_failures();
                auto parts = router.process_element_parts(*job.entity, decoder);
                if (!parts) {
                    produced.failure = parts.error().message();
                    return;
                }
                // A face set whose faces carry their own colours becomes one mesh per colour
                // when its faces are the part's triangles one for one.
                const FullIndexedColourMap* face_colours = nullptr;
                if (job.indexed_colour_maps != nullptr && !job.indexed_colour_maps->empty())
                    if (auto found = style::find_indexed_colour_for_element(
                            *job.entity, *job.indexed_colour_maps, decoder))
                        face_colours = found->second;
                for (geometry::Mesh& mesh : *parts) {
                    if (mesh.is_empty()) continue;
                    if (face_colours != nullptr)
                        if (auto split = style::split_mesh_by_indexed_colour(mesh, *face_colours)) {
                            for (auto& [position, part_colour, part] : *split)
                                produced.meshes.push_back(build_mesh_data(
                                    identity, std::move(part), part_colour, std::nullopt, {}, 0,
                                    std::nullopt, std::nullopt));
                            continue;
                        }
                    produced.meshes.push_back(build_mesh_data(identity, std::move(mesh), colour,
                                                              std::nullopt, {}, 0, job.site_matrix,
                                                              std::nullopt));
                }
                // Taking them through the product's finish marks it finished, so the router
                // stays transparent for the next product; a stop parks them instead.
                if (auto taken = router.finish_product_csg_failures())
                    produced.csg_failures = std::move(*taken);
            });
        });
    });
    if (!session) {
        produced = ProducedElementMeshes{};
        produced.failure = std::string(element::session_error_message(session.error()));
    } else if (*session) {
        // Whatever the product made before it was stopped may be cut short: none of it is kept.
        produced = ProducedElementMeshes{};
        produced.failure = (*session)->message();
        produced.stop = std::move(*session);
    }
    return produced;
}

void DiagnosticCollectors::drain_job(const EntityJob&, core::EntityDecoder& decoder,
                                     const ProducedElementMeshes&) {
    // The router's unsupported-item counts and the audit join here once the router reports
    // them.
    if (decoder.refused_records() != 0) refused_input_.fetch_add(1, std::memory_order_relaxed);
}

void DiagnosticCollectors::absorb_produced(std::uint64_t dropped,
                                           geometry::router::CsgFailureMap failures) {
    if (dropped != 0) dropped_.fetch_add(dropped, std::memory_order_relaxed);
    if (failures.empty()) return;
    core::sync::Lock lock(csg_mutex_);
    for (auto& [product, list] : failures) {
        auto& target = csg_failures_[product];
        target.insert(target.end(), std::make_move_iterator(list.begin()),
                      std::make_move_iterator(list.end()));
    }
}

void DiagnosticCollectors::drain_router(geometry::GeometryRouter& router) {
    // Host opening records and rectangle fast-path counts are taken so that nothing of one
    // product leaks into the next; the worst-host summary that would report them is not built.
    static_cast<void>(router.take_host_opening_diagnostics());
    static_cast<void>(router.take_rect_fast_stats());
}

void DiagnosticCollectors::add_unsupported(
    const std::unordered_map<std::string, std::uint64_t>& counts) {
    if (counts.empty()) return;
    core::sync::Lock lock(unsupported_mutex_);
    for (const auto& [name, count] : counts) unsupported_[name] += count;
}

void DiagnosticCollectors::note_unmeshed(std::size_t job_index, UnmeshedProduct product) {
    core::sync::Lock lock(unmeshed_mutex_);
    unmeshed_.emplace_back(job_index, std::move(product));
}

void DiagnosticCollectors::note_withheld(std::size_t job_index, UnmeshedProduct product) {
    core::sync::Lock lock(unmeshed_mutex_);
    withheld_.emplace_back(job_index, std::move(product));
}

geometry::router::CsgFailureMap DiagnosticCollectors::take_csg_failures() {
    core::sync::Lock lock(csg_mutex_);
    return std::move(csg_failures_);
}

std::optional<GeometryDiagnostics> DiagnosticCollectors::collate() {
    GeometryDiagnostics d;
    {
        core::sync::Lock lock(csg_mutex_);
        for (const auto& [product, list] : csg_failures_) {
            d.total_csg_failures += list.size();
            if (product != 0) ++d.products_with_failures;
        }
    }
    {
        core::sync::Lock lock(unsupported_mutex_);
        for (const auto& [name, count] : unsupported_) {
            d.total_unsupported_items += count;
            d.unsupported_items_by_type.emplace_back(name, count);
        }
        std::sort(d.unsupported_items_by_type.begin(), d.unsupported_items_by_type.end(),
                  [](const auto& a, const auto& b) {
                      return a.second != b.second ? a.second > b.second : a.first < b.first;
                  });
    }
    {
        core::sync::Lock lock(unmeshed_mutex_);
        const auto by_job = [](std::vector<std::pair<std::size_t, UnmeshedProduct>>& from,
                               std::vector<UnmeshedProduct>& to) {
            std::sort(from.begin(), from.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
            to.reserve(from.size());
            for (auto& entry : from) to.push_back(std::move(entry.second));
            from.clear();
        };
        by_job(unmeshed_, d.unmeshed_products);
        by_job(withheld_, d.withheld_meshes);
    }
    d.products_with_refused_input = refused_input_.load(std::memory_order_relaxed);
    if (d.total_csg_failures == 0 && d.total_unsupported_items == 0 &&
        d.unmeshed_products.empty() && d.withheld_meshes.empty() &&
        d.products_with_refused_input == 0)
        return std::nullopt;
    return d;
}

namespace {

// Holds a cache slot for one job, or a fresh cache when the slot is busy; the cache goes back
// into the slot (or is dropped) when the job ends.
template <class Cache>
class SlotLease {
public:
    explicit SlotLease(CacheSlot<Cache>& slot) : slot_(slot), locked_(slot.mutex.try_lock()) {}
    ~SlotLease() {
        if (locked_) slot_.mutex.unlock();
    }
    SlotLease(const SlotLease&) = delete;
    SlotLease& operator=(const SlotLease&) = delete;

    Cache take() { return locked_ ? std::move(slot_.cache) : Cache{}; }
    void give_back(Cache cache) {
        if (locked_) slot_.cache = std::move(cache);
    }

private:
    CacheSlot<Cache>& slot_;
    bool locked_;
};

} // namespace

UnmeshedProduct unmeshed_product(const EntityJob& job, std::string reason) {
    return UnmeshedProduct{job.express_id, std::string(job.type.name()), job.global_id, job.part,
                           std::move(reason)};
}

std::vector<MeshData> run_job(EntityJob& job, std::size_t job_index, PassContext& context) {
    if (geometry::resource::ambient_scope_active())
        context.ambient_scope.store(true, std::memory_order_relaxed);
    const std::size_t slot = core::worker_pool::current_thread_index() % context.point_slots.size();
    SlotLease<core::decoder::PointCache> points(*context.point_slots[slot]);
    SlotLease<core::decoder::PlacementTransformCache> transforms(*context.transform_slots[slot]);
    if (context.skipped_ids.contains(job.express_id)) {
        context.collectors.note_unmeshed(job_index,
                                         unmeshed_product(job, "left out by the opening filter"));
        return {};
    }

    core::EntityDecoder decoder = context.index->decoder(context.bytes).with_strict_reals();
    decoder.set_point_cache(points.take());
    decoder.set_placement_transform_cache(transforms.take());
    decoder.seed_unit_scales(context.length_unit_scale, context.plane_angle_scale);
    // The caches go back to the slots on every path out.
    struct ReturnCaches {
        core::EntityDecoder& decoder;
        SlotLease<core::decoder::PointCache>& points;
        SlotLease<core::decoder::PlacementTransformCache>& transforms;
        ~ReturnCaches() {
            points.give_back(decoder.take_point_cache());
            transforms.give_back(decoder.take_placement_transform_cache());
        }
    } return_caches{decoder, points, transforms};

    auto entity = decoder.decode_at(job.start, job.end);
    context.metadata.populate(job, entity ? &*entity : nullptr, context.bytes, *context.index);
    if (!entity) {
        if (decoder.refused_records() != 0)
            context.refused_jobs.fetch_add(1, std::memory_order_relaxed);
        context.collectors.note_unmeshed(
            job_index,
            unmeshed_product(job, "record does not decode: " + entity.error().message()));
        return {};
    }

    RouterSettings settings{context.length_unit_scale, context.rtc_offset,
                            context.tessellation_quality};
    geometry::GeometryRouter router = build_router(settings);
    router.enable_shared_mapped_item_cache(context.mapped_sources);
    // The job lends its texts to the session and takes them back after it, so that they are
    // not copied once more on their way into the meshes.
    ElementMeshMetadata metadata{std::move(job.properties), std::move(job.global_id),
                                 std::move(job.name), std::move(job.layer_name)};
    ElementMeshJob element;
    if (job.part) element.parts.emplace(1, std::pair{*job.part, true});
    element.type = &job.type;
    element.entity = &*entity;
    element.metadata = &metadata;
    if (context.site_matrix) element.site_matrix = *context.site_matrix;
    element.colour = job.colour;
    if (context.styles != nullptr)
        element.indexed_colour_maps = context.styles->indexed_colour_maps.get();
    element.express_id = job.express_id;

    ProducedElementMeshes produced =
        run_element_session(decoder, element, router, context.product_account);
    job.properties = std::move(metadata.properties);
    job.global_id = std::move(metadata.global_id);
    job.name = std::move(metadata.name);
    job.layer_name = std::move(metadata.layer_name);
    context.collectors.drain_job(job, decoder, produced);
    if (decoder.point_cache_hits() + decoder.point_cache_misses() != 0) {
        context.point_cache_hits.fetch_add(decoder.point_cache_hits(), std::memory_order_relaxed);
        context.point_cache_misses.fetch_add(decoder.point_cache_misses(),
                                             std::memory_order_relaxed);
    }
    context.collectors.absorb_produced(produced.dropped_triangles,
                                       std::move(produced.csg_failures));
    // Items a product's mapped sources left out (an item family without a processor) are what
    // an otherwise empty product is missing: its entry names them.
    const auto unsupported = router.take_unsupported_items();
    context.collectors.add_unsupported(unsupported);
    context.collectors.drain_router(router);
    if (produced.meshes.empty() && !produced.failure && !unsupported.empty()) {
        std::vector<std::string> names;
        for (const auto& [name, count] : unsupported) names.push_back(name);
        std::sort(names.begin(), names.end());
        produced.failure =
            fmt::format("Unsupported representation type: {}", fmt::join(names, ", "));
    }
    if (produced.meshes.empty()) {
        // Without a failure, a product that names a representation had every item of it come
        // out empty (an unusable profile, triangles that all name missing points, ...).
        const bool represented = !job.part && job.representation.has_value();
        context.collectors.note_unmeshed(
            job_index,
            unmeshed_product(job, produced.failure.value_or(
                                      represented
                                          ? "every item of the product's representation came out "
                                            "empty"
                                          : "the product has no geometry")));
        return {};
    }
    // Whatever the geometry did upstream, a mesh a consumer cannot use stops here, with a reason.
    const std::size_t made = produced.meshes.size();
    std::optional<std::string> first_refusal;
    const std::size_t withheld = std::erase_if(produced.meshes, [&](const MeshData& mesh) {
        auto refusal = delivery_refusal(mesh);
        if (!refusal) return false;
        if (!first_refusal) first_refusal = std::move(refusal);
        return true;
    });
    if (withheld != 0) {
        std::string reason = made == 1
                                 ? fmt::format("mesh withheld: {}", *first_refusal)
                                 : fmt::format("{} of {} meshes withheld, the first because {}",
                                               withheld, made, *first_refusal);
        if (produced.meshes.empty())
            context.collectors.note_unmeshed(job_index, unmeshed_product(job, std::move(reason)));
        else
            context.collectors.note_withheld(job_index, unmeshed_product(job, std::move(reason)));
    }
    return std::move(produced.meshes);
}

void deliver_batches(std::span<const MeshData> meshes, std::size_t batch_size, std::size_t done,
                     std::size_t total, ProcessingSink& sink, ModelFinishes* finishes) {
    batch_size = std::max<std::size_t>(batch_size, 1);
    std::vector<std::optional<SpecularMaterial>> batch_finishes;
    for (std::size_t b = 0; b < meshes.size(); b += batch_size) {
        const auto batch = meshes.subspan(b, std::min(batch_size, meshes.size() - b));
        if (finishes != nullptr) {
            batch_finishes.clear();
            for (const MeshData& mesh : batch)
                batch_finishes.push_back(finishes->finish_for_mesh(mesh));
            sink.on_finishes(batch_finishes);
        }
        sink.on_batch(batch, done, total);
    }
}

} // namespace tessik::processing
