// Entity jobs, the per-product units the geometry pass schedules: a product record that has
// geometry, or a type object's representation map. Also their type priority and the per-job
// metadata (identity texts, colour, presentation layer), which is filled in a chunk at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "style.hpp"
#include "tessik/core/boxed.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/core/generated/schema.hpp"
#include "tessik/core/id_map.hpp"
#include "tessik/core/sync.hpp"

namespace tessik::processing {

using core::Boxed;

class ProcessingIndex;

struct EntityJob {
    // Property name to value text (space and zone properties), when asked for.
    // Boxed, as few jobs have them: a run keeps every job until its end.
    Boxed<std::map<std::string, std::string>> properties;
    // A job has its texts only from the metadata step until it is meshed; boxed, the jobs
    // waiting for their turn do not carry their room.
    Boxed<std::string> global_id;
    Boxed<std::string> name;
    Boxed<std::string> layer_name;
    core::IfcType type{core::generated::schema::Variant::Unknown};
    // What attribute 6 (Representation) refers to.
    std::optional<std::uint32_t> representation;
    // Type-geometry jobs only: the representation map to evaluate.
    std::optional<std::uint32_t> part;
    std::size_t start = 0;
    std::size_t end = 0;
    Rgba colour{};
    // Product jobs: the product's id; type-geometry jobs: the type object's id.
    std::uint32_t express_id = 0;

    // A product job with the type's default colour and every optional field absent.
    static EntityJob product(core::IfcType type, std::uint32_t id, std::size_t start,
                             std::size_t end);
    // A type-geometry job for one representation map of a type object.
    static EntityJob type_geometry(core::IfcType type, std::uint32_t id, std::size_t start,
                                   std::size_t end, std::uint32_t map_id);

    bool is_type_geometry() const { return part.has_value(); }

    // Global id (attribute 0), name (attribute 2) and representation (attribute 6) from the
    // decoded record; always overwrites all three.
    void set_identity(const core::DecodedEntity& entity);
};

namespace job {

// The text of a string attribute, or of the innermost string of typed values, with tabs, line
// breaks, form feeds and blanks trimmed; absent when empty or exactly "$".
std::optional<std::string> optional_text(const core::AttributeValue* value);

// Walls 100 ... furnishing 10, every other type 50; only the exact types count.
int type_priority(const core::IfcType& type);

// Stable: higher priorities first, equal priorities keep their order.
void sort_by_priority(std::vector<EntityJob>& jobs);

} // namespace job

// The decoded records a worker carries from one job to the next: the records many products
// share (their storey's placements, the representation maps they place, the contexts) are then
// decoded once per worker. A job that leaves more, or more values in them, starts the next one
// empty, so a large product's index lists are not kept past it. A few hundred records keep the
// table in the processor's caches: at 4,096 its lookups missed them, and a run on the 20 MB
// model took longer for fewer instructions.
inline constexpr std::size_t CARRIED_RECORDS = 256;
inline constexpr std::size_t CARRIED_RECORD_VALUES = std::size_t{1} << 16;

// The run's colour and layer resolution for jobs. `resolve` is used by one thread at a time;
// `resolve_known` by any number.
class AppearanceResolver {
public:
    AppearanceResolver(core::IdMap<Rgba> colour_by_express_id,
                       core::IdMap<std::string> layer_by_item, bool resolve_layers);

    // Updates one job's colour and layer name; nothing happens without a representation.
    // `style_colours` maps style source ids to colours.
    void resolve(EntityJob& job, const core::IdMap<Rgba>& style_colours,
                 core::EntityDecoder& decoder);
    // Whether resolving searches the representations (and remembers what it found): only when
    // some style colour or some layer name is known.
    bool walks(const core::IdMap<Rgba>& style_colours) const {
        return !style_colours.empty() || (resolve_layers_ && !layer_by_item_.empty());
    }
    // Drops the remembered colours: the style colours they were found with were replaced.
    void forget_colours();
    // `resolve` for a run without style colours; reads only tables fixed at construction, so
    // it may run on many threads at once.
    void resolve_known(EntityJob& job) const;

    // What the colour search of one product representation found.
    struct FoundColour {
        bool found = false;
        Rgba colour{};
    };
    // Whether `resolve` answers the colour of this representation from what it remembers.
    bool remembers_colour(std::uint32_t representation) const {
        return colour_cache_.contains(representation);
    }
    // The search `resolve` makes for a representation it does not remember. It reads only
    // `style_colours` and the file, so it may run on many threads at once, each with a decoder
    // of its own.
    static FoundColour search_colour(std::uint32_t representation,
                                     const core::IdMap<Rgba>& style_colours,
                                     core::EntityDecoder& decoder);
    // Remembers what a search found, unless an answer is remembered already.
    void remember_colour(std::uint32_t representation, FoundColour found) {
        colour_cache_.emplace(representation, found);
    }

private:
    std::optional<std::string> layer_of(std::uint32_t representation) const;
    // The layer of a product representation: its own, or the first its shape representations
    // give (through their items and mapped items).
    std::optional<std::string> search_layer(std::uint32_t shape, core::EntityDecoder& decoder);

    core::IdMap<Rgba> colour_by_express_id_;
    core::IdMap<std::string> layer_by_item_;
    core::IdMap<FoundColour> colour_cache_;
    core::IdMap<std::optional<std::string>> layer_cache_;
    // Shape representation to the layer found there, shared by every product's search.
    core::IdMap<std::optional<std::string>> layer_memo_;
    bool resolve_layers_ = false;
};

// The metadata step of a job, run by the job itself on its worker just before it is meshed:
// identity (global id, name, representation) unless the job has one, then colour and layer
// name. The resolver's caches only remember answers, so jobs may take the step in any order.
// The colour search of a representation not yet remembered reads the file through a decoder of
// the worker's own, beside the other workers' searches; what the resolver remembers, and the
// layer search that fills its shared memo, are taken by one job at a time.
class JobMetadata {
public:
    // `slots` decoders at most are kept for the colour searches, one per worker.
    JobMetadata(AppearanceResolver& resolver, const core::IdMap<Rgba>& style_colours,
                core::EntityDecoder& decoder, std::size_t slots = 1);

    // `entity` is the job's record as the job decoded it, or null when that decode failed; the
    // identity then comes from a lenient, uncached decode over the run's index, as it would for
    // a job that is never meshed.
    // `job_decoder`, when given, lends its record cache to the colour search, so that the
    // records the search reads are decoded once for the search and the product's geometry.
    void populate(EntityJob& job, const core::DecodedEntity* entity, std::string_view bytes,
                  const ProcessingIndex& index, core::EntityDecoder* job_decoder = nullptr);

private:
    // A worker's decoder for colour searches, made on its first search and kept for the next.
    struct SearchSlot {
        core::sync::Mutex mutex;
        std::optional<core::EntityDecoder> decoder;
    };
    AppearanceResolver::FoundColour search_colour(std::uint32_t representation,
                                                  std::string_view bytes,
                                                  const ProcessingIndex& index,
                                                  core::EntityDecoder* job_decoder);

    AppearanceResolver& resolver_;
    const core::IdMap<Rgba>& style_colours_;
    core::EntityDecoder& decoder_;
    core::sync::Mutex mutex_;
    std::vector<std::unique_ptr<SearchSlot>> slots_;
};

} // namespace tessik::processing
