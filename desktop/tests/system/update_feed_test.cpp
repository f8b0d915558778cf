// The update feed's checks and the package download against an HTTPS server on 127.0.0.1 with a
// throw-away certificate authority: the version rule, the signature by a key made at run time,
// the digest, the progress figures, and the files a failure leaves.

#include <gtest/gtest.h>

#include <sodium.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "../support/fake_https_support.hpp"
#include "../support/shared_paths.hpp"
#include "system/net/https.hpp"
#include "system/net/settings.hpp"
#include "system/update/feed.hpp"
#include "system/update/install.hpp"
#include "system/telemetry/reports.hpp"

namespace fs = std::filesystem;
using namespace quovix;

namespace {

using test::b64;
using test::sha256_hex;
using UpdateOnLoopback = test::UpdateOnLoopback;


// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The tests using this text call only check(), which reads the feed and its signature, so the
// package at url is not fetched and the digest given here is not compared.
std::string feed_text(const std::string& version, const std::string& url = "https://127.0.0.1/p.deb") {
    return nlohmann::json{{"version", version}, {"assets", {{"deb", {{"url", url}, {"sha256", std::string(64, '0')}}}}}}
        .dump();
}

} // namespace

// The parts are compared as numbers, not as text: 3.10.0 is later than 3.9.9 because 10 is more
// than 9. A missing part counts as zero, so 3.1 equals 3.1.0 and is not newer. Leading v's are
// skipped, and a beta of 3.2.0 is still later than 3.1.9.
TEST(UpdateVersions, LaterVersionsByTheirNumbers) {
    struct Case {
        const char* candidate;
        const char* running;
        bool newer;
    };
    for (auto c : std::vector<Case>{{"3.1", "3.1.0", false},
                                    {"v3.10.0", "3.9.9", true},
                                    {"3.2.0-beta.1", "3.1.9", true},
                                    {"3.x", "3.0", false},
                                    {"3.0.1", "3.0", true},
                                    {"vv4", "3.99", true},
                                    {"3.0", "3.0.1", false}})
        EXPECT_EQ(update::is_newer(c.candidate, c.running), c.newer) << c.candidate << " vs " << c.running;
    // The version becomes part of the package's file name, so a slash, a bare "..", an empty text
    // and one of 65 characters are refused.
    for (auto [v, ok] : std::vector<std::pair<std::string, bool>>{
             {"3.2.0", true}, {"3.2.0-beta.1+build", true}, {"../x", false}, {"3.2/0", false}, {"", false},
             {std::string(65, '1'), false}, {"..", false}})
        EXPECT_EQ(update::safe_version(v), ok) << v;
}

TEST_F(UpdateOnLoopback, TheFeedIsTrustedOnlyWithTheConfiguredKeysSignature) {
    const std::string newer = feed_text("3.2.0");
    publish(newer, sign(newer));
    // check() has three outcomes: an error, a valid feed with nothing newer (an empty optional
    // inside a good result), and a valid feed with a later version. Callers have to test both
    // layers before using the feed.
    auto found = update::check(config(), "3.1.0");
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->version, "3.2.0");
    auto same = update::check(config(), "3.2.0");
    ASSERT_TRUE(same);
    EXPECT_FALSE(same->has_value());

    // A second key pair gives a signature that is well formed and matches the text, so the key is
    // the one thing wrong with it.
    unsigned char other_pk[crypto_sign_PUBLICKEYBYTES], other_sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(other_pk, other_sk);
    std::string tampered = newer;
    // One character turns 3.2.0 into 4.2.0. The feed still parses and offers a later version,
    // which leaves the signature as the only ground for refusing it.
    tampered[tampered.find("3.2.0")] = '4';
    struct Case {
        std::string feed, signature;
    };
    for (const auto& c : std::vector<Case>{{newer, sign(newer, other_sk)}, {tampered, sign(newer)}, {newer, ""},
                                           {newer, "not base64!"}}) {
        // The signature of the previous case must not be left to answer for this one, and the log
        // is cleared so that requested() lists this case's requests alone.
        fs::remove(dir_ / "root/linux/latest.json.sig");
        fs::remove(log_);
        publish(c.feed, c.signature);
        auto refused = update::check(config(), "3.1.0");
        ASSERT_FALSE(refused);
        // A wrong key, a changed feed, an empty signature and one that is not base64 all end in
        // the same message, after both files were asked for.
        EXPECT_EQ(refused.error(), "update feed signature is not valid");
        EXPECT_EQ(requested(), (std::vector<std::string>{"/linux/latest.json", "/linux/latest.json.sig"}));
    }
    // The address points at the same port and the key is the right one, so the http scheme alone
    // causes the refusal.
    auto plain = update::check({"http://127.0.0.1:" + std::to_string(port_) + "/linux/latest.json", config().public_key},
                               "3.1.0");
    ASSERT_FALSE(plain);
    EXPECT_TRUE(plain.error().starts_with("only https addresses are fetched")) << plain.error();
    EXPECT_EQ(update::check({"", ""}, "3.1.0").error(), "Updates are not configured for this build");
}

TEST_F(UpdateOnLoopback, DownloadsAreHashedAndReportTheirProgress) {
    std::string package(300 * 1024, '\0');
    // 251 is prime, so the pattern repeats every 251 bytes and does not line up with blocks of a
    // power of two. A block that was lost, doubled or swapped would therefore change the digest.
    for (std::size_t i = 0; i < package.size(); ++i) package[i] = char(i * 131 % 251);
    serve("p.deb", package);
    const std::string hex = sha256_hex(package);
    const std::string dest = (dir_ / "p.deb").string();

    std::vector<int> seen;
    std::string upper = hex;
    // The cast matters because toupper is undefined for negative values, which a plain char can
    // hold.
    for (auto& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    // The expected digest may be in capitals and end in a newline, as digests copied from a
    // checksum file often do; it still has to match.
    auto ok = update::download({url("p.deb"), upper + "\n"}, dest, [&](int p) { seen.push_back(p); });
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(seen.back(), 100);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 100), 2);  // once from the loop, once after the digest
    // The loop stops before the last element, because the final pair is the one allowed repeat:
    // 100 followed by 100. Before that, a percentage is reported only when it changes.
    for (std::size_t i = 1; i + 1 < seen.size(); ++i) EXPECT_NE(seen[i], seen[i - 1]);
    EXPECT_EQ(fs::file_size(dest), package.size());
    EXPECT_EQ(fs::status(dest).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    fs::remove(dest);

    seen.clear();
    // With no length from the server there is no percentage to work out, so the single report is
    // the 100 that follows the digest check.
    ASSERT_TRUE(update::download({url("p.deb?nolength"), hex}, dest, [&](int p) { seen.push_back(p); }));
    EXPECT_EQ(seen, std::vector<int>{100});
    fs::remove(dest);

    // The message gives the address and the digest that was computed, and the file that failed is
    // removed. The empty callback shows that progress reporting is optional.
    auto wrong = update::download({url("p.deb"), std::string(64, 'a')}, dest, {});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "checksum mismatch for " + url("p.deb") + " (got " + hex + ")");
    EXPECT_FALSE(fs::exists(dest));

    // A link planted where the package goes is never followed.
    const fs::path target = dir_ / "victim";
    std::ofstream(target) << "keep";
    fs::create_symlink(target, dest);
    // The digest is correct this time, so the link at dest is what makes the download fail.
    EXPECT_FALSE(update::download({url("p.deb"), hex}, dest, {}));
    std::ifstream in(target);
    std::string kept((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(kept, "keep");
}

// A package many times the digest's 1 MiB pieces and its 8 MiB of waiting room, of a size no
// piece divides: every byte reaches the digest once and in order, and one byte changed anywhere
// (here the last) fails the check.
TEST_F(UpdateOnLoopback, ALargePackageIsHashedWholeWhileItArrives) {
    // 20 MiB and 3 bytes make twenty full 1 MiB pieces and a last one of 3 bytes, which is lost if
    // the remainder is not flushed into the digest.
    std::string package((20 << 20) + 3, '\0');
    std::uint32_t x = 12345;
    // A small generator with a fixed seed, so each run serves the same bytes. Unsigned overflow
    // wraps by definition, and the top byte is taken because the low bits of such a generator
    // repeat after a short period.
    for (auto& c : package) c = char((x = x * 1103515245u + 12345u) >> 24);
    serve("big.AppImage", package);
    const std::string hex = sha256_hex(package);
    const std::string dest = (dir_ / "big.AppImage").string();
    auto ok = update::download({url("big.AppImage"), hex}, dest, {});
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(fs::file_size(dest), package.size());
    fs::remove(dest);

    package.back() = char(package.back() ^ 1);
    serve("big.AppImage", package);
    // hex is still the digest of the unchanged package, so the mismatch has to report the digest
    // of the bytes now served.
    auto changed = update::download({url("big.AppImage"), hex}, dest, {});
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(), "checksum mismatch for " + url("big.AppImage") + " (got " + sha256_hex(package) + ")");
    EXPECT_FALSE(fs::exists(dest));
}

namespace {

// Stand-ins for the package tools: each writes its name and arguments, one per line, then a
// blank line, to STUB_LOG, and exits with STUB_EXIT_<name> (0 when unset).
class UpdateInstall : public UpdateOnLoopback {
protected:
    void SetUp() override {
        // The base goes first because the lines below build on its dir_; TearDown runs in the
        // opposite order.
        UpdateOnLoopback::SetUp();
        bin_ = dir_ / "bin";
        fs::create_directories(bin_);
        for (const char* name : {"pkexec", "flatpak-spawn", "dpkg", "rpm", "dnf", "zypper"}) {
            // A shell variable name cannot hold a hyphen, so flatpak-spawn reads its exit status
            // from STUB_EXIT_flatpak_spawn.
            std::string var = std::string("STUB_EXIT_") + name;
            for (auto& c : var)
                if (c == '-') c = '_';
            std::ofstream f(bin_ / name);
            // The quoted "$@" keeps an argument with spaces on one line, which is what lets the
            // tests see where each argument ends. The log is opened for appending, so later calls
            // add to it.
            f << "#!/bin/sh\n{ echo " << name << "; for a in \"$@\"; do echo \"$a\"; done; echo; } >> \"$STUB_LOG\"\n"
              << "exit ${" << var << ":-0}\n";
            f.close();
            fs::permissions(bin_ / name, fs::perms::owner_all);
        }
        // Copied into a string because the setenv below may invalidate the pointer. The stubs'
        // folder goes in front of the old PATH so that they hide the real tools. apt-get needs no
        // stub: the pkexec stub records it as an argument and does not run it.
        old_path_ = std::getenv("PATH");
        ::setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
        ::setenv("STUB_LOG", (dir_ / "stubs.log").c_str(), 1);
        // dnf and zypper are found only where a test puts them.
        fs::remove(bin_ / "dnf");
        fs::remove(bin_ / "zypper");
    }
    void TearDown() override {
        ::setenv("PATH", old_path_.c_str(), 1);
        // An exit status set by one test would otherwise fail the tools of the next. A test that
        // sets a further STUB_EXIT variable has to add it here.
        for (const char* v : {"STUB_LOG", "STUB_EXIT_pkexec", "STUB_EXIT_dpkg", "STUB_EXIT_rpm"}) ::unsetenv(v);
        UpdateOnLoopback::TearDown();
    }
    // Rebuilds the argument list of each call from the log. A blank line ends a call and opens an
    // empty list for the next, so two calls leave three lists and the last is dropped. A missing
    // log gives no calls, and a call whose blank line is not yet written is not counted, which
    // makes this fit for polling.
    std::vector<std::vector<std::string>> calls() const {
        std::vector<std::vector<std::string>> out(1);
        std::ifstream in(dir_ / "stubs.log");
        for (std::string line; std::getline(in, line);) {
            if (line.empty()) out.emplace_back();
            else out.back().push_back(line);
        }
        out.pop_back();
        return out;
    }
    // The digest is computed from the very bytes being served, so the download passes and the
    // install gets as far as the package tool.
    update::Feed feed_with(const std::string& kind, const std::string& bytes) {
        serve("pkg." + kind, bytes);
        return {"3.2.0", {{kind, {url("pkg." + kind), sha256_hex(bytes)}}}};
    }
    // The first value is what a Debian install hands back as the path to start again. Nothing
    // needs to exist there, since the tests only compare it.
    update::InstallContext context() const { return {"/opt/quovix/quovix", "org.example.Quovix", dir_.string()}; }

    fs::path bin_;
    std::string old_path_;
};

} // namespace

TEST_F(UpdateInstall, ADebianPackageIsInstalledFromAPrivateFolderThroughPkexec) {
    auto feed = feed_with("deb", "debian package bytes");
    auto outcome = update::install(feed, update::Deb{}, context(), {});
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(std::get<update::RelaunchPath>(*outcome).path, "/opt/quovix/quovix");
    auto c = calls();
    ASSERT_EQ(c.size(), 1u);
    // Five fixed words and the package's path. The path lies in a folder whose name is not known
    // beforehand, so it is checked apart from the rest, by its file name and its folder's
    // beginning.
    ASSERT_EQ(c[0].size(), 6u);
    EXPECT_EQ(std::vector<std::string>(c[0].begin(), c[0].end() - 1),
              (std::vector<std::string>{"pkexec", "apt-get", "install", "-y", "--allow-downgrades"}));
    const fs::path package = c[0].back();
    EXPECT_EQ(package.filename(), "quovix-3.2.0.deb");
    EXPECT_TRUE(package.parent_path().filename().string().starts_with("quovix-update-"));
    // The stub's log still names the package, but by the time install() returns both the file and
    // its private folder are gone.
    EXPECT_FALSE(fs::exists(package));
    EXPECT_FALSE(fs::exists(package.parent_path()));

    ::setenv("STUB_EXIT_pkexec", "126", 1);
    // pkexec exits with 126 when the user dismisses the password dialog, so that status gets a
    // message of its own. Another status, such as 3 below, is reported as a plain failure with its
    // number.
    auto cancelled = update::install(feed, update::Deb{}, context(), {});
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), "update cancelled: administrator password was not given");
    ::setenv("STUB_EXIT_pkexec", "3", 1);
    EXPECT_TRUE(update::install(feed, update::Deb{}, context(), {}).error().starts_with("\"pkexec\" failed (exit status: 3): "));
    // The feed holds a deb only. The kind of installation picks the asset, and a kind without one
    // is an error that names the release.
    EXPECT_EQ(update::install(feed, update::Rpm{}, context(), {}).error(), "release 3.2.0 has no rpm package");
    auto odd = feed;
    odd.version = "3.2.0/../../x";
    EXPECT_FALSE(update::install(odd, update::Deb{}, context(), {}));
}

TEST_F(UpdateInstall, FlatpakIdsAndPathsReachTheToolsAsOneArgument) {
    std::vector<int> progress;
    // Pasted into a shell command line, this id would end one command and start a second that
    // creates a file named x.
    const std::string id = "org.example.Quovix; touch x";
    auto ctx = context();
    ctx.flatpak_id = id;
    // The asset list can be empty because flatpak fetches the update itself. For the same reason
    // there is no download to measure, and progress goes straight from 0 to 100.
    auto outcome = update::install({"3.2.0", {}}, update::Flatpak{}, ctx, [&](int p) { progress.push_back(p); });
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(progress, (std::vector<int>{0, 100}));
    ASSERT_TRUE(update::relaunch(update::RelaunchFlatpak{}, id));
    // relaunch() does not wait for the program it starts, so the log is polled: at most 100 turns
    // of 20 ms, about two seconds.
    for (int i = 0; i < 100 && calls().size() < 2; ++i) ::usleep(20000);
    auto c = calls();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0], (std::vector<std::string>{"flatpak-spawn", "--host", "flatpak", "update", "-y", "--noninteractive", id}));
    // The argument after the script of sh -c becomes its $0. Quoted there, the id reaches flatpak
    // as one word and the shell does not read it as code.
    EXPECT_EQ(c[1], (std::vector<std::string>{"flatpak-spawn", "--host", "sh", "-c", "sleep 2; exec flatpak run \"$0\"", id}));
    EXPECT_FALSE(fs::exists("x"));
}

TEST_F(UpdateInstall, AnAppImageIsReplacedOnlyAfterItsDigestAndNeverThroughAPlantedLink) {
    const std::string fresh_bytes = "new appimage";
    auto feed = feed_with("appimage", fresh_bytes);
    const fs::path app = dir_ / "Quovix.AppImage";
    std::ofstream(app) << "old appimage";
    const fs::path victim = dir_ / "victim";
    std::ofstream(victim) << "keep";
    // The new image is first written beside the old one under this name. Where update::download
    // refuses a link at its destination, the install has to get the link out of the way and still
    // succeed, leaving the link's target as it was.
    fs::create_symlink(victim, dir_ / "Quovix.AppImage.new");
    auto outcome = update::install(feed, update::AppImage{app.string()}, context(), {});
    ASSERT_TRUE(outcome) << outcome.error();
    // The AppImage's own path is started again, not the program path given in the context.
    EXPECT_EQ(std::get<update::RelaunchPath>(*outcome).path, app.string());
    EXPECT_EQ(read_text(app), fresh_bytes);
    EXPECT_EQ(read_text(victim), "keep");
    // Downloads are created readable and writable by the owner only, so the install has to add the
    // right to execute.
    EXPECT_EQ(fs::status(app).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);

    auto bad = feed;
    bad.assets["appimage"].sha256 = std::string(64, 'b');
    // The old content is put back first, so that the check below can tell an untouched file from a
    // replaced one. A digest that fails must leave the working program in place and no
    // half-finished .new file beside it.
    std::ofstream(app) << "old appimage";
    EXPECT_FALSE(update::install(bad, update::AppImage{app.string()}, context(), {}));
    EXPECT_EQ(read_text(app), "old appimage");
    EXPECT_FALSE(fs::exists(dir_ / "Quovix.AppImage.new"));
}

TEST_F(UpdateInstall, TheSourceIsFlatpakAppImageDebRpmOrUnrecognised) {
    if (fs::exists("/.flatpak-info")) GTEST_SKIP() << "this machine runs inside a Flatpak";
    // Builds a look-up function over a fixed set of variables, so the test's real environment
    // plays no part. The inner lambda holds its own copy of the map, because the parameter is gone
    // once the outer one returns.
    auto env = [](std::map<std::string, std::string> vars) {
        return [vars](const char* name) -> std::optional<std::string> {
            auto it = vars.find(name);
            return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
    };
    EXPECT_TRUE(std::holds_alternative<update::Flatpak>(update::detect_source(env({{"FLATPAK_ID", "x"}}), "/usr/bin/q")));
    auto app = update::detect_source(env({{"APPIMAGE", "/home/a/Q.AppImage"}}), "/usr/bin/q");
    EXPECT_EQ(std::get<update::AppImage>(app).path, "/home/a/Q.AppImage");
    // With no variable set, the package tools decide. The dpkg stub exits with 0 and claims the
    // program; once it exits with 1, rpm is asked, and once that fails too the source is
    // unrecognised. The statuses stay set from one step to the next, so the order of these lines
    // matters.
    EXPECT_TRUE(std::holds_alternative<update::Deb>(update::detect_source(env({}), "/usr/bin/q")));
    ::setenv("STUB_EXIT_dpkg", "1", 1);
    EXPECT_TRUE(std::holds_alternative<update::Rpm>(update::detect_source(env({}), "/usr/bin/q")));
    ::setenv("STUB_EXIT_rpm", "1", 1);
    EXPECT_TRUE(std::holds_alternative<update::Unrecognised>(update::detect_source(env({}), "/usr/bin/q")));
    EXPECT_TRUE(std::holds_alternative<update::Unrecognised>(update::detect_source(env({}), "")));
}

TEST(UpdateInstallSlot, OneInstallAtATime) {
    auto first = update::InstallSlot::take();
    ASSERT_TRUE(first);
    // A second take() does not wait for the first to finish; it returns empty at once.
    EXPECT_FALSE(update::InstallSlot::take());
    first.reset();
    // This slot is a temporary and is released at the end of the statement, so later tests find it
    // free.
    EXPECT_TRUE(update::InstallSlot::take());
}

namespace {

class UsageReports : public UpdateOnLoopback {
protected:
    // The server's log holds one JSON object per request. It is read from the start each time, so
    // the result covers the whole test and not just the requests since the last call.
    std::vector<nlohmann::json> received() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
        return out;
    }
    // The last character, the slash, is cut from the address so that the reporter's own path
    // follows it as /api/Events. The key is one repeated letter, easy to search for in what was
    // sent.
    telemetry::ReportConfig config() const { return {url("").substr(0, url("").size() - 1), std::string(62, 'k')}; }
};

} // namespace

TEST_F(UsageReports, ReportsGoOutAfterConsentWithTheKeyFirstAndNoPaths) {
    bool consent = false;
    std::vector<std::string> info;
    // The consent function captures the local by reference and is asked again later, so changing
    // the variable is enough to switch reporting on.
    telemetry::Reporter reporter(config(), [&] { return consent; }, "0123456789abcdef0123456789abcdef",
                                 [&](std::string_view line) { info.emplace_back(line); });
    reporter.track_event("app_started", nlohmann::json::object());
    // received() is read straight afterwards, so flush() has to return only when the queue has
    // been dealt with.
    reporter.flush();
    EXPECT_TRUE(received().empty());  // no connection before the licence is accepted

    consent = true;
    reporter.track_event("update_check", {{"result", "update-available"}});
    std::string long_message;
    // Each é takes two bytes in UTF-8, so the 2,500 characters make 5,000 bytes. The limit counts
    // characters: 2,000 remain, which is the 4,000 bytes expected below. A limit counted in bytes
    // would give half of that.
    for (int i = 0; i < 2500; ++i) long_message += "é";
    reporter.track_log(3, long_message, {{"source", "webview"}});
    reporter.track_log(4, "could not open /home/ann/Tower.ifc: \"Tower North\" failed", {{"source", "native"}});
    reporter.flush();
    auto got = received();
    // Three, not four: the event from before consent was dropped, not kept back to be sent later.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0]["path"], "/api/Events");
    std::vector<std::string> names;
    // The headers are logged as a list of pairs, which keeps the order they were sent in.
    for (const auto& h : got[0]["headers"]) names.push_back(h[0]);
    auto key = std::find(names.begin(), names.end(), "X-Api-Key");
    auto type = std::find(names.begin(), names.end(), "Content-Type");
    ASSERT_NE(key, names.end());
    EXPECT_EQ(type, key + 1);
    const std::string body = got[0]["body"];
    // Parsing and dumping again sorts the keys and removes the spaces, so the text comes back
    // unchanged only if it was already in that form.
    EXPECT_EQ(body, nlohmann::json::parse(body).dump());  // compact, keys sorted
    auto entry = nlohmann::json::parse(body)["entries"][0];
    // The version that stands until set_version() is called.
    EXPECT_EQ(entry["pluginVersion"], "0.0.0");
    EXPECT_EQ(entry["machineName"], "0123456789abcdef0123456789abcdef");
    EXPECT_TRUE(entry["timestamp"].get<std::string>().ends_with("+00:00"));
    auto cut = nlohmann::json::parse(got[1]["body"].get<std::string>())["entries"][0]["message"].get<std::string>();
    EXPECT_EQ(cut.size(), 2000u * 2);
    auto scrubbed = nlohmann::json::parse(got[2]["body"].get<std::string>())["entries"][0]["message"];
    // The colon after the file name goes with the path, and the quoted name is replaced whole,
    // with the space inside it and its quotes.
    EXPECT_EQ(scrubbed, "could not open <path> <text> failed");
    // The key belongs in the request's header and must not turn up in the body.
    EXPECT_EQ(got[2]["body"].get<std::string>().find(std::string(62, 'k')), std::string::npos);
}

TEST_F(UsageReports, PageErrorsAreCappedAndAFullQueueDrops) {
    telemetry::Reporter reporter(config(), [] { return true; }, "id");
    reporter.set_version("3.1.0");
    // Each message is different, so it is page errors as such that are capped at ten, and not
    // repeats of one message.
    for (int i = 0; i < 1000; ++i) reporter.track_page_error("boom " + std::to_string(i));
    reporter.flush();
    EXPECT_EQ(received().size(), 10u);
    EXPECT_EQ(nlohmann::json::parse(received()[0]["body"].get<std::string>())["entries"][0]["pluginVersion"], "3.1.0");

    std::vector<std::string> info;
    telemetry::Reporter unconfigured({"", ""}, [] { return true; }, "id", [&](std::string_view l) { info.emplace_back(l); });
    unconfigured.track_event("a", {});
    unconfigured.track_event("b", {});
    // Two events without a configured service give one line of information, not one for each
    // event.
    EXPECT_EQ(info.size(), 1u);
}

TEST(UsageReportText, ScrubCutAndTimestamps) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (auto c : std::vector<Case>{{"open /home/ann/a.ifc failed", "open <path> failed"},
                                    {"see file:///home/ann/a.ifc", "see <path>"},
                                    {"name 'Wall 1' bad", "name <text> bad"},
                                    {"ratio 3/4 ok", "ratio 3/4 ok"},
                                    {"(/tmp/x)", "(<path>)"}})
        EXPECT_EQ(telemetry::scrub(c.in), c.out) << c.in;
    // The four characters kept take 1, 2, 3 and 4 bytes. The cut counts whole characters, so it
    // does not leave part of one behind.
    EXPECT_EQ(telemetry::cut_chars("aé€😀b", 4), "aé€😀");
    using namespace std::chrono;
    const auto t = sys_days{year{2027} / 1 / 2} + hours{3} + minutes{4} + seconds{5};
    EXPECT_EQ(telemetry::timestamp(t), "2027-01-02T03:04:05+00:00");
    // The fraction is left out when it is zero and otherwise has 3, 6 or 9 digits, the shortest
    // that holds the value: 120 ms gives .120 and 5 µs gives .000005.
    EXPECT_EQ(telemetry::timestamp(t + milliseconds{120}), "2027-01-02T03:04:05.120+00:00");
    EXPECT_EQ(telemetry::timestamp(t + microseconds{5}), "2027-01-02T03:04:05.000005+00:00");
    EXPECT_EQ(telemetry::timestamp(t + nanoseconds{7}), "2027-01-02T03:04:05.000000007+00:00");
    const std::string dir = testing::TempDir();
    // An id left by an earlier run is removed, so the first call has to make one and the second
    // has to find the same one again.
    std::filesystem::remove(dir + "/install-id");
    const std::string id = telemetry::install_id(dir);
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(telemetry::install_id(dir), id);
    EXPECT_EQ(std::filesystem::status(dir + "/install-id").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(NetworkSettings, TheFileReplacesOnlyTheKeysItNames) {
    // mkdtemp writes the folder's real name over the X's, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/quovix-netset-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    net::NetworkSettings defaults{"https://d/", "dkey", "https://d/page", "org.d.App", "https://r", "dsecret"};

    // No folder, no file: the build's values.
    EXPECT_EQ(net::load(std::nullopt, defaults).settings.feed_base, "https://d/");
    // The folder exists but holds no file yet. That is a normal state, so no problem is reported.
    auto none = net::load(dir, defaults);
    EXPECT_FALSE(none.problem);
    EXPECT_EQ(none.settings.report_api_key, "dsecret");

    std::ofstream(dir / "network.json")
        << R"({"feedBase":"https://f/","reportApiKey":"fsecret","flatpakId":7,"other":"x","caFile":"/tmp/ca.pem"})";
    // The number given for flatpakId and the unknown key "other" are passed over without a problem
    // being reported, and the keys the file does not name keep the defaults.
    auto got = net::load(dir, defaults);
    EXPECT_FALSE(got.problem);
    EXPECT_EQ(got.settings.ca_file, "/tmp/ca.pem");
    EXPECT_EQ(none.settings.ca_file, "") << "the system's authorities unless a file names others";
    EXPECT_EQ(got.settings.feed_base, "https://f/");
    EXPECT_EQ(got.settings.report_api_key, "fsecret");
    EXPECT_EQ(got.settings.flatpak_id, "org.d.App"); // not a string: ignored
    EXPECT_EQ(got.settings.feed_public_key, "dkey");
    EXPECT_EQ(got.settings.product_page, "https://d/page");
    EXPECT_EQ(got.settings.report_base, "https://r");

    // A broken file keeps the defaults, and its complaint never repeats what the file held.
    for (const char* broken : {R"({"reportApiKey":"leaked-secret",)", R"(["leaked-secret"])"}) {
        // The first text breaks off in the middle, the second is valid JSON but a list. Both count
        // as a broken file.
        std::ofstream(dir / "network.json", std::ios::trunc) << broken;
        auto bad = net::load(dir, defaults);
        ASSERT_TRUE(bad.problem) << broken;
        // The JSON library's own parse errors quote the text they stopped at, so passing such a
        // message on could put a key into the log.
        EXPECT_EQ(bad.problem->find("leaked-secret"), std::string::npos);
        EXPECT_EQ(bad.settings.report_api_key, "dsecret");
    }
    fs::remove_all(dir);
}

TEST(NetworkSettings, TheFeedNeedsAnAddressAndTheConfiguredKey) {
    struct Case {
        std::string base, key;
        std::optional<std::string> variable;
        std::string want_url; // empty: not configured
    };
    // Both an address and a key are needed, and the key can only come from the settings: the
    // variable with no key still leaves updates unconfigured. A base with or without its final
    // slash gives the same address, and a variable set to an empty text counts as not set.
    const Case cases[] = {
        {"", "", std::nullopt, ""},
        {"https://h/products_files/quovix/", "", std::nullopt, ""},
        {"", "K", std::nullopt, ""},
        {"https://h/products_files/quovix/", "K", std::nullopt, "https://h/products_files/quovix/linux/latest.json"},
        {"https://h/products_files/quovix", "K", std::nullopt, "https://h/products_files/quovix/linux/latest.json"},
        // The variable replaces the address, never the key.
        {"https://h/", "K", "https://t/feed.json", "https://t/feed.json"},
        {"", "K", "https://t/feed.json", "https://t/feed.json"},
        {"https://h/", "", "https://t/feed.json", ""},
        {"https://h/", "K", "", "https://h/linux/latest.json"},
    };
    for (const auto& c : cases) {
        net::NetworkSettings s;
        s.feed_base = c.base;
        s.feed_public_key = c.key;
        // Answers for this one name only, so a look-up under a different name would find nothing
        // and the cases with a variable would fail.
        auto got = net::feed_config(s, [&](const char* name) -> std::optional<std::string> {
            return std::string_view(name) == "QUOVIX_LINUX_UPDATE_URL" ? c.variable : std::nullopt;
        });
        if (c.want_url.empty()) {
            ASSERT_FALSE(got) << c.base << " " << c.key;
            EXPECT_EQ(got.error(), "Updates are not configured for this build");
        } else {
            ASSERT_TRUE(got) << c.base << " " << c.key;
            EXPECT_EQ(got->url, c.want_url);
            EXPECT_EQ(got->public_key, "K");
        }
    }
}

TEST(NetworkSettings, ThisBuildConfiguresNoServiceAndLogsNoKey) {
    auto d = net::build_defaults();
    EXPECT_EQ(d.feed_base, "");
    EXPECT_EQ(d.feed_public_key, "");
    EXPECT_EQ(d.report_base, "");
    EXPECT_EQ(d.report_api_key, "");
    // Every field has a text of its own, so a search of the line shows exactly which ones were
    // written. The feed's public key is left out as well as the report key.
    net::NetworkSettings s{"https://f/", "feedkey==", "https://p", "org.q.App", "https://r", "apikey-123"};
    const auto line = net::describe(s);
    EXPECT_EQ(line.find("apikey-123"), std::string::npos);
    EXPECT_EQ(line.find("feedkey=="), std::string::npos);
    // The address must appear, otherwise an empty line would pass the two checks above.
    EXPECT_NE(line.find("https://r"), std::string::npos);
}
