// GlobalIds: the 22-character compressed form of a 128-bit identifier, the rules by which new
// ones are minted, and reading and replacing the GlobalId in the text of one record.
//
// The text form uses the alphabet "0-9A-Za-z_$" (digit values 0 to 63). The first character
// holds bits 127 and 126, each of the other 21 holds the next six bits, most significant first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessik::core::guid {

using u128 = unsigned __int128;

inline constexpr std::string_view ALPHABET =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_$";
inline constexpr std::size_t GLOBAL_ID_LENGTH = 22;

// Always 22 characters.
std::string encode(u128 value);

// The value of a 22-character GlobalId text; none when the length is wrong or a character lies
// outside the alphabet. A first character above "3" would need more than 128 bits: none too.
std::optional<u128> decode(std::string_view text);

// A 128-bit hash over the UTF-16 code units of `text` (UTF-8; a byte that does not begin a valid
// sequence counts as U+FFFD). Stable across versions: minted GlobalIds depend on it.
u128 hash128(std::string_view text);

// The GlobalId minted from a seed text: the same seed always gives the same GlobalId.
std::string deterministic(std::string_view seed);

// The stand-in GlobalId of an entity written without a usable one, made from its express id:
// sixteen "0", then the six base-64 digits of `express_id` + 2^28.
std::string placeholder(std::uint32_t express_id);

// 22 bytes, each an ASCII letter, an ASCII digit, "$" or "_". The range of the first character
// is not checked.
bool is_global_id_shaped(std::string_view text);

// The GlobalId of a record (bytes from its "#"), looking only at its first 128 bytes: the first
// attribute must be a quoted text holding a GlobalId-shaped, valid UTF-8 value.
std::optional<std::string_view> leading_global_id(std::string_view record);

// The GlobalId of a rendered record, whatever its length: the first attribute (after blanks)
// must be a quoted, GlobalId-shaped text. A record whose first attribute is anything else, "$"
// for one, has none, even when a later quoted text looks like a GlobalId.
std::optional<std::string_view> read_leading_global_id(std::string_view record);

// The record with the quoted text of its first attribute replaced by `global_id`; an unchanged
// copy when the first attribute is not a closed quoted text. The old content is not checked and
// doubled apostrophes are not special: use it on records whose GlobalId was read.
std::string replace_rendered_global_id(std::string_view record, std::string_view global_id);

} // namespace tessik::core::guid
