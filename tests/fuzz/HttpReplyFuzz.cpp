// HTTP replies: the outcome does not depend on how the bytes were split into
// reads, the body is a piece of what was received and stays within its limit,
// and a finished reply has a state that agrees with its failure.

#include "common/ktHttpReply.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

struct Outcome {
    ktHttpReply::State state;
    HttpFailure failure;
    int status;
    std::string body;
    bool operator==(const Outcome&) const = default;
};

template <typename Feed> Outcome Read(std::size_t maxHeader, std::size_t maxBody, bool clean, Feed feed)
{
    ktHttpReply reply(maxHeader, maxBody);
    feed(reply);
    reply.End(clean);
    FUZZ_CHECK(reply.Finished());
    FUZZ_CHECK((reply.GetState() == ktHttpReply::State::Failed) == (reply.Failure() != HttpFailure::None));
    if (reply.GetState() == ktHttpReply::State::Complete)
        FUZZ_CHECK(reply.Status() >= 100 && reply.Status() <= 999);
    else
        FUZZ_CHECK(reply.Body().empty());
    return {reply.GetState(), reply.Failure(), reply.Status(), reply.Body()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const std::uint8_t options = input.TakeByte();
    const std::uint8_t seed = input.TakeByte();
    // Small limits, so that inputs reach them.
    const std::size_t maxHeader = 16 + input.TakeByte() * 2u;
    const std::size_t maxBody = input.TakeByte();
    const bool clean = (options & 1) != 0;
    const std::string_view bytes = input.Rest();

    const Outcome whole = Read(maxHeader, maxBody, clean, [&](ktHttpReply& reply) { reply.Add(bytes); });
    const Outcome pieces = Read(maxHeader, maxBody, clean, [&](ktHttpReply& reply) {
        ForEachPiece(bytes, seed, [&](std::string_view piece) { return reply.Add(piece); });
    });
    FUZZ_CHECK(whole == pieces);
    FUZZ_CHECK(whole.body.size() <= maxBody);
    FUZZ_CHECK(bytes.find(whole.body) != std::string_view::npos);
    return 0;
}
