// The hub as the program uses it, over the shell's test double: the IPC commands, emission to
// every web view through the main loop, the follow-ups of a write (forwarding, memory advice,
// window titles) and writers on many threads.
#include "bridge/ipc/dispatcher.hpp"
#include "viewer/native_gizmo/gizmo.hpp"
#include "viewer/native_renderer/layout.hpp"
#include "state/panel_state/commands.hpp"
#include "state/panel_state/forwarding.hpp"
#include "viewer/hub_adapter/forwarding.hpp"
#include "state/panel_state/seams.hpp"
#include "state/panel_state/shared_state.hpp"
#include "state/panel_state/window_titles.hpp"
#include "system/shell/test_shell.hpp"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <stdexcept>
#include <thread>

namespace quovix::panel_state {
namespace {

// All windows open with the title "untitled", so a title test can tell a window that was left
// alone from one that was renamed.
shell::WindowConfig window_config(const std::string& label) {
    return {label, "untitled", {400, 300}, "quovix://localhost/index.html", true};
}

// Error replies are expected to be JSON strings. Parsing runs with exceptions off, so text that is
// not JSON becomes a value that is no string, and the raw text is returned for the failing check
// to show.
std::string error_of(const shell::RecordedCall& call) {
    EXPECT_EQ(call.reply.kind, ipc::Reply::Kind::error) << call.reply.text;
    auto j = Json::parse(call.reply.text, nullptr, false);
    return j.is_string() ? j.get<std::string>() : call.reply.text;
}

// Each test gets its own shell, dispatcher and hub, with two windows open. Replies are there as
// soon as call() returns, but change events stay queued until the test runs shell_.drain(), so a
// test can look at the state between a write and its delivery.
class Hub : public ::testing::Test {
protected:
    void SetUp() override {
        shell_.install_main_poster();
        shell_.app().set_ipc_handler(
            [this](ipc::Invocation&& inv) { return dispatcher_.handle(std::move(inv)); });
        // The hub must exist before the first command arrives. The pointer is kept so that tests
        // can read entries directly through with_hub, without going through a command.
        state_ = manage(shell_.app());
        for (const char* label : {"main", "native-settings"})
            ASSERT_TRUE(shell_.app().create_window(window_config(label)));
        // The seam and forwarding records are shared by the whole process, not owned by the
        // fixture. They are cleared last, so neither an earlier test nor the setup above shows up
        // in a test's counts.
        seams::clear_calls();
        forwarding::clear_recorded();
        forwarding::record(true);
    }
    void TearDown() override {
        // A probe may capture the fixture, so it has to go before the fixture does.
        forwarding::set_probe({});
        forwarding::record(false);
        forwarding::clear_recorded();
        seams::clear_calls();
        // The hub is registered for this app. Removing it while the app still exists keeps a later
        // test's app from finding it.
        unmanage(shell_.app());
    }

    // Sends a command as the web view `from` and checks that the answer came without the main loop
    // running. It does not drain, so whatever the command posted is still pending on return.
    std::shared_ptr<const shell::RecordedCall>
    call(const std::string& from, const std::string& command, std::string json = "{}") {
        auto c = shell_.invoke(from, command, std::move(json));
        EXPECT_TRUE(c->answered) << command << " is synchronous";
        return c;
    }
    // The change records `label` received, as JSON texts.
    std::vector<std::string> changes(const std::string& label) const {
        // The list holds all events since the view was created and is not reset by reading. Tests
        // that care about new events compare sizes before and after. An event with any other name
        // fails the check.
        std::vector<std::string> out;
        for (const auto& e : shell_.events(label)) {
            EXPECT_EQ(e.event, CHANGED_EVENT);
            out.push_back(e.json_text);
        }
        return out;
    }
    // Details come in call order, so the size of the result also tells how often the seam was
    // used.
    std::vector<std::string> calls_named(std::string_view name) const {
        std::vector<std::string> out;
        for (const auto& c : seams::calls())
            if (c.name == name) out.push_back(c.detail);
        return out;
    }

    shell::TestShell shell_;
    ipc::Dispatcher dispatcher_;
    std::shared_ptr<SharedState> state_;
};

// Delivery is counted by web view, not by window: the child view inside "main" gets its own copy,
// and so does the view that made the write. The origin is the label of the calling view.
TEST_F(Hub, PageWriteReachesEveryWebViewFromTheMainLoop) {
    ASSERT_TRUE(shell_.app().create_child_webview("main", "native-app-top", {0, 0, 10, 10},
                                                  "quovix://localhost/index.html?panel=top"));
    auto c = call("native-settings", "shared_state_set", R"({"key":"theme","value":"light"})");
    EXPECT_EQ(c->reply.text, "null");
    EXPECT_TRUE(changes("main").empty()) << "emission is posted, never run inside the write";
    shell_.drain();
    // The text is compared as a whole, which also pins the order of the members and the first
    // revision being 1.
    const std::string want =
        R"({"key":"theme","rev":1,"origin":"native-settings","value":"light"})";
    for (const char* label : {"main", "native-settings", "native-app-top"})
        EXPECT_EQ(changes(label), std::vector<std::string>{want}) << label;
}

// Three orders are checked at once. "walk" is written first but listed second, the ids go in as 9,
// 4 and come out as 4, 9, and the members of the value come out as active, speed.
TEST_F(Hub, SnapshotRepliesEveryEntryInNameOrder) {
    set_shared(shell_.app(), "walk", Json::parse(R"({"speed":2,"active":true})"));
    const ElementId ids[] = {9, 4};
    patch_shared(shell_.app(), "hidden.ids", ids, {});
    auto c = call("main", "shared_state_snapshot");
    EXPECT_EQ(c->reply.text,
              R"({"hidden.ids":{"rev":1,"kind":"ids","value":[4,9]},)"
              R"("walk":{"rev":1,"kind":"value","value":{"active":true,"speed":2}}})");
}

// A refused write answers "null" just as an accepted one does, so the reply proves nothing. The
// test therefore looks at the three places where a write would show: events, stored value and
// revision.
TEST_F(Hub, EditStateIsRefusedFromPagesWithoutAWord) {
    const Json native = EditLog{}.document();
    set_shared(shell_.app(), EDITS_KEY, native);
    shell_.drain();
    // Counted after the drain, so the event of the native write above is part of the baseline and
    // only a page's write could raise the number.
    const auto before = changes("main").size();
    EXPECT_EQ(call("main", "shared_state_set", R"({"key":"native.edits","value":{"deleted":[1]}})")
                  ->reply.text,
              "null");
    EXPECT_EQ(
        call("main", "shared_state_patch_ids", R"({"key":"native.edits","add":[1],"remove":[]})")
            ->reply.text,
        "null");
    shell_.drain();
    EXPECT_EQ(changes("main").size(), before);
    auto stored = state_->with_hub([](StateHub& hub) { return hub.value(EDITS_KEY); });
    EXPECT_EQ(dump(*stored), dump(native));
    // Still the revision of the native write: neither page command was counted as a change.
    EXPECT_EQ(state_->with_hub([](StateHub& hub) { return hub.rev(EDITS_KEY); }), 1u);
}

// Two entries are prepared, a value at revision 1 and an id set at revision 0. The empty patch
// creates its entry but changes nothing in it, so just the first write emits an event.
TEST_F(Hub, UnchangedWritesAndWrongKindsEmitNothingAndReplyNull) {
    call("main", "shared_state_set", R"({"key":"precise","value":true})");
    call("main", "shared_state_patch_ids", R"({"key":"focus.ids","add":[],"remove":[]})");
    shell_.drain();
    ASSERT_EQ(changes("main").size(), 1u);
    // In order: an equal value, a plain value for an id set, an id patch for a plain value, and
    // the removal of an id that is not in the set. None of them may raise a revision or change an
    // entry's kind.
    for (auto [command, args] : std::initializer_list<std::pair<const char*, const char*>>{
             {"shared_state_set", R"({"key":"precise","value":true})"},
             {"shared_state_set", R"({"key":"focus.ids","value":[1]})"},
             {"shared_state_patch_ids", R"({"key":"precise","add":[1],"remove":[]})"},
             {"shared_state_patch_ids", R"({"key":"focus.ids","add":[],"remove":[3]})"}}) {
        EXPECT_EQ(call("main", command, args)->reply.text, "null") << args;
    }
    shell_.drain();
    EXPECT_EQ(changes("main").size(), 1u);
    // The snapshot shows that "focus.ids" is still an empty id set at revision 0, and that
    // "precise" did not turn into one.
    EXPECT_EQ(call("main", "shared_state_snapshot")->reply.text,
              R"({"focus.ids":{"rev":0,"kind":"ids","value":[]},)"
              R"("precise":{"rev":1,"kind":"value","value":true}})");
}

// The four patches fail on an id one above the signed 64-bit maximum, on a fraction, on a missing
// "remove" and on a key that is a number. The error must name the command.
TEST_F(Hub, ArgumentsThatDoNotDecodeLeaveTheHubUntouched) {
    for (const char* args :
         {R"({"key":"hidden.ids","add":[9223372036854775808],"remove":[]})",
          R"({"key":"hidden.ids","add":[1.5],"remove":[]})", R"({"key":"hidden.ids","add":[1]})",
          R"({"key":7,"add":[],"remove":[]})"}) {
        auto c = call("main", "shared_state_patch_ids", args);
        EXPECT_NE(error_of(*c).find("shared_state_patch_ids"), std::string::npos) << args;
    }
    EXPECT_FALSE(error_of(*call("main", "shared_state_set", R"({"key":"theme"})")).empty());
    EXPECT_FALSE(error_of(*call("main", "notice_post", R"({"text":3})")).empty());
    // Size 0 is a stronger check than the lack of events: an empty patch would create an entry
    // silently, so a half-applied call could otherwise go unnoticed.
    EXPECT_EQ(state_->with_hub([](StateHub& hub) { return hub.size(); }), 0u);
    shell_.drain();
    EXPECT_TRUE(changes("main").empty());
}

// Writing an equal value emits nothing, so two notices with the same text would show once. The
// rising seq makes the second value differ, and both are delivered. The origin is "hub" for both,
// although a page posted the first one.
TEST_F(Hub, EqualNoticesFromPagesGetRisingSeq) {
    call("main", "notice_post", R"({"text":"Copied"})");
    post_notice_text(shell_.app(), "Copied");
    shell_.drain();
    EXPECT_EQ(
        changes("native-settings"),
        (std::vector<std::string>{
            R"({"key":"notice","rev":1,"origin":"hub","value":{"level":"info","seq":1,"text":"Copied"}})",
            R"({"key":"notice","rev":2,"origin":"hub","value":{"level":"info","seq":2,"text":"Copied"}})"}));
    EXPECT_TRUE(forwarding::recorded().empty()) << "notices are not forwarded";
}

// A page says what failed with level "error"; any other level, or none, is an ordinary notice.
TEST_F(Hub, APageMayPostAnErrorNotice) {
    for (const auto& [args, level] :
         {std::pair{R"({"text":"Project not opened: x","level":"error"})", "error"},
          std::pair{R"({"text":"Copied","level":"warning"})", "info"},
          std::pair{R"({"text":"Copied","level":null})", "info"}}) {
        call("main", "notice_post", args);
        // The notice is copied inside the callback, so the checks below work on their own value
        // and not on the hub's.
        const Json notice = state_->with_hub([](StateHub& hub) { return *hub.value("notice"); });
        EXPECT_EQ(notice["level"], level) << args;
        EXPECT_EQ(notice["text"], Json::parse(args)["text"]) << args;
    }
}

// Five writes take different routes into the hub. Records have the form key@revision, and the
// first three are expected; the renderer value and the notice are missing from them although both
// are emitted.
TEST_F(Hub, WritesAreForwardedExceptNoticesAndRendererValues) {
    const ElementId ids[] = {1};
    set_shared(shell_.app(), "selection", Json::parse(R"({"selectedId":1})"));
    patch_shared(shell_.app(), "hidden.ids", ids, {});
    call("main", "shared_state_set", R"({"key":"hover","value":3})");
    publish_renderer_value(shell_.app(), "markup", Json::object());
    post_notice_text(shell_.app(), "n");
    EXPECT_EQ(forwarding::recorded(),
              (std::vector<std::string>{"selection@1", "hidden.ids@1", "hover@1"}));
    shell_.drain();
    EXPECT_EQ(changes("main").size(), 5u) << "all five are emitted";
}

// The first half has a forwarder write back into the hub that is calling it, which works only if
// the hub can be entered again at that point. The second half has one throw, and the write that
// caused it must still be emitted, as must the next one.
TEST_F(Hub, ForwarderMayWriteTheHubAndAFaultyOneDoesNotStopTheWrite) {
    // The inner write passes through this probe too. Its key "echo" matches neither condition, so
    // the recursion ends after one step.
    forwarding::set_probe([this](const Change& c) {
        if (c.key == "selection") set_shared(shell_.app(), "echo", Json(c.rev));
        if (c.key == "boom") throw std::runtime_error("forwarder fault");
    });
    set_shared(shell_.app(), "selection", Json::object());
    set_shared(shell_.app(), "boom", Json(1));
    set_shared(shell_.app(), "after", Json(2));
    shell_.drain();
    // Four events for three outer writes. "echo" precedes "selection" because forwarding runs
    // before the outer change is posted, so the inner write finishes its own posting first.
    auto got = changes("main");
    ASSERT_EQ(got.size(), 4u);
    EXPECT_NE(got[0].find(R"("key":"echo")"), std::string::npos) << "emitted by the inner write";
    EXPECT_NE(got[1].find(R"("key":"selection")"), std::string::npos);
    EXPECT_NE(got[2].find(R"("key":"boom")"), std::string::npos);
    EXPECT_NE(got[3].find(R"("key":"after")"), std::string::npos);
}

TEST_F(Hub, AHolderThatThrowsLeavesTheHubUsable) {
    // The exception must reach the caller and still let go of the hub; otherwise the command that
    // follows could not get in.
    EXPECT_THROW(state_->with_hub([](StateHub&) -> int { throw std::runtime_error("fault"); }),
                 std::runtime_error);
    call("main", "shared_state_set", R"({"key":"k","value":1})");
    shell_.drain();
    EXPECT_EQ(changes("main").size(), 1u);
}

// The event is posted while both views exist, and one closes before the loop runs. Delivery must
// cope with the missing view and go on to the others.
TEST_F(Hub, EmissionSkipsAWebViewThatIsGoneByDelivery) {
    set_shared(shell_.app(), "k", Json(1));
    ASSERT_TRUE(shell_.app().window("native-settings")->close());
    shell_.drain();
    EXPECT_EQ(changes("main").size(), 1u);
    EXPECT_FALSE(shell_.webview("native-settings"));
}

// The change is queued under the first hub and drained under the second. state_ is not reassigned
// and still refers to the one from SetUp, so the new content is read through the snapshot command.
TEST_F(Hub, ReplacedHubDeliversNothingQueued) {
    set_shared(shell_.app(), "k", Json(1));
    manage(shell_.app()); // a new run of the program starts empty
    shell_.drain();
    EXPECT_TRUE(changes("main").empty());
    EXPECT_EQ(call("main", "shared_state_snapshot")->reply.text, "{}");
}

TEST_F(Hub, MemoryAdviceFollowsChangesOnly) {
    namespace layout = native_renderer::layout;
    // Layout state belongs to the process, not to the fixture, so it is reset here and again at
    // the end.
    layout::testing::reset();
    // A viewer window whose re-layouts the test counts.
    ASSERT_TRUE(shell_.app().create_window(window_config("native-renderer")));
    for (const char* side : {"native-renderer-left", "native-renderer-right"})
        ASSERT_TRUE(shell_.app().create_child_webview("native-renderer", side, {}, ""));
    // The window's operations are plain callbacks with fixed answers: 1400 by 900 at scale 1.0,
    // with every change of size or state reported as a success.
    auto window = std::make_shared<layout::ViewerWindow>();
    window->inner_size = [] { return std::expected<layout::WindowSize, std::string>({1400, 900}); };
    window->scale_factor = [] { return std::expected<double, std::string>(1.0); };
    window->unmaximize = [] { return layout::Status{}; };
    window->set_inner_size = [](layout::WindowSize) { return layout::Status{}; };
    layout::set_viewer_window(window);
    std::vector<std::uint32_t> bottoms;
    // The sender keeps just the bottom height of each layout, so the vector records both how often
    // the window was laid out and with what result. It is captured by reference, so no layout may
    // be sent after the test ends.
    layout::set_resize_sender_source([&] {
        return std::expected<layout::ResizeSender, std::string>(
            [&](const layout::Layout& l) { bottoms.push_back(l.bottom); });
    });

    // Five writes lead to three layouts. The second equals the first and is no change, and the
    // last is stored but is not a number, so it sets no height.
    set_shared(shell_.app(), "renderer.memoryAdvice", Json::parse(R"({"text":"x"})"));
    set_shared(shell_.app(), "renderer.memoryAdvice", Json::parse(R"({"text":"x"})"));
    set_shared(shell_.app(), "renderer.memoryAdvice", Json(nullptr));
    call("main", "shared_state_set", R"({"key":"renderer.memoryAdviceHeight","value":48})");
    call("main", "shared_state_set", R"({"key":"renderer.memoryAdviceHeight","value":"tall"})");
    EXPECT_TRUE(bottoms.empty()) << "the window is re-laid from the main loop";
    // Each follow-up works with the state of its own write. By now the hub already holds null for
    // the advice, yet the first layout still has to show it with 80 added.
    shell_.drain();
    // Shown (32 + 80), hidden, then the new height while hidden.
    EXPECT_EQ(bottoms, (std::vector<std::uint32_t>{112, 32, 32}));
    // The 48 was kept although the panel was hidden when it arrived, and the text "tall" did not
    // replace it.
    EXPECT_EQ(layout::panel_visibility().advice_height, 48.0);
    layout::testing::reset();
}

// Eight writers make 80,000 writes to three keys: 30,000 each to "k0" and "k1", shared by the even
// and the odd threads, and 20,000 to "ids". The test asks that no change is lost, doubled or
// overtaken by a later one of the same writer.
TEST_F(Hub, ChangesOfOneKeyFromEightThreadsAreEachEmittedOnceInWriterOrder) {
    constexpr int kThreads = 8;
    constexpr int kWrites = 10'000;
    ASSERT_TRUE(shell_.app().window("native-settings")->close()); // one recording view is enough
    // Recording is off while the threads run, since this test looks at emitted events and has no
    // use for a record of the forwarded writes.
    forwarding::record(false);
    {
        // The threads join when this block ends, so all writes are finished before the queue is
        // drained.
        std::vector<std::jthread> writers;
        for (int t = 0; t < kThreads; ++t)
            writers.emplace_back([this, t] {
                const std::string key = "k" + std::to_string(t % 2);
                for (int i = 0; i < kWrites; ++i) {
                    // Every fourth write is an id patch, so both kinds of change compete. The
                    // number t * kWrites + i occurs once in the whole run, so no write can be
                    // dropped for being equal to the stored value.
                    if (i % 4 == 3) {
                        const ElementId id[] = {t * kWrites + i};
                        patch_shared(shell_.app(), "ids", id, {}, "w" + std::to_string(t));
                    } else {
                        set_shared(shell_.app(), key, Json(t * kWrites + i),
                                   "w" + std::to_string(t));
                    }
                }
            });
    }
    forwarding::record(true);
    shell_.drain();
    std::map<std::string, std::vector<std::uint64_t>> revs;
    std::map<std::string, std::int64_t> last_of_writer; // writer/key -> last value seen
    const auto events = changes("main");
    ASSERT_EQ(events.size(), std::size_t{kThreads} * kWrites);
    for (const std::string& text : events) {
        Json c = Json::parse(text);
        const std::string key = c["key"];
        revs[key].push_back(c["rev"]);
        // A value change carries "value" and an id patch carries "add". Both hold the number that
        // identifies the write.
        const std::int64_t v =
            c.contains("value") ? c["value"].get<std::int64_t>() : c["add"][0].get<std::int64_t>();
        // A new map entry starts at 0, so the map stores the value plus one. Writer 0 begins with
        // value 0 and passes as 0 < 1; a repeated 0 would then compare 1 < 1 and fail.
        auto& last = last_of_writer[c["origin"].get<std::string>() + "/" + key];
        EXPECT_LT(last, v + 1) << "one writer's changes arrive in its order";
        last = v + 1;
    }
    ASSERT_EQ(revs.size(), 3u);
    for (auto& [key, list] : revs) {
        // Sorting gives up the order of arrival, since order is checked per writer above. What
        // remains is completeness: after sorting, position i must hold i + 1, so a gap or a
        // duplicate fails at once.
        std::sort(list.begin(), list.end());
        for (std::size_t i = 0; i < list.size(); ++i)
            ASSERT_EQ(list[i], i + 1) << key << ": every revision once";
    }
}

// Adds a viewer window and a popup, to tell windows that the hub renames from those it leaves
// alone.
class HubTitles : public Hub {
protected:
    void SetUp() override {
        Hub::SetUp();
        for (const char* label : {"native-renderer", "native-popup-3"})
            ASSERT_TRUE(shell_.app().create_window(window_config(label)));
    }
    // The label must name an open window, as the result of the lookup is used directly.
    std::string title(const char* label) const { return shell_.window(label)->title; }
    int titles_set(const char* label) const { return shell_.window(label)->titles_set; }
};

// One locale write has to reach the window titles, the gizmo and the welcome view. The popup has a
// translated title to ask for, but its window is not renamed.
TEST_F(HubTitles, GermanRetitlesListedWindowsOncePerChange) {
    call("main", "shared_state_set", R"({"key":"locale","value":"de"})");
    shell_.drain();
    EXPECT_EQ(title("native-settings"), "Quovix — Einstellungen");
    EXPECT_EQ(title("native-renderer"), "Quovix — Nativ");
    EXPECT_EQ(title("main"), "untitled") << "only the native windows carry these titles";
    EXPECT_EQ(title("native-popup-3"), "untitled") << "popups title themselves";
    EXPECT_EQ(window_title(shell_.app(), "native-popup-3"), "Quovix — Nativ");
    EXPECT_EQ(calls_named("gizmo_set_locale"), std::vector<std::string>{"de"});
    EXPECT_EQ(native_gizmo::face_labels(native_gizmo::locale())[0], "VORNE");
    // The gizmo's language outlives the fixture, so it is put back to English for later tests.
    native_gizmo::set_locale("en");
    EXPECT_EQ(calls_named("refresh_welcome").size(), 1u);

    // The same locale from another page is no change, so all the counts stay at one.
    call("native-settings", "shared_state_set", R"({"key":"locale","value":"de"})");
    shell_.drain();
    EXPECT_EQ(titles_set("native-settings"), 1);
    EXPECT_EQ(titles_set("native-renderer"), 1);
    EXPECT_EQ(calls_named("gizmo_set_locale").size(), 1u);
}

// Region suffixes, upper case, a number, null and the mere prefix "d" are not recognised. The
// plain "en" is among them to show that it gives the same titles.
TEST_F(HubTitles, LocalesOtherThanTheSixCodesGiveEnglish) {
    for (const char* value : {R"("pt-BR")", R"("EN")", "7", R"("en")", "null", R"("d")"}) {
        // German is set first in each round. Without it the English title of the round before
        // would still be there, and the check would pass even if the value had no effect.
        call("main", "shared_state_set", R"({"key":"locale","value":"de"})");
        call("main", "shared_state_set", std::string(R"({"key":"locale","value":)") + value + "}");
        shell_.drain();
        EXPECT_EQ(title("native-settings"), "Quovix — Settings") << value;
        EXPECT_EQ(title("native-renderer"), "Quovix — Native") << value;
        EXPECT_EQ(window_title(shell_.app(), "native-popup-3"), "Quovix — Native") << value;
    }
}

// The table is tested directly, with no hub or window. The last row uses a label that is not
// listed and so checks the general name in all languages.
TEST(HubWindowTitles, EveryNameInEveryLanguage) {
    struct Row {
        const char* label;
        std::array<const char*, 7> names; // en es ru fr pt de zh
    };
    const Row rows[] = {
        {"native-tables",
         {"Tables", "Tablas", "Таблицы", "Tableaux", "Tabelas", "Tabellen", "表格"}},
        {"native-export",
         {"Export", "Exportar", "Экспорт", "Exporter", "Exportar", "Exportieren", "导出"}},
        {"native-clip",
         {"Clip box", "Caja de recorte", "Рамка подрезки", "Boîte de recadrage", "Caixa de recorte",
          "Zuschneidebox", "裁剪框"}},
        {"native-markup",
         {"Measurements / Markup", "Mediciones / Anotaciones", "Измерения / Аннотации",
          "Mesures / Annotations", "Medições / Anotações", "Messungen / Anmerkungen",
          "测量 / 批注"}},
        {"native-sun",
         {"Sun & Sky", "Sol y cielo", "Солнце и небо", "Soleil et ciel", "Sol e céu",
          "Sonne & Himmel", "太阳与天空"}},
        {"native-grids", {"Grids", "Ejes", "Оси", "Quadrillages", "Eixos", "Achsen", "轴网"}},
        {"anything", {"Native", "Nativo", "Нативный", "Natif", "Nativo", "Nativ", "原生"}},
    };
    // The order must match the columns of the rows above, because names[i] is compared with the
    // title for langs[i].
    const char* langs[] = {"en", "es", "ru", "fr", "pt", "de", "zh"};
    for (const Row& row : rows)
        for (std::size_t i = 0; i < 7; ++i)
            EXPECT_EQ(title_for(row.label, langs[i]), std::string("Quovix — ") + row.names[i])
                << row.label << " " << langs[i];
    // The two fallbacks are independent. An unknown language keeps the window's own name, in
    // English; an unknown label loses the name but keeps the language.
    EXPECT_EQ(title_for("native-settings", "de-DE"), "Quovix — Settings");
    EXPECT_EQ(title_for("Native-settings", "de"), "Quovix — Nativ") << "labels match exactly";
}

// Asking for a title must work even when no hub is registered for the app.
TEST(HubWindowTitles, WithoutAHubEverythingIsEnglish) {
    shell::TestShell shell;
    unmanage(shell.app()); // a hub left by another test for an app at this address
    EXPECT_EQ(current_locale(shell.app()), "en");
    EXPECT_EQ(window_title(shell.app(), "native-settings"), "Quovix — Settings");
}

} // namespace
} // namespace quovix::panel_state
