#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "tessik/core/model_bounds.hpp"

namespace {

using tessik::core::model_bounds::PlacementBounds;
using tessik::core::model_bounds::scan_placement_bounds;

std::string step_file(const std::string& records) {
    return "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n" + records +
           "ENDSEC;\nEND-ISO-10303-21;\n";
}

// Two placements near the origin, one loose point that is not a placement location.
const std::string NEAR_RECORDS = "#1=IFCCARTESIANPOINT((1.,2.,3.));\n"
                                 "#2=IFCCARTESIANPOINT((500.,-20.,700.));\n"
                                 "#3=IFCAXIS2PLACEMENT3D(#1,$,$);\n"
                                 "#4=IfcCartesianPoint((-4.,5.));\n"
                                 "#5=ifcaxis2placement3d(#4,$,$);\n"
                                 "#6=IFCAXIS2PLACEMENT3D($,$,$);\n";

void expect_bounds(const PlacementBounds& b, std::array<double, 3> lo, std::array<double, 3> hi,
                   std::size_t count) {
    EXPECT_EQ(b.min, lo);
    EXPECT_EQ(b.max, hi);
    EXPECT_EQ(b.count, count);
}

TEST(PlacementBounds, NearModelTakesOnlyPlacementLocations) {
    expect_bounds(scan_placement_bounds(step_file(NEAR_RECORDS), 1.0), {-4, 2, 0}, {1, 5, 3}, 2);
}

TEST(PlacementBounds, DistantPointsAreTakenBesideLocations) {
    const std::string file = step_file(NEAR_RECORDS + "#7=IFCCARTESIANPOINT((0.,-1500.,0.));\n");
    expect_bounds(scan_placement_bounds(file, 1.0), {-4, -1500, 0}, {1, 5, 3}, 3);
}

TEST(PlacementBounds, WithoutPlacementsAllPointsAreTaken) {
    const std::string file = step_file("#1=IFCCARTESIANPOINT((1.,2.,3.));\n"
                                       "#2=IFCCARTESIANPOINT((500.,-20.,700.));\n"
                                       "#3=IFCCARTESIANPOINT(($,1.,2.));\n"
                                       "#4=IFCCARTESIANPOINT((1.E400,1.,2.));\n");
    expect_bounds(scan_placement_bounds(file, 1.0), {1, -20, 3}, {500, 2, 700}, 2);
}

TEST(PlacementBounds, FileWithoutPointsIsEmpty) {
    const double big = std::numeric_limits<double>::max();
    expect_bounds(scan_placement_bounds(step_file("#1=IFCWALL('a',$);\n"), 1.0),
                  {big, big, big}, {-big, -big, -big}, 0);
    expect_bounds(scan_placement_bounds("", 1.0), {big, big, big}, {-big, -big, -big}, 0);
}

TEST(PlacementBounds, ScaleDecidesWhatIsDistant) {
    // One location near the origin and one loose point 2000 units out.
    const std::string file = step_file("#1=IFCCARTESIANPOINT((1.,1.,1.));\n"
                                       "#2=IFCAXIS2PLACEMENT3D(#1,$,$);\n"
                                       "#3=IFCCARTESIANPOINT((2000.,0.,0.));\n"
                                       "#4=IFCCARTESIANPOINT((0.,0.,-2000000.));\n");
    struct Case {
        double scale;
        std::size_t count;
    };
    const Case cases[] = {
        {1.0, 3},
        {0.0, 3},
        {-1.0, 3},
        {std::nan(""), 3},
        {std::numeric_limits<double>::infinity(), 3},
        // Millimetre files: only beyond a million units is a point distant.
        {0.001, 2},
        {1e-9, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        EXPECT_EQ(scan_placement_bounds(file, c.scale).count, c.count);
    }
    // Corners stay in the file's own unit whatever the scale.
    auto mm = scan_placement_bounds(file, 0.001);
    EXPECT_EQ(mm.min, (std::array<double, 3>{0, 0, -2000000}));
    EXPECT_EQ(mm.max, (std::array<double, 3>{1, 1, 1}));
}

} // namespace
