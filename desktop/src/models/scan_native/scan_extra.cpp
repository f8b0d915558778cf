/*
 * Reads PLY and PCD point files, from disk or from memory, for opening, streaming and IFCX
 * embedding. open_impl parses the header into an ExtraPlan and then walks every row once, so bad
 * data fails at open and the bounds come from real points. decode and embedded_pcd walk the rows
 * again from that plan. Both passes go through walk, which turns text, binary or compressed data
 * into one Value per field and hands the row to a Step callback; row then maps those values to a
 * point by field name. The callback's answer steers the walk: an error ends it as a failure, false
 * ends it quietly, true goes on.
 */
#include "models/scan_native/scan_extra.hpp"

#include "base/utf8/utf8.hpp"
#include "models/scan_native/mapping.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace quovix::scan_native::extra {
namespace {

using Unexpected = std::unexpected<std::string>;

constexpr std::size_t MAX_HEADER = 1048576;
// LZF's densest token, a 3-byte back reference, stands for 264 bytes.
constexpr std::uint64_t LZF_MAX_RATIO = 88;

// Space and the control characters 9 to 13, which include carriage return, so lines ending in CR
// LF need no special handling.
bool space(char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

// The tokens are views into `line` and are valid only as long as its bytes are. No token is empty,
// so callers may read a token's first character.
std::vector<std::string_view> split(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && space(line[at])) ++at;
        const std::size_t start = at;
        while (at < line.size() && !space(line[at])) ++at;
        if (at > start) out.push_back(line.substr(start, at - start));
    }
    return out;
}

// ASCII bytes are stepped over one at a time; at other bytes a sequence length of 0 means
// malformed text.
bool valid_utf8(std::string_view s) {
    for (std::size_t at = 0; at < s.size();) {
        if (static_cast<unsigned char>(s[at]) < 0x80) {
            ++at;
            continue;
        }
        const std::size_t n = utf8::sequence_length(s.substr(at));
        if (n == 0) return false;
        at += n;
    }
    return true;
}

// Changes ASCII letters only, independent of locale. Field names pass through here, so the
// comparisons in named, row and read_header can use lower-case literals.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// One leading plus is accepted, then digits only: "+12" gives 12, while "-1", "1.0" and "++5" give
// nothing. A number too large for 64 bits gives nothing too, rather than wrapping.
std::optional<std::uint64_t> header_number(std::string_view token) {
    if (token.starts_with('+')) token.remove_prefix(1);
    if (token.empty() || !std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (ec != std::errc{} || end != token.data() + token.size()) return std::nullopt;
    return value;
}

std::expected<std::uint64_t, std::string> number_at(const std::vector<std::string_view>& tokens,
                                                    std::size_t i) {
    if (i >= tokens.size()) return Unexpected(std::string("Incomplete scan header"));
    auto v = header_number(tokens[i]);
    if (!v) return Unexpected(std::string("Invalid scan header number"));
    return *v;
}

// std::from_chars takes no leading plus, so one is removed first, unless another sign follows:
// "+-5" keeps its plus and is refused. The whole token must be consumed, so "1.5abc" is no number.
// Texts such as "nan" and "inf" do parse, which is why later steps test for non-finite values.
std::optional<double> text_number(std::string_view token) {
    if (token.size() > 1 && token.front() == '+' && token[1] != '-' && token[1] != '+')
        token.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (ec != std::errc{} || end != token.data() + token.size()) return std::nullopt;
    return value;
}

// The 32-bit word that row takes a packed colour from. A floating-point field carries the colour
// in the bits of its float, so the bits are kept, not the value. For integer kinds the value
// itself is the word: 16711680 is 0x00FF0000, pure red. The limits come before the cast because
// converting NaN or an out-of-range double to an integer is undefined.
std::uint32_t word_of(double value, char kind) {
    if (kind == 'F') return std::bit_cast<std::uint32_t>(static_cast<float>(value));
    if (!(value > 0)) return 0; // also NaN
    if (value >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(value);
}

bool named(const Field& f, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), f.name) != names.end();
}

// What both header formats boil down to. header_length is the byte offset at which the point data
// starts, and encoding uses the codes of ExtraPlan.
struct Header {
    std::vector<Field> fields;
    std::size_t header_length = 0;
    std::uint64_t count = 0;
    std::uint8_t encoding = 0;
};

// Reads line by line until PLY's end_header or PCD's DATA line, then checks the layout. On success
// the count is not zero, each field passes valid(), and x, y and z are present; walk relies on
// this for its row arithmetic.
std::expected<Header, std::string> read_header(std::string_view data, ScanFormat format) {
    Header h;
    bool saw_element = false, in_vertex = false, ended = false;
    std::vector<std::string> names;
    std::vector<std::uint64_t> sizes, counts;
    std::vector<char> types;
    bool saw_count = false;
    std::uint64_t width = 0, height = 1, points = 0;
    std::size_t at = 0;
    while (!ended) {
        // Tested before each line, so data that runs out before the closing line is refused, and a
        // file that never closes its header is not scanned to its end when its lines are short.
        if (at >= data.size() || h.header_length > MAX_HEADER)
            return Unexpected(std::string("Scan header is missing or too large"));
        const std::size_t newline = data.find('\n', at);
        const std::size_t end = newline == std::string_view::npos ? data.size() : newline + 1;
        const std::string_view line = data.substr(at, end - at);
        at = end;
        // Every line counts, including blank ones and comments, as the data begins right after the
        // closing line's newline.
        h.header_length += line.size();
        if (!valid_utf8(line)) return Unexpected(std::string("stream did not contain valid UTF-8"));
        const auto t = split(line);
        if (t.empty() || t[0].starts_with('#')) continue;
        if (format == ScanFormat::ply) {
            if (t[0] == "format") {
                if (t.size() < 2) return Unexpected(std::string("Unsupported PLY encoding"));
                if (t[1] == "ascii") h.encoding = 0;
                else if (t[1] == "binary_little_endian") h.encoding = 1;
                else if (t[1] == "binary_big_endian") h.encoding = 2;
                else return Unexpected(std::string("Unsupported PLY encoding"));
            } else if (t[0] == "element") {
                if (t.size() >= 2 && t[1] == "vertex") {
                    // The rows are read from header_length on, so the vertices must come first;
                    // another element's data in front would be taken for points.
                    if (saw_element) return Unexpected(std::string("PLY: vertex must be the first element"));
                    auto n = number_at(t, 2);
                    if (!n) return Unexpected(n.error());
                    h.count = *n;
                    in_vertex = true;
                } else {
                    // Properties of other elements are not recorded. Their data follows the
                    // vertices, and walk stops after the vertex count.
                    in_vertex = false;
                }
                saw_element = true;
            } else if (t[0] == "property" && in_vertex) {
                if (t.size() < 2) return Unexpected(std::string("Incomplete PLY property"));
                static constexpr std::pair<std::string_view, std::pair<char, std::size_t>> TYPES[] = {
                    {"char", {'I', 1}},   {"int8", {'I', 1}},    {"uchar", {'U', 1}},
                    {"uint8", {'U', 1}},  {"short", {'I', 2}},   {"int16", {'I', 2}},
                    {"ushort", {'U', 2}}, {"uint16", {'U', 2}},  {"int", {'I', 4}},
                    {"int32", {'I', 4}},  {"uint", {'U', 4}},    {"uint32", {'U', 4}},
                    {"float", {'F', 4}},  {"float32", {'F', 4}}, {"double", {'F', 8}},
                    {"float64", {'F', 8}}};
                // A list has a different length in each row, while the binary offsets in walk need
                // rows of one fixed size.
                if (t[1] == "list")
                    return Unexpected(std::string("PLY: variable-length vertex properties are unsupported"));
                const auto* type = std::find_if(std::begin(TYPES), std::end(TYPES),
                                                [&](const auto& e) { return e.first == t[1]; });
                if (type == std::end(TYPES))
                    return Unexpected("PLY: unsupported property type " + std::string(t[1]));
                if (t.size() < 3) return Unexpected(std::string("Incomplete PLY property"));
                h.fields.push_back(Field{lower(t[2]), type->second.second, 1, type->second.first});
            } else if (t[0] == "end_header") {
                ended = true;
            }
            continue;
        }
        // PCD keywords are matched in any case, unlike the PLY ones above. The lines before DATA
        // may come in any order, so names, sizes, types and counts are collected separately and
        // joined only after the loop.
        const std::string key = upper(t[0]);
        if (key == "FIELDS" || key == "FIELD") {
            names.clear();
            for (std::size_t i = 1; i < t.size(); ++i) names.push_back(lower(t[i]));
        } else if (key == "SIZE" || key == "COUNT") {
            auto& list = key == "SIZE" ? sizes : counts;
            list.clear();
            saw_count = saw_count || key == "COUNT";
            for (std::size_t i = 1; i < t.size(); ++i) {
                auto v = header_number(t[i]);
                if (!v) return Unexpected(std::string(key == "SIZE" ? "Invalid PCD SIZE" : "Invalid PCD COUNT"));
                list.push_back(*v);
            }
        } else if (key == "TYPE") {
            types.clear();
            // Only the first letter matters, and split never yields an empty token, so index 0
            // exists.
            for (std::size_t i = 1; i < t.size(); ++i) types.push_back(upper(t[i].substr(0, 1))[0]);
        } else if (key == "WIDTH" || key == "HEIGHT" || key == "POINTS") {
            auto v = number_at(t, 1);
            if (!v) return Unexpected(v.error());
            (key == "WIDTH" ? width : key == "HEIGHT" ? height : points) = *v;
        } else if (key == "DATA") {
            if (t.size() < 2) return Unexpected(std::string("Unsupported PCD encoding"));
            if (t[1] == "ascii") h.encoding = 0;
            else if (t[1] == "binary") h.encoding = 1;
            else if (t[1] == "binary_compressed") h.encoding = 3;
            else return Unexpected(std::string("Unsupported PCD encoding"));
            ended = true;
        }
    }
    if (format == ScanFormat::pcd) {
        // A missing or zero POINTS falls back to the grid: WIDTH 640 and HEIGHT 480 give 307200.
        // HEIGHT defaults to 1, so WIDTH alone is enough. The division tests for overflow without
        // causing it, and the zero test keeps it from dividing by zero.
        if (points == 0) {
            if (height != 0 && width > std::numeric_limits<std::uint64_t>::max() / height)
                return Unexpected(std::string("PCD point count overflow"));
            points = width * height;
        }
        h.count = points;
        // Without a COUNT line each field holds one value.
        if (!saw_count) counts.assign(names.size(), 1);
        if (sizes.size() != names.size() || types.size() != names.size() ||
            counts.size() != names.size())
            return Unexpected(std::string("Inconsistent PCD fields"));
        for (std::size_t i = 0; i < names.size(); ++i)
            h.fields.push_back(Field{names[i], static_cast<std::size_t>(sizes[i]),
                                     static_cast<std::size_t>(counts[i]), types[i]});
    }
    // A zero count is refused here, and so is any field whose size, count or type walk and scalar
    // could not handle.
    if (h.count == 0 || h.fields.empty() ||
        !std::all_of(h.fields.begin(), h.fields.end(), [](const Field& f) { return valid(f); }))
        return Unexpected(std::string("Invalid scan point count or field layout"));
    for (const char* axis : {"x", "y", "z"})
        if (std::none_of(h.fields.begin(), h.fields.end(), [&](const Field& f) { return f.name == axis; }))
            return Unexpected("Scan is missing " + std::string(axis));
    return h;
}

// The plan's rows over `data`, the whole file.
std::expected<void, std::string> walk(std::span<const std::uint8_t> data, const ExtraPlan& plan,
                                      const std::atomic<bool>& cancel, const Step& step) {
    // The plan may have been made from an earlier mapping of the file, so its header length is
    // checked against the present data before it is used as an offset.
    if (data.size() < plan.header_length) return Unexpected(std::string("Truncated scan header"));
    const auto section = data.subspan(plan.header_length);
    const auto& fields = plan.fields;
    // One buffer serves all rows and is overwritten by the next one; a step must copy what it
    // wants to keep.
    std::vector<Value> values(fields.size());
    const std::size_t n = plan.point_count;
    if (plan.encoding == 0) {
        // Tokens a row must have, counting each element of a repeated field. For x, y, z, a field
        // of count 3 and intensity that is 7, read at tokens 0, 1, 2, 3 and 6: only the first
        // element of a repeated field is used, and surplus tokens are ignored.
        std::size_t needed = 0;
        for (const Field& f : fields) needed += f.count;
        const std::string_view text(reinterpret_cast<const char*>(section.data()), section.size());
        std::size_t r = 0, at = 0;
        while (r < n && at < text.size()) {
            // Cancellation ends the walk as a success, so the caller has to look at its own flag
            // to tell it from a complete read.
            if (cancel.load(std::memory_order_relaxed)) return {};
            const std::size_t newline = text.find('\n', at);
            const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
            const std::string_view line = text.substr(at, end - at);
            at = end + 1;
            if (!valid_utf8(line)) return Unexpected(std::string("Non-UTF8 scan record"));
            const auto t = split(line);
            // Blank lines are skipped without counting as rows, so r numbers the records and not
            // the lines.
            if (t.empty()) continue;
            if (t.size() < needed) return Unexpected(std::string("Truncated ASCII scan record"));
            std::size_t token = 0;
            for (std::size_t i = 0; i < fields.size(); ++i) {
                auto v = text_number(t[token]);
                if (!v) return Unexpected(std::string("Invalid ASCII scan number"));
                values[i] = {*v, word_of(*v, fields[i].kind)};
                token += fields[i].count;
            }
            auto go = step(r, values);
            if (!go) return Unexpected(go.error());
            if (!*go) return {};
            ++r;
        }
        // The flag is read again because it may have been set after the last row's check; a
        // cancelled walk is not reported as short.
        if (r < n && !cancel.load(std::memory_order_relaxed))
            return Unexpected(std::string("Scan has fewer records than declared"));
        return {};
    }
    std::size_t row_size = 0;
    std::vector<std::size_t> offsets;
    for (const Field& f : fields) {
        offsets.push_back(row_size);
        row_size += f.size * f.count; // at most 8 × 1024 per field
    }
    // Divides rather than multiplies, so the test itself cannot overflow. The offsets computed
    // below stay within data_size, which is why this must come first.
    if (row_size != 0 && n > std::numeric_limits<std::size_t>::max() / row_size)
        return Unexpected(std::string("Scan size overflow"));
    const std::size_t data_size = row_size * n;
    std::vector<std::uint8_t> unpacked;
    std::span<const std::uint8_t> body = section;
    if (plan.encoding == 3) {
        // Compressed data opens with two 32-bit sizes, first the compressed one (c) and then the
        // unpacked one (u). u must equal the size the header's fields and count imply. With c = 10
        // at most 880 bytes are believable, so a larger u is refused.
        if (section.size() < 8) return Unexpected(std::string("Truncated PCD compression header"));
        std::uint32_t c = 0, u = 0;
        std::memcpy(&c, section.data(), 4);
        std::memcpy(&u, section.data() + 4, 4);
        // A size the compressed bytes cannot produce is refused before anything is reserved.
        if (u != data_size || std::uint64_t{u} > LZF_MAX_RATIO * c)
            return Unexpected(std::string("Invalid PCD decompressed size"));
        if (std::uint64_t{8} + c > section.size())
            return Unexpected(std::string("Truncated PCD compressed data"));
        // The compressed part is cut to exactly c bytes; anything after it is ignored. `body` then
        // views `unpacked`, which therefore has to outlive the loop below.
        auto out = lzf(section.subspan(8, c), data_size, cancel);
        if (!out) return Unexpected(out.error());
        unpacked = std::move(*out);
        body = unpacked;
    } else if (section.size() < data_size) {
        return Unexpected(std::string("Truncated binary scan"));
    }
    const bool big = plan.encoding == 2;
    for (std::size_t r = 0; r < n; ++r) {
        if (cancel.load(std::memory_order_relaxed)) return {};
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const Field& f = fields[i];
            // Compressed data is stored field by field, other binary data row by row. With x, y
            // and z as 4-byte floats and 100 points, z of row 5 lies at 8 * 100 + 5 * 4 = 820 in
            // the first layout and at 8 + 5 * 12 = 68 in the second.
            const std::size_t at = plan.encoding == 3 ? offsets[i] * n + r * f.size * f.count
                                                      : offsets[i] + r * row_size;
            const std::uint8_t* p = body.data() + at;
            const double v = scalar(p, f.size, f.kind, big);
            std::uint32_t word;
            // A packed colour is taken from its raw bytes, because such bits can form a NaN when
            // seen as a float and need not survive conversion to double and back. Big-endian files
            // need the swap that scalar does for ordinary values.
            if ((f.name == "rgb" || f.name == "rgba") && f.size == 4) {
                std::memcpy(&word, p, 4);
                if (big) word = std::byteswap(word);
            } else {
                word = word_of(v, f.kind);
            }
            values[i] = {v, word};
        }
        auto go = step(r, values);
        if (!go) return Unexpected(go.error());
        if (!*go) return {};
    }
    return {};
}

// The mapping lives only during the call, so walk_data must not let the span escape. Data held in
// memory takes precedence, and the plan's path is empty in that case.
template <class Walk>
std::expected<void, std::string> with_data(const ExtraPlan& plan, Walk&& walk_data) {
    if (plan.bytes) return walk_data(std::span<const std::uint8_t>(*plan.bytes));
    auto mapping = Mapping::open(plan.path);
    if (!mapping) return Unexpected(mapping.error());
    return walk_data(mapping->bytes());
}

// The names are a subset of those row understands. decode shapes its chunks by these flags, so a
// new alias in row that should raise a flag has to be added here as well.
OpenSummary summary_flags(const std::vector<Field>& fields) {
    OpenSummary s;
    for (const Field& f : fields) {
        s.has_colour = s.has_colour || named(f, {"r", "red", "rgb", "rgba"});
        s.has_classification = s.has_classification || named(f, {"class", "classification"});
        s.has_intensity = s.has_intensity || f.name == "intensity";
    }
    return s;
}

// Scales a colour value to 0..1: floating-point fields are taken as they are, 2-byte integers are
// divided by 65535 and other integers by 255, so a one-byte 51 becomes 0.2. NaN becomes 0, since
// clamp would let it through.
float channel(double v, const Field& f) {
    const double d = f.kind == 'F' ? 1.0 : f.size == 2 ? 65535.0 : 255.0;
    const double c = v / d;
    return static_cast<float>(std::isnan(c) ? 0.0 : std::clamp(c, 0.0, 1.0));
}

} // namespace

// The limits keep a row's size small and never zero, and admit just the widths scalar decodes by
// kind.
bool valid(const Field& f) {
    if (f.count < 1 || f.count > 1024) return false;
    if (f.kind == 'F') return f.size == 4 || f.size == 8;
    if (f.kind == 'I' || f.kind == 'U') return f.size == 1 || f.size == 2 || f.size == 4;
    return false;
}

// Gathers the bytes least significant first, then reads the bits by kind and size. The narrowing
// casts restore the sign: a byte 0xFF is -1 as 'I' and 255 as 'U'. At most 8 bytes are read, and
// the caller must make sure they exist.
double scalar(const std::uint8_t* bytes, std::size_t size, char kind, bool big_endian) {
    std::uint8_t b[8] = {};
    const std::size_t n = std::min<std::size_t>(size, 8);
    for (std::size_t i = 0; i < n; ++i) b[i] = big_endian ? bytes[n - 1 - i] : bytes[i];
    std::uint64_t bits = 0;
    std::memcpy(&bits, b, 8);
    if (kind == 'F' && n == 4) return std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    if (kind == 'F' && n == 8) return std::bit_cast<double>(bits);
    if (kind == 'I' && n == 1) return static_cast<std::int8_t>(bits);
    if (kind == 'I' && n == 2) return static_cast<std::int16_t>(bits);
    if (kind == 'I' && n == 4) return static_cast<std::int32_t>(bits);
    return static_cast<double>(bits);
}

// Values and fields are matched by index, and unknown names are ignored. The colour is created by
// the first colour field seen and starts white, so a channel the file lacks stays 1. A packed word
// 0x00FF8000 gives red 1, green 128/255 and blue 0; its top byte is not used. Intensity is rounded
// and classification truncated, both limited to their integer range, with NaN as 0 because casting
// it would be undefined.
ExtraPoint row(std::span<const Value> values, const std::vector<Field>& fields) {
    ExtraPoint p;
    const std::size_t n = std::min(values.size(), fields.size());
    auto colour = [&]() -> std::array<float, 3>& {
        if (!p.colour) p.colour = std::array<float, 3>{1, 1, 1};
        return *p.colour;
    };
    for (std::size_t i = 0; i < n; ++i) {
        const Field& f = fields[i];
        const auto [v, word] = values[i];
        const std::string& name = f.name;
        if (name == "x") p.x = v;
        else if (name == "y") p.y = v;
        else if (name == "z") p.z = v;
        else if (name == "r" || name == "red") colour()[0] = channel(v, f);
        else if (name == "g" || name == "green") colour()[1] = channel(v, f);
        else if (name == "b" || name == "blue") colour()[2] = channel(v, f);
        else if (name == "rgb" || name == "rgba")
            colour() = {float((word >> 16) & 0xFF) / 255.0f, float((word >> 8) & 0xFF) / 255.0f,
                        float(word & 0xFF) / 255.0f};
        else if (name == "intensity")
            p.intensity = static_cast<std::uint16_t>(std::isnan(v) ? 0.0 : std::clamp(std::round(v), 0.0, 65535.0));
        else if (name == "class" || name == "classification")
            p.classification = static_cast<std::uint8_t>(std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 255.0));
    }
    return p;
}

std::expected<void, std::string> rows(const ExtraPlan& plan, const std::atomic<bool>& cancel,
                                      const Step& step) {
    return with_data(plan, [&](std::span<const std::uint8_t> data) { return walk(data, plan, cancel, step); });
}

// Unpacks LZF data into exactly `expected` bytes. Each token is checked against both the remaining
// input and the room left in the output before it is copied, so damaged data ends in an error and
// not in a read or write out of bounds.
std::expected<std::vector<std::uint8_t>, std::string>
lzf(std::span<const std::uint8_t> input, std::size_t expected, const std::atomic<bool>& cancel) {
    std::vector<std::uint8_t> out;
    if (expected != 0) {
        try {
            out.reserve(expected);
        } catch (const std::bad_alloc&) {
            return Unexpected(std::string("PCD decompression allocation failed"));
        } catch (const std::length_error&) {
            return Unexpected(std::string("PCD decompression allocation failed"));
        }
    }
    std::size_t at = 0;
    while (at < input.size()) {
        // Unlike walk, this reports cancellation as an error: a partly filled buffer could not be
        // used for rows.
        if (cancel.load(std::memory_order_relaxed)) return Unexpected(std::string("Scan loading cancelled"));
        const unsigned c = input[at++];
        // A control byte below 32 starts a literal run of one byte more than its value: 4 means
        // that the next 5 bytes are copied as they are.
        if (c < 32) {
            const std::size_t run = c + 1;
            if (out.size() + run > expected) return Unexpected(std::string("PCD LZF output overflow"));
            if (input.size() - at < run) return Unexpected(std::string("Truncated PCD LZF literal"));
            out.insert(out.end(), input.begin() + at, input.begin() + at + run);
            at += run;
            continue;
        }
        // The top three bits give the length, with 7 meaning that another byte is added, and 2
        // more bytes are always copied. The low five bits and the next byte give the distance
        // back, plus 1. The bytes 0x20 0x00 thus mean length 1 and distance 1: the last byte is
        // repeated three times.
        std::size_t length = c >> 5;
        if (length == 7) {
            if (at >= input.size()) return Unexpected(std::string("Truncated PCD LZF length"));
            length += input[at++];
        }
        if (at >= input.size()) return Unexpected(std::string("Truncated PCD LZF offset"));
        const std::size_t distance = ((c & 31u) << 8) + input[at++] + 1;
        if (distance > out.size() || out.size() + length + 2 > expected)
            return Unexpected(std::string("Invalid PCD LZF back reference"));
        std::size_t from = out.size() - distance;
        // Copied byte by byte because the source may overlap what is being written; with distance
        // 1 each new byte is the source of the next.
        for (std::size_t k = 0; k < length + 2; ++k) out.push_back(out[from++]);
    }
    if (out.size() != expected) return Unexpected(std::string("Truncated PCD decompressed data"));
    return out;
}

std::expected<Opened, std::string> open_impl(const std::string& path, ScanFormat format,
                                             std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
    // Declared at function scope because `data` views it until the walk below has finished.
    Mapping mapping;
    std::span<const std::uint8_t> data;
    if (bytes) {
        data = *bytes;
    } else {
        auto mapped = Mapping::open(path);
        if (!mapped) return Unexpected(mapped.error());
        mapping = std::move(*mapped);
        data = mapping.bytes();
    }
    auto header = read_header(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), format);
    if (!header) return Unexpected(header.error());
    if (header->count > std::numeric_limits<std::size_t>::max())
        return Unexpected(std::string("Invalid scan point count or field layout"));
    ExtraPlan plan;
    plan.format = format;
    // Must come before `bytes` is moved into the plan. `data` stays valid after that move, as the
    // plan then shares ownership of the same vector.
    plan.path = bytes ? std::string() : path;
    plan.fields = std::move(header->fields);
    plan.bytes = std::move(bytes);
    plan.header_length = header->header_length;
    plan.point_count = static_cast<std::size_t>(header->count);
    plan.encoding = header->encoding;
    OpenSummary summary = summary_flags(plan.fields);
    summary.total = plan.point_count;
    // Inverted bounds, so the first finite point sets both ends. Points with a non-finite
    // coordinate do not widen them but still count in the total; if no point is finite, the bounds
    // stay infinite.
    summary.min = {Chunk::INF, Chunk::INF, Chunk::INF};
    summary.max = {-Chunk::INF, -Chunk::INF, -Chunk::INF};
    const std::atomic<bool> never{false};
    auto walked = walk(data, plan, never, [&](std::size_t, std::span<const Value> values) -> std::expected<bool, std::string> {
        const ExtraPoint p = row(values, plan.fields);
        if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) {
            summary.min = {std::min(summary.min[0], p.x), std::min(summary.min[1], p.y), std::min(summary.min[2], p.z)};
            summary.max = {std::max(summary.max[0], p.x), std::max(summary.max[1], p.y), std::max(summary.max[2], p.z)};
        }
        return true;
    });
    if (!walked) return Unexpected(walked.error());
    return Opened{std::move(plan), summary};
}

Decoded decode(const ExtraPlan& plan, std::size_t chunk_size, std::uint64_t stride,
               const Origin& origin, const std::atomic<bool>& cancel, const ChunkSender& sender) {
    const OpenSummary flags = summary_flags(plan.fields);
    const std::size_t batch = std::max<std::size_t>(chunk_size, 1);
    // A stride of 0 would divide by zero in the row test. A stride of 4 keeps rows 0, 4, 8 and so
    // on.
    const std::uint64_t s = std::max<std::uint64_t>(stride, 1);
    auto fresh = [&] {
        // Capped by the point count, so a small scan does not reserve a whole batch.
        return Chunk::with_capacity(std::min<std::size_t>(batch, plan.point_count), flags.has_colour,
                                    flags.has_intensity, flags.has_classification);
    };
    Chunk chunk = fresh();
    auto walked = rows(plan, cancel, [&](std::size_t r, std::span<const Value> values) -> std::expected<bool, std::string> {
        if (r % s != 0) return true;
        const ExtraPoint p = row(values, plan.fields);
        DecodedPoint d;
        d.x = p.x;
        d.y = p.y;
        d.z = p.z;
        d.colour = p.colour;
        d.intensity = p.intensity;
        d.classification = p.classification;
        chunk.append(d, origin);
        if (chunk.size() >= batch) {
            // The full chunk is swapped for an empty one before it is sent. If emit then refuses
            // it, the walk stops without an error and the final emit finds nothing left to send.
            Chunk full = std::exchange(chunk, fresh());
            if (!emit(sender, cancel, std::move(full))) return false;
        }
        return true;
    });
    if (!walked) return Unexpected(walked.error());
    // The last chunk is usually only partly full. The result of emit is not needed, since nothing
    // follows.
    if (!chunk.empty()) emit(sender, cancel, std::move(chunk));
    return {};
}

// Decodes the payload twice, once to validate it at open and once to collect the points, both from
// the one shared buffer. A non-finite coordinate is an error here, whereas open_impl merely leaves
// such a point out of the bounds.
std::expected<std::vector<EmbeddedPoint>, std::string> embedded_pcd(std::vector<std::uint8_t> payload) {
    auto buffer = std::make_shared<const std::vector<std::uint8_t>>(std::move(payload));
    auto opened = open_impl(std::string(), ScanFormat::pcd, buffer);
    if (!opened) return Unexpected(opened.error());
    const ExtraPlan& plan = std::get<ExtraPlan>(opened->plan);
    std::vector<EmbeddedPoint> points;
    // The open walked every row, so the count is backed by data; the reservation is still
    // capped, and the list grows past it only with rows that are really there.
    points.reserve(std::min<std::size_t>(plan.point_count, std::size_t{1} << 20));
    const std::atomic<bool> never{false};
    auto walked = rows(plan, never, [&](std::size_t, std::span<const Value> values) -> std::expected<bool, std::string> {
        const ExtraPoint p = row(values, plan.fields);
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
            return Unexpected(std::string("IFCX PCD contains a non-finite point"));
        points.push_back(EmbeddedPoint{{p.x, p.y, p.z}, p.colour});
        return true;
    });
    if (!walked) return Unexpected(walked.error());
    return points;
}

} // namespace quovix::scan_native::extra
