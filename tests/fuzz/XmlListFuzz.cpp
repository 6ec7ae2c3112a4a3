// Downloaded list files: whatever loads, saved and loaded again, loads and
// saves to the same bytes (the saved form is a fixed point of the reader).

#include "common/ktXML_Element.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

int Depth(const ktXML_Element& element)
{
    int deepest = 0;
    for (const auto& child : element.GetChildren())
        deepest = std::max(deepest, 1 + Depth(*child));
    return deepest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ktXML_Document document;
    std::string whyNot;
    const bool loaded = document.LoadFromText(text, &whyNot);
    FUZZ_CHECK(loaded == whyNot.empty());
    FUZZ_CHECK(Depth(document) <= kXmlMaxNesting + 1);
    if (!loaded)
        return 0;

    const std::string saved = document.ToText();
    ktXML_Document again;
    FUZZ_CHECK(again.LoadFromText(saved));
    FUZZ_CHECK(again.ToText() == saved);
    return 0;
}
