// One element's meshes replaced by a simplified mesh: the public door for consumers outside the
// engine (the desktop's re-meshing of chosen elements). The declarations stay beside their
// implementation, where the page engine's sources include them too.
#pragma once

#include "../../../src/simplify_session.hpp"
