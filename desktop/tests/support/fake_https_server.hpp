// An HTTPS server on 127.0.0.1 with a throw-away certificate authority (tools/fake_https),
// recording each request, and an ed25519 key pair made at run time to sign feeds with. No test
// framework here: the tests' fixture and the update benchmark both start it.
#pragma once

#include <sodium.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "shared_paths.hpp"
#include "system/net/https.hpp"
#include "system/update/feed.hpp"

namespace quovix::test {
namespace fs = std::filesystem;

// The encoded length from libsodium counts the closing NUL, so the buffer starts one character too
// long and is cut at the NUL: a 32-byte key needs 45 characters and yields 44.
inline std::string b64(const unsigned char* data, std::size_t n) {
    std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, n, sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// The 32-byte digest becomes 64 lower-case digits plus a NUL, which ends the returned string.
inline std::string sha256_hex(const std::string& bytes) {
    unsigned char d[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char hex[sizeof d * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, d, sizeof d);
    return hex;
}

// start() must succeed before the other members are of use, and the owner calls stop() itself, as
// there is no destructor to do it.
class FakeHttps {
public:
    // Starts the server over a new folder; the error names what failed.
    std::string start() {
        // sodium_init() returns 1 when the library is already running, so only a negative result
        // is a failure and later starts in one process pass.
        if (sodium_init() < 0) return "libsodium did not start";
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
        char tmpl[] = "/tmp/quovix-update-XXXXXX";
        if (!::mkdtemp(tmpl)) return "no temporary folder";
        dir_ = tmpl;
        fs::create_directories(dir_ / "root");
        log_ = dir_ / "requests.jsonl";
        int out[2];
        if (::pipe(out) != 0) return "no pipe";
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        // The child's standard output becomes the pipe, through which it reports its port and
        // certificate file.
        posix_spawn_file_actions_adddup2(&files, out[1], 1);
        posix_spawn_file_actions_addclose(&files, out[0]);
        std::string script = (fs::path(tessik::test::paths::source_dir) / "tools/fake_https/fake_https.py").string();
        std::string root = (dir_ / "root").string(), log = log_.string();
        char* argv[] = {const_cast<char*>("python3"), script.data(), root.data(), log.data(), nullptr};
        const int spawned = posix_spawnp(&pid_, "python3", &files, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&files);
        ::close(out[1]);
        if (spawned != 0) {
            ::close(out[0]);
            return "python3 could not be started";
        }
        // Reads up to the first newline, which also waits until the server has reported. The
        // parent's write end is closed by now, so a child that exits early ends the loop instead
        // of blocking it.
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        // The first space splits the line: "8443 ca.pem" gives port 8443 and file "ca.pem", and
        // later spaces stay in the file name.
        auto space = line.find(' ');
        if (space == std::string::npos) return "the fake server did not start: " + line;
        port_ = std::stoi(line.substr(0, space));
        net::set_ca_file(line.substr(space + 1));
        // Each start makes a new pair, so signatures from an earlier start no longer match
        // config().
        crypto_sign_keypair(public_key_, secret_key_);
        return {};
    }
    void stop() {
        // Waiting reaps the child and ensures it has ended before its folder is removed. Resetting
        // pid_ keeps a second stop() from signalling again.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        net::set_ca_file("");
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + "/" + path; }
    void serve(const std::string& path, const std::string& bytes) {
        fs::create_directories((dir_ / "root" / path).parent_path());
        // The temporary stream closes at the end of the statement, so the file is fully written
        // when serve() returns; an existing file is replaced.
        std::ofstream(dir_ / "root" / path, std::ios::binary) << bytes;
    }
    // Passing another secret key gives a well-formed signature that the key in config() does not
    // verify.
    std::string sign(const std::string& bytes, const unsigned char* key = nullptr) {
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                             key ? key : secret_key_);
        return b64(sig, sizeof sig);
    }
    // An empty signature writes no signature file, but one from an earlier publish() stays in
    // place.
    void publish(const std::string& feed, const std::string& signature) {
        serve("linux/latest.json", feed);
        if (!signature.empty()) serve("linux/latest.json.sig", signature + "\n");
    }
    update::FeedConfig config() const { return {url("linux/latest.json"), b64(public_key_, sizeof public_key_)}; }
    // Reads the whole log again on each call, one JSON object a line, and gives the paths in
    // logged order.
    std::vector<std::string> requested() const {
        std::vector<std::string> paths;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) paths.push_back(nlohmann::json::parse(line)["path"]);
        return paths;
    }

    fs::path dir_;
    fs::path log_;
    pid_t pid_ = -1;
    int port_ = 0;
    unsigned char public_key_[crypto_sign_PUBLICKEYBYTES];
    unsigned char secret_key_[crypto_sign_SECRETKEYBYTES];
};

} // namespace quovix::test
