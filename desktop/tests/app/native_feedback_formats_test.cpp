// The open-format check's fixtures: the archive it writes reads back through the program's own
// IFCZIP reader, and its two IFCX documents are the bytes it promises.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/native_feedback/artifacts.hpp"
#include "app/native_feedback/open_formats.hpp"
#include "models/ifczip/ifczip.hpp"

using namespace quovix;
namespace fs = std::filesystem;
namespace formats = native_feedback::open_formats;

namespace {

// Read in binary mode so a comparison is byte for byte. The stream's state is not checked: a file
// that can't be opened comes back as an empty string, and the comparison with the expected text is
// what fails.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class FormatFixtures : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps two runs at the same time in separate folders. An id can come round
        // again, so what an earlier process may have left is removed before the folder is made.
        scratch_ = fs::temp_directory_path() / ("quovix-formats-" + std::to_string(::getpid()));
        fs::remove_all(scratch_);
        fs::create_directories(scratch_);
    }
    void TearDown() override { fs::remove_all(scratch_); }
    fs::path scratch_;
};

} // namespace

TEST_F(FormatFixtures, ArchiveWithACyrillicNameUnpacksItsNestedModel) {
    const std::string model = "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\nENDSEC;\nEND-ISO-10303-21;\n";
    const fs::path archive = scratch_ / std::string(formats::ARCHIVE_NAME);
    ASSERT_TRUE(formats::write_zip(archive, formats::ARCHIVE_ENTRY, model));
    // size() counts bytes, not letters, so six Cyrillic letters in UTF-8 give 12, and 7 one-byte
    // characters follow.
    EXPECT_EQ(std::string(formats::ARCHIVE_NAME).size(), 12u + 7u); // six two-byte letters
    const auto extracted = ifczip::extract_to_cache(scratch_ / "cache", archive);
    ASSERT_TRUE(extracted) << extracted.error();
    EXPECT_EQ(extracted->filename(), "model.ifc");
    EXPECT_EQ(read(*extracted), model);
    // Written again, the archive is replaced, not appended to.
    ASSERT_TRUE(formats::write_zip(archive, formats::ARCHIVE_ENTRY, "other"));
    // One ZIP entry needs 30 + 46 + 22 = 98 bytes of fixed records. Two archives in one file would
    // take 196 before any name or data, so a size under 200 leaves room for one.
    EXPECT_LT(fs::file_size(archive), 200u);
}

TEST_F(FormatFixtures, ArchiveInAMissingFolderFailsWithTheWritersText) {
    // Neither the folder "no" nor the file exists. The writer has to report the path it could not
    // open and must not make the missing folder on the way, which the last check confirms.
    const auto refused = formats::write_zip(scratch_ / "no" / "such.ifczip", "a.ifc", "x");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("such.ifczip"), std::string::npos) << refused.error();
    EXPECT_FALSE(fs::exists(scratch_ / "no"));
}

TEST(FormatDocuments, TheInvalidOverlayAndThePointCloudAreTheExactBytes) {
    const std::string invalid = formats::invalid_ifcx();
    // The start compared next is 47 bytes long; the other 47 are held by this length alone.
    EXPECT_EQ(invalid.size(), 94u);
    EXPECT_TRUE(invalid.starts_with(R"({"header":{"ifcxVersion":"ifcx_alpha"},"data":[)"));
    // Whole-string equality also fixes the key order: "data" before "header", "colors" before
    // "positions". The adjacent literals join with nothing between them, so no line break is
    // expected.
    EXPECT_EQ(formats::points_ifcx(),
              R"({"data":[{"attributes":{"points::array":{"colors":[[1,0,0],[0,1,0],[0,0,1]],)"
              R"("positions":[[0,0,0],[1,0,0],[0,1,0]]}},"path":"scan"}],)"
              R"("header":{"ifcxVersion":"ifcx_alpha"}})");
}

TEST(FormatDocuments, UnsetFolderIsTheFormatChecksOwnText) {
    const char* old = std::getenv("QUOVIX_NATIVE_GUI_ARTIFACT_DIR");
    // Copied into a string at once, because the pointer from getenv need not survive the unsetenv
    // that follows.
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::unsetenv("QUOVIX_NATIVE_GUI_ARTIFACT_DIR");
    const auto dir = native_feedback::artifact_dir(native_feedback::FORMATS_DIR_REQUIRED);
    // Put back before the ASSERT, which leaves the test at once on failure and would otherwise
    // leave the variable unset for later tests in this process.
    if (saved) ::setenv("QUOVIX_NATIVE_GUI_ARTIFACT_DIR", saved->c_str(), 1);
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error(), "Format test artifact directory required");
}
