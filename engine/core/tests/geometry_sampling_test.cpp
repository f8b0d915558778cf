/*
 * Runs GeometrySamplingPass over small STEP texts and checks which records it hands to its
 * callback and which samples come back. A Recorder supplies the callback: it logs each id it is
 * given and answers with the id and byte span, or with nothing for ids it refuses. drain() pulls
 * samples until the pass is over. Comparing the log with the samples separates records the pass
 * filtered out from records the callback refused. The text and the Recorder must both outlive the
 * pass, because the callback reaches back into them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tessik/core/parser/geometry_sampling.hpp"
#include "tessik/core/parser/record.hpp"

namespace {

using namespace tessik::core::parser::geometry_sampling;

std::string step_file(const std::string& records) {
    return "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n" + records +
           "ENDSEC;\nEND-ISO-10303-21;\n";
}

// The placement slot holds #2 and the representation slot #3, and no test supplies a shape under
// those ids. With walls 1 to 3 they even name other walls, so the tests hold only if a reference
// being present is enough.
std::string wall(std::uint32_t id) {
    return "#" + std::to_string(id) + "=IFCWALL('w" + std::to_string(id) +
           "',$,$,$,$,#2,#3,$,$);\n";
}

// The test's own callback: records every record handed to it and samples (id, start, end), or
// refuses the ids in `refuse`.
struct Recorder {
    explicit Recorder(const std::string* f) : file(f) {}

    const std::string* file;
    // Ids in call order, refused ones included, so it can be longer than the list of samples.
    std::vector<std::uint32_t> handed;
    std::vector<std::uint32_t> refuse;

    // The lambda captures `this`, so the Recorder must stay alive and in place while the pass can
    // still call it. A copied Recorder would not receive the ids; they go to the one callback()
    // was called on.
    SamplingCallback callback() {
        return [this](std::uint32_t id, std::size_t start, std::size_t end) -> std::optional<Sample> {
            handed.push_back(id);
            // The span is the record itself.
            EXPECT_EQ(tessik::core::parser::StepRecord::parse(file->substr(start, end - start))
                          ->id(),
                      id);
            for (auto r : refuse)
                if (r == id) return std::nullopt;
            // The id comes first, which is why the tests read samples[i][0]; a double holds any
            // 32-bit id exactly.
            return Sample{double(id), double(start), double(end)};
        };
    }
};

std::vector<Sample> drain(GeometrySamplingPass& pass) {
    std::vector<Sample> out;
    while (auto s = pass.next_sample()) out.push_back(*s);
    // Once over, it stays over.
    EXPECT_FALSE(pass.next_sample());
    EXPECT_FALSE(pass.next_sample());
    return out;
}

TEST(GeometrySampling, KeepsTheFirstFiftyWallsInFileOrder) {
    std::string records = "#1=IFCPROJECT('p',$,$,$,$,$,$,$,$);\n";
    // Walls get ids 100 to 159, so the fifty samples must be 100 to 149. The project record ahead
    // of them must neither reach the callback nor use up a place.
    for (std::uint32_t i = 0; i < 60; ++i) records += wall(100 + i);
    const std::string file = step_file(records);
    Recorder rec(&file);
    GeometrySamplingPass pass(file, rec.callback());
    auto samples = drain(pass);
    ASSERT_EQ(samples.size(), 50u);
    for (std::uint32_t i = 0; i < 50; ++i) EXPECT_EQ(samples[i][0], 100.0 + i);
    // The pass stops at the fiftieth sample: later walls are never decoded.
    EXPECT_EQ(rec.handed.size(), 50u);
    EXPECT_EQ(pass.samples_given(), 50u);
}

TEST(GeometrySampling, SpatialContainersNeedARepresentation) {
    const std::string file = step_file(
        "#10=IFCSITE('s1',$,'Site',$,$,#20,$,$,.ELEMENT.,$,$,$,$,$);\n"
        "#11=IFCSITE('s2',$,'Site',$,$,#20,#30,$,.ELEMENT.,$,$,$,$,$);\n"
        "#12=IfcBuildingStorey('b',$,$,$,$,#20,#31,$,.ELEMENT.,0.);\n"
        "#13=IFCSPACE('sp',$,$,$,$,#20,$,$,.ELEMENT.,.SPACE.,$);\n"
        "#14=IFCPROPERTYSET('ps',$,'Pset',$,(#40));\n"
        "#15=IFCCARTESIANPOINT((0.,0.,0.));\n"
        "#16=IFCSLAB('sl',$,$,$,$,#20,#32,$,.FLOOR.);\n");
    Recorder rec(&file);
    GeometrySamplingPass pass(file, rec.callback());
    auto samples = drain(pass);
    // Sites 10 and space 13 have $ as representation and are passed over, while 11, 12 and 16
    // refer to one. Record 12 also shows that the keyword's case does not matter; the property set
    // and the point are no products with a shape.
    EXPECT_EQ(rec.handed, (std::vector<std::uint32_t>{11, 12, 16}));
    EXPECT_EQ(samples.size(), 3u);
}

TEST(GeometrySampling, RefusedRecordsAreSkipped) {
    const std::string file = step_file(wall(1) + wall(2) + wall(3));
    Recorder rec(&file);
    rec.refuse = {1, 2};
    GeometrySamplingPass pass(file, rec.callback());
    auto samples = drain(pass);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0][0], 3.0);
    // Refused walls were still offered, and the pass went on to the next record instead of ending.
    EXPECT_EQ(rec.handed, (std::vector<std::uint32_t>{1, 2, 3}));
}

TEST(GeometrySampling, FileWithoutGeometryGivesNothing) {
    // The strings of the braced list live until the loop ends, so the address kept in `rec` stays
    // valid. The three inputs are a file without products, a text with no header at all, and an
    // empty DATA section.
    for (const std::string& file :
         {step_file("#1=IFCPROJECT('p',$,$,$,$,$,$,$,$);\n#2=IFCPROPERTYSET('a',$,$,$,());\n"),
          std::string(), step_file("")}) {
        Recorder rec(&file);
        GeometrySamplingPass pass(file, rec.callback());
        EXPECT_TRUE(drain(pass).empty());
        EXPECT_TRUE(rec.handed.empty());
    }
}

} // namespace
