#include "config/ConfigChunkTransfer.h"

#include "common/ktFormat.h"
#include "common/ktRegistryHelpers.h"
#include "config/SettingsCheck.h"
#include "config/SettingsSnapshot.h"

ConfigChunkTransfer::ConfigChunkTransfer(Zelmor_Configuration& settings, const bool& idle, Saver saver)
    : m_Settings(settings), m_bIdle(idle), m_Saver(std::move(saver))
{
    if (!m_Saver)
        m_Saver = [](Zelmor_Configuration& edited, const Zelmor_Configuration& loaded,
                     std::vector<std::string>& overwritten) { return edited.SaveEdit(loaded, false, overwritten); };
}

void ConfigChunkTransfer::SaveConfigToChunks(std::vector<std::string>& chunks)
{
    // While a received text waits, a fetch shows that text, not the settings in use.
    if (m_bConfigPending) {
        chunks = CutConfigIntoChunks(m_PendingConfigText);
        return;
    }
    if (GetRegBool(kConfigurationKey, "General", "Updated", false)) {
        // A store that cannot be read leaves the settings in use to show.
        if (Zelmor_Configuration stored(m_Settings); stored.ReadConfiguration()) {
            chunks = CutConfigIntoChunks(stored.ConfigToText());
            return;
        }
    }
    chunks = CutConfigIntoChunks(m_Settings.ConfigToText());
}

void ConfigChunkTransfer::LoadConfigFromChunks(const std::vector<std::string>& chunks)
{
    std::optional<std::string> text = JoinConfigChunks(chunks);
    if (!text) {
        m_LastImport = ImportResult::Incomplete;
        return;
    }
    // An upload that names what it was edited from is merged against that,
    // also over a connection that fetched nothing.
    if (auto named = Zelmor_Configuration::SplitEditBase(*text)) {
        text = std::move(named->first);
        m_ImportBase = std::move(named->second);
    }
    m_LastSource = m_ImportSource;
    if (Zelmor_Configuration parsed(m_Settings); !Check(*text, parsed))
        return;
    if (m_bIdle) {
        // A text still held from before is older than this one.
        ApplyHeld();
        m_LastSource = m_ImportSource;
        ApplyConfigText(*text, m_ImportBase);
    } else {
        if (m_bConfigPending)
            m_EarlierHeld.push_back({std::move(m_PendingConfigText), m_PendingSource, m_PendingBase});
        m_PendingConfigText = std::move(*text);
        m_PendingSource = m_ImportSource;
        m_PendingBase = m_ImportBase;
        m_bConfigPending = true;
        m_LastImport = ImportResult::Held;
    }
}

bool ConfigChunkTransfer::Check(const std::string& text, Zelmor_Configuration& parsed)
{
    m_LastRefusal.clear();
    if (!parsed.ConfigFromText(text)) {
        m_LastImport = ImportResult::Refused;
        return false;
    }
    // The machine's addresses are found here, never taken from a text.
    parsed.LocalAddresses = m_Settings.LocalAddresses;
    if (std::optional<std::string> refusal = SettingsOutOfBounds(parsed, &m_Settings)) {
        m_LastImport = ImportResult::OutOfBounds;
        m_LastRefusal = std::move(*refusal);
        return false;
    }
    return true;
}

bool ConfigChunkTransfer::ApplyConfigText(const std::string& text, const std::string& base)
{
    m_LastSaveError.clear();
    m_LastOverwritten.clear();
    Zelmor_Configuration parsed(m_Settings);
    if (!Check(text, parsed))
        return false;
    // A base that does not read (it came from this service, so only a service
    // of another version could give one) counts as none.
    Zelmor_Configuration loaded(m_Settings);
    if (!base.empty() && !loaded.ConfigFromText(base))
        loaded = m_Settings;
    loaded.LocalAddresses = m_Settings.LocalAddresses;
    if (!parsed.ListItemsNamed) {
        if (std::optional<std::string> refusal = parsed.TakeItemIdentitiesByPlace(loaded)) {
            m_LastImport = ImportResult::Conflict;
            m_LastRefusal = std::move(*refusal);
            return false;
        }
    }
    Zelmor_Configuration previous(m_Settings);
    m_Settings = std::move(parsed);
    const SettingsSnapshot before = TakeSettingsSnapshot(kConfigurationKey);
    const platform::RegistryStatus saved = m_Saver(m_Settings, loaded, m_LastOverwritten);
    m_LastChanged = ChangedSettingNames(before, TakeSettingsSnapshot(kConfigurationKey));
    // The reload request that a save may set is no setting of the administrator's.
    std::erase(m_LastChanged, std::string("General\\Updated"));
    if (saved.code == platform::RegistryCode::InvalidArgument) {
        // Refused by the merge: the settings in use stay as they were.
        m_Settings = std::move(previous);
        m_LastImport = ImportResult::Conflict;
        m_LastRefusal = saved.text;
        return false;
    }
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
    if (m_bIdle)
        ApplyHeld();
}

void ConfigChunkTransfer::ApplyHeld()
{
    if (!m_bConfigPending)
        return;
    m_EarlierHeld.push_back({std::move(m_PendingConfigText), m_PendingSource, m_PendingBase});
    m_bConfigPending = false;
    m_PendingConfigText.clear();
    m_PendingBase.clear();
    std::vector<HeldText> held = std::move(m_EarlierHeld);
    m_EarlierHeld.clear();
    for (const HeldText& next : held) {
        m_LastSource = next.source;
        ApplyConfigText(next.text, next.base);
        if (m_LastImport == ImportResult::SaveFailed)
            m_HeldNotes.push_back(FormatResourceString(TextId::SettingsNotStored, m_LastSaveError.c_str()));
        else if (std::string note = LastImportNote(); !note.empty())
            m_HeldNotes.push_back(std::move(note));
    }
}

std::vector<std::string> ConfigChunkTransfer::TakeHeldNotes()
{
    std::vector<std::string> notes = std::move(m_HeldNotes);
    m_HeldNotes.clear();
    return notes;
}

std::string ConfigChunkTransfer::LastImportNote() const
{
    const std::string source = m_LastSource.empty() ? std::string("?") : m_LastSource;
    if (m_LastImport == ImportResult::Held)
        return FormatResourceString(TextId::ConfigurationHeld, source.c_str());
    if (m_LastImport == ImportResult::Conflict)
        return FormatResourceString(TextId::ImportOutOfBounds, source.c_str(), m_LastRefusal.c_str());
    if (m_LastImport != ImportResult::Applied)
        return {};
    if (m_LastChanged.empty())
        return FormatResourceString(TextId::ConfigurationUnchanged, source.c_str());
    std::string note =
        FormatResourceString(TextId::ConfigurationChanged, source.c_str(), SettingNamesText(m_LastChanged).c_str());
    if (!m_LastOverwritten.empty())
        note +=
            " " + FormatResourceString(TextId::ConfigurationOverwritten, SettingNamesText(m_LastOverwritten).c_str());
    return note;
}
