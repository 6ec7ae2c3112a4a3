#pragma once
// The antivirus file lists ("chkavlist2.xml" from the update server, and the
// service's own "org.xml", "new.xml" and "del.xml"): list files of
// ktXML_FileList.h with the root kAvListRoot and below it the element "AV"
// for the antivirus folder. A file's value is the CRC-32 of its bytes (zlib's)
// as a signed decimal number ("%d"; 0xFFFFFFFF is -1); a subfolder's value is
// empty.
//
// Hostile input: the server's list. Its names are checked (IsSafeFileListName)
// before any of them becomes a path; a value that is not a number never
// matches a file.

#include "common/ktXML_Element.h"

#include <cstdint>
#include <map>
#include <string>

inline constexpr const char* kAvListRoot = "Zelmor_AV_Files";
inline constexpr const char* kAvFolder = "AV";
inline constexpr const char* kAvServerList = "chkavlist2.xml";
inline constexpr const char* kAvLocalList = "org.xml";
inline constexpr const char* kAvNewList = "new.xml";
inline constexpr const char* kAvRemovedList = "del.xml";

// The CRC-32 of the file's bytes; 0 when it cannot be read.
std::uint32_t FileCrc32(const std::string& path);

// Adds to `folder` the entries of baseFolder + subfolder at every depth (files
// first, then subfolders, each group sorted by name) and their CRC values to
// `checksum`. Hidden entries (a leading ".", such as an editor's backup) are
// no part of the signature set and are left out. A folder that cannot be
// listed adds nothing.
void ListAvFiles(const std::string& baseFolder, const std::string& subfolder, ktXML_Element& folder,
                 std::uint32_t& checksum);

// An empty list: the root and its "AV" element.
ktXML_Document NewAvList();

// A new list of the antivirus folder below `programFolder` (ending with "/").
ktXML_Document ListAvFolder(const std::string& programFolder);

// The files of a list: path ("AV/sub/name") to CRC. False, with the reason in
// `why`, when the list has no "AV" element, names a file unsafely or gives a
// file a value that is not a number.
bool AvListFiles(const ktXML_Element& list, std::map<std::string, std::uint32_t>& files, std::string& why);

// The entries of `first` below "AV" that `second` lacks or lists with another
// CRC (names compared exactly), folders of such files included, as a list
// whose root is kAvListRoot; null when there are none. Folders that `first`
// lists and `second` lacks come with all their entries.
std::unique_ptr<ktXML_Element> AvListDifference(const ktXML_Element& first, const ktXML_Element& second);

// True when the antivirus folder holds every file of `list`, each with its
// own listed CRC; otherwise false with the first difference in `why`. Files
// the list does not name are no part of the set: they do not count here, and
// the engine never loads them.
bool AvFolderMatchesList(const ktXML_Element& list, const std::string& programFolder, std::string& why);
