/*
 * Turns the words of a command line into calls on a Bridge and their results into text and an exit
 * status. run_command_line() strips the global options, picks a command and runs it; each command
 * yields an Outcome, which is printed as JSON when it succeeds or wrapped as an error object when
 * it fails. Tool results pass through a check for an "error" member, because a request can succeed
 * while the tool it ran reports a failure. Image data is replaced by a short note before printing,
 * except in the screenshot command, which decodes it into a file.
 */
#include "cli.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "mcp.hpp"

namespace cli {
namespace {

constexpr std::uint64_t kPingS = 5;
constexpr std::uint64_t kCommandsS = 10;

// Appends the file's contents to text; the null returned on success is only a marker. The whole
// script is read and checked as UTF-8 before its first step runs.
Outcome script_text(const std::string& path, std::string& text) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(BridgeError::io(path + ": " + std::strerror(errno)));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return std::unexpected(BridgeError::io(path + ": " + std::strerror(err)));
        }
        if (n == 0) break;
        text.append(buf, std::size_t(n));
    }
    ::close(fd);
    if (!is_utf8(text)) return std::unexpected(BridgeError::io(path + ": the file is not valid UTF-8"));
    return Json(nullptr);
}

bool has_key(const Json& v, const char* key) { return v.is_object() && v.contains(key); }

Outcome run_script(Bridge& bridge, const std::string& path, std::uint64_t timeout_s) {
    std::string text;
    if (auto read = script_text(path, text); !read) return read;
    Json steps = Json::array();
    std::size_t line_no = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos && start == text.size()) break;  // nothing after the last "\n"
        std::string_view line(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
        // After a last line without a newline, start moves past the end to stop the loop. For
        // "a\nb" the second round takes "b" and sets start to 4, beyond the size of 3; for "a\n"
        // start equals the size and the check above ends the loop.
        start = end == std::string::npos ? text.size() + 1 : end + 1;
        // Counted before blank and comment lines are skipped, so the numbers in messages and
        // results match those in an editor.
        ++line_no;
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = trim(line);
        if (line.empty() || line.starts_with('#') || line.starts_with("//")) continue;
        auto step = parse_json(line);
        if (!step) return std::unexpected(usage_error("line " + std::to_string(line_no) + ": " + step.error()));
        const Json& s = *step;
        // "tool" wins over "id", and below "args" wins over "params"; a step without arguments
        // gets an empty object.
        Json name = has_key(s, "tool") ? s["tool"] : has_key(s, "id") ? s["id"] : Json();
        if (!name.is_string()) return std::unexpected(usage_error("line " + std::to_string(line_no) + ": needs \"tool\""));
        Json args = has_key(s, "args") ? s["args"] : has_key(s, "params") ? s["params"] : Json::object();
        auto result = bridge.exec(name.get<std::string>(), args, timeout_s);
        if (!result) {
            // Earlier steps may have changed the model: say which ran before the stop.
            BridgeError e = result.error();
            e.message += "; completed: " + compact(steps);
            return std::unexpected(e);
        }
        // The step is recorded before its result is checked, so the list in a tool_failed message
        // ends with the step that failed, including its error. Image data is left out to keep that
        // list readable.
        steps.push_back(Json{{"line", line_no}, {"tool", name}, {"result", omit_image(*result)}});
        if (has_key(*result, "error")) return std::unexpected(BridgeError::app("tool_failed", compact(steps)));
    }
    return steps;
}

// The answer is checked and decoded before the output file is opened, so a failed request or bad
// image data leaves an existing file untouched.
Outcome screenshot(Bridge& bridge, const std::string& out, std::uint64_t timeout_s) {
    auto result = bridge.exec("screenshot", Json::object(), timeout_s);
    if (!result) return result;
    const Json& r = *result;
    if (has_key(r, "error")) return std::unexpected(BridgeError::app("tool_failed", compact(r["error"])));
    if (!has_key(r, "imageBase64") || !r["imageBase64"].is_string())
        return std::unexpected(BridgeError::io("no image in the answer"));
    auto bytes = base64_decode(r["imageBase64"].get_ref<const std::string&>());
    if (!bytes) return std::unexpected(BridgeError::io(bytes.error()));
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(BridgeError::io(out + ": " + std::strerror(errno)));
    // write may take fewer bytes than asked, so the loop goes on from where it stopped.
    for (std::size_t done = 0; done < bytes->size();) {
        ssize_t n = ::write(fd, bytes->data() + done, bytes->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return std::unexpected(BridgeError::io(out + ": " + std::strerror(err)));
        }
        done += std::size_t(n);
    }
    // Some file systems report a failed write only at close, so its result decides whether the
    // file counts as saved.
    if (::close(fd) != 0) return std::unexpected(BridgeError::io(out + ": " + std::strerror(errno)));
    return Json{{"ok", true}, {"out", out}, {"bytes", bytes->size()},
                {"mimeType", has_key(r, "mimeType") ? r["mimeType"] : Json(nullptr)}};
}

}  // namespace

// Uses the App kind, so a usage mistake exits with 2 and its JSON carries the code "usage".
BridgeError usage_error(std::string message) { return BridgeError::app("usage", std::move(message)); }

// Removes the first occurrence of the option together with its value: {"--timeout", "30",
// "status"} gives "30" and leaves {"status"}. The match is on whole words, so "--timeout=30" is
// not recognised. An option that comes last has no value; it is removed and reads as if it had not
// been given.
std::optional<std::string> take_option(Words& words, const std::string& name) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] != name) continue;
        if (i + 1 == words.size()) {
            words.erase(words.begin() + std::ptrdiff_t(i));
            return std::nullopt;
        }
        std::string value = words[i + 1];
        words.erase(words.begin() + std::ptrdiff_t(i), words.begin() + std::ptrdiff_t(i) + 2);
        return value;
    }
    return std::nullopt;
}

// Removes the first occurrence only; a repeated flag stays among the words.
bool take_flag(Words& words, const std::string& name) {
    for (std::size_t i = 0; i < words.size(); ++i)
        if (words[i] == name) {
            words.erase(words.begin() + std::ptrdiff_t(i));
            return true;
        }
    return false;
}

std::uint64_t tool_timeout(const std::optional<std::string>& value) {
    if (!value) return kDefaultToolTimeoutS;
    return parse_u64(*value).value_or(kDefaultToolTimeoutS);
}

// Accepts either one JSON object or a list of key=value words. The object form applies only when
// it is the sole word; no words at all mean an empty object.
Outcome parse_tool_args(const Words& words) {
    if (words.empty()) return Json::object();
    if (words.size() == 1 && trim(words[0]).starts_with('{')) {
        auto v = parse_json(words[0]);
        if (!v) return std::unexpected(usage_error("bad JSON arguments: " + v.error()));
        return *v;
    }
    Json args = Json::object();
    for (const auto& w : words) {
        // The first "=" splits the word, so expr=a=b gives the key expr and the text a=b. If a key
        // is repeated, the last value wins.
        auto eq = w.find('=');
        if (eq == std::string::npos) return std::unexpected(usage_error("expected key=value, got " + w));
        std::string key = w.substr(0, eq);
        std::string text = w.substr(eq + 1);
        // A value that parses as JSON keeps its type, and anything else is a string: n=3 gives the
        // number 3, name=abc the string abc, and n="3", with the quotes reaching this program, the
        // string 3. An empty value skips the parser and becomes an empty string.
        auto parsed = text.empty() ? std::expected<Json, std::string>(std::unexpected(std::string())) : parse_json(text);
        args[key] = parsed ? *parsed : Json(text);
    }
    return args;
}

// Turns a reply whose result holds "error" into a failure, so the exit status shows it. A string
// is passed on as it is, and any other value as compact JSON.
Outcome tool_result(const Json& result) {
    if (has_key(result, "error")) {
        const Json& e = result["error"];
        return std::unexpected(BridgeError::app("tool_failed", e.is_string() ? e.get<std::string>() : compact(e)));
    }
    return omit_image(result);
}

// Takes its argument by value and edits that copy, so the caller's result keeps its image. A value
// without "imageBase64" comes back unchanged.
Json omit_image(Json value) {
    if (!has_key(value, "imageBase64")) return value;
    Json image = value["imageBase64"];
    value.erase("imageBase64");
    if (image.is_string()) {
        // Four base64 characters carry three bytes, so 1000 characters count as 750. Padding is
        // not subtracted, so the figure can be up to two bytes too high.
        value["imageBytes"] = image.get_ref<const std::string&>().size() * 3 / 4;
        value["note"] = "image omitted; use `quovix-cli screenshot --out FILE.png`";
    }
    return value;
}

// Makes paths absolute, since the program that opens them need not share this process's working
// directory. A path that realpath cannot resolve, such as one that does not exist, is passed on as
// typed and left for the tool to judge.
Words resolve_paths(const Words& words) {
    Words out;
    for (const auto& w : words) {
        char* real = ::realpath(w.c_str(), nullptr);
        if (!real) {
            out.push_back(w);
            continue;
        }
        out.push_back(lossy_utf8(real));
        // realpath allocates its result when given a null buffer, and the caller must free it.
        std::free(real);
    }
    return out;
}

// Entries that are not objects or have no "name" are skipped; a reply that is not an array gives
// an empty list.
Json tool_names(const Json& reply) {
    Json names = Json::array();
    if (!reply.is_array()) return names;
    for (const auto& t : reply)
        if (t.is_object() && t.contains("name")) names.push_back(t["name"]);
    return names;
}

const std::string& help_text() {
    // Built once, on the first call, and returned by reference afterwards.
    static const std::string text = [] {
        static const std::pair<const char*, const char*> commands[] = {
            {"status", "Is Quovix running and ready?"},
            {"commands [--names]", "The tools Quovix serves, with their JSON schemas"},
            {"exec <tool> [key=value ...]", "Run one tool; values are JSON when they parse, else strings"},
            {"exec <tool> '<json object>'", "Run one tool with a JSON argument object"},
            {"run <script.jsonl>", "Run {\"tool\": ..., \"args\": {...}} lines in order; stops at the first error"},
            {"screenshot --out FILE.png", "Save the current 3D view"},
            {"open <path>... [--add]", "Open models (starts Quovix if needed)"},
            {"launch", "Start Quovix if it is not running and wait until it is ready"},
            {"mcp", "Run as a stdio MCP server (for Claude Code / Claude Desktop / Cursor)"},
        };
        std::string t = "quovix-cli \u2014 drive a running Quovix Desktop\n\nUSAGE:\n"
                        "  quovix-cli [--control FILE] [--timeout SECS] <command> [args]\n\nCOMMANDS:\n";
        for (auto [synopsis, what] : commands) {
            std::string line = std::string("  ") + synopsis;
            // Pads the synopsis to a fixed column, but resize also cuts: a synopsis longer than 30
            // characters would lose its end, so widen this when adding one.
            line.resize(2 + 30, ' ');
            t += line + what + "\n";
        }
        t += "\nConnection details come from the control file Quovix writes on start\n"
             "(%LOCALAPPDATA%\\Quovix\\control.json on Windows).\n\n"
             "EXIT CODES: 0 ok, 2 error, 3 Quovix not running, 124 timeout\n";
        return t;
    }();
    return text;
}

int run_command_line(Words words, std::string& out) {
    // Errors go to the same output string as results, as a JSON object under "error", so a script
    // can parse the output in both cases.
    auto fail = [&](const BridgeError& e) {
        out = pretty(Json{{"error", error_json(e)}}) + "\n";
        return exit_code(e);
    };
    // Help and version are recognised only as the first word, and are answered before a control
    // path is needed, so they work without a user data directory.
    if (words.empty() || words[0] == "-h" || words[0] == "help" || words[0] == "--help") {
        out = help_text();
        return 0;
    }
    if (words[0] == "-V" || words[0] == "--version") {
        out = pretty(Json{{"quovix-cli", kVersion}, {"protocol", kProtocol}}) + "\n";
        return 0;
    }
    std::string control;
    if (auto given = take_option(words, "--control")) control = *given;
    else if (auto path = default_control_path()) control = *path;
    else return fail(usage_error("cannot find the user data directory; pass --control FILE"));
    // Both global options are taken from anywhere in the words, also after the command, so they
    // never reach a tool as arguments. A time-out that is not a number falls back to the default.
    const std::uint64_t timeout_s = tool_timeout(take_option(words, "--timeout"));
    if (words.empty()) {
        // Only options were given: the same as no words at all.
        out = help_text();
        return 0;
    }
    const std::string command = words.front();
    words.erase(words.begin());
    // Only stores the path; the connection is made by the first request, and the destructor closes
    // it when this function returns.
    Bridge bridge(control);

    // The lambda lets each command return early with a value or an error, while the printing and
    // the exit status are handled once below.
    Outcome outcome = [&]() -> Outcome {
        if (command == "status") {
            // A program that is not running makes this ping fail, so status then prints an error
            // and exits with 3 instead of reporting "running": false.
            auto ping = bridge.call("ping", nullptr, kPingS);
            if (!ping) return ping;
            return Json{{"running", true}, {"control", lossy_utf8(control)}, {"app", *ping}};
        }
        if (command == "commands") {
            bool names = take_flag(words, "--names");
            auto reply = bridge.call("commands", nullptr, kCommandsS);
            if (!reply || !names) return reply;
            return tool_names(*reply);
        }
        if (command == "exec") {
            if (words.empty()) return std::unexpected(usage_error("exec <tool> [key=value ...]"));
            // The first word is the tool's name and the rest are its arguments. They are parsed
            // before anything is sent, so a malformed one never reaches the program.
            auto args = parse_tool_args(Words(words.begin() + 1, words.end()));
            if (!args) return args;
            auto result = bridge.exec(words[0], *args, timeout_s);
            if (!result) return result;
            return tool_result(*result);
        }
        if (command == "run") {
            if (words.empty()) return std::unexpected(usage_error("run <script.jsonl>"));
            return run_script(bridge, words[0], timeout_s);
        }
        if (command == "screenshot") {
            auto file = take_option(words, "--out");
            if (!file) return std::unexpected(usage_error("screenshot --out FILE.png"));
            return screenshot(bridge, *file, timeout_s);
        }
        if (command == "open") {
            // The flag must be taken out before the words are read as paths, or it would be sent
            // as one of them.
            bool add = take_flag(words, "--add");
            if (words.empty()) return std::unexpected(usage_error("open <path>... [--add]"));
            Words paths = resolve_paths(words);
            // Returns at once if the program is already ready; otherwise open_file waits until it
            // is, since it needs a running server.
            if (auto up = bridge.launch(); !up) return std::unexpected(up.error());
            auto result = bridge.exec("open_file", Json{{"paths", paths}, {"add", add}}, timeout_s);
            if (!result) return result;
            return tool_result(*result);
        }
        if (command == "launch") {
            if (auto up = bridge.launch(); !up) return std::unexpected(up.error());
            // Shows the ping reply of the program that is now ready, so launch prints the server's
            // own answer.
            return bridge.call("ping", nullptr, kPingS);
        }
        if (command == "mcp") {
            // Runs until serve returns; the null then leaves the output empty.
            mcp::serve(bridge, timeout_s);
            return Json(nullptr);
        }
        return std::unexpected(usage_error("unknown command: " + command + " (see --help)"));
    }();
    if (!outcome) return fail(outcome.error());
    // A null outcome prints nothing, not the word null, and still counts as success.
    out = outcome->is_null() ? std::string() : pretty(*outcome) + "\n";
    return 0;
}

}  // namespace cli
