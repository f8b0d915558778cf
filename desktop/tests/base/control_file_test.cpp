// The automation control file: where it lives, its exact text, and a write that never follows
// a planted file or link and leaves an owner-only file behind.
#include "base/control_file/control_file.hpp"

#include "../support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace quovix {
namespace {

namespace fs = std::filesystem;
namespace cf = control_file;
using Opt = std::optional<std::string>;

// A named array, because a string literal cannot itself be a template argument.
constexpr char kPrefix[] = "quovix-control-file-";
using TempDir = test_support::TempDir<kPrefix>;

// A file that cannot be opened reads as empty text, so an empty result does not tell an absent
// file from an empty one.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Cuts an existing file to nothing first and follows a link at `p`. A failed open goes unreported,
// so the parent folder must exist.
void put(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// Uses lstat, so a link shows its own mode, not its target's. The mask keeps the setuid, setgid
// and sticky bits, so a stray one also fails a comparison with 0600.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// The initialisers go by position: exe, pid, port, protocol, token, version. The removal test
// relies on the token being 64 times 'a'.
cf::Record sample() {
    return {"/opt/quovix/quovix-desktop", 4242, 40123, 1, std::string(64, 'a'), "1.2.3"};
}

TEST(ControlFile, PathFollowsXdgDataHomeThenHome) {
    struct Case {
        Opt xdg, home, expected;
    };
    // Unset and empty differ: an empty first value still wins over home and gives a relative path,
    // while nullopt falls back to home.
    const Case cases[] = {
        {"/x/data", "/home/u", "/x/data/Quovix/control.json"},
        {"/x/data", std::nullopt, "/x/data/Quovix/control.json"},
        {std::nullopt, "/home/u", "/home/u/.local/share/Quovix/control.json"},
        // Taken as given, even when relative or empty.
        {"rel", "/home/u", "rel/Quovix/control.json"},
        {"", "/home/u", "Quovix/control.json"},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = cf::path_for(c.xdg, c.home);
        // Turns the optional path into an optional string, so that "no path" compares equal to an
        // expected nullopt.
        EXPECT_EQ(got ? Opt(got->string()) : Opt(), c.expected) << c.xdg.value_or("-");
    }
}

TEST(ControlFile, TextHasSixSortedMembersAndNoTrailingNewline) {
    EXPECT_EQ(cf::to_text(sample()), "{\n"
                                     "  \"exe\": \"/opt/quovix/quovix-desktop\",\n"
                                     "  \"pid\": 4242,\n"
                                     "  \"port\": 40123,\n"
                                     "  \"protocol\": 1,\n"
                                     "  \"token\": \"" +
                                         std::string(64, 'a') +
                                         "\",\n"
                                         "  \"version\": \"1.2.3\"\n"
                                         "}");
    cf::Record unknown = sample();
    unknown.exe.reset();
    // An unknown exe stays in the text as null instead of being left out, and the round trip below
    // brings it back as an empty optional.
    EXPECT_NE(cf::to_text(unknown).find("\"exe\": null,"), std::string::npos);
    EXPECT_EQ(cf::parse(cf::to_text(unknown)), unknown);
    EXPECT_EQ(cf::parse(cf::to_text(sample())), sample());
}

TEST(ControlFile, ParseRefusesIncompleteRecords) {
    // The objects break one rule each: port 0, a port above 65535, no token, a numeric exe, a pid
    // given as text. Their null exe is not the reason, since the test above parses one.
    const char* bad[] = {
        "", "[]", "not json",
        R"({"exe":null,"pid":1,"port":0,"protocol":1,"token":"t","version":"v"})",
        R"({"exe":null,"pid":1,"port":70000,"protocol":1,"token":"t","version":"v"})",
        R"({"exe":null,"pid":1,"port":5,"protocol":1,"version":"v"})",
        R"({"exe":3,"pid":1,"port":5,"protocol":1,"token":"t","version":"v"})",
        R"({"exe":null,"pid":"1","port":5,"protocol":1,"token":"t","version":"v"})",
    };
    for (const char* text : bad) EXPECT_FALSE(cf::parse(text)) << text;
}

TEST(ControlFile, ExeIsTheAppImageOrTheProgramAndNullWhenNotUtf8) {
    struct Case {
        Opt appimage, executable, expected;
    };
    // A set AppImage path wins over the executable. When it is not UTF-8 the result is null, with
    // no fallback to the executable.
    const Case cases[] = {
        {std::nullopt, "/usr/bin/quovix-desktop", "/usr/bin/quovix-desktop"},
        {"/home/u/Quovix.AppImage", "/tmp/.mount_x/usr/bin/quovix-desktop",
         "/home/u/Quovix.AppImage"},
        {std::nullopt, "/opt/caf\xC3\xA9/q", "/opt/caf\xC3\xA9/q"},
        {std::nullopt, "/opt/caf\xE9/q", std::nullopt}, // Latin-1 byte: not UTF-8
        {"/x/\xFF.AppImage", "/usr/bin/q", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cf::exe_for(c.appimage, c.executable), c.expected)
            << c.executable.value_or("-");
}

TEST(ControlFile, Utf8Check) {
    // Checking lead and continuation bits alone would pass the second row: an overlong form, a
    // surrogate and a value just past U+10FFFF.
    const std::pair<std::string, bool> cases[] = {
        {"plain", true},          {"\xC3\xA9", true},         {"\xF0\x9F\x98\x80", true},
        {"\xC0\xAF", false},      {"\xED\xA0\x80", false},    {"\xF4\x90\x80\x80", false},
        {"\xE2\x82", false},      {"\x80", false},            {"", true},
    };
    for (const auto& [text, ok] : cases) EXPECT_EQ(cf::valid_utf8(text), ok) << text;
}

TEST(ControlFile, WriteMakesAnOwnerOnlyFolderAndFile) {
    TempDir tmp;
    // Neither "deeper" nor "Quovix" exists yet, so the write has to create both.
    const fs::path file = tmp.path() / "deeper" / "Quovix" / "control.json";
    ASSERT_TRUE(cf::write(file, sample()));
    EXPECT_EQ(mode_of(file.parent_path()), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(slurp(file), cf::to_text(sample()));
    // Nothing but the file is left in the folder.
    std::size_t entries = 0;
    // A temporary file left behind by the write would raise the count to 2.
    for (const auto& e : fs::directory_iterator(file.parent_path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

TEST(ControlFile, WriteNeverFollowsPlantedFilesOrLinks) {
    TempDir tmp;
    const fs::path folder = tmp.path() / "Quovix";
    fs::create_directories(folder);
    const fs::path file = folder / "control.json";
    const fs::path victim = tmp.path() / "victim.txt";
    put(victim, "keep me");
    // A stale file from a crash and a link planted at the old fixed temporary name.
    put(file, "{\"token\":\"old\"}");
    // Opening this name for writing without care would follow the link and overwrite the victim's
    // text.
    fs::create_symlink(victim, folder / "control.json.tmp");
    put(folder / "control.json.tmp-1", "planted");

    ASSERT_TRUE(cf::write(file, sample()));
    EXPECT_EQ(slurp(victim), "keep me");
    EXPECT_EQ(slurp(folder / "control.json.tmp-1"), "planted");
    EXPECT_TRUE(fs::is_symlink(folder / "control.json.tmp"));
    EXPECT_EQ(cf::read(file), sample());
    // The stale file got its mode from the umask, so 0600 here means that mode was not simply
    // kept.
    EXPECT_EQ(mode_of(file), 0600u);
}

TEST(ControlFile, WriteReportsTheOsError) {
    TempDir tmp;
    // A regular file in the middle of the path makes creating the folder fail even for root, which
    // a permission bit would not.
    put(tmp.path() / "blocker", "a file where the folder should be");
    const auto written = cf::write(tmp.path() / "blocker" / "Quovix" / "control.json", sample());
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find("(os error "), std::string::npos) << written.error();
    // A bare file name has no parent folder, and is refused with a fixed text that carries no OS
    // error number.
    EXPECT_EQ(cf::write("control.json", sample()).error(), "bad control path");
    EXPECT_EQ(cf::os_error_text(2), "No such file or directory (os error 2)");
}

TEST(ControlFile, RemoveOnlyAFileHoldingOurToken) {
    TempDir tmp;
    const fs::path file = tmp.path() / "control.json";
    struct Case {
        const char* name;
        std::optional<std::string> text;
        bool removed;
    };
    const std::string ours = std::string(64, 'a');
    // The "not JSON" text holds our token but lacks its closing quote and brace, so a plain search
    // for the token would delete it wrongly.
    const Case cases[] = {
        {"ours", cf::to_text(sample()), true},
        {"a later process's", R"({"token":")" + std::string(64, 'b') + "\"}", false},
        {"not JSON", "{\"token\":\"" + ours, false},
        {"token not text", R"({"token":7})", false},
        {"absent", std::nullopt, false},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        // Refused cases leave their file behind, so each round starts by clearing it; otherwise
        // "absent" would find the previous one.
        fs::remove(file, ec);
        if (c.text) put(file, *c.text);
        EXPECT_EQ(cf::remove_if_token(file, ours), c.removed) << c.name;
        // The file must remain exactly when the case wrote one and the call returned false; for
        // "absent" both sides are false.
        EXPECT_EQ(fs::exists(file), c.text && !c.removed) << c.name;
    }
}

} // namespace
} // namespace quovix
