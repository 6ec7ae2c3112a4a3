// The file workers behind the background deletion and write-out: every name
// handed over is done before WaitIdle or the destructor returns, whatever the
// batch size, a single worker keeps the order, and failures are reported once.

#include "common/FileWorkers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace {

TEST(FileWorkers, EveryNameIsDoneInOrderAndFailuresAreReportedOnce)
{
    // Batch sizes below, at and above the number of names handed over.
    for (const std::size_t batch : {1U, 2U, 5U, 16U}) {
        SCOPED_TRACE(batch);
        std::mutex lock;
        std::vector<std::string> done;
        FileWorkers workers(
            1,
            [&](const std::string& name) {
                const std::lock_guard guard(lock);
                done.push_back(name);
                return name.starts_with("bad") ? EIO : 0;
            },
            batch);
        for (const char* name : {"a", "bad1", "b", "bad2", "c"})
            workers.Add(name);
        const FileWorkers::Failures failures = workers.WaitIdle();
        EXPECT_EQ(done, (std::vector<std::string>{"a", "bad1", "b", "bad2", "c"}));
        EXPECT_EQ(failures, (FileWorkers::Failures{{"bad1", EIO}, {"bad2", EIO}}));
        EXPECT_TRUE(workers.WaitIdle().empty()); // reported once
        workers.Add("d");                        // a batch not yet full goes at the next wait
        EXPECT_TRUE(workers.WaitIdle().empty());
        EXPECT_EQ(done.back(), "d");
    }
}

TEST(FileWorkers, DestructorWaitsForEveryNameOnEveryWorker)
{
    // 200 names leave a batch of 16 part-filled; a batch of 300 never fills.
    for (const std::size_t batch : {1U, 16U, 300U}) {
        SCOPED_TRACE(batch);
        std::mutex lock;
        int done = 0;
        {
            FileWorkers workers(
                3,
                [&](const std::string&) {
                    const std::lock_guard guard(lock);
                    ++done;
                    return 0;
                },
                batch);
            for (int i = 0; i < 200; ++i)
                workers.Add(std::to_string(i));
        }
        EXPECT_EQ(done, 200);
    }
}

} // namespace
