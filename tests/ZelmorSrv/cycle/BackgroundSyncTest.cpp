#include "ZelmorSrv/cycle/BackgroundSync.h"
#include "common/ktException.h"
#include "platform/files/Files.h"
#include "tests/support/ProgramFolderForTest.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The checkpoint reports the first file of its list that could not be made
// durable, whether its write-out on the worker failed or its flush at the
// checkpoint did, and succeeds only when every file is on disk; files never
// handed over are flushed all the same.
TEST(BackgroundSync, FinishReportsTheFirstFileOfItsListThatFailedInEitherStep)
{
    const ProgramFolderForTest wholePaths(""); // the names handed over are whole paths
    TempDir dir;
    const auto path = [&](const std::string& name) { return (dir.Path() / name).string(); };
    for (const char* name : {"a.msg", "b.msg", "c.msg", "d.msg"})
        WriteTextFile(path(name), "Subject: x\r\n\r\nbody\r\n");
    const struct {
        const char* name;
        std::vector<std::string> handed;     // handed over, in this order
        std::set<std::string> failWriteOut;  // whose write-out fails (EIO)
        std::vector<std::string> checkpoint; // the checkpoint's list
        std::string failure;                 // "" when the checkpoint succeeds
    } cases[] = {
        {"all written", {"a.msg", "b.msg", "c.msg"}, {}, {"a.msg", "b.msg", "c.msg"}, ""},
        {"not handed over", {"a.msg"}, {}, {"a.msg", "b.msg", "d.msg"}, ""},
        {"write-out failed",
         {"a.msg", "b.msg", "c.msg"},
         {"b.msg", "c.msg"},
         {"a.msg", "b.msg", "c.msg"},
         "b.msg could not be written to disk: " + platform::ErrnoText(EIO)},
        {"list order, not hand-over order",
         {"c.msg", "b.msg"},
         {"c.msg", "b.msg"},
         {"a.msg", "b.msg", "c.msg"},
         "b.msg could not be written to disk"},
        {"flush fails first",
         {"a.msg", "c.msg"},
         {"c.msg"},
         {"a.msg", "gone.msg", "c.msg"},
         "gone.msg could not be written to disk"},
        {"failure not in the list", {"a.msg", "d.msg"}, {"d.msg"}, {"a.msg"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex lock;
        std::vector<std::string> writtenOut;
        BackgroundSync syncer([&](const std::string& name, int) {
            const std::lock_guard guard(lock);
            writtenOut.push_back(name);
            return c.failWriteOut.contains(std::filesystem::path(name).filename().string())
                       ? EIO
                       : platform::StartWriteOut(name).error;
        });
        for (const std::string& name : c.handed)
            syncer.Start(path(name));
        std::vector<std::string> checkpoint;
        for (const std::string& name : c.checkpoint)
            checkpoint.push_back(path(name));
        if (c.failure.empty()) {
            EXPECT_NO_THROW(syncer.Finish(checkpoint));
        } else {
            try {
                syncer.Finish(checkpoint);
                ADD_FAILURE() << "the checkpoint succeeded";
            } catch (const ktException& e) {
                EXPECT_NE(e.GetText().find("Messagefile " + path(c.failure)), std::string::npos) << e.GetText();
            }
        }
        const std::lock_guard guard(lock);
        EXPECT_EQ(writtenOut.size(), c.handed.size()); // every hand-over was written out before Finish returned
        // A failure is reported once: the next checkpoint starts afresh.
        EXPECT_NO_THROW(syncer.Finish({path("a.msg")}));
    }
}

// A file handed over with a descriptor is written out through it; while the
// worker is busy, at most kMaxHeldFiles descriptors wait for it, and the
// files handed over beyond them are written out by name.
TEST(BackgroundSync, HandedOverDescriptorsAreUsedUpToACap)
{
    const ProgramFolderForTest wholePaths(""); // the names handed over are whole paths
    TempDir dir;
    constexpr std::size_t kFiles = BackgroundSync::kMaxHeldFiles + 30;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < kFiles; ++i) {
        names.push_back((dir.Path() / ("m" + std::to_string(i) + ".msg")).string());
        WriteTextFile(names.back(), "Subject: x\r\n\r\nbody\r\n");
    }
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::mutex lock;
    std::map<std::string, bool> throughDescriptor; // by name: the write-out came with its own descriptor
    BackgroundSync syncer([&](const std::string& name, int fd) {
        released.wait(); // the worker stays busy until every file was handed over
        struct stat open {};
        struct stat named {};
        const bool own =
            fd >= 0 && ::fstat(fd, &open) == 0 && ::stat(name.c_str(), &named) == 0 && open.st_ino == named.st_ino;
        EXPECT_TRUE(fd < 0 || own) << name;
        const std::lock_guard guard(lock);
        throughDescriptor[name] = own;
        return (fd >= 0 ? platform::StartWriteOut(fd) : platform::StartWriteOut(name)).error;
    });
    for (const std::string& name : names)
        syncer.Start(name, platform::UniqueFd(::open(name.c_str(), O_RDONLY | O_CLOEXEC)));
    release.set_value();
    EXPECT_NO_THROW(syncer.Finish(names));
    const std::lock_guard guard(lock);
    ASSERT_EQ(throughDescriptor.size(), kFiles);
    std::size_t beyondTheCap = 0;
    for (std::size_t i = 0; i < kFiles; ++i) {
        if (i < BackgroundSync::kMaxHeldFiles) {
            EXPECT_TRUE(throughDescriptor[names[i]]) << i;
        } else if (throughDescriptor[names[i]]) {
            ++beyondTheCap;
        }
    }
    // The worker takes the first file's descriptor at some moment while the
    // others are handed over, which leaves room for one more.
    EXPECT_LE(beyondTheCap, 1U);
}

// The checkpoint flushes the file that bears the name when it runs, whether
// or not the write-out went through a descriptor of the file written: a file
// deleted meanwhile fails it (its mail must stay on the server), a file
// replaced meanwhile is flushed under its name.
TEST(BackgroundSync, TheCheckpointFlushesTheFileAtTheNameEvenWithADescriptor)
{
    const ProgramFolderForTest wholePaths(""); // the names handed over are whole paths
    const struct {
        const char* name;
        std::function<void(const std::string& path)> meanwhile;
        bool fails;
    } cases[] = {
        {"left as it is", [](const std::string&) {}, false},
        {"deleted", [](const std::string& path) { std::filesystem::remove(path); }, true},
        {"replaced by another file",
         [](const std::string& path) {
             WriteTextFile(path + ".new", "Subject: other\r\n\r\n");
             std::filesystem::rename(path + ".new", path);
         },
         false},
    };
    for (const auto& c : cases)
        for (const bool withDescriptor : {false, true}) {
            SCOPED_TRACE(c.name + std::string(withDescriptor ? ", with its descriptor" : ", by name"));
            TempDir dir;
            const std::string path = dir / "a.msg";
            WriteTextFile(path, "Subject: x\r\n\r\nbody\r\n");
            std::promise<void> changed;
            const std::shared_future<void> done = changed.get_future().share();
            BackgroundSync syncer([&](const std::string& name, int fd) {
                done.wait(); // the write-out runs after the change, as a late worker would
                return (fd >= 0 ? platform::StartWriteOut(fd) : platform::StartWriteOut(name)).error;
            });
            syncer.Start(path, withDescriptor ? platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
                                              : platform::UniqueFd());
            c.meanwhile(path);
            changed.set_value();
            if (c.fails)
                EXPECT_THROW(syncer.Finish({path}), ktException);
            else
                EXPECT_NO_THROW(syncer.Finish({path}));
        }
}

} // namespace
