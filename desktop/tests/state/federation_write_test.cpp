// Saving federation setups: the file name chosen, the checks before anything is written, the
// sizes and relative paths added, the text on disk, the safe replacement of the target, member
// files confined to what the user opened or the setup's folder, and the command.
#include "bridge/ipc/dispatcher.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "state/panel_state/federation_read.hpp"
#include "state/panel_state/federation_write.hpp"
#include "system/shell/test_shell.hpp"
#include "../support/shared_paths.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace quovix {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using panel_state::federation_write;

// The tests save setups with federation_write and judge the result by the returned value, the text
// on disk and the absence of temporary files. Two of them also read setups back through
// federation_read. The fixture gives each of its tests a folder of its own and an empty
// PathRegistry; the registry is shared by the whole process and decides which files outside a
// setup's folder may be named, so the order of record, clear and save matters throughout. The name
// and relative path rules are checked first without any files, and the last test sends the command
// through the dispatcher.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Wraps the models in a header the writer accepts, so a test using it fails or passes on its
// models alone.
json setup_of(json models) {
    return {{"kind", "quovix.federation-setup"}, {"version", 5}, {"models", std::move(models)}};
}

TEST(FederationWrite, TheTargetAlwaysEndsInTheSetupSuffix) {
    // A plain .json ending is replaced and any other extension is kept in front of the suffix. The
    // endings are matched without regard to case, and a name that already has the full suffix
    // keeps its spelling.
    const std::pair<std::string, std::string> cases[] = {
        {"Site.JSON", "Site.quovixfed.json"},
        {"plan", "plan.quovixfed.json"},
        {"a.QuovixFed.Json", "a.QuovixFed.Json"},
        {".json", ".quovixfed.json"},
        {"", ".quovixfed.json"},
        {"/p/x.quovixfed.json", "/p/x.quovixfed.json"},
        {"/p/x.ifc", "/p/x.ifc.quovixfed.json"},
        {".QUOVIXFED.JSON", ".QUOVIXFED.JSON"},
    };
    for (const auto& [path, target] : cases)
        EXPECT_EQ(panel_state::setup_target(path), target) << path;
}

TEST(FederationWrite, RelativePathsTable) {
    struct Case {
        const char* base;
        json path;
        std::optional<std::string> relative; // nothing: the entry keeps what it had
    };
    // In the first case /home/u is common, one ".." leaves proj, and models/a.ifc follows. Doubled
    // slashes, "." and a trailing slash on the base do not count as components. A ".." in the base
    // gives no relative path, since with links the folder above cannot be told from the text
    // alone.
    const Case cases[] = {
        {"/home/u/proj", "/home/u/models/a.ifc", "../models/a.ifc"},
        {"/home/u/proj", "/home/u/proj/sub/b.ifc", "sub/b.ifc"},
        {"/a/b", "/a/b/m.ifc", "m.ifc"},
        {"/a/b", "/a//b/./m.ifc", "m.ifc"},
        {"/a/b/", "/x/m.ifc", "../../x/m.ifc"},
        {"/a/x/../b", "/a/b/m.ifc", std::nullopt}, // ".." in the base
        {"/a/b", "/a/b", std::nullopt},            // the folder itself
        {"/a/b", "/a/b/", std::nullopt},
        {"/a/b", "m.ifc", std::nullopt}, // not absolute
        {"a/b", "/a/b/m.ifc", std::nullopt},
        {"/a/b", 7, std::nullopt},
        {"/A/b", "/a/b/m.ifc", "../../a/b/m.ifc"}, // components compare exactly
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " " + c.path.dump());
        // The member is filled in beforehand, so "left alone" can be told from "removed" and from
        // "set to something empty".
        json entry = {{"path", c.path}, {"relativePath", "kept"}};
        panel_state::add_relative_paths(entry, c.base);
        EXPECT_EQ(entry["relativePath"], c.relative.value_or("kept"));
    }
    // A value that is not an object has no member to add to and must come through unchanged.
    json not_object = json::array({"/a/b/m.ifc"});
    panel_state::add_relative_paths(not_object, "/a/b");
    EXPECT_EQ(not_object, json::array({"/a/b/m.ifc"}));
}

class FederationFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id separates test processes running at the same time, and the counter
        // separates the tests within one process.
        static std::atomic<int> serial{0};
        root_ = fs::temp_directory_path() /
                ("quovix-fedw-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
        fs::remove_all(root_);
        fs::create_directories(root_);
        // A path recorded by an earlier test would otherwise still be allowed here and could hide
        // a refusal.
        PathRegistry::global().clear();
    }
    void TearDown() override {
        PathRegistry::global().clear();
        fs::remove_all(root_);
    }
    // Creates missing parent folders and returns the full path. The stream is a temporary that
    // closes at the end of its statement, so the bytes are in the file before the path is
    // returned.
    fs::path touch(const fs::path& relative, std::string_view bytes = "x") {
        const fs::path path = root_ / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Files left in `folder` besides the ones named.
    std::vector<std::string> leftovers(const fs::path& folder) {
        // Gathers only names ending in ".part", directly in the folder and not below it. The
        // folder must exist, or the iterator throws.
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().string().ends_with(".part")) out.push_back(entry.path().string());
        return out;
    }
    fs::path root_;
};

TEST_F(FederationFiles, ASetupOverCopiesOfRealModelsReopensAfterTheFoldersMove) {
    const fs::path house = test_support::sample_house();
    if (!fs::exists(house)) GTEST_SKIP() << "sample models absent";
    fs::create_directories(root_ / "old/models");
    fs::create_directories(root_ / "old/proj");
    const fs::path model = root_ / "old/models/IfcOpenHouse_IFC4.ifc";
    fs::copy_file(house, model);
    const fs::path other = touch("old/proj/annex.ifc", "ISO-10303-21;");
    // The house lies in old/models, outside the setup's folder old/proj, and has to be recorded as
    // opened. The annex lies beside the setup and needs no record.
    PathRegistry::global().record(model, PathSource::opened);
    // The scale is given as 1e3, a floating-point number, which is why the text on disk is
    // expected to say 1000.0 and not 1000.
    const json transform = {{"tx", 10},
                            {"ty", -2.5},
                            {"tz", 0},
                            {"rx", 0},
                            {"ry", 0},
                            {"rz", 90},
                            {"lengthUnitScale", 1e3}};
    // Members in the page's order, not sorted; the caller's size is replaced.
    json setup = {{"version", 5},
                  {"kind", "quovix.federation-setup"},
                  {"savedAt", "2026-12-20T16:00:00.000Z"},
                  {"models",
                   {{{"order", 0},
                     {"name", "IfcOpenHouse_IFC4.ifc"},
                     {"sizeBytes", 0},
                     {"path", model.string()},
                     {"transform", transform},
                     {"hidden", false},
                     {"tag", nullptr},
                     {"layers", nullptr}},
                    {{"order", 1},
                     {"name", "annex.ifc"},
                     {"path", other.string()},
                     {"hidden", true},
                     {"transform", nullptr}}}}};

    const auto saved = federation_write((root_ / "old/proj/Site.JSON").string(), setup);
    ASSERT_TRUE(saved) << saved.error();
    const fs::path target = root_ / "old/proj/Site.quovixfed.json";
    EXPECT_EQ(saved->path, target.string());
    EXPECT_EQ(saved->models, 2u);
    // The reply carries the final target, not the Site.JSON that was asked for.
    EXPECT_EQ(panel_state::to_json_text(*saved),
              R"({"path":")" + target.string() + R"(","models":2})");

    const std::string text = read_all(target);
    const json written = json::parse(text);
    // The setup sent 0 for this model; the writer replaces it with the size of the copied file.
    EXPECT_EQ(written["models"][0]["sizeBytes"], 113264u);
    EXPECT_EQ(written["models"][0]["relativePath"], "../models/IfcOpenHouse_IFC4.ifc");
    EXPECT_EQ(written["models"][1]["relativePath"], "annex.ifc");
    // "ISO-10303-21;" is 13 bytes. This entry came without a size, so the member is added as well
    // as replaced.
    EXPECT_EQ(written["models"][1]["sizeBytes"], 13u);
    // Sorted members, two-space indentation, the transform as sent, no final line break.
    EXPECT_TRUE(text.starts_with("{\n  \"kind\": \"quovix.federation-setup\",\n  \"models\": [\n"
                                 "    {\n      \"hidden\": false,\n"))
        << text;
    EXPECT_NE(text.find("\"lengthUnitScale\": 1000.0,"), std::string::npos);
    EXPECT_NE(text.find("\"savedAt\": \"2026-12-20T16:00:00.000Z\",\n  \"version\": 5\n}"),
              std::string::npos);
    EXPECT_TRUE(text.ends_with("}")) << text;
    // The json library keeps object members sorted, so parsing and dumping again gives the same
    // text only if the writer used that order and indentation.
    EXPECT_EQ(text, written.dump(2));
    EXPECT_TRUE(leftovers(root_ / "old/proj").empty());

    // Both folders move together: the setup still finds its models, each at its placement.
    fs::rename(root_ / "old", root_ / "new");
    const fs::path moved = root_ / "new/proj/Site.quovixfed.json";
    // The records name the old folder; starting empty shows what has to be opened again.
    PathRegistry::global().clear();
    PathRegistry::global().record(moved, PathSource::opened);
    // The house now lies outside the setup's folder: the user opens it with the setup.
    PathRegistry::global().record(root_ / "new/models/IfcOpenHouse_IFC4.ifc", PathSource::opened);
    auto read = panel_state::federation_read(moved.string());
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->models.size(), 2u);
    // Normalized before comparing, because a path joined from the setup's folder and "../models"
    // may still contain the "..".
    EXPECT_EQ(fs::path(read->models[0].path).lexically_normal(),
              root_ / "new/models/IfcOpenHouse_IFC4.ifc");
    EXPECT_EQ(read->models[0].transform, (panel_state::Placement{10, -2.5, 0, 0, 0, 90, 1000.0}));
    // Not recorded after the clear, yet accepted: it lies in the setup's own folder.
    EXPECT_EQ(read->models[1].path, (root_ / "new/proj/annex.ifc").string());
    EXPECT_TRUE(read->models[1].hidden);
    EXPECT_EQ(read->models[1].transform, std::nullopt);
    EXPECT_TRUE(read->missing.empty());

    // A member deleted since is listed as missing; the others still open.
    fs::remove(root_ / "new/proj/annex.ifc");
    read = panel_state::federation_read(moved.string());
    // A missing member does not fail the read; it only moves from the models to the missing list.
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->models.size(), 1u);
    EXPECT_EQ(read->missing, std::vector<std::string>{"annex.ifc"});
}

TEST_F(FederationFiles, ChecksFailBeforeAnythingIsWritten) {
    const std::string a = touch("site/a.ifc").string();
    const std::string layer = touch("site/base.ifcx").string();
    // Never created, so it stands for a file that has disappeared.
    const std::string gone = (root_ / "site/gone.ifc").string();
    const json ok = {{"name", "a"}, {"path", a}};
    // The bad model comes second, after one that passes, so a writer that checked only the first,
    // or wrote while checking, would be caught.
    auto with = [&](json model) { return setup_of(json::array({ok, std::move(model)})); };
    // Has no lengthUnitScale. That alone is accepted, as a later test shows, so t_short is refused
    // for its missing rz and nothing else.
    json t = {{"tx", 0}, {"ty", 0}, {"tz", 0}, {"rx", 0}, {"ry", 0}, {"rz", 0}};
    json t_zero = t;
    t_zero["lengthUnitScale"] = 0;
    json t_short = t;
    t_short.erase("rz");
    struct Case {
        const char* name;
        json setup;
        std::string error; // a prefix for the decoder's own words
    };
    // Some cases also fix the order of the checks: a model with both name and path empty is
    // refused for its name. The last case holds bytes that are not valid UTF-8, which the json
    // library rejects by throwing; the writer has to return that as an error and not let it
    // escape.
    const Case cases[] = {
        {"not an object", json::array(), "not a federation setup"},
        {"no kind", {{"version", 5}, {"models", {ok}}}, "not a federation setup"},
        {"another kind",
         {{"kind", "x"}, {"version", 5}, {"models", {ok}}},
         "not a federation setup"},
        {"no models",
         {{"kind", "quovix.federation-setup"}, {"version", 5}},
         "the federation has no models to save"},
        {"empty models", setup_of(json::array()), "the federation has no models to save"},
        {"models not a list", setup_of(json::object()), "the federation has no models to save"},
        {"no name", with({{"path", a}}), "a model without a name cannot be saved"},
        {"empty name before its empty path", with({{"name", ""}, {"path", ""}}),
         "a model without a name cannot be saved"},
        {"empty path", with({{"name", "b"}, {"path", ""}}),
         "b has no file path; only models opened from disk can be saved"},
        {"null path", with({{"name", "b"}, {"path", nullptr}}),
         "b has no file path; only models opened from disk can be saved"},
        {"unreadable path", with({{"name", "b"}, {"path", gone}}),
         "b: " + gone + " is not readable (No such file or directory)"},
        {"layer without path", with({{"name", "b"}, {"path", a}, {"layers", {{{"name", "x"}}}}}),
         "Native IFCX layers must have disk paths"},
        {"layer path not text",
         with({{"name", "b"}, {"path", a}, {"layers", {{{"name", "x"}, {"path", 3}}}}}),
         "Native IFCX layers must have disk paths"},
        {"layer file gone",
         with({{"name", "b"},
               {"path", a},
               {"layers", {{{"name", "l"}, {"path", layer}}, {{"name", "g"}, {"path", gone}}}}}),
         "No such file or directory"},
        {"scale 0", with({{"name", "b"}, {"path", a}, {"transform", t_zero}}),
         "Invalid saved model transform"},
        {"transform without rz", with({{"name", "b"}, {"path", a}, {"transform", t_short}}),
         "missing member \"rz\""},
        {"transform text", with({{"name", "b"}, {"path", a}, {"transform", "identity"}}),
         "a placement is an object"},
        // What the reader would refuse is not written either.
        {"layers not a list", with({{"name", "b"}, {"path", a}, {"layers", "base.ifcx"}}),
         "Invalid IFCX layer stack"},
        {"layer without a name",
         with({{"name", "b"}, {"path", a}, {"layers", {{{"path", layer}}}}}), "Layer name missing"},
        {"invalid text", with({{"name", "b"}, {"path", a}, {"tag", std::string("\xff\xfe")}}),
         "[json.exception"},
    };
    const fs::path target = root_ / "site/fed.quovixfed.json";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto saved = federation_write(target.string(), c.setup);
        ASSERT_FALSE(saved);
        EXPECT_TRUE(saved.error().starts_with(c.error)) << saved.error();
        // No case gets as far as the target, and none leaves a temporary file beside it.
        EXPECT_FALSE(fs::exists(target));
        EXPECT_TRUE(leftovers(root_ / "site").empty());
    }
}

TEST_F(FederationFiles, AnyVersionOrNoneIsWrittenAsItCame) {
    const json ok = {{"name", "a"}, {"path", touch("site/a.ifc").string()}};
    const fs::path target = root_ / "site/v.quovixfed.json";
    // The null stands for a setup without the member: below, it is not set at all, and the file
    // must not gain one.
    for (const json& version : {json(9), json("5"), json(nullptr)}) {
        SCOPED_TRACE(version.dump());
        json setup = {{"kind", "quovix.federation-setup"}, {"models", {ok}}};
        if (!version.is_null()) setup["version"] = version;
        const auto saved = federation_write(target.string(), setup);
        ASSERT_TRUE(saved) << saved.error();
        const json written = json::parse(read_all(target));
        if (version.is_null())
            EXPECT_FALSE(written.contains("version"));
        else
            EXPECT_EQ(written["version"], version);
        // Removed so that each round reads a file it wrote itself.
        fs::remove(target);
    }
}

TEST_F(FederationFiles, WhatPassesAndWhatIsKept) {
    const fs::path a = touch("site/a.ifc", "12345");
    // A folder with a model's name: the writer takes it as a member, since it exists and has a
    // size.
    const fs::path folder = root_ / "site/folder.ifc";
    fs::create_directories(folder);
    const fs::path base = touch("site/layers/base.ifcx", "abc");
    // Leaves out lengthUnitScale, which the writer accepts. The 1e3 is floating-point and has to
    // stay so in the text.
    json transform = {{"tx", 1e3}, {"ty", 0}, {"tz", 0}, {"rx", 0}, {"ry", 0}, {"rz", 0}};
    const json setup = {
        {"kind", "quovix.federation-setup"},
        {"version", 3},
        {"extra", {{"z", 1}, {"a", json::object()}}},
        {"models",
         {{{"name", "a"},
           {"path", a.string()},
           {"sizeBytes", 999},
           {"relativePath", "stale"},
           {"transform", nullptr},
           {"layers", {{{"path", base.string()}, {"name", "base.ifcx"}, {"sizeBytes", 0}}}}},
          {{"name", "dir"}, {"path", folder.string()}, {"transform", transform}}}}};
    const auto saved = federation_write((root_ / "site/set").string(), setup);
    ASSERT_TRUE(saved) << saved.error();
    const std::string text = read_all(root_ / "site/set.quovixfed.json");
    const json written = json::parse(text);
    // The file's 5 bytes win over the 999 that was sent, and below, "a.ifc" over the stale
    // relative path.
    EXPECT_EQ(written["models"][0]["sizeBytes"], 5u);
    EXPECT_EQ(written["models"][0]["relativePath"], "a.ifc");
    EXPECT_TRUE(written["models"][0]["transform"].is_null());
    // Layers are treated like models: the size on disk, 3 bytes, and a path relative to the
    // setup's folder.
    EXPECT_EQ(written["models"][0]["layers"][0]["sizeBytes"], 3u);
    EXPECT_EQ(written["models"][0]["layers"][0]["relativePath"], "layers/base.ifcx");
    struct stat info {};
    // The size of a folder depends on the file system, so the expected number is asked for here
    // and not written down.
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(written["models"][1]["sizeBytes"], static_cast<std::uint64_t>(info.st_size));
    EXPECT_EQ(written["version"], 3);
    EXPECT_NE(text.find("\"tx\": 1000.0"), std::string::npos);
    // Members the writer does not know are kept, and sorted at each level: "a" was sent after "z".
    EXPECT_NE(text.find("\"a\": {},\n    \"z\": 1"), std::string::npos) << text;
}

TEST_F(FederationFiles, ARelativeTargetTakesItsPathsFromTheWorkingDirectory) {
    const fs::path a = touch("cwd/sub/a.ifc");
    // The working directory belongs to the whole process, so it is saved here and put back before
    // the first assertion; a failing ASSERT returns at once and would leave it changed.
    const fs::path before = fs::current_path();
    fs::current_path(root_ / "cwd");
    const auto saved =
        federation_write("set.json", setup_of({{{"name", "a"}, {"path", a.string()}}}));
    fs::current_path(before);
    ASSERT_TRUE(saved) << saved.error();
    // The target is reported as relative as it was given, with only the suffix changed.
    EXPECT_EQ(saved->path, "set.quovixfed.json");
    // Read by its full path, because the working directory is already the old one. Seen from cwd
    // the model is sub/a.ifc.
    EXPECT_EQ(json::parse(read_all(root_ / "cwd/set.quovixfed.json"))["models"][0]["relativePath"],
              "sub/a.ifc");
}

TEST_F(FederationFiles, ATargetGivenThroughDotDotGetsNoRelativePaths) {
    const fs::path m = touch("a/b/m.ifc");
    // The folder x has to exist, or the system could not follow "x/.." and the save would fail for
    // that reason.
    fs::create_directories(root_ / "a/x");
    const auto saved = federation_write((root_ / "a/x/../b/set.quovixfed.json").string(),
                                        setup_of({{{"name", "m"}, {"path", m.string()}}}));
    ASSERT_TRUE(saved) << saved.error();
    // The file lands in a/b, right beside the model, but the target's folder as written contains
    // "..", so the member is left out, as in the table of relative paths.
    EXPECT_FALSE(json::parse(read_all(root_ / "a/b/set.quovixfed.json"))["models"][0].contains(
        "relativePath"));
}

TEST_F(FederationFiles, MemberFilesOutsideTheFolderMustHaveBeenOpened) {
    const fs::path outside = touch("elsewhere/secret.ifc", "secret");
    fs::create_directories(root_ / "site");
    // The link lies inside the setup's folder while the file it leads to lies outside, so a check
    // of the path's text alone would let it through.
    fs::create_symlink(outside, root_ / "site/link.ifc");
    const fs::path target = root_ / "site/fed.quovixfed.json";
    // Three ways to write one file: directly, through "..", and through the link.
    for (const fs::path& member :
         {outside, root_ / "site/../elsewhere/secret.ifc", root_ / "site/link.ifc"}) {
        SCOPED_TRACE(member.string());
        const auto refused = federation_write(
            target.string(), setup_of({{{"name", "s"}, {"path", member.string()}}}));
        ASSERT_FALSE(refused);
        // The writer's error names the path as it was sent; the reader's, in the next test, names
        // the file it resolves to.
        EXPECT_EQ(refused.error(), panel_state::outside_setup_folder(member));
        EXPECT_FALSE(fs::exists(target));
        // A layer is held to the same rule.
        const fs::path inside = touch("site/in.ifcx");
        // The model itself is inside the folder, so the refusal can only come from its layer. The
        // layer has no name either, but the place of the file is checked before that.
        const auto layer = federation_write(
            target.string(), setup_of({{{"name", "s"},
                                        {"path", inside.string()},
                                        {"layers", {{{"path", member.string()}}}}}}));
        ASSERT_FALSE(layer);
        EXPECT_EQ(layer.error(), panel_state::outside_setup_folder(member));
    }
    // Once the user has opened the file, the setup may name it.
    PathRegistry::global().record(outside, PathSource::opened);
    // The record is enough by itself: the target and the model are the same as in the first
    // refused round.
    const auto saved =
        federation_write(target.string(), setup_of({{{"name", "s"}, {"path", outside.string()}}}));
    ASSERT_TRUE(saved) << saved.error();
}

TEST_F(FederationFiles, ASetupNamingFilesOutsideItsFolderIsNotReadUnlessTheyWereOpened) {
    const fs::path outside = touch("elsewhere/secret.ifc");
    fs::create_directories(root_ / "site");
    fs::create_symlink(outside, root_ / "site/link.ifc");
    const fs::path inside = touch("site/ok.ifc");
    struct Case {
        const char* name;
        json model;
        fs::path refused; // the file the error names, as it resolves (not as written)
    };
    // Each case reaches the outside file in its own way. For "link" the absolute path does not
    // exist, but a file of that name lies beside the setup and is a link leading out. For "layer"
    // the model is allowed and only its layer is not.
    const Case cases[] = {
        {"absolute", {{"name", "s"}, {"path", outside.string()}}, outside},
        {"dot dot",
         {{"name", "s"}, {"path", "x"}, {"relativePath", "../elsewhere/secret.ifc"}},
         outside},
        {"link", {{"name", "link.ifc"}, {"path", "/gone/link.ifc"}}, outside},
        {"layer",
         {{"name", "ok.ifc"},
          {"path", inside.string()},
          {"layers", {{{"name", "l"}, {"path", outside.string()}}}}},
         outside},
    };
    const fs::path setup_path = root_ / "site/fed.quovixfed.json";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written directly, because federation_write would refuse to save such setups. Each round
        // overwrites the file of the one before.
        std::ofstream(setup_path) << setup_of(json::array({c.model})).dump();
        // The previous round ended by recording the outside file, so the registry is emptied and
        // only the setup recorded; without this, later cases would not be refused.
        PathRegistry::global().clear();
        PathRegistry::global().record(setup_path, PathSource::opened);
        // The file is resolved first, as the reader does; the temporary folder may itself be
        // reached through a link.
        EXPECT_EQ(panel_state::federation_read(setup_path.string()),
                  std::unexpected(panel_state::outside_setup_folder(fs::canonical(c.refused))));
        // A refused read must not leave the outside file allowed for later calls.
        EXPECT_FALSE(PathRegistry::global().allows(outside));
        PathRegistry::global().record(outside, PathSource::opened);
        // The same setup is now read, so the missing record was the only reason for the refusal.
        EXPECT_TRUE(panel_state::federation_read(setup_path.string()));
    }
}

TEST_F(FederationFiles, AFailedWriteIsNeverReportedAsSavedAndKeepsTheOldFile) {
    const fs::path a = touch("site/a.ifc");
    PathRegistry::global().record(a, PathSource::opened);
    const json setup = setup_of({{{"name", "a"}, {"path", a.string()}}});
    // No such folder.
    const std::string nowhere = (root_ / "none/fed.quovixfed.json").string();
    // The writer does not create the target's folder; the system's reason ends up in the message.
    const auto lost = federation_write(nowhere, setup);
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error(), "could not write " + nowhere + ": No such file or directory");
    // The target is a folder with content: the rename fails, the folder stays, no temporary.
    const fs::path busy = root_ / "site/busy.quovixfed.json";
    // Makes the target itself a folder with a file in it, which a rename cannot replace.
    touch("site/busy.quovixfed.json/keep");
    const auto refused = federation_write(busy.string(), setup);
    ASSERT_FALSE(refused);
    // Only the start is compared, since the reason the system gives for the failed rename can
    // differ.
    EXPECT_TRUE(refused.error().starts_with("could not write " + busy.string() + ": "))
        << refused.error();
    EXPECT_TRUE(fs::exists(busy / "keep"));
    EXPECT_TRUE(leftovers(root_ / "site").empty());
}

TEST_F(FederationFiles, ConcurrentWritersNeverMeetInOneTemporaryFile) {
    const fs::path a = touch("site/a.ifc");
    const fs::path target = root_ / "site/fed.quovixfed.json";
    constexpr int WRITERS = 4;
    constexpr int ROUNDS = 25;
    // Failures are counted here and checked after the join, so the threads make no assertions of
    // their own.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // Each thread takes w by value, because the loop changes it while the threads run. The rest is
    // taken by reference and outlives them, as they are joined below. The names are 50, 100, 150
    // and 200 characters long.
    for (int w = 0; w < WRITERS; ++w)
        threads.emplace_back([&, w] {
            // Each writer's text has its own length, so a mixed file would not parse.
            const json model = {{"name", std::string(static_cast<std::size_t>(w + 1) * 50, 'm')},
                                {"path", a.string()}};
            for (int r = 0; r < ROUNDS; ++r)
                if (!federation_write(target.string(), setup_of(json::array({model})))) ++failures;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    // Parsed without exceptions, so a mixed file shows as a discarded value and a failed
    // assertion.
    const json last = json::parse(read_all(target), nullptr, false);
    ASSERT_FALSE(last.is_discarded());
    // Which of the 100 saves came last is not fixed, so the check asks only that the name has one
    // of the writers' lengths, all multiples of 50.
    EXPECT_EQ(last["models"][0]["name"].get<std::string>().size() % 50, 0u);
    EXPECT_TRUE(leftovers(root_ / "site").empty());
}

TEST_F(FederationFiles, TheCommandWritesOnlyWhereTheUserChose) {
    const fs::path a = touch("site/a.ifc");
    shell::TestShell shell;
    shell.install_main_poster();
    ipc::Dispatcher dispatcher;
    panel_state::register_federation_write(dispatcher);
    // The handler keeps a reference to the dispatcher, so the command goes through the same
    // dispatch as a call from the page.
    shell.app().set_ipc_handler(
        [&](ipc::Invocation&& inv) { return dispatcher.handle(std::move(inv)); });
    const ipc::Caller page{"main", "main", "quovix", true};
    // Sends one call and runs the shell until it is answered, for at most 20 seconds, then drains
    // what is still queued so that it does not run into the next call.
    auto call = [&](const json& args) {
        auto c = shell.invoke_as(page, "federation_write", ipc::JsonText{args.dump()});
        EXPECT_TRUE(shell.run_until([&] { return c->answered; }, std::chrono::seconds(20)));
        shell.drain();
        return c;
    };
    const json setup = setup_of({{{"name", "a"}, {"path", a.string()}}});
    // The path is checked as the page sends it, before the suffix is changed: what is recorded is
    // Site.json, while the file written is Site.quovixfed.json.
    const std::string chosen = (root_ / "site/Site.json").string();
    auto refused = call({{"path", chosen}, {"setup", setup}});
    EXPECT_EQ(refused->reply.kind, ipc::Reply::Kind::error);
    // The text of an error reply is JSON too, so it is parsed before comparing.
    EXPECT_EQ(json::parse(refused->reply.text), path_not_allowed(chosen));
    EXPECT_FALSE(fs::exists(root_ / "site/Site.quovixfed.json"));

    // The same call succeeds once the path is recorded as picked, so only the record was lacking.
    // The model needs none, being in the target's folder.
    PathRegistry::global().record(chosen, PathSource::picked);
    auto ok = call({{"path", chosen}, {"setup", setup}});
    ASSERT_EQ(ok->reply.kind, ipc::Reply::Kind::json) << ok->reply.text;
    EXPECT_EQ(ok->reply.text,
              R"({"path":")" + (root_ / "site/Site.quovixfed.json").string() + R"(","models":1})");

    // The path is still allowed, so this failure comes from the writer, and its message reaches
    // the page as a JSON string.
    auto failed = call({{"path", chosen}, {"setup", setup_of(json::array())}});
    EXPECT_EQ(failed->reply.kind, ipc::Reply::Kind::error);
    EXPECT_EQ(json::parse(failed->reply.text), "the federation has no models to save");
}

} // namespace
} // namespace quovix
