// The geometry disk cache on temporary folders: the key and its samples, shard files, the
// manifest and the coordinates' two JSON forms, recency and age, the prune's two passes, clearing,
// the usage report, the root, and the streaming detail with its command.
#include "models/geometry_stream/build_fingerprint.hpp"
#include "models/geometry_stream/disk_cache.hpp"
#include "models/geometry_stream/siphash.hpp"
#include "bridge/ipc/dispatcher.hpp"
#include "system/shell/test_shell.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace quovix::geometry_stream {

// Failures print the values as their JSON.
void PrintTo(const ModelCoordinates& c, std::ostream* out) {
    *out << coordinates_reply_json(c);
}
// GoogleTest finds PrintTo through the namespace of the printed type, so both overloads stand
// outside the unnamed namespace below. Inside it they would not be found.
void PrintTo(const CachedManifest& m, std::ostream* out) {
    *out << manifest_json(m);
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A 128-bit constant, so a product such as seconds * NS is computed in 128 bits, the width in
// which file times enter the key and the stamps.
constexpr u128 NS = 1'000'000'000u;
constexpr std::int64_t DAY = 86400;

// Sets (or with nullptr unsets) one variable for the scope, then puts it back.
class ScopedEnv {
public:
    // The old value is copied into a string before the change, because the pointer from getenv may
    // not survive setenv. An empty optional means the variable was not set, which is different
    // from set to an empty text.
    ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        if (value)
            ::setenv(name_.c_str(), value, 1);
        else
            ::unsetenv(name_.c_str());
    }
    // Guards end in reverse order, so two for the same variable in nested scopes lead back to the
    // first value.
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    // A copy would put the old value back a second time, perhaps after the scope had moved on.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A missing file reads as empty text and raises no error, so a comparison with the expected bytes
// is what shows its absence.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The folder has to exist, and a failed write is not reported. The stream is closed on return, so
// a modification time set after this call stays.
void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Repeatable bytes without any visible pattern: the same size and seed give the same content on
// each run, so keys from different calls can be compared.
std::string pattern_bytes(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of this kind of generator repeat after a few
        // steps.
        b = static_cast<char>(x >> 24);
    }
    return bytes;
}

// Sets access and modification time alike, to the nanosecond. It must follow the last write to the
// file, which would otherwise replace the time. The ASSERT leaves only this helper, not the test
// that called it.
void set_mtime(const fs::path& path, std::int64_t seconds, long nanos) {
    const timespec times[2] = {{static_cast<time_t>(seconds), nanos},
                               {static_cast<time_t>(seconds), nanos}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Uses the system clock, whose count starts at the same epoch as file times, so the result can be
// compared with both stamps and manifest times.
u128 now_ns() {
    return static_cast<u128>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count());
}

// Writes the 16 bytes by hand, lowest first, so the reader is tested against a fixed layout and
// not against its own writer. The value 258 gives the bytes 2 and 1 and then fourteen zeros.
void write_stamp(const fs::path& entry, u128 value) {
    std::string bytes(16, '\0');
    for (std::size_t i = 0; i < 16; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
    write_file(entry / ".accessed", bytes);
}

std::vector<std::uint8_t> as_vector(std::string_view bytes) {
    return {bytes.begin(), bytes.end()};
}

// Each test works in a folder of its own and starts from a reset cache state, because the stored
// root, the detail level and the registry provider are shared by the whole process.
class GeometryCache : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> serial{0};
        // The process id separates runs at the same time, the serial number separates tests within
        // one process.
        dir_ = fs::temp_directory_path() /
               ("quovix-geometry-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
        // Process ids come round again, so a folder left by a run that was cut short may have the
        // same name.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        testing::reset_disk_cache_state();
    }
    void TearDown() override {
        // A provider set by a test refers to that test's local variables, which are gone by now,
        // so it must be removed before anything asks it again.
        set_registry_directories_provider({});
        testing::reset_disk_cache_state();
        fs::remove_all(dir_);
    }

    // An entry directory with a shard of `size` bytes; its recency from a stamp, or from a
    // manifest's time, or none (an entry still being written).
    enum class Use { stamp, manifest, none };
    // `when` counts nanoseconds since the epoch and is not used for an entry without recency. The
    // added file changes the size: 1000 bytes of shard become 1016 with a stamp and 1002 with the
    // two-byte manifest.
    fs::path entry(const fs::path& root, const std::string& name, std::size_t size, Use use,
                   u128 when = 0) {
        const fs::path path = root / name;
        fs::create_directories(path);
        write_file(path / "shard_00000.bin", std::string(size, 'x'));
        if (use == Use::stamp) write_stamp(path, when);
        if (use == Use::manifest) {
            write_file(path / "manifest.json", "{}");
            // Splits the nanoseconds for the file system: 1600000000000000005 becomes 1600000000
            // seconds and 5 nanoseconds. The time is set after the manifest is written, since
            // writing would renew it.
            set_mtime(path / "manifest.json", static_cast<std::int64_t>(when / NS),
                      static_cast<long>(when % NS));
        }
        return path;
    }

    // Lists files as well as folders, one level deep, so a test also notices something left beside
    // the entries.
    std::set<std::string> names_in(const fs::path& root) {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(root)) names.insert(e.path().filename());
        return names;
    }

    shell::TestShell shell_;
    fs::path dir_;
};

// --- the key ----------------------------------------------------------------------------------

// The key as its parts are documented: the build fingerprint (length, bytes), the file size,
// the modification time as 16 little-endian bytes, the detail name and 0xFF, the head and the
// tail sample (each with its length).
std::string documented_key(std::uint64_t size, u128 mtime, std::string_view detail,
                           std::string_view head, std::string_view tail) {
    // Builds the key a second time from its parts, apart from the code under test, so a change in
    // the order or width of a part shows up as a difference.
    SipHasher13 h;
    const std::string_view fingerprint = build_fingerprint();
    // The length in front keeps neighbouring parts apart; otherwise bytes could move from one part
    // to the next and give the same hash.
    h.write_u64(fingerprint.size());
    h.write(fingerprint);
    h.write_u64(size);
    std::array<std::uint8_t, 16> time{};
    for (std::size_t i = 0; i < 16; ++i) time[i] = static_cast<std::uint8_t>(mtime >> (8 * i));
    h.write(time);
    h.write(detail);
    // The detail name has no length, so this byte closes it. It cannot occur in the name itself,
    // as 0xFF is no part of UTF-8 text.
    h.write(std::array<std::uint8_t, 1>{0xff});
    h.write_u64(head.size());
    h.write(head);
    h.write_u64(tail.size());
    h.write(tail);
    // Sixteen hex digits and the closing null. The format fills up with zeros, so a small hash
    // gives a name of the same length.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h.digest()));
    return text;
}

TEST_F(GeometryCache, KeySamplesTheHeadAndATailOnlyPast64KiB) {
    constexpr std::int64_t seconds = 1700000000;
    constexpr long nanos = 123456789;
    const u128 mtime = static_cast<u128>(seconds) * NS + nanos;
    struct Case {
        std::size_t size;
        bool has_tail;
    };
    // The sizes stand on both sides of the 65,536-byte limit. At 65,536 the head holds the whole
    // file and the tail is empty; at 65,537 the tail starts at byte 1 and overlaps the head almost
    // entirely.
    const Case cases[] = {{0, false}, {10, false}, {65536, false}, {65537, true}, {200000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const fs::path model = dir_ / ("model-" + std::to_string(c.size) + ".ifc");
        const std::string bytes = pattern_bytes(c.size, static_cast<std::uint32_t>(c.size));
        write_file(model, bytes);
        // The time is part of the key, so it is fixed here to the value the expected key is built
        // from.
        set_mtime(model, seconds, nanos);
        const std::string_view all(bytes);
        const std::string_view head = all.substr(0, std::min<std::size_t>(c.size, 65536));
        const std::string_view tail = c.has_tail ? all.substr(c.size - 65536) : std::string_view{};
        EXPECT_EQ(disk_cache_key(model, 2), documented_key(c.size, mtime, "medium", head, tail));
        EXPECT_EQ(disk_cache_key(model, 4), documented_key(c.size, mtime, "highest", head, tail));
    }

    // What the samples cover: the last byte of a 65,537-byte file only through the tail; the
    // middle of a larger file not at all.
    const auto key_after_edit = [&](std::size_t size, std::size_t at) {
        const fs::path model = dir_ / ("model-" + std::to_string(size) + ".ifc");
        std::string bytes = read_file(model);
        // An XOR with a value other than zero changes the byte whatever it was before.
        bytes[at] = static_cast<char>(bytes[at] ^ 0x5a);
        write_file(model, bytes);
        // Rewriting the file gave it a new time, which alone would change the key. Putting the old
        // one back leaves the edited byte as the only difference.
        set_mtime(model, seconds, nanos);
        return disk_cache_key(model, 2);
    };
    const auto before_65537 = disk_cache_key(dir_ / "model-65537.ifc", 2);
    EXPECT_NE(key_after_edit(65537, 65536), before_65537);
    const auto before_200000 = disk_cache_key(dir_ / "model-200000.ifc", 2);
    // In a file of 200,000 bytes the head ends at 65,535 and the tail begins at 134,464. Byte
    // 100,000 lies between them and in neither, so with equal size and time the key stays the
    // same.
    EXPECT_EQ(key_after_edit(200000, 100000), before_200000);
    EXPECT_NE(key_after_edit(200000, 199999), before_200000);
    EXPECT_NE(key_after_edit(200000, 0), before_200000);
}

TEST_F(GeometryCache, KeyChangesWithTheFileTimeAndTheDetailOnly) {
    const fs::path model = dir_ / "house.ifc";
    write_file(model, pattern_bytes(100000, 7));
    set_mtime(model, 1700000000, 0);

    const auto key = disk_cache_key(model, 2);
    ASSERT_TRUE(key);
    // The key serves as a folder name, so its form matters: sixteen lower-case hex digits and
    // nothing else.
    EXPECT_TRUE(std::regex_match(*key, std::regex("[0-9a-f]{16}"))) << *key;
    EXPECT_EQ(disk_cache_key(model, 2), key); // the same file at the same detail

    std::set<std::string> by_detail;
    for (std::uint8_t detail = 0; detail <= 4; ++detail)
        by_detail.insert(*disk_cache_key(model, detail));
    // Five details must give five different keys, as a set would merge equal ones. Entries of one
    // model at different details therefore lie side by side.
    EXPECT_EQ(by_detail.size(), 5u);

    set_mtime(model, 1700000000, 1); // one nanosecond later
    EXPECT_NE(disk_cache_key(model, 2), key);
    // With the old time back the old key returns, so the key depends on the file's state and not
    // on when it was asked for.
    set_mtime(model, 1700000000, 0);
    EXPECT_EQ(disk_cache_key(model, 2), key);
    set_mtime(model, -5, 0); // before the epoch: counted as 0
    EXPECT_EQ(disk_cache_key(model, 2), disk_cache_key(model, 2));
    EXPECT_NE(disk_cache_key(model, 2), key);

    EXPECT_EQ(disk_cache_key(dir_ / "absent.ifc", 2), std::nullopt);
    EXPECT_EQ(disk_cache_key(dir_, 2), std::nullopt); // a folder opens but cannot be read
    const fs::path pipe = dir_ / "pipe.ifc";
    // Opening a pipe for reading normally blocks until another side opens it for writing. Nobody
    // does here, so a key function that waited would hang the test.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    (void)disk_cache_key(pipe, 2); // returns at once instead of waiting for a writer

    // The fingerprint is the build's: the compiler, the libraries and the engine's digest.
    const std::string_view fingerprint = build_fingerprint();
    // The fingerprint goes into each key, so a build with another compiler, library or engine
    // looks for other names and does not pick up entries with geometry from before.
    EXPECT_NE(fingerprint.find("compiler "), std::string_view::npos);
    EXPECT_NE(fingerprint.find("nlohmann_json "), std::string_view::npos);
    EXPECT_TRUE(std::regex_search(std::string(fingerprint),
                                  std::regex("engine sources sha256 [0-9a-f]{64}\n")));
}

// --- shard files ------------------------------------------------------------------------------

TEST_F(GeometryCache, ShardFilesAreNumberedAndWrittenWhole) {
    struct Case {
        std::uint32_t index;
        const char* name;
    };
    // The index is filled up to five digits but not cut to them, so 123456 keeps all six. Each
    // name is then written and read back in the same folder.
    for (const auto& c : {Case{0, "shard_00000.bin"}, Case{12, "shard_00012.bin"},
                          Case{99999, "shard_99999.bin"}, Case{123456, "shard_123456.bin"}}) {
        EXPECT_EQ(shard_path(dir_, c.index), dir_ / c.name);
        ASSERT_TRUE(write_shard(dir_, c.index, as_vector("abc")));
        EXPECT_EQ(read_file(dir_ / c.name), "abc");
    }
    // Writing an index again replaces the shard as a whole; the longer text must show up without a
    // rest of the old one.
    ASSERT_TRUE(write_shard(dir_, 12, as_vector("replaced")));
    EXPECT_EQ(read_file(dir_ / "shard_00012.bin"), "replaced");
    // A shard is first written under a .tmp name. None may remain after success, including the
    // write that replaced an existing shard.
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_NE(e.path().extension(), ".tmp") << e.path();

    // The entry's folder is not created on the way: a missing one is an error, and the message
    // names the temporary file that could not be written.
    auto failed = write_shard(dir_ / "missing", 0, as_vector("abc"));
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("shard_00000.bin.tmp"), std::string::npos) << failed.error();
}

// --- coordinates and manifest -----------------------------------------------------------------

ModelCoordinates sample_coordinates() {
    ModelCoordinates c;
    // The last column of the first three rows holds the translation, here 10.5, -2 and 3, so the
    // values stand at indices 3, 7 and 11.
    c.world_to_baked_basis =
        std::array<double, 16>{1, 0, 0, 10.5, 0, 1, 0, -2, 0, 0, 1, 3, 0, 0, 0, 1};
    // The two shifts describe one point in different axis orders: (1.5, 2, 3) below becomes (1.5,
    // 3, -2) here, which is x, z and minus y. Distinct numbers make a mix-up of axes or fields
    // visible.
    c.origin_shift = {1.5, 3, -2};
    c.origin_shift_ifc = {1.5, 2, 3};
    c.mesh_coordinate_space = "site_local";
    c.site_transform = std::vector<double>{1, 0, 0, 0};
    c.length_unit_scale = 0.001;
    c.has_rtc_offset = true;
    // The keys are out of alphabetical order on purpose for the tests: the reply keeps them like
    // this and the manifest sorts them.
    c.georeferencing = R"({"zone":"32N","eastings":500000})";
    return c;
}

// As read back from a manifest, whose nested objects have their keys sorted too.
ModelCoordinates sample_coordinates_as_stored() {
    ModelCoordinates c = sample_coordinates();
    c.georeferencing = R"({"eastings":500000,"zone":"32N"})";
    return c;
}

TEST_F(GeometryCache, CoordinatesHaveTwoJsonFormsAndOneParser) {
    const ModelCoordinates c = sample_coordinates();
    // The reply has a fixed member order and writes whole numbers of the coordinates with a point,
    // as in 3.0. The georeferencing text is put in as it is, so 500000 stays an integer.
    EXPECT_EQ(
        coordinates_reply_json(c),
        R"({"worldToBakedBasis":[1.0,0.0,0.0,10.5,0.0,1.0,0.0,-2.0,0.0,0.0,1.0,3.0,0.0,0.0,0.0,1.0],)"
        R"("originShift":{"x":1.5,"y":3.0,"z":-2.0},"originShiftIfc":{"x":1.5,"y":2.0,"z":3.0},)"
        R"("meshCoordinateSpace":"site_local","siteTransform":[1.0,0.0,0.0,0.0],)"
        R"("lengthUnitScale":0.001,"hasRtcOffset":true,)"
        R"("georeferencing":{"zone":"32N","eastings":500000}})");
    EXPECT_EQ(
        coordinates_manifest_json(c),
        R"({"georeferencing":{"eastings":500000,"zone":"32N"},"hasRtcOffset":true,)"
        R"("lengthUnitScale":0.001,"meshCoordinateSpace":"site_local",)"
        R"("originShift":{"x":1.5,"y":3.0,"z":-2.0},"originShiftIfc":{"x":1.5,"y":2.0,"z":3.0},)"
        R"("siteTransform":[1.0,0.0,0.0,0.0],)"
        R"("worldToBakedBasis":[1.0,0.0,0.0,10.5,0.0,1.0,0.0,-2.0,0.0,0.0,1.0,3.0,0.0,0.0,0.0,1.0]})");
    // The parser keeps the key order of the nested object, so the reply gives back the same value
    // while the sorted form gives the stored variant.
    EXPECT_EQ(parse_coordinates(coordinates_reply_json(c)), c);
    EXPECT_EQ(parse_coordinates(coordinates_manifest_json(c)), sample_coordinates_as_stored());

    // Without an engine frame the basis is left out; the nullable fields are null.
    ModelCoordinates bare;
    bare.origin_shift = {0, 0, 0};
    // The missing basis has no member at all, whereas the other absent fields are written as null.
    // The parser has to accept both ways of saying nothing.
    EXPECT_EQ(
        coordinates_reply_json(bare),
        R"({"originShift":{"x":0.0,"y":0.0,"z":0.0},"originShiftIfc":{"x":0.0,"y":0.0,"z":0.0},)"
        R"("meshCoordinateSpace":null,"siteTransform":null,"lengthUnitScale":null,)"
        R"("hasRtcOffset":false,"georeferencing":null})");
    EXPECT_EQ(parse_coordinates(coordinates_reply_json(bare)), bare);
}

// A valid manifest for two shard files, as text, with one member replaced or removed.
std::string manifest_text(const std::map<std::string, std::string>& changes = {}) {
    // std::map holds the members sorted by name, so the text equals what write_manifest produces,
    // byte for byte, and can serve as its expected output.
    std::map<std::string, std::string> members{
        {"coordinates", coordinates_manifest_json(sample_coordinates())},
        {"diagnostics", R"({"schemaVersion":5,"unmeshed":[]})"},
        {"manifest_version", "7"},
        {"shard_count", "2"},
        {"total_meshes", "10"},
        {"total_triangles", "300"},
        {"total_vertices", "900"},
        {"version", "1"},
    };
    for (const auto& [key, value] : changes) {
        // An empty text takes the member out. Other values go in as raw JSON, so a text value has
        // to bring its own quotes.
        if (value.empty())
            members.erase(key);
        else
            members[key] = value;
    }
    std::string text = "{";
    for (const auto& [key, value] : members) {
        // Past the opening brace the length is greater than 1 only when a member has been written,
        // so the first one gets no comma.
        if (text.size() > 1) text += ",";
        text += "\"" + key + "\":" + value;
    }
    return text + "}";
}

// Creates the first `shards` shard files, which may be fewer than the manifest promises. Their
// content does not matter to reading the manifest, which only needs them to exist.
fs::path manifest_entry(const fs::path& dir, const std::string& text, std::uint32_t shards = 2) {
    fs::create_directories(dir);
    for (std::uint32_t i = 0; i < shards; ++i) write_file(shard_path(dir, i), "shard");
    write_file(dir / "manifest.json", text);
    return dir;
}

TEST_F(GeometryCache, ManifestIsCompactSortedJsonAndReadsBack) {
    CachedManifest manifest;
    manifest.coordinates = sample_coordinates();
    manifest.diagnostics = R"({"schemaVersion":5,"unmeshed":[]})";
    manifest.total_meshes = 10;
    manifest.total_vertices = 900;
    manifest.total_triangles = 300;
    manifest.shard_count = 2;
    const fs::path entry = dir_ / "entry";
    fs::create_directories(entry);
    ASSERT_TRUE(write_manifest(entry, manifest));
    // The bytes are compared, not the parsed values, so order and spacing are fixed too.
    EXPECT_EQ(read_file(entry / "manifest.json"), manifest_text());
    EXPECT_FALSE(fs::exists(entry / "manifest.json.tmp"));

    // Usable only once every shard file is there.
    EXPECT_EQ(read_manifest(entry), std::nullopt);
    write_file(entry / "shard_00000.bin", "a");
    write_file(entry / "shard_00001.bin", "b");
    // The nested keys were sorted on writing, so the value read back equals the stored variant and
    // not the one that was written.
    manifest.coordinates = sample_coordinates_as_stored();
    EXPECT_EQ(read_manifest(entry), manifest);

    // Nothing to say: "coordinates" and "diagnostics" are null and read back as absent.
    CachedManifest empty;
    // This replaces the manifest in the same entry. Its shard count is 0 while two shard files
    // still lie there, so files beyond the count do not make an entry unusable.
    ASSERT_TRUE(write_manifest(entry, empty));
    EXPECT_EQ(read_file(entry / "manifest.json"),
              R"({"coordinates":null,"diagnostics":null,"manifest_version":7,"shard_count":0,)"
              R"("total_meshes":0,"total_triangles":0,"total_vertices":0,"version":1})");
    EXPECT_EQ(read_manifest(entry), empty);

    // As with shards, a missing folder is reported as a failure and not created.
    EXPECT_FALSE(write_manifest(dir_ / "missing", manifest));
}

TEST_F(GeometryCache, BadManifestsReadAsAbsent) {
    struct Case {
        const char* name;
        std::string text;
        std::uint32_t shard_files = 2;
    };
    // Each text case changes one thing in the good manifest, so a failure points at one rule.
    // Versions must match exactly, counts must be written as integers (10.0 is refused although it
    // is whole), and 4294967296 is 2^32, one more than 32 bits hold.
    const Case cases[] = {
        {"version 2", manifest_text({{"version", "2"}})},
        {"manifest_version 6", manifest_text({{"manifest_version", "6"}})},
        {"one shard file missing", manifest_text(), 1},
        {"fractional total_vertices", manifest_text({{"total_vertices", "900.5"}})},
        {"total_meshes written with a point", manifest_text({{"total_meshes", "10.0"}})},
        {"negative total_triangles", manifest_text({{"total_triangles", "-1"}})},
        {"shard_count as text", manifest_text({{"shard_count", "\"2\""}})},
        {"version as text", manifest_text({{"version", "\"1\""}})},
        {"no total_meshes", manifest_text({{"total_meshes", ""}})},
        {"no shard_count", manifest_text({{"shard_count", ""}})},
        {"shard_count past 32 bits", manifest_text({{"shard_count", "4294967296"}})},
        {"not JSON", "{\"version\":1,"},
        {"two JSON values", manifest_text() + " {}"},
        {"an array", "[1]"},
        {"empty file", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name is also the folder name, so no case finds the shard files of another.
        const fs::path entry = manifest_entry(dir_ / c.name, c.text, c.shard_files);
        EXPECT_EQ(read_manifest(entry), std::nullopt);
    }
    EXPECT_EQ(read_manifest(dir_ / "no entry"), std::nullopt);
    // The baseline is good, and a missing "coordinates" or a null "diagnostics" are fine.
    EXPECT_TRUE(read_manifest(manifest_entry(dir_ / "good", manifest_text())));
    // Coordinates and diagnostics are optional, the counts are not: the first may be missing or
    // the second null, and the numbers are still read.
    auto bare = read_manifest(manifest_entry(
        dir_ / "bare", manifest_text({{"coordinates", ""}, {"diagnostics", "null"}})));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->coordinates, std::nullopt);
    EXPECT_EQ(bare->diagnostics, std::nullopt);
    EXPECT_EQ(bare->total_vertices, 900u);
}

TEST_F(GeometryCache, BadCoordinatesLeaveTheManifestUsableWithoutThem) {
    const std::string good = coordinates_manifest_json(sample_coordinates());
    // Returns the good coordinates with one member replaced, added or, for an empty value,
    // removed. The plain json type sorts its keys, which is why the results are compared with the
    // stored variant.
    const auto with = [&](const std::string& key, const std::string& value) {
        auto c = nlohmann::json::parse(good);
        if (value.empty())
            c.erase(key);
        else
            c[key] = nlohmann::json::parse(value);
        return c.dump();
    };
    const std::pair<const char*, std::string> cases[] = {
        {"a text", "\"here\""},
        {"an array", "[]"},
        {"no originShift", with("originShift", "")},
        {"originShiftIfc without z", with("originShiftIfc", R"({"x":1,"y":2})")},
        {"a basis of 15 numbers",
         with("worldToBakedBasis", "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]")},
        {"a basis with a text",
         with("worldToBakedBasis", R"([1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,"1"])")},
        {"hasRtcOffset as text", with("hasRtcOffset", "\"true\"")},
        {"no hasRtcOffset", with("hasRtcOffset", "")},
        {"meshCoordinateSpace a number", with("meshCoordinateSpace", "3")},
        {"lengthUnitScale a text", with("lengthUnitScale", "\"mm\"")},
        {"siteTransform an object", with("siteTransform", "{}")},
        {"georeferencing an array", with("georeferencing", "[]")},
    };
    // Each case goes through the parser alone and then through a whole manifest. The parser
    // refuses the object as a whole, and the manifest then drops only the coordinates, so the
    // entry's shards can still be used.
    for (const auto& [name, coordinates] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(parse_coordinates(coordinates), std::nullopt);
        auto manifest = read_manifest(
            manifest_entry(dir_ / name, manifest_text({{"coordinates", coordinates}})));
        ASSERT_TRUE(manifest);
        EXPECT_EQ(manifest->coordinates, std::nullopt);
        EXPECT_EQ(manifest->total_meshes, 10u);
        EXPECT_EQ(manifest->shard_count, 2u);
        EXPECT_EQ(manifest->diagnostics, R"({"schemaVersion":5,"unmeshed":[]})");
    }
    // Unknown keys are ignored; null for a nullable field, or no basis at all, is valid.
    auto extra = parse_coordinates(with("futureKey", "{\"a\":1}"));
    EXPECT_EQ(extra, sample_coordinates_as_stored());
    // A basis of null reads the same as a missing one; a basis that is present needs sixteen
    // numbers.
    auto nulls = parse_coordinates(with("worldToBakedBasis", "null"));
    ASSERT_TRUE(nulls);
    EXPECT_EQ(nulls->world_to_baked_basis, std::nullopt);
    EXPECT_TRUE(parse_coordinates(with("worldToBakedBasis", "")));
}

// --- recency and age --------------------------------------------------------------------------

TEST_F(GeometryCache, MaxAgeIsWholeDaysOrThirty) {
    // Seven days are 7 * 86400 = 604800 seconds, and the fallback of thirty days is 2592000. One
    // plus sign and leading zeros are accepted; a minus, a space, a point or a missing digit makes
    // the whole text invalid and gives the fallback, not an error.
    const std::pair<std::optional<std::string_view>, std::int64_t> cases[] = {
        {"7", 604800},
        {"+7", 604800},
        {"0", 0},
        {"007", 604800},
        {"-1", 2592000},
        {"seven", 2592000},
        {"7 ", 2592000},
        {"7.5", 2592000},
        {"", 2592000},
        {"+", 2592000},
        {"++7", 2592000},
        {std::nullopt, 2592000},
        {"99999999999999999999999", 2592000}, // past u64: not a number this reads
    };
    for (const auto& [value, seconds] : cases) {
        EXPECT_EQ(max_age_from(value).count(), seconds) << value.value_or("(unset)");
    }
    // A day count whose seconds overflow is as good as forever, not wrapped into a short age.
    EXPECT_GT(max_age_from("18446744073709551615").count(), 100 * 365 * DAY);
    {
        // Each value has a block of its own, so the variable is put back before the next one is
        // set.
        ScopedEnv seven("QUOVIX_CACHE_MAX_AGE_DAYS", "7");
        EXPECT_EQ(max_age(), 604800s);
    }
    {
        ScopedEnv word("QUOVIX_CACHE_MAX_AGE_DAYS", "week");
        EXPECT_EQ(max_age(), 2592000s);
    }
    ScopedEnv unset("QUOVIX_CACHE_MAX_AGE_DAYS", nullptr);
    EXPECT_EQ(max_age(), 2592000s);
}

TEST_F(GeometryCache, RecencyIsTheStampThenTheManifestTime) {
    const fs::path entry = dir_ / "e";
    fs::create_directories(entry);
    // An entry with neither stamp nor manifest has recency 0. Pruning and clearing recognise an
    // entry still being written by this.
    EXPECT_EQ(recency(entry), 0u);
    write_file(entry / "manifest.json", "{}");
    set_mtime(entry / "manifest.json", 1600000000, 5);
    EXPECT_EQ(recency(entry), u128{1600000000} * NS + 5);
    write_file(entry / ".accessed", std::string(15, '\x01')); // not 16 bytes: ignored
    EXPECT_EQ(recency(entry), u128{1600000000} * NS + 5);
    // The number needs all 128 bits and has sixteen different bytes, so a reader that loses the
    // upper half or turns the byte order gives another value.
    const u128 big = (u128{0x0102030405060708} << 64) | 0x1112131415161718u;
    write_stamp(entry, big);
    // The manifest is still there with its own time, so this also shows that a valid stamp wins
    // over it.
    EXPECT_EQ(recency(entry), big);

    // The exact time of the stamp is unknown, so it is held between one reading of the clock
    // before the call and one after it.
    const u128 before = now_ns();
    touch_accessed(entry);
    const u128 after = now_ns();
    EXPECT_EQ(fs::file_size(entry / ".accessed"), 16u);
    EXPECT_GE(recency(entry), before);
    EXPECT_LE(recency(entry), after);
    touch_accessed(dir_ / "missing"); // dropped silently
}

TEST_F(GeometryCache, DirSizeCountsDirectEntriesOnly) {
    const fs::path entry = dir_ / "e";
    fs::create_directories(entry / "nested");
    write_file(entry / "a", std::string(100, 'a'));
    write_file(entry / "b", std::string(23, 'b'));
    write_file(entry / "nested" / "deep", std::string(5000, 'c'));
    // A folder's own size depends on the file system, so it is asked for and not written down as a
    // number.
    struct stat st {};
    ASSERT_EQ(::lstat((entry / "nested").c_str(), &st), 0);
    // The two files give 100 + 23 bytes and the nested folder counts with its own size. The 5000
    // bytes inside it are left out.
    EXPECT_EQ(dir_size(entry), 123u + static_cast<std::uint64_t>(st.st_size));
    EXPECT_EQ(dir_size(dir_ / "missing"), 0u);
}

// --- pruning and clearing ---------------------------------------------------------------------

TEST_F(GeometryCache, PruneRemovesByAgeThenLeastRecentFirst) {
    // One reading of the clock serves all cases, so the distances between the entries stay exact.
    const u128 now = now_ns();
    const auto ago = [&](std::int64_t seconds) { return now - static_cast<u128>(seconds) * NS; };
    struct Case {
        const char* name;
        std::chrono::seconds max_age;
        // The budget from the entries' sizes.
        std::function<std::uint64_t(const std::map<std::string, std::uint64_t>&)> budget;
        // The entries that must remain; the stray file is added to them later.
        std::set<std::string> survivors;
    };
    // 2^40 bytes, far more than the entries need, so only the age pass can remove something.
    const auto huge = [](const auto&) { return std::uint64_t{1} << 40; };
    // With sizes of 1016 for week and day, 1002 for hour and 1000 for writing, the sum is 4034. A
    // budget of 4033 is met once writing is gone, as its recency of 0 makes it the oldest. A
    // budget of 1002 + 1016 - 1 = 2017 is still one byte short after writing and week are gone, so
    // day goes too.
    const Case cases[] = {
        {"age 30 days: the 40-day entry goes, the one being written stays",
         30 * 24h,
         huge,
         {"writing", "week", "day", "hour"}},
        {"age 5 days", 5 * 24h, huge, {"writing", "day", "hour"}},
        {"age 0: all that have a recency", 0s, huge, {"writing"}},
        {"one byte over: the entry being written goes first",
         30 * 24h,
         [](const auto& s) {
             return s.at("week") + s.at("day") + s.at("hour") + s.at("writing") - 1;
         },
         {"week", "day", "hour"}},
        {"room for the newest only",
         30 * 24h,
         [](const auto& s) { return s.at("hour"); },
         {"hour"}},
        {"room for the newest and a little: still only the newest",
         30 * 24h,
         [](const auto& s) { return s.at("hour") + s.at("day") - 1; },
         {"hour"}},
        {"no room", 30 * 24h, [](const auto&) { return std::uint64_t{0}; }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = dir_ / "root";
        fs::remove_all(root);
        fs::create_directories(root);
        entry(root, "old", 1000, Use::stamp, ago(40 * DAY));
        entry(root, "writing", 1000, Use::none);
        entry(root, "week", 1000, Use::stamp, ago(7 * DAY));
        entry(root, "day", 1000, Use::stamp, ago(DAY));
        entry(root, "hour", 1000, Use::manifest, ago(3600));
        // Its 5000 bytes do not count in the budget either; otherwise the case that is one byte
        // over would lose more than one entry.
        write_file(root / "stray-file", std::string(5000, 's')); // not an entry: never touched
        std::map<std::string, std::uint64_t> sizes;
        // Measured before pruning, because the budgets are worked out from the real sizes
        // including stamps and manifests.
        for (const auto& name : names_in(root)) sizes[name] = dir_size(root / name);

        ASSERT_TRUE(prune_disk_cache(root, c.budget(sizes), c.max_age));
        auto expected = c.survivors;
        expected.insert("stray-file");
        EXPECT_EQ(names_in(root), expected);
    }
    // Pruning reports a missing root as an error that names the path, whereas clearing below
    // passes over it.
    auto missing = prune_disk_cache(dir_ / "no-root", 0, 0s);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("no-root"), std::string::npos);
}

TEST_F(GeometryCache, ClearKeepsEntriesStillBeingWrittenUnlessAll) {
    const u128 now = now_ns();
    // Both modes start from the same four entries. Age plays no part in clearing: the fresh entry
    // goes like the old one, and only the entry without stamp and manifest depends on the flag.
    for (bool all : {false, true}) {
        SCOPED_TRACE(all);
        const fs::path root = dir_ / "root";
        fs::remove_all(root);
        fs::create_directories(root);
        entry(root, "old", 10, Use::stamp, now - 40 * DAY * NS);
        entry(root, "fresh", 10, Use::stamp, now);
        entry(root, "listed", 10, Use::manifest, now);
        entry(root, "writing", 10, Use::none);
        clear_disk_cache_at(root, all);
        EXPECT_EQ(names_in(root), all ? std::set<std::string>{} : std::set<std::string>{"writing"});
    }
    clear_disk_cache_at(dir_ / "no-root", true); // silently nothing
}

// The registry's directories survive the age pass, the size pass and clearing, so a replay
// that is still fetching its shards from disk never loses them.
TEST_F(GeometryCache, RegistryDirectoriesSurvivePruningAndClearing) {
    const fs::path root = dir_ / "root";
    const u128 old = now_ns() - 40 * DAY * NS;
    std::atomic<int> asked{0};
    // The two spellings differ from the paths found by listing the root, so both sides have to be
    // brought to one form before they are compared. The folder x does not exist and is only there
    // to be taken back by the two dots.
    set_registry_directories_provider([&] {
        ++asked;
        // Spelled as the registry may hold them: with a trailing slash, or relative to the
        // working folder and through "..".
        return std::vector<fs::path>{
            root / "replaying" / "",
            (root / "x" / ".." / "writing").lexically_relative(fs::current_path())};
    });
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    // The first case has a budget too large to matter and the second a budget of 0, so the held
    // entries are tried against each pass as well as both ways of clearing.
    const Case cases[] = {
        {"age pass", [&] { ASSERT_TRUE(prune_disk_cache(root, std::uint64_t{1} << 40, 24h)); }},
        {"size pass", [&] { ASSERT_TRUE(prune_disk_cache(root, 0, 30 * 24h)); }},
        {"clear", [&] { clear_disk_cache_at(root, false); }},
        {"clear all", [&] { clear_disk_cache_at(root, true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        fs::create_directories(root);
        entry(root, "replaying", 1000, Use::stamp, old);
        entry(root, "writing", 1000, Use::none);
        entry(root, "other", 1000, Use::stamp, old);
        // Set back before each run, so the count below belongs to that run alone.
        asked = 0;
        c.run();
        // The registry is asked once for a whole run, so its age pass and size pass work with the
        // same list.
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(names_in(root), (std::set<std::string>{"replaying", "writing"}));
    }
    // Held entries still count in the budget: the others go to make room.
    fs::remove_all(root);
    fs::create_directories(root);
    entry(root, "replaying", 1000, Use::stamp, now_ns());
    entry(root, "other", 1000, Use::stamp, now_ns() - DAY * NS);
    // The budget is 1016 + 10 bytes and the two entries need 2032. If the held one were not
    // counted, the other's 1016 bytes would fit and it would stay.
    ASSERT_TRUE(prune_disk_cache(root, dir_size(root / "replaying") + 10, 30 * 24h));
    EXPECT_EQ(names_in(root), (std::set<std::string>{"replaying"}));
}

TEST_F(GeometryCache, StartUpPruneRunsOnItsOwnThreadOverTheRoot) {
    // Puts the root into the test's folder through the data home. The two switches below are
    // unset, so a test folder named in the surrounding environment cannot take its place.
    ScopedEnv data("XDG_DATA_HOME", (dir_ / "data").c_str());
    ScopedEnv renderer("QUOVIX_NATIVE_RENDERER", nullptr);
    ScopedEnv sun("QUOVIX_NATIVE_SUN_PANEL_TEST", nullptr);
    ScopedEnv age("QUOVIX_CACHE_MAX_AGE_DAYS", "10");
    // No root folder yet: nothing to do.
    auto nothing = prune_disk_cache_at_startup(shell_.app());
    // The wait has a limit, so a thread that never ends fails the test and does not block it.
    EXPECT_EQ(nothing.wait_for(10s), std::future_status::ready);

    const fs::path root = dir_ / "data" / "NORVEL" / "Quovix" / "geometry";
    // One entry on each side of the ten days set above, both far enough from the limit that the
    // running time of the test does not matter.
    entry(root, "eleven-days", 10, Use::stamp, now_ns() - 11 * DAY * NS);
    entry(root, "nine-days", 10, Use::stamp, now_ns() - 9 * DAY * NS);
    auto pruned = prune_disk_cache_at_startup(shell_.app());
    // The folder may only be listed when the thread is done, so the test stops here if it is not.
    ASSERT_EQ(pruned.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(names_in(root), std::set<std::string>{"nine-days"});
}

// --- usage, root, cached shards ---------------------------------------------------------------

TEST_F(GeometryCache, UsageCountsEntriesThatHoldAManifest) {
    const fs::path root = dir_ / "root";
    const fs::path a = entry(root, "a", 1000, Use::manifest, now_ns());
    const fs::path b = entry(root, "b", 500, Use::manifest, now_ns());
    entry(root, "writing", 700, Use::none);
    fs::create_directories(root / "folder-manifest" / "manifest.json"); // not a file
    write_file(root / "stray", "x");
    // The entries are 1002 and 502 bytes with their manifests, so 1504 bytes in 2 entries. The 700
    // bytes of the one being written are left out of both numbers.
    EXPECT_EQ(disk_cache_usage(root), (DiskCacheUsage{dir_size(a) + dir_size(b), 2}));
    EXPECT_EQ(disk_cache_usage(dir_ / "missing"), (DiskCacheUsage{0, 0}));
    EXPECT_EQ(disk_cache_usage(std::nullopt), (DiskCacheUsage{0, 0}));

    // The report reads the root stored at start-up, not the environment of the moment.
    EXPECT_EQ(disk_cache_usage(), (DiskCacheUsage{0, 0}));
    ScopedEnv renderer("QUOVIX_NATIVE_RENDERER", "1");
    {
        // The variable is back to its old value after this block, so a root that is still known
        // later must have been stored by the call inside.
        ScopedEnv test_dir("QUOVIX_NATIVE_TEST_CACHE_DIR", root.c_str());
        init_disk_cache_root(shell_.app());
    }
    ScopedEnv other("QUOVIX_NATIVE_TEST_CACHE_DIR", (dir_ / "other").c_str());
    init_disk_cache_root(shell_.app()); // the first stored root stays
    // The second call saw another folder in the environment, and the first one must still be in
    // place.
    EXPECT_EQ(disk_cache_root_at_start(), root);
    EXPECT_EQ(disk_cache_usage(), (DiskCacheUsage{dir_size(a) + dir_size(b), 2}));
}

TEST_F(GeometryCache, RootFromTheEnvironment) {
    struct Case {
        // In the five variables below a null pointer means unset, which differs from the empty
        // text used in one case.
        const char* name;
        const char* data_home;
        const char* home;
        const char* renderer;
        const char* sun_panel;
        const char* test_dir;
        std::optional<fs::path> root;
    };
    const fs::path geometry = fs::path("NORVEL") / "Quovix" / "geometry";
    // The test folder needs two things: one of the two switches set to exactly 1, and a folder
    // that is not empty. It then goes before the data home and works without any home. Otherwise
    // an absolute data home is used, then the home's default, and with neither there is no root.
    const Case cases[] = {
        {"data home", "/data", "/home/u", nullptr, nullptr, "/t", "/data" / geometry},
        {"home's default", nullptr, "/home/u", nullptr, nullptr, nullptr,
         "/home/u/.local/share" / geometry},
        {"a relative data home is ignored", "rel", "/home/u", nullptr, nullptr, nullptr,
         "/home/u/.local/share" / geometry},
        {"native renderer test folder", "/data", "/home/u", "1", nullptr, "/t", "/t"},
        {"sun panel test folder", "/data", "/home/u", nullptr, "1", "/t", "/t"},
        {"renderer not exactly 1", "/data", "/home/u", "true", nullptr, "/t", "/data" / geometry},
        {"renderer 1 but no folder", "/data", "/home/u", "1", nullptr, nullptr, "/data" / geometry},
        {"renderer 1, an empty folder", "/data", "/home/u", "1", nullptr, "", "/data" / geometry},
        {"nothing known", nullptr, nullptr, nullptr, nullptr, nullptr, std::nullopt},
        {"only the test folder", nullptr, nullptr, "1", nullptr, "/t", "/t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The guards live for one round, so each case sets all five variables and leaves nothing
        // to the next.
        ScopedEnv a("XDG_DATA_HOME", c.data_home), b("HOME", c.home),
            d("QUOVIX_NATIVE_RENDERER", c.renderer), e("QUOVIX_NATIVE_SUN_PANEL_TEST", c.sun_panel),
            f("QUOVIX_NATIVE_TEST_CACHE_DIR", c.test_dir);
        EXPECT_EQ(disk_cache_root(shell_.app()), c.root);
    }
}

TEST_F(GeometryCache, CachedShardsFindTheEntryAtTheCurrentDetail) {
    const fs::path root = dir_ / "root";
    ScopedEnv renderer("QUOVIX_NATIVE_RENDERER", "1");
    ScopedEnv test_dir("QUOVIX_NATIVE_TEST_CACHE_DIR", root.c_str());
    const fs::path model = dir_ / "model.ifc";
    write_file(model, pattern_bytes(1000, 3));

    EXPECT_EQ(cached_shards(shell_.app(), model), std::nullopt); // no entry
    // The lookup builds its key from the current detail. High has index 3, which is the detail
    // used for the folder's name in the next line.
    set_native_detail("high");
    const fs::path entry = root / *disk_cache_key(model, 3);
    manifest_entry(entry, manifest_text());
    auto found = cached_shards(shell_.app(), model);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->directory, entry);
    EXPECT_EQ(found->shard_count, 2u);
    // A hit also writes the stamp, so an entry that was just used counts as recent when the cache
    // is pruned.
    EXPECT_EQ(fs::file_size(entry / ".accessed"), 16u);

    set_native_detail("low"); // another detail, another key: not cached
    EXPECT_EQ(cached_shards(shell_.app(), model), std::nullopt);
    // A file that cannot be read has no key, and this ends as not cached and not as an error.
    EXPECT_EQ(cached_shards(shell_.app(), dir_ / "absent.ifc"), std::nullopt);
}

// --- the streaming detail ---------------------------------------------------------------------

TEST_F(GeometryCache, NativeDetailFromItsLevelText) {
    // The starting level is medium, which holds only because SetUp has reset what earlier tests
    // chose.
    EXPECT_EQ(native_detail(), 2);
    // Upper and lower case are alike, but the whole text must match: a space in front or a line
    // feed at the end makes it unknown. Unknown texts set medium and do not keep the level before,
    // as shown by lowest followed by anything, which goes from 0 to 2.
    const std::pair<const char*, int> cases[] = {
        {"HIGH", 3},  {"high", 3}, {"lowest", 0}, {"Low", 1},    {"HighEst", 4}, {"medium", 2},
        {"ultra", 2}, {"", 2},     {" high", 2},  {"high\n", 2}, {"lowest", 0},  {"anything", 2},
    };
    for (const auto& [level, index] : cases) {
        set_native_detail(level);
        EXPECT_EQ(native_detail(), index) << level;
    }
    const std::pair<int, const char*> names[] = {{0, "lowest"}, {1, "low"},     {2, "medium"},
                                                 {3, "high"},   {4, "highest"}, {9, "medium"}};
    // An index outside 0 to 4, here 9, also falls back to medium.
    for (const auto& [index, name] : names)
        EXPECT_EQ(detail_name(static_cast<std::uint8_t>(index)), name);

    // The command: synchronous, replies null.
    shell_.install_main_poster();
    ipc::Dispatcher dispatcher;
    register_disk_cache_commands(dispatcher);
    // The handler refers to the local dispatcher, so calls may only be made while this test runs.
    shell_.app().set_ipc_handler(
        [&](ipc::Invocation&& inv) { return dispatcher.handle(std::move(inv)); });
    // The second word is unknown and follows level 3, so the command too must fall back to medium
    // and still reply without an error.
    for (const auto& [level, index] : {std::pair{"HIGH", 3}, std::pair{"word", 2}}) {
        auto call = shell_.invoke_as({"main", "main", "quovix", true}, "set_native_detail",
                                     ipc::JsonText{std::string(R"({"level":")") + level + "\"}"});
        ASSERT_TRUE(call->answered);
        EXPECT_EQ(call->reply.kind, ipc::Reply::Kind::json);
        EXPECT_EQ(call->reply.text, "null");
        EXPECT_EQ(native_detail(), index) << level;
    }
}

} // namespace
} // namespace quovix::geometry_stream
