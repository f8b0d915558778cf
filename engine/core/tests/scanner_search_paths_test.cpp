// The scanner's byte classifier has one path per instruction set. Every path must find exactly
// what the portable path finds, and where the 64-byte blocks and the classified runs begin must
// never change a result.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parser/byte_search.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "test_support.hpp"

using namespace tessik::core::parser;
using byte_search::SearchPath;

namespace {

struct Scan {
    // (id, keyword, start, end) per record, then the two notes.
    std::vector<std::tuple<std::uint32_t, std::string, std::size_t, std::size_t>> records;
    std::vector<std::size_t> oversized;
    std::vector<std::size_t> malformed;
    bool operator==(const Scan&) const = default;
};

Scan scan(std::string_view bytes, std::size_t start) {
    EntityScanner scanner(bytes, start);
    Scan out;
    while (auto e = scanner.next_entity())
        out.records.emplace_back(e->id, std::string(e->keyword), e->start, e->end);
    out.oversized = tessik::test::kept(scanner.oversized_starts());
    out.malformed = tessik::test::kept(scanner.malformed_starts());
    return out;
}

// Restores the machine's own path when a test ends.
class SearchPaths : public ::testing::Test {
protected:
    void TearDown() override { byte_search::use_search_path(saved_); }

    // Every path this machine supports besides the portable one.
    static std::vector<SearchPath> wider_paths() {
        std::vector<SearchPath> out;
        for (SearchPath p : {SearchPath::Sse2, SearchPath::Avx2, SearchPath::Avx512})
            if (byte_search::search_path_supported(p)) out.push_back(p);
        return out;
    }

    // Scans `bytes` from the DATA section, from 0 and from a few inner offsets with every path,
    // and expects each to match the portable path.
    static void expect_paths_agree(const std::string& bytes, const std::string& what) {
        std::vector<std::size_t> starts = {data_start(bytes), 0, bytes.size() / 3,
                                           bytes.size() / 2 + 1};
        ASSERT_TRUE(byte_search::use_search_path(SearchPath::Portable));
        std::vector<Scan> expected;
        for (std::size_t s : starts) expected.push_back(scan(bytes, s));
        for (SearchPath p : wider_paths()) {
            ASSERT_TRUE(byte_search::use_search_path(p));
            for (std::size_t i = 0; i < starts.size(); ++i)
                EXPECT_TRUE(scan(bytes, starts[i]) == expected[i])
                    << what << ": path " << static_cast<int>(p) << " from " << starts[i];
        }
    }

    static std::size_t data_start(std::string_view bytes) {
        return scanner_header::data_section_start(bytes);
    }

    SearchPath saved_ = byte_search::active_search_path();
};

std::vector<std::filesystem::path> files_under(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) return out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec))
        if (entry.is_regular_file()) out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(SearchPaths, PortablePathCanBeForced) {
    EXPECT_TRUE(byte_search::search_path_supported(SearchPath::Portable));
    ASSERT_TRUE(byte_search::use_search_path(SearchPath::Portable));
    EXPECT_EQ(byte_search::active_search_path(), SearchPath::Portable);
    const std::string text = "#1=IFCWALL('a',$);";
    const Scan got = scan(text, 0);
    ASSERT_EQ(got.records.size(), 1u);
    EXPECT_EQ(got.records[0], std::make_tuple(1u, std::string("IFCWALL"), 0u, 18u));
}

TEST_F(SearchPaths, UnsupportedPathIsRefusedAndChangesNothing) {
    const SearchPath before = byte_search::active_search_path();
    for (SearchPath p : {SearchPath::Sse2, SearchPath::Avx2, SearchPath::Avx512}) {
        if (byte_search::search_path_supported(p)) continue;
        EXPECT_FALSE(byte_search::use_search_path(p));
        EXPECT_EQ(byte_search::active_search_path(), before);
    }
}

TEST_F(SearchPaths, FuzzCorpusScansAlikeOnEveryPath) {
    const auto files = files_under(tessik::test::source_dir() / "engine/core/fuzz/corpus/scanner");
    ASSERT_FALSE(files.empty());
    for (const auto& path : files) expect_paths_agree(tessik::test::read_file(path), path.string());
}

TEST_F(SearchPaths, SampleModelsScanAlikeOnEveryPath) {
    TESSIK_REQUIRE_SHARED_IFC();
    if (wider_paths().empty()) GTEST_SKIP() << "only the portable path on this machine";
    const auto files = files_under(tessik::test::shared_ifc_dir());
    ASSERT_FALSE(files.empty());
    for (const auto& path : files) expect_paths_agree(tessik::test::read_file(path), path.string());
}

// Records whose stops (quotes, ';', '=', comments, keyword ends, bytes of 128 or more) land on
// every position relative to the block edges as the padding in front grows, and a string and a
// comment longer than one classified run.
std::string edge_records() {
    std::string text = "#1=IFCX('it''s',';');\n#2=X('a\\S\\'b');\n#3 /*c*/ = /*d*/ IFCX (1) /*e*/ ;"
                       "#4=Y('a'\n'b');#5=Z(1/2,'/*',$)/*x*/;\n#6=\xC3\xA9T(1);#7=\xFF(1);"
                       "#8=X('it's');#9=W(1);\n#10=X(1,2;\n#11=Y(2);";
    text += "#12=LONG('" + std::string(5000, 'x') + "''" + std::string(3000, ';') + "');";
    text += "#13=X(1)/*" + std::string(4500, '=') + "*/;#14=IFCA(#13);\n";
    // Strings the quote parity steps over, and the string ends it leaves to the walk.
    text += "#15=X('a''',$);#16=X('''');#17=X('a' ,'b' );\n#18=X('a'/*c*/,'b');#19=X(\\,'a');"
            "#20=X('a'';'));#21=X('a'b');#22=Y(1);#23=Z('" +
            std::string(70, 'q') + "''" + std::string(60, ';') + "','x');\n";
    text += "#24=W('" + std::string(2100, 'w') + "'," + std::string(40, ' ') + "'" +
            std::string(2100, '\'') + "');#25=V('a'\r\n'b');";
    return text;
}

TEST_F(SearchPaths, BlockEdgesNeverChangeWhatIsFound) {
    const std::string text = edge_records();
    std::vector<SearchPath> paths = wider_paths();
    paths.push_back(SearchPath::Portable);
    for (SearchPath p : paths) {
        ASSERT_TRUE(byte_search::use_search_path(p));
        const Scan base = scan(text, 0);
        ASSERT_EQ(base.records.size(), 22u);
        // Blanks in front move every record without changing it.
        for (std::size_t pad = 1; pad <= 130; ++pad) {
            const std::string padded = std::string(pad, ' ') + text;
            Scan want = base;
            for (auto& r : want.records) {
                std::get<2>(r) += pad;
                std::get<3>(r) += pad;
            }
            for (auto& m : want.malformed) m += pad;
            EXPECT_TRUE(scan(padded, 0) == want)
                << "path " << static_cast<int>(p) << " pad " << pad;
        }
    }
}

} // namespace
