// The FTP client against a real FTP server (pyftpdlib) on loopback.

#include "common/ktFTPClient.h"
#include "tests/support/TestTime.h"

#include "tests/peers/FtpPeer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <utime.h>

namespace {

// Every byte value, in a file of several data blocks that does not end on a block.
std::string BinaryBytes()
{
    // Each byte is the low eight bits of i * 131 + i / 256. Because 131 is odd, i * 131 runs
    // through all 256 values in any 256 consecutive positions, and the i / 256 term shifts that
    // run from block to block. For example, i = 1 gives 131, and i = 256 gives 33537 & 0xff = 1.
    std::string bytes(300001, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 256) & 0xff);
    return bytes;
}

TEST(ktFTPClientPeer, LogOnListUploadAndDownloadByteExact)
{
    FtpPeer server("alice", "s3cret");
    ASSERT_EQ(server.Start(), "");
    TempDir local;
    const std::string binary = BinaryBytes();
    WriteTextFile(server.Home() + "/notes.txt", "line one\r\nline two\n");
    WriteTextFile(server.Home() + "/data.bin", binary);
    // Sets the access and modification times of notes.txt to one hour past local midnight. The
    // listing check further down expects midnight, so the hour is expected to drop out of the
    // listed time.
    const utimbuf old{LocalMidnight(2021, 3, 5) + 3600, LocalMidnight(2021, 3, 5) + 3600};
    ASSERT_EQ(utime((server.Home() + "/notes.txt").c_str(), &old), 0);
    // The directory is never among the expected listing names, so GetList has to leave it out of
    // its entries.
    std::filesystem::create_directory(server.Home() + "/folder");

    ktFTPClient client;
    client.m_nTimeout = 30;
    ASSERT_TRUE(client.LogOn("127.0.0.1", server.Port(), "alice", "s3cret", "", "", "", "", 0, 0))
        << client.GetReplyText() << server.LogText();
    EXPECT_EQ(client.GetReplyText().substr(0, 3), "230");

    // Both modes run on the one logged-on session, so a passive transfer must leave the control
    // connection fit for the active ones that follow. The mode also goes into the upload names, so
    // the two uploads do not overwrite each other.
    for (const bool passive : {true, false}) {
        const std::string mode = passive ? "passive" : "active";
        SCOPED_TRACE(mode);
        const std::string down = local / ("down-" + mode);
        ASSERT_TRUE(client.TransferFile("data.bin", down, passive, true)) << client.GetReplyText();
        EXPECT_EQ(client.GetReplyText().substr(0, 3), "226");
        EXPECT_EQ(ReadTextFile(down), binary);
        // This reuses `down`, which still holds the 300001-byte file. The exact comparison below
        // therefore also proves the shorter download replaced the old file entirely, rather than
        // writing over its front.
        ASSERT_TRUE(client.TransferFile("notes.txt", down, passive, true)) << client.GetReplyText();
        EXPECT_EQ(ReadTextFile(down), "line one\r\nline two\n"); // binary mode: line ends untouched

        WriteTextFile(local / "up", binary);
        ASSERT_TRUE(client.TransferFile("up-" + mode + ".bin", local / "up", passive, false)) << client.GetReplyText();
        EXPECT_EQ(client.GetReplyText().substr(0, 3), "226");
        EXPECT_EQ(ReadTextFile(server.Home() + "/up-" + mode + ".bin"), binary);

        // A refused RETR makes TransferFile return false and leaves the server's own 550 line as
        // the reply text.
        EXPECT_FALSE(client.TransferFile("missing.bin", down, passive, true));
        EXPECT_EQ(client.GetReplyText().substr(0, 3), "550");
    }

    std::vector<cFTPListEntry> entries;
    ASSERT_TRUE(client.GetList(entries)) << client.GetReplyText();
    EXPECT_EQ(client.GetReplyText().substr(0, 3), "226");
    std::vector<std::string> names;
    for (const cFTPListEntry& entry : entries)
        names.push_back(entry.m_Name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"data.bin", "notes.txt", "up-active.bin", "up-passive.bin"}));
    const auto notes = std::find_if(entries.begin(), entries.end(), [](auto& e) { return e.m_Name == "notes.txt"; });
    ASSERT_NE(notes, entries.end());
    EXPECT_EQ(notes->m_Time, LocalMidnight(2021, 3, 5));
    client.LogOff();
}

TEST(ktFTPClientPeer, WrongPasswordIsRefused)
{
    FtpPeer server("alice", "s3cret");
    ASSERT_EQ(server.Start(), "");
    ktFTPClient client;
    client.m_nTimeout = 30;
    EXPECT_FALSE(client.LogOn("127.0.0.1", server.Port(), "alice", "wrong", "", "", "", "", 0, 0));
    EXPECT_EQ(client.GetReplyText().substr(0, 3), "530") << client.GetReplyText();
    client.LogOff();
}

} // namespace
