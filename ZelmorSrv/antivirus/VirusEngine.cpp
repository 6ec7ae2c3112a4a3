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
    if (const platform::AntivirusStatus opened = scanner->LoadAPI(m_Library); !opened) {
        m_LastError = opened.text;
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
    if (const platform::AntivirusStatus loaded = m_pScanner->LoadBases(m_AvFolder); !loaded) {
        m_LastError = loaded.text;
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
    try {
        return m_pScanner->ScanFile(path);
    } catch (const ktException&) {
        // The callers log why a file was not scanned from LastError.
        m_LastError = m_pScanner->LastError().text;
        throw;
    }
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
