#include "config/ConfigChunkTransfer.h"

ConfigChunkTransfer::ConfigChunkTransfer(Zelmor_Configuration& settings, Saver saver)
    : m_Settings(settings), m_Saver(std::move(saver))
{
    if (!m_Saver)
        m_Saver = [](Zelmor_Configuration& c) { return c.SaveConfiguration(); };
}

void ConfigChunkTransfer::SaveConfigToChunks()
{
    // While a received text waits, a fetch shows that text, not the settings in use.
    const std::string text = m_bConfigPending ? m_PendingConfigText : m_Settings.ConfigToText();
    m_Chunks = CutConfigIntoChunks(text);
}

void ConfigChunkTransfer::LoadConfigFromChunks()
{
    std::optional<std::string> text = JoinConfigChunks(m_Chunks);
    if (!text) {
        m_LastImport = ImportResult::Incomplete;
        return;
    }
    if (m_bIdle) {
        // A text still held from before is older than this one.
        m_bConfigPending = false;
        m_PendingConfigText.clear();
        ApplyConfigText(*text);
    } else {
        m_PendingConfigText = std::move(*text);
        m_bConfigPending = true;
        m_LastImport = ImportResult::Held;
    }
}

bool ConfigChunkTransfer::ApplyConfigText(const std::string& text)
{
    m_LastSaveError.clear();
    if (!m_Settings.ConfigFromText(text)) {
        m_LastImport = ImportResult::Refused;
        return false;
    }
    const platform::RegistryStatus saved = m_Saver(m_Settings);
    if (!saved) {
        m_LastImport = ImportResult::SaveFailed;
        m_LastSaveError = saved.text;
        return false;
    }
    m_LastImport = ImportResult::Applied;
    return true;
}

void ConfigChunkTransfer::ApplyPendingConfig()
{
    if (!m_bIdle || !m_bConfigPending)
        return;
    ApplyConfigText(m_PendingConfigText);
    m_bConfigPending = false;
    m_PendingConfigText.clear();
}
