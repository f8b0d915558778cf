// Reading source records by id without decoding the model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "step_log/extract.hpp"
#include "step_log/lines.hpp"
#include "step_log/readers.hpp"
#include "step_log/refs.hpp"
#include "step_log/source.hpp"
#include "test_support.hpp"

namespace {

using namespace tessik::exporter::step_log;
using extract::extract_entity;
using extract::is_unrepresentable_numeric;

using Ids = std::vector<std::uint32_t>;

// std::span has no equality operator, so the ids are copied into a vector that can be compared and
// printed.
Ids list(std::span<const std::uint32_t> s) {
    return Ids(s.begin(), s.end());
}

JsVal num(double d) {
    return JsVal::number(d);
}
JsVal str(const char* s) {
    return JsVal::string(s);
}

// The records are irregular on purpose: #5 occurs twice with different types, #12 stands before
// #7, one type name is in lower case and a comment sits between two records.
const char* const kFixture = "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
                             "#1=IFCPROJECT('p',$,'P',$,$,$,$,$,$);\n"
                             "#5=IFCPROPERTYSET('a',$,'First',$,(#7));\n"
                             "#12=ifcpropertyset('b',$,'Lower',$,(#7));\n"
                             "#7=IFCPROPERTYSINGLEVALUE('W',$,IFCREAL(1.),$);\n"
                             "/* a comment between records */\n"
                             "#5=IFCWALL('c',$,'Second',$,$,$,$,$,$);\n"
                             "#9=IFCOWNERHISTORY(#1,#1,$,.ADDED.,$,$,$,0);\n"
                             "ENDSEC;\nEND-ISO-10303-21;\n";

TEST(StepLogSource, TheLastRecordOfAnIdWins) {
    const std::string file = kFixture;
    const Source s = Source::index(file);
    // The ids come out sorted and without repeats, although the file lists them as 1, 5, 12, 7, 5,
    // 9. The repeated id is reported separately.
    EXPECT_EQ(s.ids(), (Ids{1, 5, 7, 9, 12}));
    EXPECT_EQ(s.repeated_ids(), (Ids{5}));
    EXPECT_EQ(s.max_id(), 12u);
    ASSERT_TRUE(s.line(5).has_value());
    // The line runs from "#" to ";" and is the second #5, not the first.
    EXPECT_EQ(s.line(5)->view(), "#5=IFCWALL('c',$,'Second',$,$,$,$,$,$);");
    EXPECT_EQ(s.type_of(5), "IFCWALL");
    // The first #5 was a property set, but the kept record is not.
    EXPECT_EQ(list(s.by_type("IFCPROPERTYSET")), (Ids{12}));
    // Type names are returned in upper case, whatever the file uses, and by_type finds the
    // lower-case record under the upper-case name.
    EXPECT_EQ(s.type_of(12), "IFCPROPERTYSET");
    EXPECT_EQ(list(s.by_type("IFCOWNERHISTORY")), (Ids{9}));
    EXPECT_EQ(list(s.by_type("IFCPROJECT")), (Ids{1}));
    EXPECT_TRUE(s.by_type("IFCMAPCONVERSION").empty());
    // #5 is an IFCWALL, as type_of shows above, yet by_type gives nothing for it. An empty result
    // from by_type therefore does not prove that the file has no record of that type.
    EXPECT_TRUE(s.by_type("IFCWALL").empty());
    // Unknown ids, including 0, give an empty optional and not an error.
    EXPECT_FALSE(s.line(2).has_value());
    EXPECT_FALSE(s.type_of(2).has_value());
    EXPECT_FALSE(s.line(0).has_value());
}

// The byte FF can never occur in UTF-8, so it is replaced by U+FFFD, which is EF BF BD in UTF-8.
// Only the damaged line needs a copy; the other one is still borrowed from the file text, which is
// why the string has to outlive the lines read from it.
TEST(StepLogSource, InvalidUtf8IsRepairedInACopy) {
    const std::string file = "DATA;\n#1=IFCLABEL('a\xFF');\n#2=IFCLABEL('b');\nENDSEC;\n";
    const Source s = Source::index(file);
    ASSERT_TRUE(s.line(1).has_value());
    EXPECT_FALSE(s.line(1)->is_borrowed());
    EXPECT_EQ(s.line(1)->view(), "#1=IFCLABEL('a\xEF\xBF\xBD');");
    EXPECT_TRUE(s.line(2)->is_borrowed());
}

TEST(StepLogSource, RealFilesIndexAsExpected) {
    TESSIK_REQUIRE_SHARED_IFC();
    struct Case {
        const char* file;
        std::size_t ids;
        std::uint32_t max_id;
        std::size_t property_sets;
        std::size_t owner_histories;
    };
    // A max_id of 0 means that the highest id is not checked for that file.
    const Case cases[] = {
        {"ISSUE_021_Mini Project.ifc", 49044, 49044, 1788, 2},
        {"Sample_entities.ifc", 466, 0, 24, 2},
    };
    for (const auto& c : cases) {
        const auto path = tessik::test::shared_ifc_dir() / "real-models" / c.file;
        // GTEST_SKIP leaves the whole test, so a missing first file also skips the second.
        if (!std::filesystem::exists(path)) GTEST_SKIP() << path;
        const std::string file = tessik::test::read_file(path);
        const Source s = Source::index(file);
        SCOPED_TRACE(c.file);
        EXPECT_EQ(s.ids().size(), c.ids);
        if (c.max_id) EXPECT_EQ(s.max_id(), c.max_id);
        EXPECT_TRUE(s.repeated_ids().empty());
        EXPECT_EQ(s.by_type("IFCPROPERTYSET").size(), c.property_sets);
        EXPECT_EQ(s.by_type("IFCOWNERHISTORY").size(), c.owner_histories);
        // Checks the two lookups against each other: an id listed under a type must also report
        // that type.
        for (std::uint32_t id : s.by_type("IFCPROPERTYSET"))
            EXPECT_EQ(s.type_of(id), "IFCPROPERTYSET");
    }
}

TEST(StepLogExtract, ARecordReadsAsFrontEndValues) {
    auto e = extract_entity("#5=IFCWALL('a',$,#7,(#8,#9),.T.,IFCLABEL('x'),1.5E3,*);");
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->type_name, "IFCWALL");
    EXPECT_EQ(e->id, 5u);
    // A reference is read as a plain number, so #7 and the number 7 look the same afterwards. A
    // typed value becomes a pair of name and value, "$" becomes null, and enumerations and "*"
    // stay texts. Code that needs references has to know which slots can hold them.
    const std::vector<JsVal> expected = {
        str("a"),   JsVal::null(),
        num(7),     JsVal::array({num(8), num(9)}),
        str(".T."), JsVal::array({str("IFCLABEL"), str("x")}),
        num(1500),  str("*"),
    };
    EXPECT_EQ(e->args, expected);
}

TEST(StepLogExtract, ArgumentTextsReadAsValues) {
    const auto args = [](const std::string& body) {
        auto e = extract_entity("#1=IFCX(" + body + ");");
        EXPECT_TRUE(e.has_value()) << body;
        return e ? e->args : std::vector<JsVal>{};
    };
    struct Case {
        std::string body;
        std::vector<JsVal> values;
    };
    // 101 nested lists are one more than the reader follows. The brackets are still read, but the
    // 5 inside them comes back as null.
    std::string deep_in = "5";
    for (int i = 0; i < 101; ++i) deep_in = "(" + deep_in + ")";
    JsVal deep_out = JsVal::null();
    for (int i = 0; i < 100; ++i) deep_out = JsVal::array({deep_out});
    // Together with the loop this makes 101 lists around null, one for each pair of brackets in
    // the input.
    deep_out = JsVal::array({deep_out});
    // With 100 nested lists the innermost value still survives, which fixes the limit from the
    // other side.
    std::string fits_in = "5";
    for (int i = 0; i < 100; ++i) fits_in = "(" + fits_in + ")";
    JsVal fits_out = num(5);
    for (int i = 0; i < 100; ++i) fits_out = JsVal::array({fits_out});
    // An omitted argument between two commas reads as null and so keeps later positions right, but
    // inside a list it is dropped, and a trailing comma adds nothing in either place. The ids 0
    // and 4294967296, one above the 32-bit maximum, read as null. 1E400 does not fit a double and
    // stays a text. Commas and brackets inside quotes or comments do not separate arguments.
    const Case cases[] = {
        {"1,,2", {num(1), JsVal::null(), num(2)}},
        {"(1,,2)", {JsVal::array({num(1), num(2)})}},
        {"(1,2,)", {JsVal::array({num(1), num(2)})}},
        {"1,2,", {num(1), num(2)}},
        {"", {}},
        {"  ", {}},
        {"#0", {JsVal::null()}},
        {"#4294967296", {JsVal::null()}},
        {"#12abc", {num(12)}},
        {"IFCLABEL()", {str("IFCLABEL()")}},
        {"IfcLabel /* c */ ('it''s')", {JsVal::array({str("IfcLabel"), str("it's")})}},
        {"'H\\X\\F6he'", {str("H\xC3\xB6he")}},
        {"'a,b' , 'c)d'", {str("a,b"), str("c)d")}},
        {"1E400", {str("1E400")}},
        {"-2.5e-3", {num(-0.0025)}},
        {".ELEMENT.", {str(".ELEMENT.")}},
        {"\"0AF\"", {str("\"0AF\"")}},
        {"(#1 /* x, y */ ,#2)", {JsVal::array({num(1), num(2)})}},
        {"()", {JsVal::array({})}},
        {"$", {JsVal::null()}},
        {deep_in, {deep_out}},
        {fits_in, {fits_out}},
    };
    for (const auto& c : cases) EXPECT_EQ(args(c.body), c.values) << c.body;
}

TEST(StepLogExtract, LinesWithoutAHeadReadNothing) {
    // Each line lacks one part of a record: the id, the "=", the type name, the argument list or
    // its end. In the last one the bracket belongs to the quoted text 'a)', so the list is never
    // closed. An id above 32 bits is refused as well.
    const char* refused[] = {
        "",        "IFCWALL();",   "#=IFCX();",           "#1 IFCX();",      "#1=();",
        "#1=IFCX", "#1=IFCX 'a';", "#4294967296=IFCX();", "#1=IFCX('open);", "#1=IFCX((1);",
        "#12",     "#1=IFCX('a)'",
    };
    for (const char* line : refused) EXPECT_FALSE(extract_entity(line).has_value()) << line;
    // Id 0 is accepted for the record itself, although a reference to #0 reads as null. Spaces and
    // a comment around the head do no harm.
    auto zero = extract_entity("  #0 = IFCWALL /* c */ (1);");
    ASSERT_TRUE(zero.has_value());
    EXPECT_EQ(zero->id, 0u);
    EXPECT_EQ(zero->args, std::vector<JsVal>{num(1)});
}

TEST(StepLogExtract, UnrepresentableNumbers) {
    // True for numbers that are not finite and for texts that begin like a number but do not give
    // a finite one as a whole, such as "12abc" or ".5.5".
    const JsVal yes[] = {num(std::numeric_limits<double>::quiet_NaN()),
                         num(-std::numeric_limits<double>::infinity()),
                         str("1E400"),
                         str("12abc"),
                         str("-Infinity"),
                         str(" +Infinityx"),
                         str(".5.5"),
                         str("-1e999")};
    // Texts with no numeric start, such as "abc", "NaN" or ".", are ordinary texts. Spaces around
    // a good number are accepted, and a list is not searched, even if it holds "1E400".
    const JsVal no[] = {
        num(1),        str("12"),       str("abc"), str("NaN"), str(""),
        JsVal::null(), str(" -1.5E3 "), str(".5"),  str("."),   JsVal::array({str("1E400")})};
    for (const auto& v : yes) EXPECT_TRUE(is_unrepresentable_numeric(v)) << v.js_string();
    for (const auto& v : no) EXPECT_FALSE(is_unrepresentable_numeric(v)) << v.js_string();
}

TEST(StepLogLines, ArgumentsAreReadAndReplacedAsWritten) {
    auto slots = lines::read_slots("#3 = ifcWall ( 'a' , /* c */ $,(#1,#2) ) ; /* tail */");
    ASSERT_TRUE(slots.has_value());
    EXPECT_EQ(slots->first, "IFCWALL");
    // The slots keep their spaces and comments, so an untouched argument can be written back
    // exactly as it was. Only the type name is normalised to upper case.
    EXPECT_EQ(slots->second, (std::vector<std::string>{" 'a' ", " /* c */ $", "(#1,#2) "}));
    EXPECT_EQ(lines::read_slots("#3=IFCX();")->second.size(), 0u);
    EXPECT_FALSE(lines::read_slots("#3=IFCX('a);").has_value());
    EXPECT_FALSE(lines::read_slots("no record").has_value());

    // The replacement takes over the slot with the spaces around it: " 1 " becomes "3", while " 2
    // " and the rest of the line stay as they are.
    EXPECT_EQ(lines::replace_argument("#1=IFCX( 1 , 2 );", 0, "3"), "#1=IFCX(3, 2 );");
    EXPECT_EQ(lines::replace_argument("#1=IFCX( 1 , 2 ) ;", 1, "'b'"), "#1=IFCX( 1 ,'b') ;");
    // Positions count from 0, so 2 is past the end of a record with two arguments. The result is
    // empty; no argument is appended.
    EXPECT_FALSE(lines::replace_argument("#1=IFCX( 1 , 2 );", 2, "3").has_value());
    EXPECT_FALSE(lines::replace_argument("#1=IFCX();", 0, "3").has_value());
}

TEST(StepLogReaders, TheSetNameIsDecodedWhereverItStands) {
    struct Case {
        const char* line;
        std::optional<std::string> name;
    };
    // The name is the third argument by position, so a comma inside the quoted 'g,h' must not
    // count. It comes back decoded: \X\F6 as "ö" and a doubled quote as one. A "$", a short
    // record, another type or an open quote gives no name.
    const Case cases[] = {
        {"#1=IFCPROPERTYSET('g',#2,'N',$,(#3));", "N"},
        {"#1=IFCPROPERTYSET('g',#2, 'N',$,(#3));", "N"},
        {"#1=IFCPROPERTYSET('g', #2, /* n */ 'N',$,(#3));", "N"},
        {"#1=IFCPROPERTYSET('g,h',#2,'H\\X\\F6he',$,(#3));", "H\xC3\xB6he"},
        {"#1=IFCPROPERTYSET('g',#2,'it''s',$,(#3));", "it's"},
        {"#1=ifcpropertyset ('g',#2,'lower',$,(#3));", "lower"},
        {"#1=IFCPROPERTYSET('g',#2,$,$,(#3));", std::nullopt},
        {"#1=IFCPROPERTYSET('g',#2);", std::nullopt},
        {"#1=IFCWALL('g',#2,'N',$,(#3));", std::nullopt},
        {"#1=IFCPROPERTYSET('g',#2,'open);", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readers::quoted_third(c.line, "IFCPROPERTYSET"), c.name) << c.line;
    EXPECT_EQ(
        readers::quoted_third("#1=IFCELEMENTQUANTITY('g',#2,'Q',$,$,(#3));", "IFCELEMENTQUANTITY"),
        "Q");
}

TEST(StepLogReaders, IdsOfSetsAndTexts) {
    // Only the ids in the member list count; the owner history #2 is not among them. A "$" or an
    // empty list gives no ids, just like a text that is no record.
    EXPECT_EQ(readers::property_ids_in_set("#1=IFCPROPERTYSET('g',#2,'N',$,(#3,#4));"),
              (Ids{3, 4}));
    EXPECT_EQ(readers::property_ids_in_set("#1=IFCPROPERTYSET('g',#2,'N',$,( #3 , #4 ) );"),
              (Ids{3, 4}));
    EXPECT_EQ(readers::property_ids_in_set("#1=IFCPROPERTYSET('g',#2,'N',$,$);"), Ids{});
    EXPECT_EQ(readers::property_ids_in_set("#1=IFCPROPERTYSET('g',#2,'N',$,());"), Ids{});
    EXPECT_EQ(readers::property_ids_in_set("not a record"), Ids{});

    // This reader searches a whole text and keeps order and repeats, which is why 1 appears twice.
    // Ids that do not fit 32 bits are dropped; 4294967295 is the largest that does.
    EXPECT_EQ(readers::hash_ids("(#1,#22,#1) #x #4294967296 #4294967295"),
              (Ids{1, 22, 1, 4294967295u}));
    struct Case {
        const char* text;
        Ids ids;
    };
    // Here the whole text must be a single reference, with spaces allowed only around it. Leading
    // zeros as in "#007" are refused, but "#0" itself is accepted. Unlike an argument read by
    // extract_entity, "#7a" does not count as #7.
    const Case cases[] = {
        {" #7 ", {7}},
        {"#0", {0}},
        {"#007", {}},
        {"#4294967296", {}},
        {"#4294967295", {4294967295u}},
        {"#", {}},
        {"#7a", {}},
        {"7", {}},
        {"# 7", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(readers::authored_entity_refs(c.text), c.ids) << c.text;
}

TEST(StepLogRefs, ReferencedIdsOfValues) {
    // Any number may be a reference, since extract_entity reads references as numbers. Conversion
    // to an id drops the fraction and stops at the limits: 3.7 gives 3, -1 gives 0, 1e12 gives
    // 4294967295, and NaN gives 0.
    EXPECT_EQ(refs::record_refs::source(num(3.7)), Ids{3});
    EXPECT_EQ(refs::record_refs::source(num(-1)), Ids{0});
    EXPECT_EQ(refs::record_refs::source(num(1e12)), Ids{4294967295u});
    EXPECT_EQ(refs::record_refs::source(num(std::numeric_limits<double>::quiet_NaN())), Ids{0});
    EXPECT_EQ(refs::record_refs::source(JsVal::null()), Ids{});
    EXPECT_EQ(refs::record_refs::source(
                  JsVal::array({num(4), str("#5"), str("x"), JsVal::array({num(6)})})),
              (Ids{4, 5, 6}));

    auto v = parse_json(R"([1, -2, 2.9, "#8", "#08", true, null, {"a":"#9"}, [["#10"]]])");
    ASSERT_TRUE(v.has_value());
    // Numbers count here as well, so -2 gives 0 and 2.9 gives 2. "#08" adds nothing because of its
    // leading zero, and the object is not searched, so 9 is missing. Nested lists are.
    EXPECT_EQ(refs::record_refs::authored(*v), (Ids{1, 0, 2, 8, 10}));
    // The narrower reader takes only texts in reference form, so the numbers 1, -2 and 2.9 no
    // longer appear.
    EXPECT_EQ(refs::authored_refs(*v), (Ids{8, 10}));

    const Slot a = Slot::source(num(1));
    const Slot b = Slot::authored(*v);
    EXPECT_EQ(a.kind(), Slot::Kind::Source);
    EXPECT_EQ(b.kind(), Slot::Kind::Authored);
    // A copied slot must equal its original, nested values included.
    EXPECT_EQ(Slot(b), b);
}

} // namespace
