// Relative-to-centre detection: the median of the sampled element translations, the placement
// bounds when no element gives a sample, and nothing for a file without placements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessik/geometry/router/router.hpp"

namespace {

using tessik::geometry::GeometryRouter;
using Detection = GeometryRouter::RtcDetection;

std::string file_of(const std::string& data) {
    return "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n" + data +
           "ENDSEC;\nEND-ISO-10303-21;\n";
}

// Walls placed at the given x (file units), each with a representation unless `bare`.
std::string walls(const std::vector<double>& xs, bool bare = false) {
    std::string out = "#1=IFCPRODUCTDEFINITIONSHAPE($,$,(#2));\n"
                      "#2=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',());\n";
    int id = 10;
    for (const double x : xs) {
        const std::string w = std::to_string(id), p = std::to_string(id + 1),
                          a = std::to_string(id + 2), c = std::to_string(id + 3);
        out += "#" + w + "=IFCWALL('w',$,$,$,$,#" + p + "," + (bare ? "$" : "#1") + ",$,$);\n#" +
               p + "=IFCLOCALPLACEMENT($,#" + a + ");\n#" + a + "=IFCAXIS2PLACEMENT3D(#" + c +
               ",$,$);\n#" + c + "=IFCCARTESIANPOINT((" + std::to_string(x) + ",7.,1.));\n";
        id += 10;
    }
    return out;
}

TEST(RtcDetection, MedianOfElementTranslations) {
    struct Case {
        const char* what;
        std::string data;
        double scale;
        std::optional<Detection> expected;
    };
    const Case cases[] = {
        // Four samples: the third smallest is the median.
        {"far median", walls({10, 4000, 2000, 3000}), 1.0, Detection{true, {3000, 7, 1}}},
        {"near median", walls({10, 20, 5000}), 1.0, Detection{false, {0, 0, 0}}},
        {"millimetres", walls({2000000, 2000000}), 0.001, Detection{true, {2000, 0.007, 0.001}}},
        // No representation, no sample: the placement points' bounds decide.
        {"bounds of far placements", walls({600000, 600100}, true), 1.0,
         Detection{true, {600050, 7, 1}}},
        {"bounds of near placements", walls({6, 8}, true), 1.0, Detection{false, {0, 0, 0}}},
        {"nothing placed", "#1=IFCPROJECT('p',$,$,$,$,$,$,$,$);\n", 1.0, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::string file = file_of(c.data);
        tessik::core::EntityDecoder decoder(file);
        GeometryRouter router = GeometryRouter::with_scale(c.scale);
        const auto found = router.detect_rtc_offset_for_file(file, decoder);
        ASSERT_EQ(found.has_value(), c.expected.has_value()) << c.what;
        if (!found) continue;
        EXPECT_EQ(found->needed, c.expected->needed) << c.what;
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(found->offset[a], c.expected->offset[a], 1e-9) << c.what << " " << a;
    }
}

TEST(RtcDetection, AtMostFiftySamples) {
    // Fifty walls near the origin and then many far ones: the far ones are never sampled.
    std::vector<double> xs(50, 5.0);
    xs.insert(xs.end(), 60, 900000.0);
    const std::string file = file_of(walls(xs));
    tessik::core::EntityDecoder decoder(file);
    GeometryRouter router = GeometryRouter::with_scale(1.0);
    const auto found = router.detect_rtc_offset_for_file(file, decoder);
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->needed);
}

TEST(RtcDetection, SamplingCallbackReadsOneRecord) {
    const std::string file = file_of(walls({2500}));
    tessik::core::EntityDecoder decoder(file);
    GeometryRouter router = GeometryRouter::with_scale(1.0);
    const std::size_t start = file.find("#10="), end = file.find(';', start) + 1;
    // Twice: the second answer comes from the element the decoder kept.
    for (int pass = 0; pass < 2; ++pass) {
        const auto sample = router.sample_rtc_offset(10, start, end, decoder);
        ASSERT_TRUE(sample) << pass;
        EXPECT_DOUBLE_EQ((*sample)[0], 2500.0);
        EXPECT_DOUBLE_EQ((*sample)[1], 7.0);
    }
    // A span that holds no record gives no sample.
    EXPECT_FALSE(router.sample_rtc_offset(99, 0, 8, decoder));
}

} // namespace
