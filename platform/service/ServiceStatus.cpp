/*
 * Builds the text a systemd notify service sends to its manager for a service state, and sends it
 * through sd_notify. ServiceStatusText joins newline-separated assignments, and
 * NotifyServiceStatus passes that text on, treating only a negative sd_notify return as failure.
 */
#include "platform/service/ServiceStatus.h"

#include <systemd/sd-daemon.h>

#include <algorithm>

namespace platform {

std::string ServiceStatusText(ServiceState state, std::uint32_t checkpoint, std::uint32_t waitHintMs,
                              const std::string& note)
{
    std::string step = " (step " + std::to_string(checkpoint) + ")";
    std::string suffix;
    if (!note.empty()) {
        suffix = " - " + note;
        // sd_notify reads one assignment per line, so a line break left in the note would end
        // STATUS= and start another assignment.
        std::replace(suffix.begin(), suffix.end(), '\n', ' ');
        std::replace(suffix.begin(), suffix.end(), '\r', ' ');
    }
    step += suffix;
    switch (state) {
    case ServiceState::StartPending: {
        std::string text = "STATUS=Starting" + step;
        if (waitHintMs > 0)
            text += "\nEXTEND_TIMEOUT_USEC=" + std::to_string(std::uint64_t{waitHintMs} * 1000);
        return text;
    }
    case ServiceState::Running:
        // Running and Stopped show no step, only the note.
        return "READY=1\nSTATUS=Running" + suffix;
    case ServiceState::StopPending: {
        std::string text = "STOPPING=1\nSTATUS=Stopping" + step;
        if (waitHintMs > 0)
            text += "\nEXTEND_TIMEOUT_USEC=" + std::to_string(std::uint64_t{waitHintMs} * 1000);
        return text;
    }
    case ServiceState::Stopped:
        return "STATUS=Stopped" + suffix;
    }
    // Reached only for a value outside the enumerators, which gives an empty text.
    return {};
}

bool NotifyServiceStatus(ServiceState state, std::uint32_t checkpoint, std::uint32_t waitHintMs,
                         const std::string& note)
{
    return sd_notify(0, ServiceStatusText(state, checkpoint, waitHintMs, note).c_str()) >= 0;
}

} // namespace platform
