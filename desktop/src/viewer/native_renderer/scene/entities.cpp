/*
 * Turns pairs of model and express id into slots and keeps a 32-bit state word for each slot. A
 * pair gets its slot from EntityIndex, which finds it again through the PairSlots hash table and
 * takes it back when its model is released. Commands arrive over express ids, pass through
 * command_of and entity_command_to_slots, and reach EntityState::apply in slot form. register_in
 * has to cover a slot before a command can change its word, because apply skips slots beyond the
 * table. Commands, selection and scene effects share the same words but own different bits, so
 * each writer masks in what it must keep. Every changed word widens one range, which
 * take_changed_range hands out and resets.
 */
#include "viewer/native_renderer/scene/entities.hpp"

#include "viewer/native_renderer/render_commands.hpp"
#include "state/panel_state/forwarding.hpp"

#include <algorithm>
#include <bit>
#include <type_traits>
#include <utility>

namespace quovix::native_renderer::entities {
namespace {

// Two sources can remove or fade an entity, and each has its own bit so that one does not undo the
// other. HIDDEN and XRAY come from entity commands, while ISOLATED_OUT, CONTEXT_XRAY and DELETED
// come from scene effects. The low 24 bits hold a colour that counts only with COLOR set.
constexpr std::uint32_t HIDDEN = 0x80000000u;
constexpr std::uint32_t COLOR = 0x40000000u;
constexpr std::uint32_t ISOLATED_OUT = 0x20000000u;
constexpr std::uint32_t XRAY = 0x10000000u;
constexpr std::uint32_t SELECTED = 0x08000000u;
constexpr std::uint32_t CONTEXT_XRAY = 0x04000000u;
constexpr std::uint32_t DELETED = 0x02000000u;
// A colour override leaves bits 24-29 and 31; a scene-effects pass leaves 31, 28 and 27.
constexpr std::uint32_t KEPT_BY_COLOR = 0xBF000000u;
// Bits that apply_scene_effects carries over. Everything else in the word is replaced, including a
// colour set by a command, since both colour sources share COLOR and the low 24 bits.
constexpr std::uint32_t KEPT_BY_SCENE = HIDDEN | XRAY | SELECTED;
constexpr std::uint32_t RGB = 0x00FFFFFFu;

// Red goes in the lowest byte: rgb(255, 128, 0) is 0x000080FF.
constexpr std::uint32_t rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return std::uint32_t{r} | std::uint32_t{g} << 8 | std::uint32_t{b} << 16;
}

// The model fills the upper 32 bits, so equal express ids in different models never give equal
// keys, and the low four bits of the key are those of the express id.
constexpr std::uint64_t key(std::uint32_t model, std::uint32_t express) {
    return std::uint64_t{model} << 32 | express;
}

// A bitmap only grows this far past its end; slots beyond go to the hash set.
constexpr std::size_t DENSE_SLACK = 1u << 20;

} // namespace

// ---- PairSlots ---------------------------------------------------------------------------------

std::size_t PairSlots::home(std::uint64_t k) const {
    // A multiply-xorshift finaliser over the model and the id's block of sixteen.
    std::uint64_t block = k >> 4;
    block ^= block >> 33;
    block *= 0xff51afd7ed558ccdull;
    block ^= block >> 33;
    block *= 0xc4ceb9fe1a85ec53ull;
    block ^= block >> 33;
    // The low four bits of the id bypass the hash, so ids 0x120 to 0x12F of one model land on
    // sixteen neighbouring entries starting at a multiple of 16. The mask replaces a modulo and
    // works only because table sizes are powers of two, from 64 upwards.
    return static_cast<std::size_t>(block << 4 | (k & 15)) & (table_.size() - 1);
}

// Probes from the home entry until it meets the key or an empty entry. The loop has no other exit
// and relies on insert keeping part of the table empty and on erase leaving no gap inside a run.
std::optional<Slot> PairSlots::find(std::uint32_t model, std::uint32_t express) const {
    if (table_.empty()) return std::nullopt;
    const std::uint64_t k = key(model, express);
    const std::size_t mask = table_.size() - 1;
    for (std::size_t i = home(k);; i = (i + 1) & mask) {
        const Entry& e = table_[i];
        if (e.slot == 0) return std::nullopt;
        if (e.key == k) return e.slot;
    }
}

// Doubles the table, or creates it with 64 entries. The new table must be in place before home is
// called, because home masks with the current size, and so every entry has to be placed anew.
// size_ stays the same.
void PairSlots::grow() {
    std::vector<Entry> old = std::move(table_);
    table_.assign(old.empty() ? 64 : old.size() * 2, Entry{});
    const std::size_t mask = table_.size() - 1;
    for (const Entry& e : old) {
        if (e.slot == 0) continue;
        std::size_t i = home(e.key);
        while (table_[i].slot != 0) i = (i + 1) & mask;
        table_[i] = e;
    }
}

std::pair<Slot, bool> PairSlots::insert(std::uint32_t model, std::uint32_t express, Slot slot) {
    // Keeps the table at most 70% full. With 64 entries the 44th pair still fits (440 <= 448), and
    // the 45th (450 > 448) doubles the table first. An empty table also grows here, so the mask
    // below is never taken from size 0.
    if ((size_ + 1) * 10 > table_.size() * 7) grow();
    const std::uint64_t k = key(model, express);
    const std::size_t mask = table_.size() - 1;
    std::size_t i = home(k);
    for (; table_[i].slot != 0; i = (i + 1) & mask)
        if (table_[i].key == k) return {table_[i].slot, false};
    table_[i] = {k, slot};
    ++size_;
    return {slot, true};
}

// Removes the pair without a marker by closing the gap in its run; a pair that is not in the table
// changes nothing. Simply emptying the entry would make find stop early for later entries that had
// probed past it.
void PairSlots::erase(std::uint32_t model, std::uint32_t express) {
    if (table_.empty()) return;
    const std::uint64_t k = key(model, express);
    const std::size_t mask = table_.size() - 1;
    std::size_t hole = home(k);
    for (;; hole = (hole + 1) & mask) {
        if (table_[hole].slot == 0) return;
        if (table_[hole].key == k) break;
    }
    // Move back every later entry of the run whose home is not between the hole and itself.
    for (std::size_t j = (hole + 1) & mask; table_[j].slot != 0; j = (j + 1) & mask) {
        const std::size_t h = home(table_[j].key);
        // The second form handles a run that wraps past the end of the table. With the hole at 62
        // and j at 1, an entry with home 63 stays, because probing from 63 still reaches it, while
        // one with home 62 must move into the hole.
        const bool stays = hole < j ? (h > hole && h <= j) : (h > hole || h <= j);
        if (stays) continue;
        table_[hole] = table_[j];
        hole = j;
    }
    table_[hole] = Entry{};
    --size_;
}

// ---- EntityIndex -------------------------------------------------------------------------------

EntityIndex::EntityIndex() : entities_{ElementPair{}}, types_{0}, type_names_{std::string()} {}

// Tries to enter the pair with the slot that would be next, and takes that slot only if the pair
// was new. A known pair therefore returns its old slot and leaves the free list and the tables
// alone. entities_ starts with one element, so the first slot given out is 1.
Slot EntityIndex::assign_in(std::uint32_t model, std::uint32_t express) {
    if (express == 0) return 0;
    const bool reuse = !free_slots_.empty();
    const Slot next = reuse ? free_slots_.back() : static_cast<Slot>(entities_.size());
    const auto [slot, entered] = slot_lookup_.insert(model, express, next);
    if (!entered) return slot;
    if (reuse) {
        free_slots_.pop_back();
        entities_[slot] = {model, express};
    } else {
        entities_.push_back({model, express});
    }
    if (types_.size() < entities_.size()) types_.resize(entities_.size(), 0);
    // A reused slot still carries the type index of its former entity, which has to be cleared
    // here.
    types_[slot] = 0;
    if (auto at = std::ranges::lower_bound(models_, model); at == models_.end() || *at != model)
        models_.insert(at, model);
    return slot;
}

std::optional<Slot> EntityIndex::slot_in(std::uint32_t model, std::uint32_t express) const {
    return slot_lookup_.find(model, express);
}

// The alias is applied only to the returned copy and followed one step. entities_ keeps the real
// model id, which release_where needs to match and erase the pair.
ElementPair EntityIndex::entity(Slot slot) const {
    if (slot >= entities_.size()) return {};
    ElementPair pair = entities_[slot];
    if (auto alias = model_aliases_.find(pair.model); alias != model_aliases_.end())
        pair.model = alias->second;
    return pair;
}

void EntityIndex::set_type(std::uint32_t model, std::uint32_t express, std::string_view name) {
    const Slot slot = assign_in(model, express);
    // Checked after assign_in, so an empty name still gives the entity its slot.
    if (name.empty() || slot == 0) return;
    std::uint16_t index = 0;
    if (auto found = type_lookup_.find(name); found != type_lookup_.end()) {
        index = found->second;
    } else {
        // The last index handed out is 65535, the largest a u16 holds. Names already in the table
        // can still be recorded once it is full.
        if (type_names_.size() >= MAX_TYPE_NAMES) return;
        index = static_cast<std::uint16_t>(type_names_.size());
        type_names_.emplace_back(name);
        type_lookup_.emplace(std::string(name), index);
    }
    if (types_[slot] != index) ++type_changes_;
    types_[slot] = index;
}

std::vector<Slot> EntityIndex::slots_for(std::uint32_t express,
                                         std::optional<std::uint32_t> model) const {
    std::vector<Slot> out;
    if (model) {
        if (auto slot = slot_in(*model, express)) out.push_back(*slot);
        return out;
    }
    for (std::uint32_t m : models_)
        if (auto slot = slot_in(m, express)) out.push_back(*slot);
    return out;
}

template <class Released>
std::vector<Slot> EntityIndex::release_where(Released released) {
    // Slots are not renumbered: the entry becomes (0, 0) and its number goes on the free list. If
    // 3, 5 and 9 are released, the next new pairs get 9, then 5, then 3.
    std::vector<Slot> slots;
    for (std::size_t s = 1; s < entities_.size(); ++s) {
        const ElementPair e = entities_[s];
        // A zero express id marks slots that are already free. Without this test a release that
        // matches model 0 would put them on the free list a second time.
        if (e.local == 0 || !released(e.model)) continue;
        slot_lookup_.erase(e.model, e.local);
        entities_[s] = {};
        slots.push_back(static_cast<Slot>(s));
    }
    // Pushed ascending, so the highest released slot is the next one taken.
    free_slots_.insert(free_slots_.end(), slots.begin(), slots.end());
    std::erase_if(models_, released);
    return slots;
}

std::vector<Slot> EntityIndex::release_model(std::uint32_t model) {
    return release_where([model](std::uint32_t m) { return m == model; });
}

std::vector<Slot> EntityIndex::release_models_up_to(std::uint32_t limit) {
    // Unsigned: model 0 wraps to the top and is never released.
    return release_where([limit](std::uint32_t m) { return m - 1 < limit; });
}

std::string_view EntityIndex::type_name(Slot slot) const {
    // The type index of a released slot stays in types_ until the slot is reused, so the express
    // id decides whether the name still applies.
    if (slot >= types_.size() || slot >= entities_.size() || entities_[slot].local == 0) return {};
    return type_names_[types_[slot]];
}

std::shared_ptr<SharedEntityIndex> shared_entity_index() {
    // The language guarantees that a function-local static is initialised once, even when several
    // threads make the first call together.
    static const std::shared_ptr<SharedEntityIndex> index = std::make_shared<SharedEntityIndex>();
    return index;
}

// ---- commands ----------------------------------------------------------------------------------

std::optional<EntityCommand> command_of(const native_renderer::EntityCommand& sent) {
    using native_renderer::EntityAction;
    switch (sent.action) {
    case EntityAction::hide:
        return Hide{sent.ids};
    case EntityAction::show:
        return Show{sent.ids};
    case EntityAction::isolate:
        return Isolate{sent.ids};
    case EntityAction::color:
        // Without a colour value there is nothing to apply, so the whole command is dropped.
        if (!sent.rgb) return std::nullopt;
        return Color{sent.ids, (*sent.rgb)[0], (*sent.rgb)[1], (*sent.rgb)[2]};
    case EntityAction::show_all:
        return ShowAll{};
    case EntityAction::clear_colors:
        return ClearColors{};
    case EntityAction::xray_on:
        return XRay{sent.ids, true};
    case EntityAction::xray_off:
        return XRay{sent.ids, false};
    }
    return std::nullopt;
}

EntityCommand entity_command_to_slots(const EntityIndex& index, const EntityCommand& command,
                                      std::optional<std::uint32_t> model) {
    // Ids without a slot are left out, so the result may be shorter than the input. Without a
    // model, one id can also yield several slots, one for each model that has it.
    auto slots_of = [&](const std::vector<std::uint32_t>& ids) {
        std::vector<Slot> slots;
        slots.reserve(ids.size());
        for (std::uint32_t id : ids) {
            if (model) {
                if (auto slot = index.slot_in(*model, id)) slots.push_back(*slot);
            } else {
                for (std::uint32_t m : index.models())
                    if (auto slot = index.slot_in(m, id)) slots.push_back(*slot);
            }
        }
        return slots;
    };
    return std::visit(
        [&]<class C>(const C& c) -> EntityCommand {
            if constexpr (std::is_same_v<C, Hide> || std::is_same_v<C, Show> ||
                          std::is_same_v<C, Color> || std::is_same_v<C, XRay>) {
                C resolved = c;
                resolved.ids = slots_of(c.ids);
                return resolved;
            } else if constexpr (std::is_same_v<C, Isolate>) {
                // An empty request stays an Isolate, which apply treats as show all. As an
                // IsolateResolved with no slots it would hide everything, which is the right
                // result only when ids were asked for and none has a slot yet.
                if (c.ids.empty()) return Isolate{};
                // For model 7 and ids 10 and 11, where only 10 has a slot, this holds the slot of
                // 10 and leaves 11 pending for register_in to pick up.
                IsolateResolved resolved{slots_of(c.ids), {}, model};
                if (model) {
                    for (std::uint32_t id : c.ids)
                        if (!index.slot_in(*model, id)) resolved.pending.push_back(id);
                } else {
                    // Across models every id keeps waiting: a model loaded later shows its
                    // entities of these ids whether or not an earlier model had them.
                    resolved.pending = c.ids;
                }
                return resolved;
            } else {
                return c;
            }
        },
        command);
}

// ---- SlotSet -----------------------------------------------------------------------------------

bool SlotSet::contains(Slot slot) const {
    // A slot is held either in the bitmap or in far_, never in both. Any slot whose word lies
    // inside the bitmap is looked up there alone, so insert must move far slots over whenever the
    // bitmap grows.
    const std::size_t word = slot / 64;
    if (word < bits_.size()) return (bits_[word] >> (slot % 64) & 1u) != 0;
    return !far_.empty() && far_.contains(slot);
}

bool SlotSet::insert(Slot slot) {
    const std::size_t word = slot / 64;
    if (word >= bits_.size()) {
        // The bitmap may grow to twice its length or to 16384 words, whichever is more. From
        // empty, slot 1048575 (word 16383) still goes into the bitmap and slot 1048576 goes to
        // far_.
        const std::size_t limit = std::max(bits_.size() * 2, DENSE_SLACK / 64);
        if (word >= limit) {
            const bool added = far_.insert(slot).second;
            count_ += added;
            return added;
        }
        // Grows by half where the limit allows, so that rising slots do not resize the bitmap on
        // every new word.
        bits_.resize(std::max(word + 1, std::min(limit, bits_.size() + bits_.size() / 2)), 0);
        // Slots that were far are now inside the bitmap.
        for (auto it = far_.begin(); it != far_.end();) {
            if (*it / 64 < bits_.size()) {
                bits_[*it / 64] |= std::uint64_t{1} << (*it % 64);
                it = far_.erase(it);
            } else {
                ++it;
            }
        }
    }
    const std::uint64_t bit = std::uint64_t{1} << (slot % 64);
    // Also right for a slot that was in far_ before the growth above: it has just been moved into
    // the bitmap and was counted when first inserted.
    if (bits_[word] & bit) return false;
    bits_[word] |= bit;
    ++count_;
    return true;
}

bool SlotSet::erase(Slot slot) {
    const std::size_t word = slot / 64;
    if (word >= bits_.size()) {
        const bool removed = far_.erase(slot) != 0;
        count_ -= removed;
        return removed;
    }
    const std::uint64_t bit = std::uint64_t{1} << (slot % 64);
    if (!(bits_[word] & bit)) return false;
    bits_[word] &= ~bit;
    --count_;
    return true;
}

std::vector<Slot> SlotSet::sorted() const {
    std::vector<Slot> out;
    out.reserve(count_);
    for (std::size_t w = 0; w < bits_.size(); ++w)
        for (std::uint64_t b = bits_[w]; b != 0; b &= b - 1)
            out.push_back(static_cast<Slot>(w * 64 + std::countr_zero(b)));
    // Slots in far_ all lie beyond the bitmap, so the bitmap part is already in order and only the
    // tail needs sorting.
    const std::size_t dense = out.size();
    out.insert(out.end(), far_.begin(), far_.end());
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(dense), out.end());
    return out;
}

// ---- EntityState -------------------------------------------------------------------------------

namespace {

// The listed slots below `limit` as a bitmap, for one pass over the words.
std::vector<std::uint64_t> bitmap_of(std::span<const Slot> slots, std::size_t limit) {
    std::vector<std::uint64_t> bits((limit + 63) / 64, 0);
    for (Slot s : slots)
        if (s < limit) bits[s / 64] |= std::uint64_t{1} << (s % 64);
    return bits;
}

// The slot must be below the limit the bitmap was built with; there is no bounds check.
bool in_bitmap(const std::vector<std::uint64_t>& bits, std::size_t s) {
    return (bits[s / 64] >> (s % 64) & 1u) != 0;
}

} // namespace

// Keeps one enclosing range, not a list: changes at slots 5 and 900 give [5, 901). The 64-bit
// parameter keeps slot + 1 from wrapping at the largest slot.
void EntityState::changed(std::uint64_t slot) {
    changed_first_ = std::min(changed_first_, slot);
    changed_end_ = std::max(changed_end_, slot + 1);
}

void EntityState::changed(std::uint64_t first, std::uint64_t end) {
    if (first >= end) return;
    changed_first_ = std::min(changed_first_, first);
    changed_end_ = std::max(changed_end_, end);
}

// Leaves the range alone when the word stays the same, so repeating a command causes no new upload
// range. The slot must be inside the table.
bool EntityState::write(Slot slot, std::uint32_t word) {
    if (words_[slot] == word) return false;
    words_[slot] = word;
    changed(slot);
    return true;
}

std::optional<SlotRange> EntityState::changed_range() const {
    if (changed_first_ >= changed_end_) return std::nullopt;
    return SlotRange{static_cast<Slot>(changed_first_), changed_end_};
}

std::optional<SlotRange> EntityState::take_changed_range() {
    auto range = changed_range();
    // The largest value as start and 0 as end stand for an empty range, so the next change sets
    // both through min and max.
    changed_first_ = UINT64_MAX;
    changed_end_ = 0;
    return range;
}

bool EntityState::register_in(std::span<const Slot> slots, const EntityLookup& lookup) {
    if (slots.empty()) return false;
    const std::uint64_t previous = highest_slot_;
    highest_slot_ = std::max<std::uint64_t>(highest_slot_, *std::ranges::max_element(slots));
    bool any = false;
    if (words_.size() < highest_slot_ + 1) {
        const std::size_t length = words_.size();
        // Grows by at least half and to no fewer than 64 words: with 64 words, slot 64 gives
        // max(65, 96, 64) = 96. The spare words count as changed too, since the range is what
        // tells the upload about them.
        const std::size_t grown = std::max(
            {static_cast<std::size_t>(highest_slot_ + 1), length + length / 2, std::size_t{64}});
        words_.resize(grown, 0);
        changed(length, grown);
        any = true;
    }
    if (!isolation_) return any;
    Isolation& iso = *isolation_;
    // Visits every slot above the old highest, not just the listed ones. These were left out when
    // the isolation was resolved, so each is now either taken in through a pending id or hidden.
    for (std::uint64_t s = previous + 1; s <= highest_slot_; ++s) {
        const Slot slot = static_cast<Slot>(s);
        if (!iso.pending.empty()) {
            const ElementPair e = lookup(slot);
            if ((!iso.model || *iso.model == e.model) && iso.pending.contains(e.local)) {
                iso.isolated.insert(slot);
                // In one model an express id has one slot; across models it waits for more.
                if (iso.model) iso.pending.erase(e.local);
            }
        }
        if (!iso.isolated.contains(slot)) any |= write(slot, words_[slot] | HIDDEN);
    }
    return any;
}

// Compares every word with a bitmap of the list, so slots missing from the list lose the bit in
// the same pass. An empty list clears the selection.
bool EntityState::set_selected(std::span<const Slot> slots) {
    const std::vector<std::uint64_t> selected = bitmap_of(slots, words_.size());
    bool any = false;
    for (std::size_t s = 0; s < words_.size(); ++s) {
        const std::uint32_t w = words_[s];
        const std::uint32_t next = in_bitmap(selected, s) ? w | SELECTED : w & ~SELECTED;
        if (next != w) {
            words_[s] = next;
            changed(s);
            any = true;
        }
    }
    return any;
}

// Clears HIDDEN wherever it is set, whether an isolation or a single hide command put it there.
// The scene's own ISOLATED_OUT and DELETED bits stay.
void EntityState::show_all() {
    for (std::size_t s = 0; s < words_.size(); ++s)
        if (words_[s] & HIDDEN) {
            words_[s] &= ~HIDDEN;
            changed(s);
        }
    isolation_.reset();
}

void EntityState::resolve_isolation(IsolateResolved isolate) {
    Isolation next;
    next.model = isolate.model;
    for (Slot s : isolate.slots) next.isolated.insert(s);
    next.pending.insert(isolate.pending.begin(), isolate.pending.end());
    // Spare words past the highest slot stay unhidden, as register_in settles them once they are
    // in use. Before any registration the table is empty and the end is 0. The loop starts at 1
    // because slot 0 is never hidden.
    const std::uint64_t end = std::min<std::uint64_t>(highest_slot_ + 1, words_.size());
    for (std::uint64_t s = 1; s < end; ++s) {
        const std::uint32_t w = words_[s];
        const std::uint32_t word =
            next.isolated.contains(static_cast<Slot>(s)) ? w & ~HIDDEN : w | HIDDEN;
        if (word != w) {
            words_[s] = word;
            changed(s);
        }
    }
    isolation_ = std::move(next);
}

void EntityState::apply(const EntityCommand& command) {
    auto each = [&](const std::vector<std::uint32_t>& slots, auto word_of) {
        // Skipping slot 0 keeps hide, colour and X-Ray commands away from the word that stands for
        // no entity.
        for (Slot s : slots)
            if (s != 0 && s < words_.size()) write(s, word_of(words_[s]));
    };
    std::visit(
        [&]<class C>(const C& c) {
            if constexpr (std::is_same_v<C, Hide>) {
                each(c.ids, [](std::uint32_t w) { return w | HIDDEN; });
            } else if constexpr (std::is_same_v<C, Show>) {
                each(c.ids, [](std::uint32_t w) { return w & ~HIDDEN; });
                // The listed slots are remembered even when they have no word yet; register_in
                // would otherwise hide them again as soon as it covers them.
                if (isolation_)
                    for (Slot s : c.ids) isolation_->isolated.insert(s);
            } else if constexpr (std::is_same_v<C, Isolate>) {
                // Isolating nothing would hide every slot only for the show-all after it.
                if (c.ids.empty())
                    show_all();
                else
                    resolve_isolation(IsolateResolved{c.ids, {}, std::nullopt});
            } else if constexpr (std::is_same_v<C, IsolateResolved>) {
                resolve_isolation(c);
            } else if constexpr (std::is_same_v<C, ShowAll>) {
                show_all();
            } else if constexpr (std::is_same_v<C, Color>) {
                const std::uint32_t colour = COLOR | rgb(c.red, c.green, c.blue);
                // The old colour is masked out first, since combining two colours with OR would
                // mix them. A hidden word 0x80000000 coloured (255, 128, 0) becomes 0xC00080FF and
                // stays hidden.
                each(c.ids, [colour](std::uint32_t w) { return (w & KEPT_BY_COLOR) | colour; });
            } else if constexpr (std::is_same_v<C, ClearColors>) {
                // Touches every word, so colours that came from scene effects are cleared as well.
                for (std::size_t s = 0; s < words_.size(); ++s)
                    write(static_cast<Slot>(s), words_[s] & KEPT_BY_COLOR);
            } else if constexpr (std::is_same_v<C, XRay>) {
                if (c.on)
                    each(c.ids, [](std::uint32_t w) { return w | XRAY; });
                else
                    each(c.ids, [](std::uint32_t w) { return w & ~XRAY; });
            }
        },
        command);
}

namespace {

// The scene's part of each listed slot's word (every bit but 31, 28 and 27) and its opacity
// byte. Dense over the listed slots' range when they are about that dense (a model's slots
// are), hashed otherwise; entries for slots outside that range are never asked for.
class SceneTable {
public:
    // The list must not be empty, because minmax needs at least one element; apply_scene_effects
    // returns before that can happen.
    SceneTable(std::span<const Slot> slots, const panel_state::SlotEffects& effects) {
        const auto [lo, hi] = std::ranges::minmax(slots);
        lo_ = lo;
        const std::uint64_t span = std::uint64_t{hi} - lo + 1;
        // With 100 listed slots a range of up to 4496 slots uses flat arrays, and a wider one is
        // hashed. This bounds the memory when a few slots lie far apart.
        dense_ = span <= 4 * std::uint64_t{slots.size()} + 4096;
        const bool any_bits = !effects.deleted.empty() || !effects.filtered_out.empty() ||
                              !effects.ghosted.empty() || !effects.colors.empty();
        // The arrays are allocated only when there is something to store, so bits() has to test
        // for an empty array and opacity() relies on has_opacity_ before indexing.
        if (dense_ && any_bits) bits_.assign(span, 0);
        if (dense_ && !effects.alphas.empty()) dense_opacity_.assign(span, 0);
        auto inside = [&](Slot s) { return s >= lo && s <= hi; };
        auto add = [&](Slot s, std::uint32_t or_bits, std::uint32_t keep) {
            if (!inside(s)) return;
            std::uint32_t& b = dense_ ? bits_[s - lo_] : hashed_bits_[s];
            // The flag calls keep all earlier bits, so one slot can be deleted and ghosted at
            // once. The colour call first drops the previous colour, so 0x0000FF followed by
            // 0x00FF00 gives 0x00FF00 and not 0x00FFFF.
            b = (b & keep) | or_bits;
        };
        for (Slot s : effects.deleted) add(s, DELETED, ~0u);
        for (Slot s : effects.filtered_out) add(s, ISOLATED_OUT, ~0u);
        for (Slot s : effects.ghosted) add(s, CONTEXT_XRAY, ~0u);
        // A later entry for the same slot wins.
        for (auto [s, colour] : effects.colors) add(s, COLOR | (colour & RGB), ~(COLOR | RGB));
        for (auto [s, byte] : effects.alphas) {
            if (!inside(s)) continue;
            if (dense_)
                dense_opacity_[s - lo_] = static_cast<std::uint16_t>(0x100u | byte);
            else
                hashed_opacity_[s] = byte;
        }
        has_opacity_ = !effects.alphas.empty();
    }

    std::uint32_t bits(Slot s) const {
        if (dense_) return bits_.empty() ? 0 : bits_[s - lo_];
        auto found = hashed_bits_.find(s);
        return found == hashed_bits_.end() ? 0 : found->second;
    }
    std::optional<std::uint8_t> opacity(Slot s) const {
        if (!has_opacity_) return std::nullopt;
        if (dense_) {
            const std::uint16_t v = dense_opacity_[s - lo_];
            if (v == 0) return std::nullopt;
            return static_cast<std::uint8_t>(v & 0xFFu);
        }
        auto found = hashed_opacity_.find(s);
        if (found == hashed_opacity_.end()) return std::nullopt;
        return found->second;
    }

private:
    Slot lo_ = 0;
    bool dense_ = true;
    bool has_opacity_ = false;
    std::vector<std::uint32_t> bits_;
    // The extra bit tells a stored opacity of 0 (0x100) from no opacity at all.
    std::vector<std::uint16_t> dense_opacity_; // 0: none, else 0x100 | byte
    std::unordered_map<Slot, std::uint32_t> hashed_bits_;
    std::unordered_map<Slot, std::uint8_t> hashed_opacity_;
};

} // namespace

// Replaces the scene's part of each listed slot rather than adding to it: a listed slot that the
// effects do not mention loses its earlier scene bits, colour and opacity. Slots that are not
// listed keep theirs.
bool EntityState::apply_scene_effects(std::span<const Slot> slots,
                                      const panel_state::SlotEffects& effects) {
    if (slots.empty()) return false;
    const SceneTable table(slots, effects);
    bool any = false;
    for (Slot s : slots) {
        if (auto byte = table.opacity(s)) {
            // try_emplace leaves an existing byte as it is, so the comparison can tell a real
            // change from a repeat.
            auto [at, added] = alphas_.try_emplace(s, *byte);
            if (added || at->second != *byte) {
                at->second = *byte;
                changed(s);
                any = true;
            }
        } else if (!alphas_.empty() && alphas_.erase(s) != 0) {
            changed(s);
            any = true;
        }
        // Comes after the opacity step, so a slot without a word can still have its opacity byte
        // stored or removed.
        if (s == 0 || s >= words_.size()) continue;
        any |= write(s, (words_[s] & KEPT_BY_SCENE) | table.bits(s));
    }
    return any;
}

void EntityState::clear() {
    alphas_.clear();
    for (std::size_t s = 0; s < words_.size(); ++s) write(static_cast<Slot>(s), 0);
    // With the highest slot back at 0, the next register_in under an isolation walks the slots
    // from 1 again, although the table keeps its length.
    highest_slot_ = 0;
    isolation_.reset();
}

void EntityState::release(std::span<const Slot> slots) {
    for (Slot s : slots) {
        if (s < words_.size()) write(s, 0);
        // Slot numbers are reused, so a number left in the isolation would let an unrelated later
        // entity count as isolated.
        if (isolation_) isolation_->isolated.erase(s);
    }
}

} // namespace quovix::native_renderer::entities
