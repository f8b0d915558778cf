// The measurement commands of the dispatcher over the tool's state: the renderer lends the
// state, its drawn copy of the measured points, the record of the models the measurements rest
// on and the services that need the scene (element triangles, the model of an element and of
// the selection, the fastener capture of the selection, the event).
#pragma once

#include "viewer/native_measure/measure.hpp"
#include "viewer/native_renderer/tools/measure_sources.hpp"
#include "viewer/native_renderer/tools/tools.hpp"

#include <vector>

namespace quovix::native_renderer::tools {

class MeasureServices {
public:
    virtual ~MeasureServices() = default;
    virtual std::vector<native_measure::Triangle> element_triangles(std::uint32_t slot) = 0;
    // The model of the element in `slot`; 0 for none.
    virtual std::uint32_t model_of(std::uint32_t slot) = 0;
    // The models of the selected elements.
    virtual ModelIds selection_models() = 0;
    // The fastener centres of the selection become the state's bolt centres, and their models
    // are picked for the measurement in progress.
    virtual void capture_bolt_selection() = 0;
    virtual void emit() = 0;
};

class MeasurementTool final : public Measurement {
public:
    MeasurementTool(native_measure::State& state, std::vector<Vec3>& measured_points,
                    MeasureSources& sources, MeasureServices& services)
        : state_(state), measured_(measured_points), sources_(sources), services_(services) {}

    std::uint8_t kind() const override { return state_.kind.value; }
    void set_kind(std::uint8_t kind) override;
    void commit_distance() override;
    void reset_in_progress() override;
    void clear() override;
    void capture_bolt_centres() override;
    bool dimension_element(std::uint32_t slot) override;
    void dimension_box(const Bounds& box) override;
    void emit() override { services_.emit(); }
    // The state takes the click; the measured points copy follows its points either way.
    bool click(const Vec3& point, const Vec3& normal,
               const std::optional<native_measure::MeasureEdge>& edge,
               std::span<const native_measure::Triangle> triangles) override {
        return click_on(0, point, normal, edge, triangles);
    }
    // A click on an element of `model`: the measurement rests on it once the click is taken.
    bool click_on(std::uint32_t model, const Vec3& point, const Vec3& normal,
                  const std::optional<native_measure::MeasureEdge>& edge,
                  std::span<const native_measure::Triangle> triangles);

private:
    native_measure::State& state_;
    std::vector<Vec3>& measured_;
    MeasureSources& sources_;
    MeasureServices& services_;
};

} // namespace quovix::native_renderer::tools
