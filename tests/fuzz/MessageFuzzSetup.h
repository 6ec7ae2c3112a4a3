#pragma once
// For the fuzz targets on cMessage: the message store counts file names in
// memory on a fixed day and waits on a manual clock, so that creating messages
// neither touches the settings store nor waits for real.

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
        return true;
    }();
    (void)done;
}
