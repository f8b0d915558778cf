// The property queries of the native data service: value texts, the query index (sets, members,
// type objects' own sets, the index registry across a close and a reopen), property rows, the
// catalogue and attribute strings, on small files written here and on the sample models.
#include "app/async_bodies/async_bodies.hpp"
#include "bridge/ipc/dispatcher.hpp"
#include "models/native_model/commands.hpp"
#include "models/native_model/native_model.hpp"
#include "models/native_query/js_value.hpp"
#include "models/native_query/properties.hpp"
#include "models/native_query/query_index.hpp"
#include "system/shell/test_shell.hpp"
#include "../support/shared_paths.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace quovix::native_query {
namespace {

namespace fs = std::filesystem;

// ---- payload readers ----

struct Reader {
    // Borrowed, not copied: the payload must outlive the reader, as it does in the read_ functions
    // below, where the bytes are a parameter.
    const Bytes& b;
    // Offset of the next unread byte. Each read moves it forward, so the order of calls is the
    // payload's field order, and after a whole payload it must equal the byte count.
    std::size_t at = 0;
    std::uint8_t u8() { return b.at(at++); }
    // Lowest byte first: 01 02 00 00 gives 0x0201 = 513. Assembling by shifts keeps the result
    // independent of the host's byte order and of alignment.
    std::uint32_t u32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= std::uint32_t{b.at(at++)} << (8 * i);
        return v;
    }
    // The eight bytes are gathered as an integer and its bits reinterpreted, so the double comes
    // back exactly and tests can compare it with ==.
    double f64() {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= std::uint64_t{b.at(at++)} << (8 * i);
        return std::bit_cast<double>(v);
    }
    // A string is a u32 length followed by that many bytes, with no terminator. The length counts
    // bytes, not characters, so a character encoded in two bytes counts twice.
    std::string str() {
        const std::uint32_t n = u32();
        std::string s(reinterpret_cast<const char*>(b.data() + at), n);
        at += n;
        return s;
    }
};

// One decoded property row: a carrier, a set and one member of that set. In flags, 1 marks a
// quantity set and 2 a set that a type object lists itself. The kinds are 0 for no value, 1
// boolean, 2 number and 3 text. A boolean also puts 1 or 0 in number, while a text leaves it at 0.
struct Row {
    std::uint32_t entity, set;
    std::uint8_t flags, kind;
    double number;
    std::string set_name, name, text;
    // Compares the double exactly, which suits values that travel as raw bits. A row holding NaN
    // would not equal itself.
    bool operator==(const Row&) const = default;
};

// GoogleTest prints rows through this when a comparison fails. The casts to int matter, because a
// std::uint8_t would be streamed as a character.
std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << "(" << r.entity << ", " << r.set << ", flags " << int(r.flags) << ", kind "
              << int(r.kind) << ", " << r.number << ", \"" << r.set_name << "\", \"" << r.name
              << "\", \"" << r.text << "\")";
}

// The payload is a u32 row count, then the rows back to back. Rows vary in length because of their
// three strings, so they can be read in sequence but not indexed.
std::vector<Row> read_rows(const Bytes& bytes) {
    Reader r{bytes};
    std::vector<Row> rows(r.u32());
    for (Row& row : rows) {
        // These reads must stay in the order the payload is written in; swapping two of them
        // shifts every field after them.
        row.entity = r.u32();
        row.set = r.u32();
        row.flags = r.u8();
        row.kind = r.u8();
        row.number = r.f64();
        row.set_name = r.str();
        row.name = r.str();
        row.text = r.str();
    }
    // Leftover bytes mean that the count or the layout no longer matches what the query writes,
    // even if the rows read so far look right.
    EXPECT_EQ(r.at, bytes.size());
    return rows;
}

using CatalogEntry = std::tuple<bool, std::string, std::string>;
// Entries follow a u32 count, each as a quantity byte, the set's name and the member's name.
std::vector<CatalogEntry> read_catalog(const Bytes& bytes) {
    Reader r{bytes};
    std::vector<CatalogEntry> out(r.u32());
    for (auto& e : out) {
        const bool q = r.u8() == 1;
        // Read into a local before the entry is assembled, so that the set's name is taken from
        // the payload ahead of the member's name.
        std::string set = r.str();
        e = {q, std::move(set), r.str()};
    }
    EXPECT_EQ(r.at, bytes.size());
    return out;
}

// Entries follow a u32 count, each as the record's number and its text.
std::vector<std::pair<std::uint32_t, std::string>> read_strings(const Bytes& bytes) {
    Reader r{bytes};
    std::vector<std::pair<std::uint32_t, std::string>> out(r.u32());
    for (auto& e : out) {
        e.first = r.u32();
        e.second = r.str();
    }
    EXPECT_EQ(r.at, bytes.size());
    return out;
}

// Runs the query by path and decodes the answer. An empty name asks for the members of every name,
// and a missing set leaves the sets unfiltered. A query error is recorded as a failure and gives
// no rows, so the calling test goes on. The error is streamed only when the check fails, which is
// when there is one to read.
std::vector<Row> rows_of(const std::string& path, const std::string& name,
                         std::optional<std::string> set = std::nullopt) {
    auto bytes = native_property_rows(path, name, set);
    EXPECT_TRUE(bytes.has_value()) << bytes.error();
    return bytes ? read_rows(*bytes) : std::vector<Row>{};
}

// Picks one carrier's rows and keeps their order, so tests can still check which set comes first.
std::vector<Row> rows_for(const std::vector<Row>& rows, std::uint32_t entity) {
    std::vector<Row> out;
    for (const Row& r : rows)
        if (r.entity == entity) out.push_back(r);
    return out;
}

// ---- model files ----

constexpr std::string_view HEAD = "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
                                  "FILE_NAME('t.ifc','',(''),(''),'','','');\n"
                                  "FILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n";
// With HEAD this closes the file around the bare data records, so a test's text holds only its
// "#n=..." lines.
constexpr std::string_view TAIL = "ENDSEC;\nEND-ISO-10303-21;\n";

// A model file in a folder of its own, opened in the registry for the test's duration.
class OpenModel {
public:
    // Writes the file and then acquires it once; a single close in a test is therefore the last
    // one unless the test acquires again. A failed open is recorded but does not stop the test, so
    // tests that need the model check it themselves.
    OpenModel(const std::string& name, std::string_view data) {
        // The process id keeps test processes that run side by side apart; within one process the
        // name has to differ between models open at the same time.
        dir_ = fs::temp_directory_path() /
               ("quovix_native_query_" + std::to_string(::getpid()) + "_" + name);
        fs::create_directories(dir_);
        path_ = (dir_ / (name + ".ifc")).string();
        // The file has to be complete on disk before acquire reads it.
        write(data);
        auto model = native_model::acquire(path_);
        EXPECT_TRUE(model.has_value()) << model.error();
    }
    // Closes for as long as the registry still counts an acquire, so it fits a test that has
    // closed the model itself as well as one that has acquired it again. The folder goes last,
    // once the model is released.
    ~OpenModel() {
        while (native_model::acquires(path_)) native_model::native_model_close(path_);
        // The error_code overload reports a failed removal instead of throwing, which would end
        // the program from a destructor.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Replaces the whole file. The stream is a temporary, so it is flushed and closed at the end
    // of the statement and a following acquire sees the full text. A test that rewrites its file
    // closes the model first and acquires it afterwards.
    void write(std::string_view data) const {
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << HEAD << data << TAIL;
    }
    const std::string& path() const { return path_; }

private:
    fs::path dir_;
    // Both the file's location and the key under which the registry and the index registry know
    // the model.
    std::string path_;
};

// ---- value texts ----

TEST(NativeQueryValues, NumbersReadAsNumberToString) {
    // The cases sit on both sides of the points where JavaScript changes notation: 1e20 is written
    // out and 1e21 is not, 0.000001 is written out and 1e-7 is not. Negative zero loses its sign,
    // and the smallest and largest doubles check that the shortest digits that read back to the
    // same value are used.
    const std::vector<std::pair<double, std::string>> cases = {
        {1e21, "1e+21"},
        {1e-7, "1e-7"},
        {1.5e-7, "1.5e-7"},
        {1e20, "100000000000000000000"},
        {-0.0, "0"},
        {0.000001, "0.000001"},
        {0.1, "0.1"},
        {123.456, "123.456"},
        {-2.5, "-2.5"},
        {6.97333333333333, "6.97333333333333"},
        {1.2345e25, "1.2345e+25"},
        {-1.5e-10, "-1.5e-10"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::nan(""), "NaN"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
    };
    for (const auto& [x, text] : cases) EXPECT_EQ(js_number(x), text) << x;
}

TEST(NativeQueryValues, ListsJoinWithCommasAndListStringsDropNulls) {
    // The same list goes through both conversions: js_string writes the null as a word, while
    // list_strings leaves it out.
    const JsVal list = JsVal::list({JsVal::number(1), JsVal::null(), JsVal::string("a")});
    EXPECT_EQ(js_string(list), "1,null,a");
    EXPECT_EQ(list_strings(*list.as_list()), (std::vector<std::string>{"1", "a"}));
    // A typed pair stands for its inner value.
    const JsList typed = {JsVal::list({JsVal::string("IFCLABEL"), JsVal::string("x")}),
                          JsVal::string("undefined")};
    // The text "undefined" is dropped just as a null is, so two items give one string.
    EXPECT_EQ(list_strings(typed), (std::vector<std::string>{"x"}));
}

// The attribute list of a single value: name, description, nominal value. The parser takes the
// value from index 2, so the two items before it must stay.
JsList single(JsVal nominal) {
    return {JsVal::string("P"), JsVal::null(), std::move(nominal)};
}
// A typed value such as IFCREAL(10.) is held as a list of two, the type's name and the inner
// value.
JsVal typed(std::string name, JsVal inner) {
    return JsVal::list({JsVal::string(std::move(name)), std::move(inner)});
}

TEST(NativeQueryValues, SingleValuesReadTheirNominalValue) {
    // .T. and .F. become booleans with or without a type around them, and .U. or an unknown
    // enumeration such as .X. becomes null. The list of three numbers is not a type and value
    // pair, so it falls through to the comma-joined text.
    const std::vector<std::pair<JsVal, JsVal>> cases = {
        {typed("IFCBOOLEAN", JsVal::string(".T.")), JsVal::boolean(true)},
        {typed("IFCBOOLEAN", JsVal::string(".F.")), JsVal::boolean(false)},
        {typed("IFCLOGICAL", JsVal::string(".U.")), JsVal::null()},
        {typed("IFCLOGICAL", JsVal::string(".T.")), JsVal::boolean(true)},
        {typed("IFCLENGTHMEASURE", JsVal::number(2.5)), JsVal::number(2.5)},
        {typed("IFCLABEL", JsVal::string("x")), JsVal::string("x")},
        {JsVal::string(".T."), JsVal::boolean(true)},
        {JsVal::string(".X."), JsVal::null()},
        {JsVal::number(3), JsVal::number(3)},
        {JsVal::list({JsVal::number(1), JsVal::number(2), JsVal::number(3)}),
         JsVal::string("1,2,3")},
    };
    for (const auto& [nominal, expected] : cases)
        EXPECT_EQ(parse_property_value("IFCPROPERTYSINGLEVALUE", single(nominal)), expected)
            << js_string(nominal);
}

TEST(NativeQueryValues, BoundedTableEnumeratedAndReferenceValues) {
    const JsVal n = JsVal::null();
    // Places the bounds where the parser looks for them: upper at 2, lower at 3 and set point at
    // 5. Index 4, between them, stays null.
    const auto bounded = [&](JsVal up, JsVal lo, JsVal sp) {
        return parse_property_value("IFCPROPERTYBOUNDEDVALUE",
                                    {JsVal::string("B"), n, up, lo, n, sp});
    };
    const JsVal ten = typed("IFCREAL", JsVal::number(10));
    const JsVal five = typed("IFCREAL", JsVal::number(5));
    // Without a set point the upper bound stands in front of the range; with one, the set point
    // does, as the 7 in the next check shows. The brackets need both bounds, so an upper bound
    // alone reads "10".
    EXPECT_EQ(bounded(ten, five, n), JsVal::string("10 [5 \u2013 10]"));
    EXPECT_EQ(bounded(ten, five, JsVal::number(7)), JsVal::string("7 [5 \u2013 10]"));
    EXPECT_EQ(bounded(ten, n, n), JsVal::string("10"));
    EXPECT_EQ(bounded(n, n, n), n);

    // Three bare numbers serve as both columns of the table; only how many there are shows in the
    // text.
    const JsVal three = JsVal::list({JsVal::number(1), JsVal::number(2), JsVal::number(3)});
    EXPECT_EQ(parse_property_value("IFCPROPERTYTABLEVALUE", {n, n, three, three}),
              JsVal::string("Table (3 rows)"));
    // The first column decides: when it is empty there is no value, although the second still has
    // three items.
    EXPECT_EQ(parse_property_value("IFCPROPERTYTABLEVALUE", {n, n, JsVal::list({}), three}), n);

    // Enumerated items are unwrapped from their types and joined with a comma and a space, unlike
    // the bare comma of js_string.
    const JsVal ab =
        JsVal::list({typed("IFCLABEL", JsVal::string("A")), typed("IFCLABEL", JsVal::string("B"))});
    EXPECT_EQ(parse_property_value("IFCPROPERTYENUMERATEDVALUE", {n, n, ab}),
              JsVal::string("A, B"));
    // A list with nothing left after its nulls are dropped is no value at all, not an empty text.
    EXPECT_EQ(parse_property_value("IFCPROPERTYLISTVALUE", {n, n, JsVal::list({n})}), n);
    // The reference is read from index 3, one place later than a single value, and is shown as a
    // record number rather than followed.
    EXPECT_EQ(parse_property_value("IFCPROPERTYREFERENCEVALUE", {n, n, n, JsVal::number(42)}),
              JsVal::string("#42"));
    EXPECT_EQ(parse_property_value("IFCPROPERTYREFERENCEVALUE", {n, n, n, n}), n);
}

// ---- the index and the rows, on a small file ----

// Wall #1 carries Pset_Test (every kind of value), BaseQuantities and Pset_Other; door #3 carries
// Pset_Test too; Pset_Orphan is related to nothing.
constexpr std::string_view PROPERTIES = R"(#1=IFCWALL('w1',$,'Wall A',$,$,$,$,'T-1',$);
#2=IFCWALL('w2',$,'Wall B',$,$,$,$,$,.SOLIDWALL.);
#3=IFCDOOR('d1',$,'Door',$,$,$,$,'D-1',$,$,$,$,$);
#4=ifcwall('w4',$,'Lower',$,$,$,$,'T-4',$);
#10=IFCPROPERTYSINGLEVALUE('Width',$,IFCLENGTHMEASURE(2.5),$);
#11=IFCPROPERTYSINGLEVALUE('IsExternal',$,IFCBOOLEAN(.T.),$);
#12=IFCPROPERTYSINGLEVALUE('Unknown',$,IFCLOGICAL(.U.),$);
#13=IFCPROPERTYSINGLEVALUE('Label',$,IFCLABEL('x'),$);
#14=IFCPROPERTYSINGLEVALUE('Empty',$,$,$);
#15=IFCPROPERTYBOUNDEDVALUE('Range',$,IFCREAL(10.),IFCREAL(5.),$,$);
#16=IFCPROPERTYTABLEVALUE('Table',$,(IFCREAL(1.),IFCREAL(2.),IFCREAL(3.)),(IFCREAL(4.),IFCREAL(5.),IFCREAL(6.)),$,$,$,$);
#17=IFCPROPERTYENUMERATEDVALUE('Kinds',$,(IFCLABEL('A'),IFCLABEL('B')),$);
#18=IFCPROPERTYREFERENCEVALUE('Ref',$,$,#42);
#19=IFCPROPERTYSINGLEVALUE($,$,IFCLABEL('no name'),$);
#20=IFCPROPERTYSET('gs1',$,'Pset_Test',$,(#10,#11,#12,#13,#14,#15,#16,#17,#18,#19,#30,#99));
#21=IFCRELDEFINESBYPROPERTIES('r1',$,$,$,(#1,#1,#3),#20);
#22=IFCRELDEFINESBYPROPERTIES('r1b',$,$,$,(#1),#20);
#30=IFCCOMPLEXPROPERTY('C1',$,$,(#31));
#31=IFCCOMPLEXPROPERTY('C2',$,$,(#32));
#32=IFCCOMPLEXPROPERTY('C3',$,$,(#33));
#33=IFCCOMPLEXPROPERTY('C4',$,$,(#34));
#34=IFCCOMPLEXPROPERTY('C5',$,$,(#35));
#35=IFCCOMPLEXPROPERTY('C6',$,$,(#36));
#36=IFCCOMPLEXPROPERTY('C7',$,$,(#37));
#37=IFCCOMPLEXPROPERTY('C8',$,$,(#38));
#38=IFCCOMPLEXPROPERTY('C9',$,$,(#39));
#39=IFCPROPERTYSINGLEVALUE('Deep',$,IFCLABEL('bottom'),$);
#40=IFCCOMPLEXPROPERTY('Size',$,'U',(#41,#10,#14));
#41=IFCPROPERTYSINGLEVALUE('Height',$,IFCLENGTHMEASURE(20.),$);
#43=IFCCOMPLEXPROPERTY('OnlyUsage',$,'U',(#14));
#44=IFCPROPERTYSET('gs5',$,'Pset_Complex',$,(#40,#43));
#45=IFCRELDEFINESBYPROPERTIES('r5',$,$,$,(#2),#44);
#50=IFCQUANTITYLENGTH('Width',$,$,0.0855,$);
#51=IFCQUANTITYAREA('Area',$,$,$,$);
#52=IFCPHYSICALCOMPLEXQUANTITY('Complex',$,(#50),'x',$,$);
#53=IFCQUANTITYVOLUME('Volume',$,$,1.E400,$);
#54=IFCELEMENTQUANTITY('gq',$,'BaseQuantities',$,$,(#50,#51,#52,#53));
#55=IFCRELDEFINESBYPROPERTIES('r2',$,$,$,(#1),#54);
#60=IFCPROPERTYSET('gs2',$,'Pset_Orphan',$,(#10));
#61=IFCPROPERTYSET('gs3',$,'Pset_Other',$,(#62));
#62=IFCPROPERTYSINGLEVALUE('Width',$,IFCLENGTHMEASURE(7.),$);
#63=IFCRELDEFINESBYPROPERTIES('r3',$,$,$,(#1),#61);
#64=IFCPROPERTYSET('gs4',$,'Pset_Test',$,(#62));
#65=IFCRELDEFINESBYPROPERTIES('r4',$,$,$,(#3),#64);
)";

TEST(NativeQueryIndex, SetsMembersAndCarriers) {
    OpenModel file("index", PROPERTIES);
    auto model = native_model::get(file.path());
    ASSERT_TRUE(model.has_value());
    // Built directly from the model, without going through index_for, so this test sees the
    // index's own contents and no registry state.
    const QueryIndex index = build_index(**model);

    std::map<std::uint32_t, const SetInfo*> sets;
    // The pointers lead into index.sets, which stays unchanged while they are used. Their
    // addresses also give a set's position further down.
    for (const SetInfo& s : index.sets) sets[s.id] = &s;
    // Records #20, #44, #54, #60, #61 and #64. Sets count by record, so the two called Pset_Test
    // stay apart.
    ASSERT_EQ(sets.size(), 6u);
    // Repeated and re-related carriers are listed once, in order of first appearance.
    EXPECT_EQ(sets[20]->elements, (std::vector<std::uint32_t>{1, 3}));
    // A set that nothing carries is still indexed, with no elements; it is the rows that leave it
    // out.
    EXPECT_TRUE(sets[60]->elements.empty());
    EXPECT_TRUE(sets[54]->is_quantity);

    std::vector<std::pair<std::string, std::string>> quantities;
    // A member refers to its set by position in index.sets, not by record number, so the position
    // is worked out from the pointer's distance to the first set.
    for (const Member& m : index.members)
        if (m.set == static_cast<std::uint32_t>(sets[54] - index.sets.data()))
            quantities.emplace_back(m.name, m.text);
    // The physical complex quantity and the non-finite volume are left out; "$" reads 0.
    EXPECT_EQ(quantities, (std::vector<std::pair<std::string, std::string>>{{"Width", "0.0855"},
                                                                            {"Area", "0"}}));
    // Keys are lower case. The five are the Width members of #20, #54, #60, #61 and #64; the
    // uncarried Pset_Orphan counts here although it gives no row.
    EXPECT_EQ(index.by_name.at("width").size(), 5u);
    // Positions belong to type objects, and this file has none.
    EXPECT_TRUE(index.type_positions.empty());
}

TEST(NativeQueryRows, ValueKindsTextsAndFlags) {
    OpenModel file("rows", PROPERTIES);
    // The filter goes by name, so it returns rows of both #20 and #64. Wall #1 carries only #20 of
    // the two, so keying its rows by name below loses nothing.
    const auto rows = rows_of(file.path(), "", "Pset_Test");
    std::map<std::string, Row> wall;
    for (const Row& r : rows_for(rows, 1)) wall[r.name] = r;
    // Set #20 lists twelve members: #10 to #19, #30 and #99. Without #19 and #99, ten remain.
    ASSERT_EQ(wall.size(), 10u) << "the unnamed property and the missing #99 give no row";
    // Compares one of the wall's rows field by field. Flags and set are the same for all of them:
    // a plain property set, record #20.
    const auto check = [&](const std::string& name, std::uint8_t kind, double number,
                           const std::string& text) {
        SCOPED_TRACE(name);
        // Must come before the lookups, because operator[] on the map would insert an empty row
        // for a missing name. The assertion leaves only this lambda, so the remaining checks still
        // run.
        ASSERT_TRUE(wall.contains(name));
        EXPECT_EQ(wall[name].kind, kind);
        EXPECT_EQ(wall[name].number, number);
        EXPECT_EQ(wall[name].text, text);
        EXPECT_EQ(wall[name].flags, 0);
        EXPECT_EQ(wall[name].set, 20u);
    };
    check("Width", 2, 2.5, "2.5");
    check("IsExternal", 1, 1.0, "true");
    // An unknown logical gives the same row as the property with no value below: kind 0 and an
    // empty text. The property is listed either way.
    check("Unknown", 0, 0.0, "");
    check("Label", 3, 0.0, "x");
    check("Empty", 0, 0.0, "");
    check("Range", 3, 0.0, "10 [5 \u2013 10]");
    check("Table", 3, 0.0, "Table (3 rows)");
    check("Kinds", 3, 0.0, "A, B");
    check("Ref", 3, 0.0, "#42");
    // Nine complex properties are nested here. C1 names the row and C2 to C9 appear as labels, but
    // the text stops before C9's own member, so "bottom" is not in it.
    check("C1", 3, 0.0,
          "C2: C3: C4: C5: C6: C7: C8: C9:  (truncated: nesting deeper than 8 levels)");

    std::map<std::string, std::string> complex;
    // The lower-case filter finds Pset_Complex, since set names are compared without regard to
    // case.
    for (const Row& r : rows_of(file.path(), "", "pset_complex")) complex[r.name] = r.text;
    // Size joins its members in listed order and drops #14, which has no value. OnlyUsage has no
    // other member than #14, so its usage text 'U' stands in.
    EXPECT_EQ(complex, (std::map<std::string, std::string>{{"Size", "Height: 20, Width: 2.5"},
                                                           {"OnlyUsage", "U"}}));

    const auto width = rows_of(file.path(), "Width");
    // Compares whole rows in order, so the case of the request may change neither the selection
    // nor the sorting.
    EXPECT_EQ(width, rows_of(file.path(), "width"));
    // Wall #1: Pset_Test, BaseQuantities, Pset_Other; door #3: Pset_Test twice (two sets).
    ASSERT_EQ(width.size(), 5u);
    // The door's two sets share the name Pset_Test but are separate records, #20 and #64, and are
    // not merged.
    EXPECT_EQ(rows_for(width, 3).size(), 2u);
    // Flag 1 marks the quantity set, and the row names set #54 rather than the quantity's own
    // record #50.
    const Row quantity{1, 54, 1, 2, 0.0855, "BaseQuantities", "Width", "0.0855"};
    EXPECT_NE(std::find(width.begin(), width.end(), quantity), width.end());
    // Spaces in a member's name count, whereas the set filter on the next line is trimmed of a
    // space, a no-break space and a tab and also ignores case.
    EXPECT_TRUE(rows_of(file.path(), " width").empty());
    EXPECT_EQ(rows_of(file.path(), "width", " \u00a0PSET_OTHER\t").size(), 1u);
    EXPECT_TRUE(rows_of(file.path(), "width", "Pset_Orphan").empty());
    EXPECT_TRUE(rows_of(file.path(), "NoSuchName").empty());
}

// A model indexed by the map form offers no decoder; the queries decode with one of their own.
TEST(NativeQueryRows, AMapIndexedModelGivesTheSameAnswers) {
    // The columnar answers are kept outside the inner block, which closes that model before the
    // limit is changed.
    std::vector<Row> columnar;
    Bytes catalog;
    {
        OpenModel file("columnar", PROPERTIES);
        columnar = rows_of(file.path(), "");
        catalog = native_property_catalog(file.path()).value();
    }
    // The setting is shared by the process and has to be lowered before the second file is opened,
    // since the form is chosen when a model is indexed. The earlier limit is kept to be put back.
    const std::uint64_t previous = native_model::set_columnar_limit(16);
    {
        OpenModel file("map", PROPERTIES);
        auto model = native_model::get(file.path());
        ASSERT_TRUE(model.has_value());
        // Confirms that the lowered limit took effect; otherwise the comparison below would set
        // the columnar form against itself.
        EXPECT_FALSE((*model)->index().is_columnar());
        EXPECT_EQ(rows_of(file.path(), ""), columnar);
        EXPECT_EQ(native_property_catalog(file.path()).value(), catalog);
    }
    // Put back so that tests running later in the same process index their models as usual.
    native_model::set_columnar_limit(previous);
    // Two empty answers would also be equal, so this shows that the comparison had rows to
    // compare.
    EXPECT_FALSE(columnar.empty());
}

TEST(NativeQueryRows, NotOpenIsTheRegistrysError) {
    const std::string path = "/nowhere/not-open.ifc";
    const std::string error = "native model not open: " + path;
    // The three queries must pass the registry's message on unchanged, path included, and the
    // check below shows that a failed request leaves no index behind.
    EXPECT_EQ(native_property_rows(path, "", std::nullopt).error(), error);
    EXPECT_EQ(native_property_catalog(path).error(), error);
    EXPECT_EQ(native_attribute_strings(path, {}).error(), error);
    EXPECT_FALSE(has_index(path));
}

// Type #1 lists A, the quantity Q, a set that has no record (#23) and B; a relationship attaches it
// to a copy of A as well. IFC2X3's door style #5 lists B.
constexpr std::string_view TYPES =
    R"(#1=IFCWALLTYPE('t1',$,'WT',$,$,(#20,#22,#23,#21),$,$,$,.NOTDEFINED.);
#2=IFCWALL('w2',$,'Wall',$,$,$,$,$,$);
#5=IFCDOORSTYLE('ds',$,'DS',$,$,(#21),$,$,.PANEL.,.NOTDEFINED.,.F.,.F.);
#10=IFCPROPERTYSINGLEVALUE('P',$,IFCLABEL('a'),$);
#11=IFCPROPERTYSINGLEVALUE('P',$,IFCLABEL('b'),$);
#12=IFCQUANTITYLENGTH('L',$,$,1.,$);
#13=IFCPROPERTYSINGLEVALUE('P',$,IFCLABEL('copy'),$);
#20=IFCPROPERTYSET('gA',$,'A',$,(#10));
#21=IFCPROPERTYSET('gB',$,'B',$,(#11));
#22=IFCELEMENTQUANTITY('gQ',$,'Q',$,$,(#12));
#24=IFCPROPERTYSET('gA',$,'A',$,(#13));
#25=IFCRELDEFINESBYPROPERTIES('r',$,$,$,(#2,#1),#24);
#26=IFCRELDEFINESBYPROPERTIES('r2',$,$,$,(#2),#20);
)";

TEST(NativeQueryIndex, TypeObjectsListTheirOwnSetsWithPositions) {
    OpenModel file("types", TYPES);
    auto model = native_model::get(file.path());
    ASSERT_TRUE(model.has_value());
    const QueryIndex index = build_index(**model);
    std::map<std::uint32_t, std::vector<std::uint32_t>> elements;
    for (const SetInfo& s : index.sets) elements[s.id] = s.elements;
    // The wall #2 comes from relationship #26, and the type follows because it lists the set
    // itself.
    EXPECT_EQ(elements[20], (std::vector<std::uint32_t>{2, 1}));
    EXPECT_EQ(elements[21], (std::vector<std::uint32_t>{1, 5}));
    EXPECT_TRUE(elements[22].empty()) << "a quantity takes no position";
    // Relationship #25 names both #2 and #1 for #24. That record repeats the identifier and name
    // of #20, which #1 already lists, so without this rule the type would show A twice.
    EXPECT_EQ(elements[24], (std::vector<std::uint32_t>{2})) << "the copy of A no longer lists #1";
    // Arguments are the set's record and the element's record. Of the type's list (#20, #22, #23,
    // #21) only A and B count, so A is 0 and B is 1.
    EXPECT_EQ(index.type_position(20, 1), 0u);
    EXPECT_EQ(index.type_position(21, 1), 1u) << "neither Q nor the missing set take a position";
    // The position belongs to the pair: B is second in #1 but first in #5.
    EXPECT_EQ(index.type_position(21, 5), 0u);
    // A set reached through a relationship has no place in a type's list, and the marker value
    // says so.
    EXPECT_EQ(index.type_position(24, 2), NO_TYPE_POSITION);

    const auto rows = rows_of(file.path(), "");
    // Entity, set and flags are enough to check the order and which rows are marked 2 as a type's
    // own.
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint8_t>> got;
    for (const Row& r : rows) got.emplace_back(r.entity, r.set, r.flags);
    // Sorted by entity, a type's own sets first in list order; the style keeps its set.
    EXPECT_EQ(got, (std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint8_t>>{
                       {1, 20, 2}, {1, 21, 2}, {2, 20, 0}, {2, 24, 0}, {5, 21, 2}}));
}

// A rows request that took the model just before its last close builds and inserts its index
// after the close forgot the path: a reopened file must get an index of its own.
TEST(NativeQueryIndex, AnIndexBuiltForAClosedModelIsNotServedAfterAReopen) {
    OpenModel file("reopen", R"(#1=IFCWALL('w1',$,'Wall',$,$,$,$,$,$);
#10=IFCPROPERTYSINGLEVALUE('Old',$,IFCLABEL('before'),$);
#20=IFCPROPERTYSET('g',$,'S',$,(#10));
#21=IFCRELDEFINESBYPROPERTIES('r',$,$,$,(#1),#20);
)");
    const std::string& path = file.path();
    install_close_listener(); // as the first request did, in case a test replaced it since
    ASSERT_EQ(rows_of(path, "").size(), 1u);
    // Answering a rows request leaves the path's index in the registry, which is what the close
    // must clear.
    EXPECT_TRUE(has_index(path));

    // The shared model is held here, so it outlives the close and an index can still be built from
    // it.
    auto late = native_model::get(path); // the late request passed `get`
    ASSERT_TRUE(late.has_value());
    // The file was acquired once, so this is the last close and the listener runs.
    native_model::native_model_close(path);
    EXPECT_FALSE(has_index(path)) << "the last close forgets the path's index";
    // The index is built from the model passed in, which still has the old contents, and not from
    // whatever is open under the path now.
    const auto stale = index_for(path, *late); // and inserts after the close
    EXPECT_EQ(stale->members.at(0).name, "Old");

    // Same records and same set, but another property name and value, so an answer from the old
    // index would show at once.
    file.write(R"(#1=IFCWALL('w1',$,'Wall',$,$,$,$,$,$);
#10=IFCPROPERTYSINGLEVALUE('New',$,IFCLABEL('after'),$);
#20=IFCPROPERTYSET('g',$,'S',$,(#10));
#21=IFCRELDEFINESBYPROPERTIES('r',$,$,$,(#1),#20);
)");
    // The same path now stands for a different model object; the OpenModel destructor closes this
    // acquire.
    ASSERT_TRUE(native_model::acquire(path).has_value());
    const auto rows = rows_of(path, "");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "New");
    EXPECT_EQ(rows[0].text, "after");
    // The old name must be gone from the lookup by name as well as from the full listing.
    EXPECT_TRUE(rows_of(path, "old").empty());
}

TEST(NativeQueryIndex, ConcurrentFirstRequestsShareOneBuild) {
    OpenModel file("concurrent", PROPERTIES);
    auto model = native_model::get(file.path());
    ASSERT_TRUE(model.has_value());
    // Sized before the threads start, so that each writes its own element and the vector itself
    // does not change.
    std::vector<std::shared_ptr<const QueryIndex>> got(8);
    {
        // The block ends by destroying the threads, and std::jthread joins on destruction, so all
        // eight results are written before they are read.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < got.size(); ++i)
            threads.emplace_back([&, i] { got[i] = index_for(file.path(), *model); });
    }
    // Compares the pointers, not the contents: equal but separately built indexes would fail.
    for (const auto& index : got) EXPECT_EQ(index, got[0]);
    EXPECT_EQ(got[0]->sets.size(), 6u);
}

TEST(NativeQueryIndex, ForgetOfAPathNeverIndexedDoesNothing) {
    // A close can concern a model that was never queried, so forgetting an unknown path must
    // neither fail nor create an entry.
    forget("/never/indexed.ifc");
    EXPECT_FALSE(has_index("/never/indexed.ifc"));
}

// ---- the catalogue ----

TEST(NativeQueryCatalog, DistinctNamesInFirstSeenOrder) {
    OpenModel file("catalog", R"(#10=IFCPROPERTYSINGLEVALUE('Width',$,IFCLENGTHMEASURE(2.5),$);
#11=IFCPROPERTYSINGLEVALUE($,$,IFCLABEL('x'),$);
#12=IFCPROPERTYSINGLEVALUE('',$,IFCLABEL('x'),$);
#13=IFCPROPERTYSINGLEVALUE('Donn\X2\00E9\X0\es',$,IFCLABEL('x'),$);
#20=IFCPROPERTYSET('a',$,'Dims',$,(#10,#11,#12,#99));
#21=IFCPROPERTYSET('b',$,'Dims',$,(#10,#13));
#22=IFCPROPERTYSET('c',$,$,$,(#10));
#23=IFCPROPERTYSET('d',$,'',$,(#10));
#30=IFCQUANTITYLENGTH('Width',$,$,1.,$);
#31=IFCQUANTITYAREA('Area',$,$,$,$);
#32=IFCPHYSICALCOMPLEXQUANTITY('Complex',$,(#30),'x',$,$);
#33=IFCQUANTITYVOLUME('Volume',$,$,1.E400,$);
#40=IFCELEMENTQUANTITY('q',$,'Dims',$,$,(#30,#31,#32,#33));
)");
    auto bytes = native_property_catalog(file.path());
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    // From #20 only Width counts, since #11 and #12 have no name and #99 has no record. #21
    // repeats Width and adds Données; #22 and #23 are sets without a name. The quantity set of the
    // same name gets its own entries, because the flag is part of what makes an entry distinct,
    // and it leaves out the complex quantity and the non-finite volume.
    EXPECT_EQ(read_catalog(*bytes), (std::vector<CatalogEntry>{{false, "Dims", "Width"},
                                                               {false, "Dims", "Donn\u00e9es"},
                                                               {true, "Dims", "Width"},
                                                               {true, "Dims", "Area"}}));
}

// ---- attribute strings ----

TEST(NativeQueryAttributes, OneTextPerRecordOfTheRequestedTypes) {
    OpenModel file("attributes", PROPERTIES);
    // Slots are a keyword, an attribute index counted from 0 and a flag that rejects enumerations.
    // A failed query is recorded and gives an empty list, so the checks after it still run.
    const auto strings = [&](std::vector<AttributeSlot> slots) {
        auto bytes = native_attribute_strings(file.path(), slots);
        EXPECT_TRUE(bytes.has_value()) << bytes.error();
        // The decltype names the reader's return type without calling it, so both branches yield
        // the same vector type.
        return bytes ? read_strings(*bytes) : decltype(read_strings({})){};
    };
    using Entries = std::vector<std::pair<std::uint32_t, std::string>>;
    // Tags of walls and doors, in file order; "$" gives none; the lower-case record matches.
    EXPECT_EQ(strings({{"IFCWALL", 7, false}, {"IFCDOOR", 7, false}}),
              (Entries{{1, "T-1"}, {3, "D-1"}, {4, "T-4"}}));
    // Index 8 is the ninth attribute. With the flag off, an enumeration is returned with its dots;
    // the next check turns the flag on and the same record gives nothing. Walls #1 and #4 have "$"
    // there.
    EXPECT_EQ(strings({{"IFCWALL", 8, false}}), (Entries{{2, ".SOLIDWALL."}}));
    EXPECT_TRUE(strings({{"IFCWALL", 8, true}}).empty());
    // A lower-case slot keyword matches only records written exactly so.
    EXPECT_EQ(strings({{"ifcwall", 7, false}}), (Entries{{4, "T-4"}}));
    // The last slot of a keyword wins; an index past the attributes gives nothing.
    EXPECT_EQ(strings({{"IFCWALL", 7, false}, {"IFCWALL", 2, false}}),
              (Entries{{1, "Wall A"}, {2, "Wall B"}, {4, "Lower"}}));
    EXPECT_TRUE(strings({{"IFCWALL", 40, false}}).empty());
    // Typed values and numbers give nothing.
    EXPECT_TRUE(strings({{"IFCPROPERTYSINGLEVALUE", 2, false}}).empty());
    // No slots is a valid request: the payload holds a count of zero and is not an error.
    EXPECT_TRUE(strings({}).empty());
}

// ---- through the dispatcher ----

// The three commands as a page calls them: JSON arguments in, the payloads as raw bytes out.
TEST(NativeQueryCommands, APageGetsThePayloadsAsBytes) {
    shell::TestShell shell;
    ipc::Dispatcher dispatcher;
    async_bodies::register_bodies(dispatcher, shell.app());
    native_model::register_commands(dispatcher);
    shell.install_main_poster();
    shell.app().set_ipc_handler(
        [&](ipc::Invocation&& inv) { return dispatcher.handle(std::move(inv)); });
    // Sends one command as the main window would. The answer arrives through the event loop, so
    // the loop is run until the reply is there and then drained before the next command.
    const auto call = [&](const std::string& command, const nlohmann::json& args) {
        auto c = shell.invoke_as(ipc::Caller{"main", "main", "quovix", true}, command,
                                 ipc::JsonText{args.dump()});
        EXPECT_TRUE(shell.run_until([&] { return c->answered; })) << command;
        shell.drain();
        return c->reply;
    };
    // Expects a raw byte reply; on a failure the reply's text is shown, which carries the error
    // message.
    const auto bytes = [&](const std::string& command, const nlohmann::json& args) {
        const ipc::Reply reply = call(command, args);
        EXPECT_EQ(reply.kind, ipc::Reply::Kind::bytes) << command << ": " << reply.text;
        return reply.bytes;
    };

    OpenModel file("commands", PROPERTIES);
    const std::string& path = file.path();
    // A JSON null for the set means no filter, like std::nullopt. The bytes are compared with rows
    // computed directly from the shared index, so the route through the dispatcher may not alter
    // them.
    EXPECT_EQ(bytes("native_property_rows", {{"path", path}, {"name", "Width"}, {"set", nullptr}}),
              property_rows(*index_for(path, *native_model::get(path)), "Width", std::nullopt));
    // Both filters are in lower case, yet the row carries the names as the file spells them.
    EXPECT_EQ(read_rows(bytes("native_property_rows",
                              {{"path", path}, {"name", "width"}, {"set", "pset_other"}})),
              (std::vector<Row>{{1, 61, 0, 2, 7.0, "Pset_Other", "Width", "7"}}));
    EXPECT_EQ(bytes("native_property_catalog", {{"path", path}}),
              native_property_catalog(path).value());
    // An array with a single slot object. The argument names, rejectEnum included, must be spelled
    // as the command reads them.
    const nlohmann::json slots = {{{"keyword", "IFCWALL"}, {"index", 8}, {"rejectEnum", false}}};
    EXPECT_EQ(read_strings(bytes("native_attribute_strings", {{"path", path}, {"slots", slots}})),
              (std::vector<std::pair<std::uint32_t, std::string>>{{2, ".SOLIDWALL."}}));

    // Releases the one acquire made by OpenModel, so the next request finds the path closed. That
    // request leaves "set" out altogether, and the error it gets is still about the model and not
    // about the arguments.
    call("native_model_close", {{"path", path}});
    const ipc::Reply closed = call("native_property_rows", {{"path", path}, {"name", ""}});
    ASSERT_EQ(closed.kind, ipc::Reply::Kind::error);
    // The error text is itself a JSON string with its quotes, so it is parsed before the
    // comparison.
    EXPECT_EQ(nlohmann::json::parse(closed.text).get<std::string>(),
              "native model not open: " + path);
}

// ---- the sample models ----

class NativeQuerySamples : public ::testing::Test {
protected:
    // Returns an empty path when the sample is not on this machine, which OPEN_OR_SKIP turns into
    // a skipped test. Otherwise the path is stored before the acquire, so that TearDown can close
    // the model however the test ends.
    std::string open(const std::string& name) {
        const fs::path model = test_support::shared_ifc_dir() / "real-models" / name;
        if (!fs::exists(model)) return {};
        path_ = model.string();
        auto opened = native_model::acquire(path_);
        EXPECT_TRUE(opened.has_value()) << opened.error();
        return path_;
    }
    // Also runs after a skip or a failed assertion. The path is empty when nothing was opened.
    void TearDown() override {
        if (!path_.empty())
            while (native_model::acquires(path_)) native_model::native_model_close(path_);
    }
    std::string path_;
};

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave the helper and the test would go on with an empty path.
#define OPEN_OR_SKIP(var, name)                                                                    \
    const std::string var = open(name);                                                            \
    if (var.empty()) GTEST_SKIP() << name << " is absent"

TEST_F(NativeQuerySamples, TheCompositeProfileWallsProperties) {
    OPEN_OR_SKIP(path, "ISSUE_044_test_IFCCOMPOSITEPROFILEDEF.ifc");
    const auto all = rows_of(path, "");
    EXPECT_EQ(all.size(), 80u);
    const auto wall = rows_for(all, 280);
    EXPECT_EQ(wall.size(), 54u);
    // Fifteen set records under twelve names: three quantity sets repeat property sets' names.
    std::set<std::uint32_t> sets;
    std::set<std::string> names;
    // Records and names are collected separately: fifteen records under twelve names show that
    // sets are told apart by record.
    for (const Row& r : wall) {
        sets.insert(r.set);
        names.insert(r.set_name);
    }
    EXPECT_EQ(sets.size(), 15u);
    EXPECT_EQ(names.size(), 12u);
    // A false boolean: kind 1 with the number 0 and the text "false", which keeps it apart from a
    // row without a value, whose kind is 0.
    const Row load_bearing{280, 790, 0, 1, 0.0, "Pset_WallCommon", "LoadBearing", "false"};
    const Row width{280, 804, 1, 2, 0.0855, "BaseQuantities", "Width", "0.0855"};
    EXPECT_NE(std::find(wall.begin(), wall.end(), load_bearing), wall.end());
    EXPECT_NE(std::find(wall.begin(), wall.end(), width), wall.end());

    EXPECT_TRUE(rows_of(path, " width").empty());
    // The set filter is trimmed and ignores case on real data too, while the padded member name
    // above finds nothing.
    const auto common = rows_of(path, "LoadBearing", " PSET_WALLCOMMON ");
    EXPECT_NE(std::find(common.begin(), common.end(), load_bearing), common.end());

    auto catalog = native_property_catalog(path);
    ASSERT_TRUE(catalog.has_value());
    // Searches for a set name with an accent and an apostrophe, which must come through the file's
    // text encoding intact.
    bool found = false;
    for (const auto& [q, set, name] : read_catalog(*catalog))
        found = found || set == "Donn\u00e9es d'identification(Type)";
    EXPECT_TRUE(found);

    auto strings = native_attribute_strings(path, {{"IFCWALL", 7, false}});
    ASSERT_TRUE(strings.has_value());
    const auto entries = read_strings(*strings);
    EXPECT_NE(std::find(entries.begin(), entries.end(),
                        std::pair<std::uint32_t, std::string>{
                            280, "86912169-C0B8-0B4C-A2E4-5756CFEEA811"}),
              entries.end());
}

TEST_F(NativeQuerySamples, ABasicWallsNineProperties) {
    OPEN_OR_SKIP(path, "example.ifc");
    // Pairs in a vector rather than a map, since Reference occurs three times and a map would keep
    // one.
    std::vector<std::pair<std::string, std::string>> got;
    for (const Row& r : rows_for(rows_of(path, ""), 1469)) got.emplace_back(r.name, r.text);
    // Both lists are sorted, so this test fixes the contents and the number of repeats but not the
    // order of the rows.
    std::sort(got.begin(), got.end());
    std::vector<std::pair<std::string, std::string>> expected = {
        {"Roughness", "914.4"},
        {"Category", "Walls"},
        {"Reference", "150 Concrete"},
        {"Reference", "150 Concrete"},
        {"Reference", "150 Concrete"},
        {"LoadBearing", "true"},
        {"ThermalTransmittance", "6.97333333333333"},
        {"IsExternal", "true"},
        {"ExtendToStructure", "false"}};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
}

TEST_F(NativeQuerySamples, AnIfc2x3DoorStyleKeepsItsOwnSets) {
    OPEN_OR_SKIP(path, "tested_sample_project.ifc");
    const auto all = rows_of(path, "");
    EXPECT_EQ(all.size(), 380u);
    const auto style = rows_for(all, 22474);
    ASSERT_EQ(style.size(), 5u);
    // Tests the type bit alone, so a row that also had the quantity bit would pass. The row is
    // printed on a failure.
    for (const Row& r : style) EXPECT_EQ(r.flags & 2, 2) << r;
    // The first row shows which of the style's own sets leads, since they follow the order of its
    // list.
    EXPECT_EQ(style[0].set_name, "Pset_DoorCommon");
    std::map<std::string, std::string> common;
    for (const Row& r : style)
        if (r.set_name == "Pset_DoorCommon") common[r.name] = r.text;
    EXPECT_EQ(common["IsExternal"], "false");
    EXPECT_EQ(common["Reference"], "80 x 210 cm");
    EXPECT_EQ(common["ThermalTransmittance"], "3.7021");
}

// The payloads handed to the front end's readers as golden files (see the folder's README).
// QUOVIX_WRITE_GOLDEN=1 writes them afresh.
TEST_F(NativeQuerySamples, GoldenPayloads) {
    const std::string model = "ISSUE_044_test_IFCCOMPOSITEPROFILEDEF.ifc";
    OPEN_OR_SKIP(path, model);
    // The queries run before the loop; each result keeps its own error, which is checked under the
    // payload's name below.
    const std::vector<std::pair<std::string, BytesResult>> payloads = {
        {"catalog", native_property_catalog(path)},
        {"rows", native_property_rows(path, "", std::nullopt)},
        {"rows_width", native_property_rows(path, "width", std::nullopt)},
        {"strings_tag", native_attribute_strings(path, {{"IFCWALL", 7, false}})},
    };
    const fs::path dir =
        fs::path(tessik::test::paths::source_dir) / "desktop/tests/golden/native_query";
    // Only the variable's presence counts, so a value of 0 also switches to writing.
    const bool write = std::getenv("QUOVIX_WRITE_GOLDEN") != nullptr;
    const std::string stem = fs::path(model).stem().string();
    for (const auto& [name, payload] : payloads) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(payload.has_value()) << payload.error();
        // The sample's name without its extension, then the payload's name: the rows end in
        // ".rows.bin".
        const fs::path file = dir / (stem + "." + name + ".bin");
        if (write) {
            fs::create_directories(dir);
            // Binary mode keeps bytes that look like line ends from being translated on platforms
            // that do so.
            std::ofstream(file, std::ios::binary)
                .write(reinterpret_cast<const char*>(payload->data()),
                       static_cast<std::streamsize>(payload->size()));
            // In write mode nothing is compared; a second run without the variable does the
            // checking.
            continue;
        }
        std::ifstream in(file, std::ios::binary);
        // A missing golden file fails the test and is not treated as a reason to skip.
        ASSERT_TRUE(in) << file;
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const Bytes golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Compared inside EXPECT_TRUE so that a mismatch names the file and does not print both
        // payloads.
        EXPECT_TRUE(golden == *payload) << file;
    }
}

} // namespace
} // namespace quovix::native_query
