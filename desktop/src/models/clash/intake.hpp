// Gathering element meshes for clash detection: from the web viewer's finished geometry cache
// when a model has one, else by meshing the file again. Meshes of one element (split over shards
// or batches) merge into one, keyed by (model index, express id); positions come in the viewer's
// Y-up frame less the model's origin shift, moved by the model's federation placement when it has
// one, so that a clash is found where the viewer shows the models.
#pragma once

#include "state/panel_state/model_placement.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quovix::shell {
class App;
}

namespace quovix::clash {

// One entry of a command's `models` (or its `model`).
struct ClashModelInput {
    std::filesystem::path path;
    std::array<double, 3> origin_shift{};
    std::optional<std::unordered_set<std::uint32_t>> include; // absent: every element
    // Where the user moved the model in the federation; absent: where its file puts it.
    std::optional<panel_state::Placement> placement;
};

// How an ingested vertex reaches the clash frame: less the origin shift, then (for a placed
// model) through the placement. The placement turns the file's Z-up world about its own origin,
// as the viewers do; `affine` is that turn and move carried into the shifted Y-up frame, rows
// of [M | c] with v' = M v + c, worked out in f64.
struct VertexFrame {
    std::array<double, 3> shift{};
    std::optional<std::array<double, 12>> affine;

    VertexFrame() = default;
    explicit VertexFrame(std::array<float, 3> s) : shift{s[0], s[1], s[2]} {}
    static VertexFrame of(const ClashModelInput& model);

    void place(const double in[3], float out[3]) const;
};

// The JSON object of one model; an error text for a malformed one.
std::expected<ClashModelInput, std::string> parse_model_input(std::string_view json_text);

inline bool passes(const ClashModelInput& m, std::uint32_t express_id) {
    return !m.include || m.include->contains(express_id);
}

inline constexpr float F32_MAX = 3.4028235e38f;

struct ElementGeom {
    std::vector<float> positions;
    std::vector<std::uint32_t> indices; // element-local
    std::array<float, 3> min{F32_MAX, F32_MAX, F32_MAX};
    std::array<float, 3> max{-F32_MAX, -F32_MAX, -F32_MAX};

    // Appends one mesh: whole vertices less `shift` (a NaN never enters the box), indices raised
    // by the vertex count before it.
    void push_mesh(std::span<const float> positions, std::span<const std::uint32_t> indices,
                   const VertexFrame& frame);
    void push_mesh(std::span<const float> positions, std::span<const std::uint32_t> indices,
                   std::array<float, 3> shift) {
        push_mesh(positions, indices, VertexFrame(shift));
    }
};

struct ElementBounds {
    std::array<float, 3> min{F32_MAX, F32_MAX, F32_MAX};
    std::array<float, 3> max{-F32_MAX, -F32_MAX, -F32_MAX};
    bool has_geometry = false;

    void grow(std::span<const float> positions, const VertexFrame& frame);
    void grow(std::span<const float> positions, std::array<float, 3> shift) {
        grow(positions, VertexFrame(shift));
    }
};

using ElementKey = std::pair<std::uint32_t, std::uint32_t>; // model index, express id

struct KeyHash {
    std::size_t operator()(const ElementKey& k) const {
        return std::hash<std::uint64_t>{}(std::uint64_t(k.first) << 32 | k.second);
    }
};

// Elements in the order their keys were first seen.
template <class E>
struct Accumulated {
    std::vector<E> elements;
    std::vector<ElementKey> keys;
    std::unordered_map<ElementKey, std::size_t, KeyHash> index;

    E& entry(std::uint32_t model_index, std::uint32_t express_id) {
        const ElementKey key{model_index, express_id};
        auto [it, fresh] = index.try_emplace(key, elements.size());
        if (fresh) {
            elements.emplace_back();
            keys.push_back(key);
        }
        return elements[it->second];
    }
    // Appends `other`'s elements (a model gathered apart), merging keys met before.
    void join(Accumulated&& other);
};

using Accumulator = Accumulated<ElementGeom>;
using BoundsAccumulator = Accumulated<ElementBounds>;

// The model's finished cache entry walked to its end into `acc`: true. False when there is no
// finished entry, or a shard cannot be read or is malformed (wrong magic, version or length);
// then nothing of this model is added and the caller re-meshes it.
bool ingest_from_cache(shell::App& app, const ClashModelInput& model, std::uint32_t model_index,
                       Accumulator& acc);
bool bounds_from_cache(shell::App& app, const ClashModelInput& model, std::uint32_t model_index,
                       BoundsAccumulator& acc);

// The file meshed again at the current streaming detail: "read error: " or "mmap error: " and
// the system's text when it cannot be opened or mapped.
std::expected<void, std::string> ingest_by_remesh(const ClashModelInput& model,
                                                  std::uint32_t model_index, Accumulator& acc);
std::expected<void, std::string>
bounds_by_remesh(const ClashModelInput& model, std::uint32_t model_index, BoundsAccumulator& acc);

} // namespace quovix::clash
