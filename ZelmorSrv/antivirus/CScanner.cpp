#include "ZelmorSrv/antivirus/CScanner.h"

#include "common/ktException.h"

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
    const platform::VirusScanOutcome outcome = m_pEngine->ScanFile(path);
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

void CScanner::UnloadAPI()
{
    m_pEngine.reset();
}
