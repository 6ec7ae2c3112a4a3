/*
 * The lock file decides which copy runs, and the local server is how a later copy reaches it.
 * Claim takes the lock without waiting. Only the copy that gets it clears any old socket and
 * listens; a copy that fails only connects. Each accepted connection makes the running copy call
 * m_Show.
 */
#include "ZelmorAdmin/cSingleInstance.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

namespace {

constexpr int kAskMillis = 1000;

} // namespace

cSingleInstance::cSingleInstance(std::string name, std::string folder)
    : m_strClassName(std::move(name)), m_Folder(std::move(folder))
{
    if (m_Folder.empty()) {
        QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        // Without a runtime folder, the system's temporary folder is used.
        m_Folder = (runtime.isEmpty() ? QDir::tempPath() : runtime).toStdString();
    }
    QObject::connect(&m_Server, &QLocalServer::newConnection, [this] {
        // Drains every pending connection and calls show once for each; each socket is freed
        // later, as the signal is still being handled.
        while (QLocalSocket* asking = m_Server.nextPendingConnection()) {
            asking->deleteLater();
            if (m_Show)
                m_Show();
        }
    });
}

cSingleInstance::~cSingleInstance() = default;

std::string cSingleInstance::Path(const char* suffix) const
{
    return m_Folder + "/" + m_strClassName + suffix;
}

bool cSingleInstance::Claim()
{
    auto lock = std::make_unique<QLockFile>(QString::fromStdString(Path(".lock")));
    lock->setStaleLockTime(0);
    // A timeout of 0 makes tryLock return at once instead of waiting for the other copy.
    if (!lock->tryLock(0)) {
        // The running copy shows its window.
        QLocalSocket ask;
        ask.connectToServer(QString::fromStdString(Path(".socket")));
        // The connect itself is the request: nothing is written, and the result is not checked, so
        // a copy that does not accept within kAskMillis is not shown.
        ask.waitForConnected(kAskMillis);
        return false;
    }
    m_Lock = std::move(lock);
    const QString socket = QString::fromStdString(Path(".socket"));
    QLocalServer::removeServer(socket); // left by a copy that ended without cleaning up
    // UserAccessOption limits the socket to the same user.
    m_Server.setSocketOptions(QLocalServer::UserAccessOption);
    m_Server.listen(socket);
    return true;
}
