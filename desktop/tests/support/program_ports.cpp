// The test programs install the lower groups' ports as the program's start-up does, before the
// first test, so every test meets the modules wired as in the running program.
#include "app/ports/ports.hpp"

#include <gtest/gtest.h>

namespace {

class ProgramPorts : public ::testing::Environment {
public:
    void SetUp() override { quovix::ports::install(); }
};

[[maybe_unused]] ::testing::Environment* const PROGRAM_PORTS =
    ::testing::AddGlobalTestEnvironment(new ProgramPorts);

} // namespace
