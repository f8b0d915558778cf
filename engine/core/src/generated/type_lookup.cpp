// Name lookup shared by the five type enumerations: the minimal perfect hash over the
// generated tables, type ids and full Unicode upper-casing.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "generated/type_tables.hpp"
#include "tessik/core/generated/unicode_upper.hpp"

namespace tessik::core::generated {

namespace {

// Big-endian loads would give other word values, so declared names would hash to the wrong slots
// and be reported absent.
static_assert(std::endian::native == std::endian::little,
              "the name hash reads words little-endian");

constexpr std::array<std::uint32_t, 256> CRC_TABLE = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        // Fills the table for the reflected CRC-32 polynomial at compile time, one entry per byte
        // value.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}();

std::uint64_t word8(const char* p) noexcept {
    std::uint64_t w;
    // Copying the bytes allows a load from any address, aligned or not.
    std::memcpy(&w, p, 8);
    return w;
}

std::uint32_t word4(const char* p) noexcept {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

// The hash the generator used to place the names (tools/schema_gen/schema_gen.py, name_hash).
// Needs at least 4 bytes.
std::uint64_t name_hash(std::string_view text) noexcept {
    constexpr std::uint64_t K = 0x9E3779B97F4A7C15ull;
    const std::size_t n = text.size();
    const char* b = text.data();
    std::uint64_t h = static_cast<std::uint64_t>(n) * K;
    if (n < 8) {
        // Two overlapping loads cover 4 to 7 bytes: for 5 they read bytes 0 to 3 and 1 to 4.
        h ^= (static_cast<std::uint64_t>(word4(b + n - 4)) << 32) | word4(b);
    } else {
        // Stops short so that 1 to 8 bytes remain for the final load, which may overlap the last
        // word: 17 bytes give two words and a load of bytes 9 to 16.
        const std::size_t words = (n - 1) / 8;
        for (std::size_t i = 0; i < words; ++i) h = (h ^ word8(b + 8 * i)) * K;
        h ^= word8(b + n - 8);
    }
    return h * K;
}

bool needs_upper_casing(std::string_view text) noexcept {
    return std::any_of(text.begin(), text.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c >= 0x80 || (c >= 'a' && c <= 'z');
    });
}

} // namespace

// Computes the standard CRC-32: "123456789" gives 0xCBF43926. The result depends on letter case,
// so a caller that wants one id per name must pass the upper-case form.
std::uint32_t type_id(std::string_view name) noexcept {
    std::uint32_t c = 0xFFFFFFFFu;
    for (char ch : name) c = CRC_TABLE[(c ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

namespace detail {

std::uint16_t find_canonical(const TypeTables& t, std::string_view text) noexcept {
    const std::size_t n = text.size();
    // Besides ruling out impossible lengths, this guards name_hash, which reads at least 4 bytes,
    // so `min_length` must not drop below 4.
    if (n < t.min_length || n > t.max_length) return NO_TYPE;
    const std::uint64_t h = name_hash(text);
    const auto hi = static_cast<std::uint32_t>(h >> 32);
    const auto lo = static_cast<std::uint32_t>(h);
    // Scales a 32-bit value to 0..buckets-1 without a division: with 100 buckets, 0x80000000 gives
    // 50.
    const auto bucket = static_cast<std::uint32_t>((std::uint64_t{hi} * t.buckets) >> 32);
    const std::uint32_t v = (hi | 1u) * std::uint32_t{t.pilots[bucket]} + (hi ^ lo);
    // The hash yields one candidate for any text, declared or not, so the length and byte
    // comparisons below decide the answer.
    const std::uint16_t number = t.slots[(std::uint64_t{v} * t.count) >> 32];
    if (t.name_lengths[number] != n) return NO_TYPE;
    if (std::memcmp(t.upper_names + t.name_offsets[number], text.data(), n) != 0) return NO_TYPE;
    return number;
}

std::uint16_t find_any_case(const TypeTables& t, std::string_view text) noexcept {
    // Names already in the stored upper-case form are settled without a copy; other text gets a
    // second lookup after upper-casing.
    const std::uint16_t direct = find_canonical(t, text);
    if (direct != NO_TYPE || !needs_upper_casing(text)) return direct;
    // No name is longer than 46 bytes, so a longer upper-case form is absent without a copy.
    char buffer[64];
    std::size_t length = 0;
    if (!upper_case_into(text, buffer, std::min<std::size_t>(t.max_length, sizeof buffer), length))
        return NO_TYPE;
    return find_canonical(t, std::string_view(buffer, length));
}

std::unique_ptr<UnknownIfcType> make_unknown(std::string_view text) {
    if (text.empty()) return nullptr;
    auto out = std::make_unique<UnknownIfcType>();
    out->name = needs_upper_casing(text) ? upper_case(text) : std::string(text);
    // Taken from the upper-cased name, so "foo" and "FOO" share one id.
    out->id = type_id(out->name);
    return out;
}

const UnknownIfcType& empty_unknown() noexcept {
    static const UnknownIfcType empty{};
    return empty;
}

std::string_view upper_name(const TypeTables& t, std::uint16_t number) noexcept {
    // `number` must index the table, so callers rule out NO_TYPE first; the same holds for the
    // accessors below.
    return {t.upper_names + t.name_offsets[number], t.name_lengths[number]};
}

std::uint32_t id_at(const TypeTables& t, std::uint16_t number) noexcept {
    return t.ids[number];
}

std::uint16_t parent_at(const TypeTables& t, std::uint16_t number) noexcept {
    return t.parents[number];
}

bool abstract_at(const TypeTables& t, std::uint16_t number) noexcept {
    return t.abstract[number] != 0;
}

std::span<const std::string_view> attribute_names_at(const TypeTables& t,
                                                     std::uint16_t number) noexcept {
    // Names and flags share offsets and counts, so entry k of one belongs to entry k of the other.
    return {t.attribute_names + t.attribute_offsets[number], t.attribute_counts[number]};
}

std::span<const std::uint8_t> attribute_flags_at(const TypeTables& t,
                                                 std::uint16_t number) noexcept {
    return {t.attribute_flags + t.attribute_offsets[number], t.attribute_counts[number]};
}

} // namespace detail

} // namespace tessik::core::generated
