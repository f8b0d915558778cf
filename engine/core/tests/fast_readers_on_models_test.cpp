// The in-place readers against the token parser on every sample model: wherever the token
// parser sees the shape a fast reader reads, the fast reader must give the same bits.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.hpp"
#include "tessik/core/fast_parse.hpp"
#include "tessik/core/parser/lexical.hpp"
#include "tessik/core/parser/record.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "tessik/core/parser/scanner/scanner_attributes.hpp"
#include "tessik/core/parser/tokenizer.hpp"

namespace {

namespace tk = tessik::core::parser::tokenizer;
namespace fp = tessik::core::fast_parse;
using tessik::core::parser::equals_ignoring_ascii_case;
using tessik::core::parser::EntityScanner;
using tessik::core::parser::StepRecord;
using tessik::core::parser::scanner::scanner_attributes::StepListItems;

// Folders are visited in the order listed here and their paths simply appended. A folder that
// yields no files adds nothing and raises no error, so the test below has to check its totals at
// the end.
std::vector<std::filesystem::path> all_models() {
    std::vector<std::filesystem::path> out;
    for (const char* folder : {"real-models", "samples-ifc4x3", "geometry-cases"})
        for (auto& p : tessik::test::shared_ifc_files(folder)) out.push_back(p);
    return out;
}

// Accepts both number tokens: a list may mix 20 and 20., and both become the double 20.0. Other
// tokens, such as a string, an enumeration or an unset $, give none, which lets the caller tell
// "not a number" from zero.
std::optional<double> number_of(const tk::Token& t) {
    if (auto f = t.get_if<tk::Float>()) return f->value;
    if (auto i = t.get_if<tk::Integer>()) return static_cast<double>(i->value);
    return std::nullopt;
}

// Every number of a (nested) list token, flattened; none when anything else is inside.
bool flatten_numbers(const tk::Token& t, std::vector<double>& out) {
    // Walks depth first, so ((1,2),(3,4)) gives 1, 2, 3, 4 and an empty list succeeds without
    // adding anything. On failure the numbers pushed so far stay in `out`, so callers must look at
    // the result before they use the vector.
    if (auto list = t.get_if<tk::List>()) {
        for (const auto& item : list->items)
            if (!flatten_numbers(item, out)) return false;
        return true;
    }
    auto v = number_of(t);
    if (!v) return false;
    out.push_back(*v);
    return true;
}

// The 0-based index triples the triangle reader derives from a decoded CoordIndex.
std::optional<std::vector<std::uint32_t>> triples_of(const tk::Token& t) {
    auto outer = t.get_if<tk::List>();
    if (!outer) return std::nullopt;
    std::vector<std::uint32_t> out;
    for (const auto& face : outer->items) {
        auto inner = face.get_if<tk::List>();
        if (!inner) return std::nullopt;
        std::vector<std::uint32_t> converted;
        for (const auto& v : inner->items) {
            auto i = v.get_if<tk::Integer>();
            // A negative or non-integer entry voids the whole list, whereas 0 or an index beyond
            // 32 bits spoils just its own entry in the conversion below.
            if (!i || i->value < 0) return std::nullopt;
            // File indices count from 1, so 1 becomes 0 and 4294967295 becomes 4294967294. The
            // range is checked on the wide integer before the cast; casting first would wrap an
            // oversized index into a plausible one.
            converted.push_back(i->value >= 1 && i->value <= 4294967295LL
                                    ? static_cast<std::uint32_t>(i->value - 1)
                                    : fp::INVALID_INDEX);
        }
        // A face that is not a triangle still takes three slots: (1,2,3,4) becomes three
        // INVALID_INDEX entries. Triple n of the result therefore still belongs to face n of the
        // file.
        if (converted.size() != 3) converted.assign(3, fp::INVALID_INDEX);
        out.insert(out.end(), converted.begin(), converted.end());
    }
    return out;
}

// Compares bit patterns instead of values, because == would let 0.0 pass for -0.0. Float patterns
// are widened to 64 bits so that both element types give the same vector type.
template <class T>
std::vector<std::uint64_t> bits_of(const std::vector<T>& v) {
    std::vector<std::uint64_t> out;
    for (T x : v) {
        // The choice is made at compile time because std::bit_cast needs source and target of
        // equal size; the branch that does not fit T is never instantiated.
        if constexpr (sizeof(T) == 8)
            out.push_back(std::bit_cast<std::uint64_t>(x));
        else
            out.push_back(std::bit_cast<std::uint32_t>(x));
    }
    return out;
}

// Totals over all files. They rise before the comparison, so a face set that is skipped for having
// fewer than four attributes is counted too.
struct Counts {
    std::size_t points = 0;
    std::size_t face_sets = 0;
    std::size_t point_lists = 0;
};

TEST(FastReadersOnModels, AgreeWithTheTokenParserBitForBit) {
    TESSIK_REQUIRE_SHARED_IFC();
    Counts total;
    for (const auto& path : all_models()) {
        SCOPED_TRACE(path.string());
        const std::string bytes = tessik::test::read_file(path);
        EntityScanner scanner(bytes);
        while (auto e = scanner.next_entity()) {
            const bool point = equals_ignoring_ascii_case(e->keyword, "IFCCARTESIANPOINT");
            const bool face_set = equals_ignoring_ascii_case(e->keyword, "IFCTRIANGULATEDFACESET");
            const bool point_list = equals_ignoring_ascii_case(e->keyword, "IFCCARTESIANPOINTLIST3D");
            if (!point && !face_set && !point_list) continue;
            // A view into `bytes`, with `end` exclusive. The token parser and the fast readers get
            // this same view, so any difference comes from the parsing and not from the input.
            const std::string_view text(bytes.data() + e->start, e->end - e->start);
            SCOPED_TRACE(std::string(text.substr(0, 120)));
            auto parsed = tk::parse_entity(text);
            // Without a token parse, or without a first attribute, there is nothing to compare
            // with, so the record is left out.
            if (!parsed || parsed->attributes.empty()) continue;
            const auto& first = parsed->attributes[0];

            if (point) {
                ++total.points;
                std::vector<double> want;
                // A lone number also flattens, hence the extra test for a list. For
                // ((1.,2.,3.,4.)) the size test fails and `tuple` is false.
                const bool tuple = flatten_numbers(first, want) && first.is<tk::List>() &&
                                   (want.size() == 2 || want.size() == 3);
                auto record = StepRecord::parse(text);
                ASSERT_TRUE(record);
                auto got = record->point_at();
                // Checks both directions: the reader must accept every tuple the token parser sees
                // and refuse everything else.
                ASSERT_EQ(got.has_value(), tuple);
                if (!got) continue;
                // The fast reader returns three coordinates even for a 2D point, so (1.5,2.) is
                // expected as 1.5, 2.0, 0.0.
                if (want.size() == 2) want.push_back(0.0);
                EXPECT_EQ(bits_of(std::vector<double>(got->begin(), got->end())), bits_of(want));
                continue;
            }

            if (face_set) {
                ++total.face_sets;
                if (parsed->attributes.size() < 4) continue;
                auto want = triples_of(parsed->attributes[3]);
                auto items = StepListItems::of_record(text);
                ASSERT_TRUE(items);
                std::optional<std::string_view> item;
                // The fourth call to next() yields attribute index 3, the same one as
                // attributes[3] above; the three items before it are read and overwritten.
                for (int k = 0; k < 4; ++k) item = items->next();
                ASSERT_TRUE(item);
                auto got = fp::indices::read_coord_index(*item);
                ASSERT_EQ(got.has_value(), want.has_value());
                if (got) {
                    EXPECT_EQ(*got, *want);
                }
                continue;
            }

            ++total.point_lists;
            std::vector<double> want;
            // The list test comes first here, so `want` stays empty when the attribute is no list
            // at all.
            const bool numeric = first.is<tk::List>() && flatten_numbers(first, want);
            auto span = fp::coordinate_list_span(text);
            // Finding the span depends on the list alone, not on its content: a list with a
            // non-number inside has a span, and the refusal is then up to the parser called on it.
            ASSERT_EQ(span.has_value(), first.is<tk::List>());
            if (!span) continue;
            auto f64 = fp::comments::parse_coordinates_f64(*span);
            auto f32 = fp::comments::parse_coordinates(*span);
            auto direct = fp::coordinates::try_parse_coordinates_direct(*span);
            ASSERT_EQ(f64.has_value(), numeric);
            if (!numeric) continue;
            EXPECT_EQ(bits_of(*f64), bits_of(want));
            ASSERT_TRUE(f32 && direct);
            // The expected floats are the doubles narrowed, so the single-precision readers must
            // agree with that two-step rounding. Rounding the text straight to float can differ in
            // the last bit on rare inputs.
            std::vector<float> want32(want.begin(), want.end());
            EXPECT_EQ(bits_of(*f32), bits_of(want32));
            EXPECT_EQ(bits_of(*direct), bits_of(*f32));
        }
    }
    // The sample set holds all three kinds; an empty run would prove nothing.
    EXPECT_GT(total.points, 1000u);
    EXPECT_GT(total.face_sets, 0u);
    EXPECT_GT(total.point_lists, 0u);
}

} // namespace
