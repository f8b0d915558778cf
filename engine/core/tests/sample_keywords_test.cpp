// Every record keyword of the real sample models names a declared type.
#include <cctype>
#include <set>
#include <string_view>

#include <gtest/gtest.h>

#include <tessik/core/generated/schema.hpp>

#include "test_support.hpp"

namespace {

// The keywords of every `#n=KEYWORD(` in the text (blanks allowed between the parts); a plain
// text match, independent of the record scanner.
std::set<std::string> record_keywords(std::string_view text) {
    std::set<std::string> out;
    // Both lambdas test the bound first, so the loops below stop at the end of the text. The cast
    // to unsigned char is needed because isspace and isalnum are undefined for negative values,
    // which bytes of 128 or more become where char is signed.
    auto blank = [&](std::size_t i) {
        return i < text.size() && std::isspace(static_cast<unsigned char>(text[i]));
    };
    auto word = [&](std::size_t i) {
        return i < text.size() &&
               (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_');
    };
    // The search resumes one past the '#', not past the match, so references are tried as well: in
    // #1=IFCA(#2) the second '#' has digits but no '=' after them and is dropped.
    for (std::size_t hash = text.find('#'); hash != std::string_view::npos;
         hash = text.find('#', hash + 1)) {
        std::size_t i = hash + 1;
        while (blank(i)) ++i;
        const std::size_t digits = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        if (i == digits) continue;
        while (blank(i)) ++i;
        if (i >= text.size() || text[i] != '=') continue;
        ++i;
        while (blank(i)) ++i;
        const std::size_t start = i;
        while (word(i)) ++i;
        const std::size_t end = i;
        while (blank(i)) ++i;
        if (end > start && i < text.size() && text[i] == '(')
            out.emplace(text.substr(start, end - start));
    }
    return out;
}

} // namespace

TEST(SampleKeywords, EveryKeywordOfTheSampleModelsResolves) {
    TESSIK_REQUIRE_SHARED_IFC();
    // Each entry joins keyword and file name, so a keyword is reported once per file however many
    // of its records use it.
    std::set<std::string> unresolved;
    std::size_t files = 0, keywords = 0;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(tessik::test::shared_ifc_dir())) {
        const auto ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".ifc" && ext != ".IFC")) continue;
        ++files;
        const std::string text = tessik::test::read_file(entry.path());
        for (const std::string& keyword : record_keywords(text)) {
            ++keywords;
            if (tessik::core::IfcType::from_str(keyword).is_unknown())
                unresolved.insert(keyword + " in " + entry.path().filename().string());
        }
    }
    // Without these two checks, a directory with no model files, or a matcher that finds nothing,
    // would pass with nothing tested.
    ASSERT_GT(files, 0u);
    EXPECT_GT(keywords, 0u);
    for (const std::string& u : unresolved) ADD_FAILURE() << "unresolved keyword " << u;
}
