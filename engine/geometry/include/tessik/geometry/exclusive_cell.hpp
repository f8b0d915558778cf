// A value that grants one exclusive access at a time. Lists that several owners append to (a
// processor's failures, an execution's effects) live in such a cell; a second access while one is
// held is a programming error and stops the program instead of corrupting the list.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace tessik::geometry {

template <class T>
class ExclusiveCell {
public:
    class Borrow {
    public:
        explicit Borrow(ExclusiveCell& cell) : cell_(&cell) {}
        Borrow(const Borrow&) = delete;
        Borrow& operator=(const Borrow&) = delete;
        ~Borrow() { cell_->held_ = false; }

        T& operator*() const { return cell_->value_; }
        T* operator->() const { return &cell_->value_; }

    private:
        ExclusiveCell* cell_;
    };

    ExclusiveCell() = default;
    explicit ExclusiveCell(T value) : value_(std::move(value)) {}
    ExclusiveCell(const ExclusiveCell&) = delete;
    ExclusiveCell& operator=(const ExclusiveCell&) = delete;

    // Aborts when an access is already held.
    Borrow borrow() {
        if (held_) {
            std::fputs("ExclusiveCell: already borrowed\n", stderr);
            std::abort();
        }
        held_ = true;
        return Borrow(*this);
    }

    // Moves the value out, leaving a default value behind.
    T take() {
        Borrow access = borrow();
        return std::exchange(*access, T{});
    }

    bool is_borrowed() const { return held_; }

private:
    T value_{};
    bool held_ = false;
};

} // namespace tessik::geometry
