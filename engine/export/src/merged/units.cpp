/*
 * Compares each model's length unit with a reference scale and records, in model order, whether
 * the model can share that unit or must be federated.
 */
#include "merged/units.hpp"

#include <algorithm>
#include <cmath>

#include "tessik/core/decoder.hpp"

namespace tessik::exporter::merged::units {

// The result is always finite and positive, so callers can divide by it; zero, negative and NaN
// scales become 1.0.
double model_scale(std::string_view bytes) {
    core::EntityDecoder decoder(bytes);
    const double s = decoder.length_unit_scale();
    return std::isfinite(s) && s > 0.0 ? s : 1.0;
}

// A relative test: 0.3048 and 0.3048006 differ by 6e-7, above the limit of about 3e-7, so they
// count as different units.
bool same_scale(double a, double b) {
    return a == b || std::fabs(a - b) <= 1e-6 * std::max(std::fabs(a), std::fabs(b));
}

std::vector<ModelUnitMode> resolve_model_modes(const std::vector<MergedModel>& models,
                                               double reference_scale,
                                               std::uint8_t unit_reconciliation) {
    std::vector<ModelUnitMode> modes;
    modes.reserve(models.size());
    for (std::size_t k = 0; k < models.size(); ++k) {
        ModelUnitMode m;
        // The first model and "assume shared" never need their own unit read.
        if (k == 0 || unit_reconciliation == 2) {
            m.scale = reference_scale;
            m.shares_unit = true;
        } else {
            const double own = model_scale(models[k].source);
            m.scale = own;
            if (same_scale(own, reference_scale)) {
                m.shares_unit = true;
            } else {
                m.federated = true;
                // A model with another unit is marked federated in either case; only the value 1
                // also requests rescaling.
                m.rescale_requested = unit_reconciliation == 1;
            }
        }
        modes.push_back(m);
    }
    return modes;
}

} // namespace tessik::exporter::merged::units
