#pragma once
// The service's event log: chosen events (start, end, failed accounts and
// deliveries, load failures) go to syslog under the ident "ZelmorSrv",
// facility daemon (platform/eventlog/Syslog.h).
//
// The writers look at no setting. Callers apply the rule: information and
// warnings only when Enable_Eventlog is on, errors always. They keep no
// state, never throw, and may run on any thread; a message that cannot be
// delivered is lost without a report (there is no better place to report it).

#include <string>

inline constexpr const char* kEventSource = "ZelmorSrv";

void LogInfo(const std::string& text);
void LogWarning(const std::string& text);
void LogError(const std::string& text);

// Administration logins, whatever the settings: a refused one as a warning,
// an accepted one as information, facility authpriv.
void LogAuthFailure(const std::string& text);
void LogAuthSuccess(const std::string& text);
