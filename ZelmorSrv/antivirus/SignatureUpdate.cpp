/*
 * Keeps the integrated engine's signature files in step with an update server. CheckVirusUpdate
 * decides each cycle whether an update is due and runs SignatureUpdate::Run. Run lists the local
 * folder, fetches and checks the server's list, and downloads each new or changed file into a
 * staging folder. It then test-loads the resulting set in a trial engine, and only after that
 * moves the files into place and swaps the engine. ReloadWhenChanged and LoadForVersion reload or
 * start the engine outside an update. Once staging has begun, each early return removes the
 * staging folder.
 */
#include "ZelmorSrv/antivirus/SignatureUpdate.h"

#include "ZelmorSrv/antivirus/AvFileList.h"
#include "ZelmorSrv/antivirus/VirusCheck.h"
#include "common/HttpGet.h"
#include "common/ktBase64.h"
#include "common/ktFormat.h"
#include "common/ktXML_FileList.h"
#include "platform/files/Files.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <map>

namespace antivirus {
namespace {

// Hourly unless AV_Update selects daily.
constexpr std::time_t kDailyInterval = 86400;
constexpr std::time_t kHourlyInterval = 3600;
// After a failed update the next check comes this long after it, whatever
// the interval.
constexpr std::time_t kRetryAfter = 300;
// Attempts per file in Download before the file counts as failed.
constexpr int kDownloadAttempts = 2;

class SignatureUpdate {
public:
    // m_Start is taken once here, so the time budget covers every download of this run.
    explicit SignatureUpdate(AntivirusContext& av)
        : m_Av(av), m_Folder(av.settings.ProgramFolder()), m_Staging(m_Folder + kAvStagingFolder + "/"),
          m_Server(av.settings.AV_Update_Server), m_Start(av.now())
    {
    }

    bool Run();

private:
    void Log(const std::string& text) { m_Av.log.WriteLogLine(text); }
    HttpGetResult Fetch(const std::string& path) const;
    // Fetches and checks one file into the staging folder; false when no
    // attempt succeeded.
    bool Download(const std::string& path, std::uint32_t crc, bool& outOfTime);
    // One attempt: "" when the file is staged, else why not.
    std::string TryDownload(const std::string& path, std::uint32_t crc);
    // Measured from m_Start, so the budget is for the whole run, not for one download.
    bool OutOfTime() const { return m_Av.now() - m_Start >= kUpdateBudgetSeconds; }
    // The databases of the new set: the staged ones and those in use that
    // stay. Says which listed files are no databases.
    std::vector<std::string> NewDatabases(const std::map<std::string, std::uint32_t>& listed);
    // Puts the staged set in place of the old one.
    void Apply(const ktXML_Element* removals, const ktXML_Element* downloads);

    AntivirusContext& m_Av;
    std::string m_Folder;
    std::string m_Staging;
    std::string m_Server;
    std::time_t m_Start;
};

HttpGetResult SignatureUpdate::Fetch(const std::string& path) const
{
    const Zelmor_Configuration& s = m_Av.settings;
    // The request line carries the full URL with the server host; the source address and proxy
    // come from the settings.
    return HttpFetch(m_Server, "GET http://" + m_Server + "/" + path, s.External_source_IP, s.UseHTTPProxy, s.HTTPProxy,
                     s.HTTPProxyPort, s.HTTPProxyuser, s.HTTPProxypassword);
}

std::string SignatureUpdate::TryDownload(const std::string& path, std::uint32_t crc)
{
    // Each file is fetched as Base64 text from "updates2/<path>.dat" on the server.
    const HttpGetResult fetched = Fetch("updates2/" + path + ".dat");
    if (!fetched.failure)
        return fetched.failure.text;
    std::vector<std::uint8_t> bytes;
    if (!Base64Decode(fetched.body, bytes))
        return "the download is no Base64 text";
    // The zlib CRC-32 of the decoded bytes is compared with the server list's value, so only bytes
    // matching that list are staged.
    if (static_cast<std::uint32_t>(crc32(0L, bytes.data(), static_cast<uInt>(bytes.size()))) != crc) {
        Log("The download of " + path + " does not match its CRC; it is not used.");
        return "the download does not match its CRC";
    }
    const std::filesystem::path target = m_Staging + path;
    std::error_code error;
    // Subfolders of the path, such as "AV/sub" for "AV/sub/name", are created in staging first; a
    // failure here shows in the write below.
    std::filesystem::create_directories(target.parent_path(), error);
    const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const platform::ReplaceResult staged = platform::ReplaceFileAtomically(target.string(), data, 0644);
    return staged ? std::string() : "it could not be staged: " + staged.text;
}

bool SignatureUpdate::Download(const std::string& path, std::uint32_t crc, bool& outOfTime)
{
    Log("Downloading new AV file " + path);
    std::string why;
    for (int attempt = 0; attempt < kDownloadAttempts; ++attempt) {
        why = TryDownload(path, crc);
        // Checked after each attempt, even a successful one: when the budget is spent the file
        // counts as failed and the whole update stops.
        if (OutOfTime()) {
            outOfTime = true;
            return false;
        }
        if (why.empty())
            return true;
    }
    // Only the last attempt's reason is logged.
    Log("failed - retrying later: " + why);
    return false;
}

std::vector<std::string> SignatureUpdate::NewDatabases(const std::map<std::string, std::uint32_t>& listed)
{
    std::vector<std::string> paths;
    for (const auto& entry : listed) {
        const std::string& path = entry.first;
        // Listed files that are no signature databases stay on disk but are not given to the
        // engine.
        if (!platform::AntivirusEngine::IsSignatureDatabase(path)) {
            Log(FormatResourceString(TextId::SignatureFileNotLoaded, path.c_str()));
            continue;
        }
        std::error_code ignored;
        // A staged copy is preferred over the one in use; since Run clears staging first, staged
        // means downloaded in this run. Map order keeps the paths sorted.
        paths.push_back(std::filesystem::exists(m_Staging + path, ignored) ? m_Staging + path : m_Folder + path);
    }
    return paths;
}

void SignatureUpdate::Apply(const ktXML_Element* removals, const ktXML_Element* downloads)
{
    // Removals come first: a file whose CRC changed is in both lists, so the old copy goes before
    // the staged one is renamed into its place.
    if (removals) {
        for (const ktXML_FileListEntry& entry : WalkFileList(*removals, kAvListRoot, kAvFolder).entries) {
            if (entry.IsFolder())
                continue;
            Log("Removing old AV file " + entry.path);
            std::error_code error;
            // A file that is already gone makes remove return false and is logged as a failure
            // too.
            if (!std::filesystem::remove(m_Folder + entry.path, error) || error)
                Log(".. failed!");
        }
    }
    if (downloads) {
        for (const ktXML_FileListEntry& entry : WalkFileList(*downloads, kAvListRoot, kAvFolder).entries) {
            std::error_code error;
            if (entry.IsFolder())
                std::filesystem::create_directories(m_Folder + entry.path, error);
            else
                std::filesystem::rename(m_Staging + entry.path, m_Folder + entry.path, error);
            // Errors are logged and the loop goes on, so one file that cannot be placed does not
            // stop the rest.
            if (error)
                Log("Placing AV file " + entry.path + " failed: " + error.message());
        }
    }
    if (removals)
        ktXML_Document(*removals).Save(m_Folder + kAvRemovedList);
    if (downloads)
        ktXML_Document(*downloads).Save(m_Folder + kAvNewList);
}

bool SignatureUpdate::Run()
{
    Log("Checking for virus signature updates...");
    // The local listing is taken and saved before the server is asked, so it shows the files in
    // use at the start.
    const ktXML_Document local = ListAvFolder(m_Folder);
    local.Save(m_Folder + kAvLocalList);

    const HttpGetResult fetched = Fetch(kAvServerList);
    if (!fetched.failure) {
        Log("The list of virus signature files could not be fetched from " + m_Server + ": " + fetched.failure.text +
            ".");
        return false;
    }
    const std::string& listText = fetched.body;
    ktXML_Document list;
    std::string why;
    std::map<std::string, std::uint32_t> listed;
    // Parsing, the root name and AvListFiles are checked in turn. `why` holds the first reason, or
    // stays empty when only the root name is wrong.
    if (!list.LoadFromText(listText, &why) || list.GetName() != kAvListRoot || !AvListFiles(list, listed, why)) {
        Log("The list of virus signature files from " + m_Server +
            " is refused: " + (why.empty() ? "it is no list of antivirus files" : why));
        return false;
    }
    // An empty set would leave the engine without signatures.
    if (std::none_of(listed.begin(), listed.end(),
                     [](const auto& entry) { return platform::AntivirusEngine::IsSignatureDatabase(entry.first); })) {
        Log("The list of virus signature files from " + m_Server + " is refused: it names no signature database.");
        return false;
    }

    // removals are local entries the server lacks or lists with another CRC; downloads are the
    // reverse. A changed file is in both.
    const std::unique_ptr<ktXML_Element> removals = AvListDifference(local, list);
    const std::unique_ptr<ktXML_Element> downloads = AvListDifference(list, local);
    std::error_code ignored;
    // Leftovers of an earlier run are removed so NewDatabases finds only files staged now.
    std::filesystem::remove_all(m_Staging, ignored);
    bool complete = true;
    bool outOfTime = false;
    if (downloads) {
        for (const ktXML_FileListEntry& entry : WalkFileList(*downloads, kAvListRoot, kAvFolder).entries) {
            if (entry.IsFolder())
                continue;
            // Download is called before `&& complete`, so every file is tried even after one has
            // failed.
            complete = Download(entry.path, listed.at(entry.path), outOfTime) && complete;
            if (outOfTime) {
                Log("The signature update ran out of time; the signatures in use stay.");
                std::filesystem::remove_all(m_Staging, ignored);
                return false;
            }
        }
    }
    // A changed set is loaded in a second engine first: only a set that
    // loads replaces the files, the list and the engine in use.
    std::unique_ptr<CScanner> trial;
    // No trial when nothing changed; the engine is then started below from the files in place.
    if (complete && (removals || downloads)) {
        trial = m_Av.engine.TrialLoad(NewDatabases(listed));
        if (!trial) {
            Log(FormatResourceString(TextId::SignatureSetNotLoaded, m_Av.engine.LastError().c_str()));
            std::filesystem::remove_all(m_Staging, ignored);
            return false;
        }
    }
    // An incomplete set changes no files and saves no server list, yet the run goes on to start
    // the engine and returns true.
    if (!complete) {
        Log("The new signature set is incomplete; the signatures in use stay.");
    } else {
        if (removals || downloads)
            Apply(removals.get(), downloads.get());
        // The server's list is saved only after the files are placed.
        if (!platform::ReplaceFileAtomically(m_Folder + kAvServerList, listText, 0644))
            Log(std::string("The list ") + kAvServerList + " could not be saved.");
    }
    std::filesystem::remove_all(m_Staging, ignored);

    // The trial engine, already loaded with the new set, takes over; otherwise the engine is
    // started from the folder.
    if (trial)
        m_Av.engine.Replace(std::move(trial), m_Av.settings.AV_Current_Version);
    else
        m_Av.engine.StartVirusEngine(m_Folder, m_Av.settings.AV_Current_Version);
    Log("Now using " + m_Av.settings.AV_Current_Version);
    return true;
}

// Loads the signatures again when their source changed (another source, or
// the database folder's files), keeping the working engine when they do not
// load.
void ReloadWhenChanged(AntivirusContext& av)
{
    // Nothing is loaded while SignaturesChanged reports the same source.
    if (!av.engine.SignaturesChanged())
        return;
    Zelmor_Configuration& s = av.settings;
    // Used only in the log lines: the database folder, or the program's "AV" folder when none is
    // set.
    const std::string source = s.AV_Database_Folder.empty() ? s.ProgramFolder() + kAvFolder : s.AV_Database_Folder;
    if (av.engine.ReloadSignatures(s.ProgramFolder(), s.AV_Current_Version)) {
        av.log.WriteLogLine(
            FormatResourceString(TextId::SignaturesReloaded, source.c_str(), s.AV_Current_Version.c_str()));
        StoreVirusEngineVersion(av);
    } else {
        av.log.WriteLogLine(
            FormatResourceString(TextId::SignaturesNotReloaded, source.c_str(), av.engine.LastError().c_str()));
    }
}

void LoadForVersion(AntivirusContext& av)
{
    av.engine.LoadVirusEngine(av.settings.ProgramFolder(), av.settings.AV_Current_Version);
    StoreVirusEngineVersion(av);
}

} // namespace

bool UpdateVirusSignatures(AntivirusContext& av)
{
    return SignatureUpdate(av).Run();
}

void CheckVirusUpdate(AntivirusContext& av, int mode, bool firstCycle)
{
    Zelmor_Configuration& s = av.settings;
    // Off skips everything, including the final version load.
    if (s.Enable_Antivirus == kAntivirusOff)
        return;
    const std::time_t interval = s.AV_Update == kAvUpdateDaily ? kDailyInterval : kHourlyInterval;
    if (s.Enable_Antivirus == kAntivirusIntegrated) {
        av.engine.SetDatabaseFolder(s.AV_Database_Folder);
        ReloadWhenChanged(av);
    }
    // A database folder is kept up to date by the program that keeps it.
    const bool ownUpdate = s.Enable_Antivirus == kAntivirusIntegrated && s.AV_Database_Folder.empty();
    // Due on the first cycle, when the interval has passed since Last_Update, or when mode is 1.
    const bool due = firstCycle || av.now() > s.Last_Update + interval || mode == 1;
    // Without a server the missing source is logged once; configuring a server clears the flag, so
    // removing it again logs anew.
    if (ownUpdate && s.AV_Update_Server.empty() && due && !av.engine.m_bNoSourceReported) {
        av.log.WriteLogLine(FormatResourceString(TextId::NoSignatureSource));
        av.engine.m_bNoSourceReported = true;
    }
    if (ownUpdate && !s.AV_Update_Server.empty()) {
        av.engine.m_bNoSourceReported = false;
        if (due) {
            // The engine is loaded and its version stored before the update, so an engine runs
            // even if the update fails.
            LoadForVersion(av);
            if (UpdateVirusSignatures(av)) {
                StoreVirusEngineVersion(av);
                s.Last_Update = av.now();
                StoreChangedSetting(av, &Zelmor_Configuration::Last_Update);
            } else {
                // Not stored: with the hourly interval, Last_Update = now - 3600 + 300, so now' >
                // Last_Update + 3600 holds once 300 seconds have passed and the update is tried
                // again.
                s.Last_Update = av.now() - interval + kRetryAfter;
            }
        }
    }
    // In cycles where no update ran, this loads an engine once so a version is known.
    if (s.AV_Current_Version.empty())
        LoadForVersion(av);
}

} // namespace antivirus
