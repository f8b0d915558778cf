// The saved-views document on disk: only a missing file reads as nothing, refused documents never
// reach the file, a failed save leaves the old file as it was, and stored or read documents are
// published to the hub for every page.
#include "base/app_config/app_config.hpp"
#include "state/native_bcf/store.hpp"
#include "state/panel_state/hub.hpp"
#include "state/panel_state/shared_state.hpp"
#include "state/save_file/save_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quovix::native_bcf {
namespace {

namespace fs = std::filesystem;

// Smallest view the store accepts here: a text title and an object as viewpoint. The refusal cases
// further down each break one of these. view("v1") has the title "View v1" and the viewpoint guid
// "v1".
Json view(std::string id) {
    return {{"id", id}, {"title", "View " + id}, {"viewpoint", {{"guid", id}}}};
}

// A whole valid document. An empty list of views is valid too, so doc({}) can be saved; the author
// is a parameter so that the thread test can make documents large.
Json doc(std::vector<Json> views, std::string author = "a@example.com") {
    return {{"version", 1}, {"author", author}, {"views", views}};
}

// Reads in binary, so comparisons are byte for byte. A file that cannot be opened gives an empty
// text, which never equals a stored document.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary destroyed at the end of the statement, so the text is flushed and the
// file closed before the caller reads it back. Existing content is replaced.
void write_all(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// Gives each test its own folder, settings path and hub, so neither a stored file nor a published
// value carries over to the next test.
class NativeBcfStore : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps parallel runs apart and the test name keeps tests of one run apart.
        // A folder left by an earlier run with the same id is removed before use.
        dir_ = fs::temp_directory_path() /
               ("quovix-bcf-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "cfg");
        // A fresh configuration folder of the test's own: the settings file beside it.
        ::setenv(std::string(TEST_SETTINGS_FILE_ENV).c_str(),
                 (dir_ / "cfg" / "native-renderer.json").c_str(), 1);
        file_ = dir_ / "cfg" / "native-bcf.json";
        state_ = std::make_shared<panel_state::SharedState>(nullptr);
        state_->set_emitter([this](const panel_state::Change& c) { emitted_.push_back(c); });
    }
    void TearDown() override {
        // The finish step is set through a free function and outlives the test. The one installed
        // below captures locals by reference, so it has to be dropped before another test saves.
        testing::set_finish_step({});
        ::unsetenv(std::string(TEST_SETTINGS_FILE_ENV).c_str());
        fs::remove_all(dir_);
    }

    // The hub's current document, or nothing when none was published under the key. This is the
    // state a page would read, while emitted_ holds the change events.
    std::optional<Json> published() {
        return state_->with_hub(
            [](panel_state::StateHub& hub) { return hub.value(DOCUMENT_KEY); });
    }

    fs::path dir_;
    fs::path file_;
    std::shared_ptr<panel_state::SharedState> state_;
    // Changes in the order they were emitted. Tests clear it after their preparation, so that what
    // remains belongs to the step under test.
    std::vector<panel_state::Change> emitted_;
};

TEST_F(NativeBcfStore, ThePathFollowsTheSelfCheckFileElseTheConfigurationFolder) {
    EXPECT_EQ(path(), file_);
    ::unsetenv(std::string(TEST_SETTINGS_FILE_ENV).c_str());
    // The configuration folder is shared by the whole process. It is kept here and put back at the
    // end, or later tests would see a folder that TearDown has deleted.
    const auto earlier = app_config::config_dir();
    app_config::testing::reset_config_dir();
    // With neither the variable nor a configuration folder set, the path is an error; no other
    // place is tried.
    EXPECT_EQ(path(), std::unexpected(std::string(NO_DATA_DIRECTORY)));
    app_config::init_flag_store(dir_ / "xdg" / "org.quovix.Desktop");
    EXPECT_EQ(path(), dir_ / "xdg" / "org.quovix.Desktop" / "native-bcf.json");
    app_config::testing::reset_config_dir();
    if (earlier) app_config::init_flag_store(earlier);
}

TEST_F(NativeBcfStore, AMissingFileIsNothingAndPublishesNothing) {
    auto got = document_get(state_.get());
    ASSERT_TRUE(got) << got.error();
    // Two layers: the outer result says the read did not fail, the inner optional that there was
    // no document. A damaged file fails in the outer layer instead.
    EXPECT_FALSE(got->has_value());
    EXPECT_FALSE(published());
    EXPECT_TRUE(emitted_.empty());
}

TEST_F(NativeBcfStore, ASetIsStoredCompactAndPublishedWithItsOrigin) {
    const Json d = doc({view("v1"), view("v2")});
    ASSERT_TRUE(document_set(state_.get(), d));
    // dump() without an indent writes no line breaks or padding, so this also fails if the store
    // adds as much as a final newline.
    EXPECT_EQ(read_all(file_), d.dump());
    ASSERT_EQ(emitted_.size(), 1u);
    EXPECT_EQ(emitted_[0].key, DOCUMENT_KEY);
    EXPECT_EQ(emitted_[0].origin, STORAGE_ORIGIN);
    EXPECT_EQ(published(), d);

    // A read publishes what it found too, so a page that starts later sees the same list.
    auto other = std::make_shared<panel_state::SharedState>(nullptr);
    other->set_emitter([](const panel_state::Change&) {});
    auto got = document_get(other.get());
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ(**got, d);
    EXPECT_EQ(other->with_hub([](panel_state::StateHub& h) { return h.value(DOCUMENT_KEY); }), d);
}

TEST_F(NativeBcfStore, InvalidDocumentsAreRefusedOnReadAndOnWrite) {
    // Each document starts out valid and is damaged in one place, so the expected error can only
    // come from that place.
    Json no_viewpoint = doc({view("v1")});
    no_viewpoint["views"][0].erase("viewpoint");
    Json viewpoint_text = doc({view("v1")});
    viewpoint_text["views"][0]["viewpoint"] = "x";
    Json title_number = doc({view("v1")});
    title_number["views"][0]["title"] = 3;
    Json version_two = doc({});
    version_two["version"] = 2;
    Json version_text = doc({});
    version_text["version"] = "1";
    Json author_missing = doc({});
    author_missing.erase("author");
    Json views_object = doc({});
    views_object["views"] = Json::object();
    const struct {
        const char* name;
        Json document;
        std::string_view error;
    } cases[] = {
        {"view without viewpoint", no_viewpoint, INVALID_VIEW},
        {"viewpoint not an object", viewpoint_text, INVALID_VIEW},
        {"title not a text", title_number, INVALID_VIEW},
        {"version 2", version_two, INVALID_DOCUMENT},
        {"version as text", version_text, INVALID_DOCUMENT},
        {"no author", author_missing, INVALID_DOCUMENT},
        {"views not a list", views_object, INVALID_DOCUMENT},
        {"not an object", Json::array(), INVALID_DOCUMENT},
    };
    // A good document is stored first, so that a refused write that still touched the file would
    // show as a difference from these bytes.
    const Json good = doc({view("kept")});
    ASSERT_TRUE(document_set(state_.get(), good));
    const std::string before = read_all(file_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emitted_.clear();
        EXPECT_EQ(document_set(state_.get(), c.document), std::unexpected(std::string(c.error)));
        EXPECT_EQ(read_all(file_), before);
        EXPECT_TRUE(emitted_.empty());
        // The same document found on disk is refused as well, not read as nothing.
        write_all(dir_ / "bad.json", c.document.dump());
        // The damaged copy lies outside cfg, so the good file stays in place for the next case.
        EXPECT_EQ(read_document(dir_ / "bad.json"), std::unexpected(std::string(c.error)));
    }
}

TEST_F(NativeBcfStore, SizeLimitOnReadAndOnWrite) {
    {
        // Seeking to MAX_BYTES and writing one byte there gives a size of MAX_BYTES + 1 without
        // writing the rest. The block closes the stream before the store looks at the file.
        std::ofstream out(file_, std::ios::binary);
        out.seekp(static_cast<std::streamoff>(MAX_BYTES));
        out.put(' '); // 64 MiB + 1 byte
    }
    EXPECT_EQ(document_get(state_.get()), std::unexpected(std::string(TOO_LARGE)));
    EXPECT_FALSE(published());

    fs::remove(file_);
    Json big = doc({view("v1")});
    // The snapshot text alone fills the limit, so the quotes, keys and other fields around it push
    // the document over.
    big["views"][0]["snapshot"] = std::string(MAX_BYTES, 'x');
    EXPECT_EQ(document_set(state_.get(), big), std::unexpected(std::string(TOO_LARGE)));
    EXPECT_FALSE(fs::exists(file_));
}

TEST_F(NativeBcfStore, WhatIsAtThePathButUnreadableIsAnErrorNotNothing) {
    // Something exists at the path in each case, but no document can be read from it. The link
    // points to its own name, so following it never arrives at a file.
    const struct {
        const char* name;
        void (*make)(const fs::path&);
    } cases[] = {
        {"a folder", [](const fs::path& p) { fs::create_directories(p); }},
        {"a link loop", [](const fs::path& p) { fs::create_symlink(p.filename(), p); }},
        {"broken JSON", [](const fs::path& p) { write_all(p, "{\"version\":1,"); }},
        {"empty file", [](const fs::path& p) { write_all(p, ""); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left, whether folder, link or file, since the makers
        // expect a free path.
        fs::remove_all(file_);
        c.make(file_);
        auto got = document_get(state_.get());
        EXPECT_FALSE(got) << (got && *got ? (*got)->dump() : "null");
        EXPECT_FALSE(published());
    }
    // A save onto a folder fails and leaves the folder.
    fs::remove_all(file_);
    fs::create_directories(file_);
    // The document itself is valid, so the failure can only come from the folder in its way.
    EXPECT_FALSE(document_set(state_.get(), doc({})));
    EXPECT_TRUE(fs::is_directory(file_));
}

TEST_F(NativeBcfStore, AFailedRenameLeavesTheOldFileByteIdentical) {
    ASSERT_TRUE(document_set(state_.get(), doc({view("old")})));
    const std::string before = read_all(file_);
    emitted_.clear();
    fs::path temporary;
    // Stands in for the last step of a save, when the new bytes are already in the temporary file.
    // It notes that file's path and then fails as a rename would.
    testing::set_finish_step([&](save_file::PendingSave& save) -> std::expected<std::string, std::string> {
        temporary = save.temporary();
        EXPECT_TRUE(fs::exists(temporary)) << "the new bytes go to a temporary file first";
        return std::unexpected(std::string("rename failed: injected"));
    });
    EXPECT_EQ(document_set(state_.get(), doc({view("new")})),
              std::unexpected(std::string("rename failed: injected")));
    EXPECT_EQ(read_all(file_), before);
    // Shows that the injected step ran. Without this, the next check would pass on an empty path
    // even if the step had never been called.
    EXPECT_FALSE(temporary.empty());
    EXPECT_FALSE(fs::exists(temporary)) << "the abandoned temporary is removed";
    EXPECT_TRUE(emitted_.empty()) << "nothing is published that was not stored";
    EXPECT_EQ(published(), doc({view("old")}));
}

TEST_F(NativeBcfStore, ConcurrentSetsLeaveOneValidDocument) {
    std::vector<Json> docs;
    for (int i = 0; i < 8; ++i) {
        std::vector<Json> views;
        // Document i has i + 1 views with ids of its own, such as t2v0, t2v1 and t2v2 for i = 2,
        // so a mixture of two documents equals none of them.
        for (int v = 0; v <= i; ++v) views.push_back(view("t" + std::to_string(i) + "v" + std::to_string(v)));
        // Big enough that writes overlap if nothing serialises them.
        Json d = doc(views, std::string(256 * 1024, static_cast<char>('a' + i)));
        docs.push_back(d);
    }
    std::vector<std::thread> threads;
    // Int rather than bool: threads may write different elements of this vector at once, but not
    // the packed bits of a vector<bool>.
    std::vector<int> ok(docs.size(), 0);
    for (std::size_t i = 0; i < docs.size(); ++i)
        threads.emplace_back([&, i] { ok[i] = document_set(state_.get(), docs[i]) ? 1 : 0; });
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < docs.size(); ++i) EXPECT_EQ(ok[i], 1) << i;

    auto stored = read_document(file_);
    ASSERT_TRUE(stored && stored->has_value()) << (stored ? "null" : stored.error());
    // Which save comes last is open, so any of the eight whole documents will do.
    EXPECT_NE(std::find(docs.begin(), docs.end(), **stored), docs.end());
    // The hub ends with the document the file holds.
    EXPECT_EQ(published(), **stored);
    // No temporary file is left behind.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / "cfg")) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"native-bcf.json"});
}

TEST_F(NativeBcfStore, TheFolderIsCreatedOnTheFirstSave) {
    ::setenv(std::string(TEST_SETTINGS_FILE_ENV).c_str(), (dir_ / "new" / "deep" / "s.json").c_str(), 1);
    // Neither "new" nor "deep" exists yet, so the save has to make both levels itself.
    ASSERT_TRUE(document_set(state_.get(), doc({})));
    EXPECT_EQ(read_all(dir_ / "new" / "deep" / "native-bcf.json"), doc({}).dump());
}

} // namespace
} // namespace quovix::native_bcf
