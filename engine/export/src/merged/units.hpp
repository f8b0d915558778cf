// Whether each model of a merge shares the first model's length unit.
#pragma once

#include <string_view>
#include <vector>

#include "tessik/export/merged.hpp"

namespace tessik::exporter::merged::units {

// Metres per length unit of a model; 1.0 when the file gives no usable value.
double model_scale(std::string_view bytes);

// Equal within 1e-6 of the larger magnitude.
bool same_scale(double a, double b);

std::vector<ModelUnitMode> resolve_model_modes(const std::vector<MergedModel>& models,
                                               double reference_scale,
                                               std::uint8_t unit_reconciliation);

} // namespace tessik::exporter::merged::units
