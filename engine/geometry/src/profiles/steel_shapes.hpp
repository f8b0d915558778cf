// Steel section outlines (I, asymmetric I, L, U, T, C, Z) in their own frames, before the
// common parametric finish. None has holes. The I, L, U and T builders round their corners
// only from Medium quality up.
#pragma once

#include "profiles/parametric.hpp"

#include <string_view>

namespace tessik::geometry::profiles::steel_shapes {

using namespace parametric;

// Accepts a finite value above 0; otherwise "{label} must be a positive length, got {value}".
Result<void> require_positive(double value, std::string_view label);

// Refuses flanges that meet or cross (2 x FlangeThickness not below OverallDepth), whose ring
// would cross itself.
Result<Profile2D> i_shape(const IShapeParams& p, TessellationQuality quality);
Result<Profile2D> asymmetric_i_shape(const AsymmetricIShapeParams& p);
Result<Profile2D> l_shape(const LShapeParams& p, TessellationQuality quality);
Result<Profile2D> u_shape(const UShapeParams& p, TessellationQuality quality);
Result<Profile2D> t_shape(const TShapeParams& p, TessellationQuality quality);
Result<Profile2D> c_shape(const CShapeParams& p);
Result<Profile2D> z_shape(const ZShapeParams& p);

} // namespace tessik::geometry::profiles::steel_shapes
