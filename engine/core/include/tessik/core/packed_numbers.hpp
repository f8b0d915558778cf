// `PackedNumbers`: the members of one long list of numbers, or of one long list of equally long
// lists of numbers (a point list, a triangle index list), stored flat at eight bytes a number
// with one bit telling integers from reals. Boxed, each point of such a list costs about twenty
// times its text; flat it costs about two thirds of it.
//
// The token parser fills one while it reads such a list, and the decoded `AttributeValue::List`
// keeps it shared as its packed form; both answer every member exactly as the boxed form would.
//
// `PackedRefs`: the same for one long list of entity references (a polyline's points, a set of
// faces), four bytes a member.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tessik::core {

class PackedNumbers {
public:
    // One number as it was written: an INTEGER keeps its kind apart from a REAL.
    struct Number {
        bool integer = false;
        std::int64_t integer_value = 0;
        double float_value = 0.0;
    };

    // `row_width` 0: the list's members are the numbers themselves; otherwise each member is a
    // list of exactly `row_width` numbers.
    explicit PackedNumbers(std::size_t row_width) : row_width_(row_width) {}

    void push_integer(std::int64_t value);
    void push_float(double value);

    std::size_t row_width() const { return row_width_; }
    std::size_t value_count() const { return count_; }
    // Members of the list: numbers, or rows of `row_width` numbers.
    std::size_t member_count() const { return row_width_ == 0 ? count_ : count_ / row_width_; }

    // The number at flat position `i` (< `value_count()`).
    Number number(std::size_t i) const;
    bool is_integer(std::size_t i) const {
        return (i >> 6) < integer_bits_.size() && ((integer_bits_[i >> 6] >> (i & 63)) & 1u) != 0;
    }
    // An integer converted, as `AttributeValue::as_float` converts it.
    double as_double(std::size_t i) const;

    // Same layout and, number by number, the same kind and an equal value (0.0 equals -0.0).
    friend bool operator==(const PackedNumbers& a, const PackedNumbers& b);

private:
    // Numbers are kept in chunks of this many, so that a list of millions never grows by
    // copying itself into a block twice its size; the first chunk grows as a vector does, so
    // that a short list takes no more than it needs.
    static constexpr std::size_t CHUNK_SHIFT = 14;
    static constexpr std::size_t CHUNK = std::size_t{1} << CHUNK_SHIFT;

    void push_word(std::uint64_t word);
    std::uint64_t word(std::size_t i) const { return chunks_[i >> CHUNK_SHIFT][i & (CHUNK - 1)]; }

    std::size_t row_width_ = 0;
    std::size_t count_ = 0;
    // A REAL's bit pattern or an INTEGER's two's complement, told apart by `integer_bits_`
    // (one bit a number, empty while no integer was pushed).
    std::vector<std::vector<std::uint64_t>> chunks_;
    std::vector<std::uint64_t> integer_bits_;
};

// The express ids of a list of references, in order. The reader counts the members before it
// fills one, so the ids take one block of their final size: a list of ten million never
// passes through the doubling series (and its peak of twice the list) a growing vector would.
class PackedRefs {
public:
    explicit PackedRefs(std::vector<std::uint32_t> ids) : ids_(std::move(ids)) {}

    std::size_t size() const { return ids_.size(); }
    std::uint32_t id(std::size_t i) const { return ids_[i]; }

    friend bool operator==(const PackedRefs&, const PackedRefs&) = default;

private:
    std::vector<std::uint32_t> ids_;
};

} // namespace tessik::core
