/*
 * Performs blocking HTTPS requests through libcurl, one easy handle for each call. fetch() sets up
 * a Transfer on its stack and hands its address to curl, whose callbacks record the content length
 * and either collect the body or stream it to the caller's Sink. A callback that wants to stop
 * notes its reason in the Transfer, and fetch() turns that into the error text afterwards. The CA
 * path is the only setting shared between calls, and a mutex guards it.
 */
#include "system/net/https.hpp"

#include <curl/curl.h>

#include "base/decimal/decimal.hpp"
#include <mutex>

namespace quovix::net {
namespace {

constexpr long CONNECT_LIMIT_S = 10;
// Used with a limit of 1 byte per second: a transfer slower than that for 60 seconds is aborted,
// while a slow but steady one may go on.
constexpr long STALL_LIMIT_S = 60;

std::mutex ca_mutex;
std::string ca_file;

// Runs the global setup exactly once, even when several threads make their first fetch together.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    const Sink* sink = nullptr;
    const std::function<void(std::optional<std::uint64_t>)>* on_length = nullptr;
    bool length_told = false;
    std::uint64_t max_body = 0;
    std::uint64_t received = 0;
    std::string body;
    std::string sink_error;
    bool too_large = false;
    std::optional<std::uint64_t> content_length;
};

// Returning anything other than n makes curl abort with a general write error, so too_large or
// sink_error is set first to keep the real reason.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // The length is reported once, with the first body data, because the headers have been read by
    // then.
    if (!t->length_told) {
        t->length_told = true;
        if (t->on_length && *t->on_length) (*t->on_length)(t->content_length);
    }
    t->received += n;
    // A max_body of 0 means no limit. With a limit of 1000, exactly 1000 bytes pass; 900 followed
    // by 200 stops here, and the second chunk is not delivered.
    if (t->max_body && t->received > t->max_body) {
        t->too_large = true;
        return 0;
    }
    if (t->sink) {
        auto ok = (*t->sink)({reinterpret_cast<const std::uint8_t*>(data), n});
        if (!ok) {
            t->sink_error = ok.error();
            return 0;
        }
    } else {
        t->body.append(data, n);
    }
    return n;
}

// curl calls this for each header line, without a terminating zero. Names are compared in lower
// case because HTTP ignores their case. "Content-Length: 1234\r\n" is trimmed to "1234" before
// parsing, and a status line without a colon is passed over.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string name(line.substr(0, colon));
        for (auto& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (name == "content-length") {
            auto value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
                value.remove_suffix(1);
            t->content_length = parse_content_length(value);
        }
    }
    return size * count;
}

} // namespace

void set_ca_file(std::string path) {
    std::lock_guard lock(ca_mutex);
    ca_file = std::move(path);
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    return decimal::parse_unsigned(value);
}

std::expected<Response, std::string> fetch(const Request& request) {
    return fetch(request, Sink{});
}

std::expected<Response, std::string> fetch(const Request& request, const Sink& sink) {
    if (!request.url.starts_with("https://")) return std::unexpected("only https addresses are fetched: " + request.url);
    global_init();
    CURL* curl = curl_easy_init();
    if (!curl) return std::unexpected(std::string("could not start an HTTPS transfer"));
    Transfer t;
    // Plain pointers to the arguments are enough, since curl_easy_perform() returns only when the
    // transfer is over.
    t.sink = sink ? &sink : nullptr;
    t.max_body = request.max_body;
    t.on_length = &request.on_length;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    // Redirects stay on https: a feed must not be bounced to a plain address.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    // Keeps curl from using signals for timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, CONNECT_LIMIT_S);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, STALL_LIMIT_S);
    // Without a total limit, only the connect and stall limits apply.
    if (request.total_limit.count() > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(request.total_limit.count()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    {
        std::lock_guard lock(ca_mutex);
        // curl copies the string, so ca_file may change once the lock is released.
        if (!ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
    }
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
    if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (request.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // curl does not copy this buffer, so request.body must stay unchanged until the transfer
        // ends. The size is given separately because a body may contain zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
    }
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // Checked before rc, which would only say that writing failed.
    if (t.too_large) return std::unexpected("the response from " + request.url + " is larger than " +
                                            std::to_string(request.max_body) + " bytes");
    if (!t.sink_error.empty()) return std::unexpected(t.sink_error);
    if (rc != CURLE_OK) return std::unexpected(std::string(error[0] ? error : curl_easy_strerror(rc)));
    // The status is judged after the transfer, so a sink may already have received the body of an
    // error response.
    if (status < 200 || status > 299)
        return std::unexpected("HTTP status " + std::to_string(status) + " from " + request.url);
    // With a sink, body is empty here.
    return Response{status, t.content_length, std::move(t.body)};
}

} // namespace quovix::net
