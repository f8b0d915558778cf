// Holds a value that only one accessor may use at a time. Shared append-only lists (a processor's
// failures, an execution's effects) sit in one. Overlapping access is a bug, so it aborts rather
// than let the list be corrupted quietly.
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
