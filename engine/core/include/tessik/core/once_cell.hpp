// A value built at most once, on first demand: one caller runs the initialiser, concurrent
// callers wait for it, and all then read the same value. Movable while nobody else uses it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tessik::core {

template <class T>
class OnceCell {
public:
    // Empty; the cell's bookkeeping is allocated on the first `get_or_init` or `set`, so that
    // cells that are never filled cost no allocation.
    OnceCell() = default;

    // A moved-from cell is empty again.
    OnceCell(OnceCell&& other) noexcept
        : inner_(other.inner_.exchange(nullptr, std::memory_order_acq_rel)) {}
    OnceCell& operator=(OnceCell&& other) noexcept {
        if (this != &other)
            delete inner_.exchange(other.inner_.exchange(nullptr, std::memory_order_acq_rel),
                                   std::memory_order_acq_rel);
        return *this;
    }
    OnceCell(const OnceCell&) = delete;
    OnceCell& operator=(const OnceCell&) = delete;
    ~OnceCell() { delete inner_.load(std::memory_order_acquire); }

    // The value, or null while no initialiser has finished.
    const T* get() const {
        const Inner* in = inner_.load(std::memory_order_acquire);
        return in && in->ready.load(std::memory_order_acquire) ? &*in->value : nullptr;
    }

    // The value, running `init` (returning a T) first when there is none yet.
    template <class F>
    const T& get_or_init(F&& init) const {
        Inner& in = inner();
        if (!in.ready.load(std::memory_order_acquire)) {
            std::call_once(in.flag, [&] {
                in.value.emplace(std::forward<F>(init)());
                in.ready.store(true, std::memory_order_release);
            });
        }
        return *in.value;
    }

    // Stores `value` when the cell is still empty; true when it was stored.
    bool set(T value) const {
        bool stored = false;
        Inner& in = inner();
        std::call_once(in.flag, [&] {
            in.value.emplace(std::move(value));
            in.ready.store(true, std::memory_order_release);
            stored = true;
        });
        return stored;
    }

private:
    struct Inner {
        std::once_flag flag;
        std::optional<T> value;
        std::atomic<bool> ready{false};
    };

    // The bookkeeping, created by the first caller; concurrent first callers agree on one.
    Inner& inner() const {
        Inner* in = inner_.load(std::memory_order_acquire);
        if (in != nullptr) return *in;
        auto fresh = std::make_unique<Inner>();
        if (inner_.compare_exchange_strong(in, fresh.get(), std::memory_order_acq_rel,
                                           std::memory_order_acquire))
            return *fresh.release();
        return *in;
    }

    mutable std::atomic<Inner*> inner_{nullptr};
};

} // namespace tessik::core
