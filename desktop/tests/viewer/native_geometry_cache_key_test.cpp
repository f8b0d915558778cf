// The native geometry cache key: what changes it, what leaves it alone, the engine environment
// it reads, and the build lock text it takes.
#include "../support/env_support.hpp"
#include "base/logging/logging.hpp"
#include "viewer/native_geometry_cache/key.hpp"
#include "../support/saves_support.hpp"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tessik::test::paths {
// The build lock text test joins this folder with web/package-lock.json to read that file from the
// source tree.
extern const char* const source_dir;
}

namespace quovix::native_geometry_cache {
namespace {

using env_test::ScopedEnv;

// Every TESSIK_ variable of the environment is taken away for the test and put back after it.
class Key : public ::testing::Test {
protected:
    void SetUp() override {
        // The names are gathered first and unset after the walk. unsetenv moves the entries of
        // environ, so removing one during the walk could make the loop step over its neighbour.
        std::vector<std::string> names;
        for (char** e = environ; *e; ++e) {
            const std::string_view text(*e);
            const std::size_t eq = text.find('=');
            // The first '=' ends the name, so "TESSIK_A=1=2" is kept as TESSIK_A with the value
            // "1=2". An entry without '=' has no value to put back and is passed over.
            if (text.starts_with("TESSIK_") && eq != std::string_view::npos) {
                names.emplace_back(text.substr(0, eq));
                saved_[names.back()] = std::string(text.substr(eq + 1));
            }
        }
        for (const std::string& name : names) ::unsetenv(name.c_str());
    }
    // What the test itself set goes first. Restoring alone would leave a variable that was not
    // there before SetUp, and it would enter the keys of the next test.
    void TearDown() override {
        clear_engine_variables();
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }
    static void clear_engine_variables() {
        // These are copies rather than views, because a view into environ need not stay valid once
        // unsetenv has run.
        std::vector<std::string> names;
        for (char** e = environ; *e; ++e) {
            const std::string_view text(*e);
            // Without an '=' find gives npos, and substr then takes the whole entry as the name.
            if (text.starts_with("TESSIK_")) names.emplace_back(text.substr(0, text.find('=')));
        }
        for (const std::string& name : names) ::unsetenv(name.c_str());
    }

    // A failed key is recorded as a test failure and returned as "", so the calling test runs on
    // and its own comparisons still report.
    static std::string key_of(std::string_view source, const GeometryKeyOptions& options = {}) {
        auto key = content_key(source, options);
        EXPECT_TRUE(key.has_value()) << key.error().message;
        return key.value_or("");
    }

    // Name to value of the variables SetUp took away, for TearDown to set again.
    std::map<std::string, std::string> saved_;
};

// The text ends in a newline, which the "last byte" change below turns into a space without
// changing the length.
constexpr std::string_view SOURCE = "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n#1=IFCWALL();\n";

// The length has to be checked as well: find_first_not_of gives npos for an empty string, which
// would pass the alphabet check alone. Upper-case digits are refused.
bool lowercase_hex(std::string_view s) {
    return s.size() == KEY_DIGITS &&
           s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

TEST_F(Key, TheSameBytesAndOptionsGiveTheSameKeyInAnotherProcess) {
    ::setenv("TESSIK_THREADS", "4", 1);
    // Computed before the fork, with TESSIK_THREADS=4 set. The child inherits that environment and
    // so has the same inputs.
    const std::string here = key_of(SOURCE);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit. Returning from here would let it carry on with the remaining
    // tests and write out stdio buffers copied from the parent.
    if (child == 0) {
        ::close(pipe_fds[0]);
        const auto key = content_key(SOURCE, {});
        // "error" cannot equal a key of 32 digits, so a failure in the child shows up in the
        // parent's comparison.
        const std::string text = key ? *key : "error";
        (void)!::write(pipe_fds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    // Twice the length of a key, so a text that is too long still shows as a difference instead of
    // being cut to fit.
    char buffer[64] = {};
    std::size_t got = 0;
    // One read may return less than the whole text, so reading goes on until the end of the pipe.
    // That end comes only when every write end is closed, which is why the parent has closed its
    // own copy first.
    while (got < sizeof buffer) {
        const ssize_t n = ::read(pipe_fds[0], buffer + got, sizeof buffer - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(std::string(buffer, got), here);
    EXPECT_TRUE(lowercase_hex(here)) << here;
    EXPECT_EQ(key_of(SOURCE), here) << "and again in this one";
}

TEST_F(Key, EverySourceByteAndEverySwitchChangesIt) {
    using Change = std::function<void(std::string&, GeometryKeyOptions&)>;
    // Each change is applied to a fresh source and default options, so it differs from the base in
    // one thing. A value that happened to be the default would give the base key and fail. -0.0f
    // compares equal to 0.0f but has another sign bit, so this case needs a key built from the
    // float's bits and not from its numeric value.
    const std::vector<std::pair<std::string, Change>> changes = {
        {"first byte", [](std::string& s, GeometryKeyOptions&) { s[0] ^= 1; }},
        {"last byte", [](std::string& s, GeometryKeyOptions&) { s.back() = ' '; }},
        {"one byte more", [](std::string& s, GeometryKeyOptions&) { s += '\n'; }},
        {"one byte less", [](std::string& s, GeometryKeyOptions&) { s.pop_back(); }},
        {"Lowest",
         [](std::string&, GeometryKeyOptions& o) { o.quality = TessellationQuality::Lowest; }},
        {"Low", [](std::string&, GeometryKeyOptions& o) { o.quality = TessellationQuality::Low; }},
        {"High",
         [](std::string&, GeometryKeyOptions& o) { o.quality = TessellationQuality::High; }},
        {"Highest",
         [](std::string&, GeometryKeyOptions& o) { o.quality = TessellationQuality::Highest; }},
        {"instancing", [](std::string&, GeometryKeyOptions& o) { o.instancing = false; }},
        {"far levels", [](std::string&, GeometryKeyOptions& o) { o.far_lod = true; }},
        {"legacy chunks", [](std::string&, GeometryKeyOptions& o) { o.legacy_chunks = true; }},
        {"u32 indices", [](std::string&, GeometryKeyOptions& o) { o.force_u32_indices = true; }},
        {"f32 vertices", [](std::string&, GeometryKeyOptions& o) { o.f32_vertices = true; }},
        {"quantised only", [](std::string&, GeometryKeyOptions& o) { o.quantised_only = true; }},
        {"cell 32", [](std::string&, GeometryKeyOptions& o) { o.chunk_cell_size = 32.0f; }},
        {"cell -0", [](std::string&, GeometryKeyOptions& o) { o.chunk_cell_size = -0.0f; }},
    };
    const std::string base = key_of(SOURCE);
    // Indexed by key, with the base already in it: a change is compared with the base and with the
    // changes before it.
    std::map<std::string, std::string> seen{{base, "base"}};
    for (const auto& [name, change] : changes) {
        std::string source(SOURCE);
        GeometryKeyOptions options;
        change(source, options);
        const std::string key = key_of(source, options);
        EXPECT_TRUE(lowercase_hex(key)) << name;
        // On a duplicate, emplace leaves the older entry in place, so it->second names the change
        // that gave this key first.
        const auto [it, fresh] = seen.emplace(key, name);
        EXPECT_TRUE(fresh) << name << " gives the key of " << it->second;
    }
}

TEST_F(Key, EveryEngineVariableEntersItAndNoOtherDoes) {
    const std::string base = key_of(SOURCE);
    {
        // Three near misses of the prefix: another word, the right letters without the underscore,
        // and the right name in lower case.
        ScopedEnv unrelated("QUOVIX_UNRELATED_SWITCH", "1");
        ScopedEnv near("TESSIKX", "1");
        ScopedEnv lower("tessik_threads", "1");
        EXPECT_EQ(key_of(SOURCE), base);
    }
    struct Case {
        std::string name, value;
    };
    // An empty value must differ from an unset variable, and the bare prefix counts as a name.
    // TESSIK_X=4 shares its value with TESSIK_THREADS=4, so the name has to enter the key too.
    const std::vector<Case> cases = {
        {"TESSIK_THREADS", "4"}, {"TESSIK_THREADS", "5"}, {"TESSIK_THREADS", ""},
        {"TESSIK_", "1"},        {"TESSIK_X", "4"},
    };
    std::map<std::string, std::string> seen{{base, "none"}};
    for (const Case& c : cases) {
        // Lives for one pass of the loop, so one engine variable is set at a time.
        ScopedEnv variable(c.name, c.value);
        const auto [it, fresh] = seen.emplace(key_of(SOURCE), c.name + "=" + c.value);
        EXPECT_TRUE(fresh) << c.name << "=" << c.value << " gives the key of " << it->second;
    }
    EXPECT_EQ(key_of(SOURCE), base) << "all unset again";
}

TEST_F(Key, TheOrderOfTheEngineVariablesDoesNotMatter) {
    ::setenv("TESSIK_B", "2", 1);
    ::setenv("TESSIK_A", "1", 1);
    ::setenv("TESSIK_AB", "0", 1);
    const std::string first = key_of(SOURCE);
    const std::string first_json = engine_environment_json().value_or("");
    // setenv may overwrite an existing variable in its old place. Clearing first is what makes the
    // second round put them into environ in another order.
    clear_engine_variables();
    ::setenv("TESSIK_AB", "0", 1);
    ::setenv("TESSIK_A", "1", 1);
    ::setenv("TESSIK_B", "2", 1);
    EXPECT_EQ(key_of(SOURCE), first);
    // Sorted by name, and a name comes before a longer one that begins with it: TESSIK_A, then
    // TESSIK_AB, then TESSIK_B.
    EXPECT_EQ(first_json, R"([["TESSIK_A","1"],["TESSIK_AB","0"],["TESSIK_B","2"]])");
}

TEST_F(Key, TheEngineEnvironmentIsCompactEscapedJson) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> variables;
        std::string json;
    };
    const std::vector<Case> cases = {
        {{}, "[]"},
        {{{"TESSIK_Q", "a \"b\" \\ c"}}, R"([["TESSIK_Q","a \"b\" \\ c"]])"},
        {{{"TESSIK_N", "line\nnext\ttab"}}, R"([["TESSIK_N","line\nnext\ttab"]])"},
        {{{"TESSIK_U", "m\xC2\xB2 \xE2\x82\xAC"}}, "[[\"TESSIK_U\",\"m\xC2\xB2 \xE2\x82\xAC\"]]"},
        // Bytes compare unsigned: "\xC3\xA9" sorts after "z".
        {{{"TESSIK_\xC3\xA9", "1"}, {"TESSIK_z", "2"}},
         "[[\"TESSIK_z\",\"2\"],[\"TESSIK_\xC3\xA9\",\"1\"]]"},
    };
    for (const Case& c : cases) {
        // The variables of the case before would otherwise appear in this case's array.
        clear_engine_variables();
        for (const auto& [name, value] : c.variables) ::setenv(name.c_str(), value.c_str(), 1);
        EXPECT_EQ(engine_environment_json().value_or("error"), c.json);
    }
}

TEST_F(Key, AnEngineVariableThatIsNotUtf8TurnsTheCacheOff) {
    // The log goes to a folder of its own, because the test reads the file back further down.
    saves_test::ScratchDir logs;
    ASSERT_TRUE(logging::install(logs.path()));
    struct Case {
        std::string name, value, message;
    };
    // Three ways to break UTF-8: 0xFF occurs in no sequence, 0xC3 opens a two-byte sequence that
    // is cut off, and ED A0 80 encodes a surrogate, which UTF-8 forbids. A bad byte in a name is
    // reported as \xc3, so the message itself stays plain text.
    const std::vector<Case> cases = {
        {"TESSIK_VALUE", "secret\xFF",
         "engine variable TESSIK_VALUE has a value that is not UTF-8"},
        {"TESSIK_N\xC3", "1", "engine variable TESSIK_N\\xc3 has a name that is not UTF-8"},
        {"TESSIK_S", "\xED\xA0\x80", "engine variable TESSIK_S has a value that is not UTF-8"},
    };
    for (const Case& c : cases) {
        // Each case also sets the valid TESSIK_FINE below, so a single bad variable among good
        // ones is enough to refuse the key.
        clear_engine_variables();
        ::setenv("TESSIK_FINE", "1", 1);
        ::setenv(c.name.c_str(), c.value.c_str(), 1);
        const auto key = content_key(SOURCE, {});
        ASSERT_FALSE(key.has_value()) << c.message;
        EXPECT_NE(key.error().message.find(c.message), std::string::npos) << key.error().message;
        EXPECT_EQ(key.error().message.find("secret"), std::string::npos) << "no value is shown";
    }
    // Flushed so that the lines are in the file before it is read. The file's path is asked for
    // while the log is still installed.
    logging::flush();
    const std::string log = saves_test::read_file(logging::file());
    logging::uninstall();
    EXPECT_NE(log.find("native geometry cache off for this load: engine variable TESSIK_VALUE"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("secret"), std::string::npos);
}

TEST_F(Key, AnEmptySourceStillGivesThirtyTwoDigits) {
    // The digest also covers the format name, the build lock text and the options, so its input is
    // not empty even when the source is.
    const std::string empty = key_of("");
    EXPECT_TRUE(lowercase_hex(empty)) << empty;
    EXPECT_NE(empty, key_of(SOURCE));
}

// The digest's input laid out independently, byte by byte: a change of order, width or byte
// order in the key shows here.
TEST_F(Key, TheDigestCoversItsInputsInTheirOrder) {
    ::setenv("TESSIK_MODE", "fast", 1);
    GeometryKeyOptions options;
    options.chunk_cell_size = 32.0f;
    options.quality = TessellationQuality::High;
    options.instancing = false;
    options.far_lod = true;
    options.f32_vertices = true;

    // The first eight bytes name the format. The build lock text follows, then the quality and the
    // instancing switch as words.
    std::string input = "QVXNGC04";
    input += build_lock_text();
    input += "High/false";
    // Writes the lowest byte first whatever the machine's byte order: 150'000 is 0x249F0 and
    // becomes F0 49 02 followed by five zero bytes.
    const auto le = [&](std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) input += static_cast<char>(v >> (8 * i));
    };
    // The float goes in as its bit pattern: 32.0f is 0x42000000, so the bytes are 00 00 00 42.
    le(std::bit_cast<std::uint32_t>(32.0f), 4);
    // The length is given because the text holds zero bytes; without it the string would end after
    // the first one. The two ones are far_lod and f32_vertices, set above, and the zeros are the
    // switches left off.
    input += std::string("\x01\x00\x00\x01\x00", 5);
    // From here to the last float the values are constants that no option sets. The integers take
    // eight bytes and the floats four, so a changed constant or width gives other keys.
    le(150'000, 8);
    le(100'000, 8);
    le(8'388'608, 8);
    le(std::bit_cast<std::uint32_t>(64.0f), 4);
    for (const float f : {0.1f, 0.3f, 0.9f, 2.7f, 8.1f}) le(std::bit_cast<std::uint32_t>(f), 4);
    input += R"([["TESSIK_MODE","fast"]])";
    input += SOURCE;
    const XXH128_hash_t h = XXH3_128bits(input.data(), input.size());
    // 32 digits and the closing zero. The high half comes first, and %016llx keeps the leading
    // zeros that a shorter number would lose.
    char expected[33];
    std::snprintf(expected, sizeof expected, "%016llx%016llx",
                  static_cast<unsigned long long>(h.high64),
                  static_cast<unsigned long long>(h.low64));
    EXPECT_EQ(key_of(SOURCE, options), expected);
}

TEST(BuildLockText, NamesTheCompilerPackagesAndCommitAndHoldsTheFrontEndsLockFile) {
    const std::string_view text = build_lock_text();
    EXPECT_TRUE(text.starts_with("compiler ")) << text.substr(0, 200);
    // The newline in front ties each search to the start of a line, so the same words inside
    // another line do not count.
    EXPECT_NE(text.find("\npackage cmake "), std::string_view::npos);
    EXPECT_NE(text.find("\npackage libxxhash-dev "), std::string_view::npos);
    EXPECT_NE(text.find("\nsource commit "), std::string_view::npos);
    const std::string lock = saves_test::read_file(
        std::filesystem::path(tessik::test::paths::source_dir) / "web" / "package-lock.json");
    // An unreadable file would otherwise be looked up as "0 bytes" and give a confusing failure
    // further down.
    ASSERT_FALSE(lock.empty());
    const std::string heading = "web/package-lock.json " + std::to_string(lock.size()) + " bytes\n";
    const std::size_t at = text.find(heading);
    ASSERT_NE(at, std::string_view::npos);
    // substr runs to the end of the text, so a single byte after the lock file would fail the
    // comparison.
    EXPECT_EQ(text.substr(at + heading.size()), lock) << "the file's bytes end the text";
}

} // namespace
} // namespace quovix::native_geometry_cache
