// Instanced groups rebuilt from a geometry cache replay. The cache keeps templates as the
// engine delivered them (mesh positions relative to the mesh origin) so that a file written
// unplaced can be replayed under any placement: the frame is carried through the placement
// here, exactly as the engine builder's placed frame would be.
#include "viewer/native_renderer/scene/instanced_groups.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace quovix::native_renderer::model {
namespace {

namespace ngc = native_geometry_cache;

// A packed normal (x | y << 8 | z << 16 as signed bytes) rotated by the placement's 3 x 3
// part and packed again; zero, non-finite and near-zero results pack as 0.
std::uint32_t rotated_normal(std::uint32_t packed, const std::array<double, 16>& placement) {
    if (packed == 0) return 0;
    const auto component = [&](int i) {
        return double(static_cast<std::int8_t>((packed >> (8 * i)) & 0xFFu));
    };
    const double n[3] = {component(0), component(1), component(2)};
    double r[3];
    for (int row = 0; row < 3; ++row)
        r[row] = placement[4 * row] * n[0] + placement[4 * row + 1] * n[1] +
                 placement[4 * row + 2] * n[2];
    const double squared = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
    if (!std::isfinite(squared) || squared < 1e-12) return 0;
    const double length = std::sqrt(squared);
    std::uint32_t out = 0;
    for (int i = 0; i < 3; ++i) {
        const double q = std::clamp(std::round(r[i] / length * 127.0), -128.0, 127.0);
        out |= std::uint32_t(static_cast<std::uint8_t>(static_cast<std::int8_t>(q))) << (8 * i);
    }
    return out;
}

} // namespace

std::expected<std::vector<InstancedGroup>, ngc::Error>
build_instanced_groups_from_cache(std::span<const ngc::CachedTemplate> templates,
                                  std::span<const ngc::CachedOccurrence> occurrences,
                                  const std::array<double, 3>& anchor, const WorldFrame& frame,
                                  const std::array<double, 16>& placement,
                                  bool orientation_unchanged, const SlotOf& slot_of) {
    const WorldFrame placed = frame.transformed(placement);
    std::map<ngc::uint128, const ngc::CachedTemplate*> by_key;
    for (const ngc::CachedTemplate& t : templates) by_key.try_emplace(t.key, &t);
    std::map<ngc::uint128, std::vector<const ngc::CachedOccurrence*>> by_id;
    for (const ngc::CachedOccurrence& o : occurrences) by_id[o.template_key].push_back(&o);

    // Every template's index bytes decode, or nothing is built.
    struct Decoded {
        std::vector<std::uint32_t> triangles;
        std::vector<std::uint32_t> edges;
    };
    std::map<ngc::uint128, Decoded> decoded;
    for (const auto& [key, t] : by_key) {
        const auto count = static_cast<std::uint32_t>(t->positions.size() / 3);
        auto triangles =
            ngc::decode_index_bytes(t->triangles.bytes, t->triangles.count, t->u16_indices, count);
        if (!triangles) return std::unexpected(triangles.error());
        auto edges = ngc::decode_index_bytes(t->edges.bytes, t->edges.count, t->u16_indices, count);
        if (!edges) return std::unexpected(edges.error());
        decoded.emplace(key, Decoded{std::move(*triangles), std::move(*edges)});
    }

    std::vector<InstancedGroup> groups;
    std::vector<detail::OccurrenceInput> inputs;
    for (const auto& [id, records] : by_id) {
        const auto found = by_key.find(id);
        if (found == by_key.end()) continue;
        const ngc::CachedTemplate& t = *found->second;
        Decoded& lists = decoded.at(id);

        InstancedGroup g;
        const std::size_t count = t.positions.size() / 3;
        g.template_vertices.reserve(count);
        std::array<std::uint8_t, 4> color = vertex::color_bytes(t.color);
        color[3] = 255;
        for (std::size_t k = 0; k < count; ++k) {
            const auto w = placed.world({double(t.positions[3 * k]) + t.origin[0],
                                         double(t.positions[3 * k + 1]) + t.origin[1],
                                         double(t.positions[3 * k + 2]) + t.origin[2]});
            vertex::SceneVertex v;
            for (int a = 0; a < 3; ++a) v.position[a] = static_cast<float>(w[a] - anchor[a]);
            v.color = color;
            const std::uint32_t stored = k < t.normals.size() ? t.normals[k] : 0;
            v.normal = vertex::normal_bytes(
                orientation_unchanged ? stored : rotated_normal(stored, placement));
            g.template_vertices.push_back(v);
        }
        g.template_indices = std::move(lists.triangles);
        g.edge_indices = std::move(lists.edges);
        inputs.clear();
        for (const ngc::CachedOccurrence* o : records)
            inputs.push_back({&o->transform, o->color, o->express_id});
        if (auto done = detail::complete_group(std::move(g), inputs, anchor, placed, slot_of, true))
            groups.push_back(std::move(*done));
    }
    return groups;
}

} // namespace quovix::native_renderer::model
