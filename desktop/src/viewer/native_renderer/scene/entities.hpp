// The renderer's entities: each drawn element gets a dense u32 slot, which is written into its
// vertices and indexes the "native entity state" buffer. Slot 0 stands for no entity at all
// (grids, overlays, ownerless lines): it is never assigned or released and never hidden.
//
// EntityIndex is the one process-wide map between (model id, express id) and slot, behind one
// read-write lock: load workers hand out slots as meshes arrive, the renderer thread looks slots
// up for commands and picks and frees them when models are removed. EntityState is the renderer
// thread's table of one state word per slot (the bits of camera_uniform.hpp) plus an opacity
// byte; entity commands, the selection and the hub's scene effects all end there, and the upload
// reads its words, opacity bytes and the range of slots changed since the last upload.
#pragma once

#include "viewer/native_renderer/scene/scene_commands.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace quovix::panel_state {
struct SlotEffects;
}

namespace quovix::native_renderer {
struct EntityCommand; // the command as the render protocol carries it
}

namespace quovix::native_renderer::entities {

using Slot = std::uint32_t;

// Type names are u16 indices: at most this many exist, the empty one (index 0) included.
inline constexpr std::size_t MAX_TYPE_NAMES = 65536;

// (model id, express id) -> slot: open addressing with linear probing in one flat table, so
// assigning a slot allocates nothing per entity. The express ids of one model mostly arrive in
// rising runs, so sixteen consecutive ids keep sixteen consecutive entries and only the blocks
// are scattered: a model's load walks the table a block at a time instead of missing the cache
// on every entity. Erasing shifts the entries after it back, so models loaded and removed over
// and over leave no tombstones behind.
class PairSlots {
public:
    std::optional<Slot> find(std::uint32_t model, std::uint32_t express) const;
    // The pair's slot, or `slot` (never 0) entered for it when it had none; true when entered.
    std::pair<Slot, bool> insert(std::uint32_t model, std::uint32_t express, Slot slot);
    void erase(std::uint32_t model, std::uint32_t express);
    std::size_t size() const { return size_; }

private:
    struct Entry {
        std::uint64_t key = 0;
        Slot slot = 0; // 0: an empty entry
    };
    std::size_t home(std::uint64_t key) const;
    void grow();

    std::vector<Entry> table_;
    std::size_t size_ = 0;
};

class EntityIndex {
public:
    EntityIndex();

    // The entity's slot, assigned when new (a released slot first, the highest of the last
    // release on top). Express id 0 yields slot 0 and changes nothing.
    Slot assign_in(std::uint32_t model, std::uint32_t express);
    std::optional<Slot> slot_in(std::uint32_t model, std::uint32_t express) const;
    // (0, 0) for a slot beyond the table or a released one; the model goes through the aliases.
    ElementPair entity(Slot slot) const;
    // Assigns the slot (as assign_in) and records its IFC type; an empty name, express id 0 or a
    // name beyond the last u16 index records nothing.
    void set_type(std::uint32_t model, std::uint32_t express, std::string_view name);
    // Given a model: the slot of (model, express), if any. No model: that express id's slot in
    // each model that has one, by ascending model.
    std::vector<Slot> slots_for(std::uint32_t express, std::optional<std::uint32_t> model) const;
    // Frees the model's slots and returns them ascending.
    std::vector<Slot> release_model(std::uint32_t model);
    // Frees the slots of every model from 1 to `limit` inclusive (never model 0), ascending.
    std::vector<Slot> release_models_up_to(std::uint32_t limit);

    // The recorded IFC type of a slot; empty when none is recorded or the slot is unknown.
    std::string_view type_name(Slot slot) const;

    // (model, express) by slot; index 0 and released slots hold (0, 0).
    std::span<const ElementPair> entities() const { return entities_; }
    std::span<const std::uint16_t> types() const { return types_; }
    std::span<const std::string> type_names() const { return type_names_; }
    // Rises with every slot whose recorded type changes: types may arrive after the geometry
    // (a cache replay records them last), and what depends on them compares this.
    std::uint64_t type_changes() const { return type_changes_; }
    std::span<const Slot> free_slots() const { return free_slots_; }
    // The distinct models that have been given slots, ascending.
    std::span<const std::uint32_t> models() const { return models_; }
    // Model id -> the model id reported for its slots (a demesh overlay reports its source).
    // Written by the demesh reconciliation under the write lock; nothing here writes it.
    std::unordered_map<std::uint32_t, std::uint32_t>& model_aliases() { return model_aliases_; }
    const std::unordered_map<std::uint32_t, std::uint32_t>& model_aliases() const {
        return model_aliases_;
    }

private:
    template <class Released>
    std::vector<Slot> release_where(Released released);

    std::vector<ElementPair> entities_;
    std::vector<std::uint16_t> types_;
    std::uint64_t type_changes_ = 0;
    std::vector<std::string> type_names_;
    std::vector<Slot> free_slots_;
    std::vector<std::uint32_t> models_;
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept {
            return std::hash<std::string_view>{}(s);
        }
    };
    std::unordered_map<std::string, std::uint16_t, NameHash, std::equal_to<>> type_lookup_;
    PairSlots slot_lookup_;
    std::unordered_map<std::uint32_t, std::uint32_t> model_aliases_;
};

// The index under its lock, held for as long as the handle lives.
template <class Index, class Lock>
class Locked {
public:
    Locked(Index& index, Lock lock) : lock_(std::move(lock)), index_(&index) {}
    Index& operator*() const { return *index_; }
    Index* operator->() const { return index_; }

private:
    Lock lock_;
    Index* index_;
};

class SharedEntityIndex {
public:
    using Read = Locked<const EntityIndex, std::shared_lock<std::shared_mutex>>;
    using Write = Locked<EntityIndex, std::unique_lock<std::shared_mutex>>;
    Read read() const { return {index_, std::shared_lock(mutex_)}; }
    Write write() { return {index_, std::unique_lock(mutex_)}; }

private:
    mutable std::shared_mutex mutex_;
    EntityIndex index_;
};

// A new handle to the one index of the process; the first call creates it empty.
std::shared_ptr<SharedEntityIndex> shared_entity_index();

// ---- entity commands ---------------------------------------------------------------------------
// Over express ids as sent, over slots once resolved (entity_command_to_slots).
struct Hide {
    std::vector<std::uint32_t> ids;
    bool operator==(const Hide&) const = default;
};
// Also brings the slots into an active isolation.
struct Show {
    std::vector<std::uint32_t> ids;
    bool operator==(const Show&) const = default;
};
// Exactly these; an empty list shows everything and ends the isolation.
struct Isolate {
    std::vector<std::uint32_t> ids;
    bool operator==(const Isolate&) const = default;
};
// The resolved Isolate: the slots found and the express ids still waiting for a slot, in
// `model` or (without one) in every model.
struct IsolateResolved {
    std::vector<Slot> slots;
    std::vector<std::uint32_t> pending;
    std::optional<std::uint32_t> model;
    bool operator==(const IsolateResolved&) const = default;
};
struct ShowAll {
    bool operator==(const ShowAll&) const = default;
};
struct Color {
    std::vector<std::uint32_t> ids;
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    bool operator==(const Color&) const = default;
};
struct ClearColors {
    bool operator==(const ClearColors&) const = default;
};
struct XRay {
    std::vector<std::uint32_t> ids;
    bool on = false;
    bool operator==(const XRay&) const = default;
};
using EntityCommand =
    std::variant<Hide, Show, Isolate, IsolateResolved, ShowAll, Color, ClearColors, XRay>;

// The command of a render protocol's entity command (its model travels beside it); nothing for
// a colour without its rgb value, which the sender never lets through.
std::optional<EntityCommand> command_of(const native_renderer::EntityCommand& sent);

// The slot form of a command over express ids of `model` (or, without one, of every model).
// Call under the index's read lock.
EntityCommand entity_command_to_slots(const EntityIndex& index, const EntityCommand& command,
                                      std::optional<std::uint32_t> model);

// ---- entity state ------------------------------------------------------------------------------
// A set of slots: a bitmap over the dense range the slots occupy, with a hash set for the odd
// slot far beyond it.
class SlotSet {
public:
    bool contains(Slot slot) const;
    bool insert(Slot slot); // true when it was not there
    bool erase(Slot slot);  // true when it was there
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::vector<Slot> sorted() const;

private:
    std::vector<std::uint64_t> bits_;
    std::unordered_set<Slot> far_;
    std::size_t count_ = 0;
};

struct Isolation {
    std::optional<std::uint32_t> model; // absent: the express ids apply in every model
    SlotSet isolated;
    std::unordered_set<std::uint32_t> pending; // express ids asked for that had no slot yet
};

// Slots [first, end).
struct SlotRange {
    Slot first = 0;
    std::uint64_t end = 0;
    bool operator==(const SlotRange&) const = default;
};

// Slot -> its (model, express), as EntityIndex::entity answers.
using EntityLookup = std::function<ElementPair(Slot)>;

// Renderer thread only; no lock.
class EntityState {
public:
    // Grows the words to cover the slots and, under an isolation, hides the newly covered slots
    // that it does not take in. True when any word changed (growing counts).
    bool register_in(std::span<const Slot> slots, const EntityLookup& lookup);
    // The selection bit set on exactly these slots (slot 0 included). True when any word changed.
    bool set_selected(std::span<const Slot> slots);
    // A command in slot form; listed slots that are 0 or beyond the words are skipped.
    void apply(const EntityCommand& command);
    // The hub's deletions, shared isolation, ghosting, colours and opacity for these slots; the
    // hidden, X-Ray and selection bits are kept. True when any word or opacity byte changed.
    bool apply_scene_effects(std::span<const Slot> slots, const panel_state::SlotEffects& effects);
    // Every word 0 (the length stays), no opacity bytes, no isolation, highest slot 0.
    void clear();
    // Words of freed slots back to 0, and out of the isolation.
    void release(std::span<const Slot> slots);

    // What the upload reads. Bit 24 (replaced) is the upload's to apply.
    std::span<const std::uint32_t> words() const { return words_; }
    const std::unordered_map<Slot, std::uint8_t>& alphas() const { return alphas_; }
    std::uint64_t highest_slot() const { return highest_slot_; }
    const std::optional<Isolation>& isolation() const { return isolation_; }
    // A slot's whole word put back as it was saved (a self-check's temporary change undone);
    // false for a slot outside the table.
    bool restore_word(Slot slot, std::uint32_t word) {
        return slot < words_.size() && (write(slot, word), true);
    }
    // The slots whose word or opacity byte changed since the last take.
    std::optional<SlotRange> changed_range() const;
    std::optional<SlotRange> take_changed_range();

private:
    void changed(std::uint64_t slot);
    void changed(std::uint64_t first, std::uint64_t end);
    bool write(Slot slot, std::uint32_t word);
    void resolve_isolation(IsolateResolved isolate);
    void show_all();

    std::vector<std::uint32_t> words_;
    std::optional<Isolation> isolation_;
    std::unordered_map<Slot, std::uint8_t> alphas_;
    std::uint64_t highest_slot_ = 0;
    std::uint64_t changed_first_ = UINT64_MAX;
    std::uint64_t changed_end_ = 0;
};

} // namespace quovix::native_renderer::entities
