#pragma once
// The antivirus engine state of the process: its files in the folder "AV" of
// the program folder, verified against the list "chkavlist2.xml" before the
// engine is loaded, and the engine's lifecycle:
//
//   no engine --LoadVirusEngine--> loaded --StartVirusEngine--> started
//        ^------------------- StopVirusEngine / a failed start ------'
//
// Loaded: the engine library is open (no signatures yet, so every scan fails
// as "not scanned"). Started: the signature bases are loaded and the scan
// options set. The engine is loaded once and stays started from cycle to
// cycle; the signature update stops it only to change its files.
//
// While loaded, the engine is the message store's scanner (MessageStore.h),
// so ScanFileForViruses reaches it.
//
// Verification: every file of the folder must be listed with its own CRC, and
// every listed file must be there; a sum of CRCs would pass swapped or
// compensating changes. With no list and an empty folder the load goes on, and
// the start then fails for want of signatures.
//
// Threads: the service thread only.

#include "ZelmorSrv/antivirus/CScanner.h"
#include "message/MessageStore.h"

#include <memory>
#include <string>

class VirusEngine : public VirusScanner {
public:
    // `library`: the engine library to open (tests name a missing one).
    explicit VirusEngine(std::string library = platform::kAntivirusLibrary);
    ~VirusEngine() override;
    VirusEngine(const VirusEngine&) = delete;
    VirusEngine& operator=(const VirusEngine&) = delete;

    // Verifies the files of `folder` + "AV/" (`folder` ends with "/") and
    // loads the engine. True when an engine is loaded afterwards; a second
    // call while loaded answers true at once. `version` is set only on success.
    bool LoadVirusEngine(const std::string& folder, std::string& version);
    // Loads when needed, then loads the signature bases and sets the scan
    // options. True when the engine is ready to scan; a failed start leaves no
    // engine.
    bool StartVirusEngine(const std::string& folder, std::string& version);
    // Unloads the engine; always true.
    bool StopVirusEngine();

    bool Loaded() const { return m_pScanner != nullptr; }
    bool Started() const { return m_bStarted; }
    // Why the last load, start or scan failed.
    const std::string& LastError() const { return m_LastError; }

    // VirusScanner: the infection found in `path`, "" when clean. Throws
    // ktException when no engine is loaded or the file could not be scanned.
    std::string ScanFile(const std::string& path) override;
    // While started: begins scanning `path` on the engine's worker threads;
    // ScanFile then answers it from what was found (CScanner::ScanSoon).
    void ScanSoon(const std::string& path);
    // Drops what ScanSoon found and ScanFile did not ask for.
    void DropScansAhead();

    // Whether the warning that the integrated engine is not working was given
    // for the current failure (VirusCheck.h gives it once per change).
    bool m_bUnavailableReported = false;
    // Whether the warning that mail is held for want of a scan was given
    // (VirusCheck.h gives it, and the one that it goes on again, once per change).
    bool m_bHoldReported = false;

private:
    std::string m_Library;
    std::unique_ptr<CScanner> m_pScanner;
    bool m_bStarted = false;
    std::string m_AvFolder;
    std::string m_LastError;
};
