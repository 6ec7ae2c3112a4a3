#pragma once
// One running administration program per user: a lock file held for the
// life of the program, and a local socket on which the running copy listens,
// so a second start can ask it to show its window before it ends itself.
// Both live in the user's runtime folder ($XDG_RUNTIME_DIR, else the
// temporary folder), named from m_strClassName. The lock is released when
// the process ends, however it ends, so a file left behind never blocks a
// start.
//
// Threads: the GUI thread.

#include <QLocalServer>
#include <QLockFile>

#include <functional>
#include <memory>
#include <string>

class cSingleInstance {
public:
    // `folder`: where the lock and the socket go ("" the user's runtime folder).
    explicit cSingleInstance(std::string name = "ZelmorAdmin", std::string folder = "");
    ~cSingleInstance();

    // True when this copy may run. Otherwise another copy runs, and it has
    // been asked to show its window.
    bool Claim();
    // `show` is called when a later start asks this copy to show itself.
    void OnShowRequest(std::function<void()> show) { m_Show = std::move(show); }

private:
    std::string Path(const char* suffix) const;

    std::string m_strClassName;
    std::string m_Folder;
    std::unique_ptr<QLockFile> m_Lock;
    QLocalServer m_Server;
    std::function<void()> m_Show;
};
