/*
 * Checks the lookups that turn unit names into metre factors or display symbols. They differ in
 * how much they forgive: SI prefixes must match to the letter, conversion names ignore case and
 * one pair of single quotes, and free text is split into words before it is resolved. The same
 * spelling can therefore pass one lookup and fail another, so a change to one should be checked
 * against the tables of the others.
 */
#include "tessik/core/project_units/symbols.hpp"
#include "tessik/core/unit_labels.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace ul = tessik::core::unit_labels;
using tessik::core::project_units::symbols::conversion_unit_symbol;

TEST(UnitLabels, SiPrefixTableIsExactAndCaseSensitive) {
    struct Case {
        std::string name;
        std::string symbol;
        double scale;
    };
    // Scales are compared with EXPECT_EQ, not within a tolerance, so they must be the same doubles
    // as these literals. A scale built up by repeated multiplication could differ in the last bit
    // and fail.
    const Case rows[] = {
        {"ATTO", "a", 1e-18}, {"FEMTO", "f", 1e-15},       {"PICO", "p", 1e-12},
        {"NANO", "n", 1e-9},  {"MICRO", "\xC2\xB5", 1e-6}, {"MILLI", "m", 1e-3},
        {"CENTI", "c", 1e-2}, {"DECI", "d", 1e-1},         {"DECA", "da", 10},
        {"HECTO", "h", 100},  {"KILO", "k", 1e3},          {"MEGA", "M", 1e6},
        {"GIGA", "G", 1e9},   {"TERA", "T", 1e12},         {"PETA", "P", 1e15},
        {"EXA", "E", 1e18},
    };
    for (const auto& r : rows) {
        const auto p = ul::si_prefix(r.name);
        ASSERT_TRUE(p.has_value()) << r.name;
        EXPECT_EQ(p->name, r.name);
        EXPECT_EQ(p->symbol, r.symbol);
        EXPECT_EQ(p->scale, r.scale) << r.name;
    }
    // The near misses show that case is not folded, DEKA is no synonym of DECA, and a trailing
    // blank is not trimmed.
    for (const char* unknown : {"milli", "Kilo", "DEKA", "", "KILO "})
        EXPECT_FALSE(ul::si_prefix(unknown).has_value()) << unknown;
}

TEST(UnitLabels, ConversionBasedLengthNames) {
    struct Case {
        std::string name;
        std::optional<double> metres;
    };
    // Quotes come off as a matching pair of single quotes, so 'Foot' works while a lone quote on
    // either side or double quotes fail. The plural FEET is known, but INCHES and the abbreviation
    // FT are not.
    const Case cases[] = {
        {"FOOT", 0.3048},
        {"feet", 0.3048},
        {"'Foot'", 0.3048},
        {"inch", 0.0254},
        {"'INCH'", 0.0254},
        {"Yard", 0.9144},
        {"MILE", 1609.344},
        {"FT", std::nullopt},
        {"'FOOT", std::nullopt},
        {"FOOT'", std::nullopt},
        {"\"FOOT\"", std::nullopt},
        {" FOOT", std::nullopt},
        {"US SURVEY FOOT", std::nullopt},
        {"INCHES", std::nullopt},
        {"", std::nullopt},
    };
    // Comparing optionals checks presence and value at once: an empty result equals just an empty
    // expectation.
    for (const auto& c : cases)
        EXPECT_EQ(ul::get_conversion_based_unit_factor(c.name), c.metres) << c.name;
}

TEST(UnitLabels, UsSurveyFootTokens) {
    using Tokens = std::vector<std::string>;
    struct Case {
        Tokens tokens;
        bool survey;
    };
    // Order is free, but the tokens must be uppercase, and a word for foot needs a US mark, either
    // US or the joined USSURVEY. A repeated or foreign token spoils the match: US FOOT FOOT and US
    // SURVEY FOOT X are both refused.
    const Case cases[] = {
        {{"US", "SURVEY", "FOOT"}, true},
        {{"FT", "US"}, true},
        {{"FEET", "USSURVEY"}, true},
        {{"SURVEY", "FT", "US"}, true},
        {{"FOOT"}, false},
        {{"US", "FOOT", "FOOT"}, false},
        {{"US", "US", "FOOT"}, false},
        {{"SURVEY", "FOOT"}, false},
        {{"US", "SURVEY", "FOOT", "X"}, false},
        {{"us", "ft"}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ul::is_us_survey_foot_tokens(c.tokens), c.survey)
            << ::testing::PrintToString(c.tokens);
    }
}

TEST(UnitLabels, ResolvesExactLabels) {
    struct Case {
        std::string label;
        std::optional<double> metres;
    };
    // A metre label may carry an SI prefix, whose scale becomes the result: KILOMETER gives 1e3.
    // FOOTMETRE fails because FOOT is no such prefix. Plurals are not cut here, so METRES fails,
    // while the free-text lookup below accepts it.
    const Case cases[] = {
        {"USFT", ul::US_SURVEY_FOOT},
        {"FTUS", ul::US_SURVEY_FOOT},
        {"USSURVEYFEET", ul::US_SURVEY_FOOT},
        {"FOOT", 0.3048},
        {"METRE", 1.0},
        {"METER", 1.0},
        {"MILLIMETRE", 1e-3},
        {"KILOMETER", 1e3},
        {"DECAMETRE", 10.0},
        {"FOOTMETRE", std::nullopt},
        {"METRES", std::nullopt},
        {"FT", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ul::resolve_exact_unit_label(c.label), c.metres) << c.label;
}

TEST(UnitLabels, InfersMapUnitScaleFromFreeText) {
    // This is about 0.3048006 m, against 0.3048 m for the plain foot. The gap looks negligible but
    // grows with map coordinates: at 1,000,000 feet it comes to about 0.61 m, so the two must stay
    // apart.
    EXPECT_EQ(ul::US_SURVEY_FOOT, 1200.0 / 3937.0);
    struct Case {
        std::string label;
        std::optional<double> metres;
    };
    // "ft (US)" breaks at the blank and the brackets into FT and US, which count as a survey foot
    // in either order. "international foot" yields nothing instead of falling back to its last
    // word, and text with no words in it yields nothing too.
    const Case cases[] = {
        {"US survey foot", ul::US_SURVEY_FOOT},
        {"ft (US)", ul::US_SURVEY_FOOT},
        {"US-Survey-Feet", ul::US_SURVEY_FOOT},
        {"foot_survey_us", ul::US_SURVEY_FOOT},
        {"US survey ft", ul::US_SURVEY_FOOT},
        {"Metres", 1.0},
        {"metre", 1.0},
        {"Meters", 1.0},
        {"kilometre", 1000.0},
        {"Milli Metre", 1e-3}, // words are joined before resolving
        {"Inches", 0.0254},    // through the removal of the ending "ES"
        {"Feet", 0.3048},
        {"foot", 0.3048},
        {"Yards", 0.9144},
        {"miles", 1609.344},
        {"", std::nullopt},
        {"  ()  ", std::nullopt},
        {"cubit", std::nullopt},
        {"international foot", std::nullopt},
        {"m\xC3\xA8tre", std::nullopt}, // a non-ASCII letter splits the word
    };
    for (const auto& c : cases) EXPECT_EQ(ul::infer_map_unit_scale(c.label), c.metres) << c.label;
}

TEST(UnitSymbols, ConversionUnitSymbols) {
    struct Case {
        std::string name;
        std::string symbol;
    };
    // Similar names can carry different symbols: min and minute-time share one, plain minute has
    // another; pound is a mass, and the force needs Pound-Force or LBF. Names are matched whole,
    // so "square foot" comes back as it is and does not turn into ft.
    const Case cases[] = {
        {" 'degree' ", "\xC2\xB0"},
        {"Pound-Force", "lbf"},
        {"furlong", "furlong"},
        {"  'Furlong'\t", "Furlong"}, // unlisted: trimmed, own case kept
        {"", ""},
        {"''", ""},
        {"GON", "gon"},
        {"grad", "gon"},
        {"lbm", "lb"},
        {"pound", "lb"},
        {"POUND-MASS", "lb"},
        {"LBF", "lbf"},
        {"psi", "psi"},
        {"bar", "bar"},
        {"kip", "kip"},
        {"min", "min"},
        {"minute-time", "min"},
        {"day", "d"},
        {"btu", "Btu"},
        {"foot", "ft"},
        {"FEET", "ft"},
        {"inch", "in"},
        {"yard", "yd"},
        {"mile", "mi"},
        {"acre", "acre"},
        {"hour", "h"},
        {"litre", "L"},
        {"liter", "L"},
        {"ounce", "oz"},
        {"tonne", "t"},
        {"ton-metric", "t"},
        {"minute", "\xE2\x80\xB2"},
        {"Second", "\xE2\x80\xB3"},
        {"square foot", "square foot"},
        {"\xC2\xA0inch\xE3\x80\x80", "in"}, // non-ASCII white space is trimmed too
        {"\xE2\x80\x83Rod\xC2\xA0", "Rod"},
    };
    for (const auto& c : cases) EXPECT_EQ(conversion_unit_symbol(c.name), c.symbol) << c.name;
}

} // namespace
