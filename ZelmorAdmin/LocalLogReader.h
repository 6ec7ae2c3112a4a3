#pragma once
// Reads the live log of the service on this machine from its socket
// ("ZelmorLogPipe" in the run folder): the service sends its recent lines
// when a reader connects, then every new line, each ending in LF. Each line,
// without its LF, goes to the handler as soon as it has arrived whole; a
// line split over two reads is handed over once, whole.
//
// When the service closes the socket (it stopped or restarts), a last line
// without its LF is handed over as it stands and `lost` is called once;
// closing it here calls nothing.
//
// Hostile input: what the local service sends. Text without a line end is
// held up to kMaxPendingBytes; beyond that it is handed over as it stands.
// Threads: the GUI thread (a QLocalSocket, woken by its data).

#include <QLocalSocket>

#include <functional>
#include <string>

class LocalLogReader {
public:
    static constexpr std::size_t kMaxPendingBytes = 64 * 1024;

    LocalLogReader(std::function<void(const std::string& line)> handler, std::function<void()> lost);
    // Closes without calling `lost`.
    ~LocalLogReader();
    LocalLogReader(const LocalLogReader&) = delete;
    LocalLogReader& operator=(const LocalLogReader&) = delete;

    // Connects to the socket at `path`; false with `error` when it cannot.
    bool Open(const std::string& path, std::string& error);
    void Close();
    bool IsOpen() const;

private:
    void TakeIn();
    void OnDisconnected();

    QLocalSocket m_Socket;
    std::string m_strPendingLog;
    std::function<void(const std::string&)> m_Handler;
    std::function<void()> m_Lost;
    // Set while a connection opened here stands; a close of ours clears it first.
    bool m_bOpen = false;
};
