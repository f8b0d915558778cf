// A thread-safe one-time cell that can move with its owner: the value is made by the first
// caller of `get_or_init`, concurrent first callers wait for that one builder, and it never
// changes afterwards. The state sits behind a pointer so the owner (a batch's geometry, which
// travels through channels and vectors) stays movable; a moved-from cell holds nothing and must
// not be used.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quovix::native_renderer::picking {

template <class T>
class OnceCell {
public:
    OnceCell() : state_(std::make_unique<State>()) {}
    OnceCell(OnceCell&&) noexcept = default;
    OnceCell& operator=(OnceCell&&) noexcept = default;
    OnceCell(const OnceCell&) = delete;
    OnceCell& operator=(const OnceCell&) = delete;

    template <class Make>
    const T& get_or_init(Make&& make) const {
        State& s = *state_;
        std::call_once(s.flag, [&] {
            s.value.emplace(std::forward<Make>(make)());
            s.ready.store(true, std::memory_order_release);
        });
        return *s.value;
    }
    // The value when it has been made, else null; never makes it.
    const T* get() const {
        if (!state_ || !state_->ready.load(std::memory_order_acquire)) return nullptr;
        return &*state_->value;
    }

private:
    struct State {
        std::once_flag flag;
        std::optional<T> value;
        std::atomic<bool> ready{false};
    };
    std::unique_ptr<State> state_;
};

} // namespace quovix::native_renderer::picking
