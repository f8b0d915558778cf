// The source's property and quantity sets of touched entities, read as the panel shows them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "step_log/base.hpp"
#include "step_log/property_value.hpp"
#include "test_support.hpp"

#if !defined(__wasi__)
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using namespace tessik::exporter::step_log;
using property_value::parse_property_value;
using property_value::PropReading;

// A line that doesn't extract is reported as a failure but doesn't end the test: gtest's fatal
// ASSERT macros only work in functions returning void. The default PropReading handed back lets
// the caller's loop go on to its next record.
PropReading reading_of(const std::string& line) {
    auto e = extract::extract_entity(line);
    EXPECT_TRUE(e.has_value()) << line;
    return e ? parse_property_value(e->type_name, e->args) : PropReading{};
}

JsonValue d(double x) {
    return JsonValue{x};
}
// The text is wrapped in a std::string first because a bare const char* converts to bool by a
// standard conversion, which overload resolution prefers to building a string.
JsonValue s(const char* t) {
    return JsonValue{std::string(t)};
}
JsonValue b(bool v) {
    return JsonValue{v};
}

// Each record is parsed alone, with no Source behind it, so a reference can only read as its id:
// #9 is expected as "#9" here, while BaseSets turns such an id into a name further down.
TEST(StepLogPropertyValue, RecordsReadAsThePanelShowsThem) {
    struct Case {
        std::string line;
        JsonValue value;
        std::uint8_t value_type;
        std::optional<std::string> ifc_type;
    };
    // Left open after the description, so each case adds the value, the unit and the closing
    // bracket.
    const std::string single = "#1=IFCPROPERTYSINGLEVALUE('W',$,";
    // The en dash as its three UTF-8 bytes, so the expected text doesn't depend on the character
    // set the compiler assumes for this source.
    const std::string en = "\xE2\x80\x93";
    // A type name outweighs the way a number is written: IFCREAL(3.) expects 1 and
    // IFCCOUNTMEASURE(3.) expects 2, while a bare 3. expects 2 and a bare 2.5 expects 1. An
    // enumerated value keeps a type only if its members agree on it. Bounded values store upper,
    // lower, unit, set point, but read set point first: upper 10, lower 1, set point 5 gives "5 [1
    // – 10]" and takes the set point's type. With no set point the upper bound leads, and a lone
    // lower bound of 1. reads "1".
    const Case cases[] = {
        {single + "IFCLENGTHMEASURE(250.),$);", d(250), 1, "IFCLENGTHMEASURE"},
        {single + "IFCINTEGER(3),$);", d(3), 2, "IFCINTEGER"},
        {single + "IFCREAL(3.),$);", d(3), 1, "IFCREAL"},
        {single + "IFCCOUNTMEASURE(3.),$);", d(3), 2, "IFCCOUNTMEASURE"},
        {single + "IFCPOSITIVERATIOMEASURE(0.5),$);", d(0.5), 1, "IFCPOSITIVERATIOMEASURE"},
        {single + "IFCTIMESTAMP(12),$);", d(12), 2, "IFCTIMESTAMP"},
        {single + "3.,$);", d(3), 2, std::nullopt},
        {single + "2.5,$);", d(2.5), 1, std::nullopt},
        {single + "IFCBOOLEAN(.T.),$);", b(true), 3, "IFCBOOLEAN"},
        {single + "IFCLOGICAL(.U.),$);", JsonValue{}, 4, "IFCLOGICAL"},
        {single + "IFCLOGICAL(.T.),$);", b(true), 4, "IFCLOGICAL"},
        {single + ".F.,$);", b(false), 3, std::nullopt},
        {single + ".X.,$);", JsonValue{}, 4, std::nullopt},
        {single + ".NOTDEFINED.,$);", s(".NOTDEFINED."), 0, std::nullopt},
        {single + "IFCLABEL($),$);", s("null"), 0, "IFCLABEL"},
        {single + "ifclabel('x'),$);", s("x"), 0, "IFCLABEL"},
        {single + "$,$);", JsonValue{}, 0, std::nullopt},
        {"#1=IFCPROPERTYSINGLEVALUE('W',$);", JsonValue{}, 0, std::nullopt},
        {"#1=IFCPROPERTYENUMERATEDVALUE('E',$,(IFCLABEL('A'),IFCLABEL('B')),$);", s("A, B"), 0,
         "IFCLABEL"},
        {"#1=IFCPROPERTYENUMERATEDVALUE('E',$,(IFCLABEL('A'),IFCTEXT('B')),$);", s("A, B"), 0,
         std::nullopt},
        {"#1=IFCPROPERTYENUMERATEDVALUE('E',$,($),$);", JsonValue{}, 0, std::nullopt},
        {"#1=IFCPROPERTYLISTVALUE('L',$,(1,'x',.T.),$);", s("1, x, .T."), 0, std::nullopt},
        {"#1=IFCPROPERTYBOUNDEDVALUE('B',$,IFCLENGTHMEASURE(10.),IFCLENGTHMEASURE(1.),$,$);",
         s(("10 [1 " + en + " 10]").c_str()), 1, "IFCLENGTHMEASURE"},
        {"#1=IFCPROPERTYBOUNDEDVALUE('B',$,IFCLENGTHMEASURE(10.),IFCLENGTHMEASURE(1.),$,IFCREAL(5.)"
         ");",
         s(("5 [1 " + en + " 10]").c_str()), 1, "IFCREAL"},
        {"#1=IFCPROPERTYBOUNDEDVALUE('B',$,$,1.,$,$);", s("1"), 1, std::nullopt},
        {"#1=IFCPROPERTYBOUNDEDVALUE('B',$,$,$,$,$);", JsonValue{}, 0, std::nullopt},
        {"#1=IFCPROPERTYTABLEVALUE('T',$,(1,2,3,4),(5,6,7,8),$,$,$,$);", s("Table (4 rows)"), 0,
         std::nullopt},
        {"#1=IFCPROPERTYTABLEVALUE('T',$,(),(),$,$,$,$);", JsonValue{}, 0, std::nullopt},
        {"#1=IFCPROPERTYREFERENCEVALUE('R',$,$,#9);", s("#9"), 0, std::nullopt},
        {"#1=IFCPROPERTYREFERENCEVALUE('R',$,$,$);", JsonValue{}, 0, std::nullopt},
    };
    // Non-fatal checks let one run report every record that reads wrongly, and the record itself
    // is printed to tell the cases apart.
    for (const auto& c : cases) {
        const PropReading r = reading_of(c.line);
        EXPECT_EQ(r.value, c.value) << c.line;
        EXPECT_EQ(r.value_type, c.value_type) << c.line;
        EXPECT_EQ(r.ifc_type, c.ifc_type) << c.line;
    }
}

// A tiny file around one entity #100 whose sets the tests read.
std::string model(const std::string& records) {
    // The callers end each record with a semicolon and a newline, so ENDSEC starts on a line of
    // its own and the record before it is closed.
    return "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n" + records + "ENDSEC;\nEND-ISO-10303-21;\n";
}

// The first match in set order wins. The result points into the vector passed in, so that vector
// has to outlive it; with a temporary it would dangle at the end of the calling expression.
const Prop* find_prop(const std::vector<PSet>& sets, const std::string& set,
                      const std::string& name) {
    for (const auto& p : sets)
        if (p.name == set)
            for (const auto& prop : p.properties)
                if (prop.name == name) return &prop;
    // Covers both an absent set and a set without that property; the caller can't tell which.
    return nullptr;
}

// A reference shows its target's name only if there is one to show. The material gives "Concrete";
// the point has no name, the blank material has only spaces and #77 isn't in the file, so those
// three stay as ids.
TEST(StepLogBaseSets, ReferencesResolveToTheTargetsName) {
    const std::string file = model("#100=IFCWALL('w',$,'W',$,$,$,$,$,$);\n"
                                   "#9=IFCMATERIAL('Concrete',$,$);\n"
                                   "#8=IFCCARTESIANPOINT((0.,0.));\n"
                                   "#7=IFCMATERIAL('  ',$,$);\n"
                                   "#1=IFCPROPERTYREFERENCEVALUE('Mat',$,$,#9);\n"
                                   "#2=IFCPROPERTYREFERENCEVALUE('Pt',$,$,#8);\n"
                                   "#3=IFCPROPERTYREFERENCEVALUE('Blank',$,$,#7);\n"
                                   "#4=IFCPROPERTYREFERENCEVALUE('Gone',$,$,#77);\n"
                                   "#10=IFCPROPERTYSET('g',$,'Refs',$,(#1,#2,#3,#4));\n"
                                   "#11=IFCRELDEFINESBYPROPERTIES('r',$,$,$,(#100),#10);\n");
    const Source src = Source::index(file);
    BaseSets sets(src, {100});
    const auto psets = sets.psets(100);
    ASSERT_EQ(psets.size(), 1u);
    EXPECT_EQ(find_prop(psets, "Refs", "Mat")->value, s("Concrete"));
    EXPECT_EQ(find_prop(psets, "Refs", "Pt")->value, s("#8"));
    EXPECT_EQ(find_prop(psets, "Refs", "Blank")->value, s("#7"));
    EXPECT_EQ(find_prop(psets, "Refs", "Gone")->value, s("#77"));
}

// The foot becomes "ft" although #14 and #15 don't exist in this file, so its symbol can't depend
// on resolving them. The SI unit and the missing #99 both stay as ids. A bounded value's unit is
// its fifth argument, ahead of the set point. An enumerated value has no unit: its fourth argument
// refers to an enumeration, so #12 there must not be reported as one.
TEST(StepLogBaseSets, UnitsAreSymbolsOrIds) {
    const std::string file =
        model("#100=IFCWALL('w',$,'W',$,$,$,$,$,$);\n"
              "#12=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);\n"
              "#13=IFCCONVERSIONBASEDUNIT(#14,.LENGTHUNIT.,'FOOT',#15);\n"
              "#1=IFCPROPERTYSINGLEVALUE('None',$,IFCLENGTHMEASURE(250.),$);\n"
              "#2=IFCPROPERTYSINGLEVALUE('Si',$,IFCLENGTHMEASURE(250.),#12);\n"
              "#3=IFCPROPERTYSINGLEVALUE('Missing',$,IFCLENGTHMEASURE(250.),#99);\n"
              "#4=IFCPROPERTYSINGLEVALUE('Foot',$,IFCLENGTHMEASURE(250.),#13);\n"
              "#5=IFCPROPERTYBOUNDEDVALUE('Bounded',$,1.,0.,#12,$);\n"
              "#6=IFCPROPERTYENUMERATEDVALUE('Enum',$,(IFCLABEL('a')),#12);\n"
              "#10=IFCPROPERTYSET('g',$,'Units',$,(#1,#2,#3,#4,#5,#6));\n"
              "#11=IFCRELDEFINESBYPROPERTIES('r',$,$,$,(#100),#10);\n");
    const Source src = Source::index(file);
    BaseSets sets(src, {100});
    const auto psets = sets.psets(100);
    EXPECT_EQ(find_prop(psets, "Units", "None")->unit, std::nullopt);
    EXPECT_EQ(find_prop(psets, "Units", "Si")->unit, "#12");
    EXPECT_EQ(find_prop(psets, "Units", "Missing")->unit, "#99");
    EXPECT_EQ(find_prop(psets, "Units", "Foot")->unit, "ft");
    EXPECT_EQ(find_prop(psets, "Units", "Bounded")->unit, "#12");
    EXPECT_EQ(find_prop(psets, "Units", "Enum")->unit, std::nullopt);
}

TEST(StepLogBaseSets, OnlyTouchedEntitiesGetAssignedSets) {
    const std::string file = model(
        "#100=IFCWALL('w',$,'W',$,$,$,$,$,$);\n"
        "#101=IFCWALL('v',$,'V',$,$,$,$,$,$);\n"
        "#1=IFCPROPERTYSINGLEVALUE('A',$,IFCLABEL('x'),$);\n"
        "#2=IFCPROPERTYSINGLEVALUE($,$,IFCLABEL('x'),$);\n"
        "#3=IFCQUANTITYLENGTH('Len',$,$,2.5,$);\n"
        "#4=IFCQUANTITYCOUNT('Cnt',$,$,$,$);\n"
        "#5=IFCQUANTITYAREA('Huge',$,$,1E400,$);\n"
        "#6=IFCQUANTITYVOLUME('Vol',$,$,'7',$);\n"
        "#10=IFCPROPERTYSET('g1',$,'P',$,(#1));\n"
        "#20=IFCPROPERTYSET('g2',$,'Nameless',$,(#2));\n"
        "#21=IFCPROPERTYSET('g3',$,'Empty',$,());\n"
        "#22=IFCELEMENTQUANTITY('q',$,'Q',$,$,(#3,#4,#5,#6));\n"
        "#23=IFCELEMENTQUANTITY('q2',$,'Unreadable',$,$,(#5));\n"
        "#11=IFCRELDEFINESBYPROPERTIES('r',$,$,$,(#100,#101,#100),(#10,#22,#10,#20,#21,#23));\n"
        "#12=IFCRELDEFINESBYPROPERTIES('r2',$,$,$,(#100),#10);\n");
    const Source src = Source::index(file);
    BaseSets sets(src, {100});
    // #11 names both #100 and #10 twice and #12 assigns #10 again, yet each id is listed once, in
    // the order first met. The quantity sets #22 and #23 don't belong in this list. The nameless
    // and empty sets do: they are dropped only when psets builds its result.
    EXPECT_EQ(sets.pset_ids().at(100), (std::vector<std::uint32_t>{10, 20, 21}));
    // #101 is related to the same sets by #11, but it isn't among the touched ids given to the
    // constructor.
    EXPECT_FALSE(sets.pset_ids().contains(101));
    const auto psets = sets.psets(100);
    ASSERT_EQ(psets.size(), 1u); // the nameless and the empty set are left out
    EXPECT_EQ(psets[0].name, "P");
    EXPECT_EQ(psets[0].global_id, "g1");
    EXPECT_EQ(sets.psets(100), psets); // the cache answers the same
    EXPECT_TRUE(sets.psets(101).empty());
    const auto qsets = sets.qsets(100);
    // #23 disappears as a whole because its only quantity can't be read.
    ASSERT_EQ(qsets.size(), 1u);
    EXPECT_EQ(qsets[0].name, "Q");
    // A missing value ($) and a text value ('7') both count as 0.0 and keep their quantity. 1E400
    // is beyond the range of a double, about 1.8E308, and drops the quantity instead, so "Huge" is
    // absent here.
    EXPECT_EQ(qsets[0].quantities,
              (std::vector<Quantity>{
                  {"Len", 2.5, kLength}, {"Cnt", 0.0, kCount}, {"Vol", 0.0, kVolume}}));
    // With nothing touched, even #100 gets no assigned sets, though the relationships are still in
    // the file.
    BaseSets none(src, {});
    EXPECT_TRUE(none.psets(100).empty());
}

// Spaces (#11), bare references without a list (#12), numbers without a hash sign (#13) and a
// comment inside the list (#14) all still assign. Id 0 is never an entity, so #13 keeps only 100
// and #15 assigns nothing. The doubly nested list in #16 and the missing set argument in #17
// assign nothing either, which is why 50 appears in neither result.
TEST(StepLogBaseSets, RelationshipsOfEveryShapeAssignTheirSets) {
    // Plain lists are read quickly, other shapes parsed; both must give the same ids.
    const std::string file =
        model("#1=IFCPROPERTYSINGLEVALUE('A',$,IFCLABEL('x'),$);\n"
              "#10=IFCPROPERTYSET('g1',$,'Spaced',$,(#1));\n"
              "#20=IFCPROPERTYSET('g2',$,'Single',$,(#1));\n"
              "#30=IFCPROPERTYSET('g3',$,'Bare',$,(#1));\n"
              "#40=IFCPROPERTYSET('g4',$,'Commented',$,(#1));\n"
              "#50=IFCPROPERTYSET('g5',$,'Zero',$,(#1));\n"
              "#11=IFCRELDEFINESBYPROPERTIES('r',$,$,$,( #100 , #101 ),( #10 ));\n"
              "#12=IFCRELDEFINESBYPROPERTIES('r',$,$,$,#101,#20);\n"
              "#13=IFCRELDEFINESBYPROPERTIES('r',$,$,$,(100,#0),(30));\n"
              "#14=IFCRELDEFINESBYPROPERTIES('r',$,$,$,(#100 /* c */),#40);\n"
              "#15=IFCRELDEFINESBYPROPERTIES('r',$,$,$,(#0),#50);\n"
              "#16=IFCRELDEFINESBYPROPERTIES('r',$,$,$,((#100)),#50);\n"
              "#17=IFCRELDEFINESBYPROPERTIES('r',$,$,$,(#100));\n"
              "#100=IFCWALL('w',$,'W',$,$,$,$,$,$);\n"
              "#101=IFCWALL('v',$,'V',$,$,$,$,$,$);\n");
    const Source src = Source::index(file);
    BaseSets sets(src, {100, 101});
    EXPECT_EQ(sets.pset_ids().at(100), (std::vector<std::uint32_t>{10, 30, 40}));
    EXPECT_EQ(sets.pset_ids().at(101), (std::vector<std::uint32_t>{10, 20}));
}

// The type object names #10 twice and #20 once in its own sixth argument, then receives #10, #30,
// #31 and #32 through #11. #30 repeats the name and global id of #10, and #32 those of #31, so
// three sets are left, its own ones first.
TEST(StepLogBaseSets, ATypeObjectListsItsOwnAndAssignedSetsOnce) {
    const std::string file =
        model("#100=IFCWALLTYPE('t',$,'T',$,$,(#10,#10,#20),$,$,$,.STANDARD.);\n"
              "#1=IFCPROPERTYSINGLEVALUE('A',$,IFCLABEL('x'),$);\n"
              "#10=IFCPROPERTYSET('g1',$,'Own',$,(#1));\n"
              "#20=IFCPROPERTYSET('g2',$,'Second',$,(#1));\n"
              "#30=IFCPROPERTYSET('g1',$,'Own',$,(#1));\n"
              "#31=IFCPROPERTYSET('g4',$,'Assigned',$,(#1));\n"
              "#32=IFCPROPERTYSET('g4',$,'Assigned',$,(#1));\n"
              "#11=IFCRELDEFINESBYPROPERTIES('r',$,$,$,(#100,#101),(#10,#30,#31,#32));\n"
              "#101=IFCWALL('w',$,'W',$,$,$,$,$,$);\n");
    const Source src = Source::index(file);
    BaseSets sets(src, {100, 101});
    const auto type_sets = sets.psets(100);
    std::vector<std::string> names;
    // Name and global id are joined so that a single comparison checks both, along with the order.
    for (const auto& p : type_sets) names.push_back(p.name + "/" + p.global_id);
    EXPECT_EQ(names, (std::vector<std::string>{"Own/g1", "Second/g2", "Assigned/g4"}));
    // An ordinary entity keeps repeated sets.
    EXPECT_EQ(sets.psets(101).size(), 4u);
    // Untouched, a type object still has its own sets.
    BaseSets untouched(src, {101});
    // The two are "Own" and "Second"; the assigned sets are gone because only #101 is touched
    // here.
    EXPECT_EQ(untouched.psets(100).size(), 2u);
}

TEST(StepLogBaseSets, ComplexPropertiesRenderWithinTheirBudget) {
    // Nine complex properties nested one inside the next.
    std::string chain;
    // Builds #200 to #208, each holding the next one; the last, at i = 8, holds the plain property
    // #1.
    for (int i = 0; i < 9; ++i)
        chain += "#" + std::to_string(200 + i) + "=IFCCOMPLEXPROPERTY('C" + std::to_string(i) +
                 "',$,'U" + std::to_string(i) + "',(" +
                 (i < 8 ? "#" + std::to_string(201 + i) : std::string("#1")) + "));\n";
    // A complex property with 2,000 members.
    std::string wide = "#300=IFCCOMPLEXPROPERTY('Wide',$,'W',(";
    std::string members;
    for (int i = 0; i < 2000; ++i) {
        // The members get ids 1000 to 2999, clear of the other records in this file. Only the
        // first goes without a leading comma.
        wide += (i ? ",#" : "#") + std::to_string(1000 + i);
        members += "#" + std::to_string(1000 + i) + "=IFCPROPERTYSINGLEVALUE('m" +
                   std::to_string(i) + "',$,IFCINTEGER(" + std::to_string(i) + "),$);\n";
    }
    wide += "));\n";
    const std::string file = model("#100=IFCWALL('w',$,'W',$,$,$,$,$,$);\n"
                                   "#1=IFCPROPERTYSINGLEVALUE('A',$,IFCLABEL('x'),$);\n"
                                   "#2=IFCPROPERTYSINGLEVALUE('B',$,IFCREAL(2.5),$);\n"
                                   "#400=IFCCOMPLEXPROPERTY('Pair',$,'P',(#1,#2));\n" +
                                   chain + wide + members +
                                   "#10=IFCPROPERTYSET('g',$,'Complex',$,(#400,#200,#300,#400));\n"
                                   "#11=IFCRELDEFINESBYPROPERTIES('r',$,$,$,(#100),#10);\n");
    const Source src = Source::index(file);
    BaseSets sets(src, {100});
    const auto psets = sets.psets(100);
    ASSERT_EQ(psets.size(), 1u);
    const auto& props = psets[0].properties;
    // The set lists #400 twice, and both entries stay, so the indexes below follow the list: pair,
    // chain, wide, pair.
    ASSERT_EQ(props.size(), 4u);
    EXPECT_EQ(props[0].value, s("A: x, B: 2.5"));
    EXPECT_EQ(props[3].value, s("A: x, B: 2.5")); // named twice, rendered once
    std::string nested = "U8 (truncated: nesting deeper than 8 levels)";
    // Built from the inside out, giving "C1: C2: " and so on to "C8: U8 (truncated...)". C0 is
    // missing because it is the property's own name, not part of its value. At the depth limit the
    // innermost one shows its usage text, U8, in place of its member, so "A: x" never appears.
    for (int i = 7; i >= 0; --i) nested = "C" + std::to_string(i + 1) + ": " + nested;
    EXPECT_EQ(props[1].value, s(nested.c_str()));
    const std::string* wide_text = props[2].value.as_string();
    // as_string gives a pointer, and the checks below go through it, so the test has to stop here
    // if the value isn't text.
    ASSERT_NE(wide_text, nullptr);
    EXPECT_TRUE(wide_text->starts_with("m0: 0, m1: 1, "));
    // Members m0 to m1023 are rendered, 1,024 in all, and the note follows the last one. On
    // failure only the final 80 characters are printed, since the whole text runs to over a
    // thousand entries.
    EXPECT_TRUE(
        wide_text->ends_with("m1023: 1023 (truncated: nested properties over the walk budget)"))
        << wide_text->substr(wide_text->size() - 80);
    // The colon is part of the search so that it matches a member's label and not digits inside
    // some value.
    EXPECT_EQ(wide_text->find("m1024:"), std::string::npos);
    for (const auto& p : props) EXPECT_EQ(p.value_type, 0);
}

TEST(StepLogBaseSets, RealFileSetsReadThroughTheirRelationships) {
    TESSIK_REQUIRE_SHARED_IFC();
    const auto path = tessik::test::shared_ifc_dir() / "real-models" / "Sample_entities.ifc";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path;
    const std::string file = tessik::test::read_file(path);
    const Source src = Source::index(file);
    BaseSets sets(src, {15, 16});
    for (std::uint32_t storey : {15u, 16u}) {
        const auto psets = sets.psets(storey);
        // Searched by name, so the test doesn't depend on where the set comes among the storey's
        // sets.
        const auto it = std::find_if(psets.begin(), psets.end(),
                                     [](const PSet& p) { return p.name == "Grafiken(Type)"; });
        // Has to be fatal: the lines below dereference the iterator.
        ASSERT_NE(it, psets.end()) << storey;
        EXPECT_EQ(it->global_id, "1ZcVGPF8D6jwNFYk92S8s9");
        ASSERT_EQ(it->properties.size(), 6u);
        EXPECT_EQ(it->properties[1].name, "Symbol bei Ende 1 Standard");
        EXPECT_EQ(it->properties[1].value, b(false));
        EXPECT_EQ(it->properties[1].value_type, 3);
        EXPECT_EQ(it->properties[3].value, d(12615935));
        EXPECT_EQ(it->properties[3].value_type, 2);
    }
    // Kept in a variable because height and above point into it until the end of the test.
    const auto p15 = sets.psets(15);
    const Prop* height = nullptr;
    {
        // The name is spelled as UTF-8 bytes. A hex escape takes in every hex digit after it,
        // which works here because the letters that follow, h and r, aren't hex digits. The loops
        // don't stop at a match, so the last one counts.
        for (const auto& p : p15)
            for (const auto& prop : p.properties)
                if (prop.name == "H\xC3\xB6he f\xC3\xBCr Berechnung") height = &prop;
    }
    ASSERT_NE(height, nullptr);
    EXPECT_EQ(height->value, d(1000));
    EXPECT_EQ(height->value_type, 1);
    EXPECT_EQ(height->ifc_type, "IFCLENGTHMEASURE");
    const Prop* above = nullptr;
    for (const auto& p : p15)
        for (const auto& prop : p.properties)
            if (prop.name == "AboveGround") above = &prop;
    ASSERT_NE(above, nullptr);
    // Null together with 4 is the same reading that IFCLOGICAL(.U.) gives in the table of single
    // records.
    EXPECT_TRUE(above->value.is_null());
    EXPECT_EQ(above->value_type, 4);
}

// --- against web-ifc, a reader no one here wrote ---------------------------------------------

struct Ran {
    // Stays -1 unless the program exits by itself, so a run ended by a signal can't pass for
    // success.
    int status = -1;
    std::string out;
};

// Runs a program with these arguments, no shell in between, and collects its output.
std::optional<Ran> run_program(const std::vector<std::string>& argv) {
#if defined(__wasi__)
    (void)argv;
    // There are no child processes on this platform; the caller treats the empty result as a
    // reason to skip.
    return std::nullopt;
#else
    int fds[2];
    if (pipe(fds) != 0) return std::nullopt;
    const pid_t pid = fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        // The child's standard output now goes into the pipe, while its standard error stays that
        // of the test run. Both original descriptors can then be closed, because descriptor 1 is a
        // copy of its own.
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        // execvp wants an array of char* that ends in a null pointer. The entries point into
        // argv's strings, which the child has as its own copy after the fork, and execvp doesn't
        // change them.
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only if execvp failed, for instance when the program isn't on the PATH. _exit
        // skips the exit handlers and the flushing of output buffers copied from the parent, which
        // could otherwise print twice. The caller reads 127 as "not installed".
        _exit(127);
    }
    // The parent must give up its write end before reading: while any copy of it is open, read
    // never reports the end of the output and the loop below would hang.
    close(fds[1]);
    Ran r;
    char buf[65536];
    ssize_t n = 0;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    // Waiting comes after the pipe is drained. The other way round, a child with more output than
    // the pipe can hold would block on its write while the parent waited for it to exit.
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
#endif
}

TEST(StepLogBaseSetsOracle, PropertyValuesAreThoseWebIfcReads) {
    TESSIK_REQUIRE_SHARED_IFC();
    const auto script = tessik::test::source_dir() / "web" / "oracles" / "ifc_check.mjs";
    if (!std::filesystem::exists(script)) GTEST_SKIP() << "no web-ifc check script";
    struct Case {
        const char* file;
        std::vector<std::uint32_t> entities;
    };
    const Case cases[] = {
        {"Sample_entities.ifc", {15, 16}},
        {"ISSUE_021_Mini Project.ifc", {722}},
    };
    // Counts across both files, so that a run in which neither file was found ends as skipped
    // rather than passed.
    std::size_t compared = 0;
    for (const auto& c : cases) {
        const auto path = tessik::test::shared_ifc_dir() / "real-models" / c.file;
        if (!std::filesystem::exists(path)) continue;
        SCOPED_TRACE(c.file);
        const std::string file = tessik::test::read_file(path);
        const Source src = Source::index(file);
        BaseSets sets(src, {c.entities.begin(), c.entities.end()});
        // The script receives the model's path and then one --prop pair for each property
        // collected below, so it is asked for exactly the keys that are compared.
        std::vector<std::string> argv = {"node", script.string(), path.string()};
        std::map<std::string, JsonValue> ours;
        for (std::uint32_t e : c.entities) {
            for (const auto& p : sets.psets(e)) {
                for (const auto& prop : p.properties) {
                    // The check script keys properties as ID:SET:NAME.
                    if (p.name.find(':') != std::string::npos ||
                        prop.name.find(':') != std::string::npos)
                        continue;
                    const std::string key = std::to_string(e) + ":" + p.name + ":" + prop.name;
                    // The first value met for a key is the one compared, and the key is passed to
                    // the script once.
                    if (ours.contains(key)) continue; // the script keeps one value per key
                    ours.emplace(key, prop.value);
                    argv.push_back("--prop");
                    argv.push_back(key);
                }
            }
        }
        // Without this, a file whose sets all came back empty would pass with nothing compared.
        ASSERT_FALSE(ours.empty());
        const auto ran = run_program(argv);
        // Covers three outcomes: no process could be started, the script ended with 77, or node
        // wasn't found (127). The skip leaves the whole test, so the second file isn't tried. Any
        // other nonzero status is a failure, reported with the script's output.
        if (!ran || ran->status == 77 || ran->status == 127)
            GTEST_SKIP() << "web-ifc is not installed";
        ASSERT_EQ(ran->status, 0) << ran->out;
        const auto parsed = parse_json(ran->out);
        ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
        const JsonValue* theirs = parsed->find("properties");
        ASSERT_NE(theirs, nullptr);
        for (const auto& [key, value] : ours) {
            const JsonValue* t = theirs->find(key);
            // A property we read but web-ifc doesn't report is a failure, not something to pass
            // over.
            ASSERT_NE(t, nullptr) << key;
            // If either side is a number, the two are compared as optional numbers, so a number
            // against a non-number fails as well. Only when neither is one are the JSON values
            // compared directly.
            const auto our_number = json_number(value);
            const auto their_number = json_number(*t);
            if (our_number || their_number)
                EXPECT_EQ(our_number, their_number) << key;
            else
                EXPECT_EQ(value, *t) << key << ": ours " << json_to_js_string(value) << ", web-ifc "
                                     << json_to_js_string(*t);
            ++compared;
        }
    }
    if (compared == 0) GTEST_SKIP() << "sample models not present";
}

} // namespace
