// What a queued mail carries from one delivery attempt to the next, in the
// reserved text of its queue record: read from texts old and new, written
// back with foreign words kept.

#include "ZelmorSrv/cycle/DeliveryState.h"
#include "message/cMessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(DeliveryStateTest, ReadsTheReservedText)
{
    struct Case {
        const char* reserved;
        bool made;
        bool rerouted;
        int refusedCycles;
        std::vector<std::string> done;
        std::vector<std::string> foreign;
    };
    const Case cases[] = {
        {"", false, false, 0, {}, {}}, // a record of an older program
        {"made", true, false, 0, {}, {}},
        {"rerouted refused=2 done=a@corp.example done=b@corp.example",
         false,
         true,
         2,
         {"a@corp.example", "b@corp.example"},
         {}},
        {"  refused=x refused=-1 done= other  ", false, false, 0, {}, {"refused=x", "refused=-1", "done=", "other"}},
    };
    for (const Case& c : cases) {
        cMessage message{cMessage::NoFileName{}};
        message.m_Reserved = c.reserved;
        const DeliveryState state = DeliveryState::Of(message);
        EXPECT_EQ(state.made, c.made) << c.reserved;
        EXPECT_EQ(state.rerouted, c.rerouted) << c.reserved;
        EXPECT_EQ(state.refusedCycles, c.refusedCycles) << c.reserved;
        EXPECT_EQ(state.done, c.done) << c.reserved;
        EXPECT_EQ(state.foreign, c.foreign) << c.reserved;
    }
}

TEST(DeliveryStateTest, WritesBackWhatItReadAndKeepsForeignWords)
{
    cMessage message{cMessage::NoFileName{}};
    message.m_Reserved = "kept";
    DeliveryState state = DeliveryState::Of(message);
    state.rerouted = true;
    state.refusedCycles = 3;
    state.done = {"a@corp.example"};
    state.StoreIn(message);
    EXPECT_EQ(message.m_Reserved, "kept rerouted refused=3 done=a@corp.example");
    EXPECT_TRUE(DeliveryState::Of(message).MadeByService());

    DeliveryState{}.StoreIn(message);
    EXPECT_EQ(message.m_Reserved, "");
}

} // namespace
