#include "viewer/native_renderer/load/federation_batch.hpp"

#include "base/logging/logging.hpp"
#include "viewer/native_renderer/load/entry.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/load/member_stream.hpp"
#include "viewer/native_renderer/load/queue.hpp"
#include "base/runtime/runtime.hpp"

#include <atomic>
#include <limits>
#include <memory>
#include <mutex>

namespace quovix::native_renderer::load {
namespace {

constexpr std::string_view LOG_TARGET = "app_lib::native_renderer::load::federation_batch";
constexpr std::string_view REPLACED = "the federation was replaced";
constexpr std::uint64_t NO_EPOCH = std::numeric_limits<std::uint64_t>::max();

// A hold on the queue's count ends; the last one runs the end-of-queue work off the caller's
// thread (which may be the main thread or a load worker).
void release_hold() {
    if (PENDING_JOBS.fetch_sub(1) == 1) runtime::spawn_blocking([] { on_queue_idle(); });
}

using Then = std::function<std::expected<void, std::string>(
    const std::string& path, bool hidden, std::optional<std::uint32_t> model,
    std::function<void()> ended)>;

// A stream over `then` for the batch of `epoch` (NO_EPOCH until its first member fixes it). Each
// member holds the queue's count from the moment it is pushed until it is queued (the queue
// then counts it itself) or dropped, so the queue cannot drain while members still wait.
// Members of a batch whose scene was replaced meanwhile are dropped as their turn comes.
std::shared_ptr<MemberStream> batch_stream(Then then,
                                           std::shared_ptr<std::atomic<std::uint64_t>> epoch) {
    return MemberStream::create(
        stream_limit(),
        [then = std::move(then), epoch](const StreamMember& member, std::function<void()> ended)
            -> std::expected<void, std::string> {
            std::expected<void, std::string> queued =
                QUEUE_EPOCH.load() != epoch->load()
                    ? std::unexpected(std::string(REPLACED))
                    : then(member.path, member.hidden, member.model, std::move(ended));
            release_hold();
            return queued;
        },
        [](const StreamMember& member, const std::string& error) {
            if (error == REPLACED)
                logging::info(LOG_TARGET, std::string(SKIPPED_LINE) + member.path);
            else
                logging::warn(LOG_TARGET,
                              "native federation member not queued: " + member.path + ": " + error);
        });
}

void push_held(MemberStream& stream, StreamMember member) {
    PENDING_JOBS.fetch_add(1);
    stream.push(std::move(member));
}

// The open's `enqueue` replaced by a stream over `enqueue_then`.
void stream_members(FederationHooks& hooks) {
    auto epoch = std::make_shared<std::atomic<std::uint64_t>>(NO_EPOCH);
    auto stream = batch_stream(hooks.enqueue_then, epoch);
    hooks.enqueue = [stream, epoch](const std::string& path, bool hidden,
                                    std::optional<std::uint32_t> model)
        -> std::expected<void, std::string> {
        // The open queues after it cleared the scene: the first member fixes the batch's epoch.
        std::uint64_t unset = NO_EPOCH;
        epoch->compare_exchange_strong(unset, QUEUE_EPOCH.load());
        push_held(*stream, {path, hidden, model});
        return {};
    };
}

// The stream of the setup being opened through the open queue: one per scene epoch.
struct SetupStream {
    std::mutex mutex;
    std::shared_ptr<std::atomic<std::uint64_t>> epoch;
    std::shared_ptr<MemberStream> stream;
};
SetupStream& setup_stream() {
    static SetupStream* s = new SetupStream; // workers may still end members at exit
    return *s;
}

} // namespace

std::expected<FederationOpened, std::string> open_federation_batch(const std::string& path) {
    FederationHooks hooks = federation_hooks();
    if (hooks.enqueue_then) stream_members(hooks);
    PENDING_JOBS.fetch_add(1);
    auto opened = open_federation(path, hooks);
    if (PENDING_JOBS.fetch_sub(1) == 1 && opened && opened->queued > 0)
        runtime::spawn_blocking([] { on_queue_idle(); });
    return opened;
}

} // namespace quovix::native_renderer::load

namespace quovix::native_renderer::load {

std::expected<void, std::string> stream_ifc(const std::string& path,
                                            std::optional<std::uint32_t> model, bool replace) {
    if (auto valid = validate_ifc_path(path); !valid) return std::unexpected(valid.error());
    if (replace) {
        if (auto cleared = clear_federation(); !cleared) return cleared;
    }
    SetupStream& s = setup_stream();
    std::shared_ptr<MemberStream> stream;
    {
        std::lock_guard lock(s.mutex);
        const std::uint64_t now = QUEUE_EPOCH.load();
        if (!s.stream || s.epoch->load() != now) {
            s.epoch = std::make_shared<std::atomic<std::uint64_t>>(now);
            s.stream = batch_stream(
                [](const std::string& p, bool hidden, std::optional<std::uint32_t> m,
                   std::function<void()> ended) {
                    return enqueue_job_as(p, hidden, m, std::move(ended));
                },
                s.epoch);
        }
        stream = s.stream;
    }
    push_held(*stream, {path, false, model});
    return {};
}

} // namespace quovix::native_renderer::load
