#include "tests/config/ConfigTestSupport.h"

#include "common/ktRegistryHelpers.h"
#include "config/ConfigChunkTransfer.h"

#include <functional>

namespace {

TEST(ConfigChunksTest, TextsAreCutIntoChunksOfAtMost200Bytes)
{
    const struct {
        std::size_t length;
        std::vector<std::size_t> chunks;
    } cases[] = {
        {0, {}}, {1, {1}}, {200, {200}}, {201, {200, 1}}, {400, {200, 200}}, {401, {200, 200, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        std::string text;
        for (std::size_t i = 0; i < c.length; ++i)
            text += static_cast<char>(i % 7 == 0 ? ';' : (i % 5 == 0 ? '\n' : 'a' + i % 26));
        const std::vector<std::string> chunks = CutConfigIntoChunks(text);
        std::vector<std::size_t> lengths;
        for (const std::string& chunk : chunks)
            lengths.push_back(chunk.size());
        EXPECT_EQ(lengths, c.chunks);
        EXPECT_EQ(JoinConfigChunks(chunks), text);
    }
}

TEST(ConfigChunksTest, AnEmptyChunkSpoilsTheWholeText)
{
    EXPECT_EQ(JoinConfigChunks({"a", "b", "", "d", "e"}), std::nullopt);
    EXPECT_EQ(JoinConfigChunks({"a", "b", ""}), std::nullopt);
    EXPECT_EQ(JoinConfigChunks({""}), std::nullopt);
    EXPECT_EQ(JoinConfigChunks({}), std::string());
}

// Settings whose text names `server`, for telling texts apart.
std::string TextNaming(const std::string& server)
{
    Zelmor_Configuration c;
    c.Server = server;
    return c.ConfigToText();
}

class ConfigChunkTransferTest : public ConfigTest {
protected:
    ConfigChunkTransferTest()
        : m_Transfer(m_Settings, m_Idle, [this](Zelmor_Configuration& c, const Zelmor_Configuration&, auto&) {
              m_Saved.push_back(c.Server);
              return m_SaveResult;
          })
    {
        m_Settings.Server = "active";
    }

    // Uploads `text` as the administration connection does and ends the upload.
    void Import(const std::string& text)
    {
        m_Chunks = CutConfigIntoChunks(text);
        m_Transfer.LoadConfigFromChunks(m_Chunks);
    }
    // The text a fetch would give.
    std::string Export()
    {
        m_Transfer.SaveConfigToChunks(m_Chunks);
        return *JoinConfigChunks(m_Chunks);
    }

    Zelmor_Configuration m_Settings;
    // The owner's flag: the main loop is between cycles (not yet at start-up).
    bool m_Idle = false;
    // The owner's chunks, as the administration connection fills and reads them.
    std::vector<std::string> m_Chunks;
    std::vector<std::string> m_Saved;
    platform::RegistryStatus m_SaveResult;
    ConfigChunkTransfer m_Transfer;
};

TEST_F(ConfigChunkTransferTest, StateTable)
{
    using R = ConfigChunkTransfer::ImportResult;

    // Start-up: not idle yet, so an import is held.
    EXPECT_EQ(Export(), TextNaming("active"));
    Import(TextNaming("early"));
    EXPECT_EQ(m_Transfer.LastImport(), R::Held);
    EXPECT_EQ(m_Settings.Server, "active");

    // The main loop applies the held text once idle, and only then.
    m_Transfer.ApplyPendingConfig();
    EXPECT_EQ(m_Settings.Server, "active");
    m_Idle = true;
    m_Transfer.ApplyPendingConfig();
    EXPECT_EQ(m_Settings.Server, "early");
    EXPECT_FALSE(m_Transfer.m_bConfigPending);
    EXPECT_EQ(m_Saved, std::vector<std::string>{"early"});

    // Idle, nothing held: read and saved at once.
    Import(TextNaming("now"));
    EXPECT_EQ(m_Transfer.LastImport(), R::Applied);
    EXPECT_EQ(m_Settings.Server, "now");
    EXPECT_EQ(m_Saved.back(), "now");

    // A cycle runs: the first import is held, a fetch shows it, a second is
    // held behind it and a fetch shows the newest.
    m_Idle = false;
    EXPECT_EQ(Export(), TextNaming("now"));
    Import(TextNaming("first"));
    EXPECT_TRUE(m_Transfer.m_bConfigPending);
    EXPECT_EQ(Export(), TextNaming("first"));
    Import(TextNaming("second"));
    EXPECT_EQ(Export(), TextNaming("second"));
    EXPECT_EQ(m_Settings.Server, "now");
    EXPECT_EQ(m_Saved.size(), 2u);

    // Idle with held texts (the loop has not passed yet): they are applied in
    // order, then the newer import; none is dropped.
    m_Idle = true;
    Import(TextNaming("newest"));
    EXPECT_FALSE(m_Transfer.m_bConfigPending);
    EXPECT_EQ(m_Settings.Server, "newest");
    m_Transfer.ApplyPendingConfig();
    EXPECT_EQ(m_Settings.Server, "newest");
    EXPECT_EQ(m_Saved, (std::vector<std::string>{"early", "now", "first", "second", "newest"}));
}

TEST_F(ConfigChunkTransferTest, MissingChunkChangesNothing)
{
    for (bool idle : {true, false}) {
        SCOPED_TRACE(idle);
        m_Idle = idle;
        m_Chunks = CutConfigIntoChunks(TextNaming(std::string(700, 'x')));
        ASSERT_GE(m_Chunks.size(), 5u);
        m_Chunks[3].clear();
        const std::vector<std::string> uploaded = m_Chunks;
        m_Transfer.LoadConfigFromChunks(m_Chunks);
        EXPECT_EQ(m_Transfer.LastImport(), ConfigChunkTransfer::ImportResult::Incomplete);
        EXPECT_EQ(m_Settings.Server, "active");
        EXPECT_FALSE(m_Transfer.m_bConfigPending);
        EXPECT_TRUE(m_Saved.empty());
        EXPECT_EQ(m_Chunks, uploaded);
    }
}

// An unreadable text is refused when it arrives, also during a cycle: it is
// never held, so the sender learns of the refusal at once.
TEST_F(ConfigChunkTransferTest, RefusedTextIsNeitherAppliedNorSavedNorHeld)
{
    using R = ConfigChunkTransfer::ImportResult;
    std::string newer = TextNaming("newer");
    newer.replace(0, 2, "42");

    m_Idle = true;
    Import(newer);
    EXPECT_EQ(m_Transfer.LastImport(), R::Refused);

    m_Idle = false;
    Import(newer);
    EXPECT_EQ(m_Transfer.LastImport(), R::Refused);
    EXPECT_FALSE(m_Transfer.m_bConfigPending);
    m_Idle = true;
    m_Transfer.ApplyPendingConfig();
    EXPECT_EQ(m_Settings.Server, "active");
    EXPECT_TRUE(m_Saved.empty());
}

TEST_F(ConfigChunkTransferTest, FailedSaveIsReported)
{
    m_SaveResult = {platform::RegistryCode::Busy, "store busy"};
    EXPECT_FALSE(m_Transfer.ApplyConfigText(TextNaming("unsaved"), ""));
    EXPECT_EQ(m_Transfer.LastImport(), ConfigChunkTransfer::ImportResult::SaveFailed);
    EXPECT_EQ(m_Transfer.LastSaveError(), "store busy");
}

TEST_F(ConfigChunkTransferTest, DefaultSaverWritesTheStore)
{
    const bool idle = true;
    ConfigChunkTransfer transfer(m_Settings, idle);
    transfer.LoadConfigFromChunks(CutConfigIntoChunks(TextNaming("stored.example")));
    ASSERT_EQ(transfer.LastImport(), ConfigChunkTransfer::ImportResult::Applied) << transfer.LastSaveError();
    EXPECT_EQ(Stored("Zelmor\\SMTP", "Server"), "stored.example");
}

} // namespace

// The service holds values out of bounds (set behind the sheet's back): an
// upload that leaves them as they are is taken; one that changes a value to
// something out of bounds is refused, naming it.
TEST_F(ConfigChunkTransferTest, AnUploadIsRefusedOnlyForValuesItChanges)
{
    using R = ConfigChunkTransfer::ImportResult;
    const struct {
        const char* what;
        std::function<void(Zelmor_Configuration&)> edit;
        R result;
        const char* refusal;
    } cases[] = {
        {"only the server", [](auto& c) { c.Server = "edited"; }, R::Applied, ""},
        {"relay port set to another bad value", [](auto& c) { c.In_SMTP_Port = 70000; }, R::OutOfBounds,
         "Send\\In_SMTP_Port is 70000; allowed are 1 to 65535."},
        {"a good proxy port made bad", [](auto& c) { c.HTTPProxyPort = 0; }, R::OutOfBounds,
         "Connection\\HTTPProxyPort is 0; allowed are 1 to 65535."},
        {"account time-out changed to another bad value", [](auto& c) { c.Accounts[0].Timeout = 1; }, R::OutOfBounds,
         "Account 1: Timeout is 1; allowed are 10 to 3600."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_Settings.In_SMTP_Port = 0;
        m_Settings.FTPProxyPort = 0;
        m_Settings.Accounts.assign(1, {});
        m_Settings.Accounts[0].Timeout = 0;
        m_Settings.Server = "active";
        m_Idle = true;
        Zelmor_Configuration edited(m_Settings);
        c.edit(edited);
        Import(edited.ConfigToText());
        EXPECT_EQ(m_Transfer.LastImport(), c.result);
        EXPECT_EQ(m_Transfer.LastRefusal(), c.refusal);
        EXPECT_EQ(m_Settings.Server, c.result == R::Applied ? "edited" : "active");
    }
}

// A source address is one of the machine the service runs on, whatever list
// of addresses the uploaded text carries.
TEST_F(ConfigChunkTransferTest, ASourceAddressMustBeOneOfTheServicesMachine)
{
    using R = ConfigChunkTransfer::ImportResult;
    const std::vector<std::string> machine = {"Default", "Automatic", "192.0.2.10"};
    const std::string refusal = "Advanced\\Internal_source_IP must be \"Default\", \"Automatic\" or an address of "
                                "this machine (127.0.0.1, 192.0.2.10).";
    const struct {
        const char* address;
        R result;
    } cases[] = {
        {"192.0.2.10", R::Applied},      {"automatic", R::Applied},       {"127.0.0.1", R::Applied},
        {"10.99.99.99", R::OutOfBounds}, {"203.0.113.7", R::OutOfBounds}, {"localhost", R::OutOfBounds},
    };
    m_Settings.LocalAddresses = machine;
    m_Idle = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const std::string before = m_Settings.Internal_source_IP;
        Zelmor_Configuration edited(m_Settings);
        edited.LocalAddresses.emplace_back("203.0.113.7"); // made up by the sender
        edited.Internal_source_IP = c.address;
        Import(edited.ConfigToText());
        EXPECT_EQ(m_Transfer.LastImport(), c.result);
        EXPECT_EQ(m_Transfer.LastRefusal(), c.result == R::Applied ? "" : refusal);
        EXPECT_EQ(m_Settings.Internal_source_IP, c.result == R::Applied ? c.address : before);
        EXPECT_EQ(m_Settings.LocalAddresses, machine);
    }
}

// Another tool saved a change and asked the service to reload; until the
// main loop takes it up, a fetch shows the stored settings, not the older
// ones in use, so an edit of them cannot put the older ones back.
TEST_F(ConfigChunkTransferTest, FetchShowsAChangeSavedElsewhereThatIsNotTakenUpYet)
{
    const struct {
        bool reloadAsked;
        bool idle;
        const char* shown;
    } cases[] = {{true, true, "saved elsewhere"}, {true, false, "saved elsewhere"}, {false, true, "active"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.shown) + (c.idle ? " idle" : " cycle"));
        Zelmor_Configuration elsewhere;
        elsewhere.Server = "saved elsewhere";
        ASSERT_TRUE(elsewhere.SaveConfiguration());
        SetRegBool(kConfigurationKey, "General", "Updated", c.reloadAsked);
        m_Idle = c.idle;
        Zelmor_Configuration fetched;
        ASSERT_TRUE(fetched.ConfigFromText(Export()));
        EXPECT_EQ(fetched.Server, c.shown);
        EXPECT_EQ(m_Settings.Server, "active");
        EXPECT_EQ(GetRegBool(kConfigurationKey, "General", "Updated", false), c.reloadAsked);
    }
}
