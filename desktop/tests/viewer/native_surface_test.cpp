// The surface appearance as the front end sends it: its defaults, its reading, the checks and
// their notice texts, the clamping, the texture's decoding into texels and the command that
// keeps the previous appearance when a new one is refused.
#include "viewer/native_renderer/device/native_surface.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace quovix::native_renderer::native_surface {
namespace {

using Json = nlohmann::json;

// The notice texts, written here with the multiplication sign typed as itself.
std::string text(const char8_t* s) {
    // The u8 literals are arrays of char8_t, which do not convert to std::string. Viewing their
    // bytes as char keeps the UTF-8 unchanged, so the multiplication sign stays the two bytes 0xC3
    // 0x97 whatever the compiler's ordinary character set.
    return reinterpret_cast<const char*>(s);
}

// Runs the reading step alone; the checks and the clamping wait for validate(). A failed reading
// is recorded without stopping the test, and the defaults are returned so that the caller still
// has an appearance to work with.
Appearance parsed(const Json& value) {
    auto a = parse_appearance(value);
    EXPECT_TRUE(a) << a.error();
    return a.value_or(Appearance{});
}

// The size and the payload are given separately and are not made to agree, so a case can pair any
// size with any text. The result is an object whose only member is the texture.
Json texture(std::uint32_t width, std::uint32_t height, std::string rgba) {
    return {{"texture", {{"width", width}, {"height", height}, {"rgba", std::move(rgba)}}}};
}

TEST(NativeSurface, AnEmptyObjectGivesTheDefaults) {
    Appearance a = parsed(Json::object());
    EXPECT_EQ(a.material, "original");
    EXPECT_EQ(a.environment, "none");
    EXPECT_EQ(a.roughness, 0.3f);
    EXPECT_EQ(a.repeat, 1.0f);
    EXPECT_FALSE(a.texture);
    EXPECT_EQ(a, Appearance{});
    // validate() may write clamped numbers back into the appearance. The defaults 0.3 and 1
    // already lie in their ranges, so the comparison after it must still find nothing changed.
    auto texels = a.validate();
    ASSERT_TRUE(texels) << texels.error();
    EXPECT_TRUE(texels->empty());
    EXPECT_EQ(a, Appearance{});
    // Unknown keys are ignored and a null texture is none.
    EXPECT_EQ(parsed({{"shine", 3}, {"texture", nullptr}}), Appearance{});
}

TEST(NativeSurface, NumbersAreStoredWithinTheirRanges) {
    struct Case {
        Json value;
        float roughness;
        float repeat;
    };
    // Roughness is held to 0.04 to 1 and repeat to 0.01 to 100. The rows go below and above each
    // range, through it and onto the upper ends: 7 becomes 1, 0.001 becomes 0.01, and 1 with 100
    // stays as it is.
    const std::vector<Case> cases = {
        {{{"roughness", 0}, {"repeat", 1000}}, 0.04f, 100.0f},
        {{{"roughness", -2.5}, {"repeat", 0.001}}, 0.04f, 0.01f},
        {{{"roughness", 7}, {"repeat", -3}}, 1.0f, 0.01f},
        {{{"roughness", 0.5}, {"repeat", 2.5}}, 0.5f, 2.5f},
        {{{"roughness", 1}, {"repeat", 100}}, 1.0f, 100.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        Appearance a = parsed(c.value);
        // This has to run before the numbers are compared, since the stored values are checked as
        // validate() leaves them.
        ASSERT_TRUE(a.validate());
        EXPECT_EQ(a.roughness, c.roughness);
        EXPECT_EQ(a.repeat, c.repeat);
    }
}

TEST(NativeSurface, RefusedAppearancesNameTheirFault) {
    struct Case {
        const char* what;
        Json value;
        std::string message;
    };
    const std::string invalid = text(u8"Invalid material presentation");
    // The sign between the two sizes is not ASCII, so this comparison also pins the encoding of
    // the notice.
    const std::string too_large = text(u8"Surface texture must be at most 1024 × 1024 pixels");
    const std::string payload = text(u8"Invalid texture payload size");
    const std::string truncated = text(u8"Truncated surface texture");
    // The order of the checks shows in the texts. A 1025 x 1 texture with eight characters also
    // has the wrong payload length, yet the size is what gets named. One pixel is four bytes,
    // which need 4 * ceil(4 / 3) = 8 characters, so seven or twelve are refused for their length
    // before decoding. "AA==AAAA" has eight and reaches the decoder. -1e300 is refused as well,
    // not clamped to 0.01, because a number beyond f32 is caught before the clamping.
    const std::vector<Case> cases = {
        {"material in capitals", {{"material", "Metal"}}, invalid},
        {"unknown material", {{"material", "wood"}}, invalid},
        {"environment in capitals", {{"environment", "Sky"}}, invalid},
        {"roughness beyond f32", {{"roughness", 1e300}}, invalid},
        {"repeat beyond f32", {{"repeat", -1e300}}, invalid},
        {"texture too wide", texture(1025, 1, "AAAAAAAA"), too_large},
        {"texture too high", texture(1, 1025, "AAAAAAAA"), too_large},
        {"texture without width", texture(0, 1, ""), too_large},
        {"one pixel in seven characters", texture(1, 1, "AAAAAA="), payload},
        {"one pixel in twelve characters", texture(1, 1, "AAAAAAAAAAAA"), payload},
        {"padding in the middle", texture(1, 1, "AA==AAAA"), "Invalid base64 padding at offset 2"},
        {"a character outside the alphabet", texture(1, 1, "AAAA!A=="),
         "Invalid base64 byte 0x21 at offset 4"},
        // Valid base64 of the right length that is padded where four bytes need two signs.
        {"five bytes for one pixel", texture(1, 1, "AAAAAAA="), truncated},
        {"six bytes for one pixel", texture(1, 1, "AAAAAAAA"), truncated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each of these values has to pass the reading; the refusal under test comes from
        // validate() alone.
        Appearance a = parsed(c.value);
        auto texels = a.validate();
        ASSERT_FALSE(texels);
        EXPECT_EQ(texels.error(), c.message);
    }
    // The constants are the same texts.
    EXPECT_EQ(INVALID_PRESENTATION, invalid);
    EXPECT_EQ(TEXTURE_TOO_LARGE, too_large);
    EXPECT_EQ(INVALID_PAYLOAD_SIZE, payload);
    EXPECT_EQ(TRUNCATED_TEXTURE, truncated);
}

TEST(NativeSurface, TexelsHoldRedInTheLowestByte) {
    // Pixels (1, 2, 3, 4) and (250, 251, 252, 253) in one row.
    Appearance a = parsed(texture(2, 1, "AQIDBPr7/P0="));
    auto texels = a.validate();
    ASSERT_TRUE(texels) << texels.error();
    // The first byte of a pixel lands in the low eight bits and the fourth in the high eight: 1,
    // 2, 3, 4 become 1 | 2 << 8 | 3 << 16 | 4 << 24 = 0x04030201.
    EXPECT_EQ(*texels, (std::vector<std::uint32_t>{0x04030201u, 0xFDFCFBFAu}));
    // One pixel takes exactly eight characters, two of them padding.
    Appearance one = parsed(texture(1, 1, "/wCABw=="));
    texels = one.validate();
    ASSERT_TRUE(texels) << texels.error();
    // The four bytes are FF 00 80 07, so the last one, 0x07, ends up on top.
    EXPECT_EQ(*texels, std::vector<std::uint32_t>{0x078000FFu});
    // The largest texture is accepted (4 MiB of pixels).
    const std::size_t bytes = 4u * 1024u * 1024u;
    // 4,194,304 bytes need 1,398,102 groups, or 5,592,408 characters with the two signs at the
    // end. The letter A stands for six zero bits, so the strict decoder finds no stray bits before
    // the padding.
    Appearance largest =
        parsed(texture(1024, 1024, std::string(4 * ((bytes + 2) / 3) - 2, 'A') + "=="));
    // "A...A==" decodes to 3 bytes per group less the last group's two: bytes exactly.
    texels = largest.validate();
    ASSERT_TRUE(texels) << texels.error();
    EXPECT_EQ(texels->size(), 1024u * 1024u);
}

TEST(NativeSurface, ReadingNamesTheMemberAtFault) {
    struct Case {
        Json value;
        std::string message;
    };
    // A fault inside the texture carries the outer member's name in front of the inner one. Null
    // is refused for the environment although it means no texture for the texture member, true
    // does not count as a number, and 4294967296 is 2^32, the first value a u32 cannot hold.
    const std::vector<Case> cases = {
        {Json::array(), "expected an appearance object"},
        {{{"material", 1}}, "field `material`: expected a string"},
        {{{"environment", nullptr}}, "field `environment`: expected a string"},
        {{{"roughness", "0.5"}}, "field `roughness`: expected a number"},
        {{{"repeat", true}}, "field `repeat`: expected a number"},
        {{{"texture", "AAAA"}}, "field `texture`: expected a texture object"},
        {{{"texture", {{"width", 1}, {"height", 1}}}}, "field `texture`: missing field `rgba`"},
        {{{"texture", {{"height", 1}, {"rgba", ""}}}}, "field `texture`: missing field `width`"},
        {{{"texture", {{"width", -1}, {"height", 1}, {"rgba", ""}}}},
         "field `texture`: field `width`: expected a u32 (a non-negative integer)"},
        {{{"texture", {{"width", 1}, {"height", 4294967296ull}, {"rgba", ""}}}},
         "field `texture`: field `height`: expected a u32 (a non-negative integer)"},
        {{{"texture", {{"width", 1}, {"height", 1}, {"rgba", 5}}}},
         "field `texture`: field `rgba`: expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        auto a = parse_appearance(c.value);
        // This must stop the test on failure: error() may be called only on a result that holds no
        // value.
        ASSERT_FALSE(a);
        EXPECT_EQ(a.error(), c.message);
    }
}

TEST(NativeSurface, TheCommandKeepsThePreviousAppearanceWhenRefused) {
    SurfaceState state;
    // Every member gets a value other than its default, so a refused command that reset the state
    // would be told apart from one that kept it.
    ASSERT_TRUE(apply_appearance(
        state, {{"material", "glass"},
                {"environment", "sky"},
                {"roughness", 0},
                {"repeat", 4},
                {"texture", {{"width", 1}, {"height", 1}, {"rgba", "/wCABw=="}}}}));
    EXPECT_EQ(state.appearance.material, "glass");
    EXPECT_EQ(state.appearance.environment, "sky");
    EXPECT_EQ(state.appearance.roughness, 0.04f); // stored clamped
    EXPECT_EQ(state.appearance.repeat, 4.0f);
    EXPECT_EQ(state.texels, std::vector<std::uint32_t>{0x078000FFu});
    const SurfaceState before = {state.appearance, state.texels};

    // The four commands fail at different stages: the name check, the reading, the size check and
    // the decoding. The last one shows that the state may be written only once the texels are
    // decoded, not member by member on the way.
    for (const Json& refused : {Json{{"material", "Metal"}}, Json{{"roughness", "x"}},
                                texture(1025, 1, "AAAAAAAA"), texture(1, 1, "AA==AAAA")}) {
        SCOPED_TRACE(refused.dump());
        EXPECT_FALSE(apply_appearance(state, refused));
        EXPECT_EQ(state.appearance, before.appearance);
        EXPECT_EQ(state.texels, before.texels);
    }
    // An empty object is the default appearance again, without texels.
    ASSERT_TRUE(apply_appearance(state, Json::object()));
    // A command replaces the whole appearance and does not merge with the previous one: glass, sky
    // and the texture are gone although the object never mentions them.
    EXPECT_EQ(state.appearance, Appearance{});
    EXPECT_TRUE(state.texels.empty());
}

TEST(NativeSurface, Base64DecodingIsStrict) {
    struct Case {
        std::string text;
        // Value and error are both strings, so a refusal has to be wrapped in std::unexpected to
        // be told from decoded bytes.
        std::expected<std::string, std::string> result;
    };
    // An offset counts characters from zero and points at the first one that breaks a rule. In
    // "TR==" the R is 010001: its upper two bits finish the M and the lower four, 0001, belong to
    // no byte, so they must be zero and offset 1 is named. "TWE=TWFu" shows that padding is
    // allowed in the last group only, and "TWF-" that the URL variant of the alphabet is refused.
    const std::vector<Case> cases = {
        {"", std::string()},
        {"TWFu", std::string("Man")},
        {"TWE=", std::string("Ma")},
        {"TQ==", std::string("M")},
        {"+/+/", std::string("\xFB\xFF\xBF")},
        {"TWFuTWE=", std::string("ManMa")},
        {"TWF", std::unexpected(std::string("Invalid base64 length 3"))},
        {"TR==", std::unexpected(std::string("Invalid base64 trailing bits at offset 1"))},
        {"TWF=", std::unexpected(std::string("Invalid base64 trailing bits at offset 2"))},
        {"A===", std::unexpected(std::string("Invalid base64 padding at offset 1"))},
        {"====", std::unexpected(std::string("Invalid base64 padding at offset 0"))},
        {"TW=u", std::unexpected(std::string("Invalid base64 padding at offset 2"))},
        {"TWE=TWFu", std::unexpected(std::string("Invalid base64 padding at offset 3"))},
        {"TWF-", std::unexpected(std::string("Invalid base64 byte 0x2D at offset 3"))},
        {"TW\xC3\x97", std::unexpected(std::string("Invalid base64 byte 0xC3 at offset 2"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto decoded = decode_base64(c.text);
        if (c.result) {
            ASSERT_TRUE(decoded) << decoded.error();
            EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *c.result);
        } else {
            ASSERT_FALSE(decoded);
            EXPECT_EQ(decoded.error(), c.result.error());
        }
    }
}

TEST(NativeSurface, NamesBecomeTheProgramsCodesOnlyWhenExact) {
    struct Case {
        const char* name;
        float material;
        float environment;
    };
    // Both functions get every name, so a name of one list must give 0 in the other: "studio" is
    // environment 1 and material 0. Unknown, empty and differently capitalised names share 0 with
    // "original" and "none".
    for (const Case& c : {Case{"metal", 1, 0}, Case{"glass", 2, 0}, Case{"Metal", 0, 0},
                          Case{"original", 0, 0}, Case{"studio", 0, 1}, Case{"sky", 0, 2},
                          Case{"Sky", 0, 0}, Case{"none", 0, 0}, Case{"", 0, 0}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(material_code(c.name), c.material);
        EXPECT_EQ(environment_code(c.name), c.environment);
    }
}

} // namespace
} // namespace quovix::native_renderer::native_surface
