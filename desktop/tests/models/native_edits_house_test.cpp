// Edits checked against a real open model, and deletions widened through its relationships:
// the sample house, whose East wall #268 has an opening #2380 filled by the door #2441.
#include "models/native_model/native_model.hpp"
#include "state/native_edits/deletion.hpp"
#include "state/native_edits/edits.hpp"
#include "state/panel_state/registry.hpp"
#include "state/panel_state/shared_state.hpp"

#include "../support/shared_paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace quovix::native_edits {
namespace {

// The highest local id the house is registered with. Ids of created entities start right above it,
// at 2886.
constexpr std::int64_t HOUSE_MAX_ID = 2885;

// The house is opened as a real model and registered in a fresh SharedState for each test. Tests
// write local ids as they stand in the file and turn them into global ones through g.
class HouseEdits : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = test_support::sample_house().string();
        // Skipping here keeps the test body from running, but TearDown still runs, which is why it
        // checks for the file again before closing the model.
        if (!std::filesystem::exists(path_)) GTEST_SKIP() << "no sample house";
        ASSERT_TRUE(native_model::acquire(path_));
        state_ = std::make_shared<panel_state::SharedState>(nullptr);
        // Changes are taken and dropped; the tests read the state itself instead.
        state_->set_emitter([](const panel_state::Change&) {});
        auto house = panel_state::register_federation_model(*state_, path_, "house", 0.1,
                                                            HOUSE_MAX_ID, false);
        ASSERT_TRUE(house) << house.error();
        house_ = *house;
    }
    void TearDown() override {
        if (!path_.empty() && std::filesystem::exists(path_))
            native_model::native_model_close(path_);
    }

    // Returns a copy taken inside with_hub, so it can be used after the call and shows the models
    // as they were at that moment.
    std::vector<ModelRecord> models() {
        return state_->with_hub([](panel_state::StateHub& hub) { return hub.models(); });
    }
    // The offset is given at registration, so the tests take it from the record and assume no
    // value for it.
    GlobalId g(std::int64_t local) const { return house_.offset + local; }
    GlobalIds globals(std::initializer_list<std::int64_t> locals) const {
        GlobalIds out;
        for (auto l : locals) out.push_back(g(l));
        return out;
    }
    // A default snapshot with this model's overlay text and created entities.
    Json edited(const std::string& overlay, Json created = nullptr) const {
        Json s = default_snapshot();
        // An empty text leaves the overlay entry out altogether, which is not the same as storing
        // an empty log.
        if (!overlay.empty()) s["overlays"][house_.id] = overlay;
        if (!created.is_null()) s["newEntities"][house_.id] = std::move(created);
        return s;
    }
    // Wraps one mutation, or several separated by commas, into an edit log. The entity ids inside
    // are local to the model.
    static std::string mutation(const std::string& body) {
        return R"({"mutations":[)" + body + "]}";
    }
    Json doc() { return document(*state_); }
    // Read anew on each call, because accepted changes advance the revision and apply is given the
    // current one.
    std::uint64_t rev() { return doc()["revision"].get<std::uint64_t>(); }

    std::string path_;
    std::shared_ptr<panel_state::SharedState> state_;
    ModelRecord house_;
};

TEST_F(HouseEdits, ValidationRefusesWhatTheModelCannotTake) {
    // Changes one key of an otherwise valid snapshot, so a refusal can come only from that key.
    auto with = [&](const char* key, Json value) {
        Json s = default_snapshot();
        s[key] = std::move(value);
        return s;
    };
    auto entity = [](std::int64_t id, const char* type) {
        return Json::array(
            {Json{{"expressId", id}, {"type", type}, {"attributes", Json::array()}}});
    };
    struct Case {
        const char* name;
        Json snapshot;
        std::string error; // empty: passes
    };
    // Unlike the reconcile, which passes over bad demesh rows, validation refuses the whole
    // snapshot for one of them. Created ids may run from 2886 to 1002885: 2885 belongs to the file
    // and 1002886 lies past the band. A NaN is refused as a new value but accepted as an old one.
    // Deleting 2886 passes because the same snapshot creates it, whereas 99999 is neither in the
    // file nor created.
    const Case cases[] = {
        {"an empty object", Json::object(), "Invalid edit mirror: reparented"},
        {"no object", Json::array(), "Invalid edit snapshot"},
        {"level 0", with("demeshed", Json::parse("[[12,0]]")), "Invalid edit mirror: demeshed"},
        {"level 6", with("demeshed", Json::parse("[[12,6]]")), "Invalid edit mirror: demeshed"},
        {"a float id", with("demeshed", Json::parse("[[12.5,1]]")),
         "Invalid edit mirror: demeshed"},
        {"no level", with("demeshed", Json::parse("[[12]]")), "Invalid edit mirror: demeshed"},
        {"a negative id", with("demeshed", Json::parse("[[-4,5]]")), ""},
        {"extra elements", with("demeshed", Json::parse(R"([[12,3,"x"]])")), ""},
        {"matRel not a list", with("matRel", Json::object()), "Invalid edit mirror: matRel"},
        {"overlays not a map", with("overlays", Json::array()), "Invalid model edit map"},
        {"an overlay of a model not loaded", with("overlays", Json{{"m99", "{}"}}),
         "Edited model is no longer loaded"},
        {"created at the highest id", edited("", entity(HOUSE_MAX_ID, "IfcWall")),
         "Created entity id collides with the source or federation"},
        {"created past the band", edited("", entity(HOUSE_MAX_ID + 1000001, "IfcWall")),
         "Created entity id collides with the source or federation"},
        {"created just above", edited("", entity(HOUSE_MAX_ID + 1, "IfcWall")), ""},
        {"created at the band's top", edited("", entity(HOUSE_MAX_ID + 1000000, "ifcwall")), ""},
        {"a type without IFC", edited("", entity(HOUSE_MAX_ID + 1, "WALL")),
         "Invalid IFC entity type"},
        {"a non-finite new value",
         edited(mutation(R"({"type":"UPDATE_PROPERTY","entityId":268,)"
                         R"("newValue":{"__nonFiniteNumber":"NaN"}})")),
         "Edit values must be finite numbers"},
        {"a non-finite old value",
         edited(mutation(R"({"type":"UPDATE_PROPERTY","entityId":268,"newValue":1,)"
                         R"("oldValue":{"__nonFiniteNumber":"NaN"}})")),
         ""},
        {"an unknown kind", edited(mutation(R"({"type":"MOVE_ENTITY","entityId":268})")),
         "Unsupported native mutation"},
        {"a record the file lacks",
         edited(mutation(R"({"type":"UPDATE_ATTRIBUTE","entityId":99999})")),
         "Edited IFC entity #99999 is missing"},
        {"an edit of a created entity",
         edited(mutation(R"({"type":"DELETE_ENTITY","entityId":2886})"),
                entity(HOUSE_MAX_ID + 1, "IfcWall")),
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A passing case shows the error it got, and a failing one shows "passed" if nothing was
        // refused, so either mismatch can be read from the output.
        auto got = validate_snapshot(models(), c.snapshot);
        if (c.error.empty())
            EXPECT_TRUE(got) << got.error();
        else
            EXPECT_EQ(got ? std::string("passed") : got.error(), c.error);
    }
}

TEST_F(HouseEdits, ValidationNormalisesTheSnapshot) {
    Json bare = default_snapshot();
    // These three keys may be absent and are filled in. Others may not: an object without
    // reparented is refused in the test above.
    for (const char* key : {"transforms", "demeshed", "siteRefEdits"}) bare.erase(key);
    // The list sent here is not believed; deleted is worked out again from the DELETE_ENTITY
    // mutations in the overlays.
    bare["deleted"] = Json::array({g(40)});
    auto got = validate_snapshot(models(), bare);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)["transforms"], Json::object());
    EXPECT_EQ((*got)["demeshed"], Json::array());
    EXPECT_EQ((*got)["siteRefEdits"], Json::array());
    EXPECT_EQ((*got)["deleted"], Json::array()) << "no DELETE_ENTITY names 40";

    auto deleting =
        validate_snapshot(models(), edited(mutation(R"({"type":"DELETE_ENTITY","entityId":268},)"
                                                    R"({"type":"DELETE_ENTITY","entityId":40})")));
    ASSERT_TRUE(deleting) << deleting.error();
    // The log names 268 before 40 by local id; the result is sorted and holds global ids.
    EXPECT_EQ((*deleting)["deleted"], Json(globals({40, 268})));

    Json site = default_snapshot();
    site["siteRefEdits"] = "x";
    // Only a missing siteRefEdits is replaced. A value that is there passes through, even a
    // string.
    EXPECT_EQ((*validate_snapshot(models(), site))["siteRefEdits"], "x");
}

TEST_F(HouseEdits, AnUnreadableOverlayLeavesTheStateAsItWas) {
    // The whole document is compared afterwards, its revision included, so a refused edit must not
    // even count as a change.
    const Json before = doc();
    auto got = apply(*state_, "left", rev(), edited("{"));
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("Invalid edit log: ")) << got.error();
    // The parser's own message has to follow the prefix, so the error must be longer than the
    // prefix alone.
    EXPECT_GT(got.error().size(), std::string("Invalid edit log: ").size());
    EXPECT_EQ(doc(), before);
}

TEST_F(HouseEdits, DeletionWidensToWhatHangsUnderTheTarget) {
    struct Case {
        const char* name;
        Json reparented;
        GlobalIds ids;
        std::size_t count; // 0: compare with `expected`
        GlobalIds expected;
    };
    // A reparented pair is the moved object and then its new parent. With the door #2441 moved to
    // the South wall #40, deleting #268 takes only the opening #2380 along, while deleting #40
    // also takes the door. The edits thus override the relationships in the file.
    const Case cases[] = {
        {"the East wall with its opening and door",
         Json::array(),
         {g(268)},
         0,
         globals({268, 2380, 2441})},
        {"a storey with everything in it", Json::array(), {g(38)}, 45, {}},
        {"the door moved under the South wall: the East wall keeps its opening",
         Json::array({Json::array({g(2441), g(40)})}),
         {g(268)},
         0,
         globals({268, 2380})},
        {"the South wall takes the moved door",
         Json::array({Json::array({g(2441), g(40)})}),
         {g(40)},
         0,
         globals({40, 119, 141, 2441})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json snapshot = default_snapshot();
        snapshot["reparented"] = c.reparented;
        auto got = expand_request(models(), snapshot, c.ids);
        ASSERT_TRUE(got) << got.error();
        if (c.count)
            EXPECT_EQ(got->size(), c.count);
        else
            EXPECT_EQ(*got, c.expected);
    }
}

TEST_F(HouseEdits, DeletionRefusesRecordsThatAreNoObjects) {
    struct Case {
        const char* name;
        GlobalIds ids;
        std::string error;
    };
    // Records #267 and #5 exist but are no objects, and one such id refuses the whole request,
    // even beside the valid wall #268. The last two differ by the band: 2890 lies within it, so
    // the model is found but the record is not; one past the band belongs to no model.
    const Case cases[] = {
        {"a placement", {g(267)}, std::string(NOT_AN_OBJECT)},
        {"the owner history beside a wall", {g(268), g(5)}, std::string(NOT_AN_OBJECT)},
        {"an id no model holds", {g(HOUSE_MAX_ID + CREATED_BAND + 1)}, std::string(NOT_LOADED)},
        {"an id without a record", {g(HOUSE_MAX_ID + 5)}, std::string(ENTITY_MISSING)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = expand_request(models(), default_snapshot(), c.ids);
        EXPECT_EQ(got ? std::string("passed") : got.error(), c.error);
    }
    // A created entity counts by its own GlobalId.
    Json snapshot = default_snapshot();
    // Both entities are created in the same way. The first has a 22-character GlobalId as its
    // first attribute, the second only a name, and that makes the second no object.
    snapshot["newEntities"][house_.id] = Json::parse(
        R"([{"expressId":2886,"type":"IfcWall","attributes":["0123456789012345678901"]},)"
        R"({"expressId":2887,"type":"IfcPropertySingleValue","attributes":["Name"]}])");
    // Nothing hangs under the created wall, so it widens to itself alone.
    EXPECT_EQ(*expand_request(models(), snapshot, {g(2886)}), GlobalIds{g(2886)});
    EXPECT_EQ(expand_request(models(), snapshot, {g(2887)}).error(), CREATED_NOT_AN_OBJECT);
}

TEST_F(HouseEdits, ConfirmedDeletionIsOneUndoableStep) {
    // Only the wall is selected; its opening and door must come from the widening.
    const Json chosen = {{"selectedId", g(268)},
                         {"multi", Json::array()},
                         {"groupIds", Json::array()},
                         {"frameSeq", 4},
                         {"selectedFileModelId", nullptr}};
    panel_state::set_shared(*state_, "selection", chosen, "page");
    // Without ids the request takes its targets from the shared selection.
    auto asked = request(*state_, std::nullopt);
    ASSERT_TRUE(asked) << asked.error();
    // The outer check is for an error; the value inside tells whether a request is now pending.
    EXPECT_TRUE(*asked);
    const Json pending = doc()["request"];
    ASSERT_TRUE(pending.is_object());
    EXPECT_EQ(pending["ids"], Json(globals({268, 2380, 2441})));
    const auto token = pending["token"].get<std::uint64_t>();
    // The token is the revision that stored the request, which ties a confirmation to exactly that
    // request.
    EXPECT_EQ(token, rev());

    // A second request while one is pending does nothing.
    EXPECT_FALSE(*request(*state_, GlobalIds{g(40)}));
    EXPECT_EQ(doc()["request"], pending);

    // A wrong token is refused but leaves the request in place, so the right one still works on
    // the next line. That uses the request up, and repeating it finds nothing pending.
    EXPECT_EQ(confirm(*state_, token + 1).error(), STALE_CONFIRMATION);
    ASSERT_TRUE(confirm(*state_, token));
    EXPECT_EQ(confirm(*state_, token).error(), NO_PENDING);
    Json after = doc();
    EXPECT_EQ(after["deleted"], Json(globals({268, 2380, 2441})));
    // Three objects went, yet the undo stack grew by one step.
    EXPECT_EQ(after["undoDepth"], 1);
    EXPECT_EQ(after["request"], nullptr);
    auto selection = [&] {
        return state_->with_hub(
            [](panel_state::StateHub& hub) { return hub.value("selection").value_or(Json()); });
    };
    // The deletion also clears the selection, which would otherwise still name the deleted wall.
    EXPECT_EQ(selection(), empty_selection());

    // Everything already deleted: nothing pending.
    EXPECT_FALSE(*request(*state_, GlobalIds{g(2441)}));
    EXPECT_EQ(doc()["request"], nullptr);

    // One undo brings back both the objects and the selection as it was before the deletion.
    undo(*state_);
    EXPECT_EQ(doc()["deleted"], Json::array());
    EXPECT_EQ(selection(), chosen);
}

TEST_F(HouseEdits, ARequestFailsWhenTheSceneChangesMeanwhile) {
    // The callback runs while the request is being worked out, before its result is stored.
    // Removing the model at that point makes the widened ids worthless, so nothing may be left
    // pending.
    auto asked = request(*state_, GlobalIds{g(268)},
                         [&] { panel_state::remove_federation_model(*state_, house_.id); });
    ASSERT_FALSE(asked);
    EXPECT_EQ(asked.error(), SCENE_CHANGED);
    EXPECT_EQ(doc()["request"], nullptr);
}

TEST_F(HouseEdits, ARequestFailsWhenTheEditsChangeMeanwhile) {
    auto asked = request(*state_, GlobalIds{g(268)}, [&] {
        Json s = default_snapshot();
        s["created"] = Json::parse("[[1]]");
        // The edit is accepted under the revision current at that moment, which leaves the
        // request's own revision behind. The models are unchanged, so the error is the one for the
        // revision and not the one for the scene.
        ASSERT_TRUE(apply(*state_, "right", rev(), s));
    });
    ASSERT_FALSE(asked);
    EXPECT_EQ(asked.error(), STALE_REVISION);
}

TEST_F(HouseEdits, CancelDropsOnlyItsOwnRequest) {
    ASSERT_TRUE(*request(*state_, GlobalIds{g(268)}));
    const auto token = doc()["request"]["token"].get<std::uint64_t>();
    // A token that does not match changes nothing, so a dialog left over from an earlier request
    // cannot close a newer one.
    EXPECT_FALSE(cancel(*state_, token + 7));
    EXPECT_TRUE(doc()["request"].is_object());
    const auto before = rev();
    EXPECT_TRUE(cancel(*state_, token));
    EXPECT_EQ(doc()["request"], nullptr);
    // Dropping the request is a change and advances the revision by one; the cancel that finds
    // nothing pending leaves it alone.
    EXPECT_EQ(rev(), before + 1);
    EXPECT_TRUE(cancel(*state_, std::nullopt)) << "nothing pending: still allowed to close";
    EXPECT_EQ(rev(), before + 1);
}

} // namespace
} // namespace quovix::native_edits
