#pragma once
// The antivirus engine state of the process and the engine's lifecycle:
//
//   no engine --LoadVirusEngine--> loaded --StartVirusEngine--> started
//        ^------------------- StopVirusEngine / a failed start ------'
//
// Loaded: the engine library is open (no signatures yet, so every scan fails
// as "not scanned"). Started: the signature databases are loaded and the scan
// options set. The engine is loaded once and stays started from cycle to
// cycle.
//
// The signatures come from one of two places:
// - the folder "AV" of the program folder (the default): its files are
//   verified against the list "chkavlist2.xml" that the signature update
//   keeps, and the engine loads exactly the databases the list names, in
//   subfolders too. Listed files that are no databases stay in the folder
//   unloaded; files the list does not name (an editor's backup, a hidden
//   file) are never loaded and stop nothing;
// - a database folder that another program keeps (AV_Database_Folder, the
//   folder of the system's freshclam): the engine loads the databases in it
//   (not its subfolders, not hidden files), read-only: nothing is written,
//   removed or verified there.
//
// A new set never ends a working one: it is loaded in a second engine
// (TrialLoad) and replaces the working engine only once it loaded (Replace).
// A set that does not load leaves the working engine, its files and its
// list as they were.
//
// The engine is a VirusScanner (message/VirusScan.h): the checks reach it
// through their context and scan with it; a scan's outcome says why a file
// was not scanned. LastError says only why a load, start or reload failed.
//
// Verification: every listed file must be there with its own CRC; a sum of
// CRCs would pass swapped or compensating changes. With no list nothing is
// named, so the start fails for want of signatures.
//
// Threads: the service thread only.

#include "ZelmorSrv/antivirus/CScanner.h"
#include "message/VirusScan.h"

#include <memory>
#include <string>
#include <vector>

class VirusEngine : public VirusScanner {
public:
    // `library`: the engine library to open (tests name a missing one).
    explicit VirusEngine(std::string library = platform::kAntivirusLibrary);
    ~VirusEngine() override;
    VirusEngine(const VirusEngine&) = delete;
    VirusEngine& operator=(const VirusEngine&) = delete;

    // Where the signatures come from (see above): `folder` is the database
    // folder, "" the program's folder "AV". A working engine stays until
    // ReloadSignatures replaces it.
    void SetDatabaseFolder(const std::string& folder) { m_DatabaseFolder = folder; }

    // Verifies the files of `folder` + "AV/" (`folder` ends with "/") against
    // their list, unless a database folder is set, and loads the engine. True
    // when an engine is loaded afterwards; a second call while loaded answers
    // true at once. `version` is set only on success.
    bool LoadVirusEngine(const std::string& folder, std::string& version);
    // Loads when needed, then loads the signature databases and sets the scan
    // options. True when the engine is ready to scan; a failed start leaves no
    // engine.
    bool StartVirusEngine(const std::string& folder, std::string& version);
    // Unloads the engine; always true.
    bool StopVirusEngine();

    // While started: whether the signatures' source changed since the working
    // engine, or the last trial, loaded it (another database folder, or the
    // names, sizes or modification times of its databases).
    bool SignaturesChanged() const;
    // Loads the current set in a second engine, which then replaces the
    // working one (or becomes the first). False, with the reason in
    // LastError, when it does not load: a working engine stays as it was.
    // Either way SignaturesChanged is false until the source changes again.
    bool ReloadSignatures(const std::string& folder, std::string& version);

    // A second engine beside the working one, with the databases `paths`
    // loaded and the scan options set; null, with the reason in LastError,
    // when they do not load.
    std::unique_ptr<CScanner> TrialLoad(const std::vector<std::string>& paths);
    // Makes `scanner` (from TrialLoad) the working, started engine; the old
    // one ends. `version` is set to its version text.
    void Replace(std::unique_ptr<CScanner> scanner, std::string& version);

    bool Loaded() const { return m_pScanner != nullptr; }
    bool Started() const { return m_bStarted; }
    // Why the last load, start or reload failed.
    const std::string& LastError() const { return m_LastError; }

    // VirusScanner: what the engine found in `path`; not scanned when no
    // engine is loaded or it could not scan the file.
    platform::VirusScanOutcome ScanFile(const std::string& path) override;
    // While started: begins scanning `path` on the engine's worker threads;
    // ScanFile then answers it from what was found (CScanner::ScanSoon).
    void ScanSoon(const std::string& path);
    // Drops what ScanSoon found and ScanFile did not ask for.
    void DropScansAhead();

    // Whether the warning that the integrated engine is not working was given
    // for the current failure (VirusCheck.h gives it once per change).
    bool m_bUnavailableReported = false;
    // Whether the signature update said that it has no source (SignatureUpdate.h
    // says it once).
    bool m_bNoSourceReported = false;
    // Whether the warning that mail is held for want of a scan was given
    // (VirusCheck.h gives it, and the one that it goes on again, once per change).
    bool m_bHoldReported = false;

private:
    // The databases of the current set in `paths` and the state of its
    // source in `state`; false with the reason in LastError.
    bool CurrentSet(const std::string& folder, std::vector<std::string>& paths, std::string& state);

    std::string m_Library;
    std::unique_ptr<CScanner> m_pScanner;
    bool m_bStarted = false;
    std::string m_DatabaseFolder;
    std::string m_TriedState; // the source's state when its set was last loaded or tried
    std::string m_LastError;
};
