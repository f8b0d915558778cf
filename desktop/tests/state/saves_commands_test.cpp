// The save commands as a page calls them: the dialog on the main loop while the body waits on its
// worker, the single-call and streamed saves, and the refusals the page can meet.
#include "bridge/ipc/dispatcher.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "state/save_file/save_file.hpp"
#include "state/panel_state/shared_state.hpp"
#include "../support/saves_support.hpp"
#include "system/shell/test_shell.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace quovix {
namespace {

using saves_test::file_uri;

using ipc::Reply;
using saves_test::read_file;
using saves_test::ScratchDir;
using saves_test::write_file;

const ipc::Caller kMainPage{"main", "main", "quovix", true};
constexpr std::size_t MiB = 1 << 20;

// An error reply carries its message as a JSON string, so the text is parsed to strip the quotes.
// The false argument turns parse exceptions off: malformed text yields a discarded value,
// is_string() is false, and the test reports a readable mismatch instead of throwing.
std::string error_of(const shell::RecordedCall& call) {
    EXPECT_EQ(call.reply.kind, Reply::Kind::error) << call.reply.text;
    auto j = nlohmann::json::parse(call.reply.text, nullptr, false);
    return j.is_string() ? j.get<std::string>() : "<not a JSON string: " + call.reply.text + ">";
}

// Wires a test shell to a dispatcher holding the save commands, so a test invokes them as a page
// does. The handler captures this, which ties it to the fixture's lifetime. dir_ is declared first
// and so destroyed last, after the shell and dispatcher that may still refer to files in it.
class SaveCommands : public ::testing::Test {
protected:
    void SetUp() override {
        shell_.install_main_poster();
        save_file::register_commands(dispatcher_, shell_.app());
        shell_.app().set_ipc_handler(
            [this](ipc::Invocation&& inv) { return dispatcher_.handle(std::move(inv)); });
        // A default answer inside the scratch folder, for tests that reach the dialog without
        // choosing a location themselves.
        answer_with(dir_ / "chosen.bin");
    }
    void TearDown() override {
        save_file::set_locale_reader({});
        save_file::SaveTable::global().clear();
    }

    // The dialog answers with this location from now on.
    void answer_with(const std::filesystem::path& path) {
        // The URI is built once and captured by value, so the path passed in may be a temporary.
        shell_.set_save_dialog_responder(
            [uri = file_uri(path)](const shell::SaveDialogRequest&) -> shell::SaveDialogResult {
                return std::optional<std::string>(uri);
            });
    }
    // Sets any outcome of the dialog: a location, std::nullopt for a cancel, or std::unexpected
    // with the dialog's own error text. The same result is given for later dialogs too, until it
    // is replaced.
    void answer(shell::SaveDialogResult result) {
        shell_.set_save_dialog_responder(
            [result](const shell::SaveDialogRequest&) { return result; });
    }

    // Runs the shell's loop on this thread until the reply is in, for at most 60 seconds. The
    // drain afterwards lets work that is still queued run, so a command that replied twice would
    // show up in the count of replies.
    std::shared_ptr<const shell::RecordedCall>
    settle(std::shared_ptr<const shell::RecordedCall> c) {
        EXPECT_TRUE(shell_.run_until([&] { return c->answered; }, std::chrono::seconds(60)));
        shell_.drain();
        EXPECT_EQ(c->replies, 1) << c->command;
        return c;
    }
    // Sends the arguments as JSON text. The commands tell this body kind from the raw bytes of
    // call_raw: save_to_downloads refuses JSON with "expected raw body".
    std::shared_ptr<const shell::RecordedCall> call(const std::string& command,
                                                    nlohmann::json args) {
        return settle(shell_.invoke_as(kMainPage, command, ipc::JsonText{args.dump()}));
    }
    std::shared_ptr<const shell::RecordedCall> call_raw(const std::string& command, ipc::Bytes body,
                                                        std::vector<ipc::Header> headers) {
        return settle(shell_.invoke_as(kMainPage, command, std::move(body), std::move(headers)));
    }
    nlohmann::json json_of(const shell::RecordedCall& c) {
        EXPECT_EQ(c.reply.kind, Reply::Kind::json) << c.reply.text;
        return nlohmann::json::parse(c.reply.text, nullptr, false);
    }
    // Opens a streamed save and returns its handle, or 0 when the reply is no unsigned number, as
    // with the null of a cancelled dialog. A table's handles start at 1, so 0 can stand for
    // failure.
    std::uint32_t begin(const std::string& filename) {
        auto c = call("save_to_downloads_begin", {{"filename", filename}});
        auto handle = json_of(*c);
        EXPECT_TRUE(handle.is_number_unsigned()) << c->reply.text;
        return handle.is_number_unsigned() ? handle.get<std::uint32_t>() : 0;
    }
    std::shared_ptr<const shell::RecordedCall> write(std::uint32_t handle, ipc::Bytes chunk) {
        return call_raw("save_to_downloads_write", std::move(chunk),
                        {{"x-handle", std::to_string(handle)}});
    }
    // Lists the temporaries in the scratch folder itself. A save's temporary lies beside the file
    // it will replace, so an open save onto a target here shows up as one entry.
    std::vector<std::string> parts() const {
        std::vector<std::string> out;
        for (const auto& name : dir_.names())
            if (name.ends_with(".part")) out.push_back(name);
        return out;
    }

    ScratchDir dir_;
    shell::TestShell shell_;
    ipc::Dispatcher dispatcher_;
};

TEST_F(SaveCommands, AStreamOf200MiBIn8MiBChunksLandsWhole) {
    const auto target = dir_ / "federated model.ifc";
    write_file(target, "the previous export");
    answer_with(target);

    const std::uint32_t handle = begin("federated model.ifc");
    ASSERT_NE(handle, 0u);
    ASSERT_EQ(shell_.save_dialogs().size(), 1u);
    EXPECT_EQ(shell_.save_dialogs()[0].file_name, "federated model.ifc");
    EXPECT_EQ(shell_.save_dialogs()[0].filter_label, "IFC");
    // The temporary exists from begin on, before a single byte was written.
    EXPECT_EQ(parts().size(), 1u);

    saves_test::Sha256 sent;
    ipc::Bytes chunk(8 * MiB);
    std::uint32_t x = 17;
    // Fills the chunk with repeatable noise from a linear congruential generator. Unsigned
    // arithmetic wraps modulo 2^32 by definition, and the top byte is taken because the low bits
    // of such a generator repeat after short periods.
    for (auto& b : chunk) b = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
    // 25 chunks of 8 MiB make the 200 MiB checked below.
    for (int i = 0; i < 25; ++i) {
        // Each chunk differs from the others, so a lost, doubled or swapped one shows.
        std::memcpy(chunk.data(), &i, sizeof i);
        // The index is stamped on the last byte as well as the first four, so a chunk's end can be
        // told from its neighbours' too.
        chunk[chunk.size() - 1] = static_cast<std::uint8_t>(i);
        sent.update(chunk);
        // write takes its bytes by value, so this passes a copy and the buffer can be stamped
        // again for the next round. The hash was fed the same bytes just before.
        auto w = write(handle, chunk);
        ASSERT_EQ(w->reply.text, "null") << i;
    }
    EXPECT_EQ(read_file(target), "the previous export"); // untouched until the finish

    auto finished = call("save_to_downloads_finish", {{"handle", handle}});
    EXPECT_EQ(json_of(*finished), target.string());
    EXPECT_EQ(std::filesystem::file_size(target), 200 * MiB);
    // Both sides are hashed piecewise or from disk, so the comparison covers content and order
    // without a second 200 MiB buffer in the test.
    EXPECT_EQ(saves_test::sha256_of_file(target), sent.hex());
    EXPECT_EQ(parts(), std::vector<std::string>{});
    EXPECT_TRUE(PathRegistry::global().allows(target)); // the user picked it

    // The handle is gone with the finish.
    EXPECT_EQ(error_of(*write(handle, {1, 2, 3})), "unknown save handle");
    EXPECT_EQ(error_of(*call("save_to_downloads_finish", {{"handle", handle}})),
              "unknown save handle");
}

TEST_F(SaveCommands, AOneCallSaveProposesTheLastNameAndWritesTheBody) {
    const auto target = dir_ / "picked.csv";
    answer_with(target);
    // The text starts with a UTF-8 byte order mark, which has to reach the file unchanged: the
    // body is saved as bytes, not as text.
    const std::string text = "\xEF\xBB\xBFid;name\n1;Wall\n";
    // The header decodes to "a/b/summary.csv", and only "summary.csv" is proposed. Its name is
    // written "X-Filename" here and "x-filename" elsewhere, so the lookup must not depend on case.
    auto c = call_raw("save_to_downloads", {text.begin(), text.end()},
                      {{"X-Filename", "a%2Fb%2Fsummary.csv"}});
    // The file lands under the name picked in the dialog, picked.csv; the name from the header is
    // only a proposal.
    EXPECT_EQ(json_of(*c), target.string());
    EXPECT_EQ(read_file(target), text);
    ASSERT_EQ(shell_.save_dialogs().size(), 1u);
    const auto& request = shell_.save_dialogs()[0];
    EXPECT_EQ(request.file_name, "summary.csv");
    EXPECT_EQ(request.filter_label, "CSV");
    EXPECT_EQ(request.filter_extension, "csv");
    EXPECT_EQ(request.title, "Save as");
    EXPECT_EQ(parts(), std::vector<std::string>{});
}

TEST_F(SaveCommands, ACancelledDialogRepliesNullAndWritesNothing) {
    answer(std::nullopt);
    auto one = call_raw("save_to_downloads", {1, 2, 3}, {{"x-filename", "x.csv"}});
    // A cancel is a normal outcome for the page: JSON null, not an error.
    EXPECT_EQ(one->reply.kind, Reply::Kind::json);
    EXPECT_EQ(one->reply.text, "null");
    auto begun = call("save_to_downloads_begin", {{"filename", "big.ifc"}});
    EXPECT_EQ(begun->reply.text, "null");
    // A cancelled begin must not leave an entry behind, since the page got no handle with which to
    // finish or abort it.
    EXPECT_EQ(save_file::SaveTable::global().size(), 0u);
    EXPECT_EQ(dir_.names(), std::vector<std::string>{});
    EXPECT_EQ(shell_.save_dialogs().size(), 2u);
}

TEST_F(SaveCommands, AnAbortDeletesTheTemporaryAndKeepsTheTarget) {
    const auto target = dir_ / "report.pdf";
    write_file(target, "old report");
    answer_with(target);
    const std::uint32_t handle = begin("report.pdf");
    ASSERT_EQ(write(handle, ipc::Bytes(MiB, 7))->reply.text, "null");
    EXPECT_EQ(parts().size(), 1u);
    EXPECT_EQ(call("save_to_downloads_abort", {{"handle", handle}})->reply.text, "null");
    // The second abort gets the same null as the first, so a page may abort again without knowing
    // whether the save is still open.
    EXPECT_EQ(call("save_to_downloads_abort", {{"handle", handle}})->reply.text, "null");
    EXPECT_EQ(dir_.names(), std::vector<std::string>{"report.pdf"});
    EXPECT_EQ(read_file(target), "old report");
}

TEST_F(SaveCommands, RefusalsNameWhatIsWrong) {
    struct Case {
        std::string name;
        // Held as a function so that the call runs inside the loop below, where a mismatch is
        // reported with the name of its case.
        std::function<std::shared_ptr<const shell::RecordedCall>()> call;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no filename header", [&] { return call_raw("save_to_downloads", {1}, {}); },
         "missing filename header"},
        {"a filename header that is not visible ASCII",
         [&] {
             return call_raw("save_to_downloads", {1}, {{"x-filename", "caf\xc3\xa9"}});
         },
         "missing filename header"},
        {"a JSON body",
         [&] {
             return call("save_to_downloads", {{"x", 1}});
         },
         "expected raw body"},
        {"a name without a last component",
         [&] {
             // ".." names a parent folder and has no last component to propose. The refusal comes
             // before the dialog, as the check after the loop shows.
             return call_raw("save_to_downloads", {1}, {{"x-filename", ".."}});
         },
         "Invalid filename"},
        {"a name that decodes to invalid UTF-8",
         [&] {
             // %C3 decodes to the lead byte of a two-byte sequence, but a full stop follows
             // instead of a continuation byte.
             return call_raw("save_to_downloads", {1}, {{"x-filename", "%C3.csv"}});
         },
         std::string(save_file::FILENAME_NOT_UTF8)},
        {"begin with \"..\"",
         [&] {
             return call("save_to_downloads_begin", {{"filename", ".."}});
         },
         "Invalid filename"},
        {"a write without handle header",
         [&] { return call_raw("save_to_downloads_write", {1}, {}); }, "missing handle header"},
        {"a handle header that is no number",
         [&] {
             return call_raw("save_to_downloads_write", {1}, {{"x-handle", "abc"}});
         },
         "missing handle header"},
        {"a handle header beyond 32 bits",
         [&] {
             // 4294967296 is 2^32, one more than a 32-bit handle can hold. It must be refused
             // rather than wrap round to 0.
             return call_raw("save_to_downloads_write", {1}, {{"x-handle", "4294967296"}});
         },
         "missing handle header"},
        {"a write to a handle never issued",
         [&] {
             // A leading plus is accepted and 4000000000 fits in 32 bits, so the header parses.
             // The refusal therefore comes from the table lookup and has a different text from the
             // cases above.
             return call_raw("save_to_downloads_write", {1}, {{"x-handle", "+4000000000"}});
         },
         "unknown save handle"},
        {"a finish of a handle never issued",
         [&] {
             return call("save_to_downloads_finish", {{"handle", 4000000000u}});
         },
         "unknown save handle"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(*c.call()), c.error) << c.name;
    EXPECT_TRUE(shell_.save_dialogs().empty()); // no refusal got as far as the dialog
    EXPECT_EQ(dir_.names(), std::vector<std::string>{});
}

TEST_F(SaveCommands, TheDialogIsTitledInTheHubsLanguage) {
    struct Case {
        std::optional<std::string> locale;
        std::string title;
    };
    const Case cases[] = {
        {"zh", "另存为"}, {"en-GB", "Save as"}, {"ru", "Сохранить как"}, {std::nullopt, "Save as"}};
    // Cancelling keeps each begin from opening a save, while the shell still records the request
    // whose title is checked.
    answer(std::nullopt);
    for (const auto& c : cases) {
        save_file::set_locale_reader([locale = c.locale] { return locale; });
        call("save_to_downloads_begin", {{"filename", "x.ifc"}});
        ASSERT_FALSE(shell_.save_dialogs().empty());
        EXPECT_EQ(shell_.save_dialogs().back().title, c.title);
    }
}

// Without a stand-in reader the title comes from the registered hub's "locale".
TEST_F(SaveCommands, TheTitleReadsTheRegisteredHub) {
    auto state = panel_state::manage(shell_.app());
    answer(std::nullopt);
    struct Case {
        panel_state::Json locale;
        std::string title;
    };
    // The number 7 and null stand for a hub value that is not a string: the title falls back to
    // English instead of the command failing.
    const Case cases[] = {{"zh", "另存为"},
                          {"de", "Speichern unter"},
                          {"en-GB", "Save as"},
                          {7, "Save as"},
                          {nullptr, "Save as"}};
    for (const auto& c : cases) {
        state->with_hub([&](panel_state::StateHub& hub) { hub.set("locale", c.locale, "hub"); });
        call("save_to_downloads_begin", {{"filename", "x.ifc"}});
        ASSERT_FALSE(shell_.save_dialogs().empty());
        EXPECT_EQ(shell_.save_dialogs().back().title, c.title) << c.locale.dump();
    }
    // Undoes manage() from the top of the test, as TearDown does not touch the panel state.
    panel_state::unmanage(shell_.app());
}

TEST_F(SaveCommands, TheDialogsErrorsAreTheReply) {
    // A location the dialog did return can still be refused. The error repeats it in full, so the
    // user can see what was picked.
    answer(std::optional<std::string>("sftp://host/x.ifc"));
    EXPECT_EQ(error_of(*call("save_to_downloads_begin", {{"filename", "x.ifc"}})),
              "the chosen location is not a local file: sftp://host/x.ifc");
    answer(std::unexpected(std::string("the portal is not running")));
    EXPECT_EQ(error_of(*call_raw("save_to_downloads", {1}, {{"x-filename", "x.ifc"}})),
              "the portal is not running");
    // A folder that does not exist fails at creating the temporary, and nothing is registered.
    answer_with(dir_ / "missing" / "x.ifc");
    EXPECT_EQ(error_of(*call("save_to_downloads_begin", {{"filename", "x.ifc"}})),
              "save error: No such file or directory");
    EXPECT_EQ(save_file::SaveTable::global().size(), 0u);
}

// A self-check run (or a scripted run that asks only for unattended saves) saves into its test
// folder, made on demand, and shows no dialog; only the exact value "1" counts.
TEST_F(SaveCommands, ASelfCheckRunSavesIntoTheTestFolder) {
    // Two levels that do not exist yet, so the first unattended save has to create both.
    const auto folder = dir_ / "self" / "check";
    ::setenv("QUOVIX_SAVE_TEST_DIR", folder.c_str(), 1);
    struct Case {
        const char* variable;
        const char* value;
        bool self_check;
    };
    const Case cases[] = {{"QUOVIX_NATIVE_RENDERER_SMOKE", "1", true},
                          {"QUOVIX_NATIVE_BCF_PANEL_TEST", "1", true},
                          {"QUOVIX_NATIVE_RENDERER_SMOKE", "01", false},
                          {"QUOVIX_NATIVE_BCF_PANEL_TEST", "true", false},
                          {"QUOVIX_NATIVE_SAVE_TEST", "1", true},
                          {"QUOVIX_NATIVE_SAVE_TEST", "yes", false}};
    // Cases that do reach the dialog are cancelled, so they reply null and can be told from an
    // unattended save, which replies a path.
    answer(std::nullopt);
    for (const auto& c : cases) {
        ::setenv(c.variable, c.value, 1);
        // The recorded dialogs pile up over the loop, so each case compares against the count just
        // before its own call.
        const std::size_t dialogs = shell_.save_dialogs().size();
        // The variable is set for this one call only and removed before the checks, so one case
        // cannot switch on the next.
        auto saved = call_raw("save_to_downloads", {'o', 'k'}, {{"x-filename", "a%2Fviews.bcf"}});
        ::unsetenv(c.variable);
        if (c.self_check) {
            // The folder part of the header's name, "a/", is dropped here too: the file lands
            // directly in the test folder.
            EXPECT_EQ(json_of(*saved), (folder / "views.bcf").string()) << c.variable;
            EXPECT_EQ(read_file(folder / "views.bcf"), "ok");
            EXPECT_EQ(shell_.save_dialogs().size(), dialogs);
        } else {
            EXPECT_EQ(saved->reply.text, "null") << c.variable << "=" << c.value;
            EXPECT_EQ(shell_.save_dialogs().size(), dialogs + 1);
        }
    }
    ::unsetenv("QUOVIX_SAVE_TEST_DIR");
}

} // namespace
} // namespace quovix
