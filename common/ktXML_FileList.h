#pragma once
// Lists of folders and files kept as XML trees (the antivirus file lists):
// below a folder element, a child with an empty value is a subfolder and any
// other child is a file whose value is its checksum.
//
// Hostile input: the lists are downloaded, and the walk turns element names
// into relative file paths. A name that could leave its folder ("", ".", "..",
// any "/" or "\", a NUL byte) or hide in it (a leading ".") is refused and
// reported, never made a path.

#include "common/ktXML_Element.h"

#include <string>
#include <string_view>
#include <vector>

// True when `name` can be used as one file or folder name inside its folder.
bool IsSafeFileListName(std::string_view name);

struct ktXML_FileListEntry {
    std::string path;             // folder path, "/" and the name: "AV/daily/main.cvd"
    const ktXML_Element* element; // the entry in the walked tree
    bool IsFolder() const { return element->GetValue().empty(); }
};

struct ktXML_FileListWalk {
    std::vector<ktXML_FileListEntry> entries; // breadth first, each folder's children in order
    std::vector<std::string> refused;         // paths (as given) of entries with unsafe names
};

// Walks the entries below the element `rootName` / `topFolder` of `list`
// breadth first; paths start with `topFolder` ("AV/..."). A refused folder is
// not entered. Nothing is found when the start element is missing. Folders
// are entered through their elements, never looked up again by path, so a
// subfolder named like its parent is walked once.
ktXML_FileListWalk WalkFileList(const ktXML_Element& list, std::string_view rootName, std::string_view topFolder);
