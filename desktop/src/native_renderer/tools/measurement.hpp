// The measurement commands of the dispatcher over the tool's state: the renderer lends the
// state, its drawn copy of the measured points and the services that need the scene (element
// triangles, the fastener capture of the selection, the event).
#pragma once

#include "native_measure/measure.hpp"
#include "native_renderer/tools/tools.hpp"

#include <vector>

namespace quovix::native_renderer::tools {

class MeasureServices {
public:
    virtual ~MeasureServices() = default;
    virtual std::vector<native_measure::Triangle> element_triangles(std::uint32_t slot) = 0;
    // The fastener centres of the selection become the state's bolt centres.
    virtual void capture_bolt_selection() = 0;
    virtual void emit() = 0;
};

class MeasurementTool final : public Measurement {
public:
    MeasurementTool(native_measure::State& state, std::vector<Vec3>& measured_points,
                    MeasureServices& services)
        : state_(state), measured_(measured_points), services_(services) {}

    std::uint8_t kind() const override { return state_.kind.value; }
    void set_kind(std::uint8_t kind) override;
    void commit_distance() override { state_.keep_distance(); }
    void reset_in_progress() override;
    void clear() override;
    void capture_bolt_centres() override { services_.capture_bolt_selection(); }
    bool dimension_element(std::uint32_t slot) override;
    void dimension_box(const Bounds& box) override;
    void emit() override { services_.emit(); }
    // The state takes the click; the measured points copy follows its points either way.
    bool click(const Vec3& point, const Vec3& normal,
               const std::optional<native_measure::MeasureEdge>& edge,
               std::span<const native_measure::Triangle> triangles) override;

private:
    native_measure::State& state_;
    std::vector<Vec3>& measured_;
    MeasureServices& services_;
};

} // namespace quovix::native_renderer::tools
