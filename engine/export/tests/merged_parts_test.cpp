// The merge's modules one at a time: unit modes, spatial matching, header, GlobalId minting,
// summary warnings, the model index and plan, line edits and single-parent claims.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "merge_fixtures.hpp"
#include "merged/guid.hpp"
#include "merged/header.hpp"
#include "merged/line_edit.hpp"
#include "merged/plan.hpp"
#include "merged/single_parents.hpp"
#include "merged/spatial.hpp"
#include "merged/units.hpp"
#include "merged/warnings.hpp"
#include "rooted_type.hpp"
#include "tessik/core/guid.hpp"

namespace tessik::exporter::merged {
namespace {

using test::merge::building;
using test::merge::file;
using test::merge::gid;
using test::merge::Storey;

// The tolerance is relative to the size of the scales. 1000 and 1000.0009 differ by 0.0009, far
// above a millionth in absolute terms, but by 9e-7 of their value, so they count as one unit.
// 1.00001 is off by 1e-5 and does not.
TEST(MergedUnits, ScalesWithinAMillionthAreOneUnit) {
    struct Case {
        double a, b;
        bool same;
    };
    for (const auto& c : std::vector<Case>{{1.0, 1.0, true},
                                           {1.0, 1.0000005, true},
                                           {1.0, 1.00001, false},
                                           {0.001, 1.0, false},
                                           {1000.0, 1000.0009, true}})
        EXPECT_EQ(units::same_scale(c.a, c.b), c.same) << c.a << " " << c.b;
}

// The second argument of resolve_model_modes is the scale the models are compared with, here
// metres. Mode 0 federates a model in another unit, mode 1 does the same and also requests a
// rescale, and mode 2 lets it share.
TEST(MergedUnits, ModesFollowTheReconciliation) {
    const std::string metres = building("a", {{"L0", "0.", 1}});
    const std::string millimetres = building("b", {{"L0", "0.", 1}}, true);
    const std::string no_units = file("#1=IFCWALL('" + gid("x") + "',$,$,$,$,$,$,$,$);\n");
    EXPECT_DOUBLE_EQ(units::model_scale(millimetres), 0.001);
    EXPECT_DOUBLE_EQ(units::model_scale(no_units), 1.0);
    const std::vector<MergedModel> models{
        {"", std::nullopt, metres}, {"", std::nullopt, millimetres}, {"", std::nullopt, no_units}};
    for (std::uint8_t mode = 0; mode <= 2; ++mode) {
        const auto m = units::resolve_model_modes(models, 1.0, mode);
        ASSERT_EQ(m.size(), 3u);
        EXPECT_TRUE(m[0].shares_unit);
        EXPECT_TRUE(m[2].shares_unit) << "a model without a usable unit is in metres";
        EXPECT_EQ(m[1].shares_unit, mode == 2);
        EXPECT_EQ(m[1].federated, mode != 2);
        EXPECT_EQ(m[1].rescale_requested, mode == 1);
        // When the unit is shared, the model reports the common scale 1.0 in place of its own
        // 0.001, so later steps that use the scale treat its lengths like the first model's.
        EXPECT_DOUBLE_EQ(m[1].scale, mode == 2 ? 1.0 : 0.001);
    }
}

// The name goes in unescaped, so a caller can pass text that is already encoded for the file. The
// GlobalId is built from the id and differs from record to record.
std::string site(std::uint32_t id, const std::string& name) {
    return "#" + std::to_string(id) + "=IFCSITE('" + gid("s" + std::to_string(id)) + "',$,'" +
           name + "',$,$,$,$,$,.ELEMENT.,$,$,$,$,$);";
}
// Elevation is taken as text and not as a number, so that tests can write "$" for none or a
// malformed value such as "3.0 m".
std::string storey(std::uint32_t id, const std::string& name, const std::string& elevation) {
    return "#" + std::to_string(id) + "=IFCBUILDINGSTOREY('" + gid("l" + std::to_string(id)) +
           "',$,'" + name + "',$,$,$,$,$,.ELEMENT.," + elevation + ");";
}

// Stands in for a first model: build gets the ids in the given order and asks the two callbacks
// for text and type. An unknown id answers nullopt in both.
spatial::SpatialLookup
lookup_of(const std::vector<std::pair<std::uint32_t, std::string>>& records) {
    std::vector<std::uint32_t> ids;
    for (const auto& r : records) ids.push_back(r.first);
    auto text = [&](std::uint32_t id) -> std::optional<std::string> {
        for (const auto& r : records)
            if (r.first == id) return r.second;
        return std::nullopt;
    };
    // The returned view points into records and not into a copy, so records must outlive the call
    // to build. For "#5=IFCSITE(...)" it covers IFCSITE.
    auto type = [&](std::uint32_t id) -> std::optional<std::string_view> {
        for (const auto& r : records)
            if (r.first == id) {
                const auto eq = r.second.find('=');
                return std::string_view(r.second).substr(eq + 1, r.second.find('(') - eq - 1);
            }
        return std::nullopt;
    };
    return spatial::SpatialLookup::build(ids, text, type);
}

// The count passed to match_site is how many sites the later model has. The single rule joins a
// lone site to a lone site whatever their names.
TEST(SpatialMatching, SitesBySingleAndByName) {
    const auto first = lookup_of({{5, site(5, "Site")}});
    const core::IdSet none;
    struct Case {
        std::string name;
        std::uint8_t mode;
        std::size_t count;
        bool matched;
    };
    // Modes 0 and 2 accept "Terrain" for "Site" when there is one site on each side; mode 1 goes
    // by name alone. Names ignore letter case but not a trailing blank, and with two later sites
    // mode 2 is left with the name, which differs here.
    for (const auto& c : std::vector<Case>{{"Terrain", 0, 1, true},
                                           {"Terrain", 1, 1, false},
                                           {"Terrain", 2, 1, true},
                                           {"SITE", 1, 2, true},
                                           {"Site ", 1, 1, false},
                                           {"Terrain", 2, 2, false}})
        EXPECT_EQ(first.match_site(site(9, c.name), c.count, none, c.mode).has_value(), c.matched)
            << c.name << " mode " << int(c.mode);
    // A claimed target is matched neither by name nor by the single rule.
    const core::IdSet claimed{5};
    // Name and single rule would both fit this site, so only the claimed set can refuse it.
    // Without that, two later sites could be joined to one target.
    EXPECT_FALSE(first.match_site(site(9, "Site"), 1, claimed, 2));
}

// The caller keeps the claimed set and adds each match to it; match_storey only reads it. That is
// why the calls below can pass an empty set to start afresh.
TEST(SpatialMatching, StoreysByElevationSkipClaimedTargets) {
    const auto first = lookup_of({{1, storey(1, "A", "0.")},
                                  {2, storey(2, "B", "3.")},
                                  {3, storey(3, "C", "6.")},
                                  {4, storey(4, "D", "1000.")},
                                  {5, storey(5, "level 1", "$")}});
    EXPECT_EQ(first.storeys.size(), 4u) << "a storey without elevation is matched by name only";
    core::IdSet claimed;
    const auto a = first.match_storey(storey(9, "x", "3.004"), claimed, 1, 1.0);
    ASSERT_EQ(a, std::optional<std::uint32_t>(2));
    claimed.insert(*a);
    // The close storey B is taken, and the free ones at 0 and 6 are 3.1 and 2.9 away, so the
    // result is no match instead of the next nearest storey.
    EXPECT_FALSE(first.match_storey(storey(10, "y", "3.1"), claimed, 1, 1.0));
    // A gap of 8 is accepted at elevation 1000, while 2.9 was too much near 3, so the allowed gap
    // grows with the elevation.
    EXPECT_EQ(first.match_storey(storey(11, "z", "1008."), {}, 1, 1.0), 4u);
    // In mode 2 the name decides, though the target has no elevation and the later storey stands
    // at 50. Mode 1 on the next line ignores the name and finds nothing near 50.
    EXPECT_EQ(first.match_storey(storey(12, "Level 1", "50."), {}, 2, 1.0), 5u);
    EXPECT_FALSE(first.match_storey(storey(12, "Level 1", "50."), {}, 1, 1.0));
    // The whole text must be a number. Reading just the leading 3.0 would have matched storey B.
    EXPECT_FALSE(first.match_storey(storey(13, "x", "3.0 m"), {}, 1, 1.0));
    // The last argument is the later model's scale: 3000 * 0.001 = 3, which is B's elevation.
    EXPECT_EQ(first.match_storey(storey(14, "x", "3000."), {}, 1, 0.001), 2u);
}

TEST(SpatialMatching, NamesAreLowerCasedBeyondAscii) {
    EXPECT_EQ(spatial::entity_name(site(1, "\\X2\\00C9\\X0\\TAGE")), "\xc3\xa9tage");
    EXPECT_EQ(spatial::lower_unicode("\xce\x94\xd0\x96Z"), "\xce\xb4\xd0\xb6z");
    // An unset name gives no value instead of "$"; otherwise two unnamed sites could match each
    // other by name.
    EXPECT_FALSE(spatial::entity_name("#1=IFCSITE('g',$,$);"));
    // Attribute positions count from zero. Commas inside parentheses do not split, and blanks
    // around the attribute are cut off.
    EXPECT_EQ(spatial::nth_attr("#1=IFCX(1, (2,3) ,'a');", 1), "(2,3)");
    EXPECT_FALSE(spatial::nth_attr("#1=IFCX(1);", 1));
}

// The label is chosen in order: the option if set, then the first model's schema, then IFC4. An
// option is returned as written, without a change of letter case.
TEST(MergedHeader, SchemaLabelAndExactHeader) {
    const std::string old = file("", "IFC2X3");
    const std::vector<MergedModel> ifc2x3{{"", std::nullopt, old}};
    MergedOptions o;
    EXPECT_EQ(header::output_schema({}, o), "IFC4");
    EXPECT_EQ(header::output_schema(ifc2x3, o), "IFC2X3");
    o.schema = "ifc4x3";
    EXPECT_EQ(header::output_schema(ifc2x3, o), "ifc4x3");
    o.description = "It's \xc3\xa9";
    o.application = "App";
    EXPECT_EQ(header::merged_header(o, "ifc4x3"),
              "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('It''s \\X2\\00E9\\X0\\'),'2;1');\n"
              "FILE_NAME('','',(''),(''),'App','tessik-export','');\n"
              "FILE_SCHEMA(('ifc4x3'));\nENDSEC;\nDATA;\n");
    // The exact option text IFC4X3 is written with its ADD2 suffix. Once the option is reset, the
    // same label counts as inherited from a model and is written unchanged, so merged_header needs
    // both the options and the label.
    o.schema = "IFC4X3";
    EXPECT_NE(header::merged_header(o, "IFC4X3").find("FILE_SCHEMA(('IFC4X3_ADD2'));"),
              std::string::npos);
    o.schema.reset();
    EXPECT_NE(header::merged_header(o, "IFC4X3").find("FILE_SCHEMA(('IFC4X3'));"),
              std::string::npos);
}

// The seed is the old GlobalId, "#" and the model's label, so equal input gives an equal GlobalId
// on each run. The third argument holds GlobalIds already in use.
TEST(MergedGuid, MintingIsDeterministicAndRetries) {
    const std::string g = gid("g");
    guid::GuidMinter a;
    const std::string first = core::guid::deterministic(g + "#Tower");
    EXPECT_EQ(a.mint(g, "Tower", {}, {}), first);
    // Taken by a written record: the next seed carries the retry number.
    guid::GuidMinter b;
    EXPECT_EQ(b.mint(g, "Tower", {first}, {}), core::guid::deterministic(g + "#Tower#0"));
    // Two conflicts of one GlobalId in one model get different GlobalIds.
    EXPECT_NE(a.mint(g, "Tower", {}, {}), first);
}

TEST(MergedWarnings, SummaryWarningsInOrder) {
    MergedStats s;
    s.federated_model_count = 2;
    // The type names are given out of order and reported alphabetically, which keeps the message
    // the same between runs. The count of 0 refused references adds no warning, hence two warnings
    // and not three.
    warnings::push_merge_warnings(s, 0, {"IFCFOO", "IFCBAR"}, "IFC2X3");
    ASSERT_EQ(s.warnings.size(), 2u);
    EXPECT_EQ(s.warnings[0], "2 model(s) had an incompatible length unit and were federated as "
                             "separate IfcProject instances (relaxing IfcSingleProjectInstance).");
    EXPECT_EQ(s.warnings[1], "2 entity type(s) have no representation in IFC2X3 and are not "
                             "IfcRoot subtypes, so the merge kept them unconverted instead of "
                             "guessing (see issue #5116): IFCBAR, IFCFOO.");
    MergedStats r;
    warnings::push_merge_warnings(r, 3, {}, "IFC4");
    EXPECT_EQ(r.warnings, std::vector<std::string>{
                              "3 reference(s) above the u32 express-id bound were refused (see "
                              "issue #3421) while resolving model reference closures."});
}

// Letter case does not matter. A name that is no known type counts as not rooted, the same answer
// as for a type without a GlobalId.
TEST(RootedType, IfcRootSubtypesOnly) {
    EXPECT_TRUE(rooted_type::is_rooted_type("ifcwall"));
    EXPECT_TRUE(rooted_type::is_rooted_type("IFCWATERSTRATUM"));
    EXPECT_TRUE(rooted_type::is_rooted_type("IFCRELAGGREGATES"));
    EXPECT_FALSE(rooted_type::is_rooted_type("IFCCARTESIANPOINT"));
    EXPECT_FALSE(rooted_type::is_rooted_type("IFCNOSUCHTHING"));
}

// Site #7 is written twice with a project in between. It takes the place of its last record, after
// #8, and counts as one site. The mixed-case keywords come back upper-cased from type_of, as
// lookups by type expect.
TEST(ModelIndex, LastRecordOfARepeatedIdCounts) {
    const std::string bytes = file("#7=IFCSITE('" + gid("a") +
                                   "',$,'a',$,$,$,$,$,$,$,$,$,$,$);\n"
                                   "#8=IfcProject('" +
                                   gid("p") +
                                   "',$,$,$,$,$,$,$,$);\n"
                                   "#7=IFCSite('" +
                                   gid("b") + "',$,'b',$,$,$,$,$,$,$,$,$,$,$);\n");
    const auto ix = plan::ModelIndex::build(bytes);
    EXPECT_EQ(ix.order, (std::vector<std::uint32_t>{8, 7}));
    EXPECT_EQ(ix.duplicates, (std::vector<std::uint32_t>{7}));
    EXPECT_EQ(ix.type_of(7), "IFCSITE");
    EXPECT_EQ(ix.site_count, 1u);
    EXPECT_EQ(ix.projects, (std::vector<std::uint32_t>{8}));
    EXPECT_NE(ix.line_bytes(7)->find("'b'"), std::string_view::npos);
    EXPECT_FALSE(ix.line_bytes(9));
}

// Records #10, #11 and #12 refer to each other in a ring, so the walk has to remember what it has
// visited. The '#40' is text in a string and is not followed.
TEST(ModelIndex, IncludedSetsFollowReferences) {
    const std::string bytes = file("#10=IFCA(#11);\n#11=IFCB(#12,'#40');\n#12=IFCC(#10);\n"
                                   "#20=IFCD(#900);\n#850=IFCE(#99999999999);\n");
    const auto ix = plan::ModelIndex::build(bytes);
    std::size_t refused = 0;
    const auto closure = plan::resolve_included(ix, std::vector<std::uint32_t>{10}, &refused);
    EXPECT_EQ(closure.size(), 3u);
    for (const std::uint32_t id : {10u, 11u, 12u}) EXPECT_TRUE(closure.contains(id)) << id;
    // Record #850 lies outside this closure, so its reference, too large for 32 bits, is not met
    // yet. It is counted when the whole model is taken below.
    EXPECT_EQ(refused, 0u);
    const auto whole = plan::resolve_included(ix, std::nullopt, &refused);
    EXPECT_TRUE(whole.contains(900)) << "the next model must start above every reference";
    // Five records plus the referenced #900, which has no record of its own, make six.
    EXPECT_EQ(whole.size(), 6u);
    EXPECT_EQ(refused, 1u);
    // An empty list of ids selects nothing, unlike nullopt, which selects the whole model. The
    // counter may be null when the caller does not need it.
    EXPECT_TRUE(plan::resolve_included(ix, std::vector<std::uint32_t>{}, nullptr).empty());
}

TEST(MergePlan, SharedRecordsAndGlobalIdDecisions) {
    const std::string later =
        file("#1=IFCPROJECT('" + gid("P2") +
             "',$,$,$,$,$,$,$,#2);\n#2=IFCUNITASSIGNMENT(());\n"
             "#3=IFCUNITASSIGNMENT(());\n#4=IFCWALL('" +
             gid("w") +
             "',$,$,$,$,$,$,$,$);\n"
             "#5=IFCRELAGGREGATES('" +
             gid("r") +
             "',$,$,$,#4,(#6));\n"
             "#6=IFCWALL('" +
             gid("d") + "',$,$,$,$,$,$,$,$);\n#7=IFCWALL('" + gid("d") + "',$,$,$,$,$,$,$,$);\n");
    const auto ix = plan::ModelIndex::build(later);
    const std::unordered_map<std::string, std::uint32_t> shared{{"IFCUNITASSIGNMENT", 500}};
    const spatial::SpatialLookup no_spatial;
    // Tells the plan that the wall's GlobalId is already written as #300 and the relationship's as
    // #301. The same two must also be in used, so that no newly minted GlobalId repeats them.
    const plan::WrittenGuids written{{gid("w"), {300, 1.0}}, {gid("r"), {301, 1.0}}};
    const guid::GuidSet used{gid("w"), gid("r")};
    guid::GuidMinter minter;
    // The context holds pointers and owns nothing, so the map, the lookup, both GlobalId sets and
    // the minter must live until build_plan returns.
    plan::PlanContext ctx;
    ctx.label = "B";
    ctx.project = 100;
    ctx.shared_context = &shared;
    ctx.spatial = &no_spatial;
    ctx.written_guids = &written;
    ctx.used_guids = &used;
    ctx.minter = &minter;
    // Relationship #5 shares its GlobalId with #301 but gets a new one instead of being merged, as
    // it links its own objects. #6 is the first holder of gid("d") and keeps it, so only #7 is
    // renamed.
    const auto p = plan::build_plan(ix, false, true, ctx);
    EXPECT_EQ(p.remap.at(1), 100u);
    EXPECT_EQ(p.remap.at(2), 500u);
    EXPECT_FALSE(p.skip.contains(3)) << "only the first unit assignment is shared";
    EXPECT_EQ(p.remap.at(4), 300u) << "a written wall takes the later one's place";
    EXPECT_TRUE(p.skip.contains(4));
    EXPECT_FALSE(p.skip.contains(5)) << "relationships never merge by GlobalId";
    ASSERT_TRUE(p.guid_rewrites.contains(5));
    EXPECT_FALSE(p.guid_rewrites.contains(6));
    ASSERT_TRUE(p.guid_rewrites.contains(7)) << "the second holder of a GlobalId gets a new one";
    EXPECT_NE(p.guid_rewrites.at(7), gid("d"));
    // The same model with another unit: nothing shared, written GlobalIds re-minted.
    guid::GuidMinter m2;
    // A fresh minter keeps the GlobalIds given out for the first plan from influencing the second.
    ctx.minter = &m2;
    const auto apart = plan::build_plan(ix, false, false, ctx);
    // With the unit not shared, even the project and the first unit assignment are written again.
    // Wall #4 therefore remains a record of its own and needs a new GlobalId, because its old one
    // belongs to #300.
    EXPECT_TRUE(apart.skip.empty());
    EXPECT_TRUE(apart.guid_rewrites.contains(4));
}

// --- line edits ---

std::string decide(const std::string& line, const core::IdSet& dropped) {
    // Turns the decision into one string so the table can compare all three outcomes. The words
    // cannot be mistaken for an edited record, since that starts with "#".
    const auto d = line_edit::decide_line(line, dropped);
    if (d.kind == line_edit::LineDecision::Keep) return "keep";
    if (d.kind == line_edit::LineDecision::Drop) return "drop";
    return d.text;
}

TEST(MergedLineEdit, DecideLineTakesItemsAndTheirCommas) {
    struct Case {
        std::string line;
        core::IdSet dropped;
        std::string expected;
    };
    // The relating object #5 stands outside the list here. Dropping it removes the whole record,
    // while dropping #1, #2 or #3 only shortens the list until nothing is left in it.
    const std::string r = "#9=IFCRELAGGREGATES('g',$,$,$,#5,";
    // A removed item takes one comma along, but blanks and comments around it stay: "(#1, #2, #3)"
    // without #2 becomes "(#1,  #3)" with two blanks. A line is kept untouched when the dropped id
    // stands in an inner list or a string, or when an item is not a plain reference, such as "#1
    // x".
    for (const auto& c : std::vector<Case>{
             {r + "(#1,#2,#3));", {2}, r + "(#1,#3));"},
             {r + "(#1,#2,#3));", {1}, r + "(#2,#3));"},
             {r + "(#1,#2,#3));", {3}, r + "(#1,#2));"},
             {r + "(#1,#2,#3));", {1, 3}, r + "(#2));"},
             {r + "(#1,#2,#3));", {2, 3}, r + "(#1));"},
             {r + "(#1,#2,#3));", {1, 2, 3}, "drop"},
             {r + "(#1, #2, #3));", {2}, r + "(#1,  #3));"},
             {r + "(#1 /*c*/ ,#2));", {1}, r + "( /*c*/ #2));"},
             {r + "(#1,#2));", {5}, "drop"},
             {r + "(#1,(#2),IFCLABEL('#2')));", {2}, "keep"},
             {r + "(#1 x,#2));", {1}, "keep"},
             {"#9=IFCX('#2');", {2}, "keep"},
             {"not a record", {2}, "keep"},
         })
        EXPECT_EQ(decide(c.line, c.dropped), c.expected) << c.line;
}

TEST(MergedLineEdit, RewriteRefsRenumbersOutsideStrings) {
    const core::IdMap<std::uint32_t> none;
    // The record's own id is shifted like its references. An entry in the remap wins over the
    // shift, so below #3 becomes #7 and not #1003, while strings and comments stay as they are.
    EXPECT_EQ(line_edit::rewrite_refs("#5=IFCWALL('x',#3,$);", 1000, none),
              "#1005=IFCWALL('x',#1003,$);");
    const core::IdMap<std::uint32_t> remap{{3, 7}};
    EXPECT_EQ(line_edit::rewrite_refs("#5=IFCWALL('#3',#3,/*#3*/$);", 1000, remap),
              "#1005=IFCWALL('#3',#7,/*#3*/$);");
    // 4294967000 + 1000 does not fit in 32 bits and stops at 4294967295 instead of wrapping round
    // to a low id that another record may have. A reference too large to read is left as written.
    EXPECT_EQ(line_edit::rewrite_refs("#4294967000=IFCX(#99999999999);", 1000, none),
              "#4294967295=IFCX(#99999999999);");
    // The table form gives the same text, for ids below its bound and above it.
    const core::IdMap<std::uint32_t> mixed{{3, 7}, {5000, 4294967295u}, {0, 9}};
    const std::string line = "#5=IFCX(#3,#5000,#0,#4,'#3');";
    // With bound 0 the table holds no id, with 10 it holds #0, #3 and #4 but not #5000, and with
    // 100000 all of them.
    for (const std::uint32_t bound : {0u, 10u, 100000u})
        EXPECT_EQ(line_edit::rewrite_refs(line, 1000, line_edit::DenseRemap(mixed, bound)),
                  line_edit::rewrite_refs(line, 1000, mixed))
            << bound;
    // Fixes the text itself, because the loop above only shows that both forms agree. #4 has no
    // entry and is shifted to #1004.
    EXPECT_EQ(line_edit::rewrite_refs(line, 1000, mixed),
              "#1005=IFCX(#7,#4294967295,#9,#1004,'#3');");
}

TEST(MergedLineEdit, ClassifyAndAppend) {
    using line_edit::RefSlot;
    const std::string agg = "#1=IFCRELAGGREGATES('g',#2,$,$,#10,(#11,#12));";
    // The slot tells later steps what removing a reference means: an item can leave its list, a
    // direct reference cannot leave its attribute. The record's own #1 is not reported.
    EXPECT_EQ(*line_edit::classify_refs(agg),
              (std::vector<line_edit::ClassifiedRef>{{2, RefSlot::Direct},
                                                     {10, RefSlot::Direct},
                                                     {11, RefSlot::ListItem},
                                                     {12, RefSlot::ListItem}}));
    // The #4 in the inner list is reported as nested, and the '#4' inside the string is not
    // reported at all.
    EXPECT_EQ(*line_edit::classify_refs("#1=IFCX((IFCLABEL('#4'),(#4)));"),
              (std::vector<line_edit::ClassifiedRef>{{4, RefSlot::Nested}}));
    EXPECT_EQ(line_edit::arg_refs(agg), (std::vector<std::uint32_t>{2, 10, 11, 12}));
    const std::string one = "#1=IFCRELAGGREGATES('g',$,$,$,#10,(#11));";
    EXPECT_EQ(line_edit::append_to_list_attr(one, 5, {20, 21}),
              "#1=IFCRELAGGREGATES('g',$,$,$,#10,(#11,#20,#21));");
    // The first item of an empty list goes in without a leading comma.
    EXPECT_EQ(line_edit::append_to_list_attr("#1=IFCX('g',());", 1, {20, 21}),
              "#1=IFCX('g',(#20,#21));");
    // Attribute 4 is a single reference and attribute 3 is "$". Neither is a list, so the append
    // is refused and no list is made up. Adding no ids, by contrast, returns the line unchanged.
    EXPECT_FALSE(line_edit::append_to_list_attr(one, 4, {20}));
    EXPECT_FALSE(line_edit::append_to_list_attr(one, 3, {20}));
    EXPECT_EQ(line_edit::append_to_list_attr(one, 5, {}), one);
    // The largest 32-bit id is accepted and the next one refused, as is a blank after "#".
    EXPECT_EQ(line_edit::plain_ref("#4294967295"), 4294967295u);
    EXPECT_FALSE(line_edit::plain_ref("#4294967296"));
    EXPECT_FALSE(line_edit::plain_ref("# 1"));
}

// --- single-parent claims ---

TEST(SingleParents, RulesDependOnTheSchema) {
    // A relationship type that the schema does not have gets no rules, so IFCRELDECLARES is free
    // in IFC2X3.
    EXPECT_TRUE(single_parents::rules_of("IFCRELDECLARES", "IFC2X3").empty());
    EXPECT_TRUE(single_parents::rules_of("IFCRELADHERESTOELEMENT", "IFC4").empty());
    EXPECT_EQ(single_parents::rules_of("IFCRELADHERESTOELEMENT", "IFC4X3").size(), 1u);
    // A type relationship claims on both ends: an object has one type, and a type is served by one
    // relationship. The second rule is what makes folding possible.
    const auto t = single_parents::rules_of("IFCRELDEFINESBYTYPE", "IFC4");
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].label, "IsTypedBy");
    EXPECT_EQ(t[1].label, "Types");
    EXPECT_EQ(single_parents::rules_of("IFCRELNESTS", "IFC2X3")[0].label, "Decomposes");
    // Keywords are compared in upper case only, so a caller has to upper-case them first or the
    // rules are silently not applied.
    EXPECT_TRUE(single_parents::rules_of("IfcRelAggregates", "IFC4").empty());
}

// The last argument of claim says whether the line comes from a later model. With false it returns
// the line as it is, even though #11 has two parents here, and still records the claims against
// later models.
TEST(SingleParents, FirstModelIsOnlyRecorded) {
    auto c = single_parents::ParentClaims::for_schema("IFC4");
    const std::string a = "#1=IFCRELAGGREGATES('a',$,$,$,#10,(#11,#12));";
    const std::string b = "#2=IFCRELAGGREGATES('b',$,$,$,#10,(#11,#13));";
    EXPECT_EQ(c.claim("IFCRELAGGREGATES", a, false), a);
    EXPECT_EQ(c.claim("IFCRELAGGREGATES", b, false), b);
    // A later model's relationship loses the held children with their commas.
    EXPECT_EQ(c.claim("IFCRELAGGREGATES", "#3=IFCRELAGGREGATES('c',$,$,$,#20,(#11,#14));", true),
              "#3=IFCRELAGGREGATES('c',$,$,$,#20,(#14));");
    // Both children are held, #12 through the first line and #13 through the second, so nothing
    // remains to relate and no line is returned.
    EXPECT_FALSE(
        c.claim("IFCRELAGGREGATES", "#4=IFCRELAGGREGATES('d',$,$,$,#21,(#12,#13));", true));
    std::string out = "DATA;\n" + a + "\n";
    const std::string before = out;
    // Children were removed but no relationship was folded, so apply_folds has neither text to
    // change nor a loss to report.
    EXPECT_TRUE(c.apply_folds(out).empty());
    EXPECT_EQ(out, before);
}

TEST(SingleParents, SecondTypeRelationshipFoldsIntoTheFirst) {
    auto c = single_parents::ParentClaims::for_schema("IFC4");
    const std::string first = "#5=IFCRELDEFINESBYTYPE('a',$,$,$,(#1,#2),#9);";
    ASSERT_TRUE(c.claim("IFCRELDEFINESBYTYPE", first, false));
    // Type #9 is already served by #5, so #50 is not written. Its object #1 is in #5 already,
    // while #3 and #4 are noted and added later.
    EXPECT_FALSE(
        c.claim("IFCRELDEFINESBYTYPE", "#50=IFCRELDEFINESBYTYPE('b',$,$,$,(#1,#3,#4),#9);", true));
    // The two new objects are now held: another relationship naming them loses them.
    EXPECT_FALSE(
        c.claim("IFCRELDEFINESBYTYPE", "#51=IFCRELDEFINESBYTYPE('c',$,$,$,(#3,#4),#8);", true));
    // Folds are applied to the finished text, after the lines have been claimed, so #5 must be in
    // it by then. Only the objects still to be added are appended, which is why #1 does not appear
    // twice.
    std::string out = "DATA;\n#4=IFCWALL('w');\n" + first + "\n";
    EXPECT_TRUE(c.apply_folds(out).empty());
    EXPECT_EQ(out,
              "DATA;\n#4=IFCWALL('w');\n#5=IFCRELDEFINESBYTYPE('a',$,$,$,(#1,#2,#3,#4),#9);\n");

    // When the fold's target is not there, the objects are reported lost.
    auto d = single_parents::ParentClaims::for_schema("IFC4");
    ASSERT_TRUE(d.claim("IFCRELDEFINESBYTYPE", first, false));
    ASSERT_FALSE(
        d.claim("IFCRELDEFINESBYTYPE", "#50=IFCRELDEFINESBYTYPE('b',$,$,$,(#3,#4),#9);", true));
    // Record #5 is present, but its object list is "$" and cannot take items. Both noted objects
    // are reported, and the fold is not dropped in silence.
    std::string other = "DATA;\n#5=IFCRELDEFINESBYTYPE('a',$,$,$,$,#9);\n";
    EXPECT_EQ(d.apply_folds(other),
              std::vector<std::string>{"Could not add 2 object(s) to relationship #5, which a "
                                       "later model's duplicate relationship was merged into; "
                                       "those objects lost that relationship."});
}

TEST(SingleParents, UnfoldableRelationshipIsReported) {
    auto c = single_parents::ParentClaims::for_schema("IFC4");
    ASSERT_TRUE(
        c.claim("IFCRELCONNECTSPORTS", "#5=IFCRELCONNECTSPORTS('a',$,$,$,#1,#2,$);", false));
    // The same two ports again: the line is dropped, but no object loses a connection, so the
    // result below has no warning for #6.
    EXPECT_FALSE(
        c.claim("IFCRELCONNECTSPORTS", "#6=IFCRELCONNECTSPORTS('b',$,$,$,#1,#2,$);", true));
    // Port #1 is already connected and #3 would be left out, which is the one lost object in the
    // warning.
    EXPECT_FALSE(
        c.claim("IFCRELCONNECTSPORTS", "#7=IFCRELCONNECTSPORTS('c',$,$,$,#1,#3,$);", true));
    // The two property relationship types share the claim on property set #30, so the second is
    // refused although its keyword differs. It is not folded into #8, and both its objects, #2 and
    // #3, count as lost.
    auto p = single_parents::ParentClaims::for_schema("IFC2X3");
    ASSERT_TRUE(p.claim("IFCRELDEFINESBYPROPERTIES",
                        "#8=IFCRELDEFINESBYPROPERTIES('d',$,$,$,(#1),#30);", false));
    EXPECT_FALSE(p.claim("IFCRELOVERRIDESPROPERTIES",
                         "#9=IFCRELOVERRIDESPROPERTIES('e',$,$,$,(#2,#3),#30,());", true));
    // No relationship record is in this text, yet the warnings are returned, because these losses
    // were already settled in claim.
    std::string out = "DATA;\n";
    EXPECT_EQ(c.apply_folds(out),
              std::vector<std::string>{
                  "A later model's relationship (merged id #7) was not written: an earlier model "
                  "already wrote one for the same merged entity, and it could not take the 1 "
                  "other object(s) the later one named, so those objects lost that relationship."});
    const auto w = p.apply_folds(out);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_NE(w[0].find("(merged id #9)"), std::string::npos);
    EXPECT_NE(w[0].find("the 2 other"), std::string::npos);
}

} // namespace
} // namespace tessik::exporter::merged
