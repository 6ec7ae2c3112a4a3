// The header analysis: what the system needs to know about a mail, worked out
// line by line as it is fed (recipients text, sender, subject, IPv4 addresses
// of the header, MIME boundaries and attachment names), and the per-line flags
// that tell the feeder to drop or rewrite a line.

#include "message/HeaderAnalysis.h"

#include "common/ktAddressExtraction.h"
#include "common/ktException.h"
#include "common/ktFormat.h"
#include "common/ktText.h"
#include "common/ktUtil.h"
#include "message/cMessage.h"
#include "platform/regex/Regex.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <iterator>
#include <optional>
#include <unordered_map>

namespace {

// Trailing bytes from this set are cut from each line before analysis.
constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";
// Appended to m_Recipients at the start of every valid header line, known or not.
constexpr std::string_view kRecipientMarker = " \\ ";
constexpr std::string_view kBoundaryParameter = "boundary=";
// The boundary starts one byte after "boundary=", which skips an opening quote.
constexpr std::size_t kBoundarySkip = kBoundaryParameter.size() + 1;
// BoundaryParameter rejects a boundary shorter than this.
constexpr std::size_t kMinBoundaryLength = 4;
constexpr std::string_view kNameParameter = "name=";
// Only lines from a trusted source act on this header (see kUseTarget).
constexpr std::string_view kTargetHeader = "X-ZELMOR-TARGETADDRESS";

// Which copied setting switches a recipient header on.
enum class Switch { CheckDeliveredTo, Header };

// DELIVERED-TO reads m_bCheckDeliveredTo, so its header field is never used; every other row reads
// m_bEnableHeader[header - kFirstHeaderSwitch].
struct RecipientHeader {
    std::string_view name;
    Switch kind;
    int header;           // n of Enable_Header<n> for Switch::Header
    bool keepBackslashes; // the value goes in unchanged
};

// The recipient headers in the order they are tested; every matching row
// appends (X-AF-ENVELOPE-TO stands twice, with two switches).
constexpr RecipientHeader kRecipientHeaders[] = {
    {"DELIVERED-TO", Switch::CheckDeliveredTo, 0, false},
    {"RESENT-TO", Switch::Header, 3, false},
    {"X-RESENT-TO", Switch::Header, 4, true},
    {"RCPT-TO", Switch::Header, 5, false},
    {"X-RCPT-TO", Switch::Header, 6, false},
    {"RESENT-CC", Switch::Header, 7, false},
    {"RESENT-BCC", Switch::Header, 8, false},
    {"X-ORIGINALLY-TO", Switch::Header, 9, false},
    {"X-MDAEMON-DELIVER-TO", Switch::Header, 10, false},
    {"ORIGINAL-RECIPIENT", Switch::Header, 11, false},
    {"X-WEBDE-FORWARD", Switch::Header, 12, false},
    {"ENVELOPE-TO", Switch::Header, 13, false},
    {"X-ENVELOPE-TO", Switch::Header, 14, false},
    {"X-AF-ENVELOPE-TO", Switch::Header, 14, false},
    {"X-DEDE-ENVELOPE-TO", Switch::Header, 14, false},
    {"X-ORIGINAL-TO", Switch::Header, 15, false},
    {"X-REAL-TO", Switch::Header, 16, false},
    {"X-RECIPIENT", Switch::Header, 17, false},
    {"X-TO", Switch::Header, 18, false},
    {"X-LYRIS", Switch::Header, 19, false},
    {"X-APPARENTLY-TO", Switch::Header, 20, false},
    {"TO", Switch::Header, 21, false},
    {"CC", Switch::Header, 22, false},
    {"BCC", Switch::Header, 22, false},
    {"X-XS4ALL-TO", Switch::Header, 23, false},
    {"X-DELIVERED-TO", Switch::Header, 24, false},
    {"X-MAILHUB-APPARENTLY-TO", Switch::Header, 25, false},
    {"X-RCPT-ORIGINAL", Switch::Header, 26, false},
    {"X-MAILSCANNER-TO", Switch::Header, 27, false},
    {"X-KTO", Switch::Header, 28, false},
    {"X-POP3BOX-NAME", Switch::Header, 29, false},
    {"X-TLSNET-MAILPANEL-TO", Switch::Header, 30, false},
    {"X-TSUMCOR-FOR", Switch::Header, 31, false},
    {"X-AF-ENVELOPE-TO", Switch::Header, 32, false},
    {"X-FORWARDED-TO", Switch::Header, 33, false},
    {"X-FORWARDED-FOR", Switch::Header, 33, false},
    {"X-RZG-FWD-BY", Switch::Header, 34, false},
    {"X-FORWARDED-ORIGINAL-RECIPIENT", Switch::Header, 35, false},
    {"X-IMP-TO", Switch::Header, 36, false},
    {"X-GREYLIST", Switch::Header, 37, false},
    {"X-ORIG-TO", Switch::Header, 38, false},
};
// Offset of the first switch: header 3 reads m_bEnableHeader[0] and header 38 reads [35].
constexpr int kFirstHeaderSwitch = 3;
static_assert(std::size(kRecipientHeaders) <= 64, "one bit of HeaderRole::recipientRows per row");

// The bits of HeaderRole::uses: what the lines of a main header feed.
enum HeaderUse : std::uint32_t {
    // Bits combine per name. AnalyseMainHeader reads message id, X-Mailer and subject as
    // alternatives, so only the first of these three that is set counts.
    kUseMessageId = 1U << 0,
    kUseXMailer = 1U << 1,
    kUseSubject = 1U << 2,
    kUseFrom = 1U << 3,
    kUseSender = 1U << 4,    // a sender header (FROM is one): no recipient patterns
    kUseNoAddress = 1U << 5, // its IPv4 addresses are not collected
    kUseReceived = 1U << 6,
    kUseTo = 1U << 7,
    kUseContentType = 1U << 8,
    kUseReadReceipt = 1U << 9,
    kUseSensitivity = 1U << 10,
    kUseTarget = 1U << 11,
    kUseReferences = 1U << 12,
};

struct HeaderUseRow {
    std::string_view name;
    std::uint32_t uses;
};

// A name may also stand in kRecipientHeaders (TO does); KnownHeaderRoles merges both into one
// role.
constexpr HeaderUseRow kHeaderUses[] = {
    {"MESSAGE-ID", kUseMessageId},
    {"THREAD-INDEX", kUseMessageId},
    {"X-MAILER", kUseXMailer | kUseNoAddress},
    {"SUBJECT", kUseSubject | kUseNoAddress},
    {"X-ANTIVIR4KEN", kUseNoAddress},
    {"X-MIMEOLE", kUseNoAddress},
    {"FROM", kUseFrom | kUseSender},
    {"REPLY-TO", kUseSender},
    {"SENDER", kUseSender},
    {"ENVELOPE-FROM", kUseSender},
    {"RETURN-PATH", kUseSender},
    {"RECEIVED", kUseReceived},
    {"TO", kUseTo},
    {"CONTENT-TYPE", kUseContentType},
    {"READ-RECEIPT-TO", kUseReadReceipt},
    {"DISPOSITION-NOTIFICATION-TO", kUseReadReceipt},
    {"SENSITIVITY", kUseSensitivity},
    {kTargetHeader, kUseTarget},
    {"REFERENCES", kUseReferences},
};

using HeaderRole = HeaderAnalysisState::Parse::HeaderRole;

// The role of every header name the analysis knows, by upper-cased name.
const std::unordered_map<std::string_view, HeaderRole>& KnownHeaderRoles()
{
    // The map is built once, on the first call. Its keys view the constexpr tables, which last for
    // the whole program. |= merges rows that share a name, so X-AF-ENVELOPE-TO gets the bits of
    // both its rows, 13 and 33.
    static const std::unordered_map<std::string_view, HeaderRole> roles = [] {
        std::unordered_map<std::string_view, HeaderRole> known;
        for (const HeaderUseRow& row : kHeaderUses)
            known[row.name].uses |= row.uses;
        for (std::size_t i = 0; i < std::size(kRecipientHeaders); ++i)
            known[kRecipientHeaders[i].name].recipientRows |= std::uint64_t{1} << i;
        return known;
    }();
    return roles;
}

HeaderRole HeaderRoleOf(std::string_view upperName)
{
    const auto& roles = KnownHeaderRoles();
    const auto found = roles.find(upperName);
    // An unknown name gets the same empty role that operator[] starts from above, so its lines
    // feed nothing by role.
    return found == roles.end() ? HeaderRole{} : found->second;
}

// Matches are replaced left to right without overlap: "x=5f=5fy" gives "x__y".
std::string ReplaceAllIn(std::string_view text, std::string_view find, std::string_view replacement)
{
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (std::size_t hit; (hit = text.find(find, pos)) != std::string_view::npos; pos = hit + find.size()) {
        out.append(text.substr(pos, hit - pos));
        out.append(replacement);
    }
    out.append(text.substr(pos));
    return out;
}

std::string FirstAddress(std::string_view text)
{
    std::vector<std::string> addresses;
    ExtractAddresses(text, addresses);
    // Empty when no address is found.
    return addresses.empty() ? std::string() : addresses.front();
}

// One cached compiled pattern.
struct PatternSlot {
    // The pattern the regex was compiled from; a different pattern forces a new compile.
    std::string text;
    std::optional<platform::Regex> regex;
};

// Compiles caseless only when the pattern changed, then removes every match. A failed compile or
// replace throws ktException naming the pattern and the error text.
std::string RemoveMatches(PatternSlot& slot, const std::string& pattern, const std::string& text)
{
    if (!slot.regex || slot.text != pattern) {
        // Reset first, so a failed compile leaves no regex that stays paired with the old text;
        // the next call compiles again.
        slot.regex.reset();
        std::string error;
        slot.regex = platform::Regex::Compile(pattern, {.caseless = true}, error);
        if (!slot.regex)
            throw ktException(FormatString("Invalid recipient pattern \"%s\": %s", pattern.c_str(), error.c_str()));
        slot.text = pattern;
    }
    platform::Regex::Result result = slot.regex->ReplaceAll(text, "");
    if (!result.ok)
        throw ktException(FormatString("Recipient pattern \"%s\" failed: %s", pattern.c_str(), result.error.c_str()));
    return std::move(result.text);
}

} // namespace

const std::shared_ptr<const HeaderAnalysisSettings>& HeaderAnalysisSettings::Defaults(bool replaceInvalidchars)
{
    // Two shared instances are made once, and every caller gets one of them instead of a new
    // allocation; they differ only in m_bReplaceInvalidchars.
    static const std::shared_ptr<const HeaderAnalysisSettings> kDefaults =
        std::make_shared<const HeaderAnalysisSettings>();
    static const std::shared_ptr<const HeaderAnalysisSettings> kReplacing =
        std::make_shared<const HeaderAnalysisSettings>(HeaderAnalysisSettings{.m_bReplaceInvalidchars = true});
    return replaceInvalidchars ? kReplacing : kDefaults;
}

bool IsValidHeaderName(std::string_view name)
{
    const auto invalid = [](char c) { return c == ';' || c == ' ' || c == '.' || c == ','; };
    // The first byte must be a letter of either case and no byte may be ';', ' ', '.' or ',';
    // "X-Mailer" passes, "1st" and "Note. x" fail, and an empty name fails.
    return !name.empty() && ToUpperAscii(name.front()) >= 'A' && ToUpperAscii(name.front()) <= 'Z' &&
           std::none_of(name.begin(), name.end(), invalid);
}

std::string HeaderNameOf(std::string_view line)
{
    // "Subject: Hi" gives "SUBJECT"; a line without a colon, or with an invalid name before it,
    // gives an empty string.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return {};
    std::string name = ToUpperAscii(line.substr(0, colon));
    return IsValidHeaderName(name) ? name : std::string();
}

std::string BoundaryParameter(std::string_view lower)
{
    const std::size_t parameter = lower.find(kBoundaryParameter);
    // Nothing is returned unless at least one byte follows the skipped one.
    if (parameter == std::string_view::npos || parameter + kBoundarySkip >= lower.size())
        return {};
    const std::size_t start = parameter + kBoundarySkip;
    const std::size_t quote = lower.find('"', start);
    // Quoted `boundary="abcd"` gives "abcd", cut at the closing quote. Unquoted `boundary=abcdef`
    // loses its first byte and gives "bcdef", which Add restores for the line texts.
    std::string boundary(lower.substr(start, quote == std::string_view::npos ? std::string_view::npos : quote - start));
    return boundary.size() >= kMinBoundaryLength ? boundary : std::string();
}

bool MimeBoundaries::Add(std::string_view lower)
{
    // A full list or an unusable parameter adds nothing and returns false.
    if (m_Texts.size() >= kMaxBoundaries)
        return false;
    std::string boundary = BoundaryParameter(lower);
    if (boundary.empty())
        return false;
    // BoundaryParameter returned text, so the skipped byte lies inside `lower`.
    const char skipped = lower[lower.find(kBoundaryParameter) + kBoundaryParameter.size()];
    // m_LineTexts holds the full text a delimiter line carries: "bcdef" plus the skipped 'a' gives
    // "abcdef"; a skipped quote is not part of it.
    m_LineTexts.insert(skipped == '"' ? boundary : skipped + boundary);
    m_Texts.push_back(std::move(boundary));
    return true;
}

bool MimeBoundaries::IsDelimiterLine(std::string_view line) const
{
    if (m_LineTexts.empty() || !line.starts_with("--"))
        return false;
    // A line is compared in lower case without its leading "--": with line text "abcd", "--ABCD"
    // matches, and "--abcd--" matches through the second test.
    const std::string text = ToLowerAscii(line.substr(2));
    if (m_LineTexts.contains(text))
        return true;
    return text.ends_with("--") && m_LineTexts.contains(text.substr(0, text.size() - 2));
}

void MimeBoundaries::Clear()
{
    m_Texts.clear();
    m_LineTexts.clear();
}

std::string CleanMessageId(std::string_view id)
{
    std::string cleaned(id);
    for (char& c : cleaned)
        if (static_cast<signed char>(c) < 32)
            c = ' ';
    return std::string(TrimWhiteSpace(cleaned));
}

std::string StripRecipientPatterns(std::string_view text, bool startOn, const std::string& startPattern, bool endOn,
                                   const std::string& endPattern)
{
    // The analysis runs on one thread per message; a cache per thread needs no lock.
    thread_local PatternSlot startSlot;
    thread_local PatternSlot endSlot;
    std::string result(text);
    // The end pattern runs on the text the start pattern has already cut.
    if (startOn)
        result = RemoveMatches(startSlot, startPattern, result);
    if (endOn)
        result = RemoveMatches(endSlot, endPattern, result);
    return result;
}

void cMessage::AnalyseLine(std::string_view text)
{
    // The per-line flags are reset once per call, so a flag set by any line of `text` stays set
    // for the caller.
    m_Analysis.m_Line = {};
    std::size_t start = 0;
    // Only pieces ended by LF are analysed; text after the last LF is ignored.
    for (std::size_t lf; (lf = text.find('\n', start)) != std::string_view::npos; start = lf + 1)
        AnalyseOneLine(text.substr(start, lf - start));
}

void cMessage::HeaderEnd()
{
    HeaderAnalysisState& state = m_Analysis;
    // The end of a multipart main header leads into the preamble. The same call also closes a part
    // header block.
    if (state.m_bInHeader && state.m_bMultipart)
        state.m_bInPreamble = true;
    state.m_bInHeader = false;
    state.m_bInHeaderBlock = false;
    state.m_bBlankLineInHeader = false;
}

void cMessage::AnalyseOneLine(std::string_view text)
{
    // Every CR goes; a line holds no LF. Most lines hold one CR, at their end.
    if (!text.empty() && text.back() == '\r')
        text.remove_suffix(1);
    std::string withoutCr;
    // Only a CR left inside the line costs a copy.
    if (text.find('\r') != std::string_view::npos) {
        withoutCr.assign(text);
        std::erase(withoutCr, '\r');
        text = withoutCr;
    }
    // A line that is empty after the CRs are gone ends the header or part block.
    if (text.empty()) {
        HeaderEnd();
        return;
    }
    HeaderAnalysisState& state = m_Analysis;
    const std::size_t last = text.find_last_not_of(kWhiteSpace);
    const std::string_view line = text.substr(0, last == std::string_view::npos ? 0 : last + 1);
    // A line of only white space in the main header does not end it; it is remembered instead. The
    // header ends at a later non-empty line without a colon: after "Subject: x", "   ", the line
    // "Hello" is body, while "X-Foo: y" stays in the header.
    if (state.m_bInHeader && line.empty())
        state.m_bBlankLineInHeader = true;
    if (state.m_bInHeader && state.m_bBlankLineInHeader && !line.empty() && line.find(':') == std::string_view::npos)
        HeaderEnd(); // this line is the first line of the body
    if (state.m_bInHeader)
        AnalyseMainHeader(line);
    // Part header lines return here, so they are never tested as delimiters.
    if (state.m_bInHeaderBlock) {
        AnalyseHeaderBlock(line);
        return;
    }
    if (state.m_Parse.m_Boundaries.IsDelimiterLine(line)) {
        state.m_bInHeaderBlock = true;
        // A fresh block starts with no field, so lines before its first field are ignored.
        state.m_Parse.m_PartField = HeaderAnalysisState::Parse::PartField::Other;
        state.m_bInPreamble = false;
    }
}

void cMessage::AnalyseMainHeader(std::string_view line)
{
    const HeaderAnalysisSettings& settings = *m_pAnalysisSettings;
    HeaderAnalysisState::Parse& parse = m_Analysis.m_Parse;
    std::string& receivedText = parse.m_ReceivedText;
    // Where the value starts, and whether this line begins a valid header.
    std::string_view valueText = line;
    bool beginsHeader = false;
    const std::size_t colon = line.find(':');
    // A found colon means the line is not empty, so front() is read only then. A leading blank
    // marks a continuation, which keeps the previous header's name and role; a folded subject
    // therefore keeps feeding m_Subject.
    if (colon != std::string_view::npos && line.front() != ' ' && line.front() != '\t' &&
        IsValidHeaderName(line.substr(0, colon))) {
        // The collected Received text is turned into recipients only when the next header begins,
        // so a folded Received header is collected whole first.
        if (parse.m_HeaderName == "RECEIVED")
            m_Recipients += ToForwardSlashes(GetReceivedForAddresses(receivedText));
        AssignUpperAscii(parse.m_HeaderName, line.substr(0, colon));
        parse.m_HeaderRole = HeaderRoleOf(parse.m_HeaderName);
        m_Analysis.m_bBlankLineInHeader = false;
        receivedText.clear();
        m_Recipients += kRecipientMarker;
        valueText = line.substr(colon + 1);
        beginsHeader = true;
    }
    const std::uint32_t uses = parse.m_HeaderRole.uses;

    // The value is copied only when it changes; most values stand in the line as they are.
    std::string_view value = valueText.substr(0, kMaxHeaderValue);
    std::string replaced;
    // The search is case-sensitive, so "=5F" stays; "a=5fb" gives "a_b".
    if (value.find("=5f") != std::string_view::npos) {
        replaced = ReplaceAllIn(value, "=5f", "_");
        value = replaced;
    }
    std::string stripped;
    // Sender headers skip the recipient patterns. Every other line, unknown and continuation lines
    // included, goes through them when either pattern is switched on.
    if ((uses & kUseSender) == 0 && (settings.m_bEnableFilterRecipientStart || settings.m_bEnableFilterRecipientEnd)) {
        stripped =
            StripRecipientPatterns(value, settings.m_bEnableFilterRecipientStart, settings.m_FilterRecipientStart,
                                   settings.m_bEnableFilterRecipientEnd, settings.m_FilterRecipientEnd);
        value = stripped;
    }
    value = TrimWhiteSpace(value);
    std::string slashedCopy;
    std::string_view slashed = value;
    // Backslashes become forward slashes only in `slashed`; rows with keepBackslashes and most
    // other uses take the raw value.
    if (value.find('\\') != std::string_view::npos) {
        slashedCopy = ToForwardSlashes(value);
        slashed = slashedCopy;
    }
    // Every append adds a trailing space, so the parts of a folded header stay apart.
    const auto appendWord = [](std::string& to, std::string_view word) {
        to += word;
        to += ' ';
    };

    // Addresses are taken from the whole raw line, header name included, not from the trimmed
    // value.
    if ((uses & kUseNoAddress) == 0)
        ExtractIPv4Addresses(line, m_HeaderAddresses);

    if ((uses & kUseMessageId) != 0)
        appendWord(m_MessageId, value);
    else if ((uses & kUseXMailer) != 0)
        appendWord(m_XMailer, value);
    else if ((uses & kUseSubject) != 0)
        appendWord(m_Subject, value);

    // Each FROM line with an address replaces m_Sender, and the other sender headers fill it only
    // while it is blank. With "Return-Path: <a@x>" then "From: b@y" the sender becomes b@y; in the
    // reverse order Return-Path finds b@y already there and leaves it.
    if ((uses & kUseFrom) != 0) {
        m_FromText += ' ';
        m_FromText += value;
        const std::string sender = FirstAddress(slashed);
        if (!sender.empty())
            m_Sender = sender;
        m_Analysis.m_Line.m_bLineIsFrom = true;
    } else if ((uses & kUseSender) != 0) {
        if (TrimWhiteSpace(m_Sender).empty()) {
            const std::string sender = FirstAddress(value);
            if (!sender.empty())
                m_Sender = sender;
        }
    }

    // Received text is collected only with the setting on; it is turned into recipients when the
    // next header begins.
    if ((uses & kUseReceived) != 0 && settings.m_bEnableReceivedfor)
        appendWord(receivedText, value);

    // rows &= rows - 1 clears the lowest bit, and countr_zero gives the row index.
    // X-AF-ENVELOPE-TO visits row 13 (header 14), then row 33 (header 32), and appends once for
    // each switch that is on.
    for (std::uint64_t rows = parse.m_HeaderRole.recipientRows; rows != 0; rows &= rows - 1) {
        const RecipientHeader& row = kRecipientHeaders[std::countr_zero(rows)];
        const bool on = row.kind == Switch::CheckDeliveredTo
                            ? settings.m_bCheckDeliveredTo
                            : settings.m_bEnableHeader[row.header - kFirstHeaderSwitch];
        if (on)
            appendWord(m_Recipients, row.keepBackslashes ? value : slashed);
    }

    if ((uses & kUseTo) != 0)
        appendWord(m_ToText, value);
    // The raw line is searched, so a folded Content-Type also counts when "multipart" stands on a
    // continuation line.
    if ((uses & kUseContentType) != 0 && FindNoCase(line, "multipart") != std::string_view::npos)
        m_Analysis.m_bMultipart = true;
    if ((uses & kUseReadReceipt) != 0)
        m_Analysis.m_Line.m_bLineIsReadReceipt = true;
    if ((uses & kUseSensitivity) != 0)
        m_Analysis.m_Line.m_bLineIsSensitivity = true;
    // Only mail the service or the administrator wrote may choose its target.
    if (beginsHeader && (uses & kUseTarget) != 0 && m_bTrustedSource) {
        m_bDistribute = false;
        m_ForwardAllTo = GetAddressList(value);
    }
    // The first REFERENCES line holds "references:"; only the folded lines after it get this flag.
    if ((uses & kUseReferences) != 0 && FindNoCase(line, "references:") == std::string_view::npos)
        m_Analysis.m_Line.m_bLineIsReferencesContinuation = true;
}

void cMessage::AnalyseHeaderBlock(std::string_view line)
{
    HeaderAnalysisState::Parse& parse = m_Analysis.m_Parse;
    using PartField = HeaderAnalysisState::Parse::PartField;
    const std::size_t colon = line.find(':');
    // A line with a colon picks the field, and lines without one keep it, so folded parameters of
    // Content-Type are still read.
    if (colon != std::string_view::npos) {
        const std::string_view name = line.substr(0, colon);
        parse.m_PartField = EqualsNoCase(name, "CONTENT-TYPE")          ? PartField::ContentType
                            : EqualsNoCase(name, "CONTENT-DISPOSITION") ? PartField::ContentDisposition
                                                                        : PartField::Other;
    }
    // Only these two fields are read further, in lower case.
    if (parse.m_PartField == PartField::Other)
        return;
    const bool contentType = parse.m_PartField == PartField::ContentType;
    const std::string lower = ToLowerAscii(line);
    // Boundaries come only from Content-Type; "name=" is looked for in both fields.
    if (contentType)
        parse.m_Boundaries.Add(lower);
    if (lower.find(kNameParameter) != std::string::npos)
        TakeAttachmentName(lower);
}

void cMessage::TakeAttachmentName(const std::string& lower)
{
    std::string_view name =
        TrimWhiteSpace(std::string_view(lower).substr(lower.find(kNameParameter) + kNameParameter.size()));
    // When the name holds only quotes, find_first_not_of gives npos and the min removes them all.
    name.remove_prefix(std::min(name.find_first_not_of('"'), name.size()));
    name = name.substr(0, name.find('"'));
    std::string cleaned(name);
    std::erase(cleaned, ',');
    m_AttachmentNames += cleaned + " ";
    m_Analysis.m_Line.m_bLineHasAttachmentName = true;
}
