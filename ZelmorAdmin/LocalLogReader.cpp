/*
 * Splits the service's log stream into lines. TakeIn appends each read to m_strPendingLog, hands
 * over every complete line and keeps the unfinished tail. OnDisconnected flushes that tail and
 * reports the loss, guarded by m_bOpen. Close clears that flag first, so a close from this side
 * stays silent.
 */
#include "ZelmorAdmin/LocalLogReader.h"

namespace {

// How long the connect to a local socket may take (it answers at once or not at all).
constexpr int kConnectMillis = 2000;

} // namespace

LocalLogReader::LocalLogReader(std::function<void(const std::string& line)> handler, std::function<void()> lost)
    : m_Handler(std::move(handler)), m_Lost(std::move(lost))
{
    QObject::connect(&m_Socket, &QLocalSocket::readyRead, [this] { TakeIn(); });
    QObject::connect(&m_Socket, &QLocalSocket::disconnected, [this] { OnDisconnected(); });
}

LocalLogReader::~LocalLogReader()
{
    // The socket goes after the handlers; nothing it says on the way may reach them.
    QObject::disconnect(&m_Socket, nullptr, nullptr, nullptr);
    Close();
}

bool LocalLogReader::Open(const std::string& path, std::string& error)
{
    // Closing first means a second Open drops the old connection and any partial line it left
    // behind.
    Close();
    m_Socket.connectToServer(QString::fromStdString(path), QIODevice::ReadOnly);
    if (!m_Socket.waitForConnected(kConnectMillis)) {
        error = m_Socket.errorString().toStdString();
        m_Socket.abort();
        return false;
    }
    m_bOpen = true;
    // Takes in at once whatever arrived during the connect wait, such as the recent lines the
    // service sends to a new reader.
    TakeIn();
    return true;
}

void LocalLogReader::Close()
{
    m_bOpen = false;
    m_Socket.abort();
    m_strPendingLog.clear();
}

bool LocalLogReader::IsOpen() const
{
    return m_bOpen && m_Socket.state() == QLocalSocket::ConnectedState;
}

void LocalLogReader::OnDisconnected()
{
    // A disconnect that follows Close, or an earlier loss, finds m_bOpen false and calls neither
    // the handler nor `lost`.
    if (!m_bOpen)
        return;
    m_bOpen = false;
    if (!m_strPendingLog.empty())
        m_Handler(m_strPendingLog);
    m_strPendingLog.clear();
    m_Lost();
}

void LocalLogReader::TakeIn()
{
    const QByteArray bytes = m_Socket.readAll();
    m_strPendingLog.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    std::size_t start = 0;
    // Example: pending "ab\ncd\nef" hands over "ab" and then "cd"; start ends at 6, and the erase
    // leaves "ef" for the next read.
    for (std::size_t end = m_strPendingLog.find('\n'); end != std::string::npos;
         end = m_strPendingLog.find('\n', start)) {
        m_Handler(m_strPendingLog.substr(start, end - start));
        start = end + 1;
    }
    m_strPendingLog.erase(0, start);
    // A tail longer than kMaxPendingBytes that has no LF is handed over as one line, so a stream
    // without line ends cannot grow the buffer past the limit plus one read.
    if (m_strPendingLog.size() > kMaxPendingBytes) {
        m_Handler(m_strPendingLog);
        m_strPendingLog.clear();
    }
}
