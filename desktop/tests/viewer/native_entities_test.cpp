// The entity index (slots for (model, express) pairs, types, release and reuse) and the entity
// state words that entity commands, the selection and the hub's scene effects write.
#include "viewer/native_renderer/scene/entities.hpp"

#include "viewer/native_renderer/frame/camera_uniform.hpp"
#include "viewer/native_renderer/render_commands.hpp"
#include "state/panel_state/forwarding.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace quovix::native_renderer::entities {
namespace {

using Words = std::vector<std::uint32_t>;

// Copies the words into a vector, so a whole table can be compared with an expected one and the
// copy does not follow later changes to the state.
Words words_of(const EntityState& state) {
    return {state.words().begin(), state.words().end()};
}

// An index with model 1: express 10, 11, 12 (slots 1-3) and model 2: express 10, 20 (slots 4, 5).
EntityIndex two_models() {
    EntityIndex index;
    // Slots are handed out in call order, so the order of these two loops fixes the slot numbers
    // that the tests below write as literals.
    for (std::uint32_t e : {10u, 11u, 12u}) index.assign_in(1, e);
    for (std::uint32_t e : {10u, 20u}) index.assign_in(2, e);
    return index;
}

// The lookup holds a reference to the index, so the index must outlive it. The tests build it
// inside the register_in call and keep the index in a local or behind a read guard for that long.
EntityLookup lookup_in(const EntityIndex& index) {
    return [&index](Slot s) { return index.entity(s); };
}

// Lists the slots in use in ascending order. A released slot reads {0, 0} and express 0 is never
// given a slot, so a zero `local` marks an entry to leave out.
std::vector<Slot> all_slots(const EntityIndex& index) {
    std::vector<Slot> slots;
    // Starts at 1 because slot 0 is reserved and stands for no entity.
    for (std::size_t s = 1; s < index.entities().size(); ++s)
        if (index.entities()[s].local != 0) slots.push_back(static_cast<Slot>(s));
    return slots;
}

// ---- EntityIndex -------------------------------------------------------------------------------

TEST(EntityIndex, StartsWithTheReservedSlotOnly) {
    // Position 0 is taken in each of the three tables from the start: slot 0 is no entity, its
    // type is 0, and type 0 has the empty name. The tests below rely on 0 meaning "none" at each
    // of these steps.
    const EntityIndex index;
    ASSERT_EQ(index.entities().size(), 1u);
    EXPECT_EQ(index.entities()[0], (ElementPair{0, 0}));
    ASSERT_EQ(index.types().size(), 1u);
    EXPECT_EQ(index.types()[0], 0);
    ASSERT_EQ(index.type_names().size(), 1u);
    EXPECT_EQ(index.type_names()[0], "");
    EXPECT_TRUE(index.free_slots().empty());
    EXPECT_TRUE(index.models().empty());
    EXPECT_TRUE(index.model_aliases().empty());
}

TEST(EntityIndex, ExpressZeroIsSlotZeroAndAssigningIsStable) {
    EntityIndex index;
    // Express 0 gets the reserved slot back without a table entry, and model 7 is not recorded as
    // a model either.
    EXPECT_EQ(index.assign_in(7, 0), 0u);
    EXPECT_EQ(index.entities().size(), 1u);
    EXPECT_TRUE(index.models().empty());
    // The two calls answer differently for express 0: assigning gives slot 0, while a lookup gives
    // no value.
    EXPECT_EQ(index.slot_in(7, 0), std::nullopt);

    // Slots follow the order of first sight, not the model number: (3, 42) takes 1 and keeps it
    // when assigned again, (1, 42) takes 2 and (3, 43) takes 3.
    EXPECT_EQ(index.assign_in(3, 42), 1u);
    EXPECT_EQ(index.assign_in(3, 42), 1u);
    EXPECT_EQ(index.assign_in(1, 42), 2u);
    EXPECT_EQ(index.assign_in(3, 43), 3u);
    // Three pairs plus the reserved slot make four entries. The type table runs parallel to the
    // entity table, so it has the same length.
    EXPECT_EQ(index.entities().size(), 4u);
    EXPECT_EQ(index.types().size(), 4u);
    EXPECT_EQ(index.slot_in(1, 42), 2u);
    EXPECT_EQ(index.slot_in(2, 42), std::nullopt);
    EXPECT_EQ(index.entity(3), (ElementPair{3, 43}));
    // The models come out in ascending order although model 3 was assigned first.
    EXPECT_EQ(std::vector(index.models().begin(), index.models().end()),
              (std::vector<std::uint32_t>{1, 3}));
}

TEST(EntityIndex, TheHighestReleasedSlotIsReusedFirst) {
    EntityIndex index = two_models();
    // Gives slot 3 a type, so that the checks after the release can tell whether the type went
    // with the entity.
    index.set_type(1, 12, "IfcWall");
    // The release hands back the freed slots in ascending order, the form in which
    // EntityState::release takes them below.
    EXPECT_EQ(index.release_model(1), (std::vector<Slot>{1, 2, 3}));
    EXPECT_EQ(index.entity(2), (ElementPair{0, 0}));
    EXPECT_EQ(index.slot_in(1, 11), std::nullopt);
    EXPECT_EQ(std::vector(index.models().begin(), index.models().end()),
              (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(index.type_name(3), "");

    // Free slots are taken from the end of the list: with 1, 2 and 3 free, the next three pairs
    // get 3, 2 and 1. Slots 4 and 5 still belong to model 2, so the fourth pair opens slot 6.
    EXPECT_EQ(index.assign_in(3, 1), 3u);
    EXPECT_EQ(index.types()[3], 0) << "a reused slot starts without a type";
    EXPECT_EQ(index.assign_in(3, 2), 2u);
    EXPECT_EQ(index.assign_in(3, 3), 1u);
    EXPECT_EQ(index.assign_in(3, 4), 6u) << "the table grows once the released slots are used";
    EXPECT_EQ(index.release_model(9), std::vector<Slot>{}) << "an unknown model frees nothing";
}

TEST(EntityIndex, ReleaseModelsUpToALimit) {
    // `limit` is the highest model number to release; `released` lists slots and `models_left`
    // model numbers, both ascending.
    struct Case {
        const char* name;
        std::uint32_t limit;
        std::vector<Slot> released;
        std::vector<std::uint32_t> models_left;
    };
    // Slots: 1 (model 0), 2 (model 1), 3 (model 2), 4 (model 3), 5 (model 1).
    const Case cases[] = {
        {"limit 0 releases nothing", 0, {}, {0, 1, 2, 3}},
        {"limit 1", 1, {2, 5}, {0, 2, 3}},
        {"limit 2", 2, {2, 3, 5}, {0, 3}},
        {"model 0 is never released", 0xFFFFFFFFu, {2, 3, 4, 5}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EntityIndex index;
        // Model 1 is assigned again at the end and so owns slots 2 and 5, with model 2's slot 3
        // between them. Limit 2 must therefore give {2, 3, 5}, sorted over all released models,
        // and not {2, 5, 3} model by model.
        index.assign_in(0, 1);
        index.assign_in(1, 1);
        index.assign_in(2, 1);
        index.assign_in(3, 1);
        index.assign_in(1, 2);
        EXPECT_EQ(index.release_models_up_to(c.limit), c.released);
        EXPECT_EQ(std::vector(index.models().begin(), index.models().end()), c.models_left);
        EXPECT_EQ(index.slot_in(0, 1), 1u);
        // With limit 0 the free list is empty, and back() on an empty list is undefined, hence the
        // guard.
        if (!c.released.empty()) {
            // The highest released slot must end the free list, since the next assignment takes
            // the last entry.
            EXPECT_EQ(index.free_slots().back(), c.released.back());
        }
    }
}

TEST(EntityIndex, TypesAreInternedAndTheTableIsBounded) {
    EntityIndex index;
    // An empty name maps to type 0, the empty entry already at position 0, so no name is added.
    index.set_type(1, 5, "");
    EXPECT_EQ(index.slot_in(1, 5), 1u) << "an empty name still assigns the slot";
    EXPECT_EQ(index.types()[1], 0);
    index.set_type(1, 6, "IfcDoor");
    index.set_type(1, 7, "IfcDoor");
    // Express 0 resolves to the reserved slot, whose type must stay 0; the name is not even
    // entered in the table.
    index.set_type(1, 0, "IfcSlab");
    EXPECT_EQ(index.type_names().size(), 2u) << "a name is kept once; slot 0 records nothing";
    // The first real name gets number 1 because the empty name holds 0. Slots 2 and 3 share that
    // number.
    EXPECT_EQ(index.types()[2], 1);
    EXPECT_EQ(index.types()[3], 1);
    EXPECT_EQ(index.type_name(3), "IfcDoor");
    // A slot past the table reads as untyped instead of being an error.
    EXPECT_EQ(index.type_name(99), "");

    // Two names exist here, so i starts at 2 and each new name lands at position i. Express id,
    // name suffix and position therefore agree, and the full table ends with T65535 at express
    // 65535.
    for (std::size_t i = index.type_names().size(); i < MAX_TYPE_NAMES; ++i)
        index.set_type(2, static_cast<std::uint32_t>(i), "T" + std::to_string(i));
    ASSERT_EQ(index.type_names().size(), MAX_TYPE_NAMES);
    EXPECT_EQ(index.type_name(*index.slot_in(2, 65535)), "T65535");
    // With the table full a new name is not entered, but the slot is still assigned: the lookup
    // two lines down dereferences its result.
    index.set_type(3, 1, "IfcOneTooMany");
    EXPECT_EQ(index.type_names().size(), MAX_TYPE_NAMES);
    EXPECT_EQ(index.type_name(*index.slot_in(3, 1)), "") << "the slot keeps type 0";
    // A name already in the table needs no new entry, so the bound does not affect it.
    index.set_type(3, 2, "IfcDoor");
    EXPECT_EQ(index.type_name(*index.slot_in(3, 2)), "IfcDoor") << "known names still record";
}

TEST(EntityIndex, EntityOfASlotBeyondTheTableAndOfAnAliasedModel) {
    EntityIndex index = two_models();
    // Model 2 is to be reported as model 1. The alias acts when a slot is turned back into a pair;
    // the stored pairs stay as assigned.
    index.model_aliases()[2] = 1;
    EXPECT_EQ(index.entity(99), (ElementPair{0, 0}));
    // Slot 5 holds (2, 20) and reads as (1, 20), although no such pair was ever assigned to model
    // 1.
    EXPECT_EQ(index.entity(5), (ElementPair{1, 20}));
    EXPECT_EQ(index.entity(1), (ElementPair{1, 10}));
    EXPECT_EQ(index.slot_in(2, 20), 5u) << "lookups by pair are not aliased";
}

TEST(EntityIndex, SlotsForAnExpressIdInOneOrEveryModel) {
    EntityIndex index = two_models();
    index.assign_in(0, 10); // slot 6, model 0 sorts first
    // With a model given there is at most one slot for an express id, since a pair keeps its one
    // slot.
    EXPECT_EQ(index.slots_for(10, 2), std::vector<Slot>{4});
    EXPECT_EQ(index.slots_for(11, 2), std::vector<Slot>{});
    // The result is ordered by model, not by slot: model 0 gives slot 6, model 1 slot 1 and model
    // 2 slot 4.
    EXPECT_EQ(index.slots_for(10, std::nullopt), (std::vector<Slot>{6, 1, 4}));
    EXPECT_EQ(index.slots_for(99, std::nullopt), std::vector<Slot>{});
}

TEST(EntityIndex, TheSharedIndexIsOneForTheProcess) {
    // Two separate requests must give the same object, since whoever assigns slots and whoever
    // resolves them have to agree on the numbers.
    auto a = shared_entity_index();
    auto b = shared_entity_index();
    ASSERT_EQ(a.get(), b.get());
    constexpr std::uint32_t MODEL = 0xFFFFFF01u; // far from any other test's models
    Slot slot = 0;
    // Assigning on another thread shows that the index is not kept per thread. The write guard is
    // a temporary that ends with the statement, and join() makes sure the slot is set before it is
    // read.
    std::thread([&] { slot = a->write()->assign_in(MODEL, 1); }).join();
    EXPECT_EQ(b->read()->slot_in(MODEL, 1), slot);
    {
        // Both read guards are alive at once on this thread; with an exclusive lock the second
        // read() could not succeed.
        auto first = a->read();
        auto second = b->read(); // readers share the lock
        EXPECT_EQ(first->entity(slot), second->entity(slot));
    }
    // The block above has ended both read guards, which the write lock needs. Releasing the model
    // also gives the slot back, as the index lives on for the other tests in the process.
    EXPECT_EQ(a->write()->release_model(MODEL), std::vector<Slot>{slot});
}

// ---- commands ----------------------------------------------------------------------------------

TEST(EntityCommands, ToSlots) {
    const EntityIndex index = two_models();
    // Both sides have the same command type, but the numbers mean different things: express ids in
    // `command`, slots in `slots`. IsolateResolved holds slots already and passes unchanged.
    struct Case {
        const char* name;
        EntityCommand command;
        std::optional<std::uint32_t> model;
        EntityCommand slots;
    };
    // Results follow the order of the ids sent, and within one id the order of the models: hiding
    // 10, 12 and 99 gives 1 and 4 for 10, then 3 for 12, and nothing for 99. An isolation also
    // remembers ids: limited to model 2 it keeps just the missing 12, while for every model it
    // keeps 10 as well, because a later model may hold another 10.
    const Case cases[] = {
        {"hide in every model", Hide{{10, 12, 99}}, std::nullopt, Hide{{1, 4, 3}}},
        {"show in one model", Show{{10, 12}}, 2, Show{{4}}},
        {"colour keeps its rgb", Color{{20, 11}, 1, 2, 3}, std::nullopt, Color{{5, 2}, 1, 2, 3}},
        {"x-ray keeps its switch", XRay{{11}, true}, 1, XRay{{2}, true}},
        {"an empty isolation stays one", Isolate{}, 1, Isolate{}},
        {"isolation in one model waits for what it lacks", Isolate{{20, 10, 12}}, 2,
         IsolateResolved{{5, 4}, {12}, 2}},
        {"isolation in every model keeps every id waiting", Isolate{{10, 99}}, std::nullopt,
         IsolateResolved{{1, 4}, {10, 99}, std::nullopt}},
        {"resolved isolation passes", IsolateResolved{{9}, {8}, 7}, 1,
         IsolateResolved{{9}, {8}, 7}},
        {"show all passes", ShowAll{}, 1, ShowAll{}},
        {"clear colours passes", ClearColors{}, std::nullopt, ClearColors{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The comparison covers the kind of command too, so it also checks that a filled Isolate
        // turns into IsolateResolved while an empty one stays as it is.
        EXPECT_EQ(entity_command_to_slots(index, c.command, c.model), c.slots);
    }
}

TEST(EntityCommands, FromTheRenderProtocol) {
    using native_renderer::EntityAction;
    // `command` is empty where the message cannot be turned into a command: here, a colour action
    // that carries no colour.
    struct Case {
        native_renderer::EntityCommand sent;
        std::optional<EntityCommand> command;
    };
    // The model number of a message does not show in the result: hide with model 3 gives a plain
    // Hide. It has to be passed on separately when the ids are resolved to slots.
    const Case cases[] = {
        {{EntityAction::hide, {1, 2}, {}, 3}, Hide{{1, 2}}},
        {{EntityAction::show, {4}, {}, {}}, Show{{4}}},
        {{EntityAction::isolate, {}, {}, {}}, Isolate{}},
        {{EntityAction::color, {5}, Rgb{255, 0, 16}, 1}, Color{{5}, 255, 0, 16}},
        {{EntityAction::color, {5}, {}, 1}, std::nullopt},
        {{EntityAction::show_all, {}, {}, {}}, ShowAll{}},
        {{EntityAction::clear_colors, {}, {}, 2}, ClearColors{}},
        {{EntityAction::xray_on, {6}, {}, {}}, XRay{{6}, true}},
        {{EntityAction::xray_off, {6}, {}, {}}, XRay{{6}, false}},
    };
    for (const Case& c : cases) EXPECT_EQ(command_of(c.sent), c.command);
}

// ---- EntityState -------------------------------------------------------------------------------

TEST(EntityState, RegistrationGrowsInSteps) {
    const EntityIndex index;
    EntityState state;
    // An empty list allocates nothing, so a state without entities has no words at all.
    EXPECT_FALSE(state.register_in({}, lookup_in(index)));
    EXPECT_TRUE(state.words().empty());
    const Slot first[] = {3, 1};
    // Slot 3 needs 4 words, but the minimum length of 64 applies.
    EXPECT_TRUE(state.register_in(first, lookup_in(index)));
    EXPECT_EQ(state.words().size(), 64u) << "never below 64 words";
    EXPECT_EQ(state.highest_slot(), 3u);
    // 63 is the last position of 64 words, so the table still covers it.
    const Slot again[] = {63, 2};
    EXPECT_FALSE(state.register_in(again, lookup_in(index))) << "covered: nothing changes";
    const Slot past[] = {64};
    // Slot 64 needs 65 words; growing by half gives 64 + 32 = 96, the larger of the two.
    EXPECT_TRUE(state.register_in(past, lookup_in(index)));
    EXPECT_EQ(state.words().size(), 96u) << "half the length added";
    const Slot far[] = {1000};
    // Slot 1000 needs 1001 words, more than the 96 + 48 = 144 that growing by half would give, so
    // the table grows to exactly what is needed.
    EXPECT_TRUE(state.register_in(far, lookup_in(index)));
    EXPECT_EQ(state.words().size(), 1001u);
    EXPECT_EQ(state.highest_slot(), 1000u);
    EXPECT_EQ(words_of(state), Words(1001, 0));
}

// Slots 1-4 before each command: plain; every bit but the colour's (and bit 24, which only the
// upload sets); a colour alone; everything.
EntityState started() {
    EntityState state;
    const EntityIndex index;
    // Registering slot 4 alone covers the slots below it too, so slots 1 to 3 need no mention.
    const Slot slots[] = {4};
    state.register_in(slots, lookup_in(index));
    // Slot 2's bits 24-29 and 31 come from the commands and effects that own them.
    state.apply(Hide{{2, 4}});
    state.apply(XRay{{2, 4}, true});
    const Slot selected[] = {2, 4};
    state.set_selected(selected);
    panel_state::SlotEffects effects;
    // Slots 2 and 4 get each scene flag, slots 3 and 4 a colour, and slot 1 nothing. White for
    // slot 4 sets all 24 colour bits, so that a lost one would show.
    effects.deleted = {2, 4};
    effects.filtered_out = {2, 4};
    effects.ghosted = {2, 4};
    effects.colors = {{3, 0x123456u}, {4, 0xFFFFFFu}};
    // Effects are written just for slots in this list; slot 1 is plain anyway and can be left out.
    const Slot scene[] = {2, 3, 4};
    state.apply_scene_effects(scene, effects);
    return state;
}

TEST(EntityState, CommandsChangeOnlyTheirBits) {
    // ALL is every bit but 24. ALL_NO_COLOR also lacks bit 30, which is COLOR_BIT, and the 24
    // colour bits below: 0xFEFFFFFF - 0x40FFFFFF = 0xBE000000.
    const std::uint32_t ALL = 0xFEFFFFFFu, ALL_NO_COLOR = 0xBE000000u;
    const std::uint32_t C = COLOR_BIT | 0x123456u;
    struct Case {
        const char* name;
        EntityCommand command;
        Words after; // slots 0-4
    };
    // The rows list slots 0 to 4 after one command. Red goes into the lowest byte, so 0x11, 0x22,
    // 0x33 is stored as 0x332211. In the last row 64 is the first position past the 64 words, and
    // neither it nor slot 0 may be written.
    const Case cases[] = {
        {"colour keeps bits 24-29 and 31",
         Color{{1, 2, 3, 4}, 0x11, 0x22, 0x33},
         {0, COLOR_BIT | 0x332211u, ALL_NO_COLOR | COLOR_BIT | 0x332211u, COLOR_BIT | 0x332211u,
          ALL_NO_COLOR | COLOR_BIT | 0x332211u}},
        {"clear colours keeps them too", ClearColors{}, {0, 0, ALL_NO_COLOR, 0, ALL_NO_COLOR}},
        {"hide", Hide{{1, 3}}, {0, HIDDEN_BIT, ALL_NO_COLOR, HIDDEN_BIT | C, ALL}},
        {"show", Show{{2, 4}}, {0, 0, ALL_NO_COLOR & ~HIDDEN_BIT, C, ALL & ~HIDDEN_BIT}},
        {"x-ray off", XRay{{2, 3, 4}, false}, {0, 0, ALL_NO_COLOR & ~XRAY_BIT, C, ALL & ~XRAY_BIT}},
        {"x-ray on", XRay{{1}, true}, {0, XRAY_BIT, ALL_NO_COLOR, C, ALL}},
        {"slot 0 and slots beyond the words are skipped",
         Hide{{0, 64, 1u << 31}},
         {0, 0, ALL_NO_COLOR, C, ALL}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh state for each case, so no row depends on the one before.
        EntityState state = started();
        // Pins the starting words first; otherwise a mistake in started() would look like a fault
        // of the command.
        ASSERT_EQ(Words(state.words().begin(), state.words().begin() + 5),
                  (Words{0, 0, ALL_NO_COLOR, C, ALL}));
        state.apply(c.command);
        EXPECT_EQ(Words(state.words().begin(), state.words().begin() + 5), c.after);
    }
}

TEST(EntityState, SceneEffectsKeepHiddenXRayAndSelection) {
    EntityState state = started();
    // Gives slots 1 to 3 a command colour, which the scene effects below must take away again
    // where they bring none of their own.
    state.apply(Color{{1, 2, 3}, 9, 9, 9});
    state.apply(Hide{{1}});
    // These three bits belong to commands and the selection. Scene effects replace the other flags
    // and the colour but must leave these as they are.
    const std::uint32_t kept = HIDDEN_BIT | XRAY_BIT | SELECTED_BIT;
    panel_state::SlotEffects effects;
    effects.colors = {{2, 0x0000FFu}, {2, 0x00FF00u}}; // the later entry wins
    effects.filtered_out = {3};
    effects.deleted = {30}; // not listed below: ignored
    effects.ghosted = {0};  // slot 0 is never written
    effects.alphas = {{3, 128}, {0, 7}};
    // Slot 4 is listed without any effect, so it loses its deleted, filtered and ghosted bits and
    // its colour. Slot 30 is not listed, so its deleted entry has no effect.
    const Slot slots[] = {0, 1, 2, 3, 4, 9};
    EXPECT_TRUE(state.apply_scene_effects(slots, effects));
    // Slot 1 loses its command colour but stays hidden; slot 2 keeps its three bits and takes the
    // later colour; slot 3 swaps its colour for ISOLATED_OUT_BIT, which is what filtered_out sets.
    EXPECT_EQ(Words(state.words().begin(), state.words().begin() + 5),
              (Words{0, HIDDEN_BIT, kept | COLOR_BIT | 0x00FF00u, ISOLATED_OUT_BIT, kept}))
        << "command colours are dropped unless the scene gives one";
    EXPECT_EQ(state.alphas().size(), 2u);
    EXPECT_EQ(state.alphas().at(3), 128);
    EXPECT_EQ(state.alphas().at(0), 7) << "opacity bytes are kept for any listed slot";

    // The result tells whether anything changed, so a caller can skip work when the scene sends
    // the same effects again.
    EXPECT_FALSE(state.apply_scene_effects(slots, effects)) << "the same effects change nothing";
    effects.alphas = {{3, 64}};
    // No word changes this time, just opacity bytes: slot 3 goes from 128 to 64 and slot 0 loses
    // its 7. That alone must count as a change.
    EXPECT_TRUE(state.apply_scene_effects(slots, effects));
    EXPECT_EQ(state.alphas().at(3), 64);
    EXPECT_FALSE(state.alphas().contains(0)) << "a listed slot without a byte loses its own";
    const Slot other[] = {1};
    // Slot 1 carries nothing but its hidden bit, which the scene does not own, so empty effects
    // find nothing to remove there.
    EXPECT_FALSE(state.apply_scene_effects(other, {})) << "unlisted slots keep their bytes";
    EXPECT_EQ(state.alphas().at(3), 64);
}

TEST(EntityState, SceneEffectsOverScatteredSlots) {
    // Slots too far apart for a dense table take the hashed one; the result is the same.
    EntityState state;
    const EntityIndex index;
    const Slot slots[] = {1, 200000};
    // The words must reach slot 200000 before effects are applied, since nothing is written past
    // their end.
    state.register_in(slots, lookup_in(index));
    panel_state::SlotEffects effects;
    effects.colors = {{200000, 0x010203u}};
    effects.deleted = {1};
    effects.alphas = {{200000, 5}};
    EXPECT_TRUE(state.apply_scene_effects(slots, effects));
    EXPECT_EQ(state.words()[1], DELETED_BIT);
    EXPECT_EQ(state.words()[200000], COLOR_BIT | 0x010203u);
    EXPECT_EQ(state.alphas().at(200000), 5);
}

TEST(EntityState, SelectionIsExactlyTheListedSlots) {
    EntityState state;
    const EntityIndex index;
    const Slot slots[] = {5};
    state.register_in(slots, lookup_in(index));
    // The list holds slot 0, a duplicate 5, and 1000, which lies past the 64 words.
    const Slot first[] = {0, 2, 5, 5, 1000};
    EXPECT_TRUE(state.set_selected(first));
    // Unlike Hide and the scene effects, the selection does write slot 0. The second 5 makes no
    // difference and 1000 is skipped.
    for (std::size_t s = 0; s < state.words().size(); ++s)
        EXPECT_EQ(state.words()[s], (s == 0 || s == 2 || s == 5) ? SELECTED_BIT : 0u) << s;
    // Comparing by resulting bits, not by list, gives false here even though the list holds a
    // duplicate and a slot that is never written.
    EXPECT_FALSE(state.set_selected(first));
    const Slot second[] = {2};
    // A new list replaces the old one: 0 and 5 lose their bits, while 2 stays selected.
    EXPECT_TRUE(state.set_selected(second));
    EXPECT_EQ(state.words()[5], 0u);
    EXPECT_TRUE(state.set_selected({}));
    EXPECT_EQ(words_of(state), Words(64, 0)) << "an empty list clears every selection bit";
    EXPECT_FALSE(state.set_selected({}));
}

TEST(EntityState, IsolationHidesTheRestUntilShowAll) {
    const EntityIndex index = two_models();
    EntityState state;
    state.register_in(all_slots(index), lookup_in(index));
    // Slot 5 is hidden by hand first, to see later that ending an isolation does not bring this
    // back.
    state.apply(Hide{{5}});
    // Express 10 is slot 1 in model 1 and slot 4 in model 2; slots 2 and 3 become hidden and 5
    // stays so. Isolation uses the same HIDDEN_BIT as Hide, so the words alone do not tell the two
    // apart.
    state.apply(entity_command_to_slots(index, Isolate{{10}}, std::nullopt));
    EXPECT_EQ(Words(state.words().begin(), state.words().begin() + 6),
              (Words{0, 0, HIDDEN_BIT, HIDDEN_BIT, 0, HIDDEN_BIT}));
    ASSERT_TRUE(state.isolation());

    // Showing a slot during an isolation must also enter it in the isolated set, or the set and
    // the words would disagree.
    state.apply(Show{{2}});
    EXPECT_EQ(state.words()[2], 0u);
    EXPECT_TRUE(state.isolation()->isolated.contains(2)) << "a shown slot joins the isolation";

    // The 3 is a slot here, not an express id. Slots 1, 2 and 4, visible until now, become hidden
    // and 3 is shown.
    state.apply(Isolate{{3}}); // slot form, replacing the isolation
    EXPECT_EQ(Words(state.words().begin(), state.words().begin() + 6),
              (Words{0, HIDDEN_BIT, HIDDEN_BIT, 0, HIDDEN_BIT, HIDDEN_BIT}));
    EXPECT_EQ(state.isolation()->isolated.sorted(), std::vector<Slot>{3});

    state.apply(ShowAll{});
    EXPECT_FALSE(state.isolation());
    EXPECT_EQ(words_of(state), Words(64, 0)) << "show all clears what Hide hid too";

    state.apply(Hide{{5}});
    state.apply(Isolate{{1}});
    // An isolation of nothing does not hide everything: it acts like ShowAll and also clears the
    // bit that Hide had set on slot 5.
    state.apply(Isolate{});
    EXPECT_FALSE(state.isolation()) << "an empty isolation ends it";
    EXPECT_EQ(words_of(state), Words(64, 0));
}

TEST(EntityState, IsolatedIdsStayPendingForLaterModels) {
    EntityIndex index;
    EntityState state;
    index.assign_in(1, 5); // slot 1: model 1 is loaded, with express 5
    state.register_in(std::vector<Slot>{1}, lookup_in(index));
    // Resolves to slot 1 with both 5 and 7 pending. Without a model the ids already found stay
    // pending as well.
    state.apply(entity_command_to_slots(index, Isolate{{5, 7}}, std::nullopt));
    EXPECT_EQ(state.words()[1], 0u);

    // Model 2 streams in: 5 and 7 show, 6 does not; the ids wait on for model 3.
    std::vector<Slot> second;
    for (std::uint32_t e : {5u, 6u, 7u}) second.push_back(index.assign_in(2, e));
    // The 64 words already cover slots 2 to 4, so nothing grows; the result is true because slot 3
    // became hidden.
    EXPECT_TRUE(state.register_in(second, lookup_in(index)));
    EXPECT_EQ(Words(state.words().begin() + 2, state.words().begin() + 5),
              (Words{0, HIDDEN_BIT, 0}));
    // Finding 5 and 7 in model 2 does not use them up, as the isolation names no model.
    EXPECT_EQ(state.isolation()->pending, (std::unordered_set<std::uint32_t>{5, 7}));
    // Elements in braces are evaluated left to right, so express 7 gets its slot before express 8.
    const std::vector<Slot> third{index.assign_in(3, 7), index.assign_in(3, 8)};
    state.register_in(third, lookup_in(index));
    EXPECT_EQ(state.words()[third[0]], 0u);
    EXPECT_EQ(state.words()[third[1]], HIDDEN_BIT);
}

TEST(EntityState, AModelIsolationConsumesItsPendingIds) {
    EntityIndex index;
    EntityState state;
    index.assign_in(1, 1);
    state.register_in(std::vector<Slot>{1}, lookup_in(index));
    // Model 2 has no slots yet, so the isolation has an empty slot list and one pending id. That
    // is still an isolation, unlike Isolate{}, and it hides slot 1.
    state.apply(entity_command_to_slots(index, Isolate{{5}}, 2));
    EXPECT_EQ(state.words()[1], HIDDEN_BIT);
    EXPECT_EQ(state.isolation()->pending, std::unordered_set<std::uint32_t>{5});

    const std::vector<Slot> other{index.assign_in(3, 5)}; // another model's 5 stays hidden
    state.register_in(other, lookup_in(index));
    EXPECT_EQ(state.words()[other[0]], HIDDEN_BIT);
    // Model 2 arrives with express 4, which was not asked for, and 5, which was. Registration
    // compares both model and express id for an isolation tied to a model.
    const std::vector<Slot> model{index.assign_in(2, 4), index.assign_in(2, 5)};
    state.register_in(model, lookup_in(index));
    EXPECT_EQ(state.words()[model[0]], HIDDEN_BIT);
    EXPECT_EQ(state.words()[model[1]], 0u);
    EXPECT_TRUE(state.isolation()->pending.empty()) << "consumed by the first match";
}

TEST(EntityState, RegistrationExaminesOnlyTheNewlyCoveredRange) {
    EntityIndex index;
    EntityState state;
    for (std::uint32_t e = 1; e <= 4; ++e) index.assign_in(1, e);
    // Leaves the highest registered slot at 2, so slots 3 and 4 exist in the index but are still
    // unknown to the state.
    state.register_in(std::vector<Slot>{1, 2}, lookup_in(index));
    state.apply(Isolate{{1}});
    // Slots 3 and 4 are covered by this call although only 4 is listed; 2 is not re-examined.
    state.register_in(std::vector<Slot>{2, 4}, lookup_in(index));
    EXPECT_EQ(Words(state.words().begin(), state.words().begin() + 5),
              (Words{0, 0, HIDDEN_BIT, HIDDEN_BIT, HIDDEN_BIT}));
    // A reused slot below the highest one is left to the caller.
    state.release(index.release_model(1));
    EXPECT_TRUE(state.isolation()->isolated.empty());
    const Slot reused = index.assign_in(2, 1);
    EXPECT_EQ(reused, 4u);
    // The highest slot stays 4 after the release, so the newly covered range is empty: slot 4 is
    // not looked up and stays visible although the isolation does not contain it.
    EXPECT_FALSE(state.register_in(std::vector<Slot>{reused}, lookup_in(index)));
    EXPECT_EQ(state.words()[reused], 0u);
}

TEST(EntityState, ReleaseAndClear) {
    const EntityIndex index = two_models();
    EntityState state;
    state.register_in(all_slots(index), lookup_in(index));
    // Hides slots 3, 4 and 5, so that releasing slot 3 has a bit to clear.
    state.apply(Isolate{{1, 2}});
    panel_state::SlotEffects effects;
    effects.alphas = {{1, 10}};
    state.apply_scene_effects(std::vector<Slot>{1}, effects);

    // Slot 500 lies past the 64 words and must be skipped.
    state.release(std::vector<Slot>{1, 3, 500});
    EXPECT_EQ(state.words()[1], 0u);
    EXPECT_EQ(state.words()[3], 0u);
    EXPECT_EQ(state.isolation()->isolated.sorted(), std::vector<Slot>{2});
    EXPECT_EQ(state.alphas().size(), 1u) << "opacity bytes stay until the scene says otherwise";
    EXPECT_EQ(state.highest_slot(), 5u);

    // Clearing goes further than releasing: opacity bytes, isolation and highest slot go too, and
    // just the number of words remains.
    state.clear();
    EXPECT_EQ(words_of(state), Words(64, 0)) << "the length stays";
    EXPECT_TRUE(state.alphas().empty());
    EXPECT_EQ(state.highest_slot(), 0u);
    EXPECT_FALSE(state.isolation());
}

TEST(EntityState, TheChangedRangeCoversEveryChangeUntilTaken) {
    EntityState state;
    const EntityIndex index;
    state.register_in(std::vector<Slot>{10}, lookup_in(index));
    // Ranges are half open, so {0, 64} means words 0 to 63. Taking the range also resets it, which
    // is why the next call gives nothing.
    EXPECT_EQ(state.take_changed_range(), (SlotRange{0, 64})) << "grown words are new";
    EXPECT_EQ(state.take_changed_range(), std::nullopt);
    // Changes at 3 and 7 merge into one range, [3, 8), that includes the untouched words between.
    // Hiding 7 again changes nothing and does not widen it.
    state.apply(Hide{{7, 3}});
    state.apply(Hide{{7}});
    // This call just looks: the range is still there and starts at 3 when it is taken below.
    EXPECT_EQ(state.changed_range(), (SlotRange{3, 8}));
    state.apply(Show{{12}}); // nothing to show
    panel_state::SlotEffects effects;
    effects.alphas = {{20, 1}};
    // Slot 20 gets an opacity byte but no new word bits. The range must still reach past it, to
    // 21.
    state.apply_scene_effects(std::vector<Slot>{20}, effects);
    EXPECT_EQ(state.take_changed_range(), (SlotRange{3, 21}));
    state.set_selected(std::vector<Slot>{});
    EXPECT_EQ(state.changed_range(), std::nullopt) << "nothing changed";
}

// The whole way of a render command: resolved under the read lock, then applied.
TEST(EntityState, ARenderCommandThroughTheSharedIndex) {
    SharedEntityIndex shared;
    constexpr std::uint32_t MODEL = 4;
    {
        // The braces end the write guard before the read lock is taken further down.
        auto index = shared.write();
        // set_type assigns missing slots as it goes, so express 1 to 3 get slots 1 to 3 without a
        // call to assign_in.
        for (std::uint32_t e = 1; e <= 3; ++e) index->set_type(MODEL, e, "IfcBeam");
    }
    EntityState state;
    {
        auto index = shared.read();
        // The lookup refers to the guarded index, so the read guard has to live through the
        // registration.
        state.register_in(all_slots(*index), lookup_in(*index));
    }
    const native_renderer::EntityCommand sent{
        native_renderer::EntityAction::color, {2}, Rgb{1, 2, 3}, MODEL};
    const auto command = command_of(sent);
    ASSERT_TRUE(command);
    // The temporary read guard ends with this statement. The result holds slot numbers, not
    // references into the index, so it can be applied without the lock.
    const EntityCommand slots = entity_command_to_slots(*shared.read(), *command, sent.model);
    state.apply(slots);
    EXPECT_EQ(state.words()[2], COLOR_BIT | 0x030201u);
    EXPECT_EQ(shared.read()->type_name(2), "IfcBeam");
}

TEST(PairSlots, AgreesWithAMapThroughInsertsAndErases) {
    // Few models and dense ids crowd the probe runs, so erasing moves entries back often.
    PairSlots table;
    std::map<std::pair<std::uint32_t, std::uint32_t>, Slot> reference;
    std::mt19937 random(7);
    Slot next = 1;
    for (int step = 0; step < 200000; ++step) {
        // There are 3 times 5000 = 15000 possible pairs against 200000 steps, so repeated inserts
        // and erases of absent pairs both occur often. Express 0 is an ordinary key for this
        // table.
        const std::uint32_t model = random() % 3, express = random() % 5000;
        const auto pair = std::pair(model, express);
        if (random() % 3 != 0) {
            // `next` is a proposal: it is stored for a new pair, while a known pair returns the
            // slot it already has. So `next` advances just when the pair was entered.
            const auto [slot, entered] = table.insert(model, express, next);
            EXPECT_EQ(entered, !reference.contains(pair));
            if (entered) reference[pair] = next++;
            EXPECT_EQ(slot, reference[pair]);
        } else {
            // The pair may be absent, in which case both sides must stay unchanged.
            table.erase(model, express);
            reference.erase(pair);
        }
        // A full comparison makes 15000 lookups, so it runs every 20000 steps and once more after
        // the last step.
        if (step % 20000 == 0 || step == 199999) {
            ASSERT_EQ(table.size(), reference.size());
            for (std::uint32_t m = 0; m < 3; ++m)
                for (std::uint32_t e = 0; e < 5000; ++e) {
                    // Absent pairs are looked up too, which catches an entry left behind by an
                    // erase as well as one lost by it.
                    auto found = reference.find({m, e});
                    ASSERT_EQ(table.find(m, e), found == reference.end()
                                                    ? std::nullopt
                                                    : std::optional<Slot>(found->second))
                        << m << " " << e << " at step " << step;
                }
        }
    }
}

TEST(SlotSet, DenseAndFarSlots) {
    SlotSet set;
    EXPECT_TRUE(set.insert(3));
    EXPECT_FALSE(set.insert(3));
    EXPECT_TRUE(set.insert(0xFFFFFFFFu)); // far: hashed
    EXPECT_TRUE(set.insert(2'000'000));   // far until the bitmap grows to it
    // Grows the set in small steps past 2000000. The loop never inserts that value itself, so
    // finding it afterwards shows that it survived the move from hashed to dense.
    for (Slot s = 64; s < 3'000'000; s += 4096) set.insert(s);
    EXPECT_TRUE(set.contains(2'000'000));
    EXPECT_TRUE(set.contains(0xFFFFFFFFu));
    EXPECT_FALSE(set.contains(4));
    // Erasing tells whether the slot was present, for hashed slots as for dense ones.
    EXPECT_TRUE(set.erase(0xFFFFFFFFu));
    EXPECT_FALSE(set.erase(0xFFFFFFFFu));
    EXPECT_TRUE(set.erase(3));
    // Dense and hashed slots must come out as one ascending list, with as many entries as size()
    // reports.
    const std::vector<Slot> sorted = set.sorted();
    EXPECT_EQ(sorted.size(), set.size());
    EXPECT_TRUE(std::ranges::is_sorted(sorted));
    // Exactly once: a slot that moved into the bitmap must not remain among the hashed ones.
    EXPECT_EQ(std::ranges::count(sorted, 2'000'000u), 1);
}

} // namespace
} // namespace quovix::native_renderer::entities
