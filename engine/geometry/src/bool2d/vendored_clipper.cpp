// The WebAssembly build has no shared library of the polygon clipper, so it compiles the
// library's one source file (third_party/clipper, unmodified) here, against the same header the
// native build uses. That build has no exceptions: a `try` block runs as plain code, its handler
// is never entered, and a `throw` stops the program. The overlay seam makes the library's
// throwing paths unreachable for valid input (closed paths only, every coordinate finite and far
// inside the library's range); what is left are the library's own consistency checks.
#if TESSIK_VENDORED_CLIPPER

// Every standard header the library uses is included before the keywords are redefined.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <list>
#include <ostream>
#include <queue>
#include <set>
#include <stdexcept>
#include <vector>

#include <polyclipping/clipper.hpp>

#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Weverything"
#define try if (true)
#define catch(...) else
#define throw for (std::abort();;)
#include "clipper.cpp"
#undef throw
#undef catch
#undef try
#pragma clang diagnostic pop

#endif
