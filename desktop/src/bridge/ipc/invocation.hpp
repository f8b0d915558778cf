// The call and reply records live in base/ so that the window shell below this group can name
// them; the IPC layer's callers keep including them here.
#pragma once

#include "base/invocation/invocation.hpp"
