// Long lists of numbers as the decoder keeps them: packed flat, yet read, compared and iterated
// exactly like the boxed lists the plain token parser gives.
#include "tessik/core/decoder.hpp"
#include "tessik/core/parser/tokenizer.hpp"
#include "tessik/core/schema_gen.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace tessik::core;
using V = AttributeValue;
namespace tk = parser::tokenizer;

namespace {

// The attributes of one record, in their written order, with a single flag that the conversion of
// all of them shares.
struct Decoded {
    std::vector<V> values;
    bool out_of_range = false;
};

// Parses one record in the given list form and converts its attributes. A parse error is passed on
// unchanged, which lets the tests compare the messages of the two forms.
Result<Decoded> decode(std::string_view record, tk::ListForm form) {
    auto parsed = tk::parse_entity(record, {}, form);
    if (!parsed) return std::unexpected(parsed.error());
    Decoded out;
    for (const auto& t : parsed->attributes)
        out.values.push_back(V::from_token_noting(t, out.out_of_range));
    return out;
}

// `count` members made by `member(i)`, comma separated, in parentheses.
template <class F>
std::string list_of(int count, F member) {
    // The comma goes before each member but the first, so a count of 0 gives "()". For example,
    // list_of(3, ref) is "(#1,#8,#15)".
    std::string out = "(";
    for (int i = 0; i < count; ++i) out += (i > 0 ? "," : "") + std::string(member(i));
    return out + ")";
}

// The point makes it a REAL whatever i is: real(4) is "4.4" and real(10) is "10.3".
std::string real(int i) {
    return std::to_string(i) + "." + std::to_string(i % 7);
}

// A row of three REALs with the last one negative: point(4) is "(4.4,5.5,-6.6)".
std::string point(int i) {
    return "(" + real(i) + "," + real(i + 1) + ",-" + real(i + 2) + ")";
}

std::string ref(int i) {
    return "#" + std::to_string(i * 7 + 1);
}

// Falls back to an empty list when the record has no attributes or the first is not a list. That
// list is static because a reference is returned; otherwise the reference points into `d`, which
// must outlive it.
const V::List& first_list(const Decoded& d) {
    static const V::List NONE;
    const auto* l = d.values.empty() ? nullptr : d.values.front().get_if<V::List>();
    return l ? *l : NONE;
}

// Packing may change how a list is stored but not what it says, so every list is decoded in both
// forms and the results compared. The last column tells whether the list should really end up
// packed.
TEST(PackedLists, DecodeToTheValuesOfTheBoxedForm) {
    struct Case {
        const char* what;
        std::string list;
        bool packed;
    };
    // To be packed, a list needs more than sixteen members that are all plain numbers, or all rows
    // of numbers with one common width of at most sixteen. INTEGERs and REALs may be mixed. One
    // member that breaks the pattern, even late in the list, leaves the whole list boxed: a
    // reference, a "$", ".5" with its leading dot, or 1.E400, which no double holds.
    const Case cases[] = {
        {"reals", list_of(100, real), true},
        {"points", list_of(1000, point), true},
        {"index triples",
         list_of(
             40,
             [](int i) { return "(" + std::to_string(i) + "," + std::to_string(i + 1) + ",3)"; }),
         true},
        {"integers and reals mixed",
         list_of(40, [](int i) { return i % 3 ? real(i) : std::to_string(-i); }), true},
        {"signs, exponents, blanks and comments",
         list_of(30,
                 [](int i) {
                     // Both spellings have three numbers, so the rows keep one width. They differ
                     // in whether the first and last members are INTEGER or REAL, so the kind must
                     // be kept per number and not per column.
                     return std::string(i % 2 ? " ( +1.5E2 ,/* c */-2 , 3.e-1 ) " : "(-0.,1,+2)");
                 }),
         true},
        {"sixteen members stay boxed", list_of(16, real), false},
        {"seventeen are packed", list_of(17, real), true},
        {"rows of more than sixteen numbers", list_of(20, [](int) { return list_of(17, real); }),
         false},
        {"a ragged last row", list_of(30, point) + "", false},
        {"a reference after the first members",
         list_of(40, [](int i) { return i == 35 ? std::string("#5") : real(i); }), false},
        {"a number with a leading dot",
         list_of(40, [](int i) { return i == 30 ? std::string(".5") : real(i); }), false},
        {"a REAL outside the double range",
         list_of(40, [](int i) { return i == 30 ? std::string("1.E400") : real(i); }), false},
        {"a row that is not all numbers",
         list_of(40, [](int i) { return i == 20 ? std::string("(1.,$,2.)") : point(i); }), false},
        {"a member that is a list among numbers",
         list_of(40, [](int i) { return i == 20 ? std::string("(1.)") : real(i); }), false},
        {"empty rows", list_of(20, [](int) { return std::string("()"); }), false},
        {"a list of lists of points", list_of(3, [](int) { return list_of(20, point); }), false},
    };
    for (const Case& c : cases) {
        std::string list = c.list;
        // Puts a row of two numbers after thirty rows of three, just before the closing
        // parenthesis. The case is found by its name: if one is renamed without the other, the
        // rows stay even, the list is packed and the case fails.
        if (std::string(c.what) == "a ragged last row") list.insert(list.size() - 1, ",(1.,2.)");
        // The list stands twice, as the first attribute and as the argument of a typed value in
        // the second. The checks below rely on these positions.
        const std::string record = "#1=IFCX(" + list + ",IFCY(" + list + "),$);";
        auto boxed = decode(record, tk::ListForm::Boxed);
        auto packed = decode(record, tk::ListForm::PackLongNumberLists);
        ASSERT_TRUE(boxed.has_value()) << c.what;
        ASSERT_TRUE(packed.has_value()) << c.what;
        // Compares a packed list with a boxed one, so it also depends on equality working across
        // the two forms.
        EXPECT_EQ(packed->values, boxed->values) << c.what;
        // Matters for the case with 1.E400: both forms must note the out-of-range REAL, even
        // though one of them first tried to pack the list.
        EXPECT_EQ(packed->out_of_range, boxed->out_of_range) << c.what;
        // Equal values don't show how the list is stored; this check catches a list that was
        // quietly left boxed, or packed when it should not be.
        EXPECT_EQ(first_list(*packed).packed() != nullptr, c.packed) << c.what;
        EXPECT_EQ(first_list(*boxed).packed(), nullptr) << c.what;
        // The typed value's only argument is the same list, packed alike.
        const V* inner = packed->values[1].get_if<V::Typed>()->value.get();
        EXPECT_EQ(inner->get_if<V::List>()->packed() != nullptr, c.packed) << c.what;
    }
}

// Broken records fail with the same message whether or not their lists were being packed, at
// every point where the packed reading gives way to the general one.
TEST(PackedLists, BrokenRecordsFailAlike) {
    const std::string reals = list_of(30, real);
    const std::string points = list_of(30, point);
    const std::string refs = list_of(30, ref);
    // Drops the closing parenthesis, so that a record can go on after thirty good members. The
    // fault then comes when packing is well under way, past the sixteen members below which a list
    // stays boxed.
    auto open_end = [](std::string s) { return s.substr(0, s.size() - 1); };
    // The faults are a missing member, a missing parenthesis or comma, an INTEGER beyond 64 bits,
    // a malformed number, a row broken off, and text that simply ends. #4294967296 is 2 to the
    // power of 32, one more than the largest id that fits in 32 bits.
    const std::string records[] = {
        "#1=X(" + open_end(reals) + ",);",
        "#1=X(" + open_end(reals) + ";",
        "#1=X(" + open_end(reals) + ",99999999999999999999);",
        "#1=X(" + open_end(reals) + ",1.5x);",
        "#1=X(" + open_end(points) + ",(1.,2.);",
        "#1=X(" + open_end(points) + ",(1.,2.,);",
        "#1=X(" + open_end(points) + ",(1.,2.,3.)(4.,5.,6.));",
        "#1=X(" + open_end(points) + ",(1.,2.,3.",
        "#1=X(" + open_end(refs) + ",#4294967296);",
        "#1=X(" + open_end(refs) + ",#);",
        "#1=X(" + open_end(refs) + ",);",
        "#1=X(" + open_end(refs) + " #5);",
        "#1=X(" + open_end(refs) + ",#5",
    };
    for (const std::string& record : records) {
        auto boxed = decode(record, tk::ListForm::Boxed);
        auto packed = decode(record, tk::ListForm::PackLongNumberLists);
        ASSERT_FALSE(boxed.has_value()) << record;
        ASSERT_FALSE(packed.has_value()) << record;
        // The message is compared too, because a packed reading that gives up midway must report
        // what the boxed reading would have reported.
        EXPECT_EQ(packed.error().message(), boxed.error().message()) << record;
    }
}

// Near the nesting limit a list's rows sit one level deeper than its members: packing never
// lets a record through that the limit refuses, nor refuses one it lets through.
TEST(PackedLists, NestingLimitHoldsForPackedRows) {
    // With depth - 1 parentheses wrapped around it, the list itself opens at level `depth`,
    // counted inside the record's own parentheses, and the rows of a point list open at depth + 1.
    // Four depths from two below the limit to one above let both kinds of list meet it.
    for (std::uint32_t depth = tk::MAX_TOKEN_DEPTH - 2; depth <= tk::MAX_TOKEN_DEPTH + 1; ++depth) {
        for (const std::string& list : {list_of(20, real), list_of(20, point)}) {
            const std::string record =
                "#1=X(" + std::string(depth - 1, '(') + list + std::string(depth - 1, ')') + ");";
            auto boxed = decode(record, tk::ListForm::Boxed);
            auto packed = decode(record, tk::ListForm::PackLongNumberLists);
            // Which depths pass is not spelled out here; the two forms just have to agree, and
            // then match in their values or in their messages.
            ASSERT_EQ(packed.has_value(), boxed.has_value()) << depth;
            if (boxed)
                EXPECT_EQ(packed->values, boxed->values) << depth;
            else
                EXPECT_EQ(packed.error().message(), boxed.error().message()) << depth;
        }
    }
}

// Each row has an INTEGER, a REAL with a fraction and a whole REAL, so the typed reads can be told
// apart within one packed row.
TEST(PackedLists, MembersAnswerTheirKindsAndValues) {
    const std::string record =
        "#1=IFCCARTESIANPOINTLIST3D(" +
        list_of(20, [](int i) { return "(" + std::to_string(i) + ",2.5,-3.)"; }) + ");";
    auto d = decode(record, tk::ListForm::PackLongNumberLists);
    ASSERT_TRUE(d.has_value());
    const V::List& rows = first_list(*d);
    ASSERT_NE(rows.packed(), nullptr);
    EXPECT_EQ(rows.packed()->row_width(), 3u);
    // Twenty rows of three numbers. value_count counts the numbers, whereas size below counts the
    // rows, as it would for the boxed list.
    EXPECT_EQ(rows.packed()->value_count(), 60u);
    ASSERT_EQ(rows.size(), 20u);
    EXPECT_FALSE(rows.empty());
    // A row is a list, not a number.
    EXPECT_EQ(rows.float_at(0), std::nullopt);
    // The caller supplies the slot for a member that is asked for. It stays alive for as long as
    // `row` is used, and the numbers get a slot of their own so that reading them leaves this one
    // alone.
    V slot;
    const V::List* row = rows.member(7, slot).get_if<V::List>();
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->size(), 3u);
    V number;
    // The number comes back with the kind it was written in: 7 as an INTEGER, and 2.5 as a REAL.
    EXPECT_EQ(row->member(0, number), V(V::Integer{7}));
    EXPECT_EQ(row->member(1, number), V(V::Float{2.5}));
    EXPECT_EQ(row->int_at(0), 7);
    // A REAL answers int_at just when it is whole: 2.5 gives nothing, while -3. in the next line
    // gives -3. In the other direction, float_at turns the INTEGER 7 into 7.0.
    EXPECT_EQ(row->int_at(1), std::nullopt);
    EXPECT_EQ(row->int_at(2), -3);
    EXPECT_EQ(row->float_at(0), 7.0);
    EXPECT_EQ(row->float_at(2), -3.0);
    std::size_t visited = 0;
    for (const V& r : rows) {
        const V::List* l = r.get_if<V::List>();
        ASSERT_NE(l, nullptr);
        // The first number of a row is its index, so this checks the order of the walk as well as
        // its content.
        EXPECT_EQ(l->int_at(0), static_cast<std::int64_t>(visited));
        ++visited;
    }
    EXPECT_EQ(visited, 20u);
}

TEST(PackedLists, EqualityIsByMembers) {
    const std::string ints = list_of(20, [](int i) { return std::to_string(i); });
    const std::string reals = list_of(20, [](int i) { return std::to_string(i) + "."; });
    // Parses a record with the list as its one attribute and returns a copy of it, since the
    // decoded record ends with the call.
    auto as_list = [](const std::string& text, tk::ListForm form) {
        auto d = decode("#1=X(" + text + ");", form);
        return d ? d->values.front() : V();
    };
    const V packed_ints = as_list(ints, tk::ListForm::PackLongNumberLists);
    ASSERT_NE(packed_ints.get_if<V::List>()->packed(), nullptr);
    // Tried with the packed list on the left and then on the right, as a comparison could handle
    // one order and miss the other.
    EXPECT_EQ(packed_ints, as_list(ints, tk::ListForm::Boxed));
    EXPECT_EQ(as_list(ints, tk::ListForm::Boxed), packed_ints);
    // An INTEGER is never equal to the REAL of the same value.
    EXPECT_NE(packed_ints, as_list(reals, tk::ListForm::PackLongNumberLists));
    EXPECT_NE(packed_ints, as_list(reals, tk::ListForm::Boxed));
    // The first twenty members are the same, so this fails if the comparison stops at the end of
    // the shorter list.
    const std::string longer = list_of(21, [](int i) { return std::to_string(i); });
    EXPECT_NE(packed_ints, as_list(longer, tk::ListForm::PackLongNumberLists));
    // -0. equals 0. as the boxed REALs do.
    const std::string zeros = list_of(20, [](int) { return std::string("0."); });
    // Comparing the packed numbers as raw bytes would get this wrong, because the two zeros differ
    // in their sign bit.
    const std::string negative_zeros = list_of(20, [](int) { return std::string("-0."); });
    EXPECT_EQ(as_list(zeros, tk::ListForm::PackLongNumberLists),
              as_list(negative_zeros, tk::ListForm::Boxed));
}

TEST(PackedLists, RowsOutliveTheirList) {
    // Declared outside the block, so that the decoded record and the slot are both gone by the
    // time the row is read.
    V row;
    {
        auto d = decode("#1=X(" + list_of(30, point) + ");", tk::ListForm::PackLongNumberLists);
        ASSERT_TRUE(d.has_value());
        V slot;
        // Copies the row out as a value. The copy has to keep the numbers it reads alive by
        // itself.
        row = first_list(*d).member(4, slot);
    }
    const V::List* l = row.get_if<V::List>();
    ASSERT_NE(l, nullptr);
    // Row 4 was written "(4.4,5.5,-6.6)". Exact comparison is fine, as the parser and the compiler
    // round the same decimal text to the same double.
    EXPECT_EQ(l->float_at(0), 4.4);
    EXPECT_EQ(l->float_at(2), -6.6);
}

// The decoder packs; references are never looked for among numbers.
TEST(PackedLists, DecoderKeepsLongPointListsPacked) {
    // A complete small file, because this test goes through EntityDecoder, where the caller does
    // not choose a list form.
    const std::string bytes = "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
                              "#1=IFCCARTESIANPOINTLIST3D(" +
                              list_of(500, point) + ",$);\nENDSEC;\nEND-ISO-10303-21;\n";
    EntityDecoder decoder = EntityDecoder(bytes).with_strict_reals();
    auto e = decoder.decode_by_id(1);
    ASSERT_TRUE(e.has_value()) << e.error().message();
    const V::List* points = e->get(0)->get_if<V::List>();
    ASSERT_NE(points, nullptr);
    ASSERT_NE(points->packed(), nullptr);
    EXPECT_EQ(points->size(), 500u);
    // Two ways of saying that there are no references: get_refs gives no value for a list of
    // numbers, while resolve_ref_list succeeds with an empty result.
    EXPECT_EQ(e->get_refs(0), std::nullopt);
    auto resolved = decoder.resolve_ref_list(*e->get(0));
    ASSERT_TRUE(resolved.has_value());
    EXPECT_TRUE(resolved->empty());
}

// References pack under the same rule of more than sixteen members, but into a store of their own,
// reached through packed_refs. The case with blanks and comments includes #4294967295, the largest
// id that 32 bits can hold.
TEST(PackedLists, ReferenceListsDecodeToTheValuesOfTheBoxedForm) {
    struct Case {
        const char* what;
        std::string list;
        bool packed;
    };
    const Case cases[] = {
        {"references", list_of(1000, ref), true},
        {"sixteen stay boxed", list_of(16, ref), false},
        {"seventeen are packed", list_of(17, ref), true},
        {"blanks and comments between",
         list_of(40, [](int i) { return std::string(i % 2 ? " /* c */ #4\n" : "#4294967295 "); }),
         true},
        {"one unset member last", list_of(40, ref) + "", false},
        {"a number after them", list_of(40, [](int i) { return i == 39 ? "3" : ref(i); }), false},
        {"a nested list after them",
         list_of(40, [](int i) { return i == 30 ? std::string("(#1)") : ref(i); }), false},
    };
    for (const Case& c : cases) {
        std::string list = c.list;
        // Adds an unset member after forty references, so the list can no longer be packed at its
        // very last member.
        if (std::string(c.what) == "one unset member last") list.insert(list.size() - 1, ",$");
        const std::string record = "#1=X(" + list + ",NAMED(" + list + "));";
        auto boxed = decode(record, tk::ListForm::Boxed);
        auto packed = decode(record, tk::ListForm::PackLongNumberLists);
        ASSERT_TRUE(boxed.has_value()) << c.what;
        ASSERT_TRUE(packed.has_value()) << c.what;
        EXPECT_EQ(packed->values, boxed->values) << c.what;
        EXPECT_EQ(first_list(*packed).packed_refs() != nullptr, c.packed) << c.what;
        // A list of references must not pass for packed numbers, whether it was packed or left
        // boxed.
        EXPECT_EQ(first_list(*packed).packed(), nullptr) << c.what;
        EXPECT_EQ(first_list(*boxed).packed_refs(), nullptr) << c.what;
        const V* inner = packed->values[1].get_if<V::Typed>()->value.get();
        EXPECT_EQ(inner->get_if<V::List>()->packed_refs() != nullptr, c.packed) << c.what;
    }
}

// A polyline of many references keeps them at four bytes each, and reads, walks and resolves
// them as it would boxed.
TEST(PackedLists, DecoderKeepsLongReferenceListsPacked) {
    std::string bytes = "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
                        "#1=IFCCARTESIANPOINT((0.,0.));\n#2=IFCCARTESIANPOINT((1.,0.));\n"
                        "#3=IFCCARTESIANPOINT((1.,1.));\n";
    // The 300 members run through #1, #2, #3 again and again, so member i is i % 3 + 1. The checks
    // below use that: member 4 is #2 and member 299 is #3.
    bytes += "#10=IFCPOLYLINE(" + list_of(300, [](int i) { return "#" + std::to_string(i % 3 + 1); }) +
             ");\nENDSEC;\nEND-ISO-10303-21;\n";
    EntityDecoder decoder(bytes);
    auto e = decoder.decode_by_id(10);
    ASSERT_TRUE(e.has_value()) << e.error().message();
    const V::List* points = e->get(0)->get_if<V::List>();
    ASSERT_NE(points, nullptr);
    ASSERT_NE(points->packed_refs(), nullptr);
    ASSERT_EQ(points->size(), 300u);
    V slot;
    EXPECT_EQ(points->member(4, slot), V(V::EntityRef{2}));
    auto ids = e->get_refs(0);
    ASSERT_TRUE(ids.has_value());
    ASSERT_EQ(ids->size(), 300u);
    EXPECT_EQ((*ids)[299], 3u);
    std::size_t walked = 0;
    for (const V& m : *points) {
        const auto* r = m.get_if<V::EntityRef>();
        // Adds one just when the member is the reference expected at this position. After a
        // mismatch the count can no longer reach 300, so the single check after the loop covers
        // every member.
        walked += r != nullptr && r->id == walked % 3 + 1;
    }
    EXPECT_EQ(walked, 300u);
    auto resolved = decoder.resolve_ref_list(*e->get(0));
    ASSERT_TRUE(resolved.has_value());
    // Three records stand behind 300 members, so repeats are neither merged nor dropped.
    ASSERT_EQ(resolved->size(), 300u);
    EXPECT_EQ((*resolved)[5].id, 3u);
}

} // namespace
