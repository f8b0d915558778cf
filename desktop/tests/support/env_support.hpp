// An environment variable set (or unset) for one scope of a test, its old value back after.
#pragma once

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

namespace quovix::env_test {

class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        set(value);
    }
    ~ScopedEnv() { set(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void set(const std::optional<std::string>& v) {
        if (v)
            ::setenv(name_.c_str(), v->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    std::string name_;
    std::optional<std::string> old_;
};

// Runs `done` when the scope ends. Declared after a ScopedEnv, it runs before the variable is
// restored: a test whose program threads read the environment stops them there, since setting a
// variable while another thread reads the environment races with it (the C library may move the
// list the reader is in).
class AtScopeEnd {
public:
    explicit AtScopeEnd(std::function<void()> done) : done_(std::move(done)) {}
    ~AtScopeEnd() {
        if (done_) done_();
    }
    AtScopeEnd(const AtScopeEnd&) = delete;
    AtScopeEnd& operator=(const AtScopeEnd&) = delete;

private:
    std::function<void()> done_;
};

} // namespace quovix::env_test
