// The GLB container (little-endian): a 12-byte header (magic "glTF", version, total length), a
// JSON chunk (length, "JSON", text) and optionally a binary chunk (length, "BIN\0", bytes).
// Buffers come from the binary chunk, from "data:...;base64," URIs or from files beside the
// model.
#include "models/native_glb/gltf.hpp"

#include "base/utf8/utf8.hpp"
#include "base/base64/base64.hpp"
#include "base/regular_file/regular_file.hpp"
#include "models/scan_native/format.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quovix::native_glb {
namespace {

namespace fs = std::filesystem;

// Each value is its four characters read as a little-endian number, so the first character sits in
// the lowest byte: 'g' is 0x67, the last byte written in GLB_MAGIC.
constexpr std::uint32_t GLB_MAGIC = 0x46546C67;  // "glTF"
constexpr std::uint32_t JSON_CHUNK = 0x4E4F534A; // "JSON"
constexpr std::uint32_t BIN_CHUNK = 0x004E4942;  // "BIN\0"

// Joining the bytes by shifts gives the same result on any machine's byte order. Each byte is
// widened to unsigned first, since one of 128 or more shifted by 24 as an int would reach the sign
// bit.
std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

std::string named(const fs::path& path, const std::error_code& ec) {
    return path.string() + ": " + ec.message();
}

// The size of the regular file at `path`; `shown` names it in the refusal.
std::expected<std::uint64_t, std::string> regular_file_size(const fs::path& path,
                                                            std::string_view shown) {
    std::error_code ec;
    // This follows links, so a model path that is a link to a regular file passes. For buffer
    // files, resolve_uri has already refused links below the model's folder.
    const fs::file_status status = fs::status(path, ec);
    if (ec) return std::unexpected(named(path, ec));
    if (!fs::is_regular_file(status))
        return std::unexpected(std::string(NOT_REGULAR) + std::string(shown));
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) return std::unexpected(named(path, ec));
    return size;
}

// The file opened for reading without waiting on it: the size check above looked at the name,
// and something else (a FIFO) may stand there by the time it is opened.
std::expected<regular_file::File, std::string> open_file(const fs::path& path) {
    auto file = regular_file::open_for_read(path);
    if (!file) return std::unexpected(path.string() + ": cannot open the file");
    return std::move(*file);
}

std::expected<void, std::string> read_exact(const regular_file::File& in, const fs::path& path,
                                            char* to, std::size_t n) {
    // One read may return fewer bytes than asked for, so the loop goes on from where it stopped. A
    // read interrupted by a signal is retried; the end of the file before n bytes is a failure, so
    // success means the whole range was filled. With n at 0 nothing is read.
    while (n > 0) {
        const ssize_t got = ::read(in.fd(), to, n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::unexpected(path.string() + ": failed to fill whole buffer");
        to += got;
        n -= static_cast<std::size_t>(got);
    }
    return {};
}

std::expected<Json, std::string> parse(std::string_view text) {
    Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        // The parser's own message, without exceptions on the path of an ordinary bad file.
        try {
            const Json again = Json::parse(text);
            (void)again;
        } catch (const Json::exception& e) {
            return std::unexpected(std::string(e.what()));
        }
        // Reached by text that is valid JSON but no object, such as [1]: the second parse has
        // nothing to throw then.
        return std::unexpected(std::string("glTF document is not a JSON object"));
    }
    return json;
}

bool is_data_base64(std::string_view uri) {
    return uri.size() >= 5 && uri.starts_with("data:") && uri.find(";base64,") != uri.npos;
}

// Call it only after is_data_base64 has accepted the URI: the marker is taken as found, and the
// text after its first occurrence is decoded.
std::expected<std::vector<std::uint8_t>, std::string> decode_data_uri(std::string_view uri) {
    return base64::decode_base64(
        uri.substr(uri.find(";base64,") + std::string_view(";base64,").size()));
}

// A length that is missing, negative or written as a fraction counts as 0. The callers' size tests
// then pass for a buffer of any size, and load_buffers reads a file beside the model whole.
std::uint64_t byte_length(const Json& buffer) {
    const auto it = buffer.find("byteLength");
    return it != buffer.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

// The pointer leads into the document's JSON and lives no longer than it. For a buffer, null sends
// the callers to the binary chunk; for an image it means there is no reference to check.
const Json* buffer_uri(const Json& buffer) {
    const auto it = buffer.find("uri");
    return it != buffer.end() && it->is_string() ? &*it : nullptr;
}

// The fallback is static because a reference is returned. A missing key or a value of another type
// thus reads as an empty list, and the callers' loops do nothing.
const Json& array_of(const Json& document, const char* key) {
    static const Json empty = Json::array();
    const auto it = document.find(key);
    return it != document.end() && it->is_array() ? *it : empty;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::expected<std::string, std::string> percent_decode_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text: in "a%2" the escape starts at 1 and 1 + 2 is not
        // below 3, so it is malformed. "%20" gives 2 * 16 + 0 = 32, a space.
        const int hi = i + 2 < text.size() ? hex_digit(text[i + 1]) : -1;
        const int lo = hi >= 0 ? hex_digit(text[i + 2]) : -1;
        if (lo < 0)
            return std::unexpected("malformed percent escape in glTF URI: " + std::string(text));
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    // The check comes after decoding because escapes can form bytes that plain text would not
    // hold: "%FF" becomes a lone 0xFF, which no UTF-8 sequence contains.
    for (std::size_t pos = 0; pos < out.size();) {
        const std::size_t n = utf8::sequence_length(std::string_view(out).substr(pos));
        if (n == 0) return std::unexpected("glTF URI is not valid UTF-8: " + std::string(text));
        pos += n;
    }
    return out;
}

} // namespace

// Goes by the extension alone, in any case. Which of the two forms the content has is settled by
// open_document from the first four bytes.
bool is_path(std::string_view path) {
    auto ext = scan_native::extension_of(path);
    if (!ext) return false;
    const std::string lower = utf8::ascii_lower(*ext);
    return lower == "glb" || lower == "gltf";
}

// Turns a relative URI into a path at or below the folder. Decoding comes first so that the tests
// see the real characters: "%2E%2E/a.bin" is refused just as "../a.bin" is. With the folder "m",
// "tex/a%20b.bin" becomes "m/tex/a b.bin". Refusals show the URI as the document wrote it.
std::expected<fs::path, std::string> resolve_uri(const fs::path& folder, std::string_view uri) {
    auto decoded = percent_decode_utf8(uri);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    const std::string outside = std::string(OUTSIDE_FOLDER) + std::string(uri);
    const fs::path relative(*decoded);
    if (decoded->empty() || relative.is_absolute() || relative.has_root_name() ||
        relative.has_root_directory() || decoded->find('\\') != std::string::npos)
        return std::unexpected(outside);
    // A model named without a folder has an empty parent path, so its files are looked up in the
    // working directory.
    fs::path at = folder.empty() ? fs::path(".") : folder;
    for (const fs::path& part : relative) {
        // Any ".." is refused, even in "a/../b.bin", which would end inside the folder. "." and
        // the empty part that a trailing slash leaves add nothing to the path.
        if (part == "..") return std::unexpected(outside);
        if (part == "." || part.empty()) continue;
        at /= part;
        // A link below the folder could lead anywhere; a missing step is told by the read.
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(at, ec))) return std::unexpected(outside);
    }
    return at;
}

// Images are not read here, but a reference out of the folder is refused all the same, so that
// no later reader of this file is led there.
static std::expected<void, std::string> check_images(const Document& document) {
    const fs::path folder = document.path.parent_path();
    for (const Json& image : array_of(document.json, "images")) {
        const Json* uri = buffer_uri(image);
        if (!uri) continue;
        const std::string& text = uri->get_ref<const std::string&>();
        // Embedded and remote images name no file beside the model, so there is no path to
        // resolve.
        if (text.starts_with("data:") || text.find("://") != std::string::npos) continue;
        if (auto file = resolve_uri(folder, text); !file)
            return std::unexpected(std::move(file.error()));
    }
    return {};
}

// Reads the JSON but only notes where the binary chunk lies; its bytes are left to load_buffers.
// The reads follow one another through the file without seeking, so their order is the layout of
// the container.
std::expected<Document, std::string> open_document(const fs::path& path) {
    auto size = regular_file_size(path, path.string());
    if (!size) return std::unexpected(std::move(size.error()));
    auto opened = open_file(path);
    if (!opened) return std::unexpected(std::move(opened.error()));
    const regular_file::File& in = *opened;
    Document document;
    document.path = path;

    unsigned char header[12];
    if (auto r = read_exact(in, path, reinterpret_cast<char*>(header), sizeof header); !r)
        return std::unexpected(std::move(r.error()));
    if (le32(header) != GLB_MAGIC) {
        // Without the magic the whole file is taken as JSON text. The 12 bytes already read are
        // put back at its front and the rest is read behind them.
        std::string text(*size, '\0');
        std::memcpy(text.data(), header, sizeof header);
        if (auto r = read_exact(in, path, text.data() + sizeof header, text.size() - sizeof header);
            !r)
            return std::unexpected(std::move(r.error()));
        auto json = parse(text);
        if (!json) return std::unexpected(std::move(json.error()));
        document.json = std::move(*json);
        return document;
    }

    // The declared total must match the file's size exactly, so a file cut short or with bytes
    // appended is refused before any chunk is read.
    if (le32(header + 4) != 2 || le32(header + 8) != *size)
        return std::unexpected(std::string(INVALID_GLB_HEADER));
    unsigned char chunk[8];
    if (*size < 20) return std::unexpected(std::string(INVALID_JSON_CHUNK));
    if (auto r = read_exact(in, path, reinterpret_cast<char*>(chunk), sizeof chunk); !r)
        return std::unexpected(std::move(r.error()));
    const std::uint64_t json_length = le32(chunk);
    // 20 is the 12-byte header plus the 8-byte chunk header. The sum is made in 64 bits, so a
    // length near the 32-bit limit cannot wrap and pass; the test also comes before the text is
    // allocated.
    if (le32(chunk + 4) != JSON_CHUNK || *size < json_length + 20)
        return std::unexpected(std::string(INVALID_JSON_CHUNK));
    std::string text(json_length, '\0');
    if (auto r = read_exact(in, path, text.data(), text.size()); !r)
        return std::unexpected(std::move(r.error()));
    auto json = parse(text);
    if (!json) return std::unexpected(std::move(json.error()));
    document.json = std::move(*json);

    // A second chunk header needs 8 more bytes. With a JSON length of 100 the JSON ends at 120, so
    // the header is read from a size of 128 on and the binary data starts at 128. With fewer than
    // 8 bytes left over, the document simply has no binary chunk.
    if (*size >= json_length + 28) {
        if (auto r = read_exact(in, path, reinterpret_cast<char*>(chunk), sizeof chunk); !r)
            return std::unexpected(std::move(r.error()));
        const std::uint64_t binary_length = le32(chunk);
        if (le32(chunk + 4) != BIN_CHUNK || *size < json_length + 28 + binary_length)
            return std::unexpected(std::string(INVALID_BINARY_CHUNK));
        document.binary = BinaryChunk{json_length + 28, binary_length};
    }
    return document;
}

// Tests that every buffer can supply its declared length without keeping any bytes. A file beside
// the model is judged by its size alone, while a data URI has to be decoded to learn its length.
std::expected<void, std::string> check_buffers(const Document& document) {
    const fs::path folder = document.path.parent_path();
    for (const Json& buffer : array_of(document.json, "buffers")) {
        const std::uint64_t wanted = byte_length(buffer);
        const Json* uri = buffer_uri(buffer);
        if (!uri) {
            if (!document.binary) return std::unexpected(std::string(BINARY_BUFFER_MISSING));
            if (document.binary->length < wanted)
                return std::unexpected(std::string(TRUNCATED_BUFFER));
            continue;
        }
        const std::string& text = uri->get_ref<const std::string&>();
        if (is_data_base64(text)) {
            auto bytes = decode_data_uri(text);
            if (!bytes) return std::unexpected(std::move(bytes.error()));
            if (bytes->size() < wanted) return std::unexpected(std::string(TRUNCATED_BUFFER));
            continue;
        }
        // Tested before resolve_uri, which would take such a URI for a relative path and report it
        // with a less fitting message.
        if (text.find("://") != std::string::npos)
            return std::unexpected(std::string(REMOTE_BUFFER));
        auto file = resolve_uri(folder, text);
        if (!file) return std::unexpected(std::move(file.error()));
        auto size = regular_file_size(*file, text);
        if (!size) return std::unexpected(std::move(size.error()));
        if (*size < wanted) return std::unexpected(std::string(TRUNCATED_BUFFER));
    }
    return check_images(document);
}

// The result holds one entry per buffer in the document's order, so a buffer's index in the JSON
// is also its index here. The first failure ends the load and no partial list is returned.
std::expected<Buffers, std::string> load_buffers(const Document& document) {
    // Each buffer is checked as it is read: a data URI is decoded once.
    if (auto checked = check_images(document); !checked)
        return std::unexpected(std::move(checked.error()));
    const fs::path folder = document.path.parent_path();
    Buffers buffers;
    bool binary_taken = false;
    for (const Json& buffer : array_of(document.json, "buffers")) {
        const std::uint64_t wanted = byte_length(buffer);
        const Json* uri = buffer_uri(buffer);
        std::vector<std::uint8_t> bytes;
        if (!uri) {
            // The binary chunk serves one buffer only.
            if (!document.binary || binary_taken)
                return std::unexpected(std::string(BINARY_BUFFER_MISSING));
            binary_taken = true;
            // The document keeps only the path, offset and length, so the model file is opened
            // again. If it has become shorter since, read_exact fails rather than leaving zeros at
            // the end.
            auto in = open_file(document.path);
            if (!in) return std::unexpected(std::move(in.error()));
            if (::lseek(in->fd(), static_cast<off_t>(document.binary->offset), SEEK_SET) < 0)
                return std::unexpected(document.path.string() + ": failed to fill whole buffer");
            bytes.resize(document.binary->length);
            if (auto r = read_exact(*in, document.path, reinterpret_cast<char*>(bytes.data()),
                                    bytes.size());
                !r)
                return std::unexpected(std::move(r.error()));
        } else if (const std::string& text = uri->get_ref<const std::string&>();
                   is_data_base64(text)) {
            auto decoded = decode_data_uri(text);
            if (!decoded) return std::unexpected(std::move(decoded.error()));
            bytes = std::move(*decoded);
        } else {
            // `text` is still in scope here, since a name declared in an if's condition part also
            // lives in its else branch.
            if (text.find("://") != std::string::npos)
                return std::unexpected(std::string(REMOTE_BUFFER));
            auto file = resolve_uri(folder, text);
            if (!file) return std::unexpected(std::move(file.error()));
            auto size = regular_file_size(*file, text);
            if (!size) return std::unexpected(std::move(size.error()));
            auto in = open_file(*file);
            if (!in) return std::unexpected(std::move(in.error()));
            // Accessors reach no further than the declared length.
            bytes.resize(wanted > 0 ? std::min<std::uint64_t>(*size, wanted) : *size);
            if (auto r = read_exact(*in, *file, reinterpret_cast<char*>(bytes.data()), bytes.size());
                !r)
                return std::unexpected(std::move(r.error()));
        }
        // One test serves all three sources. Bytes from a data URI or the binary chunk may exceed
        // the declared length and are kept whole.
        if (bytes.size() < wanted) return std::unexpected(std::string(TRUNCATED_BUFFER));
        buffers.push_back(std::move(bytes));
    }
    return buffers;
}

} // namespace quovix::native_glb
