// What the upload and fitting tests share: the renderer on the recording fake with a hub of its
// own (one registered model, renderer model 1), the log captured in a scratch folder, and packed
// batches of boxes, one entity slot each, prepared the way the packers would.
#pragma once

#include "system/gpu/fake.hpp"
#include "app/eula/eula.hpp"
#include "base/logging/logging.hpp"
#include "viewer/native_renderer/device/crash_guard.hpp"
#include "viewer/native_renderer/device/device.hpp"
#include "viewer/native_renderer/scene/entities.hpp"
#include "viewer/native_renderer/layout.hpp"
#include "viewer/native_renderer/scene/model.hpp"
#include "viewer/native_renderer/packing/packing.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "viewer/native_renderer/thread.hpp"
#include "viewer/native_residency/native_residency.hpp"
#include "viewer/native_residency/spill.hpp"
#include "state/panel_state/registry.hpp"
#include "state/panel_state/shared_state.hpp"
#include "state/renderer_settings/store.hpp"
#include "saves_support.hpp"
#include "system/shell/test_shell.hpp"
#include "fake_renderer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quovix::native_renderer::upload_test {

namespace fs = std::filesystem;
using packing::NativeModelBatch;
using Vec3f = std::array<float, 3>;

struct BoxSpec {
    Vec3f lo{};
    Vec3f hi{};
    Slot slot = 0;
    bool transparent = false;
};

// Eight corners and twelve triangles a box (in the opaque or the transparent list), with its
// twelve edges as crease edges when `edges`, and the batch's bounds.
inline NativeModelBatch batch_of(const std::vector<BoxSpec>& boxes, bool edges = false) {
    NativeModelBatch b;
    constexpr std::uint32_t FACES[36] = {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                                         2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};
    constexpr std::uint32_t EDGES[24] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 2, 1, 3,
                                         4, 6, 5, 7, 0, 4, 1, 5, 2, 6, 3, 7};
    for (const BoxSpec& box : boxes) {
        const auto first = static_cast<std::uint32_t>(b.vertices.size());
        for (std::uint32_t c = 0; c < 8; ++c) {
            vertex::SceneVertex v;
            v.position = {(c & 4) ? box.hi[0] : box.lo[0], (c & 2) ? box.hi[1] : box.lo[1],
                          (c & 1) ? box.hi[2] : box.lo[2]};
            v.color = {200, 200, 200, std::uint8_t(box.transparent ? 100 : 255)};
            v.slot = box.slot;
            b.vertices.push_back(v);
            for (int a = 0; a < 3; ++a) {
                b.bounds_min[a] = std::min(b.bounds_min[a], v.position[a]);
                b.bounds_max[a] = std::max(b.bounds_max[a], v.position[a]);
            }
        }
        auto& list = box.transparent ? b.transparent_indices : b.opaque_indices;
        for (std::uint32_t i : FACES) list.push_back(first + i);
        if (edges)
            for (std::uint32_t i : EDGES) b.edge_indices.push_back(first + i);
        if (box.slot != 0 && std::ranges::find(b.slots, box.slot) == b.slots.end())
            b.slots.push_back(box.slot);
    }
    return b;
}

// One unit-cube template drawn once per (corner, slot): each occurrence the cube moved to its
// corner, with the occurrence boxes the queries keep, as the loader builds shared geometry.
inline model::InstancedGroup
cube_occurrences(const std::vector<std::pair<Vec3f, Slot>>& placed_at) {
    const NativeModelBatch cube = batch_of({{{0, 0, 0}, {1, 1, 1}, 0}});
    model::InstancedGroup g;
    g.template_vertices = cube.vertices;
    g.template_indices = cube.opaque_indices;
    std::vector<Vec3f> positions;
    for (const vertex::SceneVertex& v : cube.vertices) positions.push_back(v.position);
    std::vector<std::pair<Mat4f, std::uint32_t>> placed;
    for (const auto& [at, slot] : placed_at) {
        model::InstanceRaw r;
        r.model = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, at[0], at[1], at[2], 1};
        r.color = {1, 1, 1, 1};
        r.slot = slot;
        r.sphere = {at[0] + 0.5f, at[1] + 0.5f, at[2] + 0.5f, 0.87f};
        g.opaque.push_back(r);
        g.slots.push_back(slot);
        placed.emplace_back(r.model, slot);
    }
    g.geometry = InstancedGeometry::build(
        BatchGeometry::build(std::move(positions), cube.opaque_indices,
                             std::vector<std::uint32_t>(cube.opaque_indices.size() / 3, 0)),
        placed);
    return g;
}

inline std::vector<std::uint8_t> u32_bytes(const std::vector<std::uint32_t>& v) {
    std::vector<std::uint8_t> out(v.size() * 4);
    if (!v.empty()) std::memcpy(out.data(), v.data(), out.size());
    return out;
}

// What the packers hand over for `policy`: plain 24-byte vertices, 32-bit indices and one fact
// per slot.
inline packing::PreparedBatch prepared_for(const NativeModelBatch& b,
                                           const packing::UploadPolicy& policy) {
    packing::PreparedBatch p;
    p.policy = policy;
    p.u32_indices = true;
    p.opaque_index_bytes = u32_bytes(b.opaque_indices);
    p.transparent_index_bytes = u32_bytes(b.transparent_indices);
    if (policy.crease_edges) p.edge_index_bytes = u32_bytes(b.edge_indices);
    std::map<Slot, packing::ElementFact> facts;
    for (const vertex::SceneVertex& v : b.vertices) {
        auto [it, fresh] = facts.try_emplace(v.slot);
        packing::ElementFact& f = it->second;
        if (fresh) {
            f.slot = v.slot;
            f.min = f.max = v.position;
        }
        for (int a = 0; a < 3; ++a) {
            f.min[a] = std::min(f.min[a], v.position[a]);
            f.max[a] = std::max(f.max[a], v.position[a]);
        }
        ++f.vertices;
    }
    for (const auto& [slot, f] : facts) p.elements.push_back(f);
    // The packers back every batch with a spill record; under a budget one without is refused.
    const std::span<const std::uint8_t> vertex_bytes(
        reinterpret_cast<const std::uint8_t*>(b.vertices.data()),
        b.vertices.size() * sizeof(vertex::SceneVertex));
    const std::array<std::span<const std::uint8_t>, 5> sections{
        vertex_bytes, p.opaque_index_bytes, p.transparent_index_bytes, p.edge_index_bytes, {}};
    if (auto offset = native_residency::spill_write(sections)) {
        p.spill = native_residency::SpillRef{
            .offset = *offset,
            .vertex_bytes = vertex_bytes.size(),
            .checksum = native_residency::checksum(sections),
            .opaque_index_count = static_cast<std::uint32_t>(b.opaque_indices.size()),
            .blended_index_count = static_cast<std::uint32_t>(b.transparent_indices.size()),
            .edge_index_count =
                static_cast<std::uint32_t>(policy.crease_edges ? b.edge_indices.size() : 0),
            .index_format = native_residency::IndexFormat::uint32};
    }
    return p;
}

// A window of `width` x `height` with no strips or panels.
inline layout::Layout plain_layout(std::uint32_t width, std::uint32_t height, float scale = 1.0f) {
    layout::Layout l;
    l.width = width;
    l.height = height;
    l.scale = scale;
    l.viewport_width = width;
    return l;
}

class UploadFixture : public ::testing::Test {
protected:
    static constexpr const char* MODEL_PATH = "/models/tower.ifc";

    void SetUp() override {
        fs::create_directories(config_dir());
        eula::testing::reset_flag_store();
        eula::init_flag_store(config_dir());
        device::testing::reset_blocked_backends();
        DEVICE_LOST = false;
        layout::testing::reset();
        packing::publish_upload_policy(std::nullopt);
        load::REMESHING = false;
        // What the renderer posts to the main loop lands in the double's queue and dies with it.
        shell_.install_main_poster();
        hub_ = panel_state::manage(shell_.app());
        hub_->set_emitter([](const panel_state::Change&) {});
        auto record = panel_state::register_federation_model(*hub_, MODEL_PATH, "tower.ifc", 1.0,
                                                             100000, false);
        ASSERT_TRUE(record) << record.error();
        record_ = *record;
        model_ = record_.model_index + 1;
        ASSERT_TRUE(logging::install(logs_.path()));
    }
    void TearDown() override {
        renderer_.reset();
        logging::uninstall();
        entities::shared_entity_index()->write()->release_model(model_);
        packing::publish_upload_policy(std::nullopt);
        load::REMESHING = false;
        layout::testing::reset();
        panel_state::unmanage(shell_.app());
        renderer_settings::set_active(std::nullopt);
        eula::testing::reset_flag_store();
    }

    fs::path config_dir() const { return scratch_.path() / "config"; }

    NativeRenderer* open(const layout::Layout& l = plain_layout(800, 600), bool edges = false) {
        CreateOptions options;
        options.config.unlit = true;
        options.config.edges = edges;
        options.app = &shell_.app();
        auto made = test_support::open_fake_renderer(l, std::move(options));
        EXPECT_TRUE(made) << (made ? "" : made.error());
        if (!made) return nullptr;
        renderer_ = std::move(*made);
        return renderer_.get();
    }
    const gpu::fake::Journal& journal() const { return *gpu::fake::journal(renderer_->device()); }

    // The slot of express id `express` of the test's model.
    Slot slot(std::uint32_t express) {
        return entities::shared_entity_index()->write()->assign_in(model_, express);
    }
    // Its global id in the hub.
    std::int64_t global(std::uint32_t express) const { return record_.offset + express; }

    // The packers' policy: this device's limits unless changed.
    packing::UploadPolicy device_policy(bool crease = false) const {
        const gpu::Limits& limits = renderer_->device().limits();
        return {limits.max_buffer_size, limits.max_storage_buffer_binding_size, crease};
    }

    // The model's registry entry (through the old intake, with an empty batch), so uploads add
    // its bytes and fit samples.
    void add_registry_entry() {
        NativeGpuBatch empty;
        empty.model_id = model_;
        renderer_->add_batch(std::move(empty), {});
    }

    // Uploads `b` prepared for the policy in force.
    void upload(NativeModelBatch b) {
        b.prepared = prepared_for(b, packing::upload_policy().value_or(device_policy()));
        renderer_->add_model_batch(model_, std::move(b));
    }

    std::string log_text() {
        logging::flush();
        return saves_test::read_file(logging::file());
    }
    static std::size_t count_of(const std::string& text, std::string_view needle) {
        std::size_t n = 0;
        for (auto at = text.find(needle); at != std::string::npos;
             at = text.find(needle, at + needle.size()))
            ++n;
        return n;
    }

    // The records of the live entity state buffer.
    std::vector<EntityAppearance> state_records() {
        std::uint32_t live = 0;
        for (const auto& b : journal().buffers)
            if (b.desc.label == "native entity state" && !b.destroyed) live = b.id;
        const auto bytes = gpu::fake::buffer_contents(renderer_->device(), gpu::Buffer{live});
        std::vector<EntityAppearance> out(bytes.size() / sizeof(EntityAppearance));
        std::memcpy(out.data(), bytes.data(), out.size() * sizeof(EntityAppearance));
        return out;
    }

    saves_test::ScratchDir scratch_;
    saves_test::ScratchDir logs_;
    shell::TestShell shell_;
    std::shared_ptr<panel_state::SharedState> hub_;
    panel_state::ModelRecord record_;
    std::uint32_t model_ = 0;
    std::unique_ptr<NativeRenderer> renderer_;
};

} // namespace quovix::native_renderer::upload_test
