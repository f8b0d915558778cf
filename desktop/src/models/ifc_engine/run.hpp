// The single adapter that feeds engine output to native consumers: the consumer's own batch
// routine plus an optional model-frame slot. All other sink slots are no-ops, so consumers never
// get deferred colour updates or per-mesh finish calls; a mesh keeps the colour in its record.
//
// `process` invokes the sink on its own calling thread, between its parallel job chunks: the
// frame once ahead of the first batch, then one batch per job chunk.
#pragma once

#include <tessik/processing/processor.hpp>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>

namespace quovix::ifc_engine::run {

using tessik::processing::MeshData;

// The engine's native-to-baked matrix (row-major, translation in elements 3, 7 and 11), set once:
// the first frame wins.
using FrameSlot = std::optional<std::array<double, 16>>;

// Called with the meshes of one batch, the jobs done and the jobs in total.
using BatchRoutine =
    std::function<void(std::span<const MeshData> meshes, std::size_t done, std::size_t total)>;

class Sink final : public tessik::processing::ProcessingSink {
public:
    // `frame` may be null; otherwise it must outlive the run.
    explicit Sink(BatchRoutine routine, FrameSlot* frame = nullptr)
        : routine_(std::move(routine)), frame_(frame) {}

    // No audit is asked for.
    std::shared_ptr<tessik::processing::ProductGeometryAudit> product_geometry_audit() override {
        return nullptr;
    }
    void on_omitted_type_records(std::span<const std::uint32_t>) override {}
    void on_bootstrap(const tessik::processing::QuickMetadataBootstrap&) override {}
    void on_frame(const tessik::processing::FrameInfo& frame) override {
        if (frame_ && !frame_->has_value()) *frame_ = frame.native_to_baked;
    }
    void on_batch(std::span<const MeshData> meshes, std::size_t done, std::size_t total) override {
        if (routine_) routine_(meshes, done, total);
    }
    void on_color_update(std::span<const std::pair<std::uint32_t, std::array<float, 4>>>) override {
    }
    void
    on_finishes(std::span<const std::optional<tessik::processing::SpecularMaterial>>) override {}

private:
    BatchRoutine routine_;
    FrameSlot* frame_;
};

} // namespace quovix::ifc_engine::run
