/*
 * Keeps a model's meshed geometry on disk as numbered shard files plus a manifest, in a directory
 * named by a hash of the build, the model file and the detail level. A reader goes through
 * `cached_shards`, which derives that key, checks the manifest and stamps the entry as used. A
 * writer must put the shards down first and the manifest last, because an entry without a valid
 * manifest counts as a miss. Pruning and clearing order entries by that stamp and pass over
 * directories the registry provider reports as held. The remembered root, the detail level and the
 * provider are process-wide, each behind its own mutex, and no two of these locks are held
 * together.
 */
#include "models/geometry_stream/disk_cache.hpp"

#include "models/geometry_stream/build_fingerprint.hpp"
#include "models/geometry_stream/siphash.hpp"
#include "bridge/ipc/dispatcher.hpp"
#include "base/user_dirs/user_dirs.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace quovix::geometry_stream {
namespace {

namespace fs = std::filesystem;
using Sorted = nlohmann::json;          // objects keep their keys in byte order
using Ordered = nlohmann::ordered_json; // objects keep their keys as inserted or read

// Indexed by the numbers `detail_index` returns, so the order must match it. The names are hashed
// into the cache key, so rewording one orphans the entries stored under it.
constexpr std::string_view DETAIL_NAMES[] = {"lowest", "low", "medium", "high", "highest"};

std::mutex g_root_mutex;
// Set once by `init_disk_cache_root`. The usage query without arguments reads this copy, while
// lookups and clearing work the root out again.
std::optional<fs::path> g_root; // DISK_CACHE_ROOT

std::mutex DETAIL;
std::uint8_t g_detail = DEFAULT_DETAIL; // guarded by DETAIL

std::mutex g_provider_mutex;
RegistryDirectories g_provider; // guarded by g_provider_mutex

bool env_is_one(const char* name) {
    const char* value = std::getenv(name);
    return value && std::string_view(value) == "1";
}

// Times before the epoch become 0, the value `recency` uses for "unknown". For example, 2 s and 5
// ns give 2000000005.
u128 nanoseconds(std::int64_t seconds, std::int64_t nanos) {
    if (seconds < 0) return 0;
    return static_cast<u128>(seconds) * 1'000'000'000u + static_cast<u128>(nanos);
}

u128 now_nanoseconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return ns < 0 ? 0 : static_cast<u128>(ns);
}

std::string error_text(const fs::path& path, int error) {
    return path.string() + ": " + std::generic_category().message(error);
}

// A file descriptor closed on every path out.
struct Fd {
    // A negative value means there is nothing to close.
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Creates or truncates the file and writes all the bytes. A failure can leave it partly written,
// so data that must never be seen half done goes through `write_replacing`.
std::expected<void, std::string> write_file(const fs::path& path,
                                            std::span<const std::uint8_t> bytes) {
    Fd file{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    if (file.fd < 0) return std::unexpected(error_text(path, errno));
    for (std::size_t done = 0; done < bytes.size();) {
        // One write may take only part of the bytes, so the loop continues from `done`. An
        // interrupted call is simply repeated.
        const ssize_t n = ::write(file.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(error_text(path, errno));
        }
        done += static_cast<std::size_t>(n);
    }
    const int fd = file.fd;
    // Disowned before the explicit close, or the destructor would close the same number again,
    // which by then may belong to another file.
    file.fd = -1;
    // Some file systems report a failed write only at close, so this result counts as part of the
    // write.
    if (::close(fd) != 0) return std::unexpected(error_text(path, errno));
    return {};
}

// The final name changes only by the rename, so a reader finds the old content or the new, never a
// mixture. Both paths must be on one file system for the rename to work; the callers here keep
// them in one directory.
std::expected<void, std::string> write_replacing(const fs::path& temporary, const fs::path& final,
                                                 std::span<const std::uint8_t> bytes) {
    if (auto written = write_file(temporary, bytes); !written) return written;
    std::error_code ec;
    fs::rename(temporary, final, ec);
    if (ec) return std::unexpected(final.string() + ": " + ec.message());
    return {};
}

// A view, not a copy: the text must outlive the span.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// An empty file gives an empty string; nothing is returned only when the file cannot be opened or
// read.
std::optional<std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

std::optional<u128> modification_time(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return nanoseconds(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

// --- coordinates ------------------------------------------------------------------------------

template <class Json>
Json vec3_json(const Vec3& v) {
    Json out = Json::object();
    out["x"] = v.x;
    out["y"] = v.y;
    out["z"] = v.z;
    return out;
}

// Parses without throwing: absent or malformed text becomes null. Embedding the parsed value
// rather than a string lets a Sorted target order the nested keys too.
template <class Json>
Json optional_json(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    Json parsed = Json::parse(*text, nullptr, false);
    return parsed.is_discarded() ? Json(nullptr) : parsed;
}

// The listed order; a Sorted object puts the keys in byte order whatever the insertion order.
template <class Json>
Json coordinates_value(const ModelCoordinates& c) {
    Json out = Json::object();
    // Left out altogether when absent, whereas the other optional fields are written as null. The
    // reader treats both forms alike through `absent`.
    if (c.world_to_baked_basis) out["worldToBakedBasis"] = *c.world_to_baked_basis;
    out["originShift"] = vec3_json<Json>(c.origin_shift);
    out["originShiftIfc"] = vec3_json<Json>(c.origin_shift_ifc);
    out["meshCoordinateSpace"] =
        c.mesh_coordinate_space ? Json(*c.mesh_coordinate_space) : Json(nullptr);
    out["siteTransform"] = c.site_transform ? Json(*c.site_transform) : Json(nullptr);
    out["lengthUnitScale"] = c.length_unit_scale ? Json(*c.length_unit_scale) : Json(nullptr);
    out["hasRtcOffset"] = c.has_rtc_offset;
    Json georeferencing = optional_json<Json>(c.georeferencing);
    // Anything but an object becomes null, because `coordinates_from` refuses other types and
    // would drop all the coordinates with it.
    out["georeferencing"] = georeferencing.is_object() ? georeferencing : Json(nullptr);
    return out;
}

const Ordered* member(const Ordered& object, std::string_view key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool absent(const Ordered* value) {
    return !value || value->is_null();
}

// All three parts must be present and numeric; there is no default for a missing axis.
std::optional<Vec3> parse_vec3(const Ordered* value) {
    if (!value || !value->is_object()) return std::nullopt;
    Vec3 v;
    for (auto [key, slot] : {std::pair{"x", &v.x}, {"y", &v.y}, {"z", &v.z}}) {
        const Ordered* part = member(*value, key);
        if (!part || !part->is_number()) return std::nullopt;
        *slot = part->get<double>();
    }
    return v;
}

// Optional fields may be missing or null, but a wrong type in one rejects the whole value instead
// of dropping that field. The two shifts and `hasRtcOffset` are required.
std::optional<ModelCoordinates> coordinates_from(const Ordered& value) {
    if (!value.is_object()) return std::nullopt;
    ModelCoordinates c;
    if (const Ordered* basis = member(value, "worldToBakedBasis"); !absent(basis)) {
        // Exactly 16 numbers, matching the fixed array below; the site transform further down may
        // have any length.
        if (!basis->is_array() || basis->size() != 16) return std::nullopt;
        std::array<double, 16> m{};
        for (std::size_t i = 0; i < m.size(); ++i) {
            if (!(*basis)[i].is_number()) return std::nullopt;
            m[i] = (*basis)[i].get<double>();
        }
        c.world_to_baked_basis = m;
    }
    auto shift = parse_vec3(member(value, "originShift"));
    auto shift_ifc = parse_vec3(member(value, "originShiftIfc"));
    if (!shift || !shift_ifc) return std::nullopt;
    c.origin_shift = *shift;
    c.origin_shift_ifc = *shift_ifc;
    if (const Ordered* space = member(value, "meshCoordinateSpace"); !absent(space)) {
        if (!space->is_string()) return std::nullopt;
        c.mesh_coordinate_space = space->get<std::string>();
    }
    if (const Ordered* site = member(value, "siteTransform"); !absent(site)) {
        if (!site->is_array()) return std::nullopt;
        std::vector<double> numbers;
        for (const auto& n : *site) {
            if (!n.is_number()) return std::nullopt;
            numbers.push_back(n.get<double>());
        }
        c.site_transform = std::move(numbers);
    }
    if (const Ordered* scale = member(value, "lengthUnitScale"); !absent(scale)) {
        if (!scale->is_number()) return std::nullopt;
        c.length_unit_scale = scale->get<double>();
    }
    const Ordered* rtc = member(value, "hasRtcOffset");
    if (!rtc || !rtc->is_boolean()) return std::nullopt;
    c.has_rtc_offset = rtc->get<bool>();
    if (const Ordered* geo = member(value, "georeferencing"); !absent(geo)) {
        if (!geo->is_object()) return std::nullopt;
        c.georeferencing = geo->dump();
    }
    return c;
}

// A non-negative integer (not a fraction, not a number written with a decimal point).
std::optional<std::uint64_t> count_of(const Ordered& object, std::string_view key) {
    const Ordered* value = member(object, key);
    if (!value || !value->is_number_unsigned()) return std::nullopt;
    return value->get<std::uint64_t>();
}

// --- entries ----------------------------------------------------------------------------------

// One spelling per directory, however the registry and the listing wrote it (relative or
// absolute, with "..", a trailing separator or a link on the way).
std::string held_form(const fs::path& directory) {
    std::error_code ec;
    // Resolves links in the part of the path that exists and accepts a remainder that does not, so
    // a registered directory that is already gone still has a form to compare.
    fs::path resolved = fs::weakly_canonical(directory, ec);
    if (ec) resolved = fs::absolute(directory, ec).lexically_normal();
    // Normalising can keep a trailing separator, so "/a/b/" is cut to "/a/b" below. The size test
    // leaves a lone "/" intact.
    std::string text = resolved.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// A snapshot in `held_form` spelling, so paths must go through `held_form` before they are looked
// up in it.
std::set<std::string> held_directories() {
    std::set<std::string> held;
    for (const auto& directory : registry_directories()) held.insert(held_form(directory));
    return held;
}

// The root's entry directories (real directories, not links to them); nothing when the root
// cannot be listed.
std::expected<std::vector<fs::path>, std::string> entry_directories(const fs::path& root) {
    std::error_code ec;
    // Only failing to open the root is an error. A failure part-way ends the listing and keeps the
    // directories found so far.
    fs::directory_iterator it(root, ec);
    if (ec) return std::unexpected(root.string() + ": " + ec.message());
    std::vector<fs::path> out;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code type_error;
        if (it->symlink_status(type_error).type() == fs::file_type::directory)
            out.push_back(it->path());
    }
    return out;
}

// True also when the directory was already gone, since removing a missing path is not an error.
bool remove_entry(const fs::path& directory) {
    std::error_code ec;
    fs::remove_all(directory, ec);
    return !ec;
}

// The test subtracts from the maximum so that it cannot overflow itself. Sums stop at the maximum
// instead of wrapping to a small total that would look within budget.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

} // namespace

// --- the root ---------------------------------------------------------------------------------

std::optional<fs::path> disk_cache_root(shell::App&) {
    // The override directory counts only while one of these two switches is exactly "1"; otherwise
    // the variable is ignored and the user's data directory is used.
    if (env_is_one("QUOVIX_NATIVE_RENDERER") || env_is_one("QUOVIX_NATIVE_SUN_PANEL_TEST")) {
        // An empty value would put the cache in the working folder: it counts as unset.
        if (const char* dir = std::getenv(std::string(TEST_CACHE_DIR_ENV).c_str()); dir && *dir)
            return fs::path(dir);
    }
    auto data = user_dirs::data_home();
    if (!data) return std::nullopt;
    return *data / "NORVEL" / "Quovix" / "geometry";
}

void init_disk_cache_root(shell::App& app) {
    auto root = disk_cache_root(app);
    std::lock_guard lock(g_root_mutex);
    // The first root found stays for the rest of the run. A call that finds none leaves the slot
    // open for a later one.
    if (!g_root && root) g_root = std::move(root);
}

std::optional<fs::path> disk_cache_root_at_start() {
    std::lock_guard lock(g_root_mutex);
    return g_root;
}

// --- the streaming detail ---------------------------------------------------------------------

std::uint8_t detail_index(std::string_view level) {
    std::string lower(level);
    // Lowers ASCII letters only, so the result does not depend on the locale: "HIGH" and "high"
    // both give 3.
    for (char& ch : lower)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (lower == "lowest") return 0;
    if (lower == "low") return 1;
    if (lower == "high") return 3;
    if (lower == "highest") return 4;
    // "medium" and unknown names both end here.
    return DEFAULT_DETAIL;
}

std::string_view detail_name(std::uint8_t index) {
    // An index outside the table falls back to the default name, so key building cannot read past
    // the array.
    return index < std::size(DETAIL_NAMES) ? DETAIL_NAMES[index] : DETAIL_NAMES[DEFAULT_DETAIL];
}

void set_native_detail(std::string_view level) {
    const std::uint8_t index = detail_index(level);
    std::lock_guard lock(DETAIL);
    g_detail = index;
}

std::uint8_t native_detail() {
    std::lock_guard lock(DETAIL);
    return g_detail;
}

void register_disk_cache_commands(ipc::Dispatcher& dispatcher) {
    dispatcher.register_body("set_native_detail",
                             [](const ipc::Args& args, const ipc::CallContext&) {
                                 // An unknown level is not an error: it selects the default and
                                 // the reply is still null.
                                 set_native_detail(args.get<std::string>("level"));
                                 return ipc::BodyResult(ipc::reply_null());
                             });
}

// --- keys and files ---------------------------------------------------------------------------

std::optional<std::string> disk_cache_key(const fs::path& model, std::uint8_t detail) {
    // Hashes the size, the modification time and samples from both ends rather than the whole
    // file, so the cost does not grow with the model. Any failure gives no key, which
    // `cached_shards` treats as a miss.
    struct stat st {};
    if (::stat(model.c_str(), &st) != 0) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const u128 mtime = nanoseconds(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);

    // Non-blocking, so that a named pipe fails the read instead of waiting for a writer.
    Fd file{::open(model.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) return std::nullopt;
    std::vector<std::uint8_t> head(KEY_SAMPLE_BYTES);
    const ssize_t head_size = ::read(file.fd, head.data(), head.size());
    if (head_size < 0) return std::nullopt;
    head.resize(static_cast<std::size_t>(head_size));
    std::vector<std::uint8_t> tail;
    // A model no larger than one sample is already covered by the head and keeps an empty tail.
    // Between one and two samples the two overlap, which is harmless in a hash.
    if (size > KEY_SAMPLE_BYTES) {
        // The cast comes before the minus so that the negation is done in a signed type. If the
        // file has shrunk below one sample since the stat, the seek fails and there is no key.
        if (::lseek(file.fd, -static_cast<off_t>(KEY_SAMPLE_BYTES), SEEK_END) < 0)
            return std::nullopt;
        tail.resize(KEY_SAMPLE_BYTES);
        const ssize_t tail_size = ::read(file.fd, tail.data(), tail.size());
        if (tail_size < 0) return std::nullopt;
        tail.resize(static_cast<std::size_t>(tail_size));
    }

    SipHasher13 hasher;
    const std::string_view fingerprint = build_fingerprint();
    // Lengths go in before the variable parts, so that bytes moving from one part to the next
    // cannot produce the same input.
    hasher.write_u64(fingerprint.size());
    hasher.write(fingerprint);
    hasher.write_u64(size);
    // The 128-bit time goes in as its low half, then its high half. Changing the order, or that of
    // any write here, changes every key.
    hasher.write_u64(static_cast<std::uint64_t>(mtime));
    hasher.write_u64(static_cast<std::uint64_t>(mtime >> 64));
    hasher.write(detail_name(detail));
    // Ends the detail name, which has no length before it; 0xff cannot occur in these ASCII names.
    hasher.write(std::array<std::uint8_t, 1>{0xff});
    hasher.write_u64(head.size());
    hasher.write(head);
    hasher.write_u64(tail.size());
    hasher.write(tail);

    static constexpr char HEX[] = "0123456789abcdef";
    std::string key(16, '0');
    const std::uint64_t digest = hasher.digest();
    // Fills from the right, lowest four bits last, so leading zeros stay and the key has 16
    // characters: a digest of 0x1f ends in "001f".
    for (int i = 0; i < 16; ++i) key[15 - i] = HEX[(digest >> (4 * i)) & 0xf];
    return key;
}

// Pads to five digits: 7 gives "shard_00007.bin". Longer numbers are kept whole, so 123456 gives
// "shard_123456.bin". Writer and manifest check both use this name.
fs::path shard_path(const fs::path& entry, std::uint32_t index) {
    std::string number = std::to_string(index);
    if (number.size() < 5) number.insert(0, 5 - number.size(), '0');
    return entry / ("shard_" + number + ".bin");
}

std::expected<void, std::string> write_shard(const fs::path& entry, std::uint32_t index,
                                             std::span<const std::uint8_t> bytes) {
    const fs::path final = shard_path(entry, index);
    fs::path temporary = final;
    // Appends to the full name, giving "shard_00007.bin.tmp", which `shard_path` never produces,
    // so an unfinished shard is not taken for a real one.
    temporary += ".tmp";
    return write_replacing(temporary, final, bytes);
}

// --- coordinates and manifest -----------------------------------------------------------------

std::string coordinates_manifest_json(const ModelCoordinates& coordinates) {
    // Sorted keys make equal coordinates give equal text, while the reply form below keeps the
    // order in which the fields are listed.
    return coordinates_value<Sorted>(coordinates).dump();
}

std::string coordinates_reply_json(const ModelCoordinates& coordinates) {
    return coordinates_value<Ordered>(coordinates).dump();
}

std::optional<ModelCoordinates> parse_coordinates(std::string_view json_text) {
    Ordered value = Ordered::parse(json_text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return coordinates_from(value);
}

std::string manifest_json(const CachedManifest& manifest) {
    Sorted out = Sorted::object();
    out["coordinates"] =
        manifest.coordinates ? coordinates_value<Sorted>(*manifest.coordinates) : Sorted(nullptr);
    out["diagnostics"] = optional_json<Sorted>(manifest.diagnostics);
    out["manifest_version"] = MANIFEST_VERSION;
    out["shard_count"] = manifest.shard_count;
    out["total_meshes"] = manifest.total_meshes;
    out["total_triangles"] = manifest.total_triangles;
    out["total_vertices"] = manifest.total_vertices;
    out["version"] = CACHE_VERSION;
    return out.dump();
}

// Call this after the last shard is in place: `read_manifest` rejects an entry as long as any
// shard it counts is missing.
std::expected<void, std::string> write_manifest(const fs::path& entry,
                                                const CachedManifest& manifest) {
    // `as_bytes` views the temporary string, which lives until the end of this whole expression
    // and so through the write.
    return write_replacing(entry / MANIFEST_TMP_FILE, entry / MANIFEST_FILE,
                           as_bytes(manifest_json(manifest)));
}

std::optional<CachedManifest> read_manifest(const fs::path& entry) {
    auto text = read_text(entry / MANIFEST_FILE);
    if (!text) return std::nullopt;
    Ordered value = Ordered::parse(*text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    // A missing or non-integer version compares unequal as well, so it is rejected like an
    // outdated one.
    if (count_of(value, "version") != CACHE_VERSION ||
        count_of(value, "manifest_version") != MANIFEST_VERSION)
        return std::nullopt;

    auto shards = count_of(value, "shard_count");
    // Checked before the narrowing casts below, which would otherwise turn an oversized count into
    // a small one that looks valid.
    if (!shards || *shards > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    // One missing shard voids the whole entry. An absurdly large count costs little, because the
    // loop stops at the first file that is not there.
    for (std::uint64_t i = 0; i < *shards; ++i) {
        std::error_code ec;
        if (!fs::is_regular_file(shard_path(entry, static_cast<std::uint32_t>(i)), ec))
            return std::nullopt;
    }
    auto meshes = count_of(value, "total_meshes");
    auto vertices = count_of(value, "total_vertices");
    auto triangles = count_of(value, "total_triangles");
    if (!meshes || !vertices || !triangles) return std::nullopt;

    CachedManifest out;
    out.shard_count = static_cast<std::uint32_t>(*shards);
    out.total_meshes = *meshes;
    out.total_vertices = *vertices;
    out.total_triangles = *triangles;
    // Unusable coordinates only leave this field empty; the entry's geometry can still be
    // replayed.
    if (const Ordered* coordinates = member(value, "coordinates"))
        out.coordinates = coordinates_from(*coordinates);
    if (const Ordered* diagnostics = member(value, "diagnostics"); !absent(diagnostics))
        out.diagnostics = diagnostics->dump();
    return out;
}

// --- use, age and size ------------------------------------------------------------------------

void touch_accessed(const fs::path& entry) {
    const u128 now = now_nanoseconds();
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(now >> (8 * i));
    (void)write_file(entry / ACCESSED_FILE, bytes);
}

// A stamp of any other length, such as one caught between truncation and writing, is ignored in
// favour of the manifest's modification time. Zero means neither gave a time, as in an entry whose
// manifest is not written yet.
u128 recency(const fs::path& entry) {
    if (auto stamp = read_text(entry / ACCESSED_FILE); stamp && stamp->size() == 16) {
        u128 value = 0;
        for (int i = 15; i >= 0; --i)
            value = (value << 8) | static_cast<std::uint8_t>((*stamp)[static_cast<std::size_t>(i)]);
        return value;
    }
    return modification_time(entry / MANIFEST_FILE).value_or(0);
}

// Accepts decimal digits with one optional leading plus: "+7" gives 604800 seconds. Empty text,
// "-3" and "7d" give the default, while "0" is a real age of zero.
std::chrono::seconds max_age_from(std::optional<std::string_view> days) {
    if (!days) return DEFAULT_MAX_AGE;
    std::string_view digits = *days;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return DEFAULT_MAX_AGE;
    std::uint64_t value = 0;
    for (char ch : digits) {
        if (ch < '0' || ch > '9') return DEFAULT_MAX_AGE;
        const auto digit = static_cast<std::uint64_t>(ch - '0');
        // Rearranged from value * 10 + digit > maximum, so that the test itself cannot overflow.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return DEFAULT_MAX_AGE; // does not fit: not a number this reads
        value = value * 10 + digit;
    }
    // Ages beyond what a duration holds in seconds are as good as forever.
    constexpr auto longest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Compares before multiplying: above 106751991167300 days the product would not fit in a
    // signed 64-bit count, so the longest duration is used.
    return std::chrono::seconds(
        static_cast<std::int64_t>(value > longest / 86400 ? longest : value * 86400));
}

std::chrono::seconds max_age() {
    // The name is copied into a string because getenv needs a terminated text, which a string view
    // does not promise.
    const char* value = std::getenv(std::string(MAX_AGE_ENV).c_str());
    return max_age_from(value ? std::optional<std::string_view>(value) : std::nullopt);
}

// Adds up the direct children and does not descend. A link counts with its own size, not its
// target's, and a directory that cannot be opened counts as 0.
std::uint64_t dir_size(const fs::path& directory) {
    std::error_code ec;
    fs::directory_iterator it(directory, ec);
    if (ec) return 0;
    std::uint64_t total = 0;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) == 0)
            total = saturating_add(total, static_cast<std::uint64_t>(st.st_size));
    }
    return total;
}

DiskCacheUsage disk_cache_usage(const std::optional<fs::path>& root) {
    if (!root) return {};
    auto entries = entry_directories(*root);
    if (!entries) return {};
    DiskCacheUsage usage;
    for (const auto& entry : *entries) {
        std::error_code ec;
        // Entries without a manifest are not reported, although pruning does count their bytes, so
        // the two totals can differ.
        if (!fs::is_regular_file(entry / MANIFEST_FILE, ec)) continue;
        usage.bytes = saturating_add(usage.bytes, dir_size(entry));
        ++usage.entries;
    }
    return usage;
}

DiskCacheUsage disk_cache_usage() {
    // Reports zeros until `init_disk_cache_root` has stored a root.
    return disk_cache_usage(disk_cache_root_at_start());
}

void set_registry_directories_provider(RegistryDirectories provider) {
    std::lock_guard lock(g_provider_mutex);
    g_provider = std::move(provider);
}

std::vector<fs::path> registry_directories() {
    RegistryDirectories provider;
    {
        std::lock_guard lock(g_provider_mutex);
        // Copied out so that the provider runs without the lock; it may then take its own locks or
        // set a new provider without a deadlock.
        provider = g_provider;
    }
    return provider ? provider() : std::vector<fs::path>{};
}

std::expected<void, std::string> prune_disk_cache(const fs::path& root, std::uint64_t max_bytes,
                                                  std::chrono::seconds max_age) {
    auto directories = entry_directories(root);
    if (!directories) return std::unexpected(std::move(directories.error()));
    // Taken after the listing, so a directory registered while the listing ran is still protected.
    const auto held = held_directories();

    struct Entry {
        fs::path path;
        u128 recency;
        std::uint64_t size;
        bool held; // counted in the budget, never removed
    };
    std::vector<Entry> entries;
    for (auto& path : *directories) {
        const bool is_held = held.contains(held_form(path));
        entries.push_back({path, recency(path), dir_size(path), is_held});
    }

    // Widened to 128 bits first, because the longest age in nanoseconds does not fit in 64. A
    // negative age counts as zero.
    const u128 age = static_cast<u128>(max_age.count() < 0 ? 0 : max_age.count()) * 1'000'000'000u;
    const u128 now = now_nanoseconds();
    // An age reaching back past the epoch gives a cutoff of 0, and then nothing is old enough to
    // remove.
    const u128 cutoff = now > age ? now - age : 0;
    // The predicate deletes as it tests: an entry leaves the list only once its directory is gone,
    // so one that could not be removed still counts below. Entries of unknown age are spared here,
    // though the size pass can take them.
    std::erase_if(entries, [&](const Entry& e) {
        return !e.held && e.recency != 0 && e.recency < cutoff && remove_entry(e.path);
    });

    std::uint64_t total = 0;
    for (const auto& e : entries) total = saturating_add(total, e.size);
    if (total <= max_bytes) return {};
    // Least recent first; equal recencies keep their listing order.
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Recency 0 sorts first, so entries of unknown age are the first to go when space is short.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return entries[a].recency != entries[b].recency ? entries[a].recency < entries[b].recency
                                                        : a < b;
    });
    // With a total of 120, a limit of 100 and entries of 5 and 30 as the least recent, both go: 5
    // is below the excess of 20, and 35 covers it.
    const std::uint64_t excess = total - max_bytes;
    std::uint64_t removed = 0;
    for (std::size_t i : order) {
        const Entry& e = entries[i];
        if (removed >= excess) break;
        // Only successful removals count, so a failure makes the loop go on to the next entry.
        // Held entries are skipped, so the cache can stay over its limit.
        if (!e.held && remove_entry(e.path)) removed = saturating_add(removed, e.size);
    }
    return {};
}

std::shared_future<void> prune_disk_cache_at_startup(shell::App& app) {
    std::promise<void> done;
    std::shared_future<void> finished = done.get_future().share();
    auto root = disk_cache_root(app);
    if (!root) {
        // Without a root there is nothing to prune, and the future is ready at once, so a waiter
        // does not hang.
        done.set_value();
        return finished;
    }
    // Read here, not on the thread: the environment is not safe to read beside a writer.
    const std::chrono::seconds age = max_age();
    // The detached thread owns its root, age and promise and does not touch `app`, which it could
    // outlive.
    std::thread([root = std::move(*root), age, done = std::move(done)]() mutable {
        try {
            std::error_code ec;
            // A root that does not exist yet is normal before the first entry is stored, and is
            // skipped.
            if (fs::is_directory(root, ec)) (void)prune_disk_cache(root, DISK_CACHE_MAX_BYTES, age);
        } catch (...) {
            // Out of memory while listing: the cache stays as it is until the next start.
        }
        // Outside the try block, so waiters are released after a failed prune too.
        done.set_value();
    }).detach();
    return finished;
}

void clear_disk_cache_at(const fs::path& root, bool all) {
    const auto held = held_directories();
    auto directories = entry_directories(root);
    if (!directories) return;
    for (const auto& path : *directories) {
        if (held.contains(held_form(path))) continue;
        // Without `all`, entries with neither stamp nor manifest stay, since they may still be
        // being written; with `all` they go too. Held directories were passed over above in both
        // cases.
        if (all || recency(path) != 0) (void)remove_entry(path);
    }
}

void clear_disk_cache(shell::App& app, bool all) {
    if (auto root = disk_cache_root(app)) clear_disk_cache_at(*root, all);
}

std::optional<CachedShards> cached_shards(shell::App& app, const fs::path& model) {
    const std::uint8_t detail = native_detail();
    auto root = disk_cache_root(app);
    if (!root) return std::nullopt;
    auto key = disk_cache_key(model, detail);
    if (!key) return std::nullopt;
    const fs::path entry = *root / *key;
    auto manifest = read_manifest(entry);
    if (!manifest) return std::nullopt;
    // Stamped only after the manifest has passed. Stamping an unfinished entry would give it a
    // recency, and a clear without `all` would then remove it.
    touch_accessed(entry);
    return CachedShards{entry, manifest->shard_count};
}

namespace testing {
// Restores the root and the detail level but leaves the registry provider in place, so a test that
// sets one must replace it itself. The inner block frees the first lock before the second is
// taken.
void reset_disk_cache_state() {
    {
        std::lock_guard lock(g_root_mutex);
        g_root.reset();
    }
    std::lock_guard lock(DETAIL);
    g_detail = DEFAULT_DETAIL;
}
} // namespace testing

} // namespace quovix::geometry_stream
