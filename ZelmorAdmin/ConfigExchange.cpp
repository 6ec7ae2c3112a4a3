/*
 * Fetches the service's configuration text and uploads it again through a request/reply service,
 * reporting progress and ending any failure as an ExchangeError. A fetch goes through three steps:
 * the d999A handshake, the d998A chunk count, and then dNNNA requests until the reply "...". Each
 * fetched chunk is checked by its line checksum and the chunks are joined. An upload cuts the text
 * into chunks and sends the u997 handshake. It then sends each chunk as uNNN with a checksum and
 * ends with u999, which the service answers with OK or NAK.
 */
#include "ZelmorAdmin/ConfigExchange.h"

#include "common/ktException.h"
#include "common/ktFieldCodec.h"
#include "common/ktFormat.h"

#include <vector>

namespace {

constexpr const char* kContacting = "Contacting Zelmor Service...";
constexpr const char* kLoading = "Loading Configuration...";
constexpr const char* kReceiving = "Receiving Configuration...";
constexpr const char* kReceived = "Received Configuration...";
constexpr const char* kTransmitting = "Transmitting Zelmor Configuration...";

[[noreturn]] void Fail(const std::string& detail)
{
    throw ExchangeError(ExchangeFailure::Communication, detail);
}

// Sends one request; a failure of the connection ends the exchange.
std::string Ask(ExchangeRequests& service, ExchangeProgress& progress, const std::string& command, int seconds)
{
    // Cancellation is checked before each request, and again after a failed one, so a connection
    // that breaks because of a cancel reports Cancelled and not Communication.
    if (progress.Cancelled())
        throw ExchangeError(ExchangeFailure::Cancelled, "cancelled");
    try {
        return service.Request(command, seconds);
    } catch (const ktException& failure) {
        if (progress.Cancelled())
            throw ExchangeError(ExchangeFailure::Cancelled, "cancelled");
        Fail(failure.GetText());
    }
}

void Expect(const std::string& reply, const char* wanted, const std::string& command)
{
    if (reply != wanted)
        Fail("the reply to " + command.substr(0, 4) + " was \"" + reply.substr(0, 20) + "\"");
}

int Percent(std::size_t done, std::size_t all)
{
    // For example, 3 of 7 chunks gives 300 / 7 = 42; a total of 0 gives 0 rather than dividing by
    // zero.
    return all == 0 ? 0 : static_cast<int>(done * 100 / all);
}

bool AllDigits(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

} // namespace

std::string FetchConfigurationText(ExchangeRequests& service, ExchangeProgress& progress)
{
    progress.Update(kContacting, 0);
    Expect(Ask(service, progress, "d999A", kReplySeconds), "OK", "d999A");

    progress.Update(kLoading, 0);
    const std::string count = Ask(service, progress, "d998A", kExportSeconds);
    // A count that is all digits but longer than three, such as "1000", means too long; anything
    // else that is not exactly three digits is a communication failure.
    if (AllDigits(count) && count.size() > 3)
        throw ExchangeError(ExchangeFailure::TooLong, count);
    if (count.size() != 3 || !AllDigits(count))
        Fail("the chunk count was \"" + count.substr(0, 20) + "\"");
    // The count only scales the progress; the loop ends on the "..." reply, not on this number.
    const auto expected = static_cast<std::size_t>(std::stoi(count));

    progress.Update(kReceiving, 0);
    std::vector<std::string> chunks;
    for (int index = 0;; ++index) {
        if (index > kLastFetchIndex)
            throw ExchangeError(ExchangeFailure::TooLong, "more than " + std::to_string(kLastFetchIndex + 1));
        const std::string command = FormatString("d%03dA", index);
        bool ended = false;
        bool taken = false;
        // A reply that fails its checksum is asked for again, up to kExchangeTries times; "..."
        // ends the loop without being stored.
        for (int attempt = 0; attempt < kExchangeTries && !taken; ++attempt) {
            std::string reply = Ask(service, progress, command, kReplySeconds);
            if (reply == "...") {
                ended = taken = true;
            } else if (VerifyLineChecksum(reply)) {
                chunks.push_back(std::move(reply));
                taken = true;
            }
        }
        if (!taken)
            Fail("chunk " + std::to_string(index) + " failed its checksum " + std::to_string(kExchangeTries) +
                 " times");
        if (ended)
            break;
        progress.Update(kReceiving, Percent(chunks.size(), expected));
    }
    progress.Update(kReceived, 100);
    std::optional<std::string> text = JoinConfigChunks(chunks);
    if (!text)
        Fail("an empty chunk");
    return std::move(*text);
}

void SendConfigurationText(ExchangeRequests& service, ExchangeProgress& progress, const std::string& text)
{
    const std::vector<std::string> chunks = CutConfigIntoChunks(text);
    // This is checked before any request, so an oversized text never starts an upload; the detail
    // given is the text's length.
    if (chunks.size() > static_cast<std::size_t>(kMaxChunks))
        throw ExchangeError(ExchangeFailure::TooLong, std::to_string(text.size()));

    progress.Update(kContacting, 0);
    Expect(Ask(service, progress, "u997\n", kReplySeconds), "OK", "u997");

    progress.Update(kTransmitting, 0);
    for (std::size_t index = 0; index < chunks.size(); ++index) {
        std::string chunk = chunks[index];
        AppendLineChecksum(chunk);
        if (chunks[index].size() > kConfigChunkSize)
            chunk += '\r';
        // For example, index 5 gives "u005" followed by the chunk and its checksum.
        const std::string command = FormatString("u%03d", static_cast<int>(index)) + chunk;
        bool taken = false;
        for (int attempt = 0; attempt < kExchangeTries && !taken; ++attempt)
            taken = Ask(service, progress, command, kReplySeconds) == "OK";
        if (!taken)
            Fail("chunk " + std::to_string(index) + " was refused " + std::to_string(kExchangeTries) + " times");
        progress.Update(kTransmitting, Percent(index + 1, chunks.size()));
    }

    // From here on the service applies the text: no cancel any more.
    std::string reply;
    try {
        // This request bypasses Ask, so no cancellation is checked, and it waits kExportSeconds
        // while the service applies the text.
        reply = service.Request("u999\n", kExportSeconds);
    } catch (const ktException& failure) {
        Fail(failure.GetText());
    }
    // "NAK" alone, or with the reason (a setting beyond its bounds) behind a blank.
    if (reply == "NAK")
        throw ExchangeError(ExchangeFailure::Refused, "");
    // For example, "NAK value too high" is reported as Refused with the reason "value too high".
    if (reply.starts_with("NAK "))
        throw ExchangeError(ExchangeFailure::Refused, reply.substr(4));
    Expect(reply, "OK", "u999");
    progress.Update(kTransmitting, 100);
}
