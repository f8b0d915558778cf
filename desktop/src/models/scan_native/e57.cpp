/*
 * Reads E57 scans in two stages. `File::open` checks the header, parses the XML section and works
 * out each scan's field layout, pose and value limits; `File::read` then walks one scan's packets
 * and hands its points to a callback. Both fetch bytes through `read_logical`, which addresses the
 * data as if the page checksums were cut out, and `load_page`, which verifies a page in a single
 * shared buffer, so a File serves one read at a time. `e57_open` builds a plan from the scan list
 * without touching points, and `e57_decode` opens the path again to thin, shift and pack them into
 * chunks.
 */
#include "models/scan_native/e57.hpp"
#include "models/scan_native/decoder.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace quovix::scan_native::e57 {
namespace {

using Unexpected = std::unexpected<std::string>;

// Copies with memcpy because `at` may have any alignment, which a pointer cast would not allow.
// The value comes out in the host's byte order, and the caller must make sure that sizeof(T) bytes
// are there.
template <class T>
T load(const std::uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

std::string system_text(int error) {
    return std::system_category().message(error) + " (os error " + std::to_string(error) + ")";
}

// Built at compile time: entry i is the remainder left after shifting byte i through the
// polynomial bit by bit, so `crc32c` can take a whole byte per step. The polynomial is in
// reflected form, hence the right shifts and the test of the lowest bit.
struct CrcTable {
    std::uint32_t t[256];
    constexpr CrcTable() : t{} {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
            t[i] = c;
        }
    }
};
constexpr CrcTable CRC;

// What a prototype field means to the point builder. The values run from 0 to 14 and index the
// `has[16]` array in `File::open`, so that array has to grow with this list.
enum class Role : std::uint8_t {
    other, x, y, z, range, azimuth, elevation, cartesian_invalid, spherical_invalid,
    intensity, red, green, blue, intensity_invalid, colour_invalid
};

// One entry of the prototype, paired by position with one bytestream of every data packet. Fields
// with no use here stay in the list as `other`, since dropping one would shift the pairing of
// those after it.
struct Field {
    std::string name;
    Role role = Role::other;
    char kind = 'I'; // 'F' float, 'I' integer, 'S' scaled integer
    // Width of one value in the stream. Zero marks a constant integer, which takes no bits and
    // always equals `min`.
    unsigned bits = 0;
    // For integer kinds `min` is also the base added to each raw value; float fields leave both at
    // zero.
    std::int64_t min = 0, max = 0;
    double scale = 1, offset = 0;
};

// All that `read_scan` needs for one scan, so the XML document can go once `open` returns.
struct Scan {
    ScanInfo info;
    std::uint64_t section = 0; // physical offset of the compressed vector's section
    std::vector<Field> fields;
    bool spherical = false;
    std::array<double, 4> rotation{1, 0, 0, 0}; // w x y z
    std::array<double, 3> translation{0, 0, 0};
    // These defaults hold for float fields without declared limits and leave such values as they
    // are, since (v - 0) / 1 = v.
    std::array<double, 3> colour_min{0, 0, 0}, colour_max{1, 1, 1};
    double intensity_min = 0, intensity_max = 1;
};

// Names must match exactly, case included; an unlisted name is not an error and gives `other`.
Role role_of(const std::string& name) {
    static const std::pair<const char*, Role> ROLES[] = {
        {"cartesianX", Role::x}, {"cartesianY", Role::y}, {"cartesianZ", Role::z},
        {"sphericalRange", Role::range}, {"sphericalAzimuth", Role::azimuth},
        {"sphericalElevation", Role::elevation}, {"cartesianInvalidState", Role::cartesian_invalid},
        {"sphericalInvalidState", Role::spherical_invalid}, {"intensity", Role::intensity},
        {"colorRed", Role::red}, {"colorGreen", Role::green}, {"colorBlue", Role::blue},
        {"isIntensityInvalid", Role::intensity_invalid}, {"isColorInvalid", Role::colour_invalid}};
    for (const auto& [n, r] : ROLES)
        if (name == n) return r;
    return Role::other;
}

// A missing element and text that does not start with a number both give `fallback`, so limits and
// pose parts can be left out one by one.
double number_of(const pugi::xml_node& node, double fallback) {
    if (!node) return fallback;
    const char* text = node.child_value();
    if (!text || !*text) return 0; // an empty element holds its type's default, zero
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    return end == text ? fallback : v;
}

// Only a missing attribute gives `fallback`. One that is present but holds no number, or one
// beyond 64 bits, is an error, so a damaged bound cannot pass for an absent one.
std::expected<std::int64_t, std::string> int_attr(const pugi::xml_node& node, const char* name,
                                                  std::int64_t fallback) {
    const pugi::xml_attribute a = node.attribute(name);
    if (!a) return fallback;
    const char* text = a.value();
    char* end = nullptr;
    // strtoll reports overflow only through errno and does not clear it on success, so an old
    // ERANGE has to be wiped first.
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (end == text || errno == ERANGE)
        return Unexpected(std::string("field ") + node.name() + " has a bad " + name);
    return static_cast<std::int64_t>(v);
}

// The prototype's terminal fields in stream order (nested structures flattened).
std::expected<void, std::string> collect(const pugi::xml_node& node, const std::string& prefix,
                                         std::vector<Field>& out, int depth) {
    // Bounds the recursion, so a deeply nested prototype gives an error instead of exhausting the
    // stack. The prototype itself is depth 0.
    if (depth > 16) return Unexpected(std::string("prototype nests too deep"));
    for (pugi::xml_node child : node.children()) {
        if (child.type() != pugi::node_element) continue;
        const std::string type = child.attribute("type").value();
        const std::string name = prefix + child.name();
        if (type == "Structure") {
            if (auto ok = collect(child, name + ".", out, depth + 1); !ok) return ok;
            continue;
        }
        Field f;
        f.name = name;
        // Only top-level names can carry a role: a `cartesianX` inside a structure `a` becomes
        // "a.cartesianX" with role `other`. Its bits are still read, to keep the stream in step.
        f.role = prefix.empty() ? role_of(name) : Role::other;
        if (type == "Float") {
            f.kind = 'F';
            f.bits = std::string(child.attribute("precision").value()) == "single" ? 32 : 64;
        } else if (type == "Integer" || type == "ScaledInteger") {
            f.kind = type == "Integer" ? 'I' : 'S';
            // Without bounds the range is that of a signed 64-bit integer, which makes the field
            // 64 bits wide.
            auto lo = int_attr(child, "minimum", INT64_MIN);
            if (!lo) return Unexpected(lo.error());
            auto hi = int_attr(child, "maximum", INT64_MAX);
            if (!hi) return Unexpected(hi.error());
            if (*hi < *lo) return Unexpected("field " + name + " has its maximum below its minimum");
            f.min = *lo;
            f.max = *hi;
            // Subtracts as unsigned because the signed difference can overflow, as it would for
            // the default bounds. With minimum -100 and maximum 155 the range is 255, so 8 bits;
            // equal bounds give range 0 and no bits.
            const std::uint64_t range = static_cast<std::uint64_t>(f.max) - static_cast<std::uint64_t>(f.min);
            f.bits = static_cast<unsigned>(std::bit_width(range));
            if (f.kind == 'S') {
                // This also turns away a scaled integer without bounds, whose width comes out as
                // 64.
                if (f.bits > 53)
                    return Unexpected("field " + name + " needs " + std::to_string(f.bits) +
                                      " bits, more than a double holds exactly");
                f.scale = child.attribute("scale") ? child.attribute("scale").as_double() : 1.0;
                f.offset = child.attribute("offset").as_double();
            }
        } else {
            return Unexpected("field " + name + " has type \"" + type + "\", not a number");
        }
        if (f.bits > 64) return Unexpected("field " + name + " is wider than 64 bits");
        out.push_back(std::move(f));
    }
    return {};
}

// One bytestream's bits across packets, LSB first.
struct Stream {
    std::vector<std::uint8_t> bytes;
    std::uint64_t bit = 0; // next bit to read

    std::uint64_t available() const { return bytes.size() * 8 - bit; }
    // Takes the next `bits` bits, at most 64, without a bounds check: the caller must first see
    // that `available()` covers them. Each pass takes what is left of the current byte and puts it
    // above the bits already gathered. With bytes B4 05 and `bit` at 4, take(6) gets 0xB from the
    // first byte and 1 from the second, giving 0xB + (1 << 4) = 27, and leaves `bit` at 10.
    std::uint64_t take(unsigned bits) {
        std::uint64_t v = 0;
        unsigned done = 0;
        while (done < bits) {
            const std::size_t at = static_cast<std::size_t>(bit >> 3);
            const unsigned shift = static_cast<unsigned>(bit & 7);
            const unsigned n = std::min(8 - shift, bits - done);
            const std::uint64_t part = (bytes[at] >> shift) & ((1u << n) - 1);
            v |= part << done;
            done += n;
            bit += n;
        }
        return v;
    }
    // Drops the bytes already read in full, so the buffer does not grow with the length of the
    // scan. A byte read in part stays: with `bit` at 21, two bytes go and `bit` becomes 5.
    void compact() {
        const std::size_t whole = static_cast<std::size_t>(bit >> 3);
        if (whole == 0) return;
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(whole));
        bit -= whole * 8;
    }
};

} // namespace

std::uint32_t crc32c(std::span<const std::uint8_t> bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::uint8_t b : bytes) c = CRC.t[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Owns the file descriptor and the one page buffer. `open` creates it before opening the file, so
// each of its early error returns also closes the descriptor.
struct File::Impl {
    int fd = -1;
    std::uint64_t size = 0;    // bytes on disk
    // `load_page` refuses pages beyond this. It is a multiple of the page size once `open` has set
    // it.
    std::uint64_t length = 0;  // the header's physical length, at most `size`
    std::vector<Scan> scans;
    // Copies of each scan's `info`, in the same order as `scans`, so one index serves both.
    std::vector<ScanInfo> infos;
    // Number of the page held in `page`; UINT64_MAX stands for none.
    std::uint64_t cached = UINT64_MAX;
    std::uint8_t page[PAGE];

    ~Impl() {
        if (fd >= 0) ::close(fd);
    }

    // The checked data bytes of page `n`.
    std::expected<const std::uint8_t*, std::string> load_page(std::uint64_t n) {
        if (n == cached) return page;
        if ((n + 1) * PAGE > length)
            return Unexpected("page " + std::to_string(n) + " lies past the end of the file");
        std::size_t done = 0;
        // pread may return fewer bytes than asked for or be interrupted by a signal, so it is
        // repeated until the page is full; zero bytes means the file ended early.
        while (done < PAGE) {
            const ssize_t got = ::pread(fd, page + done, PAGE - done, static_cast<off_t>(n * PAGE + done));
            if (got < 0) {
                if (errno == EINTR) continue;
                return Unexpected(system_text(errno));
            }
            if (got == 0) return Unexpected("page " + std::to_string(n) + " is cut short");
            done += static_cast<std::size_t>(got);
        }
        const std::uint32_t stored = (std::uint32_t{page[1020]} << 24) | (std::uint32_t{page[1021]} << 16) |
                                     (std::uint32_t{page[1022]} << 8) | page[1023];
        const std::uint32_t want = crc32c(std::span(page, PAGE_DATA));
        if (stored != want) { // stored most significant byte first
            cached = UINT64_MAX;
            return Unexpected("page " + std::to_string(n) + " fails its checksum");
        }
        cached = n;
        // The pointer aims into the shared buffer and is good only until the next call loads
        // another page.
        return page;
    }

    // `n` logical bytes from logical offset `at` into `out`.
    std::expected<void, std::string> read_logical(std::uint64_t at, std::uint8_t* out, std::size_t n) {
        while (n > 0) {
            auto p = load_page(at / PAGE_DATA);
            if (!p) return Unexpected(p.error());
            // A span that crosses a page end is copied in parts, which leaves the checksum bytes
            // out. Ten bytes from logical offset 1015 are five from the end of page 0 and five
            // from the start of page 1.
            const std::size_t off = static_cast<std::size_t>(at % PAGE_DATA);
            const std::size_t take = std::min(n, PAGE_DATA - off);
            std::memcpy(out, *p + off, take);
            out += take;
            at += take;
            n -= take;
        }
        return {};
    }
    // Offsets stored in the file count the checksums, while `read_logical` does not. Physical 2058
    // is byte 10 of page 2, so logical 2 * 1020 + 10 = 2050; physical 1022 falls within a checksum
    // and is refused.
    static std::expected<std::uint64_t, std::string> logical_of(std::uint64_t physical) {
        if (physical % PAGE >= PAGE_DATA)
            return Unexpected("offset " + std::to_string(physical) + " points into a checksum");
        return physical / PAGE * PAGE_DATA + physical % PAGE;
    }
    std::uint64_t logical_length() const { return length / PAGE * PAGE_DATA; }

    std::expected<void, std::string> read_scan(Scan& scan, const std::function<bool(const Point&)>& sink);
};

// The special members are defined here, where Impl is complete, because a unique_ptr needs the
// full type to destroy it. A File that has been moved from holds no Impl, so `scans` and `read`
// must not be called on it.
File::File(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
File::File(File&&) noexcept = default;
File& File::operator=(File&&) noexcept = default;
File::~File() = default;
const std::vector<ScanInfo>& File::scans() const { return impl_->infos; }

// Gathers the description of every scan without reading any points. One scan that cannot be
// described fails the whole file.
std::expected<File, std::string> File::open(const std::string& path) {
    auto impl = std::make_unique<Impl>();
    impl->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (impl->fd < 0) return Unexpected(system_text(errno));
    struct stat st{};
    if (::fstat(impl->fd, &st) != 0) return Unexpected(system_text(errno));
    // The size from fstat and reads at given offsets make sense only for a regular file, not for a
    // pipe or a device.
    if (!S_ISREG(st.st_mode)) return Unexpected(std::string("not a regular file"));
    impl->size = static_cast<std::uint64_t>(st.st_size);
    // A provisional limit, needed because the header is itself read through `load_page` before its
    // own length is known. Rounding down drops a partial last page: 5000 bytes give 4096.
    impl->length = impl->size / PAGE * PAGE;
    std::uint8_t head[48];
    if (impl->size < PAGE) return Unexpected(std::string("file is shorter than one page"));
    if (auto ok = impl->read_logical(0, head, sizeof head); !ok) return Unexpected(ok.error());
    if (std::memcmp(head, "ASTM-E57", 8) != 0)
        return Unexpected(std::string("not an E57 file (no ASTM-E57 signature)"));
    const std::uint32_t major = load<std::uint32_t>(head + 8);
    const std::uint64_t physical = load<std::uint64_t>(head + 16);
    const std::uint64_t xml_at = load<std::uint64_t>(head + 24);
    const std::uint64_t xml_length = load<std::uint64_t>(head + 32);
    const std::uint64_t page_size = load<std::uint64_t>(head + 40);
    if (major != 1) return Unexpected("unsupported E57 version " + std::to_string(major));
    if (page_size != PAGE) return Unexpected("page size " + std::to_string(page_size) + " is not 1024");
    // A file shorter than its header says was cut off, so it is refused here instead of failing
    // halfway through a scan.
    if (physical > impl->size)
        return Unexpected("header claims " + std::to_string(physical) + " bytes, the file has " +
                          std::to_string(impl->size));
    // From here on, bytes after the length the header gives are out of reach, even if the file is
    // longer.
    impl->length = std::min(impl->length, physical / PAGE * PAGE);
    // Checked before the buffer is allocated, as the length comes straight from the file.
    if (xml_length > MAX_XML) return Unexpected("XML section is larger than 64 MiB");
    auto xml_logical = Impl::logical_of(xml_at);
    if (!xml_logical) return Unexpected(xml_logical.error());
    if (*xml_logical + xml_length > impl->logical_length())
        return Unexpected(std::string("XML section lies past the end of the file"));
    std::vector<std::uint8_t> xml(static_cast<std::size_t>(xml_length));
    if (auto ok = impl->read_logical(*xml_logical, xml.data(), xml.size()); !ok)
        return Unexpected(ok.error());
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size());
    if (!parsed) return Unexpected(std::string("XML section does not parse: ") + parsed.description());
    const pugi::xml_node root = doc.child("e57Root");
    if (!root) return Unexpected(std::string("XML section has no e57Root"));
    for (pugi::xml_node child : root.child("data3D").children()) {
        if (child.type() != pugi::node_element) continue;
        Scan scan;
        const pugi::xml_node points = child.child("points");
        if (!points || std::string(points.attribute("type").value()) != "CompressedVector")
            return Unexpected("scan " + std::to_string(impl->scans.size()) + " has no compressed points");
        // A missing count means an empty scan, which `read_scan` ends without a point.
        auto records = int_attr(points, "recordCount", 0);
        if (!records || *records < 0)
            return Unexpected("scan " + std::to_string(impl->scans.size()) + " has a bad record count");
        scan.info.records = static_cast<std::uint64_t>(*records);
        // The fallback of -1 makes a missing offset fail the test below, since there is no usable
        // default for it.
        auto offset = int_attr(points, "fileOffset", -1);
        if (!offset || *offset < 0 || static_cast<std::uint64_t>(*offset) >= impl->length)
            return Unexpected("scan " + std::to_string(impl->scans.size()) + " has a bad file offset");
        scan.section = static_cast<std::uint64_t>(*offset);
        if (auto ok = collect(points.child("prototype"), "", scan.fields, 0); !ok)
            return Unexpected("scan " + std::to_string(impl->scans.size()) + ": " + ok.error());
        bool has[16]{};
        for (const Field& f : scan.fields) {
            has[static_cast<int>(f.role)] = true;
            scan.info.fields.push_back(f.name);
            const auto colon = f.name.find(':');
            // Extension fields carry a namespace prefix, so "ext:classification" is matched by the
            // part after the colon.
            const std::string local = colon == std::string::npos ? f.name : f.name.substr(colon + 1);
            if (f.role == Role::other && local == "classification") scan.info.classification = true;
        }
        scan.info.colour = has[int(Role::red)] && has[int(Role::green)] && has[int(Role::blue)];
        scan.info.intensity = has[int(Role::intensity)];
        // Cartesian coordinates win when a scan has both kinds. An absent azimuth or elevation
        // counts as 0 in `read_scan`.
        scan.spherical = !has[int(Role::x)] && has[int(Role::range)];
        // A missing or empty prototype ends here too, as it gives no fields at all.
        if (!scan.spherical && !(has[int(Role::x)] && has[int(Role::y)] && has[int(Role::z)]))
            return Unexpected("scan " + std::to_string(impl->scans.size()) + " has no coordinates");
        if (const pugi::xml_node pose = child.child("pose")) {
            const pugi::xml_node r = pose.child("rotation");
            if (r)
                scan.rotation = {number_of(r.child("w"), 1), number_of(r.child("x"), 0),
                                 number_of(r.child("y"), 0), number_of(r.child("z"), 0)};
            const pugi::xml_node t = pose.child("translation");
            if (t)
                scan.translation = {number_of(t.child("x"), 0), number_of(t.child("y"), 0),
                                    number_of(t.child("z"), 0)};
        }
        // Limits: the scan's own, else the prototype field's declared range.
        auto field_range = [&](Role role, double& lo, double& hi) {
            // Integer kinds only: float fields leave `lo` and `hi` untouched. A scaled field's
            // bounds are converted just as its values are, so raw 0 to 1000 with scale 0.001 gives
            // limits 0 to 1.
            for (const Field& f : scan.fields)
                if (f.role == role && f.kind != 'F') {
                    lo = f.kind == 'S' ? f.min * f.scale + f.offset : double(f.min);
                    hi = f.kind == 'S' ? f.max * f.scale + f.offset : double(f.max);
                }
        };
        const char* names[3] = {"Red", "Green", "Blue"};
        const Role roles[3] = {Role::red, Role::green, Role::blue};
        const pugi::xml_node colour_limits = child.child("colorLimits");
        for (int c = 0; c < 3; ++c) {
            field_range(roles[c], scan.colour_min[c], scan.colour_max[c]);
            // Declared limits replace the field range end by end: a lone maximum keeps the minimum
            // found above.
            if (colour_limits) {
                scan.colour_min[c] = number_of(colour_limits.child((std::string("color") + names[c] + "Minimum").c_str()), scan.colour_min[c]);
                scan.colour_max[c] = number_of(colour_limits.child((std::string("color") + names[c] + "Maximum").c_str()), scan.colour_max[c]);
            }
        }
        field_range(Role::intensity, scan.intensity_min, scan.intensity_max);
        if (const pugi::xml_node limits = child.child("intensityLimits")) {
            scan.intensity_min = number_of(limits.child("intensityMinimum"), scan.intensity_min);
            scan.intensity_max = number_of(limits.child("intensityMaximum"), scan.intensity_max);
        }
        // The copy has to come before the move on the next line, which empties `scan`.
        impl->infos.push_back(scan.info);
        impl->scans.push_back(std::move(scan));
    }
    return File(std::move(impl));
}

// Scans can be read in any order and more than once, because each call starts again at the scan's
// own section. Invalid points reach `sink` as well, with `valid` false.
std::expected<void, std::string> File::read(std::size_t index,
                                            const std::function<bool(const Point&)>& sink) {
    if (index >= impl_->scans.size()) return Unexpected(std::string("no such scan"));
    return impl_->read_scan(impl_->scans[index], sink);
}

// Data packets are appended to one bit buffer per field, and records are decoded as soon as all
// their fields have arrived, because a packet may end in the middle of a record. `scan` must be an
// element of `scans`, since its index for error texts comes from its address.
std::expected<void, std::string> File::Impl::read_scan(Scan& scan,
                                                       const std::function<bool(const Point&)>& sink) {
    const std::string which = "scan " + std::to_string(&scan - scans.data());
    auto at = logical_of(scan.section);
    if (!at) return Unexpected(which + ": " + at.error());
    std::uint8_t head[32];
    if (*at + 32 > logical_length()) return Unexpected(which + ": section header lies past the end");
    if (auto ok = read_logical(*at, head, 32); !ok) return Unexpected(which + ": " + ok.error());
    if (head[0] != 1) return Unexpected(which + ": section is not a compressed vector");
    const std::uint64_t section_length = load<std::uint64_t>(head + 8);
    auto data = logical_of(load<std::uint64_t>(head + 16));
    if (!data) return Unexpected(which + ": " + data.error());
    const std::uint64_t end = *at + section_length;
    // All three offsets are logical here. The data must start after the 32-byte section header and
    // no later than the section's end.
    if (section_length < 32 || end > logical_length() || *data < *at + 32 || *data > end)
        return Unexpected(which + ": section bounds lie outside the file");
    // Every record takes at least one bit unless all its fields are constant.
    std::uint64_t record_bits = 0;
    // The limit below counts packet headers as if they were data, so it is generous: 1000 bytes
    // and 100-bit records allow 1000 * 8 / 100 + 1 = 81 records.
    for (const Field& f : scan.fields) record_bits += f.bits;
    // Constant fields take no bits; a record still counts as one so that a damaged count cannot
    // yield points without end.
    if (scan.info.records > (end - *data) * 8 / std::max<std::uint64_t>(record_bits, 1) + 1)
        return Unexpected(which + ": " + std::to_string(scan.info.records) +
                          " records cannot fit in its section");

    const std::size_t n = scan.fields.size();
    std::vector<Stream> streams(n);
    std::vector<double> values(n);
    // Rotation matrix of the unit quaternion.
    auto [w, qx, qy, qz] = scan.rotation;
    const double norm = std::sqrt(w * w + qx * qx + qy * qy + qz * qz);
    // Scales a quaternion of another length to 1, as the matrix assumes. An all-zero one is left
    // alone, which avoids a division by zero and makes the matrix the identity.
    if (norm > 0) w /= norm, qx /= norm, qy /= norm, qz /= norm;
    const double R[3][3] = {{1 - 2 * (qy * qy + qz * qz), 2 * (qx * qy - w * qz), 2 * (qx * qz + w * qy)},
                            {2 * (qx * qy + w * qz), 1 - 2 * (qx * qx + qz * qz), 2 * (qy * qz - w * qx)},
                            {2 * (qx * qz - w * qy), 2 * (qy * qz + w * qx), 1 - 2 * (qx * qx + qy * qy)}};
    const auto& T = scan.translation;

    std::uint64_t done = 0, pos = *data;
    std::vector<std::uint8_t> packet;
    while (done < scan.info.records) {
        if (pos + 4 > end)
            return Unexpected(which + " ends after " + std::to_string(done) + " of " +
                              std::to_string(scan.info.records) + " records");
        std::uint8_t ph[6];
        if (auto ok = read_logical(pos, ph, 4); !ok) return Unexpected(which + ": " + ok.error());
        // The packet stores its length less one, so 16 bits cover 1 to 65536 bytes.
        const std::uint64_t length = std::uint64_t{load<std::uint16_t>(ph + 2)} + 1;
        if (pos + length > end) return Unexpected(which + ": packet overruns its section");
        const std::uint64_t here = pos;
        // Packets start on multiples of four bytes from the first one: a length of 10 moves on by
        // 12. `pos` advances before the type is looked at, so skipped packets cannot stall the
        // loop.
        pos += (length + 3) / 4 * 4;
        if (ph[0] != 1) {
            if (ph[0] > 2) return Unexpected(which + ": unknown packet type " + std::to_string(ph[0]));
            continue; // index and empty packets
        }
        packet.resize(static_cast<std::size_t>(length));
        if (auto ok = read_logical(here, packet.data(), packet.size()); !ok)
            return Unexpected(which + ": " + ok.error());
        if (length < 6) return Unexpected(which + ": data packet is too short");
        const std::size_t count = load<std::uint16_t>(packet.data() + 4);
        // Constant fields need their entry too, even if it is empty, because stream i belongs to
        // field i.
        if (count != n)
            return Unexpected(which + ": data packet holds " + std::to_string(count) +
                              " streams, the prototype " + std::to_string(n));
        // The payload follows six header bytes and a table of two-byte stream lengths, so with 3
        // streams it starts at byte 12.
        std::size_t off = 6 + 2 * count;
        if (off > length) return Unexpected(which + ": data packet is too short");
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t len = load<std::uint16_t>(packet.data() + 6 + 2 * i);
            if (off + len > length) return Unexpected(which + ": stream overruns its packet");
            // Read bytes are dropped before the new ones are appended; bits of an unfinished value
            // stay in front of their continuation.
            streams[i].compact();
            streams[i].bytes.insert(streams[i].bytes.end(), packet.begin() + static_cast<std::ptrdiff_t>(off),
                                    packet.begin() + static_cast<std::ptrdiff_t>(off + len));
            off += len;
        }
        // Records whose every field has arrived.
        std::uint64_t ready = scan.info.records - done;
        // The slowest stream decides: 100 bits of a 12-bit field hold 8 values and 70 bits of a
        // 7-bit field hold 10, so 8 records are ready and the rest waits for the next packet.
        // Constant fields are left out, as they would divide by zero; if all are constant, the
        // first data packet releases every remaining record.
        for (std::size_t i = 0; i < n; ++i)
            if (scan.fields[i].bits > 0)
                ready = std::min(ready, streams[i].available() / scan.fields[i].bits);
        for (std::uint64_t r = 0; r < ready; ++r, ++done) {
            Point p;
            double x = 0, y = 0, z = 0, range = 0, az = 0, el = 0;
            double colour[3] = {0, 0, 0}, intensity = 0;
            for (std::size_t i = 0; i < n; ++i) {
                const Field& f = scan.fields[i];
                double v;
                if (f.kind == 'F') {
                    const std::uint64_t raw = streams[i].take(f.bits);
                    if (f.bits == 32) v = std::bit_cast<float>(static_cast<std::uint32_t>(raw));
                    else v = std::bit_cast<double>(raw);
                } else {
                    const std::uint64_t raw = f.bits ? streams[i].take(f.bits) : 0;
                    // Adds as unsigned, since `raw` can use all 64 bits and a signed sum could
                    // overflow. Minimum -100 and raw 150 give 50.
                    const auto value = static_cast<std::int64_t>(static_cast<std::uint64_t>(f.min) + raw);
                    v = f.kind == 'S' ? double(value) * f.scale + f.offset : double(value);
                }
                switch (f.role) {
                case Role::x: x = v; break;
                case Role::y: y = v; break;
                case Role::z: z = v; break;
                case Role::range: range = v; break;
                case Role::azimuth: az = v; break;
                case Role::elevation: el = v; break;
                // An invalid flag counts only for the coordinate kind in use, so a bad spherical
                // reading does not reject a point taken from Cartesian values.
                case Role::cartesian_invalid: if (!scan.spherical && v != 0) p.valid = false; break;
                case Role::spherical_invalid: if (scan.spherical && v != 0) p.valid = false; break;
                case Role::intensity: intensity = v, p.has_intensity = true; break;
                case Role::red: colour[0] = v, p.has_colour = true; break;
                case Role::green: colour[1] = v; break;
                case Role::blue: colour[2] = v; break;
                case Role::intensity_invalid: if (v != 0) p.has_intensity = false, intensity = 0; break;
                case Role::colour_invalid: if (v != 0) p.has_colour = false; break;
                case Role::other: break;
                }
            }
            // A set invalid flag may come before or after its value: settle after the record.
            for (std::size_t i = 0; i < n; ++i) {
                if (scan.fields[i].role == Role::colour_invalid && !p.has_colour) colour[0] = colour[1] = colour[2] = 0;
            }
            // Angles are in radians, with elevation measured up from the xy plane: range 10,
            // azimuth pi/2 and elevation 0 give about (0, 10, 0).
            if (scan.spherical) {
                x = range * std::cos(el) * std::cos(az);
                y = range * std::cos(el) * std::sin(az);
                z = range * std::sin(el);
            }
            // The pose rotates first and translates second, so the translation is in the file's
            // common frame.
            p.x = R[0][0] * x + R[0][1] * y + R[0][2] * z + T[0];
            p.y = R[1][0] * x + R[1][1] * y + R[1][2] * z + T[1];
            p.z = R[2][0] * x + R[2][1] * y + R[2][2] * z + T[2];
            // Maps the limits to 0 and 1: 51 within 0 to 255 becomes 0.2. Equal or reversed limits
            // pass the value through, which avoids dividing by zero. Values outside the limits are
            // not clamped here; `e57_decode` does that.
            if (p.has_colour)
                for (int c = 0; c < 3; ++c) {
                    const double span = scan.colour_max[c] - scan.colour_min[c];
                    p.colour[c] = static_cast<float>(span > 0 ? (colour[c] - scan.colour_min[c]) / span : colour[c]);
                }
            if (p.has_intensity) {
                const double span = scan.intensity_max - scan.intensity_min;
                p.intensity = static_cast<float>(span > 0 ? (intensity - scan.intensity_min) / span : intensity);
            }
            // A stop asked for by `sink` counts as success, so a caller that must tell it from the
            // end of the scan has to keep its own flag.
            if (!sink(p)) return {};
        }
    }
    return {};
}

} // namespace quovix::scan_native::e57

namespace quovix::scan_native {

// The file is closed again on return; the plan keeps just the path and which channels to fill.
std::expected<Opened, std::string> e57_open(const std::string& path, std::uint64_t stride) {
    auto file = e57::File::open(path);
    if (!file) return std::unexpected("E57: " + file.error());
    const auto& scans = file->scans();
    if (scans.empty()) return std::unexpected(std::string("E57: file contains no Data3D scans"));
    E57Plan plan;
    plan.path = path;
    std::uint64_t total = 0;
    for (const auto& s : scans) {
        if (s.classification)
            return std::unexpected(
                std::string("NATIVE_FALLBACK: E57 classification extension is decoded by the JS reader"));
        // One scan with a channel is enough to turn it on for the whole plan; points without it
        // then get zeros in `e57_decode`.
        plan.colour = plan.colour || s.colour;
        plan.intensity = plan.intensity || s.intensity;
        total += s.records;
    }
    OpenSummary summary;
    // Rounds up because the first record is kept: 10 records at stride 4 keep 0, 4 and 8, which is
    // 10 / 4 + 1 = 3. Invalid records are counted as well, so the decoder may deliver fewer.
    summary.total = stride > 1 ? total / stride + (total % stride != 0) : total;
    summary.has_colour = plan.colour;
    summary.has_intensity = plan.intensity;
    summary.has_classification = false;
    return Opened{std::move(plan), summary};
}

// Reads the scans one after another into a single run of chunks, so a chunk can hold points of two
// scans. On a read error the chunk being filled is dropped, while those already sent stay sent.
Decoded e57_decode(const E57Plan& plan, std::size_t chunk_size, std::uint64_t stride,
                   const Origin& origin, const std::atomic<bool>& cancel,
                   const ChunkSender& sender) {
    auto file = e57::File::open(plan.path);
    if (!file) return std::unexpected("E57: " + file.error());
    const std::size_t c = std::max<std::size_t>(chunk_size, 1);
    // A stride of zero would be a division by zero in `k % s`.
    const std::uint64_t s = std::max<std::uint64_t>(stride, 1);
    auto fresh = [&] { return Chunk::with_capacity(c, plan.colour, plan.intensity, false); };
    Chunk chunk = fresh();
    // Counts records across all scans, invalid ones included, so the stride does not restart with
    // each scan. After a scan of 10 at stride 4 the next point kept is record 2 of the second
    // scan, where `k` is 12. This matches the total in `e57_open`.
    std::uint64_t k = 0;
    bool stopped = false;
    for (std::size_t i = 0; i < file->scans().size() && !stopped; ++i) {
        auto read = file->read(i, [&](const e57::Point& p) {
            // Sets the flag and returns false in one step. The flag is needed because `read`
            // reports success for a stopped scan, and it also ends the loop over scans.
            if (cancel.load(std::memory_order_relaxed)) return !(stopped = true);
            const bool keep = p.valid && k % s == 0;
            ++k;
            if (!keep) return true;
            chunk.push_position(p.x - origin[0], p.y - origin[1], p.z - origin[2]);
            if (chunk.colors) {
                // Every point adds three values, with or without a colour of its own, because the
                // colour array must stay in step with the positions.
                for (int a = 0; a < 3; ++a)
                    chunk.colors->push_back(p.has_colour ? std::clamp(p.colour[a], 0.0f, 1.0f) : 0.0f);
            }
            if (chunk.intensities) {
                // Stretches 0 to 1 over the 16-bit range: 0.5 gives 32767.5, which rounds to
                // 32768.
                const double v = p.has_intensity ? std::round(double(p.intensity) * 65535.0) : 0.0;
                chunk.intensities->push_back(static_cast<std::uint16_t>(std::clamp(v, 0.0, 65535.0)));
            }
            if (chunk.size() >= c) {
                // Puts an empty chunk in place before the full one is sent, so the callback can go
                // on filling at once.
                Chunk full = std::exchange(chunk, fresh());
                if (!emit(sender, cancel, std::move(full))) return !(stopped = true);
            }
            return true;
        });
        if (!read) return std::unexpected("E57: " + read.error());
    }
    // Sends the last, partly filled chunk. The result of `emit` can be ignored, since nothing is
    // sent after it and a stop is not an error.
    if (!stopped && !chunk.empty()) emit(sender, cancel, std::move(chunk));
    return {};
}

} // namespace quovix::scan_native
