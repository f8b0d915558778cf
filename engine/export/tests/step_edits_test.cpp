// Attribute, property and copy-on-write edits resolved before the plain export writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "step.hpp"
#include "step_cow.hpp"
#include "step_index.hpp"

namespace {

using namespace tessik::exporter;
using step::CopyOnWriteMutation;
using step_cow::Copy;

// Property #10 is shared by the sets #20, #21 and #22; #30 lists two properties in one slot and
// is itself listed by #5.
const std::string FIXTURE =
    "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
    "#5=IFCCOMPLEXPROPERTY('Cx',$,'u',(#30));\n"
    "#10=IFCPROPERTYSINGLEVALUE('Width',$,IFCLENGTHMEASURE(1.),$);\n"
    "#11=IFCPROPERTYSINGLEVALUE('Height',$,IFCLENGTHMEASURE(2.),$);\n"
    "#20=IFCPROPERTYSET('0000000000000000000020',$,'A',$,(#10));\n"
    "#21=IFCPROPERTYSET('0000000000000000000021',$,'B',$,(#10));\n"
    "#22=IFCPROPERTYSET('0000000000000000000022',$,'C',$,(#10));\n"
    "#30=IFCPROPERTYSET('0000000000000000000030',$,'D',$,(#10,#11));\n"
    "#31=IFCPROPERTYSET('0000000000000000000031',$,'#10 in a string',$,('#10'));\n"
    "ENDSEC;\nEND-ISO-10303-21;\n";

// `index` must stay the first member: members are initialised in declaration order, and both
// `keep` and `next` read it. `keep` holds every record id of FIXTURE. The highest id there is 31,
// so `next` starts at 32.
struct Fixture {
    step_index::RecordIndex index = step_index::RecordIndex::build(FIXTURE);
    tessik::core::IdSet keep{index.order.begin(), index.order.end()};
    std::optional<std::uint32_t> next = index.max_id + 1;

    // `next` is handed on and moves as copies are made, so a test can read it afterwards to see
    // how many ids were taken.
    step_cow::Resolution resolve(const std::vector<CopyOnWriteMutation>& m,
                                 const step_cow::AttributeEditTable& edits = {}) {
        return step_cow::resolve(m, FIXTURE, index, keep, edits, next);
    }
};

// Slots count from zero: 2 is the value of an IFCPROPERTYSINGLEVALUE, and the fixed 4 is the
// property list of an IFCPROPERTYSET.
CopyOnWriteMutation width(std::uint32_t property, std::uint32_t owner, std::string value,
                          std::size_t property_attribute = 2) {
    return CopyOnWriteMutation{property, owner, property_attribute, 4, std::move(value)};
}

TEST(CopyOnWrite, TwoOwnersGetConsecutiveCopiesAndAThirdKeepsTheRecord) {
    Fixture f;
    auto r =
        f.resolve({width(10, 20, "IFCLENGTHMEASURE(5.)"), width(10, 21, "IFCLENGTHMEASURE(6.)")});
    EXPECT_EQ(r.skipped, 0u);
    ASSERT_EQ(r.copies.size(), 2u);
    // Ids are given out in the order of the mutations: owner #20 comes first and gets 32, owner
    // #21 gets 33.
    EXPECT_EQ(r.copies[0], (Copy{32, 10, {{2, "IFCLENGTHMEASURE(5.)"}}}));
    EXPECT_EQ(r.copies[1], (Copy{33, 10, {{2, "IFCLENGTHMEASURE(6.)"}}}));
    EXPECT_EQ(r.owner_edits.at(20).at(4), "(#32)");
    EXPECT_EQ(r.owner_edits.at(21).at(4), "(#33)");
    // No mutation names #22, so it must have no owner edit at all and go on listing the shared
    // #10.
    EXPECT_FALSE(r.owner_edits.contains(22));
    EXPECT_EQ(f.next, std::optional<std::uint32_t>(34));
}

TEST(CopyOnWrite, TwoChangesForOneOwnerSlotMakeOneCopy) {
    Fixture f;
    // Both mutations name property #10 under owner #20, slot 4, so their edits of slots 2 and 3
    // merge into one copy and use one id.
    auto r = f.resolve({width(10, 20, "IFCLENGTHMEASURE(5.)"), width(10, 20, "'mm'", 3)});
    ASSERT_EQ(r.copies.size(), 1u);
    EXPECT_EQ(r.copies[0].edits, (step_text::EditMap{{2, "IFCLENGTHMEASURE(5.)"}, {3, "'mm'"}}));
}

TEST(CopyOnWrite, TwoPropertiesOfOneSlotBothRedirect) {
    Fixture f;
    auto r =
        f.resolve({width(10, 30, "IFCLENGTHMEASURE(5.)"), width(11, 30, "IFCLENGTHMEASURE(7.)")});
    ASSERT_EQ(r.copies.size(), 2u);
    // The second redirect has to build on the text left by the first. Working from the source list
    // (#10,#11) each time would give (#10,#33) and lose #32.
    EXPECT_EQ(r.owner_edits.at(30).at(4), "(#32,#33)");
}

TEST(CopyOnWrite, StartsFromTheOwnersAttributeEdit) {
    Fixture f;
    // The attribute edit already replaced the source list (#10) with (#11,#10). The redirect works
    // on that newer text, so #11 and the order survive and just #10 becomes #32.
    auto r = f.resolve({width(10, 20, "IFCLENGTHMEASURE(5.)")}, {{20, {{4, "(#11,#10)"}}}});
    EXPECT_EQ(r.owner_edits.at(20).at(4), "(#11,#32)");
}

TEST(CopyOnWrite, SkipsWhatCannotBeRedirected) {
    struct Case {
        const char* why;
        CopyOnWriteMutation mutation;
    };
    const Case cases[] = {
        {"owner slot lists the property only in a string", width(10, 31, "IFCLENGTHMEASURE(5.)")},
        {"owner slot does not list it", width(11, 20, "IFCLENGTHMEASURE(5.)")},
        {"no such property", width(99, 20, "IFCLENGTHMEASURE(5.)")},
        {"no such owner", width(10, 98, "IFCLENGTHMEASURE(5.)")},
        {"property slot past the end", width(10, 20, "1", 9)},
        {"comment in the value", width(10, 20, "1 /* x */")},
        {"value breaks out of its slot", width(10, 20, "1);#9=IFCWALL(")},
        {"line feed in the value", width(10, 20, "'a\nb'")},
    };
    for (const Case& c : cases) {
        // A new fixture for each case starts `next` at 32 again, so the check below shows that a
        // skipped mutation uses up no id.
        Fixture f;
        auto r = f.resolve({c.mutation});
        EXPECT_EQ(r.skipped, 1u) << c.why;
        EXPECT_TRUE(r.copies.empty()) << c.why;
        EXPECT_EQ(f.next, std::optional<std::uint32_t>(32)) << c.why;
    }
}

TEST(CopyOnWrite, OwnerThatIsItselfCopiedIsSkipped) {
    Fixture f;
    // #30 is copied for #5, so #30 as an owner is not redirected to a copy of #10.
    auto r = f.resolve({CopyOnWriteMutation{30, 5, 2, 3, "'E'"}, width(10, 30, "1.")});
    EXPECT_EQ(r.skipped, 1u);
    ASSERT_EQ(r.copies.size(), 1u);
    EXPECT_EQ(r.copies[0], (Copy{32, 30, {{2, "'E'"}}}));
    EXPECT_EQ(r.owner_edits.at(5).at(3), "(#32)");
    // The skipped mutation leaves no edit behind for #30, so its source record still lists #10 and
    // #11.
    EXPECT_FALSE(r.owner_edits.contains(30));
}

TEST(CopyOnWrite, NoIdLeftMeansNoCopy) {
    Fixture f;
    // An empty `next` stands for an exhausted id range. The mutation is then counted as skipped
    // instead of getting an id that is already in use.
    f.next.reset();
    auto r = f.resolve({width(10, 20, "1.")});
    EXPECT_TRUE(r.copies.empty());
    EXPECT_EQ(r.skipped, 1u);
}

TEST(PropertyGroups, GroupsBySetNameExactlyAndKeepsRepeats) {
    const tessik::core::IdSet keep{1, 2};
    const std::vector<step::PropMutation> m = {
        {1, "Pset_A", "X", "1"},
        {1, "pset_a", "Y", "2"},
        {1, "Pset_A", "X", "3"},
        {2, "Pset_A", "Z", "4"},
        {3, "Pset_A", "Z", "5"},
        {1, "Pset_A", "Bad", "1 /* c */"},
        {1, "Pset_A", "Bad", "$);#9=IFCWALL("},
    };
    // Three of the seven are skipped: entity 3 is not in `keep`, and the two "Bad" values do not
    // stay within one slot.
    auto g = step::group_property_mutations(m, keep);
    EXPECT_EQ(g.skipped, 3u);
    ASSERT_EQ(g.groups.size(), 3u);
    // The group key is the entity with the exact set name, and groups keep the order of their
    // first member. Both X entries stay, in order, although a "pset_a" entry stood between them.
    EXPECT_EQ(g.groups[0], (step::PropertyGroup{1, "Pset_A", {{"X", "1"}, {"X", "3"}}}));
    EXPECT_EQ(g.groups[1], (step::PropertyGroup{1, "pset_a", {{"Y", "2"}}}));
    EXPECT_EQ(g.groups[2], (step::PropertyGroup{2, "Pset_A", {{"Z", "4"}}}));
    // With nothing kept, all seven mutations are skipped, and one with a bad value still counts
    // once.
    EXPECT_EQ(step::group_property_mutations(m, {}).skipped, m.size());
}

} // namespace
