/*
 * Checks SendPageEnables over all four combinations of its two flags: the relay controls follow
 * the first flag alone, and the credentials are enabled only when both flags are on.
 */
#include "configui/send/SendPageRules.h"

#include <gtest/gtest.h>

TEST(SendPageRulesTest, CredentialsNeedTheRelayAndAuthentication)
{
    const struct {
        bool relayOn, needsAuth, relay, credentials;
    } cases[] = {
        {true, true, true, true},
        {true, false, true, false},
        {false, true, false, false},
        {false, false, false, false},
    };
    for (const auto& c : cases) {
        const SendEnables enables = SendPageEnables(c.relayOn, c.needsAuth);
        EXPECT_EQ(enables.relay, c.relay);
        EXPECT_EQ(enables.credentials, c.credentials);
    }
}
