/*
 * Reads, checks and writes the renderer settings as one JSON file, and builds the reply that joins
 * them with the running renderer's record and the cache figures. Text becomes a record in fixed
 * steps: parse, typed read, normalise, then the environment's visual profile on top; text that
 * fails the parse or the typed read gives the defaults. No record is cached, so each getter that
 * needs a stored value reads the file again. Changes are a read, an edit and a save under
 * SETTINGS_WRITE_LOCK, which the reading and saving functions do not take themselves. The running
 * renderer's record lives only in memory, under a mutex of its own.
 */
#include "state/renderer_settings/store.hpp"

#include "base/app_config/app_config.hpp"
#include "bridge/ipc/args.hpp"
#include "state/save_file/save_file.hpp"
#include "base/script_text/script_text.hpp"
#include "state/panel_state/shared_state.hpp"
#include "state/renderer_settings/caches.hpp"
#include "state/renderer_settings/recover.hpp"
#include "base/logging/logging.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <tuple>
#include <unordered_set>
#include <vector>

namespace quovix::renderer_settings {

// Must span the whole read, change and save, not the save alone, or one writer could put back
// values another has just replaced. It is not recursive, so code holding it must not call
// save_detail or recover_unreadable_file.
std::mutex SETTINGS_WRITE_LOCK;
// Counts only while the environment gives no override (effective_residency_bytes). It stands alone
// and guards no other data, so relaxed loads and stores are enough.
std::atomic<std::uint64_t> AUTO_RESIDENCY_BYTES{INITIAL_AUTO_RESIDENCY_BYTES};

namespace {

using Json = nlohmann::json;

// "custom" is not listed, yet it survives normalize_record, because a word missing from this list
// becomes "custom" anyway.
constexpr std::array<std::string_view, 4> PRESETS{"light", "quality", "maximum", "saving"};
// Compared exactly, without the trimming and lower-casing of normalized_word: "High" in the file
// is read as the default detail.
constexpr std::array<std::string_view, 5> DETAILS{"lowest", "low", "medium", "high", "highest"};
constexpr std::string_view ARCHITECTURAL = "architectural";
constexpr std::uint64_t GIB = std::uint64_t{1} << 30;
constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

// A variable counts as set when it holds valid UTF-8, the empty text included.
std::optional<std::string> env_text(std::string_view name) {
    // The name is copied into a string because a string_view need not end in the zero byte that
    // getenv looks for.
    const char* value = std::getenv(std::string(name).c_str());
    if (!value || !script_text::valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

// An unset variable matches nothing, not even an empty `expected`.
bool env_is(std::string_view name, std::string_view expected) {
    auto value = env_text(name);
    return value && *value == expected;
}

template <std::size_t N>
bool is_one_of(std::string_view value, const std::array<std::string_view, N>& words) {
    return std::find(words.begin(), words.end(), value) != words.end();
}

// Trimmed and ASCII lower-cased; then the accepted word itself or the fallback.
std::string normalized_word(std::string_view value,
                            std::initializer_list<std::string_view> accepted,
                            std::string_view fallback) {
    // Spelled out, so the result does not depend on the C locale and bytes above 127 are never
    // taken for spaces.
    const auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!value.empty() && space(value.front())) value.remove_prefix(1);
    while (!value.empty() && space(value.back())) value.remove_suffix(1);
    // Lower-cased after the trim: " Vulkan\n" becomes "vulkan" and is accepted, while "vulkan 2"
    // matches no word and gives the fallback.
    std::string lower(value);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (std::string_view word : accepted)
        if (lower == word) return lower;
    return std::string(fallback);
}

// Infinity gives the fallback, not the nearer bound: with the exposure's range an infinite value
// becomes 1.0, but 9 becomes 1.5. NaN has to be caught first, as std::clamp would pass it through.
float clamp_finite(float value, float low, float high, float fallback) {
    return std::isfinite(value) ? std::clamp(value, low, high) : fallback;
}

// Compares against the room left above b, since a + b itself would already have wrapped around.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > U64_MAX - b ? U64_MAX : a + b;
}

// --- Reading -------------------------------------------------------------------------------

// The parsed text, or nothing when it is not JSON or an object of it names a key twice
// (the parser itself would keep the last of them).
std::optional<Json> parse_unique_keys(std::string_view text) {
    // One set of key names for each object still open, the innermost last. "hour" may therefore
    // stand both in the outer object and inside "sun"; only a repeat within the same object
    // counts.
    std::vector<std::unordered_set<std::string>> open_objects;
    bool duplicate = false;
    Json::parser_callback_t check = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start:
            open_objects.emplace_back();
            break;
        case Json::parse_event_t::key:
            // insert reports false for a name already in the set. The parser hands over the
            // decoded key, so two spellings of one name that differ only in escapes are the same
            // key here.
            if (!open_objects.empty() &&
                !open_objects.back().insert(parsed.get<std::string>()).second)
                duplicate = true;
            break;
        case Json::parse_event_t::object_end:
            if (!open_objects.empty()) open_objects.pop_back();
            break;
        default:
            break;
        }
        // Returning false would drop the value from the result. Duplicates are only noted here and
        // judged once the parse is over.
        return true;
    };
    // The last argument turns exceptions off: bad syntax comes back as a discarded value, tested
    // on the next line.
    Json value = Json::parse(text.begin(), text.end(), check, false);
    if (value.is_discarded() || duplicate) return std::nullopt;
    return value;
}

// Typed member reads: absent keeps the value; present with the wrong type fails the record.
bool read_member(const Json& object, const char* key, std::uint32_t& out) {
    auto it = object.find(key);
    if (it == object.end()) return true;
    // The parser marks only whole numbers without a minus sign as unsigned, so -1 and 30.0 are
    // both refused.
    if (!it->is_number_unsigned()) return false;
    const auto value = it->get<std::uint64_t>();
    // Tested before narrowing: 4294967296 would otherwise be stored as 0.
    if (value > std::numeric_limits<std::uint32_t>::max()) return false;
    out = static_cast<std::uint32_t>(value);
    return true;
}
bool read_member(const Json& object, const char* key, float& out) {
    auto it = object.find(key);
    if (it == object.end()) return true;
    // Whole numbers pass too, which append_float relies on: it writes 13.0 as "13".
    if (!it->is_number()) return false;
    out = ipc::to_f32(it->get<double>());
    return true;
}
bool read_member(const Json& object, const char* key, bool& out) {
    auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
}
// A null counts as present with the wrong type, here and in the other overloads, so it fails the
// record and does not mean "use the default".
bool read_member(const Json& object, const char* key, std::string& out) {
    auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// A sun object that lacks intensity or ambient gets the fixed defaults, not the light of the
// file's lighting word; that is used only when the whole "sun" key is absent. On failure `sun` may
// be half filled, so the caller must drop it.
bool read_sun(const Json& value, SunSettings& sun) {
    if (!value.is_object()) return false;
    sun = sun_key_missing();
    return read_member(value, "enabled", sun.enabled) && read_member(value, "hour", sun.hour) &&
           read_member(value, "intensity", sun.intensity) &&
           read_member(value, "ambient", sun.ambient) &&
           read_member(value, "softness", sun.softness);
}

// The record of a settings object, keys it lacks filled in; nothing when a value does not fit.
std::optional<StoredSettings> record_of(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    // The base for keys an existing file lacks. It is not the same record as StoredSettings{},
    // which stands in when there is no usable file at all.
    StoredSettings s = StoredSettings::key_missing();
    // The chain stops at the first value of the wrong type, and the half-filled record is then
    // dropped. Keys not named here are ignored, and the next save leaves them out, as
    // settings_text writes only the keys it knows.
    const bool read =
        read_member(value, "geometry_cache_gib", s.geometry_cache_gib) &&
        read_member(value, "graphics_preset", s.graphics_preset) &&
        read_member(value, "color_presentation", s.color_presentation) &&
        read_member(value, "motion_fps", s.motion_fps) && read_member(value, "unlit", s.unlit) &&
        read_member(value, "mode", s.mode) && read_member(value, "backend", s.backend) &&
        read_member(value, "lighting", s.lighting) && read_member(value, "exposure", s.exposure) &&
        read_member(value, "antialiasing", s.antialiasing) &&
        read_member(value, "edge_enhancement", s.edge_enhancement) &&
        read_member(value, "shadows", s.shadows) &&
        read_member(value, "ambient_occlusion", s.ambient_occlusion) &&
        read_member(value, "shadow_resolution", s.shadow_resolution) &&
        read_member(value, "shadow_softness", s.shadow_softness) &&
        read_member(value, "surface_zoom", s.surface_zoom) &&
        read_member(value, "detail", s.detail);
    if (!read) return std::nullopt;
    if (auto sun = value.find("sun"); sun != value.end()) {
        if (!read_sun(*sun, s.sun)) return std::nullopt;
    } else {
        // Without a sun of its own the file's sun light is its lighting's.
        std::tie(s.sun.intensity, s.sun.ambient) = sun_light(normalize_lighting(s.lighting));
    }
    return s;
}

// Values of the right type but out of range are mended one by one, and the rest of the record is
// kept: motion_fps 45 becomes 60, a cache size of 0 becomes 1 and 900 becomes 512. Only the
// reading path calls this; save_settings writes what it is given.
void normalize_record(StoredSettings& s) {
    if (!is_one_of(s.graphics_preset, PRESETS)) s.graphics_preset = custom_preset();
    if (s.motion_fps != 0 && s.motion_fps != 30 && s.motion_fps != 60) s.motion_fps = 60;
    s.geometry_cache_gib = std::clamp<std::uint32_t>(s.geometry_cache_gib, 1, 512);
    if (s.color_presentation != "calm") s.color_presentation = default_color_presentation();
    s.mode = normalize_mode(s.mode);
    s.backend = normalize(s.backend);
    s.lighting = normalize_lighting(s.lighting);
    s.exposure = normalize_exposure(s.exposure);
    s.antialiasing = normalize_antialiasing(s.antialiasing);
    s.edge_enhancement = normalize_edge_enhancement(s.edge_enhancement);
    s.shadows = normalize_shadows(s.shadows);
    s.ambient_occlusion = normalize_ambient_occlusion(s.ambient_occlusion);
    normalize_sun(s.sun);
    s.shadow_resolution = normalize_shadow_resolution(s.shadow_resolution);
    s.shadow_softness = normalize_shadow_softness(s.shadow_softness);
    if (!is_one_of(s.detail, DETAILS)) s.detail = default_detail();
}

// While QUOVIX_NATIVE_VISUAL_PROFILE is "architectural" every record shows the profile, the sun
// switched on at 15:00; the file keeps what it holds until the next save.
StoredSettings pinned(StoredSettings s) {
    // Applied last, after normalising, so nothing from the file can override the profile.
    if (env_is(VISUAL_PROFILE_ENV, ARCHITECTURAL)) {
        apply_architectural_profile(s);
        // Set here because apply_architectural_profile leaves the sun's switch and hour alone.
        s.sun.enabled = true;
        s.sun.hour = 15.0f;
    }
    return s;
}

// The file's bytes as they are; nothing when it cannot be opened or read.
std::optional<std::string> read_bytes(const std::filesystem::path& path) {
    // O_CLOEXEC keeps the descriptor from leaking into a program started by another thread during
    // the read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        // A read may return fewer bytes than asked for, so only 0 means the end of the file.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            // A signal came before any data did; the read is tried again and nothing is lost.
            if (errno == EINTR) continue;
            ::close(fd);
            // What was read so far is dropped, so that a cut-off text is never taken for the whole
            // file.
            return std::nullopt;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // An empty file gives an empty text, not nothing, so recover_unreadable_file treats it as
    // present but unreadable.
    return text;
}

// Invalid UTF-8 looks the same as a missing file here. recover_unreadable_file has to tell the two
// apart and so calls read_bytes itself.
std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::optional<std::string> text = read_bytes(path);
    if (!text || !script_text::valid_utf8(*text)) return std::nullopt;
    return text;
}

// --- Writing -------------------------------------------------------------------------------

// The shortest decimal text that reads back as the same 32-bit value ("0.66", "13").
// A value that is not finite has no JSON form; the key's fallback stands in.
void append_float(std::string& out, float value, float fallback) {
    // The shortest form of a float fits in 32 characters with room to spare, so `ec` is not looked
    // at. to_chars also writes a point as the decimal mark in every locale.
    char buffer[32];
    const float v = std::isfinite(value) ? value : fallback;
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    out.append(buffer, end);
}

// A float of the reply: its shortest text, written as a fraction ("1.0") when that is whole.
void append_reply_float(std::string& out, float value) {
    // The search starts where this number begins; a point in the text already written would
    // otherwise hide that this one is whole.
    const std::size_t start = out.size();
    append_float(out, value, 0.0f);
    if (out.find_first_of(".e", start) == std::string::npos) out += ".0";
}

// Expects a finite value, which write_active checks before calling. 8192 is written as "8192.0".
void append_double(std::string& out, double value) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    out += text;
    if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

template <class T>
void append_number(std::string& out, T value) {
    // Only integers come here; the longest 64-bit value has 20 digits.
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end);
}

// Writes one JSON object straight into the caller's string: the opening brace on construction, the
// closing one on destruction. The text is complete only once the writer is gone, and a nested
// writer must end before the outer one takes its next key.
class Writer {
public:
    explicit Writer(std::string& out) : out_(out) { out_ += '{'; }
    ~Writer() { out_ += '}'; }
    // A copy would add a second closing brace when it was destroyed.
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Puts a comma before every key but the first and returns the string, to which the caller must
    // append exactly one value. The name is written without escaping, so it must hold no quotes,
    // backslashes or control characters.
    std::string& key(std::string_view name) {
        if (!first_) out_ += ',';
        first_ = false;
        out_ += '"';
        out_ += name;
        out_ += "\":";
        return out_;
    }
    void text(std::string_view name, std::string_view value) {
        key(name) += script_text::json_string(value);
    }
    void flag(std::string_view name, bool value) { key(name) += value ? "true" : "false"; }
    void u32(std::string_view name, std::uint32_t value) { append_number(key(name), value); }
    void u64(std::string_view name, std::uint64_t value) { append_number(key(name), value); }
    // For the settings file: a whole value stays whole ("13"). reply_f32 writes the same value as
    // "13.0".
    void f32(std::string_view name, float value, float fallback) {
        append_float(key(name), value, fallback);
    }
    void reply_f32(std::string_view name, float value) { append_reply_float(key(name), value); }

private:
    std::string& out_;
    bool first_ = true;
};

void write_sun(std::string& out, const SunSettings& sun) {
    const SunSettings fallback = sun_key_missing();
    Writer w(out);
    w.flag("enabled", sun.enabled);
    w.f32("hour", sun.hour, fallback.hour);
    w.f32("intensity", sun.intensity, fallback.intensity);
    w.f32("ambient", sun.ambient, fallback.ambient);
    w.f32("softness", sun.softness, fallback.softness);
}

// --- The reply -----------------------------------------------------------------------------

void write_active(std::string& out, const ActiveRenderer& a) {
    Writer w(out);
    w.text("backend", a.backend);
    w.text("adapter", a.adapter);
    // The key is written either way; an absent or non-finite size becomes null, as JSON has no
    // form for infinity or NaN.
    if (a.memory_mib && std::isfinite(*a.memory_mib))
        append_double(w.key("memoryMib"), *a.memory_mib);
    else
        w.key("memoryMib") += "null";
    w.text("setting", a.setting);
    w.text("antialiasing", a.antialiasing);
    w.text("edgeEnhancement", a.edge_enhancement);
    w.text("shadows", a.shadows);
    w.text("ambientOcclusion", a.ambient_occlusion);
}

void write_usage(std::string& out, const GeometryCacheUsage& u) {
    Writer w(out);
    w.u64("hits", u.hits);
    w.u64("misses", u.misses);
    w.u64("sealed", u.sealed);
    w.u64("usedBytes", u.used_bytes);
    w.u64("workingSetBytes", u.working_set_bytes);
    w.flag("workingSetExceedsBudget", u.working_set_exceeds_budget);
    w.u64("ifcBytes", u.ifc_bytes);
    w.u64("ifcEntries", u.ifc_entries);
    w.u64("scanBytes", u.scan_bytes);
    w.u64("scanEntries", u.scan_entries);
    w.u64("webviewBytes", u.webview_bytes);
    w.u64("webviewEntries", u.webview_entries);
    w.u64("scanHits", u.scan_hits);
    w.u64("scanMisses", u.scan_misses);
    w.u64("scanSealed", u.scan_sealed);
}

// `record` is empty while no renderer is recorded as running, and is read or written only with
// `mutex` held.
struct Active {
    std::mutex mutex;
    std::optional<ActiveRenderer> record;
};
// Built on the first call, which the language makes safe between threads, so it is ready even for
// code that runs during static initialisation.
Active& active_state() {
    static Active state;
    return state;
}

} // namespace

// --- Defaults and normalisers --------------------------------------------------------------

StoredSettings StoredSettings::key_missing() {
    // Starts from the struct's own initialisers and sets apart the fields whose value for a
    // missing key is decided here. A motion_fps of 0 is one of the accepted values, so
    // normalize_record leaves it as it is.
    StoredSettings s;
    s.graphics_preset = custom_preset();
    s.motion_fps = 0;
    s.ambient_occlusion = default_ambient_occlusion();
    s.sun = sun_key_missing();
    return s;
}

SunSettings sun_key_missing() {
    SunSettings sun;
    sun.softness = 0.0f;
    return sun;
}

// Intensity first, then ambient; each pair adds up to 1. The word must already be normalised, as
// "Crisp" would get the neutral pair.
std::pair<float, float> sun_light(std::string_view lighting) {
    if (lighting == "crisp") return {0.78f, 0.22f};
    if (lighting == "soft") return {0.52f, 0.48f};
    return {0.66f, 0.34f};
}

// In this and the following normalisers the fallback word is not listed as accepted: it fails the
// match and comes back as itself, so normalising twice changes nothing.
std::string normalize_mode(std::string_view value) {
    return normalized_word(value, {"native"}, "webview2");
}
// Accepts the words on every platform; whether the backend can run here is not checked.
std::string normalize(std::string_view backend) {
    return normalized_word(backend, {"vulkan", "metal", "dx12"}, "auto");
}
std::string normalize_lighting(std::string_view value) {
    return normalized_word(value, {"crisp", "soft"}, "neutral");
}
std::string normalize_antialiasing(std::string_view value) {
    return normalized_word(value, {"msaa8", "off"}, "msaa4");
}
std::string normalize_edge_enhancement(std::string_view value) {
    return normalized_word(value, {"off"}, "crease");
}
std::string normalize_shadows(std::string_view value) {
    return normalized_word(value, {"off"}, "directional");
}
std::string normalize_ambient_occlusion(std::string_view value) {
    return normalized_word(value, {"ssao"}, "off");
}

std::string custom_preset() {
    return "custom";
}
std::string default_color_presentation() {
    return "original";
}
// From here to default_ambient_occlusion the words equal the fallbacks of the matching
// normalisers. Change both together, or a missing key and an unknown word would lead to different
// settings.
std::string default_mode() {
    return "webview2";
}
std::string default_backend() {
    return "auto";
}
std::string default_lighting() {
    return "neutral";
}
std::string default_antialiasing() {
    return "msaa4";
}
std::string default_edge_enhancement() {
    return "crease";
}
std::string default_shadows() {
    return "directional";
}
std::string default_ambient_occlusion() {
    return "off";
}
std::string default_detail() {
    return "low";
}

float normalize_exposure(float value) {
    return clamp_finite(value, 0.5f, 1.5f, 1.0f);
}
float normalize_shadow_softness(float value) {
    return clamp_finite(value, 0.1f, 5.0f, 0.53f);
}
// Not a clamp to the nearest size: 3000 and 8192 both become 2048.
std::uint32_t normalize_shadow_resolution(std::uint32_t value) {
    return value == 1024 || value == 2048 || value == 4096 ? value : 2048;
}
// Hour 20 becomes 18, while a NaN hour becomes 13. The fallbacks for intensity and ambient are the
// neutral pair of sun_light.
void normalize_sun(SunSettings& sun) {
    sun.hour = clamp_finite(sun.hour, 6.0f, 18.0f, 13.0f);
    sun.intensity = clamp_finite(sun.intensity, 0.0f, 1.5f, 0.66f);
    sun.ambient = clamp_finite(sun.ambient, 0.0f, 1.0f, 0.34f);
    sun.softness = clamp_finite(sun.softness, 0.0f, 1.0f, 0.0f);
}

// These values are not normalised afterwards when `pinned` applies them, so each must lie within
// its normaliser's range, as shadow_softness 1.2 does within 0.1 to 5. Fields not named here keep
// their stored values.
void apply_architectural_profile(StoredSettings& s) {
    s.lighting = "crisp";
    s.exposure = 1.1f;
    s.sun.intensity = 0.88f;
    s.sun.ambient = 0.12f;
    s.sun.softness = 0.05f;
    s.shadows = "directional";
    s.shadow_resolution = 4096;
    s.shadow_softness = 1.2f;
    s.ambient_occlusion = "ssao";
}

// --- The file ------------------------------------------------------------------------------

StoredSettings settings_from_text(std::string_view text) {
    // One value of the wrong type costs the whole record: {"motion_fps":"60"} gives the defaults
    // for everything, even if the other keys are good.
    auto value = parse_unique_keys(text);
    std::optional<StoredSettings> record = value ? record_of(*value) : std::nullopt;
    if (!record) return pinned(StoredSettings{});
    normalize_record(*record);
    return pinned(std::move(*record));
}

// Must write every key that record_of reads; a setting added there but not here would be lost at
// the next save.
std::string settings_text(const StoredSettings& s) {
    const StoredSettings fallback = StoredSettings::key_missing();
    std::string out;
    out.reserve(512);
    {
        // The block ends the writer before the return. A writer still alive at that point could
        // add its closing brace after the string had been moved out.
        Writer w(out);
        w.u32("geometry_cache_gib", s.geometry_cache_gib);
        w.text("graphics_preset", s.graphics_preset);
        w.text("color_presentation", s.color_presentation);
        w.u32("motion_fps", s.motion_fps);
        w.flag("unlit", s.unlit);
        w.text("mode", s.mode);
        w.text("backend", s.backend);
        w.text("lighting", s.lighting);
        w.f32("exposure", s.exposure, fallback.exposure);
        w.text("antialiasing", s.antialiasing);
        w.text("edge_enhancement", s.edge_enhancement);
        w.text("shadows", s.shadows);
        w.text("ambient_occlusion", s.ambient_occlusion);
        write_sun(w.key("sun"), s.sun);
        w.u32("shadow_resolution", s.shadow_resolution);
        w.f32("shadow_softness", s.shadow_softness, fallback.shadow_softness);
        w.flag("surface_zoom", s.surface_zoom);
        w.text("detail", s.detail);
    }
    return out;
}

std::optional<std::filesystem::path> settings_path() {
    // Self-checks and capture runs may work on a settings file of their own.
    const bool self_check =
        env_is(RENDERER_ENV, "1") || env_is(SUN_PANEL_TEST_ENV, "1") || env_text(CAPTURE_ENV);
    // The capture variable counts as soon as it is set, even to empty text, while the other two
    // must be exactly "1".
    if (self_check) {
        // Read directly, without the UTF-8 test of env_text, since a path may hold other bytes.
        // Unset or empty falls through to the usual file.
        const char* file = std::getenv(std::string(TEST_SETTINGS_FILE_ENV).c_str());
        if (file && *file) return std::filesystem::path(file);
    }
    if (auto dir = app_config::config_dir()) return *dir / SETTINGS_FILE;
    return std::nullopt;
}

// No path, no file and invalid UTF-8 all end in the same defaults, without an error. It takes no
// lock, so save_detail can call it while holding the write lock.
StoredSettings stored_settings() {
    auto path = settings_path();
    std::optional<std::string> text = path ? read_file(*path) : std::nullopt;
    if (!text) return pinned(StoredSettings{});
    return settings_from_text(*text);
}

// Takes no lock, as save_detail and recover_unreadable_file already hold it. The record is written
// unnormalised; only floats that are not finite are replaced.
Status save_settings(const StoredSettings& settings) {
    auto path = settings_path();
    if (!path) return std::unexpected(std::string(NO_DATA_DIRECTORY));
    // A bare file name, possible through the test variable, has no parent folder to create. A
    // folder that already exists is not an error.
    if (const auto parent = path->parent_path(); !parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) return std::unexpected("could not create " + parent.string() + ": " + ec.message());
    }
    const std::string text = settings_text(settings);
    auto written = save_file::write_atomic(
        *path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    if (!written) {
        std::string_view reason = written.error();
        // The message built below has its own opening and names the path, so the shared prefix is
        // cut off; a reason without the prefix passes whole.
        if (reason.starts_with(save_file::SAVE_ERROR_PREFIX))
            reason.remove_prefix(save_file::SAVE_ERROR_PREFIX.size());
        return std::unexpected("could not save " + path->string() + ": " + std::string(reason));
    }
    return {};
}

// Returns the notice to show when the file was there but unusable, otherwise nothing. The lock is
// held from the read to the reset, so a save under the same lock cannot slip in between and be
// overwritten by the defaults.
std::optional<std::string> recover_unreadable_file() {
    std::lock_guard lock(SETTINGS_WRITE_LOCK);
    const auto path = settings_path();
    if (!path) return std::nullopt;
    const std::optional<std::string> bytes = read_bytes(*path);
    if (!bytes) return std::nullopt; // absent (or not ours to read): nothing was lost
    // The same tests as the normal read, so exactly the files that would silently give the
    // defaults are caught. A value that is merely out of range passes, as normalising mends it.
    if (script_text::valid_utf8(*bytes)) {
        auto value = parse_unique_keys(*bytes);
        if (value && record_of(*value)) return std::nullopt;
    }
    // Kept byte for byte before the defaults replace it, so a hand edit gone wrong can be mended.
    std::filesystem::path kept = *path;
    // += appends to the file name itself; /= would name an entry inside a folder.
    kept += CORRUPT_SUFFIX;
    auto copied = save_file::write_atomic(
        kept, {reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
    // Returns before the defaults are saved: with no copy made, the file in place is the only one
    // left.
    if (!copied) {
        logging::warn(LOG_TARGET, "settings file " + path->string() +
                                      " cannot be read; the defaults are in use, and it is left "
                                      "as it is since no copy could be kept: " +
                                      copied.error());
        return std::string(SETTINGS_RESET_NOTICE);
    }
    // Saves the plain defaults, not a pinned record, so the visual profile does not enter the file
    // here. If this save fails the notice is still returned, and the next call finds the same
    // unreadable file.
    const Status reset = save_settings(StoredSettings{});
    logging::warn(LOG_TARGET, "settings file " + path->string() + " cannot be read (" +
                                  std::to_string(bytes->size()) +
                                  " bytes); it is kept as " + kept.string() +
                                  (reset ? " and the defaults are saved in its place"
                                         : " and the defaults are in use: " + reset.error()));
    return std::string(SETTINGS_RESET_NOTICE) + " " + std::string(SETTINGS_KEPT_AS) +
           kept.string();
}

// The word is stored as given; an unknown one turns into the default at the next read. An
// unreadable file reads as the defaults and is replaced by this save, so recover_unreadable_file
// has to run earlier if its content is to be kept.
Status save_detail(std::string_view detail) {
    std::lock_guard lock(SETTINGS_WRITE_LOCK);
    StoredSettings settings = stored_settings();
    settings.detail = std::string(detail);
    return save_settings(settings);
}

std::string detail_setting() {
    return stored_settings().detail;
}

// Both values come from one read, so they belong to the same state of the file even if a save
// happens meanwhile.
MotionSettings motion_settings() {
    const StoredSettings s = stored_settings();
    return {s.motion_fps, s.unlit};
}

VisualSettings visual_settings() {
    StoredSettings s = stored_settings();
    return {std::move(s.lighting), s.exposure};
}

// A set variable wins over the file even when its word is unknown or empty: " OFF " gives "off",
// but "none" and "" give "directional", not the stored choice. The three settings with a variable
// below work the same way.
std::string shadow_setting() {
    if (auto pin = env_text(SHADOWS_ENV)) return normalize_shadows(*pin);
    // The comparison keeps the answer to these two words even for the plain defaults, which
    // settings_from_text does not pass through normalize_record.
    return stored_settings().shadows == "off" ? "off" : "directional";
}

std::string antialiasing_setting() {
    if (auto pin = env_text(MSAA_ENV)) return normalize_antialiasing(*pin);
    std::string stored = stored_settings().antialiasing;
    return stored == "off" || stored == "msaa8" ? stored : "msaa4";
}

std::string edge_enhancement_setting() {
    if (auto pin = env_text(EDGES_ENV)) return normalize_edge_enhancement(*pin);
    return stored_settings().edge_enhancement == "off" ? "off" : "crease";
}

std::string ambient_occlusion_setting() {
    if (auto pin = env_text(AO_ENV)) return normalize_ambient_occlusion(*pin);
    return stored_settings().ambient_occlusion == "ssao" ? "ssao" : "off";
}

// The stored choice alone: the backend variable is not consulted here, only reported by
// renderer_settings_get as pinnedByEnvironment.
std::string backend_setting() {
    std::string stored = stored_settings().backend;
    return stored == "vulkan" || stored == "metal" || stored == "dx12" ? stored : "auto";
}

// --- The running renderer ------------------------------------------------------------------

void set_active(std::optional<ActiveRenderer> record) {
    auto& state = active_state();
    std::lock_guard lock(state.mutex);
    state.record = std::move(record);
}

// Returns a copy made under the lock, so the caller may use it while another thread replaces the
// record.
std::optional<ActiveRenderer> active() {
    auto& state = active_state();
    std::lock_guard lock(state.mutex);
    return state.record;
}

// Does nothing while no renderer is recorded; it never creates a record.
void update_active_shadows(bool on) {
    auto& state = active_state();
    std::lock_guard lock(state.mutex);
    if (state.record) state.record->shadows = on ? "directional" : "off";
}

// Turns a number of MiB into bytes. Nothing means no override, while 0 is an override of zero.
// "1.5" gives 1572864, "0.0001" comes to 104 bytes and is raised to 1024, and "-1" and "12x" give
// nothing.
std::optional<std::uint64_t> parse_residency_override(std::optional<std::string_view> value) {
    if (!value) return std::nullopt;
    std::string_view text = *value;
    // from_chars does not accept a leading plus, so one is removed. It stays before a minus, so
    // that "+-0" fails and does not pass as zero.
    if (text.starts_with('+') && !text.substr(1).starts_with('-')) text.remove_prefix(1);
    double mib = 0.0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), mib);
    // The whole text must be the number: " 5" and "5 MB" are refused, and so is "1e999", which is
    // out of a double's range.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // from_chars also reads "inf" and "nan", and NaN would slip through the sign test alone.
    if (!std::isfinite(mib) || mib < 0.0) return std::nullopt;
    // Returned before the minimum of 1024 below, which would otherwise turn zero into a small
    // budget.
    if (mib == 0.0) return 0;
    const double bytes = std::floor(mib * 1048576.0);
    // 2^64 is the first double beyond the range of u64.
    if (bytes >= 18446744073709551616.0) return U64_MAX;
    // The cast is defined only because larger values have returned above; converting a double
    // outside the integer's range is undefined.
    return std::max<std::uint64_t>(static_cast<std::uint64_t>(bytes), 1024);
}

// The variable is read once, at the first call, and kept for the whole run, unlike the other
// variables here, which are read each time.
std::optional<std::uint64_t> residency_override() {
    static const std::optional<std::uint64_t> value = [] {
        auto text = env_text(RESIDENCY_ENV);
        return parse_residency_override(text ? std::optional<std::string_view>(*text)
                                             : std::nullopt);
    }();
    return value;
}

std::uint64_t effective_residency_bytes() {
    if (auto value = residency_override()) return *value;
    return AUTO_RESIDENCY_BYTES.load(std::memory_order_relaxed);
}

// --- The reply -----------------------------------------------------------------------------

RendererSettings renderer_settings_get() {
    RendererSettings reply;
    reply.stored = stored_settings();
    reply.active = active();
    // Without a running renderer the budget stays empty, and reply_text writes it as null.
    if (reply.active) {
        // A budget beyond what 32 bits hold shows as their largest value, not wrapped around.
        reply.geometry_budget_mib = static_cast<std::uint32_t>(std::min<std::uint64_t>(
            effective_residency_bytes() >> 20, std::numeric_limits<std::uint32_t>::max()));
    }

    const Caches sources = caches();
    const DiskUsage web = sources.webview_usage();
    const CacheFigures native = sources.native_usage();
    const CacheFigures scan = sources.scan_usage();
    GeometryCacheUsage& u = reply.geometry_cache_usage;
    // The plain hit, miss and sealed counts are the native cache's alone; the scan cache has its
    // own fields further down and is not added in.
    u.hits = native.hits;
    u.misses = native.misses;
    u.sealed = native.sealed;
    u.used_bytes = saturating_add(saturating_add(native.bytes, scan.bytes), web.bytes);
    // The web viewer's bytes are part of used_bytes but not of the working set, so they cannot
    // trip the budget flag.
    u.working_set_bytes = saturating_add(native.working_set_bytes, scan.working_set_bytes);
    // The limit is read afresh, as the caches' own prune reads it.
    const std::uint64_t limit_gib = stored_settings().geometry_cache_gib;
    // Computed in 64 bits. The stored size is at most 512 after normalising, so the product stays
    // far below overflow, and a working set exactly at the limit does not exceed it.
    u.working_set_exceeds_budget = u.working_set_bytes > limit_gib * GIB;
    u.ifc_bytes = native.bytes;
    u.ifc_entries = native.entries;
    u.scan_bytes = scan.bytes;
    u.scan_entries = scan.entries;
    u.webview_bytes = web.bytes;
    u.webview_entries = web.entries;
    u.scan_hits = scan.hits;
    u.scan_misses = scan.misses;
    u.scan_sealed = scan.sealed;

    // Follows the renderer's record, not the stored mode; the two differ after a mode change until
    // the restart.
    reply.running_mode = reply.active ? "native" : "webview2";
    reply.pinned_by_environment = env_text(BACKEND_ENV).has_value();
    return reply;
}

// Uses key names of its own, unlike the file's, and leaves out the detail setting.
std::string reply_text(const RendererSettings& r) {
    const StoredSettings& s = r.stored;
    std::string out;
    out.reserve(1024);
    {
        Writer w(out);
        if (r.geometry_budget_mib)
            w.u32("geometryBudgetMib", *r.geometry_budget_mib);
        else
            w.key("geometryBudgetMib") += "null";
        w.u32("geometryCacheGib", s.geometry_cache_gib);
        write_usage(w.key("geometryCacheUsage"), r.geometry_cache_usage);
        w.text("graphicsPreset", s.graphics_preset);
        w.text("colorPresentation", s.color_presentation);
        w.u32("motionFps", s.motion_fps);
        w.flag("unlit", s.unlit);
        w.text("mode", s.mode);
        w.text("backend", s.backend);
        w.text("lighting", s.lighting);
        w.reply_f32("exposure", s.exposure);
        w.text("antialiasing", s.antialiasing);
        w.text("edgeEnhancement", s.edge_enhancement);
        w.text("shadows", s.shadows);
        w.text("ambientOcclusion", s.ambient_occlusion);
        {
            // The inner block closes the sun object before the next key; otherwise
            // "shadowResolution" would land inside it. write_sun is not reused, as it writes whole
            // floats without a fraction.
            Writer sun(w.key("sun"));
            sun.flag("enabled", s.sun.enabled);
            sun.reply_f32("hour", s.sun.hour);
            sun.reply_f32("intensity", s.sun.intensity);
            sun.reply_f32("ambient", s.sun.ambient);
            sun.reply_f32("softness", s.sun.softness);
        }
        w.u32("shadowResolution", s.shadow_resolution);
        w.reply_f32("shadowSoftness", s.shadow_softness);
        w.flag("surfaceZoom", s.surface_zoom);
        w.text("runningMode", r.running_mode);
        if (r.active)
            write_active(w.key("active"), *r.active);
        else
            w.key("active") += "null";
        w.flag("pinnedByEnvironment", r.pinned_by_environment);
    }
    return out;
}

void publish_settings(shell::App& app) {
    // Tested first, so that without a shared state neither the file nor the caches are queried.
    if (!panel_state::shared_state(app)) return;
    auto value = panel_state::Json::parse(reply_text(renderer_settings_get()), nullptr, false);
    panel_state::set_shared(app, SETTINGS_KEY, std::move(value), panel_state::HUB_ORIGIN);
}

namespace testing {
// Resets memory only: the settings file stays, and so does a residency override that has already
// been read.
void reset() {
    set_active(std::nullopt);
    AUTO_RESIDENCY_BYTES.store(INITIAL_AUTO_RESIDENCY_BYTES, std::memory_order_relaxed);
}
} // namespace testing

} // namespace quovix::renderer_settings
