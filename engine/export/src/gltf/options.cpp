/*
 * Holds the option setters, the element filter built from those options, and the turn of mesh data
 * from Z-up to Y-up. Filter and turn are independent of each other.
 */
#include <utility>

#include "tessik/export/gltf.hpp"

namespace tessik::exporter::gltf {

// Callable only on an rvalue, so setters chain on a temporary and the lists are moved along.
GltfOptions GltfOptions::with_hidden(std::vector<std::uint32_t> ids) && {
    hidden = std::move(ids);
    return std::move(*this);
}

GltfOptions GltfOptions::with_isolated(std::optional<std::vector<std::uint32_t>> ids) && {
    isolated = std::move(ids);
    return std::move(*this);
}

} // namespace tessik::exporter::gltf

namespace tessik::exporter::visibility {

ElementFilter::ElementFilter(std::span<const std::uint32_t> hidden,
                             const std::optional<std::vector<std::uint32_t>>& isolated,
                             std::span<const std::string> excluded_types)
    : hidden_(hidden.begin(), hidden.end()),
      excluded_(excluded_types.begin(), excluded_types.end()) {
    // An absent list means no isolation, while a present but empty one keeps no element at all.
    if (isolated) isolated_.emplace(isolated->begin(), isolated->end());
}

ElementFilter ElementFilter::from_options(const gltf::GltfOptions& options) {
    return ElementFilter(options.hidden, options.isolated, options.excluded_types);
}

bool ElementFilter::keeps(std::uint32_t express_id, std::string_view type_name) const {
    // Hiding wins over isolation: an id in both lists is dropped.
    if (hidden_.contains(express_id)) return false;
    if (isolated_ && !isolated_->contains(express_id)) return false;
    return !excluded_.contains(std::string(type_name));
}

} // namespace tessik::exporter::visibility

namespace tessik::exporter::frame {

namespace {

void turn_triples(std::vector<float>& out, std::span<const float> in) {
    // Clearing keeps the capacity, so a reused scratch seldom allocates.
    out.clear();
    // A trailing partial triple is dropped: 10 values yield 9.
    const std::size_t whole = in.size() / 3 * 3;
    for (std::size_t i = 0; i < whole; i += 3) {
        out.push_back(in[i]);
        out.push_back(in[i + 2]);
        // (x, y, z) becomes (x, z, -y), a pure rotation, so triangle winding stays valid and
        // indices are copied unchanged.
        out.push_back(-in[i + 1]);
    }
}

} // namespace

void to_yup_into(YUpScratch& scratch, std::span<const float> positions,
                 std::span<const float> normals, std::span<const std::uint32_t> indices,
                 const std::array<double, 3>& origin) {
    turn_triples(scratch.positions, positions);
    turn_triples(scratch.normals, normals);
    scratch.indices.assign(indices.begin(), indices.end());
    scratch.origin = {origin[0], origin[2], -origin[1]};
}

} // namespace tessik::exporter::frame
