// The update tests' fixture: the fake HTTPS server of fake_https_server.hpp started for each
// test and stopped after it.
#pragma once

#include <gtest/gtest.h>

#include "fake_https_server.hpp"

namespace quovix::test {

class UpdateOnLoopback : public testing::Test, protected FakeHttps {
protected:
    void SetUp() override {
        const std::string problem = start();
        ASSERT_TRUE(problem.empty()) << problem;
    }
    void TearDown() override { stop(); }
};

} // namespace quovix::test
