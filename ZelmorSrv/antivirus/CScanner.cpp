#include "ZelmorSrv/antivirus/CScanner.h"

#include "common/ktException.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

// The most scans that run at once: enough for the cores a shared machine
// spares, few enough to keep the engine's memory and temporary files small.
constexpr unsigned kMaxScanThreads = 4;

} // namespace

bool CScanner::LoadAPI(const std::string& library)
{
    m_pEngine = platform::AntivirusEngine::Open(m_LastError, library);
    return m_pEngine != nullptr;
}

std::string CScanner::GetVersionText() const
{
    return m_pEngine ? m_pEngine->VersionText() : std::string();
}

bool CScanner::LoadBases(const std::string& folder)
{
    if (!m_pEngine) {
        m_LastError = "the engine is not loaded";
        return false;
    }
    return m_pEngine->LoadSignatures(folder, m_LastError);
}

void CScanner::Init_for_Run()
{
    m_bScanArchives = m_bScanMailBases = m_bCodeAnalyser = true;
    if (m_pEngine)
        m_pEngine->SetOptions(m_bScanArchives, m_bScanMailBases, m_bCodeAnalyser);
}

std::string CScanner::ScanFile(const std::string& path)
{
    m_Result.clear();
    if (!m_pEngine)
        throw ktException("the engine is not loaded");
    platform::VirusScanOutcome outcome;
    if (const auto ahead = m_ScannedAhead.find(path); ahead != m_ScannedAhead.end()) {
        outcome = std::move(ahead->second);
        m_ScannedAhead.erase(ahead);
    } else {
        outcome = m_pEngine->ScanFile(path);
    }
    switch (outcome.kind) {
    case platform::VirusScanOutcome::Kind::Clean:
        break;
    case platform::VirusScanOutcome::Kind::Infected:
        m_Result = outcome.text;
        break;
    case platform::VirusScanOutcome::Kind::Failed:
        m_LastError = outcome.text;
        throw ktException(outcome.text);
    }
    return m_Result;
}

void CScanner::ScanAhead(const std::vector<std::string>& paths)
{
    m_ScannedAhead.clear();
    if (!m_pEngine || !m_pEngine->SignaturesLoaded() || paths.empty())
        return;
    std::vector<platform::VirusScanOutcome> outcomes(paths.size());
    std::atomic<std::size_t> next = 0;
    const platform::AntivirusEngine& engine = *m_pEngine;
    const auto scan = [&] {
        for (std::size_t i = next++; i < paths.size(); i = next++)
            outcomes[i] = engine.ScanFile(paths[i]);
    };
    const unsigned threads =
        std::clamp(std::thread::hardware_concurrency(), 1U, std::min<unsigned>(kMaxScanThreads, paths.size()));
    {
        std::vector<std::jthread> workers;
        for (unsigned t = 1; t < threads; ++t)
            workers.emplace_back(scan);
        scan();
    }
    for (std::size_t i = 0; i < paths.size(); ++i)
        m_ScannedAhead.insert_or_assign(paths[i], std::move(outcomes[i]));
}

void CScanner::UnloadAPI()
{
    m_ScannedAhead.clear();
    m_pEngine.reset();
}
