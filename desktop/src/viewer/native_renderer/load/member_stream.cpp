/*
 * Feeds queued members to a start callback so that at most a fixed number run at once. push() and
 * each member's end both lead to pump(), which one thread at a time runs, calling the callbacks
 * with the mutex released.
 */
#include "viewer/native_renderer/load/member_stream.hpp"

#include "viewer/native_renderer/load/queue.hpp"

#include <algorithm>
#include <atomic>

namespace quovix::native_renderer::load {

unsigned stream_limit() {
    // With 3 parallel loads the stream keeps 4 members in the queue.
    return parallel_loads() + 1;
}

std::shared_ptr<MemberStream> MemberStream::create(std::size_t limit, Start start,
                                                   Failed failed) {
    // A limit of 0 becomes 1, as otherwise no member could ever start. The constructor is private,
    // which rules out make_shared, and pump() needs a shared owner for shared_from_this.
    return std::shared_ptr<MemberStream>(
        new MemberStream(std::max<std::size_t>(limit, 1), std::move(start), std::move(failed)));
}

MemberStream::MemberStream(std::size_t limit, Start start, Failed failed)
    : limit_(limit), start_(std::move(start)), failed_(std::move(failed)) {}

void MemberStream::push(StreamMember member) {
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(member));
    }
    pump();
}

std::size_t MemberStream::in_flight() const {
    std::lock_guard lock(mutex_);
    return in_flight_;
}

std::size_t MemberStream::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

std::size_t MemberStream::most_in_flight() const {
    std::lock_guard lock(mutex_);
    return most_;
}

void MemberStream::ended_one() {
    {
        std::lock_guard lock(mutex_);
        // The guard keeps the unsigned count from wrapping below zero.
        if (in_flight_ > 0) --in_flight_;
    }
    pump();
}

void MemberStream::pump() {
    std::unique_lock lock(mutex_);
    if (pumping_) {
        again_ = true;
        return;
    }
    pumping_ = true;
    for (;;) {
        again_ = false;
        while (in_flight_ < limit_ && !waiting_.empty()) {
            StreamMember member = std::move(waiting_.front());
            waiting_.pop_front();
            ++in_flight_;
            most_ = std::max(most_, in_flight_);
            // `ended` may be called inside start_, and it locks mutex_ through ended_one, so
            // holding the lock here would deadlock.
            lock.unlock();
            // The end may come from a worker long after, or twice by mistake: it counts once.
            auto once = std::make_shared<std::atomic<bool>>(false);
            // The callback owns the stream, so a late end still finds it alive.
            auto self_strong = shared_from_this();
            auto started = start_(member, [self_strong, once] {
                if (!once->exchange(true)) self_strong->ended_one();
            });
            if (!started) {
                // A call of `ended` after this changes nothing; one made before freed the place.
                const bool freed = once->exchange(true);
                if (failed_) failed_(member, started.error());
                lock.lock();
                // If `ended` ran before the error came back, ended_one has already given up the
                // place; a second decrement would let one member too many run.
                if (!freed) --in_flight_;
                continue;
            }
            lock.lock();
        }
        // again_ is tested and pumping_ cleared under one hold of the lock, so a push or an end
        // cannot slip in between and go unnoticed.
        if (!again_) break;
    }
    pumping_ = false;
}

} // namespace quovix::native_renderer::load
