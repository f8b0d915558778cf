// Saves that land whole: the names a save proposes and writes through, the streamed writer and
// its temporary file, the table of open saves, and what a kill or the end of the program leaves.
#include "bridge/ipc/dispatcher.hpp"
#include "state/save_file/save_file.hpp"
#include "../support/saves_support.hpp"
#include "system/shell/shell.hpp"
#include "system/shell/test_shell.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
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
    EXPECT_EQ(save->temporary().parent_path(), dir_.path());

    // Small writes gather in the buffer, large ones go straight through; the order holds.
    const auto big = pattern(3 * save_file::WRITE_BUFFER_SIZE + 5, 1);
    std::string expected;
    for (const std::string_view piece : {"ISO-10303-21;", "\n", ""}) {
        ASSERT_TRUE(save->write(bytes_of(piece)));
        expected += piece;
    }
    ASSERT_TRUE(save->write(big));
    expected.append(big.begin(), big.end());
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
    EXPECT_EQ(dir_.names(), std::vector<std::string>{"model.ifc"});
    EXPECT_EQ(read_file(target_), "before");
}

TEST_F(PendingSaves, EverySaveGetsItsOwnTemporary) {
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

    for (int i = 0; i < 2; ++i) {
        auto save = PendingSave::create(target_);
        ASSERT_FALSE(save);
        EXPECT_EQ(save.error(), "save error: File exists");
    }
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_FALSE(std::filesystem::exists(target_));
}

TEST_F(PendingSaves, AFailedFinishLeavesTheTargetAndDeletesTheTemporary) {
    // A non-empty directory cannot be replaced by a file.
    std::filesystem::create_directory(target_);
    write_file(target_ / "inside", "kept");
    {
        auto save = PendingSave::create(target_);
        ASSERT_TRUE(save);
        ASSERT_TRUE(save->write(bytes_of("data")));
        auto finished = save->finish();
        ASSERT_FALSE(finished);
        EXPECT_TRUE(finished.error().starts_with("save error: ")) << finished.error();
        EXPECT_EQ(save->write(bytes_of("x")), std::unexpected(std::string("Save already closed")));
    }
    EXPECT_EQ(dir_.names(), std::vector<std::string>{"model.ifc"});
    EXPECT_EQ(read_file(target_ / "inside"), "kept");
}

TEST_F(PendingSaves, ASaveIntoAMissingFolderFailsAtOnce) {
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
    ASSERT_TRUE(save_file::write_atomic(target_, {}));
    EXPECT_EQ(read_file(target_), "");
    EXPECT_EQ(dir_.names(), std::vector<std::string>{"model.ifc"});
}

// A process killed mid-stream never reaches the rename, so the target keeps its old content.
TEST_F(PendingSaves, AKillMidStreamLeavesTheTargetUnchanged) {
    write_file(target_, "the old model");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        auto save = PendingSave::create(target_);
        if (!save) ::_exit(2);
        const auto chunk = pattern(8 << 20, 5);
        for (int i = 0;; ++i) {
            if (!save->write(chunk)) ::_exit(3);
            if (i == 1) (void)!::write(ready[1], "r", 1); // two chunks are in the file
            if (i >= 8) ::pause();                        // wait for the kill
        }
    }
    ::close(ready[1]);
    char signal_byte = 0;
    ASSERT_EQ(::read(ready[0], &signal_byte, 1), 1) << "the writer did not start";
    ::close(ready[0]);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    EXPECT_EQ(read_file(target_), "the old model");
    // The killed process's temporary is what is left besides the target; it was mid-stream.
    const auto names = dir_.names();
    ASSERT_EQ(names.size(), 2u);
    const std::string part = "model.quovix-" + std::to_string(child) + "-";
    EXPECT_TRUE(names[1].starts_with(part) && names[1].ends_with(".part")) << names[1];
    EXPECT_GE(std::filesystem::file_size(dir_ / names[1]), 16u << 20);
}

TEST_F(PendingSaves, TheTableHandsOutHandlesAndDropsWhatIsAborted) {
    save_file::SaveTable table;
    auto a = PendingSave::create(dir_ / "a.csv");
    auto b = PendingSave::create(dir_ / "b.csv");
    ASSERT_TRUE(a && b);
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
    EXPECT_FALSE(std::filesystem::exists(temp_b));
    EXPECT_EQ(table.write(hb, bytes_of("x")), std::unexpected(std::string("unknown save handle")));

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
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // the pool's threads are running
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
