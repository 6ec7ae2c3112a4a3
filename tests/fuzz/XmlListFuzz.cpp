// Downloaded list files: whatever loads, saved and loaded again, loads and
// saves to the same bytes (the saved form is a fixed point of the reader), and
// the saved form cut before its end is refused.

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

    // Cut before the root's end tag is complete, the list is refused.
    const std::size_t cut = saved.size() - 3 - data[0] % (saved.size() - 2);
    ktXML_Document shortened;
    FUZZ_CHECK(!shortened.LoadFromText(std::string_view(saved).substr(0, cut)));
    return 0;
}
