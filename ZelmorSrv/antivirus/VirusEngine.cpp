#include "ZelmorSrv/antivirus/VirusEngine.h"

#include "ZelmorSrv/antivirus/AvFileList.h"
#include "common/ktException.h"
#include "common/ktFileUtil.h"
#include "platform/paths/Paths.h"

VirusEngine::VirusEngine(std::string library) : m_Library(std::move(library)) {}

VirusEngine::~VirusEngine()
{
    StopVirusEngine();
}

bool VirusEngine::LoadVirusEngine(const std::string& folder, std::string& version)
{
    m_AvFolder = folder + kAvFolder + "/";
    if (Loaded())
        return true;
    platform::EnsureDir(m_AvFolder);

    ktXML_Document list = NewAvList();
    const std::string listFile = folder + kAvServerList;
    if (FileExists(listFile) && !list.Load(listFile, &m_LastError)) {
        m_LastError = listFile + ": " + m_LastError;
        return false;
    }
    if (!AvFolderMatchesList(list, folder, m_LastError))
        return false;

    auto scanner = std::make_unique<CScanner>();
    if (!scanner->LoadAPI(m_Library)) {
        m_LastError = scanner->LastError();
        return false;
    }
    version = scanner->GetVersionText();
    m_pScanner = std::move(scanner);
    TheMessageStore().SetScanner(this);
    return true;
}

bool VirusEngine::StartVirusEngine(const std::string& folder, std::string& version)
{
    if (!LoadVirusEngine(folder, version))
        return false;
    if (m_bStarted)
        return true;
    if (!m_pScanner->LoadBases(m_AvFolder)) {
        m_LastError = m_pScanner->LastError();
        StopVirusEngine();
        return false;
    }
    m_pScanner->Init_for_Run();
    version = m_pScanner->GetVersionText();
    m_bStarted = true;
    return true;
}

bool VirusEngine::StopVirusEngine()
{
    if (TheMessageStore().Scanner() == this)
        TheMessageStore().SetScanner(nullptr);
    m_pScanner.reset();
    m_bStarted = false;
    return true;
}

std::string VirusEngine::ScanFile(const std::string& path)
{
    if (!m_pScanner)
        throw ktException("no antivirus engine is loaded");
    return m_pScanner->ScanFile(path);
}

void VirusEngine::ScanSoon(const std::string& path)
{
    if (m_bStarted)
        m_pScanner->ScanSoon(path);
}

void VirusEngine::DropScansAhead()
{
    if (m_pScanner)
        m_pScanner->DropScansAhead();
}
