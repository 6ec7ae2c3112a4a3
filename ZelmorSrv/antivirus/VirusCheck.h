#pragma once
// The virus check of the mail cycle: once per cycle, after retrieval and
// before the spam check, every queued message not yet scanned is scanned with
// the integrated engine. An infected message's file becomes a notification
// to the virus operator that carries the received mail as the attachment
// "virusmail.eml"; AV_Deliver_or_Divert then decides who receives it:
//
//   0  divert to the virus operator (the target and the header
//      "X-ZELMOR-TARGETADDRESS" set to Virus_Operator)
//   1  deliver to the recipients, wrapped (also any value not listed here)
//   2  deliver to the recipients, wrapped, with a copy to the virus operator
//   3  delete (the delete mark; delivery purges the message with its file)
//
// A message is marked as scanned only when the engine scanned it. Without a
// working engine, or when the engine could not read a file, the message is
// held (HeldMail.h): it stays queued, reaches no one, is never logged as
// clean, and a later cycle scans it. That mail is held, and that it goes on
// again, is reported once per change of state (log line, warning event and a
// notification to the postmaster); so is an engine that does not work (log
// line). Once the integrated engine is no longer chosen, held mail goes on
// unscanned: the administrator's choice. An infected message whose wrap
// fails is held too, its file and queue entry as they were: it never goes on
// unwrapped.
//
// The scans themselves run on the engine's worker threads and begin early:
// each fetched mail's as it is kept (ScanSoon), so that they overlap the
// retrieval's network waits, and the rest's when the check begins. The check
// takes their outcomes mail by mail, so its results, actions and log lines
// and their order are those of scanning one mail after the other. A kept
// mail's file is not changed between its keeping and the check.
//
// Threads: the service thread, inside a mail cycle.

#include "ZelmorSrv/antivirus/AntivirusContext.h"
#include "config/SettingsTable.h"
#include "message/HeldMail.h"
#include "message/cMessageQueue.h"

#include <string>

namespace antivirus {

inline constexpr const char* kVirusMailName = "virusmail.eml";

// Stores the engine's version text (AV_Current_Version) in the settings
// store, that value alone; a failed store is logged.
void StoreVirusEngineVersion(AntivirusContext& av);
// Stores the one setting `member` alone (StoreSetting); logs a failure.
void StoreChangedSetting(AntivirusContext& av, const SettingMember& member);

// With the integrated engine chosen: starts the engine (when it is not
// started) and stores its version text in the settings store. Logs a
// failure, and the recovery after one, once per change. False when the
// engine is not ready.
bool StartVirusEngineForCycle(AntivirusContext& av);

// With the integrated engine chosen and loaded: loads its signatures when
// they are not, before the retrieval, so that each mail can be scanned as it
// is kept (ScanSoon) and no signature load holds up a mailbox dialogue. Says
// nothing: CheckVirus reports how the engine is. A failed start unloads the
// engine, so it is not tried again before CheckVirus loads it.
void ReadyVirusEngine(AntivirusContext& av);

// With the integrated engine chosen and started: begins scanning the kept
// message file at `path` (cMessage::FilePath, the path the check scans) on
// the engine's worker threads, while the retrieval goes on; CheckVirus takes
// the outcome.
void ScanSoon(AntivirusContext& av, const std::string& path);

// Scans the context's queue as described above; works in place, keeping the
// order. Whatever was scanned ahead and not asked for is dropped at its end.
// A mail that the context's held mail holds is passed over; one that was not scanned, or whose check
// throws, is held (HeldMail.h). Throws ktException when the queue cannot load
// a message.
void CheckVirus(AntivirusContext& av);

} // namespace antivirus
