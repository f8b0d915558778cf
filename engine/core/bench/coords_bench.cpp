// tessik-bench coords FILE: the fast coordinate and index readers against the token parser on
// the same records, and the allocations the fast paths make beyond their output.
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "allocation_counter.hpp"
#include "bench_registry.hpp"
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
using Clock = std::chrono::steady_clock;

// The allocations a vector makes when reserved to `reserved` and then filled to `size` with
// push_back: the output's own growth, which the fast readers are allowed.
std::size_t output_allocations(std::size_t reserved, std::size_t size) {
    std::size_t count = reserved > 0 ? 1 : 0;
    std::size_t capacity = reserved;
    while (size > capacity) {
        capacity = capacity == 0 ? 1 : capacity * 2;
        ++count;
    }
    return count;
}

// Walks nested lists to any depth, so ((0.,1.),(2,3.)) gives 4. Integers count as well as floats,
// since a file may write a coordinate without a decimal point; other tokens count as nothing.
std::size_t count_token_numbers(const tk::Token& t) {
    if (auto list = t.get_if<tk::List>()) {
        std::size_t n = 0;
        for (const auto& item : list->items) n += count_token_numbers(item);
        return n;
    }
    return t.is<tk::Float>() || t.is<tk::Integer>() ? 1 : 0;
}

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

int run_coords(std::span<const std::string> args) {
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: tessik-bench coords FILE\n");
        return 2;
    }
    // The vectors below hold views into this string, so it must stay alive and unchanged until the
    // last loop has run.
    std::string bytes;
    if (!tessik::bench::read_whole_file(args[0], bytes)) return 1;

    std::vector<std::string_view> lists;   // coordinate spans of the point lists
    std::vector<std::string_view> records; // the point-list records themselves
    std::vector<std::string_view> points;
    std::vector<std::string_view> index_lists;
    {
        tessik::core::parser::EntityScanner scanner(bytes);
        while (auto e = scanner.next_entity()) {
            const std::string_view text(bytes.data() + e->start, e->end - e->start);
            if (equals_ignoring_ascii_case(e->keyword, "IFCCARTESIANPOINTLIST3D") ||
                equals_ignoring_ascii_case(e->keyword, "IFCCARTESIANPOINTLIST2D")) {
                // The span and its record are pushed together or not at all, so the two timed
                // parsers work through the same set of point lists.
                if (auto span = fp::coordinate_list_span(text)) {
                    lists.push_back(*span);
                    records.push_back(text);
                }
            } else if (equals_ignoring_ascii_case(e->keyword, "IFCCARTESIANPOINT")) {
                points.push_back(text);
            } else if (equals_ignoring_ascii_case(e->keyword, "IFCTRIANGULATEDFACESET")) {
                auto items =
                    tessik::core::parser::scanner::scanner_attributes::StepListItems::of_record(
                        text);
                std::optional<std::string_view> item;
                // Each pass overwrites item, which leaves the fourth attribute, the place of
                // CoordIndex in IFC4. If of_record gives nothing, the loop body does not run and
                // item stays empty.
                for (int k = 0; items && k < 4; ++k) item = items->next();
                if (item) index_lists.push_back(*item);
            }
        }
    }
    std::printf("coords_lists: %zu\n", lists.size());
    std::printf("coords_points: %zu\n", points.size());
    std::printf("coords_index_lists: %zu\n", index_lists.size());

    // Repeat small files so that each timing covers enough work to be measurable.
    std::size_t list_bytes = 0;
    for (auto l : lists) list_bytes += l.size();
    // 50,000 bytes of lists give 400 rounds, and anything above 10 MB gives one. The test for zero
    // avoids a division by zero when the file has no point lists.
    const std::size_t rounds = list_bytes == 0 ? 1 : std::max<std::size_t>(1, 20'000'000 / list_bytes);

    std::size_t fast_floats = 0;
    std::size_t declined = 0;
    std::size_t extra_allocations = 0;
    auto t0 = Clock::now();
    for (std::size_t r = 0; r < rounds; ++r) {
        for (auto l : lists) {
            // The counter is a running total for the whole program, so the reader's share is the
            // difference between a reading before and one after. An allocation on another thread
            // in between would be counted too.
            const std::size_t before = tessik::bench::allocation_count();
            auto v = fp::comments::parse_coordinates(l);
            const std::size_t made = tessik::bench::allocation_count() - before;
            if (!v) {
                // A declined list adds no floats, and its allocations are left out of the extra
                // count.
                ++declined;
                continue;
            }
            fast_floats += v->size();
            // Takes one reserved float per eight bytes of text as the reader's own reserve, and
            // must be kept in step with it. An 80 byte span that yields 25 floats is allowed 3
            // allocations, for capacities 10, 20 and 40.
            const std::size_t own = output_allocations(l.size() / 8, v->size());
            // Both counts are unsigned, so the comparison keeps a reader that allocated less than
            // its allowance from wrapping the total round to a huge number.
            if (made > own) extra_allocations += made - own;
        }
    }
    const double fast_seconds = seconds_since(t0);

    std::size_t token_floats = 0;
    t0 = Clock::now();
    for (std::size_t r = 0; r < rounds; ++r) {
        for (auto rec : records) {
            // The token parser is given the whole record, so its time covers the other attributes
            // as well, while the count below takes numbers from the first attribute alone.
            auto parsed = tk::parse_entity(rec);
            if (parsed && !parsed->attributes.empty())
                token_floats += count_token_numbers(parsed->attributes[0]);
        }
    }
    const double token_seconds = seconds_since(t0);

    std::printf("coords_rounds: %zu\n", rounds);
    // The counters ran over all rounds and each round repeats the same work, so dividing gives the
    // figure for one pass over the file. The extra allocations further down are printed as the
    // undivided total.
    std::printf("coords_floats: %zu\n", fast_floats / rounds);
    std::printf("coords_declined_lists: %zu\n", declined / rounds);
    if (fast_seconds > 0 && fast_floats > 0)
        std::printf("parse_coordinates_floats_per_second: %.0f\n", fast_floats / fast_seconds);
    if (token_seconds > 0 && token_floats > 0)
        std::printf("token_parser_floats_per_second: %.0f\n", token_floats / token_seconds);
    // Compares rates and not plain times, because the two sides may not have read the same number
    // of floats, for instance when the fast reader declines a list.
    if (fast_seconds > 0 && token_seconds > 0 && fast_floats > 0 && token_floats > 0)
        std::printf("parse_coordinates_speedup: %.2f\n",
                    (fast_floats / fast_seconds) / (token_floats / token_seconds));
    std::printf("parse_coordinates_extra_allocations: %zu\n", extra_allocations);

    // Index lists: the output vector is all they may allocate.
    std::size_t index_extra = 0;
    for (auto l : index_lists) {
        const std::size_t before = tessik::bench::allocation_count();
        auto v = fp::indices::read_coord_index(l);
        const std::size_t made = tessik::bench::allocation_count() - before;
        // The allowance assumes one reserved index per four bytes of text. A list the reader
        // refuses may still have cost one allocation, for an output vector that was then thrown
        // away.
        const std::size_t own = v ? output_allocations(l.size() / 4, v->size()) : 1;
        if (made > own) index_extra += made - own;
    }
    std::printf("read_coord_index_extra_allocations: %zu\n", index_extra);

    // Points and references: no output vector at all, or a reused one.
    std::size_t point_allocations = 0;
    std::size_t points_read = 0;
    // One reading spans the whole loop, with no allowance subtracted, so nothing that allocates
    // may be added to the loop body without spoiling the figure.
    const std::size_t before = tessik::bench::allocation_count();
    t0 = Clock::now();
    for (auto text : points) {
        auto record = tessik::core::parser::StepRecord::parse(text);
        if (record && record->point_at()) ++points_read;
        // The id is not needed here; the call is made so that its cost and any allocation fall
        // within the measurement.
        if (record) (void)record->id();
    }
    const double point_seconds = seconds_since(t0);
    point_allocations = tessik::bench::allocation_count() - before;
    std::printf("point_at_read: %zu\n", points_read);
    if (point_seconds > 0 && points_read > 0)
        std::printf("point_at_points_per_second: %.0f\n", points_read / point_seconds);
    std::printf("point_at_allocations: %zu\n", point_allocations);
    return 0;
}

// Constructing this object before main runs is what adds the sub-command; run_coords is not called
// from anywhere else in this source.
const tessik::bench::BenchRegistration coords_registration{"coords", "FILE", run_coords};

} // namespace
