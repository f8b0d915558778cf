// A record retyped keeps its attributes by name, fills the new ones, and settles its
// PredefinedType; the ledger counts an entity once, and only when its edit was written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "step_log/ledger.hpp"
#include "step_log/retype.hpp"

namespace {

using namespace tessik::exporter::step_log;
using namespace tessik::exporter::step_log::retype;
using tessik::exporter::step_log::ledger::Delivery;
using tessik::exporter::step_log::ledger::Kind;
using tessik::exporter::step_log::ledger::Ledger;
using tessik::exporter::step_log::ledger::Nominees;

// Copies the names into owned strings, so that a list can be compared with plain literals and
// printed on failure.
std::vector<std::string> texts(attrs::NameList list) {
    return {list.begin(), list.end()};
}

// Each row sends one record through retype_line. Arguments move by attribute name and not by
// position, so attributes the two types share keep their text, and those without a source become
// $.
TEST(StepLogRetype, RecordsAreLaidOutForTheirNewType) {
    // The ninth argument is the PredefinedType. STANDARD is not a value of IFCSLAB but NOTDEFINED
    // is one of IFCBUILDINGELEMENTPROXY, so the first is cleared by a retype and the second
    // carried over.
    const char* const wall = "#7=IFCWALL('g',#2,'n',$,$,#5,#6,'t',.STANDARD.);";
    const char* const bare = "#7=IFCWALL('g',#2,'n',$,$,#5,#6,'t',.NOTDEFINED.);";
    struct Case {
        const char* line;
        const char* old_type;
        const char* new_type;
        // The value asked for along with the retype. With nullopt, the one already in the record
        // is carried over if the new type allows it.
        std::optional<std::string_view> predefined;
        const char* family;
        const char* want;
    };
    // A requested value is stripped of blanks and dots and upper-cased, so " .floor. " gives
    // .FLOOR. as "floor" does. "Balcony" is no slab value: the record gets .USERDEFINED. and the
    // word goes into the fifth slot with its case kept and any quote doubled. If either type is
    // not in the tables, only the keyword changes and the arguments stay. The short wall ('g',#2)
    // is padded with seven $ to reach nine. A record with an unclosed string comes back untouched,
    // keyword included.
    const Case cases[] = {
        {wall, "IFCWALL", "IfcSlab", std::nullopt, "IFC4",
         "#7=IFCSLAB('g',#2,'n',$,$,#5,#6,'t',$);"},
        {wall, "IFCWALL", "IfcSlab", "floor", "IFC4",
         "#7=IFCSLAB('g',#2,'n',$,$,#5,#6,'t',.FLOOR.);"},
        {wall, "IFCWALL", "IfcSlab", " .floor. ", "IFC4",
         "#7=IFCSLAB('g',#2,'n',$,$,#5,#6,'t',.FLOOR.);"},
        {wall, "IFCWALL", "IfcSlab", "Balcony", "IFC4",
         "#7=IFCSLAB('g',#2,'n',$,'Balcony',#5,#6,'t',.USERDEFINED.);"},
        {wall, "IFCWALL", "IfcSlab", "it's", "IFC4",
         "#7=IFCSLAB('g',#2,'n',$,'it''s',#5,#6,'t',.USERDEFINED.);"},
        // An empty predefined type is the same as none.
        {wall, "IFCWALL", "IfcSlab", "", "IFC4", "#7=IFCSLAB('g',#2,'n',$,$,#5,#6,'t',$);"},
        {wall, "IFCWALL", "IfcWall", std::nullopt, "IFC4", wall},
        {bare, "IFCWALL", "IfcBuildingElementProxy", std::nullopt, "IFC4",
         "#7=IFCBUILDINGELEMENTPROXY('g',#2,'n',$,$,#5,#6,'t',.NOTDEFINED.);"},
        {"#7=IFCWALL('g',#2,'n',$,$,#5,#6,'t');", "IFCWALL", "IfcSlab", std::nullopt, "IFC2X3",
         "#7=IFCSLAB('g',#2,'n',$,$,#5,#6,'t',$);"},
        {wall, "IFCWALL", "IfcNoSuchThing", std::nullopt, "IFC4",
         "#7=IFCNOSUCHTHING('g',#2,'n',$,$,#5,#6,'t',.STANDARD.);"},
        {wall, "", "IfcSlab", std::nullopt, "IFC4",
         "#7=IFCSLAB('g',#2,'n',$,$,#5,#6,'t',.STANDARD.);"},
        // IFC2X3 has no IfcActuator: the IFC4 row answers.
        {"#7=IFCWALL('g',#2,'n',$,$,#5,#6,'t');", "IFCWALL", "IfcActuator", std::nullopt, "IFC2X3",
         "#7=IFCACTUATOR('g',#2,'n',$,$,#5,#6,'t',$);"},
        // IFC5 reads IFC4X3, which knows the scaled map conversion.
        {"#7=IFCMAPCONVERSION(#1,#2,0.,0.,0.,$,$,$);", "IFCMAPCONVERSION", "IfcMapConversionScaled",
         std::nullopt, "IFC5", "#7=IFCMAPCONVERSIONSCALED(#1,#2,0.,0.,0.,$,$,$,$,$,$);"},
        {"#7= IfcWall ( 'g' ,#2 ) /* c */ ;", "IFCWALL", "IfcWall", std::nullopt, "IFC4",
         "#7= IFCWALL ( 'g' ,#2 ,$,$,$,$,$,$,$) /* c */ ;"},
        // A type object without ObjectType keeps the user's word in ElementType.
        {"#8=IFCCOLUMNTYPE('g',#2,'n',$,$,$,$,$,$,.COLUMN.);", "IFCCOLUMNTYPE", "ifcwalltype",
         "custom", "IFC4", "#8=IFCWALLTYPE('g',#2,'n',$,$,$,$,$,'custom',.USERDEFINED.);"},
        {"#7=IFCWALL('g,#2);", "IFCWALL", "IfcSlab", std::nullopt, "IFC4", "#7=IFCWALL('g,#2);"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(retype_line(c.line, c.old_type, c.new_type, c.predefined, c.family), c.want)
            << c.line << " -> " << c.new_type << " (" << c.family << ")";
}

TEST(StepLogRetype, TokensReportWhetherTheyWereLaidOut) {
    const std::vector<std::string> args{" 'g' ", "#2", "'n'"};
    // Without a table row for the new type there is no layout to follow, so the arguments come
    // back unchanged, blanks included, and laid_out says so.
    const auto same = retype_tokens(args, "IFCWALL", "IFCNOSUCH", std::nullopt, "IFC4");
    EXPECT_FALSE(same.laid_out);
    EXPECT_EQ(same.args, args);
    // Type names are matched without regard to case here. Three arguments are given and IFCWALL
    // has nine names, so six $ are added.
    const auto laid = retype_tokens(args, "ifcwall", "IfcWall", std::nullopt, "IFC4");
    EXPECT_TRUE(laid.laid_out);
    EXPECT_EQ(laid.args,
              (std::vector<std::string>{" 'g' ", "#2", "'n'", "$", "$", "$", "$", "$", "$"}));
    // Extra arguments past the old type's names are dropped.
    std::vector<std::string> long_args(12, "1");
    // Twelve arguments go in, and the nine that have a name come out.
    EXPECT_EQ(retype_tokens(long_args, "IFCWALL", "IFCWALL", std::nullopt, "IFC4").args.size(), 9u);
    // A carried PredefinedType the new type does not list is cleared; "$" and text stay.
    const auto with = [](const char* last) {
        // Puts the value under test in the ninth slot, the PredefinedType of an IFC4 wall. That is
        // also the last slot of a slab, so back() reads what became of it.
        const std::vector<std::string> a{"'g'", "#2", "'n'", "$", "$", "#5", "#6", "'t'", last};
        return retype_tokens(a, "IFCWALL", "IFCSLAB", std::nullopt, "IFC4").args.back();
    };
    EXPECT_EQ(with(".ROOF."), ".ROOF.");
    EXPECT_EQ(with(" .SHEAR. "), "$");
    // A carried value must match the listed spelling exactly, unlike a requested one, which is
    // upper-cased first.
    EXPECT_EQ(with(".roof."), "$");
    EXPECT_EQ(with("$"), "$");
    EXPECT_EQ(with("'x'"), "'x'");
}

// in_schema answers for exactly the schema and the upper-case type name it is given. lookup
// ignores case and also tries another schema when the first has no row.
TEST(StepLogRetype, TableRowsFollowTheSchemas) {
    const auto wall2 = in_schema("IFC2X3", "IFCWALL");
    ASSERT_TRUE(wall2.has_value());
    EXPECT_EQ(texts(wall2->names),
              (std::vector<std::string>{"GlobalId", "OwnerHistory", "Name", "Description",
                                        "ObjectType", "ObjectPlacement", "Representation", "Tag"}));
    // A list without entries is stored as one empty string, so an IFC2X3 wall without predefined
    // types shows up as {""} and not as an empty list. Code that counts entries has to allow for
    // this.
    EXPECT_EQ(texts(wall2->predefined), std::vector<std::string>{""});
    const auto wall4 = in_schema("IFC4", "IFCWALL");
    ASSERT_TRUE(wall4.has_value());
    EXPECT_EQ(wall4->names.size(), 9u);
    EXPECT_EQ(wall4->names.back(), "PredefinedType");
    EXPECT_EQ(texts(wall4->predefined),
              (std::vector<std::string>{"MOVABLE", "PARAPET", "PARTITIONING", "PLUMBINGWALL",
                                        "SHEAR", "SOLIDWALL", "STANDARD", "POLYGONAL",
                                        "ELEMENTEDWALL", "USERDEFINED", "NOTDEFINED"}));
    const std::vector<std::string> slab{"FLOOR",    "ROOF",        "LANDING",
                                        "BASESLAB", "USERDEFINED", "NOTDEFINED"};
    for (const char* family : {"IFC2X3", "IFC4"}) {
        const auto s = in_schema(family, "IFCSLAB");
        ASSERT_TRUE(s.has_value()) << family;
        EXPECT_EQ(texts(s->predefined), slab) << family;
        // The slab has the same nine attributes in both schemas, whereas the wall gains its
        // PredefinedType only in IFC4. Hence a retype from IFCWALL to IFCSLAB in IFC2X3 adds one $
        // at the end.
        EXPECT_EQ(texts(s->names), texts(wall4->names)) << family;
    }
    const auto column = in_schema("IFC2X3", "IFCCOLUMNTYPE");
    ASSERT_TRUE(column.has_value());
    EXPECT_EQ(
        texts(column->names),
        (std::vector<std::string>{"GlobalId", "OwnerHistory", "Name", "Description",
                                  "ApplicableOccurrence", "HasPropertySets", "RepresentationMaps",
                                  "Tag", "ElementType", "PredefinedType"}));
    EXPECT_EQ(texts(column->predefined),
              (std::vector<std::string>{"COLUMN", "USERDEFINED", "NOTDEFINED"}));
    // The same slot has a different name in the two schemas, so a stair's layout must be taken
    // from the record's own schema.
    EXPECT_EQ(in_schema("IFC2X3", "IFCSTAIR")->names.back(), "ShapeType");
    EXPECT_EQ(in_schema("IFC4", "IFCSTAIR")->names.back(), "PredefinedType");
    EXPECT_TRUE(in_schema("IFC4X3", "IFCMAPCONVERSIONSCALED").has_value());
    EXPECT_FALSE(in_schema("IFC4", "IFCMAPCONVERSIONSCALED").has_value());
    EXPECT_FALSE(in_schema("IFC2X3", "IFCACTUATOR").has_value());
    EXPECT_TRUE(in_schema("IFC4", "IFCACTUATOR").has_value());
    EXPECT_TRUE(in_schema("IFC4X3", "IFCACTUATOR").has_value());
    // Defined types are rows without attributes; enumerations and selects are not rows.
    const auto label = in_schema("IFC4", "IFCLABEL");
    ASSERT_TRUE(label.has_value());
    EXPECT_EQ(texts(label->names), std::vector<std::string>{""});
    EXPECT_FALSE(in_schema("IFC4", "IFCWALLTYPEENUM").has_value());
    EXPECT_FALSE(in_schema("IFC4", "IFCVALUE").has_value());
    // Mixed case finds nothing here, and neither does a family without rows of its own. The lookup
    // calls below succeed on the same kind of input.
    EXPECT_FALSE(in_schema("IFC4", "IfcWall").has_value());
    EXPECT_FALSE(in_schema("IFC5", "IFCWALL").has_value());
    EXPECT_TRUE(lookup("IFC5", "ifcMapConversionScaled").has_value());
    EXPECT_TRUE(lookup("IFC2X3", "IfcActuator").has_value());
    // Trying other schemas does not help when no schema has the type.
    EXPECT_FALSE(lookup("IFC4", "IfcNoSuchThing").has_value());

    const auto table = retype_table();
    std::size_t per_family[3] = {};
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (i) {
            const auto& a = table[i - 1];
            const auto& b = table[i];
            // The order must be strictly rising by family and then by type name, which also rules
            // out two rows for the same pair.
            EXPECT_TRUE(a.family < b.family || (a.family == b.family && a.type_name < b.type_name))
                << b.family << " " << b.type_name;
        }
        // Slot 2 takes whatever is neither IFC2X3 nor IFC4, so a row with an unexpected family
        // would show up in the last count.
        per_family[table[i].family == "IFC2X3" ? 0 : table[i].family == "IFC4" ? 1 : 2] += 1;
        // Compares addresses and not text: the search must lead to the very list in the name pool
        // that this row points to, not to another with equal contents.
        EXPECT_EQ(in_schema(table[i].family, table[i].type_name)->names.data(),
                  attrs::pool_list(table[i].names).data());
    }
    // Fixed row counts, so a table that loses or gains rows fails here. They have to be updated
    // whenever the table is meant to change.
    EXPECT_EQ(per_family[0], 770u);
    EXPECT_EQ(per_family[1], 906u);
    EXPECT_EQ(per_family[2], 1008u);
}

// For set edits, an entity counts once it has been nominated and then emitted or withheld under
// the same kind. The order of the two calls does not matter.
TEST(StepLogLedger, AnEntityCountsOnceWhenAnEditReachedTheOutput) {
    Ledger ledger;
    EXPECT_EQ(ledger.modified_count(), 0u);
    // A set edit announced but never written or settled does not count.
    ledger.nominate(Kind::PropertySets, 10);
    ledger.nominate(Kind::QuantitySets, 11);
    EXPECT_EQ(ledger.modified_count(), 0u);
    // Emitted under another kind than it was nominated: still not counted.
    ledger.record_emitted(Kind::QuantitySets, 10);
    EXPECT_EQ(ledger.modified_count(), 0u);
    // Withholding settles a nomination just as writing does.
    ledger.record_withheld(Kind::PropertySets, 10);
    EXPECT_EQ(ledger.modified_count(), 1u);
    ledger.record_emitted(Kind::QuantitySets, 11);
    EXPECT_EQ(ledger.modified_count(), 2u);
    // Emitted first and nominated later still pairs up.
    ledger.record_emitted(Kind::PropertySets, 12);
    ledger.nominate(Kind::PropertySets, 12);
    EXPECT_EQ(ledger.modified_count(), 3u);
    // A retype and a named edit of one line: one entity.
    ledger.nominate(Kind::EntityType, 20);
    ledger.nominate(Kind::NamedAttributes, 20);
    ledger.nominate(Kind::PositionalAttributes, 20);
    EXPECT_EQ(ledger.modified_count(), 4u);
}

// Nominees holds the ids whose edits are still waiting for proof, and the ledger hears of one only
// when its line comes back with the first Delivery flag set.
TEST(StepLogLedger, NomineesCountOnlyWithTheirNamedEditsDelivered) {
    Ledger ledger;
    Nominees nominees;
    nominees.named = {5};
    nominees.georef = {7};
    // The edit wrote the value that was there: the line comes back without the named flag.
    nominees.nominate_delivered(ledger, 5, Delivery{false, true, true});
    EXPECT_EQ(ledger.modified_count(), 0u);
    // Not a nominee: nothing, whatever the flags.
    nominees.nominate_delivered(ledger, 6, Delivery{true, false, false});
    EXPECT_EQ(ledger.modified_count(), 0u);
    nominees.nominate_delivered(ledger, 5, Delivery{true, false, false});
    EXPECT_EQ(ledger.modified_count(), 1u);
    // An existing map conversion whose georeferencing edit was written.
    nominees.nominate_delivered(ledger, 7, Delivery{true, false, false});
    EXPECT_EQ(ledger.modified_count(), 2u);
    // A second delivery of the same line must not count #7 again.
    nominees.nominate_delivered(ledger, 7, Delivery{true, false, false});
    EXPECT_EQ(ledger.modified_count(), 2u);
}

// Guards the link between the tables: retyping finds its layout in one and attribute names are
// served from the other, so a mismatch would put values into the wrong slots.
TEST(StepLogRetype, BothTablesAgreeOnEveryTypesNames) {
    // The two tables come from one generator run; an entity a schema declares with attributes
    // must show the same names in both, and every entity row must be a retype row somewhere.
    std::size_t compared = 0;
    for (const auto& r : attrs::attribute_table()) {
        bool somewhere = false;
        for (const std::string_view family : {attrs::kIfc2x3, attrs::kIfc4, attrs::kIfc4x3}) {
            const auto lists = in_schema(family, r.type_name);
            // in_schema does not fall back to another schema, so a missing row here just means
            // that this schema lacks the type.
            if (!lists) continue;
            somewhere = true;
            // A single empty name means no attributes, so there is nothing to compare. The row has
            // already been noted as found, which is why this test comes after somewhere is set.
            if (lists->names.size() == 1 && lists->names[0].empty()) continue;
            EXPECT_EQ(texts(attrs::schema_names(r.type_name, family)), texts(lists->names))
                << family << " " << r.type_name;
            ++compared;
        }
        EXPECT_TRUE(somewhere) << r.type_name;
    }
    // Without this, the test would also pass if the loops skipped nearly everything.
    EXPECT_GT(compared, 2000u);
}

} // namespace
