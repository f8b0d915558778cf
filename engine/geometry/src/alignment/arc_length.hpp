// Distances measured along an alignment's 3D curve converted back to the horizontal stations
// that evaluation takes: a table of arc lengths against stations, integrated once per curve.
#pragma once

#include "alignment/alignment.hpp"

#include <vector>

namespace tessik::geometry::alignment {

struct ArcLengthMap {
    // Strictly increasing, starting at 0.
    std::vector<double> stations{0.0};
    // The 3D arc length from station 0 to each station; starts at 0, never decreases.
    std::vector<double> arc_lengths{0.0};

    // Integrates 1 / cos(grade) with Simpson's rule between station breaks. Sampling is capped near
    // 100000 points for the whole alignment, with spacing no finer than 1 unit, to bound the cost
    // on long alignments.
    static ArcLengthMap build(const AlignmentCurve& curve);

    // Linear between entries; beyond the ends the first or the last interval's slope continues.
    double horizontal_station(double s) const;
};

} // namespace tessik::geometry::alignment

namespace tessik::geometry {
using alignment::ArcLengthMap;
}
