// The capture's pure half: repacking, PNG and PPM, the switches, the report, the BCF reply, the
// gate and the replacing file write.
#include "viewer/native_renderer/capture/capture.hpp"

#include "base/utf8/utf8.hpp"

#include <nlohmann/json.hpp>
#include <png.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>

namespace quovix::native_renderer {

// Supplies the steps of a viewport capture: which path and size to use, when the scene has
// settled, and how pixels and facts become files or JSON. Padded texel rows go through repack_rgb
// into an RgbImage, whose bytes encode_png_rgb or ppm_bytes can encode and replace_file can put on
// disk. CaptureGate is stepped repeatedly and counts only the steps with nothing left to wait for.
// The path and size switches share one mutex-guarded Overrides, consulted before the environment,
// whose first answer is kept for the process.
std::atomic<bool> BENCH_DONE{false};

} // namespace quovix::native_renderer

namespace quovix::native_renderer::capture {
namespace {

using Json = nlohmann::json;
using Size = std::pair<std::uint32_t, std::uint32_t>;

std::string system_text(int error) {
    return std::system_category().message(error);
}

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> env_text(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    std::string text(value);
    // Text that the lossy conversion leaves unchanged was valid. Anything else counts as unset, so
    // an altered path is never used.
    if (utf8::lossy(text) != text) return std::nullopt;
    return text;
}

// An unsigned 32-bit decimal: an optional "+", then at least one digit and nothing else.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + std::uint64_t(c - '0');
        // Testing after every digit keeps the value within 32 bits before the next multiplication,
        // so text of any length cannot wrap the 64-bit sum. "4294967296" is refused at its last
        // digit, while leading zeros are harmless.
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// Two levels of optional: an empty outer one means no override, so the environment decides; an
// outer one holding an empty inner one forces the answer "none". Both fields are read and written
// under the mutex.
struct Overrides {
    std::mutex mutex;
    std::optional<std::optional<std::string>> path;
    std::optional<std::optional<Size>> size;
};
// Built on first use, so it is ready even for a caller that runs during static initialisation.
Overrides& overrides() {
    static Overrides o;
    return o;
}

// Receives both the encoded bytes and the error message. libpng keeps a raw pointer to it, so it
// must outlive the write struct.
struct PngSink {
    std::vector<std::uint8_t> bytes;
    std::string error;
};

void png_write_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    sink->bytes.insert(sink->bytes.end(), data, data + length);
}

// The bytes go to memory, so there is nothing to flush. It is passed all the same because libpng
// replaces a null flush function with its stdio one, which takes the io pointer for a FILE*.
void png_flush(png_structp) {}

// libpng requires its error handler not to return. The message is stored in the sink first, as
// that survives the jump; the jump lands at the setjmp in encode_rows, so libpng calls that can
// fail while writing belong below that line.
[[noreturn]] void png_fail(png_structp png, png_const_charp message) {
    auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
    sink->error = message ? message : "PNG encoding failed";
    png_longjmp(png, 1);
}

// Drops warnings, which libpng's default handler would print to stderr.
void png_warn(png_structp, png_const_charp) {}

// libpng reports errors by a long jump: nothing with a destructor may live in this frame.
bool encode_rows(png_structp png, png_infop info, std::uint32_t width, std::uint32_t height,
                 png_bytepp rows) {
    // Returns 0 when first passed and 1 when png_fail jumps back here, which turns a libpng error
    // into a plain false.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Fast enough for a viewport on the renderer thread; the files stay small for screenshots.
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

// JSON numbers are doubles, so a float shows its widened value: 0.1f is written as
// 0.10000000149011612.
Json array3(const Vec3& v) {
    return Json::array({v[0], v[1], v[2]});
}

template <std::size_t N>
Json array_of(const std::array<float, N>& v) {
    Json a = Json::array();
    for (float f : v) a.push_back(f);
    return a;
}

// An optional shared value, or null.
Json value_or_null(const JsonPtr& value) {
    return value ? *value : Json(nullptr);
}

} // namespace

std::uint32_t row_pitch(std::uint32_t width) {
    // Rounds the four-byte texels of a row up to a multiple of 256: a width of 64 gives exactly
    // 256, a width of 100 needs 400 and gives 512. The 64-bit product keeps the rounding from
    // wrapping.
    const std::uint64_t bytes = std::uint64_t{width} * 4;
    return static_cast<std::uint32_t>((bytes + 255) / 256 * 256);
}

RgbImage repack_rgb(std::span<const std::byte> rows, std::uint32_t width, std::uint32_t height,
                    std::uint32_t pitch, bool bgra) {
    // Zero-filled at full size, so rows the source does not hold come out black and the byte count
    // still matches the dimensions.
    RgbImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
    // Only red and blue trade places between the two layouts; green is at offset 1 in both, and
    // the fourth byte is dropped.
    const std::size_t r = bgra ? 2 : 0;
    const std::size_t b = bgra ? 0 : 2;
    std::uint8_t* out = image.bytes.data();
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::size_t start = std::size_t{y} * pitch;
        // A row is copied whole or not at all. The test asks for the texels, not the full pitch,
        // so the last row may come without padding: at width 100 and pitch 512, row 1 needs 912
        // bytes, not 1024.
        if (start + std::size_t{width} * 4 > rows.size()) break;
        const std::byte* texel = rows.data() + start;
        std::uint8_t* line = out + std::size_t{y} * width * 3;
        for (std::uint32_t x = 0; x < width; ++x, texel += 4, line += 3) {
            line[0] = std::to_integer<std::uint8_t>(texel[r]);
            line[1] = std::to_integer<std::uint8_t>(texel[1]);
            line[2] = std::to_integer<std::uint8_t>(texel[b]);
        }
    }
    return image;
}

std::expected<std::vector<std::uint8_t>, std::string>
encode_png_rgb(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgb) {
    // Three factors below 2^32 and 3: the product fits in 64 bits unless the sides are huge.
    const unsigned __int128 wide = static_cast<unsigned __int128>(width) * height * 3;
    if (wide > std::numeric_limits<std::uint64_t>::max())
        return std::unexpected(std::string(PNG_OVERFLOW));
    // The exact size match is what keeps every row pointer below inside `rgb`; 320 x 240 must
    // bring 230400 bytes.
    if (width == 0 || height == 0 || rgb.size() != static_cast<std::uint64_t>(wide))
        return std::unexpected(std::string(PNG_INVALID_DIMENSIONS));

    PngSink sink;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, png_fail, png_warn);
    if (!png) return std::unexpected(std::string("could not start the PNG encoder"));
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return std::unexpected(std::string("could not start the PNG encoder"));
    }
    png_set_write_fn(png, &sink, png_write_bytes, png_flush);
    // The row table lives here and not in encode_rows because a long jump would skip its
    // destructor. The cast only satisfies libpng's signature: writing reads the rows.
    std::vector<png_bytep> rows(height);
    for (std::uint32_t y = 0; y < height; ++y)
        rows[y] = const_cast<png_bytep>(rgb.data() + std::size_t{y} * width * 3);
    const bool ok = encode_rows(png, info, width, height, rows.data());
    // Reached on success and on failure alike, since encode_rows returns in both cases. Bytes
    // gathered before an error are then discarded with the sink.
    png_destroy_write_struct(&png, &info);
    if (!ok)
        return std::unexpected(sink.error.empty() ? std::string("PNG encoding failed")
                                                  : std::move(sink.error));
    return std::move(sink.bytes);
}

// The header is plain text and the pixels follow at once: a 2 x 1 image gives "P6\n2 1\n255\n", 11
// bytes, then 6 of colour. The dimensions are not checked against the byte count.
std::vector<std::uint8_t> ppm_bytes(const RgbImage& image) {
    const std::string header =
        "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    std::vector<std::uint8_t> out;
    out.reserve(header.size() + image.bytes.size());
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), image.bytes.begin(), image.bytes.end());
    return out;
}

std::expected<void, std::string> replace_file(const std::filesystem::path& target,
                                              std::span<const std::uint8_t> bytes) {
    // The process id separates processes and the sequence separates calls within one, so
    // concurrent writers to a target get different temporary names, such as
    // "shot.ppm.quovix-4242-0.part". Appending to the target's own path keeps the file in the same
    // directory, as rename cannot cross file systems.
    static std::atomic<std::uint64_t> sequence{0};
    std::filesystem::path temporary = target;
    temporary += ".quovix-" + std::to_string(::getpid()) + "-" +
                 std::to_string(sequence.fetch_add(1)) + ".part";
    // Exclusive and never through a link: whatever sits under the temporary name is not
    // written through; the rename then replaces a link at the target instead of following it.
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // No unlink here: if the name already existed, that file belongs to someone else.
    if (fd < 0) return std::unexpected(system_text(errno));
    // For use once the temporary file exists. It takes the error by value, so the unlink cannot
    // change the code reported; it does not close the descriptor.
    const auto fail = [&](int error) -> std::expected<void, std::string> {
        ::unlink(temporary.c_str());
        return std::unexpected(system_text(error));
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may accept only part of the data, so the loop goes on from `done`. An interrupted
        // call is simply repeated.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved before close, which may set errno itself.
            const int error = errno;
            ::close(fd);
            return fail(error);
        }
        done += static_cast<std::size_t>(n);
    }
    // The data must be on disk before the rename; otherwise a crash could leave the target's name
    // on a file whose contents were never stored.
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(error);
    }
    // close can still report a late write error, so it has to succeed before the target is
    // replaced. It is not retried, since Linux releases the descriptor even on failure.
    if (::close(fd) != 0) return fail(errno);
    // The rename is atomic: a reader opening the target finds the old contents or the complete new
    // ones. Until this succeeds the old file is untouched.
    if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(errno);
    return {};
}

// ---- the switches -----------------------------------------------------------------------------

std::optional<std::pair<std::uint32_t, std::uint32_t>>
parse_capture_viewport(std::string_view text) {
    const std::string lower = utf8::ascii_lower(utf8::trim(text));
    // Splits at the first x, in either case, so a second one ends up in the height and fails
    // there. " 1920X1080 " reads as 1920 by 1080, but "1920 x 1080" gives none because parse_u32
    // accepts no spaces.
    const std::size_t x = lower.find('x');
    if (x == std::string::npos) return std::nullopt;
    const auto width = parse_u32(std::string_view(lower).substr(0, x));
    const auto height = parse_u32(std::string_view(lower).substr(x + 1));
    if (!width || !height || *width < 320 || *height < 240) return std::nullopt;
    return Size{*width, *height};
}

std::optional<std::string> capture_path() {
    {
        std::lock_guard lock(overrides().mutex);
        // Returns the inner optional, so an override can also say that there is no path. The lock
        // is released before the environment is looked at.
        if (overrides().path) return *overrides().path;
    }
    // Evaluated once: later changes to the variable are not seen. An empty value means no capture
    // path.
    static const std::optional<std::string> PATH = [] {
        auto text = env_text(CAPTURE_ENV);
        return text && !text->empty() ? text : std::nullopt;
    }();
    return PATH;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> capture_viewport_size() {
    {
        std::lock_guard lock(overrides().mutex);
        if (overrides().size) return *overrides().size;
    }
    // Text that does not parse falls through to the camera pose's viewport instead of ending the
    // search. The result is cached, none included.
    static const std::optional<Size> SIZE = []() -> std::optional<Size> {
        if (auto text = env_text(CAPTURE_VIEWPORT_ENV))
            if (auto size = parse_capture_viewport(*text)) return size;
        auto pose = camera_pose_from_env();
        // The outer test drops a read or parse error, which this function cannot report; calling
        // camera_pose_from_env directly returns it. The inner one covers the case of no pose
        // configured.
        if (pose && *pose) return Size{(*pose)->viewport.width, (*pose)->viewport.height};
        return std::nullopt;
    }();
    return SIZE;
}

std::expected<std::optional<CameraPoseV1>, std::string> camera_pose_from_env() {
    const auto value = env_text(CAMERA_POSE_ENV);
    // A missing or blank variable is a success without a pose, not an error. Trimming serves this
    // test only; the path is opened exactly as given.
    if (!value || utf8::trim(*value).empty()) return std::nullopt;
    const int fd = ::open(value->c_str(), O_RDONLY | O_CLOEXEC);
    std::string text;
    int error = 0;
    if (fd < 0) {
        error = errno;
    } else {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            // Taken before close can change errno. End of file also leaves the loop, with `error`
            // still 0; after a failed read the partial text is never parsed.
            if (n < 0) error = errno;
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
    }
    if (error != 0)
        return std::unexpected("could not read native camera pose " + *value + ": " +
                               system_text(error));
    auto pose = camera_pose_from_text(text);
    if (!pose)
        return std::unexpected("could not parse native camera pose " + *value + ": " +
                               pose.error());
    // Text that parses can still describe an unusable pose, so no pose is returned until it has
    // passed validate.
    if (auto valid = validate(*pose); !valid) return std::unexpected(std::move(valid.error()));
    return std::optional<CameraPoseV1>(std::move(*pose));
}

namespace testing {

void override_capture_path(std::optional<std::optional<std::string>> path) {
    std::lock_guard lock(overrides().mutex);
    overrides().path = std::move(path);
}

void override_capture_viewport_size(std::optional<std::optional<Size>> size) {
    std::lock_guard lock(overrides().mutex);
    overrides().size = size;
}

void set_capture_path(std::optional<std::string> path) {
    // The explicit wrap keeps the outer level set even when `path` is none, which forces "no path"
    // whatever the environment says. Going back to the environment takes reset().
    override_capture_path(std::optional<std::optional<std::string>>(std::move(path)));
}

void set_capture_viewport_size(std::optional<Size> size) {
    override_capture_viewport_size(std::optional<std::optional<Size>>(size));
}

// Removes both overrides, one lock at a time. Environment answers already cached stay as they are.
void reset() {
    override_capture_path(std::nullopt);
    override_capture_viewport_size(std::nullopt);
}

} // namespace testing

// ---- the report -------------------------------------------------------------------------------

nlohmann::json capture_report(const ReportInputs& in) {
    const auto on_off = [](bool on, const char* name) { return on ? name : "off"; };
    // A feature that is off reports "off" along with a size or sample count of 0, so a configured
    // shadow map size does not appear for a frame drawn without shadows.
    Json quality = {
        {"surfaceNormals", "ifc-packed-snorm8"},
        {"lightingModel", "hemisphere-lambert-fill"},
        {"vertexStride", "adaptive 16/20/24; helpers 24"},
        {"shadowFilter", "disk-16"},
        {"shadowStrength", 0.9},
        {"sampleCount", in.sample_count},
        {"edgeEnhancement", on_off(in.crease_edges, "crease")},
        {"shadows", on_off(in.shadows, "directional")},
        {"shadowMapSize", in.shadows ? in.shadow_map_size : 0u},
        {"shadowRadiusScale", in.shadow_radius_scale},
        {"ambientOcclusion", on_off(in.ambient_occlusion, "ssao")},
        {"ambientOcclusionSamples", in.ambient_occlusion ? 24 : 0},
        {"lightDirection", array3(in.light_direction)},
        {"ambient", in.ambient},
        {"diffuse", in.diffuse},
        {"exposure", in.exposure},
        {"softness", in.softness},
        {"surfaceZoom", in.surface_zoom},
        {"indexUploads", value_or_null(in.index_uploads)},
        {"vertexUploads", value_or_null(in.vertex_uploads)},
        {"chunkUploads", value_or_null(in.chunk_uploads)},
        {"residency", value_or_null(in.residency)},
    };
    // The pose's own writer keeps its member order; the report sorts every level.
    const Json pose = Json::parse(camera_pose_to_json(in.pose).dump());
    // nlohmann reads a braced list as an object only when every element is a pair starting with a
    // string. Vectors therefore go through array3 and array_of, which build arrays explicitly.
    return Json{
        {"version", 1},
        {"renderer", "native"},
        {"gpu", value_or_null(in.gpu)},
        {"scaleFactor", in.scale_factor},
        {"imageFormat", "ppm-p6"},
        {"viewport", {{"width", in.width}, {"height", in.height}}},
        {"window", {{"width", in.window_width}, {"height", in.window_height}}},
        {"cameraPose", pose},
        {"camera",
         {{"eye", array3(in.eye)},
          {"target", array3(in.target)},
          {"yaw", in.yaw},
          {"pitch", in.pitch},
          {"distance", in.distance},
          {"projection", in.orthographic ? "orthographic" : "perspective"},
          {"fovYRadians", in.fov_y}}},
        {"quality", std::move(quality)},
        {"section",
         {{"flags", in.section_flags},
          {"plane", array_of(in.plane)},
          {"boxMin", array_of(in.box_min)},
          {"boxMax", array_of(in.box_max)}}},
        {"geometry",
         {{"triangles", in.triangles},
          {"gpuBytes", in.gpu_bytes},
          {"flatBatches", in.flat_batches},
          {"instancedGroups", in.instanced_groups}}},
        {"models", in.models},
    };
}

std::string report_text(const nlohmann::json& report) {
    // With the replace handler, invalid UTF-8 in a string becomes U+FFFD; the default handler
    // would throw and lose the whole report.
    return report.dump(2, ' ', false, Json::error_handler_t::replace);
}

// ---- the BCF reply ----------------------------------------------------------------------------

nlohmann::json bcf_reply(const BcfReplyInputs& in) {
    Json scene = Json::object();
    scene["camera"] = Json::parse(camera_pose_to_json(in.camera).dump());
    // Origin, plane and clip box are left out when absent, not written as null. Lines and bitmaps
    // are present even when empty.
    if (in.origin)
        scene["origin"] = Json::array({(*in.origin)[0], (*in.origin)[1], (*in.origin)[2]});
    if (in.plane) scene["plane"] = array_of(*in.plane);
    if (in.clip_box)
        scene["clipBox"] = Json::array({array3((*in.clip_box)[0]), array3((*in.clip_box)[1])});
    Json lines = Json::array();
    for (const Vec3& p : in.lines) lines.push_back(array3(p));
    scene["lines"] = std::move(lines);
    Json bitmaps = Json::array();
    for (const std::string& b : in.bitmaps) bitmaps.push_back(Json::parse(b, nullptr, false));
    scene["bitmaps"] = std::move(bitmaps);
    Json png = Json::array();
    // The image travels as an array of numbers, one per byte, so a PNG starts with 137, 80, 78,
    // 71. Json has no reserve of its own; going through the underlying vector avoids repeated
    // growth.
    png.get_ref<Json::array_t&>().reserve(in.png.size());
    for (std::uint8_t b : in.png) png.push_back(b);
    Json colors = Json::array();
    // Positional triples: readers depend on the order key, rgb, opacity.
    for (const auto& c : in.colors) colors.push_back(Json::array({c.key, c.rgb, c.opacity}));
    return Json{
        {"scene", std::move(scene)}, {"png", std::move(png)}, {"colors", std::move(colors)}};
}

// ---- the gate ---------------------------------------------------------------------------------

GateDecision CaptureGate::waiting(const GateInputs& in, Wait wait, std::string reason) {
    // The clock restarts whenever the kind of wait changes, so the limit applies to one unbroken
    // wait. With a limit of 10 s, 6 s on the model followed by 6 s on the viewport does not give
    // up.
    if (wait != wait_) {
        wait_ = wait;
        wait_started_ = in.now;
    }
    // Loads in progress are never given up on; a failed one ends with none pending.
    if (wait != Wait::loads && in.now - wait_started_ >= limit_) {
        reason_ = std::move(reason);
        return {.apply_pose = false, .step = GateStep::give_up};
    }
    return {};
}

GateDecision CaptureGate::step(const GateInputs& in) {
    // The checks run in a fixed order and the first one unmet names the wait. A waiting step
    // leaves counter_ as it is, so after a pause at 5 the count goes on from 5.
    if (!in.model_ready) return waiting(in, Wait::model, std::string(WAIT_MODEL));
    if (in.pending_jobs != 0) return waiting(in, Wait::loads, std::string(WAIT_LOADS));
    // Residency matters only from 7 on, when the next completed step would capture; earlier steps
    // pass while it is still pending.
    if (counter_ >= 7 && in.residency_pending)
        return waiting(in, Wait::residency, std::string(WAIT_RESIDENCY));
    GateDecision decision;
    // The pose is applied again on each passing step up to and including the one that captures.
    // The viewport must match its size exactly first, or the image would not have the shape the
    // pose was made for.
    if (counter_ <= 7 && in.pose) {
        const CameraViewport& want = in.pose->viewport;
        if (in.viewport_width != want.width || in.viewport_height != want.height)
            return waiting(in, Wait::viewport,
                           std::string(WAIT_VIEWPORT_PREFIX) + std::to_string(in.viewport_width) +
                               "x" + std::to_string(in.viewport_height) +
                               ", the camera pose needs " + std::to_string(want.width) + "x" +
                               std::to_string(want.height));
        decision.apply_pose = true;
    }
    // Clearing the wait makes the next one start a fresh clock, even if it is of the same kind.
    wait_ = Wait::none;
    ++counter_;
    // The step that raises counter_ from 7 to 8 is the first to return capture. Later passing
    // steps return it too, so the caller decides when to stop.
    decision.step = counter_ < 8 ? GateStep::wait : GateStep::capture;
    return decision;
}

} // namespace quovix::native_renderer::capture
