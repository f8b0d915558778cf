// Saves that land whole: the names a save proposes and writes through, the streamed writer and
// its temporary file, the table of open saves, and what a kill or the end of the program leaves.
#include "bridge/ipc/dispatcher.hpp"
#include "state/save_file/save_file.hpp"
#include "../support/saves_support.hpp"
#include "system/shell/shell.hpp"
#include "system/shell/test_shell.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quovix {
namespace {

using save_file::PendingSave;
using saves_test::read_file;
using saves_test::ScratchDir;
using saves_test::write_file;

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// Makes noise that depends only on size and seed, so a test can compare a file with bytes it made
// itself. Different seeds keep the pieces of one file distinguishable.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> out(size);
    std::uint32_t x = seed;
    for (auto& b : out) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return out;
}

TEST(SaveNames, TheProposedNameIsTheLastComponent) {
    struct Case {
        std::string suggested;
        std::optional<std::string> name; // nothing: "Invalid filename"
    };
    // Dot components and trailing slashes are dropped before the last name is taken: "a/." gives
    // "a", while "a/.." gives nothing. The last case passes its length, 7, because a string built
    // from the bare literal would stop at the embedded NUL and test only "a".
    const Case cases[] = {
        {"summary.csv", "summary.csv"},
        {"a/b/summary.csv", "summary.csv"},
        {"/home/u/x.ifc", "x.ifc"},
        {"dir/", "dir"},
        {"a/.", "a"},
        {"./m.ifc", "m.ifc"},
        {"../m.ifc", "m.ifc"},
        {"Grundriß – EG.pdf", "Grundriß – EG.pdf"},
        {"", std::nullopt},
        {"/", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {"a/..", std::nullopt},
        {"\xff\xfe.csv", std::nullopt},
        {std::string("a\0b.csv", 7), std::nullopt},
    };
    for (const auto& c : cases) {
        auto name = save_file::file_name_of(c.suggested);
        if (c.name) {
            EXPECT_EQ(name, *c.name) << c.suggested;
        } else {
            EXPECT_EQ(name, std::unexpected(std::string("Invalid filename"))) << c.suggested;
        }
    }
}

TEST(SaveNames, TheTemporaryReplacesTheExtension) {
    struct Case {
        const char* target;
        long pid;
        std::uint64_t sequence;
        const char* temporary;
    };
    // Only the last extension gives way, so archive.tar.gz with pid 7 and sequence 12 becomes
    // archive.tar.quovix-7-12.part. A leading dot starts a name, not an extension, which is why
    // .bashrc is kept whole. The folder stays the same.
    const Case cases[] = {
        {"model.ifc", 4242, 0, "model.quovix-4242-0.part"},
        {"/d/model.ifc", 4242, 1, "/d/model.quovix-4242-1.part"},
        {"/d/archive.tar.gz", 7, 12, "/d/archive.tar.quovix-7-12.part"},
        {"/d/README", 7, 0, "/d/README.quovix-7-0.part"},
        {"/d/.bashrc", 7, 0, "/d/.bashrc.quovix-7-0.part"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(save_file::temporary_path(c.target, c.pid, c.sequence).string(), c.temporary);
}

TEST(SaveDialog, TheTitleFollowsTheLocale) {
    struct Case {
        std::optional<std::string_view> locale;
        std::string_view title;
    };
    // The match is exact: "zh" has a title of its own, but "zh-CN" and "DE" get the English one,
    // as do an empty and an absent locale.
    const Case cases[] = {
        {"de", "Speichern unter"}, {"es", "Guardar como"},  {"fr", "Enregistrer sous"},
        {"pt", "Salvar como"},     {"ru", "Сохранить как"}, {"zh", "另存为"},
        {"en", "Save as"},         {"en-GB", "Save as"},    {"zh-CN", "Save as"},
        {"DE", "Save as"},         {"", "Save as"},         {std::nullopt, "Save as"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(save_file::dialog_title(c.locale), c.title) << c.locale.value_or("<none>");
}

TEST(SaveDialog, TheRequestProposesTheNameAndAFilterForItsExtension) {
    struct Case {
        const char* suggested;
        const char* name;
        const char* label;
        const char* extension;
    };
    // The label is the extension in capitals, while the filter keeps it as typed: "scene.tar.Gz"
    // gives "GZ" and "Gz". With no extension, or only a trailing dot, both stay empty.
    const Case cases[] = {
        {"a/b/summary.csv", "summary.csv", "CSV", "csv"},
        {"model.ifc", "model.ifc", "IFC", "ifc"},
        {"scene.tar.Gz", "scene.tar.Gz", "GZ", "Gz"},
        {"README", "README", "", ""},
        {".bashrc", ".bashrc", "", ""},
        {"model.", "model.", "", ""},
    };
    for (const auto& c : cases) {
        auto name = save_file::file_name_of(c.suggested);
        ASSERT_TRUE(name) << c.suggested;
        auto request = save_file::dialog_request(*name, "fr");
        EXPECT_EQ(request.title, "Enregistrer sous");
        EXPECT_EQ(request.file_name, c.name);
        EXPECT_EQ(request.filter_label, c.label) << c.suggested;
        EXPECT_EQ(request.filter_extension, c.extension) << c.suggested;
    }
}

TEST(SaveDialog, TheChosenLocationBecomesALocalPath) {
    struct Case {
        const char* location;
        std::optional<std::string> path; // nothing: an error
    };
    // A plain absolute path is taken as it is; a file URI is percent-decoded. The scheme and
    // "localhost" match in either case, but another host is refused, and so is a %00, since a NUL
    // would end the path early in system calls.
    const Case cases[] = {
        {"/tmp/a b.csv", "/tmp/a b.csv"},
        {"file:///tmp/a%20b.csv", "/tmp/a b.csv"},
        {"file:///tmp/%E5%8F%A6.csv", "/tmp/另.csv"},
        {"file://localhost/x/y.ifc", "/x/y.ifc"},
        {"FILE://LocalHost/x", "/x"},
        {"file:/x/y", "/x/y"},
        {"file://server/share/x.ifc", std::nullopt},
        {"sftp://host/x.ifc", std::nullopt},
        {"https://example.org/x.ifc", std::nullopt},
        {"relative/x.ifc", std::nullopt},
        {"file:///a%00b", std::nullopt},
    };
    for (const auto& c : cases) {
        auto path = save_file::path_from_location(c.location);
        if (c.path) {
            ASSERT_TRUE(path) << c.location << ": " << path.error();
            EXPECT_EQ(path->string(), *c.path);
        } else {
            ASSERT_FALSE(path) << c.location;
            // The message quotes the location exactly as the dialog gave it, before any decoding.
            EXPECT_EQ(path.error(),
                      std::string("the chosen location is not a local file: ") + c.location);
        }
    }
}

TEST(SaveHeaders, TheHandleIsAnUnsignedDecimal) {
    struct Case {
        const char* header;
        std::optional<std::uint32_t> handle;
    };
    // The value is what is limited, not the number of digits: eleven digits are fine in
    // "00000000001", while 4294967296 is one past the largest 32-bit value. The whole header must
    // be consumed, so the trailing space in "1 " refuses it.
    const Case cases[] = {
        {"1", 1u},           {"+7", 7u},         {"0004", 4u}, {"4294967295", 4294967295u},
        {"00000000001", 1u}, {"4294967296", {}}, {"", {}},     {"+", {}},
        {"-1", {}},          {"1 ", {}},         {"0x1", {}},  {"1.0", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(save_file::parse_handle(c.header), c.handle) << c.header;
}

TEST(SaveHeaders, TheFilenameIsPercentEncodedUtf8) {
    struct Case {
        std::string header;
        std::expected<std::string, std::string> name;
    };
    // Two checks with two errors: the raw header may hold visible ASCII, spaces and tabs, and only
    // then are the decoded bytes tested as UTF-8. "%FF" passes the first and fails the second.
    // Slashes survive here, because cutting down to the last component is left to file_name_of.
    const Case cases[] = {
        {"summary.csv", "summary.csv"},
        {"Grundri%C3%9F%20EG.pdf", "Grundriß EG.pdf"},
        {"a%2Fb%2Fsummary.csv", "a/b/summary.csv"},
        {"100%.csv", "100%.csv"}, // not an escape: kept
        {"%zz.csv", "%zz.csv"},
        {"tab\there.csv", "tab\there.csv"},
        {"%FF.csv", std::unexpected(std::string(save_file::FILENAME_NOT_UTF8))},
        {"caf\xc3\xa9.csv", std::unexpected(std::string("missing filename header"))},
        {"del\x7f.csv", std::unexpected(std::string("missing filename header"))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(save_file::decode_filename_header(c.header), c.name) << c.header;
}

// A scratch folder and a target in it that does not exist until a test writes it. target_ is
// initialised from dir_, so dir_ has to stay declared before it.
class PendingSaves : public ::testing::Test {
protected:
    ScratchDir dir_;
    std::filesystem::path target_ = dir_ / "model.ifc";
};

TEST_F(PendingSaves, BytesReachTheTargetOnlyAtFinish) {
    write_file(target_, "the old model");
    auto save = PendingSave::create(target_);
    ASSERT_TRUE(save) << save.error();
    EXPECT_TRUE(std::filesystem::exists(save->temporary()));
    // The temporary sits in the target's own folder because a rename replaces a file in one step
    // only within one file system.
    EXPECT_EQ(save->temporary().parent_path(), dir_.path());

    // Small writes gather in the buffer, large ones go straight through; the order holds.
    const auto big = pattern(3 * save_file::WRITE_BUFFER_SIZE + 5, 1);
    std::string expected;
    // The empty piece checks that a write of no bytes succeeds and adds nothing.
    for (const std::string_view piece : {"ISO-10303-21;", "\n", ""}) {
        ASSERT_TRUE(save->write(bytes_of(piece)));
        expected += piece;
    }
    ASSERT_TRUE(save->write(big));
    expected.append(big.begin(), big.end());
    // One byte short of the buffer size, so bytes may still be held in memory when finish is
    // called. Finish has to write them out before the rename.
    const auto tail = pattern(save_file::WRITE_BUFFER_SIZE - 1, 2);
    ASSERT_TRUE(save->write(tail));
    expected.append(tail.begin(), tail.end());
    EXPECT_EQ(read_file(target_), "the old model");

    auto finished = save->finish();
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_EQ(*finished, target_.string());
    EXPECT_EQ(read_file(target_), expected);
    EXPECT_EQ(dir_.names(), std::vector<std::string>{"model.ifc"}); // no temporary left
    EXPECT_FALSE(save->is_open());
}

TEST_F(PendingSaves, AFinishedSaveIsClosed) {
    auto save = PendingSave::create(target_);
    ASSERT_TRUE(save);
    ASSERT_TRUE(save->write(bytes_of("x")));
    // After a finish the object still exists but owns no file. Further calls report this instead
    // of touching the target, which keeps its single byte.
    ASSERT_TRUE(save->finish());
    EXPECT_EQ(save->write(bytes_of("more")), std::unexpected(std::string("Save already closed")));
    EXPECT_EQ(save->finish(), std::unexpected(std::string("Save already closed")));
    EXPECT_EQ(read_file(target_), "x");
}

TEST_F(PendingSaves, DroppingAnUnfinishedSaveDeletesItsTemporaryAndKeepsTheTarget) {
    write_file(target_, "before");
    {
        auto save = PendingSave::create(target_);
        ASSERT_TRUE(save);
        ASSERT_TRUE(save->write(pattern(100'000, 3)));
        // Moved saves own the file once: only the last owner deletes it.
        PendingSave moved = std::move(*save);
        EXPECT_TRUE(std::filesystem::exists(moved.temporary()));
    }
    // Both objects are gone by now: the moved-from one must not count as an owner, and the other
    // deleted the temporary when its scope ended.
    EXPECT_EQ(dir_.names(), std::vector<std::string>{"model.ifc"});
    EXPECT_EQ(read_file(target_), "before");
}

TEST_F(PendingSaves, EverySaveGetsItsOwnTemporary) {
    // Reads the number the next save will get without using it up: the first save below is created
    // with exactly this value, the second with one more.
    const std::uint64_t first = save_file::next_sequence();
    auto a = PendingSave::create(target_);
    auto b = PendingSave::create(target_);
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_EQ(a->temporary(), save_file::temporary_path(target_, ::getpid(), first));
    EXPECT_EQ(b->temporary(), save_file::temporary_path(target_, ::getpid(), first + 1));
    EXPECT_NE(a->temporary(), b->temporary());
    // The later finish wins, whole.
    ASSERT_TRUE(a->write(bytes_of("first")));
    ASSERT_TRUE(b->write(bytes_of("second")));
    // The finishes run in the opposite order to the creates. The save begun first is renamed last,
    // so its content is what stays.
    ASSERT_TRUE(b->finish());
    ASSERT_TRUE(a->finish());
    EXPECT_EQ(read_file(target_), "first");
    EXPECT_EQ(dir_.names(), std::vector<std::string>{"model.ifc"});
}

TEST_F(PendingSaves, ATemporaryNameTakenByAFileOrLinkIsNotWrittenThrough) {
    const auto victim = dir_ / "victim.txt";
    write_file(victim, "precious");
    // The next name is taken by a link to the victim, the one after by a plain file.
    const std::uint64_t next = save_file::next_sequence();
    std::filesystem::create_symlink(victim, save_file::temporary_path(target_, ::getpid(), next));
    write_file(save_file::temporary_path(target_, ::getpid(), next + 1), "squatter");

    // A failed create uses up its sequence number as well, so the first round meets the link and
    // the second the plain file. Neither moves on to another name by itself.
    for (int i = 0; i < 2; ++i) {
        auto save = PendingSave::create(target_);
        ASSERT_FALSE(save);
        EXPECT_EQ(save.error(), "save error: File exists");
    }
    // Creating the temporary must fail on a link instead of following it; otherwise the save's
    // bytes would have gone into this file.
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_FALSE(std::filesystem::exists(target_));
}

TEST_F(PendingSaves, AFailedFinishLeavesTheTargetAndDeletesTheTemporary) {
    {
        auto save = PendingSave::create(target_);
        ASSERT_TRUE(save);
        ASSERT_TRUE(save->write(bytes_of("data")));
        // The name is taken by a folder while the save runs: no file replaces it.
        std::filesystem::create_directory(target_);
        write_file(target_ / "inside", "kept");
        auto finished = save->finish();
        ASSERT_FALSE(finished);
        EXPECT_TRUE(finished.error().starts_with("save error: ")) << finished.error();
        // A failed finish closes the save just as a successful one does, so it cannot be retried
        // on the same object.
        EXPECT_EQ(save->write(bytes_of("x")), std::unexpected(std::string("Save already closed")));
    }
    EXPECT_EQ(dir_.names(), std::vector<std::string>{"model.ifc"});
    EXPECT_EQ(read_file(target_ / "inside"), "kept");
}

// What a save through links and onto odd targets leaves: the file a link leads to is replaced and
// the link stays; the permission bits and group stay; anything but a regular file is refused
// and left as it was.
TEST(SaveTargets, ASaveLandsOnTheFileTheTargetLeadsToAndKeepsItsMode) {
    namespace fs = std::filesystem;
    // The umask can only be read by setting it, so a value is put in and the old one restored at
    // once. New files get 0666 without these bits, for example 0644 under a umask of 022.
    const mode_t umask_now = [] {
        const mode_t m = ::umask(022);
        ::umask(m);
        return m;
    }();
    // One scene and what the save should leave of it. A refused case has no landing file and no
    // mode, but its links are still checked.
    struct Case {
        std::string what;
        // Makes the scene in `dir`; returns the path the save is given.
        std::function<fs::path(const fs::path& dir)> make;
        std::string landing;            // the file that should hold the new bytes, from dir
        std::optional<mode_t> mode;     // its permission bits afterwards
        std::vector<std::string> links; // paths, from dir, that must still be links
        bool refused = false;
    };
    // Builds the two folders the link cases share. The mode is set with chmod because the mode
    // given at creation would be narrowed by the umask.
    const auto shared_file = [](const fs::path& dir, mode_t mode) {
        fs::create_directories(dir / "shared");
        fs::create_directories(dir / "mine");
        write_file(dir / "shared" / "setup.json", "old");
        ::chmod((dir / "shared" / "setup.json").c_str(), mode);
    };
    const std::vector<Case> cases = {
        {"a plain 0640 file",
         [](const fs::path& d) {
             write_file(d / "a.json", "old");
             ::chmod((d / "a.json").c_str(), 0640);
             return d / "a.json";
         },
         "a.json",
         0640,
         {}},
        {"a plain 0600 file",
         [](const fs::path& d) {
             write_file(d / "a.json", "old");
             ::chmod((d / "a.json").c_str(), 0600);
             return d / "a.json";
         },
         "a.json",
         0600,
         {}},
        {"a relative link to a shared 0640 file",
         [&](const fs::path& d) {
             shared_file(d, 0640);
             // A relative link is resolved from the folder that holds it, here mine/, not from the
             // working directory. A save that resolved it any other way would miss the shared
             // file.
             fs::create_symlink("../shared/setup.json", d / "mine" / "setup.json");
             return d / "mine" / "setup.json";
         },
         "shared/setup.json",
         0640,
         {"mine/setup.json"}},
        {"an absolute link to a link to a shared 0604 file",
         [&](const fs::path& d) {
             shared_file(d, 0604);
             fs::create_symlink(d / "shared" / "setup.json", d / "shared" / "current.json");
             // Two links in a row: the save has to follow the chain to its end and replace
             // setup.json, not current.json.
             fs::create_symlink(d / "shared" / "current.json", d / "mine" / "setup.json");
             return d / "mine" / "setup.json";
         },
         "shared/setup.json",
         0604,
         {"mine/setup.json", "shared/current.json"}},
        {"a link through a linked folder",
         [&](const fs::path& d) {
             shared_file(d, 0660);
             // Here the last component is a plain file and the link is a folder on the way to it,
             // so checking just the final name for a link would not reveal it.
             fs::create_directory_symlink(d / "shared", d / "mine" / "team");
             return d / "mine" / "team" / "setup.json";
         },
         "shared/setup.json",
         0660,
         {"mine/team"}},
        {"a missing file: the default mode",
         [](const fs::path& d) { return d / "new.json"; },
         "new.json",
         0666 & ~umask_now,
         {}},
        // A link to a file not there yet is written through as well, so it then resolves,
        // as writing through it would; its folder must exist.
        {"a dangling link: its file is made",
         [&](const fs::path& d) {
             fs::create_directories(d / "shared");
             // The link is followed although nothing is at its end, so later.json appears in
             // shared/ and the link itself is not replaced by a file.
             fs::create_symlink("shared/later.json", d / "later.json");
             return d / "later.json";
         },
         "shared/later.json",
         0666 & ~umask_now,
         {"later.json"}},
        {"a folder",
         [](const fs::path& d) {
             fs::create_directory(d / "folder.json");
             return d / "folder.json";
         },
         "",
         std::nullopt,
         {},
         true},
        {"a FIFO",
         [](const fs::path& d) {
             ::mkfifo((d / "pipe.json").c_str(), 0600);
             // Opening a FIFO can block until its other end is opened, so a save that simply
             // opened the target could hang instead of being refused.
             return d / "pipe.json";
         },
         "",
         std::nullopt,
         {},
         true},
        {"a link to a FIFO",
         [](const fs::path& d) {
             ::mkfifo((d / "pipe").c_str(), 0600);
             fs::create_symlink("pipe", d / "pipe.json");
             return d / "pipe.json";
         },
         "",
         std::nullopt,
         {"pipe.json"},
         true},
        {"a link to a folder",
         [](const fs::path& d) {
             fs::create_directory(d / "folder");
             fs::create_directory_symlink("folder", d / "folder.json");
             return d / "folder.json";
         },
         "",
         std::nullopt,
         {"folder.json"},
         true},
        {"a device",
         [](const fs::path& d) {
             // Replacing what this link leads to would mean renaming over a device node, so the
             // type is judged at the end of the link.
             fs::create_symlink("/dev/null", d / "null.json");
             return d / "null.json";
         },
         "",
         std::nullopt,
         {"null.json"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder for each case, since several scenes use the same file names.
        ScratchDir dir;
        const fs::path target = c.make(dir.path());
        // Taken after the scene is made, so that a refused save can be held to having added or
        // removed nothing.
        const auto before = dir.names();
        auto saved = save_file::write_atomic(target, bytes_of("new"));
        if (c.refused) {
            ASSERT_FALSE(saved);
            // The error names the path the caller gave, even where a link led to the object that
            // was refused.
            EXPECT_EQ(saved.error(), "save error: " + target.string() + " is not a regular file");
            EXPECT_EQ(dir.names(), before) << "a refused save left something behind";
        } else {
            ASSERT_TRUE(saved) << saved.error();
            const fs::path landing = dir.path() / c.landing;
            EXPECT_EQ(read_file(landing), "new");
            // symlink_status does not follow links, so this holds only if the landing path is
            // itself a regular file.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(landing)));
            struct stat st {};
            ASSERT_EQ(::stat(landing.c_str(), &st), 0);
            // The mask 07777 compares the setuid, setgid and sticky bits along with the
            // permissions, so a bit added by the save would show as well. A case that is not
            // refused has to give a mode, because it is dereferenced here.
            EXPECT_EQ(st.st_mode & 07777, *c.mode) << std::oct << (st.st_mode & 07777);
            // No temporary left anywhere.
            for (const auto& e : fs::recursive_directory_iterator(dir.path()))
                EXPECT_EQ(e.path().string().find(".part"), std::string::npos) << e.path();
        }
        for (const auto& link : c.links)
            EXPECT_TRUE(fs::is_symlink(dir.path() / link)) << link << " is no longer a link";
    }
}

TEST(SaveTargets, AStreamedSaveThroughALinkRepliesTheLinkAndKeepsTheGroup) {
    namespace fs = std::filesystem;
    ScratchDir dir;
    fs::create_directory(dir / "shared");
    const fs::path shared = dir.path() / "shared" / "model.ifc";
    write_file(shared, "old");
    ::chmod(shared.c_str(), 0640);
    // A group of the user's other than the file's, where there is one: the save keeps it.
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(0, ::getgroups(0, nullptr))));
    // The first getgroups call only asks for the count and this one fills the list. Both return -1
    // on failure, which max turns into an empty list.
    groups.resize(static_cast<std::size_t>(
        std::max(0, ::getgroups(static_cast<int>(groups.size()), groups.data()))));
    gid_t group = ::getegid();
    // An owner may hand a file to another group they belong to, and the uid of -1 leaves the owner
    // alone. If no such group exists, or the change fails for each, the effective group is what
    // the test expects.
    for (gid_t g : groups)
        if (g != group && ::chown(shared.c_str(), static_cast<uid_t>(-1), g) == 0) {
            group = g;
            break;
        }
    const fs::path link = dir / "model.ifc";
    fs::create_symlink(shared, link);

    auto save = PendingSave::create(link);
    ASSERT_TRUE(save) << save.error();
    EXPECT_EQ(save->landing(), fs::canonical(shared));
    // The temporary is made beside the real file, not beside the link. The two could lie on
    // different file systems, and a rename across them would fail.
    EXPECT_EQ(save->temporary().parent_path(), fs::canonical(shared).parent_path());
    ASSERT_TRUE(save->write(pattern(3 * save_file::WRITE_BUFFER_SIZE, 7)));
    auto finished = save->finish();
    ASSERT_TRUE(finished) << finished.error();
    // The caller gets back the path it asked for, so the page shows the link's location although
    // another file was replaced.
    EXPECT_EQ(*finished, link.string());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(shared).size(), 3 * save_file::WRITE_BUFFER_SIZE);
    struct stat st {};
    ASSERT_EQ(::stat(shared.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_gid, group);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"model.ifc", "shared"}));
}

TEST(SaveTargets, ALinkLoopIsRefused) {
    ScratchDir dir;
    // a.json leads to b.json and back again. Following them has to end with an error, and neither
    // link may be removed or replaced by a file.
    std::filesystem::create_symlink("b.json", dir / "a.json");
    std::filesystem::create_symlink("a.json", dir / "b.json");
    auto saved = save_file::write_atomic(dir / "a.json", bytes_of("x"));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "save error: Too many levels of symbolic links");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.json", "b.json"}));
}

TEST_F(PendingSaves, ASaveIntoAMissingFolderFailsAtOnce) {
    // The temporary is created together with the save, so a bad folder is reported here and not
    // after a page has streamed its data.
    auto save = PendingSave::create(dir_ / "missing" / "x.csv");
    ASSERT_FALSE(save);
    EXPECT_EQ(save.error(), "save error: No such file or directory");
    EXPECT_EQ(save_file::write_atomic(dir_ / "missing" / "x.csv", bytes_of("x")),
              std::unexpected(std::string("save error: No such file or directory")));
}

TEST_F(PendingSaves, AnAtomicWriteReplacesTheTargetWhole) {
    write_file(target_, "old");
    const auto data = pattern(1 << 20, 4);
    ASSERT_TRUE(save_file::write_atomic(target_, data));
    EXPECT_EQ(read_file(target_), std::string(data.begin(), data.end()));
    // Empty data is a real save: the target becomes an empty file and does not keep its old bytes.
    ASSERT_TRUE(save_file::write_atomic(target_, {}));
    EXPECT_EQ(read_file(target_), "");
    EXPECT_EQ(dir_.names(), std::vector<std::string>{"model.ifc"});
}

// A process killed mid-stream never reaches the rename, so the target keeps its old content.
TEST_F(PendingSaves, AKillMidStreamLeavesTheTargetUnchanged) {
    write_file(target_, "the old model");
    // The pipe lets the child say that enough is written, so the kill falls mid-stream without
    // relying on a delay.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves only through _exit or the kill. A normal return would run the rest of the
    // test and its cleanup in the child too, including the scratch folder it shares with the
    // parent.
    if (child == 0) {
        ::close(ready[0]);
        auto save = PendingSave::create(target_);
        if (!save) ::_exit(2);
        const auto chunk = pattern(8 << 20, 5);
        // The byte is sent after the second chunk and writing goes on, so the kill may hit a
        // running write. After the ninth chunk, 72 MiB in, the child waits, which keeps the
        // temporary from growing without limit.
        for (int i = 0;; ++i) {
            if (!save->write(chunk)) ::_exit(3);
            if (i == 1) (void)!::write(ready[1], "r", 1); // two chunks are in the file
            if (i >= 8) ::pause();                        // wait for the kill
        }
    }
    ::close(ready[1]);
    char signal_byte = 0;
    // The parent has closed its own write end by now. If the child exits early, the last writer is
    // gone and read returns 0 instead of blocking for ever.
    ASSERT_EQ(::read(ready[0], &signal_byte, 1), 1) << "the writer did not start";
    ::close(ready[0]);
    // SIGKILL cannot be caught, so no destructor gets to delete the temporary and no finish can
    // run.
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    EXPECT_EQ(read_file(target_), "the old model");
    // The killed process's temporary is what is left besides the target; it was mid-stream.
    const auto names = dir_.names();
    ASSERT_EQ(names.size(), 2u);
    // The name carries the child's pid, because the save was created after the fork. "model.ifc"
    // sorts before "model.quovix-", so the temporary is expected second.
    const std::string part = "model.quovix-" + std::to_string(child) + "-";
    EXPECT_TRUE(names[1].starts_with(part) && names[1].ends_with(".part")) << names[1];
    // Two chunks of 8 MiB were written before the byte was sent. The size may be larger, as the
    // child kept writing until the kill.
    EXPECT_GE(std::filesystem::file_size(dir_ / names[1]), 16u << 20);
}

TEST_F(PendingSaves, TheTableHandsOutHandlesAndDropsWhatIsAborted) {
    save_file::SaveTable table;
    auto a = PendingSave::create(dir_ / "a.csv");
    auto b = PendingSave::create(dir_ / "b.csv");
    ASSERT_TRUE(a && b);
    // The paths are noted now because the saves are moved into the table next and are later
    // destroyed there.
    const auto temp_a = a->temporary();
    const auto temp_b = b->temporary();
    const std::uint32_t ha = table.insert(std::move(*a));
    const std::uint32_t hb = table.insert(std::move(*b));
    EXPECT_EQ(ha, 1u);
    EXPECT_EQ(hb, 2u);

    EXPECT_TRUE(table.write(ha, bytes_of("a,1\n")));
    EXPECT_EQ(table.write(99, bytes_of("x")), std::unexpected(std::string("unknown save handle")));
    table.abort(hb);
    table.abort(hb); // a second abort, or one of an unknown handle, does nothing
    // Aborting destroys the save in the table, and its destructor deletes the file.
    EXPECT_FALSE(std::filesystem::exists(temp_b));
    EXPECT_EQ(table.write(hb, bytes_of("x")), std::unexpected(std::string("unknown save handle")));

    // Taking moves the save out, so the handle is dead at once while the temporary lives on with
    // the caller. From here the finish needs nothing from the table.
    auto taken = table.take(ha);
    ASSERT_TRUE(taken);
    EXPECT_FALSE(table.take(ha));
    EXPECT_EQ(table.write(ha, bytes_of("x")), std::unexpected(std::string("unknown save handle")));
    ASSERT_TRUE(taken->finish());
    EXPECT_EQ(read_file(dir_ / "a.csv"), "a,1\n");
    EXPECT_FALSE(std::filesystem::exists(temp_a));

    // Handles are not reused.
    auto c = PendingSave::create(dir_ / "c.csv");
    ASSERT_TRUE(c);
    const auto temp_c = c->temporary();
    // The table is empty at this point, yet the count goes on to 3. A late call with handle 1 or 2
    // can therefore never reach somebody else's save.
    EXPECT_EQ(table.insert(std::move(*c)), 3u);
    EXPECT_EQ(table.size(), 1u);
    table.clear();
    EXPECT_EQ(table.size(), 0u);
    EXPECT_FALSE(std::filesystem::exists(temp_c));
    EXPECT_EQ(dir_.names(), std::vector<std::string>{"a.csv"});
}

// At the loop's end the open saves go, temporaries included, and no dialog is waited for until
// a new run registers its commands. Run in a child process, which may end its run freely.
TEST_F(PendingSaves, ShutdownDropsOpenSavesAndCancelsDialogsUntilTheNextRun) {
    const auto dir = dir_.path();
    // In this style the child is a fresh run of the test binary and not a bare fork, which would
    // copy only the calling thread and could leave locks held by the others.
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // the pool's threads are running
    // The child reports through its exit code: 2 if the save could not be created, 1 if one of the
    // three checks failed, 0 if all hold. They are that the temporary is gone, that the dialog was
    // cancelled unshown, and that it is shown again after registering.
    EXPECT_EXIT(
        {
            auto save = PendingSave::create(dir / "open.csv");
            if (!save) std::_Exit(2);
            const auto temporary = save->temporary();
            save_file::SaveTable::global().insert(std::move(*save));
            save_file::shutdown();
            shell::TestShell shell;
            shell.install_main_poster();
            auto chosen = save_file::choose_path(shell.app(), "later.csv");
            const bool cancelled = chosen && !*chosen && shell.save_dialogs().empty();
            // Commands registered for a new run show dialogs again.
            ipc::Dispatcher dispatcher;
            save_file::register_commands(dispatcher, shell.app());
            std::atomic<bool> answered{false};
            std::thread asker([&] {
                // Asked from a second thread, because the call waits for a dialog that is answered
                // on the loop this thread has to keep running. The result is stored before the
                // flag is set, and the join makes it complete before the child exits.
                chosen = save_file::choose_path(shell.app(), "again.csv");
                answered = true;
            });
            shell.run_until([&] { return answered.load(); });
            asker.join();
            const bool shown_again = shell.save_dialogs().size() == 1;
            std::_Exit(!std::filesystem::exists(temporary) && cancelled && shown_again ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(dir_.names(), std::vector<std::string>{});
}

} // namespace
} // namespace quovix
