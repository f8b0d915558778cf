// Log values read and print as the front end shows them; STEP REAL text keeps those digits.
#include <gtest/gtest.h>

#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "step_log/jsval.hpp"
#include "tessik/export/step_log.hpp"

namespace {

using namespace tessik::exporter::step_log;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A text that does not parse fails the test and yields a default value, so the caller can go on.
JsonValue json(std::string_view text) {
    auto v = parse_json(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : JsonValue{};
}

// Same double, NaN equal to NaN and the zeros told apart.
bool same(double a, double b) {
    // NaN compares unequal to itself and may carry different payload bits, so it is settled before
    // the bits are compared.
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    // The operator == would take -0.0 for 0.0; the bit patterns differ.
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Digits are the fewest that read back as the same double. Plain notation runs from 1e-6 up to,
// but not including, 1e21: 0.000001 stays plain while 1e-7 turns to an exponent. Negative zero
// loses its sign.
TEST(StepLogNumberText, NumbersPrintAsTheFrontEndShowsThem) {
    struct Case {
        double x;
        const char* text;
    };
    const Case cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e20, "100000000000000000000"},
        {1e21, "1e+21"},
        {123456789012345680000.0, "123456789012345680000"},
        {0.000001, "0.000001"},
        {1e-7, "1e-7"},
        {1.5e-7, "1.5e-7"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {-1.5, "-1.5"},
        {123.456, "123.456"},
        {100.0, "100"},
        {0.5, "0.5"},
        {2e-6, "0.000002"},
        {1.2345e-6, "0.0000012345"},
        {kNaN, "NaN"},
        {kInf, "Infinity"},
        {-kInf, "-Infinity"},
    };
    for (const auto& c : cases) EXPECT_EQ(js_number_to_string(c.x), c.text) << c.text;
}

// The digits are those of js_number_to_string, but a point is added when there is none and the
// exponent takes a capital E. So 1e+21 becomes 1.E+21, and 100 zeros-and-one style integers like
// 1e20 just gain a trailing point.
TEST(StepLogNumberText, StepRealsAlwaysHaveAPointAndSignedExponent) {
    struct Case {
        double x;
        const char* text;
    };
    const Case cases[] = {
        {1.0, "1."},         {-0.0, "0."},
        {2.5, "2.5"},        {1e21, "1.E+21"},
        {1.5e-7, "1.5E-7"},  {-2e25, "-2.E+25"},
        {-1e-7, "-1.E-7"},   {-42.0, "-42."},
        {-3.25, "-3.25"},    {1e20, "100000000000000000000."},
        {5e-324, "5.E-324"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_step_real(c.x), c.text) << c.text;

    // The checked variant returns an error for NaN and the infinities, since STEP has no way to
    // write them.
    EXPECT_EQ(to_step_real(0.25).value(), "0.25");
    EXPECT_EQ(to_step_real(*json_number(json(R"({"__nonFiniteNumber":"NaN"})"))).error(),
              "Cannot write NaN as a STEP REAL: it has no finite value");
    EXPECT_EQ(to_step_real(-kInf).error(),
              "Cannot write -Infinity as a STEP REAL: it has no finite value");

    // Whole numbers are written without a point as long as they print in plain notation. From 1e21
    // on the text has an exponent, so the REAL form with its point is used.
    EXPECT_EQ(integral_token(42.0), "42");
    EXPECT_EQ(integral_token(-7.0), "-7");
    EXPECT_EQ(integral_token(1e20), "100000000000000000000");
    EXPECT_EQ(integral_token(1e21), "1.E+21");
    EXPECT_EQ(integral_token(-1e22), "-1.E+22");
}

TEST(StepLogNumberText, TextsReadAsNumbers) {
    struct Case {
        // A std::string, as some rows are built at run time by repeating a digit.
        std::string text;
        double x;
    };
    // Literals are split after a hex escape because \xBF5 would take the 5 as a further hex digit.
    // Sixteen f digits fill 64 bits and round up to 2^64 as a double, while a 1 with sixteen zeros
    // no longer fits and gives NaN. A plus after 0x is accepted, a minus is not.
    const Case cases[] = {
        {"", 0.0},
        {"  ", 0.0},
        {" 12 ", 12.0},
        {"\xEF\xBB\xBF"
         "5\xEF\xBB\xBF",
         5.0},
        {"\xC2\x85"
         "5\xC2\x85",
         5.0},
        {"\xE3\x80\x80\t\n8\xE2\x80\xA8", 8.0},
        {"0x1F", 31.0},
        {"0X1f", 31.0},
        {"0o17", 15.0},
        {"0O17", 15.0},
        {"0b101", 5.0},
        {"0x", kNaN},
        {"0x+", kNaN},
        {"0x-", kNaN},
        {"0x+1F", 31.0},
        {"0x-1", kNaN},
        {"-0x10", kNaN},
        {"0b2", kNaN},
        {"0o8", kNaN},
        {"0xg", kNaN},
        {"0x" + std::string(16, 'f'), 18446744073709551616.0},
        {"0x1" + std::string(16, '0'), kNaN},
        {"Infinity", kInf},
        {"+Infinity", kInf},
        {"-Infinity", -kInf},
        {"infinity", kNaN},
        {"inf", kNaN},
        {"1e3", 1000.0},
        {"12px", kNaN},
        {"1_000", kNaN},
        {"1.", 1.0},
        {".5", 0.5},
        {"+5", 5.0},
        {"1e+3", 1000.0},
        {"007", 7.0},
        {"-0", -0.0},
        {".", kNaN},
        {"+", kNaN},
        {"1e", kNaN},
        {"1e+", kNaN},
        {"1-2", kNaN},
        {"1e400", kInf},
        {"-1e400", -kInf},
        {"1e-400", 0.0},
        {"-1e-400", -0.0},
        {"0.1000000000000000055511151231257827021181583404541015625", 0.1},
        {"9007199254740993", 9007199254740992.0}, // a tie rounds to even
    };
    // EXPECT_EQ would not do here, as rows expect NaN and -0.0.
    for (const auto& c : cases)
        EXPECT_TRUE(same(string_to_number(c.text), c.x))
            << '"' << c.text << "\" gives " << string_to_number(c.text);
}

// An array is read through its text: [null] prints as an empty text and gives 0, [[3]] prints as
// 3, and [1,2] prints as 1,2, which is no number. An object gives NaN unless it is a
// __nonFiniteNumber marker with a known value. The largest 64-bit integer rounds to 2^64.
TEST(StepLogNumberText, LogValuesReadAsNumbers) {
    struct Case {
        const char* json;
        double x;
    };
    const Case cases[] = {
        {"true", 1.0},
        {"false", 0.0},
        {"null", 0.0},
        {"[]", 0.0},
        {"[5]", 5.0},
        {R"([" 7 "])", 7.0},
        {"[[3]]", 3.0},
        {"[null]", 0.0},
        {"[1,2]", kNaN},
        {"{}", kNaN},
        {R"({"__nonFiniteNumber":"-Infinity"})", -kInf},
        {R"({"__nonFiniteNumber":"Infinity","other":1})", kInf},
        {R"({"__nonFiniteNumber":"nan"})", kNaN},
        {R"("0b11")", 3.0},
        {"18446744073709551615", 18446744073709551616.0},
        {"-9223372036854775808", -9223372036854775808.0},
        {"2.5", 2.5},
    };
    for (const auto& c : cases) EXPECT_TRUE(same(js_to_number(json(c.json)), c.x)) << c.json;

    // json_number converts nothing: a text such as "5", or a marker with an unknown value, yields
    // no number at all, where js_to_number would give 5 or NaN.
    EXPECT_FALSE(json_number(json(R"({"__nonFiniteNumber":"nan"})")).has_value());
    EXPECT_FALSE(json_number(json(R"({"__nonFiniteNumber":1})")).has_value());
    EXPECT_FALSE(json_number(json(R"("5")")).has_value());
    // A valid NaN marker is a number whose value is NaN, which is not the same as having no
    // number.
    EXPECT_TRUE(std::isnan(json_number(json(R"({"__nonFiniteNumber":"NaN"})")).value()));
}

// A null prints as null by itself but as nothing inside an array. Nested arrays are joined without
// brackets: [null,[]] gives a single comma, so the row with true and {} ends in two commas.
TEST(StepLogNumberText, LogValuesPrintAsTexts) {
    struct Case {
        const char* json;
        const char* text;
    };
    const Case cases[] = {
        {R"([1,null,"x",[2,3]])", "1,,x,2,3"},
        {"{}", "[object Object]"},
        {"1.0", "1"},
        {R"({"__nonFiniteNumber":"Infinity"})", "Infinity"},
        {"null", "null"},
        {"true", "true"},
        {"[]", ""},
        {R"("  as is ")", "  as is "},
        {R"([true,{},[null,[]]])", "true,[object Object],,"},
        {"1e21", "1e+21"},
        {"-5", "-5"},
    };
    for (const auto& c : cases) EXPECT_EQ(json_to_js_string(json(c.json)), c.text) << c.json;

    // JsVal is a separate type from JsonValue and has to follow the same printing rules, including
    // the empty text for a null in an array.
    const JsVal v = JsVal::array({JsVal::number(1), JsVal::null(), JsVal::string("x"),
                                  JsVal::array({JsVal::number(2.5), JsVal::number(3)})});
    EXPECT_EQ(v.js_string(), "1,,x,2.5,3");
    EXPECT_EQ(JsVal::null().js_string(), "null");
    EXPECT_EQ(JsVal::number(-0.0).js_string(), "0");
}

// --- against node, an independent ECMAScript engine -------------------------------------

// The script beside this source; the build tree lies inside the source tree, so it is found
// by walking up from the test program as well.
std::filesystem::path oracle_script() {
    const std::filesystem::path rel = std::filesystem::path("web") / "oracles" / "ecmascript.mjs";
    std::error_code ec;
    // Starts from the source directory. The path in __FILE__ may be relative or may not exist
    // where the test runs, hence the second start from the program itself.
    std::vector<std::filesystem::path> starts = {std::filesystem::path(__FILE__).parent_path()};
    // This link exists on Linux; elsewhere the error code is set and that start is left out.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) starts.push_back(exe.parent_path());
    for (auto dir : starts) {
        dir = std::filesystem::absolute(dir, ec);
        // Looks in at most eight directories per start. The root is its own parent, which ends the
        // climb earlier.
        for (int up = 0; up < 8 && !dir.empty(); ++up) {
            if (std::filesystem::exists(dir / rel, ec)) return dir / rel;
            if (dir == dir.parent_path()) break;
            dir = dir.parent_path();
        }
    }
    // Nothing was found, so the bare relative path is returned, and ask_node checks whether it
    // exists.
    return rel;
}

// Runs the oracle over `lines`; nothing when node or the script is not there.
std::optional<std::vector<std::string>> ask_node(const std::vector<std::string>& lines) {
#if defined(__wasi__)
    (void)lines;
    return std::nullopt;
#else
    const std::string script = oracle_script().string();
    // The path is put between single quotes in a shell command, so one that contains such a quote
    // cannot be used.
    if (!std::filesystem::exists(script) || script.find('\'') != std::string::npos)
        return std::nullopt;
    if (std::system("command -v node >/dev/null 2>&1") != 0) return std::nullopt;
    // One input file per process: CTest runs the oracle tests side by side.
    const std::string input = testing::TempDir() + "ecmascript_oracle_input_" +
                              std::to_string(::getpid()) + ".txt";
    {
        // The inner block closes the stream, which writes out its buffer before node opens the
        // file.
        std::ofstream f(input, std::ios::binary);
        for (const auto& l : lines) f << l << '\n';
    }
    const std::string command = "node '" + script + "' < '" + input + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::vector<std::string> out;
    std::string line;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, pipe)) {
        // fgets returns at most 4095 characters, so a long answer comes in pieces that are
        // gathered until the line break arrives.
        line += buf;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            out.push_back(std::move(line));
            line.clear();
        }
    }
    pclose(pipe);
    std::filesystem::remove(input);
    return out;
#endif
}

std::string hex_bits(double x) {
    // Sixteen hex digits and the terminating zero.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx",
                  static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(x)));
    return buf;
}

std::string json_quoted(std::string_view s) {
    std::string out = "\"";
    // Read as unsigned, because a byte of 0x80 or more could be negative as a char and would then
    // pass for a control character.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            // Line breaks are escaped here too, which keeps each question on one input line and
            // the answers in step with the questions.
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

TEST(StepLogNumberOracle, NodePrintsTheSameTextFor100000Doubles) {
    // A fixed seed makes every run test the same doubles, so a mismatch can be reproduced.
    std::mt19937_64 rng(20270102);
    std::vector<double> xs;
    xs.reserve(100000);
    std::uniform_int_distribution<int> exponent(-30, 30);
    std::uniform_int_distribution<std::int64_t> mantissa(-99999999, 99999999);
    while (xs.size() < 100000) {
        // Even places take random bit patterns, odd places short decimals; random bits alone would
        // seldom land near the layout boundaries.
        if (xs.size() % 2 == 0) {
            xs.push_back(std::bit_cast<double>(rng())); // every range, NaN included
        } else {
            // Short decimals around the layout boundaries at 1e-7 and 1e21.
            xs.push_back(static_cast<double>(mantissa(rng)) * std::pow(10.0, exponent(rng)));
        }
    }
    std::vector<std::string> lines;
    lines.reserve(xs.size());
    // The prefix n asks for the text of a double. It is sent as bits, so no decimal conversion can
    // blur the input.
    for (double x : xs) lines.push_back("n " + hex_bits(x));
    auto answers = ask_node(lines);
    // No answers means a skip, not a failure. ask_node also returns nothing when the script cannot
    // be found.
    if (!answers) GTEST_SKIP() << "node is not installed";
    // A run that breaks off gives fewer lines, which must stop the test before the answers are
    // indexed.
    ASSERT_EQ(answers->size(), xs.size());
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const std::string ours = js_number_to_string(xs[i]);
        // The counter rises at each mismatch, but only the first ten are printed, so a broad
        // failure stays readable.
        if (ours != (*answers)[i] && ++mismatches <= 10)
            ADD_FAILURE() << hex_bits(xs[i]) << ": ours " << ours << ", node " << (*answers)[i];
    }
    EXPECT_EQ(mismatches, 0u);
}

// True where this reading departs from ECMAScript on purpose: a sign after a radix prefix,
// and U+0085 around the text.
bool departs(std::string_view text) {
    // Leaves out a text with U+0085 anywhere in it, not just at its ends.
    if (text.find("\xC2\x85") != std::string_view::npos) return true;
    std::string_view t = text;
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    // The length is tested first, as t[2] is read below. For example, 0x+1F departs, while 0x1F
    // and 0x do not.
    return t.size() >= 3 && t[0] == '0' &&
           std::string_view("xXoObB").find(t[1]) != std::string_view::npos &&
           (t[2] == '+' || t[2] == '-');
}

TEST(StepLogNumberOracle, NodeReadsTheSameNumberFromACorpusOfTexts) {
    // Holds pairs on both sides of a rounding limit: 2.4703282292062327e-324 lies just under half
    // the smallest double and gives 0, the next text gives that double. In the same way
    // 1.7976931348623158e308 is still finite and 1.7976931348623159e308 is not.
    std::vector<std::string> texts = {
        "",
        " ",
        "0",
        "-0",
        "+0",
        "1.",
        ".5",
        "+.5",
        "-.5",
        "5.e3",
        ".e1",
        "1e",
        "1e+",
        "e5",
        "0x",
        "0x1F",
        "0X1f",
        "0o17",
        "0b101",
        "0b2",
        "0o8",
        "0xfffffffffffff",
        "00x1",
        "0.0.0",
        "Infinity",
        "+Infinity",
        "-Infinity",
        "infinity",
        "inf",
        "NaN",
        "1_000",
        "12px",
        "1,5",
        "\t\n\v\f\r 42 ",
        "\xC2\xA0"
        "7\xEF\xBB\xBF",
        "\xE2\x80\xAF"
        "1\xE2\x81\x9F",
        "\xE1\x9A\x80"
        "3\xE3\x80\x80",
        "\xE2\x80\x8A"
        "2\xE2\x80\xA9",
        "1e400",
        "-1e400",
        "1e-400",
        "4.9406564584124654e-324",
        "2.4703282292062327e-324",
        "2.4703282292062328e-324",
        "1.7976931348623158e308",
        "1.7976931348623159e308",
        "9007199254740993",
        "0.1000000000000000055511151231257827021181583404541015625",
        std::string(400, '9'),
        "0." + std::string(350, '0') + "1",
        "1" + std::string(30, '0'),
    };
    std::mt19937_64 rng(160);
    // Made of characters that occur in numbers, so the random texts are often numbers or nearly
    // so. At nine characters they are too short to overflow 64 bits after a radix prefix.
    const std::string alphabet = "0123456789+-.eExXoObBaf I";
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> length(1, 9);
    for (int i = 0; i < 20000; ++i) {
        std::string t;
        const int n = length(rng);
        for (int k = 0; k < n; ++k) t += alphabet[pick(rng)];
        texts.push_back(std::move(t));
    }
    for (int i = 0; i < 20000; ++i) {
        char buf[64];
        const double x = std::bit_cast<double>(rng());
        const char* formats[] = {"%.17g", "%.3e", "%.20f", "%.1f", "%a"};
        // Large values in %.20f need more than 64 characters. snprintf then cuts the text and
        // still ends it, and a cut text is as good a question as a full one.
        std::snprintf(buf, sizeof buf, formats[i % 5], x);
        texts.emplace_back(buf);
    }
    std::vector<std::string> kept;
    std::vector<std::string> lines;
    for (auto& t : texts) {
        // Texts with an intended difference are dropped before the lists are filled, so kept and
        // lines stay parallel and answer i belongs to kept[i].
        if (departs(t)) continue;
        lines.push_back("s " + json_quoted(t));
        kept.push_back(t);
    }
    auto answers = ask_node(lines);
    if (!answers) GTEST_SKIP() << "node is not installed";
    ASSERT_EQ(answers->size(), kept.size());
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const double ours = string_to_number(kept[i]);
        // NaN has many bit patterns, so it is compared by name; other results are compared bit by
        // bit, which tells the zeros apart.
        const std::string mine = std::isnan(ours) ? "NaN" : hex_bits(ours);
        if (mine != (*answers)[i] && ++mismatches <= 10)
            ADD_FAILURE() << '"' << kept[i] << "\": ours " << mine << ", node " << (*answers)[i];
    }
    EXPECT_EQ(mismatches, 0u);
}

// Keeps the list of departures honest: if node came to agree on one of these texts, leaving it out
// of the corpus would have no reason.
TEST(StepLogNumberOracle, TheDeparturesAreWhereNodeDiffers) {
    // Each of these reads differently in node; the export keeps its own reading.
    const std::vector<std::string> texts = {"0x+1F", "0x" + std::string(17, 'f'),
                                            "\xC2\x85"
                                            "5"};
    auto answers = ask_node(
        {"s " + json_quoted(texts[0]), "s " + json_quoted(texts[1]), "s " + json_quoted(texts[2])});
    if (!answers) GTEST_SKIP() << "node is not installed";
    ASSERT_EQ(answers->size(), 3u);
    EXPECT_EQ((*answers)[0], "NaN");
    EXPECT_EQ(string_to_number(texts[0]), 31.0);
    // Seventeen f digits exceed 64 bits. Node still rounds them to a double, while
    // string_to_number gives NaN.
    EXPECT_NE((*answers)[1], "NaN");
    EXPECT_TRUE(std::isnan(string_to_number(texts[1])));
    EXPECT_EQ((*answers)[2], "NaN");
    EXPECT_EQ(string_to_number(texts[2]), 5.0);
}

} // namespace
