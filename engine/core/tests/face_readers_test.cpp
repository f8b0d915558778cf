/*
 * Exercises the quick face, bound, loop and point readers of EntityDecoder on small handwritten
 * records, then on real sample models. The handwritten tests wrap their records with file_with and
 * compare answers, cache counters and refusals with literal values. The model test reads the same
 * loops through a second decoder and decoded_loop and compares the coordinates bit by bit. Order
 * matters inside several tests, because reads fill the point cache, move its counters, and a full
 * decode changes what is_plain_face answers.
 */
#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tessik/core/decoder.hpp"
#include "tessik/core/parser/lexical.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "test_support.hpp"

namespace {

using tessik::core::EntityDecoder;
using tessik::core::UnrepresentableReal;
using tessik::core::decoder::FaceBound;
using tessik::core::decoder::plain_face_declared_id;
using tessik::core::decoder::Point3;
using Points = std::vector<Point3>;

// Wraps the records in the smallest exchange file these tests use. A newline follows the data, so
// a caller separates its own records but need not end the last one.
std::string file_with(const std::string& data) {
    return "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n" + data +
           "\nENDSEC;\nEND-ISO-10303-21;\n";
}

// An omitted or null orientation reads as true, while a null loop reference gives no answer. The
// outer flag needs the whole keyword to match, in any letter case: IfcFaceOuterBound sets it and
// XIFCFACEOUTERBOUND does not.
TEST(FaceBoundFast, ReadsLoopOrientationAndOuterFlag) {
    struct Case {
        const char* record;
        // The aggregate order is loop id, orientation, outer flag, so {6, false, true} is an outer
        // bound on #6 with reversed orientation.
        std::optional<FaceBound> expected;
    } cases[] = {
        {"#5=IFCFACEOUTERBOUND(#6,.T.);", FaceBound{6, true, true}},
        {"#5=IFCFACEBOUND(#6,.F.);", FaceBound{6, false, false}},
        {"#5=IfcFaceOuterBound(#6,.F.);", FaceBound{6, false, true}},
        {"#5=IFCFACEBOUND(#6);", FaceBound{6, true, false}},
        {"#5=IFCFACEBOUND(#6,$);", FaceBound{6, true, false}},
        {"#5=IFCFACEBOUND($,.T.);", std::nullopt},
        // Read as false, as the general path reads it.
        {"#5=IFCFACEBOUND(#6,.FALSE.);", FaceBound{6, false, false}},
        {"#5=IFCFACEBOUND(#6,.U.);", std::nullopt},
        {"#5=IFCFACEBOUND(#6,.TRUE.);", FaceBound{6, true, false}},
        // Not a logical to the general path either: left to it.
        {"#5=IFCFACEBOUND(#6,.f.);", std::nullopt},
        {"#5=IFCFACEBOUND(#6,.t.);", std::nullopt},
        {"#5= /* c */ IFCFACEOUTERBOUND(#6,.T.);", FaceBound{6, true, true}},
        {"#5=XIFCFACEOUTERBOUND(#6,.T.);", FaceBound{6, true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        const std::string bytes = file_with(c.record);
        EntityDecoder decoder(bytes);
        EXPECT_EQ(decoder.get_face_bound_fast(5), c.expected);
        // No quick answer says nothing about what the full decode would give, so only answered
        // records are compared.
        if (!c.expected) continue;
        // The general path agrees on the orientation.
        const auto decoded = decoder.decode_by_id(5);
        ASSERT_TRUE(decoded);
        // In the rows (#6) and (#6,$) there is no enumeration to compare with; the true
        // orientation there is a default, and the check is skipped.
        if (decoded->get(1) != nullptr && decoded->get(1)->as_enum()) {
            EXPECT_EQ(decoded->get(1)->as_logical() == tessik::core::schema_gen::LOGICAL_TRUE,
                      c.expected->orientation);
        }
    }
}

// Both () and $ come back as no list, so a caller cannot tell them apart here. A repeated
// reference is kept in its place: (#1,#2,#1) gives 1, 2, 1.
TEST(RefListFast, EmptyOrNullFirstAttributeIsAbsent) {
    const std::string bytes =
        file_with("#3=IFCOPENSHELL(());\n#4=IFCOPENSHELL($);\n#5=IFCCLOSEDSHELL((#1,#2,#1));");
    EntityDecoder decoder(bytes);
    EXPECT_EQ(decoder.get_entity_ref_list_fast(3), std::nullopt);
    EXPECT_EQ(decoder.get_entity_ref_list_fast(4), std::nullopt);
    EXPECT_EQ(decoder.get_entity_ref_list_fast(5), (std::vector<std::uint32_t>{1, 2, 1}));
}

// The minimum of three counts references, not distinct points, so (#1,#2,#1) is read while (#1,#2)
// is not. A point with two coordinates gets a z of 0, and one unreadable reference makes the whole
// loop absent.
TEST(PolyLoopCached, ReadsLoopsOfThreeOrMorePoints) {
    const std::string points = "#1=IFCCARTESIANPOINT((0.,0.));\n"
                               "#2=IFCCARTESIANPOINT((1.,0.));\n"
                               "#3=IFCCARTESIANPOINT((1., /* c */ 1.));\n"
                               "#6=IFCDIRECTION((0.,0.,1.));\n"
                               "#8=IFCPOLYLINE((#1,#2));\n";
    struct Case {
        const char* loop;
        std::optional<Points> expected;
    } cases[] = {
        {"#4=IFCPOLYLOOP((#1,#2));", std::nullopt},
        {"#4=IFCPOLYLOOP((#1,#2,#3));", Points{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}},
        {"#4 = IFCPOLYLOOP ( /* c */ ( #1 , #2 ,#1 ) ) ;", Points{{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}},
        // The keyword of a point record is not examined.
        {"#4=IFCPOLYLOOP((#1,#2,#6));", Points{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}},
        {"#4=IFCPOLYLOOP((#1,$,#3));", std::nullopt},
        {"#4=IFCPOLYLOOP((#1,#8,#3));", std::nullopt},
        {"#4=IFCPOLYLOOP((#1,#2,#9));", std::nullopt},
        {"#4=IFCPOLYLOOP(());", std::nullopt},
        {"#4=IFCPOLYLOOP($);", std::nullopt},
        {"#4=IFCPOLYLOOP((#1 #2,#3));", std::nullopt},
        {"#4=IFCPOLYLOOP((#1,#2,#3 /* open));", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loop);
        const std::string bytes = file_with(points + c.loop);
        EntityDecoder decoder(bytes);
        EXPECT_EQ(decoder.get_polyloop_coords_cached(4), c.expected);
        // The target starts with a stale point, so a declined read that left it untouched would
        // fail below. On failure the array must end up empty, not keep old or partly read points.
        Points into{{9, 9, 9}};
        EXPECT_EQ(decoder.get_polyloop_coords_cached_into(4, into), c.expected.has_value());
        EXPECT_EQ(into, c.expected.value_or(Points{}));
        // Points go through the point cache alone; the reader must not fill the entity cache with
        // decoded loops or points.
        EXPECT_EQ(decoder.cached_entities(), 0u);
    }
}

// Traces the counters through repeated reads. Loop #4 names #1, #2, #3, #1, which is three records
// read and one repeat. Every later reference in this test finds its point already cached.
TEST(PolyLoopCached, SecondReadCountsOnlyCacheHits) {
    const std::string bytes = file_with("#1=IFCCARTESIANPOINT((0.,0.,0.));\n"
                                        "#2=IFCCARTESIANPOINT((1.,0.,0.));\n"
                                        "#3=IFCCARTESIANPOINT((1.,1.,0.));\n"
                                        "#4=IFCPOLYLOOP((#1,#2,#3,#1));\n"
                                        "#5=IFCPOLYLOOP((#3,#2,#1));");
    EntityDecoder decoder(bytes);
    const auto first = decoder.get_polyloop_coords_cached(4);
    ASSERT_TRUE(first);
    // The repeated #1 is a hit once the cache holds anything.
    EXPECT_EQ(decoder.point_cache_misses(), 3u);
    EXPECT_EQ(decoder.point_cache_hits(), 1u);

    Points into;
    ASSERT_TRUE(decoder.get_polyloop_coords_cached_into(4, into));
    // Both entry points must agree, whether the points come from the records or from the cache.
    EXPECT_EQ(into, *first);
    ASSERT_TRUE(decoder.get_polyloop_coords_cached_into(5, into));
    EXPECT_EQ(decoder.point_cache_misses(), 3u);
    // 1 hit from the first read, 4 from reading #4 again and 3 from #5 make 8.
    EXPECT_EQ(decoder.point_cache_hits(), 8u);

    // Reusing the array allocates nothing more.
    const Point3* storage = into.data();
    // The array held four points for #4 and then three for #5, so its capacity still fits four. An
    // unchanged data pointer shows that the read refills the array in place.
    ASSERT_TRUE(decoder.get_polyloop_coords_cached_into(4, into));
    EXPECT_EQ(into.data(), storage);

    // The lent cache goes back with every point the loops read.
    const auto taken = decoder.take_point_cache();
    // Three distinct points, although #4 alone names four references.
    EXPECT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken.at(2), (Point3{1, 0, 0}));
    // A lent cache serves points without reading their records.
    EntityDecoder other(bytes);
    other.set_point_cache(taken);
    // The second decoder has read nothing itself, so each of the three references in #5 must be
    // served by the cache handed to it.
    ASSERT_TRUE(other.get_polyloop_coords_cached(5));
    EXPECT_EQ(other.point_cache_misses(), 0u);
    EXPECT_EQ(other.point_cache_hits(), 3u);
}

// Only the loop record is read: the file holds no #1 or #2, yet their ids are returned in order
// with the repeat. An empty list and an id without a record both give no answer.
TEST(PolyLoopPointIds, ReadsTheReferenceList) {
    const std::string bytes = file_with("#4=IFCPOLYLOOP((#1,#2,#1));\n#5=IFCPOLYLOOP(());");
    EntityDecoder decoder(bytes);
    EXPECT_EQ(decoder.get_polyloop_point_ids_fast(4), (std::vector<std::uint32_t>{1, 2, 1}));
    EXPECT_EQ(decoder.get_polyloop_point_ids_fast(5), std::nullopt);
    EXPECT_EQ(decoder.get_polyloop_point_ids_fast(6), std::nullopt);
}

// The matcher takes one record's text and returns the id it declares, or nothing when the text
// strays from the accepted form. Spaces between tokens and a comment after the semicolon pass, but
// a comment inside, a mixed case keyword or a missing semicolon does not. Ids must fit 32 bits:
// 4294967295 is accepted and 4294967296 is declined, not wrapped to 0.
TEST(PlainFace, MachineWrittenFormOnly) {
    struct Case {
        const char* record;
        std::optional<std::uint32_t> declared;
    } cases[] = {
        {"#9=IFCFACE((#10));", 9},
        {"#9= IFCFACE ( ( #10 , #11 ) ) ;", 9},
        {"#9=IFCFACE((#10)); /* c */", 9},
        {"\n #9=IFCFACE((#10,#11,#12));", 9},
        {"#4294967295=IFCFACE((#10));", 4294967295u},
        {"#4294967296=IFCFACE((#10));", std::nullopt},
        {"#9=IFCFACE((#4294967296));", std::nullopt},
        {"#9=IFCFACE((#10))", std::nullopt},
        {"#9=IfcFace((#10));", std::nullopt},
        {"#9=IFCFACE(/* c */(#10));", std::nullopt},
        {"#9=IFCFACEBOUND((#10));", std::nullopt},
        {"#9=IFCFACESURFACE((#10),#3,.T.);", std::nullopt},
        {"#9=IFCFACE(());", std::nullopt},
        {"#9=IFCFACE((#10,));", std::nullopt},
        {"#9=IFCFACE((#10),#11);", std::nullopt},
        {"#9=IFCFACE((# 10));", std::nullopt},
        {"#=IFCFACE((#10));", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        EXPECT_EQ(plain_face_declared_id(c.record), c.declared);
    }
}

TEST(PlainFace, IndexedUnderItsOwnIdAndNotYetDecoded) {
    // #9 is indexed at the second record, which declares 9: plain. #12's span is given to a
    // record that declares 11.
    const std::string bytes = file_with("#9=IFCFACE((#10));\n#11=IFCFACE((#10));");
    EntityDecoder decoder(bytes);
    decoder.build_index();
    const auto span = decoder.lookup(11);
    ASSERT_TRUE(span);
    // A hand-built index can pair an id with any span. This shows that is_plain_face compares the
    // id asked for with the one the record declares: key 12 leads to a record that declares 11, so
    // it is not plain. Id 13 has no entry and is not plain either.
    tessik::core::EntityIndexMap map;
    map[9] = *decoder.lookup(9);
    map[12] = *span;
    EntityDecoder shifted = EntityDecoder::with_index(bytes, map);
    EXPECT_TRUE(shifted.is_plain_face(9));
    EXPECT_FALSE(shifted.is_plain_face(12));
    EXPECT_FALSE(shifted.is_plain_face(13));

    EXPECT_TRUE(decoder.is_plain_face(9));
    // The same question changes its answer once the entity has been decoded, so a caller that
    // wants the plain face shortcut must ask before decoding.
    ASSERT_TRUE(decoder.decode_by_id(9));
    EXPECT_FALSE(decoder.is_plain_face(9));
}

// A result that tests true means nothing was refused; otherwise the error carries the id of the
// point at fault. Here 1.E400 lies beyond the largest double, about 1.8E308. The order of
// references decides which point is named: #4 lists #2 before #3 and reports 2, while #5 lists
// them the other way round and reports 3.
TEST(PolyLoopRefusal, RefusesTheFirstPointWithANonFiniteCoordinate) {
    const std::string bytes = file_with("#1=IFCCARTESIANPOINT((0.,0.,0.));\n"
                                        "#2=IFCCARTESIANPOINT((1.E400,0.,0.));\n"
                                        "#3=IFCCARTESIANPOINT((0.,IFCLENGTHMEASURE(-1.E400)));\n"
                                        "#4=IFCPOLYLOOP((#1,#2,#3));\n"
                                        "#5=IFCPOLYLOOP((#1,#3,#2));\n"
                                        "#6=IFCPOLYLOOP((#1,#1,#7));\n"
                                        "#7=IFCCARTESIANPOINT((0.,1.,0.));\n"
                                        "#8=IFCPOLYLOOP($);\n"
                                        "#10=IFCPOLYLOOP((#1,#11,#2));");
    // The answers must not depend on whether the decoder was already reading strictly, so each
    // check runs under both settings.
    for (const bool strict : {false, true}) {
        SCOPED_TRACE(strict);
        EntityDecoder decoder =
            strict ? EntityDecoder(bytes).with_strict_reals() : EntityDecoder(bytes);
        const auto refused = decoder.polyloop_refusal(4);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), UnrepresentableReal{2});
        EXPECT_EQ(refused.error().message(),
                  "Entity #2 holds a REAL outside the double range; refused by input admission");
        // A typed coordinate counts too.
        EXPECT_EQ(decoder.polyloop_refusal(5).error(), UnrepresentableReal{3});
        // Finite points, a null list and a missing loop record (#9) all count as nothing to
        // refuse. Only an out of range number is reported here; a loop that cannot be read is not.
        EXPECT_TRUE(decoder.polyloop_refusal(6));
        EXPECT_TRUE(decoder.polyloop_refusal(8));
        EXPECT_TRUE(decoder.polyloop_refusal(9));
        // A point that does not decode is passed over.
        EXPECT_EQ(decoder.polyloop_refusal(10).error(), UnrepresentableReal{2});
        // The refusals in this pass name #2, #3 and #2 again, so a repeated refusal must not add a
        // second id.
        EXPECT_EQ(decoder.refused_record_ids().size(), 2u);
        // The admission switch is back as it was.
        EXPECT_EQ(decoder.strict_reals(), strict);
    }
}

// The reader looks at the first attribute and not at the keyword, so a direction passes and its
// missing third coordinate becomes 0. Four coordinates, a reference in place of the list, an
// overflowing number and an unknown id all give no answer.
TEST(CartesianPointFast, ReadsAnyFirstCoordinateList) {
    const std::string bytes = file_with("#1=IFCDIRECTION((0.,1.));\n"
                                        "#2=IFCCARTESIANPOINT((1.,2.,3.,4.));\n"
                                        "#3=IFCAXIS2PLACEMENT3D(#1,$,$);\n"
                                        "#4=IFCCARTESIANPOINT((1.E400,0.,0.));");
    EntityDecoder decoder(bytes);
    EXPECT_EQ(decoder.get_cartesian_point_fast(1), (Point3{0, 1, 0}));
    EXPECT_EQ(decoder.get_cartesian_point_fast(2), std::nullopt);
    EXPECT_EQ(decoder.get_cartesian_point_fast(3), std::nullopt);
    EXPECT_EQ(decoder.get_cartesian_point_fast(4), std::nullopt);
    EXPECT_EQ(decoder.get_cartesian_point_fast(5), std::nullopt);
    // The overflow in #4 is reported only as an absent point. This reader must not record it as a
    // refusal.
    EXPECT_EQ(decoder.refused_records(), 0u);
    // The leaf reader checks the kind and refuses the direction as a point.
    EXPECT_EQ(decoder.point3(1).error(), tessik::core::MalformedRecord{1});
}

// The points of a decoded loop as the full decoder gives them: every referenced record's first
// attribute as a list of two or three numbers.
std::optional<Points> decoded_loop(EntityDecoder& decoder, std::uint32_t loop) {
    const auto entity = decoder.decode_by_id(loop);
    if (!entity) return std::nullopt;
    // There is no minimum count here, unlike in the loop reader: a loop of two points still gives
    // a result. The model test therefore requires a decoded loop wherever the quick reader
    // answers, but not the reverse.
    const auto refs = entity->get_refs(0);
    if (!refs) return std::nullopt;
    Points out;
    for (const std::uint32_t ref : *refs) {
        const auto point = decoder.decode_by_id(ref);
        if (!point || point->attribute_count() == 0) return std::nullopt;
        const auto* list = point->get(0)->get_if<tessik::core::AttributeValue::List>();
        if (list == nullptr || list->size() < 2 || list->size() > 3) return std::nullopt;
        // A list of two numbers leaves z at 0, as the quick reader does; otherwise plane points
        // would never compare equal.
        Point3 p{0.0, 0.0, 0.0};
        tessik::core::AttributeValue slot;
        for (std::size_t i = 0; i < list->size(); ++i) {
            // The item is a reference and slot is passed to each call, so every item is used up
            // before the next one is fetched.
            const auto& item = list->member(i, slot);
            // Only plain numbers pass, so the unchecked dereference of as_float below is reached
            // for integers and floats alone.
            if (!item.is<tessik::core::AttributeValue::Integer>() &&
                !item.is<tessik::core::AttributeValue::Float>())
                return std::nullopt;
            p[i] = *item.as_float();
        }
        out.push_back(p);
    }
    return out;
}

// Comparing bit patterns is stricter than comparing doubles: 0.0 and -0.0 are equal as numbers but
// differ here.
std::vector<std::uint64_t> bits_of(const Points& points) {
    std::vector<std::uint64_t> out;
    for (const auto& p : points)
        for (double c : p) out.push_back(std::bit_cast<std::uint64_t>(c));
    return out;
}

// Every poly loop of the sample models that the loop reader answers equals the decoded loop bit
// for bit; in the faceted basin every loop answers, and reading them all again reads no point
// record.
TEST(PolyLoopCachedRealModels, EqualTheDecodedLoops) {
    TESSIK_REQUIRE_SHARED_IFC();
    const auto basin = tessik::test::shared_ifc_dir() / "samples-ifc4x3/basin-faceted-brep.ifc";
    std::size_t basin_loops = 0;
    for (const std::string folder : {"real-models", "samples-ifc4x3", "geometry-cases"}) {
        for (const auto& path : tessik::test::shared_ifc_files(folder)) {
            SCOPED_TRACE(path.string());
            const std::string bytes = tessik::test::read_file(path);
            std::vector<std::uint32_t> loops;
            std::vector<std::uint32_t> faces;
            // The ids come from the scanner, not from either decoder, so finding the loops cannot
            // warm a cache or move a counter. The keyword must match as a whole, which keeps
            // IFCFACEBOUND out of the faces.
            tessik::core::parser::EntityScanner scanner(bytes);
            while (auto e = scanner.next_entity()) {
                if (tessik::core::parser::equals_ignoring_ascii_case(e->keyword, "IFCPOLYLOOP"))
                    loops.push_back(e->id);
                if (tessik::core::parser::equals_ignoring_ascii_case(e->keyword, "IFCFACE"))
                    faces.push_back(e->id);
            }
            if (loops.empty()) continue;
            const bool is_basin = path == basin;
            // Two decoders keep the paths apart. Full decodes on the first one would fill its
            // entity cache and turn the later is_plain_face checks false.
            EntityDecoder fast(bytes);
            EntityDecoder full(bytes);
            std::size_t answered = 0;
            std::size_t points = 0;
            Points into;
            for (const std::uint32_t loop : loops) {
                const auto read = fast.get_polyloop_coords_cached(loop);
                const auto want = decoded_loop(full, loop);
                if (is_basin) {
                    ASSERT_TRUE(read) << "#" << loop;
                }
                // Outside the basin a loop may be declined without failing the test; it is then
                // left out of both totals.
                if (!read) continue;
                ASSERT_TRUE(want) << "#" << loop;
                EXPECT_EQ(bits_of(*read), bits_of(*want)) << "#" << loop;
                ++answered;
                points += read->size();
                // A loop that was answered has only finite coordinates. This call sits between the
                // counted reads, so it must not move the point counters either, or the sum below
                // would be off.
                EXPECT_TRUE(fast.polyloop_refusal(loop));
            }
            // Every point returned was either a hit or a miss, and declined loops add to neither
            // count.
            EXPECT_EQ(fast.point_cache_hits() + fast.point_cache_misses(), points);
            // Each miss must have stored exactly one new point, so no record was read twice.
            EXPECT_EQ(fast.point_cache_misses(), fast.point_cache().size());
            const auto misses = fast.point_cache_misses();
            const auto hits = fast.point_cache_hits();
            for (const std::uint32_t loop : loops) {
                if (!fast.get_polyloop_coords_cached_into(loop, into)) continue;
                const auto want = decoded_loop(full, loop);
                ASSERT_TRUE(want);
                EXPECT_EQ(bits_of(into), bits_of(*want)) << "#" << loop;
            }
            EXPECT_EQ(fast.point_cache_misses(), misses);
            // The second pass returns the same points as the first, now all from the cache, so
            // hits grow by the full total.
            EXPECT_EQ(fast.point_cache_hits(), hits + points);
            if (is_basin) {
                basin_loops = answered;
                // The exporter writes every face in the plain form.
                ASSERT_FALSE(faces.empty());
                for (const std::uint32_t face : faces) EXPECT_TRUE(fast.is_plain_face(face));
            }
        }
    }
    // The count starts at 0 and is set only when the basin file is visited, so a missing basin
    // file fails here instead of passing unnoticed.
    EXPECT_EQ(basin_loops, 164u);
}

} // namespace
