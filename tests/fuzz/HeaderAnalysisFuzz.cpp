// Received mail fed to a message: the buffered lines account for their bytes,
// the analysis keeps to the text it was given, an untrusted mail can never
// choose its own target, and feeding the text whole or line by line gives the
// same result.

#include "common/ktAddressExtraction.h"
#include "common/ktText.h"
#include "message/cMessage.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/fuzz/MessageFuzzSetup.h"

#include <algorithm>
#include <memory>
#include <tuple>

namespace {

// More than this is beyond what one buffer holds before a flush to disk.
constexpr std::size_t kMaxInput = 64 * 1024;

void SetOptions(cMessage& m, std::uint8_t options)
{
    HeaderAnalysisSettings settings{.m_bEnableReceivedfor = (options & 32) != 0,
                                    .m_bCheckDeliveredTo = (options & 16) != 0,
                                    .m_bRemoveReadReceiptRequests = (options & 2) != 0,
                                    .m_bRemoveSensitivity = (options & 4) != 0,
                                    .m_bReplaceInvalidchars = (options & 1) != 0};
    settings.m_bEnableHeader.fill((options & 64) != 0);
    m.SetAnalysisSettings(std::make_shared<const HeaderAnalysisSettings>(std::move(settings)));
    m.m_bTrustedSource = (options & 8) != 0;
}

auto Analysis(const cMessage& m)
{
    return std::tie(m.m_Recipients, m.m_Sender, m.m_FromText, m.m_ToText, m.m_Subject, m.m_MessageId, m.m_XMailer,
                    m.m_AttachmentNames, m.m_HeaderAddresses, m.m_Analysis.m_Parse.m_Boundaries,
                    m.m_Analysis.m_bMultipart, m.m_Analysis.m_bInHeader, m.m_bDistribute, m.m_ForwardAllTo,
                    m.m_nBufferedBytes);
}

// The message must not write its buffer into the working folder when it goes.
void Discard(cMessage& m)
{
    m.m_LineBuffer.clear();
    m.m_nBufferedBytes = 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > kMaxInput)
        return 0;
    SetUpMessageStoreForFuzzing();
    FuzzInput input(data, size);
    const std::uint8_t options = input.TakeByte();
    const std::string_view text = input.Rest();
    const std::size_t lineCount = std::max<std::size_t>(1, std::count(text.begin(), text.end(), '\n'));

    cMessage whole;
    SetOptions(whole, options);
    whole.AddData(text);

    FUZZ_CHECK(whole.m_LineBuffer.size() <= lineCount);
    // The buffer holds the lines with CR LF ends; the count has one line feed per line.
    const std::string& buffered = whole.m_LineBuffer.Bytes();
    FUZZ_CHECK(buffered.size() == whole.m_nBufferedBytes + whole.m_LineBuffer.size());
    FUZZ_CHECK(buffered.empty() || buffered.ends_with("\r\n"));

    // Collected values grow by at most a blank per line beyond the text.
    for (const std::string* value : {&whole.m_Subject, &whole.m_MessageId, &whole.m_XMailer, &whole.m_ToText,
                                     &whole.m_FromText, &whole.m_AttachmentNames})
        FUZZ_CHECK(value->size() <= text.size() + lineCount);
    // The analysis reads each line with its CRs taken out.
    std::string withoutCr(text);
    std::erase(withoutCr, '\r');
    for (const std::string& address : whole.m_HeaderAddresses)
        FUZZ_CHECK(withoutCr.find(address) != std::string::npos);
    // The sender is one whole address (a quoted local part may hold "@").
    FUZZ_CHECK(whole.m_Sender.empty() || GetAddressList(whole.m_Sender) == whole.m_Sender + " ");
    for (const std::string& boundary : whole.m_Analysis.m_Parse.m_Boundaries.Texts())
        FUZZ_CHECK(boundary.size() >= 4 && boundary == ToLowerAscii(boundary));
    if (!whole.m_bTrustedSource)
        FUZZ_CHECK(whole.m_bDistribute && whole.m_ForwardAllTo.empty());

    cMessage byLine;
    SetOptions(byLine, options);
    if (text.find('\n') == std::string_view::npos) {
        byLine.AddData(text);
    } else {
        std::string_view rest = text;
        for (std::size_t lf; (lf = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(lf + 1))
            byLine.AddData(rest.substr(0, lf + 1));
    }
    FUZZ_CHECK(Analysis(byLine) == Analysis(whole));
    // Attachment names of voice messages are stamped with the time of feeding.
    if (FindNoCase(text, "voice") == std::string_view::npos)
        FUZZ_CHECK(byLine.m_LineBuffer == whole.m_LineBuffer);

    Discard(whole);
    Discard(byLine);
    return 0;
}
