// The measurement state the tool commands drive, until the measuring tool exists: it keeps the
// kind and notes every call in the seams record, so a run shows what the commands asked of it.
#pragma once

#include "native_renderer/tools/tools.hpp"

namespace quovix::native_renderer::tools {

class MeasurementStandIn final : public Measurement {
public:
    std::uint8_t kind() const override { return kind_; }
    void set_kind(std::uint8_t kind) override;
    void commit_distance() override;
    void reset_in_progress() override;
    void clear() override;
    void capture_bolt_centres() override;
    // Declines, so the selection box is dimensioned instead.
    bool dimension_element(std::uint32_t slot) override;
    void dimension_box(const Bounds& box) override;
    void emit() override;
    // Declines, noting the point.
    bool click(const Vec3& point, const Vec3& normal) override;

private:
    std::uint8_t kind_ = KIND_DISTANCE;
};

} // namespace quovix::native_renderer::tools
