// The configuration text received over the administration connection: a text
// that is accepted, written out again, is accepted again and written out to
// the same bytes; a refused text changes nothing.

#include "config/Zelmor_Configuration.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    Zelmor_Configuration config;
    const std::string before = config.ConfigToText();
    if (!config.ConfigFromText(text)) {
        FUZZ_CHECK(config.ConfigToText() == before);
        return 0;
    }
    const std::string written = config.ConfigToText();
    Zelmor_Configuration again;
    FUZZ_CHECK(again.ConfigFromText(written));
    FUZZ_CHECK(again.ConfigToText() == written);
    return 0;
}
