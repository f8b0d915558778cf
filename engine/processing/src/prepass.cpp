/*
 * Turns the scan's record spans into the lookup tables of a ResolvedPrepass. Each reader decodes
 * the records of one span list and adds what it finds to its own table, passing over records that
 * cannot be decoded or lack a needed reference. The entry point at the end sorts the readers into
 * three groups, run one after another on the caller's decoder or side by side on separate ones.
 * The material colours are joined last, since they draw on tables from two of the groups.
 */
#include "prepass.hpp"

#include "tessik/core/worker_pool.hpp"
#include "tessik/geometry/void_index.hpp"

namespace tessik::processing::prepass {

namespace {

using style::detail::ref_at;

// The record of a listed span, from the decoder's cache when an earlier step decoded it.
core::Result<core::DecodedEntity> read(const RecordSpan& span, core::EntityDecoder& decoder) {
    return decoder.decode_at_with_id(span.id, span.start, span.end);
}

void read_indexed_colour_maps(std::span<const RecordSpan> spans, core::EntityDecoder& decoder,
                              bool keep_full_maps, ResolvedPrepass& out) {
    for (const RecordSpan& span : spans) {
        auto record = read(span, decoder);
        if (!record) continue;
        // Resolving the map reads further records through the same decoder; a map that does not
        // resolve leaves no entry in either table.
        auto full = style::resolve_indexed_colour_map_full(*record, decoder);
        if (!full) continue;
        const std::uint32_t face_set = full->mapped_to;
        // The first map of a face set in file order wins in both tables.
        out.indexed_colour_dominants.try_emplace(face_set, full->dominant());
        // Moves the map out, so the dominant colour has to be taken before this step.
        if (keep_full_maps) out.indexed_colour_maps.try_emplace(face_set, std::move(*full));
    }
}

void read_material_definitions(std::span<const RecordSpan> spans, core::EntityDecoder& decoder,
                               ResolvedPrepass& out) {
    for (const RecordSpan& span : spans) {
        auto record = read(span, decoder);
        if (!record) continue;
        const auto material = ref_at(*record, 3);
        const auto representations = record->get_refs(2);
        if (!material || !representations) continue;
        // Several definitions of one material add up: lists (#10, #11) and then (#12) give #10,
        // #11, #12.
        auto& list = out.material_representations[*material];
        list.insert(list.end(), representations->begin(), representations->end());
    }
}

// Objects may be types as well as occurrences, and both land in the same table. When an object is
// listed twice, the later association in span order replaces the earlier one.
void read_material_associations(std::span<const RecordSpan> spans, core::EntityDecoder& decoder,
                                ResolvedPrepass& out) {
    for (const RecordSpan& span : spans) {
        auto record = read(span, decoder);
        if (!record) continue;
        const auto material = ref_at(*record, 5);
        if (!material) continue;
        if (const auto objects = record->get_refs(4))
            for (const std::uint32_t o : *objects)
                out.element_materials.insert_or_assign(o, *material);
    }
}

// Hands a type's material down to its occurrences. Has to run after the associations are read,
// because it looks the type up in the table they fill.
void read_type_materials(std::span<const RecordSpan> spans, core::EntityDecoder& decoder,
                         ResolvedPrepass& out) {
    if (out.element_materials.empty()) return;
    for (const RecordSpan& span : spans) {
        auto record = read(span, decoder);
        if (!record) continue;
        const auto type = ref_at(*record, 5);
        if (!type) continue;
        const auto material = out.element_materials.find(*type);
        if (material == out.element_materials.end()) continue;
        // Copied out because the loop below inserts into the same map the iterator points into.
        const std::uint32_t m = material->second;
        // An occurrence's own association wins over its type's.
        if (const auto objects = record->get_refs(4))
            for (const std::uint32_t o : *objects) out.element_materials.try_emplace(o, m);
    }
}

void read_fillings(std::span<const RecordSpan> spans, core::EntityDecoder& decoder,
                   ResolvedPrepass& out) {
    for (const RecordSpan& span : spans) {
        auto record = read(span, decoder);
        if (!record) continue;
        const auto opening = ref_at(*record, 4), filling = ref_at(*record, 5);
        // Both ends must be present; a second filling of the same opening replaces the first.
        if (opening && filling) out.opening_fillings.insert_or_assign(*opening, *filling);
    }
}

std::vector<geometry::void_rels::RelationSpan> relation_spans(std::span<const RecordSpan> spans) {
    std::vector<geometry::void_rels::RelationSpan> out;
    out.reserve(spans.size());
    for (const RecordSpan& s : spans) out.push_back({s.start, s.id, s.end});
    return out;
}

} // namespace

ResolvedPrepass resolve_prepass_with_style_seeds(const PrepassSpans& spans,
                                                 core::EntityDecoder& decoder, bool defer,
                                                 bool keep_full_maps,
                                                 std::optional<StyleSeeds> seeds,
                                                 const DecoderFactory* more_decoders) {
    ResolvedPrepass out;
    // Seeds go in before any styled item is read. A seeded geometry style is then kept over the
    // file's, while a seeded styled item colour is overwritten by a record with the same id.
    if (seeds) {
        out.styled_item_colours = std::move(seeds->styled_item_colours);
        out.geometry_styles = std::move(seeds->geometry_styles);
    }
    // Three groups that read nothing of each other's tables: the styles, the materials and
    // fillings, and the voids. Each part writes its own members of `out`. With decoders of their
    // own the last two run beside the first on a large model; that was most of the serial time
    // before the first product on many threads.
    const auto styles = [&](core::EntityDecoder& reader) {
        // With `defer` this adds nothing to the geometry styles: items with an Item go to the
        // deferred list, and only those without one are resolved now.
        resolve_styled_items_into(spans.styled_items, reader, defer, out.styled_item_colours,
                                  out.geometry_styles, out.deferred_styled_items);
        read_indexed_colour_maps(spans.indexed_colour_maps, reader, keep_full_maps, out);
    };
    const auto materials = [&](core::EntityDecoder& reader) {
        read_material_definitions(spans.material_definition_representations, reader, out);
        read_material_associations(spans.material_associations, reader, out);
        read_type_materials(spans.type_relations, reader, out);
        read_fillings(spans.fill_relations, reader, out);
    };
    const auto voids = [&](core::EntityDecoder& reader) {
        out.void_index = geometry::void_rels::resolve_void_index(
            relation_spans(spans.void_relations), relation_spans(spans.aggregations), reader);
    };
    if (more_decoders == nullptr || core::worker_pool::thread_count() < 2) {
        styles(decoder);
        materials(decoder);
        voids(decoder);
    } else {
        // Part 1 fills slot 0 and part 2 slot 1, so no lock is needed. They are declared outside
        // the loop because their refused ids are read after it.
        std::optional<core::EntityDecoder> readers[2];
        core::worker_pool::for_each_index(3, [&](std::size_t part) {
            if (part == 0) return styles(decoder);
            // Both helper parts may call the factory at the same moment, so it must allow
            // concurrent calls.
            readers[part - 1].emplace((*more_decoders)());
            if (part == 1) return materials(*readers[0]);
            voids(*readers[1]);
        });
        // What the helpers refused is the run's as much as what the run's own decoder refused.
        for (const std::optional<core::EntityDecoder>& reader : readers)
            for (const std::uint32_t id : reader->refused_record_ids())
                (void)decoder.refuse_record(id);
    }
    // Needs the styled item colours of the first group and both material tables of the second, so
    // it cannot start before the groups have ended.
    out.element_material_colours = style::build_element_material_colors(
        out.material_representations, out.styled_item_colours, out.element_materials, decoder);
    return out;
}

} // namespace tessik::processing::prepass
