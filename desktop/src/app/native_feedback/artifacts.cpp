/*
 * Gives evidence files a folder and writes them, each failure coming back as text. The folder
 * artifact_dir returns is what write_verification expects, and that in turn writes through
 * write_file.
 */
#include "app/native_feedback/artifacts.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace quovix::native_feedback {

std::expected<std::filesystem::path, std::string> artifact_dir(std::string_view missing) {
    const char* value = std::getenv(std::string(ARTIFACT_ENV).c_str());
    if (!value || !*value) return std::unexpected(std::string(missing));
    const std::filesystem::path dir(value);
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    // An existing folder is no error although create_directories then returns false, so only the
    // error code is tested.
    if (error) return std::unexpected(error.message());
    return dir;
}

CheckResult write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected(path.string() + ": " + std::strerror(errno));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a full disk shows in the test below instead of being lost in
    // the destructor.
    out.close();
    if (!out) return std::unexpected(path.string() + ": " + std::strerror(errno));
    return {};
}

CheckResult write_verification(const std::filesystem::path& dir, const Json& fields) {
    // nlohmann's object keeps its keys sorted, which is the order the file wants.
    return write_file(dir / "verification.json", fields.dump(2) + "\n");
}

} // namespace quovix::native_feedback
