// What one mail costs the heap while it waits in the cycle's queue
// (cMessageQueue, which keeps the messages in its spill file): mails fed and
// completed as the intake does it (AddData line by line, Flush, Compact) and
// pushed, the message objects going once they are queued, and the queue
// file's records handed on as its write does. Reported per message:
//
//   heap_per_msg    the heap in use after the feed (malloc's chunks, their
//                   headers and rounding included), divided by the messages
//   object          what one loaded message takes while a step works on it:
//                   sizeof(cMessage) as allocated, its texts and lists
//   archive         the bytes of the queue record; save_peak the most heap
//                   the queue file's write takes on top, per message
//
// Memory is measured, not time: one iteration of kMessages messages.
// BM_LoadAndStore times what delivery adds per message: one load and one
// store of a message in the middle of a full queue.

#include "bench/BenchFolder.h"
#include "common/ktArchive.h"
#include "message/MessageStore.h"
#include "message/cMessage.h"
#include "message/cMessageQueue.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kMessages = 2000;
// libstdc++ keeps a text of up to this many bytes inside the string object.
constexpr std::size_t kInlineText = 15;

// A mail with a header as a provider hands it over, and a short body.
std::string MakeMail(int n)
{
    const std::string id = std::to_string(n);
    std::string mail = "Return-Path: <sender" + id + "@provider.example>\r\n";
    mail += "Received: from mx.provider.example (mx.provider.example [192.0.2.17]) by pop.provider.example "
            "(Postfix) with ESMTPS id 4F1c" +
            id + " for <user" + id + "@corp.example>; Mon, 14 Dec 2026 08:00:00 +0000\r\n";
    mail += "Received: from [198.51.100.4] by mx.provider.example; Mon, 14 Dec 2026 07:59:58 +0000\r\n";
    mail += "From: \"Sender " + id + "\" <sender" + id + "@provider.example>\r\n";
    mail += "To: user" + id + "@corp.example, Team <team@corp.example>\r\n";
    mail += "Cc: boss@corp.example\r\n";
    mail += "Subject: Benchmark mail " + id + " about the quarterly figures\r\n";
    mail += "Date: Mon, 14 Dec 2026 08:00:00 +0000\r\n";
    mail += "Message-ID: <bench" + id + ".7.1702540800@provider.example>\r\n";
    mail += "X-Mailer: Bench Mailer 1.0\r\n";
    mail += "MIME-Version: 1.0\r\n";
    mail += "Content-Type: multipart/mixed; boundary=\"bench-boundary-" + id + "\"\r\n";
    mail += "\r\n--bench-boundary-" + id + "\r\nContent-Type: text/plain\r\n\r\nHello,\r\nthe figures.\r\n";
    mail += "--bench-boundary-" + id + "\r\nContent-Type: application/pdf; name=\"figures" + id + ".pdf\"\r\n";
    mail += "Content-Transfer-Encoding: base64\r\n\r\n" + std::string(76, 'Q') + "\r\n";
    mail += "--bench-boundary-" + id + "--\r\n";
    return mail;
}

// Mail `n` fed and completed as the intake does it.
std::unique_ptr<cMessage> Completed(int n)
{
    auto message = std::make_unique<cMessage>();
    message->m_AccountName = "Provider mailbox";
    message->m_AccountServer = "pop.provider.example";
    message->m_AccountUser = "bench";
    message->AddData(MakeMail(n));
    message->Flush();
    message->Compact();
    return message;
}

std::size_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd; // small chunks and mapped blocks
}

// The heap chunk a text of `capacity` takes (none while it is kept inline).
std::size_t ChunkOf(std::size_t capacity)
{
    if (capacity <= kInlineText)
        return 0;
    constexpr std::size_t kHeader = 8;
    constexpr std::size_t kAlign = 16;
    constexpr std::size_t kMinChunk = 32;
    return std::max(kMinChunk, (capacity + 1 + kHeader + kAlign - 1) / kAlign * kAlign);
}

std::size_t TextChunks(const cMessage& m)
{
    std::size_t bytes = 0;
    for (const std::string* text :
         {&m.m_Reserved, &m.m_ForwardAllTo, &m.m_MessageId, &m.m_XMailer, &m.m_Recipients, &m.m_Sender, &m.m_FromText,
          &m.m_Subject, &m.m_AttachmentNames, &m.m_EnvelopeSender, &m.m_ToText, &m.m_RerouteUnknownTo, &m.m_RelayError,
          &m.m_VirusName, &m.m_AccountName, &m.m_AccountServer, &m.m_AccountUser, &m.m_FileName})
        bytes += ChunkOf(text->capacity());
    return bytes;
}

std::size_t ListChunks(const std::vector<std::string>& list)
{
    std::size_t bytes = list.capacity() == 0 ? 0 : ChunkOf(list.capacity() * sizeof(std::string) + kInlineText);
    for (const std::string& text : list)
        bytes += ChunkOf(text.capacity());
    return bytes;
}

void BM_QueuedMessages(benchmark::State& state)
{
    BenchFolder folder;
    MemoryMessageCounterStore counter;
    TheMessageStore().Counter().SetStore(counter);
    for (auto _ : state) {
        cMessageQueue queue;
        const std::size_t before = HeapInUse();
        for (int n = 0; n < kMessages; ++n)
            queue.push_back(*Completed(n));
        const std::size_t heap = HeapInUse() - before;

        const std::unique_ptr<cMessage> loaded = queue.Load(kMessages / 2);
        const std::size_t object = ChunkOf(sizeof(cMessage)) + TextChunks(*loaded) +
                                   ListChunks(loaded->m_RecipientList) + ListChunks(loaded->m_HeaderAddresses);

        const std::size_t beforeSave = HeapInUse();
        std::size_t savePeak = 0;
        std::size_t archiveBytes = 0;
        {
            // As the queue file is written: handed on in blocks as it is made.
            ktArchive archive = ktArchive::ForPassingOn([&](std::string_view bytes) {
                archiveBytes += bytes.size();
                savePeak = std::max(savePeak, HeapInUse() - beforeSave);
                return true;
            });
            queue.WriteRecords(archive);
            archive.Finish();
        }

        const auto perMessage = [](std::size_t bytes) { return static_cast<double>(bytes) / kMessages; };
        state.counters["heap_per_msg"] = perMessage(heap);
        state.counters["object"] = static_cast<double>(object);
        state.counters["archive"] = perMessage(archiveBytes);
        state.counters["save_peak"] = perMessage(savePeak);
        for (std::size_t i = 0; i < queue.size(); ++i)
            queue.Load(i)->DeleteFile();
    }
}
BENCHMARK(BM_QueuedMessages)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LoadAndStore(benchmark::State& state)
{
    BenchFolder folder;
    MemoryMessageCounterStore counter;
    TheMessageStore().Counter().SetStore(counter);
    cMessageQueue queue;
    for (int n = 0; n < kMessages; ++n)
        queue.push_back(*Completed(n));
    const std::size_t index = kMessages / 2;
    for (auto _ : state) {
        std::unique_ptr<cMessage> message = queue.Load(index);
        message->m_bInTransfer = !message->m_bInTransfer;
        queue.Store(index, *message);
    }
    for (std::size_t i = 0; i < queue.size(); ++i)
        queue.Load(i)->DeleteFile();
}
BENCHMARK(BM_LoadAndStore)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
