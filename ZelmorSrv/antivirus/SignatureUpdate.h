#pragma once
// The virus signature update: with the integrated engine, each mail cycle asks
// whether an update is due (the first cycle after the start, a cycle that
// forces it, or once the interval of AV_Update has passed since Last_Update).
// An update compares the antivirus folder with the file list on the update
// server (AV_Update_Server) and brings the folder to the list: it removes the
// files the list lacks or lists with another CRC and downloads the new and
// changed ones.
//
// The server serves the list at "/chkavlist2.xml" and each file, as the Base64
// text of its bytes, at "/updates2/" + its path in the list + ".dat" (the file
// stop.set directly in "AV" is "/updates2/AV/stop.set.dat").
//
// The signatures in use are never put at risk: downloads go to the folder
// "AVupdate" beside "AV", each checked against its own listed CRC; only when
// every file arrived and matched is the new set loaded in a second engine,
// and only when it loaded are the old files removed, the new ones moved into
// place, the list saved as "chkavlist2.xml" and the working engine replaced
// by the second one. A failed, corrupt, interrupted or late download, a set
// that does not load and a list that names no signature database leave "AV",
// the list and the running engine as they were.
//
// With a database folder (AV_Database_Folder) the update is off: the program
// that keeps the folder (freshclam) updates it, and each check loads the
// folder again, in a second engine first, once its databases changed. With
// neither a server nor a database folder a due update says once that the
// engine gets no new signatures.
//
// Hostile input: the list and the files come from the network. A list that
// names a file unsafely (a name with "/" or "\", "..", a leading ".") is
// refused whole and logged; the files are signature data for the engine,
// never anything that is run.
//
// Every update writes "org.xml" (the folder before it); an applied update
// also writes "del.xml" and "new.xml" when it removed or fetched anything.
//
// Threads: the service thread, inside a mail cycle; the downloads pump the
// thread's event loop.

#include "ZelmorSrv/antivirus/AntivirusContext.h"

namespace antivirus {

inline constexpr const char* kAvStagingFolder = "AVupdate";
// The longest an update may download, in seconds (checked after each attempt).
inline constexpr std::time_t kUpdateBudgetSeconds = 180;

// The update check of a mail cycle; `mode` 1 forces the update.
void CheckVirusUpdate(AntivirusContext& av, int mode, bool firstCycle);

// One update. True when it ran to its end (also when a download failed: the
// set then stays as it was until the next update); false when the list could
// not be fetched or was refused, the new set did not load, or the time ran
// out (Last_Update then stays, and the next check tries again).
bool UpdateVirusSignatures(AntivirusContext& av);

} // namespace antivirus
