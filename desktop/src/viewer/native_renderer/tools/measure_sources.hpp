// Which models a measurement's points were picked on, kept beside the measurement tool's state:
// a model that leaves the scene takes the measurements made on it along, while those on the
// other models stay. One list of model ids per kept drawing, in step with `State::drawings`,
// and one for the measurement in progress. Model 0 stands for no model and is never recorded.
#pragma once

#include "viewer/native_measure/measure.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quovix::native_renderer::tools {

using ModelIds = std::vector<std::uint32_t>; // ascending, without repeats

struct MeasureSources {
    std::vector<ModelIds> kept; // one per kept drawing
    ModelIds in_progress;

    // The measurement in progress now also rests on `model`.
    void pick(std::uint32_t model);
    // Brings the record in step with `state` after any change of it: the drawings kept since
    // the last call rest on `kept_from` (the models of the measurement in progress when none is
    // given), a cleared state leaves no kept lists, and an empty measurement in progress
    // forgets its models.
    void follow(const native_measure::State& state,
                std::optional<std::span<const std::uint32_t>> kept_from = std::nullopt);
    // Drops from `state` every kept drawing that rests on `model`, and resets the measurement
    // in progress when it does; true when anything was dropped.
    bool forget_model(native_measure::State& state, std::uint32_t model);
    void clear();

    bool operator==(const MeasureSources&) const = default;
};

// The measurement in progress holds no pick: no point, fastener centre, face or edge.
bool nothing_in_progress(const native_measure::State& state);

} // namespace quovix::native_renderer::tools
