/*
 * Scans one attachment for viruses. ScanAttachment writes its bytes to a temporary file in the
 * scan folder and hands the file to the external scanner program or to the integrated engine,
 * according to Enable_Antivirus. Afterwards it removes the file and tries to remove the folder.
 * The external path turns the program's exit code into the outcome and, on a find, appends the
 * program's report to the output text. Both paths log what they found.
 */
#include "ZelmorSrv/antivirus/AttachmentScanner.h"

#include "common/ktException.h"
#include "common/ktFileUtil.h"
#include "common/ktFormat.h"
#include "common/ktLineReader.h"
#include "message/cMessage.h"
#include "platform/files/Files.h"
#include "platform/paths/Paths.h"
#include "platform/process/Process.h"

#include <unistd.h>

namespace antivirus {
namespace {

using resources::TextId;
using Kind = platform::VirusScanOutcome::Kind;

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
        // The limit is checked before each line, so up to kMaxReportBytes plus one line and its
        // CRLF can be appended.
        while (reader.ReadLine(line) && added < kMaxReportBytes) {
            output += line + "\r\n";
            added += line.size() + 2;
        }
    } catch (const ktException&) {
        av.log.WriteLogLine(FormatResourceString(TextId::FileError, kScanReport));
    }
}

platform::VirusScanOutcome ScanExternally(AntivirusContext& av, const std::string& name, const std::string& file,
                                          std::string& output)
{
    const std::string& program = av.settings.Scanner_EXE;
    // A missing scanner program is reported as Failed, not Clean, so the attachment is never
    // passed unscanned.
    if (!FileExists(program)) {
        const std::string why = FormatResourceString(TextId::ScannerMissing);
        av.log.WriteLogLine(why);
        return {Kind::Failed, why};
    }
    const std::string report = av.settings.ProgramFolder() + kScanReport;
    // The scanner gets the attachment file and the report path as arguments; its exit code decides
    // the outcome below.
    const platform::RunResult run = platform::RunProgram({program, file, "/NOBEEP", "/NOEXPIRE", "/REPORT", report});
    if (!run.Started()) {
        av.log.WriteLogLine(FormatResourceString(TextId::ScannerNotRun, run.failure.text.c_str()));
        return {Kind::Failed, run.failure.text};
    }
    // A negative code means no real result, so it counts as a failure rather than a find.
    if (run.exitCode < 0) { // killed, or its end could not be learnt
        av.log.WriteLogLine(
            FormatResourceString(TextId::ScannerNoResult, program.c_str(), run.Describe().c_str(), name.c_str()));
        return {Kind::Failed, run.Describe()};
    }
    if (run.exitCode == 0)
        return {Kind::Clean, ""};
    // Any positive exit code is taken as a find, and the report is appended to the output text.
    av.log.WriteLogLine(FormatResourceString(TextId::VirusInAttachment, name.c_str()));
    AppendReport(av, report, output);
    return {Kind::Infected, ""};
}

platform::VirusScanOutcome ScanWithEngine(AntivirusContext& av, const std::string& name, const std::string& file)
{
    // The engine's outcome is returned as it is; this function only adds log lines.
    platform::VirusScanOutcome outcome = ScanFileForViruses(av.engine, file);
    if (outcome.kind == Kind::Failed)
        av.log.WriteLogLine(FormatResourceString(TextId::AttachmentNotScanned, name.c_str(), outcome.text.c_str()));
    else if (outcome.kind == Kind::Infected)
        av.log.WriteLogLine(FormatResourceString(TextId::VirusInAttachment, name.c_str()));
    return outcome;
}

// Writes `bytes` to a new file with a generated name in `folder`; its path,
// or "" when it could not be written (the partial file removed).
std::string WriteTemporaryFile(const std::string& folder, std::string_view bytes)
{
    std::string path = folder + "/attXXXXXX";
    // mkstemp fills in the XXXXXX and creates the file exclusively, so two scans never share a
    // file; UniqueFd closes it on return.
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

platform::VirusScanOutcome ScanAttachment(AntivirusContext& av, const std::string& name, std::string_view bytes,
                                          std::string& output)
{
    const int mode = av.settings.Enable_Antivirus;
    // Any other mode fails before a file is written or the engine is touched.
    if (mode != kAntivirusExternal && mode != kAntivirusIntegrated)
        return {Kind::Failed, "no virus scanner is chosen"};
    if (mode == kAntivirusIntegrated)
        av.engine.StartVirusEngine(av.settings.ProgramFolder(), av.settings.AV_Current_Version);

    const std::string folder = av.settings.ProgramFolder() + kScanFolder;
    // The result is not checked; a folder that could not be made shows up as a failed temporary
    // file below.
    platform::EnsureDir(folder);
    av.log.WriteLogLine(FormatResourceString(TextId::CheckingAttachment, name.c_str()));
    const std::string file = WriteTemporaryFile(folder, bytes);
    if (file.empty()) {
        const std::string why = FormatResourceString(TextId::FileError, name.c_str());
        av.log.WriteLogLine(why);
        ::rmdir(folder.c_str());
        return {Kind::Failed, why};
    }

    platform::VirusScanOutcome outcome =
        mode == kAntivirusExternal ? ScanExternally(av, name, file, output) : ScanWithEngine(av, name, file);

    // A file that cannot be removed is logged, but the outcome does not change.
    if (::unlink(file.c_str()) != 0)
        av.log.WriteLogLine(FormatResourceString(TextId::FileError, file.c_str()));
    ::rmdir(folder.c_str()); // only when empty
    return outcome;
}

} // namespace antivirus
