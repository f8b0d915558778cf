#include "base/control_file/control_file.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quovix::control_file {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::string error_text(std::error_code ec) {
    return os_error_text(ec.value());
}

// A name no other writer picks: pid plus random bytes.
std::string temp_name() {
    std::array<unsigned char, 8> bytes{};
    if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        // The kernel's source failing here only costs uniqueness; O_EXCL still guards.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i);
    }
    std::string name = std::string(FILE_NAME) + ".tmp-" + std::to_string(::getpid()) + "-";
    static constexpr char HEX[] = "0123456789abcdef";
    for (unsigned char b : bytes) {
        name += HEX[b >> 4];
        name += HEX[b & 15];
    }
    return name;
}

std::expected<void, std::string> write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

} // namespace

std::string os_error_text(int error_number) {
    return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) +
           ")";
}

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    while (i < s.size()) {
        const unsigned char c = byte(i);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        char32_t cp = 0;
        if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
        else return false;
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (byte(i + k) & 0x3F);
        }
        static constexpr char32_t MIN[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < MIN[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

std::optional<fs::path> path_for(const std::optional<std::string>& xdg_data_home,
                                 const std::optional<std::string>& home) {
    fs::path data;
    if (xdg_data_home) data = fs::path(*xdg_data_home);
    else if (home) data = fs::path(*home) / ".local" / "share";
    else return std::nullopt;
    return data / FOLDER / FILE_NAME;
}

std::optional<fs::path> path() {
    return path_for(env("XDG_DATA_HOME"), env("HOME"));
}

std::string to_text(const Record& record) {
    Json j = Json::object(); // std::map underneath: keys come out sorted
    j["exe"] = record.exe ? Json(*record.exe) : Json(nullptr);
    j["pid"] = record.pid;
    j["port"] = record.port;
    j["protocol"] = record.protocol;
    j["token"] = record.token;
    j["version"] = record.version;
    return j.dump(2);
}

std::expected<Record, std::string> parse(std::string_view text) {
    const Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::unexpected("control file is not a JSON object");
    Record r;
    const auto exe = j.find("exe");
    if (exe != j.end() && exe->is_string()) r.exe = exe->get<std::string>();
    else if (exe != j.end() && !exe->is_null()) return std::unexpected("control file: bad \"exe\"");
    const auto integer = [&](const char* key) -> std::optional<std::int64_t> {
        const auto it = j.find(key);
        if (it == j.end() || !it->is_number_integer()) return std::nullopt;
        return it->get<std::int64_t>();
    };
    const auto text_of = [&](const char* key) -> std::optional<std::string> {
        const auto it = j.find(key);
        if (it == j.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    const auto pid = integer("pid");
    const auto port = integer("port");
    const auto protocol = integer("protocol");
    auto token = text_of("token");
    auto version = text_of("version");
    if (!pid) return std::unexpected("control file: bad \"pid\"");
    if (!port || *port < 1 || *port > 65535) return std::unexpected("control file: bad \"port\"");
    if (!protocol) return std::unexpected("control file: bad \"protocol\"");
    if (!token) return std::unexpected("control file: bad \"token\"");
    if (!version) return std::unexpected("control file: bad \"version\"");
    r.pid = *pid;
    r.port = static_cast<std::uint16_t>(*port);
    r.protocol = static_cast<int>(*protocol);
    r.token = std::move(*token);
    r.version = std::move(*version);
    return r;
}

std::expected<Record, std::string> read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected(os_error_text(errno ? errno : ENOENT));
    std::ostringstream text;
    text << in.rdbuf();
    return parse(text.str());
}

std::optional<std::string> exe_for(const std::optional<std::string>& appimage,
                                   const std::optional<std::string>& executable) {
    const std::optional<std::string>& chosen = appimage ? appimage : executable;
    if (!chosen || !valid_utf8(*chosen)) return std::nullopt;
    return chosen;
}

std::optional<std::string> current_exe() {
    std::optional<std::string> executable;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) executable = self.string();
    return exe_for(env("APPIMAGE"), executable);
}

std::expected<void, std::string> write(const fs::path& file, const Record& record) {
    const fs::path folder = file.parent_path();
    if (folder.empty() || !file.has_filename()) return std::unexpected("bad control path");
    std::error_code ec;
    if (const fs::path above = folder.parent_path(); !above.empty()) {
        fs::create_directories(above, ec);
        if (ec) return std::unexpected(error_text(ec));
    }
    // Owner-only from the start: the token inside grants control of the program.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(os_error_text(errno));

    int fd = -1;
    fs::path temp;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = folder / temp_name();
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return std::unexpected(os_error_text(errno));
    }
    if (fd < 0) return std::unexpected(os_error_text(EEXIST));

    const auto fail = [&](int error_number) -> std::expected<void, std::string> {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(os_error_text(error_number));
    };
    if (auto written = write_all(fd, to_text(record)); !written) {
        ::close(fd);
        ::unlink(temp.c_str());
        return written;
    }
    if (::fsync(fd) != 0) return fail(errno);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return fail(errno);
    if (::rename(temp.c_str(), file.c_str()) != 0) return fail(errno);
    if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir); // the rename itself survives a crash; a failure here changes nothing read
        ::close(dir);
    }
    return {};
}

bool remove_if_token(const fs::path& file, std::string_view token) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    const Json j = Json::parse(text.str(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return false;
    const auto it = j.find("token");
    if (it == j.end() || !it->is_string() || it->get<std::string>() != token) return false;
    std::error_code ec;
    return fs::remove(file, ec);
}

} // namespace quovix::control_file
