// quovix-cli against a control server stand-in: exact output and exit codes, the connection's
// failures, scripts, screenshots, the launcher and the MCP server's replies.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "bridge.hpp"
#include "cli.hpp"
#include "fake_server.hpp"
#include "mcp.hpp"
#include "text.hpp"

namespace fs = std::filesystem;
using cli::Json;
using cli::test::FakeServer;
using cli::test::run_cli;

namespace {

// A fresh directory per test, deleted with its contents at the end of the scope. Tests declare it
// before the server that uses it, so the server is destroyed first.
struct TempDir {
    fs::path path;
    TempDir() {
        // Must be a writable array, because mkdtemp replaces the X characters in place with the
        // name it picked.
        char tmpl[] = "/tmp/quovix-cli-test-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string str() const { return path.string(); }
};

// Builds a successful reply envelope around a tool's or method's result, echoing the request's id,
// or null when the request has none. A tool's own error also goes inside result, under ok true.
std::string answer(const Json& request, const Json& result) {
    return Json{{"id", request.value("id", Json())}, {"ok", true}, {"result", result}}.dump();
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

// The help text is compared in full, so any change to its wording or spacing has to be made here
// as well.
TEST(QuovixCliWords, HelpIsPrintedForNoWordsAndTheHelpWords) {
    const std::string help =
        "quovix-cli \u2014 drive a running Quovix Desktop\n"
        "\n"
        "USAGE:\n"
        "  quovix-cli [--control FILE] [--timeout SECS] <command> [args]\n"
        "\n"
        "COMMANDS:\n"
        "  status                        Is Quovix running and ready?\n"
        "  commands [--names]            The tools Quovix serves, with their JSON schemas\n"
        "  exec <tool> [key=value ...]   Run one tool; values are JSON when they parse, else strings\n"
        "  exec <tool> '<json object>'   Run one tool with a JSON argument object\n"
        "  run <script.jsonl>            Run {\"tool\": ..., \"args\": {...}} lines in order; stops at the first error\n"
        "  screenshot --out FILE.png     Save the current 3D view\n"
        "  open <path>... [--add]        Open models (starts Quovix if needed)\n"
        "  launch                        Start Quovix if it is not running and wait until it is ready\n"
        "  mcp                           Run as a stdio MCP server (for Claude Code / Claude Desktop / Cursor)\n"
        "\n"
        "Connection details come from the control file Quovix writes on start\n"
        "(%LOCALAPPDATA%\\Quovix\\control.json on Windows).\n"
        "\n"
        "EXIT CODES: 0 ok, 2 error, 3 Quovix not running, 124 timeout\n";
    // Help is chosen by the first word, and what follows is ignored: {"help", "x"} and {"--help",
    // "status"} still exit 0 without looking for Quovix.
    for (auto args : std::vector<std::vector<std::string>>{{}, {"-h"}, {"help", "x"}, {"--help", "status"}}) {
        auto r = run_cli(args);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, help) << (args.empty() ? "" : args[0]);
    }
    auto version = run_cli({"--version", "status"});
    EXPECT_EQ(version.code, 0);
    // The version is JSON too, in the indented form with its keys in byte order.
    EXPECT_EQ(version.out, "{\n  \"protocol\": 1,\n  \"quovix-cli\": \"3.0.0\"\n}\n");
}

// The control file's default place comes from HOME or XDG_DATA_HOME. With neither, the command
// stops as a usage error with code 2 instead of reporting that Quovix is not running.
TEST(QuovixCliWords, WithoutAUserDataDirectoryEveryCommandButHelpIsAUsageError) {
    auto r = run_cli({"status"}, {"-HOME", "-XDG_DATA_HOME"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "{\n  \"error\": {\n    \"code\": \"usage\",\n    \"message\": \"cannot find the user data "
                     "directory; pass --control FILE\"\n  }\n}\n");
    // Help is recognized as the very first word. After the options, --help stands where the
    // command belongs and is refused like any unknown one.
    auto unknown = run_cli({"--control", "/x", "--timeout", "5", "--help"});
    EXPECT_EQ(unknown.code, 2);
    EXPECT_NE(unknown.out.find("unknown command: --help (see --help)"), std::string::npos);
}

// The directory is empty, so status fails both times, and the path named in its message shows
// where the program looked. XDG_DATA_HOME is used as given, while HOME has .local/share added.
TEST(QuovixCliWords, TheDefaultControlPathFollowsXdgThenHome) {
    TempDir dir;
    auto xdg = run_cli({"status"}, {"XDG_DATA_HOME=" + dir.str() + "/data"});
    EXPECT_EQ(xdg.code, 3);
    EXPECT_NE(xdg.out.find("Quovix is not running (no " + dir.str() + "/data/Quovix/control.json)"), std::string::npos) << xdg.out;
    auto home = run_cli({"status"}, {"-XDG_DATA_HOME", "HOME=" + dir.str()});
    EXPECT_NE(home.out.find("(no " + dir.str() + "/.local/share/Quovix/control.json)"), std::string::npos) << home.out;
}

// Sends a real exec for each case and reads the timeout from the request that arrives, in
// milliseconds. Words that are not a plain decimal fall back to 180 s instead of failing the
// command, while "+30" is valid and gives 30 * 1000 = 30000.
TEST(QuovixCliWords, TimeoutWordsGiveTheToolTimeout) {
    TempDir dir;
    FakeServer server(dir.str());
    struct Case { std::vector<std::string> words; std::uint64_t ms; };
    for (const auto& c : std::vector<Case>{{{"--timeout", "abc"}, 180000}, {{"--timeout", "-5"}, 180000},
                                           {{"--timeout", ""}, 180000}, {{"--timeout", "+30"}, 30000},
                                           {{"--timeout", "1 "}, 180000}, {{"exec", "t", "--timeout"}, 180000}}) {
        std::vector<std::string> args{"--control", server.control_path()};
        args.insert(args.end(), c.words.begin(), c.words.end());
        // Options go before the command, so exec t is added after them. The last case brings its
        // own command and ends in a --timeout with no value, which also leaves the default.
        if (c.words.front() != "exec") args.insert(args.end(), {"exec", "t"});
        auto r = run_cli(args);
        EXPECT_EQ(r.code, 0) << r.out;
        ASSERT_FALSE(server.requests().empty());
        // The one server serves the whole loop and keeps earlier requests, so the newest is the
        // one to look at.
        EXPECT_EQ(server.requests().back()["params"]["timeout_ms"], c.ms) << c.words[1];
    }
}

// A value that parses as JSON keeps its type, so a=1 sends a number; anything else is sent as a
// string, so n=1,2 sends "1,2".
TEST(QuovixCliWords, ToolArgumentsAreJsonWhereTheyParse) {
    struct Case { std::vector<std::string> words; std::string sent; };
    // The cases also fix the edges: a repeated key keeps its last value, the split is at the first
    // "=", an empty key is allowed, and a single word holding an object is taken whole even after
    // a leading space.
    for (const auto& c : std::vector<Case>{
             {{}, "{}"},
             {{"a=1", "b=x", "c=", "d=[1,2]", "e=\"y\""}, R"({"a":1,"b":"x","c":"","d":[1,2],"e":"y"})"},
             {{"a=1", "a=2"}, R"({"a":2})"},
             {{"k=a=b", "=v", "n=1,2"}, R"({"":"v","k":"a=b","n":"1,2"})"},
             {{"{\"a\":1}"}, R"({"a":1})"},
             {{" {\"a\":1}"}, R"({"a":1})"}}) {
        auto args = cli::parse_tool_args(c.words);
        ASSERT_TRUE(args) << args.error().message;
        EXPECT_EQ(cli::compact(*args), c.sent);
    }
    // Text after the object makes the whole word invalid. It is reported as bad JSON with a
    // position, not passed on as a string.
    auto bad = cli::parse_tool_args({"{\"a\":1} x"});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, "usage");
    EXPECT_TRUE(bad.error().message.starts_with("bad JSON arguments: ")) << bad.error().message;
    EXPECT_NE(bad.error().message.find(" at line 1, column "), std::string::npos) << bad.error().message;
    // The object form is for a single word. With a second word present each has to be key=value,
    // so the object is the one refused.
    auto mixed = cli::parse_tool_args({"{\"a\":1}", "b=2"});
    ASSERT_FALSE(mixed);
    EXPECT_EQ(mixed.error().message, "expected key=value, got {\"a\":1}");
}

// A script sends several requests from one run of the program, which is what makes the growing ids
// visible.
TEST(QuovixCliWords, RequestsGoOutInByteOrderWithGrowingIds) {
    TempDir dir;
    FakeServer server(dir.str(), FakeServer::Mode::Answer, [](const Json& req) {
        // One entry has no name and one has a number for its name. --names drops the first and
        // prints the second unchanged, so the output is "a" and 7.
        if (req["method"] == "commands") return answer(req, Json::parse(R"([{"name":"a"},{"x":1},{"name":7}])"));
        return answer(req, Json::object());
    });
    std::ofstream(dir.path / "s.jsonl") << "{\"tool\":\"one\"}\n{\"tool\":\"two\"}\n{\"tool\":\"three\"}\n";
    auto r = run_cli({"--control", server.control_path(), "run", (dir.path / "s.jsonl").string()});
    EXPECT_EQ(r.code, 0) << r.out;
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(reqs[i]["id"], i + 1);
    // Fixes the whole request: a script line without args sends {}, the default timeout is sent
    // explicitly, and the token sits beside method and params, not within them.
    EXPECT_EQ(reqs[0].dump(), R"({"id":1,"method":"exec","params":{"args":{},"timeout_ms":180000,"tool":"one"},"token":")" +
                                  server.token() + "\"}");
    auto names = run_cli({"--control", server.control_path(), "commands", "--names"});
    EXPECT_EQ(names.out, "[\n  \"a\",\n  7\n]\n");
}

// Exit code 3 means that Quovix is not there to talk to, as with a missing control file. A file
// that exists but cannot be used, through its protocol or its syntax, gives 2.
TEST(QuovixCliConnection, FailuresGiveTheirCodesAndExitCodes) {
    auto none = run_cli({"--control", "/nonexistent", "status"});
    EXPECT_EQ(none.code, 3);
    EXPECT_EQ(none.out, "{\n  \"error\": {\n    \"code\": \"not_running\",\n    \"message\": \"Quovix is not running (no /nonexistent)\"\n  }\n}\n");

    TempDir dir;
    FakeServer server(dir.str());
    server.write_control({{"protocol", 2}, {"port", server.port()}, {"token", server.token()}});
    auto proto = run_cli({"--control", server.control_path(), "status"});
    EXPECT_EQ(proto.code, 2);
    EXPECT_NE(proto.out.find("Quovix speaks control protocol 2, this quovix-cli speaks 1: update one of them"), std::string::npos);
    // With no protocol field the number is taken as 0, so the file is refused as a mismatch and
    // not as bad JSON.
    server.write_control({{"port", server.port()}, {"token", server.token()}});
    EXPECT_NE(run_cli({"--control", server.control_path(), "status"}).out.find("control protocol 0,"), std::string::npos);

    // The file's text holds the token: a fault names its place only.
    server.write_control(Json::object());
    {
        // Opening the existing file for output empties it but keeps the mode write_control gave
        // it, so the permission check passes and the syntax fault is what gets reported.
        std::ofstream(server.control_path()) << "{\"token\": \"secret-token-text\" oops";
    }
    auto bad = run_cli({"--control", server.control_path(), "status"});
    EXPECT_EQ(bad.code, 2);
    EXPECT_NE(bad.out.find("bad control file: "), std::string::npos);
    EXPECT_NE(bad.out.find(" at line 1, column "), std::string::npos) << bad.out;
    EXPECT_EQ(bad.out.find("secret"), std::string::npos) << bad.out;
}

// Covers a control file left behind by a program that has ended: the file is readable and well
// formed, but nobody listens on its port.
TEST(QuovixCliConnection, AStalePortFailsAtOnceAsNotRunning) {
    TempDir dir;
    std::uint16_t port;
    {
        // The inner scope ends the server and closes its port. The number is saved first, so that
        // the file written next points at a port that was just in use.
        FakeServer gone(dir.str());
        port = gone.port();
    }
    {
        // The mode is then set to 0600, so that a loose umask cannot leave the file writable by
        // the group; the client would refuse that with another message.
        std::ofstream(dir.path / "control.json") << Json{{"protocol", 1}, {"port", port}, {"token", "t"}}.dump();
    }
    ::chmod((dir.path / "control.json").c_str(), 0600);
    // A closed port refuses the connection straight away. The 3 s limit shows that the client does
    // not sit out a timeout or keep trying.
    const auto t0 = std::chrono::steady_clock::now();
    auto r = run_cli({"--control", (dir.path / "control.json").string(), "status"});
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.out.find("Quovix is not running (its control port is closed)"), std::string::npos) << r.out;
}

// Each reply is valid JSON that reports a failure. The server's code and message are passed
// through, and the code decides the exit code.
TEST(QuovixCliConnection, ServerRepliesAndTheirExitCodes) {
    TempDir dir;
    struct Case { std::string reply; std::string code; std::string message; int exit; };
    // not_ready exits with 3, timeout with 124 and the rest with 2. The first reply has id 9 and
    // is accepted all the same. An ok that is not a boolean counts as a failure, and a missing
    // error object is replaced by "error" and "request failed".
    std::vector<Case> cases{
        {R"({"id":9,"ok":false,"error":{"code":"not_ready","message":"wait"}})", "not_ready", "wait", 3},
        {R"({"ok":false})", "error", "request failed", 2},
        {R"({"ok":"yes"})", "error", "request failed", 2},
        {R"({"ok":false,"error":{"code":"timeout","message":"t did not finish within 1 s"}})", "timeout", "t did not finish within 1 s", 124},
    };
    for (const auto& c : cases) {
        FakeServer server(dir.str(), FakeServer::Mode::Answer, [&](const Json&) { return c.reply; });
        auto r = run_cli({"--control", server.control_path(), "exec", "t"});
        EXPECT_EQ(r.code, c.exit) << c.reply;
        auto out = Json::parse(r.out);
        EXPECT_EQ(out["error"]["code"], c.code);
        EXPECT_EQ(out["error"]["message"], c.message);
    }
}

// The client waits longer than the timeout it sends to the tool: with --timeout 1 it gives up
// after 15 s or more, while the message still names 1 s. This makes the test slow by design.
TEST(QuovixCliConnection, ASilentServerTimesOutAfterTheToolTimeoutAndItsMargin) {
    TempDir dir;
    FakeServer server(dir.str(), FakeServer::Mode::Silent);
    const auto t0 = std::chrono::steady_clock::now();
    auto r = run_cli({"--control", server.control_path(), "--timeout", "1", "exec", "t"});
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(r.code, 124);
    EXPECT_NE(r.out.find("no answer from Quovix within 1 s"), std::string::npos) << r.out;
    EXPECT_GE(waited, std::chrono::seconds(15));
    EXPECT_EQ(server.requests().size(), 1u);  // a time-out is never retried
}

// Whether a request is sent again depends on what came back. A connection closed without an answer
// is tried once more for exec as well; an unreadable answer to exec is not, since the tool has by
// then been run.
TEST(QuovixCliConnection, AClosedConnectionIsRetriedOnceButAnAnsweredExecNever) {
    TempDir dir;
    {
        FakeServer server(dir.str(), FakeServer::Mode::CloseAfterRequest);
        auto r = run_cli({"--control", server.control_path(), "exec", "t"});
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.out.find("Quovix closed the connection"), std::string::npos) << r.out;
        // Two requests over two connections: the second try connects anew and does not reuse the
        // closed one. When it fails too, the error is reported.
        EXPECT_EQ(server.requests().size(), 2u);
        EXPECT_EQ(server.connections(), 2);
    }
    {
        FakeServer server(dir.str(), FakeServer::Mode::Answer, [](const Json&) { return std::string("garbage{"); });
        auto r = run_cli({"--control", server.control_path(), "exec", "delete_element", "id=1"});
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.out.find("bad response: "), std::string::npos) << r.out;
        EXPECT_EQ(server.requests().size(), 1u);  // the tool ran: running it twice could delete twice
        // Adds two requests to the one already counted, because status gets the same unreadable
        // answer and is repeated once: 1 + 2 = 3.
        auto ping = run_cli({"--control", server.control_path(), "status"});
        EXPECT_EQ(server.requests().size(), 3u);  // other methods are still retried
    }
}

// Whoever can write the control file could choose the port that receives the token and the program
// that launch starts. The test checks that neither is used when the file's mode or owner is wrong.
TEST(QuovixCliConnection, TheTokenGoesOnlyToAFileOfThisUserThatNoOneElseMayWrite) {
    TempDir dir;
    FakeServer server(dir.str());
    fs::path marker = dir.path / "started";
    fs::path exe = dir.path / "fake-desktop";
    {
        // Stands in for the desktop program and leaves a file behind when run, so a start that
        // should not happen can be seen afterwards.
        std::ofstream(exe) << "#!/bin/sh\ntouch '" << marker.string() << "'\n";
    }
    ::chmod(exe.c_str(), 0755);
    // Everything in the file is valid except its mode: 0620 lets the group write it. A refusal can
    // therefore come from the permission check alone.
    server.write_control({{"protocol", 1}, {"port", server.port()}, {"token", server.token()}, {"exe", exe.string()}}, 0620);
    // A copy of the program alone in its folder, so no desktop program is found beside it.
    fs::copy_file(cli::test::cli_program(), dir.path / "quovix-cli");
    ::chmod((dir.path / "quovix-cli").c_str(), 0755);
    auto status = run_cli({"--control", server.control_path(), "status"});
    EXPECT_EQ(status.code, 3);
    EXPECT_NE(status.out.find("Quovix is not running (its control file or port belongs to another user)"), std::string::npos)
        << status.out;
    // launch runs from the copied program, so the exe named in the refused file is the one program
    // it could start, and it must not.
    auto r = run_cli({"--control", server.control_path(), "launch"}, {}, (dir.path / "quovix-cli").string());
    EXPECT_EQ(r.code, 3);
    EXPECT_TRUE(server.requests().empty());
    ::usleep(300000);
    // The pause above gives a program started in the background time to leave its mark before the
    // check.
    EXPECT_FALSE(fs::exists(marker));
    // Giving a file to another user needs root, so this half is skipped in an ordinary run.
    if (::geteuid() == 0) {
        ::chmod(server.control_path().c_str(), 0600);
        // The mode was just put back to 0600, which leaves the foreign owner as the sole reason
        // for the refusal. A failed chown stops the test, as the checks after it would mean
        // nothing.
        ASSERT_EQ(::chown(server.control_path().c_str(), 4242, 4242), 0);
        auto other = run_cli({"--control", server.control_path(), "status"});
        EXPECT_EQ(other.code, 3);
        EXPECT_NE(other.out.find("Quovix is not running (its control file or port belongs to another user)"), std::string::npos);
        EXPECT_TRUE(server.requests().empty());
    }
}

// exec prints its result as text, so an image is replaced by its size and a note. A result with an
// error key makes the command fail even though the request itself succeeded.
TEST(QuovixCliResults, ImagesAreOmittedAndToolErrorsFail) {
    TempDir dir;
    // 100 base64 characters without padding stand for 100 / 4 * 3 = 75 bytes, the number expected
    // as imageBytes.
    const std::string image(100, 'A');
    FakeServer server(dir.str(), FakeServer::Mode::Answer, [&](const Json& req) {
        const std::string tool = req["params"]["tool"];
        if (tool == "shot") return answer(req, {{"ok", true}, {"imageBase64", image}, {"mimeType", "image/png"}});
        // Anything but "shot" gets an error, and that includes the tool behind the screenshot
        // command used further down.
        return answer(req, {{"error", "no model"}});
    });
    auto shot = run_cli({"--control", server.control_path(), "exec", "shot"});
    EXPECT_EQ(shot.code, 0);
    EXPECT_EQ(shot.out, "{\n  \"imageBytes\": 75,\n  \"mimeType\": \"image/png\",\n  \"note\": \"image omitted; use "
                        "`quovix-cli screenshot --out FILE.png`\",\n  \"ok\": true\n}\n");
    auto failed = run_cli({"--control", server.control_path(), "exec", "get_model_summary"});
    EXPECT_EQ(failed.code, 2);
    EXPECT_EQ(failed.out, "{\n  \"error\": {\n    \"code\": \"tool_failed\",\n    \"message\": \"no model\"\n  }\n}\n");
    auto screenshot = run_cli({"--control", server.control_path(), "screenshot", "--out", (dir.path / "x.png").string()});
    EXPECT_EQ(screenshot.code, 2);
    // This command puts the error value into its message as JSON, which is why the string arrives
    // with its own quotes, unlike the tool_failed message above.
    EXPECT_EQ(Json::parse(screenshot.out)["error"]["message"], "\"no model\"");
    EXPECT_FALSE(fs::exists(dir.path / "x.png"));
}

// Runs the whole way from base64 in the reply to bytes on disk, first with good data and then with
// one bad character.
TEST(QuovixCliResults, ScreenshotWritesTheDecodedImage) {
    TempDir dir;
    // Not a real picture, as the bytes are saved without being looked at. The line breaks and the
    // high byte would show up any text conversion on the way.
    const std::string png = "\x89PNG\r\n\x1a\n-bytes";
    std::string b64 = cli::base64_encode(reinterpret_cast<const std::uint8_t*>(png.data()), png.size());
    // The handler refers to this variable, so changing it later changes the next reply of the same
    // server.
    std::string reply_b64 = b64;
    FakeServer server(dir.str(), FakeServer::Mode::Answer, [&](const Json& req) {
        return answer(req, {{"ok", true}, {"imageBase64", reply_b64}, {"mimeType", "image/png"}});
    });
    const std::string out = (dir.path / "shot.png").string();
    auto r = run_cli({"--control", server.control_path(), "screenshot", "--out", out});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_file(out), png);
    EXPECT_EQ(Json::parse(r.out), Json({{"ok", true}, {"out", out}, {"bytes", png.size()}, {"mimeType", "image/png"}}));
    // The 14 bytes encode to 20 characters ending in one "=". Swapping that for "!" keeps the
    // length valid, so the decoder fails at the last character, after all the others were good.
    reply_b64 = b64.substr(0, b64.size() - 1) + "!";
    // The first run's file has to go, or the check below could not tell whether the failed run
    // wrote one.
    fs::remove(out);
    auto bad = run_cli({"--control", server.control_path(), "screenshot", "--out", out});
    EXPECT_EQ(bad.code, 2);
    EXPECT_EQ(Json::parse(bad.out)["error"]["code"], "io");
    EXPECT_FALSE(fs::exists(out));  // nothing is written before the whole image decodes
}

// The server echoes the tool and arguments it was sent, so each step's record shows what the
// script line turned into.
TEST(QuovixCliScripts, LinesAreNumberedAndStepsRecorded) {
    TempDir dir;
    FakeServer server(dir.str(), FakeServer::Mode::Answer, [](const Json& req) {
        const std::string tool = req["params"]["tool"];
        if (tool == "bad") return answer(req, {{"error", "boom"}});
        return answer(req, {{"tool", tool}, {"args", req["params"]["args"]}});
    });
    auto script = [&](const std::string& text) {
        std::ofstream(dir.path / "s.jsonl") << text;
        return run_cli({"--control", server.control_path(), "run", (dir.path / "s.jsonl").string()});
    };
    auto ok = script("# open things\n\n{\"tool\":\"a\",\"args\":{\"x\":1}}\r\n{\"id\":\"list_models\"}");
    EXPECT_EQ(ok.code, 0) << ok.out;
    auto steps = Json::parse(ok.out);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0]["line"], 3);
    EXPECT_EQ(steps[1]["line"], 4);
    EXPECT_EQ(steps[1]["tool"], "list_models");
    EXPECT_EQ(steps[1]["result"]["args"], Json::object());

    // A tool that is not a string is treated like a missing one, and the message names the line.
    auto no_tool = script("{\"tool\": 5}\n");
    EXPECT_EQ(no_tool.code, 2);
    EXPECT_EQ(Json::parse(no_tool.out)["error"]["message"], "line 1: needs \"tool\"");
    auto not_json = script("// c\n{\"tool\":\n");
    EXPECT_TRUE(Json::parse(not_json.out)["error"]["message"].get<std::string>().starts_with("line 2: "));
    auto failing = script("{\"tool\":\"a\"}\n{\"tool\":\"bad\"}\n{\"tool\":\"never\"}\n");
    EXPECT_EQ(failing.code, 2);
    // The steps so far are JSON text inside the error message, hence the two parses. There are two
    // records, the good step and the failing one; the third line is not run.
    auto records = Json::parse(Json::parse(failing.out)["error"]["message"].get<std::string>());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1]["line"], 2);
    auto missing = run_cli({"--control", server.control_path(), "run", "/nonexistent.jsonl"});
    // Here the message is the path followed by the system's own error text.
    EXPECT_EQ(Json::parse(missing.out)["error"]["message"], "/nonexistent.jsonl: No such file or directory");
}

// When the request itself fails in the middle of a script, the steps before it have already
// changed the model, so the error has to say which ones they were.
TEST(QuovixCliScripts, AConnectionFailureNamesTheStepsThatRan) {
    TempDir dir;
    int calls = 0;
    std::unique_ptr<FakeServer> server;
    server = std::make_unique<FakeServer>(dir.str(), FakeServer::Mode::Answer, [&](const Json& req) {
        // The second request is refused with ok false, unlike a tool's own error inside a result.
        // Any further request would be answered normally, so the failing run also shows that this
        // refusal is not retried.
        if (++calls == 2) return std::string(R"({"ok":false,"error":{"code":"host_unreachable","message":"gone"}})");
        return answer(req, {{"done", true}});
    });
    std::ofstream(dir.path / "s.jsonl") << "{\"tool\":\"set_property\"}\n{\"tool\":\"b\"}\n";
    // The message joins the server's text with the completed steps in compact JSON. The failing
    // step is not among them, unlike a step whose tool reports an error.
    auto r = run_cli({"--control", server->control_path(), "run", (dir.path / "s.jsonl").string()});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(Json::parse(r.out)["error"]["message"],
              R"(gone; completed: [{"line":1,"result":{"done":true},"tool":"set_property"}])");
}

// Runs the real launcher against a small script in place of the desktop program, then once more
// with no desktop program to be found.
TEST(QuovixCliLauncher, StartsTheDesktopBesideItInItsOwnSessionAndWaitsForReady) {
    TempDir dir;
    // The launcher looks for the desktop program in its own folder, so it is copied into the
    // directory that holds the fake.
    fs::copy_file(cli::test::cli_program(), dir.path / "quovix-cli");
    ::chmod((dir.path / "quovix-cli").c_str(), 0755);
    const fs::path sid_file = dir.path / "sid";
    {
        std::ofstream fake(dir.path / "quovix-desktop");
        // The fake writes its control file under a temporary name and renames it, so a reader does
        // not meet half a file. It accepts connections at once but reports ready true after 2 s,
        // and it ends by itself after 30 s without a new connection.
        fake << R"PY(#!/usr/bin/env python3
import json, os, socket, threading, time
base = os.path.join(os.environ["XDG_DATA_HOME"], "Quovix")
os.makedirs(base, mode=0o700, exist_ok=True)
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen()
start = time.monotonic()
tmp = os.path.join(base, "control.json.tmp")
fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
os.write(fd, json.dumps({"protocol": 1, "port": listener.getsockname()[1], "token": "t" * 64}).encode())
os.close(fd)
os.rename(tmp, os.path.join(base, "control.json"))
with open(os.environ["FAKE_SID_FILE"], "w") as f:
    f.write("%d %d" % (os.getsid(0), os.getpid()))
def serve(conn):
    for line in conn.makefile():
        req = json.loads(line)
        ready = time.monotonic() - start > 2
        conn.sendall((json.dumps({"id": req["id"], "ok": True, "result": {"app": "Quovix", "ready": ready, "host": "fake" if ready else None}}) + "\n").encode())
listener.settimeout(30)
try:
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()
except socket.timeout:
    pass
)PY";
    }
    ::chmod((dir.path / "quovix-desktop").c_str(), 0755);
    const auto t0 = std::chrono::steady_clock::now();
    auto r = run_cli({"launch"}, {"XDG_DATA_HOME=" + dir.str(), "FAKE_SID_FILE=" + sid_file.string()},
                     (dir.path / "quovix-cli").string());
    EXPECT_EQ(r.code, 0) << r.out;
    // The control file appears well before the program is ready, so returning earlier than 2 s
    // would mean that launch had stopped at the first answer.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_EQ(Json::parse(r.out)["ready"], true);
    long sid = 0, pid = 0;
    // The fake wrote its session id and its process id, in that order.
    std::ifstream(sid_file) >> sid >> pid;
    EXPECT_EQ(sid, pid);  // the leader of a session of its own
    // A session other than the test's own, so that the desktop does not belong to the terminal
    // session launch was called from.
    EXPECT_NE(sid, long(::getsid(0)));
    // The fake outlives the launcher and has to be stopped here. The check matters because kill
    // with 0 would signal the test's own process group.
    if (pid > 0) ::kill(pid_t(pid), SIGTERM);

    // With no desktop program beside the copy there is nothing to wait for, so launch fails within
    // 2 s with its own message and code 3.
    TempDir alone;
    fs::copy_file(cli::test::cli_program(), alone.path / "quovix-cli");
    ::chmod((alone.path / "quovix-cli").c_str(), 0755);
    const auto t1 = std::chrono::steady_clock::now();
    auto missing = run_cli({"launch"}, {"XDG_DATA_HOME=" + alone.str()}, (alone.path / "quovix-cli").string());
    EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(2));
    EXPECT_EQ(missing.code, 3);
    EXPECT_EQ(Json::parse(missing.out)["error"]["message"], "Quovix is not running and its executable was not found next to quovix-cli");
}

TEST(QuovixCliText, Base64IsStrict) {
    struct Case { std::string text; bool ok; std::string bytes; };
    // The refused texts fail for different reasons: "TR==" has leftover bits, "TWF" and "TWFu\n"
    // have lengths of 3 and 5, "TW=u" has data after padding, "TW E" holds a space and "T===" pads
    // too early.
    for (const auto& c : std::vector<Case>{{"", true, ""}, {"TQ==", true, "M"}, {"TWE=", true, "Ma"}, {"TWFu", true, "Man"},
                                           {"TR==", false, ""}, {"TWF", false, ""}, {"TW=u", false, ""},
                                           {"TW E", false, ""}, {"TWFu\n", false, ""}, {"T===", false, ""}}) {
        auto r = cli::base64_decode(c.text);
        EXPECT_EQ(bool(r), c.ok) << c.text;
        if (r) {
            EXPECT_EQ(std::string(r->begin(), r->end()), c.bytes);
        }
    }
}

TEST(QuovixCliText, Utf8AndJsonFaults) {
    // The refused ones are an overlong "/", the surrogate U+D800, a character cut short, U+110000
    // just past the end of the range, and a byte that cannot start a character.
    for (auto [text, ok] : std::vector<std::pair<std::string, bool>>{
             {"plain", true}, {"\u2014", true}, {"\xF0\x9F\x98\x80", true}, {"\xC0\xAF", false}, {"\xED\xA0\x80", false},
             {"\xE2\x80", false}, {"\xF4\x90\x80\x80", false}, {"\xFF", false}})
        EXPECT_EQ(cli::is_utf8(text), ok) << cli::lossy_utf8(text);
    // The literals are split because "\xFFb" would be read as a single hex escape.
    EXPECT_EQ(cli::lossy_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    auto fault = cli::parse_json("{\n  \"a\": 1,\n  \"b\": tru }");
    ASSERT_FALSE(fault);
    EXPECT_TRUE(fault.error().ends_with(" at line 3, column 11")) << fault.error();
    // The message must not repeat the input, since a control file's text holds the token.
    EXPECT_EQ(fault.error().find("tru"), std::string::npos) << fault.error();
}

TEST(QuovixCliText, TheLoopbackListenerOwnerComesFromTheListing) {
    const std::string listing =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1\n"
        "   1: 00000000:1F91 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 2 1\n"
        "   2: 0100007F:1F92 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1002        0 3 1\n";
    // The owner is the uid column of the matching row, here 1000.
    EXPECT_EQ(cli::loopback_listener_owner(listing, 0x1F90), std::optional<uid_t>(1000));
    EXPECT_EQ(cli::loopback_listener_owner(listing, 0x1F91), std::nullopt);  // not on 127.0.0.1
    EXPECT_EQ(cli::loopback_listener_owner(listing, 0x1F92), std::nullopt);  // not listening
    // A port that no row mentions has no owner.
    EXPECT_EQ(cli::loopback_listener_owner(listing, 80), std::nullopt);
}

namespace {

// Feeds the input through a pipe to serve_fd and returns the messages written, one entry each, so
// a batch's array counts as one.
std::vector<Json> mcp_lines(cli::Bridge& bridge, const std::string& input) {
    std::vector<Json> out;
    // Goes through compact and back, so the tests see what a client would read from the line.
    cli::mcp::Server s{bridge, 180, [&](const Json& m) { out.push_back(Json::parse(cli::compact(m))); }};
    int fds[2];
    // The input is written in full before anyone reads it, so it has to fit into the pipe's
    // buffer. Closing the write end afterwards is what lets serve_fd see the end of input and
    // return.
    EXPECT_EQ(::pipe(fds), 0);
    (void)!::write(fds[1], input.data(), input.size());
    ::close(fds[1]);
    cli::mcp::serve_fd(s, fds[0]);
    ::close(fds[0]);
    return out;
}

}  // namespace

// One session with eleven input lines. The notification and the blank line get no answer and the
// batch gets a single one, which leaves nine.
TEST(QuovixCliMcp, AnswersEveryMethodAndShapesToolResults) {
    TempDir dir;
    const std::string png(8, 'A');
    FakeServer server(dir.str(), FakeServer::Mode::Answer, [&](const Json& req) {
        // One tool from the program, so the full list has two entries with launch_quovix in front.
        if (req["method"] == "commands") return answer(req, Json::array({{{"name", "get_selection"}}}));
        const std::string tool = req["params"]["tool"];
        if (tool == "screenshot") return answer(req, {{"ok", true}, {"imageBase64", png}, {"mimeType", "image/png"}, {"note", "n"}});
        if (tool == "boom") return answer(req, {{"error", "no model"}});
        return answer(req, "text");
    });
    cli::Bridge bridge(server.control_path());
    auto out = mcp_lines(bridge,
        "{\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-03-26\"}}\n"
        "{\"id\":\"b\",\"method\":\"initialize\",\"params\":{\"protocolVersion\":7}}\n"
        "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
        "   \n"
        "{\n"
        "{\"id\":null,\"method\":\"foo\"}\n"
        "{\"id\":3,\"method\":\"tools/list\"}\n"
        "{\"id\":4,\"method\":\"tools/call\",\"params\":{\"name\":\"screenshot\"}}\n"
        "{\"id\":5,\"method\":\"tools/call\",\"params\":{\"name\":\"boom\",\"arguments\":[1]}}\n"
        "[{\"id\":6,\"method\":\"ping\"},{\"method\":\"notifications/x\"},{\"id\":7,\"method\":\"prompts/list\"}]\n"
        "{\"id\":8,\"method\":\"tools/call\",\"params\":{\"name\":\"plain\"}}");
    ASSERT_EQ(out.size(), 9u);
    EXPECT_EQ(out[0]["result"]["protocolVersion"], "2025-03-26");
    // The length in bytes guards the instruction text against accidental changes, so an intended
    // edit has to update it.
    EXPECT_EQ(out[0]["result"]["instructions"].get<std::string>().size(), 828u);
    EXPECT_EQ(out[1]["id"], "b");
    // A version that is not a string falls back to the first entry of kVersions.
    EXPECT_EQ(out[1]["result"]["protocolVersion"], "2025-06-18");
    EXPECT_EQ(out[2], Json::parse(R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})"));
    // An id of null still gets an answer, unlike the notification, which has no id.
    EXPECT_EQ(out[3], Json::parse(R"({"error":{"code":-32601,"message":"method not found: foo"},"id":null,"jsonrpc":"2.0"})"));
    EXPECT_EQ(out[4]["result"]["tools"].size(), 2u);
    EXPECT_EQ(out[4]["result"]["tools"][0]["name"], "launch_quovix");
    // The image data and its type have left the text, while the tool's other fields, such as note,
    // remain in it.
    EXPECT_EQ(out[5]["result"], Json::parse(R"({"content":[{"text":"{\"note\":\"n\",\"ok\":true}","type":"text"},)"
                                            R"({"data":"AAAAAAAA","mimeType":"image/png","type":"image"}],"isError":false})"));
    EXPECT_EQ(out[6]["result"]["isError"], true);
    EXPECT_EQ(out[6]["result"]["content"][0]["text"], R"({"error":"no model"})");
    // The notification inside the batch leaves no trace in the array.
    EXPECT_EQ(out[7], Json::parse(R"([{"id":6,"jsonrpc":"2.0","result":{}},{"id":7,"jsonrpc":"2.0","result":{"prompts":[]}}])"));
    // The result is a bare string and is sent as JSON, quotes included.
    EXPECT_EQ(out[8]["result"]["content"][0]["text"], "\"text\"");
    // Index 2 is the boom call: the tool listing and the screenshot came before it, and initialize
    // and ping are answered without asking the program.
    EXPECT_EQ(server.requests()[2]["params"]["args"], Json::object());  // non-object arguments become {}
}

// There is no control file, so every call over the bridge fails. The listing still succeeds, and
// the tool call returns a readable failure in place of a JSON-RPC error.
TEST(QuovixCliMcp, WithQuovixDownOnlyTheLaunchToolIsListedAndCallsSayHowToStartIt) {
    cli::Bridge bridge("/nonexistent/control.json");
    auto out = mcp_lines(bridge,
        "{\"id\":1,\"method\":\"tools/list\"}\n"
        "{\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"get_model_summary\"}}\n");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]["result"]["tools"].size(), 1u);
    EXPECT_EQ(out[1]["result"]["isError"], true);
    // The bridge's message followed by the hint that tool_error adds when the program is not
    // running.
    EXPECT_EQ(out[1]["result"]["content"][0]["text"],
              "Quovix is not running (no /nonexistent/control.json) Call launch_quovix to start it.");
}
