// A setup's members fed to the load queue a few at a time. Queueing every member at once lets
// a large setup's loads run back to back with nothing holding the next one until memory is
// short; fed through a stream, at most `limit` members are queued and not yet ended, the rest
// wait here in the setup's order, and the next starts only as one ends. A member that cannot
// be started counts as ended at once, so it neither stops the rest nor keeps its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quovix::native_renderer::load {

// The members of a batch the queue holds at once: one per load worker, and one more waiting
// so a worker never idles while the stream hands it the next.
unsigned stream_limit();

struct StreamMember {
    std::string path;
    bool hidden = false;
    std::optional<std::uint32_t> model;
};

class MemberStream : public std::enable_shared_from_this<MemberStream> {
public:
    // Starts one member; `ended` is to be called once when it has ended (from any thread,
    // before `start` returns too). An error means the member never started: `ended` is then
    // not called and the stream moves on by itself.
    using Start = std::function<std::expected<void, std::string>(const StreamMember& member,
                                                                 std::function<void()> ended)>;
    // Told of each member that could not start, with its error.
    using Failed = std::function<void(const StreamMember& member, const std::string& error)>;

    static std::shared_ptr<MemberStream> create(std::size_t limit, Start start,
                                                Failed failed = {});

    // Adds a member behind the others; it starts at once when a place is free.
    void push(StreamMember member);

    std::size_t in_flight() const;
    std::size_t waiting() const;
    // The most members that were ever in flight at once.
    std::size_t most_in_flight() const;

private:
    MemberStream(std::size_t limit, Start start, Failed failed);
    void pump();
    void ended_one();

    const std::size_t limit_;
    const Start start_;
    const Failed failed_;
    mutable std::mutex mutex_;
    std::deque<StreamMember> waiting_;
    std::size_t in_flight_ = 0;
    std::size_t most_ = 0;
    // One thread at a time starts members; an end seen meanwhile asks it to look again, so a
    // member that ends inside its own start does not recurse.
    bool pumping_ = false;
    bool again_ = false;
};

} // namespace quovix::native_renderer::load
