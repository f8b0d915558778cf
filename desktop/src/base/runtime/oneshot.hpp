// A one-shot reply: one value sent once from any thread, awaited with a time-out. A request to
// another thread carries the sending half; the caller waits on the other and learns whether the
// answer came, the time ran out, or the other side dropped the request unanswered.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quovix::runtime {

enum class WaitError { timed_out, dropped };

namespace detail {

template <class T>
struct OneshotState {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    bool sender_gone = false;
    bool receiver_gone = false;
};

} // namespace detail

template <class T>
class OneshotReceiver;

template <class T>
class OneshotSender {
public:
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~OneshotSender() { release(); }

    // Sends the value and spends the sender; false when the receiver has already given up.
    bool send(T value) {
        auto state = std::move(state_);
        if (!state) return false;
        bool delivered;
        {
            std::lock_guard lock(state->mutex);
            delivered = !state->receiver_gone;
            if (delivered) state->value.emplace(std::move(value));
            state->sender_gone = true;
        }
        state->ready.notify_all();
        return delivered;
    }

private:
    template <class U>
    friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();
    explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}
    void release() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            state_->sender_gone = true;
        }
        state_->ready.notify_all();
        state_.reset();
    }

    std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
public:
    OneshotReceiver(OneshotReceiver&&) noexcept = default;
    OneshotReceiver& operator=(OneshotReceiver&&) noexcept = default;
    ~OneshotReceiver() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->receiver_gone = true;
    }

    // Waits at most `timeout` for the value.
    template <class Rep, class Period>
    std::expected<T, WaitError> wait_for(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait_for(lock, timeout,
                               [&] { return state_->value.has_value() || state_->sender_gone; });
        return take();
    }

    std::expected<T, WaitError> wait() {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return state_->value.has_value() || state_->sender_gone; });
        return take();
    }

private:
    template <class U>
    friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();
    explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}

    // Caller holds the lock.
    std::expected<T, WaitError> take() {
        if (state_->value) {
            T v = std::move(*state_->value);
            state_->value.reset();
            return v;
        }
        return std::unexpected(state_->sender_gone ? WaitError::dropped : WaitError::timed_out);
    }

    std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
    auto state = std::make_shared<detail::OneshotState<T>>();
    return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

} // namespace quovix::runtime
