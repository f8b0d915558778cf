/*
 * Checks two ways of finding the express ids of the project and site records in a STEP file. The
 * raw search (`find_project_id`, `find_site_ids`, `scan_records`) looks for the text of a record
 * head, while the fallback scan (`scan_for_project_id`, `scan_for_site_ids`) goes by the types of
 * the records. They can differ when a string contains something that looks like a head, and the
 * last test requires them to agree on the real models.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project_locator.hpp"
#include "test_support.hpp"

namespace {

namespace pl = tessik::core::project_locator;

TEST(ProjectLocator, RawSearchAcceptsOnlyRecordHeads) {
    struct Case {
        std::string text;
        std::optional<std::uint32_t> id;
    };
    const Case cases[] = {
        {"DATA;\n#12= IFCPROJECT('x',$);", 12},
        {"DATA;\n#12 = IFCPROJECT('x',$);", 12},
        {"DATA;   \n\t#12=IFCPROJECT('x',$);", 12},
        {"DATA;/* c */#12=IFCPROJECT('x',$);", 12},
        {"DATA; /*a*/ /**/ #12=IFCPROJECT('x',$);", 12},
        {"#12=IFCPROJECT('x',$);", 12},
        {"#5=IfcProject('x',$);", 5},
        {"#1=IFCWALL('IFCPROJECT(');#2=IFCPROJECT($);", 2},
        {"#1=IFCWALL('#3=IFCPROJECT(');", std::nullopt},
        {"#1=IFCPROJECTLIBRARY('x');", std::nullopt},
        {"#1=A((IFCPROJECT($)));", std::nullopt},
        {"#1=A(1,IFCPROJECT($));", std::nullopt},
        {"IFCPROJECT($);", std::nullopt},
        {"x#12=IFCPROJECT($);", std::nullopt},
        {"DATA; */#12=IFCPROJECT($);", std::nullopt},
        {"#=IFCPROJECT($);", std::nullopt},
        {"12=IFCPROJECT($);", std::nullopt},
        {"DATA;#007=IFCPROJECT($);", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(pl::find_project_id(c.text), c.id);
    }
}

TEST(ProjectLocator, OversizedIdIsSkippedReportedAndTheNextProjectReturned) {
    // 4294967296 is one more than a 32-bit id can hold. Both oversized records are left out of the
    // callback and counted in the return value, 2, so the callback sees just 7 and no wrapped id
    // such as 0.
    const std::string text =
        "DATA;\n#4294967296=IFCPROJECT('a',$);\n#99999999999=IFCPROJECT('b',$);\n"
        "#7=IFCPROJECT('c',$);\n";
    std::vector<std::uint32_t> seen;
    EXPECT_EQ(pl::scan_records(text, "IFCPROJECT(",
                               [&](std::uint32_t id) {
                                   seen.push_back(id);
                                   return true;
                               }),
              2u);
    EXPECT_EQ(seen, std::vector<std::uint32_t>{7});

    // Each capture has to be closed by `GetCapturedStderr` before the next one starts, since gtest
    // allows one at a time. The second round shows that nothing is printed when no record was
    // skipped.
    testing::internal::CaptureStderr();
    EXPECT_EQ(pl::find_project_id("#4294967296=IFCPROJECT('a',$);#7=IFCPROJECT('c',$);"), 7u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[tessik] scan: skipped 1 record(s) with an express id above 4294967295 (#3395)\n");

    testing::internal::CaptureStderr();
    EXPECT_EQ(pl::find_project_id("#7=IFCPROJECT('c',$);"), 7u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ProjectLocator, CallbackStopsTheScan) {
    const std::string text = "#1=IFCSITE($);#2=IFCSITE($);#3=IFCSITE($);";
    std::vector<std::uint32_t> seen;
    // The callback returns true to go on. For id 1 it does, for id 2 it returns false after
    // storing the id, so 2 is in the list and 3 is not reached.
    pl::scan_records(text, "IFCSITE(", [&](std::uint32_t id) {
        seen.push_back(id);
        return id < 2;
    });
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 2}));
}

TEST(ProjectLocator, SiteIdsInFileOrderAndSilentOnOversizedIds) {
    testing::internal::CaptureStderr();
    // The result keeps file order, 9 before 3, and is not sorted. The oversized id is dropped
    // without a message, unlike in the project search.
    EXPECT_EQ(pl::find_site_ids("#9=IFCSITE($);\n#4294967296=IFCSITE($);\n#3=IfcSite($);"
                                "#4=IFCSITEX($);"),
              (std::vector<std::uint32_t>{9, 3}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(pl::find_site_ids("#1=IFCWALL($);").empty());
}

TEST(ProjectLocator, RealModelsGiveTheirProjectAndSites) {
    TESSIK_REQUIRE_SHARED_IFC();
    struct Case {
        std::string file;
        std::uint32_t project;
        // Empty means that the sites of this model are not compared, which differs from expecting
        // an empty list.
        std::optional<std::vector<std::uint32_t>> sites;
    };
    const Case cases[] = {
        {"real-models/IfcOpenHouse_IFC4.ifc", 18, std::vector<std::uint32_t>{24}},
        {"real-models/ISSUE_021_Mini Project.ifc", 37, std::vector<std::uint32_t>{39}},
        {"real-models/tested_sample_project.ifc", 119, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto bytes = tessik::test::read_file(tessik::test::shared_ifc_dir() / c.file);
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(pl::find_project_id(bytes), c.project);
        if (c.sites) {
            EXPECT_EQ(pl::find_site_ids(bytes), *c.sites);
        }
    }
}

} // namespace

namespace {

// The file name in the header contains `IFCPROJECT(` as a decoy. No newline is added before
// `ENDSEC;`, so callers end their last record with one.
std::string data_file(const std::string& records) {
    return "ISO-10303-21;\nHEADER;\nFILE_NAME('IFCPROJECT(');\nENDSEC;\nDATA;\n" + records +
           "ENDSEC;\nEND-ISO-10303-21;\n";
}

TEST(ProjectLocatorFallback, RecordScanReadsTypesNotText) {
    // The raw search is fooled by a record head written inside a string; the record scan is not.
    const std::string file = data_file("#1=IFCLABEL('x;#9=IFCPROJECT(');\n"
                                       "#2=IFCPROJECTLIBRARY('l');\n"
                                       "#3=IfcProject('p',$);\n#4=IFCPROJECT('q',$);\n");
    // Inside the string a `;` stands right before `#9=`, which looks like the end of one record
    // and the head of the next, so the raw search answers 9. The record scan passes over #1 and #2
    // by type and takes the first project, #3, whatever its letter case.
    EXPECT_EQ(pl::find_project_id(file), 9u);
    EXPECT_EQ(pl::scan_for_project_id(file), 3u);
    EXPECT_EQ(pl::scan_for_project_id(data_file("#1=IFCWALL($);\n")), std::nullopt);
}

TEST(ProjectLocatorFallback, SiteScanCollectsEveryIfcSiteRecord) {
    const std::string file = data_file("#1=IFCSITE('a');\n#2=IFCSITETYPE('b');\n"
                                       "#3=IfcSite('c');\n#4=IFCWALL('IFCSITE');\n");
    // The type must match as a whole: `IFCSITETYPE` does not count, nor does the name inside the
    // string of #4.
    EXPECT_EQ(pl::scan_for_site_ids(file), (std::vector<std::uint32_t>{1, 3}));
    EXPECT_TRUE(pl::scan_for_site_ids(data_file("#1=IFCWALL($);\n")).empty());
}

TEST(ProjectLocatorFallback, RealModelsAgreeWithTheRawSearch) {
    TESSIK_REQUIRE_SHARED_IFC();
    for (const auto& path : tessik::test::shared_ifc_files("real-models")) {
        SCOPED_TRACE(path.string());
        const auto bytes = tessik::test::read_file(path);
        // The capture only keeps a possible skip message out of the test output; its text is
        // thrown away.
        testing::internal::CaptureStderr();
        const auto raw = pl::find_project_id(bytes);
        testing::internal::GetCapturedStderr();
        // Both sides are optionals, so a model in which neither search finds a project would count
        // as agreement.
        EXPECT_EQ(pl::scan_for_project_id(bytes), raw);
        EXPECT_EQ(pl::scan_for_site_ids(bytes), pl::find_site_ids(bytes));
    }
}

} // namespace
