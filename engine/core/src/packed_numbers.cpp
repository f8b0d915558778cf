/*
 * Keeps integers and doubles in one sequence of 64-bit words, split into chunks, with a separate
 * bitmap that marks the integer positions. Readers choose how to interpret a word from its bit, so
 * words and bits must stay aligned by index.
 */
#include "tessik/core/packed_numbers.hpp"

#include <bit>

namespace tessik::core {

void PackedNumbers::push_word(std::uint64_t word) {
    if (chunks_.empty() || chunks_.back().size() == CHUNK) {
        chunks_.emplace_back();
        if (chunks_.size() > 1) chunks_.back().reserve(CHUNK);
    }
    chunks_.back().push_back(word);
    ++count_;
}

void PackedNumbers::push_integer(std::int64_t value) {
    // Taken before push_word, which advances the count.
    const std::size_t i = count_;
    push_word(static_cast<std::uint64_t>(value));
    // Only integers grow the bitmap, so trailing floats can leave it shorter than the count. Index
    // 70 uses word 1, bit 6.
    if ((i >> 6) >= integer_bits_.size()) integer_bits_.resize((i >> 6) + 1, 0);
    integer_bits_[i >> 6] |= std::uint64_t{1} << (i & 63);
}

void PackedNumbers::push_float(double value) {
    push_word(std::bit_cast<std::uint64_t>(value));
}

PackedNumbers::Number PackedNumbers::number(std::size_t i) const {
    Number n;
    const std::uint64_t w = word(i);
    n.integer = is_integer(i);
    if (n.integer)
        n.integer_value = static_cast<std::int64_t>(w);
    else
        n.float_value = std::bit_cast<double>(w);
    return n;
}

double PackedNumbers::as_double(std::size_t i) const {
    const std::uint64_t w = word(i);
    return is_integer(i) ? static_cast<double>(static_cast<std::int64_t>(w))
                         : std::bit_cast<double>(w);
}

bool operator==(const PackedNumbers& a, const PackedNumbers& b) {
    if (a.row_width_ != b.row_width_ || a.count_ != b.count_) return false;
    for (std::size_t i = 0; i < a.count_; ++i) {
        const PackedNumbers::Number x = a.number(i), y = b.number(i);
        if (x.integer != y.integer) return false;
        if (x.integer ? x.integer_value != y.integer_value : x.float_value != y.float_value)
            return false;
    }
    return true;
}

} // namespace tessik::core
