/*
 * Exercises the decoder on a small fixture and on records built in place, from the lookup of an id
 * or byte span through parsing to the cached entity. Shared attribute pointers and their use
 * counts reveal whether an answer came from the cache or was decoded anew. The other tests cover
 * error texts, strict mode with its set of refused ids, resolving references, reading the schema
 * version, and leases that go stale when the decoder is changed.
 */
#include "tessik/core/decoder.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "tessik/core/step_encoding.hpp"
#include "test_support.hpp"

using namespace tessik::core;

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

std::string fixture() {
    return tessik::test::read_file(tessik::test::core_fixtures_dir() / "decoder_records.ifc");
}

// The span of the `nth` (0-based) record that starts with `head`.
std::pair<std::size_t, std::size_t> span_of(std::string_view bytes, std::string_view head,
                                            int nth = 0) {
    // Give the head with its equals sign: "#1" alone would also match "#11=". The search goes on
    // after the previous match, so nth = 1 finds the second record of a repeated id.
    std::size_t at = 0;
    for (int i = 0;; ++i) {
        at = bytes.find(head, at);
        // A head that is not found gives the empty span {0, 0}.
        if (at == std::string_view::npos) return {0, 0};
        if (i == nth) break;
        at += head.size();
    }
    // The end lies just past the next semicolon, wherever that is, so this suits records without a
    // semicolon inside a string.
    return {at, bytes.find(';', at) + 1};
}

TEST(EntityDecoding, ByIdResolvesTypesAndAttributes) {
    const std::string bytes = fixture();
    EntityDecoder decoder(bytes);
    auto line = decoder.decode_by_id(3);
    ASSERT_TRUE(line.has_value()) << line.error().message();
    EXPECT_EQ(line->id, 3u);
    EXPECT_EQ(line->ifc_type, IfcType(IfcType::IfcPolyline));
    EXPECT_EQ(line->get_refs(0), (std::vector<std::uint32_t>{1, 2}));

    auto property = decoder.decode_by_id(6);
    ASSERT_TRUE(property.has_value());
    EXPECT_EQ(property->get_string(0), "Width");
    // get_float looks through the wrapper, while the raw value checked below still shows it with
    // its name.
    EXPECT_EQ(property->get_float(2), 2.5);
    // Has to hold before the next line reads through the pointer.
    ASSERT_NE(property->get(2), nullptr);
    EXPECT_EQ(std::get<AttributeValue::Typed>(property->get(2)->kind()).name, "IFCLENGTHMEASURE");
}

TEST(EntityDecoding, LaterRecordOfADuplicateIdWins) {
    const std::string bytes = fixture();
    EntityDecoder decoder(bytes);
    // The fixture has two records with id 5, and the index leads to the later one.
    auto five = decoder.decode_by_id(5);
    ASSERT_TRUE(five.has_value());
    EXPECT_EQ(five->ifc_type, IfcType(IfcType::IfcCartesianPoint));
}

TEST(EntityDecoding, CacheHitSharesTheAttributeList) {
    const std::string bytes = fixture();
    EntityDecoder decoder(bytes);
    auto first = decoder.decode_by_id(2);
    ASSERT_TRUE(first.has_value());
    // One decode, one cached record. The next decode of the same id must return the same attribute
    // list and not an equal copy.
    EXPECT_EQ(decoder.cached_entities(), 1u);
    auto second = decoder.decode_by_id(2);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->attributes.get(), first->attributes.get());
    // The cache, the first copy and the second copy.
    EXPECT_EQ(first->attributes.use_count(), 3);
    // Decoding by span finds the cached record as well, although no id is passed in.
    auto by_span = decoder.decode_at(span_of(bytes, "#2=").first, span_of(bytes, "#2=").second);
    ASSERT_TRUE(by_span.has_value());
    EXPECT_EQ(by_span->attributes.get(), first->attributes.get());
    // The uncached path builds its own.
    auto uncached =
        decoder.decode_at_uncached(span_of(bytes, "#2=").first, span_of(bytes, "#2=").second);
    ASSERT_TRUE(uncached.has_value());
    EXPECT_NE(uncached->attributes.get(), first->attributes.get());
    EXPECT_EQ(*uncached->attributes, *first->attributes);
    // The uncached call did not add to the cache, and the different pointer above shows that it
    // did not answer from it.
    EXPECT_EQ(decoder.cached_entities(), 1u);
}

TEST(EntityDecoding, ForgottenCacheDecodesTheSameRecordAgain) {
    const std::string bytes = fixture();
    EntityDecoder decoder(bytes);
    auto first = decoder.decode_by_id(2);
    ASSERT_TRUE(first.has_value());
    decoder.forget_entities();
    EXPECT_EQ(decoder.cached_entities(), 0u);
    // The cache let go of its share, and a later decode reads the record anew, equal to before.
    EXPECT_EQ(first->attributes.use_count(), 1);
    auto again = decoder.decode_by_id(2);
    ASSERT_TRUE(again.has_value());
    // The first entity is still alive and holds its list, so a new list cannot have got the same
    // address; different pointers do mean a new decode.
    EXPECT_NE(again->attributes.get(), first->attributes.get());
    EXPECT_EQ(*again->attributes, *first->attributes);
    EXPECT_EQ(again->ifc_type, first->ifc_type);
    EXPECT_EQ(decoder.cached_entities(), 1u);
}

// A limited cache starts over when a new record would take it past the limit; what it forgot is
// decoded again, the same as before.
TEST(EntityDecoding, ALimitedCacheStartsOverAndDecodesTheSameRecords) {
    const std::string bytes = fixture();
    EntityDecoder decoder = EntityDecoder(bytes).with_entity_cache_limit(2);
    auto one = decoder.decode_by_id(1);
    auto two = decoder.decode_by_id(2);
    ASSERT_TRUE(one && two);
    EXPECT_EQ(decoder.cached_entities(), 2u);
    // A hit adds nothing, so the cache does not start over.
    auto two_again = decoder.decode_by_id(2);
    ASSERT_TRUE(two_again);
    EXPECT_EQ(two_again->attributes.get(), two->attributes.get());
    EXPECT_EQ(decoder.cached_entities(), 2u);
    // The third record starts it over.
    auto three = decoder.decode_by_id(3);
    ASSERT_TRUE(three);
    // Reaching the limit empties the whole cache and then stores the new record, so one remains.
    // Dropping just the oldest would have left two.
    EXPECT_EQ(decoder.cached_entities(), 1u);
    // The cache gave up its share of record 1, and the entity held here is the last owner and
    // stays valid.
    EXPECT_EQ(one->attributes.use_count(), 1);
    auto one_again = decoder.decode_by_id(1);
    ASSERT_TRUE(one_again);
    EXPECT_NE(one_again->attributes.get(), one->attributes.get());
    EXPECT_EQ(*one_again->attributes, *one->attributes);
    // Record 3 and the newly decoded record 1; the cache is at its limit again, not past it.
    EXPECT_EQ(decoder.cached_entities(), 2u);

    // Without a limit every record stays.
    EntityDecoder unlimited(bytes);
    for (const std::uint32_t id : {1u, 2u, 3u, 6u}) ASSERT_TRUE(unlimited.decode_by_id(id)) << id;
    EXPECT_EQ(unlimited.cached_entities(), 4u);
}

// A cache taken from one decoder answers for another of the same bytes, sharing the records,
// and counts the values its records hold: every attribute and list member, a packed number or
// reference as one.
TEST(EntityDecoding, ALentCacheAnswersForTheBorrowerAndCountsTheValuesItHolds) {
    // Both lists are made long enough to be packed: the loop gets 20 references, all to #1, and
    // the point list gets 20 rows of three numbers.
    std::string loop = "#2=IFCPOLYLOOP((#1";
    std::string rows = "#3=IFCCARTESIANPOINTLIST3D(((0.,0.,0.)";
    for (int i = 1; i < 20; ++i) {
        loop += ",#1";
        rows += ",(" + std::to_string(i) + ".,0.,1.)";
    }
    const std::string bytes = "#1=IFCCARTESIANPOINT((1.,2.,3.));\n" + loop + "));\n" + rows +
                              "),$);\n#4=IFCDIRECTION((0.,0.,1.));\n";
    EntityDecoder lender(bytes);
    for (const std::uint32_t id : {1u, 2u, 3u}) ASSERT_TRUE(lender.decode_by_id(id)) << id;
    const auto three = lender.decode_by_id(3);
    // The totals below count packed numbers, so the list must really have been packed for them to
    // mean anything.
    ASSERT_NE(three->get(0)->get_if<AttributeValue::List>()->packed(), nullptr);

    // Taking the cache leaves the lender with an empty one; the records and their value count move
    // together.
    decoder::EntityCache lent = lender.take_entity_cache();
    EXPECT_EQ(lender.cached_entities(), 0u);
    ASSERT_EQ(lent.records.size(), 3u);
    // The point 1 + 3, the loop 1 + 20 packed references, the list 2 + 60 packed numbers.
    EXPECT_EQ(lent.values, 4u + 21u + 62u);

    EntityDecoder borrower(bytes);
    borrower.set_entity_cache(std::move(lent));
    const auto again = borrower.decode_by_id(3);
    ASSERT_TRUE(again);
    // The same pointer as in the lender: the entity came over with the cache and was not decoded
    // again.
    EXPECT_EQ(again->attributes.get(), three->attributes.get());
    // A record the lent cache lacks is decoded and joins it.
    ASSERT_TRUE(borrower.decode_by_id(4));
    const decoder::EntityCache back = borrower.take_entity_cache();
    EXPECT_EQ(back.records.size(), 4u);
    // The direction adds its list and three numbers, 4 values, to the total that came with the
    // cache.
    EXPECT_EQ(back.values, 4u + 21u + 62u + 4u);
}

TEST(EntityDecoding, SpanOfTheEarlierDuplicateDecodesItsOwnRecord) {
    const std::string bytes = fixture();
    EntityDecoder decoder(bytes);
    // The later record is decoded and cached first.
    auto indexed = decoder.decode_by_id(5);
    ASSERT_TRUE(indexed.has_value());
    ASSERT_EQ(indexed->ifc_type, IfcType(IfcType::IfcCartesianPoint));

    // The first of the two records with id 5, the one that the index does not lead to.
    const auto [start, end] = span_of(bytes, "#5=", 0);
    auto earlier = decoder.decode_at(start, end);
    ASSERT_TRUE(earlier.has_value());
    EXPECT_EQ(earlier->id, 5u);
    EXPECT_EQ(earlier->ifc_type.as_str(), "IFCLABEL");
    // Passing the id does not change the outcome: the span decides which record is read, even when
    // another one is cached under that id.
    auto with_id = decoder.decode_at_with_id(5, start, end);
    ASSERT_TRUE(with_id.has_value());
    EXPECT_EQ(with_id->ifc_type.as_str(), "IFCLABEL");
    // The earlier record never took the cache entry of its id.
    auto again = decoder.decode_by_id(5);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->attributes.get(), indexed->attributes.get());

    const auto [later_start, later_end] = span_of(bytes, "#5=", 1);
    auto later = decoder.decode_at_with_id(5, later_start, later_end);
    ASSERT_TRUE(later.has_value());
    // The later span is the record that the index leads to, so here the cached entity may answer.
    EXPECT_EQ(later->attributes.get(), indexed->attributes.get());
}

TEST(EntityDecoding, MissingIdIsNotFoundAtPositionZero) {
    const std::string bytes = fixture();
    EntityDecoder decoder(bytes);
    // Zero and the largest 32-bit value are ordinary ids here, looked up and missing like 42 and
    // 404.
    for (std::uint32_t id : {0u, 42u, 404u, 4294967295u}) {
        auto missing = decoder.decode_by_id(id);
        ASSERT_FALSE(missing.has_value());
        EXPECT_EQ(missing.error(), Error::parse(0, "Entity #" + std::to_string(id) + " not found"));
    }
    EXPECT_EQ(decoder.decode_by_id(42).error().message(),
              "Parse error at position 0: Entity #42 not found");
    // A missing id is not a refusal, so it leaves the refused set empty.
    EXPECT_EQ(decoder.refused_records(), 0u);
}

TEST(EntityDecoding, BadSpansNameTheCaller) {
    const std::string bytes(900, ' ');
    EntityDecoder decoder(bytes);
    struct Case {
        std::size_t start, end;
        bool uncached;
        const char* message;
    };
    // The cases are a start after the end, an end one byte past the content, and an end far beyond
    // it. The message names the method that was called.
    const Case cases[] = {
        {40, 12, false, "decode_at: invalid byte span (40, 12) for content length 900"},
        {0, 901, false, "decode_at: invalid byte span (0, 901) for content length 900"},
        {899, 1000, true,
         "decode_at_uncached: invalid byte span (899, 1000) for content length 900"},
    };
    for (const Case& c : cases) {
        auto got = c.uncached ? decoder.decode_at_uncached(c.start, c.end)
                              : decoder.decode_at(c.start, c.end);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), Error::parse(0, c.message));
    }
    // This method reports a bad span under the name decode_at, not under its own.
    EXPECT_EQ(decoder.decode_at_with_id(1, 40, 12).error(),
              Error::parse(0, "decode_at: invalid byte span (40, 12) for content length 900"));
}

TEST(EntityDecoding, SyntaxErrorsWrapTheReaderTextWithTheQuotedHead) {
    const std::string long_text(150, 'a');
    // The first record lacks a closing parenthesis, the second ends its text with a quote, a
    // backslash, a tab and a lone UTF-8 lead byte, and the third stops after the equals sign.
    const std::string bytes =
        "#9=IFCDIRECTION((0.,0.,1.);\n#10=IFCLABEL('" + long_text + "\"\\\t\xC3');\n#11=";
    EntityDecoder decoder(bytes);
    const std::size_t second = bytes.find("#10=");
    const std::size_t third = bytes.find("#11=");

    struct Case {
        std::size_t start, end;
    };
    // The last span is empty but valid, since its start equals its end; it gets past the span
    // check and fails in the reader.
    const Case cases[] = {{0, second}, {second, third}, {third, bytes.size()}, {5, 5}};
    for (const Case& c : cases) {
        const std::string_view record = std::string_view(bytes).substr(c.start, c.end - c.start);
        // The expected text is built from the reader's own message, so the check concerns the
        // wrapping and not the wording of the reader.
        auto reader = parser::tokenizer::parse_entity(record);
        auto got = decoder.decode_at(c.start, c.end);
        // Where the reader accepts a record, the decoder has to accept it too; there is no error
        // text to compare.
        if (reader.has_value()) {
            EXPECT_TRUE(got.has_value()) << record;
            continue;
        }
        ASSERT_FALSE(got.has_value()) << record;
        // The cut is made in bytes and may fall inside a character, hence the lossy conversion
        // before quoting.
        std::string head(record.substr(0, std::min<std::size_t>(record.size(), 100)));
        const std::string expected = reader.error().message() + ", input: " +
                                     debug_quote(step_encoding::from_utf8_lossy(head).view());
        EXPECT_EQ(got.error(), Error::parse(0, expected)) << record;
    }
    // The exact text for the unbalanced record and for empty input.
    auto unbalanced = decoder.decode_at(0, second);
    ASSERT_FALSE(unbalanced.has_value());
    const std::string& text = std::get<ParseError>(unbalanced.error().kind()).message;
    EXPECT_TRUE(text.starts_with("Parse error at position ")) << text;
    EXPECT_TRUE(text.ends_with(", input: \"#9=IFCDIRECTION((0.,0.,1.);\\n\"")) << text;
    auto empty = decoder.decode_at(5, 5);
    ASSERT_FALSE(empty.has_value());
    // The position appears twice because the decoder puts its own prefix in front of the reader's
    // complete message.
    EXPECT_EQ(empty.error().message(),
              "Parse error at position 0: Parse error at position 0: Failed to parse entity: "
              "Char near \"\", input: \"\"");
}

TEST(EntityDecoding, QuotedHeadStopsAtOneHundredBytesAndEscapes) {
    // A record that the reader refuses (no closing parenthesis), long enough to be cut.
    const std::string bytes = "#1=IFCLABEL(\"\\\t" + std::string(120, 'b') + ";";
    EntityDecoder decoder(bytes);
    auto got = decoder.decode_at(0, bytes.size());
    ASSERT_FALSE(got.has_value());
    const std::string& text = std::get<ParseError>(got.error().kind()).message;
    // The limit counts bytes of the record, not of the quoted text. The 12 bytes up to the
    // parenthesis and the quote, backslash and tab make 15, which leaves room for 85 of the 120
    // letters; the escapes come on top.
    const std::string quoted = "\"#1=IFCLABEL(\\\"\\\\\\t" + std::string(100 - 15, 'b') + "\"";
    EXPECT_TRUE(text.ends_with(", input: " + quoted)) << text;
}

TEST(InputAdmission, StrictModeRefusesGeometryButAdmitsObjects) {
    const std::string bytes = fixture();
    struct Case {
        std::uint32_t id;
        bool strict;
        bool refused;
    };
    // Ids 7 and 11 hold out-of-range REALs in geometry and are refused in strict mode only. Id 8
    // holds one too, but it is a wall, so it is admitted in both modes.
    const Case cases[] = {
        {7, true, true},    {7, false, false}, {11, true, true},
        {11, false, false}, {8, true, false},  {8, false, false},
    };
    for (const Case& c : cases) {
        // A new decoder for each case, so that refusals and cached records cannot carry over.
        EntityDecoder decoder =
            c.strict ? EntityDecoder(bytes).with_strict_reals() : EntityDecoder(bytes);
        auto got = decoder.decode_by_id(c.id);
        if (c.refused) {
            ASSERT_FALSE(got.has_value()) << c.id;
            EXPECT_EQ(got.error(), Error(UnrepresentableReal{c.id}));
            EXPECT_EQ(got.error().message(),
                      "Entity #" + std::to_string(c.id) +
                          " holds a REAL outside the double range; refused by input admission");
            EXPECT_EQ(decoder.refused_record_ids(), std::vector<std::uint32_t>{c.id});
        } else {
            ASSERT_TRUE(got.has_value()) << c.id << ": " << got.error().message();
            EXPECT_EQ(decoder.refused_records(), 0u);
        }
        // An entity that held an out-of-range REAL is never cached.
        EXPECT_EQ(decoder.cached_entities(), 0u) << c.id;
    }
}

TEST(InputAdmission, InfiniteValuesStayInPlaceWhenAdmitted) {
    const std::string bytes = fixture();
    EntityDecoder decoder(bytes);
    auto point = decoder.decode_by_id(7);
    ASSERT_TRUE(point.has_value());
    const auto& coords = std::get<AttributeValue::List>(point->get(0)->kind());
    EXPECT_EQ(coords.float_at(0), INF);
    EXPECT_EQ(coords.float_at(1), 0.0);
    auto again = decoder.decode_by_id(7);
    ASSERT_TRUE(again.has_value());
    // Entities with an out-of-range REAL are not cached, so the second decode builds a list of its
    // own.
    EXPECT_NE(again->attributes.get(), point->attributes.get());

    EntityDecoder strict = EntityDecoder(bytes).with_strict_reals();
    auto wall = strict.decode_by_id(8);
    ASSERT_TRUE(wall.has_value());
    // Strict mode admits the wall with its infinite value in place, so code that reads such
    // attributes can meet an infinity even there.
    EXPECT_EQ(wall->get_float(8), -INF);
}

TEST(InputAdmission, RefusedIdsStayDecodableLosslessly) {
    const std::string bytes = fixture();
    EntityDecoder decoder = EntityDecoder(bytes).with_strict_reals();
    EXPECT_FALSE(decoder.decode_by_id(7).has_value());
    // A later strict decode tries again and refuses again; the set holds the id once.
    EXPECT_FALSE(decoder.decode_by_id(7).has_value());
    EXPECT_EQ(decoder.refused_records(), 1u);
    // The lossless call returns the record despite strict mode and does not switch the mode off:
    // the next ordinary decode refuses again.
    auto lossless = decoder.decode_by_id_lossless(7);
    ASSERT_TRUE(lossless.has_value());
    EXPECT_EQ(lossless->id, 7u);
    EXPECT_TRUE(decoder.strict_reals());
    EXPECT_FALSE(decoder.decode_by_id(7).has_value());
    // Other records are unaffected, and the uncached span path refuses too.
    EXPECT_TRUE(decoder.decode_by_id(2).has_value());
    const auto [start, end] = span_of(bytes, "#11=");
    // The refusal names id 11 although just a span was passed; the id comes from the record
    // itself.
    EXPECT_EQ(decoder.decode_at_uncached(start, end).error(), Error(UnrepresentableReal{11}));
    auto ids = decoder.refused_record_ids();
    // Sorted because the test does not count on any order of the refused ids.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{7, 11}));
}

TEST(InputAdmission, RefuseRecordNeedsOnlySharedAccess) {
    const std::string bytes = fixture();
    // The decoder is const, and refusing a record still enters its id in the set, once even when
    // the call is repeated.
    const EntityDecoder decoder(bytes);
    EXPECT_EQ(decoder.refuse_record(3), Error(UnrepresentableReal{3}));
    EXPECT_EQ(decoder.refuse_record(3), Error(UnrepresentableReal{3}));
    EXPECT_EQ(decoder.refused_records(), 1u);
}

TEST(ReferenceResolution, RefsAndListsOfRefs) {
    const std::string bytes = fixture();
    EntityDecoder decoder(bytes);
    auto point = decoder.resolve_ref(AttributeValue::EntityRef{2});
    ASSERT_TRUE(point.has_value());
    // There are two layers: the outer one tells whether resolving failed, the inner one whether
    // the value was a reference at all.
    ASSERT_TRUE(point->has_value());
    EXPECT_EQ((*point)->id, 2u);
    // Values that are no reference give success with nothing inside. A wrapped reference is among
    // them, although get_refs would look through such a wrapper.
    for (const AttributeValue& other :
         {AttributeValue(AttributeValue::Null{}), AttributeValue(AttributeValue::Integer{2}),
          AttributeValue(AttributeValue::Typed("IFCX", AttributeValue::EntityRef{2}))}) {
        auto none = decoder.resolve_ref(other);
        ASSERT_TRUE(none.has_value());
        EXPECT_FALSE(none->has_value());
    }
    // A reference to a missing record is an error, unlike a value that is no reference.
    EXPECT_EQ(decoder.resolve_ref(AttributeValue::EntityRef{404}).error(), Error::not_found(404));

    auto aggregate = decoder.decode_by_id(10);
    ASSERT_TRUE(aggregate.has_value());
    auto members = decoder.resolve_ref_list(*aggregate->get(5));
    ASSERT_TRUE(members.has_value());
    ASSERT_EQ(members->size(), 2u);
    EXPECT_EQ((*members)[0].id, 1u);
    EXPECT_EQ((*members)[1].id, 2u);

    auto empty = decoder.resolve_ref_list(AttributeValue::List{});
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());

    auto broken_line = decoder.decode_by_id(4);
    ASSERT_TRUE(broken_line.has_value());
    // One missing target fails the whole list; the members that could be resolved are not
    // returned.
    EXPECT_EQ(decoder.resolve_ref_list(*broken_line->get(0)).error(), Error::not_found(404));

    // A wrapped list and a lone reference are refused as well, with an error and not with an empty
    // result.
    for (const AttributeValue& not_a_list :
         {AttributeValue(AttributeValue::Null{}),
          AttributeValue(AttributeValue::Typed("IFCX", AttributeValue::List{})),
          AttributeValue(AttributeValue::EntityRef{1})}) {
        auto got = decoder.resolve_ref_list(not_a_list);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), Error::parse(0, "Expected list"));
    }
}

TEST(DecoderSchemaVersion, FirstKnownFileSchemaReadOnce) {
    struct Case {
        const char* header;
        std::optional<SchemaVersion> version;
    };
    // Names are tried in the order of the header and unknown ones are skipped, so 'CIS2','IFC4'
    // gives Ifc4. The suffix in IFC4X3_ADD2 does not matter. Having no known name, or no schema
    // line at all, is no error.
    const Case cases[] = {
        {"FILE_SCHEMA(('IFC2X3'));", SchemaVersion::Ifc2x3},
        {"FILE_SCHEMA(('IFC4X3_ADD2'));", SchemaVersion::Ifc4x3},
        {"FILE_SCHEMA(('CIS2','IFC4'));", SchemaVersion::Ifc4},
        {"FILE_SCHEMA(('CIS2'));", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        std::string bytes = std::string("ISO-10303-21;\nHEADER;\n") + c.header +
                            "\nENDSEC;\nDATA;\n#1=IFCWALL();\nENDSEC;\n";
        EntityDecoder decoder(bytes);
        EXPECT_EQ(decoder.schema_version(), c.version) << c.header;
        // The header is read once: rewriting it in place changes nothing.
        const std::size_t at = bytes.find("HEADER;");
        // The replacement has the same 7 bytes, so nothing in the buffer moves. The second answer
        // must match the first, also where that was nullopt.
        bytes.replace(at, 7, "XXXXXX;");
        EXPECT_EQ(decoder.schema_version(), c.version) << c.header;
    }
}

TEST(DecoderLeases, SecondLiveLeaseIsBusy) {
    const std::string bytes = fixture();
    EntityDecoder decoder(bytes);
    // Held in a variable to keep the lease alive while the second one is requested.
    auto lease = decoder.try_execution_lease();
    ASSERT_TRUE(lease.has_value());
    EXPECT_EQ(decoder.try_execution_lease().error(), ExecutionLeaseError::Busy);
    auto borrowed = decoder.try_source_execution_lease();
    ASSERT_TRUE(borrowed.has_value());
    // The source variant reports no error while the first lease is live, but the result it returns
    // is empty.
    EXPECT_FALSE(borrowed->has_value());
}

TEST(DecoderLeases, SettersMakeLeasesStaleUntilCommitted) {
    const std::string bytes = fixture();
    EntityDecoder decoder(bytes);
    auto lease = decoder.try_execution_lease();
    ASSERT_TRUE(lease.has_value());
    const ExecutionIdentity before = decoder.execution_owner().identity();
    // The work is begun under the old identity and stays open across the change, so that it can be
    // committed against the new one.
    auto work = lease->begin_synchronous_work(before);
    ASSERT_TRUE(work.has_value());

    // Decoding (and the lazy index build) is no change of the decoder.
    ASSERT_TRUE(decoder.decode_by_id(1).has_value());
    EXPECT_TRUE(lease->validate(before).has_value());

    // Installing an index changes the identity. The lease is then stale for the old identity and
    // for the new one until the open work is committed with the new one.
    decoder.set_entity_index(std::make_shared<const EntityIndexMap>());
    const ExecutionIdentity after = decoder.execution_owner().identity();
    EXPECT_EQ(lease->validate(before).error(), ExecutionLeaseError::Stale);
    EXPECT_EQ(lease->validate(after).error(), ExecutionLeaseError::Stale);
    EXPECT_TRUE(std::move(*work).commit(after).has_value());
    EXPECT_TRUE(lease->validate(after).has_value());
    // Installing another index keeps the cache: the cached entity still answers.
    EXPECT_TRUE(decoder.decode_by_id(1).has_value());
    // The new index is empty and id 2 was never decoded, so it cannot be found, while id 1 still
    // comes from the cache.
    EXPECT_FALSE(decoder.decode_by_id(2).has_value());
}

TEST(DecoderLeases, StrictnessSwitchMovesTheGeneration) {
    const std::string bytes = fixture();
    EntityDecoder decoder(bytes);
    ASSERT_TRUE(decoder.decode_by_id(1).has_value());
    const ExecutionIdentity before = decoder.execution_owner().identity();
    // The decoder is moved, not made anew: the owner id and the cached record come along, and the
    // generation goes up by one, so the identity taken before no longer matches.
    EntityDecoder strict = std::move(decoder).with_strict_reals();
    EXPECT_EQ(strict.execution_owner().identity().id, before.id);
    EXPECT_EQ(strict.execution_owner().identity().generation, before.generation + 1);
    EXPECT_TRUE(strict.strict_reals());
    EXPECT_EQ(strict.cached_entities(), 1u);
}

} // namespace
