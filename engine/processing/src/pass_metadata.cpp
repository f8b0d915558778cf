/*
 * Derives a flat colour table from the run's geometry styles and uses it to find processed jobs
 * whose colour is out of date. A finished prepass supplies the first tables. The replay later
 * builds a full style table from the deferred items, installs it together with its colours, and
 * compares each processed job against those colours. Ids of records that the decoders refuse are
 * gathered in the caller's list along the way.
 */
#include "pass_metadata.hpp"

#include "element_color.hpp"

namespace tessik::processing {

namespace {

core::IdMap<Rgba> colours_of(const GeometryStyles& styles) {
    core::IdMap<Rgba> colours;
    colours.reserve(styles.size());
    for (const auto& [item, info] : styles) colours.emplace(item, info.colour);
    return colours;
}

bool differs(const Rgba& a, const Rgba& b) {
    // Written as a negated equality so that a NaN counts as a difference.
    for (std::size_t c = 0; c < 4; ++c)
        if (!(a[c] == b[c])) return true;
    return false;
}

} // namespace

RunStyles RunStyles::from_prepass(ResolvedPrepass& prepass) {
    RunStyles styles;
    // Must run before the next statement, which moves the geometry styles out of the prepass and
    // would leave nothing to read colours from.
    styles.style_colours = colours_of(prepass.geometry_styles);
    styles.geometry_styles =
        std::make_shared<const GeometryStyles>(std::move(prepass.geometry_styles));
    styles.indexed_colour_maps =
        std::make_shared<const IndexedColourMaps>(std::move(prepass.indexed_colour_maps));
    // Copied rather than moved, so the prepass keeps its own table after this call.
    styles.element_material_colours =
        std::make_shared<const ElementMaterialColours>(prepass.element_material_colours);
    return styles;
}

// The pointer must not be null: the colours are read through it before it is moved into place.
void RunStyles::replace_styles(std::shared_ptr<const GeometryStyles> styles) {
    style_colours = colours_of(*styles);
    geometry_styles = std::move(styles);
}

namespace pass_metadata {

std::vector<ColourUpdate> build_color_updates_for_jobs(std::span<const EntityJob> jobs,
                                                       const core::IdMap<Rgba>& style_colours,
                                                       std::string_view bytes,
                                                       const ProcessingIndex& index,
                                                       std::vector<std::uint32_t>& refused) {
    std::vector<ColourUpdate> updates;
    core::EntityDecoder decoder = index.decoder(bytes).with_strict_reals();
    const auto styled = [&](std::uint32_t id) { return style_colours.contains(id); };
    for (const EntityJob& job : jobs) {
        std::optional<std::uint32_t> source;
        // A job with a part finds its style source through that part. Any other job is decoded
        // from its byte range and followed through the reference at index 6. A record that does
        // not decode, or has no such reference, leaves the source empty and the job gets no
        // update.
        if (job.part) {
            source = element::representation_map_style_source(*job.part, styled, decoder);
        } else if (auto entity = decoder.decode_at(job.start, job.end)) {
            if (const auto shape = style::detail::ref_at(*entity, 6))
                source = element::product_shape_style_source(*shape, styled, decoder);
        }
        if (!source) continue;
        const auto colour = style_colours.find(*source);
        // The comparison is exact, with no tolerance: a channel going from 0.5 to 0.25 gives an
        // update, 0.5 to 0.5 gives none.
        if (colour != style_colours.end() && differs(colour->second, job.colour))
            updates.emplace_back(job.express_id, colour->second);
    }
    const auto ids = decoder.refused_record_ids();
    refused.insert(refused.end(), ids.begin(), ids.end());
    return updates;
}

void replay_deferred_styles(std::string_view bytes, const ProcessingIndex& index, RunStyles& styles,
                            ProcessingSink& sink, std::span<const EntityJob> processed,
                            std::span<const ByteSpan> deferred,
                            const IndexedColourDominants& dominants,
                            std::vector<std::uint32_t>& refused) {
    core::EntityDecoder decoder = index.decoder(bytes).with_strict_reals();
    GeometryStyles replayed = prepass::resolve_styled_item_spans(deferred, decoder);
    const auto ids = decoder.refused_record_ids();
    refused.insert(refused.end(), ids.begin(), ids.end());
    // The merge has to come before the styles are installed, since the style colours are taken
    // from this table and it is const from then on.
    prepass::merge_indexed_colours(replayed, dominants);
    styles.replace_styles(std::make_shared<const GeometryStyles>(std::move(replayed)));
    // Reads the colours that the replacement just installed; run any earlier, it would compare the
    // jobs with the old ones. It appends its own decoder's refused ids after those added above.
    const auto updates =
        build_color_updates_for_jobs(processed, styles.style_colours, bytes, index, refused);
    if (!updates.empty()) sink.on_color_update(updates);
}

} // namespace pass_metadata
} // namespace tessik::processing
