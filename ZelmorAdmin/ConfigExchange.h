#pragma once
// The configuration exchange, the administration program's side: fetches a
// service's configuration text in numbered chunks with checksums, and sends
// an edited text back the same way (the service applies it only at "u999").
//
// Fetch: "d999A" (the service exports; "OK"), "d998A" (the number of chunks,
// three digits; up to kExportSeconds, the export runs before it), then
// "d000A", "d001A", ... until the reply "...". A chunk whose checksum fails
// is asked for again, up to kTries times in all.
// Send: "u997\n" (empties the service's chunks; "OK"), "uNNN" + chunk +
// checksum for each chunk (up to kTries times until "OK"; a chunk longer than
// kConfigChunkSize ends with a CR, since only the CR tells the service that
// it is whole), "u999\n": "OK"
// when the service applied the text (or holds it for the end of a running
// cycle), "NAK" when it could not read or save it.
//
// Every step waits at most kReplySeconds of silence for its reply (see
// AdminConnection for how replies are matched to requests). Progress goes to
// an ExchangeProgress after every step; a cancel there ends the exchange
// before its next request (a fetch then shows nothing; a send that has not
// reached "u999" leaves the service's settings unchanged).
//
// Chunk numbers have three digits and 997 to 999 are commands, so a text of
// more than kMaxChunks chunks (longer than kMaxExchangeText) cannot travel: a
// send refuses it before anything is sent, and a fetch stops at it, both as
// TooLong. Both sides cut a text with CutConfigIntoChunks.
//
// Failures are thrown as ExchangeError. Threads: the connection's thread.

#include "ZelmorAdmin/AdminConnection.h"
#include "config/class_with_saveload_config.h"

#include <stdexcept>
#include <string>

class ExchangeProgress {
public:
    virtual ~ExchangeProgress() = default;
    // Shows the step's text and how far it got (0 to 100).
    virtual void Update(const std::string& text, int percent) = 0;
    virtual bool Cancelled() const = 0;
};

enum class ExchangeFailure {
    Communication, // a time-out, a closed connection, a wrong reply, a chunk that kept failing
    Cancelled,     // the administrator cancelled
    Refused,       // the service could not read or save the text ("NAK" to u999; the
                   // reason, when the service gave one, is the error's text)
    TooLong,       // more chunks than three-digit numbers allow
};

class ExchangeError : public std::runtime_error {
public:
    ExchangeError(ExchangeFailure kind, const std::string& detail) : std::runtime_error(detail), m_Kind(kind) {}
    ExchangeFailure Kind() const { return m_Kind; }

private:
    ExchangeFailure m_Kind;
};

inline constexpr int kExchangeTries = 10;
inline constexpr int kReplySeconds = 5;
inline constexpr int kExportSeconds = 300;
// Chunks 0 to 996 can be sent (u997 to u999 are commands), 0 to 997 fetched
// (d998 and d999 are commands).
inline constexpr int kMaxChunks = static_cast<int>(kMaxConfigChunks);
inline constexpr int kLastFetchIndex = 997;
inline constexpr std::size_t kMaxExchangeText = kMaxConfigText;

// The service's configuration text.
std::string FetchConfigurationText(ExchangeRequests& service, ExchangeProgress& progress);

// Sends `text` to the service, which applies and stores it.
void SendConfigurationText(ExchangeRequests& service, ExchangeProgress& progress, const std::string& text);
