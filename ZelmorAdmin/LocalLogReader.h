#pragma once
// Reads the live log of the service on this machine from its socket
// ("ZelmorLogPipe" in the run folder): the service sends its recent lines
// when a reader connects, then every new line, each ending in LF. Each line,
// without its LF, goes to the handler as soon as it has arrived whole; a
// line split over two reads is handed over once, whole.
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

    explicit LocalLogReader(std::function<void(const std::string& line)> handler);

    // Connects to the socket at `path`; false with `error` when it cannot.
    bool Open(const std::string& path, std::string& error);
    void Close();
    bool IsOpen() const;

private:
    void TakeIn();

    QLocalSocket m_Socket;
    std::string m_strPendingLog;
    std::function<void(const std::string&)> m_Handler;
};
