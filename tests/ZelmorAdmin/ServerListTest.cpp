// The server list's entries: their texts and kinds, the host read back, the
// command-line host, and which discovery answers are taken.

#include "ZelmorAdmin/ServerList.h"

#include <gtest/gtest.h>

namespace {

TEST(ServerListTest, EntriesNameTheirHostBehindTheSeparator)
{
    const ServerEntry discovered = DiscoveredEntry("SRV2", "10.0.0.7");
    EXPECT_EQ(discovered.text, "SRV2 \\ 10.0.0.7");
    EXPECT_EQ(discovered.kind, ServerKind::Discovered);
    EXPECT_EQ(EntryHost(discovered.text), "10.0.0.7");

    const ServerEntry preset = PresetEntry("mail host two");
    EXPECT_EQ(preset.text, "Zelmor \\ mail host two"); // several words: one host name
    EXPECT_EQ(EntryHost(preset.text), "mail host two");

    // "localhost" is a host like any other: the kind, not the text, says local.
    EXPECT_EQ(PresetEntry("localhost").kind, ServerKind::Preset);
    const ServerEntry local = LocalEntry("box");
    EXPECT_EQ(local.text, "box \\ local");
    EXPECT_EQ(local.kind, ServerKind::Local);

    EXPECT_EQ(EntryHost("no separator"), std::nullopt);
}

TEST(ServerListTest, CommandLineOfBlanksGivesNoHost)
{
    EXPECT_EQ(PresetHost(""), std::nullopt);
    EXPECT_EQ(PresetHost(" \t "), std::nullopt);
    EXPECT_EQ(PresetHost("  srv.example.com \n"), "srv.example.com");
}

TEST(ServerListTest, AnswersAreTakenOnlyWhenUsableAndNotListed)
{
    struct Case {
        std::string datagram;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"SRV", "SRV"},
        {std::string("SRV\0junk", 8), "SRV"},
        {"", std::nullopt},
        {std::string(1, '\0'), std::nullopt},
        {"bad\nname", std::nullopt},
        {"blank name", std::nullopt},
        {std::string(kMaxHostName, 'a'), std::string(kMaxHostName, 'a')},
        {std::string(kMaxHostName + 1, 'a'), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AnsweredHostName(c.datagram), c.name) << c.datagram;

    const std::vector<std::string> entries = {"SRV2 \\ 10.0.0.7", "box \\ local"};
    EXPECT_TRUE(AnswerListed(entries, "srv2", "10.0.0.7")); // the same answer again, any case
    EXPECT_TRUE(AnswerListed(entries, "BOX", "10.0.0.9"));  // the local service's own answer
    // The same name from another address: someone may pose as SRV2, both are shown.
    EXPECT_FALSE(AnswerListed(entries, "SRV2", "10.0.0.66"));
    EXPECT_FALSE(AnswerListed(entries, "SRV", "10.0.0.7")); // a host whose name begins another's is a host of its own
    EXPECT_FALSE(AnswerListed(entries, "SRV22", "10.0.0.7"));
    EXPECT_TRUE(AnswerListed(std::vector<std::string>(kMaxEntries, "x \\ 1.2.3.4"), "new", "1.2.3.5"));
}

TEST(ServerListTest, CertificatesAreTrustedPerServiceNameNotPerAddress)
{
    EXPECT_EQ(EntryServiceName(DiscoveredEntry("SRV2", "10.0.0.7")), "SRV2");
    EXPECT_EQ(EntryServiceName(PresetEntry("mail.example.com")), "mail.example.com");
    EXPECT_EQ(EntryServiceName(LocalEntry("box")), std::nullopt);
}

} // namespace
