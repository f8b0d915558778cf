// The guard of the load tests that set an environment variable around queued work.
#pragma once

#include "env_support.hpp"
#include "viewer/native_renderer/load/queue.hpp"

namespace quovix::load_test {

// The queue's workers read the environment when the queue drains: a scope that sets a variable
// around queued work declares this after the variable, so the workers have stopped before the
// variable goes back (a worker once crashed reading it while a test restored it).
struct WorkersStoppedFirst : env_test::AtScopeEnd {
    WorkersStoppedFirst() : AtScopeEnd([] { native_renderer::load::testing::stop_queue(); }) {}
};

} // namespace quovix::load_test
