// Records naming entities the export leaves out: narrowed, kept or withheld.
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "step_log/refilter.hpp"

namespace {

using namespace tessik::exporter::step_log::refilter;

// The init-capture moves the set into the lambda, so the returned predicate owns its ids and stays
// valid after this function has returned. The temporary sets built at the call sites can therefore
// be passed straight in.
Omitted omit(std::unordered_set<std::uint32_t> ids) {
    return [ids = std::move(ids)](std::uint32_t id) { return ids.contains(id); };
}

// Flattens the variant to one string so that a table row can state its outcome in a single field.
// A rewritten line is returned as it is, and whatever is neither Keep nor Rewritten reads as
// "withheld". The dangling note and the warning text are lost here, so the tests below look at
// those on the variant itself.
std::string outcome_text(const LineOutcome& o) {
    if (std::holds_alternative<Keep>(o)) return "keep";
    if (auto* r = std::get_if<Rewritten>(&o)) return r->line;
    return "withheld";
}

struct LineCase {
    const char* line;
    std::uint32_t id;
    const char* type;
    const char* schema;
    // Ids that the predicate reports as having no line in the export.
    std::unordered_set<std::uint32_t> omitted;
    // Passed as the last argument of filter_source_line. It decides whether a plain record such as
    // IFCFACE may be narrowed, yet the IFCSTYLEDITEM row shows a record being withheld even when
    // it is false.
    bool deletes;
    const char* expect; // "keep", "withheld" or the rewritten line
};

TEST(Refilter, RoutesEachLineToKeepRewriteOrWithhold) {
    const std::vector<LineCase> cases = {
        {"#9=IFCRELAGGREGATES('g',#2,$,$,#3,(#5,#7,#8));",
         9,
         "IFCRELAGGREGATES",
         "IFC4",
         {7},
         true,
         "#9=IFCRELAGGREGATES('g',#2,$,$,#3,(#5,#8));"},
        {"#9=IFCRELAGGREGATES('g',#2,$,$,#3,(#7));",
         9,
         "IFCRELAGGREGATES",
         "IFC4",
         {7},
         true,
         "withheld"},
        {"#9=IFCRELAGGREGATES('g',#2,$,$,#3,(#5,#7,#8));",
         9,
         "IFCRELAGGREGATES",
         "IFC4",
         {3},
         true,
         "withheld"},
        {"#9=IFCRELAGGREGATES('g',#2,$,$,#3,( #5 , /*x*/ #7 ));",
         9,
         "IFCRELAGGREGATES",
         "IFC4",
         {7},
         true,
         "#9=IFCRELAGGREGATES('g',#2,$,$,#3,(#5));"},
        {"#9=IFCRELAGGREGATES('g',#2,$,$,#3,(#5,#7 /* note */));",
         9,
         "IFCRELAGGREGATES",
         "IFC4",
         {7},
         true,
         "#9=IFCRELAGGREGATES('g',#2,$,$,#3,(#5));"},
        {"#9=IFCRELDEFINESBYPROPERTIES('g',#2,$,$,(IFCLABEL('#7'),#5),#6);",
         9,
         "IFCRELDEFINESBYPROPERTIES",
         "IFC4",
         {7},
         true,
         "keep"},
        {"#9=IFCRELCONNECTSSTRUCTURALMEMBER('g',#2,$,$,#3,#4,$,$,$,#7);",
         9,
         "IFCRELCONNECTSSTRUCTURALMEMBER",
         "IFC4",
         {7},
         true,
         "#9=IFCRELCONNECTSSTRUCTURALMEMBER('g',#2,$,$,#3,#4,$,$,$,$);"},
        // Texture vertices keep at least three members or stay as they were.
        {"#9=IFCTEXTUREMAP((#1),(#2,#3,#4,#5),#6);",
         9,
         "IFCTEXTUREMAP",
         "IFC4",
         {2, 3},
         true,
         "keep"},
        {"#9=IFCTEXTUREMAP((#1),(#2,#3,#4,#5),#6);",
         9,
         "IFCTEXTUREMAP",
         "IFC4",
         {2},
         true,
         "#9=IFCTEXTUREMAP((#1),(#3,#4,#5),#6);"},
        // Another schema label matches no row of the least-members table.
        {"#9=IFCTEXTUREMAP((#1),(#2,#3,#4,#5),#6);",
         9,
         "IFCTEXTUREMAP",
         "IFC5",
         {2, 3},
         true,
         "#9=IFCTEXTUREMAP((#1),(#4,#5),#6);"},
        {"#9=IFCSTYLEDITEM(#4,(#7),$);", 9, "IFCSTYLEDITEM", "IFC4", {7}, false, "withheld"},
        {"#4=IFCPERSON($,'A','B',$,$,$,(#7),$);",
         4,
         "IFCPERSON",
         "IFC4",
         {7},
         true,
         "#4=IFCPERSON($,'A','B',$,$,$,$,$);"},
        {"#4=IFCFACE((#7,#8));", 4, "IFCFACE", "IFC4", {7, 8}, true, "keep"},
        {"#4=IFCFACE((#7,#8,#9));", 4, "IFCFACE", "IFC4", {7, 8}, true, "#4=IFCFACE((#9));"},
        // Without deletions a plain record is never touched.
        {"#4=IFCFACE((#7,#8,#9));", 4, "IFCFACE", "IFC4", {7, 8}, false, "keep"},
        // An unreadable relationship that opens a record is withheld; other text stays.
        {"#9=IFCRELAGGREGATES('g',#2,$,$,#3,(#5,'x);",
         9,
         "IFCRELAGGREGATES",
         "IFC4",
         {7},
         true,
         "withheld"},
        {"not a record", 9, "IFCRELAGGREGATES", "IFC4", {7}, true, "keep"},
    };
    for (const auto& c : cases) {
        auto got = filter_source_line(c.line, c.id, c.type, c.schema, omit(c.omitted), c.deletes);
        // The left side is a std::string, so the comparison with the literal is by content and not
        // by pointer. The input line is streamed because the rows share one assertion and a
        // failure would not otherwise show which row it came from.
        EXPECT_EQ(outcome_text(got), c.expect) << c.line;
    }
}

// Checks only the start and the end of the warnings, so the wording in between can change without
// breaking this test. The record number and the type name belong to the fixed start.
TEST(Refilter, WithheldWarningsNameTheRecord) {
    auto rel = filter_source_line("#9=IFCRELAGGREGATES('g',#2,$,$,#3,(#7));", 9, "IFCRELAGGREGATES",
                                  "IFC4", omit({7}), true);
    // Has to be an ASSERT: std::get on another alternative throws, and the checks below would not
    // be reached.
    ASSERT_TRUE(std::holds_alternative<Withheld>(rel));
    EXPECT_TRUE(std::get<Withheld>(rel).warning.starts_with(
        "Relationship #9 (IFCRELAGGREGATES) was withheld from the export: it names at least one "
        "entity that has no line in this export"));
    EXPECT_TRUE(std::get<Withheld>(rel).warning.ends_with(
        "Anything else that relationship associated is no longer associated in the output."));
    // Here #4, the single reference in the first slot, is omitted while the list member #7 stays.
    // The record is withheld all the same, so a surviving list does not save it.
    auto styled = filter_source_line("#8=IFCSTYLEDITEM(#4,(#7),$);", 8, "IFCSTYLEDITEM", "IFC4",
                                     omit({4}), true);
    ASSERT_TRUE(std::holds_alternative<Withheld>(styled));
    EXPECT_TRUE(std::get<Withheld>(styled).warning.starts_with(
        "Entity #8 (IFCSTYLEDITEM) was withheld from the export:"));
    EXPECT_TRUE(std::get<Withheld>(styled).warning.ends_with("every member is omitted)."));
}

TEST(Refilter, AWrittenRecordStillNamingAnOmittedEntityWarns) {
    // IFCWALL has no narrowable list: its placement reference dangles.
    auto wall = filter_source_line("#20=IFCWALL('g',#2,$,$,$,#7,#8,$,$);", 20, "IFCWALL", "IFC4",
                                   omit({8}), true);
    ASSERT_TRUE(std::holds_alternative<Keep>(wall));
    EXPECT_EQ(std::get<Keep>(wall).dangling,
              "Entity #20 (IFCWALL) still refers to #8, which this export leaves out.");
    // A face whose bounds cannot all go keeps them and says so.
    auto face = filter_source_line("#4=IFCFACE((#7));", 4, "IFCFACE", "IFC4", omit({7}), true);
    // Removing #7 would leave the face with an empty list, so the outcome is Keep with a dangling
    // note. Further down, (#7,#9) still has #9 left and is rewritten instead.
    ASSERT_TRUE(std::holds_alternative<Keep>(face));
    EXPECT_EQ(std::get<Keep>(face).dangling,
              "Entity #4 (IFCFACE) still refers to #7, which this export leaves out.");
    // A narrowed list that names no omitted entity any more has nothing to say.
    auto narrowed =
        filter_source_line("#4=IFCFACE((#7,#9));", 4, "IFCFACE", "IFC4", omit({7}), true);
    ASSERT_TRUE(std::holds_alternative<Rewritten>(narrowed));
    EXPECT_EQ(std::get<Rewritten>(narrowed).dangling, std::nullopt);
    // A string that looks like a reference is no reference.
    auto label = filter_source_line("#20=IFCWALL('#8',#2,$,$,$,$,$,$,$);", 20, "IFCWALL", "IFC4",
                                    omit({8}), true);
    EXPECT_EQ(std::get<Keep>(label).dangling, std::nullopt);
}

// The id set is matched against the related objects (#5,#6) and not against #40, which the record
// also names. An empty optional tells the caller to drop the whole line, because removing both
// members would leave an empty list.
TEST(Refilter, DetachingEveryRelatedObjectDropsTheRelationship) {
    const char* line = "#30=IFCRELDEFINESBYPROPERTIES('g',#2,$,$,(#5,#6),#40);";
    EXPECT_EQ(detach_related_objects(line, {5, 6}), std::nullopt);
    EXPECT_EQ(detach_related_objects(line, {5}),
              "#30=IFCRELDEFINESBYPROPERTIES('g',#2,$,$,(#6),#40);");
    // No member matches #99, so the line comes back as it was and not as an empty optional.
    EXPECT_EQ(detach_related_objects(line, {99}), line);
}

TEST(Refilter, ListMembersFramingAndBareReferences) {
    using V = std::vector<std::string>;
    // A comma splits only at the top level, so those inside a string, a nested list or a comment
    // stay with their item. Blanks around an item are trimmed, but a comment remains part of its
    // text, as the last item shows.
    EXPECT_EQ(list_items(" #1 , 'a,b' ,(#2,#3), /* , */ #4"),
              (V{"#1", "'a,b'", "(#2,#3)", "/* , */ #4"}));
    // A doubled quote is an escaped quote and does not end the string, so the comma after s is
    // still text.
    EXPECT_EQ(list_items("'it''s,', #5"), (V{"'it''s,'", "#5"}));
    EXPECT_EQ(list_items("'\\S\\',x', #5"), (V{"'\\S\\',x'", "#5"}));
    // Two commas in a row give an empty item, which keeps the positions of the later items right.
    EXPECT_EQ(list_items("#1,,#2"), (V{"#1", "", "#2"}));
    // An unterminated string yields no item, but those completed before it are still returned.
    EXPECT_EQ(list_items("#1,'open"), (V{"#1"}));
    // Splits the surrounding blanks from the content. Lead, core and trail put together give the
    // input again.
    auto f = framed("  (#1) \t");
    EXPECT_EQ(f.lead, "  ");
    EXPECT_EQ(f.core, "(#1)");
    EXPECT_EQ(f.trail, " \t");
    struct RefCase {
        const char* text;
        std::optional<std::uint32_t> id;
    };
    // An id is found only when the text is nothing but a reference, give or take blanks, closed
    // comments and leading zeros. 4294967295 is the largest 32-bit value and is accepted. One more
    // gives no id, where wrapping would have turned it into 0. References inside a string, a list
    // or a typed value do not count, nor does one behind an unclosed comment.
    const std::vector<RefCase> refs = {
        {"#7", 7},           {" #007 ", 7}, {"/*a*/ #7 /*b*/", 7}, {"#4294967295", 4294967295u},
        {"#4294967296", {}}, {"#", {}},     {"#7a", {}},           {"IFCLABEL('#7')", {}},
        {"/* open #7", {}},  {"(#7)", {}},  {"'#7'", {}},
    };
    for (const auto& r : refs) EXPECT_EQ(bare_ref(r.text), r.id) << r.text;
}

// The answer depends on the exact pair of schema and type. IFCSEGMENTEDREFERENCECURVE has rows
// under IFC4X3 but not under IFC4, and IFC5 does not borrow the IFC4X3 rows for IFCPERSON.
TEST(Refilter, AggregateRowsAreFoundPerSchemaAndType) {
    struct Case {
        const char* schema;
        const char* type;
        bool has;
    };
    const std::vector<Case> cases = {
        {"IFC2X3", "IFC2DCOMPOSITECURVE", true},
        {"IFC4", "IFC2DCOMPOSITECURVE", false},
        {"IFC4", "IFCWORKSCHEDULE", true},
        {"IFC4X3", "IFCSEGMENTEDREFERENCECURVE", true},
        {"IFC4", "IFCSEGMENTEDREFERENCECURVE", false},
        {"IFC4X3", "IFCPERSON", true},
        {"IFC4", "IFCWALL", false},
        {"IFC5", "IFCPERSON", false},
        {"IFC2X3", "IFCPROPERTYSET", true},
        {"IFC4X3", "IFCADVANCEDBREPWITHVOIDS", true},
    };
    for (const auto& c : cases) EXPECT_EQ(has_aggregate_rows(c.schema, c.type), c.has) << c.type;
}

// New arguments are inserted verbatim and joined by a bare comma. The blank before the comma in
// the result comes from the argument "'a' ", while the blanks the old arguments had inside the
// parentheses are gone.
TEST(Refilter, RebuildKeepsEverythingOutsideTheArguments) {
    EXPECT_EQ(rebuild("#3= IFCX ( 'a' , #4 ) ; /* c */", {"'a' ", "#5"}),
              "#3= IFCX ('a' ,#5) ; /* c */");
}

} // namespace
