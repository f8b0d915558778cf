// Every in-place reader on every prefix of a set of records, each prefix in a buffer of exactly
// its own size, so that the sanitizer build catches any read past the end.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "tessik/core/fast_parse.hpp"
#include "tessik/core/parser/record.hpp"
#include "tessik/core/parser/scanner/scanner_attributes.hpp"

namespace {

namespace fp = tessik::core::fast_parse;
namespace sa = tessik::core::parser::scanner::scanner_attributes;
using tessik::core::parser::StepRecord;

// Results are mostly dropped, since what counts is which bytes get touched. The text may break off
// anywhere, so readers meant for a list or a span are also called on whole records and must cope
// with input that is not theirs.
void run_every_reader(std::string_view text) {
    if (auto r = StepRecord::parse(text)) {
        (void)r->id();
        (void)r->keyword();
        // Shared by the four attempts: with IFCPOLYLOOP attribute 0 fills it and attribute 1 does
        // not exist, so the failed call must have emptied it again.
        std::vector<std::uint32_t> refs;
        for (std::size_t n = 0; n < 4; ++n) {
            (void)r->ref_at(n);
            if (!r->ref_list_at(n, refs)) {
                EXPECT_TRUE(refs.empty());
            }
        }
        (void)r->point_at();
        (void)r->ref_and_enum();
    }
    if (auto items = sa::StepListItems::of_record(text)) {
        while (items->next()) {
        }
        // Once next() gives nothing more, the iterator must have settled on an end state. This
        // holds for a list cut off in the middle as well as for a complete one.
        EXPECT_NE(items->finished, sa::StepListItems::OPEN);
    }
    if (auto items = sa::StepListItems::of_list(text)) (void)sa::collect_list_numbers(*items);
    (void)sa::split_top_level_ranges(text);
    for (std::size_t n = 0; n < 4; ++n) (void)sa::nth_attribute_is_present(text, n);
    if (auto span = fp::coordinate_list_span(text)) {
        (void)fp::coordinates::try_parse_coordinates_direct(*span);
        (void)fp::comments::parse_coordinates_f64(*span);
    }
    (void)fp::coordinates::try_parse_coordinates_direct(text);
    (void)fp::comments::parse_coordinates(text);
    (void)fp::indices::read_coord_index(text);
}

TEST(FastReadersTruncation, NoPrefixOfARecordIsReadPastItsEnd) {
    // The records put comments between items, a doubled quote and a bracket inside strings, a
    // comment opener inside a string and an unclosed comment at the end, so prefixes stop inside
    // each of these.
    const std::string_view records[] = {
        "#12=IFCCARTESIANPOINT((1.5,-2.E3,/*z*/3.));",
        "#5=IFCPOLYLOOP((#1,#2 , /*c*/#3));",
        "#7=IFCFACEOUTERBOUND(#6,.T.);",
        "#9=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,/*x*/0.,1.E-5)),$);",
        "#10=IFCTRIANGULATEDFACESET(#9,$,.T.,((1,2,3),(2,3,1)),$);",
        "  /*h*/ #11 = IfcWall('a''b\\S\\'c,(', $, (#1,#2), *, .X.) ;",
        "#13=A(1.E400,'/*',\"0F\")/*",
    };
    for (std::string_view record : records) {
        // The bound is inclusive, so the empty prefix and the complete record both run.
        for (std::size_t len = 0; len <= record.size(); ++len) {
            SCOPED_TRACE(testing::Message() << record.substr(0, len));
            // An empty prefix still gets a one-byte allocation, while its view keeps length 0. A
            // view into the literal itself would not do, as the rest of the record would lie
            // readable behind the prefix.
            auto buffer = std::make_unique<char[]>(len == 0 ? 1 : len);
            record.copy(buffer.get(), len);
            run_every_reader(std::string_view(buffer.get(), len));
        }
    }
}

} // namespace
