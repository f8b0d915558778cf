// The edited export end to end: refusals, created entities, deletions, georeferencing, and the
// header and counters of the written file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "step_log_fixtures.hpp"
#include "tessik/export/step_log.hpp"

namespace {

using namespace step_log_fixtures;
using tessik::exporter::step::StepOptions;

// Leaves the options at their defaults unless a test sets them, and returns the result unopened so
// that tests can look at either the output or the error.
std::expected<LogExport, tessik::exporter::IoError>
run(const std::string& file, const MutationLog& log, StepOptions options = {}) {
    return export_step_with_log(file, options, log);
}

// Falls back to an empty string when the export unexpectedly succeeds, so the caller's comparison
// fails as well and error() is not read from a result that has none.
std::string error_of(const std::string& file, const MutationLog& log, StepOptions options = {}) {
    auto r = run(file, log, std::move(options));
    EXPECT_FALSE(r.has_value());
    return r ? std::string() : r.error().message;
}

// The DATA lines of an output.
std::vector<std::string> data_lines(const std::string& out) {
    std::vector<std::string> lines;
    auto at = out.find("DATA;\n");
    if (at == std::string::npos) return lines;
    // Steps over the six characters of `DATA;` and its newline. The header's own ENDSEC lies
    // before this point and cannot end the loop early.
    at += 6;
    while (at < out.size()) {
        auto end = out.find('\n', at);
        std::string line = out.substr(at, end - at);
        if (line == "ENDSEC;") break;
        lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

// Compares whole lines, so the id, each `$` and the closing semicolon must all match; a record
// with one attribute too many does not pass.
bool has_line(const std::string& out, const std::string& line) {
    for (const auto& l : data_lines(out))
        if (l == line) return true;
    return false;
}

// Two walls, #5 and #6, sit in storey #7 through the one containment #9, so deleting a wall leaves
// the relationship a member while deleting the storey does not. Source ids end at 9.
const std::string kSmall =
    ifc("IFC4", "#2=IFCOWNERHISTORY($,$,$,.ADDED.,$,$,$,0);\n"
                "#5=IFCWALL('w5',#2,'n',$,$,$,$,$,$);\n"
                "#6=IFCWALL('w6',#2,'n',$,$,$,$,$,$);\n"
                "#7=IFCBUILDINGSTOREY('s',#2,'S',$,$,$,$,$,.ELEMENT.,0.);\n"
                "#9=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',#2,$,$,(#5,#6),#7);\n");

// The log is empty in both cases, so the refusal depends on the options alone and comes even when
// there is nothing to edit.
TEST(StepLogWrite, OptionsTheEditedExportCannotHonourAreRefused) {
    StepOptions roots;
    roots.roots = std::vector<std::uint32_t>{5};
    // With roots and an attribute edit both set, the message is about the roots, which fixes the
    // order of the two checks.
    roots.attribute_mutations.push_back({5, 2, "'x'"});
    EXPECT_EQ(error_of(kSmall, log_of("[]"), roots),
              "export_step_with_log: `included` is not supported with a mutation log");
    StepOptions edits;
    edits.property_mutations.push_back({5, "P", "Q", "IFCLABEL('x')"});
    EXPECT_EQ(error_of(kSmall, log_of("[]"), edits),
              "export_step_with_log: pass edits in the log, not in StepOptions' "
              "attribute/property/copy-on-write vectors");
}

TEST(StepLogWrite, CreatedIdsMustBeNewToTheFile) {
    // An id can be claimed by a newEntities entry or by a CREATE_ENTITY mutation. Both routes must
    // be refused, since otherwise two different records would share one id.
    EXPECT_EQ(
        error_of(kSmall, log_of("[]", R"([{"expressId":5,"type":"IfcWall","attributes":[]}])")),
        "export_step_with_log: created entity #5 reuses source id #5: the log was not "
        "written against this file");
    EXPECT_EQ(error_of(kSmall, log_of(R"([{"type":"CREATE_ENTITY","entityId":6}])")),
              "export_step_with_log: created entity #6 reuses source id #6: the log was not "
              "written against this file");
}

TEST(StepLogWrite, CreatedEntitiesAreWrittenUnderTheirUpperCaseName) {
    // An empty attribute list is written as empty parentheses. Nothing pads it to the length the
    // schema gives a wall, unlike the named edits in the next test.
    auto bare = run(kSmall, log_of("[]", R"([{"expressId":3000,"type":"IfcWall","attributes":[]},
                                              {"expressId":3001,"type":"ifcwall","attributes":[]}])"));
    ASSERT_TRUE(bare.has_value()) << bare.error().message;
    EXPECT_TRUE(has_line(bare->output, "#3000=IFCWALL();"));
    EXPECT_TRUE(has_line(bare->output, "#3001=IFCWALL();"));
    EXPECT_EQ(bare->stats.records_added, 2u);
    // A hyphen, the bare prefix and a digit right after the prefix are each refused. The message
    // quotes the name as the log spelled it, not in upper case.
    for (const char* bad : {"IfcWall-X", "Ifc", "Ifc2Wall"}) {
        EXPECT_EQ(error_of(kSmall, log_of("[]", std::string(R"([{"expressId":3000,"type":")") +
                                                    bad + R"(","attributes":[]}])")),
                  std::string("export_step_with_log: created entity #3000: \"") + bad +
                      "\" is not a recognizable IFC entity name");
    }
}

TEST(StepLogWrite, NamedEditsOfACreatedEntityUseTheFamilysPositions) {
    struct Case {
        const char* schema;
        const char* attribute;
        const char* expect;
    };
    // The entity starts with three attributes. Name is the third, so it is replaced in place and
    // the record stays at three. Tag is the eighth, so the gap is filled with `$`, and the record
    // is then completed to the wall's full length: nine attributes in IFC4, eight in IFC2X3. The
    // string "#2" comes out as a reference, not as quoted text.
    const Case cases[] = {
        {"IFC4", "Name", "#3000=IFCWALL('g',#2,'New');"},
        {"IFC4", "Tag", "#3000=IFCWALL('g',#2,$,$,$,$,$,'T',$);"},
        {"IFC2X3", "Tag", "#3000=IFCWALL('g',#2,$,$,$,$,$,'T');"},
    };
    for (const auto& c : cases) {
        std::string file = kSmall;
        // Six characters are replaced, the schema name with its quotes. For the IFC4 cases this
        // puts back the same text.
        file.replace(file.find("'IFC4'"), 6, std::string("'") + c.schema + "'");
        const std::string value = std::string(c.attribute) == "Name" ? "New" : "T";
        auto r = run(
            file,
            log_of(std::string(R"([{"type":"UPDATE_ATTRIBUTE","entityId":3000,"attributeName":")") +
                       c.attribute + R"(","newValue":")" + value + R"("}])",
                   R"([{"expressId":3000,"type":"IfcWall","attributes":["g","#2",null]}])"));
        ASSERT_TRUE(r.has_value()) << r.error().message;
        EXPECT_TRUE(has_line(r->output, c.expect)) << c.schema << " " << c.attribute << "\n"
                                                   << r->output;
    }
}

TEST(StepLogWrite, ADeletionNarrowsOrWithholdsWhatNamesIt) {
    auto r = run(kSmall, log_of(R"([{"type":"DELETE_ENTITY","entityId":6}])"));
    ASSERT_TRUE(r.has_value()) << r.error().message;
    // The list held (#5,#6); taking out #6 leaves a valid list, so the relationship stays with one
    // member.
    EXPECT_TRUE(has_line(r->output, "#9=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',#2,$,$,(#5),#7);"));
    // The `=` in the prefix limits the match to the record's own definition, so a longer id such
    // as #60 would not trip it.
    for (const auto& l : data_lines(r->output)) EXPECT_FALSE(l.starts_with("#6=")) << l;
    // Neither the deletion nor the narrowed list counts as a modified entity, and with a count of
    // 0 the header gets no "Re-exported" text.
    EXPECT_EQ(r->stats.entities_modified, 0u);
    EXPECT_EQ(r->output.find("Re-exported"), std::string::npos);

    // The storey fills a single reference in #9, not a place in a list, so there is nothing to
    // narrow. The whole relationship is left out, and one warning says so.
    auto storey = run(kSmall, log_of(R"([{"type":"DELETE_ENTITY","entityId":7}])"));
    ASSERT_TRUE(storey.has_value());
    for (const auto& l : data_lines(storey->output)) EXPECT_FALSE(l.starts_with("#9=")) << l;
    ASSERT_EQ(storey->stats.warnings.size(), 1u);
    // Only the opening is compared; the reason after the colon can change without breaking this
    // test.
    EXPECT_TRUE(storey->stats.warnings[0].starts_with(
        "Relationship #9 (IFCRELCONTAINEDINSPATIALSTRUCTURE) was withheld from the export:"));
}

TEST(StepLogWrite, RepeatedIdsWarnOncePerEarlierRecord) {
    const std::string file = ifc("IFC4", "#5=IFCWALL('a',$,'n',$,$,$,$,$,$);\n"
                                         "#5=IFCWALL('b',$,'n',$,$,$,$,$,$);\n"
                                         "#5=IFCWALL('c',$,'n',$,$,$,$,$,$);\n");
    // The log is empty, so dropping repeated records is part of the export itself and needs no
    // edit to set it off. Three records share #5: the two earlier ones give two counts and two
    // warnings, and the last one is written.
    auto r = run(file, log_of("[]"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->stats.repeated_records, 2u);
    ASSERT_EQ(r->stats.warnings.size(), 2u);
    EXPECT_EQ(r->stats.warnings[0],
              "Entity #5 appears more than once in the source; only its last record, the one "
              "tessik reads, was written, and every earlier record with that id was dropped.");
    EXPECT_EQ(data_lines(r->output),
              (std::vector<std::string>{"#5=IFCWALL('c',$,'n',$,$,$,$,$,$);"}));
}

TEST(StepLogWrite, APropertyEditNeedsAnIdAboveTheSource) {
    // The edit has to generate new records, and their ids must lie above the highest one in the
    // source. The wall at 4294967294 leaves no room for that, and free lower ids such as #2 are
    // not used instead.
    const std::string file = ifc("IFC4", "#1=IFCPROPERTYSINGLEVALUE('A',$,IFCLABEL('a'),$);\n"
                                         "#10=IFCPROPERTYSET('s',$,'Pset_X',$,(#1));\n"
                                         "#5=IFCWALL('w5',$,'n',$,$,$,$,$,$);\n"
                                         "#20=IFCRELDEFINESBYPROPERTIES('r',$,$,$,(#5),#10);\n"
                                         "#4294967294=IFCWALL('w',$,'n',$,$,$,$,$,$);\n");
    const auto log = log_of(
        R"([{"type":"UPDATE_PROPERTY","entityId":5,"psetName":"Pset_X","propName":"A","newValue":"x","valueType":1}])");
    EXPECT_EQ(error_of(file, log),
              "export_step_with_log: the file has spent the express id space (an id of "
              "4294967295 is taken), so there is no id for a record this export generates");
}

TEST(StepLogWrite, AnAttributeEditCountsOnceAndReadsInTheHeader) {
    auto r = run(
        kSmall,
        log_of(
            R"([{"type":"UPDATE_ATTRIBUTE","entityId":5,"attributeName":"Name","newValue":"New"}])"));
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_TRUE(has_line(r->output, "#5=IFCWALL('w5',#2,'New',$,$,$,$,$,$);"));
    EXPECT_EQ(r->stats.entities_modified, 1u);
    EXPECT_NE(r->output.find("'Re-exported by tessik, 1 modification'"), std::string::npos);
    // The wall is already named 'n', so this edit changes nothing. It is neither counted nor
    // mentioned in the header, which shows that the count follows real differences and not the
    // number of mutations.
    auto same = run(
        kSmall,
        log_of(
            R"([{"type":"UPDATE_ATTRIBUTE","entityId":5,"attributeName":"Name","newValue":"n"}])"));
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->stats.entities_modified, 0u);
    EXPECT_EQ(same->output.find("Re-exported"), std::string::npos);
}

TEST(StepLogWrite, AnotherFamilyIsWrittenInTheTargetSchema) {
    // The source is IFC4, so this export has to apply the deletion and convert the records as
    // well.
    StepOptions to_ifc2x3;
    to_ifc2x3.schema = "IFC2X3";
    auto r = run(kSmall, log_of(R"([{"type":"DELETE_ENTITY","entityId":6}])"), to_ifc2x3);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_NE(r->output.find("FILE_SCHEMA(('IFC2X3'));"), std::string::npos);
    EXPECT_EQ(r->output.find("#6="), std::string::npos);
    // The containment is narrowed to the wall that stays, then written as IFC2X3 holds it.
    EXPECT_NE(r->output.find("(#5),#7);"), std::string::npos) << r->output;
    // Naming the family the file already has must be accepted too; only success is checked here.
    StepOptions same_family;
    same_family.schema = "IFC4";
    EXPECT_TRUE(run(kSmall, log_of(R"([{"type":"DELETE_ENTITY","entityId":6}])"), same_family));
}

// The ' model ' context has spaces and lower case on purpose: the conversions appended below must
// still find #12 and not the plan context #11. The wall at #100 makes #101 the first new id.
const std::string kGeo = ifc("IFC4", "#11=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Plan',2,$,$,$);\n"
                                     "#12=IFCGEOMETRICREPRESENTATIONCONTEXT($,' model ',3,$,$,$);\n"
                                     "#100=IFCWALL('w',$,'n',$,$,$,$,$,$);\n");

TEST(StepLogWrite, GeoreferencingAppendsOrRefuses) {
    struct Case {
        const char* georef;
        std::vector<std::string> appended; // the lines after #100, or the error as one item
    };
    // A new CRS needs either a map conversion or a source context: without both it is refused, and
    // with sourceCrs [12] it is written alone. In the unit case the CRS takes #101 and the unit
    // #102, yet the unit's line comes first. The ids 7 and 12 are given there, the file has no #7,
    // and #12 is used. Creating a conversion needs all three coordinates, so leaving out
    // orthogonalHeight is an error.
    const std::vector<Case> cases = {
        {R"({"projectedCRS":{"name":"Grid A"},"mapConversion":{"eastings":1,"northings":2,"orthogonalHeight":0},"sourceCrs":[]})",
         {"#101=IFCPROJECTEDCRS('Grid A',$,$,$,$,$,$);",
          "#102=IFCMAPCONVERSION(#12,#101,1.,2.,0.,$,$,$);"}},
        {R"({"projectedCRS":{"name":"Grid A"},"sourceCrs":[]})",
         {"export_step_with_log: Georeferencing was not exported: no position was given for the "
          "new IfcProjectedCRS."}},
        {R"({"projectedCRS":{"name":"Grid A"},"sourceCrs":[12]})",
         {"#101=IFCPROJECTEDCRS('Grid A',$,$,$,$,$,$);"}},
        {R"({"projectedCRS":{"name":"Grid A","mapUnit":"millimetres"},"mapConversion":{"eastings":1,"northings":2,"orthogonalHeight":0,"scale":null},"sourceCrs":[7,12]})",
         {"#102=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);",
          "#101=IFCPROJECTEDCRS('Grid A',$,$,$,$,$,#102);",
          "#103=IFCMAPCONVERSION(#12,#101,1.,2.,0.,$,$,$);"}},
        {R"({"projectedCRS":{"name":"Grid A"},"mapConversion":{"eastings":1,"northings":2},"sourceCrs":[]})",
         {"export_step_with_log: Georeferencing was not exported: Cannot create IfcMapConversion "
          "from a partial edit: Eastings, Northings and OrthogonalHeight are all required."}},
    };
    for (const auto& c : cases) {
        // The third argument begins with a comma because it is added after the log's other
        // members.
        auto r = run(kGeo, log_of("[]", "[]", std::string(R"(,"georefMutations":)") + c.georef));
        std::vector<std::string> got;
        if (!r) {
            // A refusal becomes a list of one, so a single comparison serves both outcomes.
            got.push_back(r.error().message);
        } else {
            auto lines = data_lines(r->output);
            // The three source records come first and are left out, so only what the export
            // appended is compared, in its order.
            got.assign(lines.begin() + 3, lines.end());
        }
        EXPECT_EQ(got, c.appended) << c.georef;
    }
}

TEST(StepLogWrite, GeoreferencingEditsExistingRecordsInPlace) {
    const std::string file =
        ifc("IFC4", "#1=IFCPROJECTEDCRS('EPSG:1',$,$,$,$,$,$);\n"
                    "#2=IFCMAPCONVERSION(#12,#1,5.,6.,0.,$,$,$);\n"
                    "#12=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,$,$,$);\n");
    // Only the keys given are changed: eastings goes from 5 to 7 while northings stays 6, and a
    // null writes `$`. A conversion that exists accepts such a partial edit, whereas creating one
    // does not.
    auto r = run(
        file,
        log_of(
            "[]", "[]",
            R"(,"georefMutations":{"projectedCRS":{"name":"EPSG:2","description":null},"mapConversion":{"eastings":7,"scale":null},"sourceCrs":[]})"));
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(
        data_lines(r->output),
        (std::vector<std::string>{"#1=IFCPROJECTEDCRS('EPSG:2',$,$,$,$,$,$);",
                                  "#2=IFCMAPCONVERSION(#12,#1,7.,6.,0.,$,$,$);",
                                  "#12=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,$,$,$);"}));
    // The CRS and the conversion count once each, however many of their fields change, and editing
    // in place adds no record.
    EXPECT_EQ(r->stats.entities_modified, 2u);
    EXPECT_EQ(r->stats.records_added, 0u);
    StepOptions to_ifc2x3;
    // The source is IFC4 and holds both records, so it is the target schema that decides the
    // refusal.
    to_ifc2x3.schema = "IFC2X3";
    EXPECT_EQ(error_of(file,
                       log_of("[]", "[]", R"(,"georefMutations":{"mapConversion":{"eastings":7}})"),
                       to_ifc2x3),
              "export_step_with_log: Georeferencing creation and editing requires IFC4 or newer. "
              "IFC2X3 does not support IfcProjectedCRS or IfcMapConversion.");
}

TEST(StepLogWrite, SharedSetsAreCopiedOnlyForTheEntitiesThatChangeThem) {
    // Two kinds of sharing are set up: set #10 serves both walls through #20, and property #2 is
    // listed by both #10 and #15. Source ids end at 21, so generated ones start at 22.
    const std::string file = ifc("IFC4", "#5=IFCWALL('w5',$,'n',$,$,$,$,$,$);\n"
                                         "#6=IFCWALL('w6',$,'n',$,$,$,$,$,$);\n"
                                         "#1=IFCPROPERTYSINGLEVALUE('A',$,IFCLABEL('a'),$);\n"
                                         "#2=IFCPROPERTYSINGLEVALUE('B',$,IFCLABEL('b'),$);\n"
                                         "#10=IFCPROPERTYSET('s',$,'Pset_X',$,(#1,#2));\n"
                                         "#15=IFCPROPERTYSET('t',$,'Pset_Y',$,(#2));\n"
                                         "#20=IFCRELDEFINESBYPROPERTIES('r',$,$,$,(#5,#6),#10);\n"
                                         "#21=IFCRELDEFINESBYPROPERTIES('q',$,$,$,(#6),#15);\n");
    auto edit = [](int entity, const char* value) {
        return std::string(R"({"type":"UPDATE_PROPERTY","entityId":)") + std::to_string(entity) +
               R"(,"psetName":"Pset_X","propName":"A","newValue":")" + value +
               R"(","valueType":0})";
    };
    // Only wall #5 changes. It leaves #20 and gets its own property #22, set #23 and relationship,
    // while #6 keeps the original set and value. Editing #1 in place would have changed #6 as
    // well.
    auto one = run(file, log_of("[" + edit(5, "x") + "]"));
    ASSERT_TRUE(one.has_value()) << one.error().message;
    EXPECT_TRUE(has_line(one->output, "#20=IFCRELDEFINESBYPROPERTIES('r',$,$,$,(#6),#10);"));
    EXPECT_TRUE(has_line(one->output, "#10=IFCPROPERTYSET('s',$,'Pset_X',$,(#1,#2));"));
    EXPECT_TRUE(has_line(one->output, "#22=IFCPROPERTYSINGLEVALUE('A',$,IFCLABEL('x'),$);"));
    const auto lines = data_lines(one->output);
    // The checks below index from the end of the list, which would go wrong with fewer than two
    // lines.
    ASSERT_GE(lines.size(), 3u);
    // The new set lists the changed #22 but reuses #2, which no edit touched. Only the end of the
    // line is compared, which leaves the set's GlobalId open.
    EXPECT_TRUE(lines[lines.size() - 2].ends_with(",'Pset_X',$,(#22,#2));"))
        << lines[lines.size() - 2];
    EXPECT_TRUE(lines.back().ends_with(",$,$,(#5),#23);")) << lines.back();

    auto both = run(file, log_of("[" + edit(5, "x") + "," + edit(6, "y") + "]"));
    ASSERT_TRUE(both.has_value()) << both.error().message;
    // Once both walls have copies, nothing uses the originals, so the relationship, the set and
    // its property A all have to go. Keeping them would leave records that no wall refers to.
    for (const auto& l : data_lines(both->output)) {
        EXPECT_FALSE(l.starts_with("#20=")) << l;
        EXPECT_FALSE(l.starts_with("#10=")) << l;
        EXPECT_FALSE(l.starts_with("#1=")) << l;
    }
    // #2 is reused by both new sets and still listed by #15.
    EXPECT_TRUE(has_line(both->output, "#2=IFCPROPERTYSINGLEVALUE('B',$,IFCLABEL('b'),$);"));
    EXPECT_EQ(both->stats.entities_modified, 2u);
}

TEST(StepLogWrite, AttributeValuesThatCannotBeWrittenAreRefusedOrReported) {
    const std::string file =
        ifc("IFC4", "#5=IFCWALL('w5',$,'n',$,$,$,$,$,$);\n"
                    "#7=IFCBUILDINGSTOREY('s',$,'S',$,$,$,$,$,.ELEMENT.,0.);\n");
    auto elevation = run(
        file,
        log_of(
            R"([{"type":"UPDATE_ATTRIBUTE","entityId":7,"attributeName":"Elevation","newValue":"abc"}])"));
    ASSERT_TRUE(elevation.has_value());
    // The bad value is dropped and the old 0. stays. The export still succeeds, so the counter and
    // the warning are the only signs that the edit was not applied.
    EXPECT_TRUE(
        has_line(elevation->output, "#7=IFCBUILDINGSTOREY('s',$,'S',$,$,$,$,$,.ELEMENT.,0.);"));
    EXPECT_EQ(elevation->stats.non_numeric_reals, 1u);
    ASSERT_EQ(elevation->stats.warnings.size(), 1u);
    EXPECT_EQ(elevation->stats.warnings[0], "entity #7: attribute Elevation not written - \"abc\" "
                                            "is not a number and the slot is REAL-typed");

    auto injection = run(
        file,
        log_of(
            R"([{"type":"UPDATE_ATTRIBUTE","entityId":5,"attributeName":"ObjectType","newValue":"X.),#99=IFCWALL(.Y"}])"));
    // The value contains a bracket, a comma and an equals sign, the characters that structure a
    // STEP record.
    ASSERT_TRUE(injection.has_value()) << injection.error().message;
    // The text stays one quoted string: no record #99 comes of it.
    EXPECT_TRUE(
        has_line(injection->output, "#5=IFCWALL('w5',$,'n',$,'X.),#99=IFCWALL(.Y',$,$,$,$);"));
    // Two records went in and two must come out, which also rules out an extra record under any
    // other id.
    EXPECT_EQ(data_lines(injection->output).size(), 2u);

    // A type name stands unquoted in STEP, so quoting cannot contain a bad one as it does for
    // text. The whole export is refused instead of only warning about the slot.
    EXPECT_EQ(
        error_of(
            file,
            log_of(
                R"([{"type":"UPDATE_POSITIONAL_ATTRIBUTE","entityId":5,"attributeName":"@2","newValue":{"typed":{"type":"Ifc Label"}}}])")),
        "export_step_with_log: Cannot write \"Ifc Label\" as a STEP type name: it is not "
        "an IFC identifier");
}

TEST(StepLogWrite, ARetypeCountsOnceAndACreatedTypeGetsItsNewSets) {
    // A retype keeps the id and the attribute values and changes only the name. In IFC4 a wall and
    // a column both have nine attributes, so none has to be added or removed.
    auto retyped = run(
        kSmall, log_of(R"([{"type":"UPDATE_ENTITY_TYPE","entityId":5,"entityType":"IfcColumn"}])"));
    ASSERT_TRUE(retyped.has_value()) << retyped.error().message;
    EXPECT_TRUE(has_line(retyped->output, "#5=IFCCOLUMN('w5',#2,'n',$,$,$,$,$,$);"))
        << retyped->output;
    EXPECT_EQ(retyped->stats.entities_modified, 1u);
    EXPECT_NE(retyped->output.find("'Re-exported by tessik, 1 modification'"), std::string::npos);

    // A type object lists its sets in its own sixth attribute, not through a relationship, so the
    // new set must be put into the created record. Generated ids start above the created #3000:
    // the property takes #3001 and the set #3002, which replaces the null in that slot.
    auto created = run(
        kSmall,
        log_of(
            R"([{"type":"CREATE_PROPERTY_SET","entityId":3000,"psetName":"Pset_New","newValue":[{"name":"A","value":"a","type":0}]}])",
            R"([{"expressId":3000,"type":"IfcWallType","attributes":["g","#2","T",null,null,null,null,null,null,".STANDARD."]}])"));
    ASSERT_TRUE(created.has_value()) << created.error().message;
    const auto lines = data_lines(created->output);
    ASSERT_FALSE(lines.empty());
    // The type is the last line although its id is the lowest of the new ones. The string
    // ".STANDARD." is written as an enumeration value without quotes, while "T" is quoted.
    EXPECT_EQ(lines.back(), "#3000=IFCWALLTYPE('g',#2,'T',$,$,(#3002),$,$,$,.STANDARD.);");
    EXPECT_TRUE(has_line(created->output, "#3001=IFCPROPERTYSINGLEVALUE('A',$,IFCLABEL('a'),$);"))
        << created->output;
}

} // namespace
