/*
 * Runs spill reads on a detached thread and hands the results back to the caller of `prepare`. Two
 * one-place channels link the sides: a batch of requests goes out through `requests`, and its
 * results return as one value through `results`. `prepare` first collects a finished batch, then
 * drops what is no longer wanted, and only then sends another; `take` removes a result from
 * `ready_`. The members of `Reader` have no lock and belong to the calling thread, so the two
 * sides share just the channels.
 */
#include "viewer/native_residency_reader/reader.hpp"

#include "models/geometry_stream/siphash.hpp"
#include "viewer/native_residency/native_residency.hpp"
#include "viewer/native_residency/spill.hpp"

#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <random>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

namespace quovix::native_residency {

using Results = std::vector<std::pair<Request, std::optional<Bytes>>>;

namespace {

// A bounded channel of capacity 1 whose ends close: the sender's try_send fails when the slot is
// full or the receiver is gone, a receive returns nothing once the sender is gone.
template <typename T>
class Slot {
public:
    bool try_send(T value) {
        std::lock_guard lock(mutex_);
        if (receiver_closed_ || value_) return false;
        value_ = std::move(value);
        changed_.notify_all();
        return true;
    }
    // Blocks for room; false when the receiver is gone.
    bool send(T value) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return receiver_closed_ || !value_; });
        if (receiver_closed_) return false;
        value_ = std::move(value);
        changed_.notify_all();
        return true;
    }
    std::optional<T> try_receive() {
        std::lock_guard lock(mutex_);
        return take();
    }
    // Blocks for a value; nothing once the sender is gone and the slot is empty.
    std::optional<T> receive() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return sender_closed_ || value_; });
        return take();
    }
    void close_sender() {
        std::lock_guard lock(mutex_);
        sender_closed_ = true;
        changed_.notify_all();
    }
    void close_receiver() {
        std::lock_guard lock(mutex_);
        receiver_closed_ = true;
        // Drops an undelivered value, which nobody will take now; the notify below wakes a sender
        // blocked in `send`, which then returns false.
        value_.reset();
        changed_.notify_all();
    }

private:
    // Must be called with `mutex_` held. The reset matters because moving out of an optional
    // leaves it engaged, and the slot would still look full.
    std::optional<T> take() {
        std::optional<T> out = std::move(value_);
        value_.reset();
        if (out) changed_.notify_all();
        return out;
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<T> value_;
    bool sender_closed_ = false;
    bool receiver_closed_ = false;
};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

geometry_stream::SipKey process_hash_key() {
    // Drawn once, on first use. The key must stay fixed, or equal requests would hash differently
    // and lookups in `ready_` would miss.
    static const geometry_stream::SipKey key = [] {
        std::random_device device;
        const auto word = [&] { return (std::uint64_t{device()} << 32) | device(); };
        return geometry_stream::SipKey{word(), word()};
    }();
    return key;
}

} // namespace

struct ReaderChannels {
    Slot<std::vector<Request>> requests;
    Slot<Results> results;
};

std::size_t RequestHash::operator()(const Request& r) const {
    geometry_stream::SipHasher13 hasher(process_hash_key());
    hasher.write_u64(r.offset);
    hasher.write_u64(r.len);
    hasher.write_u64(r.checksum);
    return static_cast<std::size_t>(hasher.digest());
}

std::optional<Bytes> read_checked(const Request& request) {
    std::optional<Bytes> bytes = spill_read(request.offset, request.len);
    if (!bytes || bytes->size() != request.len) return std::nullopt;
    const std::span<const std::uint8_t> whole(*bytes);
    if (checksum(std::span(&whole, 1)) != request.checksum) return std::nullopt;
    return bytes;
}

std::expected<Reader, std::string> Reader::create(ReadFn read) {
    // Shared ownership, because the detached thread may outlive the `Reader`.
    auto channels = std::make_shared<ReaderChannels>();
    try {
        std::thread([channels, read = std::move(read)] {
            // Linux refuses thread names of more than 15 characters, so this one shows up as
            // "native-residenc".
            pthread_setname_np(pthread_self(), std::string(READER_THREAD).substr(0, 15).c_str());
            while (std::optional<std::vector<Request>> batch = channels->requests.receive()) {
                Results results;
                results.reserve(batch->size());
                // A failed read stays in the batch as an empty result, so each request gets an
                // answer.
                for (const Request& request : *batch) results.emplace_back(request, read(request));
                if (!channels->results.send(std::move(results))) break;
            }
            // A later try_send then fails at once instead of filling a slot nobody empties.
            channels->requests.close_receiver();
        }).detach();
    } catch (const std::system_error& e) {
        return std::unexpected("native residency reader: " + std::string(e.what()));
    }
    return Reader(std::move(channels));
}

Reader::Reader(std::shared_ptr<ReaderChannels> channels) : channels_(std::move(channels)) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&& other) noexcept {
    if (this != &other) {
        // The old thread must be told to stop before its channels are replaced, or it would wait
        // for a batch forever.
        if (channels_) {
            channels_->requests.close_sender();
            channels_->results.close_receiver();
        }
        channels_ = std::move(other.channels_);
        ready_ = std::move(other.ready_);
        in_flight_bytes_ = std::exchange(other.in_flight_bytes_, 0);
        busy_ = std::exchange(other.busy_, false);
    }
    return *this;
}

Reader::~Reader() {
    // A moved-from `Reader` has no channels and nothing to close.
    if (!channels_) return;
    channels_->requests.close_sender();
    channels_->results.close_receiver();
}

void Reader::prepare(std::span<const Request> wanted) {
    const std::unordered_set<Request, RequestHash> wanted_set(wanted.begin(), wanted.end());

    if (std::optional<Results> arrived = channels_->results.try_receive()) {
        // The whole batch has come back, so nothing is in flight even if its results are dropped
        // below.
        busy_ = false;
        in_flight_bytes_ = 0;
        // An empty result is stored as well; while it stays there, the failed record is not
        // requested again.
        for (auto& [request, bytes] : *arrived)
            if (wanted_set.contains(request)) ready_[request] = std::move(bytes);
    }
    std::erase_if(ready_, [&](const auto& entry) { return !wanted_set.contains(entry.first); });
    if (busy_) return;

    // Ready results use up the same limits as new requests: with 60 ready, at most 4 more can go.
    std::uint64_t count = ready_.size();
    std::uint64_t bytes = 0;
    for (const auto& entry : ready_) bytes = saturating_add(bytes, entry.first.len);
    const std::uint64_t limit = std::max<std::uint64_t>(READ_BATCH_MAX_COUNT, count);
    std::vector<Request> batch;
    std::uint64_t batch_bytes = 0;
    for (const Request& request : wanted) {
        if (ready_.contains(request)) continue;
        if (count >= limit) break;
        bytes = saturating_add(bytes, request.len);
        // Stops at the first record that doesn't fit rather than trying smaller ones after it,
        // which keeps the priority order. With nothing ready, an 80 MiB record still goes because
        // `count` is 0; the next one then ends the loop.
        if (bytes > READ_BATCH_MAX_BYTES && count > 0) break;
        batch.push_back(request);
        batch_bytes = saturating_add(batch_bytes, request.len);
        ++count;
    }
    if (batch.empty()) return;
    in_flight_bytes_ = batch_bytes;
    busy_ = channels_->requests.try_send(std::move(batch));
    // The batch was refused, so its bytes must not count as in flight; a later call can choose the
    // same requests again.
    if (!busy_) in_flight_bytes_ = 0;
}

std::optional<std::optional<Bytes>> Reader::take(const Request& request) {
    const auto it = ready_.find(request);
    if (it == ready_.end()) return std::nullopt;
    std::optional<Bytes> bytes = std::move(it->second);
    ready_.erase(it);
    return bytes;
}

std::uint64_t Reader::buffered_bytes() const {
    std::uint64_t total = in_flight_bytes_;
    // Uses the requested length, so a failed read counts in full although it holds no bytes.
    for (const auto& entry : ready_) total = saturating_add(total, entry.first.len);
    return total;
}

} // namespace quovix::native_residency
