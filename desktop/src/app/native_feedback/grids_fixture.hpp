// The grid check's fixture: the release test model with an assembly, a presentation layer and two
// grids of two axes each added, as IFC4 STEP text the program carries itself.
#pragma once

#include <string>
#include <string_view>

namespace quovix::native_feedback {

// The text as stored: grid coordinates in millimetre-like numbers, the grids placed away from
// the origin.
std::string_view grid_fixture_source();

// Replaces every occurrence of `from` in `text`, left to right, never rescanning what it wrote.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

// The file the check writes: the stored text with the grids moved to the origin and their
// coordinates turned into metres.
std::string grid_fixture_text();

} // namespace quovix::native_feedback
