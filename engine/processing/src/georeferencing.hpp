// Georeferencing of a processing run: which records the scan keeps as candidates, the
// `Georeferencing` record built from what the core reader finds among them (its JSON form for
// the front end is public, in reports.hpp).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tessik/core/decoder.hpp"
#include "tessik/core/georef.hpp"
#include "tessik/processing/reports.hpp"
#include "tessik/processing/side_records.hpp"

namespace tessik::processing {

// The candidate type of a record keyword (ASCII case ignored, exact length): the site, the
// project, property sets, CRSs, map conversions, well-known texts and rigid operations.
std::optional<core::IfcType> georeferencing_candidate_type(std::string_view keyword);

// The record from one reader result: the reader's texts and numbers, the rotation in degrees,
// the source name and the model-to-map matrix.
Georeferencing georeferencing_from_reference(const core::georef::GeoReference& reference);

// None for no candidates (the reader is not asked), for a reader that finds nothing and for a
// reader error.
std::optional<Georeferencing>
extract_georeferencing_from_candidates(core::EntityDecoder& decoder,
                                       std::span<const core::georef::GeoRefCandidate> candidates);

} // namespace tessik::processing
