#include "common/ktLineQueue.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace {

// Lines pushed and taken in a changing rhythm, so the ring grows while its
// front is in the middle: the queue must give them back in order, with the
// right count and byte count, and run on after it shrank when empty.
TEST(LineQueue, KeepsOrderAndCountsAcrossGrowthAndShrinking)
{
    ktLineQueue queue;
    std::deque<std::string> model;
    std::string taken = "old text";
    int next = 0;
    const auto check = [&] {
        ASSERT_EQ(queue.size(), model.size());
        std::size_t bytes = 0;
        for (const std::string& line : model)
            bytes += line.size();
        EXPECT_EQ(queue.Bytes(), bytes);
        EXPECT_EQ(queue.empty(), model.empty());
        if (!model.empty()) {
            EXPECT_EQ(queue.front(), model.front());
        }
    };
    for (int round = 0; round < 3; ++round) {
        // Push 3 for every 1 taken until the ring holds far more than the slots
        // an empty queue keeps, then take everything.
        while (model.size() < 3 * ktLineQueue::kMaxKeptSlots) {
            for (int i = 0; i < 3; ++i) {
                // Some lines longer than a slot keeps.
                const int number = next++;
                const std::string line =
                    std::to_string(number) + std::string(number % 97 == 0 ? 2000 : 5, 'a') + "\r\n";
                queue.push_back(line);
                model.push_back(line);
            }
            queue.TakeFront(taken);
            EXPECT_EQ(taken, model.front());
            model.pop_front();
        }
        check();
        while (!model.empty()) {
            if (model.size() % 2 == 0) {
                queue.TakeFront(taken);
                EXPECT_EQ(taken, model.front());
            } else {
                queue.pop_front();
            }
            model.pop_front();
            check();
        }
    }
}

} // namespace
