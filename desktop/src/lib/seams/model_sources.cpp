/*
 * Provides access to model files of several kinds. Plain models are mapped into memory and shared
 * through a registry keyed by path: acquire opens or reuses an entry, native_model_close drops it,
 * and the mapping lasts until the last holder lets go. Layered documents come from a replaceable
 * answer function, GLB metadata is fetched from async_bodies, and the scan check looks only for
 * the path's existence.
 */
#include "lib/seams/model_sources.hpp"

#include "ifczip/ifczip.hpp"
#include "lib/async_bodies/seams.hpp"
#include "lib/seams/record.hpp"
#include "lib/utf8.hpp"
#include "scan_native/format.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

namespace quovix::seams {

namespace native_model {
namespace {

struct Registry {
    std::mutex mutex;
    // The key is the path as the caller gave it, not the resolved file, so two spellings of one
    // file get two mappings. A caller must close with the same spelling it acquired with.
    std::map<std::string, std::shared_ptr<const OpenModel>, std::less<>> open;
};

Registry& registry() {
    static Registry r;
    return r;
}

// Reads errno, so it must run before any other call that could change it.
std::string system_error(std::string_view what) {
    return std::string(what) + std::strerror(errno);
}

// The file's bytes, mapped read-only; an empty file maps nothing.
std::expected<std::shared_ptr<const OpenModel>, std::string> map_file(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(system_error("read error: "));
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // The text is built before the descriptor is closed, because close may overwrite errno.
        auto error = system_error("read error: ");
        ::close(fd);
        return std::unexpected(std::move(error));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::unexpected("read error: " + file + " is not a regular file");
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    void* data = nullptr;
    // mmap refuses a length of zero, so an empty file keeps a null pointer and size 0.
    if (size > 0) {
        data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (data == MAP_FAILED) {
            auto error = system_error("mmap error: ");
            ::close(fd);
            return std::unexpected(std::move(error));
        }
    }
    ::close(fd); // the mapping outlives the descriptor
    return std::make_shared<const OpenModel>(file, static_cast<const std::uint8_t*>(data), size);
}

} // namespace

OpenModel::~OpenModel() {
    // Size 0 means nothing was mapped, matching map_file. The cast is needed because munmap takes
    // a non-const pointer.
    if (size_ > 0) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

std::expected<std::shared_ptr<const OpenModel>, std::string> acquire(const std::string& path) {
    record("native_model::acquire", path);
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        // The returned copy shares ownership, so a close right afterwards does not unmap the
        // caller's bytes.
        if (auto it = r.open.find(path); it != r.open.end()) return it->second;
    }
    // Resolving and mapping happen without the lock, so slow file access does not hold up callers
    // who want other models.
    auto file = ifczip::resolve_path(path);
    if (!file) return std::unexpected(std::move(file.error()));
    auto model = map_file(file->string());
    if (!model) return model;
    auto& r = registry();
    // Declared after the model, so the lock is released first. If another caller won, try_emplace
    // leaves the new pointer alone and the surplus mapping is unmapped outside the lock.
    std::lock_guard lock(r.mutex);
    // Another caller may have opened it meanwhile: everyone shares the first mapping.
    return r.open.try_emplace(path, std::move(*model)).first->second;
}

// Closing a path that is not open is recorded and otherwise does nothing.
void native_model_close(const std::string& path) {
    record("native_model::native_model_close", path);
    auto& r = registry();
    // Declared before the lock on purpose: locals are destroyed in reverse order, so the pointer
    // goes last.
    std::shared_ptr<const OpenModel> gone;
    std::lock_guard lock(r.mutex);
    if (auto it = r.open.find(path); it != r.open.end()) {
        gone = std::move(it->second); // unmapped after the lock is released
        r.open.erase(it);
    }
}

std::size_t open_count() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.open.size();
}

} // namespace native_model

namespace native_ifcx {
namespace {

std::mutex g_mutex;
OpenLayersAnswer g_answer;

} // namespace

std::uint32_t Document::max_express_id() const {
    // The empty case needs its own answer, since max_element would return the end iterator, which
    // must not be dereferenced.
    return entity_ids.empty() ? 0 : *std::max_element(entity_ids.begin(), entity_ids.end());
}

std::expected<std::shared_ptr<const Document>, std::string>
open_layers(const std::string& path, const std::vector<panel_state::IfcxLayer>& layers) {
    std::string detail = path;
    // Path "a" with layers "x" and "y" is recorded as "a x y".
    for (const auto& l : layers) detail += " " + l.id;
    record("native_ifcx::open_layers", std::move(detail));
    OpenLayersAnswer answer;
    {
        std::lock_guard lock(g_mutex);
        // Copied so that the answer runs unlocked and may call set_open_layers_answer itself.
        answer = g_answer;
    }
    if (answer) return answer(path, layers);
    return std::unexpected(std::string(NOT_BUILT));
}

void set_open_layers_answer(OpenLayersAnswer answer) {
    std::lock_guard lock(g_mutex);
    g_answer = std::move(answer);
}

} // namespace native_ifcx

namespace native_glb {

bool is_path(std::string_view path) {
    auto ext = quovix::scan_native::extension_of(path);
    if (!ext) return false;
    // Lower-casing makes "GLB" and "glb" count alike.
    const std::string lower = utf8::ascii_lower(*ext);
    return lower == "glb" || lower == "gltf";
}

std::expected<panel_state::Json, std::string> metadata(const std::string& path) {
    auto elements = async_bodies::native_glb::metadata(path);
    if (!elements) return std::unexpected(std::move(elements.error()));
    // The first star opens the result, the second the pointer inside it; the caller gets its own
    // copy of the JSON.
    return **elements;
}

} // namespace native_glb

namespace scan_native {

std::expected<void, std::string> native_reader(const std::string& path) {
    record("scan_native::native_reader", path);
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return {};
    // A missing path is not an error to exists, which leaves the code clear, so the reason is
    // filled in here. A real failure, such as a denied directory, keeps the system's own code.
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return std::unexpected(path + ": " + ec.message());
}

} // namespace scan_native

} // namespace quovix::seams
