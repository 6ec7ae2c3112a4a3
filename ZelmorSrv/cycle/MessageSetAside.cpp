/*
 * Sets a message aside as a checked copy in a folder. SetAsideName gives the copy's name, and
 * SetAsideVerified copies the stored message file there, reopens both files, compares their bytes
 * and flushes the copy and its folder to disk, passing any failure text to the optional out
 * parameter.
 */
#include "ZelmorSrv/cycle/MessageSetAside.h"

#include "common/ktFormat.h"
#include "message/cMessage.h"
#include "platform/files/Files.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

std::string SetAsideName(const cMessage& message)
{
    std::string name = message.GetFileName();
    // Every ".msg" is replaced, not only a suffix, and the search resumes past each replacement:
    // "a.msg.msg" becomes "a.eml.eml".
    for (std::size_t at = name.find(".msg"); at != std::string::npos; at = name.find(".msg", at + 4))
        name.replace(at, 4, ".eml");
    return name;
}

bool SetAsideVerified(const cMessage& message, const std::string& folder, std::string* failure)
{
    const auto failed = [failure](std::string why) {
        if (failure != nullptr)
            *failure = std::move(why);
        return false;
    };
    std::error_code error;
    // The error is not checked, so a folder that already exists is no failure.
    std::filesystem::create_directory(folder, error);
    if (std::string copyFailure = message.CopyToFolder(folder, "eml"); !copyFailure.empty())
        return failed(std::move(copyFailure));

    const std::string copy = folder + "/" + SetAsideName(message);
    const platform::UniqueFd original(::open(message.StoredPath().c_str(), O_RDONLY | O_CLOEXEC));
    if (!original.Valid())
        return failed(platform::ErrnoText());
    const platform::UniqueFd aside(::open(copy.c_str(), O_RDONLY | O_CLOEXEC));
    if (!aside.Valid())
        return failed(platform::ErrnoText());
    if (!platform::SameBytes(original.Get(), aside.Get()))
        return failed(FormatResourceString(TextId::CopyDiffers)); // the copy as written is not the mail
    const platform::UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Syncing the folder as well makes the copy's directory entry durable; a folder that cannot be
    // opened also fails with errno's text.
    if (::fsync(aside.Get()) != 0 || !folderFd.Valid() || ::fsync(folderFd.Get()) != 0)
        return failed(platform::ErrnoText());
    return true;
}
