// The automation control server over real loopback sockets: the exact reply bytes, the line
// limit, the token, "exec" forwarded to a tool host and answered (or not), the connection cap,
// and the process-wide start with its control file.
#include "../support/env_support.hpp"
#include "../support/temp_dir.hpp"
#include "base/control_file/control_file.hpp"
#include "bridge/automation/automation.hpp"
#include "bridge/ipc/dispatcher.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "system/shell/test_shell.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

namespace quovix {
namespace {

using automation::Json;
using automation::Server;
namespace fs = std::filesystem;

const std::string TOKEN(64, 'c');

// A loopback client that reads replies line by line.
class Client {
public:
    explicit Client(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return connected_; }
    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // The next line without its line feed; nothing when the server closed first.
    std::optional<std::string> line() {
        for (;;) {
            if (const auto lf = buffer_.find('\n'); lf != std::string::npos) {
                std::string out = buffer_.substr(0, lf);
                buffer_.erase(0, lf + 1);
                return out;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20'000) <= 0) return std::nullopt; // a hung server fails the test
            char chunk[65536];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // Whether the server closed the connection with nothing more sent.
    bool closed_silently() {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20'000) <= 0) return false;
        char c;
        return buffer_.empty() && ::recv(fd_, &c, 1, 0) == 0;
    }
    Json request(const Json& req) {
        send(automation::compact(req) + "\n");
        const auto reply = line();
        return reply ? Json::parse(*reply) : Json("closed");
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    std::string buffer_;
};

Json req(std::string method, Json params = nullptr, Json id = 1) {
    Json r = {{"token", TOKEN}, {"method", std::move(method)}, {"id", std::move(id)}};
    if (!params.is_null()) r["params"] = std::move(params);
    return r;
}

// A tool host stand-in: every emitted request is recorded, and a test answers it from its own
// thread as the page would through automation_reply.
struct Host {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Json> requests;
    std::optional<std::string> emit_failure;

    Server::Emit emitter() {
        return [this](const std::string& label, const std::string& payload)
                   -> std::expected<void, std::string> {
            std::lock_guard lock(mutex);
            if (emit_failure) return std::unexpected(*emit_failure);
            Json r = Json::parse(payload);
            r["_label"] = label;
            requests.push_back(std::move(r));
            cv.notify_all();
            return {};
        };
    }
    Json next() {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, std::chrono::seconds(20), [&] { return !requests.empty(); });
        if (requests.empty()) return nullptr;
        Json r = std::move(requests.front());
        requests.pop_front();
        return r;
    }
};

struct Running {
    Host host;
    std::shared_ptr<Server> server;
    explicit Running(Server::Options options = {}) {
        auto bound = Server::bind(TOKEN, "9.8.7", host.emitter(), options);
        EXPECT_TRUE(bound) << bound.error();
        server = *bound;
        EXPECT_TRUE(server->start_accepting());
    }
    ~Running() { server->stop(); }
};

TEST(AutomationProtocol, ExecTimeoutIsClampedAndDefaultsForAnythingButANonNegativeInteger) {
    const std::pair<Json, std::int64_t> cases[] = {
        {Json::object(), 180'000},
        {{{"timeout_ms", 10}}, 1'000},
        {{{"timeout_ms", 0}}, 1'000},
        {{{"timeout_ms", 5'000}}, 5'000},
        {{{"timeout_ms", 99'999'999}}, 3'600'000},
        {{{"timeout_ms", -5}}, 180'000},
        {{{"timeout_ms", 1.5}}, 180'000},
        {{{"timeout_ms", "5000"}}, 180'000},
        {{{"timeout_ms", nullptr}}, 180'000},
        {nullptr, 180'000},
    };
    for (const auto& [params, ms] : cases)
        EXPECT_EQ(automation::exec_timeout(params).count(), ms) << params.dump();
}

TEST(AutomationProtocol, TokenMustMatchInFull) {
    EXPECT_TRUE(automation::token_matches(TOKEN, TOKEN));
    std::string last = TOKEN;
    last.back() = 'd';
    std::string first = TOKEN;
    first.front() = 'd';
    for (const std::string& bad : {last, first, TOKEN.substr(1), TOKEN + "c", std::string()})
        EXPECT_FALSE(automation::token_matches(bad, TOKEN)) << bad;
}

TEST(AutomationServer, AnEmptyObjectIsRefusedWithExactBytesAndTheConnectionCloses) {
    Running r;
    Client c(r.server->port());
    ASSERT_TRUE(c.connected());
    c.send("{}\n");
    EXPECT_EQ(c.line(), R"({"error":{"code":"unauthorized","message":"bad or missing token"},"id":null,"ok":false})");
    EXPECT_TRUE(c.closed_silently());
}

TEST(AutomationServer, AWrongTokenClosesEvenWithGoodLinesBehindIt) {
    Running r;
    Client c(r.server->port());
    Json bad = req("ping", nullptr, "x");
    bad["token"] = std::string(64, 'd');
    c.send(automation::compact(bad) + "\n" + automation::compact(req("ping")) + "\n");
    const auto reply = Json::parse(*c.line());
    EXPECT_EQ(reply["id"], "x");
    EXPECT_EQ(reply["error"]["code"], "unauthorized");
    EXPECT_TRUE(c.closed_silently());
}

TEST(AutomationServer, PingBeforeAnyHost) {
    Running r;
    Client c(r.server->port());
    c.send(automation::compact(req("ping", nullptr, 7)) + "\n");
    EXPECT_EQ(c.line(), R"({"id":7,"ok":true,"result":{"app":"Quovix","host":null,"pid":)" +
                            std::to_string(::getpid()) +
                            R"(,"protocol":1,"ready":false,"version":"9.8.7"}})");
}

TEST(AutomationServer, BadLinesAreAnsweredOrSkippedAndTheConnectionGoesOn) {
    Running r;
    Client c(r.server->port());
    // Blank lines get no reply; not-JSON gets bad_request with a null id; then the requests
    // written at once come back in order, each id unchanged whatever its type.
    c.send("\n   \t \n");
    c.send("{not json\n");
    c.send(automation::compact(req("ping", nullptr, "s")) + "\n" +
           automation::compact(req("nope", nullptr, Json{{"k", 1}})) + "\n" +
           automation::compact(req("commands", nullptr, 2.5)) + "\n");
    const auto bad = Json::parse(*c.line());
    EXPECT_EQ(bad["id"], nullptr);
    EXPECT_EQ(bad["ok"], false);
    EXPECT_EQ(bad["error"]["code"], "bad_request");
    EXPECT_NE(bad["error"]["message"].get<std::string>().find("line 1"), std::string::npos);
    EXPECT_EQ(Json::parse(*c.line())["id"], "s");
    const auto unknown = Json::parse(*c.line());
    EXPECT_EQ(unknown["id"], (Json{{"k", 1}}));
    EXPECT_EQ(unknown["error"], (Json{{"code", "unknown_method"}, {"message", "unknown method: nope"}}));
    const auto commands = Json::parse(*c.line());
    EXPECT_EQ(commands["id"], 2.5);
    EXPECT_EQ(commands["error"]["code"], "not_ready");
    EXPECT_EQ(commands["error"]["message"], automation::NOT_READY);
    // A missing method counts as the empty one.
    Json no_method = {{"token", TOKEN}};
    EXPECT_EQ(c.request(no_method)["error"]["message"], "unknown method: ");
}

TEST(AutomationServer, TheLineLimitIsSixteenMebibytesWithItsLineFeed) {
    Running r;
    const std::string head = automation::compact(req("ping", nullptr, 3));
    // Pad with spaces after the object so the whole line, line feed included, has `size` bytes.
    const auto line_of = [&](std::size_t size) {
        return head + std::string(size - head.size() - 1, ' ') + "\n";
    };
    {
        Client c(r.server->port());
        c.send(line_of(automation::MAX_LINE));
        const auto reply = c.line();
        ASSERT_TRUE(reply);
        EXPECT_EQ(Json::parse(*reply)["ok"], true);
        EXPECT_EQ(c.request(req("ping", nullptr, 4))["id"], 4);
    }
    {
        Client c(r.server->port());
        c.send(line_of(automation::MAX_LINE + 1));
        EXPECT_EQ(c.line(), R"({"error":{"code":"too_large","message":"request too large"},"id":null,"ok":false})");
        EXPECT_TRUE(c.closed_silently());
    }
    {
        // Cut inside a two-byte character at the limit: not text, so no reply at all.
        Client c(r.server->port());
        std::string line = head + std::string(automation::MAX_LINE - head.size(), ' ');
        line += "\xC3\xA9\n";
        c.send(line);
        EXPECT_TRUE(c.closed_silently());
    }
}

TEST(AutomationServer, ExecChecksItsToolBeforeTheHost) {
    Running r;
    Client c(r.server->port());
    const auto no_tool = c.request(req("exec", Json::object()));
    EXPECT_EQ(no_tool["error"], (Json{{"code", "bad_request"}, {"message", "exec needs params.tool"}}));
    EXPECT_EQ(c.request(req("exec", {{"tool", 5}}))["error"]["message"], "exec needs params.tool");
    EXPECT_EQ(c.request(req("exec", {{"tool", "t"}}))["error"]["code"], "not_ready");
}

TEST(AutomationServer, HostsRegisterOnlyFromTheirViewsAndTheLatestWins) {
    Running r;
    EXPECT_EQ(r.server->register_host("right", Json::array()).error(), automation::NOT_THE_HOST);
    EXPECT_EQ(r.server->host_label(), std::nullopt);
    ASSERT_TRUE(r.server->register_host("main", Json::array({{{"name", "a"}}})));
    ASSERT_TRUE(r.server->register_host("native-renderer-left", Json("not a list")));
    Client c(r.server->port());
    const auto ping = c.request(req("ping"));
    EXPECT_EQ(ping["result"]["host"], "native-renderer-left");
    EXPECT_EQ(ping["result"]["ready"], true);
    EXPECT_EQ(c.request(req("commands"))["result"], "not a list");
}

TEST(AutomationServer, ExecIsForwardedToTheHostAndItsAnswerReturns) {
    Running r;
    ASSERT_TRUE(r.server->register_host("native-renderer-left", Json::array()));
    Client c(r.server->port());

    struct Case {
        const char* name;
        Json params;
        Json expected_args;
        bool ok;
        std::optional<Json> result;
        std::optional<std::string> error;
        Json expected_reply; // "result" or "error" member of the client's reply
    };
    const Case cases[] = {
        {"result", {{"tool", "count"}, {"args", {{"type", "IfcWall"}}}}, {{"type", "IfcWall"}},
         true, Json{{"n", 4}}, std::nullopt, Json{{"n", 4}}},
        {"no args, no result", {{"tool", "count"}}, Json::object(), true, std::nullopt,
         std::nullopt, nullptr},
        {"null args", {{"tool", "count"}, {"args", nullptr}}, nullptr, true, Json(1), std::nullopt,
         Json(1)},
        {"failed without text", {{"tool", "t"}}, Json::object(), false, std::nullopt, std::nullopt,
         Json{{"code", "tool_failed"}, {"message", "tool failed"}}},
        {"failed", {{"tool", "t"}}, Json::object(), false, std::nullopt, "boom",
         Json{{"code", "tool_failed"}, {"message", "boom"}}},
    };
    std::uint64_t last_id = 0;
    for (const auto& k : cases) {
        Json reply;
        std::thread client([&] { reply = c.request(req("exec", k.params, k.name)); });
        const Json event = r.host.next();
        ASSERT_TRUE(event.is_object()) << k.name;
        EXPECT_EQ(event["_label"], "native-renderer-left");
        EXPECT_EQ(event["tool"], k.params["tool"]);
        EXPECT_EQ(event["args"], k.expected_args) << k.name;
        const std::uint64_t id = event["id"].get<std::uint64_t>();
        EXPECT_GT(id, last_id);
        last_id = id;
        // Another view may not answer; the host's answer lands once, a second changes nothing.
        EXPECT_EQ(r.server->reply("main", id, true, Json("forged"), std::nullopt).error(),
                  automation::NOT_THE_HOST);
        ASSERT_TRUE(r.server->reply("native-renderer-left", id, k.ok, k.result, k.error));
        client.join();
        EXPECT_TRUE(r.server->reply("native-renderer-left", id, true, Json("again"), std::nullopt));
        EXPECT_EQ(reply["id"], k.name);
        EXPECT_EQ(reply["ok"], k.ok) << k.name;
        EXPECT_EQ(reply[k.ok ? "result" : "error"], k.expected_reply) << k.name;
    }
    // A reply for a request never issued is accepted and changes nothing.
    EXPECT_TRUE(r.server->reply("native-renderer-left", 999'999, true, Json(1), std::nullopt));
    EXPECT_EQ(c.request(req("ping"))["ok"], true);
}

TEST(AutomationServer, AnUnansweredExecTimesOutInWholeSecondsAndALateAnswerIsDropped) {
    Running r;
    ASSERT_TRUE(r.server->register_host("native-renderer-left", Json::array()));
    Client c(r.server->port());
    Json reply;
    std::thread client([&] { reply = c.request(req("exec", {{"tool", "t"}, {"timeout_ms", 1'500}})); });
    const Json event = r.host.next();
    client.join();
    EXPECT_EQ(reply["error"], (Json{{"code", "timeout"}, {"message", "t did not finish within 1 s"}}));
    EXPECT_TRUE(r.server->reply("native-renderer-left", event["id"].get<std::uint64_t>(), true, Json(1), std::nullopt));
    EXPECT_EQ(c.request(req("ping", nullptr, 9))["id"], 9); // the late answer was not queued
}

TEST(AutomationServer, EachToolRequestIsSeenBeforeItIsForwarded) {
    std::vector<std::pair<std::string, Json>> seen;
    std::mutex seen_mutex;
    Server::Options options;
    options.before_exec = [&](const std::string& tool, const Json& args) {
        std::lock_guard lock(seen_mutex);
        seen.emplace_back(tool, args);
    };
    Running r(options);
    ASSERT_TRUE(r.server->register_host("native-renderer-left", Json::array()));
    r.host.emit_failure = "gone"; // answered at once, after the hook ran
    Client c(r.server->port());
    c.request(req("exec", {{"tool", "open_file"}, {"args", {{"path", "/m/a.ifc"}}}}));
    c.request(req("exec", Json::object())); // no tool: refused before the hook
    std::lock_guard lock(seen_mutex);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, "open_file");
    EXPECT_EQ(seen[0].second, (Json{{"path", "/m/a.ifc"}}));
}

TEST(AutomationServer, AnOpenFileRequestAllowsTheAbsolutePathsItNames) {
    PathRegistry::global().clear();
    automation::record_open_paths(
        "open_file", {{"paths", {"/m/one.ifc", "relative.ifc", 3}}, {"path", "  /m/two.ifc "}});
    automation::record_open_paths("hide_elements", {{"path", "/m/three.ifc"}});
    automation::record_open_paths("open_file", "not an object");
    EXPECT_TRUE(PathRegistry::global().allows("/m/one.ifc"));
    EXPECT_TRUE(PathRegistry::global().allows("/m/two.ifc"));
    EXPECT_FALSE(PathRegistry::global().allows("/m/three.ifc"));
    EXPECT_EQ(PathRegistry::global().size(), 2u);
    PathRegistry::global().clear();
}

TEST(AutomationServer, AHostThatCannotBeReachedIsReported) {
    Running r;
    ASSERT_TRUE(r.server->register_host("native-renderer-left", Json::array()));
    r.host.emit_failure = "no web view labelled native-renderer-left";
    Client c(r.server->port());
    EXPECT_EQ(c.request(req("exec", {{"tool", "t"}}))["error"],
              (Json{{"code", "host_unreachable"}, {"message", "no web view labelled native-renderer-left"}}));
}

TEST(AutomationServer, AtMostThirtyTwoConnectionsAndSilentOnesAreDropped) {
    Running r(Server::Options{std::chrono::milliseconds(60'000), automation::MAX_CONNECTIONS});
    std::vector<std::unique_ptr<Client>> clients;
    for (std::size_t i = 0; i < automation::MAX_CONNECTIONS; ++i) {
        clients.push_back(std::make_unique<Client>(r.server->port()));
        // Each answered ping proves the connection was admitted before the next one arrives.
        EXPECT_EQ(clients.back()->request(req("ping", nullptr, static_cast<int>(i)))["id"], i);
    }
    Client extra(r.server->port());
    EXPECT_TRUE(extra.closed_silently());
    EXPECT_EQ(r.server->connections(), automation::MAX_CONNECTIONS);
}

TEST(AutomationServer, AConnectionWithoutAWholeFirstLineIsClosed) {
    Running r(Server::Options{std::chrono::milliseconds(200), automation::MAX_CONNECTIONS});
    Client silent(r.server->port());
    silent.send("{\"token\":"); // never finished
    EXPECT_TRUE(silent.closed_silently());
    // Once a first line is in, the connection may idle.
    Client talker(r.server->port());
    EXPECT_EQ(talker.request(req("ping", nullptr, 1))["id"], 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(talker.request(req("ping", nullptr, 2))["id"], 2);
}

shell::WindowConfig left_window() {
    shell::WindowConfig config;
    config.label = "native-renderer-left";
    return config;
}

TEST(AutomationServer, TheShellEmitterReachesTheNamedWebViewOnTheMainLoop) {
    shell::TestShell shell;
    shell.install_main_poster();
    ASSERT_TRUE(shell.app().create_window(left_window()));
    const auto emit = automation::shell_emitter(shell.app());
    std::expected<void, std::string> to_left, to_nobody;
    std::atomic<bool> done = false;
    std::thread worker([&] {
        to_left = emit("native-renderer-left", R"({"args":{},"id":1,"tool":"t"})");
        to_nobody = emit("gone", "{}");
        done = true;
        shell.post([] {}); // wakes the loop's wait
    });
    EXPECT_TRUE(shell.run_until([&] { return done.load(); }));
    worker.join();
    EXPECT_TRUE(to_left);
    EXPECT_EQ(to_nobody.error(), "no web view labelled gone");
    EXPECT_EQ(shell.events("native-renderer-left"),
              (std::vector<shell::RecordedEvent>{
                  {"automation://request", R"({"args":{},"id":1,"tool":"t"})"}}));
}

// The process-wide server is set once per process: each of these runs in a fresh process.
class AutomationStart : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

constexpr char kPrefix[] = "quovix-automation-";
using TempDir = test_support::TempDir<kPrefix>;

void expect_fresh_start(const fs::path& data) {
    env_test::ScopedEnv xdg("XDG_DATA_HOME", data.string());
    shell::TestShell shell;
    if (automation::instance()) std::_Exit(10);
    if (!automation::start(shell.app(), "1.0.0")) std::_Exit(11);
    const fs::path file = data / "Quovix" / "control.json";
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || (st.st_mode & 0777) != 0600) std::_Exit(12);
    std::ifstream in(file);
    const auto ordered = nlohmann::ordered_json::parse(in, nullptr, false);
    std::vector<std::string> keys;
    for (const auto& [k, v] : ordered.items()) keys.push_back(k);
    if (keys != std::vector<std::string>{"exe", "pid", "port", "protocol", "token", "version"})
        std::_Exit(13);
    const std::string token = ordered["token"];
    if (!std::regex_match(token, std::regex("^[0-9a-f]{64}$"))) std::_Exit(14);
    if (ordered["pid"] != ::getpid() || ordered["protocol"] != 1 || ordered["version"] != "1.0.0")
        std::_Exit(15);
    // Reachable: a client with the file's port and token is served.
    Client c(ordered["port"].get<std::uint16_t>());
    c.send(R"({"token":")" + token + R"(","method":"ping","id":1})" "\n");
    const auto reply = c.line();
    if (!reply || Json::parse(*reply)["ok"] != true) std::_Exit(16);
    // A second start is refused and the first server keeps its file.
    const auto again = automation::start(shell.app(), "1.0.0");
    if (again || again.error() != "already started") std::_Exit(17);
    if (!fs::exists(file)) std::_Exit(18);
    const Json info = automation::info(std::nullopt);
    if (info["running"] != true || info["controlFile"] != file.string() ||
        !info["cliCommand"].is_null())
        std::_Exit(19);
    // Exit removes only a file holding this process's token.
    std::ofstream(file) << R"({"token":")" + std::string(64, '0') + "\"}";
    automation::shutdown();
    if (!fs::exists(file)) std::_Exit(20);
    if (!control_file::write(file, {std::nullopt, 1, 1, 1, token, "v"})) std::_Exit(21);
    automation::shutdown();
    if (fs::exists(file)) std::_Exit(22);
    std::_Exit(0);
}

TEST_F(AutomationStart, AFreshStartWritesAReachableOwnerOnlyControlFile) {
    TempDir tmp;
    EXPECT_EXIT(expect_fresh_start(tmp.path()), ::testing::ExitedWithCode(0), "");
}

void expect_unreachable_is_not_running(const fs::path& data) {
    std::ofstream(data / "file") << "x";
    env_test::ScopedEnv xdg("XDG_DATA_HOME", (data / "file").string());
    shell::TestShell shell;
    const auto started = automation::start(shell.app(), "1.0.0");
    if (started || started.error().find("(os error ") == std::string::npos) std::_Exit(10);
    if (automation::instance()) std::_Exit(11);
    const Json info = automation::info(std::nullopt);
    if (info["running"] != false) std::_Exit(12);
    // The commands refuse while nothing runs.
    ipc::Dispatcher dispatcher;
    automation::register_commands(dispatcher);
    shell.app().set_ipc_handler([&](ipc::Invocation&& inv) { return dispatcher.handle(std::move(inv)); });
    const auto call = shell.invoke_as({"native-renderer-left", "native-renderer-left", "quovix", true}, "automation_host_register",
                                      ipc::JsonText{R"({"tools":[]})"});
    if (!call->answered || call->reply.kind != ipc::Reply::Kind::error ||
        call->reply.text.find("automation server is not running") == std::string::npos)
        std::_Exit(13);
    std::_Exit(0);
}

TEST_F(AutomationStart, AStartWhoseFileCannotBeWrittenDoesNotCountAsRunning) {
    TempDir tmp;
    EXPECT_EXIT(expect_unreachable_is_not_running(tmp.path()), ::testing::ExitedWithCode(0), "");
}

void expect_commands_through_the_shell(const fs::path& data) {
    env_test::ScopedEnv xdg("XDG_DATA_HOME", data.string());
    shell::TestShell shell;
    shell.install_main_poster();
    if (!automation::start(shell.app(), "1.0.0")) std::_Exit(10);
    ipc::Dispatcher dispatcher;
    automation::register_commands(dispatcher);
    shell.app().set_ipc_handler([&](ipc::Invocation&& inv) { return dispatcher.handle(std::move(inv)); });
    if (!shell.app().create_window(left_window())) std::_Exit(11);
    const auto call = [&](const char* view, const char* command, std::string json) {
        return shell.invoke_as({view, view, "quovix", true}, command, ipc::JsonText{std::move(json)});
    };
    if (call("right", "automation_host_register", R"({"tools":[]})")->reply.kind !=
        ipc::Reply::Kind::error)
        std::_Exit(12);
    if (call("native-renderer-left", "automation_host_register", R"({"tools":[{"name":"a"}]})")->reply.kind !=
        ipc::Reply::Kind::json)
        std::_Exit(13);
    const auto record = control_file::read(data / "Quovix" / "control.json");
    if (!record) std::_Exit(14);
    Client c(record->port);
    Json reply;
    bool done = false;
    std::thread client([&] {
        c.send(R"({"token":")" + record->token + R"(","method":"exec","params":{"tool":"t"},"id":5})" "\n");
        reply = Json::parse(c.line().value_or("null"));
        done = true;
    });
    // The request reaches the page as its event; the page answers through the command.
    if (!shell.run_until([&] { return !shell.events("native-renderer-left").empty(); }, std::chrono::seconds(20)))
        std::_Exit(15);
    const Json event = Json::parse(shell.events("native-renderer-left").at(0).json_text);
    const auto wrong = call("main", "automation_reply", R"({"id":)" + event["id"].dump() + R"(,"ok":true})");
    if (wrong->reply.text.find(automation::NOT_THE_HOST) == std::string::npos) std::_Exit(16);
    call("native-renderer-left", "automation_reply", R"({"id":)" + event["id"].dump() + R"(,"ok":true,"result":{"n":4}})");
    client.join();
    if (reply["result"] != Json{{"n", 4}}) std::_Exit(17);
    const auto info = call("native-renderer-left", "automation_info", "{}");
    if (Json::parse(info->reply.text)["running"] != true) std::_Exit(18);
    automation::shutdown();
    std::_Exit(0);
}

TEST_F(AutomationStart, TheHostCommandsServeARealClient) {
    TempDir tmp;
    EXPECT_EXIT(expect_commands_through_the_shell(tmp.path()), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace quovix

namespace quovix {
namespace {

constexpr char kInfoPrefix[] = "quovix-automation-info-";
using InfoDir = test_support::TempDir<kInfoPrefix>;

void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

TEST(AutomationInfo, TheCommandLineProgramIsFoundBesideTheProgramOrInTheDevelopmentTree) {
    InfoDir tmp;
    env_test::ScopedEnv xdg("XDG_DATA_HOME", (tmp.path() / "data").string());
    env_test::ScopedEnv flatpak("FLATPAK_ID", std::nullopt);
    env_test::ScopedEnv appimage("APPIMAGE", std::nullopt);
    const fs::path beside = tmp.path() / "opt" / "bin";
    write_file(beside / "quovix-cli", "cli");
    const fs::path dev = tmp.path() / "tree";
    write_file(dev / "build/release/cli/quovix-cli", "dev cli");
    fs::create_directories(dev / "build/release/desktop");
    fs::create_directories(tmp.path() / "empty/a/b");

    struct Case {
        const char* name;
        std::optional<fs::path> exe;
        Json expected;
    };
    const Case cases[] = {
        {"beside", beside / "quovix-desktop", Json::array({(beside / "quovix-cli").string()})},
        {"development tree", dev / "build/release/desktop/quovix-desktop",
         Json::array({(dev / "build/release/cli/quovix-cli").string()})},
        {"nowhere", tmp.path() / "empty/a/b/quovix-desktop", nullptr},
        {"unknown program", std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        const Json info = automation::info(c.exe);
        EXPECT_EQ(info["cliCommand"], c.expected) << c.name;
        EXPECT_EQ(info["controlFile"], (tmp.path() / "data/Quovix/control.json").string()) << c.name;
        EXPECT_TRUE(info["running"].is_boolean());
    }
    // Inside a Flatpak the sandbox's own command runs it; an empty id does not count.
    {
        env_test::ScopedEnv in_flatpak("FLATPAK_ID", "org.quovix.Desktop");
        EXPECT_EQ(automation::info(std::nullopt)["cliCommand"],
                  Json::array({"flatpak", "run", "--command=quovix-cli", "org.quovix.Desktop"}));
    }
    {
        env_test::ScopedEnv empty_flatpak("FLATPAK_ID", "");
        EXPECT_EQ(automation::info(beside / "quovix-desktop")["cliCommand"],
                  Json::array({(beside / "quovix-cli").string()}));
    }
}

TEST(AutomationInfo, AnAppImageCopiesTheProgramOutOnceAndKeepsItWhenTheCopyFails) {
    InfoDir tmp;
    env_test::ScopedEnv xdg("XDG_DATA_HOME", (tmp.path() / "data").string());
    env_test::ScopedEnv flatpak("FLATPAK_ID", std::nullopt);
    env_test::ScopedEnv appimage("APPIMAGE", (tmp.path() / "Quovix.AppImage").string());
    const fs::path mount = tmp.path() / "mount" / "usr" / "bin";
    write_file(mount / "quovix-cli", "cli v1");
    const fs::path copy = tmp.path() / "data/Quovix/bin/quovix-cli";

    EXPECT_EQ(automation::info(mount / "quovix-desktop")["cliCommand"], Json::array({copy.string()}));
    std::ifstream in(copy, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "cli v1");
    EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms(0755));
    // Equal bytes: not copied again (a marker in the copy's permissions would be reset).
    fs::permissions(copy, fs::perms(0700), fs::perm_options::replace);
    EXPECT_EQ(automation::info(mount / "quovix-desktop")["cliCommand"], Json::array({copy.string()}));
    EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms(0700));
    // A new program replaces the copy.
    write_file(mount / "quovix-cli", "cli v2");
    automation::info(mount / "quovix-desktop");
    std::ifstream again(copy, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), "cli v2");
    // When the copy cannot be made, the program inside the image is named.
    fs::remove_all(tmp.path() / "data/Quovix/bin");
    write_file(tmp.path() / "data/Quovix/bin", "a file where the folder goes");
    EXPECT_EQ(automation::info(mount / "quovix-desktop")["cliCommand"],
              Json::array({(mount / "quovix-cli").string()}));
}

} // namespace
} // namespace quovix
