#include "common/ktException.h"
#include "tests/message/MessageTestFixture.h"

namespace {

// One record of every field of version 7, as the queue file held it.
// clang-format off
const std::string kGoldenRecord7 =
    std::string("\x07\0\0\0" "\x01\0\0\0" "\x00" "\0\0\0\0", 13) +       // version 7, kind 1, reserved, distribute 0
    "\x03" "f@x" "\x03" "<i>" "\x07" " \\ r@x " "\x03" "s@x" "\x02" "Hi" +  // forward, id, recipients, sender, subject
    std::string("\x00" "\x01\0\0\0", 5) +                                // attachment names, delete 1
    "\x14" "2024030500000001.msg" "\x03" "e@x" +                         // file name, envelope sender
    std::string("\x02\0\0\0", 4) + "\x03" "a@x" "\x03" "b@x" +            // recipient list
    std::string("\x02\0\0\0", 4) + "\x03" "err" +                         // relay attempts and error
    std::string("\x01\0\0\0", 4) + "\x03" "u@x" +                         // reroute unknown
    std::string("\x01\x00\x01\x00", 4) +                                   // archived, spam, virus, original-to
    "\x03" "Acc" "\x03" "pop" "\x03" "usr" "\x08" " F <s@x>";              // account, server, user, From text

// The lists at the end of version 8: the header addresses, the recipients
// of the customer rules.
const std::string kHeaderAddresses8 = std::string("\x02\0\0\0", 4) + "\x07" "1.2.3.4" "\x0b" "11.22.33.44";
const std::string kRuleRecipients8 = std::string("\x02\0\0\0", 4) + "\x07" "vt1-r@x" "\x03" "b@x";

// The fields that version 8 adds: the findings of the header analysis, the
// verdicts, the trust, whether the text holds 8-bit bytes, the analysis
// settings the mail was analysed with, the recipients of the customer rules.
const std::string kFindings8 =
    std::string("\x01\x01\x01\x01", 4) +                               // spam, virus found, trusted source, 8-bit text
    std::string("\x00\x01\x01\x00\x01\x00\x00", 7) +                   // Received-for, Delivered-To, filter start, filter end,
                                                                        // read receipts, sensitivity, invalid chars
    std::string(2, '\x01') + std::string(1, '\x00') + std::string(33, '\x01') + // header switches, the third off
    "\x03" "Bat" "\x05" "t@x, " "\x04" "EICA" "\x04" "^bb-" + std::string(1, '\0') + // X-Mailer, To text, virus name, filter texts
    kHeaderAddresses8 + kRuleRecipients8;

// The same record as version 8 writes it.
const std::string kGoldenRecord = std::string("\x08", 1) + kGoldenRecord7.substr(1) + kFindings8;
// clang-format on

void FillEveryField(cMessage& m)
{
    m.m_nType = 1;
    m.m_bDistribute = false;
    m.m_ForwardAllTo = "f@x";
    m.m_MessageId = "<i>";
    m.m_Recipients = " \\ r@x ";
    m.m_Sender = "s@x";
    m.m_Subject = "Hi";
    m.m_bDelete = true;
    m.m_FileName = "2024030500000001.msg";
    m.m_EnvelopeSender = "e@x";
    m.m_RecipientList = {"a@x", "b@x"};
    m.m_nRelayAttempts = 2;
    m.m_RelayError = "err";
    m.m_bRerouteUnknown = true;
    m.m_RerouteUnknownTo = "u@x";
    m.m_bArchived = true;
    m.m_bVirusChecked = true;
    m.m_AccountName = "Acc";
    m.m_AccountServer = "pop";
    m.m_AccountUser = "usr";
    m.m_FromText = " F <s@x>";
}

// Fills the fields of kFindings8.
void FillFindings(cMessage& m)
{
    m.m_bSpam = true;
    m.m_bVirusFound = true;
    m.m_bTrustedSource = true;
    m.m_bEightBitText = true;
    m.m_XMailer = "Bat";
    m.m_ToText = "t@x, ";
    m.m_VirusName = "EICA";
    m.m_HeaderAddresses = {"1.2.3.4", "11.22.33.44"};
    m.m_RuleRecipients = {"vt1-r@x", "b@x"};
    ChangeSettings(m, [](HeaderAnalysisSettings& s) {
        s.m_bEnableReceivedfor = false;
        s.m_bCheckDeliveredTo = true;
        s.m_bEnableFilterRecipientStart = true;
        s.m_FilterRecipientStart = "^bb-";
        s.m_bRemoveReadReceiptRequests = true;
        s.m_bEnableHeader[2] = false;
    });
}

} // namespace

class QueuedRecord : public MessageTest {};

TEST_F(QueuedRecord, StoresTheGoldenBytesAndLoadsThemBack)
{
    cMessage stored;
    FillEveryField(stored);
    FillFindings(stored);
    std::vector<std::string> names;
    ktArchive out = ktArchive::ForStoring();
    stored.Serialize(out, names);
    EXPECT_EQ(out.Bytes(), kGoldenRecord);
    EXPECT_TRUE(names.empty());

    cMessage loaded;
    ktArchive in = ktArchive::ForLoading(kGoldenRecord);
    loaded.Serialize(in, names);
    EXPECT_TRUE(in.AtEnd());
    EXPECT_EQ(names, std::vector<std::string>{"2024030500000001.msg"});
    ktArchive again = ktArchive::ForStoring();
    loaded.Serialize(again, names);
    EXPECT_EQ(again.Bytes(), kGoldenRecord);
    EXPECT_EQ(loaded.AnalysisSettings(), stored.AnalysisSettings());
    EXPECT_TRUE(loaded.HasOwnFile()); // the queue's file is appended to, not replaced
    loaded.m_LineBuffer.clear();
}

// A record of the last version before the findings loads every field it has;
// the findings stay as the loading message had them.
TEST_F(QueuedRecord, Version7LoadsWithoutFindings)
{
    cMessage expected;
    FillEveryField(expected);
    expected.m_bEightBitText = true;
    expected.SetAnalysisSettings(HeaderAnalysisSettings::Defaults(true));
    cMessage loaded;
    loaded.SetAnalysisSettings(HeaderAnalysisSettings::Defaults(true));
    std::vector<std::string> names;
    ktArchive in = ktArchive::ForLoading(kGoldenRecord7);
    loaded.Serialize(in, names);
    EXPECT_TRUE(in.AtEnd());
    EXPECT_EQ(names, std::vector<std::string>{"2024030500000001.msg"});
    ktArchive stored = ktArchive::ForStoring();
    expected.Serialize(stored, names);
    ktArchive again = ktArchive::ForStoring();
    loaded.Serialize(again, names);
    EXPECT_EQ(again.Bytes(), stored.Bytes());
    EXPECT_FALSE(loaded.m_bSpam);
    EXPECT_TRUE(loaded.m_HeaderAddresses.empty());
    EXPECT_TRUE(loaded.m_bEightBitText); // not kept: declaring it does no harm
    EXPECT_EQ(loaded.AnalysisSettings(), *HeaderAnalysisSettings::Defaults(true));
    loaded.m_LineBuffer.clear();
    expected.m_LineBuffer.clear();
}

TEST_F(QueuedRecord, OlderVersionsGetDefaults)
{
    // clang-format off
    // The fields after the version up to the envelope sender: kind 0, no reserved
    // text, distribute 1, six empty texts, delete 0, file "n.msg", no envelope sender.
    const std::string head = std::string("\0\0\0" "\0\0\0\0" "\x00" "\x01\0\0\0", 12) + std::string(6, '\0') +
                             std::string("\0\0\0\0" "\x05" "n.msg" "\x00", 11);
    struct Case {
        int version;
        std::string rest;
        std::vector<std::string> recipients;
        bool stepFlags;
        int relayAttempts;
    };
    const Case cases[] = {
        {1, std::string("\x03" "a@x"), {"a@x"}, true, 0},
        {4, std::string("\x01\0\0\0" "\x03" "a@x" "\x01\0\0\0" "\x01" "e" "\0\0\0\0" "\x00", 19), {"a@x"}, true, 1},
        {5, std::string("\0\0\0\0" "\0\0\0\0" "\x00" "\0\0\0\0" "\x00" "\0\0\0\0", 18), {}, false, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        cMessage m;
        std::vector<std::string> names;
        ktArchive in = ktArchive::ForLoading(static_cast<char>(c.version) + head + c.rest);
        m.Serialize(in, names);
        EXPECT_TRUE(in.AtEnd()) << c.version;
        EXPECT_EQ(names, std::vector<std::string>{"n.msg"});
        EXPECT_EQ(m.m_RecipientList, c.recipients) << c.version;
        EXPECT_EQ(m.m_bArchived && m.m_bSpamChecked && m.m_bVirusChecked, c.stepFlags) << c.version;
        EXPECT_FALSE(m.m_bOriginalToAdded) << c.version; // a mail for its header recipients, see below
        EXPECT_EQ(m.m_AccountName, "");
        EXPECT_EQ(m.m_nRelayAttempts, c.relayAttempts);
        EXPECT_TRUE(m.m_bEightBitText) << c.version; // not kept: declaring it does no harm
    }
}

// A record before version 8 kept no recipients of the customer rules: a mail
// for its header recipients is resolved again at its next attempt, while a
// fixed target, which holds the resolved address itself, keeps its mark.
TEST_F(QueuedRecord, Version7KeepsTheCustomerRulesMarkOfAFixedTargetOnly)
{
    constexpr std::size_t kDistributeAt = 9;
    // The last of the step marks, before the account texts and the From text.
    const std::size_t originalToAt = kGoldenRecord7.size() - 22;
    for (const bool distribute : {false, true}) {
        SCOPED_TRACE(distribute ? "header recipients" : "fixed target");
        std::string bytes = kGoldenRecord7;
        bytes[kDistributeAt] = distribute ? '\x01' : '\x00';
        bytes[originalToAt] = '\x01';
        cMessage m;
        std::vector<std::string> names;
        ktArchive in = ktArchive::ForLoading(bytes);
        m.Serialize(in, names);
        EXPECT_EQ(m.m_bDistribute, distribute);
        EXPECT_EQ(m.m_bVirusChecked, true); // the mark beside it
        EXPECT_EQ(m.m_bOriginalToAdded, !distribute);
        EXPECT_TRUE(m.m_RuleRecipients.empty());
        EXPECT_TRUE(m.LoadedWithoutFindings());
    }
}

TEST_F(QueuedRecord, DamagedRecordsThrow)
{
    const std::size_t findings = kGoldenRecord.size() - kFindings8.size();
    const std::size_t addresses = kGoldenRecord.size() - kRuleRecipients8.size() - kHeaderAddresses8.size();
    const std::size_t ruleRecipients = kGoldenRecord.size() - kRuleRecipients8.size();
    const std::string damaged[] = {
        kGoldenRecord.substr(0, kGoldenRecord.size() - 1),
        std::string("\x09\0\0\0", 4) + kGoldenRecord.substr(4),
        std::string("\0\0\0\0", 4) + kGoldenRecord.substr(4),
        kGoldenRecord.substr(0, 69) + std::string("\xff\xff\xff\x7f", 4), // a recipient count beyond the data
        kGoldenRecord.substr(0, findings + 3),                            // cut before the 8-bit flag
        kGoldenRecord.substr(0, findings + 5),                            // cut in the findings
        std::string("\x08\0\0\0", 4) + kGoldenRecord7.substr(4),          // too short for version 8
        // header addresses: a negative count, and more than a record ever holds
        kGoldenRecord.substr(0, addresses) + std::string("\xff\xff\xff\xff", 4),
        kGoldenRecord.substr(0, addresses) + std::string("\x11\x27\0\0", 4) + std::string(10001, '\0'),
        // recipients of the customer rules: the same, and cut in the list
        kGoldenRecord.substr(0, ruleRecipients) + std::string("\xff\xff\xff\xff", 4),
        kGoldenRecord.substr(0, ruleRecipients) + std::string("\x11\x27\0\0", 4) + std::string(10001, '\0'),
    };
    for (const std::string& bytes : damaged) {
        cMessage m;
        std::vector<std::string> names;
        ktArchive in = ktArchive::ForLoading(bytes);
        EXPECT_THROW(m.Serialize(in, names), ktException);
    }
}
