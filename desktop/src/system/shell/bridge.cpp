#include "system/shell/bridge.hpp"

#include "base/script_text/script_text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>

namespace quovix::shell::bridge {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skip_space(std::string_view s, std::size_t i) {
    while (i < s.size() && is_space(s[i])) ++i;
    return i;
}

// End of the JSON string starting at s[i] == '"'; npos when unterminated.
std::size_t skip_string(std::string_view s, std::size_t i) {
    for (++i; i < s.size(); ++i) {
        if (s[i] == '\\')
            ++i;
        else if (s[i] == '"')
            return i + 1;
    }
    return std::string_view::npos;
}

// End of the JSON value starting at s[i]. Only its extent is found; the value itself is checked
// by whoever reads it (the dispatcher, for the arguments).
std::size_t skip_value(std::string_view s, std::size_t i) {
    if (i >= s.size()) return std::string_view::npos;
    if (s[i] == '"') return skip_string(s, i);
    if (s[i] == '{' || s[i] == '[') {
        int depth = 0;
        for (; i < s.size(); ++i) {
            char c = s[i];
            if (c == '"') {
                i = skip_string(s, i);
                if (i == std::string_view::npos) return i;
                --i;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (--depth == 0) return i + 1;
            }
        }
        return std::string_view::npos;
    }
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && !is_space(s[i])) ++i;
    return i;
}

std::expected<std::string, std::string> decode_string(std::string_view json) {
    auto value = nlohmann::json::parse(json, nullptr, false);
    if (!value.is_string()) return std::unexpected("expected a string");
    return value.get<std::string>();
}

// The program's own pages; only they get the bridge, and only their calls are served.
constexpr std::array<std::string_view, 3> BRIDGE_SCHEMES{"quovix", "eula", "native-renderer"};

} // namespace

bool scheme_may_invoke(std::string_view scheme) {
    return std::ranges::find(BRIDGE_SCHEMES, scheme) != BRIDGE_SCHEMES.end();
}

std::string scheme_of(std::string_view uri) {
    auto colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    std::string scheme;
    for (char c : uri.substr(0, colon)) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '+' || c == '-' || c == '.';
        if (!ok) return {};
        scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return scheme;
}

bool may_navigate(std::string_view uri, const std::vector<std::string>& own) {
    const std::string scheme = scheme_of(uri);
    if (scheme.empty()) return false;
    if (scheme == "about") {
        std::string_view rest = uri.substr(scheme.size() + 1);
        rest = rest.substr(0, rest.find_first_of("?#"));
        return rest == "blank" || rest == "srcdoc";
    }
    // "blob:quovix://localhost/<id>": the origin that made it follows the colon.
    if (scheme == "blob") {
        const std::string_view inner = uri.substr(scheme.size() + 1);
        const std::string inner_scheme = scheme_of(inner);
        return inner_scheme != "blob" && inner_scheme != "about" &&
               std::ranges::find(own, inner_scheme) != own.end();
    }
    return std::ranges::find(own, scheme) != own.end();
}

bool hosts_plugin_frames(std::string_view page_uri) {
    if (scheme_of(page_uri) != "quovix") return false;
    const auto mark = page_uri.find('?');
    if (mark == std::string_view::npos) return false;
    std::string_view query = page_uri.substr(mark + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        if (pair == "panel=left" || pair == "panel=right") return true;
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return false;
}

bool frame_may_load(std::string_view uri, std::string_view page_uri,
                    const std::vector<std::string>& own) {
    if (may_navigate(uri, own)) return true;
    const std::string scheme = scheme_of(uri);
    return (scheme == "http" || scheme == "https") && hosts_plugin_frames(page_uri);
}

bool may_show_in_top_frame(std::string_view uri, const std::vector<std::string>& own) {
    return may_navigate(uri, own);
}

std::expected<Message, std::string> parse_message(std::string_view text) {
    Message out;
    out.args_text = "{}";
    bool have_cmd = false;
    std::size_t i = skip_space(text, 0);
    if (i >= text.size() || text[i] != '{') return std::unexpected("IPC message is not an object");
    i = skip_space(text, i + 1);
    if (i < text.size() && text[i] == '}') return std::unexpected("IPC message has no command");
    while (i < text.size()) {
        if (text[i] != '"') return std::unexpected("IPC message is malformed");
        std::size_t key_end = skip_string(text, i);
        if (key_end == std::string_view::npos) return std::unexpected("IPC message is malformed");
        auto key = decode_string(text.substr(i, key_end - i));
        if (!key) return std::unexpected("IPC message is malformed");
        i = skip_space(text, key_end);
        if (i >= text.size() || text[i] != ':') return std::unexpected("IPC message is malformed");
        std::size_t value_start = skip_space(text, i + 1);
        std::size_t value_end = skip_value(text, value_start);
        if (value_end == std::string_view::npos || value_end == value_start)
            return std::unexpected("IPC message is malformed");
        std::string_view value = text.substr(value_start, value_end - value_start);
        if (*key == "cmd") {
            auto cmd = decode_string(value);
            if (!cmd) return std::unexpected("IPC message has no command");
            out.command = std::move(*cmd);
            have_cmd = true;
        } else if (*key == "token") {
            if (auto token = decode_string(value)) out.token = std::move(*token);
        } else if (*key == "args") {
            out.args_text = std::string(value);
        } else if (*key == "headers") {
            auto headers = nlohmann::json::parse(value, nullptr, false);
            if (headers.is_object())
                for (const auto& [name, header] : headers.items())
                    if (header.is_string())
                        out.headers.push_back({name, header.get<std::string>()});
        }
        i = skip_space(text, value_end);
        if (i < text.size() && text[i] == ',') {
            i = skip_space(text, i + 1);
            continue;
        }
        if (i < text.size() && text[i] == '}') {
            if (skip_space(text, i + 1) != text.size())
                return std::unexpected("IPC message is malformed");
            if (!have_cmd) return std::unexpected("IPC message has no command");
            return out;
        }
        return std::unexpected("IPC message is malformed");
    }
    return std::unexpected("IPC message is malformed");
}

std::string bridge_script(std::string_view token, std::string_view label) {
    // The token is hex digits only, so it is spliced as it is.
    std::string script = R"JS((() => {
  'use strict';
  if (window.__QUOVIX_IPC__ !== undefined) return;
  if (!@SCHEMES@.includes(location.protocol)) return;
  const token = '@TOKEN@';
  const label = @LABEL@;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.quovix;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const base = 'quovix-ipc://localhost/';
  const listeners = new Map();
  const parseOr = (text) => { try { return JSON.parse(text); } catch { return text; } };
  const plainHeaders = (h) => (h instanceof Headers ? Object.fromEntries(h.entries()) : h || {});
  const rejection = (e) => parseOr(e && typeof e.message === 'string' ? e.message : String(e));
  async function answer(response) {
    if (!response.ok) throw parseOr(await response.text());
    const type = response.headers.get('content-type') || '';
    if (type.startsWith('application/octet-stream')) return response.arrayBuffer();
    return JSON.parse(await response.text());
  }
  function call(path, body, headers) {
    const h = new Headers(headers || {});
    h.set('x-quovix-token', token);
    return fetch(base + path, { method: 'POST', body, headers: h }).then(answer);
  }
  function invoke(cmd, args, headers) {
    const name = String(cmd);
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args))
      return call(encodeURIComponent(name), args, headers);
    let text;
    try {
      text = '{"cmd":' + JSON.stringify(name) + ',"token":"' + token + '","headers":' +
        JSON.stringify(plainHeaders(headers)) + ',"args":' + (args === undefined ? '{}' : JSON.stringify(args)) + '}';
    } catch (e) {
      return Promise.reject(String(e));
    }
    return post(text).then(
      (r) => (typeof r === 'number' ? call('__reply/' + r + '/' + encodeURIComponent(name)) : JSON.parse(r)),
      (e) => { throw rejection(e); });
  }
  function listen(event, cb) {
    const name = String(event);
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    const entry = { cb };
    set.add(entry);
    return () => { set.delete(entry); };
  }
  function __emit(event, jsonText) {
    const set = listeners.get(event);
    if (!set || set.size === 0) return;
    const payload = JSON.parse(jsonText);
    for (const entry of [...set]) {
      try { entry.cb(payload, event); } catch (e) { console.error(e); }
    }
  }
  Object.defineProperty(window, '__QUOVIX_IPC__', {
    value: Object.freeze({ invoke, listen, __emit, label }),
    writable: false, configurable: false, enumerable: false,
  });
})();)JS";
    static constexpr std::string_view mark = "@TOKEN@";
    script.replace(script.find(mark), mark.size(), token);
    static constexpr std::string_view label_mark = "@LABEL@";
    script.replace(script.find(label_mark), label_mark.size(), script_text::json_string(label));
    std::string schemes = "[";
    for (auto scheme : BRIDGE_SCHEMES) {
        if (schemes.size() > 1) schemes += ", ";
        schemes += "'" + std::string(scheme) + ":'"; // plain names, nothing to escape
    }
    schemes += "]";
    static constexpr std::string_view schemes_mark = "@SCHEMES@";
    script.replace(script.find(schemes_mark), schemes_mark.size(), schemes);
    return script;
}

std::string_view context_menu_script() {
    return "window.addEventListener('contextmenu', (e) => e.preventDefault(), true);";
}

std::string new_token() {
    std::random_device device;
    std::array<std::uint32_t, 4> words{device(), device(), device(), device()};
    static constexpr char hex[] = "0123456789abcdef";
    std::string token;
    for (auto word : words)
        for (int shift = 28; shift >= 0; shift -= 4) token += hex[(word >> shift) & 0xF];
    return token;
}

std::expected<std::string, std::string> percent_decode(std::string_view text) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        int hi = i + 1 < text.size() ? digit(text[i + 1]) : -1;
        int lo = i + 2 < text.size() ? digit(text[i + 2]) : -1;
        if (hi < 0 || lo < 0) return std::unexpected("malformed escape");
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

} // namespace quovix::shell::bridge
