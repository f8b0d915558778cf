/*
 * Finds out whether a newer release exists and fetches its package. check verifies the feed's
 * signature, parses those same bytes and compares versions; asset then picks one package kind, and
 * download holds the file against the digest from the feed. Failures come back as text in
 * std::expected, while "no newer version" is a success holding no feed. During a download the
 * receiving thread writes the file and a second thread hashes, joined by a bounded queue.
 */
#include "system/update/feed.hpp"

#include <sodium.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <span>
#include <thread>
#include <vector>
#include "base/decimal/decimal.hpp"
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "system/net/https.hpp"

namespace quovix::update {
namespace {

// For is_newer: "v1.4.0-beta" loses the "v" and everything from the first "-", leaving 1, 4, 0.
// The loop pushes before it looks for an end, so the result holds at least one part.
std::vector<std::uint64_t> version_parts(std::string_view v) {
    while (!v.empty() && v.front() == 'v') v.remove_prefix(1);
    if (auto dash = v.find('-'); dash != std::string_view::npos) v = v.substr(0, dash);
    std::vector<std::uint64_t> parts;
    std::size_t start = 0;
    for (;;) {
        auto dot = v.find('.', start);
        std::string_view part = v.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // A part that is no number (or too long for one) counts as 0.
        parts.push_back(decimal::parse_unsigned(part).value_or(0));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

std::optional<std::string> from_base64(std::string_view text) {
    // Decoding never grows the text, so a buffer of the input's length is enough and is cut to
    // size afterwards. No characters are ignored and no end pointer is passed, so a stray space or
    // trailing junk fails the whole decode; verify_signature therefore trims first.
    std::string out(text.size(), '\0');
    std::size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(len);
    return out;
}

bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

} // namespace

bool is_newer(std::string_view candidate, std::string_view running) {
    auto a = version_parts(candidate);
    auto b = version_parts(running);
    // The shorter version is padded with zeros, so 1.2 equals 1.2.0, and the first differing part
    // decides: 1.10 beats 1.9 because 10 > 9. With suffixes gone, 1.3.0-rc1 and 1.3.0 compare
    // equal and neither is newer.
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        std::uint64_t x = i < a.size() ? a[i] : 0;
        std::uint64_t y = i < b.size() ? b[i] : 0;
        if (x != y) return x > y;
    }
    return false;
}

std::expected<Feed, std::string> parse_feed(std::string_view text) {
    // The false turns parse exceptions off, so bad JSON comes back as a discarded value. Types are
    // checked before each get because get throws on a wrong one.
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::unexpected(std::string("update feed is not a JSON object"));
    if (!doc.contains("version") || !doc["version"].is_string())
        return std::unexpected(std::string("update feed: \"version\" must be a string"));
    if (!doc.contains("assets") || !doc["assets"].is_object())
        return std::unexpected(std::string("update feed: \"assets\" must be an object"));
    Feed feed{doc["version"].get<std::string>(), {}};
    for (const auto& [kind, a] : doc["assets"].items()) {
        if (!a.is_object() || !a.contains("url") || !a["url"].is_string() || !a.contains("sha256") ||
            !a["sha256"].is_string())
            return std::unexpected("update feed: asset \"" + kind + "\" needs \"url\" and \"sha256\" strings");
        feed.assets[kind] = {a["url"].get<std::string>(), a["sha256"].get<std::string>()};
    }
    return feed;
}

std::expected<void, std::string> verify_signature(std::string_view bytes, std::string_view signature_b64,
                                                  std::string_view public_key_b64) {
    if (!sodium_ready()) return std::unexpected(std::string("the signature library could not start"));
    auto key = from_base64(trimmed(public_key_b64));
    auto sig = from_base64(trimmed(signature_b64));
    // Lengths are checked first because crypto_sign_verify_detached takes bare pointers and reads
    // 32 key bytes and 64 signature bytes whatever the buffers hold.
    if (!key || key->size() != crypto_sign_PUBLICKEYBYTES || !sig || sig->size() != crypto_sign_BYTES)
        return std::unexpected(std::string(BAD_SIGNATURE));
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig->data()),
                                    reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                    reinterpret_cast<const unsigned char*>(key->data())) != 0)
        return std::unexpected(std::string(BAD_SIGNATURE));
    return {};
}

std::expected<std::optional<Feed>, std::string> check(const FeedConfig& config, std::string_view running_version) {
    if (config.url.empty() || config.public_key.empty())
        return std::unexpected(std::string("Updates are not configured for this build"));
    net::Request feed_request;
    feed_request.url = config.url;
    feed_request.max_body = FEED_LIMIT;
    auto body = net::fetch(feed_request);
    if (!body) return std::unexpected(body.error());
    // The signature comes first: nothing of an unsigned feed is read, let alone followed.
    net::Request sig_request;
    sig_request.url = config.url + ".sig";
    sig_request.max_body = 4096;
    auto sig = net::fetch(sig_request);
    if (!sig) return std::unexpected(std::string(BAD_SIGNATURE));
    // Both the check and parse_feed use the raw body; parsing and writing it out again first could
    // change bytes and break the signature.
    if (auto ok = verify_signature(body->body, sig->body, config.public_key); !ok) return std::unexpected(ok.error());
    auto feed = parse_feed(body->body);
    if (!feed) return std::unexpected(feed.error());
    if (!is_newer(feed->version, running_version)) return std::optional<Feed>{};
    return std::optional<Feed>{std::move(*feed)};
}

std::expected<Asset, std::string> asset(const Feed& feed, std::string_view kind) {
    auto it = feed.assets.find(std::string(kind));
    if (it == feed.assets.end())
        return std::unexpected("release " + feed.version + " has no " + std::string(kind) + " package");
    return it->second;
}

// install_package puts the version into a file name, so "/" must not get in: "1.4.0-rc.1" passes,
// "../x" fails at the slash.
bool safe_version(std::string_view v) {
    if (v.empty() || v.size() > 64) return false;
    for (char c : v)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '+') return false;
    return v != "." && v != "..";
}

namespace {

// The package's SHA-256, taken on a thread of its own: hashing alone takes about as long as
// receiving the package on a fast link, so the digest of one piece overlaps the receipt of the
// next. Pieces are gathered to 1 MiB before they are handed over, and at most 8 MiB wait.
class BackgroundDigest {
public:
    BackgroundDigest() { crypto_hash_sha256_init(&sha_); thread_ = std::thread([this] { run(); }); }
    ~BackgroundDigest() { stop(); }
    BackgroundDigest(const BackgroundDigest&) = delete;
    BackgroundDigest& operator=(const BackgroundDigest&) = delete;

    void add(std::span<const std::uint8_t> chunk) {
        gathering_.insert(gathering_.end(), chunk.begin(), chunk.end());
        if (gathering_.size() >= PIECE) hand_over();
    }
    // The digest of everything added, in lower-case hex.
    std::string hex() {
        // Order matters: the last piece, which may be under 1 MiB, is queued, then stop joins the
        // worker, and only then does this thread finalise the hash state. The state is spent
        // afterwards, so call hex once and add nothing more.
        hand_over();
        stop();
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256_final(&sha_, digest);
        char text[crypto_hash_sha256_BYTES * 2 + 1];
        sodium_bin2hex(text, sizeof text, digest, sizeof digest);
        return text;
    }

private:
    static constexpr std::size_t PIECE = 1 << 20;
    static constexpr std::size_t WAITING_LIMIT = 8 << 20;

    void hand_over() {
        if (gathering_.empty()) return;
        std::unique_lock lock(mutex_);
        // Room is tested before the piece is added, so a piece enters whenever less than 8 MiB
        // waits, whatever its own size. The piece being hashed no longer counts. Blocking here
        // slows the receipt instead of growing memory.
        room_.wait(lock, [&] { return waiting_ < WAITING_LIMIT; });
        waiting_ += gathering_.size();
        queue_.push_back(std::move(gathering_));
        gathering_ = {};
        gathering_.reserve(PIECE + (16 << 10));
        ready_.notify_one();
    }
    // Runs twice when hex was called, there and in the destructor; joinable makes the second join
    // a no-op. The lock is dropped before the join, as the worker needs it to finish.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ready_.notify_one();
        if (thread_.joinable()) thread_.join();
    }
    void run() {
        for (;;) {
            std::vector<std::uint8_t> piece;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return done_ || !queue_.empty(); });
                // done_ alone does not end the loop: it returns only once the queue is empty too,
                // so pieces queued before stop are still hashed.
                if (queue_.empty()) return;
                piece = std::move(queue_.front());
                queue_.pop_front();
                waiting_ -= piece.size();
            }
            room_.notify_one();
            // Hashing runs outside the lock so the receiver can queue meanwhile. sha_ needs no
            // lock, since only this thread touches it between the constructor and the join.
            crypto_hash_sha256_update(&sha_, piece.data(), piece.size());
        }
    }

    crypto_hash_sha256_state sha_;
    std::vector<std::uint8_t> gathering_;
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<std::vector<std::uint8_t>> queue_;
    std::size_t waiting_ = 0;
    bool done_ = false;
    std::thread thread_;
};

} // namespace

std::expected<void, std::string> download(const Asset& a, const std::string& path, const Progress& progress) {
    if (!sodium_ready()) return std::unexpected(std::string("the digest library could not start"));
    // O_EXCL makes an existing path an error, so a caller must clear the name first. This return
    // skips the unlink, because the file found there was not created here.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(path + ": " + std::strerror(errno));
    BackgroundDigest sha;
    constexpr std::uint64_t WRITEBACK_STEP = 8 << 20;
    std::uint64_t count = 0, flushed = 0;
    std::uint64_t total = 0;
    int last = 255;
    auto fail = [&](std::string text) -> std::expected<void, std::string> {
        ::close(fd);
        ::unlink(path.c_str());
        return std::unexpected(std::move(text));
    };
    net::Request request;
    request.url = a.url;
    // Without a length total stays 0, which keeps the division below from running; progress is
    // then silent until the final 100.
    request.on_length = [&](std::optional<std::uint64_t> length) { total = length.value_or(0); };
    auto response = net::fetch(request, [&](std::span<const std::uint8_t> chunk) -> std::expected<void, std::string> {
        sha.add(chunk);
        for (std::size_t done = 0; done < chunk.size();) {
            ssize_t n = ::write(fd, chunk.data() + done, chunk.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::unexpected(path + ": " + std::strerror(errno));
            done += std::size_t(n);
        }
        count += chunk.size();
        // The disk starts writing as the package arrives, so the closing fsync finds little left.
        if (count - flushed >= WRITEBACK_STEP) {
            (void)::sync_file_range(fd, off_t(flushed), off_t(count - flushed), SYNC_FILE_RANGE_WRITE);
            flushed = count;
        }
        if (total > 0) {
            // With a total of 200 and 50 bytes in, this gives 25; the cap holds it at 100 if more
            // arrives than announced.
            int pct = int(std::min<std::uint64_t>(count * 100 / total, 100));
            if (pct != last && progress) progress(pct);
            last = pct;
        }
        return {};
    });
    if (!response) return fail(response.error());
    // sync_file_range only starts the writing and promises nothing, so this fsync is what reports
    // whether the data reached the disk before install uses the file.
    if (::fsync(fd) != 0) return fail(path + ": " + std::strerror(errno));
    ::close(fd);
    const std::string hex = sha.hex();
    std::string want(trimmed(a.sha256));
    for (auto& c : want) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (want != hex) {
        ::unlink(path.c_str());
        return std::unexpected("checksum mismatch for " + a.url + " (got " + hex + ")");
    }
    if (progress) progress(100);
    return {};
}

} // namespace quovix::update
