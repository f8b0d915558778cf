// Waiting on a worker for an answer only the main loop can give, a dialog's. The worker never
// waits for an answer that will not come: the answer's callback, dropped unanswered (its loop
// task dropped, its dialog gone), gives the fallback, and so does every wait once the loop has
// ended (close_main_waits), until a new run reopens them.
#pragma once

#include "base/runtime/runtime.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quovix::runtime {

namespace detail {

struct Wait {
    virtual ~Wait() = default;
    virtual void give_up() = 0; // answers the fallback, unless answered already
};

// Enlists a wait so that close_main_waits() can end it; false once the loop has ended.
bool enlist_wait(const std::shared_ptr<Wait>& wait);
void dismiss_wait(const std::shared_ptr<Wait>& wait);

template <class Result>
struct AnswerWait final : Wait {
    explicit AnswerWait(Result f) : fallback(std::move(f)) {}

    void fulfil(Result r) {
        {
            std::lock_guard lock(mutex);
            if (result) return;
            result = std::move(r);
        }
        cv.notify_all();
    }
    void give_up() override { fulfil(fallback); }

    std::mutex mutex;
    std::condition_variable cv;
    std::optional<Result> result;
    const Result fallback;
};

} // namespace detail

// The callback a dialog answers through, once; destroyed unanswered it answers the fallback.
template <class Result>
class MainAnswer {
public:
    explicit MainAnswer(std::shared_ptr<detail::AnswerWait<Result>> wait)
        : wait_(std::move(wait)) {}
    MainAnswer(MainAnswer&&) noexcept = default;
    MainAnswer& operator=(MainAnswer&&) noexcept = default;
    ~MainAnswer() {
        if (wait_) wait_->give_up();
    }
    void operator()(Result result) {
        if (auto wait = std::move(wait_)) wait->fulfil(std::move(result));
    }

private:
    std::shared_ptr<detail::AnswerWait<Result>> wait_;
};

// Runs `show(MainAnswer<Result>)` on the main loop and blocks until it is answered; `fallback`
// when the loop has ended or the answer was dropped. Never call it on the main thread, which
// would wait for itself.
template <class Result, class Show>
Result ask_main(Show show, Result fallback) {
    auto wait = std::make_shared<detail::AnswerWait<Result>>(fallback);
    if (!detail::enlist_wait(wait)) return fallback;
    post_main([show = std::move(show), answer = MainAnswer<Result>(wait)]() mutable {
        show(std::move(answer));
    });
    std::optional<Result> result;
    {
        std::unique_lock lock(wait->mutex);
        wait->cv.wait(lock, [&] { return wait->result.has_value(); });
        result = std::move(wait->result);
    }
    detail::dismiss_wait(wait);
    return std::move(*result);
}

// The loop has ended: every wait answers its fallback, and so does every later ask_main until
// reopen_main_waits() (a new run of the loop).
void close_main_waits();
void reopen_main_waits();

} // namespace quovix::runtime
