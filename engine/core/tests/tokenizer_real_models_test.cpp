#include "tessik/core/express_id.hpp"
#include "tessik/core/parser/lexical.hpp"
#include "tessik/core/parser/tokenizer.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"

using namespace tessik::core;
using namespace tessik::core::parser;

namespace {

struct Record {
    std::uint32_t id = 0;
    std::string_view text;
};

// The records of the DATA section, cut at each ";" outside strings and comments.
std::vector<Record> split_data_records(std::string_view bytes) {
    std::vector<Record> out;
    auto data = header::scan::find_keyword_then(bytes, "DATA", 1);
    if (!data) return out;
    std::size_t i = data->follower + 1;
    std::size_t start = std::string_view::npos;
    while (i < bytes.size()) {
        const char c = bytes[i];
        if (c == '\'') {
            auto end = lexical::find_string_end(bytes, i);
            if (!end) break;
            i = *end + 1;
            continue;
        }
        if (c == '/' && i + 1 < bytes.size() && bytes[i + 1] == '*') {
            auto end = lexical::skip_step_comment(bytes, i);
            if (!end) break;
            i = *end;
            continue;
        }
        if (c == '#' && start == std::string_view::npos) start = i;
        if (c == ';' && start != std::string_view::npos) {
            auto prefix = express_id::parse_express_id_prefix(bytes.substr(start + 1));
            if (prefix.fits) out.push_back({prefix.value, bytes.substr(start, i + 1 - start)});
            start = std::string_view::npos;
        }
        if (c == 'E' && start == std::string_view::npos && bytes.substr(i).starts_with("ENDSEC"))
            break;
        ++i;
    }
    return out;
}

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
                ASSERT_TRUE(parsed.has_value())
                    << path << ": " << parsed.error().message() << "\n" << rec.text.substr(0, 200);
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
