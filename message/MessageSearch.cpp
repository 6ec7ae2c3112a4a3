// Searches of the stored message file for a phrase (body and header), and the
// copy of the file without the content of attached files.
//
// Hostile input: the file holds received mail; its lines are only compared,
// header values are cut to cMessage::kMaxHeaderValue bytes, and the copy's
// target name comes from the message's own file name, never from the mail.

#include "common/ktException.h"
#include "common/ktFormat.h"
#include "common/ktLineReader.h"
#include "common/ktText.h"
#include "message/HeaderAnalysis.h"
#include "message/MessageStore.h"
#include "message/cMessage.h"
#include "platform/files/Files.h"

namespace {

constexpr unsigned kCopyMode = 0600;

void OpenMessageFile(ktLineReader& reader, const std::string& fileName, const std::string& path)
{
    if (!reader.Open(path, ktLineReader::Content::Bytes))
        throw ktException::FromTable(TextId::MessageFileNotOpened, fileName.c_str());
}

// Gives the lines of a file one by one, the empty text of the end-of-file read
// included, and then nothing.
class LineSource {
public:
    explicit LineSource(ktLineReader& reader) : m_Reader(reader) {}
    bool Next(std::string& line)
    {
        if (m_bDone)
            return false;
        m_bDone = !m_Reader.ReadLine(line);
        return true;
    }

private:
    ktLineReader& m_Reader;
    bool m_bDone = false;
};

std::string LowerTrimmed(std::string_view line)
{
    return ToLowerAscii(TrimWhiteSpace(line));
}

// The boundary between the first two double quotes after "boundary" in the
// lower-cased value; `boundary` is left as it is without two such quotes.
void TakeQuotedBoundary(std::string_view value, std::string& boundary)
{
    const std::string lower = ToLowerAscii(value);
    const std::size_t at = lower.find("boundary");
    if (at == std::string::npos)
        return;
    const std::size_t open = lower.find('"', at);
    const std::size_t close = open == std::string::npos ? std::string::npos : lower.find('"', open + 1);
    if (close != std::string::npos)
        boundary = lower.substr(open + 1, close - open - 1);
}

} // namespace

bool cMessage::BodyContains(const std::string& phrase)
{
    Flush();
    const std::lock_guard lock(TheMessageStore().MessageFileLock);
    ktLineReader reader;
    OpenMessageFile(reader, m_FileName, FilePath());

    bool mainHeader = true;
    bool headerBlock = true; // the main header or the header of a part
    std::string fieldName;
    MimeBoundaries boundaries;
    // Boundaries declared minus boundary lines met: the search covers only
    // lines where it is 0, which is the body of a single-part mail and the
    // body of the first part of a multipart mail.
    int open = 0;
    std::string line;
    bool more;
    do {
        more = reader.ReadLine(line);
        const std::string_view trimmed = TrimWhiteSpace(line);
        const std::string lower = ToLowerAscii(trimmed);
        if (trimmed.empty())
            mainHeader = headerBlock = false;
        if (headerBlock) {
            const std::size_t colon = trimmed.find(':');
            if (colon != std::string_view::npos)
                fieldName = ToUpperAscii(trimmed.substr(0, colon));
            if (fieldName == "CONTENT-TYPE" && boundaries.Add(lower))
                ++open;
        } else if (boundaries.IsDelimiterLine(trimmed)) {
            headerBlock = true;
            fieldName.clear();
            --open;
        }
        if (!mainHeader && !headerBlock && open == 0 && ToLowerAscii(line).find(phrase) != std::string::npos)
            return true;
    } while (more);
    return false;
}

bool cMessage::HeaderContains(const std::string& phrase)
{
    Flush();
    const std::lock_guard lock(TheMessageStore().MessageFileLock);
    ktLineReader reader;
    OpenMessageFile(reader, m_FileName, FilePath());
    std::string line;
    bool more;
    do {
        more = reader.ReadLine(line);
        if (line.empty())
            break; // a line of blanks does not end the header here
        if (ToLowerAscii(line).find(phrase) != std::string::npos)
            return true;
    } while (more);
    return false;
}

void cMessage::ForEachHeaderLine(const std::function<void(std::string_view line)>& take)
{
    ForEachLineUntilEmpty(take, true);
}

void cMessage::ForEachStoredLine(const std::function<void(std::string_view line)>& take)
{
    ForEachLineUntilEmpty(take, false);
}

void cMessage::ForEachLineUntilEmpty(const std::function<void(std::string_view line)>& take, bool stopAtEmpty)
{
    Flush();
    const std::lock_guard lock(TheMessageStore().MessageFileLock);
    ktLineReader reader;
    OpenMessageFile(reader, m_FileName, FilePath());
    std::string line;
    while (reader.ReadLine(line) && !(stopAtEmpty && line.empty()))
        take(line);
}

void cMessage::CopyToFolderWithoutAttachments(const std::string& folder, const std::string& extension)
{
    std::string name = m_FileName;
    if (!extension.empty()) {
        const std::string dotted = "." + extension;
        for (std::size_t at = 0; (at = name.find(".msg", at)) != std::string::npos; at += dotted.size())
            name.replace(at, 4, dotted);
    }
    const std::string target = folder + "/" + name;

    Flush();
    const std::lock_guard lock(TheMessageStore().MessageFileLock);
    ktLineReader reader;
    OpenMessageFile(reader, m_FileName, FilePath());
    LineSource source(reader);

    std::string copy;
    const auto write = [&copy](const std::string& line) {
        copy += line;
        copy += "\r\n";
    };
    // Only the main header declares the boundary; nested parts are copied whole.
    std::string boundary;
    const auto startsPart = [&boundary](const std::string& line) {
        return !boundary.empty() && LowerTrimmed(line).find(boundary) != std::string::npos;
    };
    bool mainHeader = true;
    std::string headerName;
    std::string line;
    bool have = source.Next(line);
    while (have) {
        if (mainHeader && LowerTrimmed(line).empty())
            mainHeader = false;
        if (mainHeader) {
            std::string_view value = line;
            std::string lineName = HeaderNameOf(line);
            if (!lineName.empty()) {
                headerName = std::move(lineName);
                value.remove_prefix(line.find(':') + 1);
            }
            value = value.substr(0, kMaxHeaderValue);
            if (headerName == "CONTENT-TYPE" && LowerTrimmed(line).find("boundary") != std::string::npos)
                TakeQuotedBoundary(value, boundary);
        }
        if (mainHeader || !startsPart(line)) {
            write(line);
            have = source.Next(line);
            continue;
        }
        // A part starts: its boundary line and header are copied, and the
        // content of a part whose header names a file is left out.
        write(line);
        bool namesFile = false;
        while ((have = source.Next(line))) {
            write(line);
            const std::string lower = LowerTrimmed(line);
            if (lower.empty())
                break;
            if (lower.find("name=") != std::string::npos)
                namesFile = true;
        }
        if (!have)
            break;
        have = source.Next(line);
        while (namesFile && have && !startsPart(line))
            have = source.Next(line);
    }
    reader.Close();

    const platform::ReplaceResult result = platform::ReplaceFileAtomically(target, copy, kCopyMode);
    if (!result)
        throw ktException(
            FormatString("Copy of %s to %s failed: %s", m_FileName.c_str(), target.c_str(), result.text.c_str()));
}
