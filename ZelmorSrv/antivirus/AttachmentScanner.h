#pragma once
// Checks one attachment, given as a name and its bytes, for viruses: the bytes
// go to a temporary file with a generated name inside the folder "scantemp" of
// the program folder, which is then scanned either by an external scanner
// program (Enable_Antivirus 1, the program Scanner_EXE) or by the integrated
// engine (Enable_Antivirus 2). An available facility: the mail cycle scans
// whole message files instead (VirusCheck.h).
//
// The external scanner runs with an argument vector (never through a shell):
// the temporary file, "/NOBEEP", "/NOEXPIRE", "/REPORT" and the report file
// "scanresult.txt" of the program folder; its output is read and dropped.
// Its exit status is the result: 0 clean, any other a virus, whose report is
// appended to the output text. A scanner that is missing, cannot run or is
// killed has not scanned the attachment: that is logged, and the answer is
// "not scanned", neither clean nor a virus.
//
// Hostile input: the attachment's name and bytes come from outside mail. The
// name is only logged, never made part of a path or an argument.
//
// Threads: the service thread.

#include "ZelmorSrv/antivirus/AntivirusContext.h"
#include "message/cMessage.h"

#include <string>
#include <string_view>

namespace antivirus {

inline constexpr const char* kScanFolder = "scantemp";
inline constexpr const char* kScanReport = "scanresult.txt";

// What the scan found: infected, with the engine's name for the virus (the
// external scanner names none; its report is appended to `output`, each line
// followed by CR LF, while the integrated engine leaves `output` alone), or
// not scanned, with the reason that is also logged (no scanner or engine, the
// temporary file not written, the scanner failed), never taken for clean. Any
// other mode does nothing and answers not scanned too.
platform::VirusScanOutcome ScanAttachment(AntivirusContext& av, const std::string& name, std::string_view bytes,
                                          std::string& output);

} // namespace antivirus
