// The first model's sites, buildings and storeys, and the matching of a later model's spatial
// records onto them; plus three small readers of record text that other merge steps share.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tessik/core/id_map.hpp"

namespace tessik::exporter::merged::spatial {

using NameMap = std::unordered_map<std::string, std::uint32_t>;

struct SpatialLookup {
    std::vector<std::uint32_t> sites;
    std::vector<std::uint32_t> buildings;
    std::vector<std::pair<std::uint32_t, double>> storeys; // those with a readable elevation
    NameMap site_names, building_names, storey_names;      // lower-case name -> last record

    using TextOf = std::function<std::optional<std::string>(std::uint32_t)>;
    using TypeOf = std::function<std::optional<std::string_view>(std::uint32_t)>;
    static SpatialLookup build(const std::vector<std::uint32_t>& ids, const TextOf& text_of,
                               const TypeOf& type_of);

    std::optional<std::uint32_t> match_site(std::string_view text, std::size_t count,
                                            const core::IdSet& claimed, std::uint8_t mode) const;
    std::optional<std::uint32_t> match_building(std::string_view text, std::size_t count,
                                                const core::IdSet& claimed,
                                                std::uint8_t mode) const;
    std::optional<std::uint32_t> match_storey(std::string_view text, const core::IdSet& claimed,
                                              std::uint8_t mode, double scale) const;
    static std::optional<std::uint32_t> match_container(std::string_view text, const NameMap& names,
                                                        const core::IdSet& claimed);
};

// The Name attribute (third) of a rooted record, decoded and lower-cased.
std::optional<std::string> entity_name(std::string_view text);
// The Elevation attribute (tenth) of a storey, when it is one whole number.
std::optional<double> storey_elevation(std::string_view text);
// The raw text of the n-th top-level attribute (0-based), when it is valid UTF-8.
std::optional<std::string_view> nth_attr(std::string_view text, std::size_t n);

// Lower-cases UTF-8 text by the Unicode simple case mapping.
std::string lower_unicode(std::string_view text);

} // namespace tessik::exporter::merged::spatial
