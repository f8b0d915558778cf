// The entity index and entity state over 5 million slots (five models of a million elements):
// slot assignment as the load workers do it, registration in streamed batches, the selection,
// isolation, show-all, colours, the scene effects and a model's release. Each figure is the
// median of a few runs in milliseconds.
#include "viewer/native_renderer/scene/entities.hpp"
#include "state/panel_state/forwarding.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using namespace quovix::native_renderer::entities;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t MODELS = 5;
constexpr std::uint32_t PER_MODEL = 1'000'000;
constexpr std::size_t BATCH = 10'000;
constexpr int RUNS = 5;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The median time of `runs` runs of `body`, each after `setup` (not timed).
double median_ms(const std::function<void()>& setup, const std::function<void()>& body,
                 int runs = RUNS) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        setup();
        const auto start = Clock::now();
        body();
        times.push_back(ms_since(start));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void print(const char* name, double value) {
    std::printf("%s: %.2f\n", name, value);
}

EntityIndex filled_index() {
    EntityIndex index;
    for (std::uint32_t m = 1; m <= MODELS; ++m)
        for (std::uint32_t e = 1; e <= PER_MODEL; ++e) index.assign_in(m, e);
    return index;
}

void register_all(EntityState& state, const EntityIndex& index, std::span<const Slot> slots) {
    const EntityLookup lookup = [&index](Slot s) { return index.entity(s); };
    for (std::size_t at = 0; at < slots.size(); at += BATCH)
        state.register_in(slots.subspan(at, std::min(BATCH, slots.size() - at)), lookup);
}

} // namespace

int main() {
    std::printf("slots: %u\n", MODELS * PER_MODEL);

    // Assignment as the workers do it: every entity new, then every entity again (found).
    {
        const auto start = Clock::now();
        EntityIndex index = filled_index();
        const double ms = ms_since(start);
        print("assign_in_new_ms", ms);
        print("assign_in_new_ns_per_entity", ms * 1e6 / (MODELS * PER_MODEL));
        const auto again = Clock::now();
        std::uint64_t sum = 0;
        for (std::uint32_t m = 1; m <= MODELS; ++m)
            for (std::uint32_t e = 1; e <= PER_MODEL; ++e) sum += index.assign_in(m, e);
        print("assign_in_found_ns_per_entity", ms_since(again) * 1e6 / (MODELS * PER_MODEL));
        if (sum == 0) std::printf("unexpected\n");
    }

    const EntityIndex index = filled_index();
    std::vector<Slot> slots(MODELS * PER_MODEL);
    for (std::size_t i = 0; i < slots.size(); ++i) slots[i] = static_cast<Slot>(i + 1);
    const EntityLookup lookup = [&index](Slot s) { return index.entity(s); };

    EntityState state;
    print("register_in_5m_ms",
          median_ms([&] { state = EntityState(); }, [&] { register_all(state, index, slots); }));

    // Registration while an isolation of 100,000 ids across models waits for the models.
    {
        std::vector<std::uint32_t> ids;
        for (std::uint32_t e = 1; e <= PER_MODEL; e += 10) ids.push_back(e);
        print("register_in_5m_isolated_ms", median_ms(
                                                [&] {
                                                    state = EntityState();
                                                    state.apply(IsolateResolved{{}, ids, {}});
                                                },
                                                [&] { register_all(state, index, slots); }));
    }

    state = EntityState();
    register_all(state, index, slots);

    // The selection: one slot, then 100,000, each replacing the other.
    {
        const std::vector<Slot> one{2'500'000};
        std::vector<Slot> many;
        for (Slot s = 1; s <= 5'000'000; s += 50) many.push_back(s);
        bool flip = false;
        print("set_selected_1_of_5m_ms",
              median_ms([] {},
                        [&] {
                            state.set_selected(flip ? one : std::vector<Slot>{});
                            flip = !flip;
                        }));
        print("set_selected_100k_of_5m_ms",
              median_ms([&] { state.set_selected(one); }, [&] { state.set_selected(many); }));
        state.set_selected({});
    }

    // Isolate: resolving 100,000 express ids in every model (500,000 slots), then applying.
    {
        std::vector<std::uint32_t> ids;
        for (std::uint32_t e = 1; e <= PER_MODEL; e += 10) ids.push_back(e);
        EntityCommand resolved;
        print("isolate_resolve_100k_ids_ms",
              median_ms(
                  [] {},
                  [&] { resolved = entity_command_to_slots(index, Isolate{ids}, std::nullopt); }));
        print("isolate_apply_500k_of_5m_ms",
              median_ms([&] { state.apply(ShowAll{}); }, [&] { state.apply(resolved); }));
        print("isolate_slots_1_of_5m_ms",
              median_ms([&] { state.apply(ShowAll{}); }, [&] { state.apply(Isolate{{42}}); }));
        print("show_all_5m_ms",
              median_ms([&] { state.apply(resolved); }, [&] { state.apply(ShowAll{}); }));
    }

    // Colours on a million slots, then cleared.
    {
        std::vector<std::uint32_t> coloured;
        for (Slot s = 1; s <= 5'000'000; s += 5) coloured.push_back(s);
        print("color_1m_ms", median_ms([&] { state.apply(ClearColors{}); },
                                       [&] {
                                           state.apply(Color{coloured, 10, 20, 30});
                                       }));
        print("clear_colors_5m_ms", median_ms(
                                        [&] {
                                            state.apply(Color{coloured, 10, 20, 30});
                                        },
                                        [&] { state.apply(ClearColors{}); }));
    }

    // The scene effects over every slot: a million colours, 100,000 deleted, 500,000 outside the
    // shared isolation, 10,000 opacity bytes; then again with nothing (all dropped).
    {
        quovix::panel_state::SlotEffects effects;
        for (Slot s = 1; s <= 5'000'000; ++s) {
            if (s % 5 == 0) effects.colors.emplace_back(s, 0x102030u);
            if (s % 50 == 0) effects.deleted.push_back(s);
            if (s % 10 == 0) effects.filtered_out.push_back(s);
            if (s % 500 == 0) effects.alphas.emplace_back(s, 100);
        }
        const quovix::panel_state::SlotEffects none;
        print("scene_effects_5m_ms", median_ms([&] { state.apply_scene_effects(slots, none); },
                                               [&] { state.apply_scene_effects(slots, effects); }));
        print("scene_effects_5m_none_ms",
              median_ms([&] { state.apply_scene_effects(slots, effects); },
                        [&] { state.apply_scene_effects(slots, none); }));
        const std::span<const Slot> batch(slots.data() + 2'000'000, BATCH);
        print("scene_effects_batch_10k_ms",
              median_ms([] {}, [&] { state.apply_scene_effects(batch, effects); }, 21));
    }

    // A model's release: its million slots freed from the index and the state.
    {
        EntityIndex copy;
        print("release_model_1m_of_5m_ms", median_ms([&] { copy = index; },
                                                     [&] {
                                                         const std::vector<Slot> freed =
                                                             copy.release_model(3);
                                                         state.release(freed);
                                                     }));
    }
    return 0;
}
