/*
 * Changes the letter case of UTF-8 text: pure ASCII is mapped directly, and anything else goes
 * through convert, which repairs ill-formed input, calls the given GLib function and copies its
 * result.
 */
#include "models/native_query/unicode_case.hpp"

#include "base/utf8/utf8.hpp"

#include <glib.h>

#include <memory>

namespace quovix::native_query {
namespace {

bool is_ascii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

// GLib wants well-formed UTF-8; its answer is freed with g_free.
template <class Convert>
std::string convert(std::string_view text, Convert&& g_convert) {
    // Declared outside the branch because text becomes a view of it and is still read by the
    // conversion below.
    std::string lossy;
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        lossy = utf8::lossy(text);
        text = lossy;
    }
    std::unique_ptr<gchar, decltype(&g_free)> out(
        g_convert(text.data(), static_cast<gssize>(text.size())), &g_free);
    // A null answer from the conversion becomes an empty string.
    return out ? std::string(out.get()) : std::string();
}

} // namespace

std::string unicode_lower(std::string_view text) {
    // Most names are ASCII: no allocation by GLib for them.
    if (is_ascii(text)) return utf8::ascii_lower(text);
    return convert(text, g_utf8_strdown);
}

std::string unicode_upper(std::string_view text) {
    if (is_ascii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return out;
    }
    return convert(text, g_utf8_strup);
}

} // namespace quovix::native_query
