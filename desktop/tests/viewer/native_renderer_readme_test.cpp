// The native renderer's README lists the frame's stages in the order
// NativeRenderer::submit_frame() calls them, each with the file it is defined in. These tests read
// both from the source tree, so a stage added, dropped, renamed, reordered or moved without the
// README fails here.
#include "../support/shared_paths.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The README, the sources and the stage files it names are all resolved against this one folder.
fs::path renderer_dir() {
    return fs::path(tessik::test::paths::source_dir) / "desktop" / "src" / "viewer" /
           "native_renderer";
}

// A file that cannot be opened gives an empty string, not an error, which is why the tests assert
// that a text is not empty before they draw conclusions from it.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The text between the braces of the function whose definition starts with `signature`; none
// when the definition is missing or its braces do not close. Braces inside comments, string and
// character literals are not counted.
std::optional<std::string> function_body(std::string_view source, std::string_view signature) {
    // The signature is matched as plain text, so spacing and qualification must agree with the
    // source character for character.
    const std::size_t at = source.find(signature);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t open = source.find('{', at + signature.size());
    if (open == std::string_view::npos) return std::nullopt;
    int depth = 0;
    // The walk starts on the opening brace itself, so depth becomes 1 in the first step and
    // returns to 0 only at the brace that matches it.
    for (std::size_t i = open; i < source.size(); ++i) {
        const char c = source[i];
        if (c == '/' && i + 1 < source.size() && source[i + 1] == '/') {
            while (i < source.size() && source[i] != '\n') ++i;
        } else if (c == '"' || c == '\'') {
            // A backslash also skips the character after it, so an escaped quote does not end the
            // literal. The loop stops on the closing quote and the outer ++i steps over it.
            for (++i; i < source.size() && source[i] != c; ++i)
                if (source[i] == '\\') ++i;
        } else if (c == '{') {
            // For "{ { a(x); } }" depth runs 1, 2, 1, 0, and the body returned is what lies
            // between the outer pair, without those two braces.
            ++depth;
        } else if (c == '}' && --depth == 0) {
            return std::string(source.substr(open + 1, i - open - 1));
        }
    }
    return std::nullopt;
}

// The free calls of a body in the order written: every name followed by "(" that is not a
// member of something else (after ".", "->" or "::"), not a keyword, not inside a comment or a
// literal. In submit_frame() these are its stages, after the present of a frame in flight.
std::vector<std::string> free_calls(std::string_view body) {
    // Words that may stand before "(" without being a call. Another such keyword used in the body
    // would be reported as a stage unless it is added here.
    static const std::set<std::string, std::less<>> keywords = {
        "if", "for", "while", "switch", "return", "sizeof", "catch", "static_cast"};
    std::vector<std::string> calls;
    std::string prev; // the last token that was not white space
    std::size_t i = 0;
    // The cast matters because std::isalnum is undefined for negative values, which a plain char
    // can hold for bytes outside ASCII.
    const auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    while (i < body.size()) {
        const char c = body[i];
        if (c == '/' && i + 1 < body.size() && body[i + 1] == '/') {
            while (i < body.size() && body[i] != '\n') ++i;
        } else if (c == '"' || c == '\'') {
            for (++i; i < body.size() && body[i] != c; ++i)
                if (body[i] == '\\') ++i;
            // This loop has no step of its own, so the closing quote must be passed here;
            // otherwise it would be read as the start of a new literal.
            ++i;
            prev = "literal";
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (ident(c)) {
            const std::size_t start = i;
            while (i < body.size() && ident(body[i])) ++i;
            std::string name(body.substr(start, i - start));
            // Looks ahead with a second index, so "b (x)" counts as a call while the white space
            // and the parenthesis are still left for the main loop.
            std::size_t j = i;
            while (j < body.size() && std::isspace(static_cast<unsigned char>(body[j]))) ++j;
            // In "x.mark(1)" the token before mark is ".", and in "ns::help()" the one before help
            // is "::", so neither name is collected.
            const bool member = prev == "." || prev == "->" || prev == "::";
            if (j < body.size() && body[j] == '(' && !member && !keywords.contains(name) &&
                !std::isdigit(static_cast<unsigned char>(name[0])))
                calls.push_back(name);
            prev = std::move(name);
        } else if (body.substr(i, 2) == "->" || body.substr(i, 2) == "::") {
            // These operators are taken as one token. Read singly, "->" would leave ">" in prev
            // and the member call after it would pass for a free one.
            prev = std::string(body.substr(i, 2));
            i += 2;
        } else {
            prev = std::string(1, c);
            ++i;
        }
    }
    return calls;
}

struct Stage {
    std::string name;
    std::string file; // relative to the native_renderer folder
    // Lets the tests compare whole lists of stages, name and file together.
    bool operator==(const Stage&) const = default;
};

struct StageList {
    std::vector<Stage> stages;
    std::vector<std::string> problems; // numbering that does not run 1, 2, 3, ...
};

// The numbered items "N. `name` (`file`): ..." of the README's "## The frame" section.
StageList readme_stages(std::string_view readme) {
    StageList out;
    // The groups are number, name and file. The pattern is anchored at the line start, and the
    // text after the closing parenthesis is not checked.
    static const std::regex item(R"(^(\d+)\. `([A-Za-z_][A-Za-z0-9_]*)` \(`([^`]+)`\))");
    std::istringstream lines{std::string(readme)};
    std::string line;
    bool in_frame = false;
    while (std::getline(lines, line)) {
        // Each second-level heading opens or closes the section. A "### " heading does not begin
        // with "## ", so it leaves the state as it is.
        if (line.starts_with("## ")) {
            in_frame = line == "## The frame";
            continue;
        }
        if (!in_frame) continue;
        std::smatch m;
        if (!std::regex_search(line, m, item)) {
            // Prose and blank lines are passed over, but a line starting with a digit was meant as
            // an item and is reported.
            if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])))
                out.problems.push_back("not a stage item: " + line);
            continue;
        }
        // The expected number comes from the items accepted so far. A misnumbered item is reported
        // and still added, so 1, 3, 4 gives two problems and three stages.
        const std::size_t expected = out.stages.size() + 1;
        if (m[1].str() != std::to_string(expected))
            out.problems.push_back("item " + m[1].str() + " where " + std::to_string(expected) +
                                   " belongs: " + line);
        out.stages.push_back({m[2].str(), m[3].str()});
    }
    return out;
}

std::vector<std::string> names_of(const std::vector<Stage>& stages) {
    std::vector<std::string> names;
    for (const Stage& s : stages) names.push_back(s.name);
    return names;
}

constexpr std::string_view RENDER_SIGNATURE = "OpResult NativeRenderer::submit_frame()";

TEST(NativeRendererReadme, ListsTheStagesInTheOrderRenderCallsThem) {
    const std::string frame = read_text(renderer_dir() / "frame" / "frame.cpp");
    ASSERT_FALSE(frame.empty()) << "frame/frame.cpp not read from " << renderer_dir();
    const std::optional<std::string> body = function_body(frame, RENDER_SIGNATURE);
    ASSERT_TRUE(body) << "submit_frame() is defined in frame/frame.cpp";
    std::vector<std::string> calls = free_calls(*body);
    // It first presents a frame still in flight; its stages follow.
    ASSERT_FALSE(calls.empty());
    // The README does not list this leading call, so it is checked here and removed before the two
    // lists are compared.
    EXPECT_EQ(calls.front(), "present_frame");
    calls.erase(calls.begin());
    // Keeps the comparison below from passing on two lists that are both nearly empty.
    ASSERT_GE(calls.size(), 8u) << "submit_frame() reads as a list of stage calls";

    const std::string readme = read_text(renderer_dir() / "README.md");
    ASSERT_FALSE(readme.empty());
    const StageList listed = readme_stages(readme);
    EXPECT_TRUE(listed.problems.empty()) << ::testing::PrintToString(listed.problems);
    EXPECT_EQ(names_of(listed.stages), calls)
        << "README.md's numbered list under \"## The frame\" names submit_frame()'s stages in "
           "order";
}

TEST(NativeRendererReadme, EachStageIsDefinedInTheFileItNames) {
    const StageList listed = readme_stages(read_text(renderer_dir() / "README.md"));
    // With no stages the loop below would run zero times and the test would pass without checking
    // anything.
    ASSERT_FALSE(listed.stages.empty());
    const std::string header = read_text(renderer_dir() / "renderer.hpp");
    for (const Stage& stage : listed.stages) {
        const fs::path file = renderer_dir() / stage.file;
        ASSERT_TRUE(fs::is_regular_file(file)) << stage.name << ": no file " << stage.file;
        const std::string text = read_text(file);
        EXPECT_NE(text.find("NativeRenderer::" + stage.name + "(frame::FrameWork& f)"),
                  std::string::npos)
            << stage.name << " is not defined in " << stage.file;
        // The leading space stops a longer name with the same ending from matching: "draw" is not
        // found in "redraw(".
        EXPECT_NE(header.find(" " + stage.name + "(frame::FrameWork& f);"), std::string::npos)
            << stage.name << " is not declared as a stage in renderer.hpp";
    }
}

// The readers themselves, on small texts where each fault shows.
TEST(NativeRendererReadme, BodyReaderKeepsOnlyFreeCallsInOrder) {
    struct Case {
        std::string_view what;
        std::string_view source;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"plain calls in order", "R f() { b(x); a(x); }", {"b", "a"}},
        {"keywords and early returns", "R f() { if (!a(x)) return {}; for (;;) {} b(x); }",
         {"a", "b"}},
        {"a stage whose result ends the frame",
         "R f() { if (std::optional<R> e = a(x)) return *e; }", {"a"}},
        {"member and qualified calls are not stages",
         "R f() { x.mark(1); p->go(); ns::help(); a(x); }", {"a"}},
        {"comments and literals", "R f() { // z(x) {\n a(\"y(}\"); b('{'); }", {"a", "b"}},
        {"nested braces end at the matching one", "R f() { { a(x); } } R g() { b(x); }", {"a"}},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> body = function_body(c.source, "R f()");
        ASSERT_TRUE(body) << c.what;
        EXPECT_EQ(free_calls(*body), c.calls) << c.what;
    }
    EXPECT_FALSE(function_body("R g() { a(); }", "R f()"));
    // Depth is still 1 when the text runs out, so there is no body to return.
    EXPECT_FALSE(function_body("R f() { a(); ", "R f()"));
}

// The item after the section is numbered 3 on purpose: it would continue 1, 2 without a numbering
// problem, so only the comparison of stages shows whether the section ended in time.
TEST(NativeRendererReadme, ListReaderTakesOnlyTheFrameSectionAndChecksNumbering) {
    const std::string_view readme = "# x\n"
                                    "1. `elsewhere` (`a.cpp`): not the frame\n"
                                    "## The frame\n"
                                    "Intro.\n"
                                    "1. `first` (`frame/frame.cpp`): one\n"
                                    "2. `second` (`device/target.cpp`): two\n"
                                    "## The subfolders\n"
                                    "3. `after` (`b.cpp`): not the frame either\n";
    const StageList good = readme_stages(readme);
    EXPECT_TRUE(good.problems.empty());
    EXPECT_EQ(good.stages, (std::vector<Stage>{{"first", "frame/frame.cpp"},
                                              {"second", "device/target.cpp"}}));

    // One item is accepted before the 3, so 2 is expected there and a single problem is recorded.
    const StageList skipped = readme_stages("## The frame\n1. `a` (`x.cpp`)\n3. `b` (`y.cpp`)\n");
    EXPECT_EQ(skipped.problems.size(), 1u) << "3 after 1";
    const StageList malformed = readme_stages("## The frame\n1. a in x.cpp\n");
    EXPECT_EQ(malformed.problems.size(), 1u) << "a numbered line that names no stage";
    EXPECT_TRUE(malformed.stages.empty());
}

} // namespace
