/*
 * Wraps one engine instance: LoadAPI opens it, LoadBases loads its signatures, Init_for_Run sets
 * its options, and ScanFile, ScanFolder and ScanTargets check files with it. ScanSoon and ScanFile
 * share a ScanWorkers pool, created on first use, that holds outcomes computed ahead. UnloadAPI
 * ends that pool before the engine it reads.
 */
#include "ZelmorSrv/antivirus/CScanner.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <thread>

namespace {

// The most scans that run at once: enough for the cores a shared machine
// spares, few enough to keep the engine's memory and temporary files small.
constexpr unsigned kMaxScanThreads = 4;

} // namespace

platform::AntivirusStatus CScanner::LoadAPI(const std::string& library)
{
    auto opened = platform::AntivirusEngine::Open(library);
    // A failed open also drops any engine opened before, so Loaded is false afterwards.
    m_pEngine = opened ? std::move(*opened) : nullptr;
    if (!opened)
        m_LastError = opened.error();
    return opened.error();
}

std::string CScanner::GetVersionText() const
{
    return m_pEngine ? m_pEngine->VersionText() : std::string();
}

platform::AntivirusStatus CScanner::LoadBases(const std::vector<std::string>& paths)
{
    if (!m_pEngine)
        m_LastError = {platform::AntivirusFailure::NotLoaded, "the engine is not loaded"};
    else if (platform::AntivirusStatus loaded = m_pEngine->LoadSignatureFiles(paths); !loaded)
        m_LastError = std::move(loaded);
    else
        return {};
    // A successful load returns an empty status and leaves m_LastError as it was.
    return m_LastError;
}

void CScanner::Init_for_Run()
{
    // The options are set to all on each time; without an engine only the flags change.
    m_bScanArchives = m_bScanMailBases = m_bCodeAnalyser = true;
    if (m_pEngine)
        m_pEngine->SetOptions(m_bScanArchives, m_bScanMailBases, m_bCodeAnalyser);
}

platform::VirusScanOutcome CScanner::ScanNow(const std::string& path) const
{
    if (!m_pEngine)
        return {platform::VirusScanOutcome::Kind::Failed, "the engine is not loaded"};
    return m_pEngine->ScanFile(path);
}

platform::VirusScanOutcome CScanner::ScanFile(const std::string& path)
{
    std::optional<platform::VirusScanOutcome> ahead;
    if (m_pWorkers)
        ahead = m_pWorkers->Take(path);
    // A path handed to ScanSoon returns its stored outcome, waiting while its scan still runs; any
    // other path is scanned now on this thread.
    return ahead ? std::move(*ahead) : ScanNow(path);
}

void CScanner::ScanSoon(const std::string& path)
{
    if (!m_pEngine || !m_pEngine->SignaturesLoaded())
        return;
    if (!m_pWorkers)
        m_pWorkers = std::make_unique<ScanWorkers>(
            *m_pEngine, std::clamp(std::thread::hardware_concurrency(), 1U, kMaxScanThreads));
    m_pWorkers->Add(path);
}

void CScanner::DropScansAhead()
{
    if (m_pWorkers)
        m_pWorkers->Clear();
}

void CScanner::ScanFolder(const std::string& folder, const FileVerdict& verdict)
{
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        // Checked before each entry at every depth, so a nested scan ends as well.
        if (m_bStopRequested)
            return;
        std::error_code gone;
        // symlink_status does not follow links, so a link is neither folder nor regular file and
        // is passed over.
        const std::filesystem::file_status status = it->symlink_status(gone);
        if (gone)
            continue; // removed since it was listed
        const std::string path = it->path().string();
        if (std::filesystem::is_directory(status))
            ScanFolder(path, verdict);
        else if (std::filesystem::is_regular_file(status))
            verdict(path, ScanNow(path));
    }
}

void CScanner::ScanTargets(const std::vector<std::string>& targets, const FileVerdict& verdict)
{
    Init_for_Run();
    for (const std::string& target : targets) {
        if (m_bStopRequested)
            return;
        ScanFolder(target, verdict);
    }
}

void CScanner::UnloadAPI()
{
    // The workers hold a reference to the engine, so they are ended first.
    m_pWorkers.reset();
    m_pEngine.reset();
}
