/*
 * Checks the readers that turn point and direction records into three doubles, from the bare text
 * reader up to the methods of the decoder. The first tests hand single records to `fast_leaf`,
 * which either returns a point or declines. The next ones wrap records in a small STEP file and
 * read them by id through `EntityDecoder`, which also keeps track of the records it refused. The
 * last test walks sample models and holds the quick readers to the result of a full decode.
 */
#include <bit>
#include <cctype>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "tessik/core/decoder.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "test_support.hpp"

namespace {

using tessik::core::EntityDecoder;
using tessik::core::MalformedRecord;
using tessik::core::UnrepresentableReal;
using tessik::core::decoder::fast_leaf;
using tessik::core::decoder::Point3;

// The argument lands between `DATA;` and `ENDSEC;` with newlines around it, so the last record
// passed in needs no newline of its own.
std::string file_with(const std::string& data) {
    return "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n" + data +
           "\nENDSEC;\nEND-ISO-10303-21;\n";
}

std::string upper(std::string_view text) {
    std::string out(text);
    // `toupper` is undefined for negative values other than EOF, and a plain char above 127 may be
    // negative, hence the cast to unsigned char first.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// An empty `expected` means that the fast path declines the record, which is an answer of its own
// and not an error.
struct FastCase {
    const char* record;
    std::optional<Point3> expected;
};

TEST(PointFastPath, ReadsPlainRecordsAndDeclinesEverythingElse) {
    // The rows fix where the tolerance ends. Letter case, blanks and closed comments inside the
    // record do not matter, and text after the `;` is not looked at, so an open comment there
    // still gives (1, 2, 0). Without a `;` the text must stop at the closing parenthesis: the row
    // ending in `X` is declined. A typed value, a second attribute, one or four numbers, an
    // overflowing real or a longer keyword are declined as well.
    const FastCase cases[] = {
        {"#7=IFCCARTESIANPOINT((1.,2.));", Point3{1, 2, 0}},
        {"#7 = IfcCartesianPoint ( /* c */ ( 1 , -2 , 3E0 ) ) ;", Point3{1, -2, 3}},
        {"#7=IFCCARTESIANPOINT((1.,2.,3.))", Point3{1, 2, 3}},
        {"#7=IFCCARTESIANPOINT((1.,2.,3.))X", std::nullopt},
        {"#7=IFCCARTESIANPOINT((1.,2.,3.,4.));", std::nullopt},
        {"#7=IFCCARTESIANPOINT((1.));", std::nullopt},
        {"#7=IFCCARTESIANPOINT((IFCLENGTHMEASURE(1.),0.));", std::nullopt},
        {"#7=IFCCARTESIANPOINT((1.E400,0.,0.));", std::nullopt},
        {"#7=IFCCARTESIANPOINT((1.,2.),#3);", std::nullopt},
        {"#7=IFCCARTESIANPOINT((1.,2.)); /* open", Point3{1, 2, 0}},
        {"#7=IFCCARTESIANPOINT(/* open ((1.,2.));", std::nullopt},
        {"#7=IFCDIRECTION((1.,0.,0.));", std::nullopt},
        {"#7=IFCCARTESIANPOINTX((1.,2.));", std::nullopt},
    };
    for (const FastCase& c : cases) {
        SCOPED_TRACE(c.record);
        EXPECT_EQ(fast_leaf(c.record, "IFCCARTESIANPOINT"), c.expected);
    }
}

TEST(PointFastPath, TwoNumbersGivePositiveZero) {
    const auto p = fast_leaf("#7=IFCDIRECTION((0.,-1.));", "IFCDIRECTION");
    ASSERT_TRUE(p);
    // `==` treats -0.0 and 0.0 as equal, so only the sign bit shows that the filled-in third
    // coordinate is positive zero, even after a negative second one.
    EXPECT_FALSE(std::signbit((*p)[2]));
}

TEST(PointReaders, FastPathLeavesTheEntityCacheEmpty) {
    const std::string bytes = file_with("#7=IFCCARTESIANPOINT((1.,2.));");
    EntityDecoder decoder(bytes);
    const auto p = decoder.point3(7);
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, (Point3{1, 2, 0}));
    // A count of zero shows that the point came straight from the record text, with no decoded
    // entity stored on the way.
    EXPECT_EQ(decoder.cached_entities(), 0u);
}

// Four different causes end in the same error: too many numbers, a typed number, the wrong record
// type and an overflowing real. Each record gets a new decoder, so the refused list must hold
// exactly id 7 and nothing from an earlier round.
TEST(PointReaders, RefusesRecordsThatAreNoPoints) {
    const char* records[] = {
        "#7=IFCCARTESIANPOINT((1.,2.,3.,4.));",
        "#7=IFCCARTESIANPOINT((IFCLENGTHMEASURE(1.),0.));",
        "#7=IFCDIRECTION((1.,0.,0.));",
        "#7=IFCCARTESIANPOINT((1.E400,0.,0.));",
    };
    for (const char* record : records) {
        SCOPED_TRACE(record);
        const std::string bytes = file_with(record);
        EntityDecoder decoder(bytes);
        const auto p = decoder.point3(7);
        ASSERT_FALSE(p);
        EXPECT_EQ(p.error(), MalformedRecord{7});
        EXPECT_EQ(p.error().message(), "Entity #7 is malformed geometry input; refused");
        EXPECT_EQ(decoder.refused_record_ids(), std::vector<std::uint32_t>{7});
    }
}

TEST(PointReaders, StrictAdmissionRefusesAnOverflowingCoordinate) {
    const std::string bytes = file_with("#7=IFCCARTESIANPOINT((1.E400,0.,0.));");
    // Strict mode changes the kind of error, not the outcome: the same 1.E400 record gives
    // `MalformedRecord` in a default decoder and `UnrepresentableReal` here.
    EntityDecoder decoder = EntityDecoder(bytes).with_strict_reals();
    const auto p = decoder.point3(7);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), UnrepresentableReal{7});
}

// An absent id must stay distinct from a bad record. `point3` reports a parse error at position 0
// and the refused count stays at zero, while `point3_fast` just returns nothing.
TEST(PointReaders, MissingIdIsNotFoundAndRefusesNothing) {
    const std::string bytes = file_with("#7=IFCCARTESIANPOINT((1.,2.));");
    EntityDecoder decoder(bytes);
    const auto p = decoder.point3(8);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message(), "Parse error at position 0: Entity #8 not found");
    EXPECT_EQ(decoder.refused_records(), 0u);
    EXPECT_FALSE(decoder.point3_fast(8));
}

TEST(PointReaders, AttributeReadersAndDecodedForms) {
    // Record #3 holds a reference, a `$` and a `*`, which covers a present and two absent
    // attributes. Record #4 writes its coordinates inline where #3 has a reference.
    const std::string bytes = file_with("#1=IFCCARTESIANPOINT((1.,2.,3.));\n"
                                        "#2=IFCDIRECTION((0.,0.,1.));\n"
                                        "#3=IFCAXIS2PLACEMENT3D(#1,$,*);\n"
                                        "#4=IFCAXIS2PLACEMENT3D((1.,2.),#2,#1);");
    EntityDecoder decoder(bytes);
    const auto holder = decoder.decode_by_id(3);
    ASSERT_TRUE(holder);
    EXPECT_EQ(decoder.point3_at(*holder, 0).value(), (Point3{1, 2, 3}));
    // An absent attribute is a success that holds an empty optional, so `value()` opens the outer
    // result and is compared with `nullopt`. The same goes for `*` and for index 9, which lies
    // past the three attributes of #3.
    EXPECT_EQ(decoder.direction3_at(*holder, 1).value(), std::nullopt);
    EXPECT_EQ(decoder.direction3_at(*holder, 2).value(), std::nullopt);
    EXPECT_EQ(decoder.point3_at(*holder, 9).value(), std::nullopt);
    EXPECT_EQ(decoder.resolve_optional(*holder, 1).value(), std::nullopt);

    const auto listy = decoder.decode_by_id(4);
    ASSERT_TRUE(listy);
    const auto refused = decoder.point3_at(*listy, 0);
    ASSERT_FALSE(refused);
    // The inline list has no id of its own, so the error names its holder, #4. When a reference
    // leads to a record of the wrong kind, the error names the referenced record instead.
    EXPECT_EQ(refused.error(), MalformedRecord{4});
    // A direction read as a point is refused; the wrong kind through `direction3_at` too.
    EXPECT_EQ(decoder.direction3_at(*listy, 2).error(), MalformedRecord{1});

    const auto point = decoder.decode_by_id(1);
    const auto direction = decoder.decode_by_id(2);
    ASSERT_TRUE(point && direction);
    // Given the wrong type, `direction3_of` returns an empty optional, whereas `point3_decoded`
    // returns an error that carries the id.
    EXPECT_EQ(decoder.direction3_of(*point), std::nullopt);
    EXPECT_EQ(decoder.point3_decoded(*point).value(), (Point3{1, 2, 3}));
    EXPECT_EQ(decoder.point3_decoded(*direction).error(), MalformedRecord{2});
    EXPECT_EQ(decoder.direction3_of(*direction), (Point3{0, 0, 1}));
}

// Every point and direction of the sample models reads through `point3` and `direction3`
// exactly as the full decoder decodes it, and nothing is refused.
TEST(PointReadersRealModels, EqualTheDecodedCoordinatesBitForBit) {
    TESSIK_REQUIRE_SHARED_IFC();
    std::size_t total = 0;
    for (const std::string folder : {"real-models", "samples-ifc4x3", "geometry-cases"}) {
        for (const auto& path : tessik::test::shared_ifc_files(folder)) {
            SCOPED_TRACE(path.string());
            const std::string bytes = tessik::test::read_file(path);
            EntityDecoder fast(bytes);
            // A second decoder keeps the entities decoded for the expected values out of the one
            // under test, and its refusals are then counted for the fast reads alone.
            EntityDecoder full(bytes);
            fast.build_index();
            // Pairs an id with true for a point and false for a direction, so that one loop can
            // serve both kinds.
            std::vector<std::pair<std::uint32_t, bool>> leaves;
            tessik::core::parser::EntityScanner scanner(bytes);
            while (auto e = scanner.next_entity()) {
                if (upper(e->keyword) == "IFCCARTESIANPOINT") leaves.emplace_back(e->id, true);
                if (upper(e->keyword) == "IFCDIRECTION") leaves.emplace_back(e->id, false);
            }
            std::size_t unreadable = 0;
            for (const auto& [id, is_point] : leaves) {
                const auto decoded = full.decode_by_id(id);
                ASSERT_TRUE(decoded);
                const auto expected = tessik::core::decoder::slow_leaf(
                    *decoded, is_point ? tessik::core::decoder::point_kind().type
                                       : tessik::core::decoder::direction_kind().type);
                const auto read = is_point ? fast.point3(id) : fast.direction3(id);
                // Both sides must agree on whether the record is readable at all. Stopping here on
                // a mismatch also keeps the loop below from dereferencing an empty `read`.
                ASSERT_EQ(expected.has_value(), read.has_value()) << "#" << id;
                if (!expected) {
                    ++unreadable;
                    continue;
                }
                // Comparing the bits is stricter than `==` on doubles, as it tells -0.0 from 0.0
                // and catches a difference in the last place.
                for (std::size_t i = 0; i < 3; ++i)
                    EXPECT_EQ(std::bit_cast<std::uint64_t>((*read)[i]),
                              std::bit_cast<std::uint64_t>((*expected)[i]))
                        << "#" << id;
            }
            // Only records that the full decoder cannot read as coordinates are refused.
            EXPECT_EQ(fast.refused_records(), unreadable);
            // The published models hold no unreadable point or direction: nothing is refused
            // there (the geometry cases break records on purpose).
            if (folder != "geometry-cases") {
                EXPECT_EQ(unreadable, 0u);
            }
            total += leaves.size();
        }
    }
    // An empty run would prove nothing.
    EXPECT_GT(total, 10000u);
}

} // namespace
