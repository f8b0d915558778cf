// The repair of the plane key's one systematic defect: triangles of one exact plane whose
// distances round to neighbouring millionths land in two buckets. When the kernel's plane tags
// prove both buckets are the same plane, the upper bucket is merged into the lower one.
#pragma once

#include "csg/consolidate/buckets.hpp"

namespace tessik::geometry::csg::consolidate::plane_merge {

// Merges bucket (kx, ky, kz, kd + 1) into (kx, ky, kz, kd) when every record of both carries a
// tag, all tags agree with the lower bucket's first tag within 2^-23, and the first records'
// coordinates stay below 128 in magnitude. Pairs are examined from the lower key in ascending
// order; a bucket already absorbed takes part in no further merge. Returns the keys that
// absorbed a neighbour.
PlaneKeySet merge_rounding_split_buckets(BucketMap& map);

} // namespace tessik::geometry::csg::consolidate::plane_merge
