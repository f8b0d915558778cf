/*
 * Runs the entity scanner and the token parser over the sample models and checks that they agree.
 * The scanner cuts a file into record slices, and each slice is then parsed on its own and
 * compared by express id. In the first test each record has to parse; in the second it may fail,
 * but with a position inside its slice.
 */
#include "tessik/core/parser/scanner.hpp"
#include "tessik/core/parser/tokenizer.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"

using namespace tessik::core;
using namespace tessik::core::parser;

namespace {

// The records the entity scanner finds, with their text.
std::vector<std::pair<ScannedEntity, std::string_view>> scanned_records(std::string_view bytes) {
    // The slices are views into the caller's buffer, which must outlive the returned vector.
    std::vector<std::pair<ScannedEntity, std::string_view>> out;
    EntityScanner scanner(bytes);
    while (auto e = scanner.next_entity())
        out.emplace_back(*e, bytes.substr(e->start, e->end - e->start));
    return out;
}

TEST(TokenParserOnRealModels, EveryRecordParsesWithItsExpressId) {
    TESSIK_REQUIRE_SHARED_IFC();
    std::size_t records = 0;
    for (const char* folder : {"samples-ifc4x3", "real-models"}) {
        for (const auto& path : tessik::test::shared_ifc_files(folder)) {
            const std::string bytes = tessik::test::read_file(path);
            const auto found = scanned_records(bytes);
            EXPECT_FALSE(found.empty()) << path;
            for (const auto& [entity, text] : found) {
                auto parsed = tokenizer::parse_entity(text);
                ASSERT_TRUE(parsed.has_value()) << path << ": " << parsed.error().message() << "\n"
                                                << text.substr(0, 200);
                ASSERT_EQ(parsed->id, entity.id) << path;
                ASSERT_EQ(parsed->keyword, entity.keyword) << path;
                ++records;
            }
        }
    }
    // shared_ifc_files returns an empty list for a missing folder, so without this count the loops
    // could pass having parsed nothing.
    EXPECT_GT(records, 10000u);
}

// Odd and broken files either parse or fail with a positioned error inside the record.
TEST(TokenParserOnRealModels, GeometryCasesParseOrFailWithAPosition) {
    TESSIK_REQUIRE_SHARED_IFC();
    for (const auto& path : tessik::test::shared_ifc_files("geometry-cases")) {
        const std::string bytes = tessik::test::read_file(path);
        for (const auto& [entity, text] : scanned_records(bytes)) {
            auto parsed = tokenizer::parse_entity(text);
            if (parsed) {
                EXPECT_EQ(parsed->id, entity.id) << path;
            } else {
                const auto* e = parsed.error().get_if<ParseError>();
                ASSERT_NE(e, nullptr) << path;
                // The position counts from the start of the slice, not of the file. It may equal
                // the length, when the record ends before an expected character.
                EXPECT_LE(e->position, text.size()) << path;
            }
        }
    }
}

} // namespace
