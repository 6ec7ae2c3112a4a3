#pragma once
// Unix-domain sockets for tests: a datagram receiver standing in for the
// syslog socket, and a stream client reading a live log.

#include "platform/files/Files.h"

#include <chrono>
#include <optional>
#include <string>

// Binds a datagram socket at `path` and receives what is sent there.
class DatagramReceiver {
public:
    explicit DatagramReceiver(std::string path);
    ~DatagramReceiver();
    DatagramReceiver(const DatagramReceiver&) = delete;
    DatagramReceiver& operator=(const DatagramReceiver&) = delete;

    const std::string& Path() const { return path_; }
    // The next datagram, or nothing after `limit`.
    std::optional<std::string> Receive(std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Receives until a datagram contains `needle`; that datagram, or nothing after `limit`.
    std::optional<std::string> ReceiveContaining(const std::string& needle,
                                                 std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    std::string path_;
    platform::UniqueFd fd_;
};

// A stream connection to the socket at `path`; throws when it cannot connect.
class StreamClient {
public:
    explicit StreamClient(const std::string& path);

    // Reads until the text received so far contains `needle` `count` times;
    // false after `limit`.
    bool ReadUntil(const std::string& needle, int count = 1,
                   std::chrono::milliseconds limit = std::chrono::seconds(10));
    // What arrived within `quiet` of silence.
    std::string ReadFor(std::chrono::milliseconds quiet);
    const std::string& Received() const { return received_; }
    int Fd() const { return fd_.Get(); }
    void Close() { fd_.Reset(); }

private:
    bool ReadSome(int waitMs);

    platform::UniqueFd fd_;
    std::string received_;
};

// How often `needle` occurs in `text`.
int CountOf(const std::string& text, const std::string& needle);
