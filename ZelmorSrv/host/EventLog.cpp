/*
 * Each writer hands its text straight to platform::SendSyslog under kEventSource with a fixed
 * severity; only the two login writers name a facility, authpriv, and the others leave it to
 * SendSyslog's default.
 */
#include "ZelmorSrv/host/EventLog.h"

#include "platform/eventlog/Syslog.h"

void LogInfo(const std::string& text)
{
    platform::SendSyslog(platform::SyslogSeverity::Info, kEventSource, text);
}

void LogWarning(const std::string& text)
{
    platform::SendSyslog(platform::SyslogSeverity::Warning, kEventSource, text);
}

void LogError(const std::string& text)
{
    platform::SendSyslog(platform::SyslogSeverity::Error, kEventSource, text);
}

void LogAuthFailure(const std::string& text)
{
    platform::SendSyslog(platform::SyslogSeverity::Warning, kEventSource, text, platform::SyslogFacility::AuthPriv);
}

void LogAuthSuccess(const std::string& text)
{
    platform::SendSyslog(platform::SyslogSeverity::Info, kEventSource, text, platform::SyslogFacility::AuthPriv);
}
