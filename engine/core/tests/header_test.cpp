/*
 * Checks how the header of a STEP file is read: finding FILE_SCHEMA, splitting and decoding record
 * arguments, mapping schema names to a version or family, and judging whether a file is complete.
 * The tests start with lookups in whole headers, go down to the helpers for items and strings, and
 * then cover the schema types and the structure check. Two closing tests run the same functions
 * over model files from a shared folder. Header searches stop at HEADER_SCAN_BOUND, which one test
 * enforces with unreadable memory.
 */
#include "tessik/core/parser/header.hpp"

#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tessik/core/parser/scanner/scanner_attributes.hpp"
#include "tessik/core/schema_family.hpp"
#include "tessik/core/schema_version.hpp"
#include "test_support.hpp"

using namespace tessik::core;
using namespace tessik::core::parser::header;
using Strings = std::vector<std::string>;

namespace {

// Places the given records after a FILE_DESCRIPTION and before the header's ENDSEC, followed by a
// small DATA section. Text appended to the result therefore lies outside the header, which one
// case below uses to show that a FILE_SCHEMA there is ignored.
std::string file_with_header(std::string_view header_records) {
    return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('ViewDefinition [x]'),'2;1');\n" +
           std::string(header_records) +
           "\nENDSEC;\nDATA;\n#1=IFCWALL();\nENDSEC;\nEND-ISO-10303-21;\n";
}

TEST(HeaderSection, FileSchemaNamesAreRead) {
    struct Case {
        std::string file;
        Strings names;
    };
    const std::vector<Case> cases = {
        {file_with_header("FILE_SCHEMA(('IFC4'));"), {"IFC4"}},
        {file_with_header("FILE_SCHEMA(('IFC2X3','IFC4'));"), {"IFC2X3", "IFC4"}},
        {file_with_header("file_schema (('IFC4X3_ADD2'));"), {"IFC4X3_ADD2"}},
        {file_with_header("FILE_SCHEMA /* c */ ( ( 'IFC4' ) ) ;"), {"IFC4"}},
        {file_with_header("FILE_NAME('FILE_SCHEMA((''IFC2X3''))');/* FILE_SCHEMA(('IFC5')) */"
                          "FILE_SCHEMA(('IFC4'));"),
         {"IFC4"}},
        {file_with_header("FILE_NAME('a\\S\\'(b');FILE_SCHEMA(('IFC4'));"), {"IFC4"}},
        {file_with_header("MYFILE_SCHEMA(('IFC2X3'));FILE_SCHEMAS(('IFC5'));"), {}},
        {file_with_header("") + "FILE_SCHEMA(('IFC4'));", {}},
        {"HEADER;FILE_SCHEMA(('IFC4');\nENDSEC;", {}},
        {"HEADER;FILE_SCHEMA(($,$));ENDSEC;", {}},
        {"HEADER;FILE_SCHEMA(());ENDSEC;", {}},
        {"HEADER;FILE_SCHEMA(('IFC\xE9'));ENDSEC;", {"IFC\uFFFD"}},
        {"HEADER;FILE_SCHEMA(('IFC4'));DATA;#1=X();", {"IFC4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The last argument is the number of bytes to search, capped at the file size because
        // these files are far shorter than the bound.
        EXPECT_EQ(
            schema_values_before_section(c.file, c.file.size(),
                                         std::min<std::size_t>(c.file.size(), HEADER_SCAN_BOUND)),
            c.names);
        // declared_schema must agree with the list: its first name, or nothing when the list is
        // empty.
        EXPECT_EQ(declared_schema(c.file),
                  c.names.empty() ? std::nullopt : std::optional<std::string>(c.names.front()));
    }
}

TEST(HeaderSection, RecordArgumentsAndItems) {
    // The parenthesis inside 'a(b' must not count towards nesting, or the closing one of the
    // record would not be found. The result is the raw text between the outer parentheses, with
    // quotes and blanks kept.
    EXPECT_EQ(extract_record_args("FILE_NAME('a(b', ('x','y'), $);", "FILE_NAME"),
              "'a(b', ('x','y'), $");
    EXPECT_EQ(extract_record_args("FILE_NAME('a';", "FILE_NAME"), std::nullopt);
    EXPECT_EQ(split_top_level(" 'a' , ('x','y'),$"), (Strings{"'a'", "('x','y')", "$"}));
}

TEST(HeaderSection, OptionalStringsAndLists) {
    // $ and * both mean that no value is given, as does empty text. Anything that is not a
    // complete quoted string, even a lone apostrophe, is returned as it stands.
    EXPECT_EQ(decode_opt_string("  *  "), std::nullopt);
    EXPECT_EQ(decode_opt_string(" $"), std::nullopt);
    EXPECT_EQ(decode_opt_string(""), std::nullopt);
    EXPECT_EQ(decode_opt_string("'It''s'"), "It's");
    EXPECT_EQ(decode_opt_string("NOTQUOTED"), "NOTQUOTED");
    EXPECT_EQ(decode_opt_string("'"), "'");
    EXPECT_EQ(decode_opt_string(" '\\X2\\00E9\\X0\\' "), "\u00E9");

    // An empty list and a missing one differ: () gives a present, empty vector, while $ or a list
    // of nothing but $ gives no value. An empty optional does not equal Strings{}, so this line
    // tells them apart. decode_string_list drops the distinction and returns an empty vector for
    // $.
    EXPECT_EQ(decode_opt_string_list("()"), Strings{});
    EXPECT_EQ(decode_opt_string_list("($,$)"), std::nullopt);
    EXPECT_EQ(decode_opt_string_list("('A',$,'B')"), (Strings{"A", "B"}));
    EXPECT_EQ(decode_opt_string_list("'A'"), Strings{"A"});
    EXPECT_EQ(decode_opt_string_list("$"), std::nullopt);
    EXPECT_EQ(decode_string_list("$"), Strings{});
    EXPECT_EQ(decode_string_list("('a,b', 'c')"), (Strings{"a,b", "c"}));
}

TEST(TopLevelItems, RangesOfCommaSeparatedItems) {
    using parser::scanner::scanner_attributes::ItemRange;
    using parser::scanner::scanner_attributes::split_top_level_ranges;
    using Ranges = std::vector<ItemRange>;
    struct Case {
        std::string_view text;
        Ranges ranges;
    };
    // Ranges are half-open byte offsets without the surrounding blanks and comments: in " a , b "
    // the b is {5, 6}. An empty item is reported as {0, 0}, not at its real position, yet text
    // with nothing but blanks or comments has no items at all. Double quotes do not protect a
    // comma, whereas apostrophes and parentheses do. After a stray closing parenthesis, as in
    // "a)b,c", the comma no longer separates items.
    const Case cases[] = {
        {"a,b", {{0, 1}, {2, 3}}},
        {" a , b ", {{1, 2}, {5, 6}}},
        {"", {}},
        {"   ", {}},
        {" /*only*/ ", {}},
        {",", {{0, 0}, {0, 0}}},
        {"a,", {{0, 1}, {0, 0}}},
        {"a,,b", {{0, 1}, {0, 0}, {3, 4}}},
        {"(a,b),c", {{0, 5}, {6, 7}}},
        {"'x,y',z", {{0, 5}, {6, 7}}},
        {"a /*c,d*/ ,b", {{0, 1}, {11, 12}}},
        {"a(b,c", {{0, 5}}},
        {"'abc", {{0, 4}}},
        {"a)b,c", {{0, 5}}},
        {"\"A,B\",c", {{0, 2}, {3, 5}, {6, 7}}},
        {"a /*x", {{0, 1}}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_top_level_ranges(c.text), c.ranges) << c.text;
}

// The enumerator of an optional schema value, for comparing with a table.
template <class T>
std::optional<typename T::Value> value_of(const std::optional<T>& v) {
    if (!v) return std::nullopt;
    return v->value;
}

TEST(SchemaDetection, VersionFromFileSchemaName) {
    using V = SchemaVersion;
    struct Case {
        std::string_view name;
        std::optional<V::Value> version;
    };
    // Blanks around the name and letter case are ignored, but the whole name has to match: a known
    // base, then optional suffixes such as _ADD2 or _TC1, each with its number. IFC4X3_ADD lacks
    // the number, and IFC4X4 is not taken for IFC4 with something behind it.
    const Case cases[] = {
        {"  ifc4x3_add2 ", V::Ifc4x3},
        {"IFC4X3_TC1", V::Ifc4x3},
        {"IFC4X3_RC4", V::Ifc4x3},
        {"IFC4_ADD2_TC1", V::Ifc4},
        {"IFC4", V::Ifc4},
        {"IFC4X1", V::Ifc4x1},
        {"IFC4X2", V::Ifc4x2},
        {"IFC2X3", V::Ifc2x3},
        {"IFC2X3_TC1", V::Ifc2x3},
        {"IFC4X3_ADD", std::nullopt},
        {"IFC4_", std::nullopt},
        {"IFC2X3_FINAL", std::nullopt},
        {"IFC4X4", std::nullopt},
        {"IFC5", std::nullopt},
        {"", std::nullopt},
        {"IFC4__ADD1", std::nullopt},
        {"IFC4_ADD1X", std::nullopt},
        {"IFC2X3 TC1", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value_of(SchemaVersion::from_file_schema(c.name)), c.version) << c.name;
    }
}

TEST(SchemaDetection, FamilyFromLabels) {
    using F = SchemaFamily;
    struct Case {
        std::string_view name;
        std::optional<F::Value> step;
        std::optional<F::Value> any;
    };
    // Families are matched by how the label begins, so IFC4X4 and IFC2X3FOO count here although
    // the version lookup refuses IFC4X4. IFC4X3 has to be tried before IFC4, which is a prefix of
    // it. IFCX is known to from_label alone.
    const Case cases[] = {
        {"IFC4X1", F::Ifc4, F::Ifc4},         {"IFC4X2", F::Ifc4, F::Ifc4},
        {"IFC4X4", F::Ifc4, F::Ifc4},         {" ifc4x3_add2", F::Ifc4x3, F::Ifc4x3},
        {"IFC2X3_TC1", F::Ifc2x3, F::Ifc2x3}, {"IFC2X3FOO", F::Ifc2x3, F::Ifc2x3},
        {"IFC5", F::Ifc5, F::Ifc5},           {"IFC5X", F::Ifc5, F::Ifc5},
        {"IFCX", std::nullopt, F::Ifc5},      {"ifcx", std::nullopt, F::Ifc5},
        {"IFC", std::nullopt, std::nullopt},  {"IFC2X2", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value_of(SchemaFamily::from_step_label(c.name)), c.step) << c.name;
        EXPECT_EQ(value_of(SchemaFamily::from_label(c.name)), c.any) << c.name;
    }
}

TEST(SchemaDetection, FamilyOfAFile) {
    using F = SchemaFamily;
    struct Case {
        std::string file;
        std::optional<F::Value> family;
    };
    // A recognised name in FILE_SCHEMA wins over labels elsewhere, and an unknown first name lets
    // the second decide. Without a usable name the text itself is searched, comments included, and
    // the newer family wins over the one that comes first: "IFC2X3 and IFC4" gives Ifc4. In the
    // last case the label starts at byte 1999, so only its first letter is inside the 2,000 bytes
    // searched.
    const std::vector<Case> cases = {
        {file_with_header("FILE_NAME('IFC4 export');FILE_SCHEMA(('IFC2X3'));"), F::Ifc2x3},
        {"HEADER;FILE_NAME('IFC2X3 and IFC4');ENDSEC;", F::Ifc4},
        {"HEADER;FILE_NAME('made for IFC4X3');ENDSEC;", F::Ifc4x3},
        {file_with_header("FILE_SCHEMA(('IFC2X2'));/* IFC4X3 */"), F::Ifc4x3},
        {file_with_header("FILE_SCHEMA(('IFC2X2','IFC4'));"), F::Ifc4},
        {"no header at all", std::nullopt},
        {"", std::nullopt},
        {std::string(1999, ' ') + "IFC4", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(value_of(SchemaFamily::detect(c.file)), c.family) << c.file;
}

// A 1 GiB view of which only the first 256 KiB are mapped: any read past the bound faults.
TEST(SchemaDetection, ReadsNoMoreThanTheScanBoundOfAHugeFile) {
    constexpr std::size_t GIB = std::size_t{1} << 30;
    // PROT_NONE makes the whole range fault on access, and MAP_NORESERVE avoids reserving swap
    // space for a gigabyte that is hardly touched.
    void* base = mmap(nullptr, GIB, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(base, MAP_FAILED);
    // Protection works in whole pages, so the fault starts exactly at the bound only while
    // HEADER_SCAN_BOUND is a multiple of the page size.
    ASSERT_EQ(mprotect(base, HEADER_SCAN_BOUND, PROT_READ | PROT_WRITE), 0);
    char* bytes = static_cast<char*>(base);
    std::memset(bytes, ' ', HEADER_SCAN_BOUND);
    // This header has neither ENDSEC nor DATA, so a search for its end finds nothing to stop at
    // before the bound.
    const std::string_view start = "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4X3_ADD2'));\n";
    std::memcpy(bytes, start.data(), start.size());
    const std::string_view file(bytes, GIB);

    EXPECT_EQ(value_of(SchemaFamily::detect(file)), SchemaFamily::Ifc4x3);
    EXPECT_EQ(value_of(first_declared_schema(file, &SchemaVersion::from_file_schema)),
              SchemaVersion::Ifc4x3);

    // Without a declaration the fallback looks at the first 2,000 bytes only.
    std::memcpy(bytes, "/* made with IFC2X3 */", 22);
    // Clears what is left of the first header, which would otherwise still declare IFC4X3.
    // Starting at byte 22, the 52 blanks reach byte 73, well past the old text.
    std::memset(bytes + 22, ' ', start.size());
    EXPECT_EQ(value_of(SchemaFamily::detect(file)), SchemaFamily::Ifc2x3);
    munmap(base, GIB);

    // A declaration beyond the bound of a file without a header end is not read.
    const std::string late =
        "HEADER;\n" + std::string(HEADER_SCAN_BOUND, ' ') + "FILE_SCHEMA(('IFC4'));";
    EXPECT_EQ(declared_schema(late), std::nullopt);
    EXPECT_EQ(first_declared_schema(late, &SchemaVersion::from_file_schema), std::nullopt);
    // The same missing header end does no harm when the declaration itself lies within the bound.
    const std::string early = "HEADER;FILE_SCHEMA(('IFC4'));" + std::string(HEADER_SCAN_BOUND, ' ');
    EXPECT_EQ(declared_schema(early), "IFC4");
}

TEST(ExchangeStructure, FaultsByTheFirstProblemFound) {
    // The semicolon inside 'a;b' in the data below checks that quoted text does not end a record.
    const std::string head = "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\n";
    const std::string data = "DATA;\n#1=IFCWALL('a;b',$);\n";
    struct Case {
        const char* name;
        std::string text;
        StructureFault fault;
    };
    // Where several problems apply, one is reported. A missing opening gives NoOpening if there is
    // a DATA section and NotExchangeStructure if not. Once DATA is found, the end decides: ENDSEC;
    // with nothing after it is NoTrailer, a trailer without ENDSEC; is UnclosedDataSection, and a
    // cut anywhere else, even inside the trailer, is Truncated. NUL bytes are built with
    // std::string(n, '\0') because a literal would end at the first NUL when it is concatenated.
    const std::vector<Case> cases = {
        {"whole", head + data + "ENDSEC;\nEND-ISO-10303-21;\n", StructureFault::None},
        {"lower case, blanks and comments around the keywords",
         " /* c */ iso-10303-21 ;\nHEADER;ENDSEC;\nData;#1=X();\nendsec /* e */ ;\n"
         "end-iso-10303-21 ; /* written by hand */ \n",
         StructureFault::None},
        {"byte order mark", "\xEF\xBB\xBF" + head + data + "ENDSEC;END-ISO-10303-21;",
         StructureFault::None},
        {"two byte order marks",
         "\xEF\xBB\xBF\xEF\xBB\xBF\n" + head + data + "ENDSEC;END-ISO-10303-21;",
         StructureFault::None},
        {"NUL padding after the trailer",
         head + data + "ENDSEC;\nEND-ISO-10303-21;\n" + std::string(3, '\0'), StructureFault::None},
        {"NUL padding after a cut", head + data + std::string(1, '\0'), StructureFault::Truncated},
        {"NULs among blanks after the trailer",
         head + data + "ENDSEC;\nEND-ISO-10303-21;\n" + std::string(1, '\0') + "\n" +
             std::string(2, '\0'),
         StructureFault::None},
        {"a NUL inside the trailer",
         head + data + "ENDSEC;\nEND-ISO-10303" + std::string(1, '\0') + "-21;",
         StructureFault::Truncated},
        {"DATA with a name", head + "DATA(('d'));\n#1=X();\nENDSEC;\nEND-ISO-10303-21;\n",
         StructureFault::None},
        {"nothing", "", StructureFault::Empty},
        {"blanks and a comment only", " \n/* nothing */\r\n", StructureFault::Empty},
        {"a byte order mark only", "\xEF\xBB\xBF", StructureFault::Empty},
        {"another format", "PK\x03\x04HEADER;FILE_SCHEMA(('IFC4'));ENDSEC;",
         StructureFault::NotExchangeStructure},
        {"a whole file behind other bytes", "PK\x03\x04" + head + data, StructureFault::NoOpening},
        {"an opening without its semicolon", "ISO-10303-21\nHEADER;",
         StructureFault::NotExchangeStructure},
        {"an opening that is a longer word", "ISO-10303-214;\n" + data, StructureFault::NoOpening},
        {"an unterminated comment first", "/* ISO-10303-21;", StructureFault::NotExchangeStructure},
        {"records without any opening", data + "ENDSEC;\nEND-ISO-10303-21;\n",
         StructureFault::NoOpening},
        {"a header without DATA", head + "END-ISO-10303-21;\n", StructureFault::NoDataSection},
        {"DATA only inside a header string",
         "ISO-10303-21;\nHEADER;FILE_NAME('DATA;');ENDSEC;\nEND-ISO-10303-21;\n",
         StructureFault::NoDataSection},
        {"cut after a record", head + data, StructureFault::Truncated},
        {"cut inside a record", head + data + "#2=IFCWALL(", StructureFault::Truncated},
        {"cut inside the trailer", head + data + "ENDSEC;\nEND-ISO-1030",
         StructureFault::Truncated},
        {"ENDSEC without its semicolon", head + data + "ENDSEC", StructureFault::Truncated},
        {"cut after ENDSEC", head + data + "ENDSEC;\n", StructureFault::NoTrailer},
        {"a trailer without ENDSEC", head + data + "END-ISO-10303-21;",
         StructureFault::UnclosedDataSection},
        {"a keyword ending in ENDSEC", head + data + "XENDSEC;\nEND-ISO-10303-21;",
         StructureFault::UnclosedDataSection},
    };
    for (const Case& c : cases) EXPECT_EQ(check_exchange_structure(c.text), c.fault) << c.name;
}

TEST(ExchangeStructure, OnlyFaultsWithoutDataHoldNoModel) {
    // The two lists are written by hand, so a new StructureFault is not checked until it is added
    // to one of them. A fault belongs here if there is no DATA section to load from; the others
    // leave records that may still be usable.
    for (const StructureFault f : {StructureFault::Empty, StructureFault::NotExchangeStructure,
                                   StructureFault::NoDataSection}) {
        EXPECT_TRUE(holds_no_model(f));
        EXPECT_FALSE(describe(f).empty());
    }
    for (const StructureFault f :
         {StructureFault::NoOpening, StructureFault::Truncated, StructureFault::NoTrailer,
          StructureFault::UnclosedDataSection, StructureFault::DroppedRecords}) {
        EXPECT_FALSE(holds_no_model(f));
        EXPECT_FALSE(describe(f).empty());
    }
    // None is the one value with an empty description, as there is nothing to report.
    EXPECT_FALSE(holds_no_model(StructureFault::None));
    EXPECT_TRUE(describe(StructureFault::None).empty());
}

TEST(SchemaDetection, RealModelsDeclareTheirSchema) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::string road = tessik::test::read_file(
        tessik::test::shared_ifc_dir() / "real-models/KIT-Simple-Road-Test-Web-IFC4x3_RC2.ifc");
    EXPECT_EQ(declared_schema(road), "IFC4X3_RC2");
    EXPECT_EQ(value_of(first_declared_schema(road, &SchemaVersion::from_file_schema)),
              SchemaVersion::Ifc4x3);
    EXPECT_EQ(value_of(SchemaFamily::detect(road)), SchemaFamily::Ifc4x3);

    // Only the presence of some family is required here, not a particular one. A folder that
    // yields no paths passes without checking anything.
    for (const char* folder : {"samples-ifc4x3", "real-models"})
        for (const auto& path : tessik::test::shared_ifc_files(folder))
            EXPECT_TRUE(SchemaFamily::detect(tessik::test::read_file(path)).has_value()) << path;
}

TEST(ExchangeStructure, RealModelsAreWhole) {
    TESSIK_REQUIRE_SHARED_IFC();
    // Complete files from practice guard against a check that is too strict, since a false fault
    // on any of them fails the test and prints its path.
    for (const char* folder : {"samples-ifc4x3", "real-models"})
        for (const auto& path : tessik::test::shared_ifc_files(folder))
            EXPECT_EQ(check_exchange_structure(tessik::test::read_file(path)), StructureFault::None)
                << path;
}

} // namespace
