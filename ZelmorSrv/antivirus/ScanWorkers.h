#pragma once
// Scans files on a few worker threads while their owner goes on, and keeps
// each outcome until the owner takes it. Files are scanned in the order they
// were handed over; workers start as files arrive, up to the given number.
// Take waits for a file that was handed over and is not scanned yet.
//
// Threads: Add, Take and Clear are called from one thread, the owner's. The
// workers only read the engine, which is safe for concurrent scans once its
// signatures are loaded; it must outlive the workers (Clear, destructor).

#include "platform/antivirus/AntivirusEngine.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class ScanWorkers {
public:
    ScanWorkers(const platform::AntivirusEngine& engine, unsigned maxWorkers);
    ~ScanWorkers();
    ScanWorkers(const ScanWorkers&) = delete;
    ScanWorkers& operator=(const ScanWorkers&) = delete;

    // Hands over `path` unless it is handed over already.
    void Add(const std::string& path);
    // The outcome for `path`, once its scan has ended; none when `path` was
    // not handed over (or its outcome was taken or cleared).
    std::optional<platform::VirusScanOutcome> Take(const std::string& path);
    // Drops the files not yet scanned and the outcomes not taken, waits for
    // the scans that run and ends the workers.
    void Clear();

private:
    void Work();

    const platform::AntivirusEngine& m_Engine;
    const unsigned m_nMaxWorkers;
    std::mutex m_Lock;
    std::condition_variable m_Wake;    // for the workers: a file or the stop
    std::condition_variable m_Scanned; // for Take: an outcome arrived
    std::deque<std::string> m_Queued;  // handed over, no worker has taken it
    // Every file handed over and not taken: none while its scan is to come.
    std::unordered_map<std::string, std::optional<platform::VirusScanOutcome>> m_Outcomes;
    bool m_bStop = false;
    std::vector<std::thread> m_Workers;
};
