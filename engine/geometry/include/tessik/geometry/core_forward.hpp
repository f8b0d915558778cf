// The decoder's record and schema types that the geometry signatures carry.
#pragma once

#include "tessik/core/schema_gen.hpp"
