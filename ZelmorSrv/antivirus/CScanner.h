#pragma once
// The engine wrapper: the one class that talks to the antivirus engine
// (platform/antivirus). It opens the engine, loads the signature bases, sets
// the scan options and checks one file at a time.
//
// Owned by the engine state (VirusEngine.h); service thread only (ScanSoon
// runs its scans on worker threads of its own; a stop request may come from
// any thread). Writes no log lines: the
// caller decides what to log from a scan's outcome, and reads LastError for
// why the engine or its bases did not load.

#include "ZelmorSrv/antivirus/ScanWorkers.h"
#include "platform/antivirus/AntivirusEngine.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CScanner {
public:
    // Opens the engine library `library`. A failure when it is missing or unusable.
    platform::AntivirusStatus LoadAPI(const std::string& library = platform::kAntivirusLibrary);
    // The engine's name and version, with the number of signatures once the
    // bases are loaded. Only while the engine is open.
    std::string GetVersionText() const;
    // Loads the signature databases `paths`. A failure when one does not
    // load or they hold no signature.
    platform::AntivirusStatus LoadBases(const std::vector<std::string>& paths);
    // Sets the scan options: archives, mail and code analysis on.
    void Init_for_Run();
    // What the engine found in `path`: clean, the infection's name, or why
    // it could not check the file (no engine or bases, an unreadable or
    // damaged file): such a file was not checked, it is not clean.
    platform::VirusScanOutcome ScanFile(const std::string& path);
    // Once the bases are loaded: begins scanning `path` on a worker thread
    // (the engine is safe for concurrent scans then) and keeps the outcome
    // until ScanFile asks for that path, so the callers' order of results and
    // log lines stays theirs.
    void ScanSoon(const std::string& path);
    // Drops the scans begun by ScanSoon that ScanFile did not ask for.
    void DropScansAhead();
    // Closes the engine; the wrapper then holds nothing.
    void UnloadAPI();

    bool Loaded() const { return m_pEngine != nullptr; }
    // Why the last LoadAPI or LoadBases failed.
    const platform::AntivirusStatus& LastError() const { return m_LastError; }

    // ---- Scanning whole folders, as a console scanner does ----
    // The outcome of one file of a folder scan, clean ones included.
    using FileVerdict = std::function<void(const std::string& path, const platform::VirusScanOutcome& outcome)>;
    // A stop request ends a folder scan after the file it checks; it holds
    // until it is cleared. May be set from any thread (or from a verdict).
    void SetStopRequested(bool stop) { m_bStopRequested = stop; }
    bool GetStopRequested() const { return m_bStopRequested; }
    // Checks every regular file in `folder` and its subfolders, in the order
    // the file system lists them, and hands each outcome to `verdict`.
    // Symbolic links are not followed and other special files (FIFOs,
    // devices, sockets) are not opened, so a scan neither leaves the tree
    // nor hangs on a file without end. A folder that cannot be listed is
    // passed over. Needs the bases (LoadBases); without them every file is
    // Failed.
    void ScanFolder(const std::string& folder, const FileVerdict& verdict);
    // Init_for_Run, then ScanFolder on each of `targets` in turn while no
    // stop is requested.
    void ScanTargets(const std::vector<std::string>& targets, const FileVerdict& verdict);

private:
    // Scans `path` now, on the calling thread.
    platform::VirusScanOutcome ScanNow(const std::string& path) const;

    bool m_bCodeAnalyser = true;
    bool m_bScanArchives = true;
    bool m_bScanMailBases = true;
    std::atomic<bool> m_bStopRequested{false};
    platform::AntivirusStatus m_LastError;
    std::unique_ptr<platform::AntivirusEngine> m_pEngine;
    std::unique_ptr<ScanWorkers> m_pWorkers; // reads m_pEngine: declared after it, so it ends first
};
