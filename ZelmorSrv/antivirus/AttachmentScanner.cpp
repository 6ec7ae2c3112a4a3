#include "ZelmorSrv/antivirus/AttachmentScanner.h"

#include "common/ktException.h"
#include "common/ktFileUtil.h"
#include "common/ktFormat.h"
#include "common/ktLineReader.h"
#include "message/MessageStore.h"
#include "message/cMessage.h"
#include "platform/files/Files.h"
#include "platform/paths/Paths.h"
#include "platform/process/Process.h"

#include <unistd.h>

namespace antivirus {
namespace {

using resources::TextId;

// The most of the scanner's report that is appended to the output text.
constexpr std::size_t kMaxReportBytes = 1024 * 1024;

void AppendReport(AntivirusContext& av, const std::string& reportPath, std::string& output)
{
    ktLineReader reader;
    if (!reader.Open(reportPath))
        return;
    try {
        std::string line;
        std::size_t added = 0;
        while (reader.ReadLine(line) && added < kMaxReportBytes) {
            output += line + "\r\n";
            added += line.size() + 2;
        }
    } catch (const ktException&) {
        av.log.WriteLogLine(FormatResourceString(TextId::FileError, kScanReport));
    }
}

VirusScanResult ScanExternally(AntivirusContext& av, const std::string& name, const std::string& file,
                               std::string& output)
{
    const std::string& program = av.settings.Scanner_EXE;
    if (!FileExists(program)) {
        av.log.WriteLogLine(FormatResourceString(TextId::ScannerMissing));
        return VirusScanResult::NotScanned;
    }
    const std::string report = av.settings.ProgramFolder + kScanReport;
    const platform::RunResult run = platform::RunProgram({program, file, "/NOBEEP", "/NOEXPIRE", "/REPORT", report});
    if (!run.Started()) {
        av.log.WriteLogLine(FormatResourceString(TextId::ScannerNotRun, run.failure.text.c_str()));
        return VirusScanResult::NotScanned;
    }
    if (run.exitCode < 0) { // killed, or its end could not be learnt
        av.log.WriteLogLine(
            FormatResourceString(TextId::ScannerNoResult, program.c_str(), run.Describe().c_str(), name.c_str()));
        return VirusScanResult::NotScanned;
    }
    if (run.exitCode == 0)
        return VirusScanResult::Clean;
    av.log.WriteLogLine(FormatResourceString(TextId::VirusInAttachment, name.c_str()));
    AppendReport(av, report, output);
    return VirusScanResult::Infected;
}

VirusScanResult ScanWithEngine(AntivirusContext& av, const std::string& name, const std::string& file)
{
    const std::optional<std::string> found = ScanFileForViruses(file);
    if (!found) {
        const std::string why = av.engine.Loaded() ? av.engine.LastError() : "no antivirus engine is loaded";
        av.log.WriteLogLine(FormatResourceString(TextId::AttachmentNotScanned, name.c_str(), why.c_str()));
        return VirusScanResult::NotScanned;
    }
    if (found->empty())
        return VirusScanResult::Clean;
    av.log.WriteLogLine(FormatResourceString(TextId::VirusInAttachment, name.c_str()));
    return VirusScanResult::Infected;
}

// Writes `bytes` to a new file with a generated name in `folder`; its path,
// or "" when it could not be written (the partial file removed).
std::string WriteTemporaryFile(const std::string& folder, std::string_view bytes)
{
    std::string path = folder + "/attXXXXXX";
    const platform::UniqueFd fd(::mkstemp(path.data()));
    if (!fd.Valid())
        return "";
    if (!platform::WriteAll(fd.Get(), bytes)) {
        ::unlink(path.c_str());
        return "";
    }
    return path;
}

} // namespace

VirusScanResult ScanAttachment(AntivirusContext& av, const std::string& name, std::string_view bytes,
                               std::string& output)
{
    const int mode = av.settings.Enable_Antivirus;
    if (mode != kAntivirusExternal && mode != kAntivirusIntegrated)
        return VirusScanResult::NotScanned;
    if (mode == kAntivirusIntegrated)
        av.engine.StartVirusEngine(av.settings.ProgramFolder, av.settings.AV_Current_Version);

    const std::string folder = av.settings.ProgramFolder + kScanFolder;
    platform::EnsureDir(folder);
    av.log.WriteLogLine(FormatResourceString(TextId::CheckingAttachment, name.c_str()));
    const std::string file = WriteTemporaryFile(folder, bytes);
    if (file.empty()) {
        av.log.WriteLogLine(FormatResourceString(TextId::FileError, name.c_str()));
        ::rmdir(folder.c_str());
        return VirusScanResult::NotScanned;
    }

    const VirusScanResult result =
        mode == kAntivirusExternal ? ScanExternally(av, name, file, output) : ScanWithEngine(av, name, file);

    if (::unlink(file.c_str()) != 0)
        av.log.WriteLogLine(FormatResourceString(TextId::FileError, file.c_str()));
    ::rmdir(folder.c_str()); // only when empty
    return result;
}

} // namespace antivirus
