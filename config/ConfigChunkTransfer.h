#pragma once
// The service's side of the configuration exchange: exports the settings into
// chunks, and imports an uploaded text either at once (between mail cycles)
// or holds it until the running cycle has ended, because an upload can arrive
// while a cycle is using the settings.
//
// States (idle: the owner's flag that the main loop is between mail cycles;
// m_bConfigPending):
//   idle, nothing held    export: the settings;  import: read and saved at once
//   cycle, nothing held   export: the settings;  import: held
//   cycle, text held      export: the newest held text; import: held behind it
//   idle, text held       export: the newest held text; import: the held texts
//                         are applied first, then it is read and saved
// Held texts are applied in the order they arrived, each merged as the edit
// of what its administrator fetched, as if it had arrived then; none replaces
// another.
// "The settings" of an export are those of the store while it holds a change
// that another tool saved and the service has not taken up yet ("Updated" is
// set): the edit of an older copy would put the older values back. They are
// read without being taken up; the main loop does that.
// Every import is read and checked against the bounds of the settings
// (SettingsCheck.h) when it arrives, also one that is then held: a text that
// cannot be read or breaks a bound is refused at once and changes nothing.
// Before the end of start-up the idle flag is false, so an import is held.
//
// An import is saved as the edit of the text that its administrator fetched
// in the same session (m_ImportBase; see Zelmor_Configuration::SaveEdit):
// only what the administrator changed is applied, so a value that a cycle,
// another tool or another administrator stored since that fetch stays, also
// when the import was held for the end of a cycle. An upload that names the
// text it was edited from (Zelmor_Configuration::WithEditBase) is merged
// against that text instead: a resend after a cut connection or a restart of
// the service merges as the first send did. A session that fetched nothing
// and names no base edits the settings in use.
//
// The service's application object owns one, working on the application's
// own settings and idle flag; it forwards its class_with_saveload_config
// operations here with its chunks, and calls ApplyPendingConfig on every pass
// of its main loop. Threads: all calls come from the thread that owns the
// settings; no lock.

#include "config/Zelmor_Configuration.h"
#include "config/class_with_saveload_config.h"

#include <functional>
#include <string>
#include <vector>

class ConfigChunkTransfer {
public:
    // Keeps the settings once a text was read: `edited` as the edit of
    // `loaded`, with the names of the values it changed that had been changed
    // meanwhile too.
    using Saver = std::function<platform::RegistryStatus(
        Zelmor_Configuration& edited, const Zelmor_Configuration& loaded, std::vector<std::string>& overwritten)>;

    // What the last import came to, for whoever wants to report it.
    enum class ImportResult {
        None,        // no import yet
        Incomplete,  // a chunk was missing; nothing applied or held
        Held,        // held until the running cycle has ended
        Refused,     // the text could not be read; settings and store unchanged
        OutOfBounds, // a setting beyond its bounds (LastRefusal); nothing changed
        Conflict,    // the edit cannot be applied without guessing (LastRefusal); nothing changed
        SaveFailed,  // the settings were read but could not be saved
        Applied,     // read and saved
    };

    // `settings` and `idle` (set while the main loop is between mail cycles)
    // must outlive this object; the default saver is
    // Zelmor_Configuration::SaveEdit.
    ConfigChunkTransfer(Zelmor_Configuration& settings, const bool& idle, Saver saver = nullptr);

    // Cuts the held text, or the text of the current settings when none is
    // held, into `chunks`.
    void SaveConfigToChunks(std::vector<std::string>& chunks);
    // Joins `chunks`; when every chunk arrived, applies the text while idle
    // (after the held texts) and otherwise holds it behind them.
    void LoadConfigFromChunks(const std::vector<std::string>& chunks);

    // Reads `text` into the settings and saves them as the edit of `base`
    // (the text its administrator fetched; "": the settings in use); true
    // when both succeeded.
    bool ApplyConfigText(const std::string& text, const std::string& base);
    // The main loop's step: while idle with held texts, applies them in the
    // order they arrived and then drops them whatever the outcome.
    void ApplyPendingConfig();
    // The log lines of the held texts applied since the last call, one per
    // text (see LastImportNote; the reason where its save failed).
    std::vector<std::string> TakeHeldNotes();

    ImportResult LastImport() const { return m_LastImport; }
    // The log line that tells who sent the last import and what came of it
    // (held; applied with the names of the settings it changed, never their
    // values, and of those it set back over a change stored since its fetch;
    // refused by the merge, with the reason); "" when there was none or it
    // failed otherwise.
    std::string LastImportNote() const;
    // What failed in the last import's save, for the log.
    const std::string& LastSaveError() const { return m_LastSaveError; }
    // Which setting or edit kept the last import out (OutOfBounds, Conflict).
    const std::string& LastRefusal() const { return m_LastRefusal; }

    // A text is held; the newest one (the texts held before it wait in
    // m_EarlierHeld).
    bool m_bConfigPending = false;
    std::string m_PendingConfigText;
    // Who sends the text of the next LoadConfigFromChunks (an address), and
    // the text that this sender fetched before ("" when it fetched none);
    // both kept with a held text.
    std::string m_ImportSource;
    std::string m_ImportBase;

private:
    Zelmor_Configuration& m_Settings;
    const bool& m_bIdle;
    Saver m_Saver;
    ImportResult m_LastImport = ImportResult::None;
    // Reads `text` into `parsed` (a copy of the settings) and checks its
    // bounds; false with m_LastImport (and m_LastRefusal) set when it fails.
    bool Check(const std::string& text, Zelmor_Configuration& parsed);

    // Applies every held text in order, collecting their notes.
    void ApplyHeld();

    struct HeldText {
        std::string text;
        std::string source;
        std::string base;
    };
    std::vector<HeldText> m_EarlierHeld;
    std::vector<std::string> m_HeldNotes;

    std::string m_LastSaveError;
    std::string m_LastRefusal;
    std::string m_PendingSource;
    std::string m_PendingBase;
    std::string m_LastSource;
    std::vector<std::string> m_LastChanged;
    std::vector<std::string> m_LastOverwritten;
};

// An exchange target (class_with_saveload_config) whose exchange runs through
// a ConfigChunkTransfer. The administration connection finds it by a checked
// cast of its sink, as it finds the target, to tell who sends an import and
// to learn what the import came to.
class ConfigTransferOwner {
public:
    virtual ConfigChunkTransfer& ConfigTransfer() = 0;

protected:
    ~ConfigTransferOwner() = default;
};
