#include "viewer/native_renderer/protocol.hpp"

#include <atomic>

namespace quovix::native_renderer {

RenderTx RENDER_TX;
ModelTx MODEL_TX;

namespace {

thread_local bool t_renderer_thread = false;

// A test's shorter wait for every request, in milliseconds; negative: the fixed waits.
std::atomic<std::int64_t> g_test_wait{-1};

template <class Cell, class Sender>
std::optional<Sender> exchange(Cell& cell, std::optional<Sender> next) {
    std::lock_guard lock(cell.mutex);
    return std::exchange(cell.tx, std::move(next));
}

template <class Cell>
auto copy_sender(Cell& cell) {
    std::lock_guard lock(cell.mutex);
    return cell.tx;
}

} // namespace

namespace protocol {

runtime::Receiver<RenderCommand> open_render_channel() {
    auto [tx, rx] = runtime::channel<RenderCommand>();
    auto replaced = exchange(RENDER_TX, std::optional(std::move(tx)));
    return std::move(rx); // `replaced` goes here, outside the lock
}

runtime::Receiver<ModelCommand> replace_model_channel() {
    auto [tx, rx] = runtime::channel<ModelCommand>(MODEL_CHANNEL_CAPACITY);
    auto replaced = exchange(MODEL_TX, std::optional(std::move(tx)));
    return std::move(rx);
}

void clear_channels() {
    auto render = exchange(RENDER_TX, std::optional<runtime::Sender<RenderCommand>>());
    auto model = exchange(MODEL_TX, std::optional<runtime::Sender<ModelCommand>>());
}

RendererThreadScope::RendererThreadScope() {
    t_renderer_thread = true;
}

RendererThreadScope::~RendererThreadScope() {
    t_renderer_thread = false;
}

bool on_renderer_thread() {
    return t_renderer_thread;
}

} // namespace protocol

namespace api {

// std::mutex is never poisoned: a thread that fails while holding it cannot leave it locked
// for others, since nothing done under it can fail. RENDER_STATE_POISONED is kept as the text
// of that state all the same.
Status send_render(RenderCommand command) {
    auto tx = copy_sender(RENDER_TX);
    if (!tx) return std::unexpected(std::string(RENDERER_NOT_RUNNING));
    if (!tx->send(std::move(command))) return std::unexpected(std::string(RENDERER_STOPPED));
    return {};
}

Status send_model(ModelCommand command) {
    auto tx = copy_sender(MODEL_TX);
    if (!tx) return std::unexpected(std::string(RENDERER_NOT_RUNNING));
    if (!tx->send(std::move(command))) return std::unexpected(std::string(RENDERER_STOPPED));
    return {};
}

void set_render_tx(std::optional<runtime::Sender<RenderCommand>> tx) {
    auto replaced = exchange(RENDER_TX, std::move(tx)); // the old sender goes outside the lock
}

std::optional<runtime::Sender<RenderCommand>> render_tx() {
    return copy_sender(RENDER_TX);
}

bool send_on(const runtime::Sender<RenderCommand>& tx, RenderCommand command) {
    return tx.send(std::move(command));
}

bool running() {
    return render_tx().has_value();
}

std::chrono::milliseconds wait_limit(std::chrono::milliseconds fixed) {
    const std::int64_t test = g_test_wait.load();
    return test < 0 ? fixed : std::chrono::milliseconds(test);
}

namespace testing {

void set_wait(std::optional<std::chrono::milliseconds> wait) {
    g_test_wait = wait ? wait->count() : -1;
}

} // namespace testing
} // namespace api
} // namespace quovix::native_renderer
