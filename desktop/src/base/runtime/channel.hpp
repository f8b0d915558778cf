// Channels between threads: many senders, one receiver, unbounded or bounded.
//
// A bounded channel's send() waits while it holds `capacity` values, which is the back-pressure
// a producer faster than its consumer needs. send() fails once the receiver is gone (also a send
// already waiting for room), and dropping the receiver drops every value still queued; recv()
// returns nothing once every sender is gone and the queue is empty. This is how a thread that
// owns an object (the renderer, say) learns that nobody talks to it any more, and how callers
// learn that it stopped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quovix::runtime {

enum class SendError { disconnected, full };
// Why a receive ended without a value: nothing came in time, or nothing ever will.
enum class RecvError { timed_out, disconnected };

// The text of a send that found the receiver gone.
inline constexpr std::string_view CLOSED_CHANNEL = "sending on a closed channel";

namespace detail {

template <class T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable readable;
    std::condition_variable writable;
    std::deque<T> queue;
    std::size_t capacity = 0; // 0: unbounded
    std::size_t senders = 0;
    bool receiver_alive = true;

    bool full() const { return capacity != 0 && queue.size() >= capacity; }
};

} // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
public:
    Sender(const Sender& other) : state_(other.state_) { attach(); }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { detach(); }

    // Waits for room in a bounded channel. Fails when the receiver is gone (the value is lost).
    bool send(T value) const {
        std::unique_lock lock(state_->mutex);
        state_->writable.wait(lock, [&] { return !state_->receiver_alive || !state_->full(); });
        if (!state_->receiver_alive) return false;
        state_->queue.push_back(std::move(value));
        lock.unlock();
        state_->readable.notify_one();
        return true;
    }

    // send() with the failure as text (CLOSED_CHANNEL).
    std::expected<void, std::string> send_or_error(T value) const {
        if (send(std::move(value))) return {};
        return std::unexpected(std::string(CLOSED_CHANNEL));
    }

    // Never waits: fails with `full` when a bounded channel has no room.
    std::optional<SendError> try_send(T value) const {
        std::unique_lock lock(state_->mutex);
        if (!state_->receiver_alive) return SendError::disconnected;
        if (state_->full()) return SendError::full;
        state_->queue.push_back(std::move(value));
        lock.unlock();
        state_->readable.notify_one();
        return std::nullopt;
    }

    bool connected() const {
        std::lock_guard lock(state_->mutex);
        return state_->receiver_alive;
    }

    // How many values wait in the channel now.
    std::size_t queued() const {
        std::lock_guard lock(state_->mutex);
        return state_->queue.size();
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t capacity);
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
        attach();
    }
    void attach() {
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    void detach() {
        if (!state_) return; // moved from
        {
            std::lock_guard lock(state_->mutex);
            --state_->senders;
        }
        state_->readable.notify_all();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    // A receiver of no channel (as is a moved-from one): closed, it never yields a value.
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Receiver() { close(); }

    // Waits for a value; nothing once every sender is gone and the queue is empty.
    std::optional<T> recv() {
        if (!state_) return std::nullopt;
        std::unique_lock lock(state_->mutex);
        state_->readable.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
        return pop(lock);
    }

    // As recv(), giving up after `timeout`.
    template <class Rep, class Period>
    std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
        if (!state_) return std::nullopt;
        std::unique_lock lock(state_->mutex);
        state_->readable.wait_for(lock, timeout,
                                  [&] { return !state_->queue.empty() || state_->senders == 0; });
        return pop(lock);
    }

    std::optional<T> try_recv() {
        if (!state_) return std::nullopt;
        std::unique_lock lock(state_->mutex);
        return pop(lock);
    }

    // As recv_for(), telling a time-out (zero: nothing queued) from a channel every sender left.
    template <class Rep, class Period>
    std::expected<T, RecvError> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
        if (!state_) return std::unexpected(RecvError::disconnected);
        std::unique_lock lock(state_->mutex);
        if (timeout > timeout.zero())
            state_->readable.wait_for(
                lock, timeout, [&] { return !state_->queue.empty() || state_->senders == 0; });
        const bool disconnected = state_->senders == 0;
        if (auto value = pop(lock)) return std::move(*value);
        return std::unexpected(disconnected ? RecvError::disconnected : RecvError::timed_out);
    }

    // True while a sender exists or a value is still queued.
    bool open() const {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        return state_->senders != 0 || !state_->queue.empty();
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t capacity);
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    std::optional<T> pop(std::unique_lock<std::mutex>& lock) {
        if (state_->queue.empty()) return std::nullopt;
        std::optional<T> value(std::move(state_->queue.front()));
        state_->queue.pop_front();
        lock.unlock();
        state_->writable.notify_one();
        return value;
    }

    void close() {
        if (!state_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->queue); // destroyed outside the lock
        }
        state_->writable.notify_all();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

// A channel; `capacity` 0 makes it unbounded.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity = 0) {
    auto state = std::make_shared<detail::ChannelState<T>>();
    state->capacity = capacity;
    return {Sender<T>(state), Receiver<T>(state)};
}

} // namespace quovix::runtime
