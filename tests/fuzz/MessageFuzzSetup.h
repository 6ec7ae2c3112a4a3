#pragma once
// For the fuzz targets on cMessage: the message store counts file names in
// memory on a fixed day, takes no name as taken and waits on a manual clock,
// so that creating messages touches neither the settings store nor the disk.

#include "message/MessageStore.h"

#include <ctime>

inline void SetUpMessageStoreForFuzzing()
{
    static const bool done = [] {
        static MemoryMessageCounterStore counter;
        static platform::ManualClock clock;
        MessageStore& store = TheMessageStore();
        store.SetClock(clock);
        store.Counter().SetStore(counter);
        store.Counter().SetNow([] { return std::time_t{1'700'000'000}; });
        store.Counter().SetNameTaken([](const std::string&) { return false; });
        return true;
    }();
    (void)done;
}
