#include "tessik/core/parser/tokenizer.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "../bench/data_records.hpp"
#include "test_support.hpp"

using namespace tessik::core;
using namespace tessik::core::parser;

namespace {

using tessik::bench::split_data_records;
using Record = tessik::bench::DataRecord;

TEST(TokenParserOnRealModels, EveryRecordParsesWithItsExpressId) {
    TESSIK_REQUIRE_SHARED_IFC();
    std::size_t records = 0;
    for (const char* folder : {"samples-ifc4x3", "real-models"}) {
        for (const auto& path : tessik::test::shared_ifc_files(folder)) {
            const std::string bytes = tessik::test::read_file(path);
            const auto found = split_data_records(bytes);
            EXPECT_FALSE(found.empty()) << path;
            for (const Record& rec : found) {
                auto parsed = tokenizer::parse_entity(rec.text);
                ASSERT_TRUE(parsed.has_value()) << path << ": " << parsed.error().message() << "\n"
                                                << rec.text.substr(0, 200);
                ASSERT_EQ(parsed->id, rec.id) << path;
                ++records;
            }
        }
    }
    EXPECT_GT(records, 10000u);
}

// Odd and broken files either parse or fail with a positioned error inside the record.
TEST(TokenParserOnRealModels, GeometryCasesParseOrFailWithAPosition) {
    TESSIK_REQUIRE_SHARED_IFC();
    for (const auto& path : tessik::test::shared_ifc_files("geometry-cases")) {
        const std::string bytes = tessik::test::read_file(path);
        for (const Record& rec : split_data_records(bytes)) {
            auto parsed = tokenizer::parse_entity(rec.text);
            if (parsed) {
                EXPECT_EQ(parsed->id, rec.id) << path;
            } else {
                const auto* e = parsed.error().get_if<ParseError>();
                ASSERT_NE(e, nullptr) << path;
                EXPECT_LE(e->position, rec.text.size()) << path;
            }
        }
    }
}

} // namespace
