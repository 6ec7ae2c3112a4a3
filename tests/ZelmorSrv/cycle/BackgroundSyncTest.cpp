#include "ZelmorSrv/cycle/BackgroundSync.h"
#include "common/ktException.h"
#include "platform/files/Files.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// The checkpoint reports the first file of its list that could not be made
// durable, whether its write-out on the worker failed or its flush at the
// checkpoint did, and succeeds only when every file is on disk; files never
// handed over are flushed all the same.
TEST(BackgroundSync, FinishReportsTheFirstFileOfItsListThatFailedInEitherStep)
{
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
        BackgroundSync syncer([&](const std::string& name) {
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

} // namespace
