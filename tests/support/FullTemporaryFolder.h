#pragma once
// A full folder for the antivirus engine's temporary files: in a mount
// namespace of the calling thread's own (threads it starts later share it),
// a tiny tmpfs filled to its last byte, laid over /dev/shm as well, and named
// by TMPDIR, so that the engine finds no room for its temporary files where
// it looks (the run folder, ZELMOR_MACHINE_DIR, must be on disk or this
// folder). The mounts go with the object, and TMPDIR gets its value back.
// Needs the right to mount (root).

#include <optional>
#include <string>

class FullTemporaryFolder {
public:
    // Mounts the tmpfs on `folder` (made when missing).
    explicit FullTemporaryFolder(const std::string& folder);
    ~FullTemporaryFolder();
    FullTemporaryFolder(const FullTemporaryFolder&) = delete;
    FullTemporaryFolder& operator=(const FullTemporaryFolder&) = delete;

    // Why the folder could not be made (the test then skips); empty when it is there.
    const std::string& Unavailable() const { return m_Unavailable; }

private:
    std::string m_Folder;
    std::string m_Unavailable;
    bool m_bMounted = false;
    bool m_bOverShm = false;
    std::optional<std::string> m_OldTmpDir;
};
