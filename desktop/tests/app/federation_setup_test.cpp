// Federation setup files: the reader over fixed texts, the search that finds a setup's files on
// this machine, and the read of real setups on disk, also through the IPC command.
#include "bridge/ipc/dispatcher.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "state/native_federation/federation.hpp"
#include "app/federation_commands/federation_commands.hpp"
#include "state/panel_state/federation_read.hpp"
#include "system/shell/test_shell.hpp"
#include "../support/shared_paths.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

namespace quovix {
namespace {

namespace fs = std::filesystem;
using native_federation::FedModel;
using native_federation::parse_federation;
using nlohmann::json;
using panel_state::Placement;

// Follows the model's name directly in a skipped entry, as in "web: no native content key (...)".
// Written out here so that a change to the wording shows up as a failure.
constexpr const char* NO_KEY =
    ": no native content key (loaded from a source this renderer cannot read)";

// A setup text with `models` as its models array.
std::string setup(std::string_view models) {
    // The argument is pasted in as raw JSON and not quoted or checked, so a test can pass a list
    // with wrong types or doubled members. Cases about the kind or the version write their whole
    // text themselves.
    return R"({"kind":"quovix.federation-setup","version":5,"models":)" + std::string(models) + "}";
}

// Reads a setup that must yield exactly one model. A skipped model leaves the list empty and
// counts as a failure here too.
FedModel only_model(std::string_view models) {
    auto parsed = parse_federation(setup(models));
    // An ASSERT can't be used, since it returns without a value. The failure is recorded and an
    // empty model returned, so the caller's own checks still run without touching a missing
    // element.
    EXPECT_TRUE(parsed) << parsed.error();
    if (!parsed || parsed->models.size() != 1) {
        ADD_FAILURE() << "expected one model";
        return {};
    }
    return parsed->models[0];
}

TEST(FederationSetup, WholeFileErrorTable) {
    struct Case {
        std::string text;
        std::string error; // a prefix of the error for "not valid JSON: "
    };
    // Left without its closing brace, so that a case can append one more member, such as a scale
    // of 0 or a second "tx", and then close the object.
    const std::string t6 = R"({"tx":0,"ty":0,"tz":0,"rx":0,"ry":0,"rz":0)";
    // Wrong types in a transform or a layer list fail the whole file, not just the model that
    // holds them. In the case with 1e308 and a scale of 10 both numbers are finite, but their
    // product is past the largest double, about 1.8e308. For doubled members the message gives the
    // object's place by index, as in /models/0/transform, and the root as /.
    const Case cases[] = {
        {"{", "not valid JSON: "},
        {"", "not valid JSON: "},
        {R"({"kind":"other","models":[]})", "not an quovix.federation-setup file"},
        {R"({"models":[]})", "not an quovix.federation-setup file"},
        {R"({"kind":7,"models":[]})", "not an quovix.federation-setup file"},
        {R"(["quovix.federation-setup"])", "not an quovix.federation-setup file"},
        {R"({"kind":"quovix.federation-setup","version":5})", "the file has no models array"},
        {R"({"kind":"quovix.federation-setup","version":5,"models":{}})",
         "the file has no models array"},
        {setup(R"([{"name":"m","path":"/a.ifc","layers":"base.ifcx"}])"),
         "Invalid IFCX layer stack"},
        {setup(R"([{"name":"m","path":"/a.ifc","layers":{"name":"base"}}])"),
         "Invalid IFCX layer stack"},
        {setup(R"([{"name":"m","path":"/a.ifc","layers":[{"name":"a"},{"path":"/b.ifcx"}]}])"),
         "Layer name missing"},
        {setup(R"([{"name":"m","path":"/a.ifc","layers":[{"name":3}]}])"), "Layer name missing"},
        {setup(R"([{"name":"m","path":"/a.ifc","layers":["base.ifcx"]}])"), "Layer name missing"},
        {setup(R"([{"name":"m","path":"/a.ifc","transform":)" + t6 + R"(,"lengthUnitScale":0}}])"),
         "Invalid federation transform"},
        {setup(R"([{"name":"m","path":"/a.ifc","transform":[1e308,0,0,0,0,0,10]}])"),
         "Invalid federation transform"},
        {setup(
             R"([{"name":"m","path":"/a.ifc","transform":{"tx":0,"ty":0,"tz":0,"rx":0,"ry":0}}])"),
         "missing member \"rz\""},
        {setup(R"([{"name":"m","path":"/a.ifc","transform":"identity"}])"),
         "a placement is an object of tx, ty, tz, rx, ry, rz and lengthUnitScale or an array of 6 "
         "or 7 numbers, not string"},
        // A member given twice, in a transform or anywhere else, is refused, naming it.
        {setup(R"([{"name":"m","path":"/a.ifc","transform":)" + t6 + R"(,"tx":1}}])"),
         R"(not valid JSON: member "tx" given twice in the object at /models/0/transform)"},
        {setup(R"([{"name":"m","path":"/a.ifc","path":"/b.ifc"}])"),
         R"(not valid JSON: member "path" given twice in the object at /models/0)"},
        {R"({"kind":"quovix.federation-setup","models":[],"kind":"quovix.federation-setup"})",
         R"(not valid JSON: member "kind" given twice in the object at /)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_federation(c.text);
        ASSERT_FALSE(parsed);
        // What follows this prefix is the parser's own wording, so only its presence is checked.
        // The messages for doubled members have the same prefix but are compared in full.
        if (c.error == "not valid JSON: ")
            EXPECT_TRUE(parsed.error().starts_with(c.error) &&
                        parsed.error().size() > c.error.size())
                << parsed.error();
        else
            EXPECT_EQ(parsed.error(), c.error);
    }
}

// The version is never a reason to refuse: missing, unknown, text and fractional ones all read. An
// empty name is kept as it is, while a missing one or a number becomes "<unnamed>".
TEST(FederationSetup, AnyVersionAnEmptyListAndUnnamedModelsRead) {
    struct Case {
        std::string text;
        std::vector<std::string> names; // the models read, in order
    };
    // Only the models member, without braces, so that each case can place a version in front of it
    // or leave it out.
    const std::string one = R"("models":[{"name":"a","path":"/a"}])";
    const Case cases[] = {
        {R"({"kind":"quovix.federation-setup",)" + one + "}", {"a"}},
        {R"({"kind":"quovix.federation-setup","version":9,)" + one + "}", {"a"}},
        {R"({"kind":"quovix.federation-setup","version":0,)" + one + "}", {"a"}},
        {R"({"kind":"quovix.federation-setup","version":"5",)" + one + "}", {"a"}},
        {R"({"kind":"quovix.federation-setup","version":4.5,)" + one + "}", {"a"}},
        {setup("[]"), {}},
        {setup(R"([{"name":"a","path":"/a"},{"path":"/b"}])"), {"a", "<unnamed>"}},
        {setup(R"([{"name":"","path":"/a"}])"), {""}},
        {setup(R"([{"name":7,"path":"/a"}])"), {"<unnamed>"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_federation(c.text);
        ASSERT_TRUE(parsed) << parsed.error();
        std::vector<std::string> names;
        for (const auto& model : parsed->models) names.push_back(model.name);
        EXPECT_EQ(names, c.names);
        // Being unnamed is no reason to skip a model, as long as it has a path.
        EXPECT_TRUE(parsed->skipped.empty());
    }
    // A nameless model without a file is skipped under the name it reads as.
    auto skipped = parse_federation(setup(R"([{"contentKey":"blob:1"}])"));
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->skipped,
              std::vector<std::string>{std::string("<unnamed>") + std::string(native_federation::NO_CONTENT_KEY)});
}

// A usable key is "native:", a path that isn't empty, ":" and an unsigned number of 64 bits with
// at most one plus sign. The largest number, 18446744073709551615, passes and the next one fails,
// so the number is checked although only the path is kept. The prefix must match in case.
TEST(FederationSetup, ContentKeyTable) {
    struct Case {
        // Given as JSON text and not as a string, so that a number and null can stand in for the
        // key as well.
        const char* key; // JSON text of contentKey
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {R"("native:P:12")", "P"},
        {R"("native:P:+12")", "P"},
        {R"("native:/m/site:a.ifc:120")", "/m/site:a.ifc"}, // split at the last ":"
        {R"("native:P:18446744073709551615")", "P"},
        {R"("native:P:18446744073709551616")", std::nullopt}, // above u64
        {R"("native:P:")", std::nullopt},
        {R"("native:P:+")", std::nullopt},
        {R"("native:P:-")", std::nullopt},
        {R"("native:P:-12")", std::nullopt},
        {R"("native:P:++12")", std::nullopt},
        {R"("native:P:1.5")", std::nullopt},
        {R"("native:P:0x1f")", std::nullopt},
        {R"("native:P: 12")", std::nullopt},
        {R"("native::12")", std::nullopt},
        {R"("native:P")", std::nullopt},
        {R"("native:")", std::nullopt},
        {R"("NATIVE:P:12")", std::nullopt},
        {R"("blob:P:12")", std::nullopt},
        {"12", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // An empty, a null and an absent path must all lead to the content key, so each key is
        // tried with all three.
        for (const char* empty_path : {R"("path":"",)", R"("path":null,)", ""}) {
            auto parsed = parse_federation(setup(std::string(R"([{"name":"m",)") + empty_path +
                                                 R"("contentKey":)" + c.key + "}]"));
            ASSERT_TRUE(parsed) << parsed.error();
            // A bad key doesn't fail the file. The model moves from the models to the skipped
            // list, so exactly one of the two lists has an entry.
            if (c.path) {
                ASSERT_EQ(parsed->models.size(), 1u);
                EXPECT_EQ(parsed->models[0].path, *c.path);
                EXPECT_TRUE(parsed->skipped.empty());
            } else {
                EXPECT_TRUE(parsed->models.empty());
                EXPECT_EQ(parsed->skipped, std::vector<std::string>{std::string("m") + NO_KEY});
            }
        }
    }
}

TEST(FederationSetup, APathOrRelativePathComesBeforeTheContentKey) {
    // Both members name a usable file here, so only the order of preference can decide the result.
    EXPECT_EQ(only_model(R"([{"name":"m","path":"/a.ifc","contentKey":"native:/b.ifc:1"}])").path,
              "/a.ifc");
    // With no path, the relative path fills both members of the model. The content key "x" is
    // unusable and would have caused a skip, which shows that it isn't consulted.
    const auto relative =
        only_model(R"([{"name":"m","relativePath":"sub/a.ifc","contentKey":"x"}])");
    EXPECT_EQ(relative.path, "sub/a.ifc");
    EXPECT_EQ(relative.relative_path, "sub/a.ifc");
    // An empty relative path reads as absent, so later code need not tell an empty text from no
    // value.
    EXPECT_EQ(only_model(R"([{"name":"m","path":"/a.ifc","relativePath":""}])").relative_path,
              std::nullopt);
}

TEST(FederationSetup, ModelMembersAndTheirDefaults) {
    const auto plain = only_model(R"([{"name":"m","path":"/a.ifc"}])");
    EXPECT_EQ(plain.name, "m");
    // The default order is the model's index in the file, which is 0 for a single model.
    EXPECT_EQ(plain.order, 0);
    EXPECT_EQ(plain.size_bytes, 0u);
    EXPECT_FALSE(plain.hidden);
    EXPECT_EQ(plain.tag, "");
    EXPECT_TRUE(plain.layers.empty());
    EXPECT_EQ(plain.placement, std::nullopt);

    // Null layers and a null transform read like absent ones, and members the reader doesn't know
    // are passed over without an error. The tag loses its outer white space, and the inner run
    // becomes one space.
    const auto full = only_model(R"([{"name":"full","path":"/a.ifc","order":3,"sizeBytes":120,
        "hidden":true,"tag":"  North   wing\t\n","layers":null,"transform":null,
        "scanPlacement":{"offset":[1,2,3]},"unknown":{"deep":[1]}}])");
    EXPECT_EQ(full.name, "full");
    EXPECT_EQ(full.order, 3);
    EXPECT_EQ(full.size_bytes, 120u);
    EXPECT_TRUE(full.hidden);
    EXPECT_EQ(full.tag, "North wing");
    EXPECT_EQ(full.placement, std::nullopt);

    struct Case {
        const char* members;
        std::uint64_t size;
        bool hidden;
        const char* name;
    };
    // Wrong types here give the default and not an error, unlike those in a transform: -5, 1.5 and
    // "9" all read as size 0, and "yes" and 1 as not hidden. The largest 64-bit size must come
    // back exactly, which rules out a detour through double, where it would round up to 2^64.
    const Case cases[] = {
        {R"("sizeBytes":-5,"hidden":"yes","name":"n")", 0, false, "n"},
        {R"("sizeBytes":1.5,"hidden":1,"name":"n")", 0, false, "n"},
        {R"("sizeBytes":"9","hidden":false,"name":"x")", 0, false, "x"},
        {R"("sizeBytes":18446744073709551615,"name":"n")", UINT64_MAX, false, "n"},
    };
    for (const auto& c : cases) {
        const auto model = only_model(std::string(R"([{"path":"/a.ifc",)") + c.members + "}]");
        EXPECT_EQ(model.size_bytes, c.size) << c.members;
        EXPECT_EQ(model.hidden, c.hidden) << c.members;
        EXPECT_EQ(model.name, c.name) << c.members;
    }
    // Every version written so far reads the same (5.0 is how some writers spell 5).
    for (const char* version : {R"("version":1,)", R"("version":3,)", R"("version":5.0,)"}) {
        // The version text brings its own trailing comma, so it fits between the kind and the
        // models.
        auto parsed = parse_federation(std::string(R"({"kind":"quovix.federation-setup",)") +
                                       version + R"("models":[{"name":"m","path":"/a.ifc"}]})");
        ASSERT_TRUE(parsed) << version;
        EXPECT_EQ(parsed->models.size(), 1u);
    }
}

// Runs of white space become one space and the ends are trimmed, for Unicode spaces such as
// U+00A0, U+2003 and U+3000 too. The limit of 24 counts characters and not bytes: 24 times "ä" is
// 48 bytes in UTF-8 and 24 emoji are 96, so a cut at 24 bytes would keep too few. Tags that aren't
// strings read as empty.
TEST(FederationSetup, TagsAreFoldedAndCutByCharacters) {
    struct Case {
        const char* tag; // JSON text
        std::string normalised;
    };
    const Case cases[] = {
        {R"("  a   b  ")", "a b"},
        {R"("\t\u00a0x\u2003y\u3000")", "x y"},
        {R"("abcdefghijklmnopqrstuvwxyz0123")", "abcdefghijklmnopqrstuvwx"}, // 30 → 24
        {R"("ääääääääääääääääääääääääääää")", "ääääääääääääääääääääääää"},   // characters
        {R"("🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂")",
         "🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂"
         "🙂🙂"},
        {R"("   ")", ""},
        {"42", ""},
        {"null", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            only_model(std::string(R"([{"name":"m","path":"/a.ifc","tag":)") + c.tag + "}]").tag,
            c.normalised)
            << c.tag;
}

TEST(FederationSetup, OrdersSortWithTheIndexAsDefaultAndKeepTiesInFileOrder) {
    // An order that is not a whole number within the signed 64-bit range falls back to the index.
    // 9223372036854775807 is the largest that fits and sorts last; one more doesn't fit, so
    // too-big takes its index. 0.5 isn't rounded, and "2" isn't converted.
    auto parsed = parse_federation(setup(R"([
        {"name":"i0","path":"/0"},
        {"name":"i1","path":"/1"},
        {"name":"neg","path":"/n","order":-4},
        {"name":"skipped","contentKey":"none"},
        {"name":"tie-a","path":"/a","order":1},
        {"name":"big","path":"/b","order":9223372036854775807},
        {"name":"too-big","path":"/t","order":9223372036854775808},
        {"name":"fraction","path":"/f","order":0.5},
        {"name":"text","path":"/x","order":"2"}
    ])"));
    ASSERT_TRUE(parsed) << parsed.error();
    std::vector<std::string> names;
    std::vector<std::int64_t> orders;
    for (const auto& m : parsed->models) {
        names.push_back(m.name);
        orders.push_back(m.order);
    }
    // Indices count the skipped model too: too-big takes 6, fraction 7, text 8.
    EXPECT_EQ(names, (std::vector<std::string>{"neg", "i0", "i1", "tie-a", "too-big", "fraction",
                                               "text", "big"}));
    // i1 has order 1 from its index and tie-a has it from the file. They stay in file order, which
    // needs a stable sort or the index as a second key.
    EXPECT_EQ(orders, (std::vector<std::int64_t>{-4, 0, 1, 1, 6, 7, 8, INT64_MAX}));
    EXPECT_EQ(parsed->skipped, std::vector<std::string>{std::string("skipped") + NO_KEY});
}

TEST(FederationSetup, LayersTakeTheirDefaultsAndRelativePaths) {
    // An id that isn't a string is replaced by "saved-" and the layer's index, so the second layer
    // becomes saved-1. An absent path takes the layer's name, but a path given as empty stays
    // empty. Any "enabled" that isn't a boolean counts as true.
    const auto model = only_model(R"([{"name":"m","path":"/a.ifcx","layers":[
        {"id":"base","name":"a.ifcx","path":"/m/a.ifcx","relativePath":"m/a.ifcx","enabled":false},
        {"id":5,"name":"b.ifcx","path":"","relativePath":""},
        {"name":"c.ifcx","enabled":"no","sizeBytes":12}
    ]}])");
    ASSERT_EQ(model.layers.size(), 3u);
    const auto& l = model.layers;
    EXPECT_EQ((std::tuple{l[0].id, l[0].name, l[0].path, l[0].enabled}),
              (std::tuple{"base", "a.ifcx", "/m/a.ifcx", false}));
    EXPECT_EQ((std::tuple{l[1].id, l[1].name, l[1].path, l[1].enabled}),
              (std::tuple{"saved-1", "b.ifcx", "", true}));
    EXPECT_EQ((std::tuple{l[2].id, l[2].name, l[2].path, l[2].enabled}),
              (std::tuple{"saved-2", "c.ifcx", "c.ifcx", true}));
    // Runs parallel to the layers, with one entry for each, so both lists can be walked with the
    // same index. An empty relative path is stored as no value.
    EXPECT_EQ(model.layer_relative_paths,
              (std::vector<std::optional<std::string>>{"m/a.ifcx", std::nullopt, std::nullopt}));
}

TEST(FederationSetup, TransformsReadAsObjectsOrArrays) {
    struct Case {
        const char* transform;
        Placement placement;
    };
    // An array lists the same values in the order tx, ty, tz, rx, ry, rz, with the scale as an
    // optional seventh. Without a scale both forms take 1.0.
    const Case cases[] = {
        {R"({"tx":1,"ty":2,"tz":3,"rx":0,"ry":0,"rz":90})", {1, 2, 3, 0, 0, 90, 1.0}},
        {R"({"tx":1,"ty":2,"tz":3,"rx":0,"ry":0,"rz":90,"lengthUnitScale":0.001})",
         {1, 2, 3, 0, 0, 90, 0.001}},
        {"[1,2,3,4,5,6]", {1, 2, 3, 4, 5, 6, 1.0}},
        {"[1,2,3,4,5,6,2]", {1, 2, 3, 4, 5, 6, 2.0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(only_model(std::string(R"([{"name":"m","path":"/a.ifc","transform":)") +
                             c.transform + "}]")
                      .placement,
                  c.placement)
            << c.transform;
}

// The search for a file comes before the checks on layers and transform. "layers":"x" or
// "transform":5 in a model that has a path would fail the whole file; here the model is merely
// skipped and the next one still reads.
TEST(FederationSetup, ASkippedModelIsNotCheckedFurther) {
    auto parsed = parse_federation(setup(R"([{"name":"web","layers":"x","transform":5},
                                             {"name":"a","path":"/a.ifc"}])"));
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->models.size(), 1u);
    EXPECT_EQ(parsed->skipped, std::vector<std::string>{std::string("web") + NO_KEY});
}

// Files on disk: a fresh folder per test, and a registry that allows what the test names.
class SetupFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run side by side apart, and the counter does
        // the same for tests within one process.
        static std::atomic<int> serial{0};
        root_ = fs::temp_directory_path() /
                ("quovix-fed-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
        // A process id can be used again, so a folder left by an earlier run that was cut off may
        // carry the same name.
        fs::remove_all(root_);
        fs::create_directories(root_);
        // The registry is one object for the whole process. A path allowed by an earlier test
        // would make the checks for refusal pass or fail by the order of the tests.
        PathRegistry::global().clear();
    }
    void TearDown() override {
        PathRegistry::global().clear();
        fs::remove_all(root_);
    }

    // Creates the file and its parent folders under root_ and returns the full path. It does not
    // tell the registry, so a file made this way exists but has not been allowed.
    fs::path touch(const fs::path& relative, std::string_view bytes = "x") {
        const fs::path path = root_ / relative;
        fs::create_directories(path.parent_path());
        // The stream is a temporary that closes at the end of this statement, so the bytes are in
        // the file before a caller reads it.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Writes a setup and allows it, as opening it would.
    std::string write_setup(const fs::path& relative, std::string_view models) {
        // Only the setup itself is recorded. The models and layers it lists must be allowed by the
        // read, and the tests check exactly that.
        const fs::path path = touch(relative, setup(models));
        PathRegistry::global().record(path, PathSource::opened);
        return path.string();
    }

    fs::path root_;
};

TEST_F(SetupFiles, ResolutionTable) {
    touch("site/a.ifc");
    touch("site/sub/r.ifc");
    touch("site/named.ifc");
    touch("elsewhere/abs.ifc");
    // Exists on purpose: the cases that give it as an absolute relative path must pass it over
    // because of its form, not because the file is missing.
    touch("elsewhere/r.ifc");
    // A folder with the name of a model file, so a check for mere existence would wrongly accept
    // it.
    fs::create_directories(root_ / "site/dir.ifc");
    fs::create_symlink(root_ / "elsewhere/abs.ifc", root_ / "site/link.ifc");
    const fs::path base = root_ / "site";
    const std::string abs = (root_ / "elsewhere/abs.ifc").string();
    // `found` is the exact path expected, or no value when the search must end with nothing.
    struct Case {
        const char* name;
        std::optional<std::string> relative;
        std::string path;
        std::string model_name;
        std::optional<fs::path> found;
    };
    // A relative path under the base is preferred, even when the absolute path exists. An absolute
    // path that exists in turn beats a file of the model's name beside the setup. The last
    // component has to be found by hand: a backslash is no separator for std::filesystem on this
    // platform, and filename() of "/old/place/a.ifc/" is empty. A last component of ".." names no
    // file, and a link is returned as itself, not as its target.
    const Case cases[] = {
        {"relative path first", "sub/r.ifc", abs, "a.ifc", base / "sub/r.ifc"},
        {"absolute relative path skipped", (root_ / "elsewhere/r.ifc").string(), "/gone/x.ifc",
         "none", std::nullopt},
        {"absolute relative path, then the path", (root_ / "elsewhere/r.ifc").string(), abs, "x",
         abs},
        {"absolute path", std::nullopt, abs, "a.ifc", abs},
        {"relative path under base", std::nullopt, "sub/r.ifc", "x", base / "sub/r.ifc"},
        {"name beside the setup", std::nullopt, "/old/place/other.ifc", "named.ifc",
         base / "named.ifc"},
        {"last component", std::nullopt, "/old/place/a.ifc", "x", base / "a.ifc"},
        {"trailing separator", std::nullopt, "/old/place/a.ifc/", "x", base / "a.ifc"},
        {"Windows path", std::nullopt, "C:\\proj\\site\\a.ifc", "x", base / "a.ifc"},
        {"mixed separators", std::nullopt, "D:/proj\\a.ifc", "x", base / "a.ifc"},
        {"a folder is no file", std::nullopt, "/old/dir.ifc", "dir.ifc", std::nullopt},
        {"a link to a file counts", std::nullopt, "/old/link.ifc", "x", base / "link.ifc"},
        {"ends in ..", std::nullopt, "/old/..", "x", std::nullopt},
        {"root", std::nullopt, "/", "x", std::nullopt},
        {"empty", std::nullopt, "", "x", std::nullopt},
        {"nowhere", std::nullopt, "/old/missing.ifc", "missing.ifc", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(panel_state::resolve_setup_path(c.relative, c.path, c.model_name, base), c.found);
    }
}

TEST_F(SetupFiles, AnEmptyBaseSearchesTheWorkingDirectory) {
    touch("cwd/a.ifc");
    // The path saved in the setup doesn't exist, so only the search beside the setup can find the
    // file.
    touch("cwd/setup.quovixfed.json", setup(R"([{"name":"a.ifc","path":"/old/a.ifc"}])"));
    const fs::path before = fs::current_path();
    // The working directory belongs to the whole process, so everything that depends on it has to
    // happen before it is set back.
    fs::current_path(root_ / "cwd");
    // The result stays relative, with no "./" in front and no absolute folder added.
    EXPECT_EQ(panel_state::resolve_setup_path(std::nullopt, "C:\\x\\a.ifc", "n", {}),
              fs::path("a.ifc"));
    PathRegistry::global().record("setup.quovixfed.json", PathSource::opened);
    auto read = panel_state::federation_read("setup.quovixfed.json");
    // Comes before the first ASSERT, because a failure would leave the function with the process
    // still inside a folder that TearDown deletes.
    fs::current_path(before);
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->models.size(), 1u);
    EXPECT_EQ(read->models[0].path, "a.ifc");
    // Checked after the working directory has been set back. The grant must therefore have been
    // tied to the real folder when the read made it, since "a.ifc" would mean another file by now.
    EXPECT_TRUE(PathRegistry::global().allows(root_ / "cwd/a.ifc"));
}

TEST_F(SetupFiles, ASetupThatIsAFifoIsRefusedWithoutWaitingForAWriter) {
    const fs::path fifo = root_ / "setup.quovixfed.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Allowed first, so that the refusal comes from the kind of file and not from the registry.
    PathRegistry::global().record(fifo, PathSource::opened);
    // Opening a FIFO for reading would wait for a writer that never comes.
    const auto read = panel_state::federation_read(fifo.string());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "could not read " + fifo.string() + ": not a regular file");
}

TEST_F(SetupFiles, ReadsModelsFindsLayersAndListsWhatIsMissing) {
    touch("site/a.ifc");
    touch("site/layers/base.ifcx");
    touch("site/top.ifcx");
    // gone.ifc also lists a layer that doesn't exist, but as its model isn't found the layer is
    // never an error. Model A's own path is a Windows one, found by its last component. One of its
    // layers is found by the relative path, the other beside the setup, and the disabled layer is
    // looked up like an enabled one.
    const std::string path = write_setup("site/fed.quovixfed.json", R"([
        {"name":"gone.ifc","path":"/nowhere/gone.ifc","layers":[{"name":"never.ifcx"}]},
        {"name":"A","path":"C:\\proj\\site\\a.ifc","hidden":true,"tag":" east  wing ",
         "transform":[1,2,3,0,0,90],
         "layers":[{"id":"b","name":"base.ifcx","relativePath":"layers/base.ifcx"},
                   {"name":"top.ifcx","path":"D:\\top.ifcx","enabled":false}]},
        {"name":"web","contentKey":"blob:1"}
    ])");
    auto read = panel_state::federation_read(path);
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->models.size(), 1u);
    const auto& a = read->models[0];
    const fs::path site = root_ / "site";
    EXPECT_EQ(a.path, (site / "a.ifc").string());
    ASSERT_EQ(a.layers.size(), 2u);
    EXPECT_EQ(a.layers[0].path, (site / "layers/base.ifcx").string());
    EXPECT_EQ(a.layers[1].path, (site / "top.ifcx").string());
    // A model whose file can't be found is listed by its bare name. A skipped one never had a file
    // to look for and carries the reason as well.
    EXPECT_EQ(read->missing, std::vector<std::string>{"gone.ifc"});
    EXPECT_EQ(read->skipped, std::vector<std::string>{std::string("web") + NO_KEY});

    // The reply's members, in order.
    const auto expected =
        nlohmann::ordered_json::parse(R"({"models":[{"path":")" + a.path +
                                      R"(","name":"A","hidden":true,"tag":"east wing","layers":[
        {"id":"b","path":")" + a.layers[0].path +
                                      R"(","name":"base.ifcx","enabled":true},
        {"id":"saved-1","path":")" + a.layers[1].path +
                                      R"(","name":"top.ifcx","enabled":false}],
        "transform":{"tx":1.0,"ty":2.0,"tz":3.0,"rx":0.0,"ry":0.0,"rz":90.0,"lengthUnitScale":1.0}}],
        "missing":["gone.ifc"],"skipped":["web)" +
                                      std::string(NO_KEY) + R"("]})");
    // ordered_json keeps the members as they were parsed, so comparing the dumped texts checks
    // their order too. The transform given as six numbers comes back as an object with a scale of
    // 1.0, and its whole numbers keep their ".0".
    EXPECT_EQ(panel_state::to_json_text(*read), expected.dump())
        << panel_state::to_json_text(*read);

    // What the setup lists may now be read; what it does not list, still not.
    EXPECT_TRUE(PathRegistry::global().allows(site / "a.ifc"));
    EXPECT_TRUE(PathRegistry::global().allows(site / "layers/base.ifcx"));
    EXPECT_TRUE(PathRegistry::global().allows(site / "top.ifcx"));
    EXPECT_FALSE(PathRegistry::global().allows("/nowhere/gone.ifc"));
}

TEST_F(SetupFiles, FailuresTable) {
    touch("site/a.ifc");
    // The model is found but its layer isn't, and that fails the whole read. A model that is
    // itself missing only ends up in the missing list.
    const std::string layerless =
        write_setup("site/bad-layer.quovixfed.json",
                    R"([{"name":"a.ifc","path":"/x/a.ifc","layers":[{"name":"lost.ifcx"}]}])");
    const std::string all_missing =
        write_setup("site/all-missing.quovixfed.json", R"([{"name":"x","path":"/x/y.ifc"}])");
    const std::string not_setup = (root_ / "site/a.ifc").string();
    const std::string folder = (root_ / "site").string();
    // The folder and the absent file are both allowed, so the read gets past the registry and
    // reports the system's own error.
    PathRegistry::global().record(folder, PathSource::opened);
    const std::string absent = (root_ / "site/absent.quovixfed.json").string();
    PathRegistry::global().record(absent, PathSource::opened);
    // A valid setup that nobody has recorded, so the registry is the only thing that can refuse
    // it.
    const std::string unlisted = (root_ / "site/unlisted.quovixfed.json").string();
    touch("site/unlisted.quovixfed.json", setup("[]"));

    EXPECT_EQ(panel_state::federation_read(layerless),
              std::unexpected(std::string("Missing IFCX layer: lost.ifcx")));
    EXPECT_FALSE(PathRegistry::global().allows(root_ / "site/a.ifc")); // a failed read grants none
    // Recorded only now because this is the same site/a.ifc that the check above expects to be
    // refused. Recording it earlier would make that check fail.
    PathRegistry::global().record(not_setup, PathSource::opened);
    auto none = panel_state::federation_read(all_missing);
    ASSERT_TRUE(none) << none.error();
    // Empty lists are written as empty arrays and not left out, so a reply has the same three
    // members even when no model was found.
    EXPECT_EQ(panel_state::to_json_text(*none), R"({"models":[],"missing":["x"],"skipped":[]})");
    // The file holds the single byte x, which is not JSON.
    EXPECT_TRUE(panel_state::federation_read(not_setup).error().starts_with("not valid JSON: "));
    EXPECT_EQ(panel_state::federation_read(folder),
              std::unexpected("could not read " + folder + ": Is a directory"));
    EXPECT_EQ(panel_state::federation_read(absent),
              std::unexpected("could not read " + absent + ": No such file or directory"));
    EXPECT_EQ(panel_state::federation_read(unlisted), std::unexpected(path_not_allowed(unlisted)));
}

TEST_F(SetupFiles, ASetupMovedWithCopiesOfRealModelsStillOpens) {
    const fs::path house = test_support::sample_house();
    const fs::path example = test_support::shared_ifc_dir() / "real-models" / "example.ifc";
    if (!fs::exists(house) || !fs::exists(example)) GTEST_SKIP() << "sample models absent";
    // Saved in "old/", one model with its relative path, one with only a path saved on Windows
    // and a name that is not its file's; then the whole folder moves to "new/".
    fs::create_directories(root_ / "old/models");
    fs::copy_file(house, root_ / "old/models/house.ifc");
    fs::copy_file(example, root_ / "old/example.ifc");
    // The orders run against the list: the house comes first in the file with order 1, the example
    // second with order 0. The results below are therefore the other way round.
    const json models = json::array({{{"name", "IfcOpenHouse_IFC4.ifc"},
                                      {"path", (root_ / "old/models/house.ifc").string()},
                                      {"relativePath", "models/house.ifc"},
                                      {"order", 1}},
                                     {{"name", "renamed.ifc"},
                                      {"path", "C:\\Users\\someone\\site\\example.ifc"},
                                      {"order", 0}}});
    write_setup("old/fed.quovixfed.json", models.dump());
    // After this the absolute path saved for the house no longer exists, so the relative path has
    // to find it.
    fs::rename(root_ / "old", root_ / "new");
    const fs::path moved = root_ / "new/fed.quovixfed.json";
    // write_setup allowed the setup at its old place only, so the new place has to be allowed
    // separately.
    PathRegistry::global().record(moved, PathSource::opened);
    auto read = panel_state::federation_read(moved.string());
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->models.size(), 2u);
    // Neither the Windows path nor the name renamed.ifc matches a file here. The last component,
    // example.ifc, does.
    EXPECT_EQ(read->models[0].path, (root_ / "new/example.ifc").string());
    EXPECT_EQ(read->models[1].path, (root_ / "new/models/house.ifc").string());
    // Equal sizes show that the path leads to the copied house and not just to some file of that
    // name.
    EXPECT_EQ(fs::file_size(read->models[1].path), fs::file_size(house));
    EXPECT_TRUE(read->missing.empty());
}

TEST_F(SetupFiles, TheCommandRepliesTheFileOrTheError) {
    touch("site/a.ifc");
    const std::string path =
        write_setup("site/f.quovixfed.json", R"([{"name":"m","path":"a.ifc"}])");
    shell::TestShell shell;
    ipc::Dispatcher dispatcher;
    panel_state::register_federation_commands(dispatcher, {"quovix-desktop"});
    // The handler holds a reference to the dispatcher, so calls may only be made while that is
    // alive.
    shell.app().set_ipc_handler(
        [&](ipc::Invocation&& inv) { return dispatcher.handle(std::move(inv)); });
    const ipc::Caller page{"main", "main", "quovix", true};

    auto ok = shell.invoke_as(page, "federation_read", ipc::JsonText{json{{"path", path}}.dump()});
    // Checked before the reply is read, and fatal, as there is nothing to inspect without an
    // answer.
    ASSERT_TRUE(ok->answered);
    ASSERT_EQ(ok->reply.kind, ipc::Reply::Kind::json) << ok->reply.text;
    // The setup lists only "a.ifc". The full path in the reply shows that the command uses the
    // setup's own folder as the base, not the working directory.
    EXPECT_EQ(json::parse(ok->reply.text)["models"][0]["path"], (root_ / "site/a.ifc").string());

    // This file neither exists nor is allowed. The answer is that the path isn't allowed, so the
    // registry is asked before the disk and a page doesn't learn whether such a file exists.
    const std::string other = (root_ / "site/other.json").string();
    auto refused =
        shell.invoke_as(page, "federation_read", ipc::JsonText{json{{"path", other}}.dump()});
    ASSERT_TRUE(refused->answered);
    EXPECT_EQ(refused->reply.kind, ipc::Reply::Kind::error);
    // An error reply is JSON too, a quoted string, so it is parsed before it is compared with the
    // plain message.
    EXPECT_EQ(json::parse(refused->reply.text), path_not_allowed(other));
}

} // namespace
} // namespace quovix
