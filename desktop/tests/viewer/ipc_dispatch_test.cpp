// The IPC handler as a page meets it: calls go through the shell's test double into the
// dispatcher, and the recorded reply is what the page's promise would settle with.
#include "bridge/ipc/dispatcher.hpp"
#include "state/save_file/save_file.hpp"
#include "viewer/native_commands/native_commands.hpp"
#include "viewer/native_renderer/api.hpp"
#include "system/shell/test_shell.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quovix {
namespace {

using ipc::Args;
using ipc::BodyResult;
using ipc::CallContext;
using ipc::Reply;

// The third member is the scheme and the last tells whether the call comes from the top frame. The
// allow-list test changes just these two on the main page's caller to get one that must be
// refused.
const ipc::Caller kMainPage{"main", "main", "quovix", true};
const ipc::Caller kEulaPage{"eula", "eula", "eula", true};
const ipc::Caller kPanelPage{"native-left", "native-renderer", "native-renderer", true};

// The text of an error reply, decoded from its JSON string.
std::string error_of(const shell::RecordedCall& call) {
    // A failed expectation does not stop the test, so the function still returns a text and the
    // comparison in the test shows what came instead.
    EXPECT_EQ(call.reply.kind, Reply::Kind::error) << call.reply.text;
    auto j = nlohmann::json::parse(call.reply.text, nullptr, false);
    return j.is_string() ? j.get<std::string>() : "<not a JSON string: " + call.reply.text + ">";
}

// Commands are called through the shell, so the handler, the argument checks, the body and the
// delivery of the reply are all part of what is tested. Tests swap single bodies for their own,
// and the checks in front of the body stay as they are.
class Dispatch : public ::testing::Test {
protected:
    void SetUp() override {
        shell_.install_main_poster();
        // The real bodies go in first. A test that registers another body for a command later
        // replaces the one from here.
        native_commands::register_commands(dispatcher_);
        shell_.app().set_ipc_handler(
            [this](ipc::Invocation&& inv) { return dispatcher_.handle(std::move(inv)); });
    }
    // The sender to the renderer is shared by the whole process. Clearing it gives the next test a
    // program in which no renderer runs, which UnbuiltCommandsAnswerTheirStandIn relies on.
    void TearDown() override { native_renderer::api::set_render_tx(std::nullopt); }

    // One call, waited for until it is answered (async replies come from the main loop).
    std::shared_ptr<const shell::RecordedCall>
    call(const std::string& command, std::string json = "{}", ipc::Caller caller = kMainPage) {
        return settle(shell_.invoke_as(std::move(caller), command, ipc::JsonText{std::move(json)}));
    }
    // The same path with bytes instead of JSON text. Headers belong to this form only and carry
    // what the bytes cannot say.
    std::shared_ptr<const shell::RecordedCall> call_raw(const std::string& command, ipc::Bytes body,
                                                        std::vector<ipc::Header> headers) {
        return settle(shell_.invoke_as(kMainPage, command, std::move(body), std::move(headers)));
    }
    std::shared_ptr<const shell::RecordedCall>
    settle(std::shared_ptr<const shell::RecordedCall> c) {
        // Works for both kinds of command: a synchronous one is answered already, an asynchronous
        // one needs the loop.
        EXPECT_TRUE(shell_.run_until([&] { return c->answered; }));
        // The extra drain gives a second reply the chance to arrive, so that the count below would
        // catch it.
        shell_.drain();
        EXPECT_EQ(c->replies, 1) << c->command;
        return c;
    }
    // For calls that must fail: a reply that is no error fails inside error_of.
    std::string error(const std::string& command, std::string json = "{}",
                      ipc::Caller caller = kMainPage) {
        return error_of(*call(command, std::move(json), std::move(caller)));
    }

    // Replaces a body with one that counts its runs and keeps its last arguments' values.
    struct Probe {
        // Bodies of asynchronous commands run on another thread than the test, hence the atomic
        // counter and the lock around the values.
        std::atomic<int> runs{0};
        std::mutex mutex;
        std::vector<ipc::ArgValue> values;
    };
    // Since the argument and caller checks come before the body, the number of runs tells whether
    // a call got through them.
    std::shared_ptr<Probe> probe(std::string_view command) {
        auto p = std::make_shared<Probe>();
        // The body holds its own share of the probe, so it stays valid after the test's pointer is
        // gone, for example when a loop goes on to its next case.
        dispatcher_.register_body(command, [p](const Args& a, const CallContext&) -> BodyResult {
            std::lock_guard lock(p->mutex);
            // The values are copied out because the arguments belong to the call. An earlier run's
            // values are replaced.
            p->values.assign(a.values().begin(), a.values().end());
            ++p->runs;
            return ipc::reply_null();
        });
        return p;
    }

    // Stands in for the renderer: what the commands send stays in its inbox.
    struct Inbox {
        runtime::Receiver<native_renderer::RenderCommand> rx;
        // Takes what has arrived without waiting and empties the inbox, so a second call returns
        // only what was sent in between.
        std::vector<native_renderer::RenderCommand> take() {
            std::vector<native_renderer::RenderCommand> out;
            while (auto c = rx.try_recv()) out.push_back(std::move(*c));
            return out;
        }
    };
    // From here on, commands that send find a renderer. The returned inbox owns the receiving end,
    // so the test keeps it for as long as it sends.
    std::unique_ptr<Inbox> record_renderer() {
        auto [tx, rx] = runtime::channel<native_renderer::RenderCommand>();
        native_renderer::api::set_render_tx(std::move(tx));
        return std::make_unique<Inbox>(Inbox{std::move(rx)});
    }

    shell::TestShell shell_;
    ipc::Dispatcher dispatcher_;
};

// A command without arguments does not look at its payload, so even text that is not JSON, or raw
// bytes, gets the normal answer.
TEST_F(Dispatch, PingRepliesItsGreetingWhateverThePayload) {
    for (std::string payload : {"{}", "", "[1,2]", "{\"x\":1}", "not json"}) {
        auto c = call("ping", payload);
        ASSERT_EQ(c->reply.kind, Reply::Kind::json) << payload;
        auto text = nlohmann::json::parse(c->reply.text).get<std::string>();
        EXPECT_EQ(text.size(), 21u);
        EXPECT_TRUE(text.starts_with("pong")) << text;
    }
    auto raw = call_raw("ping", {1, 2, 3}, {});
    EXPECT_EQ(raw->reply.kind, Reply::Kind::json);
}

// Different case, a trailing space, a prefix of a real name and the empty name all miss. For the
// empty name the message has two spaces in a row.
TEST_F(Dispatch, NamesMatchExactlyOrTheShellRejectsThem) {
    for (std::string name : {"Ping", "PING", "ping ", "pin", "native_clash", ""})
        EXPECT_EQ(error(name), "Command " + name + " not found");
}

TEST_F(Dispatch, MissingRequiredKeyRepliesAndTheBodyDoesNotRun) {
    auto p = probe("native_clash_release");
    EXPECT_EQ(error("native_clash_release", "{}"),
              "command native_clash_release missing required key sessionId");
    EXPECT_EQ(p->runs, 0);
}

// 4294967296 is one past the largest 32-bit value. 7.0 is refused as well: the number has to be
// written as an integer, not just have a whole value.
TEST_F(Dispatch, U32RefusesWhatIsNotANonNegativeIntegerInRange) {
    auto p = probe("native_clash_release");
    const std::string prefix = "invalid args `sessionId` for command `native_clash_release`: ";
    for (std::string v : {"-1", "1.5", "\"7\"", "null", "true", "4294967296", "[7]", "7.0"}) {
        std::string text = error("native_clash_release", "{\"sessionId\":" + v + "}");
        EXPECT_TRUE(text.starts_with(prefix)) << v << " -> " << text;
        EXPECT_GT(text.size(), prefix.size()) << "a reason follows: " << v;
    }
    // Checked before the good calls, while any run would mean that a bad value got through.
    EXPECT_EQ(p->runs, 0);
    // Both ends of the range are accepted. Reading the value as uint32_t also checks its stored
    // type, as std::get throws for any other.
    for (auto [v, want] : {std::pair{"0", 0u}, {"4294967295", 4294967295u}}) {
        auto c = call("native_clash_release", std::string("{\"sessionId\":") + v + "}");
        EXPECT_EQ(c->reply.kind, Reply::Kind::json) << v;
        EXPECT_EQ(std::get<std::uint32_t>(p->values.at(0)), want);
    }
}

// Each row runs against a fresh probe, so the run count is 1 for an accepted call and 0 for a
// refused one.
TEST_F(Dispatch, TypesOfTheTableAcceptAndRefuseAsTheyShould) {
    struct Case {
        const char* command;
        const char* json;
        bool accepted;
    };
    // The number limits sit right at the edge: 255 passes and 256 does not, 18446744073709551615
    // is the largest unsigned 64-bit value, and 9223372036854775808 is one too many for a signed
    // one.
    const Case cases[] = {
        // u8: 0 to 255
        {"native_demesh", R"({"ids":[1,-2],"level":255})", true},
        {"native_demesh", R"({"ids":[1],"level":256})", false},
        // i64 lists take negatives, not fractions
        {"native_demesh", R"({"ids":[1.5],"level":1})", false},
        // u64 takes the whole unsigned range, i64 does not
        {"native_load_cancel", R"({"epoch":18446744073709551615})", true},
        {"models_register",
         R"({"path":"a","name":"b","maxExpressId":9223372036854775808,"fileSizeMb":1})", false},
        // f64 takes integers
        {"native_surface_fit", R"({"height":800})", true},
        {"native_surface_fit", R"({"height":"800"})", false},
        // bool is only true or false
        {"native_spike_set_panel", R"({"side":"left","open":1})", false},
        // a three-number argument needs exactly three
        {"native_spike_frame_bounds", R"({"min":[0,0],"max":[1,1,1]})", false},
        {"native_spike_frame_bounds", R"({"min":[0,0,0,0],"max":[1,1,1]})", false},
        {"native_spike_frame_bounds", R"({"min":[0,0,"0"],"max":[1,1,1]})", false},
        {"native_spike_frame_bounds", R"({"min":[0,0,0],"max":[1,1,1.5]})", true},
        {"native_spike_entities", R"({"action":"color","ids":[],"rgb":[220,38,256]})", false},
        // a named record is an object; JSON is anything, null included
        {"native_tool_popup_anchor", R"({"tool":"t","anchor":[1,2,3,4]})", false},
        // an anchor's four members are all there and numbers
        {"native_tool_popup_anchor", R"({"tool":"t","anchor":{"x":1}})", false},
        {"native_tool_popup_anchor",
         R"({"tool":"t","anchor":{"x":1,"y":2,"width":"3","height":4}})", false},
        {"native_tool_popup_anchor",
         R"({"tool":"t","anchor":{"x":1,"y":-2,"width":3,"height":4.5}})", true},
        {"shared_state_set", R"({"key":"k","value":null})", true},
        {"native_clash_bounds", R"({"models":[{"path":"a"},3]})", false},
        // a list of strings holds only strings
        {"native_open_paths", R"({"paths":["a",1],"add":false})", false},
    };
    for (const auto& c : cases) {
        auto p = probe(c.command);
        auto r = call(c.command, c.json);
        EXPECT_EQ(p->runs == 1, c.accepted)
            << c.command << " " << c.json << " -> " << r->reply.text;
        if (!c.accepted) {
            // The wording matters here. A row with a forgotten key would also be refused, but with
            // the "missing required key" message, and would test the wrong thing.
            EXPECT_TRUE(error_of(*r).starts_with("invalid args `")) << r->reply.text;
        }
    }
}

// Values are stored by position: 0 is the path and 1 the optional model. An argument that is not
// given still has its place, filled with monostate, so the positions after it do not shift.
TEST_F(Dispatch, NullOrAbsentOptionalIsNotGivenAndExtraKeysAreIgnored) {
    auto p = probe("native_spike_open_ifc");
    call("native_spike_open_ifc", R"({"path":"/m.ifc","model":null})");
    auto with_null = p->values;
    call("native_spike_open_ifc", R"({"path":"/m.ifc","unused":[1,2],"x":{}})");
    // The second call leaves the model out and adds unknown keys. Equal values mean that the body
    // cannot tell it from the call with null.
    EXPECT_EQ(p->values, with_null);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(p->values.at(1)));
    EXPECT_EQ(std::get<std::string>(p->values.at(0)), "/m.ifc");

    call("native_spike_open_ifc", R"({"path":"/m.ifc","model":4})");
    EXPECT_EQ(std::get<std::uint32_t>(p->values.at(1)), 4u);
    // null is "not given" only where the argument is optional
    EXPECT_TRUE(error("native_spike_open_ifc", R"({"path":null})")
                    .starts_with("invalid args `path` for command `native_spike_open_ifc`: "));
    // Three calls were accepted; the one with a null path did not reach the body.
    EXPECT_EQ(p->runs, 3);
}

TEST_F(Dispatch, TheFirstFailingArgumentInDeclarationOrderEndsTheCall) {
    auto p = probe("native_clash_run_rule");
    // Both sessionId (first declared) and groupA fail; the payload lists groupA first.
    EXPECT_EQ(error("native_clash_run_rule", R"({"groupA":"x"})"),
              "command native_clash_run_rule missing required key sessionId");
    // With a valid sessionId the check moves on to groupA, although the payload names groupB
    // before it.
    EXPECT_TRUE(error("native_clash_run_rule", R"({"groupB":[],"groupA":"x","sessionId":1})")
                    .starts_with("invalid args `groupA` "));
    EXPECT_EQ(p->runs, 0);
}

// Bytes have no keys, so the first declared argument is reported as lacking. Commands without
// arguments accept bytes, as the ping test shows.
TEST_F(Dispatch, BytesPayloadForACommandWithArgumentsIsRefused) {
    auto p = probe("native_clash_release");
    EXPECT_EQ(error_of(*call_raw("native_clash_release", {1, 2}, {})),
              "command native_clash_release expected a value for key sessionId but the IPC call "
              "used a bytes payload");
    EXPECT_EQ(p->runs, 0);
}

// The two save commands take the file's bytes as the raw body and the name or handle as a header.
// JSON is refused before any header is looked at, even if it contains the file name.
TEST_F(Dispatch, RawBodyCommandsNeedABodyAndTheirHeader) {
    save_file::register_commands(dispatcher_, shell_.app());
    EXPECT_EQ(error("save_to_downloads", R"({"filename":"a.ifc"})"), "expected raw body");
    EXPECT_EQ(error("save_to_downloads_write", "{}"), "expected raw body");
    EXPECT_EQ(error_of(*call_raw("save_to_downloads", {1}, {})), "missing filename header");
    EXPECT_EQ(error_of(*call_raw("save_to_downloads_write", {1}, {{"x-filename", "a"}})),
              "missing handle header");

    auto p = std::make_shared<std::vector<std::string>>();
    // The body records "handle:size", so one string shows that the header and the bytes arrived
    // together: handle 7 with three bytes gives "7:3".
    dispatcher_.register_body("save_to_downloads_write",
                              [p](const Args& a, const CallContext&) -> BodyResult {
                                  p->push_back(std::string(*a.header("x-handle")) + ":" +
                                               std::to_string(a.body().size()));
                                  return ipc::reply_null();
                              });
    // Header names compare without regard to case, as HTTP's do.
    call_raw("save_to_downloads_write", {1, 2, 3}, {{"X-Handle", "7"}});
    EXPECT_EQ(*p, std::vector<std::string>{"7:3"});
    // A well-formed save reaches its body, whose dialog the double cancels.
    EXPECT_EQ(call_raw("save_to_downloads", {1}, {{"x-filename", "a%20b.ifc"}})->reply.text,
              "null");
}

// Three answers to tell apart: the name is not a command, the command has no body yet, and the
// body runs but has nobody to send to.
TEST_F(Dispatch, UnbuiltCommandsAnswerTheirStandIn) {
    EXPECT_EQ(error("open_ifc_file"), "Command open_ifc_file not found");
    EXPECT_EQ(error("native_clash_release", R"({"sessionId":1})"),
              "command native_clash_release is not built yet");
    // Commands that only send answer send_render's refusal while no renderer runs.
    EXPECT_EQ(error("native_spike_clip_model"), "native renderer renderer is not running");
    // The range 0.5 is valid, so the refusal can only come from sending.
    EXPECT_EQ(error("native_point_check", R"({"range":0.5,"cancel":false})"),
              "native renderer renderer is not running");
}

// The range is given in metres and the message speaks of millimetres: 0.0005 is half a millimetre
// and 1.5 is 1500. The value 1e39 is too large for a float and has to be refused too.
TEST_F(Dispatch, PointCheckRangeIsOneMillimetreToOneMetreUnlessCancelling) {
    namespace command = native_renderer::command;
    auto inbox = record_renderer();
    const std::string msg = "Check range must be between 1 and 1000 mm";
    for (std::string range : {"0.0005", "1.5", "1e39", "-1e39", "0", "-0.5"}) {
        EXPECT_EQ(error("native_point_check", "{\"range\":" + range + ",\"cancel\":false}"), msg)
            << range;
    }
    // Nothing may be sent for a refused range. The inbox is empty now, so the later count covers
    // only the good calls.
    EXPECT_TRUE(inbox->take().empty());

    for (std::string range : {"0.001", "1", "1.0", "0.25"})
        EXPECT_EQ(
            call("native_point_check", "{\"range\":" + range + ",\"cancel\":false}")->reply.text,
            "null")
            << range;
    // A cancel carries no range worth checking.
    EXPECT_EQ(call("native_point_check", R"({"range":5,"cancel":true})")->reply.text, "null");
    // Four ranges and one cancel. The cancel passes on its 5.0 unchanged, although that is outside
    // the limits.
    auto sent = inbox->take();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(std::get<command::PointCheck>(sent.front()), (command::PointCheck{0.001f, false}));
    EXPECT_EQ(std::get<command::PointCheck>(sent.back()), (command::PointCheck{5.0f, true}));

    // NaN cannot be written in JSON; the check itself refuses it.
    EXPECT_FALSE(
        native_commands::point_check_command(std::numeric_limits<float>::quiet_NaN(), false));
    // nextafter gives the largest float below 0.001f, so this pins the lower limit to the exact
    // float; the limit itself was accepted above.
    EXPECT_FALSE(native_commands::point_check_command(std::nextafter(0.001f, 0.0f), false));
}

// 1e39 is a valid JSON number but has no finite float, so a payload can produce a pivot that is
// not finite. NaN has no JSON form and is passed to the function directly.
TEST_F(Dispatch, FocusPivotMustBeFiniteAndNullClearsIt) {
    namespace command = native_renderer::command;
    auto inbox = record_renderer();
    EXPECT_EQ(error("native_spike_focus_pivot", R"({"point":[0,0,1e39]})"),
              "native focus pivot must be finite");
    EXPECT_TRUE(inbox->take().empty());
    EXPECT_FALSE(native_commands::focus_pivot_command(
        std::array<float, 3>{0, std::numeric_limits<float>::quiet_NaN(), 0}));

    call("native_spike_focus_pivot", R"({"point":null})");
    call("native_spike_focus_pivot", R"({})");
    call("native_spike_focus_pivot", R"({"point":[1,2.5,-3]})");
    // Null and a missing key both send a command with no point. Clearing has to reach the renderer
    // and must not be dropped as a call without content.
    auto sent = inbox->take();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(std::get<command::FocusPivot>(sent[0]), command::FocusPivot{});
    EXPECT_EQ(std::get<command::FocusPivot>(sent[1]), command::FocusPivot{});
    EXPECT_EQ(std::get<command::FocusPivot>(sent[2]),
              (command::FocusPivot{std::array<float, 3>{1, 2.5f, -3}}));
}

// Negative zero compares equal to zero and so counts as non-negative. -1e-30 is tiny but still a
// non-zero float, and is refused.
TEST_F(Dispatch, ClipMarginMayBeZeroOrNegativeZeroButNotNegative) {
    namespace command = native_renderer::command;
    auto inbox = record_renderer();
    const std::string msg = "native clip margin must be a non-negative finite value";
    for (std::string m : {"-0.001", "1e39", "-1e-30"})
        EXPECT_EQ(error("native_spike_clip_selection", "{\"margin\":" + m + ",\"capture\":true}"),
                  msg)
            << m;
    EXPECT_TRUE(inbox->take().empty());
    for (std::string m : {"-0.0", "0", "2.5"})
        EXPECT_EQ(call("native_spike_clip_selection", "{\"margin\":" + m + ",\"capture\":false}")
                      ->reply.text,
                  "null")
            << m;
    auto sent = inbox->take();
    ASSERT_EQ(sent.size(), 3u);
    auto first = std::get<command::ClipSelection>(sent.front());
    // The comparison with zero holds for both zeros, so signbit is needed to show that the sign
    // was passed on and not normalised.
    EXPECT_TRUE(first.margin == 0.0f && std::signbit(first.margin));
}

// invoke_as is used without settle, so the main loop does not run between the calls. An answer
// that needed the loop would still be missing at the check.
TEST_F(Dispatch, SyncRepliesComeInTheOrderOfTheCalls) {
    std::vector<int> order;
    dispatcher_.register_body("native_load_cancel",
                              [&](const Args& a, const CallContext&) -> BodyResult {
                                  order.push_back(int(a.get<std::uint64_t>("epoch")));
                                  return ipc::reply_null();
                              });
    std::vector<std::shared_ptr<const shell::RecordedCall>> calls;
    for (int i = 0; i < 20; ++i) {
        calls.push_back(shell_.invoke_as(kMainPage, "native_load_cancel",
                                         ipc::JsonText{"{\"epoch\":" + std::to_string(i) + "}"}));
        // A sync command has finished and replied before the handler returns.
        EXPECT_TRUE(calls.back()->answered) << i;
        EXPECT_EQ(order.size(), std::size_t(i + 1));
    }
    for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
}

TEST_F(Dispatch, AsyncBodiesRunOnThePoolAndReplyOnTheMainLoop) {
    // Written on a pool thread and read by the test, hence atomic.
    std::atomic<std::thread::id> body_thread;
    dispatcher_.register_body(
        "native_remove_model", [&](const Args& a, const CallContext& ctx) -> BodyResult {
            body_thread = std::this_thread::get_id();
            return ipc::reply_string(a.get<std::string>("id") + "@" + ctx.caller.webview_label);
        });
    // call() would run the loop until the answer is there. Using invoke_as leaves the test in the
    // state before that.
    auto c = shell_.invoke_as(kMainPage, "native_remove_model", ipc::JsonText{R"({"id":"m1"})"});
    // The reply waits for the main loop, which only the test runs.
    EXPECT_FALSE(c->answered);
    ASSERT_TRUE(shell_.run_until([&] { return c->answered; }));
    // The reply combines an argument with the caller's label, so both must have reached the other
    // thread intact. It also proves that the body ran, which the thread id below needs to mean
    // anything.
    EXPECT_EQ(c->reply.text, "\"m1@main\"");
    EXPECT_NE(body_thread.load(), std::this_thread::get_id());

    // Argument errors of async commands arrive the same way.
    auto bad = settle(shell_.invoke_as(kMainPage, "native_remove_model", ipc::JsonText{"{}"}));
    EXPECT_EQ(error_of(*bad), "command native_remove_model missing required key id");
}

// The exception's text becomes the error reply, after the command's name. The call inside error()
// also checks that exactly one reply was sent.
TEST_F(Dispatch, ABodyThatThrowsStillRepliesOnce) {
    dispatcher_.register_body("models_clear", [](const Args&, const CallContext&) -> BodyResult {
        throw std::runtime_error("boom");
    });
    EXPECT_EQ(error("models_clear"), "command models_clear failed: boom");
}

// Whether a call is allowed depends on the frame, the page's scheme and the command together. Each
// row states one combination and whether the body may run.
TEST_F(Dispatch, CallersOutsideTheirAllowListAreRefusedAndNothingRuns) {
    struct Case {
        ipc::Caller caller;
        const char* command;
        bool allowed;
    };
    // Same labels and scheme as the main page, differing only in the frame, so a refusal can have
    // no other cause.
    ipc::Caller iframe = kMainPage;
    iframe.top_frame = false;
    ipc::Caller eula_iframe = kEulaPage;
    eula_iframe.top_frame = false;
    // These two carry the main page's labels under another scheme: the label alone must not be
    // enough.
    const ipc::Caller foreign{"main", "main", "https", true};
    const ipc::Caller file_page{"main", "main", "file", true};
    const Case cases[] = {
        {kMainPage, "shared_state_set", true},
        {iframe, "shared_state_set", false},
        {iframe, "ping", false},
        {foreign, "ping", false},
        {file_page, "shared_state_set", false},
        // The licence page calls only its two commands, and only it calls them.
        {kEulaPage, "eula_accept", true},
        {kEulaPage, "eula_decline", true},
        {eula_iframe, "eula_accept", false},
        {kEulaPage, "shared_state_set", false},
        {kEulaPage, "ping", false},
        {kMainPage, "eula_accept", false},
        {kPanelPage, "eula_decline", false},
        // The native layout's side panels call the commands their controls use.
        {kPanelPage, "native_spike_open_ifc", true},
        {kPanelPage, "native_spike_entities", true},
        {kPanelPage, "native_spike_cull", true},
        {kPanelPage, "shared_state_set", false},
        {kPanelPage, "read_ifc_bytes", false},
        {kMainPage, "native_spike_open_ifc", true},
    };
    // One payload with the keys that the allowed commands need. Extra keys are ignored, so it
    // suits them all, and an allowed row cannot fail for a missing argument.
    const std::string json = R"({"key":"k","value":1,"path":"/a","associate":true,)"
                             R"("action":"hide","ids":[],"minPx":1,"frustum":true})";
    for (const auto& c : cases) {
        auto p = probe(c.command);
        auto r = call(c.command, json, c.caller);
        EXPECT_EQ(p->runs == 1, c.allowed)
            << c.caller.scheme << (c.caller.top_frame ? "" : " iframe") << " " << c.command;
        if (!c.allowed) {
            // The text separates a refusal of the caller from an argument error, which would also
            // keep the body from running.
            EXPECT_TRUE(error_of(*r).starts_with(std::string("command ") + c.command + " refused"))
                << r->reply.text;
        }
    }
    // A name that is no command stays the shell's not-found, whoever asks.
    EXPECT_EQ(error("Ping", "{}", iframe), "Command Ping not found");
}

} // namespace
} // namespace quovix
