// The written header and the source header it falls back on.
#include <gtest/gtest.h>

#include <string>

#include "source_header.hpp"
#include "step_header.hpp"
#include "test_support.hpp"

namespace {

using namespace tessik::exporter;
using source_header::SourceHeader;
using step_header::HeaderTexts;

// Builds the header with the schema fixed to IFC4. A null `source` stands for a file that has no
// readable header.
std::string header_of(const HeaderTexts& texts, const SourceHeader* source,
                      std::uint64_t modifications = 0) {
    std::string out;
    step_header::write_header_inner(out, texts, source, "IFC4", modifications);
    return out;
}

TEST(StepHeader, DefaultsWithoutOptionsOrSource) {
    // With nothing given, the time stamp stays empty instead of taking the current time, so equal
    // input gives equal bytes. The text ends right after the DATA line, where the first record
    // follows.
    EXPECT_EQ(header_of({}, nullptr), "ISO-10303-21;\n"
                                      "HEADER;\n"
                                      "FILE_DESCRIPTION(('Exported from tessik'),'2;1');\n"
                                      "FILE_NAME('export.ifc','',(''),(''),'tessik','tessik','');\n"
                                      "FILE_SCHEMA(('IFC4'));\n"
                                      "ENDSEC;\n"
                                      "DATA;\n");
}

TEST(StepHeader, ModificationCountEndsInSingularOrPlural) {
    struct Case {
        std::uint64_t count;
        std::string description;
    };
    // The note is a second item in the description list, after the default text. With a count of
    // zero it is left out, as the test of the defaults shows.
    const Case cases[] = {
        {1, "FILE_DESCRIPTION(('Exported from tessik','Re-exported by tessik, 1 modification'),"},
        {2, "FILE_DESCRIPTION(('Exported from tessik','Re-exported by tessik, 2 modifications'),"},
        {40,
         "FILE_DESCRIPTION(('Exported from tessik','Re-exported by tessik, 40 modifications'),"},
    };
    for (const Case& c : cases)
        EXPECT_NE(header_of({}, nullptr, c.count).find(c.description), std::string::npos)
            << c.count;
}

TEST(StepHeader, OptionsWinOverTheSourceAndAreEscaped) {
    // Each text is looked up on its own: the option if set, then the source for the fields that
    // may come from it, then the default. Author has both an option and a source value here, so
    // 'A' and 'B' must not appear.
    SourceHeader source;
    source.description = {"from source"};
    source.implementation_level = "2;3";
    source.name = "source-name.ifc";
    source.time_stamp = "2001-01-01T00:00:00";
    source.author = std::vector<std::string>{"A", "B"};
    // A list that is present but empty must be written as "()". A missing one would give "('')".
    source.organization = std::vector<std::string>{};
    source.preprocessor_version = "never used";
    source.originating_system = "";
    source.authorization = "boss";

    HeaderTexts options;
    // The apostrophe tests the doubling that a STEP string needs, giving 'O''Brien'.
    options.author = "O'Brien";
    options.application = "caf\xC3\xA9";
    const std::string out = header_of(options, &source);
    EXPECT_NE(out.find("FILE_DESCRIPTION(('from source'),'2;3');\n"), std::string::npos) << out;
    // The source's name and preprocessor are never used; an empty originating system and an
    // empty organization list fall to the option and stay "()".
    EXPECT_NE(out.find("FILE_NAME('export.ifc','2001-01-01T00:00:00',('O''Brien'),(),"
                       "'caf\\X2\\00E9\\X0\\','caf\\X2\\00E9\\X0\\','boss');\n"),
              std::string::npos)
        << out;
}

TEST(StepHeader, QuoteList) {
    // No list at all becomes a list with one empty string, whereas an empty list stays empty. Code
    // that builds HeaderTexts or SourceHeader has to keep the two apart.
    EXPECT_EQ(step_header::quote_list(std::nullopt), "('')");
    EXPECT_EQ(step_header::quote_list(std::vector<std::string>{}), "()");
    EXPECT_EQ(step_header::quote_list(std::vector<std::string>{"a", "b'c"}), "('a','b''c')");
}

TEST(SourceHeader, ReadsTheThreeRecords) {
    // The sample mixes the cases a reader has to tell apart: lists with one and two items, `$` in
    // place of a list and of a string, and an escaped character.
    const std::string file =
        "ISO-10303-21;\nHEADER;\n"
        "FILE_DESCRIPTION(('ViewDefinition [X]','second'),'2;1');\n"
        "FILE_NAME('a.ifc','2020-01-02',('me'),$,'pre','orig\\X2\\00E9\\X0\\',$);\n"
        "FILE_SCHEMA(('IFC2X3'));\nENDSEC;\nDATA;\n#1=IFCX(1);\nENDSEC;\n";
    auto header = source_header::parse_source_header(file);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->description, (std::vector<std::string>{"ViewDefinition [X]", "second"}));
    EXPECT_EQ(header->implementation_level, "2;1");
    EXPECT_EQ(header->schema_identifiers, (std::vector<std::string>{"IFC2X3"}));
    EXPECT_EQ(header->name, std::optional<std::string>("a.ifc"));
    EXPECT_EQ(header->author, (std::optional<std::vector<std::string>>{{"me"}}));
    // `$` means that the value is absent, so this is nullopt and not an empty list.
    EXPECT_EQ(header->organization, std::nullopt);
    // Escapes are decoded to UTF-8 on reading. The writer encodes them again, so text kept in its
    // escaped form would be escaped twice.
    EXPECT_EQ(header->originating_system, std::optional<std::string>("orig\xC3\xA9"));
    EXPECT_EQ(header->authorization, std::nullopt);
}

TEST(SourceHeader, AbsentRecordsAndBoundaries) {
    // A header section with none of the three records counts as no header at all, so the caller
    // gets an empty result and not a header of blank fields.
    EXPECT_FALSE(source_header::parse_source_header("ISO-10303-21;\nHEADER;\nENDSEC;\n"));
    EXPECT_FALSE(source_header::parse_source_header(""));
    // Records after the header's ENDSEC are not the header's.
    EXPECT_FALSE(source_header::parse_source_header(
        "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n#1=FILE_NAME('x');\nENDSEC;\n"));
    // Nothing past the first 256 KiB is read.
    std::string late = "ISO-10303-21;\nHEADER;\n/*" + std::string(262144, ' ') +
                       "*/FILE_SCHEMA(('IFC4'));\nENDSEC;\n";
    // The comment alone holds 262144 blanks, which is 256 * 1024, so FILE_SCHEMA begins just past
    // the limit and no record is found.
    EXPECT_FALSE(source_header::parse_source_header(late));
    // Invalid UTF-8 still gives a header, with replacement characters.
    auto broken = source_header::parse_source_header(
        "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('a\xFF'),'');\nENDSEC;\n");
    ASSERT_TRUE(broken);
    // The bytes EF BF BD are U+FFFD, put in place of the single invalid byte FF. The valid 'a'
    // before it is kept.
    EXPECT_EQ(broken->description, (std::vector<std::string>{"a\xEF\xBF\xBD"}));
    // An empty level is kept as read; the writer falls back to "2;1".
    EXPECT_EQ(broken->implementation_level, "");
    std::string out;
    // Passes the repaired header on to the writer: U+FFFD lies outside ASCII and becomes
    // \X2\FFFD\X0\.
    step_header::write_header_inner(out, {}, &*broken, "IFC4", 0);
    EXPECT_NE(out.find("FILE_DESCRIPTION(('a\\X2\\FFFD\\X0\\'),'2;1');"), std::string::npos) << out;
}

TEST(StepHeader, SampleEntitiesHeaderFromItsSource) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::string file =
        tessik::test::read_file(tessik::test::shared_ifc_dir() / "real-models/Sample_entities.ifc");
    ASSERT_FALSE(file.empty());
    auto source = source_header::parse_source_header(file);
    ASSERT_TRUE(source);
    std::string out;
    // No options are set, so the time stamp, the two empty lists and the originating system come
    // from the source, while the file name and the preprocessor stay at the exporter's own
    // defaults.
    step_header::write_header_inner(out, {}, &*source, "IFC2X3", 0);
    EXPECT_NE(out.find("\nFILE_DESCRIPTION(('ViewDefinition [CoordinationView]'),'2;1');\n"
                       "FILE_NAME('export.ifc','2020-09-17T12:57:33',(),(),'tessik','21.0.0.383 - "
                       "Exporter 21.0.0.383 - Alternativ-UI 21.0.0.383','');\n"),
              std::string::npos)
        << out;
}

} // namespace
