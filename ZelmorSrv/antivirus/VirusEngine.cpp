/*
 * Carries out the engine lifecycle. Loading opens the library, first checking the "AV" folder
 * against its list unless a database folder is set. Starting and reloading go through CurrentSet,
 * which gathers the databases and records the source's state in m_TriedState. TrialLoad loads them
 * in a second CScanner, and Replace then swaps it in. SignaturesChanged compares a fresh listing
 * of the database folder with m_TriedState, and scans go to the working scanner.
 */
#include "ZelmorSrv/antivirus/VirusEngine.h"

#include "ZelmorSrv/antivirus/AvFileList.h"
#include "common/ktFileUtil.h"
#include "platform/paths/Paths.h"

#include <algorithm>
#include <filesystem>

namespace {

// The list "chkavlist2.xml" of the program folder `folder`; an empty list
// when there is none. False, with the reason in `why`, when it cannot be read.
bool LoadAvList(const std::string& folder, ktXML_Document& list, std::string& why)
{
    // The list is replaced first, so a missing file leaves an empty list and not a caller's
    // earlier one.
    list = NewAvList();
    const std::string listFile = folder + kAvServerList;
    // A missing list is not a failure here; only a list that exists and does not load is.
    if (FileExists(listFile) && !list.Load(listFile, &why)) {
        why = listFile + ": " + why;
        return false;
    }
    return true;
}

// The databases directly in the database folder `folder` (hidden files and
// subfolders left out) in `paths`, and their names, sizes and modification
// times in `state`. False, with the reason in `why`, when the folder cannot
// be read or holds no database.
bool ListDatabaseFolder(const std::string& folder, std::vector<std::string>& paths, std::string& state,
                        std::string& why)
{
    std::vector<std::string> lines;
    std::error_code error;
    // A read error ends the loop, but the entries listed so far still go into `state`.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code failed;
        if (name.starts_with('.') || !it->is_regular_file(failed) ||
            !platform::AntivirusEngine::IsSignatureDatabase(name))
            continue;
        const auto size = std::filesystem::file_size(it->path(), failed);
        const auto time = std::filesystem::last_write_time(it->path(), failed);
        if (failed)
            continue;
        paths.push_back(it->path().string());
        // Each line holds the name, the size and the modification-time ticks, separated by tabs.
        // Sorting both vectors keeps `state` independent of the directory's order.
        lines.push_back(name + "\t" + std::to_string(size) + "\t" + std::to_string(time.time_since_epoch().count()));
    }
    std::sort(paths.begin(), paths.end());
    std::sort(lines.begin(), lines.end());
    // The state begins with the folder, so naming another folder changes it even when its files
    // are identical.
    state = folder;
    for (const std::string& line : lines)
        state += "\n" + line;
    // `state` is filled before the checks, so a failed listing still records its state. A failed
    // trial is then not retried until the folder changes.
    if (error) {
        why = "the signature folder " + folder + " cannot be read: " + error.message();
        return false;
    }
    if (paths.empty()) {
        why = "the signature folder " + folder + " holds no signature database";
        return false;
    }
    return true;
}

} // namespace

VirusEngine::VirusEngine(std::string library) : m_Library(std::move(library)) {}

VirusEngine::~VirusEngine()
{
    StopVirusEngine();
}

bool VirusEngine::LoadVirusEngine(const std::string& folder, std::string& version)
{
    // Once loaded, the folder is not verified again on later calls.
    if (Loaded())
        return true;
    if (m_DatabaseFolder.empty()) {
        platform::EnsureDir(folder + kAvFolder + "/");
        ktXML_Document list;
        if (!LoadAvList(folder, list, m_LastError) || !AvFolderMatchesList(list, folder, m_LastError))
            return false;
    }

    auto scanner = std::make_unique<CScanner>();
    if (const platform::AntivirusStatus opened = scanner->LoadAPI(m_Library); !opened) {
        m_LastError = opened.text;
        return false;
    }
    version = scanner->GetVersionText();
    m_pScanner = std::move(scanner);
    return true;
}

bool VirusEngine::StartVirusEngine(const std::string& folder, std::string& version)
{
    if (!LoadVirusEngine(folder, version))
        return false;
    // A started engine keeps its signatures; new ones arrive only through ReloadSignatures.
    if (m_bStarted)
        return true;
    if (!ReloadSignatures(folder, version)) {
        // A failed reload drops the loaded-only scanner as well, so the start leaves no engine.
        StopVirusEngine();
        return false;
    }
    return true;
}

bool VirusEngine::StopVirusEngine()
{
    m_pScanner.reset();
    m_bStarted = false;
    return true;
}

bool VirusEngine::CurrentSet(const std::string& folder, std::vector<std::string>& paths, std::string& state)
{
    if (!m_DatabaseFolder.empty())
        return ListDatabaseFolder(m_DatabaseFolder, paths, state, m_LastError);
    // With the "AV" folder the state stays empty. SignaturesChanged then compares "" with "" and
    // answers false.
    state.clear();
    ktXML_Document list;
    std::map<std::string, std::uint32_t> listed;
    if (!LoadAvList(folder, list, m_LastError) || !AvFolderMatchesList(list, folder, m_LastError) ||
        !AvListFiles(list, listed, m_LastError))
        return false;
    // Only listed names that are databases are loaded, each as `folder` plus its listed path.
    for (const auto& entry : listed)
        if (platform::AntivirusEngine::IsSignatureDatabase(entry.first))
            paths.push_back(folder + entry.first);
    if (paths.empty()) {
        m_LastError = std::string("the list ") + kAvServerList + " names no signature database";
        return false;
    }
    return true;
}

bool VirusEngine::SignaturesChanged() const
{
    if (!m_bStarted)
        return false;
    std::vector<std::string> paths;
    std::string state;
    std::string why;
    if (!m_DatabaseFolder.empty())
        ListDatabaseFolder(m_DatabaseFolder, paths, state, why);
    // Without a database folder both states are empty, so this returns false.
    return state != m_TriedState;
}

bool VirusEngine::ReloadSignatures(const std::string& folder, std::string& version)
{
    std::vector<std::string> paths;
    // m_TriedState is written even when CurrentSet fails, so the failed source counts as tried.
    const bool listed = CurrentSet(folder, paths, m_TriedState);
    std::unique_ptr<CScanner> scanner = listed ? TrialLoad(paths) : nullptr;
    if (!scanner)
        return false;
    Replace(std::move(scanner), version);
    return true;
}

std::unique_ptr<CScanner> VirusEngine::TrialLoad(const std::vector<std::string>& paths)
{
    auto scanner = std::make_unique<CScanner>();
    platform::AntivirusStatus status = scanner->LoadAPI(m_Library);
    // LoadBases runs only once the library opened, and the failing step's text becomes LastError.
    if (status)
        status = scanner->LoadBases(paths);
    if (!status) {
        m_LastError = status.text;
        return nullptr;
    }
    scanner->Init_for_Run();
    return scanner;
}

void VirusEngine::Replace(std::unique_ptr<CScanner> scanner, std::string& version)
{
    version = scanner->GetVersionText();
    m_pScanner = std::move(scanner);
    m_bStarted = true;
}

platform::VirusScanOutcome VirusEngine::ScanFile(const std::string& path)
{
    // A Failed outcome without a scanner makes the check hold the mail rather than pass it as
    // clean.
    if (!m_pScanner)
        return {platform::VirusScanOutcome::Kind::Failed, "no antivirus engine is loaded"};
    return m_pScanner->ScanFile(path);
}

void VirusEngine::ScanSoon(const std::string& path)
{
    // A loaded scanner without signatures begins nothing, and ScanFile then scans on request.
    if (m_bStarted)
        m_pScanner->ScanSoon(path);
}

void VirusEngine::DropScansAhead()
{
    if (m_pScanner)
        m_pScanner->DropScansAhead();
}
