// The hub's side of the renderer's scene, printed as `name: value` lines: the scene effects over
// 2,000,000 slots of 20 models with a 500,000-id colour layer and a 1,000,000-id filter (the
// whole query, and the longest a writer waited for the hub lock meanwhile), and a 1,000,000-id
// "hidden.ids" patch over 20 models forwarded to a renderer inbox. Run by hand:
// `ninja quovix_scene_bench && <build>/desktop/quovix_scene_bench`.
#include "app/ports/ports.hpp"
#include "viewer/native_renderer/api.hpp"
#include "state/panel_state/forwarding.hpp"
#include "state/panel_state/registry.hpp"
#include "state/panel_state/shared_state.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

namespace {

using namespace quovix;
using panel_state::ElementId;
using panel_state::Json;
using panel_state::Slot;
using Clock = std::chrono::steady_clock;

constexpr int MODELS = 20;
constexpr std::uint32_t ELEMENTS = 100'000; // per model: 2,000,000 slots

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}
double us(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

std::shared_ptr<panel_state::SharedState> twenty_models() {
    auto state = std::make_shared<panel_state::SharedState>(nullptr);
    // As the program's emitter does: each change serialised once.
    state->set_emitter([](const panel_state::Change& c) { (void)panel_state::to_json_text(c); });
    for (int m = 0; m < MODELS; ++m)
        (void)panel_state::register_federation_model(*state, "/m/" + std::to_string(m) + ".ifc",
                                                     "m.ifc", 10.0, ELEMENTS, false);
    return state;
}

ElementId global(const std::vector<panel_state::ModelRecord>& models, int m, std::uint32_t local) {
    return models[static_cast<std::size_t>(m)].offset + local;
}

// Runs `work` while another thread takes the hub lock over and over; the longest it waited.
template <class Work>
Clock::duration longest_wait_during(panel_state::SharedState& state, Work work) {
    std::atomic<bool> done{false};
    std::atomic<bool> started{false};
    Clock::duration longest{};
    std::thread writer([&] {
        while (!done.load()) {
            const auto t0 = Clock::now();
            state.with_hub([](panel_state::StateHub&) { return 0; });
            longest = std::max(longest, Clock::now() - t0);
            started = true;
        }
    });
    while (!started.load()) std::this_thread::yield();
    work();
    done = true;
    writer.join();
    return longest;
}

void scene_effects() {
    auto state = twenty_models();
    const auto models = state->with_hub([](panel_state::StateHub& hub) { return hub.models(); });

    // 500,000 coloured ids (every fourth element) in 50 entries with an alpha; 1,000,000 filter
    // ids (every other element) in 10 groups.
    Json layer = Json::array();
    for (int entry = 0; entry < 50; ++entry) {
        Json ids = Json::array();
        for (int i = 0; i < 10'000; ++i) {
            const int n = entry * 10'000 + i; // 0 ... 499,999
            const int m = n / (ELEMENTS / 4);
            ids.push_back(
                global(models, m, static_cast<std::uint32_t>(n % (ELEMENTS / 4)) * 4 + 1));
        }
        layer.push_back(Json::array({0x336699 + entry, std::move(ids), 200}));
    }
    Json groups = Json::array();
    for (int g = 0; g < 10; ++g) {
        Json ids = Json::array();
        for (int i = 0; i < 100'000; ++i) {
            const int n = g * 100'000 + i; // 0 ... 999,999
            const int m = n / (ELEMENTS / 2);
            ids.push_back(
                global(models, m, static_cast<std::uint32_t>(n % (ELEMENTS / 2)) * 2 + 1));
        }
        groups.push_back(Json{{"ids", std::move(ids)}});
    }
    auto t0 = Clock::now();
    panel_state::set_shared(*state, "colors.colorize", std::move(layer), "main");
    std::printf("scene_layer_500k_write_ms: %.3f\n", ms(Clock::now() - t0));
    t0 = Clock::now();
    panel_state::set_shared(*state, "filter.groups", std::move(groups), "main");
    std::printf("scene_filter_1m_write_ms: %.3f\n", ms(Clock::now() - t0));

    std::vector<Slot> slots(static_cast<std::size_t>(MODELS) * ELEMENTS);
    for (std::size_t s = 0; s < slots.size(); ++s) slots[s] = static_cast<Slot>(s);
    auto resolve = [](Slot s) {
        return native_renderer::ElementPair{s / ELEMENTS + 1, s % ELEMENTS + 1};
    };

    panel_state::SlotEffects effects;
    Clock::duration took{};
    const auto wait = longest_wait_during(*state, [&] {
        const auto a = Clock::now();
        effects = panel_state::scene_effects(*state, slots, resolve);
        took = Clock::now() - a;
    });
    std::printf("scene_effects_2m_ms: %.3f\n", ms(took));
    std::printf("scene_effects_2m_lock_hold_max_us: %.3f\n", us(wait));
    std::printf("scene_effects_2m_filtered_out: %zu\n", effects.filtered_out.size());
    std::printf("scene_effects_2m_colors: %zu\n", effects.colors.size());

    // The renderer's slots in no particular order: every lookup a binary search.
    std::shuffle(slots.begin(), slots.end(), std::mt19937(1));
    const auto a = Clock::now();
    effects = panel_state::scene_effects(*state, slots, resolve);
    std::printf("scene_effects_2m_shuffled_ms: %.3f\n", ms(Clock::now() - a));
}

void hidden_patch() {
    auto state = twenty_models();
    const auto models = state->with_hub([](panel_state::StateHub& hub) { return hub.models(); });
    // A renderer inbox that a thread drains, as the renderer thread would.
    auto [tx, rx] = runtime::channel<native_renderer::RenderCommand>();
    native_renderer::api::set_render_tx(std::move(tx));
    std::atomic<std::size_t> commands{0};
    std::thread renderer([&commands, rx = std::move(rx)]() mutable {
        while (rx.recv()) ++commands;
    });

    std::vector<ElementId> ids;
    ids.reserve(1'000'000);
    for (int m = 0; m < MODELS; ++m)
        for (std::uint32_t local = 1; local <= 50'000; ++local)
            ids.push_back(global(models, m, local * 2));
    // A page's list, in its own order.
    std::shuffle(ids.begin(), ids.end(), std::mt19937(2));

    Clock::duration took{};
    const auto wait = longest_wait_during(*state, [&] {
        const auto t0 = Clock::now();
        panel_state::patch_shared(*state, "hidden.ids", ids, {}, "main");
        took = Clock::now() - t0;
    });
    native_renderer::api::set_render_tx(std::nullopt);
    renderer.join();
    std::printf("hidden_patch_1m_20_models_ms: %.3f\n", ms(took));
    std::printf("hidden_patch_1m_20_models_lock_hold_max_us: %.3f\n", us(wait));
    std::printf("hidden_patch_1m_20_models_commands: %zu\n", commands.load());

    // The forwarding alone: the grouping of a million ids into 20 models.
    const auto t0 = Clock::now();
    const auto groups = panel_state::group_by_renderer_model(models, ids);
    std::printf("group_1m_ids_20_models_ms: %.3f\n", ms(Clock::now() - t0));
    (void)groups;
}

} // namespace

int main() {
    quovix::ports::install(); // the lower groups' ports, as at the program's start
    scene_effects();
    hidden_patch();
    return 0;
}
