// The page's file reads and its meshing of model bytes, as a page meets them: ifc_file_size,
// read_ifc_bytes and read_ifc_chunk behind the path registry, and get_geometry with its buffer
// as JSON numbers or as the call's raw body.
#include "models/ifc_engine/get_geometry.hpp"
#include "app/async_bodies/async_bodies.hpp"
#include "app/eula/eula.hpp"
#include "bridge/ipc/dispatcher.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "models/ifczip/ifczip.hpp"
#include "models/native_files/file_reads.hpp"
#include "system/shell/test_shell.hpp"
#include "../support/env_support.hpp"

#include <tessik/core/parser/header.hpp>
#include <tessik/processing/processor.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zip.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>

namespace quovix {
namespace {

namespace fs = std::filesystem;
using ipc::Reply;
using nlohmann::json;

// Both call and call_raw send under this one identity, so replies in a test differ by command and
// body, not by who asks.
const ipc::Caller kMain{"main", "main", "quovix", true};

// Two draws from the random device go into the name, so test processes running side by side get
// separate folders. create_directories accepts a folder that already exists, so the name alone
// keeps runs apart. The caller removes the folder.
fs::path fresh_temp(std::string_view stem) {
    std::random_device rd;
    fs::path p = fs::temp_directory_path() /
                 (std::string(stem) + "-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    fs::create_directories(p);
    return p;
}

// Binary mode and an explicit length keep the bytes exactly as given, embedded zeros included,
// because the tests compare sizes and offsets. An existing file is truncated.
void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Takes the characters without a terminator, so ten characters become ten bytes and an empty view
// becomes an empty buffer.
ipc::Bytes bytes_of(std::string_view text) {
    return ipc::Bytes(text.begin(), text.end());
}

// One wall of 8 x 0.2 x 3 m placed at (5, -3, 0), in a project, site and storey.
constexpr std::string_view kWallIfc =
    "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
    "FILE_NAME('wall.ifc','2026-01-01T00:00:00',(''),(''),'','','');\n"
    "FILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
    "#1=IFCCARTESIANPOINT((0.,0.,0.));\n"
    "#2=IFCDIRECTION((0.,0.,1.));\n"
    "#4=IFCAXIS2PLACEMENT3D(#1,$,$);\n"
    "#5=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-05,#4,$);\n"
    "#6=IFCGEOMETRICREPRESENTATIONSUBCONTEXT('Body','Model',*,*,*,*,#5,$,.MODEL_VIEW.,$);\n"
    "#7=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n"
    "#8=IFCUNITASSIGNMENT((#7));\n"
    "#9=IFCPROJECT('0000000000000000000001',$,'Wall',$,$,$,$,(#5),#8);\n"
    "#10=IFCLOCALPLACEMENT($,#4);\n"
    "#11=IFCSITE('0000000000000000000002',$,'Site',$,$,#10,$,$,.ELEMENT.,$,$,$,$,$);\n"
    "#12=IFCLOCALPLACEMENT(#10,#4);\n"
    "#13=IFCBUILDINGSTOREY('0000000000000000000003',$,'Level',$,$,#12,$,$,.ELEMENT.,0.);\n"
    "#14=IFCRELAGGREGATES('0000000000000000000004',$,$,$,#9,(#11));\n"
    "#15=IFCRELAGGREGATES('0000000000000000000005',$,$,$,#11,(#13));\n"
    "#16=IFCCARTESIANPOINT((0.,0.));\n"
    "#17=IFCAXIS2PLACEMENT2D(#16,$);\n"
    "#23=IFCRECTANGLEPROFILEDEF(.AREA.,$,#17,8.,0.2);\n"
    "#24=IFCEXTRUDEDAREASOLID(#23,#4,#2,3.);\n"
    "#25=IFCSHAPEREPRESENTATION(#6,'Body','SweptSolid',(#24));\n"
    "#26=IFCPRODUCTDEFINITIONSHAPE($,$,(#25));\n"
    "#27=IFCCARTESIANPOINT((5.,-3.,0.));\n"
    "#28=IFCAXIS2PLACEMENT3D(#27,$,$);\n"
    "#29=IFCLOCALPLACEMENT(#12,#28);\n"
    "#30=IFCWALL('0000000000000000000006',$,'Wall',$,$,#29,#26,$,.STANDARD.);\n"
    "#31=IFCRELCONTAINEDINSPATIALSTRUCTURE('0000000000000000000007',$,$,$,(#30),#13);\n"
    "ENDSEC;\nEND-ISO-10303-21;\n";

// The same project with nothing to draw.
constexpr std::string_view kNoGeometryIfc =
    "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
    "FILE_NAME('empty.ifc','2026-01-01T00:00:00',(''),(''),'','','');\n"
    "FILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
    "#7=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n"
    "#8=IFCUNITASSIGNMENT((#7));\n"
    "#9=IFCPROJECT('0000000000000000000001',$,'Empty',$,$,$,$,$,#8);\n"
    "ENDSEC;\nEND-ISO-10303-21;\n";

// Runs commands through the test shell into a real dispatcher, so a test sees the reply a page
// would get. The path registry is global to the process, hence its clearing on both sides of each
// test.
class ModelBytesCommands : public ::testing::Test {
protected:
    // The registry is emptied first so that no path allowed by an earlier test counts here. Both
    // sets of commands are in the dispatcher before the handler is installed, so the first
    // invocation already finds them.
    void SetUp() override {
        PathRegistry::global().clear();
        dir_ = fresh_temp("quovix-model-bytes");
        async_bodies::register_bodies(dispatcher_, shell_.app());
        native_files::register_file_commands(dispatcher_);
        shell_.install_main_poster();
        // The lambda keeps a plain this, so calls must be over before the fixture goes. Tests
        // reach it through settle, which waits for the answer before returning.
        shell_.app().set_ipc_handler(
            [this](ipc::Invocation&& inv) { return dispatcher_.handle(std::move(inv)); });
    }
    // The error_code overload keeps a failed removal from throwing, so leftovers on disk cannot
    // fail a test that has otherwise passed.
    void TearDown() override {
        PathRegistry::global().clear();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Waits up to 60 seconds for the answer, then drains what is still queued, so that a second
    // reply to the same call would show up in the count. The checks are EXPECTs because ASSERT
    // cannot be used in a function that returns a value; after a timeout the unanswered record is
    // still returned.
    std::shared_ptr<const shell::RecordedCall>
    settle(std::shared_ptr<const shell::RecordedCall> c) {
        EXPECT_TRUE(shell_.run_until([&] { return c->answered; }, std::chrono::seconds(60)))
            << c->command;
        shell_.drain();
        EXPECT_EQ(c->replies, 1) << c->command;
        return c;
    }
    // The arguments travel as JSON text, as a page would send them, so the command's own argument
    // parsing is part of what is tested.
    std::shared_ptr<const shell::RecordedCall> call(const std::string& command, const json& args) {
        return settle(shell_.invoke_as(kMain, command, ipc::JsonText{args.dump()}));
    }
    // The body is the whole message here: there is no JSON beside it in which further arguments
    // could be named.
    std::shared_ptr<const shell::RecordedCall> call_raw(const std::string& command,
                                                        ipc::Bytes body) {
        return settle(shell_.invoke_as(kMain, command, std::move(body)));
    }
    // An error's text is itself JSON, a quoted string. Parsing runs without exceptions, so
    // malformed text gives a discarded value, is_string is false, and the marker with the raw text
    // appears in the failed comparison.
    static std::string error_of(const shell::RecordedCall& c) {
        EXPECT_EQ(c.reply.kind, Reply::Kind::error) << c.command << ": " << c.reply.text;
        auto j = json::parse(c.reply.text, nullptr, false);
        return j.is_string() ? j.get<std::string>() : "<not a string: " + c.reply.text + ">";
    }
    // A reply of the wrong kind is recorded as a failure with its text, and the bytes are returned
    // all the same, so the caller's comparison still runs.
    static ipc::Bytes bytes_reply(const shell::RecordedCall& c) {
        EXPECT_EQ(c.reply.kind, Reply::Kind::bytes) << c.command << ": " << c.reply.text;
        return c.reply.bytes;
    }
    static json json_reply(const shell::RecordedCall& c) {
        EXPECT_EQ(c.reply.kind, Reply::Kind::json) << c.command << ": " << c.reply.text;
        return json::parse(c.reply.text, nullptr, false);
    }
    // Writes the file and allows it in the registry, the two things a read needs to succeed. Tests
    // of refusals and of missing files do these steps by hand, to leave one out.
    fs::path opened(std::string_view name, std::string_view bytes) {
        const fs::path path = dir_ / name;
        write_file(path, bytes);
        EXPECT_TRUE(PathRegistry::global().record(path, PathSource::opened));
        return path;
    }

    fs::path dir_;
    shell::TestShell shell_;
    ipc::Dispatcher dispatcher_;
};

TEST_F(ModelBytesCommands, SizeWholeFileAndChunksInsideAtAndPastTheEnd) {
    const fs::path path = opened("ten.ifc", "0123456789");
    EXPECT_EQ(json_reply(*call("ifc_file_size", {{"path", path}})), 10);
    EXPECT_EQ(bytes_reply(*call("read_ifc_bytes", {{"path", path}})), bytes_of("0123456789"));

    struct Chunk {
        std::uint64_t offset, len;
        std::string_view want;
    };
    // The contract is to clamp, not to fail: offset 8 with len 10 would end at 18, so the two
    // bytes up to 10 come back. The largest offset plus 1 wraps to 0 in 64 bits, so an end
    // computed by plain addition would look valid. The largest len shows that the reply is sized
    // by the file and not by the request.
    const Chunk chunks[] = {
        {0, 4, "0123"},
        {6, 4, "6789"}, // ends exactly at the end
        {8, 10, "89"},  // len past the end: the bytes up to it
        {10, 1, ""},    // at the end
        {11, 5, ""},    // past the end
        {3, 0, ""},
        {std::numeric_limits<std::uint64_t>::max(), 1, ""},
        {0, std::numeric_limits<std::uint64_t>::max(), "0123456789"},
    };
    for (const Chunk& c : chunks) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.len));
        // Both numbers are unsigned 64-bit, which nlohmann::json stores and prints exactly, so the
        // maximum reaches the command unrounded.
        auto reply = call("read_ifc_chunk", {{"path", path}, {"offset", c.offset}, {"len", c.len}});
        EXPECT_EQ(bytes_reply(*reply), bytes_of(c.want));
    }

    // An empty file is a size of 0 and no bytes.
    const fs::path empty = opened("empty.ifc", "");
    EXPECT_EQ(json_reply(*call("ifc_file_size", {{"path", empty}})), 0);
    EXPECT_EQ(bytes_reply(*call("read_ifc_bytes", {{"path", empty}})), ipc::Bytes{});
}

TEST_F(ModelBytesCommands, APathNeverOpenedIsRefusedByEachCommandUntilItIsRegistered) {
    const fs::path path = dir_ / "secret.ifc";
    // The file exists and is readable, so the refusals below can come from the registry alone and
    // not from a failed read.
    write_file(path, "abc");
    // Each row is a pair of json values, the command's name and its arguments. The name converts
    // to std::string when it is passed to call.
    const json calls[][2] = {
        {"ifc_file_size", {{"path", path}}},
        {"read_ifc_bytes", {{"path", path}}},
        {"read_ifc_chunk", {{"path", path}, {"offset", 0}, {"len", 3}}},
    };
    for (const auto& [command, args] : calls)
        EXPECT_EQ(error_of(*call(command, args)), path_not_allowed(path)) << command;
    // Another spelling of the same file is the same file.
    const std::string dotted = (dir_ / "." / "secret.ifc").string();
    // The expected message is built from the dotted spelling, the one the caller sent, and not
    // from a normalised path.
    EXPECT_EQ(error_of(*call("read_ifc_bytes", {{"path", dotted}})), path_not_allowed(dotted));

    // One entry, made with the plain spelling, opens the file to all three commands, and the
    // dotted spelling below is then accepted too.
    ASSERT_TRUE(PathRegistry::global().record(path, PathSource::picked));
    EXPECT_EQ(json_reply(*call("ifc_file_size", {{"path", path}})), 3);
    EXPECT_EQ(bytes_reply(*call("read_ifc_bytes", {{"path", dotted}})), bytes_of("abc"));
    // Offset 1 and len 5 would end at 6 in a file of 3 bytes, so the reply stops after bytes 1 and
    // 2.
    EXPECT_EQ(bytes_reply(*call("read_ifc_chunk", {{"path", path}, {"offset", 1}, {"len", 5}})),
              bytes_of("bc"));
}

TEST_F(ModelBytesCommands, FailuresCarryTheSystemsReason) {
    const fs::path gone = dir_ / "gone.ifc";
    // The registry accepts a path at which nothing exists. Without this entry the calls would be
    // refused as not allowed and never reach the file system.
    ASSERT_TRUE(PathRegistry::global().record(gone, PathSource::opened));
    // The prefix tells the failed step, stat for the size and read for the contents; the rest is
    // the system's own text for a missing file.
    EXPECT_EQ(error_of(*call("ifc_file_size", {{"path", gone}})),
              "stat error: No such file or directory");
    EXPECT_EQ(error_of(*call("read_ifc_bytes", {{"path", gone}})),
              "read error: No such file or directory");
    EXPECT_EQ(error_of(*call("read_ifc_chunk", {{"path", gone}, {"offset", 0}, {"len", 1}})),
              "read error: No such file or directory");

    // On Linux a directory can be opened for reading and the error comes from the read itself, so
    // this reaches a later step than the missing file does. The .ifc ending changes nothing.
    const fs::path folder = dir_ / "folder.ifc";
    fs::create_directories(folder);
    ASSERT_TRUE(PathRegistry::global().record(folder, PathSource::opened));
    EXPECT_EQ(error_of(*call("read_ifc_bytes", {{"path", folder}})), "read error: Is a directory");
    EXPECT_EQ(error_of(*call("read_ifc_chunk", {{"path", folder}, {"offset", 0}, {"len", 1}})),
              "read error: Is a directory");
}

TEST_F(ModelBytesCommands, TheSizeOfAnArchiveIsTheSizeOfItsExtractedModel) {
    const std::string model(kWallIfc);
    const fs::path archive = dir_ / "wall.ifczip";
    {
        int error = 0;
        zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        ASSERT_NE(zip, nullptr) << error;
        // The last argument, 0, leaves the buffer with the caller. libzip does not copy it and
        // reads it during zip_close, so model has to live until then.
        zip_source_t* source = zip_source_buffer(zip, model.data(), model.size(), 0);
        ASSERT_NE(source, nullptr);
        // The result is the new entry's index, which is 0 for the first one, and negative on
        // failure. On success the archive takes over the source.
        ASSERT_GE(zip_file_add(zip, "wall.ifc", source, ZIP_FL_ENC_UTF_8), 0);
        // The archive is written to disk here, so the size check and the command have to come
        // after it.
        ASSERT_EQ(zip_close(zip), 0);
    }
    // If both sizes happened to be equal, the test could not tell which of them the command
    // reported.
    ASSERT_NE(fs::file_size(archive), model.size());
    ASSERT_TRUE(PathRegistry::global().record(archive, PathSource::opened));

    {
        // Extraction goes below the test's own folder, so TearDown removes it and the user's cache
        // is not touched.
        env_test::ScopedEnv cache("XDG_CACHE_HOME", (dir_ / "cache").string());
        auto reply = call("ifc_file_size", {{"path", archive}});
        // Comes before the checks and inside the block, while the cache variable still names this
        // test's folder and the folder still exists.
        ifczip::release_holds();
        EXPECT_EQ(json_reply(*reply), model.size());
    }
    // The extraction cache's errors come back unchanged.
    env_test::ScopedEnv cache("XDG_CACHE_HOME", "relative");
    env_test::ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(error_of(*call("ifc_file_size", {{"path", archive}})),
              "ifczip: no cache folder (neither XDG_CACHE_HOME nor HOME is set)");
}

// An array without numbers and a body without bytes meet the same check and get its own message,
// not the one for bytes that hold no model.
TEST_F(ModelBytesCommands, AnEmptyBufferIsRefusedInBothForms) {
    EXPECT_EQ(error_of(*call("get_geometry", {{"buffer", json::array()}})), "empty IFC buffer");
    EXPECT_EQ(error_of(*call_raw("get_geometry", {})), "empty IFC buffer");
}

TEST_F(ModelBytesCommands, TheRawBodyFormRepliesExactlyAsTheJsonNumbersForm) {
    const ipc::Bytes model = bytes_of(kWallIfc);
    // nlohmann::json turns a byte vector into an array of numbers, which is the slower form a page
    // can send.
    auto numbers = call("get_geometry", {{"buffer", model}});
    auto raw = call_raw("get_geometry", model);
    ASSERT_EQ(numbers->reply.kind, Reply::Kind::json) << numbers->reply.text;
    // Comparing the texts and not the parsed values also pins the order of keys and the way
    // numbers are printed.
    EXPECT_EQ(raw->reply.text, numbers->reply.text);

    const json r = json_reply(*numbers);
    ASSERT_EQ(r.at("meshes").size(), 1u) << r.dump();
    const json& wall = r["meshes"][0];
    // The id is the wall's instance number in the file, #30, and the type name comes back in mixed
    // case although the file spells it IFCWALL.
    EXPECT_EQ(wall.at("expressId"), 30);
    EXPECT_EQ(wall.at("ifcType"), "IfcWall");
    const auto positions = wall.at("positions").get<std::vector<float>>();
    const auto normals = wall.at("normals").get<std::vector<float>>();
    const auto indices = wall.at("indices").get<std::vector<std::uint32_t>>();
    EXPECT_EQ(normals.size(), positions.size());
    // Positions are a flat x, y, z list and indices come three to a triangle, so both totals are a
    // third of the array lengths when there is one mesh.
    EXPECT_EQ(r.at("totalVertices"), positions.size() / 3);
    EXPECT_EQ(r.at("totalTriangles"), indices.size() / 3);
    EXPECT_EQ(wall.at("color").size(), 4u);

    // Y up: the 3 m height is y; IFC's y of -3 +- 0.1 becomes z of 3 -+ 0.1.
    const json& info = r.at("coordinateInfo");
    EXPECT_EQ(info.at("hasLargeCoordinates"), false);
    const json& lo = info.at("shiftedBounds").at("min");
    const json& hi = info.at("shiftedBounds").at("max");
    // The profile is centred on its placement, so 8 m of length around x = 5 run from 5 - 4 = 1 to
    // 5 + 4 = 9.
    EXPECT_NEAR(lo.at("x").get<double>(), 1.0, 1e-4);
    EXPECT_NEAR(hi.at("x").get<double>(), 9.0, 1e-4);
    EXPECT_NEAR(lo.at("y").get<double>(), 0.0, 1e-4);
    EXPECT_NEAR(hi.at("y").get<double>(), 3.0, 1e-4);
    EXPECT_NEAR(lo.at("z").get<double>(), 2.9, 1e-4);
    EXPECT_NEAR(hi.at("z").get<double>(), 3.1, 1e-4);
    // The bounds could be right while the vertices still had z up. Checking the second number of
    // each triple proves that the positions themselves were turned.
    for (std::size_t i = 0; i < positions.size(); i += 3) {
        EXPECT_GE(positions[i + 1], -1e-4f);
        EXPECT_LE(positions[i + 1], 3.0001f);
    }
}

TEST_F(ModelBytesCommands, AModelWithoutGeometryGivesNoMeshesAndZeroBounds) {
    // With no vertex the bounds must be zeros and not the untouched starting values of a minimum
    // and maximum search. The whole object is compared, so a missing or an extra key fails too;
    // json treats 0 and 0.0 as equal.
    const json zero{{"x", 0}, {"y", 0}, {"z", 0}};
    const json bounds{{"min", zero}, {"max", zero}};
    const json want{{"meshes", json::array()},
                    {"totalVertices", 0},
                    {"totalTriangles", 0},
                    {"coordinateInfo",
                     {{"originShift", zero},
                      {"originalBounds", bounds},
                      {"shiftedBounds", bounds},
                      {"hasLargeCoordinates", false}}}};
    EXPECT_EQ(json_reply(*call_raw("get_geometry", bytes_of(kNoGeometryIfc))), want);
}

// Bytes that are no exchange structure are no model without geometry: the call fails with the
// engine's reason, in both forms.
TEST_F(ModelBytesCommands, BytesThatHoldNoModelAreRefusedWithTheReason) {
    namespace header = tessik::core::parser::header;
    const std::string reason(header::describe(header::StructureFault::NotExchangeStructure));
    // With an empty reason the two comparisons below would pass on an error that says nothing.
    ASSERT_FALSE(reason.empty());
    EXPECT_EQ(error_of(*call("get_geometry", {{"buffer", {73, 83, 79}}})), reason);
    EXPECT_EQ(error_of(*call_raw("get_geometry", bytes_of("PK\x03\x04 not a model"))), reason);
}

// ---- The reply of an engine result ----------------------------------------------------------

tessik::processing::MeshData mesh_of(std::uint32_t id, std::vector<float> positions,
                                     std::array<double, 3> origin = {}) {
    // Builds the smallest mesh that shows each conversion: one normal that is not zero and one
    // degenerate triangle, so that every mesh brings exactly three indices, even one without
    // positions.
    tessik::processing::MeshData m;
    m.express_id = id;
    m.positions = std::move(positions);
    m.normals = std::vector<float>(m.positions.size(), 0.0f);
    // A mesh without positions has no normals either, and writing index 1 would then be out of
    // range.
    if (m.normals.size() >= 3) m.normals[1] = 1.0f; // +y in IFC
    m.indices = {0, 0, 0};
    m.origin = origin;
    // These values are exact in binary, so they compare equal after the way through float and JSON
    // text.
    m.color = {0.5f, 0.25f, 1.0f, 1.0f};
    return m;
}

TEST(GeometryReply, ShiftsTurnsAndSkipsAsThePageExpects) {
    tessik::processing::ProcessingResult result;
    result.metadata.rtc_offset = {10.0, 20.0, 30.0};
    // A vertex is its position plus the mesh origin minus the offset: (1, 2, 3) + (10, 20, 30) -
    // (10, 20, 30) = (1, 2, 3). Turned to y up, (x, z, -y), it is the (1, 3, -2) expected below.
    result.meshes.push_back(mesh_of(7, {1.0f, 2.0f, 3.0f}, {10.0, 20.0, 30.0}));
    result.meshes.push_back(mesh_of(8, {})); // no positions: absent, and not counted
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The second vertex is (0, 20, 30) + (10, 0, 0) = (10, 20, 30), exactly the offset, so it
    // lands on zero. The first stays NaN, which JSON can only write as null.
    result.meshes.push_back(mesh_of(9, {nan, nan, nan, 0.0f, 20.0f, 30.0f}, {10.0, 0.0, 0.0}));
    result.meshes.back().ifc_type_name = "IfcSlab";

    const json r = json::parse(ifc_engine::geometry_reply(result));
    ASSERT_EQ(r.at("meshes").size(), 2u);
    const json& first = r["meshes"][0];
    EXPECT_EQ(first.at("expressId"), 7);
    EXPECT_FALSE(first.contains("ifcType")); // no type name: left out
    EXPECT_EQ(first.at("positions"), json({1.0, 3.0, -2.0}));
    // Normals are turned but not shifted: (0, 1, 0) becomes (0, 0, -1).
    EXPECT_EQ(first.at("normals"), json({0.0, 0.0, -1.0}));
    EXPECT_EQ(first.at("indices"), json({0, 0, 0}));
    EXPECT_EQ(first.at("color"), json({0.5, 0.25, 1.0, 1.0}));
    const json& second = r["meshes"][1];
    EXPECT_EQ(second.at("ifcType"), "IfcSlab");
    EXPECT_EQ(second.at("positions"), json({nullptr, nullptr, nullptr, 0.0, 0.0, 0.0}));
    // One vertex of the first mesh and two of the last. The NaN vertex counts here although it is
    // left out of the bounds, so the totals still match the arrays.
    EXPECT_EQ(r.at("totalVertices"), 3);
    EXPECT_EQ(r.at("totalTriangles"), 2);

    const json& info = r.at("coordinateInfo");
    // The shift is given in the page's axes too: (10, 20, 30) becomes (10, 30, -20). Adding it to
    // the shifted bounds gives the original ones, for example -2 + -20 = -22 for the lowest z.
    EXPECT_EQ(info.at("originShift"), json({{"x", 10.0}, {"y", 30.0}, {"z", -20.0}}));
    // NaN never counts: the bounds are those of the two other vertices.
    EXPECT_EQ(info.at("originalBounds"), json({{"min", {{"x", 10.0}, {"y", 30.0}, {"z", -22.0}}},
                                               {"max", {{"x", 11.0}, {"y", 33.0}, {"z", -20.0}}}}));
    EXPECT_EQ(info.at("shiftedBounds"), json({{"min", {{"x", 0.0}, {"y", 0.0}, {"z", -2.0}}},
                                              {"max", {{"x", 1.0}, {"y", 3.0}, {"z", 0.0}}}}));
    EXPECT_EQ(info.at("hasLargeCoordinates"), true);
}

TEST(GeometryReply, LargeCoordinatesAreAnOffsetBeyondAMillionth) {
    // One axis is enough, its sign does not matter, and the limit itself is still small: 1e-6
    // gives false and -2e-6 gives true. The results hold no meshes, so the offset alone decides.
    const struct {
        std::array<double, 3> offset;
        bool large;
    } cases[] = {
        {{0.0, 0.0, 0.0}, false},  {{0.0, 0.0, 1e-7}, false}, {{0.0, 0.0, 2e-6}, true},
        {{-2e-6, 0.0, 0.0}, true}, {{0.0, 1e-6, 0.0}, false},
    };
    for (const auto& c : cases) {
        tessik::processing::ProcessingResult result;
        result.metadata.rtc_offset = c.offset;
        const json r = json::parse(ifc_engine::geometry_reply(result));
        EXPECT_EQ(r.at("coordinateInfo").at("hasLargeCoordinates"), c.large)
            << c.offset[0] << " " << c.offset[1] << " " << c.offset[2];
    }
}

} // namespace
} // namespace quovix
