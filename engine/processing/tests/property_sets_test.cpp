// Property sets of spaces and zones: which relations reach a target, the value texts of each
// property kind, the first value winning under a plain name, and what is left unread.
#include <gtest/gtest.h>

#include <limits>

#include "processing_test_support.hpp"
#include "property_sets.hpp"
#include "scan.hpp"

namespace {

using namespace tessik::processing;
using tessik::core::AttributeValue;
using tessik::core::IfcType;
using tessik::processing::test::ifc_file;
using Properties = std::map<std::string, std::string>;

// The (start, end) span of every record line whose keyword is `keyword`.
std::vector<std::pair<std::size_t, std::size_t>> spans_of(const std::string& text,
                                                          const std::string& keyword) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t at = text.find('#'); at != std::string::npos; at = text.find('#', at + 1)) {
        // References such as (#11,#12) also contain '#', so a hit counts as a record only at the
        // start of the text or right after a newline.
        if (at != 0 && text[at - 1] != '\n') continue;
        const std::size_t eq = text.find('=', at);
        // The opening bracket is part of the comparison, so a longer keyword that merely begins
        // with `keyword` does not match. The record must have its '=' directly followed by the
        // keyword, without spaces.
        if (text.compare(eq + 1, keyword.size() + 1, keyword + "(") != 0) continue;
        // The end is one past the semicolon, which makes the span half-open and leaves the newline
        // out. This relies on records ending in ";\n"; a semicolon inside a record does no harm
        // unless a newline follows it.
        out.emplace_back(at, text.find(";\n", at) + 1);
    }
    return out;
}

// Shared by the tests below, which depend on its ids and on its six IFCRELDEFINESBYPROPERTIES
// records (#30, #31, #42, #52, #60, #70). Adding or removing such a relation changes the count
// expected in OffUnlessAsked, and swapping #30 and #31 touches the case of two sets competing for
// the plain name Reference.
const std::string FILE_TEXT =
    ifc_file("#1=IFCSPACE('s1',$,'Room 1',$,$,$,$,$,$,$,$);\n"
             "#2=IFCSPACE('s2',$,'Room 2',$,$,$,$,$,$,$,$);\n"
             "#3=IFCSPACE('s3',$,'Room 3',$,$,$,$,$,$,$,$);\n"
             "#4=IFCWALL('w',$,'Wall',$,$,$,$,$,$);\n"
             "#5=IFCZONE('z',$,'Zone',$,$,$);\n"
             "#6=IFCSPACE('s6',$,'Room 6',$,$,$,$,$,$,$,$);\n"
             // Two sets that both define Reference, for room 1.
             "#10=IFCPROPERTYSET('a',$,'Pset_SpaceCommon',$,(#11,#12,#13,#14,#15,#16));\n"
             "#11=IFCPROPERTYSINGLEVALUE('Reference',$,IFCIDENTIFIER('R-1'),$);\n"
             "#12=IFCPROPERTYSINGLEVALUE('NetFloorArea',$,IFCAREAMEASURE(12.5),$);\n"
             "#13=IFCPROPERTYBOUNDEDVALUE('Temperature',$,IFCREAL(30.),IFCREAL(10.),$,$);\n"
             "#14=IFCPROPERTYBOUNDEDVALUE('Humidity',$,$,IFCREAL(10.),$,$);\n"
             "#15=IFCPROPERTYENUMERATEDVALUE('Handing',$,(IFCLABEL('LEFT'),IFCLABEL('RIGHT')),$);\n"
             "#16=IFCPROPERTYSINGLEVALUE('$',$,IFCLABEL('A'),$);\n"
             "#20=IFCPROPERTYSET('b',$,'Custom',$,(#21,#22,#23,#24));\n"
             "#21=IFCPROPERTYSINGLEVALUE('Reference',$,IFCIDENTIFIER('R-2'),$);\n"
             "#22=IFCPROPERTYSINGLEVALUE('Blank',$,IFCLABEL('  '),$);\n"
             "#23=IFCPROPERTYSINGLEVALUE('Null',$,$,$);\n"
             "#24=IFCPROPERTYSINGLEVALUE('Tiny',$,IFCREAL(1.E-7),$);\n"
             "#30=IFCRELDEFINESBYPROPERTIES('r1',$,$,$,(#1),#10);\n"
             "#31=IFCRELDEFINESBYPROPERTIES('r2',$,$,$,(#1,#4),#20);\n"
             // Room 2: only quantities.
             "#40=IFCELEMENTQUANTITY('q',$,'Qto',$,$,(#41));\n"
             "#41=IFCQUANTITYAREA('Area',$,$,20.,$);\n"
             "#42=IFCRELDEFINESBYPROPERTIES('r3',$,$,$,(#2),#40);\n"
             // Room 3: only table values.
             "#50=IFCPROPERTYSET('c',$,'Tables',$,(#51));\n"
             "#51=IFCPROPERTYTABLEVALUE('T',$,$,$,$,$,$,$);\n"
             "#52=IFCRELDEFINESBYPROPERTIES('r4',$,$,$,(#3),#50);\n"
             // A relation of walls only: its set is never read (it does not even exist).
             "#60=IFCRELDEFINESBYPROPERTIES('r5',$,$,$,(#4),#999);\n"
             // The zone, through a four-attribute relation of the older form.
             "#70=IFCRELDEFINESBYPROPERTIES('r6',$,(#5),#71);\n"
             "#71=IFCPROPERTYSET('d',$,'ZoneSet',$,(#72));\n"
             "#72=IFCPROPERTYSINGLEVALUE('Occupancy',$,IFCINTEGER(-4),$);\n");

// Jobs stand in id order, so jobs[i] is record #(i + 1). The assertions address them by index, for
// example jobs[3] for the wall #4, so a new job belongs at the end.
std::vector<EntityJob> jobs_of_file() {
    return {EntityJob::product(IfcType(IfcType::IfcSpace), 1, 0, 0),
            EntityJob::product(IfcType(IfcType::IfcSpace), 2, 0, 0),
            EntityJob::product(IfcType(IfcType::IfcSpace), 3, 0, 0),
            EntityJob::product(IfcType(IfcType::IfcWall), 4, 0, 0),
            EntityJob::product(IfcType(IfcType::IfcZone), 5, 0, 0),
            EntityJob::product(IfcType(IfcType::IfcSpace), 6, 0, 0)};
}

TEST(PropertySets, SpacesAndZonesGetTheirValues) {
    std::vector<EntityJob> jobs = jobs_of_file();
    tessik::core::EntityDecoder decoder(FILE_TEXT);
    // The jobs are filled in place. The relations are handed over as spans, so this test does not
    // depend on the scan to find them.
    resolve_space_zone_properties_lazy(jobs, decoder,
                                       spans_of(FILE_TEXT, "IFCRELDEFINESBYPROPERTIES"));
    ASSERT_TRUE(jobs[0].properties);
    // Values appear under the plain name and under "set.name". Reference is in both sets: the
    // plain key keeps R-1 from #10, reached first through #30, while R-2 survives as
    // Custom.Reference. Property #16 is named '$' and ends up keyed by its value text, A. Blank
    // and Null yield no text and so no key. Bounds are joined in attribute order, 30 then 10,
    // without sorting; Humidity has one bound and gets no dots.
    EXPECT_EQ(*jobs[0].properties, (Properties{
                                       {"A", "A"},
                                       {"Custom.Reference", "R-2"},
                                       {"Custom.Tiny", "0.0000001"},
                                       {"Handing", "LEFT; RIGHT"},
                                       {"Humidity", "10"},
                                       {"NetFloorArea", "12.5"},
                                       {"Pset_SpaceCommon.A", "A"},
                                       {"Pset_SpaceCommon.Handing", "LEFT; RIGHT"},
                                       {"Pset_SpaceCommon.Humidity", "10"},
                                       {"Pset_SpaceCommon.NetFloorArea", "12.5"},
                                       {"Pset_SpaceCommon.Reference", "R-1"},
                                       {"Pset_SpaceCommon.Temperature", "30..10"},
                                       {"Reference", "R-1"},
                                       {"Temperature", "30..10"},
                                       {"Tiny", "0.0000001"},
                                   }));
    // An unset optional and an empty map are different results. Room 2 has a relation, but its
    // target is a quantity set; room 3 below reaches a real property set whose single property
    // gives no text.
    EXPECT_FALSE(jobs[1].properties) << "quantities only: no map at all";
    ASSERT_TRUE(jobs[2].properties) << "table values only: an empty map";
    EXPECT_TRUE(jobs[2].properties->empty());
    // The wall is listed in #31 next to room 1, so being named by a relation with readable values
    // is not enough; the type of the job decides too.
    EXPECT_FALSE(jobs[3].properties) << "walls are never targets";
    // In #70 the related objects and the set are the third and fourth attributes, not the fifth
    // and sixth as in the other relations, and both layouts have to be understood.
    EXPECT_EQ(jobs[4].properties, (Properties{{"Occupancy", "-4"}, {"ZoneSet.Occupancy", "-4"}}));
    EXPECT_FALSE(jobs[5].properties) << "a space no relation reaches";
}

TEST(PropertySets, NoTargetsChangeNothing) {
    std::vector<EntityJob> walls = {EntityJob::product(IfcType(IfcType::IfcWall), 4, 0, 0)};
    tessik::core::EntityDecoder decoder(FILE_TEXT);
    // Relation #31 does name #4 and leads to an existing set, so the empty result comes from the
    // lack of a space or zone among the jobs and not from a lack of relations.
    resolve_space_zone_properties_lazy(walls, decoder,
                                       spans_of(FILE_TEXT, "IFCRELDEFINESBYPROPERTIES"));
    EXPECT_FALSE(walls[0].properties);
}

TEST(PropertySets, ValueTexts) {
    using V = AttributeValue;
    const double inf = std::numeric_limits<double>::infinity();
    // Each pair holds a value and its expected text, nullopt meaning that there is none. Strings
    // are trimmed, and a lone "$" counts as no value. Floats are written without an exponent and
    // without a trailing ".0", and negative zero keeps its sign. A typed value gives the text of
    // what it wraps. A list joins the texts of its items with "; " and skips those without one, so
    // null, 1, "", 2 becomes "1; 2"; if nothing remains, the list has no text either.
    const std::pair<V, std::optional<std::string>> cases[] = {
        {V::EntityRef{42}, "#42"},
        {V::String{"  text \t"}, "text"},
        {V::String{"$"}, std::nullopt},
        {V::Enum{"LEFT"}, "LEFT"},
        {V::Integer{-7}, "-7"},
        {V::Float{3.0}, "3"},
        {V::Float{0.1}, "0.1"},
        {V::Float{1e-7}, "0.0000001"},
        {V::Float{-0.0}, "-0"},
        {V::Float{std::numeric_limits<double>::quiet_NaN()}, "NaN"},
        {V::Float{inf}, "inf"},
        {V::Float{-inf}, "-inf"},
        {V::Typed("IFCLABEL", V::String{"x"}), "x"},
        {V::List(std::vector<V>{V::Null{}, V::Integer{1}, V::String{""}, V::Integer{2}}), "1; 2"},
        {V::List(std::vector<V>{V::Null{}}), std::nullopt},
        {V::Null{}, std::nullopt},
        {V::Derived{}, std::nullopt},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(attribute_value_to_string(value), text);
}

// With the switch off the scan collects no relation, so no job gets properties.
TEST(PropertySets, OffUnlessAsked) {
    for (const bool asked : {false, true}) {
        ProcessingRequest request;
        request.zone_properties = asked;
        // A new decoder for both rounds keeps the second scan independent of anything the first
        // one decoded.
        tessik::core::EntityDecoder decoder(FILE_TEXT);
        const ScanOutput scan = scan_entities(FILE_TEXT, request, decoder, nullptr, false);
        // The six include #60, which relates just a wall and points to a missing set. The scan
        // collects relations without looking at their targets; that selection happens when the
        // properties are resolved.
        EXPECT_EQ(scan.property_relation_spans.size(), asked ? 6u : 0u);
    }
}

// Through the pipeline: every mesh of a space carries its properties when they are asked for.
TEST(PropertySets, MeshesOfASpaceCarryThem) {
    // The body is a 4 by 3 rectangle centred on (2, 1.5), so it covers x 0 to 4 and y 0 to 3,
    // extruded 2 along z. The space needs real geometry here because properties are observed on an
    // emitted mesh.
    const std::string file =
        ifc_file("#1=IFCSPACE('s',$,'Room',$,$,#2,#4,$,.ELEMENT.,.INTERNAL.,$);\n"
                 "#2=IFCLOCALPLACEMENT($,#3);\n#3=IFCAXIS2PLACEMENT3D(#9,$,$);\n"
                 "#4=IFCPRODUCTDEFINITIONSHAPE($,$,(#5));\n"
                 "#5=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#6));\n"
                 "#6=IFCEXTRUDEDAREASOLID(#7,$,#10,2.);\n"
                 "#7=IFCRECTANGLEPROFILEDEF(.AREA.,$,#8,4.,3.);\n#8=IFCAXIS2PLACEMENT2D(#11,$);\n"
                 "#9=IFCCARTESIANPOINT((0.,0.,0.));\n#10=IFCDIRECTION((0.,0.,1.));\n"
                 "#11=IFCCARTESIANPOINT((2.,1.5));\n"
                 "#20=IFCPROPERTYSET('a',$,'Pset_SpaceCommon',$,(#21));\n"
                 "#21=IFCPROPERTYSINGLEVALUE('NetFloorArea',$,IFCAREAMEASURE(12.),$);\n"
                 "#22=IFCRELDEFINESBYPROPERTIES('r',$,$,$,(#1),#20);\n");
    for (const bool asked : {false, true}) {
        ProcessingRequest request;
        request.zone_properties = asked;
        // The sink is created per round, so the count of one mesh below refers to the current run.
        tessik::processing::test::RecordingSink sink;
        process(file, request, sink);
        ASSERT_EQ(sink.meshes.size(), 1u);
        // When not asked for, the field must be unset and not an empty map, which the comparison
        // of optionals tells apart.
        const std::optional<Properties> expected =
            asked ? std::optional(
                        Properties{{"NetFloorArea", "12"}, {"Pset_SpaceCommon.NetFloorArea", "12"}})
                  : std::nullopt;
        EXPECT_EQ(sink.meshes[0].properties, expected);
    }
}

} // namespace
