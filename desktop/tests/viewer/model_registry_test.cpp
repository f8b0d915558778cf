// The model registry: ids, offsets and reserves of registered models, the scene generation a
// clear starts, configuration, the open-batch flag, load failures, what a clear resets, and the
// three IPC commands, through the shell's test double.
#include "bridge/ipc/dispatcher.hpp"
#include "state/panel_state/forwarding.hpp"
#include "viewer/hub_adapter/forwarding.hpp"
#include "state/panel_state/registry.hpp"
#include "state/panel_state/seams.hpp"
#include "state/panel_state/shared_state.hpp"
#include "system/shell/test_shell.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace quovix::panel_state {
namespace {

// Appends whole copies of s, so a multi-byte character stays intact and the result has n times its
// bytes. A count of zero or less gives an empty string.
std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Gives each test its own shell, dispatcher and hub state, and collects the changes the hub emits.
// The forwarding and seam records are reached through free functions rather than the fixture, so
// they are cleared both before and after a test to keep counts from leaking into the next one.
class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        shell_.install_main_poster();
        shell_.app().set_ipc_handler(
            [this](ipc::Invocation&& inv) { return dispatcher_.handle(std::move(inv)); });
        state_ = manage(shell_.app());
        // The emitter copies each change under mutex_, the same lock the two draining helpers
        // take, so a read never sees a half-appended list.
        state_->set_emitter([this](const Change& c) {
            std::lock_guard lock(mutex_);
            emitted_.push_back(c);
        });
        ASSERT_TRUE(shell_.app().create_window(
            {"main", "untitled", {400, 300}, "quovix://localhost/index.html", true}));
        seams::clear_calls();
        forwarding::clear_recorded();
        // Recording starts after the window exists and the log is empty, so forwarded() counts
        // only what the test body causes.
        forwarding::record(true);
    }
    void TearDown() override {
        // Recording stops before the log is cleared, so nothing that follows in teardown can add
        // to it.
        forwarding::record(false);
        forwarding::clear_recorded();
        seams::clear_calls();
        unmanage(shell_.app());
    }

    // Registers a visible model with a fixed name and size. A refusal is reported as a non-fatal
    // failure and yields a default record, so the test runs on; use it only where registration
    // should succeed.
    ModelRecord add(std::int64_t max_id, std::string path = "/m/a.ifc") {
        auto r = register_federation_model(shell_.app(), path, "a.ifc", 1.5, max_id, false);
        EXPECT_TRUE(r) << r.error();
        return r.value_or(ModelRecord{});
    }
    // Returns a copy taken inside with_hub, so a list saved before an operation can be compared
    // with the list after it.
    std::vector<ModelRecord> models() {
        return state_->with_hub([](StateHub& hub) { return hub.models(); });
    }
    // An absent key reads as JSON null, so this helper cannot tell a missing value from a stored
    // null.
    Json stored(std::string_view key) {
        return state_->with_hub([&](StateHub& hub) { return hub.value(key).value_or(nullptr); });
    }
    void put(std::string_view key, std::string_view json) {
        state_->with_hub([&](StateHub& hub) { return hub.set(key, Json::parse(json), "test"); });
    }
    // Has three outcomes: an error string when refused, a change when something differed, and an
    // empty optional when the call was accepted but altered nothing. Testing the result for truth
    // therefore only shows that it was accepted.
    std::expected<std::optional<Change>, std::string>
    configure(const std::string& id, std::uint64_t scene, std::string tag,
              std::vector<IfcxLayer> layers, std::int64_t max_id) {
        return state_->with_hub([&](StateHub& hub) {
            return hub.configure_model(id, scene, tag, std::move(layers), max_id);
        });
    }
    // The keys of the changes emitted since the last call, in order.
    std::vector<std::string> emitted_keys() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const Change& c : emitted_) out.push_back(c.key);
        emitted_.clear();
        return out;
    }
    // Drains the list like emitted_keys() but keeps the values. Tests also call it after their
    // setup, to discard the changes that the setup caused.
    std::vector<Change> take_emitted() {
        std::lock_guard lock(mutex_);
        return std::exchange(emitted_, {});
    }
    // Counts over the whole test; unlike the emitted list, it is not reset by reading.
    std::size_t forwarded() const { return forwarding::recorded().size(); }
    // Accepts an error sent either as a JSON string or as plain text. The parse is told not to
    // throw, so text that is not JSON fails is_string() and is returned as it came.
    std::string error_of(const shell::RecordedCall& call) {
        EXPECT_EQ(call.reply.kind, ipc::Reply::Kind::error) << call.reply.text;
        auto j = Json::parse(call.reply.text, nullptr, false);
        return j.is_string() ? j.get<std::string>() : call.reply.text;
    }

    shell::TestShell shell_;
    ipc::Dispatcher dispatcher_;
    std::shared_ptr<SharedState> state_;
    std::mutex mutex_;
    std::vector<Change> emitted_;
};

// The next offset is the offset plus the highest id plus the reserve plus one. For the first case
// that is 0 + 2885 + 1000000 + 1 = 1002886, and for the second 0 + 5000 + 1000000 + 1 = 1005001.
TEST_F(Registry, EachModelReservesAMillionIdsPastItsHighestExpressId) {
    struct Case {
        std::int64_t first, second, second_offset;
    };
    // IfcOpenHouse's 2885 ids, then a 5000-id model; and the other way round.
    for (const Case c : {Case{2885, 5000, 1002886}, Case{5000, 2885, 1005001}}) {
        // Without this the second round would carry on at m2 with a later offset, instead of
        // starting over at m0 and 0.
        clear_federation_models(shell_.app());
        const ModelRecord a = add(c.first);
        const ModelRecord b = add(c.second);
        EXPECT_EQ(a.id, "m0");
        EXPECT_EQ(a.offset, 0);
        EXPECT_EQ(a.model_index, 0u);
        EXPECT_EQ(b.id, "m1");
        EXPECT_EQ(b.offset, c.second_offset);
        EXPECT_EQ(b.model_index, 1u);
        EXPECT_EQ(b.max_express_id, c.second);
        EXPECT_EQ(b.reserved_max_express_id, c.second);
        EXPECT_EQ(b.tag, "");
        EXPECT_TRUE(b.layers.empty());
        EXPECT_EQ(b.revision, 0u);
    }
    // The published value must stay equal to the JSON form of the records the hub holds.
    EXPECT_EQ(stored("models"), models_json(models()));
}

TEST_F(Registry, RegistrationStaysWithinTheGlobalIdSpace) {
    const std::string exhausted(ID_SPACE_EXHAUSTED);
    struct Case {
        std::int64_t max_id;
        bool registers;
    };
    // On an empty registry 0 + 2000000000 is not over the bound; next offset is then
    // 2001000001, so nothing fits after it.
    for (const Case c : {Case{-1, false}, Case{2000000000, true}, Case{0, false},
                         Case{INT64_MAX, false}, Case{-1, false}}) {
        const auto before = models();
        // Drains earlier changes, so the emptiness check below covers this attempt alone.
        emitted_keys();
        auto r = register_federation_model(shell_.app(), "/m/a.ifc", "a", 1.0, c.max_id, false);
        EXPECT_EQ(r.has_value(), c.registers) << c.max_id;
        if (c.registers) continue;
        EXPECT_EQ(r.error(), exhausted);
        EXPECT_EQ(models(), before) << "a refused registration changes nothing";
        EXPECT_TRUE(emitted_keys().empty());
    }
    // Only the accepted model moved the offset: 0 + 2000000000 + 1000000 + 1.
    EXPECT_EQ(state_->with_hub([](StateHub& hub) { return hub.next_offset(); }), 2001000001);
}

TEST_F(Registry, RegistrationEmitsModelsWithoutForwarding) {
    add(10);
    EXPECT_EQ(emitted_keys(), std::vector<std::string>{"models"});
    EXPECT_EQ(forwarded(), 0u);
    remove_federation_model(shell_.app(), "m0");
    EXPECT_EQ(emitted_keys(), std::vector<std::string>{"models"});
    // The count is for the whole test, so 1 here means that the removal was forwarded and the
    // registration before it was not.
    EXPECT_EQ(forwarded(), 1u) << "removal goes through broadcast";
}

TEST_F(Registry, AClearStartsANewSceneAndRefusesLateConfiguration) {
    add(2885);
    add(5000);
    clear_federation_models(shell_.app());
    EXPECT_TRUE(models().empty());
    const ModelRecord again = add(100);
    EXPECT_EQ(again.id, "m0");
    EXPECT_EQ(again.offset, 0);
    EXPECT_EQ(again.scene, 1u);
    // The id m0 exists in both scenes, so the id alone would let a late result for the old model
    // configure the new one. The scene number tells them apart: 0 before the clear, 1 after it.
    auto late = configure("m0", 0, "x", {}, 10);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), MODEL_REPLACED);
    EXPECT_TRUE(configure("m0", 1, "x", {}, 10));
    // An unknown id gets the same error even when the scene is current.
    EXPECT_EQ(configure("m9", 1, "x", {}, 10).error(), MODEL_REPLACED);
}

// With a maximum of 10 each model takes 1000011 ids, so the offsets are 0, 1000011, 2000022 and
// 3000033. Removing m1 neither frees its id nor moves the later models, and m0 may then grow up to
// the start of m2.
TEST_F(Registry, TheRecordBeforeARemovedOneOwnsTheGap) {
    const ModelRecord m0 = add(10);
    add(10);
    const ModelRecord m2 = add(10);
    remove_federation_model(shell_.app(), "m1");
    const ModelRecord m3 = add(10);
    EXPECT_EQ(m3.id, "m3");
    EXPECT_EQ(m3.offset, m2.offset + 10 + ID_RESERVE + 1);
    // The offset of m0 is 0, so its own ids equal the global ones: 2000021 is the last id before
    // m2, and 2000022 would already belong to m2.
    EXPECT_TRUE(configure("m0", 0, "", {}, m2.offset - 1));
    EXPECT_EQ(configure("m0", 0, "", {}, m2.offset).error(), RESERVE_EXCEEDED);
    // The last record's reserve runs to next offset.
    EXPECT_TRUE(configure("m3", 0, "", {}, 10 + ID_RESERVE));
    EXPECT_EQ(configure("m3", 0, "", {}, 10 + ID_RESERVE + 1).error(), RESERVE_EXCEEDED);
    // The refused calls left the last accepted maximum in place.
    EXPECT_EQ(models()[0].max_express_id, m2.offset - 1);
    EXPECT_EQ(models()[0].offset, m0.offset);
}

TEST_F(Registry, ConfigurationRaisesTheRevisionOnlyWhenTheLayersChange) {
    add(100);
    const std::vector<IfcxLayer> two{{"base", "/m/a.ifcx", "a.ifcx", true},
                                     {"layer-1", "/m/b.ifcx", "b.ifcx", true}};
    auto toggled = two;
    toggled[1].enabled = false;
    struct Step {
        std::vector<IfcxLayer> layers;
        std::int64_t max_id;
        std::uint64_t revision;
        std::int64_t max_after;
    };
    // The steps build on each other from revision 0 and maximum 100, so they cannot be reordered.
    // The reserved maximum stays at the registered 100 throughout, even when the current one rises
    // to 200.
    const Step steps[] = {
        {two, 50, 1, 100},     // new layers; a lower maximum never lowers it
        {two, 200, 1, 200},    // the same layers
        {toggled, 150, 2, 200} // one flag changed
    };
    for (const Step& s : steps) {
        auto change = configure("m0", 0, "t", s.layers, s.max_id);
        ASSERT_TRUE(change) << change.error();
        EXPECT_EQ(models()[0].revision, s.revision);
        EXPECT_EQ(models()[0].max_express_id, s.max_after);
        EXPECT_EQ(models()[0].reserved_max_express_id, 100);
        EXPECT_EQ(models()[0].layers, s.layers);
    }
    // Nothing changed: no change record.
    auto same = configure("m0", 0, "t", toggled, 10);
    ASSERT_TRUE(same);
    EXPECT_FALSE(same->has_value());
}

TEST_F(Registry, TagsAreTrimmedCollapsedAndCutToTwentyFourCharacters) {
    add(1);
    // Whitespace is trimmed and collapsed before the cut, and not trimmed again after it. In the
    // case of 23 letters, four spaces and a b, the collapse leaves 25 characters and the cut keeps
    // 24, so the tag ends in a space.
    const std::pair<std::string, std::string> cases[] = {
        {"  north   wing \t east  ", "north wing east"},
        {"abcdefghijklmnopqrstuvwxyz0123", "abcdefghijklmnopqrstuvwx"},
        {"\xC3\xA9t\xC3\xA9\xE2\x80\x83\xE3\x80\x80h\xC3\xB4tel", "\xC3\xA9t\xC3\xA9 h\xC3\xB4tel"},
        // Characters, not bytes, are counted.
        {repeat("\xC3\xA9", 30), repeat("\xC3\xA9", 24)},
        // The cut comes after the collapse.
        {repeat("a", 23) + "    b", repeat("a", 23) + " "},
        {"   ", ""},
    };
    for (const auto& [given, kept] : cases) {
        ASSERT_TRUE(configure("m0", 0, given, {}, 1));
        EXPECT_EQ(models()[0].tag, kept) << given;
    }
}

// The flag follows a count of open batches, which goes 1, 2, 1, 0 here. Only the steps from 0 to 1
// and from 1 to 0 change the stored value, so only those two emit.
TEST_F(Registry, OverlappingOpenBatchesKeepOpeningTrueUntilTheLastEnds) {
    std::vector<std::string> values;
    auto opening = [&] { return stored("models.opening"); };
    {
        ModelOpenBatch first(shell_.app());
        EXPECT_EQ(opening(), true);
        EXPECT_EQ(take_emitted().size(), 1u);
        {
            ModelOpenBatch second(shell_.app());
            // The move hands over the duty to end the batch. Both objects are destroyed at the end
            // of this scope, and if the moved-from one ended it as well, the count would reach 0
            // while the first batch is still open.
            ModelOpenBatch moved = std::move(second); // ends once, where it ends
        }
        EXPECT_EQ(opening(), true);
        EXPECT_TRUE(take_emitted().empty()) << "the inner batch changes nothing";
        first.end();
        EXPECT_EQ(opening(), false);
        // Ending twice must not lower the count again, and neither must the destructor that runs
        // right after; the count of 0 checked below covers both.
        first.end();
    }
    EXPECT_EQ(state_->with_hub([](StateHub& hub) { return hub.open_batches(); }), 0);
    auto last = take_emitted();
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(*last[0].value, false);
    EXPECT_EQ(forwarded(), 0u);
}

// The path /m/a.ifc belongs to m0 and m2. The failure is taken to concern the later one, so m2
// goes and the earlier m0 stays.
TEST_F(Registry, ALoadFailureRemovesOnlyTheLatestRecordOfItsPath) {
    add(10, "/m/a.ifc");
    add(10, "/m/b.ifc");
    add(10, "/m/a.ifc");
    take_emitted();
    report_load_failure(shell_.app(), "/m/a.ifc", "read error: gone");
    auto ids = [&] {
        std::vector<std::string> out;
        for (const auto& r : models()) out.push_back(r.id);
        return out;
    };
    EXPECT_EQ(ids(), (std::vector<std::string>{"m0", "m1"}));
    auto changes = take_emitted();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].key, "models");
    EXPECT_EQ(changes[1].key, "notice");
    EXPECT_EQ(dump(*changes[1].value), R"({"level":"error","seq":1,"text":"read error: gone"})");
    // With no record of the path the notice still goes out, with the next seq.
    report_load_failure(shell_.app(), "/m/none.ifc", "x");
    EXPECT_EQ(ids(), (std::vector<std::string>{"m0", "m1"}));
    EXPECT_EQ(stored("notice")["seq"], 2);
    EXPECT_EQ(emitted_keys(), std::vector<std::string>{"notice"});
}

TEST_F(Registry, ClearResetsWhatNamesElementsOfTheOldScene) {
    add(10);
    put("markup", R"({"items":[1],"tool":"pen","colour":"red"})");
    put("walk", R"({"active":true,"speed":2})");
    put("filter.groups", R"([{"ids":[1]}])");
    put("hover", "5");
    // A clip stored as null and a focus list without ids are already in their reset state, so
    // neither key appears among the changes expected below.
    put("clash.clip", "null");
    put("colors.ids", "[[255,[1]]]");
    const ElementId hidden[] = {1, 2};
    state_->with_hub([&](StateHub& hub) { return hub.patch_ids("hidden.ids", hidden, {}, "t"); });
    state_->with_hub([&](StateHub& hub) { return hub.patch_ids("focus.ids", {}, {}, "t"); });
    put("selection", R"({"selectedId":7,"frameSeq":12,"extra":true})");
    take_emitted();

    clear_federation_models(shell_.app());
    // The order is part of the check. native.edits is emitted although the test never stored it,
    // because a clear always starts a new edit revision.
    EXPECT_EQ(emitted_keys(), (std::vector<std::string>{"markup", "walk", "native.edits",
                                                        "filter.groups", "colors.ids", "hover",
                                                        "hidden.ids", "selection", "models"}));
    EXPECT_EQ(
        dump(stored("markup")),
        R"({"colour":"red","draft":null,"items":[],"selectedId":null,"textEdit":null,"tool":null})");
    EXPECT_EQ(dump(stored("walk")), R"({"active":false,"speed":2})");
    // The selection is rebuilt from a fixed set of fields: frameSeq is carried over, while the
    // unknown field extra is dropped. Markup and walk instead keep their other fields, such as
    // colour and speed.
    EXPECT_EQ(
        dump(stored("selection")),
        R"({"frameSeq":12,"groupIds":[],"multi":[],"selectedFileModelId":null,"selectedId":null})");
    EXPECT_TRUE(state_->with_hub([](StateHub& hub) { return hub.ids("hidden.ids"); })->empty());
    // One forward for each of the nine keys listed above.
    EXPECT_EQ(forwarded(), 9u);

    // A second clear finds nothing to reset, but still starts a new scene and a new edit
    // revision, so that an edit made before it cannot pass for one made after.
    clear_federation_models(shell_.app());
    EXPECT_EQ(emitted_keys(), std::vector<std::string>{"native.edits"});
    EXPECT_EQ(state_->with_hub([](StateHub& hub) { return hub.scene_generation(); }), 2u);
}

// A selection is reset when it names a single element, several elements or a file model. One that
// holds only group ids is left alone, as is a value that is not an object. The frameSeq survives
// only if usable: 12 was kept in the test before, but a missing one, 1.5 and the largest unsigned
// 64-bit number become 0.
TEST_F(Registry, ClearResetsOnlyASelectionOfElements) {
    struct Case {
        const char* stored;
        const char* after; // null: untouched
    };
    const Case cases[] = {
        {R"({"groupIds":[5]})", nullptr},
        {R"({"selectedId":null,"multi":[],"selectedFileModelId":null,"groupIds":[1]})", nullptr},
        {R"({"multi":[3,4]})",
         R"({"frameSeq":0,"groupIds":[],"multi":[],"selectedFileModelId":null,"selectedId":null})"},
        {R"({"selectedFileModelId":"m0","frameSeq":1.5})",
         R"({"frameSeq":0,"groupIds":[],"multi":[],"selectedFileModelId":null,"selectedId":null})"},
        {R"({"selectedId":7,"frameSeq":18446744073709551615})",
         R"({"frameSeq":0,"groupIds":[],"multi":[],"selectedFileModelId":null,"selectedId":null})"},
        {"[1,2]", nullptr},
    };
    for (const Case& c : cases) {
        put("selection", c.stored);
        clear_federation_models(shell_.app());
        // The untouched case is parsed and dumped again, so both sides have the same key order and
        // spacing.
        EXPECT_EQ(dump(stored("selection")), c.after ? c.after : dump(Json::parse(c.stored)))
            << c.stored;
    }
}

// A stored value that is not an object has no fields to keep, so the clear replaces it with a
// fresh object that holds only the reset fields.
TEST_F(Registry, ClearWritesMarkupAndWalkOfAnyStoredKind) {
    put("markup", "null");
    put("walk", "[1]");
    clear_federation_models(shell_.app());
    EXPECT_EQ(dump(stored("markup")),
              R"({"draft":null,"items":[],"selectedId":null,"textEdit":null,"tool":null})");
    EXPECT_EQ(dump(stored("walk")), R"({"active":false})");
}

TEST_F(Registry, RemovalForgetsTheModelsSavedPlacement) {
    add(10);
    add(10);
    // The edit log and the published value are seeded together, because removal edits the log and
    // then publishes its document.
    state_->with_hub([](StateHub& hub) {
        hub.edit_log().commit(
            Json::parse(R"({"transforms":{"m0":[0,0,0,0,0,0],"m1":[1,0,0,0,0,0]}})"));
        return hub.set("native.edits", hub.edit_log().document(), "hub");
    });
    take_emitted();
    remove_federation_model(shell_.app(), "m0");
    // The placement goes out before the shorter model list. The entry for m1 is kept as it was.
    EXPECT_EQ(emitted_keys(), (std::vector<std::string>{"native.edits", "models"}));
    EXPECT_EQ(dump(stored("native.edits")["snapshot"]), R"({"transforms":{"m1":[1,0,0,0,0,0]}})");
    // Removing an unknown id is silent: no error and no change.
    remove_federation_model(shell_.app(), "m7");
    EXPECT_TRUE(emitted_keys().empty());
}

TEST_F(Registry, CommandsRegisterRemoveAndClear) {
    // A null hidden flag counts as false. The reply is compared as text, so the order of its
    // fields is checked too.
    auto reg = shell_.invoke("main", "models_register",
                             R"({"path":"/m/a.ifc","name":"a.ifc","maxExpressId":2885,)"
                             R"("fileSizeMb":0.108,"hidden":null})");
    EXPECT_EQ(reg->reply.text,
              R"({"id":"m0","name":"a.ifc","path":"/m/a.ifc","offset":0,"maxExpressId":2885,)"
              R"("reservedMaxExpressId":2885,"modelIndex":0,"fileSizeMb":0.108,"scene":0,)"
              R"("hiddenOnLoad":false,"tag":"","layers":[],"revision":0})");
    auto hidden = shell_.invoke("main", "models_register",
                                R"({"path":"/m/b.ifc","name":"b","maxExpressId":1,)"
                                R"("fileSizeMb":1,"hidden":true})");
    EXPECT_EQ(Json::parse(hidden->reply.text)["hiddenOnLoad"], true);
    EXPECT_EQ(
        error_of(*shell_.invoke("main", "models_register",
                                R"({"path":"p","name":"n","maxExpressId":-1,"fileSizeMb":1})")),
        ID_SPACE_EXHAUSTED);
    EXPECT_EQ(shell_.invoke("main", "models_remove", R"({"id":"m0"})")->reply.text, "null");
    EXPECT_EQ(models().size(), 1u);
    // Removing the same model again still replies null, so a caller cannot tell from the reply
    // whether anything was removed.
    EXPECT_EQ(shell_.invoke("main", "models_remove", R"({"id":"m0"})")->reply.text, "null");
    EXPECT_EQ(shell_.invoke("main", "models_clear")->reply.text, "null");
    EXPECT_TRUE(models().empty());
}

} // namespace
} // namespace quovix::panel_state
