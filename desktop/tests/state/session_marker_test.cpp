// The session marker file: its text both ways, what a damaged one gives, and its writes.
#include "state/session_marker/session_marker.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

namespace quovix::session_marker {
namespace {

namespace fs = std::filesystem;

// The fullest marker the tests use: a setup file, a visible and a hidden model, and a path with a
// two-byte UTF-8 letter and double quotes, so a round trip has to survive both non-ASCII bytes and
// JSON escaping.
Marker sample() {
    Marker m;
    m.pid = 4242;
    m.started = "2027-01-02 09:00:45";
    m.session.setup_file = "/home/u/site/site.quovixfed.json";
    m.session.models = {{"/home/u/site/Haus.ifc", false},
                        {"/home/u/site/Gel\xc3\xa4nde \"alt\".ifc", true}};
    return m;
}

// Process id and test name make up the folder name, so tests running side by side do not share
// files. SetUp only clears the folder and does not create it: a test starts without one, and
// write() or put() has to make it.
class SessionMarkerFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("quovix-session-marker-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Puts raw bytes where read() looks, bypassing write(), which is how a test gets a damaged
    // file. Each call truncates the file, so cases in a loop do not mix.
    void put(const std::string& text) {
        fs::create_directories(dir_);
        std::ofstream(file_in(dir_), std::ios::binary) << text;
    }
    fs::path dir_;
};

TEST(SessionMarkerText, RoundTripsWhatARunHasOpen) {
    const Marker cases[] = {
        sample(),
        Marker{1, "2027-01-02 09:00:45", {}},                              // nothing open
        Marker{2, "", {std::nullopt, {{"/m/a.ifc", true}, {"/m/b.ifcx", false}}}}, // no setup
    };
    for (const Marker& m : cases) {
        auto back = parse(to_json_text(m));
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, m) << to_json_text(m);
    }
}

// Pins the exact text: two-space indent, one final newline, and keys in field order. Sorted keys
// would put "models" first and "hidden" before "path", and fail here.
TEST(SessionMarkerText, IsPrettyAndInFieldOrder) {
    const std::string text = to_json_text(Marker{7, "2027-01-02 09:00:45", {{"/s.quovixfed.json"}, {{"/a.ifc", true}}}});
    EXPECT_EQ(text, "{\n"
                    "  \"version\": 1,\n"
                    "  \"pid\": 7,\n"
                    "  \"started\": \"2027-01-02 09:00:45\",\n"
                    "  \"setupFile\": \"/s.quovixfed.json\",\n"
                    "  \"models\": [\n"
                    "    {\n"
                    "      \"path\": \"/a.ifc\",\n"
                    "      \"hidden\": true\n"
                    "    }\n"
                    "  ]\n"
                    "}\n");
}

// One bad field refuses the whole marker; parse() gives an error instead of the part it could
// read. The version must be the number 1: absent, 2 and the text "1" all count as unknown.
TEST(SessionMarkerText, ADamagedMarkerIsRefusedWhole) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"", "not JSON"},
        {"{\"version\": 1, \"models\": [", "not JSON"}, // cut in the middle of a write
        {"[]", "not an object"},
        {"{\"models\": []}", "unknown version"},
        {"{\"version\": 2, \"models\": []}", "unknown version"},
        {"{\"version\": \"1\", \"models\": []}", "unknown version"},
        {"{\"version\": 1}", "\"models\" is not a list"},
        {"{\"version\": 1, \"models\": {}}", "\"models\" is not a list"},
        {"{\"version\": 1, \"models\": [\"/a.ifc\"]}", "a model without a path"},
        {"{\"version\": 1, \"models\": [{\"path\": \"\"}]}", "a model without a path"},
        {"{\"version\": 1, \"models\": [{\"path\": \"/a.ifc\", \"hidden\": 1}]}",
         "\"hidden\" is not true or false"},
        {"{\"version\": 1, \"setupFile\": 3, \"models\": []}", "\"setupFile\" is not a path"},
        {"{\"version\": 1, \"setupFile\": \"\", \"models\": []}", "\"setupFile\" is not a path"},
        {"{\"version\": 1, \"pid\": \"x\", \"models\": []}", "\"pid\" is not a number"},
        {"{\"version\": 1, \"started\": 5, \"models\": []}", "\"started\" is not a text"},
    };
    for (const auto& c : cases) {
        auto parsed = parse(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
    // What may be missing: pid, start, setup file (null or absent), a model's hidden flag.
    auto lean = parse("{\"version\": 1, \"setupFile\": null, \"models\": [{\"path\": \"/a.ifc\"}]}");
    ASSERT_TRUE(lean) << lean.error();
    // A null setup file reads as no setup file, and a model without a hidden flag reads as
    // visible.
    EXPECT_EQ(lean->session, (Session{std::nullopt, {{"/a.ifc", false}}}));
}

TEST_F(SessionMarkerFiles, WrittenReadAndRemoved) {
    // A missing folder is an ordinary "no marker", not a failure.
    EXPECT_FALSE(read(dir_).present()); // no folder yet
    ASSERT_TRUE(write(dir_, sample())); // makes the folder
    const Found found = read(dir_);
    ASSERT_TRUE(found.marker);
    EXPECT_EQ(*found.marker, sample());
    EXPECT_TRUE(found.damaged.empty());
    // The qualified name matters: with a path argument, a plain remove() would also find
    // std::filesystem::remove through argument-dependent lookup.
    session_marker::remove(dir_);
    EXPECT_FALSE(fs::exists(file_in(dir_)));
    EXPECT_FALSE(read(dir_).present());
    session_marker::remove(dir_); // a second time: nothing to do, nothing fails
}

TEST_F(SessionMarkerFiles, AnUpdateReplacesTheFileAndLeavesNoTemporaryBehind) {
    ASSERT_TRUE(write(dir_, Marker{1, "a", {}}));
    struct stat before{};
    // The inode number tells the two files apart. A new file written while the old one still
    // exists cannot share its number, whereas a rewrite in place would keep it.
    ASSERT_EQ(stat(file_in(dir_).c_str(), &before), 0);
    ASSERT_TRUE(write(dir_, sample()));
    struct stat after{};
    ASSERT_EQ(stat(file_in(dir_).c_str(), &after), 0);
    // A new file renamed over the old one, not the old one rewritten in place: a crash in the
    // middle of a write leaves the old marker whole.
    EXPECT_NE(before.st_ino, after.st_ino);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_))
        names.push_back(entry.path().filename().string());
    // The marker must be the folder's sole entry, so a temporary left under another name fails
    // here.
    EXPECT_EQ(names, std::vector<std::string>{std::string(FILE_NAME)});
    EXPECT_EQ(*read(dir_).marker, sample());
}

// Three states are kept apart: no file (present() is false), a good one (marker set), and a
// damaged one (present() is true, marker empty, damaged holding the reason).
TEST_F(SessionMarkerFiles, ADamagedFileIsFoundButNamesNothing) {
    const std::pair<const char*, const char*> cases[] = {
        {"{\"version\": 1, \"mod", "not JSON"},
        {"\xff\xfe garbage", "not JSON"},
        {"{\"version\": 9, \"models\": []}", "unknown version"},
    };
    for (const auto& [text, reason] : cases) {
        put(text);
        const Found found = read(dir_);
        EXPECT_TRUE(found.present()) << text;
        EXPECT_FALSE(found.marker) << text;
        EXPECT_EQ(found.damaged, reason) << text;
    }
}

// Checks the shape alone, with zero-padded fields such as "09:00:45", so the result depends on
// neither the clock nor the time zone.
TEST(SessionMarkerText, LocalTimeIsSpelledAsTheMarkerKeepsIt) {
    EXPECT_TRUE(std::regex_match(local_time_text(),
                                 std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")));
}

} // namespace
} // namespace quovix::session_marker
