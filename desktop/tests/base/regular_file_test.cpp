// Opening a file from outside without waiting on it: only a regular file opens, whatever else
// stands under the name is refused at once, and what opens reads as usual.
#include "base/regular_file/regular_file.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace quovix::regular_file {
namespace {

namespace fs = std::filesystem;

// Owns a uniquely named folder for one test. The destructor removes it with everything inside,
// also when a fatal assertion leaves the test early.
class ScratchFolder {
public:
    ScratchFolder() {
        // mkdtemp replaces the six X characters in place, so it needs a writable string. If it
        // fails, path_ stays empty.
        std::string pattern = (fs::temp_directory_path() / "quovix-regular-XXXXXX").string();
        if (char* made = ::mkdtemp(pattern.data())) path_ = made;
    }
    ~ScratchFolder() {
        std::error_code ec;
        // The error_code overload is used so that a failed removal doesn't throw out of a
        // destructor.
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Each row's make() runs inside the loop, just before its path is opened. No FIFO here gets a
// writer, and a plain blocking open for reading would wait for one, so a regression shows as a
// hanging test rather than a wrong value.
TEST(RegularFile, OnlyARegularFileOpensAndNothingElseIsWaitedOn) {
    ScratchFolder dir;
    const fs::path& d = dir.path();
    struct Case {
        std::string what;
        std::function<fs::path()> make;
        std::optional<std::string> error; // nothing: it opens
    };
    const auto fifo = [&](const std::string& name) {
        EXPECT_EQ(::mkfifo((d / name).c_str(), 0600), 0);
        return d / name;
    };
    const Case cases[] = {
        {"a regular file",
         [&] {
             std::ofstream(d / "model.ifc") << "ISO-10303-21;";
             return d / "model.ifc";
         },
         std::nullopt},
        {"a link to a regular file",
         [&] {
             std::ofstream(d / "real.ifc") << "ISO-10303-21;";
             // The link target is relative and resolves from the link's own folder, so the bare
             // file name is enough.
             fs::create_symlink("real.ifc", d / "link.ifc");
             return d / "link.ifc";
         },
         std::nullopt},
        {"an empty file",
         [&] {
             std::ofstream(d / "empty.ifc");
             return d / "empty.ifc";
         },
         std::nullopt},
        {"a FIFO named .ifczip", [&] { return fifo("pipe.ifczip"); },
         (d / "pipe.ifczip").string() + " is not a regular file"},
        {"a FIFO named .ifcx", [&] { return fifo("pipe.ifcx"); },
         (d / "pipe.ifcx").string() + " is not a regular file"},
        {"a link to a FIFO",
         [&] {
             fifo("hidden");
             // The refusal has to name the path that was asked for, pipe.ifc, and not the FIFO the
             // link leads to.
             fs::create_symlink("hidden", d / "pipe.ifc");
             return d / "pipe.ifc";
         },
         (d / "pipe.ifc").string() + " is not a regular file"},
        {"a character device", [] { return fs::path("/dev/null"); },
         "/dev/null is not a regular file"},
        {"a folder",
         [&] {
             fs::create_directory(d / "folder.ifc");
             return d / "folder.ifc";
         },
         "Is a directory"},
        {"nothing", [&] { return d / "missing.ifc"; }, "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = c.make();
        auto file = open_for_read(path);
        if (c.error) {
            ASSERT_FALSE(file);
            EXPECT_EQ(file.error().text(path), *c.error);
            continue;
        }
        ASSERT_TRUE(file) << file.error().text(path);
        EXPECT_EQ(file->size(), fs::file_size(path));
        // Reads behave as usual afterwards, and no program started later inherits the file.
        const int flags = ::fcntl(file->fd(), F_GETFL);
        // O_NONBLOCK and the access mode are status flags, read with F_GETFL, while FD_CLOEXEC
        // belongs to the descriptor and needs F_GETFD. The access mode is compared through the
        // O_ACCMODE mask because O_RDONLY is zero on Linux and can't be tested as a bit.
        EXPECT_EQ(flags & O_NONBLOCK, 0);
        EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
        EXPECT_NE(::fcntl(file->fd(), F_GETFD) & FD_CLOEXEC, 0);
        // The two model rows read 13 bytes. The empty file gives a zero-length buffer, for which
        // read() returns 0 and still matches.
        std::string text(file->size(), '\0');
        EXPECT_EQ(::read(file->fd(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
}

TEST(RegularFile, TheDescriptorIsClosedWithItsOwnerOrHandedOver) {
    ScratchFolder dir;
    const fs::path path = dir.path() / "m.ifc";
    std::ofstream(path) << "x";
    int fd = -1;
    {
        auto file = open_for_read(path);
        ASSERT_TRUE(file);
        fd = file->fd();
        // Moving leaves -1 in the source, so of the two owners that end with this block only one
        // still holds the descriptor.
        File moved = std::move(*file);
        EXPECT_EQ(file->fd(), -1);
        EXPECT_EQ(moved.fd(), fd);
    }
    // fcntl on a closed number fails with EBADF. Nothing may open a file between the block and
    // this check, since the kernel reuses the lowest free number.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "left open";
    EXPECT_EQ(errno, EBADF);

    auto file = open_for_read(path);
    ASSERT_TRUE(file);
    // After release() the File no longer closes the descriptor, so the test has to do it.
    const int handed = file->release();
    EXPECT_EQ(file->fd(), -1);
    EXPECT_NE(::fcntl(handed, F_GETFD), -1);
    ::close(handed);
}

} // namespace
} // namespace quovix::regular_file
