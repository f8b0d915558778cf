// Reading IFCX files, the single-file and layer-stack caches and their memory estimates.
#include "models/native_ifcx/native_ifcx.hpp"

#include "base/memory/memory.hpp"
#include "base/regular_file/regular_file.hpp"
#include "base/utf8/utf8.hpp"
#include "models/scan_native/format.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>

namespace quovix::native_ifcx {

namespace stabilize_detail {
// Declared here so that testing::reset() can clear the stabiliser's state together with the
// caches.
void reset();
}

namespace {

constexpr std::uint64_t MIB = 1024 * 1024;

// A cached document is reused only while all three values match, so a rewrite of equal length is
// still noticed by its time.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    bool operator==(const FileStamp&) const = default;
};

std::string system_text(int error) {
    return std::error_code(error, std::system_category()).message();
}

std::expected<FileStamp, std::string> stamp_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(system_text(errno));
    return FileStamp{static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// A wrapped sum would look small and pass the memory check; stopping at the maximum makes it fail
// instead. The test subtracts first so that it cannot overflow itself.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    // The zero test comes first because it guards the division.
    return b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b
               ? std::numeric_limits<std::uint64_t>::max()
               : a * b;
}

std::mutex g_status_mutex;
std::function<memory::MemoryStatus()> g_status;

memory::MemoryStatus memory_now() {
    {
        std::lock_guard lock(g_status_mutex);
        // Runs with the mutex held, so the installed function must not call set_memory_status,
        // which would lock it again.
        if (g_status) return g_status();
    }
    return memory::memory_status();
}

// Available commit less its growth, else available physical memory, else unknown.
std::optional<std::uint64_t> available_bytes(const memory::MemoryStatus& s) {
    if (s.avail_commit) {
        const std::uint64_t growth = s.commit_growth.value_or(0);
        return *s.avail_commit > growth ? *s.avail_commit - growth : 0;
    }
    return s.avail_phys;
}

// ---- the JSON text --------------------------------------------------------------------------

struct Frame {
    // One open JSON object or array during parsing. data_array marks the top-level "data" list and
    // record an object directly inside it; keys is filled only for records.
    bool object = false;
    bool data_array = false;
    bool record = false;
    std::string key;
    std::set<std::string> keys;
};

// Returns the error text, or nothing on success. A null member counts as absent, while a null
// target is kept as an empty optional, which later removes the link of that name.
std::optional<std::string>
link_map(Json& value, std::map<std::string, std::optional<std::string>>& out, const char* member) {
    if (value.is_null()) return std::nullopt;
    if (!value.is_object()) return std::string(member) + " must be an object";
    for (auto& [name, target] : value.items()) {
        if (target.is_null())
            out[name] = std::nullopt;
        else if (target.is_string())
            out[name] = target.get<std::string>();
        else
            return std::string(member) + " \"" + name + "\" must be a path or null";
    }
    return std::nullopt;
}

// Takes a node in two shapes: an object with named members, or an array of one to four values in
// the order path, children, inherits, attributes. The index serves only the messages.
std::expected<NodeRecord, std::string> record_of(Json& raw, std::size_t index) {
    Json* path = nullptr;
    Json* children = nullptr;
    Json* inherits = nullptr;
    Json* attributes = nullptr;
    if (raw.is_object()) {
        auto member = [&](const char* key) -> Json* {
            auto it = raw.find(key);
            return it == raw.end() ? nullptr : &*it;
        };
        path = member("path");
        children = member("children");
        inherits = member("inherits");
        attributes = member("attributes");
    } else if (raw.is_array() && !raw.empty() && raw.size() <= 4) {
        path = &raw[0];
        if (raw.size() > 1) children = &raw[1];
        if (raw.size() > 2) inherits = &raw[2];
        if (raw.size() > 3) attributes = &raw[3];
    } else {
        return std::unexpected("data[" + std::to_string(index) + "] is not a node record");
    }
    if (!path || !path->is_string())
        return std::unexpected("data[" + std::to_string(index) + "] needs a string path");
    NodeRecord record;
    record.path = path->get<std::string>();
    if (children)
        if (auto e = link_map(*children, record.children, "children"))
            return std::unexpected(record.path + ": " + *e);
    if (inherits)
        if (auto e = link_map(*inherits, record.inherits, "inherits"))
            return std::unexpected(record.path + ": " + *e);
    if (attributes && !attributes->is_null()) {
        if (!attributes->is_object())
            return std::unexpected(record.path + ": attributes must be an object");
        // Values are moved out of the parsed tree, so raw is spent afterwards. Sharing them as
        // const lets nodes that inherit an attribute point to one copy.
        for (auto& [key, value] : attributes->items())
            record.attributes.emplace(key, std::make_shared<const Json>(std::move(value)));
    }
    return record;
}

// The DOM builder with the node records' duplicate keys refused. A SAX wrapper rather than the
// parser's callback, whose per-object bookkeeping grows with the size of the records' array.
class RecordSax {
public:
    // The false turns exceptions off, so a syntax error arrives through parse_error and a false
    // result.
    explicit RecordSax(Json& root) : dom_(root, false) {}
    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(Json::number_float_t v, const std::string& s) {
        return dom_.number_float(v, s);
    }
    bool string(std::string& v) { return dom_.string(v); }
    bool binary(Json::binary_t& v) { return dom_.binary(v); }
    bool start_object(std::size_t n) {
        push(true);
        return dom_.start_object(n);
    }
    bool key(std::string& k) {
        Frame& top = frames_.back();
        // Kept because push() reads it when the value opens, to recognise "data".
        top.key = k;
        // The DOM builder would quietly keep the last of two equal members, so the repeat has to
        // be caught here. Only members of the record itself are tested, not those nested in its
        // attributes.
        if (top.record && !top.keys.insert(k).second) {
            duplicate = "node record member \"" + k + "\" given twice";
            return false;
        }
        return dom_.key(k);
    }
    bool end_object() {
        frames_.pop_back();
        return dom_.end_object();
    }
    bool start_array(std::size_t n) {
        push(false);
        return dom_.start_array(n);
    }
    bool end_array() {
        frames_.pop_back();
        return dom_.end_array();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        error = e.what();
        return false;
    }

    std::string duplicate;
    std::string error;

private:
    // The number of open frames gives the depth. For {"data": [{...}]} the outer object is pushed
    // with none open, the array with one and the record with two. A record written as an array
    // gets no mark, having no member names to repeat.
    void push(bool object) {
        Frame frame;
        frame.object = object;
        if (frames_.size() == 1 && frames_[0].object)
            frame.data_array = !object && frames_[0].key == "data";
        if (frames_.size() == 2) frame.record = object && frames_[1].data_array;
        frames_.push_back(std::move(frame));
    }
    std::vector<Frame> frames_;
    nlohmann::detail::json_sax_dom_parser<Json> dom_;
};

template <typename Input>
std::expected<std::vector<NodeRecord>, ReadError> parse_input(Input&& input) {
    Json document;
    RecordSax sax(document);
    const bool parsed = Json::sax_parse(std::forward<Input>(input), &sax);
    // Tested before parsed, because a repeated member also stops the parser but leaves error
    // empty.
    if (!sax.duplicate.empty())
        return std::unexpected(ReadError{ReadError::Kind::json, sax.duplicate});
    if (!parsed) return std::unexpected(ReadError{ReadError::Kind::json, sax.error});
    if (!document.is_object())
        return std::unexpected(ReadError{ReadError::Kind::json, "the top level must be an object"});

    auto data = document.find("data");
    if (data == document.end() || !data->is_array())
        return std::unexpected(
            ReadError{ReadError::Kind::json, "\"data\" must be an array of node records"});
    std::vector<NodeRecord> records;
    records.reserve(data->size());
    for (std::size_t i = 0; i < data->size(); ++i) {
        auto record = record_of((*data)[i], i);
        if (!record)
            return std::unexpected(ReadError{ReadError::Kind::json, std::move(record.error())});
        records.push_back(std::move(*record));
    }

    // The version is judged last, so a file with both a broken record and a bad header is reported
    // as a JSON error. The text need only contain "ifcx" in some letter case.
    auto header = document.find("header");
    bool versioned = false;
    if (header != document.end() && header->is_object()) {
        auto version = header->find("ifcxVersion");
        versioned = version != header->end() && version->is_string() &&
                    utf8::ascii_lower(version->get_ref<const std::string&>()).find("ifcx") !=
                        std::string::npos;
    }
    if (!versioned) return std::unexpected(ReadError{ReadError::Kind::header, {}});
    return records;
}

// ---- the caches -----------------------------------------------------------------------------

struct FileEntry {
    // Taken before the file was read, so a change made during reading shows up as a different
    // stamp on the next call.
    FileStamp stamp;
    DocumentPtr document;
};
struct StackEntry {
    // Describes the whole layer list, and one entry is kept per model.
    std::string signature;
    DocumentPtr document;
};

std::mutex g_file_mutex;
std::map<std::string, FileEntry> g_files;
std::mutex g_stack_mutex;
std::map<std::string, StackEntry> g_stacks;

// The shared steps behind both caches. The document is stabilised while it can still be changed,
// and only then frozen as a shared const object.
std::expected<DocumentPtr, std::string> finish(const std::string& model_path,
                                               std::vector<NodeRecord> records) {
    auto document = compose_document(std::move(records));
    if (!document) return std::unexpected(std::move(document.error()));
    if (auto stable = stabilize(model_path, *document); !stable)
        return std::unexpected(std::move(stable.error()));
    return std::make_shared<const Document>(std::move(*document));
}

} // namespace

std::expected<std::vector<NodeRecord>, ReadError> parse_text(std::string_view text) {
    // The byte order mark is not JSON and is cut off; read_file does the same for files.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return parse_input(text);
}

// Errors carry a kind, so that callers can word I/O, header and JSON failures differently.
std::expected<std::vector<NodeRecord>, ReadError> read_file(const std::string& path) {
    // A FIFO or device under an IFCX name is refused rather than waited on.
    auto opened = regular_file::open_for_read(path);
    if (!opened) return std::unexpected(ReadError{ReadError::Kind::io, opened.error().text(path)});
    std::FILE* file = ::fdopen(opened->fd(), "rb");
    if (!file) return std::unexpected(ReadError{ReadError::Kind::io, system_text(errno)});
    (void)opened->release(); // the stream owns it now
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{file};
    // Streamed through a small buffer rather than read whole first.
    std::setvbuf(file, nullptr, _IOFBF, 8192);
    // Only a full three-byte mark is consumed. Otherwise, including for a file shorter than three
    // bytes, reading starts again at the beginning.
    unsigned char bom[3] = {};
    const std::size_t got = std::fread(bom, 1, 3, file);
    if (!(got == 3 && bom[0] == 0xEF && bom[1] == 0xBB && bom[2] == 0xBF)) std::rewind(file);
    if (std::ferror(file))
        return std::unexpected(ReadError{ReadError::Kind::io, system_text(errno)});
    return parse_input(file);
}

// Judges the name alone, in either letter case; the file need not exist.
bool is_path(std::string_view path) {
    auto extension = scan_native::extension_of(path);
    return extension && utf8::ascii_lower(*extension) == "ifcx";
}

// The lock is held through reading and composing. A second caller for the same file therefore
// waits and then finds the finished document, but callers for other files wait as well.
std::expected<DocumentPtr, std::string> open(const std::string& path) {
    auto stamp = stamp_of(path);
    if (!stamp) return std::unexpected(std::move(stamp.error()));

    std::lock_guard lock(g_file_mutex);
    if (auto cached = g_files.find(path); cached != g_files.end() && cached->second.stamp == *stamp)
        return cached->second.document;

    // "off" skips only the memory check; the file is still validated in full.
    const char* guard = std::getenv("QUOVIX_NATIVE_RENDERER_GUARD");
    if (!(guard && std::string_view(guard) == "off")) {
        const memory::MemoryStatus status = memory_now();
        // Three hundredths of the total commit, kept within 256 to 1536 MiB: 16 GiB gives 491 MiB,
        // and 64 GiB would give 1966 and is held to 1536. An unknown total uses the upper bound.
        std::uint64_t reserve = 1536 * MIB;
        if (status.total_commit)
            reserve =
                std::clamp<std::uint64_t>(*status.total_commit / MIB * 3 / 100, 256, 1536) * MIB;
        // The estimate is 24 times the file size plus 32 MiB, so a 100 MiB file needs 2432 MiB on
        // top of the reserve. If the available amount is unknown, the file is opened without a
        // check.
        const std::uint64_t needed = saturating_add(saturating_mul(24, stamp->size), 32 * MIB);
        if (auto available = available_bytes(status)) {
            const std::uint64_t usable = *available > reserve ? *available - reserve : 0;
            if (usable < needed)
                return std::unexpected("Not enough system memory to open this IFCX (estimated " +
                                       std::to_string(needed / MIB) + " MiB plus system reserve)");
        }
    }

    auto records = read_file(path);
    if (!records) {
        if (records.error().kind == ReadError::Kind::io)
            return std::unexpected(records.error().text);
        if (records.error().kind == ReadError::Kind::header)
            return std::unexpected(std::string("Invalid IFCX header.ifcxVersion"));
        return std::unexpected("Invalid IFCX JSON: " + records.error().text);
    }
    auto document = finish(path, std::move(*records));
    if (!document) return document;
    // Only success is stored, so a file that failed is tried again on the next call.
    g_files[path] = FileEntry{*stamp, *document};
    return document;
}

// The order of the layers matters: their records are joined in that order, and merge() lets later
// ones override earlier ones.
std::expected<DocumentPtr, std::string>
open_layers(const std::string& model_path, const std::vector<panel_state::IfcxLayer>& layers) {
    // Without layers the model file goes through the single-file cache. This happens before the
    // stack lock is taken, so the two cache locks are not nested.
    if (layers.empty()) return open(model_path);
    const bool any_enabled =
        std::any_of(layers.begin(), layers.end(), [](const auto& l) { return l.enabled; });
    // Disabled layers count towards the maximum too.
    if (layers.size() > MAX_LAYERS || !any_enabled)
        return std::unexpected(std::string("Enable at least one IFCX layer (maximum 64 files)"));
    {
        std::set<std::string_view> ids;
        for (const auto& l : layers)
            if (l.id.empty() || !ids.insert(l.id).second)
                return std::unexpected(std::string("IFCX layer ids must be unique and nonempty"));
    }
    // Changes with the order, path, stamp or enabled state of a layer, each of which forces a new
    // composition. Ids and names are left out, so renaming a layer keeps the cached result.
    std::string signature;
    for (const auto& l : layers) {
        if (!is_path(l.path))
            return std::unexpected(std::string("A layer must be a local IFCX file"));
        auto stamp = stamp_of(l.path);
        if (!stamp) return std::unexpected(l.name + ": " + stamp.error());
        // Lengths first, so that no path can imitate the fields after it.
        signature += std::to_string(l.path.size()) + ':' + l.path + ' ' +
                     std::to_string(stamp->size) + ' ' + std::to_string(stamp->seconds) + '.' +
                     std::to_string(stamp->nanoseconds) + (l.enabled ? " on\n" : " off\n");
    }

    std::lock_guard lock(g_stack_mutex);
    if (auto cached = g_stacks.find(model_path);
        cached != g_stacks.end() && cached->second.signature == signature)
        return cached->second.document;

    // Disabled layers are not read, so they add nothing to the estimate.
    std::uint64_t total = 0;
    for (const auto& l : layers) {
        if (!l.enabled) continue;
        auto stamp = stamp_of(l.path);
        if (!stamp) return std::unexpected(std::move(stamp.error()));
        total = saturating_add(total, stamp->size);
    }
    // Two enabled layers of 50 MiB need 2400 + 512 = 2912 MiB. Unlike open(), this subtracts no
    // reserve and does not consult the environment variable.
    const std::uint64_t needed = saturating_add(saturating_mul(24, total), 512 * MIB);
    if (auto available = available_bytes(memory_now()); available && *available < needed)
        return std::unexpected(std::string("Not enough memory to compose the IFCX layer stack"));

    std::vector<NodeRecord> records;
    for (const auto& l : layers) {
        if (!l.enabled) continue;
        auto read = read_file(l.path);
        if (!read) {
            if (read.error().kind == ReadError::Kind::io) return std::unexpected(read.error().text);
            if (read.error().kind == ReadError::Kind::header)
                return std::unexpected(l.name + ": invalid IFCX header");
            return std::unexpected(l.name + ": invalid IFCX: " + read.error().text);
        }
        // Moved rather than copied, and appended so that a later layer's records stay behind those
        // of the earlier ones.
        records.insert(records.end(), std::make_move_iterator(read->begin()),
                       std::make_move_iterator(read->end()));
    }
    auto document = finish(model_path, std::move(records));
    if (!document) return document;
    // Replaces the model's previous stack. Callers that still hold the old document keep it alive
    // through their own pointer.
    g_stacks[model_path] = StackEntry{std::move(signature), *document};
    return document;
}

// Removes the path as a single file and as the model of a stack. Stacks that merely use it as a
// layer stay, and rely on their signature. The first lock is released before the second is taken.
void forget(const std::string& path) {
    {
        std::lock_guard lock(g_stack_mutex);
        g_stacks.erase(path);
    }
    std::lock_guard lock(g_file_mutex);
    g_files.erase(path);
}

// Returns a copy, so the caller may change it without touching the cached document.
std::expected<Metadata, std::string> metadata(const std::string& path) {
    auto document = open(path);
    if (!document) return std::unexpected(std::move(document.error()));
    return (*document)->metadata;
}

namespace testing {

// An empty function brings back the real system readings.
void set_memory_status(std::function<memory::MemoryStatus()> status) {
    std::lock_guard lock(g_status_mutex);
    g_status = std::move(status);
}

// Clears both caches and the stabiliser's state, one lock at a time. A memory function set for a
// test stays in place.
void reset() {
    {
        std::lock_guard lock(g_file_mutex);
        g_files.clear();
    }
    {
        std::lock_guard lock(g_stack_mutex);
        g_stacks.clear();
    }
    stabilize_detail::reset();
}

} // namespace testing

} // namespace quovix::native_ifcx
