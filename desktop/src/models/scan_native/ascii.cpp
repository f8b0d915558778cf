/*
 * Opening settles the column roles from the first data line, cuts the text into newline-aligned
 * ranges and measures them in parallel; the merged maxima give the scales for colour and
 * intensity. Decoding gets the measured row counts back through the plan and turns them into a
 * global index per range, so ranges can be decoded independently and still agree on which rows the
 * stride keeps. Both passes walk the text through `each_row` and `parse_row`. A change to what
 * either one accepts must hold for both passes, or the indices no longer match the rows.
 */
#include "models/scan_native/ascii.hpp"
#include "models/scan_native/decoder.hpp"
#include "models/scan_native/mapping.hpp"

#include <tessik/core/worker_pool.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace quovix::scan_native {
namespace {

using Unexpected = std::unexpected<std::string>;
namespace pool = tessik::core::worker_pool;

// A file whose first 16 KiB hold nothing but blank lines, comments and a count line is refused.
constexpr std::size_t PROBE_BYTES = 16384;
constexpr std::size_t RANGE_BYTES = std::size_t{32} << 20;
// Zero means no override, so `ascii_open` falls back to RANGE_BYTES.
std::atomic<std::size_t> range_bytes_override{0};

// Space and codes 9 to 13, which include the carriage return, so lines ending in CR LF lose it in
// `trim`. Bytes of 128 and above are not blank whether char is signed or not.
bool blank(char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// Expects the output of `trim`; the test for empty comes first because front() needs a character.
bool skipped(std::string_view trimmed) {
    return trimmed.empty() || trimmed.front() == '#' || trimmed.starts_with("//");
}

// Up to 16 tokens into `out`; returns how many the line holds in all.
std::size_t tokens(std::string_view line, std::array<std::string_view, ASCII_MAX_COLUMNS>& out) {
    std::size_t n = 0;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && blank(line[at])) ++at;
        const std::size_t start = at;
        while (at < line.size() && !blank(line[at])) ++at;
        if (at > start) {
            // Tokens past the array are counted but not stored: 18 tokens return 18 with 16
            // filled. Callers must clamp the count before indexing.
            if (n < out.size()) out[n] = line.substr(start, at - start);
            ++n;
        }
    }
    return n;
}

// The token as a number, NaN when it is none (non-ASCII bytes never parse).
double number(std::string_view token) {
    // from_chars takes no leading plus, so "+1.5" is parsed as "1.5". "+-1" and a lone "+" keep
    // theirs and fail.
    if (token.size() > 1 && token.front() == '+' && token[1] != '-') token.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    // The whole token must be used up, so "12abc" is NaN rather than 12. "inf" and "nan" do parse,
    // which is why callers test with isfinite.
    if (ec != std::errc{} || end != token.data() + token.size())
        return std::numeric_limits<double>::quiet_NaN();
    return value;
}

std::string_view format_label(ScanFormat format) {
    return format == ScanFormat::pts ? "PTS" : "XYZ";
}

// Chooses the roles from the number of columns alone. `n` must be at least 3, since the default
// case writes the first three entries unchecked; `ascii_open` refuses less beforehand.
std::vector<Field> layout(std::size_t n) {
    using enum Field;
    switch (n) {
    case 3: return {x, y, z};
    case 4: return {x, y, z, intensity};
    case 6: return {x, y, z, red, green, blue};
    case 7: return {x, y, z, intensity, red, green, blue};
    case 9: return {x, y, z, red, green, blue, skip, skip, skip};
    case 10: return {x, y, z, intensity, red, green, blue, skip, skip, skip};
    default: {
        // With 5 columns, for instance, the result is x, y, z, skip, skip: the extra values are
        // ignored rather than guessed at.
        std::vector<Field> out(n, skip);
        out[0] = x;
        out[1] = y;
        out[2] = z;
        return out;
    }
    }
}

// Calls visit(line) for each line of [start, end) of `text`, the count line and comments left
// out.
template <class Visit>
void each_row(std::string_view text, std::uint64_t start, std::uint64_t end, const AsciiPlan& plan,
              Visit&& visit) {
    std::size_t at = static_cast<std::size_t>(start);
    const std::size_t stop = static_cast<std::size_t>(end);
    while (at < stop) {
        const std::size_t newline = text.find('\n', at);
        // A last line without a newline ends at `stop`, and a newline found beyond the range does
        // not extend the line past it.
        const std::size_t line_end = newline == std::string_view::npos || newline >= stop ? stop : newline;
        const std::size_t line_start = at;
        at = line_end < stop ? line_end + 1 : stop;
        // The count line is known by its byte offset, not its content, so a later row that looks
        // the same is still visited. The offset is that of the untrimmed line, as the probe
        // recorded it.
        if (plan.count_line && line_start == plan.count_line_start) continue;
        const std::string_view line = trim(text.substr(line_start, line_end - line_start));
        if (skipped(line)) continue;
        visit(line);
    }
}

// The starting values are neutral for min and max, so a range without valid rows can be merged
// without a special case.
struct Stats {
    std::uint64_t count = 0;
    std::array<double, 3> min{Chunk::INF, Chunk::INF, Chunk::INF};
    std::array<double, 3> max{-Chunk::INF, -Chunk::INF, -Chunk::INF};
    double intensity = -Chunk::INF;
    double colour = 0;
};

// Runs on several pool threads at once: it reads the shared plan and returns its own result. Rows
// are measured regardless of the stride, so the bounds cover the whole file even when decoding
// keeps fewer points.
Stats range_stats(std::string_view text, const AsciiRange& range, const AsciiPlan& plan,
                  const ColumnMap& map, const Origin& origin) {
    Stats s;
    each_row(text, range.start, range.end, plan, [&](std::string_view line) {
        const AsciiRow row = parse_row(line, plan.column_count, map);
        if (!row.ok) return;
        ++s.count;
        // The origin is taken off in double precision, before anything is narrowed to float.
        const double p[3] = {row.x - origin[0], row.y - origin[1], row.z - origin[2]};
        for (int a = 0; a < 3; ++a) {
            s.min[a] = std::min(s.min[a], p[a]);
            s.max[a] = std::max(s.max[a], p[a]);
        }
        s.intensity = std::max(s.intensity, row.intensity);
        s.colour = std::max(s.colour, std::max({row.red, row.green, row.blue}));
    });
    return s;
}

// Decodes one range on its own; `first` is the number of valid rows in all ranges before it.
Chunk range_chunk(std::string_view text, const AsciiPlan& plan, const ColumnMap& map,
                  const Origin& origin, std::uint64_t stride, const AsciiRange& range,
                  std::uint64_t first) {
    // The rows counted at open size the chunk once; a file rewritten since only costs growth.
    const std::uint64_t skip = (stride - first % stride) % stride;
    // With first 10, stride 4 and 9 rows, skip is 2 and the estimate (9 - 2 + 3) / 4 = 2, for rows
    // 12 and 16. The comparison keeps the unsigned subtraction from wrapping when the range ends
    // before its first kept row.
    const std::size_t expected = static_cast<std::size_t>(
        range.count > skip ? (range.count - skip + stride - 1) / stride : 0);
    Chunk chunk = Chunk::with_capacity(expected, plan.has_colour, plan.has_intensity, false);
    std::uint64_t g = first;
    each_row(text, range.start, range.end, plan, [&](std::string_view line) {
        const AsciiRow row = parse_row(line, plan.column_count, map);
        if (!row.ok) return;
        // The index advances for each valid row, kept or not, and not for failed ones. That
        // matches how `range_stats` counted them.
        const std::uint64_t index = g++;
        if (index % stride != 0) return;
        chunk.push_position(row.x - origin[0], row.y - origin[1], row.z - origin[2]);
        if (chunk.intensities) {
            const double v = std::round(double(float(row.intensity)) * plan.intensity_scale);
            // NaN is replaced first because clamp would let it through, and converting it to an
            // integer is undefined. Negative values become 0.
            chunk.intensities->push_back(
                static_cast<std::uint16_t>(std::clamp(std::isnan(v) ? 0.0 : v, 0.0, 65535.0)));
        }
        if (chunk.colors) {
            for (double c : {row.red, row.green, row.blue}) {
                const double v = double(float(c)) * plan.colour_scale;
                chunk.colors->push_back(static_cast<float>(std::clamp(std::isnan(v) ? 0.0 : v, 0.0, 1.0)));
            }
        }
    });
    return chunk;
}

} // namespace

namespace testing {
// Takes effect at the next open; a plan already made keeps its ranges.
void set_ascii_range_bytes(std::size_t bytes) {
    range_bytes_override.store(bytes);
}
} // namespace testing

// If a role occurs twice the first column wins. Missing coordinates fall back to columns 0, 1 and
// 2.
ColumnMap column_map(const std::vector<Field>& columns) {
    ColumnMap map;
    auto find = [&](Field role) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (columns[i] == role) return i;
        return std::nullopt;
    };
    map.x = find(Field::x).value_or(0);
    map.y = find(Field::y).value_or(1);
    map.z = find(Field::z).value_or(2);
    if (auto i = find(Field::intensity)) {
        map.has_intensity = true;
        map.intensity = *i;
    }
    const auto r = find(Field::red), g = find(Field::green), b = find(Field::blue);
    // Colour is all or nothing: a layout with just one or two of the channels counts as having
    // none.
    if (r && g && b) {
        map.has_colour = true;
        map.red = *r;
        map.green = *g;
        map.blue = *b;
    }
    return map;
}

AsciiRow parse_row(std::string_view line, std::size_t column_count, const ColumnMap& map) {
    AsciiRow row;
    std::array<std::string_view, ASCII_MAX_COLUMNS> slot;
    const std::size_t n = tokens(line, slot);
    // Surplus tokens are tolerated, so a row may be longer than the first data line but not
    // shorter.
    if (column_count > ASCII_MAX_COLUMNS || n < column_count) return row;
    auto at = [&](std::size_t i) {
        return i < std::min(n, ASCII_MAX_COLUMNS) ? number(slot[i])
                                                  : std::numeric_limits<double>::quiet_NaN();
    };
    auto or_zero = [](double v) { return std::isfinite(v) ? v : 0.0; };
    row.x = at(map.x);
    row.y = at(map.y);
    row.z = at(map.z);
    // On this return `ok` is still false although the coordinates may be filled in, so callers
    // must test `ok` first.
    if (!std::isfinite(row.x) || !std::isfinite(row.y) || !std::isfinite(row.z)) return row;
    if (map.has_intensity) row.intensity = or_zero(at(map.intensity));
    if (map.has_colour) {
        row.red = or_zero(at(map.red));
        row.green = or_zero(at(map.green));
        row.blue = or_zero(at(map.blue));
    }
    row.ok = true;
    return row;
}

// The mapping lives only as long as this call. The plan therefore receives the path and byte
// offsets, and `ascii_decode` maps the file again.
std::expected<Opened, std::string> ascii_open(const std::string& path, ScanFormat format,
                                              std::uint64_t stride, const Origin& origin) {
    const std::string label(format_label(format));
    const std::string not_points = label + ": file does not look like ASCII point data";
    auto mapping = Mapping::open(path);
    if (!mapping) return Unexpected(label + ": " + mapping.error());
    const std::string_view text = mapping->text();
    if (text.empty()) return Unexpected(not_points);

    AsciiPlan plan;
    plan.format = format;
    plan.path = path;
    // The probe: the optional count line, then the first data line.
    const std::string_view probe = text.substr(0, std::min(text.size(), PROBE_BYTES));
    std::optional<std::string_view> first_data;
    bool first_seen = false;
    for (std::size_t at = 0; at < probe.size() && !first_data;) {
        const std::size_t newline = probe.find('\n', at);
        const std::size_t end = newline == std::string_view::npos ? probe.size() : newline;
        const std::size_t start = at;
        at = end + 1;
        const std::string_view line = trim(probe.substr(start, end - start));
        if (skipped(line)) continue;
        // Only the first line that is neither blank nor a comment can be the count. "1200"
        // qualifies, "1 2 3" does not because of its blanks, and a second line of digits is taken
        // as data.
        if (!first_seen) {
            first_seen = true;
            if (std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                plan.count_line = true;
                plan.count_line_start = start;
                plan.count_line_end = end;
                continue;
            }
        }
        first_data = line;
    }
    if (!first_data) return Unexpected(not_points);
    std::array<std::string_view, ASCII_MAX_COLUMNS> slot;
    const std::size_t n = tokens(*first_data, slot);
    // Every token of the first data line must be a number, also those past the 16th.
    for (std::size_t at = 0; at < first_data->size();) {
        while (at < first_data->size() && blank((*first_data)[at])) ++at;
        const std::size_t start = at;
        while (at < first_data->size() && !blank((*first_data)[at])) ++at;
        if (at == start) break;
        if (!std::isfinite(number(first_data->substr(start, at - start))))
            return Unexpected(not_points);
    }
    if (n < 3) return Unexpected(not_points);
    // PTS is held to the column counts `layout` names roles for; XYZ accepts others and skips the
    // extra columns.
    if (format == ScanFormat::pts && (n == 5 || n == 8 || n > 10)) return Unexpected(not_points);
    plan.columns = layout(n);
    plan.column_count = n;
    const ColumnMap map = column_map(plan.columns);
    plan.has_intensity = map.has_intensity;
    plan.has_colour = map.has_colour;

    const std::size_t step = range_bytes_override.load() ? range_bytes_override.load() : RANGE_BYTES;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = std::min(text.size(), start + step);
        // The cut moves to just after the next newline so that no row is split. With a step of 10
        // and a newline at offset 13, the first range is [0, 14) and the next starts at 14.
        if (end < text.size()) {
            const std::size_t newline = text.find('\n', end);
            end = newline == std::string_view::npos ? text.size() : newline + 1;
        }
        plan.ranges.push_back(AsciiRange{start, end, 0});
        start = end;
    }
    std::vector<Stats> stats(plan.ranges.size());
    // Each task writes its own slot, so no lock is needed. The counts go into the plan afterwards,
    // because the tasks read it while they run.
    pool::for_each_index(plan.ranges.size(), [&](std::size_t i) {
        stats[i] = range_stats(text, plan.ranges[i], plan, map, origin);
    });
    Stats all;
    for (std::size_t i = 0; i < stats.size(); ++i) {
        plan.ranges[i].count = stats[i].count;
        all.count += stats[i].count;
        for (int a = 0; a < 3; ++a) {
            all.min[a] = std::min(all.min[a], stats[i].min[a]);
            all.max[a] = std::max(all.max[a], stats[i].max[a]);
        }
        all.intensity = std::max(all.intensity, stats[i].intensity);
        all.colour = std::max(all.colour, stats[i].colour);
    }
    // A maximum above 1 marks the colours as 0 to 255; otherwise they are taken as 0 to 1 already.
    // The choice is made once for the whole file so that ranges do not differ in brightness.
    plan.colour_scale = all.colour > 1.0 ? 1.0 / 255.0 : 1.0;
    // Stretches intensity to 16 bits: 255 * 257 is exactly 65535, and with a maximum of 4096 a
    // value of 2048 becomes 32768 after rounding.
    if (plan.has_intensity)
        plan.intensity_scale = all.intensity <= 1.0     ? 65535.0
                               : all.intensity <= 255.0 ? 257.0
                                                        : 65535.0 / all.intensity;
    OpenSummary summary;
    // Rounds up, since row 0 is kept: 10 rows at stride 4 give 3, for rows 0, 4 and 8. The first
    // branch also keeps a stride of 0 out of the division.
    summary.total = stride < 2 ? all.count : all.count / stride + (all.count % stride != 0);
    // Without valid rows the summary keeps its own default bounds instead of the infinities.
    if (all.count != 0) {
        summary.min = all.min;
        summary.max = all.max;
    }
    summary.has_colour = plan.has_colour;
    summary.has_intensity = plan.has_intensity;
    summary.has_classification = false;
    return Opened{std::move(plan), summary};
}

// `chunk_size` must be at least 1, or the joining loop below would take 0 points for ever;
// `run_decoder` sees to that.
Decoded ascii_decode(const AsciiPlan& plan, std::size_t chunk_size, std::uint64_t stride,
                     const Origin& origin, const std::atomic<bool>& cancel,
                     const ChunkSender& sender) {
    auto mapping = Mapping::open(plan.path);
    if (!mapping) return Unexpected("ASCII: " + mapping.error());
    const std::string_view text = mapping->text();
    // The ranges were measured at open; a file cut since then must not be read past its end.
    for (const AsciiRange& range : plan.ranges)
        if (range.end > text.size() || range.start > range.end)
            return Unexpected(std::string("ASCII: file changed since it was opened"));
    const ColumnMap map = column_map(plan.columns);
    const std::uint64_t s = std::max<std::uint64_t>(stride, 1);
    std::vector<std::uint64_t> first(plan.ranges.size());
    for (std::size_t i = 0, sum = 0; i < plan.ranges.size(); ++i) {
        // Running sum of the counts: 100, 80 and 50 rows give first indices 0, 100 and 180.
        first[i] = sum;
        sum += plan.ranges[i].count;
    }
    auto fresh = [&] {
        return Chunk::with_capacity(chunk_size, plan.has_colour, plan.has_intensity, false);
    };
    Chunk out = fresh();
    const std::size_t group = std::max<std::size_t>(1, pool::thread_count());
    // Ranges are decoded a group at a time, one per pool thread, which limits how many decoded
    // parts are held at once. Cancelling is noticed between groups and ends the decode without an
    // error.
    for (std::size_t g = 0; g < plan.ranges.size(); g += group) {
        if (cancel.load(std::memory_order_relaxed)) return {};
        const std::size_t n = std::min(group, plan.ranges.size() - g);
        std::vector<Chunk> parts(n);
        pool::for_each_index(n, [&](std::size_t i) {
            parts[i] = range_chunk(text, plan, map, origin, s, plan.ranges[g + i], first[g + i]);
        });
        // The parts are joined on this thread in range order, so points leave in file order
        // whichever task finished first.
        for (Chunk& part : parts) {
            const std::size_t count = part.size();
            for (std::size_t taken = 0; taken < count;) {
                // With a chunk size of 1000, 700 points waiting and a part of 500, this takes 300,
                // sends the full chunk and puts the other 200 into the next.
                const std::size_t take = std::min(count - taken, chunk_size - out.size());
                for (std::size_t k = taken; k < taken + take; ++k) {
                    const double x = part.positions[3 * k], y = part.positions[3 * k + 1],
                                 z = part.positions[3 * k + 2];
                    out.positions.insert(out.positions.end(), {part.positions[3 * k],
                                                               part.positions[3 * k + 1],
                                                               part.positions[3 * k + 2]});
                    // The bounds are rebuilt point by point because a part can be split over
                    // several chunks, and its own bounds would be too wide for either.
                    if (std::isfinite(x) && std::isfinite(y) && std::isfinite(z)) out.widen(x, y, z);
                }
                if (out.colors && part.colors)
                    out.colors->insert(out.colors->end(), part.colors->begin() + 3 * taken,
                                       part.colors->begin() + 3 * (taken + take));
                if (out.intensities && part.intensities)
                    out.intensities->insert(out.intensities->end(),
                                            part.intensities->begin() + taken,
                                            part.intensities->begin() + taken + take);
                taken += take;
                if (out.size() == chunk_size) {
                    Chunk full = std::exchange(out, fresh());
                    if (!emit(sender, cancel, std::move(full))) return {};
                }
            }
        }
    }
    // Sends the last, partly filled chunk; a decode that kept no rows sends none.
    if (!out.empty() && !emit(sender, cancel, std::move(out))) return {};
    return {};
}

} // namespace quovix::scan_native
