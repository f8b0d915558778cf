// The hub's side of its bridge to the native renderer.
//
// Forwarding: each change a hub writer forwards goes to the change listeners (change_listeners.hpp);
// the renderer's adapter (viewer/hub_adapter/) is one, and turns the keys the renderer follows
// into calls of native_renderer::api. The hub itself calls nothing of the renderer.
//
// Slot queries: the renderer keeps its per-element state by entity slot and asks, when it
// (re)builds that state, which of its slots are hidden, x-rayed, selected or touched by the scene
// effects. It hands its slots with a resolver from slot to element pair.
//
// Both rest on one translation: a global element id is a registry record's offset plus the
// element's express id (its local id); the record's renderer model number is modelIndex + 1.
#pragma once

#include "state/panel_state/element_pair.hpp"
#include "state/panel_state/hub.hpp"

#include <array>
#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace quovix::shell {
class App;
}

namespace quovix::panel_state {

class SharedState;

using Slot = std::uint32_t;

// Finds the record whose elements (offset ... offset + maxExpressId) hold a global id. Built once
// for many lookups: runs of ids in one model cost one comparison each, others a binary search
// over the offsets (a linear scan when the list is not in offset order).
class ModelLocator {
public:
    explicit ModelLocator(std::span<const ModelRecord> models);
    // The first record in registry order that holds `id`; null when none does.
    const ModelRecord* find(ElementId id) const;
    // The record with this renderer model number; null when none has it.
    const ModelRecord* by_number(std::uint32_t number) const;

private:
    std::span<const ModelRecord> models_;
    bool ascending_ = true;
    mutable std::size_t last_ = 0;
};

// (renderer model number, local ids) groups: in the order of their first id, local ids in input
// order, duplicates kept; ids that no record holds are skipped.
using RendererGroups = std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>>;
RendererGroups group_by_renderer_model(std::span<const ModelRecord> models,
                                       std::span<const ElementId> ids);
// The element pair of one global id; nothing when no record holds it.
std::optional<ElementPair> renderer_element(std::span<const ModelRecord> models, ElementId id);
// The member `name` of a JSON object; null when `object` is not an object or has no such member.
const Json* json_member(const Json& object, const char* name);

// The element pairs of a "selection" value: its "multi" when that is a non-empty array, else
// "selectedId" followed by "groupIds".
std::vector<ElementPair> selected_elements(std::span<const ModelRecord> models,
                                           const Json& selection);

// A resolver the renderer passes with its slots: slot -> element pair. It refers to the
// callable it was made from, which must outlive the query (a lambda in the call's arguments
// does).
class SlotResolver {
public:
    template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, SlotResolver> && !std::is_function_v<F> &&
             std::is_invocable_r_v<ElementPair, const F&, Slot>)
        SlotResolver(const F& resolve) // NOLINT: made implicitly from any such callable
        : call_([](Target t, Slot s) -> ElementPair {
              return (*static_cast<const F*>(t.object))(s);
          }) {
        target_.object = &resolve;
    }
    SlotResolver(ElementPair (*resolve)(Slot)) // NOLINT: and from a plain function
        : call_([](Target t, Slot s) { return t.function(s); }) {
        target_.function = resolve;
    }
    ElementPair operator()(Slot slot) const { return call_(target_, slot); }

private:
    union Target {
        const void* object;
        ElementPair (*function)(Slot);
    };
    Target target_{};
    ElementPair (*call_)(Target, Slot);
};

// The value of "clash.clip", in world units.
struct ClashClip {
    std::array<float, 3> min{};
    std::array<float, 3> max{};
    float margin = 0.0f;
    bool operator==(const ClashClip&) const = default;
};
// The clip box when `value` decodes as one ("min" and "max" arrays of three numbers, "margin" a
// number) whose coordinates are finite and whose margin is finite and not negative.
std::optional<ClashClip> clash_clip_from(const Json& value);

// The scene effects for a list of slots; every list follows the order of the slots given.
struct SlotEffects {
    std::vector<Slot> filtered_out{}; // element not among the filter groups' ids
    std::vector<Slot> deleted{};      // element deleted by edits
    std::vector<std::pair<Slot, std::uint32_t>> colors{}; // red + green * 256 + blue * 65536
    std::vector<std::pair<Slot, std::uint8_t>> alphas{};
    std::vector<Slot> ghosted{};
    std::optional<ClashClip> clip{};
    bool operator==(const SlotEffects&) const = default;
};

// The slot queries. Each takes the hub lock only to take hold of what it reads (stored values
// are shared and never change), then computes without it, so a refresh over millions of slots
// holds up no writer; the resolver is therefore never called with the hub lock held. They must
// not be called with the lock already held. Without a registered hub they find nothing.
std::vector<Slot> hidden_slots(SharedState& state, std::span<const Slot> slots,
                               SlotResolver resolve);
std::vector<Slot> transparent_slots(SharedState& state, std::span<const Slot> slots,
                                    SlotResolver resolve);
std::optional<Slot> selected_slot(SharedState& state, std::span<const Slot> slots,
                                  SlotResolver resolve);
std::vector<Slot> selected_slots(SharedState& state, std::span<const Slot> slots,
                                 SlotResolver resolve);
SlotEffects scene_effects(SharedState& state, std::span<const Slot> slots, SlotResolver resolve);

std::vector<Slot> hidden_slots(shell::App& app, std::span<const Slot> slots, SlotResolver resolve);
std::vector<Slot> transparent_slots(shell::App& app, std::span<const Slot> slots,
                                    SlotResolver resolve);
std::optional<Slot> selected_slot(shell::App& app, std::span<const Slot> slots,
                                  SlotResolver resolve);
std::vector<Slot> selected_slots(shell::App& app, std::span<const Slot> slots,
                                 SlotResolver resolve);
SlotEffects scene_effects(shell::App& app, std::span<const Slot> slots, SlotResolver resolve);

// What the renderer reads when it starts: dark unless "theme" is exactly "light"; orthographic
// only when "camera.projection" is exactly "orthographic".
bool theme_is_dark(shell::App& app);
bool orthographic_projection(shell::App& app);

} // namespace quovix::panel_state
