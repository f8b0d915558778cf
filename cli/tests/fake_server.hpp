#pragma once
// A control server stand-in on 127.0.0.1 for the command line's tests: it writes a control file
// that points at itself and answers request lines as the test says.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace cli::test {

class FakeServer {
public:
    enum class Mode { Answer, Silent, CloseAfterRequest };
    // The reply line (without "\n") to one request; the default answers {"ok":true,"result":null}.
    using Answer = std::function<std::string(const nlohmann::json& request)>;

    explicit FakeServer(std::string folder, Mode mode = Mode::Answer, Answer answer = {});
    ~FakeServer();

    const std::string& control_path() const { return control_; }
    std::uint16_t port() const { return port_; }
    const std::string& token() const { return token_; }
    std::vector<nlohmann::json> requests();
    int connections() const { return connections_; }
    /// Writes the control file again with other contents (protocol, mode bits, exe...).
    void write_control(const nlohmann::json& content, unsigned mode = 0600);

private:
    void serve(int fd);

    std::string control_;
    std::string token_ = std::string(64, 'a');
    Mode mode_;
    Answer answer_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<nlohmann::json> requests_;
    std::vector<std::thread> workers_;
    std::vector<int> open_fds_;
};

/// Runs the built quovix-cli with `args`; `env` entries "NAME=value" replace, "-NAME" unsets.
struct Run {
    std::string out;
    int code = -1;
};
Run run_cli(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
            const std::string& program = "");
std::string cli_program();

}  // namespace cli::test
