// What an administration client sends after its login: classification always
// ends in a decision once no more bytes will come, holds back only a short
// beginning, and never gives an index outside the chunk range.

#include "ZelmorSrv/host/ViewerCommand.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (const bool configuration : {false, true}) {
        const ViewerCommand waiting = ClassifyViewerInput(input, configuration, false);
        FUZZ_CHECK(waiting.kind != ViewerCommandKind::Incomplete || input.size() <= kMaxHeldBytes);

        const ViewerCommand decided = ClassifyViewerInput(input, configuration, true);
        FUZZ_CHECK(decided.kind != ViewerCommandKind::Incomplete);
        if (waiting.kind != ViewerCommandKind::Incomplete)
            FUZZ_CHECK(waiting.kind == decided.kind && waiting.index == decided.index && waiting.body == decided.body);
        if (decided.kind == ViewerCommandKind::Fetch)
            FUZZ_CHECK(decided.index >= 0 && decided.index < kIndexCount);
        if (decided.kind == ViewerCommandKind::Store) {
            FUZZ_CHECK(decided.index >= 0 && decided.index < kIndexEmpty);
            FUZZ_CHECK(decided.body.size() + 4 <= input.size());
        }
        if (!configuration)
            FUZZ_CHECK(decided.kind == ViewerCommandKind::Trigger || decided.kind == ViewerCommandKind::Text);
    }
    return 0;
}
