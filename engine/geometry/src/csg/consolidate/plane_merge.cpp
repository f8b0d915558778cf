/*
 * Walks the bucket keys and folds a bucket into the one a single `kd` step below it, once a
 * magnitude check and then tag checks on both pass. The map is changed in place, and the returned
 * keys tell the planner which buckets may take their frame from the plane tag instead of a
 * record's normal.
 */
#include "csg/consolidate/plane_merge.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessik::geometry::csg::consolidate::plane_merge {

namespace {

constexpr double TAG_AGREEMENT = 0x1p-23;
// Beyond this magnitude an f32 coordinate's rounding exceeds the tag agreement, so agreeing tags
// no longer prove that the two buckets hold one plane.
constexpr double MERGE_SCALE_LIMIT = 128.0;

bool tags_agree(const std::array<double, 4>& a, const std::array<double, 4>& b) {
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz) < TAG_AGREEMENT &&
           std::fabs(a[3] - b[3]) < TAG_AGREEMENT;
}

// Every record tagged, every tag agreeing with the first.
bool uniformly_tagged(const std::vector<PlaneTri>& list) {
    if (list.empty() || !list.front().plane_tag) return false;
    const auto& first = *list.front().plane_tag;
    return std::all_of(list.begin(), list.end(), [&](const PlaneTri& r) {
        return r.plane_tag && tags_agree(*r.plane_tag, first);
    });
}

// A NaN coordinate makes the scale NaN, which forbids the merge.
void widen_scale(double& scale, const std::vector<PlaneTri>& list) {
    if (list.empty()) return;
    const PlaneTri& r = list.front();
    // `std::max` gives back its first argument when that is NaN, so a NaN scale survives later
    // finite coordinates.
    for (const Point3d* p : {&r.p0, &r.p1, &r.p2})
        for (double c : *p) scale = std::isnan(c) ? c : std::max(scale, std::fabs(c));
}

} // namespace

PlaneKeySet merge_rounding_split_buckets(BucketMap& map) {
    // Keys are copied first because the loop erases map entries.
    std::vector<PlaneKey> snapshot;
    snapshot.reserve(map.size());
    for (const auto& entry : map) snapshot.push_back(entry.first);
    PlaneKeySet absorbed;
    PlaneKeySet merged;
    for (const PlaneKey& key : snapshot) {
        // With kd 5, 6 and 7 present, 5 may absorb 6; key 6 is then skipped, being gone from the
        // map, and 7 is not pulled into 5.
        if (absorbed.contains(key)) continue;
        if (key.kd == std::numeric_limits<std::int64_t>::max()) continue;
        const PlaneKey neighbour{key.kx, key.ky, key.kz, key.kd + 1};
        if (absorbed.contains(neighbour)) continue;
        const auto upper = map.find(neighbour);
        if (upper == map.end()) continue;
        auto& lower = map.at(key);
        double scale = 1.0;
        widen_scale(scale, lower);
        widen_scale(scale, upper->second);
        if (!(scale < MERGE_SCALE_LIMIT)) continue;
        if (!uniformly_tagged(lower) || !uniformly_tagged(upper->second)) continue;
        // Each bucket was checked only against its own first tag; this ties the two together.
        if (!tags_agree(*lower.front().plane_tag, *upper->second.front().plane_tag)) continue;
        // Appending keeps the lower bucket's first record in front, where planning reads the
        // frame.
        lower.insert(lower.end(), upper->second.begin(), upper->second.end());
        map.erase(upper);
        absorbed.insert(neighbour);
        merged.insert(key);
    }
    return merged;
}

} // namespace tessik::geometry::csg::consolidate::plane_merge
