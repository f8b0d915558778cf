// The IFCZIP extraction cache: small archives built here with libzip (and a few bytes patched
// where an archive must lie about its sizes), the sample archives under ../shared/ifc/ifczip
// when they are there, and the "extract_ifczip" command as a page calls it.
#include "models/ifczip/ifczip.hpp"
#include "../support/env_support.hpp"
#include "../support/shared_paths.hpp"

#include "app/eula/eula.hpp"
#include "bridge/ipc/dispatcher.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "../support/saves_support.hpp"
#include "system/shell/test_shell.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <barrier>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quovix {
namespace {

namespace fs = std::filesystem;
using saves_test::read_file;
using saves_test::ScratchDir;
using saves_test::write_file;
using env_test::ScopedEnv;

// A small IFC text that begins and ends with the markers looks_like_ifc() looks for. Tests compare
// unpacked files with it byte for byte, and its length is the size that a cached model or a
// declared size has to match.
constexpr std::string_view MODEL = "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\n"
                                   "DATA;\n#1=IFCPROJECT('0',$,'P',$,$,$,$,$,$);\nENDSEC;\n"
                                   "END-ISO-10303-21;\n";

// One item for write_zip(). With `folder` set, `data` is ignored and the name is added as a
// directory entry.
struct Entry {
    std::string name;
    std::string data;
    bool folder = false;
};

// Builds the archive in the order of `entries`, which is also the order in which error texts list
// the models. An ASSERT here ends this helper and not the calling test, which carries on with
// whatever file exists.
void write_zip(const fs::path& path, const std::vector<Entry>& entries) {
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(zip, nullptr) << error;
    for (const Entry& e : entries) {
        if (e.folder) {
            ASSERT_GE(zip_dir_add(zip, e.name.c_str(), ZIP_FL_ENC_UTF_8), 0) << e.name;
            continue;
        }
        // The last argument 0 leaves the buffer with the caller: libzip keeps a pointer to
        // `e.data` and reads it in zip_close(), so `entries` has to stay alive and unchanged until
        // then. That is why the loop takes references and not copies.
        zip_source_t* source = zip_source_buffer(zip, e.data.data(), e.data.size(), 0);
        ASSERT_NE(source, nullptr);
        ASSERT_GE(zip_file_add(zip, e.name.c_str(), source, ZIP_FL_ENC_UTF_8), 0) << e.name;
    }
    // The entries are compressed and written here, not by the add calls, so a write error first
    // shows at this point.
    ASSERT_EQ(zip_close(zip), 0) << zip_strerror(zip);
}

// The bytes of the archive's entry `index`, read back with libzip.
std::string entry_bytes(const fs::path& archive, zip_uint64_t index = 0) {
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
    // Failures come back as marker text instead of an assertion, so the caller's comparison with
    // the unpacked file fails and the test goes on.
    if (!zip) return "<unreadable archive>";
    zip_stat_t st;
    zip_stat_index(zip, index, 0, &st);
    // The buffer takes the size the entry declares, and the read below has to fill it exactly. A
    // short read or an error of -1 gives the marker for an unreadable entry.
    std::string out(st.size, '\0');
    zip_file_t* file = zip_fopen_index(zip, index, 0);
    const zip_int64_t n = file ? zip_fread(file, out.data(), out.size()) : -1;
    if (file) zip_fclose(file);
    zip_discard(zip);
    if (n != static_cast<zip_int64_t>(out.size())) return "<unreadable entry>";
    return out;
}

// Reads four bytes with the lowest first, as ZIP stores its numbers, starting from the highest: 50
// 4B 01 02 gives 0x02, 0x0201, 0x02014b, then 0x02014b50. The cast to an unsigned byte matters,
// because a negative char such as 0xFF would otherwise set the upper bits too.
std::uint32_t get32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
    return v;
}
// Overwrites two bytes in place, lowest first: 0x0021 becomes 21 00. Like put32() and put64() it
// does not grow the string, so the bytes from `at` on must already exist.
void put16(std::string& b, std::size_t at, std::uint16_t v) {
    for (int i = 0; i < 2; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}
void put32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}
void put64(std::string& b, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// Rewrites the uncompressed size the first entry declares, in its central directory record and
// its local header, leaving its data as it was.
void declare_size(const fs::path& archive, std::uint32_t size) {
    std::string bytes = read_file(archive);
    // The end record closes the archive, so the search runs backwards; a forward search could stop
    // at the same four bytes inside packed data.
    const std::size_t end = bytes.rfind(std::string_view("PK\x05\x06", 4));
    ASSERT_NE(end, std::string::npos);
    // The end record holds the start of the central directory at offset 16, and the central record
    // holds the start of its local header at offset 42. The signature checks after each step stop
    // the patch if an offset led somewhere else.
    const std::size_t central = get32(bytes, end + 16);
    ASSERT_EQ(get32(bytes, central), 0x02014b50u);
    const std::size_t local = get32(bytes, central + 42);
    ASSERT_EQ(get32(bytes, local), 0x04034b50u);
    // The size stands at offset 24 of the central record and at offset 22 of the local header.
    // Both are changed, so the two headers still agree with each other.
    put32(bytes, central + 24, size);
    put32(bytes, local + 22, size);
    write_file(archive, bytes);
}

// An archive of one stored entry whose ZIP64 sizes declare `declared` uncompressed bytes.
std::string zip64_archive(std::string_view name, std::string_view data, std::uint64_t declared) {
    std::string local(30, '\0');
    put32(local, 0, 0x04034b50u);
    put16(local, 4, 45);
    put16(local, 12, 0x21); // 1980-01-01
    // All ones in the two 32-bit size fields tells a reader to take the sizes from the ZIP64 extra
    // field instead.
    put32(local, 18, 0xFFFFFFFFu);
    put32(local, 22, 0xFFFFFFFFu);
    put16(local, 26, static_cast<std::uint16_t>(name.size()));
    // The length of the extra field: a 2-byte tag, a 2-byte length and two 8-byte sizes, 20 bytes
    // together. It has to match `extra` below, or a reader would look for the data in the wrong
    // place.
    put16(local, 28, 20);
    std::string extra(20, '\0');
    put16(extra, 0, 0x0001);
    // The 16 bytes that follow the tag and length are the uncompressed size first and the packed
    // size second. Only the first one is false; the second is the true length of `data`.
    put16(extra, 2, 16);
    put64(extra, 4, declared);
    put64(extra, 12, data.size());
    local += name;
    local += extra;

    // The central record repeats the sizes, the name and the same extra field, so both headers
    // make the same claim.
    std::string central(46, '\0');
    put32(central, 0, 0x02014b50u);
    put16(central, 4, 45);
    put16(central, 6, 45);
    put16(central, 14, 0x21);
    put32(central, 20, 0xFFFFFFFFu);
    put32(central, 24, 0xFFFFFFFFu);
    put16(central, 28, static_cast<std::uint16_t>(name.size()));
    put16(central, 30, 20);
    central += name;
    central += extra;

    std::string end(22, '\0');
    put32(end, 0, 0x06054b50u);
    put16(end, 8, 1);
    put16(end, 10, 1);
    // The central directory's length, then its start, which is just after the data. For "huge.ifc"
    // holding "tiny" the local part is 30 + 8 + 20 = 58 bytes, so the directory starts at 62 and
    // is 46 + 8 + 20 = 74 bytes long.
    put32(end, 12, static_cast<std::uint32_t>(central.size()));
    put32(end, 16, static_cast<std::uint32_t>(local.size() + data.size()));
    // The offsets written above hold for this order only.
    return local + std::string(data) + central + end;
}

// What the open check asks of IFC text: "ISO-10303-21;" after a byte-order mark and white
// space, a FILE_SCHEMA and an ENDSEC;, and "END-ISO-10303-21;" at the end before white space.
bool looks_like_ifc(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    const auto ws = " \t\r\n";
    const auto first = text.find_first_not_of(ws);
    const auto last = text.find_last_not_of(ws);
    // Text of white space alone has no first character, and substr() would throw when given npos
    // as its start.
    if (first == std::string_view::npos) return false;
    text = text.substr(first, last - first + 1);
    return text.starts_with("ISO-10303-21;") && text.find("FILE_SCHEMA") != text.npos &&
           text.find("ENDSEC;") != text.npos && text.ends_with("END-ISO-10303-21;");
}

// A missing folder gives an empty list, because the error goes into `ec` and is not thrown. A test
// that expects an empty list therefore accepts both an empty folder and none. Names starting with
// a dot, such as ".used", are included.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename());
    // Directory order is unspecified, so the names are sorted to compare with fixed lists.
    std::sort(out.begin(), out.end());
    return out;
}

// Uses lstat, so a link reports its own number and not that of its target. A file that cannot be
// read gives 0, so two missing files would compare equal.
ino_t inode(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Sets access and modification time alike, and on a link the link's own times. `seconds` may be
// negative for a time before 1970; `nanoseconds` is the part within the second, below
// 1'000'000'000.
void set_mtime(const fs::path& path, std::int64_t seconds, long nanoseconds = 0) {
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::string hex_key(std::string_view text) {
    // Sixteen hexadecimal digits and the closing zero byte. The format pads with leading zeros, so
    // a small hash still gives sixteen digits.
    char out[17];
    std::snprintf(out, sizeof out, "%016llx",
                  static_cast<unsigned long long>(ifczip::fnv1a_64(text)));
    return out;
}

// A result that should have failed becomes "<extracted ...>", which equals none of the expected
// errors, so the failing comparison prints the path that was unpacked.
std::string error_of(const std::expected<fs::path, std::string>& result) {
    return result ? "<extracted " + result->native() + ">" : result.error();
}

// Two extractions of one archive into one root, started together on two threads.
std::array<std::expected<fs::path, std::string>, 2> extract_twice_at_once(const fs::path& root,
                                                                          const fs::path& archive) {
    // Both threads wait here until the other has arrived, so the time taken to start a thread does
    // not let one extraction finish before the other begins.
    std::barrier start(2);
    std::array<std::expected<fs::path, std::string>, 2> results;
    std::thread threads[2];
    for (int i = 0; i < 2; ++i)
        threads[i] = std::thread([&, i] {
            start.arrive_and_wait();
            // Each thread writes its own slot, so the array needs no lock; the joins below make
            // both results visible to the caller.
            results[i] = ifczip::extract_to_cache(root, archive);
        });
    for (auto& t : threads) t.join();
    return results;
}

// An archive holding `name`: `bytes` zeros, deflated at the fastest level (a 512 MiB model packs
// to about 2 MB). The zeros come from a sparse file, so nothing large is written or held.
void write_zero_bomb(const fs::path& archive, std::string_view name, std::uint64_t bytes) {
    const fs::path zeros = archive.native() + ".zeros";
    write_file(zeros, "");
    // Growing the empty file gives a range that reads as zeros without the zeros being written.
    fs::resize_file(zeros, bytes);
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(zip, nullptr) << error;
    // Start 0 and length -1 take the whole file.
    zip_source_t* source = zip_source_file(zip, zeros.c_str(), 0, -1);
    ASSERT_NE(source, nullptr);
    const zip_int64_t index = zip_file_add(zip, std::string(name).c_str(), source, 0);
    ASSERT_GE(index, 0);
    ASSERT_EQ(zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1),
              0);
    ASSERT_EQ(zip_close(zip), 0) << zip_strerror(zip);
    // Removed after zip_close(), since that is when libzip reads the source file.
    fs::remove(zeros);
}

// The packed size of the archive's first entry.
std::uint64_t packed_size(const fs::path& archive) {
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
    if (!zip) return 0;
    zip_stat_t st;
    zip_stat_index(zip, 0, 0, &st);
    zip_discard(zip);
    return st.comp_size;
}

// Every regular file under `folder`, however deep.
std::vector<std::string> files_under(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
        if (e.is_regular_file()) out.push_back(fs::relative(e.path(), folder));
    std::sort(out.begin(), out.end());
    return out;
}

// A shared lock on `directory` through a descriptor of its own, as another running instance
// holds the model it has open.
class OtherInstanceHold {
public:
    // The directory must exist already: O_DIRECTORY without O_CREAT makes no new one.
    explicit OtherInstanceHold(const fs::path& directory)
        : fd_(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        EXPECT_GE(fd_, 0) << directory;
        // A shared lock goes together with other shared locks and stands in the way of an
        // exclusive one.
        EXPECT_EQ(::flock(fd_, LOCK_SH), 0);
    }
    ~OtherInstanceHold() {
        // Closing the descriptor releases the lock, as no duplicate of it is made here.
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time and end the hold early.
    OtherInstanceHold(const OtherInstanceHold&) = delete;
    OtherInstanceHold& operator=(const OtherInstanceHold&) = delete;

private:
    int fd_;
};

// ---------------------------------------------------------------------------------------------

TEST(IfczipNames, ExtensionIfczipInAnyCaseIsAnArchive) {
    struct Case {
        const char* path;
        bool archive;
    };
    // Only the extension of the last component counts, so a directory called "a.ifczip" does not
    // make the file in it an archive, and neither does a bare "ifczip" without a dot.
    const Case cases[] = {
        {"/m/plan.ifczip", true},      {"/m/PLAN.IFCZIP", true},     {"plan.IfcZip", true},
        {"/m/plan.ifczip.bak", false}, {"/m/plan.zip", false},       {"/m/plan.ifc", false},
        {"/m/ifczip", false},          {"/m/a.ifczip/b.ifc", false},
    };
    for (const Case& c : cases) EXPECT_EQ(ifczip::is_path(c.path), c.archive) << c.path;
}

TEST(IfczipNames, SafeFileNameKeepsTheLastComponentWithoutUnsafeCharacters) {
    struct Case {
        std::string entry;
        std::string file;
    };
    // Both slash and backslash separate components. "C:\proj\site\model:v2?.ifc" is first cut to
    // "model:v2?.ifc", then ':' and '?' turn into '_' one for one. Spaces and dots are stripped
    // from both ends, so "..." has nothing left and falls back to "model.ifc". The two-byte
    // control characters U+0085 and U+009F give one '_' each, not one per byte.
    const Case cases[] = {
        {"Project/Sub/House.IFC", "House.IFC"},
        {"C:\\proj\\site\\model:v2?.ifc", "model_v2_.ifc"},
        {"../../x.ifc", "x.ifc"},
        {"/etc/evil.ifc", "evil.ifc"},
        {"..\\..\\..", "model.ifc"},
        {"...", "model.ifc"},
        {"", "model.ifc"},
        {"folder/", "model.ifc"},
        {" . name.ifc . ", "name.ifc"},
        {"a\"*:<>?|b.ifc", "a_______b.ifc"},
        {"\x01tab\x1f\x7f.ifc", "_tab__.ifc"},
        {"c1\xC2\x85\xC2\x9F.ifc", "c1__.ifc"},                   // U+0085, U+009F
        {"caf\xC3\xA9 \xC2\xA0.ifc", "caf\xC3\xA9 \xC2\xA0.ifc"}, // U+00E9, U+00A0 stay
        {"bad\xFF.ifc", "bad\xEF\xBF\xBD.ifc"},                   // invalid UTF-8 becomes U+FFFD
    };
    for (const Case& c : cases) EXPECT_EQ(ifczip::safe_file_name(c.entry), c.file) << c.entry;
}

// Other tests compute the expected key with the same function, so they would not notice if the
// hash changed. These fixed values do; a changed hash would give existing cache directories names
// that no longer match.
TEST(IfczipKey, Fnv1a64MatchesThePublishedVectors) {
    EXPECT_EQ(ifczip::fnv1a_64(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(ifczip::fnv1a_64("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(ifczip::fnv1a_64("foobar"), 0x85944171f73967e8ULL);
}

TEST(IfczipKey, CanonicalPathSizeAndNanosecondTime) {
    ScratchDir dir;
    const fs::path archive = dir / "plan.ifczip";
    write_file(archive, "0123456789");
    set_mtime(archive, 1'700'000'000, 123'456'789);
    const std::string canonical = fs::canonical(archive).native();
    // The key hashes the canonical path, the size and the time in nanoseconds, joined by '|'. Here
    // 10 bytes and 1'700'000'000 s plus 123'456'789 ns give "|10|1700000000123456789".
    const std::string expected = hex_key(canonical + "|10|1700000000123456789");

    EXPECT_EQ(ifczip::cache_key(archive), expected);
    // A link and a relative spelling name the same archive, so they share its directory.
    fs::create_symlink(archive, dir / "link.ifczip");
    EXPECT_EQ(ifczip::cache_key(dir / "link.ifczip"), expected);
    // The folder has to exist for the spelling below, because ".." after "sub" can be resolved
    // only through a real directory.
    fs::create_directories(dir / "sub");
    EXPECT_EQ(ifczip::cache_key(dir.path() / "." / "sub" / ".." / "plan.ifczip"), expected);

    set_mtime(archive, -5);
    EXPECT_EQ(ifczip::cache_key(archive), hex_key(canonical + "|10|0")); // before 1970: none
    // One nanosecond more than the first time is enough for another key, so an archive rewritten
    // within the same second is not taken for the old one.
    set_mtime(archive, 1'700'000'000, 123'456'790);
    EXPECT_NE(ifczip::cache_key(archive), expected);

    EXPECT_EQ(ifczip::cache_key(dir / "absent.ifczip").error(),
              "ifczip: No such file or directory");
}

// ---------------------------------------------------------------------------------------------

class IfczipCache : public ::testing::Test {
protected:
    fs::path archive(const std::string& name, const std::vector<Entry>& entries) {
        const fs::path path = scratch_ / name;
        write_zip(path, entries);
        return path;
    }
    // Worked out from the archive as it is at the time of the call: after its time or size
    // changes, the same path gives another directory. The archive has to exist, because the key is
    // taken without a check.
    fs::path key_dir(const fs::path& archive) const { return root_ / *ifczip::cache_key(archive); }

    ScratchDir scratch_;
    // Initialised from `scratch_`, so it must be declared after it.
    fs::path root_ = scratch_ / "cache";
};

TEST_F(IfczipCache, ArchivesWithoutExactlyOneIfcModelAreRefused) {
    struct Case {
        std::string name;
        std::vector<Entry> entries;
        std::string error;
    };
    // The cases also show what does not count as a model: a folder named "model.ifc/" and a file
    // "model.ifc.txt", whose last extension is another. ifcXML gets an error of its own instead of
    // "no IFC model", and its extension matches in either case.
    const std::vector<Case> cases = {
        {"two.ifczip",
         {{"a.ifc", std::string(MODEL)}, {"notes.txt", "x"}, {"b.ifc", std::string(MODEL)}},
         "ifczip: the archive holds 2 IFC models (a.ifc, b.ifc) \u2014 an .ifczip must hold "
         "exactly one"},
        {"xml.ifczip",
         {{"docs/", "", true}, {"docs/model.IFCXML", "<ifcXML/>"}},
         "ifczip: the model inside is ifcXML (docs/model.IFCXML), which this viewer does not read"},
        {"lowerxml.ifczip",
         {{"m.ifcxml", "<ifcXML/>"}},
         "ifczip: the model inside is ifcXML (m.ifcxml), which this viewer does not read"},
        {"none.ifczip",
         {{"readme.txt", "x"}, {"model.ifc/", "", true}, {"model.ifc.txt", "x"}},
         "ifczip: the archive holds no IFC model (.ifc)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_of(ifczip::extract_to_cache(root_, archive(c.name, c.entries))), c.error)
            << c.name;
    }
    EXPECT_FALSE(fs::exists(root_)); // nothing was unpacked
}

TEST_F(IfczipCache, UnreadableArchivesNameTheirFault) {
    write_file(scratch_ / "text.ifczip", "this is not a zip archive");
    const std::string not_zip = error_of(ifczip::extract_to_cache(root_, scratch_ / "text.ifczip"));
    EXPECT_TRUE(not_zip.starts_with("ifczip: not a readable zip archive (")) << not_zip;
    EXPECT_TRUE(not_zip.ends_with(")")) << not_zip;
    // The text in the brackets is not fixed here; being longer than the message with empty
    // brackets proves that some reason is given.
    EXPECT_GT(not_zip.size(), std::string_view("ifczip: not a readable zip archive ()").size());

    EXPECT_EQ(error_of(ifczip::extract_to_cache(root_, scratch_ / "absent.ifczip")),
              "ifczip: No such file or directory");
}

TEST_F(IfczipCache, ModelInAFolderWithCapitalExtensionLandsUnderItsFinalName) {
    const auto path = archive("house.ifczip", {{"readme.txt", "see the model"},
                                               {"Project/Sub/House.IFC", std::string(MODEL)}});
    const auto target = ifczip::extract_to_cache(root_, path);
    ASSERT_TRUE(target) << target.error();
    // The folders inside the archive are dropped and the capital extension stays.
    EXPECT_EQ(*target, key_dir(path) / "House.IFC");
    EXPECT_EQ(read_file(*target), MODEL);
    // The exact list also proves that no temporary file is left beside the model and its use
    // marker.
    EXPECT_EQ(names_in(key_dir(path)), (std::vector<std::string>{".used", "House.IFC"}));
    EXPECT_EQ(read_file(key_dir(path) / ".used"), "1");
}

TEST_F(IfczipCache, EntryNamesNeverLeaveTheCacheDirectory) {
    struct Case {
        std::string entry;
        std::string file;
    };
    const Case cases[] = {
        {"../../x.ifc", "x.ifc"},
        {"/tmp/absolute.ifc", "absolute.ifc"},
        {"C:\\proj\\site\\model:v2?.ifc", "model_v2_.ifc"},
        {"..\\..\\up.ifc", "up.ifc"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A new archive name for each case gives each its own key and cache directory, and makes
        // the final listing of the scratch folder predictable.
        const auto path = archive("a" + std::to_string(n++) + ".ifczip", {{c.entry, "ISO"}});
        const auto target = ifczip::extract_to_cache(root_, path);
        ASSERT_TRUE(target) << c.entry << ": " << target.error();
        EXPECT_EQ(*target, key_dir(path) / c.file) << c.entry;
        // "ISO" is no complete IFC file and still unpacks: extraction goes by the entry's name and
        // does not check the text.
        EXPECT_EQ(read_file(*target), "ISO");
    }
    // Only the archives and the cache: nothing landed beside them or above the scratch folder.
    EXPECT_EQ(
        names_in(scratch_.path()),
        (std::vector<std::string>{"a0.ifczip", "a1.ifczip", "a2.ifczip", "a3.ifczip", "cache"}));
}

TEST_F(IfczipCache, AnUnchangedArchiveIsUnpackedOnceATouchedOneAgainElsewhere) {
    const auto path = archive("plan.ifczip", {{"plan.ifc", std::string(MODEL)}});
    const auto first = ifczip::extract_to_cache(root_, path);
    ASSERT_TRUE(first) << first.error();
    const ino_t unpacked = inode(*first);
    // Put far into the past, so the renewed marker is plainly later even where file times are
    // coarse. It also has to happen before the archive is touched below, since key_dir() would
    // then name another directory.
    set_mtime(key_dir(path) / ".used", 1'000'000);

    const auto again = ifczip::extract_to_cache(root_, path);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(inode(*again), unpacked); // the same file: nothing was unpacked
    // The file clock may count from another epoch than the system clock, so the fixed time is
    // converted before the comparison.
    EXPECT_GT(fs::last_write_time(key_dir(path) / ".used"),
              fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{
                  std::chrono::seconds{1'000'000}})); // the hit marked the directory as used

    // A new time on unchanged contents is enough to change the key, so the archive is unpacked
    // again into a second directory.
    set_mtime(path, 1'600'000'000);
    const auto touched = ifczip::extract_to_cache(root_, path);
    ASSERT_TRUE(touched) << touched.error();
    EXPECT_NE(touched->parent_path(), first->parent_path());
    EXPECT_EQ(read_file(*touched), MODEL);
    EXPECT_EQ(names_in(root_).size(), 2u); // the old version stays until pruning takes it
}

TEST_F(IfczipCache, ACachedModelOfTheWrongSizeIsUnpackedAgain) {
    const auto path = archive("plan.ifczip", {{"plan.ifc", std::string(MODEL)}});
    const auto first = ifczip::extract_to_cache(root_, path);
    ASSERT_TRUE(first) << first.error();
    // The archive and its key are unchanged and the file is still there, so its size is what shows
    // that it cannot be reused.
    fs::resize_file(*first, 7);
    const auto again = ifczip::extract_to_cache(root_, path);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(read_file(*again), MODEL);
}

// A link under the model's or the temporary's name (left by someone else) is replaced, never
// written through, and a leftover temporary of an interrupted run does not block unpacking.
TEST_F(IfczipCache, LinksAndLeftoversInTheCacheDirectoryAreReplacedNotFollowed) {
    const auto path = archive("plan.ifczip", {{"plan.ifc", std::string(MODEL)}});
    // The directory is prepared before the first extraction, under the name the extraction will
    // choose, so that it meets the planted links.
    const fs::path dir = key_dir(path);
    fs::create_directories(dir);
    const fs::path outside = scratch_ / "outside.ifc";
    write_file(outside, std::string(MODEL.size(), 'o')); // the size a hit would accept
    fs::create_symlink(outside, dir / "plan.ifc");
    fs::create_symlink(outside, dir / "plan.part");

    const auto target = ifczip::extract_to_cache(root_, path);
    ASSERT_TRUE(target) << target.error();
    EXPECT_FALSE(fs::is_symlink(*target));
    EXPECT_EQ(read_file(*target), MODEL);
    // Unchanged contents prove that neither the model nor the temporary was written through its
    // link.
    EXPECT_EQ(read_file(outside), std::string(MODEL.size(), 'o'));
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{".used", "plan.ifc"}));

    write_file(dir / "plan.part", "half a model from a run that died");
    // Cutting the model to one byte rules out a hit. Without it the second call would return at
    // once and would not meet the leftover temporary.
    fs::resize_file(*target, 1);
    const auto again = ifczip::extract_to_cache(root_, path);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(read_file(*again), MODEL);
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{".used", "plan.ifc"}));
}

TEST_F(IfczipCache, AnEntryThatInflatesPastItsDeclaredSizeLeavesNothing) {
    const std::string data(100'000, 'x'); // deflates well, so the lie is in the inflating
    const auto path = archive("liar.ifczip", {{"liar.ifc", data}});
    // Rewriting the file can change its time and so its key, which is why key_dir() is called only
    // after this.
    declare_size(path, 4096);
    EXPECT_EQ(error_of(ifczip::extract_to_cache(root_, path)),
              "ifczip: the model inflated to 4097 bytes, not the declared 4096");
    EXPECT_EQ(names_in(key_dir(path)), std::vector<std::string>{}); // no model, no temporary

    // One that ends early fails too, and leaves nothing either.
    declare_size(path, 200'000);
    // Only the prefix is checked, as the wording of a read that ends early is not part of what
    // this test fixes.
    const std::string short_error = error_of(ifczip::extract_to_cache(root_, path));
    EXPECT_TRUE(short_error.starts_with("ifczip: ")) << short_error;
    EXPECT_EQ(names_in(key_dir(path)), std::vector<std::string>{});
}

TEST_F(IfczipCache, AModelDeclaringMoreThan64GiBIsNotUnpacked) {
    write_file(scratch_ / "huge.ifczip",
               zip64_archive("huge.ifc", "tiny", ifczip::MAX_DECLARED_SIZE + 1));
    // The limit is 64 * 2^30 = 68719476736, and the archive declares one byte more while holding
    // four. The refusal therefore rests on the header alone, and the cache folder is not even
    // created.
    EXPECT_EQ(error_of(ifczip::extract_to_cache(root_, scratch_ / "huge.ifczip")),
              "ifczip: the model declares 68719476737 bytes uncompressed \u2014 refusing to "
              "unpack more than 68719476736");
    EXPECT_FALSE(fs::exists(root_));

    // Exactly 64 GiB passes the limit (and then fails for its missing bytes).
    write_file(scratch_ / "limit.ifczip",
               zip64_archive("limit.ifc", "tiny", ifczip::MAX_DECLARED_SIZE));
    const std::string at_limit =
        error_of(ifczip::extract_to_cache(root_, scratch_ / "limit.ifczip"));
    EXPECT_TRUE(at_limit.starts_with("ifczip: ")) << at_limit;
    // Which other error comes up is left open. What counts is that a size equal to the limit does
    // not get the limit's refusal.
    EXPECT_EQ(at_limit.find("refusing"), std::string::npos) << at_limit;
}

TEST_F(IfczipCache, EightArchivesInARowLeaveTheSevenMostRecent) {
    std::vector<fs::path> targets;
    for (int i = 0; i < 8; ++i) {
        const auto path = archive("m" + std::to_string(i) + ".ifczip",
                                  {{"m.ifc", std::string(MODEL) + std::to_string(i)}});
        auto target = ifczip::extract_to_cache(root_, path);
        ASSERT_TRUE(target) << target.error();
        targets.push_back(*target);
        // Distinct use times, so which seven stay does not hang on the clock's grain.
        set_mtime(target->parent_path() / ".used", 1'600'000'000 + i);
    }
    // When the eighth archive is unpacked, the earlier seven carry the marker times +0 to +6. The
    // new directory stays as the one in use and the six latest with it, +1 to +6, so the first one
    // goes.
    EXPECT_EQ(names_in(root_).size(), 7u);
    EXPECT_FALSE(fs::exists(targets[0]));
    for (int i = 1; i < 8; ++i) EXPECT_TRUE(fs::exists(targets[i])) << i;
}

TEST_F(IfczipCache, PruneKeepsTheDirectoryInUseAndTheSixMostRecentlyUsed) {
    fs::create_directories(root_);
    // m0..m7 used in this order; "bare" has no marker, so its own time counts (newest of all);
    // "in-use" was used longest ago but is the one in use; a plain file is no cache directory.
    for (int i = 0; i < 8; ++i) {
        const fs::path d = root_ / ("m" + std::to_string(i));
        fs::create_directories(d);
        write_file(d / ".used", "1");
        set_mtime(d / ".used", 1'600'000'000 + i);
        // The directory's own time is set old so that it cannot stand in for the marker by
        // accident. It must come after write_file(), because creating a file in a directory
        // updates the directory's time.
        set_mtime(d, 1'000);
    }
    fs::create_directories(root_ / "bare");
    set_mtime(root_ / "bare", 1'700'000'000);
    fs::create_directories(root_ / "in-use");
    // Empty at first, so that the check for "1" below shows that prune() marks the directory it is
    // given as used.
    write_file(root_ / "in-use" / ".used", "");
    set_mtime(root_ / "in-use" / ".used", 1);
    write_file(root_ / "stray-file", "x");

    // Nine directories compete for six places. "bare" is the newest and m7 to m3 follow, so m0, m1
    // and m2 go. "in-use" stays outside the count, and the plain file is neither counted nor
    // removed.
    ifczip::prune(root_, root_ / "in-use");
    EXPECT_EQ(names_in(root_), (std::vector<std::string>{"bare", "in-use", "m3", "m4", "m5", "m6",
                                                         "m7", "stray-file"}));
    EXPECT_EQ(read_file(root_ / "in-use" / ".used"), "1");

    ifczip::prune(scratch_ / "no-such-root", scratch_ / "no-such-root" / "x"); // quietly nothing
    ifczip::touch(scratch_ / "no-such-dir");
    EXPECT_FALSE(fs::exists(scratch_ / "no-such-dir"));
}

TEST_F(IfczipCache, TwoSimultaneousExtractionsGiveOneWholeFile) {
    std::string data;
    std::uint32_t x = 7;
    // A fixed-seed generator whose arithmetic wraps at 32 bits. The shift keeps the top four bits,
    // 0 to 15, giving the letters 'A' to 'P'. Such data does not shrink to almost nothing, so each
    // extraction has real work to do while the other runs.
    for (int i = 0; i < 3'000'000; ++i)
        data.push_back(static_cast<char>('A' + ((x = x * 1664525u + 1013904223u) >> 28)));
    const auto path = archive("big.ifczip", {{"big.ifc", data}});

    const auto results = extract_twice_at_once(root_, path);
    ASSERT_TRUE(results[0]) << results[0].error();
    ASSERT_TRUE(results[1]) << results[1].error();
    EXPECT_EQ(*results[0], *results[1]);
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
    EXPECT_TRUE(read_file(*results[0]) == data);
    EXPECT_EQ(names_in(key_dir(path)), (std::vector<std::string>{".used", "big.ifc"}));
}

TEST_F(IfczipCache, ResolvePathUsesTheCacheFolderNotTheConfigurationFolder) {
    const auto path = archive("Plan.IFCZIP", {{"plan.ifc", std::string(MODEL)}});
    {
        // A relative XDG_CACHE_HOME does not count, and with HOME unset as well there is no cache
        // folder to use.
        ScopedEnv cache("XDG_CACHE_HOME", "relative/cache");
        ScopedEnv home("HOME", std::nullopt);
        // Paths that are not archives come back unchanged, even with no cache folder and no such
        // file on disk.
        EXPECT_EQ(ifczip::resolve_path(scratch_ / "model.ifc"), scratch_ / "model.ifc");
        EXPECT_EQ(ifczip::resolve_path(scratch_ / "plan.zip"), scratch_ / "plan.zip");
        EXPECT_EQ(ifczip::resolve_path(scratch_ / "plan.ifczip.txt"),
                  scratch_ / "plan.ifczip.txt");
        EXPECT_EQ(error_of(ifczip::resolve_path(path)),
                  "ifczip: no cache folder (neither XDG_CACHE_HOME nor HOME is set)");
    }
    ScopedEnv cache("XDG_CACHE_HOME", (scratch_ / "cache-home").native());
    eula::testing::reset_flag_store();
    // Gives the program a configuration folder, so that the last check can show that nothing is
    // unpacked into it.
    eula::init_flag_store(scratch_ / "config");
    const auto resolved = ifczip::resolve_path(path);
    // The flag store and the holds are shared by the whole process. They are reset before the
    // ASSERT, because a failing ASSERT would leave the test and pass them on to the next one.
    eula::testing::reset_flag_store();
    ifczip::release_holds();
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(*resolved, scratch_ / "cache-home" / "org.quovix.Desktop" / "ifczip" /
                             *ifczip::cache_key(path) / "plan.ifc");
    EXPECT_EQ(read_file(*resolved), MODEL);
    EXPECT_FALSE(fs::exists(scratch_ / "config" / "ifczip"));
}

// ---------------------------------------------------------------------------------------------
// Bounds on unpacking: what an outside archive can make the program write.

constexpr std::uint64_t MiB = 1ULL << 20;
constexpr std::uint64_t GiB = 1ULL << 30;

TEST(IfczipBounds, OnlyModelsThatGrowFarBeyondIfcTextOrAreHugeNeedAQuestion) {
    struct Case {
        std::uint64_t packed;
        std::uint64_t declared;
        bool ask;
    };
    // There are two separate reasons to ask. One is growth past 100 times once the model is no
    // longer small: 60 MiB from 100 bytes passes, but 512 MiB from 500'000 does not. The other is
    // sheer size: 6 GiB to 9 GiB is only 1.5 times and still asks, while a model of exactly
    // ASK_SIZE does not.
    const Case cases[] = {
        {1'898'786, 9'299'831, false},     // the largest sample archive, 4.9 times
        {100, 60 * MiB, false},            // grows a lot, but stays small
        {500'000, 512 * MiB, true},        // deflated zeros
        {MiB, 100 * MiB + 1, true},        // just past 100 times
        {2 * MiB, 150 * MiB, false},       // 75 times
        {0, 65 * MiB, true},               // no packed size known
        {6 * GiB, 9 * GiB, true},          // an ordinary ratio, but beyond any real model
        {GiB, ifczip::ASK_SIZE, false},    // up to the size limit itself
    };
    for (const Case& c : cases)
        EXPECT_EQ(ifczip::needs_question(c.packed, c.declared), c.ask)
            << c.packed << " -> " << c.declared;
}

TEST(IfczipBounds, TheQuestionNamesTheModelAndBothSizesInEachLanguage) {
    struct Case {
        const char* locale;
        const char* title;
        const char* accept;
        const char* cancel;
    };
    // The empty code and the regional code "de-AT" both give the English text; a regional code
    // does not fall back to its language.
    const Case cases[] = {
        {"en", "Unpack a very large model?", "Unpack", "Cancel"},
        {"", "Unpack a very large model?", "Unpack", "Cancel"},
        {"de-AT", "Unpack a very large model?", "Unpack", "Cancel"}, // exact codes only
        {"de", "Sehr großes Modell entpacken?", "Entpacken", "Abbrechen"},
        {"es", "¿Descomprimir un modelo muy grande?", "Descomprimir", "Cancelar"},
        {"fr", "Décompresser un très gros modèle ?", "Décompresser", "Annuler"},
        {"pt", "Descompactar um modelo muito grande?", "Descompactar", "Cancelar"},
        {"ru", "Распаковать очень большую модель?", "Распаковать", "Отмена"},
        {"zh", "解压一个非常大的模型？", "解压", "取消"},
    };
    // A name that looks like a field stays as it is.
    const ifczip::LargeUnpack bomb{"/m/site plan.ifczip", "inner/{ratio}.ifc", 521'000, 512 * MiB};
    for (const Case& c : cases) {
        const auto q = ifczip::large_unpack_question(bomb, c.locale);
        EXPECT_EQ(q.title, c.title) << c.locale;
        EXPECT_EQ(q.accept_label, c.accept) << c.locale;
        EXPECT_EQ(q.cancel_label, c.cancel) << c.locale;
        // The name is taken out once before looking for '{', so any brace that remains comes from
        // a field that was not filled in.
        std::string rest = q.text;
        if (const auto at = rest.find("inner/{ratio}.ifc"); at != std::string::npos)
            rest.erase(at, std::string_view("inner/{ratio}.ifc").size());
        EXPECT_EQ(rest.find('{'), std::string::npos) << c.locale << ": a field left in " << rest;
        // 512 MiB is 536870912 bytes, and divided by 521000 that is about 1030.5, shown as 1030.
        // The space in front of 1030 keeps it from matching the tail of a longer number.
        for (const char* part : {"inner/{ratio}.ifc", "site plan.ifczip", "521000", "536870912",
                                 "512.0 MiB", " 1030"})
            EXPECT_NE(q.text.find(part), std::string::npos) << c.locale << ": " << part;
    }
    EXPECT_EQ(ifczip::large_unpack_question(bomb, "en").text,
              "The model inner/{ratio}.ifc in site plan.ifczip grows from 521000 bytes to "
              "536870912 bytes (512.0 MiB) when unpacked: 1030 times its packed size, far more "
              "than an IFC model does. The archive may be damaged or made to fill the disk.\n\n"
              "Unpack it anyway?");
}

// Adds a recorded question to the cache fixture, for tests that replace the process-wide hooks or
// take holds.
class IfczipBomb : public IfczipCache {
protected:
    // The probe, the question and the holds outlast a test. The functions installed may refer to
    // the fixture or to a test's locals, so they are replaced by empty ones before the next test
    // runs.
    void TearDown() override {
        ifczip::testing::set_free_space_probe({});
        ifczip::set_unpack_question({});
        ifczip::release_holds();
    }
    // Records what it is asked and answers `yes`.
    ifczip::UnpackQuestion answering(bool yes) {
        // Captures the fixture, so the returned function must not be called after the fixture is
        // gone.
        return [this, yes](const ifczip::LargeUnpack& u) {
            asked_.push_back(u);
            return yes;
        };
    }
    // The questions in the order they were asked; its size tells whether a call asked at all.
    std::vector<ifczip::LargeUnpack> asked_;
};

// The 512 MiB model of zeros in a half-megabyte archive: with nobody to ask, or a no, it is
// refused and not one byte lands in the cache.
TEST_F(IfczipBomb, A512MiBBombIsRefusedUnlessTheUserAgreesAndNothingIsWritten) {
    const fs::path bomb = scratch_ / "bomb.ifczip";
    write_zero_bomb(bomb, "site/bomb.ifc", 512 * MiB);
    const std::uint64_t packed = packed_size(bomb);
    ASSERT_LT(packed, 4 * MiB); // a small file, as one arrives by mail
    // The ratio is rounded to the nearest whole number by adding half the divisor first: for
    // 521000 packed bytes, (536870912 + 260500) / 521000 = 1030. The packed size is read from the
    // archive, as it depends on the deflate library.
    const std::string refused = "ifczip: not unpacked: the model site/bomb.ifc grows from " +
                                std::to_string(packed) +
                                " bytes packed to 536870912 bytes (" +
                                std::to_string((512 * MiB + packed / 2) / packed) +
                                " times), far more than an IFC model does, and unpacking it was "
                                "not agreed to";

    // Without a question function the call counts as declined, with the same error text as a real
    // no.
    EXPECT_EQ(error_of(ifczip::extract_to_cache(root_, bomb)), refused); // nobody to ask
    EXPECT_EQ(error_of(ifczip::extract_to_cache(root_, bomb, answering(false))), refused);
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0].archive, bomb);
    EXPECT_EQ(asked_[0].model, "site/bomb.ifc");
    EXPECT_EQ(asked_[0].packed, packed);
    EXPECT_EQ(asked_[0].declared, 512 * MiB);
    // The question comes before the cache folder is created, so a no leaves no trace at all.
    EXPECT_FALSE(fs::exists(root_));

    // The installed question is the one the native side asks; declined, nothing either.
    ScopedEnv cache("XDG_CACHE_HOME", (scratch_ / "cache-home").native());
    // resolve_path() takes no question of its own and uses the one installed here; the count of
    // two below proves that it was asked.
    ifczip::set_unpack_question(answering(false));
    EXPECT_EQ(error_of(ifczip::resolve_path(bomb)), refused);
    EXPECT_EQ(asked_.size(), 2u);
    EXPECT_FALSE(fs::exists(scratch_ / "cache-home"));
}

// Agreed to, it unpacks once; the next open finds it and does not ask again.
TEST_F(IfczipBomb, AnAgreedBombUnpacksOnceAndIsNotAskedAboutAgain) {
    const fs::path bomb = scratch_ / "zeros.ifczip";
    // 72 MiB of zeros is large enough to raise the question, yet small enough to unpack for real
    // in a test.
    write_zero_bomb(bomb, "zeros.ifc", 72 * MiB);
    const auto first = ifczip::extract_to_cache(root_, bomb, answering(true));
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(fs::file_size(*first), 72 * MiB);
    const auto again = ifczip::extract_to_cache(root_, bomb, answering(true));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *first);
    // Both calls were given a question function and one question was recorded, so the cached model
    // is found before the question would be put.
    EXPECT_EQ(asked_.size(), 1u);
}

// Before a byte is written the model, with room to spare, must fit the free space, whose figures
// the refusal gives.
TEST_F(IfczipBomb, AModelLargerThanTheFreeSpaceIsRefusedWithBothFigures) {
    std::vector<fs::path> probed;
    std::uint64_t free = 0;
    // Stands in for the real free space, so exact limits can be tried on any disk. It reads `free`
    // by reference, and the loop below sets that for each case.
    ifczip::testing::set_free_space_probe(
        [&](const fs::path& folder) -> std::optional<std::uint64_t> {
            probed.push_back(folder);
            return free;
        });
    const auto small = archive("plan.ifczip", {{"plan.ifc", std::string(MODEL)}});
    // Declares 10 GiB and holds four bytes, so a case that passes the space check soon fails and
    // does not fill the disk.
    write_file(scratch_ / "ten.ifczip", zip64_archive("ten.ifc", "tiny", 10 * GiB));
    const auto big = scratch_ / "ten.ifczip";

    struct Case {
        fs::path archive;
        std::uint64_t free;
        std::string error; // empty: it passes the check
    };
    const std::string model_size = std::to_string(MODEL.size());
    // The reserve is 128 MiB for a small model and a tenth of the size for a large one. Each limit
    // is tried one byte short: for 10 GiB, 11 GiB - 1 is refused although it is shown rounded as
    // 11.00 GiB. The refused small case has to come before the accepted one, which leaves its
    // model in the same directory.
    const Case cases[] = {
        {small, MODEL.size() + ifczip::MIN_SPARE - 1,
         "ifczip: not enough free space to unpack the model: it takes " + model_size +
             " bytes (0.0 MiB) and " + root_.native() + " has " +
             std::to_string(MODEL.size() + ifczip::MIN_SPARE - 1) +
             " bytes (128.0 MiB) free, of which 134217728 bytes (128.0 MiB) must stay free"},
        {small, MODEL.size() + ifczip::MIN_SPARE, ""},
        // A tenth of a large model stays free: 10 GiB needs 11 GiB.
        {big, 11 * GiB - 1,
         "ifczip: not enough free space to unpack the model: it takes 10737418240 bytes "
         "(10.00 GiB) and " + root_.native() + " has 11811160063 bytes (11.00 GiB) free, of which "
         "1073741824 bytes (1.00 GiB) must stay free"},
        {big, 40 * GiB, ""}, // passes, then fails for its missing bytes
    };
    for (const Case& c : cases) {
        free = c.free;
        probed.clear();
        // Answers yes so that the 10 GiB archive is not turned away for want of agreement.
        const auto result = ifczip::extract_to_cache(root_, c.archive, answering(true));
        if (c.error.empty()) {
            EXPECT_EQ(error_of(result).find("free space"), std::string::npos) << c.free;
        } else {
            EXPECT_EQ(error_of(result), c.error) << c.free;
            EXPECT_EQ(files_under(key_dir(c.archive)), std::vector<std::string>{}) << c.free;
        }
        // The free space is looked up exactly once for each extraction, and for the cache root.
        EXPECT_EQ(probed, std::vector<fs::path>{root_}) << c.free;
    }
    EXPECT_FALSE(fs::exists(key_dir(big) / "ten.ifc"));
}

// A header may lie: inflating stops one byte past the declared size, however much more the data
// would give, and nothing of it stays.
TEST_F(IfczipBomb, AHeaderThatUnderstatesItsSizeIsStoppedAtTheDeclaredSize) {
    struct Case {
        std::uint64_t actual;
        std::uint32_t declared;
    };
    const Case cases[] = {{64 * MiB, 1 << 20}, {8 * MiB, 1}, {200 * MiB, 100'000}};
    int n = 0;
    for (const Case& c : cases) {
        const fs::path bomb = scratch_ / ("liar" + std::to_string(n++) + ".ifczip");
        write_zero_bomb(bomb, "liar.ifc", c.actual);
        declare_size(bomb, c.declared);
        // The count in the error is the declared size plus one, whether 8 MiB or 200 MiB would
        // follow: for a declared 1 it is 2. The sum is made in 64 bits, so it could not wrap even
        // at the largest 32-bit size.
        EXPECT_EQ(error_of(ifczip::extract_to_cache(root_, bomb, answering(true))),
                  "ifczip: the model inflated to " + std::to_string(c.declared + 1ULL) +
                      " bytes, not the declared " + std::to_string(c.declared))
            << c.actual;
        EXPECT_EQ(files_under(key_dir(bomb)), std::vector<std::string>{}) << c.actual;
    }
    EXPECT_TRUE(asked_.empty()); // what they declare is small and not suspicious
}

// What no running instance holds goes at the end of a run and at the next start; the models an
// instance has open stay, in this process and in another.
TEST_F(IfczipBomb, PruningKeepsHeldExtractionsAndRemovesTheRest) {
    ScopedEnv cache("XDG_CACHE_HOME", (scratch_ / "cache-home").native());
    const fs::path root = *ifczip::native_root();
    std::vector<fs::path> opened;
    for (int i = 0; i < 2; ++i) {
        const auto path =
            archive("open" + std::to_string(i) + ".ifczip", {{"m.ifc", std::string(MODEL)}});
        // The hold taken here lasts beyond the call, and that is what protects these two
        // directories from the pruning below.
        auto resolved = ifczip::resolve_path(path);
        ASSERT_TRUE(resolved) << resolved.error();
        opened.push_back(resolved->parent_path());
    }
    // Left by a run that was killed, and one another instance has open.
    for (const char* name : {"0000000000000001", "0000000000000002", "elsewhere"}) {
        fs::create_directories(root / name);
        write_file(root / name / "m.ifc", "left");
    }
    write_file(root / "stray-file", "x");
    // Taken after the directories exist and before the pruning, which must find the lock in place.
    OtherInstanceHold other(root / "elsewhere");

    // The two numbered directories are the ones removed. Both opened models are held by this
    // process, "elsewhere" by the other descriptor, and the plain file is no directory.
    EXPECT_EQ(ifczip::prune_unheld(root), 2u);
    std::vector<std::string> kept{"elsewhere", "stray-file", opened[0].filename(),
                                  opened[1].filename()};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(names_in(root), kept);
    EXPECT_EQ(read_file(opened[0] / "m.ifc"), MODEL);

    // A hit on an archive already open keeps one hold; the end of the run lets go of both.
    ASSERT_TRUE(ifczip::resolve_path(scratch_ / "open0.ifczip"));
    // Releases this process's holds before it removes what is unheld, so both opened models go.
    // "elsewhere" stays, as its lock belongs to another descriptor.
    ifczip::prune_at_exit();
    EXPECT_EQ(names_in(root), (std::vector<std::string>{"elsewhere", "stray-file"}));

    // Reopened, the model is unpacked again and held again.
    const auto reopened = ifczip::resolve_path(scratch_ / "open1.ifczip");
    // The archive did not change, so its key is the same, but the directory is gone and has to be
    // made again.
    ASSERT_TRUE(reopened) << reopened.error();
    EXPECT_EQ(read_file(*reopened), MODEL);
    // Nothing is removed: the reopened model is held once more, and so is "elsewhere".
    EXPECT_EQ(ifczip::prune_unheld(root), 0u);
}

// The six-most-recent upkeep after an extraction leaves another instance's open model alone.
TEST_F(IfczipBomb, TheRecentUseUpkeepSparesADirectoryAnotherInstanceHolds) {
    fs::create_directories(root_);
    for (int i = 0; i < 9; ++i) {
        const fs::path d = root_ / ("m" + std::to_string(i));
        fs::create_directories(d);
        write_file(d / ".used", "1");
        set_mtime(d / ".used", 1'600'000'000 + i);
    }
    // The lock is all that protects m0, whose marker is the oldest of the nine.
    OtherInstanceHold other(root_ / "m0"); // the oldest
    const auto path = archive("new.ifczip", {{"m.ifc", std::string(MODEL)}});
    ASSERT_TRUE(ifczip::extract_to_cache(root_, path));
    // The new directory and the six latest, m8 to m3, stay by the usual count. m1 and m2 go, and
    // m0 stays on top of that number because it is held.
    EXPECT_EQ(names_in(root_), (std::vector<std::string>{key_dir(path).filename(), "m0", "m3",
                                                         "m4", "m5", "m6", "m7", "m8"}));
}

// At start, what older versions unpacked into the configuration and data folders goes too,
// unless an older instance still has it open; the folders' other files stay.
TEST_F(IfczipBomb, StartRemovesTheOldExtractionFolders) {
    ScopedEnv cache("XDG_CACHE_HOME", (scratch_ / "cache-home").native());
    ScopedEnv data("XDG_DATA_HOME", (scratch_ / "data").native());
    const fs::path config = scratch_ / "config";
    const fs::path old_native = config / "ifczip";
    const fs::path old_page = scratch_ / "data" / "NORVEL" / "Quovix" / "ifczip";
    // Two directories in the old native folder, one in the old page folder and one in each of the
    // present roots, so that a single start has to clear all four places.
    for (const fs::path& d : {old_native / "aaaa", old_native / "bbbb", old_page / "cccc",
                              *ifczip::native_root() / "dddd", *ifczip::page_root() / "eeee"}) {
        fs::create_directories(d);
        write_file(d / "m.ifc", std::string(MODEL));
    }
    write_file(config / "settings.json", "{}");

    {
        // While this lock lasts, "bbbb" and the folder around it survive the start. Once the block
        // has ended, the next start removes both.
        OtherInstanceHold older(old_native / "bbbb");
        ifczip::prune_at_start(ifczip::start_prune(config));
        EXPECT_EQ(names_in(old_native), std::vector<std::string>{"bbbb"});
    }
    ifczip::prune_at_start(ifczip::start_prune(config));
    EXPECT_EQ(names_in(config), std::vector<std::string>{"settings.json"});
    EXPECT_FALSE(fs::exists(old_page));
    // The contents of the present roots go as well, since nothing holds them.
    EXPECT_EQ(names_in(*ifczip::native_root()), std::vector<std::string>{});
    EXPECT_EQ(names_in(*ifczip::page_root()), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------------------

std::vector<fs::path> sample_archives() {
    std::vector<fs::path> out;
    std::error_code ec;
    const fs::path dir = fs::path(tessik::test::paths::shared_ifc_dir) / "ifczip";
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (ifczip::is_path(e.path())) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(IfczipCache, TheSampleArchivesUnpackToIfcTextOnceEach) {
    const auto samples = sample_archives();
    if (samples.empty()) GTEST_SKIP() << "no sample archives under ../shared/ifc/ifczip";
    EXPECT_EQ(samples.size(), 9u);
    // This sample has a space in its name and an extension in mixed case, so its presence shows
    // that the search is not limited to lower case.
    EXPECT_TRUE(std::ranges::any_of(
        samples, [](const fs::path& p) { return p.filename() == "LINDEN - Kozijnen.ifcZIP"; }));

    for (const fs::path& sample : samples) {
        const auto target = ifczip::extract_to_cache(root_, sample);
        ASSERT_TRUE(target) << sample << ": " << target.error();
        const std::string text = read_file(*target);
        EXPECT_TRUE(looks_like_ifc(text)) << sample;
        // entry_bytes() reads entry 0, so this check relies on the model being the first entry in
        // each sample.
        EXPECT_TRUE(text == entry_bytes(sample)) << sample;

        // Reopened at once, before later samples push this one out of the cache.
        const ino_t unpacked = inode(*target);
        const auto reopened = ifczip::extract_to_cache(root_, sample);
        ASSERT_TRUE(reopened) << reopened.error();
        EXPECT_EQ(*reopened, *target);
        EXPECT_EQ(inode(*reopened), unpacked) << sample << " was unpacked twice";
    }
    // Nine were unpacked; the last one and the six used most recently before it remain.
    EXPECT_EQ(names_in(root_).size(), 7u);
}

TEST_F(IfczipCache, TwoSimultaneousExtractionsOfASampleGiveTheEntry) {
    const auto samples = sample_archives();
    if (samples.empty()) GTEST_SKIP() << "no sample archives under ../shared/ifc/ifczip";
    // The largest model, so the two extractions overlap for longest.
    const fs::path sample =
        *std::ranges::max_element(samples, {}, [](const fs::path& p) { return fs::file_size(p); });
    const auto results = extract_twice_at_once(root_, sample);
    ASSERT_TRUE(results[0]) << results[0].error();
    ASSERT_TRUE(results[1]) << results[1].error();
    EXPECT_EQ(*results[0], *results[1]);
    EXPECT_TRUE(read_file(*results[0]) == entry_bytes(sample));
    EXPECT_EQ(names_in(results[0]->parent_path()).size(), 2u); // the model and ".used"
}

// ---------------------------------------------------------------------------------------------

const ipc::Caller kMain{"main", "main", "quovix", true};

// Runs the command the way a page does: start() sends the call through the shell to the
// dispatcher, and settle() runs the main loop until the reply has come. The path registry decides
// which archives may be opened, so a test records its archive before it calls.
class ExtractIfczipCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // Copied before the variable is overwritten, so that TearDown can tell "unset" from "set"
        // and restore either.
        if (const char* old = std::getenv("XDG_CACHE_HOME")) old_cache_home_ = old;
        ::setenv("XDG_CACHE_HOME", (scratch_ / "cache").c_str(), 1);
        // The registry is shared by the process; a path allowed by an earlier test must not count
        // here.
        PathRegistry::global().clear();
        ifczip::register_commands(dispatcher_);
        shell_.install_main_poster();
        shell_.app().set_ipc_handler(
            [this](ipc::Invocation&& inv) { return dispatcher_.handle(std::move(inv)); });
    }
    void TearDown() override {
        PathRegistry::global().clear();
        ifczip::set_unpack_question({});
        ifczip::release_holds();
        if (old_cache_home_)
            ::setenv("XDG_CACHE_HOME", old_cache_home_->c_str(), 1);
        else
            ::unsetenv("XDG_CACHE_HOME");
    }

    std::shared_ptr<const shell::RecordedCall> start(const fs::path& path) {
        // The path goes through the JSON library, so quotes and backslashes in it are escaped
        // correctly.
        return shell_.invoke_as(kMain, "extract_ifczip",
                                ipc::JsonText{nlohmann::json{{"path", path.native()}}.dump()});
    }
    // The call's reply: the JSON string it settled with, or "error: " and its error text.
    std::string settle(const std::shared_ptr<const shell::RecordedCall>& call) {
        EXPECT_TRUE(shell_.run_until([&] { return call->answered; }));
        // Runs whatever is still queued before counting, so a second reply to the same call would
        // be noticed.
        shell_.drain();
        EXPECT_EQ(call->replies, 1);
        // Parsing with exceptions off turns invalid JSON into a value that is not a string, and
        // the raw reply text is then used.
        const auto j = nlohmann::json::parse(call->reply.text, nullptr, false);
        const std::string text = j.is_string() ? j.get<std::string>() : call->reply.text;
        return call->reply.kind == ipc::Reply::Kind::error ? "error: " + text : text;
    }
    // Pages unpack into a folder of their own, "ifczip-page", beside the "ifczip" folder that
    // resolve_path() uses.
    fs::path root() const { return scratch_ / "cache" / "org.quovix.Desktop" / "ifczip-page"; }

    ScratchDir scratch_;
    std::optional<std::string> old_cache_home_;
    shell::TestShell shell_;
    ipc::Dispatcher dispatcher_;
};

TEST_F(ExtractIfczipCommand, AnArchiveNoUserActionGaveIsRefused) {
    const fs::path path = scratch_ / "plan.ifczip";
    write_zip(path, {{"plan.ifc", std::string(MODEL)}});
    // The archive is a good one and is simply not recorded, so the refusal comes from the registry
    // and nothing is unpacked.
    EXPECT_EQ(settle(start(path)), "error: " + path_not_allowed(path));
    EXPECT_FALSE(fs::exists(root()));
}

TEST_F(ExtractIfczipCommand, RepliesWithTheExtractedModelThePageMayThenRead) {
    const fs::path path = scratch_ / "plan.ifczip";
    write_zip(path, {{"site/plan.ifc", std::string(MODEL)}});
    PathRegistry::global().record(path, PathSource::picked);
    const fs::path expected = root() / *ifczip::cache_key(path) / "plan.ifc";

    // Recording the archive does not allow its extracted model. That permission comes with the
    // successful extraction, as the check after it shows.
    EXPECT_FALSE(PathRegistry::global().allows(expected));
    EXPECT_EQ(settle(start(path)), expected.native());
    EXPECT_EQ(read_file(expected), MODEL);
    EXPECT_TRUE(PathRegistry::global().allows(expected));
}

TEST_F(ExtractIfczipCommand, TwoCallsAtOnceForOneArchiveShareOneWholeFile) {
    std::string data(2'000'000, '\0');
    std::uint32_t x = 3;
    for (char& c : data) c = static_cast<char>('a' + ((x = x * 1664525u + 1013904223u) >> 28));
    const fs::path path = scratch_ / "big.ifczip";
    write_zip(path, {{"big.ifc", data}});
    PathRegistry::global().record(path, PathSource::opened);

    // Both calls are sent before either is settled, so the second does not wait for the reply to
    // the first.
    auto first = start(path);
    auto second = start(path);
    const std::string a = settle(first);
    const std::string b = settle(second);
    EXPECT_EQ(a, b);
    EXPECT_TRUE(read_file(a) == data);
    EXPECT_EQ(names_in(fs::path(a).parent_path()), (std::vector<std::string>{".used", "big.ifc"}));
}

TEST_F(ExtractIfczipCommand, TheCacheErrorsReachThePageUnchanged) {
    const fs::path path = scratch_ / "two.ifczip";
    write_zip(path, {{"a.ifc", "x"}, {"b.ifc", "y"}});
    // Recorded so that the call gets past the path check and the error comes from reading the
    // archive.
    PathRegistry::global().record(path, PathSource::picked);
    EXPECT_EQ(settle(start(path)), "error: ifczip: the archive holds 2 IFC models (a.ifc, b.ifc) "
                                   "\u2014 an .ifczip must hold exactly one");
}

TEST_F(ExtractIfczipCommand, WithoutACacheFolderItSaysSo) {
    const fs::path path = scratch_ / "plan.ifczip";
    write_zip(path, {{"plan.ifc", std::string(MODEL)}});
    PathRegistry::global().record(path, PathSource::picked);
    std::optional<std::string> home;
    // Copied into a string, because the pointer from getenv may no longer be valid once the
    // variable is removed.
    if (const char* h = std::getenv("HOME")) home = h;
    ::setenv("XDG_CACHE_HOME", "relative/cache", 1);
    ::unsetenv("HOME");
    const std::string reply = settle(start(path));
    // HOME is put back before the check; TearDown restores XDG_CACHE_HOME only.
    if (home) ::setenv("HOME", home->c_str(), 1);
    EXPECT_EQ(reply, "error: ifczip: no cache folder (neither XDG_CACHE_HOME nor HOME is set)");
}

// The page's open of a bomb asks the user on the main loop while its worker waits; a no reaches
// the page as the refusal and leaves nothing, a yes unpacks it.
TEST_F(ExtractIfczipCommand, ABombIsPutToTheUserFromTheWorker) {
    const fs::path path = scratch_ / "zeros.ifczip";
    write_zero_bomb(path, "zeros.ifc", 72 * MiB);
    PathRegistry::global().record(path, PathSource::picked);
    // Ties the question to this test's shell, where the responder below takes the place of the
    // user.
    ifczip::set_unpack_question(ifczip::ask_user(shell_.app()));

    shell_.set_question_responder([](const shell::QuestionDialog&) { return false; });
    const std::string declined = settle(start(path));
    // The text is checked up to the packed size, which depends on the deflate library.
    EXPECT_TRUE(declined.starts_with("error: ifczip: not unpacked: the model zeros.ifc grows "))
        << declined;
    ASSERT_EQ(shell_.questions().size(), 1u);
    EXPECT_EQ(shell_.questions()[0].title, "Unpack a very large model?");
    EXPECT_EQ(files_under(root()), std::vector<std::string>{});

    shell_.set_question_responder([](const shell::QuestionDialog&) { return true; });
    const std::string accepted = settle(start(path));
    EXPECT_EQ(accepted, (root() / *ifczip::cache_key(path) / "zeros.ifc").native());
    EXPECT_EQ(fs::file_size(accepted), 72 * MiB);
    // The second call asked again: a no is not remembered for the archive.
    EXPECT_EQ(shell_.questions().size(), 2u);
}

// On the main thread nobody can be asked: the answer is no, at once, with no dialog.
TEST_F(ExtractIfczipCommand, AskedOnTheMainThreadTheAnswerIsNo) {
    // The responder would say yes, so a no below can only mean that the dialog was not shown.
    shell_.set_question_responder([](const shell::QuestionDialog&) { return true; });
    const auto ask = ifczip::ask_user(shell_.app());
    // The test body runs on the main thread. Waiting here for an answer would block the very loop
    // that has to show the dialog, so the function must return without waiting.
    EXPECT_FALSE(ask({"/m/a.ifczip", "a.ifc", 1, 512 * MiB}));
    EXPECT_TRUE(shell_.questions().empty());
}

} // namespace
} // namespace quovix
