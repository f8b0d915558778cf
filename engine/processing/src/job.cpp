#include "job.hpp"

#include <algorithm>

#include "color_layer.hpp"
#include "element_color.hpp"
#include "scan.hpp"
#include "tessik/core/worker_pool.hpp"

namespace tessik::processing {

EntityJob EntityJob::product(core::IfcType type, std::uint32_t id, std::size_t start,
                             std::size_t end) {
    EntityJob job;
    job.colour = style::default_color_for_type(type);
    job.type = std::move(type);
    job.express_id = id;
    job.start = start;
    job.end = end;
    return job;
}

EntityJob EntityJob::type_geometry(core::IfcType type, std::uint32_t id, std::size_t start,
                                   std::size_t end, std::uint32_t map_id) {
    EntityJob job = product(std::move(type), id, start, end);
    job.part = map_id;
    return job;
}

void EntityJob::set_identity(const core::DecodedEntity& entity) {
    global_id = job::optional_text(entity.get(0));
    name = job::optional_text(entity.get(2));
    representation.reset();
    if (entity.attribute_count() >= 7)
        if (const auto* ref = entity.get(6)->get_if<core::AttributeValue::EntityRef>())
            representation = ref->id;
}

namespace {

// The records a worker's colour-search decoder keeps: a search reads a few records of its own
// product and the representation maps many products share, and every worker keeps a decoder.
// Searching through a job's lent cache it keeps what the job would carry on.
constexpr std::size_t SEARCH_DECODER_CACHE_ENTITIES = CARRIED_RECORDS;

} // namespace

namespace job {

std::optional<std::string> optional_text(const core::AttributeValue* value) {
    if (!value) return std::nullopt;
    const core::AttributeValue* v = value;
    while (const auto* typed = v->get_if<core::AttributeValue::Typed>()) v = typed->value.get();
    const auto* s = v->get_if<core::AttributeValue::String>();
    if (!s) return std::nullopt;
    std::string_view text = s->text;
    const auto blank = [](char c) { return c == ' ' || (c >= 9 && c <= 13); };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    if (text.empty() || text == "$") return std::nullopt;
    return std::string(text);
}

int type_priority(const core::IfcType& type) {
    using V = core::generated::schema::Variant;
    switch (type.variant()) {
    case V::IfcWall:
    case V::IfcWallStandardCase:
        return 100;
    case V::IfcSlab:
        return 95;
    case V::IfcColumn:
        return 90;
    case V::IfcBeam:
        return 85;
    case V::IfcRoof:
        return 80;
    case V::IfcStair:
    case V::IfcStairFlight:
        return 75;
    case V::IfcCurtainWall:
        return 70;
    case V::IfcFooting:
    case V::IfcPile:
        return 65;
    case V::IfcDoor:
    case V::IfcWindow:
        return 30;
    case V::IfcFurnishingElement:
        return 10;
    default:
        return 50;
    }
}

void sort_by_priority(std::vector<EntityJob>& jobs) {
    if (jobs.size() < 2) return;
    std::stable_sort(jobs.begin(), jobs.end(), [](const EntityJob& a, const EntityJob& b) {
        return type_priority(a.type) > type_priority(b.type);
    });
}

} // namespace job

AppearanceResolver::AppearanceResolver(core::IdMap<Rgba> colour_by_express_id,
                                       core::IdMap<std::string> layer_by_item, bool resolve_layers)
    : colour_by_express_id_(std::move(colour_by_express_id)),
      layer_by_item_(std::move(layer_by_item)), resolve_layers_(resolve_layers) {}

void AppearanceResolver::resolve(EntityJob& job, const core::IdMap<Rgba>& style_colours,
                                 core::EntityDecoder& decoder) {
    if (!job.representation) return;
    const std::uint32_t r = *job.representation;
    auto cached = colour_cache_.find(r);
    if (cached == colour_cache_.end())
        cached = colour_cache_.emplace(r, search_colour(r, style_colours, decoder)).first;
    if (cached->second.found) {
        job.colour = cached->second.colour;
    } else if (auto it = colour_by_express_id_.find(job.express_id);
               it != colour_by_express_id_.end()) {
        job.colour = it->second;
    }
    if (!resolve_layers_) return;
    auto layer = layer_cache_.find(r);
    if (layer == layer_cache_.end())
        layer = layer_cache_.emplace(r, search_layer(r, decoder)).first;
    job.layer_name = layer->second;
}

AppearanceResolver::FoundColour
AppearanceResolver::search_colour(std::uint32_t representation,
                                  const core::IdMap<Rgba>& style_colours,
                                  core::EntityDecoder& decoder) {
    const auto styled = [&](std::uint32_t id) { return style_colours.contains(id); };
    if (const auto source = element::product_shape_style_source(representation, styled, decoder))
        if (auto it = style_colours.find(*source); it != style_colours.end())
            return {true, it->second};
    return {};
}

void AppearanceResolver::forget_colours() {
    colour_cache_.clear();
}

void AppearanceResolver::resolve_known(EntityJob& job) const {
    if (!job.representation) return;
    if (auto it = colour_by_express_id_.find(job.express_id); it != colour_by_express_id_.end())
        job.colour = it->second;
    if (!resolve_layers_) return;
    job.layer_name = layer_of(*job.representation);
}

std::optional<std::string> AppearanceResolver::search_layer(std::uint32_t shape,
                                                            core::EntityDecoder& decoder) {
    if (auto own = layer_by_item_.find(shape); own != layer_by_item_.end()) return own->second;
    const auto representations = style::detail::shape_representations(shape, decoder);
    if (!representations) return std::nullopt;
    for (const std::uint32_t s : *representations) {
        if (auto memo = layer_memo_.find(s); memo != layer_memo_.end()) {
            if (memo->second) return memo->second;
            continue;
        }
        if (auto name = color_layer::search_representation(s, layer_by_item_, layer_memo_, decoder))
            return name;
    }
    return std::nullopt;
}

std::optional<std::string> AppearanceResolver::layer_of(std::uint32_t representation) const {
    // Layer assignments name representations or their items; only a direct assignment of the
    // product representation is known without the colour-layer collection.
    if (auto it = layer_by_item_.find(representation); it != layer_by_item_.end())
        return it->second;
    return std::nullopt;
}

void JobMetadata::populate(EntityJob& job, const core::DecodedEntity* entity,
                           std::string_view bytes, const ProcessingIndex& index,
                           core::EntityDecoder* job_decoder) {
    if (!job.global_id && !job.name && !job.representation) {
        if (entity != nullptr) {
            job.set_identity(*entity);
        } else {
            core::EntityDecoder own = index.decoder(bytes);
            if (auto decoded = own.decode_at_uncached(job.start, job.end))
                job.set_identity(*decoded);
        }
    }
    // Without style colours there is nothing to search and nothing to remember: the answer is
    // a lookup in the resolver's fixed tables, which any number of jobs may read at once.
    if (!resolver_.walks(style_colours_)) {
        resolver_.resolve_known(job);
        return;
    }
    // A representation not remembered yet is searched before the lock is taken, so that the
    // searches of products on other workers, which are most of the step's time, run beside this
    // one. Two workers meeting one representation both search it; their answers are the same.
    std::optional<AppearanceResolver::FoundColour> found;
    if (job.representation) {
        {
            core::sync::Lock lock(mutex_);
            if (resolver_.remembers_colour(*job.representation)) {
                resolver_.resolve(job, style_colours_, decoder_);
                return;
            }
        }
        found = search_colour(*job.representation, bytes, index, job_decoder);
    }
    core::sync::Lock lock(mutex_);
    if (found) resolver_.remember_colour(*job.representation, *found);
    resolver_.resolve(job, style_colours_, decoder_);
}

JobMetadata::JobMetadata(AppearanceResolver& resolver, const core::IdMap<Rgba>& style_colours,
                         core::EntityDecoder& decoder, std::size_t slots)
    : resolver_(resolver), style_colours_(style_colours), decoder_(decoder) {
    slots_.reserve(std::max<std::size_t>(slots, 1));
    for (std::size_t i = 0; i < std::max<std::size_t>(slots, 1); ++i)
        slots_.push_back(std::make_unique<SearchSlot>());
}

AppearanceResolver::FoundColour JobMetadata::search_colour(std::uint32_t representation,
                                                           std::string_view bytes,
                                                           const ProcessingIndex& index,
                                                           core::EntityDecoder* job_decoder) {
    // Configured as the run's own decoder, whose searches these were: strict reals and a
    // bounded record cache. The searches only follow references, so no unit is asked for.
    const auto make = [&] {
        return index.decoder(bytes).with_strict_reals().with_entity_cache_limit(
            SEARCH_DECODER_CACHE_ENTITIES);
    };
    // Both decoders are configured alike over one index, so a record decodes the same in
    // either; what either refuses stays its own.
    const auto search_borrowing = [&](core::EntityDecoder& searcher) {
        if (job_decoder == nullptr)
            return AppearanceResolver::search_colour(representation, style_colours_, searcher);
        core::decoder::EntityCache own = searcher.take_entity_cache();
        searcher.set_entity_cache(job_decoder->take_entity_cache());
        const AppearanceResolver::FoundColour found =
            AppearanceResolver::search_colour(representation, style_colours_, searcher);
        job_decoder->set_entity_cache(searcher.take_entity_cache());
        searcher.set_entity_cache(std::move(own));
        return found;
    };
    SearchSlot& slot = *slots_[core::worker_pool::current_thread_index() % slots_.size()];
    if (!slot.mutex.try_lock()) {
        // Another thread holds this slot (a caller outside the pool): search on a decoder of
        // this call's own.
        core::EntityDecoder own = make();
        return search_borrowing(own);
    }
    struct Release {
        core::sync::Mutex& mutex;
        ~Release() { mutex.unlock(); }
    } release{slot.mutex};
    if (!slot.decoder) slot.decoder.emplace(make());
    return search_borrowing(*slot.decoder);
}

} // namespace tessik::processing
