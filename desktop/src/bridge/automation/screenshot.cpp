/*
 * Takes a screenshot through an installed capture port and returns it as base64 PNG text, made
 * smaller when it exceeds the wanted side. The port writes a file into a fresh temporary folder;
 * the file is read back and removed, then decoded, averaged down, encoded again and turned into
 * base64. libpng errors jump back into decode or encode, which free what they hold and return the
 * message as an ordinary error. The port is the only state shared between calls, and a mutex
 * guards it.
 */
#include "bridge/automation/screenshot.hpp"

#include "base/control_file/control_file.hpp"

#include <png.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <unistd.h>

namespace quovix::automation {
namespace {

namespace fs = std::filesystem;

// Guards g_port only while it is set or copied; a capture runs on the copy, without the lock.
std::mutex g_port_mutex;
CapturePort g_port;

struct Decoded {
    std::uint32_t width = 0, height = 0;
    int colour_type = PNG_COLOR_TYPE_RGB;
    std::size_t row_bytes = 0;
    std::vector<std::uint8_t> pixels;
};

// libpng reports through longjmp; the message is kept for the caller.
struct PngError {
    // Lives in the frame of decode or encode, which is still active after the jump, so the message
    // can be read there. Longer messages are cut to fit.
    char text[256] = "PNG error";
};

void on_error(png_structp png, png_const_charp message) {
    auto* e = static_cast<PngError*>(png_get_error_ptr(png));
    std::snprintf(e->text, sizeof e->text, "%s", message ? message : "PNG error");
    // libpng requires that an error handler does not return, so control goes back to the setjmp of
    // decode or encode.
    png_longjmp(png, 1);
}
// Warnings are dropped; without a handler of its own libpng would print them to stderr.
void on_warning(png_structp, png_const_charp) {}

struct Reader {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
};
void read_bytes(png_structp png, png_bytep out, png_size_t n) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(png));
    // at never passes the size, so the subtraction cannot wrap. Comparing what is left with n also
    // avoids an overflow that at + n could have.
    if (r->bytes.size() - r->at < n) png_error(png, "Read Error: file truncated");
    std::memcpy(out, r->bytes.data() + r->at, n);
    r->at += n;
}

std::expected<Decoded, std::string> decode(std::span<const std::uint8_t> bytes) {
    PngError err;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, on_error, on_warning);
    if (!png) return std::unexpected("PNG decoder could not start");
    png_infop info = png_create_info_struct(png);
    Reader reader{bytes};
    // Everything setjmp may come back to lives outside this frame's registers.
    auto* out = new Decoded;
    std::vector<png_bytep>* rows = new std::vector<png_bytep>;
    // Reached a second time when libpng reports an error. The longjmp runs no destructors, so the
    // buffers are held by plain pointers, set before this point, and freed here by hand.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        delete out;
        delete rows;
        return std::unexpected(std::string(err.text));
    }
    png_set_read_fn(png, &reader, read_bytes);
    png_read_info(png, info);
    png_set_expand(png);   // palette to RGB, low-bit grey to 8 bits, tRNS to alpha
    png_set_strip_16(png); // 16-bit samples to 8
    if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) png_set_interlace_handling(png);
    // Has to follow the transforms above: the colour type and row size read next then describe the
    // converted pixels, which is what the buffer must hold.
    png_read_update_info(png, info);
    out->width = png_get_image_width(png, info);
    out->height = png_get_image_height(png, info);
    out->colour_type = png_get_color_type(png, info);
    out->row_bytes = png_get_rowbytes(png, info);
    // Dividing first shows whether the product would overflow; a wrapped size would give a buffer
    // too small for the rows.
    if (out->height != 0 &&
        out->row_bytes > std::numeric_limits<std::size_t>::max() / out->height) {
        png_destroy_read_struct(&png, &info, nullptr);
        delete out;
        delete rows;
        return std::unexpected("PNG too large");
    }
    out->pixels.resize(out->row_bytes * out->height);
    rows->resize(out->height);
    // libpng writes through these pointers, so pixels must not be resized after this loop.
    for (std::uint32_t y = 0; y < out->height; ++y)
        (*rows)[y] = out->pixels.data() + static_cast<std::size_t>(y) * out->row_bytes;
    png_read_image(png, rows->data());
    png_destroy_read_struct(&png, &info, nullptr);
    Decoded result = std::move(*out);
    delete out;
    delete rows;
    return result;
}

void write_bytes(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
void flush_bytes(png_structp) {}

std::expected<std::vector<std::uint8_t>, std::string>
encode(const std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t height,
       int colour_type, std::size_t row_bytes) {
    PngError err;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &err, on_error, on_warning);
    if (!png) return std::unexpected("PNG encoder could not start");
    png_infop info = png_create_info_struct(png);
    auto* out = new std::vector<std::uint8_t>;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        delete out;
        return std::unexpected(std::string(err.text));
    }
    // The output vector grows as libpng hands over its chunks; flush_bytes is empty because there
    // is nothing behind the vector to flush.
    png_set_write_fn(png, out, write_bytes, flush_bytes);
    png_set_IHDR(png, info, width, height, 8, colour_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < height; ++y)
        png_write_row(png, pixels.data() + static_cast<std::size_t>(y) * row_bytes);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::vector<std::uint8_t> result = std::move(*out);
    delete out;
    return result;
}

std::uint32_t side(std::uint32_t length, double scale) {
    // A side of 3 at scale 10 rounds to 0 and is raised to 1, since a PNG cannot have an empty
    // side.
    const double v = std::round(static_cast<double>(length) / scale); // halves away from zero
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(v));
}

std::uint32_t floor_index(double v) {
    // Written as a negation so that NaN gives 0 too. Both this test and the next keep the cast in
    // range; converting a double that does not fit is undefined.
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(v);
}

// The source range [from, to) of output index i; never empty inside the image.
std::pair<std::uint32_t, std::uint32_t> box(std::uint32_t i, double scale, std::uint32_t limit) {
    // At scale 2.5 the indexes 0, 1 and 2 cover [0,2), [2,5) and [5,7): one range ends where the
    // next begins, so no source pixel between them is skipped or counted twice.
    const std::uint32_t from = floor_index(i * scale);
    std::uint32_t to = floor_index((i + 1) * scale);
    to = to == 0 ? 1 : std::min(to, limit);
    return {from, std::min(std::max(from + 1, to), limit)};
}

std::expected<std::vector<std::uint8_t>, std::string> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::unexpected(control_file::os_error_text(errno ? errno : ENOENT));
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    if (in.bad()) return std::unexpected(control_file::os_error_text(EIO));
    return bytes;
}

} // namespace

void set_capture_port(CapturePort port) {
    std::lock_guard lock(g_port_mutex);
    g_port = std::move(port);
}

// Returns a copy, so a port replaced during a capture does not affect the one in use. It is empty
// until a port has been set.
CapturePort capture_port() {
    std::lock_guard lock(g_port_mutex);
    return g_port;
}

std::expected<std::vector<std::uint8_t>, std::string>
downscale_png(std::span<const std::uint8_t> png, std::uint32_t target) {
    auto decoded = decode(png);
    if (!decoded) return std::unexpected(decoded.error());
    const std::uint32_t w = decoded->width, h = decoded->height;
    const std::uint32_t largest = std::max(w, h);
    // Pictures are never enlarged; one that fits is returned byte for byte. It has been decoded by
    // now, so a broken PNG fails whatever its size.
    if (largest <= target) return std::vector<std::uint8_t>(png.begin(), png.end());
    // One scale serves both sides and keeps the proportions: 2000 x 1000 with target 800 gives
    // 2.5, hence 800 x 400.
    const double scale = static_cast<double>(largest) / static_cast<double>(target);
    const std::uint32_t nw = side(w, scale), nh = side(h, scale);
    // Samples are 8 bits wide after decoding, so this is also the channel count: 1 for grey, 2
    // with alpha, 3 for RGB, 4 with alpha.
    const std::size_t bpp = std::max<std::size_t>(1, decoded->row_bytes / w);
    const std::size_t channels = std::min<std::size_t>(bpp, 4);
    const std::size_t out_row = static_cast<std::size_t>(nw) * bpp;
    std::vector<std::uint8_t> out(out_row * nh, 0);
    for (std::uint32_t y = 0; y < nh; ++y) {
        const auto [y0, y1] = box(y, scale, h);
        if (y0 >= h) continue; // left zero
        for (std::uint32_t x = 0; x < nw; ++x) {
            const auto [x0, x1] = box(x, scale, w);
            // 64 bits wide, so that adding up a large box of samples cannot overflow.
            std::uint64_t sums[4] = {0, 0, 0, 0};
            std::uint64_t count = 0;
            for (std::uint32_t sy = y0; sy < y1; ++sy) {
                const std::uint8_t* row = decoded->pixels.data() + sy * decoded->row_bytes;
                for (std::uint32_t sx = x0; sx < x1; ++sx) {
                    const std::uint8_t* px = row + sx * bpp;
                    for (std::size_t c = 0; c < channels; ++c) sums[c] += px[c];
                    ++count;
                }
            }
            // Avoids a division by zero when the box holds no pixels; the sums are 0 then, and so
            // is the pixel.
            if (count == 0) count = 1;
            std::uint8_t* dst = out.data() + y * out_row + x * bpp;
            // Each channel is averaged by itself and the fraction dropped: four samples that add
            // up to 1019 give 254.
            for (std::size_t c = 0; c < channels; ++c)
                dst[c] = static_cast<std::uint8_t>(sums[c] / count);
        }
    }
    return encode(out, nw, nh, decoded->colour_type, out_row);
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    static constexpr char ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups of three bytes, with four characters for each: 4 bytes need 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += ALPHABET[v >> 18];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
        out += ALPHABET[v & 63];
    }
    if (const std::size_t rest = bytes.size() - i; rest) {
        // Missing bytes count as zero and their characters become '='. The single byte 0x4D gives
        // indexes 19 and 16, so "TQ==".
        const std::uint32_t v = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
        out += ALPHABET[v >> 18];
        out += ALPHABET[(v >> 12) & 63];
        out += rest == 2 ? ALPHABET[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::expected<std::string, std::string> automation_screenshot(std::optional<std::uint32_t> max_side) {
    // A request below MIN_MAX_SIDE, zero included, is raised to it, which also keeps the divisor
    // in downscale_png from being zero on this path.
    const std::uint32_t target = max_side ? std::max(*max_side, MIN_MAX_SIDE) : DEFAULT_MAX_SIDE;
    const CapturePort port = capture_port();
    if (!port) return std::unexpected(std::string(RENDERER_NOT_RUNNING));
    // A folder of its own per call: only this process can see the capture, and two calls never
    // share a file.
    std::error_code ec;
    const fs::path tmp = fs::temp_directory_path(ec);
    std::string pattern = ((ec ? fs::path("/tmp") : tmp) / "quovix-automation-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real name only after this call.
    if (!::mkdtemp(pattern.data())) return std::unexpected(control_file::os_error_text(errno));
    const fs::path folder = pattern;
    const fs::path file = folder / "capture.png";
    // The file goes first because remove deletes a folder only when it is empty. Errors are
    // ignored so that they do not hide the result of the capture.
    const auto cleanup = [&] {
        std::error_code ignored;
        fs::remove(file, ignored);
        fs::remove(folder, ignored);
    };
    if (auto captured = port(file.string()); !captured) {
        cleanup();
        return std::unexpected(captured.error());
    }
    auto bytes = read_file(file);
    // Runs before the read is checked, so that neither outcome leaves the capture on disk; from
    // here on only the bytes in memory are used.
    cleanup();
    if (!bytes) return std::unexpected(bytes.error());
    auto small = downscale_png(*bytes, target);
    if (!small) return std::unexpected(small.error());
    return base64_encode(*small);
}

} // namespace quovix::automation
