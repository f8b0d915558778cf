#include "viewer/native_renderer/load/intake.hpp"

#include "viewer/native_renderer/scene/entities.hpp"
#include "viewer/native_residency/native_residency.hpp"

#include <tessik/core/worker_pool.hpp>
#include <tessik/processing/processor.hpp>

#include <algorithm>
#include <cmath>

namespace quovix::native_renderer::load {

std::atomic<std::uint32_t> FIRST_EXPRESS{0};
FirstExpressLog FIRST_EXPRESS_LOG;

namespace {

using tessik::processing::MeshData;
using Clock = std::chrono::steady_clock;

bool packs(const MeshData& m) {
    return m.kind != 1 && m.kind != 2;
}

// A mesh that can carry triangles: packed, with positions and indices.
bool drawable(const MeshData& m) {
    return packs(m) && !m.positions.empty() && !m.indices.empty();
}

} // namespace

// A cell's batch is one residency entry: under a GPU byte budget it also stays within a quarter
// of it, since an entry larger than the budget is never resident and its part of the model is
// then not drawn (how much merges depended on how the engine's batches happened to arrive).
// Crease edges count with the triangles: an edge-heavy cell would otherwise grow past what one
// draw of its index lists should hold.
bool merge_fits(const NativeModelBatch& open, const NativeModelBatch& batch) {
    const std::uint64_t vertices = open.vertices.size() + batch.vertices.size();
    const std::uint64_t indices = open.opaque_indices.size() + open.transparent_indices.size() +
                                  open.edge_indices.size() + batch.opaque_indices.size() +
                                  batch.transparent_indices.size() + batch.edge_indices.size();
    const std::uint64_t budget = native_residency::residency_budget_bytes();
    const std::uint64_t max_bytes =
        budget == 0 ? CELL_MAX_BYTES : std::min(CELL_MAX_BYTES, budget / 4);
    return vertices <= CELL_MAX_VERTICES && indices < CELL_INDEX_LIMIT &&
           24 * vertices + 4 * indices <= max_bytes;
}

std::uint16_t TypeTable::intern(std::uint32_t express, std::string_view name) {
    std::uint16_t index = 0;
    if (!name.empty()) {
        if (const auto found = name_index.find(std::string(name)); found != name_index.end()) {
            index = found->second;
        } else if (names.size() < MAX_TYPE_NAMES) {
            index = static_cast<std::uint16_t>(names.size());
            names.emplace_back(name);
            name_index.emplace(std::string(name), index);
        }
    }
    if (express == 0) return index;
    const auto [at, fresh] = entity_index.try_emplace(express, index);
    if (fresh) {
        entities.emplace_back(express, index);
    } else if (at->second == 0 && index != 0) {
        at->second = index;
        for (auto& entry : entities)
            if (entry.first == express) entry.second = index;
    }
    return index;
}

bool CaptureOffset::decide(std::optional<packing::Vec3f> offset) {
    std::lock_guard lock(mutex_);
    if (value_) return false;
    value_ = offset;
    return true;
}

bool CaptureOffset::decided() const {
    std::lock_guard lock(mutex_);
    return value_.has_value();
}

std::optional<packing::Vec3f> CaptureOffset::offset() const {
    std::lock_guard lock(mutex_);
    return value_ ? *value_ : std::nullopt;
}

PacketTarget packet_target(PacketWorkers& workers) {
    return {[&workers](NativeModelBatch batch, std::string_view label) {
                workers.push(std::move(batch), label);
            },
            [shared = workers.shared()] { return shared->failed(); }};
}

BatchIntake::BatchIntake(IntakeConfig config, PacketTarget target)
    : config_(std::move(config)), target_(std::move(target)) {}

bool BatchIntake::cancelled() const {
    return config_.cancel && config_.cancel->load();
}

void BatchIntake::push_packet(NativeModelBatch batch, std::string_view label) {
    if (target_.failed && target_.failed()) return;
    if (config_.keep_query_geometry && batch.query_geometry)
        query_batches_ += 1;
    else
        batch.query_geometry.reset();
    target_.push(std::move(batch), label);
}

void BatchIntake::on_engine_batch(std::span<const MeshData> meshes, std::size_t done,
                                  std::size_t total) {
    if (cancelled()) return;
    if (!frame_) {
        // The engine sends its frame before the first batch; until a usable one exists no
        // position can be placed, so the batch is left out and the load fails afterwards.
        static const std::optional<Matrix4> none;
        auto frame = model_world_frame(config_.on_frame ? *config_.on_frame : none);
        if (!frame) {
            frame_error_ = std::move(frame.error());
            return;
        }
        frame_ = *frame;
        frame_error_.reset();
    }
    const WorldFrame placed = frame_->transformed(config_.placement);
    const std::string label = std::to_string(done) + "/" + std::to_string(total);

    // The engine batch's camera-fit samples go to its first cell batch only; the cell batches
    // merge, and every copy would weigh the same vertices again.
    std::vector<packing::Vec3f> fit_samples;
    bool samples_taken = false;
    for (const auto& [begin, end] : packing::split_by_vertex_budget(meshes)) {
        const auto part = meshes.subspan(begin, end - begin);
        if (!samples_taken && config_.cell_size > 0.0f) {
            // The federation origin is needed first; a group that fixes it is the first one.
            fix_origins(part, placed);
            if (federation_origin_) {
                fit_samples =
                    packing::run_fit_samples_in_frame(meshes, *federation_origin_, placed);
                samples_taken = true;
            }
        }
        group(part, placed, label, fit_samples);
    }
}

void BatchIntake::fix_origins(std::span<const MeshData> meshes, const WorldFrame& placed) {
    if (model_origin_ && federation_origin_) return;
    const auto usable = std::find_if(meshes.begin(), meshes.end(), [](const MeshData& m) {
        return packs(m) && m.positions.size() >= 3 && !m.indices.empty();
    });
    if (usable == meshes.end()) return;
    const Origin p{static_cast<double>(usable->positions[0]) + usable->origin[0],
                   static_cast<double>(usable->positions[1]) + usable->origin[1],
                   static_cast<double>(usable->positions[2]) + usable->origin[2]};
    if (!model_origin_) model_origin_ = frame_->world(p);
    if (!federation_origin_)
        federation_origin_ = adopt_federation_origin(placed.world(p), cancelled());
}

void BatchIntake::decide_cache_header() {
    if (header_decided_ || !config_.send_cache_header || !model_origin_ || !federation_origin_)
        return;
    header_decided_ = true;
    const Origin& m = *model_origin_;
    const Origin& f = *federation_origin_;
    const Origin offset{f[0] - m[0], f[1] - m[1], f[2] - m[2]};
    const double length =
        std::sqrt(offset[0] * offset[0] + offset[1] * offset[1] + offset[2] * offset[2]);
    std::optional<packing::Vec3f> slot;
    if (length < CACHE_MAX_SHIFT) {
        CacheHeader header;
        // The basis as received: row-major, as the engine sent it.
        for (std::size_t r = 0; r < 4; ++r)
            for (std::size_t c = 0; c < 4; ++c)
                header.basis[4 * r + c] = frame_->forward[4 * c + r];
        header.model_origin = m;
        config_.send_cache_header(header);
        slot = packing::Vec3f{static_cast<float>(offset[0]), static_cast<float>(offset[1]),
                              static_cast<float>(offset[2])};
    }
    if (config_.capture_offset) config_.capture_offset->decide(slot);
}

void BatchIntake::hand_on_cell(const Cell& cell, NativeModelBatch batch, std::string_view label) {
    const auto open = pending_.find(cell);
    if (open == pending_.end()) {
        pending_.emplace(cell, std::move(batch));
        return;
    }
    if (merge_fits(open->second, batch)) {
        packing::merge_model_batch(open->second, std::move(batch));
        return;
    }
    NativeModelBatch full = std::exchange(open->second, std::move(batch));
    push_packet(std::move(full), label);
}

std::uint64_t BatchIntake::pending_vertices() const {
    std::uint64_t total = 0;
    for (const auto& [cell, batch] : pending_) total += batch.vertices.size();
    return total;
}

// Open cells wait for neighbours to merge with, but a model spread over many cells would keep
// most of its geometry here instead of on the GPU. Past the high mark the largest go first (the
// fewest sends free the most), equal ones in cell order so that the result does not depend on
// the map's layout, until the low mark is reached.
void BatchIntake::bound_pending(std::string_view label) {
    std::uint64_t total = pending_vertices();
    if (total <= PENDING_HIGH_VERTICES) return;
    std::vector<std::map<Cell, NativeModelBatch>::iterator> order;
    order.reserve(pending_.size());
    for (auto it = pending_.begin(); it != pending_.end(); ++it) order.push_back(it);
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return a->second.vertices.size() > b->second.vertices.size();
    });
    for (auto it : order) {
        if (total <= PENDING_LOW_VERTICES) break;
        total -= it->second.vertices.size();
        NativeModelBatch batch = std::move(it->second);
        pending_.erase(it);
        push_packet(std::move(batch), label);
    }
}

void BatchIntake::group(std::span<const MeshData> meshes, const WorldFrame& placed,
                        std::string_view label, std::vector<packing::Vec3f>& fit_samples) {
    const auto start = Clock::now();
    {
        auto write = config_.index->write();
        for (const MeshData& mesh : meshes) {
            if (mesh.express_id == 0) continue;
            write->set_type(config_.model_id, mesh.express_id, mesh.ifc_type_name);
            if (config_.send_cache_header) types_.intern(mesh.express_id, mesh.ifc_type_name);
        }
    }
    const auto entities_done = Clock::now();
    durations_.entity_index += entities_done - start;

    fix_origins(meshes, placed);
    decide_cache_header();

    // Cells (ascending) and their meshes; one group without a cell when cells are off.
    std::vector<std::optional<Cell>> cells;
    std::vector<std::vector<const MeshData*>> members;
    const bool by_cell = config_.cell_size > 0.0f && federation_origin_.has_value();
    if (by_cell) {
        std::vector<Cell> keys(meshes.size());
        tessik::core::worker_pool::for_each_index(meshes.size(), [&](std::size_t m) {
            if (drawable(meshes[m]))
                keys[m] = packing::chunk_cell_in_frame(meshes[m], placed, config_.cell_size);
        });
        std::map<Cell, std::vector<const MeshData*>> grouped;
        for (std::size_t m = 0; m < meshes.size(); ++m)
            if (drawable(meshes[m])) grouped[keys[m]].push_back(&meshes[m]);
        for (auto& [cell, list] : grouped) {
            cells.emplace_back(cell);
            members.push_back(std::move(list));
        }
    } else {
        cells.emplace_back(std::nullopt);
        members.emplace_back();
        for (const MeshData& mesh : meshes) members.back().push_back(&mesh);
    }
    const auto cells_done = Clock::now();
    durations_.cells += cells_done - entities_done;

    // Without a federation origin nothing in the group is usable geometry yet.
    std::vector<std::optional<NativeModelBatch>> built(members.size());
    if (federation_origin_) {
        std::unordered_map<std::uint32_t, std::uint32_t> slots;
        slots.reserve(std::min<std::size_t>(meshes.size(), 65'536));
        auto read = config_.index->read();
        for (const MeshData& mesh : meshes)
            if (auto slot = read->slot_in(config_.model_id, mesh.express_id))
                slots.emplace(mesh.express_id, *slot);
        const packing::SlotOf slot_for_express = [&slots](std::uint32_t express) {
            const auto found = slots.find(express);
            return found == slots.end() ? 0u : found->second;
        };
        const Origin origin = *federation_origin_;
        tessik::core::worker_pool::for_each_index(members.size(), [&](std::size_t g) {
            std::optional<Origin> relative_to = origin;
            built[g] = packing::native_model_batch_in_frame(members[g], relative_to, placed,
                                                            slot_for_express);
        });
    }
    durations_.batch_build += Clock::now() - cells_done;

    for (std::size_t g = 0; g < built.size(); ++g) {
        if (!built[g]) continue;
        NativeModelBatch& batch = *built[g];
        if (!cells[g]) {
            push_packet(std::move(batch), label);
            continue;
        }
        batch.fit_samples = std::move(fit_samples);
        fit_samples.clear();
        hand_on_cell(*cells[g], std::move(batch), label);
    }

    if (federation_origin_ && !cancelled()) restore_federation_origin(*federation_origin_);

    const auto first = std::find_if(meshes.begin(), meshes.end(), [](const MeshData& m) {
        return packs(m) && !m.positions.empty();
    });
    if (first != meshes.end() && first_express_ == 0 && first->express_id != 0) {
        first_express_ = first->express_id;
        std::uint32_t expected = 0;
        if (FIRST_EXPRESS.compare_exchange_strong(expected, first_express_)) {
            std::lock_guard lock(FIRST_EXPRESS_LOG.mutex);
            FIRST_EXPRESS_LOG.entries.emplace_back(config_.model_id, first_express_);
        }
    }
    meshes_ += static_cast<std::uint64_t>(std::count_if(meshes.begin(), meshes.end(), drawable));
    bound_pending(label);
}

void BatchIntake::finish() {
    std::map<Cell, NativeModelBatch> open = std::exchange(pending_, {});
    for (auto& [cell, batch] : open) push_packet(std::move(batch), FINAL_LABEL);
}

} // namespace quovix::native_renderer::load
