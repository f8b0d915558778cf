// The hashed form of the express-id index: an open-addressing table from id to record span.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "tessik/core/entity_span.hpp"

namespace tessik::core {

// One record for a bulk fill: bulk fills come from scans of files below 4 GiB, so the offsets
// fit 32 bits.
struct IndexRow {
    std::uint32_t id;
    std::uint32_t start;
    std::uint32_t length;

    EntitySpan span() const { return {start, std::uint64_t{start} + length}; }
};

// Id to span in one flat array of slots with linear probing. A node-per-entry map costs an
// allocation per record to build, a second cache miss per lookup and a free per record at the
// end; on a model of a few hundred thousand records those were a serial tail of every run.
//
// Ids are placed by blocks: the ids of one block of `BLOCK` consecutive ids keep their order in
// `BLOCK` consecutive slots, and the blocks are scattered over the table. Ids mostly rise
// through a file and one product's records have nearby ids, so building touches the table a
// block at a time and one product's lookups share cache lines, while scattering the blocks keeps
// runs of dense ids from piling into long probe chains. Nothing removes entries, so a probe
// ends at the first empty slot.
//
// Aligned to a cache line: the map is shared by reference counting, and every job's decoder
// takes and drops a reference while other jobs look ids up; a map object on the same line as
// the counts would be fetched anew by every lookup after every job start on another thread.
class alignas(64) EntityIndexMap {
public:
    // Trivial, so that a fresh table is allocated without being written: each part of a bulk
    // fill clears its own slots, on its own thread. The flag sits in the padding after the id,
    // so a slot is 24 bytes. Binds as (id, span): `for (const auto& [id, span] : map)`.
    struct Slot {
        std::uint32_t first;

    private:
        friend class EntityIndexMap;
        bool full_;

    public:
        EntitySpan second;

        template <std::size_t I>
        const auto& get() const {
            if constexpr (I == 0)
                return first;
            else
                return second;
        }
    };
    using key_type = std::uint32_t;
    using mapped_type = EntitySpan;
    using value_type = Slot;
    using size_type = std::size_t;

    template <class S>
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Slot;
        using difference_type = std::ptrdiff_t;
        using pointer = S*;
        using reference = S&;

        Iterator() = default;
        Iterator(S* at, S* end) : at_(at), end_(end) { skip(); }
        // Mutable to const.
        template <class T>
        requires(!std::is_same_v<T, S>) Iterator(const Iterator<T>& other)
            : at_(other.at_), end_(other.end_) {}
        S& operator*() const { return *at_; }
        S* operator->() const { return at_; }
        Iterator& operator++() {
            ++at_;
            skip();
            return *this;
        }
        Iterator operator++(int) {
            Iterator was = *this;
            ++*this;
            return was;
        }
        bool operator==(const Iterator& other) const { return at_ == other.at_; }

    private:
        template <class>
        friend class Iterator;
        void skip() {
            while (at_ != end_ && !at_->full_) ++at_;
        }
        S* at_ = nullptr;
        S* end_ = nullptr;
    };
    using iterator = Iterator<Slot>;
    using const_iterator = Iterator<const Slot>;

    static constexpr unsigned BLOCK_BITS = 6;
    static constexpr std::size_t BLOCK = std::size_t{1} << BLOCK_BITS;
    static constexpr std::size_t MIN_CAPACITY = 2 * BLOCK;
    // The table doubles before more than 3 slots in 4 are full, where linear probing stays short.
    static constexpr std::size_t LOAD_NUMERATOR = 3;
    static constexpr std::size_t LOAD_DENOMINATOR = 4;

    EntityIndexMap() = default;
    EntityIndexMap(std::initializer_list<std::pair<std::uint32_t, EntitySpan>> entries);

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Slots in the table: a power of two, or 0 before the first entry.
    std::size_t capacity() const { return slots_.size(); }

    // Room for `n` entries without growing.
    void reserve(std::size_t n);

    // Puts the span under the id, replacing what was there; true when the id was new.
    bool insert_or_assign(std::uint32_t id, EntitySpan span);
    // The span under the id, a zero span inserted first when there was none.
    EntitySpan& operator[](std::uint32_t id);

    iterator find(std::uint32_t id);
    const_iterator find(std::uint32_t id) const;
    bool contains(std::uint32_t id) const { return find(id) != end(); }
    std::size_t count(std::uint32_t id) const { return contains(id) ? 1 : 0; }

    iterator begin() { return {slots_.data(), slots_.data() + slots_.size()}; }
    iterator end() { return {slots_.data() + slots_.size(), slots_.data() + slots_.size()}; }
    const_iterator begin() const { return {slots_.data(), slots_.data() + slots_.size()}; }
    const_iterator end() const {
        return {slots_.data() + slots_.size(), slots_.data() + slots_.size()};
    }

    // The same ids with the same spans, whatever the table sizes.
    bool operator==(const EntityIndexMap& other) const;

    // Inserts runs of rows that follow one another in file order, as inserting every row in turn
    // would: a later record of an id replaces an earlier one. The table is cut into `parts`
    // ranges of slots that fill at the same time on the worker pool, each from the rows whose
    // place falls in it; the few rows that would probe past the end of their range are placed
    // afterwards, in file order, on the calling thread. The table is made room for at least
    // `room` entries as well.
    void insert_rows(std::span<const std::span<const IndexRow>> runs, std::size_t parts,
                     std::size_t room = 0);

private:
    // Leaves new slots unwritten (see `Slot`).
    template <class T>
    struct UninitialisedAllocator : std::allocator<T> {
        template <class U>
        struct rebind {
            using other = UninitialisedAllocator<U>;
        };
        UninitialisedAllocator() = default;
        template <class U>
        UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
        template <class U>
        void construct(U* p) noexcept {
            ::new (static_cast<void*>(p)) U;
        }
        template <class U, class... Args>
        void construct(U* p, Args&&... args) {
            ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
        }
    };

    std::size_t home(std::uint32_t id) const;
    static std::size_t capacity_for(std::size_t n);
    // A table of `capacity` slots holding the current entries.
    void rehash(std::size_t capacity);
    // Sets the table size; the slots are left unwritten.
    void allocate(std::size_t capacity);
    // The slot holding the id, or else the first empty slot from `from` on; slots below
    // `limit` only (a probe that reaches `limit` without an answer gives `limit`).
    std::size_t probe_within(std::uint32_t id, std::size_t from, std::size_t limit) const;
    // The same over the whole table, wrapping around its end.
    std::size_t probe(std::uint32_t id) const;
    // The slot holding the id, or `capacity()` when it is absent.
    std::size_t locate(std::uint32_t id) const;
    // Fills slot `at` (the answer of a probe for the id); true when it was empty. Leaves the
    // entry count alone, so that parts of a bulk fill may call it at the same time.
    bool put(std::size_t at, std::uint32_t id, EntitySpan span);

    std::vector<Slot, UninitialisedAllocator<Slot>> slots_;
    std::size_t size_ = 0;
    // log2 of the number of blocks in the table.
    unsigned block_bits_ = 0;
};

} // namespace tessik::core

template <>
struct std::tuple_size<tessik::core::EntityIndexMap::Slot>
    : std::integral_constant<std::size_t, 2> {};
template <>
struct std::tuple_element<0, tessik::core::EntityIndexMap::Slot> {
    using type = const std::uint32_t;
};
template <>
struct std::tuple_element<1, tessik::core::EntityIndexMap::Slot> {
    using type = const tessik::core::EntitySpan;
};
