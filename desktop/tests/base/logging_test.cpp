// The log's line writer: text from outside (file names, page logs) never starts a line of its
// own, and what is readable stays readable.
#include "base/logging/logging.hpp"
#include "base/logging/escape.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace quovix::logging {
namespace {

namespace fs = std::filesystem;

// Every row pairs raw bytes with the exact result of escape_line. LF and CR become a backslash and
// a letter, other controls become \x with two lowercase hex digits per byte, and tabs and ordinary
// UTF-8 pass through. U+0085 takes two bytes in UTF-8, so it comes out as \xc2\x85.
TEST(LogEscape, ControlCharactersTable) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // Some literals are split because a \x escape swallows every hex digit after it: joined, \x9F
    // and the letter e would read as one number too large for a char. The NUL row passes its
    // length, 3, since a plain C string would end at "a".
    const Case cases[] = {
        {"plain text", "opened house.ifc in 1.2 s", "opened house.ifc in 1.2 s"},
        {"tab stays", "a\tb", "a\tb"},
        {"UTF-8 stays",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC \xF0\x9F\x8F\xA0",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC \xF0\x9F\x8F\xA0"},
        {"LF", "x.ifc\n[error] forged", "x.ifc\\n[error] forged"},
        {"CR", "x\ry", "x\\ry"},
        {"CR LF", "a\r\nb", "a\\r\\nb"},
        {"NUL", std::string("a\0b", 3), "a\\x00b"},
        {"escape and bell", "\x1b[31mred\a", "\\x1b[31mred\\x07"},
        {"vertical tab, form feed", "\v\f", "\\x0b\\x0c"},
        {"DEL", "a\x7f", "a\\x7f"},
        {"C1 next line",
         "a\xC2\x85"
         "b",
         "a\\xc2\\x85b"},
        {"line separator",
         "a\xE2\x80\xA8"
         "b",
         "a\\xe2\\x80\\xa8b"},
        {"paragraph separator", "\xE2\x80\xA9", "\\xe2\\x80\\xa9"},
        // Neighbours of the controls that are ordinary characters.
        {"U+00A0 and U+2027", "\xC2\xA0\xE2\x80\xA7", "\xC2\xA0\xE2\x80\xA7"},
        {"a backslash is not doubled", "C:\\n", "C:\\n"},
        {"a cut sequence at the end", "a\xC2", "a\xC2"},
        {"control at the end", "line\n", "line\\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_line(c.in), c.out) << c.name;
}

// Binary mode keeps a stray CR visible, and getline splits at LF alone. A file that can't be
// opened gives no lines.
std::vector<std::string> lines_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(LogEscape, ForgedLineStaysInsideItsOwnLine) {
    const fs::path dir =
        fs::temp_directory_path() / ("quovix-log-escape-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    ASSERT_TRUE(install(dir));
    // A file name as a hostile sender would choose it, and a target that tries the same.
    warn("app_lib::open", "could not open x.ifc\n[2027-01-01][00:00:00.000][error][app] forged\r");
    info("page\n[error] main", "tab\tand \xC3\xBC");
    // The file is read while the log is still installed, so flush() has to come first.
    flush();
    const std::vector<std::string> lines = lines_of(file());
    uninstall();
    fs::remove_all(dir);
    // A raw LF in either entry would raise this count. The check is fatal because both lines are
    // indexed below, and it follows the cleanup so that a failure leaves no folder.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("[warning][app_lib::open] could not open x.ifc\\n[2027-01-01]"),
              std::string::npos)
        << lines[0];
    EXPECT_TRUE(lines[0].ends_with("forged\\r")) << lines[0];
    EXPECT_NE(lines[1].find("[info][page\\n[error] main] tab\tand \xC3\xBC"), std::string::npos)
        << lines[1];
}

} // namespace
} // namespace quovix::logging
