#include "tessik/core/entity_index_map.hpp"

#include <algorithm>
#include <bit>

#include "tessik/core/worker_pool.hpp"

namespace tessik::core {

EntityIndexMap::EntityIndexMap(
    std::initializer_list<std::pair<std::uint32_t, EntitySpan>> entries) {
    reserve(entries.size());
    for (const auto& [id, span] : entries) insert_or_assign(id, span);
}

std::size_t EntityIndexMap::capacity_for(std::size_t n) {
    // The smallest power of two with n <= capacity * 3/4; n is far below the overflow of this.
    const std::size_t wanted = (n * LOAD_DENOMINATOR + LOAD_NUMERATOR - 1) / LOAD_NUMERATOR;
    return std::bit_ceil(std::max(wanted, MIN_CAPACITY));
}

std::size_t EntityIndexMap::home(std::uint32_t id) const {
    // Fibonacci hashing of the block number: the top bits of the product are the best mixed.
    const std::uint64_t block = id >> BLOCK_BITS;
    const std::uint64_t scattered = (block * 0x9E3779B97F4A7C15ull) >> (64 - block_bits_);
    return static_cast<std::size_t>(scattered << BLOCK_BITS) | (id & (BLOCK - 1));
}

void EntityIndexMap::allocate(std::size_t capacity) {
    slots_.clear();
    slots_.shrink_to_fit();
    slots_.resize(capacity);
    block_bits_ = static_cast<unsigned>(std::countr_zero(capacity)) - BLOCK_BITS;
}

void EntityIndexMap::rehash(std::size_t capacity) {
    auto old = std::move(slots_);
    allocate(capacity);
    for (Slot& s : slots_) s.full_ = false;
    for (const Slot& s : old)
        if (s.full_) put(probe(s.first), s.first, s.second);
}

void EntityIndexMap::reserve(std::size_t n) {
    if (n * LOAD_DENOMINATOR <= slots_.size() * LOAD_NUMERATOR) return;
    rehash(capacity_for(n));
}

std::size_t EntityIndexMap::probe_within(std::uint32_t id, std::size_t from,
                                         std::size_t limit) const {
    for (std::size_t i = from; i < limit; ++i) {
        const Slot& s = slots_[i];
        if (!s.full_ || s.first == id) return i;
    }
    return limit;
}

std::size_t EntityIndexMap::probe(std::uint32_t id) const {
    const std::size_t from = home(id);
    const std::size_t at = probe_within(id, from, slots_.size());
    // The table is never full, so the wrapped probe ends before it comes back to `from`.
    return at < slots_.size() ? at : probe_within(id, 0, from);
}

bool EntityIndexMap::put(std::size_t at, std::uint32_t id, EntitySpan span) {
    Slot& s = slots_[at];
    const bool fresh = !s.full_;
    s.first = id;
    s.second = span;
    s.full_ = true;
    return fresh;
}

bool EntityIndexMap::insert_or_assign(std::uint32_t id, EntitySpan span) {
    reserve(size_ + 1);
    const bool fresh = put(probe(id), id, span);
    size_ += fresh;
    return fresh;
}

EntitySpan& EntityIndexMap::operator[](std::uint32_t id) {
    reserve(size_ + 1);
    const std::size_t at = probe(id);
    if (!slots_[at].full_) {
        put(at, id, EntitySpan{});
        ++size_;
    }
    return slots_[at].second;
}

std::size_t EntityIndexMap::locate(std::uint32_t id) const {
    if (size_ == 0) return slots_.size();
    const std::size_t at = probe(id);
    return slots_[at].full_ ? at : slots_.size();
}

EntityIndexMap::iterator EntityIndexMap::find(std::uint32_t id) {
    return {slots_.data() + locate(id), slots_.data() + slots_.size()};
}

EntityIndexMap::const_iterator EntityIndexMap::find(std::uint32_t id) const {
    return {slots_.data() + locate(id), slots_.data() + slots_.size()};
}

bool EntityIndexMap::operator==(const EntityIndexMap& other) const {
    if (size_ != other.size_) return false;
    for (const Slot& s : *this) {
        const auto it = other.find(s.first);
        if (it == other.end() || it->second != s.second) return false;
    }
    return true;
}

void EntityIndexMap::insert_rows(std::span<const std::span<const IndexRow>> runs, std::size_t parts,
                                 std::size_t room) {
    std::size_t total = 0;
    for (const auto& run : runs) total += run.size();
    if (total == 0 && room == 0) return;
    // Unwritten slots are cleared by the parts themselves: touching a fresh table of many
    // megabytes is most of the cost of filling it.
    bool clear_parts = false;
    const std::size_t wanted = std::max(slots_.size(), capacity_for(std::max(size_ + total, room)));
    if (wanted != slots_.size()) {
        if (size_ == 0) {
            allocate(wanted);
            clear_parts = true;
        } else {
            rehash(wanted);
        }
    }
    parts = std::clamp<std::size_t>(parts, 1, slots_.size() / BLOCK);
    if (parts == 1) {
        if (clear_parts)
            for (Slot& s : slots_) s.full_ = false;
        for (const auto& run : runs)
            for (const IndexRow& row : run) insert_or_assign(row.id, row.span());
        return;
    }
    // Every id has its home in exactly one part, and within a part the rows go in file order,
    // so each id sees its records in file order: in its part, or all among the part's
    // overflow, which takes them in the same order.
    std::vector<std::vector<const IndexRow*>> overflow(parts);
    std::vector<std::size_t> added(parts, 0);
    const std::size_t capacity = slots_.size();
    worker_pool::for_each_index(parts, [&](std::size_t k) {
        const std::size_t lower = capacity / parts * k;
        const std::size_t upper = k + 1 == parts ? capacity : capacity / parts * (k + 1);
        if (clear_parts)
            for (std::size_t i = lower; i < upper; ++i) slots_[i].full_ = false;
        std::size_t count = 0;
        for (const auto& run : runs)
            for (const IndexRow& row : run) {
                const std::size_t from = home(row.id);
                if (from < lower || from >= upper) continue;
                const std::size_t at = probe_within(row.id, from, upper);
                if (at == upper)
                    overflow[k].push_back(&row);
                else
                    count += put(at, row.id, row.span());
            }
        added[k] = count;
    });
    for (std::size_t k = 0; k < parts; ++k) size_ += added[k];
    for (const auto& rows : overflow)
        for (const IndexRow* row : rows) size_ += put(probe(row->id), row->id, row->span());
}

} // namespace tessik::core
