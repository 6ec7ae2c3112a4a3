#pragma once
// Shared by the mail cycle tests: a mail cycle whose log lines and warning
// events are recorded, working in a temporary folder (the message files and
// state files are relative to it) with a manual clock for the message store
// and a fixed wall-clock time for the records.

#include "ZelmorSrv/cycle/StateFile.h"
#include "message/cMessage.h"
#include "tests/message/MessageTestFixture.h"
#include "tests/support/CycleOnOwnSettings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The bytes the record files hold for one value, as ktArchive writes them.
namespace archive_bytes {

// A 32-bit number, little endian.
inline std::string Int(std::int32_t value)
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((static_cast<std::uint32_t>(value) >> (8 * i)) & 0xFF);
    return bytes;
}

// A text of up to 254 bytes: its one-byte length, then the text.
inline std::string Text(const std::string& text)
{
    return std::string(1, static_cast<char>(text.size())) + text;
}

// The bytes of a state file as written: `bytes` and the checksum trailer.
inline std::string Checked(const std::string& bytes)
{
    return bytes + std::string(kChecksumMark) + Crc32Bytes(Crc32(bytes));
}

} // namespace archive_bytes

// Every queued message, loaded (copies: a change reaches the queue only
// through cMessageQueue::Store).
inline std::vector<std::unique_ptr<cMessage>> QueuedMessages(const cMessageQueue& queue)
{
    std::vector<std::unique_ptr<cMessage>> messages;
    for (std::size_t i = 0; i < queue.size(); ++i)
        messages.push_back(queue.Load(i));
    return messages;
}

// Points the cycle's delivery at a company server on loopback at `port`
// (0: set later) for the domain corp.example, whose directory knows every
// address and mailbox.
inline void DeliverToLoopback(CMailCycle& cycle, int port)
{
    cycle.Settings().Server = "127.0.0.1";
    cycle.Settings().Port = port;
    cycle.Settings().Internal_source_IP = "Default";
    cycle.Settings().Domains = {"corp.example"};
    cycle.Settings().Postmaster = "postmaster@corp.example";
    cycle.Settings().HELO_Domain = "zelmor.example";
    cycle.m_Directory = {[](const std::string&) { return true; }, [](const std::string&) { return true; }};
}

// Hooks that record the warning events into `warnings`.
class WarningRecorder : public CycleHooks {
public:
    explicit WarningRecorder(std::vector<std::string>& warnings) : m_Warnings(warnings) {}
    void LogWarningEvent(const std::string& text) override { m_Warnings.push_back(text); }

private:
    std::vector<std::string>& m_Warnings;
};

class RecordingCycle : public CycleOnOwnSettings {
public:
    explicit RecordingCycle(TimeSource now) : CycleOnOwnSettings(std::move(now), m_Hooks) {}

    void WriteLogLine(const std::string& text) override
    {
        if (onLog)
            onLog(text);
        log.push_back(text);
    }

    // True when some log line contains `part`.
    bool Logged(const std::string& part) const
    {
        for (const std::string& line : log)
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }

    std::vector<std::string> log;
    std::vector<std::string> warnings;
    // Sees each log line before it is recorded; may throw.
    std::function<void(const std::string&)> onLog;

private:
    WarningRecorder m_Hooks{warnings};
};

// A cycle working in the test's folder (the program folder MessageTest sets).
class CycleTest : public MessageTest {
protected:
    RecordingCycle cycle{[this] { return m_Now; }};
};
