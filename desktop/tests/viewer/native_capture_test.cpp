// The native viewport's capture: the readback's row pitch and repacking (tables, the fake's
// copy and buffer, and real pixels on lavapipe for RGBA and BGRA images), the PNG encoding
// (decoded again with libpng), the PPM, the capture switches' parsing and the camera pose file,
// the replacing file write (a missing folder, a link at the target, a write that fails over an
// existing PNG), the report's text form, the gate that picks the capture frame and gives up, and
// the renderer's hooks on lavapipe: a screenshot, a BCF capture of an empty scene, the capture
// switch over a small model loaded through the test bridge, and the give-up lines.
#include "../../../engine/processing/tests/synthetic_building.hpp"
#include "../support/env_support.hpp"
#include "system/gpu/commands.hpp"
#include "system/gpu/fake.hpp"
#include "../support/gpu_support.hpp"
#include "base/logging/logging.hpp"
#include "viewer/native_renderer/capture/bench.hpp"
#include "viewer/native_renderer/capture/capture.hpp"
#include "viewer/native_renderer/capture/readback.hpp"
#include "viewer/native_renderer/dispatch.hpp"
#include "viewer/native_renderer/load/world_frame.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/scene/model.hpp"
#include "viewer/native_renderer/protocol.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "viewer/native_renderer/tools/tools.hpp"
#include "viewer/native_welcome/welcome.hpp"
#include "state/panel_state/shared_state.hpp"
#include "../support/saves_support.hpp"
#include "system/shell/test_shell.hpp"
#include "../support/fake_renderer.hpp"
#include "../support/packing_bridge.hpp"
#include "../support/shared_paths.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <png.h>

#include <csignal>
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace quovix::native_renderer {
namespace {

namespace fs = std::filesystem;
namespace cmd = ::quovix::gpu::cmd;
using Json = nlohmann::json;

// Binary mode keeps the bytes as they are, which the image checks need. A file that cannot be
// opened gives an empty string and no error, so callers that need the file check the content.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const fs::path& path, std::string_view text) {
    // The stream is a temporary, so the file is flushed and closed by the end of this statement
    // and can be read at once. An existing file is truncated, and a failed write goes unreported.
    std::ofstream(path, std::ios::binary) << text;
}

// The PNG decoded as 8-bit RGB, or none.
std::optional<capture::RgbImage> decode_png(std::span<const std::uint8_t> bytes) {
    png_image image{};
    // libpng's simplified reader refuses a structure whose version is not set.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
    // The format has to be set after the header is read, because reading it stores the file's own
    // format, and before PNG_IMAGE_SIZE, which depends on it.
    image.format = PNG_FORMAT_RGB;
    capture::RgbImage out{image.width, image.height, {}};
    out.bytes.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 asks for tightly packed rows, the layout the RGB images of the capture
    // have.
    if (!png_image_finish_read(&image, nullptr, out.bytes.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return out;
}

std::vector<std::uint8_t> file_bytes(const fs::path& path) {
    const std::string text = read_text(path);
    return {text.begin(), text.end()};
}

// ---- pitch, repacking, PNG, PPM --------------------------------------------------------------

TEST(NativeCapture, RowsArePaddedToMultiplesOf256Bytes) {
    // A row takes 4 bytes a texel, rounded up to the next multiple of 256. 64 texels are exactly
    // 256 bytes, 65 are 260 and need 512, and 1025 are 4100 and need 4352.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {1, 256}, {64, 256}, {65, 512}, {1000, 4096}, {1001, 4096}, {1024, 4096}, {1025, 4352},
    };
    for (auto [width, pitch] : cases) EXPECT_EQ(capture::row_pitch(width), pitch) << width;
}

TEST(NativeCapture, RepackingDropsThePaddingAndAlphaAndSwapsBgra) {
    // Two rows of two texels with a pitch of 12: four padding bytes at each row's end.
    const std::vector<std::uint8_t> raw = {1, 2,  3,  4,  5,  6,  7,  8,  99, 99, 99, 99,
                                           9, 10, 11, 12, 13, 14, 15, 16, 99, 99, 99, 99};
    const auto rows = std::as_bytes(std::span(raw));
    // The arguments after the bytes are width, height, pitch and whether the texels are BGRA. The
    // fourth byte of each texel and the 99s at the row ends must not appear in the result.
    const auto rgba = capture::repack_rgb(rows, 2, 2, 12, false);
    EXPECT_EQ(rgba.bytes, (std::vector<std::uint8_t>{1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15}));
    const auto bgra = capture::repack_rgb(rows, 2, 2, 12, true);
    EXPECT_EQ(bgra.bytes, (std::vector<std::uint8_t>{3, 2, 1, 7, 6, 5, 11, 10, 9, 15, 14, 13}));
    // A mapping shorter than the rows leaves the rest black instead of reading past it.
    const auto short_rows = capture::repack_rgb(rows.first(12), 2, 2, 12, false);
    // Only the first row of 12 bytes is given, so the second row's six bytes stay 0 while the
    // picture keeps its full size.
    EXPECT_EQ(short_rows.bytes, (std::vector<std::uint8_t>{1, 2, 3, 5, 6, 7, 0, 0, 0, 0, 0, 0}));
}

TEST(NativeCapture, PngEncodingRefusesWrongSizesAndDecodesToTheSamePixels) {
    struct Case {
        std::uint32_t width, height;
        std::size_t bytes;
        std::string_view error;
    };
    // A 2 x 2 picture needs exactly 2 * 2 * 3 = 12 bytes, so 11 and 13 are both refused. An empty
    // side is refused even though its 0 bytes would match. In the last row the byte count does not
    // fit in 64 bits, which has an error of its own.
    const Case refused[] = {
        {2, 2, 11, capture::PNG_INVALID_DIMENSIONS},
        {2, 2, 13, capture::PNG_INVALID_DIMENSIONS},
        {0, 2, 0, capture::PNG_INVALID_DIMENSIONS},
        {2, 0, 0, capture::PNG_INVALID_DIMENSIONS},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0, capture::PNG_OVERFLOW},
    };
    for (const Case& c : refused) {
        const std::vector<std::uint8_t> rgb(c.bytes, 7);
        const auto png = capture::encode_png_rgb(c.width, c.height, rgb);
        ASSERT_FALSE(png) << c.width << "x" << c.height;
        EXPECT_EQ(png.error(), c.error);
    }

    std::vector<std::uint8_t> rgb(5 * 3 * 3);
    // The product wraps at 256, and since 17 is odd the 45 values are all different. A byte in the
    // wrong place therefore cannot go unnoticed.
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 17);
    const auto png = capture::encode_png_rgb(5, 3, rgb);
    ASSERT_TRUE(png) << png.error();
    // The signature, then IHDR: 5 x 3, bit depth 8, colour type 2 (RGB).
    ASSERT_GT(png->size(), 33u);
    EXPECT_EQ(std::memcmp(png->data(), "\x89PNG\r\n\x1a\n", 8), 0);
    // IHDR's data starts at byte 16, after the signature, the chunk's length and its type. Width
    // and height take 8 bytes, so the bit depth is byte 24 and the colour type byte 25.
    EXPECT_EQ((*png)[24], 8);
    EXPECT_EQ((*png)[25], 2);
    const auto decoded = decode_png(*png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 5u);
    EXPECT_EQ(decoded->height, 3u);
    EXPECT_EQ(decoded->bytes, rgb);
}

TEST(NativeCapture, ThePpmIsTheBinaryHeaderAndTheRgbBytes) {
    const capture::RgbImage image{2, 1, {1, 2, 3, 4, 5, 6}};
    const std::vector<std::uint8_t> ppm = capture::ppm_bytes(image);
    // The pixel values avoid 0, which would end the string literal early and shorten the expected
    // text.
    const std::string expected = std::string("P6\n2 1\n255\n") + "\x01\x02\x03\x04\x05\x06";
    EXPECT_EQ(std::string(ppm.begin(), ppm.end()), expected);
}

// ---- the switches -----------------------------------------------------------------------------

TEST(NativeCapture, CaptureViewportsParseOnlyAsTwoBoundedDecimals) {
    using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
    // Both sides have a least value, 320 and 240, and must fit in 32 bits: 4294967295 passes and
    // 4294967296 does not. Blanks around the whole text, an upper-case X and a plus sign are
    // accepted, but blanks inside, a minus sign or a third number are not.
    const std::pair<std::string_view, Size> cases[] = {
        {"1920x1080", Size{{1920, 1080}}},
        {" 1920X1080 ", Size{{1920, 1080}}},
        {"+1920x+1080", Size{{1920, 1080}}},
        {"320x240", Size{{320, 240}}},
        {"100000x240", Size{{100000, 240}}},
        {"4294967295x240", Size{{4294967295u, 240}}},
        {"319x1000", Size{}},
        {"1000x239", Size{}},
        {"1920x", Size{}},
        {"x1080", Size{}},
        {"1920x1080x2", Size{}},
        {"-1920x1080", Size{}},
        {"4294967296x240", Size{}},
        {"1920 x 1080", Size{}},
        {"+x240", Size{}},
        {"1920*1080", Size{}},
        {"", Size{}},
    };
    for (const auto& [text, size] : cases)
        EXPECT_EQ(capture::parse_capture_viewport(text), size) << "'" << text << "'";
}

TEST(NativeCapture, TheCameraPoseFileIsReadParsedAndValidated) {
    saves_test::ScratchDir dir;
    const fs::path good = dir.path() / "pose.json";
    write_text(good, R"({"version": 1, "coordinateSpace": "ifc-local-z-up", "eye": [0, -10, 5],
        "target": [0, 0, 1], "projection": "perspective", "verticalFovRadians": 0.9,
        "viewport": {"width": 640, "height": 480}})");
    const fs::path wrong_version = dir.path() / "v2.json";
    write_text(wrong_version, R"({"version": 2, "coordinateSpace": "ifc-local-z-up",
        "eye": [0, -10, 5], "target": [0, 0, 1], "projection": "perspective",
        "verticalFovRadians": 0.9, "viewport": {"width": 640, "height": 480}})");
    const fs::path broken = dir.path() / "broken.json";
    write_text(broken, "{\"version\": ");
    const fs::path missing = dir.path() / "missing.json";

    {
        // The variable is set for the enclosing block, so the cases do not see each other's path.
        env_test::ScopedEnv env(std::string(capture::CAMERA_POSE_ENV), good.string());
        const auto pose = capture::camera_pose_from_env();
        ASSERT_TRUE(pose) << pose.error();
        // The result has two layers: the outer one tells whether reading succeeded, the inner one
        // whether a pose was asked for at all.
        ASSERT_TRUE(*pose);
        EXPECT_EQ((*pose)->viewport, (CameraViewport{640, 480}));
        EXPECT_EQ((*pose)->eye, (Vec3{0, -10, 5}));
    }
    // An empty or blank variable counts as unset: no pose and no error. It must not be taken for
    // the path of a file.
    for (const char* blank : {"", "  \t"}) {
        env_test::ScopedEnv env(std::string(capture::CAMERA_POSE_ENV), blank);
        const auto pose = capture::camera_pose_from_env();
        ASSERT_TRUE(pose);
        EXPECT_FALSE(*pose);
    }
    {
        env_test::ScopedEnv env(std::string(capture::CAMERA_POSE_ENV), std::nullopt);
        const auto pose = capture::camera_pose_from_env();
        ASSERT_TRUE(pose);
        EXPECT_FALSE(*pose);
    }
    {
        env_test::ScopedEnv env(std::string(capture::CAMERA_POSE_ENV), missing.string());
        const auto pose = capture::camera_pose_from_env();
        ASSERT_FALSE(pose);
        // The text names the path and ends with the system's reason, so a mistyped path can be
        // spotted from the message.
        EXPECT_EQ(pose.error(), "could not read native camera pose " + missing.string() +
                                    ": No such file or directory");
    }
    {
        env_test::ScopedEnv env(std::string(capture::CAMERA_POSE_ENV), broken.string());
        const auto pose = capture::camera_pose_from_env();
        ASSERT_FALSE(pose);
        // Only the beginning is compared, because the rest is the JSON parser's own wording.
        EXPECT_TRUE(pose.error().starts_with("could not parse native camera pose " +
                                             broken.string() + ": "))
            << pose.error();
    }
    {
        env_test::ScopedEnv env(std::string(capture::CAMERA_POSE_ENV), wrong_version.string());
        const auto pose = capture::camera_pose_from_env();
        ASSERT_FALSE(pose);
        // The file parses well here, so the error is the validation's text alone, without the
        // path.
        EXPECT_EQ(pose.error(), POSE_VERSION);
    }
}

// ---- writing files ---------------------------------------------------------------------------

TEST(NativeCapture, AFileIsReplacedWholeAndALinkAtTheTargetIsNotFollowed) {
    saves_test::ScratchDir dir;
    const std::vector<std::uint8_t> bytes = {'n', 'e', 'w'};

    // The parent folder is not created on the way; the write fails with the system's reason.
    const auto missing = capture::replace_file(dir.path() / "no" / "shot.png", bytes);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");

    const fs::path target = dir.path() / "shot.png";
    write_text(target, "old contents");
    ASSERT_TRUE(capture::replace_file(target, bytes));
    EXPECT_EQ(read_text(target), "new");

    // A link at the target is replaced by the file; what it pointed at stays as it was.
    const fs::path elsewhere = dir.path() / "elsewhere.txt";
    write_text(elsewhere, "keep me");
    const fs::path link = dir.path() / "link.png";
    fs::create_symlink(elsewhere, link);
    // Had the file been opened through the link, "new" would have ended up in elsewhere.txt. The
    // three checks below tell the two outcomes apart.
    ASSERT_TRUE(capture::replace_file(link, bytes));
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(read_text(link), "new");
    EXPECT_EQ(read_text(elsewhere), "keep me");

    // Nothing but the files written is left in the folder.
    std::set<std::string> names;
    // The listing has to match exactly, so any temporary file that the replacing write left behind
    // would fail here.
    for (const auto& e : fs::directory_iterator(dir.path())) names.insert(e.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"elsewhere.txt", "link.png", "shot.png"}));
}

TEST(NativeCapture, AWriteThatFailsLeavesTheOldPngIntactAndNoPartialFile) {
    saves_test::ScratchDir dir;
    const fs::path target = dir.path() / "shot.png";
    const std::vector<std::uint8_t> rgb(64 * 64 * 3, 200);
    const auto old_png = capture::encode_png_rgb(64, 64, rgb);
    ASSERT_TRUE(old_png);
    // The good PNG must be in place before the size limit drops, because its later comparison is
    // the point of the test.
    ASSERT_TRUE(capture::replace_file(target, *old_png));

    // The file size limit makes the write itself fail (EFBIG), even for root.
    std::vector<std::uint8_t> large(1 << 20, 1);
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // Going over the file size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored the write returns an error instead.
    auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_limit;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again afterwards.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The 1 MiB buffer is far over the 4096 bytes allowed. The limit and the handler are put back
    // before anything is asserted, since a failed ASSERT returns at once and would leave the whole
    // test process with a tiny limit.
    const auto written = capture::replace_file(target, large);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "File too large");
    EXPECT_EQ(file_bytes(target), *old_png);
    std::size_t files = 0;
    // Each regular file adds 1, so a total of 1 means that the old PNG is there alone and no
    // half-written file remains.
    for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
}

// ---- the report
// ----------------------------------------------------------------------------------

TEST(NativeCapture, TheReportIsSortedIndentedByTwoAndEndsWithoutANewline) {
    capture::ReportInputs in;
    in.width = 640;
    in.height = 480;
    in.window_width = 700;
    in.window_height = 560;
    in.pose.eye = {1, 2, 3};
    in.pose.vertical_fov_radians = 0.5f;
    in.pose.viewport = {640, 480};
    in.sample_count = 4;
    in.crease_edges = true;
    // The byte 0xFF never occurs in valid UTF-8. The report has to be valid JSON all the same, so
    // the byte is expected to turn into the replacement character, EF BF BD.
    in.models = {"/models/a.ifc", std::string("/models/\xff.ifc")};
    in.section_flags = 1;
    in.plane = {0, 0, 1, 2.5f};
    const std::string text = capture::report_text(capture::capture_report(in));
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '}');
    EXPECT_TRUE(text.starts_with("{\n  \"camera\": {\n    \"distance\": ")) << text.substr(0, 60);

    const Json report = Json::parse(text);
    EXPECT_EQ(report["version"], 1);
    EXPECT_EQ(report["renderer"], "native");
    EXPECT_EQ(report["imageFormat"], "ppm-p6");
    // No GPU was named in the inputs. The key is still present with null, so readers of the report
    // can count on it.
    EXPECT_TRUE(report["gpu"].is_null());
    EXPECT_EQ(report["viewport"], (Json{{"width", 640}, {"height", 480}}));
    EXPECT_EQ(report["window"], (Json{{"width", 700}, {"height", 560}}));
    EXPECT_EQ(report["cameraPose"]["viewport"], (Json{{"width", 640}, {"height", 480}}));
    EXPECT_EQ(report["camera"]["projection"], "perspective");
    EXPECT_EQ(report["quality"]["sampleCount"], 4);
    EXPECT_EQ(report["quality"]["edgeEnhancement"], "crease");
    EXPECT_EQ(report["quality"]["shadows"], "off");
    // The inputs leave shadows and ambient occlusion at their defaults, and what is off is
    // reported with size and samples of 0.
    EXPECT_EQ(report["quality"]["shadowMapSize"], 0);
    EXPECT_EQ(report["quality"]["ambientOcclusionSamples"], 0);
    EXPECT_EQ(report["section"]["flags"], 1);
    EXPECT_EQ(report["section"]["plane"], (Json{0.0, 0.0, 1.0, 2.5}));
    EXPECT_EQ(report["models"], (Json{"/models/a.ifc", "/models/\xEF\xBF\xBD.ifc"}));

    // Every object's keys appear in ascending byte order in the text.
    std::function<void(const Json&, std::string)> sorted = [&](const Json& v, std::string at) {
        if (!v.is_object()) return;
        std::string previous;
        std::size_t from = 0;
        for (auto it = v.begin(); it != v.end(); ++it) {
            EXPECT_LT(previous, it.key()) << at;
            previous = it.key();
            sorted(it.value(), at + "/" + it.key());
        }
        (void)from;
    };
    sorted(Json::parse(text, nullptr, true, false), "");
    // The text keeps that order: "cameraPose" after "camera", "window" last.
    EXPECT_LT(text.find("\"camera\""), text.find("\"cameraPose\""));
    // The four blanks pick the viewport at the top level: the one inside cameraPose has its keys
    // indented by six, so it does not match.
    EXPECT_LT(text.find("\"viewport\": {\n    \"height\""), text.find("\"window\""));
}

// ---- the gate ----------------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

// Inputs for which nothing holds the gate back: a model is ready, and the pending work and the
// pose keep their defaults. Each test then spoils one thing.
capture::GateInputs ready_at(Clock::time_point t, std::uint32_t w = 640, std::uint32_t h = 480) {
    capture::GateInputs in;
    in.now = t;
    in.model_ready = true;
    in.viewport_width = w;
    in.viewport_height = h;
    return in;
}

TEST(NativeCaptureGate, TheEighthCountedFrameIsCapturedAndThePoseAppliedUntilThen) {
    capture::CaptureGate gate;
    const Clock::time_point t0{};
    CameraPoseV1 pose;
    pose.viewport = {640, 480};
    for (int frame = 1; frame <= 7; ++frame) {
        // The pose is asked about before the step, in the order a frame needs it: first whether to
        // read the pose, then what to do with it.
        ASSERT_TRUE(gate.pose_wanted());
        auto in = ready_at(t0);
        in.pose = pose;
        const auto d = gate.step(in);
        EXPECT_TRUE(d.apply_pose) << frame;
        EXPECT_EQ(d.step, capture::GateStep::wait) << frame;
    }
    auto in = ready_at(t0);
    in.pose = pose;
    // Time stands still in this test, so it is the number of frames alone that brings the capture.
    const auto eighth = gate.step(in);
    EXPECT_TRUE(eighth.apply_pose);
    EXPECT_EQ(eighth.step, capture::GateStep::capture);
    // The pose is applied in the capture frame too and only then no longer wanted, so the picture
    // shows exactly the view that was asked for.
    EXPECT_FALSE(gate.pose_wanted());
    // A failed readback tries again on the next frame, the pose no longer applied.
    EXPECT_EQ(gate.step(ready_at(t0)).step, capture::GateStep::capture);
    // The retry is counted as well: eight frames and one more make nine.
    EXPECT_EQ(gate.counter(), 9u);
}

TEST(NativeCaptureGate, WaitingFramesAreNotCountedAndGiveUpAfterTheLimit) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        capture::GateInputs in;
        std::uint32_t counted_before = 0; // frames counted first
        std::string reason;               // empty: never gives up
    };
    const Clock::time_point t0{};
    capture::GateInputs no_model = ready_at(t0);
    // One input is spoiled per case, so the reason that comes out can only belong to that wait.
    no_model.model_ready = false;
    capture::GateInputs loading = ready_at(t0);
    loading.pending_jobs = 1;
    capture::GateInputs residency = ready_at(t0);
    residency.residency_pending = true;
    // The pose asks for 640 x 480 while the viewport is 800 x 600. Both sizes appear in the
    // expected reason.
    capture::GateInputs other_viewport = ready_at(t0, 800, 600);
    other_viewport.pose = CameraPoseV1{};
    other_viewport.pose->viewport = {640, 480};
    // The residency case counts seven frames first, so the wait falls on the very frame that would
    // otherwise capture. A pending load has no reason because it may take as long as it likes.
    const Case cases[] = {
        {"no model", no_model, 0, std::string(capture::WAIT_MODEL)},
        {"loads pending", loading, 0, ""},
        {"residency", residency, 7, std::string(capture::WAIT_RESIDENCY)},
        {"viewport", other_viewport, 0,
         "the viewport stayed 800x600, the camera pose needs 640x480"},
    };
    for (const Case& c : cases) {
        // Each case has its own gate, since the counter and the start of the wait live in it.
        capture::CaptureGate gate(10s);
        for (std::uint32_t i = 0; i < c.counted_before; ++i) (void)gate.step(ready_at(t0));
        ASSERT_EQ(gate.counter(), c.counted_before) << c.name;
        // The step at 0 s starts the clock. At 9 s the gate still waits, and at exactly 10 s it
        // gives up, so the limit itself already counts as passed.
        for (auto t : {0s, 5s, 9s}) {
            capture::GateInputs in = c.in;
            in.now = t0 + t;
            EXPECT_EQ(gate.step(in).step, capture::GateStep::wait) << c.name << " at " << t.count();
        }
        EXPECT_EQ(gate.counter(), c.counted_before) << c.name << ": waiting is not counted";
        capture::GateInputs late = c.in;
        late.now = t0 + 10s;
        const auto d = gate.step(late);
        if (c.reason.empty()) {
            EXPECT_EQ(d.step, capture::GateStep::wait) << c.name;
        } else {
            EXPECT_EQ(d.step, capture::GateStep::give_up) << c.name;
            EXPECT_EQ(gate.give_up_reason(), c.reason) << c.name;
        }
    }
}

TEST(NativeCaptureGate, TheWaitClockStartsAgainWhenWhatItWaitsForChanges) {
    using namespace std::chrono_literals;
    capture::CaptureGate gate(10s);
    const Clock::time_point t0{};
    capture::GateInputs loading = ready_at(t0);
    loading.pending_jobs = 2;
    // The model counts as ready here, yet the pending jobs alone keep the gate waiting, far beyond
    // its ten seconds.
    loading.model_ready = true;
    // A long load, then a failure that leaves no model: the ten seconds count from the failure.
    for (auto t : {0s, 30s, 60s}) {
        loading.now = t0 + t;
        EXPECT_EQ(gate.step(loading).step, capture::GateStep::wait);
    }
    // The reason changes at 61 s, so the new wait runs from there: 70 s is only 9 s later and 71 s
    // is 10 s later. A clock that ran on from the start would give up at this first step.
    capture::GateInputs failed = ready_at(t0 + 61s);
    failed.model_ready = false;
    EXPECT_EQ(gate.step(failed).step, capture::GateStep::wait);
    failed.now = t0 + 70s;
    EXPECT_EQ(gate.step(failed).step, capture::GateStep::wait);
    failed.now = t0 + 71s;
    EXPECT_EQ(gate.step(failed).step, capture::GateStep::give_up);
}

// ---- the benchmark bookkeeping
// -------------------------------------------------------------------

TEST(NativeCaptureBench, PercentilesRoundTheIndexHalvesAwayFromZero) {
    EXPECT_EQ(bench::percentile(std::vector<float>{}, 0.5), 0.0f);
    // The index is q * (n - 1), rounded: 0.5 * 1 = 0.5 goes up to 1 and gives 20. For three values
    // 0.9 * 2 = 1.8 becomes 2, the largest. The input need not be sorted, and an empty one gives
    // 0.
    EXPECT_EQ(bench::percentile(std::vector<float>{10, 20}, 0.5), 20.0f);
    EXPECT_EQ(bench::percentile(std::vector<float>{3, 1, 2}, 0.9), 3.0f);
    EXPECT_EQ(bench::percentile(std::vector<float>{1, 2}, 0.5), 2.0f);
    EXPECT_EQ(bench::percentile(std::vector<float>{4, 1, 3, 2}, 0.0), 1.0f);
}

TEST(NativeCaptureBench, WarmUpThenFifteenMeasuredSecondsGiveTheMetrics) {
    using namespace std::chrono_literals;
    bench::BenchState state;
    const bench::Instant t0{};
    // The first frame only sets the starting point. A frame time needs two frames, so 1500 calls
    // give the 1499 times checked below.
    EXPECT_EQ(state.presented(t0), bench::BenchState::Event::none);
    // Warm-up frames every 10 ms up to just before 15 s.
    for (int i = 1; i < 1500; ++i)
        ASSERT_EQ(state.presented(t0 + i * 10ms), bench::BenchState::Event::none) << i;
    EXPECT_EQ(state.warmup_ms().size(), 1499u);
    // The frame at 15 s ends the warm-up and is not part of it, which gives 1499 frames in 15.0 s,
    // or 99.9 a second.
    ASSERT_EQ(state.presented(t0 + 15s), bench::BenchState::Event::measurement_started);
    EXPECT_EQ(state.warmup_line(), "native bench warmup: 15.0 s, frames=1499, avg_fps=99.9, "
                                   "frame_ms p50=10.00 p95=10.00");
    // Measured frames every 20 ms: the one at 15 s after the start finishes.
    bench::BenchState::Event last = bench::BenchState::Event::none;
    int frames = 0;
    // The bound of 2000 frames keeps the loop from running forever if the end is never reported.
    // The right count is 15 s / 20 ms = 750.
    while (last != bench::BenchState::Event::finished && frames < 2000)
        last = state.presented(t0 + 15s + ++frames * 20ms);
    ASSERT_EQ(last, bench::BenchState::Event::finished);
    EXPECT_EQ(frames, 750);
    EXPECT_TRUE(state.done());
    // A finished run ignores later frames, so the figures cannot change between the end and the
    // summary.
    EXPECT_EQ(state.presented(t0 + 40s), bench::BenchState::Event::none) << "done stays done";

    bench::FinishFacts facts;
    facts.batches = 12;
    // Shifting by 20 bits makes these whole units of 1024 * 1024 bytes, so the summary shows 3 and
    // 2 without rounding.
    facts.gpu_bytes = 3 << 20;
    facts.cull = "CullSettings { min_px: 2.5, frustum: true }";
    facts.resident_bytes = 2 << 20;
    facts.viewport_width = 1312;
    facts.viewport_height = 776;
    const auto lines = bench::finish_lines(state, facts);
    ASSERT_EQ(lines.size(), 2u);
    // The average is 750 frames over 15 s, which is 50.0. Groups, drawn counts and evictions were
    // not set and appear as zeros rather than being left out.
    EXPECT_EQ(lines[0], "native bench: frames=750 avg_fps=50.0 frame_ms p50=20.00 p95=20.00 "
                        "p99=20.00 max=20.0 (batches=12 groups=0 gpu_mb=3; cull=CullSettings { "
                        "min_px: 2.5, frustum: true }; drawn/frame batches=0.0/0.0 "
                        "groups=0.0/0.0 flat triangles=0)");
    EXPECT_EQ(lines[1], "native bench: residency resident 2 MB of 0 MB, evicted 0 MB, reloaded "
                        "0 MB during the run");
    const Json m = bench::metrics(state, facts);
    EXPECT_EQ(m["uncapped"], true);
    EXPECT_NEAR(m["fps"].get<double>(), 50.0, 1e-9);
    EXPECT_NEAR(m["p50Ms"].get<double>(), 20.0, 1e-3);
    EXPECT_NEAR(m["maxMs"].get<double>(), 20.0, 1e-3);
    EXPECT_EQ(m["residentGeometryMb"], 2.0);
    EXPECT_EQ(m["viewport"], (Json::array({1312, 776})));
    // Without a timed orbit the key holds null. The next part sets the orbit and expects an object
    // under the same key.
    EXPECT_TRUE(m["timedOrbit"].is_null());
    EXPECT_EQ(m["loadedPoints"], 0);

    // A timed run describes its orbit: the base pose, both phases' lengths, the origin and the
    // rate as the switch spelled it.
    CameraPoseV1 base;
    base.eye = {10, 0, 5};
    base.target = {0, 0, 1};
    base.vertical_fov_radians = 0.8f;
    facts.timed_orbit = bench::FinishFacts::TimedOrbit{base, "0.50", {0, 0, 0}};
    const Json timed = bench::metrics(state, facts)["timedOrbit"];
    ASSERT_TRUE(timed.is_object());
    std::vector<std::string> keys;
    for (const auto& [key, value] : timed.items()) keys.push_back(key);
    // The whole list of keys is compared, so an added key fails just as a dropped one does.
    EXPECT_EQ(keys, (std::vector<std::string>{"baseCameraPoseLocal", "measureSeconds", "origin",
                                              "radiansPerSecond", "warmupSeconds"}));
    // The rate stays text: as a number "0.50" would come back as 0.5.
    EXPECT_EQ(timed["radiansPerSecond"], "0.50");
    EXPECT_EQ(timed["origin"], (Json::array({0, 0, 0})));
    EXPECT_EQ(timed["measureSeconds"], 15.0);
    EXPECT_EQ(timed["warmupSeconds"], 15.0);
    EXPECT_EQ(timed["baseCameraPoseLocal"]["coordinateSpace"], "ifc-local-z-up");
    EXPECT_EQ(timed["baseCameraPoseLocal"]["eye"], (Json::array({10.0, 0.0, 5.0})));
}

// The drawn-per-frame figures of the summary are the measured frames' averages.
TEST(NativeCaptureBench, TheDrawnPerFrameFiguresAverageTheMeasuredFrames) {
    bench::DrawCounters sums;
    // The three frames add up to 30 batches with 15 drawn, 6 groups with 3 drawn and 3300
    // triangles. Divided by 3 frames that is 10, 5, 2, 1 and 1100.
    sums += {.frames = 1, .batches = 10, .drawn_batches = 4, .groups = 2, .drawn_groups = 1,
             .flat_triangles = 1200};
    sums += {.frames = 1, .batches = 10, .drawn_batches = 7, .groups = 2, .drawn_groups = 2,
             .flat_triangles = 2100};
    sums += {.frames = 1, .batches = 10, .drawn_batches = 4, .groups = 2, .drawn_groups = 0,
             .flat_triangles = 0};
    EXPECT_EQ(sums.frames, 3u);
    bench::FinishFacts facts;
    bench::set_draw_averages(facts, sums);
    EXPECT_DOUBLE_EQ(facts.drawn_batches, 5.0);
    EXPECT_DOUBLE_EQ(facts.total_batches, 10.0);
    EXPECT_DOUBLE_EQ(facts.drawn_groups, 1.0);
    EXPECT_DOUBLE_EQ(facts.total_groups, 2.0);
    EXPECT_DOUBLE_EQ(facts.flat_triangles, 1100.0);
    // An empty state is enough, as the drawn figures in the summary come from the facts and not
    // from the frame times.
    const auto lines = bench::finish_lines(bench::BenchState{}, facts);
    EXPECT_NE(lines[0].find("drawn/frame batches=5.0/10.0 groups=1.0/2.0 flat triangles=1100)"),
              std::string::npos)
        << lines[0];

    // No measured frame: zeros, not a division by zero.
    bench::FinishFacts none;
    // The 99 stands for an old value: with no frames the averages must be set to 0, not left
    // untouched.
    none.drawn_batches = 99;
    bench::set_draw_averages(none, {});
    EXPECT_EQ(none.drawn_batches, 0.0);
    EXPECT_EQ(none.flat_triangles, 0.0);
}

// The timed orbit runs only on a finite rate of at most 10 rad/s; the step orbit's default is 1.5.
TEST(NativeCaptureBench, TheOrbitSwitchesReadAsTheirRulesSay) {
    struct Case {
        std::optional<std::string_view> text;
        std::optional<float> rate;
        float step;
    };
    // Both readers need the whole text to be a number, so "0.5x" is refused. The timed rate also
    // refuses more than 10 either way, but takes -10 itself. The step orbit takes any number, even
    // 12 or infinity, and falls back to 1.5 otherwise.
    const Case cases[] = {
        {std::nullopt, std::nullopt, 1.5f}, {"", std::nullopt, 1.5f},
        {"0.5", 0.5f, 0.5f},                {"-10", -10.0f, -10.0f},
        {"12", std::nullopt, 12.0f},        {"abc", std::nullopt, 1.5f},
        {"0.5x", std::nullopt, 1.5f},       {"inf", std::nullopt, INFINITY},
    };
    for (const auto& c : cases) {
        const std::string label(c.text.value_or("(unset)"));
        EXPECT_EQ(bench::timed_orbit_rate(c.text), c.rate) << label;
        EXPECT_EQ(bench::orbit_step_of(c.text), c.step) << label;
    }
    // NaN has a check of its own because it equals nothing, itself included, and could not pass
    // the table's comparison.
    EXPECT_TRUE(std::isnan(bench::orbit_step_of("nan")));
    EXPECT_EQ(bench::timed_orbit_rate("nan"), std::nullopt);
}

TEST(NativeCaptureBench, TheRadiusLineTakesTheTenthsOfTheSortedRadii) {
    // Sorted, the ten radii are 0.5 and 1 to 9. The indices are 1, 5 and 9, tenths of the count
    // itself, so p90 is 9.0. The rule of bench::percentile would give index 8 and 8.0, so the two
    // must not be swapped.
    const std::string line =
        bench::radius_line({9, 0.5f, 3, 7, 1, 5, 2, 8, 4, 6}, 12.345f, Vec3{1, -2, 0.5f});
    EXPECT_EQ(line, "native bench: batch radius m p10=1.0 p50=5.0 p90=9.0 max=9.0; camera "
                    "distance 12.35 target [1, -2, 0.5]");
    // Without batches the radii are zeros, while the camera's part is still written.
    EXPECT_EQ(bench::radius_line({}, 1.0f, Vec3{}),
              "native bench: batch radius m p10=0.0 p50=0.0 p90=0.0 max=0.0; camera distance "
              "1.00 target [0, 0, 0]");
}

TEST(NativeCaptureBench, TheZoomIsANumberOrNothing) {
    const std::pair<std::optional<std::string>, std::optional<double>> cases[] = {
        {std::nullopt, std::nullopt}, {"1.5", 1.5},        {"2", 2.0},
        {"", std::nullopt},           {"x", std::nullopt}, {"1.5x", std::nullopt},
    };
    // An unset variable, an empty one and text that is not wholly a number all mean no zoom, which
    // differs from a zoom of 0.
    for (const auto& [text, zoom] : cases) {
        env_test::ScopedEnv env(std::string(bench::ZOOM_ENV), text);
        EXPECT_EQ(bench::zoom_factor(), zoom) << text.value_or("(unset)");
    }
}

// ---- the readback on the fake and on lavapipe
// ----------------------------------------------------

TEST(NativeCaptureReadback, TheCopyUsesThePaddedPitchAndTheViewportsOrigin) {
    for (auto [width, pitch] : {std::pair{1000u, 4096u}, {1001u, 4096u}, {1025u, 4352u}}) {
        // Each width gets a device of its own, so the journal holds the buffer and the submission
        // of this one readback.
        gpu::Device device = gpu::test::fake_device();
        const gpu::Texture image = device.create_texture(
            {.label = "frame",
             .size = {width + 8, 20, 1},
             .format = gpu::TextureFormat::bgra8_unorm_srgb,
             .usage = gpu::TextureUsage::render_attachment | gpu::TextureUsage::copy_src});
        // The viewport starts at (8, 4) and its right edge is the image's right edge. Origins that
        // were dropped or swapped would show in the recorded copy.
        const auto rgb = capture::read_viewport_rgb(device, image, {8, 4, width, 10});
        ASSERT_TRUE(rgb) << rgb.error();
        // The result is tight although the buffer is padded: for 1000 texels 3000 bytes a row come
        // out of 4096.
        EXPECT_EQ(rgb->bytes.size(), std::size_t{width} * 10 * 3);
        const gpu::fake::Journal& j = *gpu::fake::journal(device);
        const auto* buffer = j.buffer(capture::READBACK_LABEL);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->desc.size, std::uint64_t{pitch} * 10) << width;
        EXPECT_TRUE(buffer->desc.usage.has(gpu::BufferUsage::map_read));
        ASSERT_FALSE(j.submissions.empty());
        const auto& submitted = j.submissions.back().front();
        EXPECT_EQ(submitted.label, capture::ENCODER_LABEL);
        // The copy has to be the only command, so reading back adds no drawing and no second copy
        // to the frame.
        ASSERT_EQ(submitted.commands.size(), 1u);
        const auto* copy = std::get_if<cmd::CopyTextureToBuffer>(&submitted.commands[0]);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->source.origin, (gpu::Origin3d{8, 4, 0}));
        EXPECT_EQ(copy->destination.layout.bytes_per_row, pitch);
        EXPECT_EQ(copy->destination.layout.rows_per_image, 10u);
        EXPECT_EQ(copy->size, (gpu::Extent3d{width, 10, 1}));
    }
    gpu::Device device = gpu::test::fake_device();
    // A viewport of width 0 gives an error instead of an empty picture, and no real texture is
    // needed to find that out.
    const auto none = capture::read_viewport_rgb(device, {}, {0, 0, 0, 10});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), capture::NO_DRAWABLE_AREA);
}

// The texel at (x, y) of the test picture, red first.
std::array<std::uint8_t, 4> texel(std::uint32_t x, std::uint32_t y) {
    // Red repeats every 256 columns, so green adds x >> 8 to tell the repeats apart. Columns 44
    // and 300 both have red 44, but their greens differ by 1.
    return {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y * 7 + (x >> 8)),
            static_cast<std::uint8_t>(x * 3 + y), 255};
}

TEST(NativeCaptureReadback, LavapipeGivesTightRgbForRgbaAndBgraImages) {
    gpu::test::Lavapipe gpu;
    // Where lavapipe cannot be opened the test is skipped with the reason, not failed.
    if (const std::string why = gpu.open(); !why.empty()) GTEST_SKIP() << why;
    constexpr std::uint32_t LEFT = 3, TOP = 2, HEIGHT = 5;
    for (std::uint32_t width : {1000u, 1001u, 1025u}) {
        // Holds the picture read from the RGBA image, which comes first, until the BGRA one is
        // compared with it. It starts empty for each width.
        std::optional<std::vector<std::uint8_t>> first;
        for (gpu::TextureFormat format :
             {gpu::TextureFormat::rgba8_unorm, gpu::TextureFormat::bgra8_unorm}) {
            const bool bgra = format == gpu::TextureFormat::bgra8_unorm;
            // The image is larger than the viewport on all four sides, so a readback with a wrong
            // origin or size picks up other texels.
            const std::uint32_t tw = width + LEFT + 2, th = HEIGHT + TOP + 1;
            const gpu::Texture image = gpu.device.create_texture(
                {.label = "capture test image",
                 .size = {tw, th, 1},
                 .format = format,
                 .usage = gpu::TextureUsage::copy_src | gpu::TextureUsage::copy_dst});
            std::vector<std::uint8_t> texels(std::size_t{tw} * th * 4);
            for (std::uint32_t y = 0; y < th; ++y)
                for (std::uint32_t x = 0; x < tw; ++x) {
                    auto t = texel(x, y);
                    // Red and blue are swapped on upload, so both images show the same picture in
                    // different byte orders and must read back the same.
                    if (bgra) std::swap(t[0], t[2]);
                    std::memcpy(&texels[(std::size_t{y} * tw + x) * 4], t.data(), 4);
                }
            // The uploaded rows are tight, 1005 * 4 = 4020 bytes for the first width. The padding
            // to 256 concerns the copy into the readback buffer.
            gpu.device.queue().write_texture({image, 0, {}}, std::as_bytes(std::span(texels)),
                                             {0, tw * 4, th}, {tw, th, 1});
            const auto rgb =
                capture::read_viewport_rgb(gpu.device, image, {LEFT, TOP, width, HEIGHT});
            ASSERT_TRUE(rgb) << rgb.error();
            ASSERT_EQ(rgb->bytes.size(), std::size_t{width} * HEIGHT * 3);
            for (std::uint32_t y = 0; y < HEIGHT; ++y)
                for (std::uint32_t x = 0; x < width; ++x) {
                    // The expected texel is computed from image coordinates, so the viewport's
                    // offset is added back before comparing.
                    const auto want = texel(x + LEFT, y + TOP);
                    const std::uint8_t* got = &rgb->bytes[(std::size_t{y} * width + x) * 3];
                    ASSERT_TRUE(got[0] == want[0] && got[1] == want[1] && got[2] == want[2])
                        << width << " " << int(bgra) << " at " << x << "," << y;
                }
            if (first)
                EXPECT_EQ(rgb->bytes, *first) << "BGRA gives the RGBA picture's bytes";
            else
                first = rgb->bytes;
            gpu.device.destroy(image);
        }
    }
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(gpu.messages->texts.empty()) << gpu.messages->texts.front();
}

// ---- the renderer's hooks on lavapipe -----------------------------------------------------------

using test_support::window_layout;

// Shares one renderer and one scratch folder per test. The flags, the federation origin and the
// capture path belong to the whole process, so both SetUp and TearDown put them back; otherwise
// one test's capture could run into the next.
class NativeCaptureRenderer : public ::testing::Test {
protected:
    void SetUp() override {
        BENCH_DONE = false;
        MODEL_READY = false;
        PENDING_JOBS = 0;
        clear_federation_origin();
        // With no capture path set, only the tests that ask for a capture get one.
        native_renderer::capture::testing::set_capture_path(std::nullopt);
    }
    void TearDown() override {
        // The renderer goes first, so that messages raised while it is being destroyed are still
        // in the list checked on the next line.
        renderer_.reset();
        EXPECT_TRUE(messages_->empty()) << messages_->front();
        native_renderer::capture::testing::reset();
        BENCH_DONE = false;
        MODEL_READY = false;
        clear_federation_origin();
        // Logging ends here, before the members and with them the scratch folder that may hold the
        // log are destroyed.
        if (logging::installed()) logging::uninstall();
    }

    // Returns a plain pointer to the renderer that the fixture owns, valid until the next open or
    // a reset. On failure it is null and skip_ holds the reason. Unlit and dark are forced, so an
    // empty background has one known colour.
    NativeRenderer* open(const layout::Layout& l, CreateOptions options = {}) {
        options.config.unlit = true;
        options.config.dark_theme = true;
        auto made = test_support::open_lavapipe_renderer(l, std::move(options), messages_);
        if (!made) {
            skip_ = made.error();
            return nullptr;
        }
        renderer_ = std::move(*made);
        return renderer_.get();
    }

public:
    std::string log_text() {
        // The log has to be flushed first, or the lines just written might not be in the file yet.
        logging::flush();
        return read_text(logging::file());
    }
    const saves_test::ScratchDir& scratch() const { return scratch_; }

protected:
    saves_test::ScratchDir scratch_;
    std::unique_ptr<NativeRenderer> renderer_;
    // The list is shared with the opened renderer, so it collects messages for as long as either
    // of them needs it.
    std::shared_ptr<std::vector<std::string>> messages_ =
        std::make_shared<std::vector<std::string>>();
    std::string skip_;
};

TEST_F(NativeCaptureRenderer, AScreenshotIsAPngOfTheViewportAndAMissingFolderIsItsError) {
    // This window leaves a viewport of 160 x 120, the size expected in the reply, in the PNG and
    // in the log line.
    NativeRenderer* r = open(window_layout(200, 150));
    if (!r) GTEST_SKIP() << skip_;
    ASSERT_TRUE(logging::install(scratch_.path() / "logs"));

    const fs::path target = scratch_.path() / "shot.png";
    // The command carries the sending end of a channel for one reply. Handling it only records the
    // request; the next render takes the picture and answers.
    auto [tx, rx] = runtime::oneshot<std::expected<ScreenshotInfo, std::string>>();
    dispatch::handle_command(*r, command::Screenshot{target.string(), std::move(tx)});
    ASSERT_TRUE(r->render());
    EXPECT_FALSE(r->fields().pending_screenshot);
    auto info = rx.wait_for(std::chrono::seconds(1));
    ASSERT_TRUE(info);
    // Two layers again: the first check is that a reply arrived within the second, this one that
    // it reports success.
    ASSERT_TRUE(*info) << info->error();
    EXPECT_EQ(**info, (ScreenshotInfo{target.string(), 160, 120}));
    const auto decoded = decode_png(file_bytes(target));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 160u);
    EXPECT_EQ(decoded->height, 120u);
    // The dark theme's background, #14161A, everywhere in an empty scene but the view cube's
    // square and the welcome lettering's box about the middle (in the viewport's pixels here),
    // which shows the lettering.
    const native_gizmo::Rect cube = r->gizmo_placement().cube;
    // The cube's rectangle is in window pixels, the picture starts at the viewport's corner, so
    // that corner is taken off.
    const float cube_x = cube.x - float(r->layout().viewport().x);
    const float cube_y = cube.y - float(r->layout().viewport().y);
    float lo_x = 1e9f, lo_y = 1e9f, hi_x = -1e9f, hi_y = -1e9f;
    for (const auto& v :
         native_welcome::welcome_vertices(r->layout(), true, native_gizmo::locale())) {
        // The lettering's vertices are relative to the viewport's middle, (80, 60), with y
        // pointing up, hence the minus sign for the rows. One pixel of slack on each side takes in
        // the edges.
        lo_x = std::min(lo_x, 80.0f + v.position[0] - 1);
        hi_x = std::max(hi_x, 80.0f + v.position[0] + 1);
        lo_y = std::min(lo_y, 60.0f - v.position[1] - 1);
        hi_y = std::max(hi_y, 60.0f - v.position[1] + 1);
    }
    // Without any vertices the box would stay inside out and the test would demand a plain
    // background everywhere.
    ASSERT_LT(lo_x, hi_x) << "the empty scene shows the lettering";
    std::size_t other = 0, lettering = 0;
    for (std::size_t i = 0; i + 2 < decoded->bytes.size(); i += 3) {
        // Three bytes make a pixel, so i / 3 is its index; the remainder by the width is its
        // column and the quotient its row.
        const float x = float((i / 3) % decoded->width);
        const float y = float((i / 3) / decoded->width);
        if (x >= cube_x && x < cube_x + cube.size && y >= cube_y && y < cube_y + cube.size)
            continue;
        // The background has to match exactly, with no tolerance, which the unlit dark renderer
        // allows.
        const bool background = decoded->bytes[i] == 0x14 && decoded->bytes[i + 1] == 0x16 &&
                                decoded->bytes[i + 2] == 0x1A;
        if (x >= lo_x && x <= hi_x && y >= lo_y && y <= hi_y)
            lettering += background ? 0 : 1;
        else
            other += background ? 0 : 1;
    }
    EXPECT_EQ(other, 0u);
    // Some pixels inside the box must differ, or a blank picture would pass the check above.
    EXPECT_GT(lettering, 100u);

    const fs::path nowhere = scratch_.path() / "missing" / "shot.png";
    auto [tx2, rx2] = runtime::oneshot<std::expected<ScreenshotInfo, std::string>>();
    dispatch::handle_command(*r, command::Screenshot{nowhere.string(), std::move(tx2)});
    // A screenshot that cannot be saved does not fail the frame. The error goes to the caller's
    // reply and to the log, and rendering carries on.
    ASSERT_TRUE(r->render());
    auto failed = rx2.wait_for(std::chrono::seconds(1));
    ASSERT_TRUE(failed);
    ASSERT_FALSE(*failed);
    EXPECT_EQ(failed->error(), "could not save native screenshot: No such file or directory");
    const std::string log = log_text();
    EXPECT_NE(log.find("native screenshot: 160x120 viewport written to " + target.string()),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("native screenshot failed: could not save native screenshot: No such "
                       "file or directory"),
              std::string::npos)
        << log;
}

TEST_F(NativeCaptureRenderer, ABcfCaptureOfAnEmptySceneHasNoLinesNoOriginAndUnresolvedColours) {
    NativeRenderer* r = open(window_layout(200, 150));
    if (!r) GTEST_SKIP() << skip_;
    shell::TestShell shell;
    auto state = panel_state::manage(shell.app());
    // Changes to the panel state go nowhere in this test; the emitter just has to exist.
    state->set_emitter([](const panel_state::Change&) {});
    state->with_hub([](panel_state::StateHub& hub) {
        // 0x3366CC for element 42, which no open model holds.
        hub.set("colors.ids", Json::array({Json::array({0x3366CC, Json::array({42})})}), "test");
    });

    auto [tx, rx] = runtime::oneshot<std::expected<SharedJson, std::string>>();
    dispatch::handle_command(*r, command::BcfCapture{std::move(tx)});
    ASSERT_TRUE(r->render());
    auto reply = rx.wait_for(std::chrono::seconds(1));
    // The state is taken down before the first assertion, because a failing ASSERT leaves the
    // function at once and the state would stay for the next test.
    panel_state::unmanage(shell.app());
    ASSERT_TRUE(reply);
    ASSERT_TRUE(*reply) << reply->error();
    const Json& v = ***reply;
    const Json& scene = v["scene"];
    EXPECT_EQ(scene["lines"], Json::array());
    EXPECT_EQ(scene["bitmaps"], Json::array());
    // What the scene does not have is left out, not written as null, while the two lists are
    // present and empty.
    EXPECT_FALSE(scene.contains("origin"));
    EXPECT_FALSE(scene.contains("plane"));
    EXPECT_FALSE(scene.contains("clipBox"));
    EXPECT_EQ(scene["camera"]["viewport"], (Json{{"width", 160}, {"height", 120}}));
    // The hub groups elements under a colour; the capture turns that round into element, colour
    // and an alpha of 255. The element is listed although no model holds it.
    EXPECT_EQ(v["colors"], (Json::array({Json::array({42, 0x3366CC, 255})})));
    std::vector<std::uint8_t> png;
    // The PNG travels through JSON as an array of numbers, one for each byte.
    for (const Json& b : v["png"]) png.push_back(b.get<std::uint8_t>());
    const auto decoded = decode_png(png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 160u);
    EXPECT_EQ(decoded->height, 120u);
}

// The viewpoint's lines: the BCF lines shown, then every finished measurement's segment ends,
// then every markup item's, so that what was measured and drawn goes with the snapshot.
TEST_F(NativeCaptureRenderer, ABcfCaptureCarriesTheLinesMeasurementsAndMarkupInThatOrder) {
    NativeRenderer* r = open(window_layout(200, 150));
    if (!r) GTEST_SKIP() << skip_;
    BcfScene scene;
    // The scene takes over the camera's present pose, so applying it adds the line and leaves the
    // view where it is.
    scene.camera = r->camera_to_pose();
    scene.lines = {{7, 7, 7}, {8, 8, 8}};
    ASSERT_TRUE(r->apply_bcf_scene(scene));
    // The box's corners differ on all three axes, so none of its segments collapses to a point.
    r->with_measurement([](tools::Measurement& m) { m.dimension_box({{0, 0, 0}, {1, 2, 3}}); });
    // A line from scene (1, 2, 3) to (4, 5, 6), stored with y up.
    r->apply_markup(Json::parse(R"({"items": [{"id": "a", "kind": "line", "color": "#112233",
        "size": "m", "pts": [{"x": 1, "y": 3, "z": -2}, {"x": 4, "y": 6, "z": -5}],
        "normal": {"x": 0, "y": 0, "z": 1}}]})"));

    // Everything is put in place before the request, because the picture and its lines are
    // gathered in the render that follows.
    auto [tx, rx] = runtime::oneshot<std::expected<SharedJson, std::string>>();
    dispatch::handle_command(*r, command::BcfCapture{std::move(tx)});
    ASSERT_TRUE(r->render());
    auto reply = rx.wait_for(std::chrono::seconds(1));
    ASSERT_TRUE(reply);
    ASSERT_TRUE(*reply) << reply->error();
    const Json& lines = (***reply)["scene"]["lines"];
    // 2 BCF points, 15 box segments, 1 markup segment.
    ASSERT_EQ(lines.size(), 2u + 2u * 15u + 2u) << lines.dump();
    EXPECT_EQ(lines[0], Json::array({7, 7, 7}));
    EXPECT_EQ(lines[1], Json::array({8, 8, 8}));
    // Stored points have y up and come back as (x, -z, y): (1, 3, -2) becomes (1, 2, 3), and (4,
    // 6, -5) becomes (4, 5, 6).
    EXPECT_EQ(lines[lines.size() - 2], Json::array({1, 2, 3}));
    EXPECT_EQ(lines[lines.size() - 1], Json::array({4, 5, 6}));
}

TEST_F(NativeCaptureRenderer, WithAFederationOriginTheBcfSceneCarriesIt) {
    NativeRenderer* r = open(window_layout(200, 150));
    if (!r) GTEST_SKIP() << skip_;
    // The origin is a value of the whole process, not of this renderer; TearDown clears it again.
    load::restore_federation_origin({1000.5, -20.25, 3.0});
    auto [tx, rx] = runtime::oneshot<std::expected<SharedJson, std::string>>();
    dispatch::handle_command(*r, command::BcfCapture{std::move(tx)});
    ASSERT_TRUE(r->render());
    // The request is used up by this one render, so a second frame does not answer it again.
    EXPECT_FALSE(r->fields().pending_bcf_capture);
    auto reply = rx.wait_for(std::chrono::seconds(1));
    ASSERT_TRUE(reply);
    ASSERT_TRUE(*reply) << reply->error();
    const Json& v = ***reply;
    EXPECT_EQ(v["scene"]["origin"], (Json::array({1000.5, -20.25, 3.0})));
    EXPECT_EQ(v["colors"], Json::array()) << "no hub, no colour map";
}

// The capture switch over a model loaded through the engine, the test bridge and the packet
// workers onto the model channel, which this thread serves as the renderer thread would: one
// P6 file of the viewport and one report, BENCH_DONE set, nothing written again.
void capture_model(NativeCaptureRenderer& t, NativeRenderer* r, const std::string& bytes,
                   const std::string& name, std::uint32_t model_id) {
    ASSERT_TRUE(logging::install(t.scratch().path() / "logs"));
    const fs::path out = t.scratch().path() / "capture";
    fs::create_directories(out);
    const fs::path ppm = out / "view.ppm";
    // The path is set before the model loads. The capture then has to wait by itself until there
    // is something to show.
    native_renderer::capture::testing::set_capture_path(ppm.string());
    testing::reset_model_state();

    // The new channel must exist before the thread starts, so that the model's commands arrive at
    // the receiver this function reads.
    auto rx = protocol::replace_model_channel();
    // The flag is set after the result is stored, and the result is read only after the join, so
    // the two threads do not touch it at the same time.
    std::atomic<bool> loaded{false};
    std::expected<test_support::BridgeRun, std::string> run = std::unexpected("not run");
    std::thread bridge([&] {
        test_support::BridgeOptions options;
        options.path = name;
        options.model_id = model_id;
        run = test_support::load_through_bridge(bytes, options);
        loaded = true;
    });
    bool drawn = true;
    while (!loaded && drawn) {
        while (auto c = rx.try_recv()) r->handle_model_command(std::move(*c));
        // A failed frame ends the loop without asserting. An ASSERT here would return while the
        // thread is still joinable, and destroying such a std::thread ends the process.
        drawn = r->render().has_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Commands may have come in after the loop's last look at the channel, so it is emptied once
    // more after the join.
    bridge.join(); // the bridge gives up by itself after its deadline
    while (auto c = rx.try_recv()) r->handle_model_command(std::move(*c));
    protocol::clear_channels();
    ASSERT_TRUE(drawn);
    ASSERT_TRUE(run) << run.error();
    ASSERT_TRUE(MODEL_READY.load());

    // Twelve frames leave room for the eight that the gate counts; the loop stops as soon as the
    // capture is done.
    for (int frame = 0; frame < 12 && !BENCH_DONE; ++frame) ASSERT_TRUE(r->render());
    ASSERT_TRUE(BENCH_DONE.load());
    EXPECT_FALSE(r->wants_continuous_frames()) << "the capture no longer asks for frames";

    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) names.insert(e.path().filename());
    // The exact listing also shows that the replacing writes left no temporary file beside the
    // image and its report.
    EXPECT_EQ(names, (std::set<std::string>{"view.ppm", "view.ppm.json"}));

    const std::string image = read_text(ppm);
    const std::string header = "P6\n360 270\n255\n";
    ASSERT_TRUE(image.starts_with(header)) << image.substr(0, 20);
    ASSERT_EQ(image.size(), header.size() + 360u * 270u * 3u);
    // The fitted model covers part of the view: pixels other than the background's.
    std::size_t model_pixels = 0;
    for (std::size_t i = header.size(); i + 2 < image.size(); i += 3) {
        const auto c = [&](std::size_t k) { return std::uint8_t(image[i + k]); };
        // A difference of up to 8 in each channel still counts as background, so small rounding
        // does not pass for a model.
        if (std::abs(c(0) - 0x14) > 8 || std::abs(c(1) - 0x16) > 8 || std::abs(c(2) - 0x1A) > 8)
            ++model_pixels;
    }
    // The view has 97200 pixels, so more than 1944 of them must belong to the model.
    EXPECT_GT(model_pixels, 360u * 270u / 50) << "at least 2 % of the view shows the model";

    const std::string text = read_text(out / "view.ppm.json");
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    EXPECT_TRUE(text.starts_with("{\n  \"camera\": {\n")) << text.substr(0, 40);
    const Json report = Json::parse(text);
    EXPECT_EQ(report["imageFormat"], "ppm-p6");
    EXPECT_EQ(report["viewport"], (Json{{"width", 360}, {"height", 270}}));
    // The window's size and the viewport's are reported apart: 400 x 300 around a view of 360 x
    // 270.
    EXPECT_EQ(report["window"], (Json{{"width", 400}, {"height", 300}}));
    EXPECT_EQ(report["models"], (Json::array({name})));
    EXPECT_GT(report["geometry"]["triangles"].get<std::uint64_t>(), 0u);
    // Comparing with the renderer's own count ties the report to what is really drawn, whatever
    // the model.
    EXPECT_EQ(report["geometry"]["flatBatches"], r->batches().size());
    EXPECT_EQ(report["quality"]["sampleCount"], r->sample_count());
    EXPECT_TRUE(report["quality"]["indexUploads"].is_object());
    EXPECT_EQ(report["cameraPose"]["viewport"], (Json{{"width", 360}, {"height", 270}}));

    // At most one capture per process: later frames write nothing.
    fs::remove(ppm);
    // Ten more frames are enough for another count of eight, so a gate that started again would
    // write the file anew.
    for (int frame = 0; frame < 10; ++frame) ASSERT_TRUE(r->render());
    EXPECT_FALSE(fs::exists(ppm));
    const std::string log = t.log_text();
    EXPECT_NE(log.find("native capture: 360x270, " + std::to_string(r->sample_count()) +
                       "x MSAA written to " + ppm.string() + " (+ " + ppm.string() + ".json)"),
              std::string::npos)
        << log;
    // The entity index is shared by the whole process. The model is released so that later tests
    // do not find its elements.
    entities::shared_entity_index()->write()->release_model(model_id);
}

TEST_F(NativeCaptureRenderer, TheCaptureSwitchWritesOnePpmAndOneReportOfASmallModel) {
    NativeRenderer* r = open(window_layout(400, 300));
    if (!r) GTEST_SKIP() << skip_;
    capture_model(*this, r, tessik::processing::test::synthetic_building(2, 3), "synthetic.ifc",
                  7401);
}

TEST_F(NativeCaptureRenderer, TheCaptureSwitchWritesOnePpmAndOneReportOfIfcOpenHouse) {
    const fs::path house = test_support::sample_house();
    // The sample model is optional, so its absence is checked first and skips the test before a
    // renderer is opened.
    if (!fs::exists(house)) GTEST_SKIP() << "the sample models are absent";
    NativeRenderer* r = open(window_layout(400, 300));
    if (!r) GTEST_SKIP() << skip_;
    // The two capture tests use different model ids, 7401 and 7402, so their entries in the shared
    // index cannot collide.
    capture_model(*this, r, read_text(house), house.string(), 7402);
}

TEST_F(NativeCaptureRenderer, ACaptureThatWaitsInVainGivesUpWithItsReason) {
    saves_test::ScratchDir poses;
    const fs::path pose_file = poses.path() / "pose.json";
    write_text(pose_file, R"({"version": 1, "coordinateSpace": "ifc-local-z-up",
        "eye": [0, -10, 5], "target": [0, 0, 1], "projection": "perspective",
        "verticalFovRadians": 0.9, "viewport": {"width": 640, "height": 480}})");
    struct Case {
        const char* name;
        bool model_ready;
        bool pose;
        std::string line;
    };
    const Case cases[] = {
        {"pose of another viewport", true, true,
         "native capture: gave up: the viewport stayed 160x120, the camera pose needs 640x480"},
        {"failed load", false, false, "native capture: gave up: no model finished loading"},
    };
    for (const Case& c : cases) {
        std::optional<env_test::ScopedEnv> env;
        // The variable is in place before the renderer is opened and lasts to the end of this
        // round; the second case runs without a pose.
        if (c.pose) env.emplace(std::string(capture::CAMERA_POSE_ENV), pose_file.string());
        // The renderer's clock reads this shared time, so the test moves it by hand and no real
        // seconds pass. The lambda holds its own reference, which keeps the time alive as long as
        // the clock.
        auto now = std::make_shared<std::chrono::steady_clock::time_point>(
            std::chrono::steady_clock::now());
        CreateOptions options;
        options.clock = [now] { return *now; };
        options.capture_give_up = std::chrono::seconds(5);
        NativeRenderer* r = open(window_layout(200, 150), std::move(options));
        if (!r) GTEST_SKIP() << skip_;
        logging::uninstall();
        // Each case logs into a folder of its own, so the line looked for cannot come from the
        // case before.
        ASSERT_TRUE(logging::install(scratch_.path() / "logs" / c.name));
        // Giving up sets the flag too, so it has to be cleared or the second case would end before
        // its first frame.
        BENCH_DONE = false;
        MODEL_READY = c.model_ready;
        const fs::path ppm = scratch_.path() / (std::string(c.name) + ".ppm");
        native_renderer::capture::testing::set_capture_path(ppm.string());

        EXPECT_TRUE(r->wants_continuous_frames()) << c.name << ": frames keep the wait's clock";
        int frames = 0;
        // Twenty frames bound the loop in case the gate never gives up.
        for (; frames < 20 && !BENCH_DONE; ++frames) {
            ASSERT_TRUE(r->render());
            *now += std::chrono::seconds(1);
        }
        EXPECT_TRUE(BENCH_DONE.load()) << c.name;
        // The first frame is at 0 s and starts the wait, and one second is added after each frame,
        // so frame 6 is at 5 s, exactly the limit.
        EXPECT_EQ(frames, 6) << c.name << ": the sixth frame is 5 s after the first";
        // Giving up leaves no image, so whoever waits for the done flag has to look in the log for
        // the outcome.
        EXPECT_FALSE(fs::exists(ppm)) << c.name;
        const std::string log = log_text();
        EXPECT_NE(log.find(c.line), std::string::npos) << c.name << "\n" << log;
        // The renderer is destroyed before the next case swaps the log and while this case's
        // variable is still set.
        renderer_.reset();
    }
}

} // namespace
} // namespace quovix::native_renderer
