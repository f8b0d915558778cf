// The decoder's record and schema types for the signatures that carry them.
#pragma once

#include "tessik/core/schema_gen.hpp"
