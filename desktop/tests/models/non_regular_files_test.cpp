// A model name that is a FIFO, a device or a folder: every reader of a file the user named
// refuses it at once, saying why, instead of waiting for a writer that never comes.
#include "bridge/path_registry/path_registry.hpp"
#include "models/ifczip/ifczip.hpp"
#include "models/native_files/file_reads.hpp"
#include "models/native_glb/gltf.hpp"
#include "models/native_ifcx/native_ifcx.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace quovix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Folds success and failure into one string, so a reader that wrongly succeeds gives "<read>",
// which no case expects, and error() is not touched on a result that holds a value.
template <class T>
std::string error_of(const std::expected<T, std::string>& r) {
    return r ? "<read>" : r.error();
}

TEST(NonRegularFiles, EveryReaderRefusesAFifoOrFolderAtOnce) {
    // mkdtemp overwrites the X's in place, so the string must be writable, and it names the real
    // folder only after the call.
    std::string pattern = (fs::temp_directory_path() / "quovix-fifo-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    const auto fifo = [&](const std::string& name) {
        const fs::path path = dir / name;
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        PathRegistry::global().record(path, PathSource::opened);
        return path;
    };
    const auto not_regular = [](const fs::path& p) {
        return p.string() + " is not a regular file";
    };
    fs::create_directory(dir / "folder.ifc");
    PathRegistry::global().record(dir / "folder.ifc", PathSource::opened);

    // Readers return different result and error types; wrapping each in a function that yields a
    // string lets one table and one loop serve them all.
    struct Case {
        std::string what;
        fs::path path;
        std::function<std::string(const fs::path&)> read;
        std::string error;
    };
    const fs::path zip = fifo("model.ifczip");
    const fs::path ifcx = fifo("model.ifcx");
    const fs::path ifc = fifo("model.ifc");
    const fs::path glb = fifo("model.glb");
    const fs::path folder = dir / "folder.ifc";
    const Case cases[] = {
        {"an .ifczip unpacked", zip,
         [&](const fs::path& p) { return error_of(ifczip::extract_to_cache(dir / "cache", p)); },
         "ifczip: " + not_regular(zip)},
        {"an .ifcx opened", ifcx,
         [](const fs::path& p) {
             auto opened = native_ifcx::open(p.string());
             return opened ? std::string("<read>") : opened.error();
         },
         not_regular(ifcx)},
        {"an .ifcx read", ifcx,
         [](const fs::path& p) {
             // This reader's error is a struct, so the message is taken from its text member.
             auto read = native_ifcx::read_file(p.string());
             return read ? std::string("<read>") : read.error().text;
         },
         not_regular(ifcx)},
        {"an .ifc read whole", ifc,
         [](const fs::path& p) { return error_of(native_files::read_ifc_bytes(p.string())); },
         "read error: " + not_regular(ifc)},
        {"an .ifc read in part", ifc,
         [](const fs::path& p) {
             return error_of(native_files::read_ifc_chunk(p.string(), 0, 16));
         },
         "read error: " + not_regular(ifc)},
        {"a .glb opened", glb,
         [](const fs::path& p) {
             auto opened = native_glb::open_document(p);
             return opened ? std::string("<read>") : opened.error();
         },
         std::string(native_glb::NOT_REGULAR) + glb.string()},
        {"a folder read whole", folder,
         [](const fs::path& p) { return error_of(native_files::read_ifc_bytes(p.string())); },
         "read error: Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A thread of its own lets the test time the reader. The future of std::async blocks in
        // its destructor until the thread ends, so a reader that is stuck must be released below
        // or the test itself would hang.
        auto answer = std::async(std::launch::async, c.read, c.path);
        // A reader that waits on the FIFO is let go (a writer's open wakes it) so the test can
        // end and say so.
        if (answer.wait_for(20s) != std::future_status::ready) {
            // O_NONBLOCK keeps this open from waiting in its turn: with no reader on the FIFO it
            // fails at once. Closing the descriptor then gives a released reader end of file.
            const int writer = ::open(c.path.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
            ADD_FAILURE() << "the reader waited on " << c.path;
        }
        EXPECT_EQ(answer.get(), c.error);
    }
    // The archive has to be refused before the unpacking creates its target folder.
    EXPECT_FALSE(fs::exists(dir / "cache")) << "the FIFO archive left a cache folder";
    // The registry is shared by the whole process, so the paths recorded here are dropped before
    // another test runs.
    PathRegistry::global().clear();
    // The overload with an error code does not throw on a file system error, so a failed cleanup
    // does not fail the test.
    std::error_code ec;
    fs::remove_all(dir, ec);
}

} // namespace
} // namespace quovix
