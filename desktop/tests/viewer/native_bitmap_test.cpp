/*
 * Follows a bitmap from its JSON text to the quad drawn for it, in four stages: decoding the
 * pixels, reading and writing the record, laying out the plane, and the renderer's GPU objects.
 * Most cases start from a valid one-colour bitmap and spoil a single thing, so an expected error
 * can be traced to that change. The viewpoint scene tests go through a check that is installed for
 * the whole process, so those tests take it out again when they leave. The GPU tests run on a
 * recording fake device: they replace or clear the list of planes, submit a pass and compare the
 * journal's commands and live objects with what the bitmaps call for.
 */
#include "system/gpu/fake.hpp"
#include "system/gpu/testing.hpp"
#include "../support/gpu_support.hpp"
#include "viewer/native_bitmap/bitmap.hpp"
#include "viewer/native_bitmap/renderer.hpp"
#include "viewer/native_renderer/records.hpp"
#include "../support/base64.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace quovix::native_bitmap {
namespace {

using Json = nlohmann::json;

using test_support::base64;

// A w x h bitmap of one colour, facing -y with z up, 1 m tall at the origin.
Bitmap solid(std::uint32_t w, std::uint32_t h,
             std::array<std::uint8_t, 4> rgba = {10, 20, 30, 255}) {
    // The payload is built from the same w and h as the record, so the result decodes as it
    // stands; a test that changes the size alone gets a record whose payload no longer fits it.
    std::vector<std::uint8_t> pixels;
    for (std::uint32_t i = 0; i < w * h; ++i) pixels.insert(pixels.end(), rgba.begin(), rgba.end());
    return Bitmap{.center = {0, 0, 0},
                  .normal = {0, -1, 0},
                  .up = {0, 0, 1},
                  .height = 1.0f,
                  .width_px = w,
                  .height_px = h,
                  .rgba = base64(pixels),
                  .source = R"({"guid":"b1"})"};
}

// Goes through text to turn the ordered JSON of the writer into a plain Json, whose keys are
// sorted by name. Tests can then edit members freely, but must not rely on the writer's key order
// here.
Json object_of(const Bitmap& b) {
    return Json::parse(bitmap_to_json(b).dump());
}

// ---- Bitmap::pixels

struct PixelsCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything; each gets its
    // values from constants or from the bitmap itself.
    void (*change)(Bitmap&);
    // A view, so it has to refer to text that outlives the test run, such as a literal or one of
    // the error constants.
    std::string_view error; // empty: the pixels decode
};

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

class BitmapPixels : public ::testing::TestWithParam<PixelsCase> {};

// Each case starts from a valid 1 x 1 bitmap, needing 4 bytes or 8 base64 characters, and applies
// its one change. The error text is compared in full, so a case also fails if a different check
// refuses the bitmap first.
TEST_P(BitmapPixels, ChecksGeometryThenPayload) {
    Bitmap b = solid(1, 1);
    GetParam().change(b);
    const auto pixels = b.pixels();
    if (GetParam().error.empty()) {
        ASSERT_TRUE(pixels) << pixels.error();
        // Four bytes per pixel: the widest case, 4096 x 1, has to give 16384 bytes. The product is
        // widened to size_t before multiplying.
        EXPECT_EQ(pixels->size(), std::size_t{b.width_px} * b.height_px * 4);
    } else {
        ASSERT_FALSE(pixels);
        EXPECT_EQ(pixels.error(), GetParam().error);
    }
}

// Resizes the record together with its payload, so that the side length alone decides the outcome.
// At 4097 x 1 the payload is the right 16388 bytes, and the refusal can only come from the limit
// of 4096.
void resize(Bitmap& b, std::uint32_t w, std::uint32_t h) {
    b.width_px = w;
    b.height_px = h;
    b.rgba = base64(std::vector<std::uint8_t>(std::size_t{w} * h * 4, 7));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BitmapPixels,
    ::testing::Values(
        PixelsCase{"valid", [](Bitmap&) {}, ""},
        PixelsCase{"widest", [](Bitmap& b) { resize(b, 4096, 1); }, ""},
        PixelsCase{"tallest", [](Bitmap& b) { resize(b, 1, 4096); }, ""},
        PixelsCase{"width_0", [](Bitmap& b) { b.width_px = 0; }, INVALID_GEOMETRY},
        PixelsCase{"width_4097", [](Bitmap& b) { resize(b, 4097, 1); }, INVALID_GEOMETRY},
        PixelsCase{"height_px_4097", [](Bitmap& b) { resize(b, 1, 4097); }, INVALID_GEOMETRY},
        PixelsCase{"height_0", [](Bitmap& b) { b.height = 0.0f; }, INVALID_GEOMETRY},
        PixelsCase{"height_negative", [](Bitmap& b) { b.height = -1.0f; }, INVALID_GEOMETRY},
        PixelsCase{"height_infinite", [](Bitmap& b) { b.height = INF; }, INVALID_GEOMETRY},
        PixelsCase{"height_nan", [](Bitmap& b) { b.height = NaN; }, INVALID_GEOMETRY},
        PixelsCase{"nan_in_up", [](Bitmap& b) { b.up[1] = NaN; }, INVALID_GEOMETRY},
        PixelsCase{"infinite_centre", [](Bitmap& b) { b.center[2] = -INF; }, INVALID_GEOMETRY},
        PixelsCase{"nan_in_normal", [](Bitmap& b) { b.normal[0] = NaN; }, INVALID_GEOMETRY},
        PixelsCase{"normal_parallel_to_up",
                   [](Bitmap& b) {
                       // Pointing against up is as bad as pointing along it: the cross product
                       // with up = (0, 0, 1) is zero either way, which leaves no direction for the
                       // plane's right side.
                       b.normal = {0, 0, -3};
                   },
                   INVALID_GEOMETRY},
        PixelsCase{"zero_normal",
                   [](Bitmap& b) {
                       // A zero vector is finite and so is not caught as NaN or infinity would be;
                       // it fails because its cross product with up is zero too.
                       b.normal = {0, 0, 0};
                   },
                   INVALID_GEOMETRY},
        // Just under and at the 1e-8 floor of |normal x up|^2.
        PixelsCase{"nearly_parallel",
                   [](Bitmap& b) {
                       // With up = (0, 0, 1) the cross product is (0, -0.00009, 0), whose squared
                       // length 8.1e-9 lies below the floor of 1e-8.
                       b.normal = {0.00009f, 0, 1};
                   },
                   INVALID_GEOMETRY},
        PixelsCase{"slanted_up_is_fine",
                   [](Bitmap& b) {
                       // Up needs neither unit length nor a right angle to the normal. Against the
                       // normal (0, -1, 0) the cross product is (-0.1, 0, 0), with a squared
                       // length of 0.01, far above the floor.
                       b.up = {0, -0.9f, 0.1f};
                   },
                   ""},
        // Geometry is checked before the payload.
        PixelsCase{"geometry_before_payload",
                   [](Bitmap& b) {
                       // Both members are wrong here, and the height has to be the one reported. A
                       // one-character payload would give INVALID_PAYLOAD_SIZE if the order of the
                       // checks were turned round.
                       b.height = -1.0f;
                       b.rgba = "A";
                   },
                   INVALID_GEOMETRY},
        PixelsCase{"seven_characters", [](Bitmap& b) { b.rgba = "AAAAAA="; }, INVALID_PAYLOAD_SIZE},
        PixelsCase{"nine_characters", [](Bitmap& b) { b.rgba = "AAAAAAA=="; },
                   INVALID_PAYLOAD_SIZE},
        PixelsCase{"empty_text", [](Bitmap& b) { b.rgba = ""; }, INVALID_PAYLOAD_SIZE},
        // Eight characters carry 6 bytes without padding and 5 with one padding character.
        PixelsCase{"no_padding_six_bytes", [](Bitmap& b) { b.rgba = "AAAAAAAA"; },
                   TRUNCATED_PIXELS},
        PixelsCase{"one_padding_five_bytes", [](Bitmap& b) { b.rgba = "AAAAAAA="; },
                   TRUNCATED_PIXELS},
        // The decoder's own messages, unchanged.
        PixelsCase{"outside_the_alphabet", [](Bitmap& b) { b.rgba = "AA*A==AA"; },
                   "Invalid base64 byte 0x2A at offset 2"},
        PixelsCase{"padding_in_the_middle", [](Bitmap& b) { b.rgba = "A=AAAA=="; },
                   "Invalid base64 padding at offset 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// The size checks above would pass with the bytes swapped or shuffled, so this compares eight
// different values, some of them above 127, at their positions.
TEST(BitmapPixels, DecodesTheBytesInOrder) {
    const std::vector<std::uint8_t> bytes{1, 2, 3, 4, 250, 251, 252, 253};
    Bitmap b = solid(2, 1);
    b.rgba = base64(bytes);
    // Base64 writes each started group of 3 bytes as 4 characters: 8 bytes make 3 groups and so 12
    // characters.
    EXPECT_EQ(b.rgba.size(), 12u);
    EXPECT_EQ(b.pixels().value(), bytes);
}

// ---- JSON

TEST(BitmapJson, ReadsTheObjectAndTheArrayFormAlike) {
    const Json object = {{"center", {1.5, -2, 3}}, {"normal", {0, -1, 0}},
                         {"up", {0, 0, 1}},        {"height", 2},
                         {"widthPx", 1},           {"heightPx", 1},
                         {"rgba", "AAAAAA=="},     {"source", {{"file", "snap.png"}, {"n", 3}}},
                         {"extra", "ignored"}};
    // The array form has no keys, so the position gives the meaning: the eight values stand in the
    // order center, normal, up, height, widthPx, heightPx, rgba, source. The unknown key of the
    // object form is dropped on reading and has no place here.
    const Json array = {Json{1.5, -2, 3},
                        Json{0, -1, 0},
                        Json{0, 0, 1},
                        2,
                        1,
                        1,
                        "AAAAAA==",
                        Json{{"file", "snap.png"}, {"n", 3}}};
    const auto a = bitmap_from_json(object);
    const auto b = bitmap_from_json(array);
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    // Equality covers the source as well, which the record keeps as JSON text, so both forms have
    // to lead to the same text and not just to equal values.
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(a->center, (Vec3{1.5f, -2.0f, 3.0f}));
    EXPECT_EQ(a->height, 2.0f);
    EXPECT_EQ(a->rgba, "AAAAAA==");
    // Parsed before comparing, so that the spacing and key order of the stored text do not matter
    // to this line.
    EXPECT_EQ(Json::parse(a->source), (Json{{"file", "snap.png"}, {"n", 3}}));
}

TEST(BitmapJson, WritesTheEightKeysInOrderAndReadsBackTheSame) {
    Bitmap b = solid(2, 1);
    // 0.1f and 0.3f have no exact binary form. Widened to double before writing, 0.1f would come
    // out as 0.10000000149011612, so these values show whether the writer works in single
    // precision.
    b.center = {0.1f, 2.0f, -3.0f};
    b.height = 0.3f;
    // Kept as ordered JSON because a plain Json would sort the keys and hide the order that is
    // checked next.
    const nlohmann::ordered_json out = bitmap_to_json(b);
    std::vector<std::string> keys;
    for (const auto& [key, value] : out.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"center", "normal", "up", "height", "widthPx",
                                              "heightPx", "rgba", "source"}));
    // Single-precision values are written as their shortest text.
    EXPECT_EQ(out["center"].dump(), "[0.1,2.0,-3.0]");
    EXPECT_EQ(out["height"].dump(), "0.3");
    EXPECT_EQ(out["source"].dump(), R"({"guid":"b1"})");
    const auto back = bitmap_from_text(out.dump());
    ASSERT_TRUE(back) << back.error();
    // The shortest text of a float still reads back to the same float, so exact equality holds
    // here and no tolerance is needed.
    EXPECT_EQ(*back, b);
}

// Each case copies one good object and spoils one member, then expects the whole message with the
// member's name in it. The messages are part of the contract: a change of wording in the reader
// has to be made here too.
TEST(BitmapJson, RefusesMissingWrongAndRepeatedMembers) {
    // Captured by reference in the lambdas below, which copy it before changing anything, so one
    // case cannot leak into the next.
    const Json good = object_of(solid(1, 1));
    struct Case {
        const char* name;
        Json value;
        std::string error;
    };
    std::vector<Case> cases{
        {"no object", Json(3), "expected a bitmap object"},
        {"short array", Json::array({1, 2, 3}), "expected an array of 8 bitmap values"},
        {"missing source",
         [&] {
             // The source is required like the geometry, although it plays no part in decoding or
             // placing the bitmap.
             Json v = good;
             v.erase("source");
             return v;
         }(),
         "missing field `source`"},
        {"missing widthPx",
         [&] {
             Json v = good;
             v.erase("widthPx");
             return v;
         }(),
         "missing field `widthPx`"},
        {"negative widthPx",
         [&] {
             Json v = good;
             v["widthPx"] = -1;
             return v;
         }(),
         "field `widthPx`: expected a u32 (a non-negative integer)"},
        {"fractional heightPx",
         [&] {
             Json v = good;
             v["heightPx"] = 1.5;
             return v;
         }(),
         "field `heightPx`: expected a u32 (a non-negative integer)"},
        {"two numbers in up",
         [&] {
             Json v = good;
             v["up"] = {0, 1};
             return v;
         }(),
         "field `up`: expected an array of 3 numbers"},
        {"rgba not text",
         [&] {
             Json v = good;
             v["rgba"] = 5;
             return v;
         }(),
         "field `rgba`: expected a string"},
    };
    for (const Case& c : cases) {
        const auto read = bitmap_from_json(c.value);
        ASSERT_FALSE(read) << c.name;
        EXPECT_EQ(read.error(), c.error) << c.name;
    }
    // A key given twice is refused from text, also inside "source".
    std::string twice = good.dump();
    // Inserted right after the opening brace, so the object now holds height twice. The JSON
    // library by itself keeps the last of two equal keys without an error, so the refusal has to
    // come from the reader's own check.
    twice.insert(1, R"("height":5,)");
    EXPECT_FALSE(bitmap_from_text(twice));
    std::string nested = good.dump();
    // 13 is the length of the replaced text {"guid":"b1"}; it has to change along with the source
    // that solid() writes.
    nested.replace(nested.find(R"({"guid":"b1"})"), 13, R"({"a":1,"a":2})");
    EXPECT_FALSE(bitmap_from_text(nested));
    // The unchanged text is accepted, which ties the two refusals above to the repeated keys.
    EXPECT_TRUE(bitmap_from_text(good.dump()));
}

// ---- the plane

TEST(BitmapPlane, SpansTheImageAspectWithTheTopRowUp) {
    // The width in metres follows from the pixels: a height of 2 m times 200 / 100 gives 4 m, so
    // the corners lie 2 m to each side of the centre and 1 m above and below it.
    Bitmap b = solid(200, 100);
    b.height = 2.0f;
    const auto c = plane_corners(b);
    // Compares each coordinate within 1e-6, as the corners come from normalised vectors and may be
    // off by rounding. The uv values below are compared exactly.
    const auto near = [](const std::array<float, 3>& p, std::array<float, 3> q) {
        for (int i = 0; i < 3; ++i)
            if (std::fabs(p[i] - q[i]) > 1e-6f) return false;
        return true;
    };
    // x -2..2, z -1..1 in the plane y = 0; uv (0, 0), the first pixel, at the top left.
    EXPECT_TRUE(near(c[0].position, {-2, 0, -1}));
    // The corners run bottom left, bottom right, top right, top left as seen from the side the
    // normal points to. The right side is up x normal: (0, 0, 1) x (0, -1, 0) = (1, 0, 0).
    EXPECT_TRUE(near(c[1].position, {2, 0, -1}));
    EXPECT_TRUE(near(c[2].position, {2, 0, 1}));
    EXPECT_TRUE(near(c[3].position, {-2, 0, 1}));
    // The v coordinate grows downwards because the first row of pixels is the top one, so the
    // bottom corners have v = 1. Swapping this would draw the image upside down.
    EXPECT_EQ(c[0].uv, (std::array<float, 2>{0, 1}));
    EXPECT_EQ(c[1].uv, (std::array<float, 2>{1, 1}));
    EXPECT_EQ(c[2].uv, (std::array<float, 2>{1, 0}));
    EXPECT_EQ(c[3].uv, (std::array<float, 2>{0, 0}));
    // Two triangles, 0-1-2 and 0-2-3, share the diagonal from bottom left to top right. The plane
    // is drawn without an index buffer, so corners 0 and 2 are stored twice.
    const auto v = plane_vertices(b);
    EXPECT_EQ(v, (std::array<Vertex, 6>{c[0], c[1], c[2], c[0], c[2], c[3]}));
}

TEST(BitmapPlane, MakesUpPerpendicularAndIgnoresVectorLengths) {
    // Facing +x from x = 5, up leaning towards the viewer and both vectors long: the plane
    // still stands upright in x = 5, its right along +y (seen from +x, looking towards -x).
    Bitmap b = solid(1, 1);
    b.center = {5, 0, 0};
    b.normal = {1e6f, 0, 0};
    // The part of up along the normal is -30 in x. Taking it away leaves (0, 0, 40), which at unit
    // length is (0, 0, 1).
    b.up = {-30, 0, 40};
    const auto c = plane_corners(b);
    for (const Vertex& corner : c) EXPECT_NEAR(corner.position[0], 5.0f, 1e-6f);
    // One pixel by one at a height of 1 m gives a side of 1 m. A vector length left in the sum
    // would show up here as a distance of 40 or a million instead.
    EXPECT_NEAR(c[1].position[1] - c[0].position[1], 1.0f, 1e-6f); // right is +y
    EXPECT_NEAR(c[3].position[2] - c[0].position[2], 1.0f, 1e-6f); // up is +z, 1 m
}

// ---- the viewpoint scene's check

native_renderer::BcfScene scene_with(std::vector<std::string> bitmaps) {
    // The camera is filled with valid values so that a refusal by validate() comes from the
    // bitmaps. Texts that do not read are accepted at this point as well; their error is kept and
    // comes out on validation.
    native_renderer::BcfScene scene;
    scene.camera = {.version = 1,
                    .coordinate_space = "ifc-local-z-up",
                    .eye = {0, -10, 0},
                    .target = {0, 0, 0},
                    .projection = native_renderer::CameraProjection::perspective,
                    .vertical_fov_radians = 1.0f,
                    .viewport = {64, 64}};
    for (const std::string& text : bitmaps) scene.bitmaps.push_back(SceneBitmap::from_text(text));
    return scene;
}

TEST(BitmapSceneCheck, TheSceneValidationReportsTheFirstBitmapError) {
    // Sets process-wide state: validate() looks into the bitmaps through the installed check, so
    // this has to come before the first scene is validated.
    install_scene_check();
    // The other tests of this binary validate scenes without the check.
    struct Uninstall {
        // A destructor runs on each way out of the test, also when a failed ASSERT returns early,
        // so the check cannot stay behind for the next test.
        ~Uninstall() { native_renderer::set_bitmap_check(nullptr); }
    } uninstall;
    Bitmap bad = solid(1, 1);
    // The right 8 characters for one pixel but the wrong number of bytes, so this bitmap reads
    // well and fails only when its pixels are decoded.
    bad.rgba = "AAAAAAAA";
    const std::string good = object_of(solid(1, 1)).dump();
    struct Case {
        const char* name;
        std::vector<std::string> bitmaps;
        std::string error; // empty: accepted
    };
    Json array_form = Json::array();
    const nlohmann::ordered_json object = bitmap_to_json(solid(1, 1));
    // Takes the values in the writer's key order, which is the order the array form needs. The
    // sorted keys of object_of() would put height ahead of normal. The text in between converts
    // ordered JSON to Json.
    for (const auto& [key, value] : object.items()) array_form.push_back(Json::parse(value.dump()));
    const std::vector<Case> cases{
        {"good ones", {good, array_form.dump()}, ""},
        {"second bad", {good, object_of(bad).dump()}, std::string(TRUNCATED_PIXELS)},
        {"unreadable", {R"({"center":[0,0,0]})"}, "missing field `normal`"},
        // The array form counts towards the scene's byte limit like the object form.
        {"arrays over 32 MiB",
         [] {
             // Each array declares 4096 x 4096 x 4 = 67108864 bytes but carries no payload, so the
             // limit must be counted from the declared size. It also has to come before decoding,
             // or the empty payload would be reported instead.
             Json big = Json::array(
                 {Json{0, 0, 0}, Json{0, -1, 0}, Json{0, 0, 1}, 1, 4096, 4096, "", nullptr});
             return std::vector<std::string>{big.dump(), big.dump(), big.dump()};
         }(),
         std::string(native_renderer::BCF_BITMAPS_TOO_LARGE)},
        // The scene's limits come before a bitmap that does not read.
        {"unreadable before too large",
         [] {
             // Only the two sizes can be used here, as the normal is text. They still count
             // towards the limit, and the total is refused before the missing members of the first
             // bitmap are reported.
             const std::string big =
                 R"({"widthPx":4096,"heightPx":4096,"normal":"not read","rgba":""})";
             return std::vector<std::string>{R"({"center":[0,0,0]})", big, big, big};
         }(),
         std::string(native_renderer::BCF_BITMAPS_TOO_LARGE)},
        {"not JSON", {"{"}, "expected a bitmap object"},
        {"payload one short",
         {[&] {
             // Dropping one character of padding leaves 7, which fails on the length of the text
             // before any decoding.
             Bitmap b = solid(1, 1);
             b.rgba.pop_back();
             return object_of(b).dump();
         }()},
         std::string(INVALID_PAYLOAD_SIZE)},
        {"normal along up",
         {[&] {
             Bitmap b = solid(1, 1);
             // A normal equal to up has a zero cross product with it. The record reads without
             // trouble, so this error reaches the scene from the geometry check.
             b.normal = b.up;
             return object_of(b).dump();
         }()},
         std::string(INVALID_GEOMETRY)},
    };
    for (const Case& c : cases) {
        // The good bitmap ahead of the bad one in "second bad" shows that the check goes on past
        // the first entry.
        const auto valid = native_renderer::validate(scene_with(c.bitmaps));
        if (c.error.empty()) {
            EXPECT_TRUE(valid) << c.name << ": " << valid.error();
        } else {
            ASSERT_FALSE(valid) << c.name;
            EXPECT_EQ(valid.error(), c.error) << c.name;
        }
    }
    // A scene read from JSON takes the array form too.
    const Json scene = {{"camera",
                         {{"version", 1},
                          {"coordinateSpace", "ifc-local-z-up"},
                          {"eye", {0, -10, 0}},
                          {"target", {0, 0, 0}},
                          {"projection", "perspective"},
                          {"verticalFovRadians", 1.0},
                          {"viewport", {{"width", 64}, {"height", 64}}}}},
                        {"bitmaps", {array_form}}};
    const auto read = native_renderer::bcf_scene_from_json(scene);
    ASSERT_TRUE(read) << read.error();
    // One bitmap and not eight: the inner array is taken as a single bitmap in array form.
    ASSERT_EQ(read->bitmaps.size(), 1u);
    EXPECT_TRUE(check_bitmap(read->bitmaps[0]));
}

// The scene is checked where the command is sent and again on the renderer thread, and the
// planes are made from it: its bitmaps are read with the scene, and their pixels decoded by the
// first check alone, for every copy of the scene on its way.
TEST(BitmapSceneCheck, AReadSceneDecodesItsPixelsOnceForEveryCheckAndCopy) {
    // Needed for validate() to reach the pixels at all; without the check the scene would not be
    // refused for its second bitmap.
    install_scene_check();
    struct Uninstall {
        ~Uninstall() { native_renderer::set_bitmap_check(nullptr); }
    } uninstall;
    const Bitmap picture = solid(3, 2, {200, 100, 50, 255});
    Bitmap bad = solid(1, 1);
    bad.rgba = "AAAAAAAA";
    const Json camera = {{"version", 1},
                         {"coordinateSpace", "ifc-local-z-up"},
                         {"eye", {0, -10, 0}},
                         {"target", {0, 0, 0}},
                         {"projection", "perspective"},
                         {"verticalFovRadians", 1.0},
                         {"viewport", {{"width", 64}, {"height", 64}}}};
    // Reading succeeds although the second payload is bad: it settles the members of a record,
    // while the pixels are judged on validation.
    const auto read = native_renderer::bcf_scene_from_json(
        {{"camera", camera}, {"bitmaps", {object_of(picture), object_of(bad)}}});
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->bitmaps.size(), 2u);
    EXPECT_EQ(read->bitmaps[0].record(), picture);
    // 3 x 2 pixels of 4 bytes make 24, the figure that follows from the declared size.
    EXPECT_EQ(read->bitmaps[0].bytes(), 3u * 2u * 4u);

    // Copied before the first validation on purpose: a result decoded later through one scene has
    // to be seen by the other as well.
    const native_renderer::BcfScene queued = *read; // the copy the command carries
    for (const native_renderer::BcfScene* scene : {&*read, &queued}) {
        const auto valid = native_renderer::validate(*scene);
        ASSERT_FALSE(valid);
        EXPECT_EQ(valid.error(), TRUNCATED_PIXELS); // the same refusal each time
    }
    const auto& decoded = read->bitmaps[0].pixels();
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, *picture.pixels());
    // Compares addresses, not contents: both scenes have to refer to the same stored result. The
    // second bitmap is included because a failed decoding is shared in the same way and not tried
    // again.
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_EQ(&queued.bitmaps[i].pixels(), &read->bitmaps[i].pixels()) << "one decoding";
    // A scene read again is decoded on its own.
    const native_renderer::BcfScene again = *native_renderer::bcf_scene_from_json(
        {{"camera", camera}, {"bitmaps", {object_of(picture)}}});
    // Bitmaps compare by their record, so two separate readings are equal even though the next
    // line finds their decoded pixels in different places.
    EXPECT_EQ(again.bitmaps[0], read->bitmaps[0]);
    EXPECT_NE(&again.bitmaps[0].pixels(), &read->bitmaps[0].pixels());
}

// ---- the GPU side, on the recording fake

namespace cmd = gpu::cmd;

// A device with what the renderer needs from its surroundings. The members are initialised in the
// order they are declared, and the later ones use the earlier: the group needs the layout, and the
// renderer needs the device and the layout. Keep that order when adding members.
struct FakePlanes {
    gpu::Device device = gpu::test::fake_device();
    gpu::Queue queue = device.queue();
    gpu::BindGroupLayout camera_layout = device.create_bind_group_layout(
        {.label = "camera",
         .entries = {gpu::BindGroupLayoutEntry::of_buffer(
             0, gpu::ShaderStage::vertex | gpu::ShaderStage::fragment, {})}});
    gpu::BindGroup camera_group = device.create_bind_group(
        {.label = "camera",
         .layout = camera_layout,
         .entries = {gpu::BindGroupEntry::of_buffer(
             0,
             device.create_buffer(
                 {.label = "camera uniform", .size = 256, .usage = gpu::BufferUsage::uniform}))}});
    // The format and the 4 samples have to match the attachments that draw() makes, since a
    // pipeline can only be used in a pass with the same formats and sample count.
    Renderer planes{device, camera_layout, gpu::TextureFormat::bgra8_unorm_srgb, 4};

    const gpu::fake::Journal& journal() const { return *gpu::fake::journal(device); }

    // Records one pass with the planes in it, submits it and returns the commands of that
    // submission in order. The attachments are made afresh for each call, so tests can compare
    // commands before and after a change of the planes.
    std::vector<cmd::Command> draw() {
        gpu::Texture target =
            device.create_texture({.label = "frame",
                                   .size = {8, 8, 1},
                                   .sample_count = 4,
                                   .format = gpu::TextureFormat::bgra8_unorm_srgb,
                                   .usage = gpu::TextureUsage::render_attachment});
        gpu::Texture depth = device.create_texture({.label = "depth",
                                                    .size = {8, 8, 1},
                                                    .sample_count = 4,
                                                    .format = gpu::TextureFormat::depth32_float,
                                                    .usage = gpu::TextureUsage::render_attachment});
        gpu::CommandEncoder encoder = device.create_command_encoder();
        gpu::RenderPassDesc desc;
        desc.color_attachments.push_back({.view = device.create_view(target)});
        desc.depth_stencil_attachment =
            gpu::RenderPassDepthStencilAttachment{.view = device.create_view(depth)};
        gpu::RenderPassEncoder pass = encoder.begin_render_pass(desc);
        // The planes do not bind group 0 themselves; they rely on the caller having set the
        // camera, and draw() has to be called after this.
        pass.set_bind_group(0, camera_group); // as the scene's main pass has it
        planes.draw(pass);
        pass.end();
        // Counted first so that a pass the device refused is noticed. The last entry of the
        // journal would otherwise be an older submission and give commands that look right.
        const std::size_t before = journal().submissions.size();
        queue.submit(encoder.finish());
        std::vector<cmd::Command> out;
        if (journal().submissions.size() != before + 1) {
            ADD_FAILURE() << "the pass was not submitted";
            return out;
        }
        for (const auto& b : journal().submissions.back())
            out.insert(out.end(), b.commands.begin(), b.commands.end());
        return out;
    }

    // Objects made with `label` and not destroyed.
    template <class Made>
    static std::size_t alive(const std::vector<Made>& made, std::string_view label) {
        // The journal keeps records of destroyed objects and marks them, so its size alone says
        // nothing about leaks. Each comparison adds 0 or 1.
        std::size_t n = 0;
        for (const auto& m : made) n += m.label() == label && !m.destroyed;
        return n;
    }
};

TEST(BitmapRenderer, MakesThePipelineForTheTargetFormat) {
    struct Case {
        gpu::TextureFormat format;
        const char* fragment;
    };
    // An sRGB target encodes linear colour as it is written, while bgra8_unorm and rgba16_float
    // store the values as given. The fragment entry point therefore depends on the format; a new
    // target format belongs in one of the two groups.
    for (const Case& c : {Case{gpu::TextureFormat::bgra8_unorm_srgb, "fs_bitmap"},
                          Case{gpu::TextureFormat::rgba8_unorm_srgb, "fs_bitmap"},
                          Case{gpu::TextureFormat::bgra8_unorm, "fs_bitmap_srgb"},
                          Case{gpu::TextureFormat::rgba16_float, "fs_bitmap_srgb"}}) {
        FakePlanes t;
        const gpu::RenderPipeline made =
            Renderer::make(t.device, t.camera_layout, t.planes.layout(), c.format, 1);
        const auto& pipelines = t.journal().render_pipelines;
        // The fixture's renderer has already made a pipeline with the same label, so the one under
        // test is picked by being the last and confirmed by its id.
        ASSERT_EQ(pipelines.back().id, made.id);
        const gpu::RenderPipelineDesc& d = pipelines.back().desc;
        EXPECT_EQ(d.label, "BCF bitmap planes");
        ASSERT_TRUE(d.fragment);
        EXPECT_EQ(d.fragment->entry_point, c.fragment);
        EXPECT_EQ(d.fragment->targets.at(0).format, c.format);
        // Blending goes with the depth settings below: clear pixels let the scene behind show
        // through.
        EXPECT_EQ(d.fragment->targets.at(0).blend, gpu::BlendState::alpha_blending());
        EXPECT_EQ(d.fragment->targets.at(0).write_mask, gpu::ColorWrites(gpu::ColorWrite::all));
        EXPECT_EQ(d.vertex.entry_point, "vs_bitmap");
        ASSERT_EQ(d.vertex.buffers.size(), 1u);
        // Three floats of position take 12 bytes and two of uv take 8, so a vertex has 20 bytes
        // and the uv starts at offset 12. A change to Vertex has to be repeated in these
        // attributes.
        EXPECT_EQ(d.vertex.buffers[0].array_stride, 20u);
        EXPECT_EQ(d.vertex.buffers[0].attributes,
                  (std::vector<gpu::VertexAttribute>{{gpu::VertexFormat::float32x3, 0, 0},
                                                     {gpu::VertexFormat::float32x2, 12, 1}}));
        ASSERT_TRUE(d.depth_stencil);
        EXPECT_EQ(d.depth_stencil->format, gpu::TextureFormat::depth32_float);
        // Planes are hidden by nearer geometry but leave the depth untouched, so the clear parts
        // of an image cannot hide what is drawn after it.
        EXPECT_FALSE(d.depth_stencil->depth_write_enabled);
        EXPECT_EQ(d.depth_stencil->depth_compare, gpu::CompareFunction::less_equal);
        EXPECT_EQ(d.primitive.topology, gpu::PrimitiveTopology::triangle_list);
        const auto* layout = t.journal().pipeline_layout(d.layout);
        ASSERT_NE(layout, nullptr);
        EXPECT_EQ(layout->label(), "BCF bitmap pipeline");
        // The order gives the group numbers: the camera is group 0 and the bitmap's texture and
        // sampler are group 1, as draw() binds them.
        EXPECT_EQ(layout->desc.bind_group_layouts,
                  (std::vector<gpu::BindGroupLayout>{t.camera_layout, t.planes.layout()}));
    }
    // The renderer's own pipeline takes the sample count it was made with.
    FakePlanes t;
    EXPECT_EQ(t.journal().render_pipeline("BCF bitmap planes")->desc.multisample.count, 4u);
    const auto* layout = t.journal().bind_group_layout("BCF bitmap texture");
    ASSERT_NE(layout, nullptr);
    ASSERT_EQ(layout->desc.entries.size(), 2u);
    EXPECT_EQ(layout->desc.entries[0].kind, gpu::BindGroupLayoutEntry::Kind::texture);
    EXPECT_EQ(layout->desc.entries[0].texture.sample_type, gpu::TextureSampleType::float_);
    // A filtering sampler needs a texture sample type that can be filtered, so this entry and the
    // float type above belong together.
    EXPECT_EQ(layout->desc.entries[1].sampler.type, gpu::SamplerBindingType::filtering);
}

TEST(BitmapRenderer, ReplaceUploadsEachBitmapAndDrawsSixCornersPerPlane) {
    FakePlanes t;
    // Width, height and the four channel values all differ, so a swapped size or a wrong row
    // length would show in the numbers below.
    Bitmap wide = solid(3, 2, {1, 2, 3, 4});
    wide.center = {1, 2, 3};
    const std::vector<Bitmap> list{wide, solid(1, 1)};
    ASSERT_TRUE(t.planes.replace(t.device, t.queue, list));
    EXPECT_EQ(t.planes.bitmaps(), list);
    ASSERT_EQ(t.planes.quads().size(), 2u);

    const auto& j = t.journal();
    const auto* texture = j.texture(t.planes.quads()[0].texture);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->label(), "BCF raster");
    EXPECT_EQ(texture->desc.size, (gpu::Extent3d{3, 2, 1}));
    // The sRGB format makes sampling return linear colour, which filtering and blending in the
    // shader's output need.
    EXPECT_EQ(texture->desc.format, gpu::TextureFormat::rgba8_unorm_srgb);
    EXPECT_EQ(texture->desc.mip_level_count, 1u);
    EXPECT_EQ(texture->desc.sample_count, 1u);
    EXPECT_EQ(texture->desc.usage,
              gpu::TextureUsage::texture_binding | gpu::TextureUsage::copy_dst);
    ASSERT_EQ(j.texture_writes.size(), 2u);
    EXPECT_EQ(j.texture_writes[0].destination.texture, t.planes.quads()[0].texture);
    // Rows are packed without a gap: 3 pixels x 4 bytes = 12 per row, and 2 rows make the 24 bytes
    // of the upload.
    EXPECT_EQ(j.texture_writes[0].layout.bytes_per_row, 12u);
    EXPECT_EQ(j.texture_writes[0].layout.rows_per_image, 2u);
    EXPECT_EQ(j.texture_writes[0].bytes, 24u);

    const auto* sampler = j.sampler("BCF raster");
    ASSERT_NE(sampler, nullptr);
    EXPECT_EQ(sampler->desc.mag_filter, gpu::FilterMode::linear);
    EXPECT_EQ(sampler->desc.min_filter, gpu::FilterMode::linear);
    EXPECT_EQ(sampler->desc.address_mode_u, gpu::AddressMode::clamp_to_edge);
    const auto* group = j.bind_group("BCF raster");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->desc.layout, t.planes.layout());

    const auto* buffer = j.buffer("BCF plane");
    ASSERT_NE(buffer, nullptr);
    EXPECT_TRUE(buffer->desc.usage.has(gpu::BufferUsage::vertex));
    const auto bytes = gpu::fake::buffer_contents(t.device, t.planes.quads()[0].vertices);
    const auto corners = plane_vertices(wide);
    // Only a lower bound: the six vertices need 6 x 20 = 120 bytes, and the buffer may be larger.
    ASSERT_GE(bytes.size(), sizeof corners);
    // Comparing raw bytes works because a vertex is five floats without padding. The moved centre
    // of the first bitmap makes its vertices differ from those of the second.
    EXPECT_EQ(std::memcmp(bytes.data(), corners.data(), sizeof corners), 0);

    const auto commands = t.draw();
    std::vector<cmd::Command> drawn;
    for (const auto& c : commands)
        if (!std::holds_alternative<cmd::BeginRenderPass>(c) &&
            !std::holds_alternative<cmd::EndPass>(c))
            drawn.push_back(c);
    const auto& q = t.planes.quads();
    // The pipeline is set once and each plane then brings its own group and vertex buffer. The
    // planes are drawn in list order, which matters where blended planes overlap, as they write no
    // depth.
    const std::vector<cmd::Command> expected{
        cmd::SetBindGroup{0, t.camera_group, {}},
        cmd::SetRenderPipeline{t.planes.pipeline()},
        cmd::SetBindGroup{1, q[0].bind_group, {}},
        cmd::SetVertexBuffer{0, q[0].vertices, 0, std::nullopt},
        cmd::Draw{6, 1, 0, 0},
        cmd::SetBindGroup{1, q[1].bind_group, {}},
        cmd::SetVertexBuffer{0, q[1].vertices, 0, std::nullopt},
        cmd::Draw{6, 1, 0, 0}};
    EXPECT_EQ(drawn, expected);
}

TEST(BitmapRenderer, AFailedReplaceKeepsTheShownPlanes) {
    FakePlanes t;
    const std::vector<Bitmap> shown{solid(2, 2)};
    ASSERT_TRUE(t.planes.replace(t.device, t.queue, shown));
    // A copy, since quads() refers to the renderer's own list, which a wrongly applied replace
    // would change along with it.
    const std::vector<Quad> before = t.planes.quads();
    Bitmap bad = solid(1, 1);
    bad.width_px = 4097;

    // The good bitmap comes first so that the call fails partway through the list; the new planes
    // may take over only once the whole list has succeeded.
    const auto failed = t.planes.replace(t.device, t.queue, {solid(1, 1), bad});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), INVALID_GEOMETRY);
    EXPECT_EQ(t.planes.bitmaps(), shown);
    ASSERT_EQ(t.planes.quads().size(), 1u);
    // The same group as before, not an equal one made again: the shown planes are left alone
    // rather than restored.
    EXPECT_EQ(t.planes.quads()[0].bind_group, before[0].bind_group);
    // The first bitmap's objects of the failed call are gone again.
    const auto& j = t.journal();
    // Exactly one of each kind stays alive. Two would mean that the failed call left its first
    // bitmap's objects behind, and none that the shown plane was lost.
    EXPECT_EQ(FakePlanes::alive(j.textures, "BCF raster"), 1u);
    EXPECT_EQ(FakePlanes::alive(j.buffers, "BCF plane"), 1u);
    EXPECT_EQ(FakePlanes::alive(j.bind_groups, "BCF raster"), 1u);
    EXPECT_EQ(FakePlanes::alive(j.samplers, "BCF raster"), 1u);
    EXPECT_EQ(t.draw().size(), 7u); // begin, camera, pipeline, group, buffer, draw, end

    // The device running out of memory: the planes stay too, and the text says why.
    gpu::testing::inject_fault(t.device, gpu::testing::Fault::out_of_memory);
    // The bitmap itself is valid, so the error can only come from the device. UPLOAD_FAILED is
    // checked as a prefix because the device's own text may follow it.
    const auto refused = t.planes.replace(t.device, t.queue, {solid(4, 4)});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with(UPLOAD_FAILED)) << refused.error();
    EXPECT_EQ(t.planes.bitmaps(), shown);
    EXPECT_EQ(t.planes.quads()[0].bind_group, before[0].bind_group);
}

TEST(BitmapRenderer, ReplaceAndClearReleaseWhatTheyDrop) {
    FakePlanes t;
    ASSERT_TRUE(t.planes.replace(t.device, t.queue, {solid(1, 1), solid(2, 1)}));
    // Going from two planes to one has to destroy both old ones, even though the first bitmap is
    // the same as before; one live texture is left, that of the new list.
    ASSERT_TRUE(t.planes.replace(t.device, t.queue, {solid(1, 1)}));
    const auto& j = t.journal();
    EXPECT_EQ(FakePlanes::alive(j.textures, "BCF raster"), 1u);
    EXPECT_EQ(FakePlanes::alive(j.buffers, "BCF plane"), 1u);

    // Takes the device like replace() does, and leaves both the records and the quads empty, so
    // the two lists stay in step.
    t.planes.clear(t.device);
    EXPECT_TRUE(t.planes.bitmaps().empty());
    EXPECT_TRUE(t.planes.quads().empty());
    EXPECT_EQ(FakePlanes::alive(j.textures, "BCF raster"), 0u);
    EXPECT_EQ(FakePlanes::alive(j.bind_groups, "BCF raster"), 0u);
    // With no planes even the pipeline is not set: the commands are the start of the pass, the
    // camera group and the end.
    EXPECT_EQ(t.draw().size(), 3u); // the pass and the camera alone: nothing is drawn

    // An empty list removes the planes as well.
    ASSERT_TRUE(t.planes.replace(t.device, t.queue, {solid(1, 1)}));
    // An empty list is a success and not an error, and the textures are destroyed just as with
    // clear().
    ASSERT_TRUE(t.planes.replace(t.device, t.queue, {}));
    EXPECT_TRUE(t.planes.quads().empty());
    EXPECT_EQ(FakePlanes::alive(j.textures, "BCF raster"), 0u);
}

} // namespace
} // namespace quovix::native_bitmap
