// app/seams/ holds only stand-ins for modules not built yet, each a row of the stand-in registry:
// the functions its headers declare (outside a `testing` namespace, and but for the shared call
// record) are read from the source and compared with ipc::stand_in_seams() both ways. A
// forwarder to a built module added there, or a row left behind when a stand-in goes, fails.
// The asynchronous bodies' operations (app/async_bodies/seams.cpp) are held to the same rows:
// each answers plainly for a listed command, and a built module is called by its body, never
// through an operation there (a listed seam may also be a synchronous body, so not every row has
// an operation).
#include "bridge/ipc/stand_ins.hpp"

#include "../support/shared_paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace quovix::ipc {
namespace {

namespace fs = std::filesystem;

// The text without comments, string and character literals (their contents emptied).
std::string strip(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            while (i < text.size() && text[i] != '\n') ++i;
            out += '\n';
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            i = text.find("*/", i + 2);
            if (i == std::string::npos) break;
            ++i;
            out += ' ';
        } else if (c == '"' || c == '\'') {
            out += c;
            for (++i; i < text.size() && text[i] != c; ++i)
                if (text[i] == '\\') ++i;
            out += c;
        } else if (c == '#' && (out.empty() || out.back() == '\n')) {
            while (i < text.size() && text[i] != '\n') ++i; // a preprocessor line
            out += '\n';
        } else {
            out += c;
        }
    }
    return out;
}

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

bool is_ident(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The functions a header declares in quovix::seams and its inner namespaces, qualified from
// there ("automation::start"); declarations in a `testing` namespace, inside a class or a
// function body, and type aliases are not counted.
std::set<std::string> declared_seams(const std::string& header) {
    const std::string text = strip(header);
    std::set<std::string> out;
    // One entry per open brace: the namespace names it opened, or none for any other block.
    std::vector<std::vector<std::string>> scopes;
    std::string statement;
    const auto namespaces = [&] {
        std::vector<std::string> names;
        for (const auto& s : scopes) {
            if (s.empty()) return std::optional<std::vector<std::string>>();
            names.insert(names.end(), s.begin(), s.end());
        }
        return std::optional(names);
    };
    for (char c : text) {
        if (c == '{') {
            const std::string head = trim(statement);
            std::vector<std::string> opened;
            if (head.starts_with("namespace")) {
                std::string name = trim(head.substr(9));
                if (name.empty()) name = "(anonymous)";
                std::size_t from = 0;
                for (std::size_t at; (at = name.find("::", from)) != std::string::npos;
                     from = at + 2)
                    opened.push_back(name.substr(from, at - from));
                opened.push_back(name.substr(from));
            }
            scopes.push_back(opened);
            statement.clear();
        } else if (c == '}') {
            if (!scopes.empty()) scopes.pop_back();
            statement.clear();
        } else if (c == ';') {
            const std::string s = trim(statement);
            statement.clear();
            const auto names = namespaces();
            if (!names || names->size() < 2 || (*names)[0] != "quovix" || (*names)[1] != "seams")
                continue;
            if (std::ranges::find(*names, "testing") != names->end()) continue;
            if (s.starts_with("using") || s.starts_with("typedef") || s.starts_with("class") ||
                s.starts_with("struct") || s.starts_with("enum") || s.starts_with("template"))
                continue;
            const auto paren = s.find('(');
            if (paren == std::string::npos) continue; // a variable or a constant
            if (s.find('=') != std::string::npos && s.find('=') < paren) continue;
            std::size_t end = paren;
            while (end > 0 && std::isspace(static_cast<unsigned char>(s[end - 1]))) --end;
            std::size_t begin = end;
            while (begin > 0 && is_ident(s[begin - 1])) --begin;
            if (begin == end) continue;
            std::string qualified;
            for (std::size_t i = 2; i < names->size(); ++i) qualified += (*names)[i] + "::";
            out.insert(qualified + s.substr(begin, end - begin));
        } else {
            statement += c;
        }
    }
    return out;
}

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SeamRegistry, TheReaderFindsTheSeamsAHeaderDeclares) {
    struct Case {
        const char* name;
        const char* header;
        std::set<std::string> want;
    };
    const Case cases[] = {
        {"one namespace, two declarations, one over two lines",
         "namespace quovix::seams::scan {\n"
         "// start(ignored);\n"
         "void clear();\n"
         "std::expected<std::map<int, int>, std::string>\n"
         "    reader(const std::string& path, int n = f(2));\n"
         "}\n",
         {"scan::clear", "scan::reader"}},
        {"a forwarder beside a stand-in counts",
         "namespace quovix::seams {\nnamespace telemetry {\nvoid post();\n}\n"
         "namespace capture {\nstd::optional<std::string> capture_path();\n}\n}\n",
         {"telemetry::post", "capture::capture_path"}},
        {"tests' setters, types, aliases, members and other namespaces do not",
         "namespace quovix::shell {\nclass App;\nvoid run(App&);\n}\n"
         "namespace quovix::seams::a {\n"
         "struct Call { std::string name; bool operator==(const Call&) const; };\n"
         "using Answer = std::function<void(int)>;\n"
         "inline constexpr int N = 3;\n"
         "std::string text = make(\"x;\");\n"
         "namespace testing {\nvoid set_answer(Answer a);\n}\n"
         "void go(shell::App& app);\n}\n",
         {"a::go"}},
    };
    for (const Case& c : cases) EXPECT_EQ(declared_seams(c.header), c.want) << c.name;
}

TEST(SeamRegistry, EverySeamIsAStandInOfTheRegistryAndEveryRowASeam) {
    const fs::path dir = fs::path(tessik::test::paths::source_dir) / "desktop/src/app/seams";
    std::set<std::string> declared;
    std::vector<std::string> headers;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".hpp") continue;
        // The call record the stand-ins share is no seam.
        if (entry.path().filename() == "record.hpp") continue;
        headers.push_back(entry.path().filename().string());
        for (const auto& name : declared_seams(read(entry.path())))
            EXPECT_TRUE(declared.insert(name).second) << name << " declared twice";
    }
    // Every stand-in has gone: no header declares one and the registry lists none.
    if (headers.empty()) EXPECT_TRUE(stand_in_seams().empty());

    std::set<std::string> registered;
    for (const StandIn& s : stand_in_seams()) {
        EXPECT_FALSE(s.body) << s.name << ": a seam answers itself, it has no stand-in body";
        EXPECT_TRUE(registered.insert(std::string(s.name)).second) << s.name << " listed twice";
    }

    std::vector<std::string> unregistered, missing;
    std::ranges::set_difference(declared, registered, std::back_inserter(unregistered));
    std::ranges::set_difference(registered, declared, std::back_inserter(missing));
    EXPECT_TRUE(unregistered.empty())
        << "declared in app/seams/ but no stand-in of the registry (a forwarder to a built "
           "module belongs in the module; a stand-in needs its SEAMS row): "
        << ::testing::PrintToString(unregistered);
    EXPECT_TRUE(missing.empty()) << "registry rows that name no seam of app/seams/: "
                                 << ::testing::PrintToString(missing);
}

// The operations of app/async_bodies/seams.cpp, each "NS::NAME".
std::vector<std::string> async_operations(const std::string& source) {
    constexpr std::string_view OP = "constexpr std::string_view op = \"";
    std::vector<std::string> out;
    for (std::size_t at = source.find(OP); at != std::string::npos; at = source.find(OP, at + 1)) {
        const std::size_t from = at + OP.size();
        out.push_back(source.substr(from, source.find('"', from) - from));
    }
    return out;
}

// A forwarder to a built module has no row (its command is built), so it fails here too. With
// every asynchronous body built there are no operations, and then no rows either.
TEST(SeamRegistry, TheAsyncBodiesOperationsAreStandInsOfTheRegistry) {
    const auto operations = async_operations(
        read(fs::path(tessik::test::paths::source_dir) / "desktop/src/app/async_bodies/seams.cpp"));
    if (operations.empty()) {
        EXPECT_TRUE(stand_in_registry().empty())
            << "a command stands in without a recording operation";
    }
    for (const std::string& op : operations) {
        ASSERT_NE(op.find("::"), std::string::npos) << op;
        const std::string command = op.substr(op.rfind("::") + 2);
        const auto rows = stand_in_registry();
        const auto row =
            std::ranges::find_if(rows, [&](const StandIn& s) { return s.name == command; });
        ASSERT_TRUE(row != rows.end())
            << op << " is no stand-in of the registry: a built module is called by its body";
        EXPECT_FALSE(row->body) << command << ": its stand-in is the recording operation";
    }
}

} // namespace
} // namespace quovix::ipc
