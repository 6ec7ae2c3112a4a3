// The configuration text received over the administration connection: a text
// that is accepted, written out again, is accepted again and written out to
// the same bytes; a refused text changes nothing; a written text that lacks its
// last fields is refused.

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

    // Cut so that at least the last two fields are missing, the text is refused.
    const std::size_t lastButOne = written.find_last_of(';', written.find_last_of(';') - 1);
    if (lastButOne != std::string::npos && lastButOne > 0) {
        const std::size_t cut = size == 0 ? 0 : data[size - 1] * 7u % lastButOne;
        Zelmor_Configuration shortened;
        FUZZ_CHECK(!shortened.ConfigFromText(written.substr(0, cut)));
    }
    return 0;
}
