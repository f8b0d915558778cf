// Where the self-checks find the two test documents of the source tree: the release test model
// (an IFC file with two walls) and the IFCX test document. They are test data beside the
// desktop program's sources and are not shipped with the program.
#pragma once

#include <string>

namespace quovix::native_files {

// "testdata/native-release.ifc" beside the running executable when that file exists, else the
// source tree's copy (the desktop sources' folder, fixed at build time, joined with
// "../testdata/native-release.ifc"). Never fails; the file may still be missing.
std::string release_fixture_path();

// The source tree's IFCX test document: the desktop sources' folder joined with
// "../testdata/native-ifcx.ifcx".
std::string ifcx_fixture_path();

} // namespace quovix::native_files
