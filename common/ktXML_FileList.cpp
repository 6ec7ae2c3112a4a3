/*
 * Walks an XML file list breadth first below one top folder and builds each child's path from its
 * parent's. Safe names become entries and unsafe ones are refused; only accepted folders are
 * queued.
 */
#include "common/ktXML_FileList.h"

#include <deque>
#include <utility>

bool IsSafeFileListName(std::string_view name)
{
    // A leading dot also rules out "." and "..". The explicit length 3 keeps the NUL byte in the
    // search set.
    return !name.empty() && !name.starts_with('.') &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

ktXML_FileListWalk WalkFileList(const ktXML_Element& list, std::string_view rootName, std::string_view topFolder)
{
    ktXML_FileListWalk walk;
    const ktXML_Element* top = list.FindElement(std::string(rootName) + "/" + std::string(topFolder));
    if (top == nullptr)
        return walk;

    std::deque<std::pair<const ktXML_Element*, std::string>> folders;
    folders.emplace_back(top, std::string(topFolder));
    while (!folders.empty()) {
        const auto [folder, folderPath] = std::move(folders.front());
        folders.pop_front();
        for (const auto& child : folder->GetChildren()) {
            std::string path = folderPath + "/" + child->GetName();
            if (!IsSafeFileListName(child->GetName())) {
                walk.refused.push_back(std::move(path));
                continue;
            }
            walk.entries.push_back({path, child.get()});
            // The path is moved only here, after the entry has copied it.
            if (walk.entries.back().IsFolder())
                folders.emplace_back(child.get(), std::move(path));
        }
    }
    return walk;
}
