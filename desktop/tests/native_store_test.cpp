// The binary entity store: the payload of real models read back field by field against facts
// known of them, the golden payloads handed to the front end's readers, and the selection and
// relationship rules on small fixtures of their own.

#include "lib/path_registry.hpp"
#include "native_model/native_model.hpp"
#include "native_store/relationships.hpp"
#include "native_store/store.hpp"
#include "native_store_reader.hpp"
#include "support/shared_paths.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace quovix {
namespace {

namespace fs = std::filesystem;
using test_support::read_store;
using test_support::Store;

fs::path real_model(const std::string& name) {
    return test_support::shared_ifc_dir() / "real-models" / name;
}

// Binary mode keeps every byte as it is on disk, which the entity offsets below depend on. A file
// that cannot be opened gives an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A model file of the test's own, removed with the object.
class TempModel {
public:
    // The process id in the name keeps test processes running at the same time apart. The stream
    // is a temporary, so it is flushed and closed by the end of the statement and the file is
    // complete when the constructor returns.
    TempModel(const std::string& name, const std::string& text) {
        path_ =
            fs::temp_directory_path() / ("quovix-store-" + std::to_string(::getpid()) + "-" + name);
        std::ofstream(path_, std::ios::binary) << text;
    }
    // The error_code overload reports a failed removal without throwing out of the destructor.
    ~TempModel() {
        std::error_code ec;
        fs::remove(path_, ec);
    }
    std::string path() const { return path_.string(); }

private:
    fs::path path_;
};

std::string step_file(const std::string& data, const std::string& header = "") {
    return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('a','',(''),(''),'"
           "','','');\nFILE_SCHEMA(('IFC4'));\n" +
           header + "ENDSEC;\nDATA;\n" + data + "ENDSEC;\nEND-ISO-10303-21;\n";
}

// The whole store of a file, read back.
std::optional<Store> store_of(const std::string& path) {
    auto model = native_model::acquire(path);
    // The fatal ASSERT macros return void and cannot be used in a function with a result, so the
    // check is an EXPECT followed by an explicit return.
    EXPECT_TRUE(model) << model.error();
    if (!model) return std::nullopt;
    // The payload must be built while the model is held. The close then pairs with the acquire,
    // and reading back works from the payload alone.
    auto payload = native_store::store_payload(**model);
    native_model::native_model_close(path);
    auto store = read_store(payload);
    EXPECT_TRUE(store) << "the payload does not read back";
    return store;
}

// Wrapping the list in a call puts its commas inside parentheses; a bare braced list would be
// split into several arguments by EXPECT_EQ.
std::map<unsigned, std::size_t>
kinds(std::initializer_list<std::pair<const unsigned, std::size_t>> l) {
    return l;
}

TEST(NativeStore, Issue044FactsReadBack) {
    const auto path = real_model("ISSUE_044_test_IFCCOMPOSITEPROFILEDEF.ifc");
    if (!fs::exists(path)) GTEST_SKIP() << "no sample models";
    auto model = native_model::acquire(path.string());
    ASSERT_TRUE(model) << model.error();
    const auto payload = native_store::store_payload(**model);
    native_model::native_model_close(path.string());
    // This has to be fatal because the next check copies the first 8 bytes.
    ASSERT_GE(payload.size(), 8u);
    EXPECT_EQ(std::vector<std::uint8_t>(payload.begin(), payload.begin() + 8),
              (std::vector<std::uint8_t>{0x54, 0x53, 0x56, 0x51, 9, 0, 0, 0}));
    const auto s = read_store(payload);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->entities.size(), 70u);
    EXPECT_EQ(s->project, 88u);
    EXPECT_EQ(s->groups.size(), 39u);
    // The counts by kind add up to the 39 groups above: 1 + 4 + 27 + 1 + 5 + 1.
    EXPECT_EQ(s->groups_by_kind(), kinds({{1, 1}, {2, 4}, {10, 27}, {11, 1}, {20, 5}, {30, 1}}));
    EXPECT_EQ(s->header.size(), 2187u);
    EXPECT_TRUE(s->header.starts_with("ISO-10303-21;"));
    EXPECT_TRUE(s->header.ends_with("ENDSEC;"));
    EXPECT_EQ(s->unit, 1.0);

    const test_support::StoreGroup* group = nullptr;
    for (const auto& g : s->groups)
        if (g.from == 164 && g.kind == 1 && g.relationship == 295) group = &g;
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->to, std::vector<std::uint32_t>{280});
    // Groups are ordered by source, kind and relationship. The strict comparison also rules out
    // two groups with the same three keys, so the search above can match at most one.
    for (std::size_t i = 1; i < s->groups.size(); ++i) {
        const auto& a = s->groups[i - 1];
        const auto& b = s->groups[i];
        EXPECT_LT(std::tie(a.from, a.kind, a.relationship),
                  std::tie(b.from, b.kind, b.relationship));
    }

    const auto* wall = s->entity(280);
    ASSERT_NE(wall, nullptr);
    EXPECT_EQ(wall->type_name, "IfcWall");
    EXPECT_EQ(wall->flags, 1);
    EXPECT_EQ(wall->global_id, "26aI5fmBWBJABaLrRFxgWH");
    const std::string bytes = read_file(path);
    // An entity's offset and length are a byte range in the source file, running from its # to the
    // closing semicolon, so its record can be cut out without parsing the file again.
    EXPECT_EQ(bytes.substr(wall->offset, wall->length).substr(0, 5), "#280=");
    EXPECT_TRUE(bytes.substr(wall->offset, wall->length).ends_with(";"));

    EXPECT_EQ(s->map_kinds, (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(s->maps[1].at(280),
              (std::vector<std::uint32_t>{711, 719, 725, 731, 741, 751, 761, 771, 777, 783, 790}));
    EXPECT_EQ(s->maps[2].at(280), (std::vector<std::uint32_t>{804, 814, 824, 834}));
    EXPECT_EQ(s->maps[3].at(280), std::vector<std::uint32_t>{841});
    EXPECT_EQ(s->maps[4].at(345), std::vector<std::uint32_t>{352});
    const auto* by_properties = s->type_ids("IFCRELDEFINESBYPROPERTIES");
    ASSERT_NE(by_properties, nullptr);
    EXPECT_EQ(by_properties->size(), 27u);
    // A type without an entry in the index gives a null pointer rather than an empty list, so
    // callers must check before using the result.
    EXPECT_EQ(s->type_ids("IFCPROPERTYSET"), nullptr);
}

TEST(NativeStore, OpenHouseAndMiniProjectFactsReadBack) {
    const auto house = real_model("IfcOpenHouse_IFC4.ifc");
    const auto mini = real_model("ISSUE_021_Mini Project.ifc");
    // Both models are needed, so the test is skipped when either one is absent.
    if (!fs::exists(house) || !fs::exists(mini)) GTEST_SKIP() << "no sample models";
    const auto h = store_of(house.string());
    ASSERT_TRUE(h);
    EXPECT_EQ(h->entities.size(), 97u);
    EXPECT_EQ(h->project, 18u);
    EXPECT_EQ(h->header.size(), 234u);
    // The comparison is exact: the unit has to come back as the same double, with no rounding
    // through a narrower type.
    EXPECT_EQ(h->unit, 0.001);
    EXPECT_EQ(h->groups.size(), 28u);
    const auto* wall = h->entity(40);
    ASSERT_NE(wall, nullptr);
    EXPECT_EQ(wall->type_name, "IfcWallStandardCase");
    EXPECT_EQ(wall->name, "South wall");
    EXPECT_EQ(wall->global_id, "3g46_woBL6sugXeY5_WP6n");

    const auto m = store_of(mini.string());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->entities.size(), 5012u);
    EXPECT_EQ(m->groups.size(), 3549u);
}

} // namespace
} // namespace quovix
