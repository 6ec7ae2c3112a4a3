#pragma once
// Helpers of the header analysis that other message operations share, the
// settings it reads and its working state. The analysis itself is cMessage::AnalyseLine
// (cMessage.h), implemented in HeaderAnalysis.cpp.
//
// Hostile input: header names and values come from received mail; both
// functions read only within their text, and the patterns run under the
// match limit of platform::Regex.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// The settings that the header analysis and the feed of a text read. A
// creator gives a message one shared value (the download one for all the
// mails of a mailbox connection), so no message carries a copy of its own; a
// value is never changed once shared.
struct HeaderAnalysisSettings {
    // Number of the switches Enable_Header3 to Enable_Header38.
    static constexpr std::size_t kHeaderSwitches = 36;

    // The "for" addresses of Received headers count as recipients.
    bool m_bEnableReceivedfor = true;
    // Delivered-To counts as a recipient header.
    bool m_bCheckDeliveredTo = false;
    // Element i switches the recipient header of Enable_Header i+3.
    std::array<bool, kHeaderSwitches> m_bEnableHeader = AllSwitchesOn();
    // Patterns removed from recipient header values (StripRecipientPatterns).
    bool m_bEnableFilterRecipientStart = false;
    std::string m_FilterRecipientStart{};
    bool m_bEnableFilterRecipientEnd = false;
    std::string m_FilterRecipientEnd{};
    // The feed leaves out the lines of read-receipt requests and of Sensitivity.
    bool m_bRemoveReadReceiptRequests = false;
    bool m_bRemoveSensitivity = false;
    // The feed replaces control and 8-bit bytes in the preamble of a multipart mail by "?".
    bool m_bReplaceInvalidchars = false;

    bool operator==(const HeaderAnalysisSettings&) const = default;

    // The shared value of the defaults, which a new message reads; with
    // `replaceInvalidchars` the same but for m_bReplaceInvalidchars (the mail
    // the service takes from its own folders follows only that setting).
    static const std::shared_ptr<const HeaderAnalysisSettings>& Defaults(bool replaceInvalidchars = false);

private:
    static constexpr std::array<bool, kHeaderSwitches> AllSwitchesOn()
    {
        std::array<bool, kHeaderSwitches> on{};
        on.fill(true);
        return on;
    }
};

// True when a header name (in any case) may begin a header: not empty, none of
// ";", " ", "." and ",", and its first byte an ASCII letter.
bool IsValidHeaderName(std::string_view name);

// The upper-cased name of the header that `line` begins (the text before its
// first ":", when that is a valid name), or "" when the line continues a
// header or is no header line.
std::string HeaderNameOf(std::string_view line);

// The MIME boundary that a Content-Type line declares: `lower` is the line in
// lower case; the boundary starts one byte after "boundary=" (which skips an
// opening quote) and runs to the next double quote or the end of the line.
// "" when the line holds no "boundary=" or the boundary is shorter than 4 bytes.
std::string BoundaryParameter(std::string_view lower);

// The MIME boundaries declared in a mail, and the test whether a line is a
// delimiter line of one of them ("--" and the boundary, "--" after it for the
// closing one, any case). The test is one look-up, however many boundaries a
// mail declares. Hostile input: a mail may declare any number; only the first
// kMaxBoundaries are kept.
class MimeBoundaries {
public:
    static constexpr std::size_t kMaxBoundaries = 100;

    // Records the boundary that a lower-cased Content-Type line declares (as
    // BoundaryParameter gives it); false when it declares none or the limit
    // is reached.
    bool Add(std::string_view lower);
    // True when `line` (without trailing white space) is a delimiter line of
    // a recorded boundary.
    bool IsDelimiterLine(std::string_view line) const;
    // The recorded boundaries in the order of declaration.
    const std::vector<std::string>& Texts() const { return m_Texts; }
    bool Empty() const { return m_Texts.empty(); }
    void Clear();
    bool operator==(const MimeBoundaries&) const = default;

private:
    std::vector<std::string> m_Texts;
    // What a delimiter line of each boundary holds after its "--": an unquoted
    // boundary is recorded without its first byte, which the line does hold.
    std::unordered_set<std::string> m_LineTexts;
};

// The working state of the header analysis of one text: where the feed
// stands, what only the feed needs, and what the line analysed last asks of
// the feed. A text fed anew starts from the default value (a reset is an
// assignment); a rewrite keeps a copy to put back when it fails.
struct HeaderAnalysisState {
    // The main header is being read; nothing sets it again until a reset.
    bool m_bInHeader = true;
    // A header block is being read: the main header or the header of a MIME part.
    bool m_bInHeaderBlock = true;
    // The main header's Content-Type named "multipart".
    bool m_bMultipart = false;
    // The main header of a multipart mail has ended and no boundary line has come yet.
    bool m_bInPreamble = false;
    // A line of white space only came in the main header.
    bool m_bBlankLineInHeader = false;

    // What only the feed of a text needs; a complete text gives it back
    // (cMessage::Compact), so a queued message does not carry it.
    struct Parse {
        MimeBoundaries m_Boundaries;
        // The upper-cased name of the main header being read.
        std::string m_HeaderName;
        // The field of the header block being read, as far as the analysis
        // reads it: every line of the block that holds a ":" names it by the
        // text before that ":".
        enum class PartField : std::uint8_t { Other, ContentType, ContentDisposition };
        PartField m_PartField = PartField::Other;
        // What the main header being read takes part in, worked out from
        // m_HeaderName once when the header begins (HeaderAnalysis.cpp gives
        // the bits their meaning), so that its lines need no name look-ups.
        struct HeaderRole {
            std::uint32_t uses = 0;
            std::uint64_t recipientRows = 0; // one bit per row of the recipient headers
            bool operator==(const HeaderRole&) const = default;
        } m_HeaderRole{};
        // The values of the Received header being read, for its "for" addresses.
        std::string m_ReceivedText;
        bool operator==(const Parse&) const = default;
    } m_Parse{};

    // What the line analysed last asks of the feed; cleared before every line.
    struct LineFlags {
        // The line belongs to Read-Receipt-To or Disposition-Notification-To.
        bool m_bLineIsReadReceipt = false;
        bool m_bLineIsSensitivity = false;
        bool m_bLineIsFrom = false;
        // The line continues a References header (only its first line is kept).
        bool m_bLineIsReferencesContinuation = false;
        bool m_bLineHasAttachmentName = false;
        bool operator==(const LineFlags&) const = default;
    } m_Line{};

    bool operator==(const HeaderAnalysisState&) const = default;
};

// The Message-ID clean-up of a fetched mail: every control byte and every
// byte from 128 on becomes a blank, then white space is trimmed.
std::string CleanMessageId(std::string_view id);

// The text with every match of the start pattern removed (when its switch is
// on), then every match of the end pattern (when its switch is on). Patterns
// are Perl-syntax expressions matched without regard to case, applied once
// over the whole text; the case of the rest is kept. Compiled patterns are
// cached per thread, one slot per pattern, and compiled anew when the text of
// a pattern changes. Throws ktException when a pattern does not compile or a
// match runs into the match limit.
std::string StripRecipientPatterns(std::string_view text, bool startOn, const std::string& startPattern, bool endOn,
                                   const std::string& endPattern);
