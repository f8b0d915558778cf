/*
 * Walks the entities of a STEP text in order and offers those that can carry geometry to a
 * callback, which makes the samples. The scanner keeps its position between calls, so each call
 * goes on behind the record that gave the last sample. Reaching the end of the text or
 * SAMPLE_LIMIT ends the pass for good.
 */
#include "tessik/core/parser/geometry_sampling.hpp"

#include <utility>

#include "tessik/core/parser/scanner/scanner_attributes.hpp"
#include "tessik/core/schema_helpers.hpp"

namespace tessik::core::parser::geometry_sampling {

namespace {

// Attribute index of `Representation` in every IfcProduct.
constexpr std::size_t REPRESENTATION_SLOT = 6;

} // namespace

bool takes_record(std::string_view keyword, std::string_view record) {
    const auto upper = schema_helpers::normalise_uppercase(keyword);
    const std::string_view name = upper.view();
    bool has_geometry = false;
    bool spatial_container = false;
    const auto& table = schema_helpers::classifications();
    // A keyword missing from the table is classified from its name by the compute functions.
    if (auto hit = table.find(name); hit != table.end()) {
        has_geometry = hit->second.has_geometry;
        spatial_container = hit->second.is_representationless_spatial_container;
    } else {
        has_geometry = schema_helpers::compute_has_geometry(name);
        if (!has_geometry)
            spatial_container = schema_helpers::compute_is_representationless_spatial_container(name);
    }
    if (has_geometry) return true;
    // Such a container counts only if its seventh attribute is present, so the record is read just
    // for this case.
    return spatial_container &&
           scanner::scanner_attributes::nth_attribute_is_present(record, REPRESENTATION_SLOT);
}

GeometrySamplingPass::GeometrySamplingPass(std::string_view bytes, SamplingCallback callback)
    : bytes_(bytes), scanner_(bytes), callback_(std::move(callback)) {}

std::optional<Sample> GeometrySamplingPass::next_sample() {
    if (over_ || given_ >= SAMPLE_LIMIT) {
        over_ = true;
        return std::nullopt;
    }
    while (auto e = scanner_.next_entity()) {
        const std::string_view record = bytes_.substr(e->start, e->end - e->start);
        if (!takes_record(e->keyword, record)) continue;
        // A record for which the callback returns nothing is passed over and does not count
        // towards the limit.
        if (auto sample = callback_(e->id, e->start, e->end)) {
            ++given_;
            return sample;
        }
    }
    over_ = true;
    return std::nullopt;
}

} // namespace tessik::core::parser::geometry_sampling
