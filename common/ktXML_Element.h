#pragma once
// A small tree of named elements with text values, and the plain XML list file
// it is saved in: one element per line, indented two blanks per level, no
// attributes beyond the text after the tag word. In values, "&", "<" and ">"
// are saved as "&amp;", "&lt;" and "&gt;" and decoded on loading; element
// names are written as they stand.
//
// Hostile input: list files are downloaded. Loading reads at most
// kXmlMaxFileBytes and refuses elements nested deeper than kXmlMaxNesting;
// no other entity, no reference and no declaration is interpreted.
//
// Ownership: a parent owns its children by value (held in unique_ptr so that
// pointers handed out by FindElement stay valid while siblings are added).
// Not thread-safe; one tree belongs to one thread.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Loads refuse files larger than this.
inline constexpr std::size_t kXmlMaxFileBytes = 16 * 1024 * 1024;
// Loads refuse elements nested deeper than this below the root.
inline constexpr int kXmlMaxNesting = 64;

// The bytes being read by ktXML_Element::Read: a cursor over the whole input.
struct ktXML_Source {
    std::string_view text;
    std::size_t pos = 0;
    int depth = 0;     // elements open above the one being read
    std::string error; // why the read failed
};

class ktXML_Element {
public:
    using ChildList = std::vector<std::unique_ptr<ktXML_Element>>;

    ktXML_Element() = default;
    explicit ktXML_Element(std::string name);
    ktXML_Element(std::string name, std::string value);
    ktXML_Element(std::string name, const char* value);
    ktXML_Element(std::string name, int value);                      // "%d"
    ktXML_Element(std::string name, bool value);                     // "True" / "False"
    ktXML_Element(std::string name, std::chrono::sys_seconds value); // as SetValueTime
    ktXML_Element(const ktXML_Element& other);                       // deep copy
    ktXML_Element(ktXML_Element&&) noexcept = default;
    ~ktXML_Element() = default;

    // Name and value copied; own children replaced by deep copies of the other's.
    ktXML_Element& operator=(const ktXML_Element& other);
    ktXML_Element& operator=(ktXML_Element&&) noexcept = default;

    // The whole start-tag text, attribute part included.
    const std::string& GetName() const { return m_Name; }
    void SetName(std::string name) { m_Name = std::move(name); }
    // The name up to its first blank: the word of the end tag.
    std::string_view GetTagWord() const;
    const ChildList& GetChildren() const { return m_Children; }

    // Path lookup: components joined by "/", names compared whole and without
    // regard to case; a component naming the current element stays there.
    // Null when nothing is found.
    const ktXML_Element* FindElement(std::string_view path) const;
    ktXML_Element* FindElement(std::string_view path);

    // Appends the child at the end; returns the stored child.
    ktXML_Element& AddChild(ktXML_Element child);
    void DeleteChildren() { m_Children.clear(); }
    // Appends a deep copy of each child to `other`, whose own children stay.
    void CopyChildrenTo(ktXML_Element& other) const;

    const std::string& GetValue() const { return m_Value; }
    void SetValue(std::string value) { m_Value = std::move(value); }
    // Leading white space, an optional sign, the digits up to the first other
    // character; 0 when there are none; clamped to the range of int.
    int GetValueInt() const;
    // False only for "false" in any case.
    bool GetValueBool() const;
    // Local time from "YY_MM_DD_hh_mm_ss" (17 characters, year after 2000);
    // any other length gives 30 November 1999 00:00:00 local standard time.
    // Throws std::invalid_argument when the time cannot be represented.
    std::chrono::sys_seconds GetValueTime() const;
    void SetValueTime(std::chrono::sys_seconds time);
    // The value decoded as Base64; decoding stops at the first "=" or at the
    // first character outside the alphabet, whose bits and later ones count as 0.
    std::vector<unsigned char> GetValueBytes() const;

    // Appends the element and its subtree in list-file form, CR LF line ends.
    void Write(std::string& out, int indent) const;
    // Reads the element's content up to its end tag; false (reason in
    // source.error) on a malformed, too deep or truncated input.
    bool Read(ktXML_Source& source);

    // Profile lookups: profile / section name="S" / entry name="E".
    std::string GetProfileString(std::string_view section, std::string_view entry,
                                 const std::string& defaultValue) const;
    int GetProfileInt(std::string_view section, std::string_view entry, int defaultValue) const;
    bool GetProfileBool(std::string_view section, std::string_view entry, bool defaultValue) const;

private:
    const ktXML_Element* FindProfileEntry(std::string_view section, std::string_view entry) const;

    std::string m_Name;
    std::string m_Value;
    ChildList m_Children;
};

// The root element of a list file.
class ktXML_Document : public ktXML_Element {
public:
    ktXML_Document() = default;
    explicit ktXML_Document(ktXML_Element root) : ktXML_Element(std::move(root)) {}

    // Empties the tree and reads the file into it. False, with the reason in
    // `whyNot` when given, when the file cannot be opened, is too large, is
    // malformed or ends before the root's end tag; what was read before the
    // fault stays in the tree.
    bool Load(const std::string& fileName, std::string* whyNot = nullptr);
    // The same for a text already in memory (a downloaded list).
    bool LoadFromText(std::string_view text, std::string* whyNot = nullptr);
    // Writes the declaration line and the tree to a temporary file beside
    // `fileName`, flushes it and renames it into place. False when the file
    // cannot be created; throws ktException when writing fails.
    bool Save(const std::string& fileName, std::string* whyNot = nullptr) const;
    // The bytes Save writes.
    std::string ToText() const;

private:
    void Clear();
};

// What `first` holds and `second` lacks or holds with another value (names and
// values compared without regard to case), keeping the nesting and the first
// tree's spelling; null when there is nothing. Neither tree is changed.
std::unique_ptr<ktXML_Element> DiffXMLTrees(const ktXML_Element& first, const ktXML_Element& second);
