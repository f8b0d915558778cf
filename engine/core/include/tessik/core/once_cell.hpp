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
    OnceCell() : inner_(std::make_unique<Inner>()) {}

    // A moved-from cell answers `get` with null and may only be assigned or destroyed.
    OnceCell(OnceCell&&) noexcept = default;
    OnceCell& operator=(OnceCell&&) noexcept = default;

    // The value, or null while no initialiser has finished.
    const T* get() const {
        return inner_ && inner_->ready.load(std::memory_order_acquire) ? &*inner_->value : nullptr;
    }

    // The value, running `init` (returning a T) first when there is none yet.
    template <class F>
    const T& get_or_init(F&& init) const {
        Inner& in = *inner_;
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
        Inner& in = *inner_;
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
    std::unique_ptr<Inner> inner_;
};

} // namespace tessik::core
