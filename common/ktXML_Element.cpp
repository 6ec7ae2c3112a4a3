/*
 * Reads and writes the list-file form of a tree of named elements with text values. Loading scans
 * the input with one ktXML_Source cursor that Read and its recursive calls share and advance: the
 * text before each tag becomes a value, end tags close elements and any other tag opens a child.
 * Write produces the indented form, and ktXML_Document adds the declaration line, file size limits
 * and the atomic file replacement. The value accessors convert text to numbers, booleans, times
 * and bytes, the profile lookups are built on FindElement, and DiffXMLTrees compares two trees
 * recursively.
 */
#include "common/ktXML_Element.h"

#include "platform/files/Files.h"

#include "common/ktException.h"
#include "common/ktFormat.h"
#include "common/ktText.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// ToText writes this line before the tree; loading skips any tag that starts with "?xml".
constexpr std::string_view kDeclarationLine =
    "<?xml version = \"1.0\" encoding = \"ISO-8859-1\" standalone = \"yes\" ?>\r\n";
// GetValueTime parses only values of exactly this length; any other length gives its fixed
// fallback time.
constexpr std::size_t kTimeValueLength = 17; // "YY_MM_DD_hh_mm_ss"
// Owner may read and write, everyone else may only read.
constexpr mode_t kListFileMode = 0644;

// Joins a value that spans lines, so "ab\r\ncd" gives "abcd"; other white space stays.
std::string WithoutLineBreaks(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n')
            out += c;
    return out;
}

// A value as the file holds it: "&", "<" and ">" as entities, so that no
// value can end or open a tag.
void AppendEscaped(std::string& out, std::string_view value)
{
    // Quotes and every other byte pass unchanged, so "a<b" is saved as "a&lt;b".
    for (char c : value) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
}

// A value as read from the file: the three entities of AppendEscaped are
// decoded, any other "&" stays as it is.
std::string DecodeEntities(std::string_view text)
{
    static constexpr std::pair<std::string_view, char> kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}};
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '&') {
            // The first entity that matches wins; "&foo" matches none and keeps its "&".
            for (const auto& [entity, decoded] : kEntities) {
                if (text.substr(i).starts_with(entity)) {
                    c = decoded;
                    // One less than the entity's length because the loop's ++i skips the last
                    // byte; "&lt;x" moves i by 3 and gives "<x".
                    i += entity.size() - 1;
                    break;
                }
            }
        }
        out += c;
    }
    return out;
}

// The word of a start-tag text: up to its first blank.
std::string_view TagWordOf(std::string_view tag)
{
    // With no blank, find returns npos and substr keeps the whole text, so `section name="A"`
    // gives "section" and "item" gives "item".
    return tag.substr(0, tag.find(' '));
}

// Leading white space, optional sign, digits; saturates at the limits of int.
int ParseLeadingInt(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && IsAsciiWhiteSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        // The cap keeps long digit runs from overflowing and still lets "-2147483648" reach
        // INT_MIN, while "99999999999" clamps to INT_MAX.
        if (magnitude > static_cast<long long>(INT_MAX) + 1)
            magnitude = static_cast<long long>(INT_MAX) + 1;
    }
    const long long value = negative ? -magnitude : magnitude;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

std::string FormatTime(std::chrono::sys_seconds time)
{
    const std::time_t seconds = static_cast<std::time_t>(time.time_since_epoch().count());
    std::tm local{};
    // The constructors and SetValueTime pass this exception on to their callers.
    if (localtime_r(&seconds, &local) == nullptr)
        throw std::invalid_argument("time cannot be shown as local time");
    // "%.2d" prints at least two digits, so a year 7 after 2000 gives "07"; three-digit results
    // make the text longer than 17 characters, and GetValueTime then no longer parses it.
    return FormatString("%.2d_%.2d_%.2d_%.2d_%.2d_%.2d", local.tm_year + 1900 - 2000, local.tm_mon + 1, local.tm_mday,
                        local.tm_hour, local.tm_min, local.tm_sec);
}

// Position of the next '<' and the following '>' from `from`, or false at the end of the input.
bool NextTag(std::string_view text, std::size_t from, std::size_t& open, std::size_t& close)
{
    open = text.find('<', from);
    if (open == std::string_view::npos)
        return false;
    // A '<' with no later '>' counts as the end of the input; a second '<' before the '>' becomes
    // part of the tag text.
    close = text.find('>', open + 1);
    return close != std::string_view::npos;
}

int Base64Sextet(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    // "=" also gives -1, so padding stops decoding just as a foreign character does.
    return -1;
}

void SetReason(std::string* whyNot, std::string reason)
{
    // A null pointer means the caller does not want the reason.
    if (whyNot != nullptr)
        *whyNot = std::move(reason);
}

} // namespace

ktXML_Element::ktXML_Element(std::string name) : m_Name(std::move(name)) {}

ktXML_Element::ktXML_Element(std::string name, std::string value) : m_Name(std::move(name)), m_Value(std::move(value))
{
}

ktXML_Element::ktXML_Element(std::string name, const char* value) : m_Name(std::move(name)), m_Value(value ? value : "")
{
}

ktXML_Element::ktXML_Element(std::string name, int value) : m_Name(std::move(name)), m_Value(std::to_string(value)) {}

// GetValueBool treats every text but "false" as true, so both spellings read back as written.
ktXML_Element::ktXML_Element(std::string name, bool value) : m_Name(std::move(name)), m_Value(value ? "True" : "False")
{
}

ktXML_Element::ktXML_Element(std::string name, std::chrono::sys_seconds value)
    : m_Name(std::move(name)), m_Value(FormatTime(value))
{
}

ktXML_Element::ktXML_Element(const ktXML_Element& other) : m_Name(other.m_Name), m_Value(other.m_Value)
{
    // Each child is copied recursively, so the copy shares no nodes with `other`.
    other.CopyChildrenTo(*this);
}

ktXML_Element& ktXML_Element::operator=(const ktXML_Element& other)
{
    // Copy first: `other` may be this element or lie inside its subtree.
    ktXML_Element copy(other);
    *this = std::move(copy);
    return *this;
}

std::string_view ktXML_Element::GetTagWord() const
{
    return TagWordOf(m_Name);
}

const ktXML_Element* ktXML_Element::FindElement(std::string_view path) const
{
    const ktXML_Element* current = this;
    for (;;) {
        const std::size_t slash = path.find('/');
        const std::string_view first = path.substr(0, slash);
        const std::string_view rest = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        const ktXML_Element* next = nullptr;
        // A component that matches the current element stays in place: from element "x", the path
        // "x/y" then searches x's children for "y". Only direct children are searched, and among
        // same-named children the first wins.
        if (EqualsNoCase(first, current->m_Name)) {
            next = current;
        } else {
            for (const auto& child : current->m_Children) {
                if (EqualsNoCase(first, child->m_Name)) {
                    next = child.get();
                    break;
                }
            }
            if (next == nullptr)
                return nullptr;
        }
        if (rest.empty())
            return next;
        current = next;
        path = rest;
    }
}

ktXML_Element* ktXML_Element::FindElement(std::string_view path)
{
    // Both overloads share the one lookup; the cast only restores the constness this object
    // already has.
    return const_cast<ktXML_Element*>(std::as_const(*this).FindElement(path));
}

ktXML_Element& ktXML_Element::AddChild(ktXML_Element child)
{
    // The child is heap-held, so the returned reference stays valid when later pushes move the
    // vector.
    m_Children.push_back(std::make_unique<ktXML_Element>(std::move(child)));
    return *m_Children.back();
}

void ktXML_Element::CopyChildrenTo(ktXML_Element& other) const
{
    // Copies are made before any is appended, so copying into this element
    // itself or into one of its descendants terminates.
    ChildList copies;
    copies.reserve(m_Children.size());
    for (const auto& child : m_Children)
        copies.push_back(std::make_unique<ktXML_Element>(*child));
    for (auto& copy : copies)
        other.m_Children.push_back(std::move(copy));
}

int ktXML_Element::GetValueInt() const
{
    return ParseLeadingInt(m_Value);
}

bool ktXML_Element::GetValueBool() const
{
    // "False" and "FALSE" give false; "0" and "" give true.
    return !EqualsNoCase(m_Value, "false");
}

std::chrono::sys_seconds ktXML_Element::GetValueTime() const
{
    std::tm fields{};
    if (m_Value.size() == kTimeValueLength) {
        std::array<int, 6> numbers{};
        std::string_view rest = m_Value;
        // Five passes take the fields before the first five underscores; the remaining text is the
        // seconds.
        for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
            const std::size_t cut = rest.find('_');
            numbers[i] = ParseLeadingInt(rest.substr(0, cut));
            // Once no underscore is left, every later field reads from an empty text and becomes
            // 0.
            rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
        }
        numbers[5] = ParseLeadingInt(rest);
        // The sums are formed in long long and checked before they become
        // fields: a clamped number plus or minus an offset must not overflow.
        const long long year = 2000LL + numbers[0] - 1900;
        const long long month = numbers[1] - 1LL;
        for (const long long field : {year, month})
            if (field < INT_MIN || field > INT_MAX)
                throw std::invalid_argument("time value out of range: " + m_Value);
        // mktime normalizes fields out of range: a month field of 13 moves the time into the next
        // year.
        fields.tm_year = static_cast<int>(year);
        fields.tm_mon = static_cast<int>(month);
        fields.tm_mday = numbers[2];
        fields.tm_hour = numbers[3];
        fields.tm_min = numbers[4];
        fields.tm_sec = numbers[5];
        fields.tm_isdst = -1; // daylight saving as it applies on that date
    } else {
        fields.tm_year = 100; // 2000, month 0, day 0: the calendar makes it 30 November 1999
        fields.tm_mon = -1;
        fields.tm_mday = 0;
        fields.tm_isdst = 0;
    }
    // -1 is also the valid second before the epoch, so only -1 together with a changed errno is
    // treated as failure.
    errno = 0;
    const std::time_t seconds = std::mktime(&fields);
    if (seconds == static_cast<std::time_t>(-1) && errno != 0)
        throw std::invalid_argument("time value out of range: " + m_Value);
    return std::chrono::sys_seconds(std::chrono::seconds(seconds));
}

void ktXML_Element::SetValueTime(std::chrono::sys_seconds time)
{
    m_Value = FormatTime(time);
}

std::vector<unsigned char> ktXML_Element::GetValueBytes() const
{
    const std::string_view value = m_Value;
    // Each full group of four characters gives three bytes, minus one per trailing "=": "QUI="
    // gives 2 bytes and "QUJD" gives 3. Characters after the last full group are ignored.
    long long size = static_cast<long long>(value.size() / 4) * 3;
    if (value.ends_with('='))
        --size;
    if (value.ends_with("=="))
        --size;
    // A value of only padding would give a negative size.
    std::vector<unsigned char> out(static_cast<std::size_t>(std::max(size, 0LL)), 0);

    bool stopped = false;
    for (std::size_t group = 0; group < value.size() / 4 && group * 3 < out.size(); ++group) {
        unsigned bits = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            // After the first stop, every later character of every group adds zero bits.
            const int sextet = stopped ? -1 : Base64Sextet(value[group * 4 + k]);
            if (sextet < 0)
                stopped = true;
            bits = (bits << 6) | static_cast<unsigned>(stopped ? 0 : sextet);
        }
        for (std::size_t k = 0; k < 3 && group * 3 + k < out.size(); ++k)
            out[group * 3 + k] = static_cast<unsigned char>(bits >> (16 - 8 * k));
    }
    return out;
}

void ktXML_Element::Write(std::string& out, int indent) const
{
    // A negative indent counts as no indent.
    const std::string blanks(static_cast<std::size_t>(std::max(indent, 0)), ' ');
    out += blanks;
    out += '<';
    out += m_Name;
    out += '>';
    // A value is written only for elements without children; an element with children saves only
    // its children.
    if (m_Children.empty()) {
        AppendEscaped(out, m_Value);
    } else {
        out += "\r\n";
        for (const auto& child : m_Children)
            child->Write(out, indent + 2);
        out += blanks;
    }
    out += "</";
    // The end tag repeats only the tag word, not the text after it.
    out += GetTagWord();
    out += ">\r\n";
}

// m_Value is overwritten at every tag, so it ends up as the text just before the end tag. Any tag
// other than the matching end tag, including a foreign end tag such as "</b>", opens a child named
// by the whole tag text.
bool ktXML_Element::Read(ktXML_Source& source)
{
    for (;;) {
        std::size_t open = 0;
        std::size_t close = 0;
        if (!NextTag(source.text, source.pos, open, close)) {
            source.error = "the input ends before the end tag of <" + m_Name + ">";
            return false;
        }
        const std::string text = WithoutLineBreaks(source.text.substr(source.pos, open - source.pos));
        const std::string_view tag = TrimWhiteSpace(source.text.substr(open + 1, close - open - 1));
        // The cursor moves past '>' before the recursive read, so the child starts right after its
        // own start tag.
        source.pos = close + 1;
        m_Value = DecodeEntities(TrimWhiteSpace(text));

        const std::string_view word = TagWordOf(tag);
        if (word.starts_with('/') && EqualsNoCase(word.substr(1), GetTagWord()))
            return true;

        // The root is read at depth 0; each open child adds one level before it is read.
        if (source.depth >= kXmlMaxNesting) {
            source.error = FormatString("elements nested deeper than %d levels at byte %zu", kXmlMaxNesting, open);
            return false;
        }
        ktXML_Element child{std::string(tag)};
        ++source.depth;
        const bool complete = child.Read(source);
        --source.depth;
        // A child that fails is discarded, while the siblings stored before it stay in the tree.
        if (!complete)
            return false;
        m_Children.push_back(std::make_unique<ktXML_Element>(std::move(child)));
    }
}

const ktXML_Element* ktXML_Element::FindProfileEntry(std::string_view section, std::string_view entry) const
{
    const ktXML_Element* profile = FindElement("profile");
    if (profile == nullptr)
        return nullptr;
    // The section and entry names are spliced into the path, so only children named exactly
    // `section name="S"` match, ignoring case, and a "/" inside S or E splits the path.
    const ktXML_Element* sectionElement = profile->FindElement("section name=\"" + std::string(section) + "\"");
    if (sectionElement == nullptr)
        return nullptr;
    return sectionElement->FindElement("entry name=\"" + std::string(entry) + "\"");
}

std::string ktXML_Element::GetProfileString(std::string_view section, std::string_view entry,
                                            const std::string& defaultValue) const
{
    const ktXML_Element* found = FindProfileEntry(section, entry);
    // The default applies only when the entry is missing; an entry that is present with an empty
    // value gives "".
    return found ? found->GetValue() : defaultValue;
}

int ktXML_Element::GetProfileInt(std::string_view section, std::string_view entry, int defaultValue) const
{
    const ktXML_Element* found = FindProfileEntry(section, entry);
    return found ? found->GetValueInt() : defaultValue;
}

bool ktXML_Element::GetProfileBool(std::string_view section, std::string_view entry, bool defaultValue) const
{
    const ktXML_Element* found = FindProfileEntry(section, entry);
    return found ? found->GetValueBool() : defaultValue;
}

void ktXML_Document::Clear()
{
    SetName({});
    SetValue({});
    DeleteChildren();
}

bool ktXML_Document::Load(const std::string& fileName, std::string* whyNot)
{
    // The tree is emptied first, so a failed load never leaves the previous tree behind.
    Clear();
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        SetReason(whyNot, "cannot open " + fileName + ": " + platform::ErrnoText());
        return false;
    }
    // One byte more than the limit is read, so a file that is too large shows up in gcount without
    // reading the rest of it.
    std::string text(kXmlMaxFileBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A short read only sets eof and fail; only bad counts as a read error.
    if (in.bad()) {
        SetReason(whyNot, "cannot read " + fileName);
        return false;
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kXmlMaxFileBytes) {
        SetReason(whyNot, FormatString("%s is larger than %zu bytes", fileName.c_str(), kXmlMaxFileBytes));
        return false;
    }
    std::string reason;
    const bool loaded = LoadFromText(text, &reason);
    if (!loaded)
        SetReason(whyNot, fileName + ": " + reason);
    return loaded;
}

bool ktXML_Document::LoadFromText(std::string_view text, std::string* whyNot)
{
    Clear();
    if (text.size() > kXmlMaxFileBytes) {
        SetReason(whyNot, FormatString("the list is larger than %zu bytes", kXmlMaxFileBytes));
        return false;
    }
    ktXML_Source source;
    source.text = text;
    // Text before the first tag is ignored; the first tag that is not "?xml", whatever it is,
    // becomes the root's name.
    for (;;) {
        std::size_t open = 0;
        std::size_t close = 0;
        if (!NextTag(text, source.pos, open, close)) {
            SetReason(whyNot, "no root element");
            return false;
        }
        const std::string_view tag = TrimWhiteSpace(text.substr(open + 1, close - open - 1));
        source.pos = close + 1;
        if (!tag.starts_with("?xml")) {
            SetName(std::string(tag));
            break;
        }
    }
    if (!Read(source)) {
        SetReason(whyNot, source.error);
        return false;
    }
    return true;
}

std::string ktXML_Document::ToText() const
{
    std::string text(kDeclarationLine);
    Write(text, 0);
    return text;
}

bool ktXML_Document::Save(const std::string& fileName, std::string* whyNot) const
{
    // A failure at the write step throws; a failure at any other step, such as creating the file,
    // returns false with the reason.
    const auto result = platform::ReplaceFileAtomically(fileName, ToText(), kListFileMode);
    if (result.code == platform::FileStep::Write)
        throw ktException("Could not write " + fileName + ": " + result.text, result.error);
    if (!result) {
        SetReason(whyNot, "cannot create " + fileName + ": " + result.text);
        return false;
    }
    return true;
}

std::unique_ptr<ktXML_Element> DiffXMLTrees(const ktXML_Element& first, const ktXML_Element& second)
{
    if (!EqualsNoCase(first.GetName(), second.GetName()) || !EqualsNoCase(first.GetValue(), second.GetValue()))
        return std::make_unique<ktXML_Element>(first);

    auto result = std::make_unique<ktXML_Element>(first.GetName(), first.GetValue());
    for (const auto& child : first.GetChildren()) {
        // The lookup goes through FindElement, so only the first same-named child of `second` is
        // compared, and a child named like `second` itself matches `second`.
        const ktXML_Element* found = second.FindElement(child->GetName());
        if (found == nullptr) {
            // A child that `second` lacks is copied whole, with its entire subtree.
            result->AddChild(*child);
        } else if (auto difference = DiffXMLTrees(*child, *found)) {
            result->AddChild(std::move(*difference));
        }
    }
    // Roots that are equal and have no differing children give null, even when they are leaves.
    if (result->GetChildren().empty())
        return nullptr;
    return result;
}
