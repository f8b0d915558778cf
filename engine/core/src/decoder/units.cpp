#include "units.hpp"
#include "tessik/core/decoder.hpp"

namespace tessik::core::decoder {

double EntityDecoder::length_unit_scale() {
    if (length_unit_scale_cache_) return *length_unit_scale_cache_;
    double scale = 1.0;
    if (const auto project = project_id()) {
        auto extracted = units::extract_length_unit_scale(*this, *project);
        if (extracted) {
            scale = *extracted;
        } else if (const auto* unusable = extracted.error().get_if<UnusableUnitFactor>()) {
            // An overflowing factor would scale every coordinate to infinity or NaN, whatever
            // the admission mode: the model is read in metres and the factor named as refused.
            if (strict_reals_ || unusable->overflowed) (void)refuse_record(unusable->factor);
            refused_length_factor_ = unusable->factor;
        }
    }
    length_unit_scale_cache_ = scale;
    return scale;
}

double EntityDecoder::plane_angle_to_radians() {
    if (plane_angle_factor_cache_) return *plane_angle_factor_cache_;
    double factor = 1.0;
    if (const auto project = project_id()) {
        if (auto extracted = units::extract_plane_angle_to_radians(*this, *project))
            factor = *extracted;
    }
    plane_angle_factor_cache_ = factor;
    return factor;
}

void EntityDecoder::seed_unit_scales(double length_scale, double plane_angle_factor) {
    revoke_cache_authority();
    execution_owner_.changed();
    length_unit_scale_cache_ = length_scale;
    plane_angle_factor_cache_ = plane_angle_factor;
}

} // namespace tessik::core::decoder
