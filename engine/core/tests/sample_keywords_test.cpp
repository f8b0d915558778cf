// Every record keyword of the real sample models names a declared type.
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include <tessik/core/generated/schema.hpp>

#include "test_support.hpp"

TEST(SampleKeywords, EveryKeywordOfTheSampleModelsResolves) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::regex record(R"(#\s*\d+\s*=\s*([A-Za-z0-9_]+)\s*\()");
    std::set<std::string> unresolved;
    std::size_t files = 0, keywords = 0;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(tessik::test::shared_ifc_dir())) {
        const auto ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".ifc" && ext != ".IFC")) continue;
        ++files;
        const std::string text = tessik::test::read_file(entry.path());
        std::set<std::string> seen;
        for (std::sregex_iterator it(text.begin(), text.end(), record), end; it != end; ++it)
            seen.insert((*it)[1].str());
        for (const std::string& keyword : seen) {
            ++keywords;
            if (tessik::core::IfcType::from_str(keyword).is_unknown())
                unresolved.insert(keyword + " in " + entry.path().filename().string());
        }
    }
    ASSERT_GT(files, 0u);
    EXPECT_GT(keywords, 0u);
    for (const std::string& u : unresolved) ADD_FAILURE() << "unresolved keyword " << u;
}
