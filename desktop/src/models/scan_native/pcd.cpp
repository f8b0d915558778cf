#include "models/scan_native/pcd.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>

namespace quovix::scan_native {
namespace {

using Unexpected = std::unexpected<std::string>;

struct Field {
    std::string name;
    std::uint64_t size = 0;
    char type = 0;
    std::uint64_t count = 1;
    // Byte offset inside one binary record, and index of the first value on an ascii line.
    std::uint64_t offset = 0;
    std::uint64_t value = 0;
};

enum class Body { ascii, binary };

struct Header {
    std::vector<Field> fields;
    std::uint64_t width = 0;
    std::uint64_t height = 1;
    std::uint64_t points = 0;
    std::array<double, 7> viewpoint{0, 0, 0, 1, 0, 0, 0};
    Body body = Body::ascii;
    // Bytes of one binary record, values on one ascii line.
    std::uint64_t record_bytes = 0;
    std::uint64_t record_values = 0;
    // Where the body starts in the file.
    std::size_t data_at = 0;
};

// The fields the reader uses, by index into Header::fields.
struct Layout {
    std::array<std::size_t, 3> xyz{};
    std::optional<std::size_t> colour;
    std::optional<std::size_t> intensity;
};

// A header keyword as it may be quoted in an error: printable ASCII, not too long.
std::string shown(std::string_view text) {
    std::string out;
    for (char c : text.substr(0, 32)) out += (c >= 0x20 && c < 0x7F) ? c : '?';
    return out;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::vector<std::string_view> tokens(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && is_space(line[at])) ++at;
        std::size_t end = at;
        while (end < line.size() && !is_space(line[end])) ++end;
        if (end > at) out.push_back(line.substr(at, end - at));
        at = end;
    }
    return out;
}

std::optional<std::uint64_t> unsigned_of(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> double_of(std::string_view text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool valid_type(char type, std::uint64_t size) {
    if (type == 'F') return size == 4 || size == 8;
    if (type == 'I' || type == 'U') return size == 1 || size == 2 || size == 4 || size == 8;
    return false;
}

// One entry per field, or the error naming the keyword.
std::expected<std::vector<std::string_view>, std::string>
per_field(std::string_view key, const std::vector<std::string_view>& values, std::size_t fields) {
    if (values.size() != fields)
        return Unexpected("PCD " + std::string(key) + " has " + std::to_string(values.size()) +
                          " entries for " + std::to_string(fields) + " fields");
    return values;
}

std::expected<Header, std::string> read_header(std::string_view text) {
    Header header;
    std::vector<std::string_view> names, sizes, types, counts;
    std::optional<std::uint64_t> width, height, points;
    std::vector<std::string> seen;
    std::size_t at = 0;
    std::optional<std::string_view> data;
    while (at < text.size() && !data) {
        std::size_t end = text.find('\n', at);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view line = text.substr(at, next - at);
        at = next;
        if (const auto hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        auto words = tokens(line);
        if (words.empty()) continue;
        const std::string_view key = words.front();
        std::vector<std::string_view> values(words.begin() + 1, words.end());
        for (const auto& s : seen)
            if (s == key) return Unexpected("PCD header repeats " + shown(key));
        seen.emplace_back(key);

        if (key == "VERSION") continue;
        if (key == "FIELDS") {
            names = std::move(values);
        } else if (key == "SIZE") {
            sizes = std::move(values);
        } else if (key == "TYPE") {
            types = std::move(values);
        } else if (key == "COUNT") {
            counts = std::move(values);
        } else if (key == "WIDTH" || key == "HEIGHT" || key == "POINTS") {
            auto n = values.size() == 1 ? unsigned_of(values[0]) : std::nullopt;
            if (!n) return Unexpected("PCD " + std::string(key) + " is not a non-negative integer");
            (key == "WIDTH" ? width : key == "HEIGHT" ? height : points) = *n;
        } else if (key == "VIEWPOINT") {
            if (values.size() != 7)
                return Unexpected(std::string("PCD VIEWPOINT needs 7 finite numbers"));
            for (std::size_t i = 0; i < 7; ++i) {
                auto v = double_of(values[i]);
                if (!v || !std::isfinite(*v))
                    return Unexpected(std::string("PCD VIEWPOINT needs 7 finite numbers"));
                header.viewpoint[i] = *v;
            }
        } else if (key == "DATA") {
            data = values.size() == 1 ? values[0] : std::string_view{};
        } else {
            return Unexpected("PCD header has an unknown line " + shown(key));
        }
    }
    if (!data) return Unexpected(std::string("PCD header has no DATA line"));
    if (*data == "binary_compressed") return Unexpected(std::string(PCD_COMPRESSED_UNSUPPORTED));
    if (*data == "ascii")
        header.body = Body::ascii;
    else if (*data == "binary")
        header.body = Body::binary;
    else
        return Unexpected("PCD DATA must be ascii or binary, not " + shown(*data));
    header.data_at = at;

    if (names.empty()) return Unexpected(std::string("PCD header has no FIELDS"));
    if (sizes.empty()) return Unexpected(std::string("PCD header has no SIZE"));
    if (types.empty()) return Unexpected(std::string("PCD header has no TYPE"));
    if (!width) return Unexpected(std::string("PCD header has no WIDTH"));
    auto size_list = per_field("SIZE", sizes, names.size());
    if (!size_list) return Unexpected(std::move(size_list.error()));
    auto type_list = per_field("TYPE", types, names.size());
    if (!type_list) return Unexpected(std::move(type_list.error()));
    if (!counts.empty()) {
        auto count_list = per_field("COUNT", counts, names.size());
        if (!count_list) return Unexpected(std::move(count_list.error()));
    }

    // Counts are capped so that the record arithmetic below cannot overflow; a real field
    // (a histogram, a descriptor) holds a few hundred values at most.
    constexpr std::uint64_t MAX_COUNT = std::uint64_t{1} << 20;
    for (std::size_t i = 0; i < names.size(); ++i) {
        Field f;
        f.name = std::string(names[i]);
        const auto size = unsigned_of(sizes[i]);
        const char type = types[i].size() == 1 ? types[i][0] : '?';
        if (!size || !valid_type(type, *size))
            return Unexpected("PCD field " + shown(f.name) + " has TYPE " + shown(types[i]) +
                              " with SIZE " + shown(sizes[i]) + ", which is no number type");
        f.size = *size;
        f.type = type;
        if (!counts.empty()) {
            const auto count = unsigned_of(counts[i]);
            if (!count || *count == 0 || *count > MAX_COUNT)
                return Unexpected("PCD field " + shown(f.name) + " has an invalid COUNT " +
                                  shown(counts[i]));
            f.count = *count;
        }
        if (f.name != "_")
            for (const auto& other : header.fields)
                if (other.name == f.name)
                    return Unexpected("PCD field " + shown(f.name) + " is listed twice");
        f.offset = header.record_bytes;
        f.value = header.record_values;
        header.record_bytes += f.size * f.count;
        header.record_values += f.count;
        header.fields.push_back(std::move(f));
    }

    header.width = *width;
    header.height = height.value_or(1);
    std::uint64_t cells = 0;
    const bool cells_overflow = __builtin_mul_overflow(header.width, header.height, &cells);
    header.points = points.value_or(cells);
    if (!cells_overflow && header.points > cells)
        return Unexpected("PCD POINTS " + std::to_string(header.points) +
                          " is more than WIDTH x HEIGHT " + std::to_string(cells));
    return header;
}

std::expected<Layout, std::string> layout_of(const Header& header) {
    Layout layout;
    auto find = [&](std::string_view name) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < header.fields.size(); ++i)
            if (header.fields[i].name == name) return i;
        return std::nullopt;
    };
    constexpr std::array<std::string_view, 3> AXES{"x", "y", "z"};
    for (std::size_t a = 0; a < 3; ++a) {
        const auto at = find(AXES[a]);
        if (!at) return Unexpected("PCD field " + std::string(AXES[a]) + " is missing");
        const Field& f = header.fields[*at];
        if (f.type != 'F' || f.count != 1)
            return Unexpected("PCD field " + f.name + " must be one F4 or F8 value");
        layout.xyz[a] = *at;
    }
    layout.colour = find("rgb");
    if (!layout.colour) layout.colour = find("rgba");
    if (layout.colour) {
        const Field& f = header.fields[*layout.colour];
        if (f.size != 4 || f.count != 1)
            return Unexpected("PCD field " + f.name + " must be one packed 4-byte value");
    }
    layout.intensity = find("intensity");
    if (layout.intensity && header.fields[*layout.intensity].count != 1)
        return Unexpected(std::string("PCD field intensity must be one value"));
    return layout;
}

std::uint64_t little_endian(const std::uint8_t* bytes, std::uint64_t size) {
    std::uint64_t bits = 0;
    for (std::uint64_t b = 0; b < size; ++b) bits |= std::uint64_t{bytes[b]} << (8 * b);
    return bits;
}

double binary_number(const Field& f, const std::uint8_t* bytes) {
    const std::uint64_t bits = little_endian(bytes, f.size);
    if (f.type == 'F')
        return f.size == 4 ? double(std::bit_cast<float>(static_cast<std::uint32_t>(bits)))
                           : std::bit_cast<double>(bits);
    if (f.type == 'U') return static_cast<double>(bits);
    // Sign-extend from the field's width.
    const unsigned shift = static_cast<unsigned>(64 - 8 * f.size);
    return static_cast<double>(static_cast<std::int64_t>(bits << shift) >> shift);
}

std::array<float, 3> unpacked(std::uint32_t packed) {
    return {float((packed >> 16) & 0xFF) / 255.0f, float((packed >> 8) & 0xFF) / 255.0f,
            float(packed & 0xFF) / 255.0f};
}

std::string point_name(std::uint64_t i) {
    return "PCD point " + std::to_string(i + 1);
}

std::expected<void, std::string> add_position(PcdCloud& cloud, std::uint64_t i,
                                              const std::array<double, 3>& p) {
    for (double v : p)
        if (!std::isfinite(v)) return Unexpected(point_name(i) + " has a non-finite coordinate");
    cloud.positions.push_back(p);
    return {};
}

std::expected<void, std::string> read_binary(const Header& header, const Layout& layout,
                                             std::span<const std::uint8_t> body, PcdCloud& cloud) {
    const std::uint64_t need_per_point = header.record_bytes;
    if (header.points > body.size() / need_per_point)
        return Unexpected(
            "PCD binary data is truncated: " + std::to_string(header.points) + " points of " +
            std::to_string(need_per_point) + " bytes need " +
            (header.points > std::numeric_limits<std::uint64_t>::max() / need_per_point
                 ? std::string("more than 2^64")
                 : std::to_string(header.points * need_per_point)) +
            ", " + std::to_string(body.size()) + " present");
    cloud.positions.reserve(header.points);
    if (layout.colour) cloud.colours.reserve(header.points);
    if (layout.intensity) cloud.intensities.reserve(header.points);
    for (std::uint64_t i = 0; i < header.points; ++i) {
        const std::uint8_t* record = body.data() + i * need_per_point;
        std::array<double, 3> p{};
        for (std::size_t a = 0; a < 3; ++a) {
            const Field& f = header.fields[layout.xyz[a]];
            p[a] = binary_number(f, record + f.offset);
        }
        if (auto added = add_position(cloud, i, p); !added) return added;
        if (layout.colour) {
            const Field& f = header.fields[*layout.colour];
            cloud.colours.push_back(
                unpacked(static_cast<std::uint32_t>(little_endian(record + f.offset, 4))));
        }
        if (layout.intensity) {
            const Field& f = header.fields[*layout.intensity];
            cloud.intensities.push_back(binary_number(f, record + f.offset));
        }
    }
    return {};
}

// A packed colour as ascii writers print it: the float whose bits hold it for F4, the integer
// itself otherwise.
std::optional<std::uint32_t> ascii_colour(const Field& f, std::string_view text) {
    if (f.type == 'F') {
        float value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
        return std::bit_cast<std::uint32_t>(value);
    }
    if (f.type == 'U') {
        auto v = unsigned_of(text);
        if (!v || *v > 0xFFFFFFFFu) return std::nullopt;
        return static_cast<std::uint32_t>(*v);
    }
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < INT32_MIN ||
        value > INT32_MAX)
        return std::nullopt;
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
}

std::expected<void, std::string> read_ascii(const Header& header, const Layout& layout,
                                            std::string_view body, PcdCloud& cloud) {
    // A point is at least one character per value and a separator after each but the last, so
    // a body shorter than that cannot hold the header's points.
    const std::uint64_t least = 2 * header.record_values;
    if (header.points > (std::uint64_t{body.size()} + 1) / least)
        return Unexpected("PCD ascii data is truncated: " + std::to_string(header.points) +
                          " points cannot fit in " + std::to_string(body.size()) + " bytes");
    cloud.positions.reserve(header.points);
    if (layout.colour) cloud.colours.reserve(header.points);
    if (layout.intensity) cloud.intensities.reserve(header.points);
    std::size_t at = 0;
    std::uint64_t i = 0;
    while (i < header.points && at < body.size()) {
        const std::size_t end = body.find('\n', at);
        const std::size_t next = end == std::string_view::npos ? body.size() : end + 1;
        const auto values = tokens(body.substr(at, next - at));
        at = next;
        if (values.empty()) continue;
        if (values.size() != header.record_values)
            return Unexpected(point_name(i) + " has " + std::to_string(values.size()) +
                              " values, the fields need " + std::to_string(header.record_values));
        auto number = [&](std::size_t field) -> std::expected<double, std::string> {
            const Field& f = header.fields[field];
            auto v = double_of(values[f.value]);
            if (!v)
                return Unexpected(point_name(i) + " field " + f.name +
                                  " is not a number: " + shown(values[f.value]));
            return *v;
        };
        std::array<double, 3> p{};
        for (std::size_t a = 0; a < 3; ++a) {
            auto v = number(layout.xyz[a]);
            if (!v) return Unexpected(std::move(v.error()));
            p[a] = *v;
        }
        if (auto added = add_position(cloud, i, p); !added) return added;
        if (layout.colour) {
            const Field& f = header.fields[*layout.colour];
            auto packed = ascii_colour(f, values[f.value]);
            if (!packed)
                return Unexpected(point_name(i) + " field " + f.name +
                                  " is not a packed colour: " + shown(values[f.value]));
            cloud.colours.push_back(unpacked(*packed));
        }
        if (layout.intensity) {
            auto v = number(*layout.intensity);
            if (!v) return Unexpected(std::move(v.error()));
            cloud.intensities.push_back(*v);
        }
        ++i;
    }
    if (i < header.points)
        return Unexpected("PCD ascii data is truncated: " + std::to_string(i) + " of " +
                          std::to_string(header.points) + " points present");
    return {};
}

} // namespace

std::expected<PcdCloud, std::string> read_pcd(std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto header = read_header(text);
    if (!header) return Unexpected(std::move(header.error()));
    auto layout = layout_of(*header);
    if (!layout) return Unexpected(std::move(layout.error()));
    PcdCloud cloud;
    cloud.viewpoint = header->viewpoint;
    auto read = header->body == Body::binary
                    ? read_binary(*header, *layout, bytes.subspan(header->data_at), cloud)
                    : read_ascii(*header, *layout, text.substr(header->data_at), cloud);
    if (!read) return Unexpected(std::move(read.error()));
    return cloud;
}

std::expected<std::vector<native_ifcx::PointRecord>, std::string>
embedded_pcd(std::span<const std::uint8_t> bytes) {
    auto cloud = read_pcd(bytes);
    if (!cloud) return Unexpected(std::move(cloud.error()));
    std::vector<native_ifcx::PointRecord> out;
    out.reserve(cloud->positions.size());
    for (std::size_t i = 0; i < cloud->positions.size(); ++i) {
        native_ifcx::PointRecord point{cloud->positions[i]};
        if (!cloud->colours.empty()) {
            const auto& c = cloud->colours[i];
            point.colour = native_ifcx::pack_colour({c[0], c[1], c[2]});
        }
        out.push_back(point);
    }
    return out;
}

void install_ifcx_pcd_reader() {
    native_ifcx::set_pcd_reader(&embedded_pcd);
}

} // namespace quovix::scan_native
