#pragma once
// Where the programs keep their files.
//
// - Program folder: ZELMOR_HOME when set (a relative one taken from the
//   current folder); else, for installed programs, the folder that the
//   install named in the data folder's zelmor/program-folder (the service's
//   state folder, /var/lib/zelmor unless configured otherwise), so that
//   nothing is written beside the installed binaries; else (the build tree)
//   the folder of the executable. Message files, state files, logs and the
//   mail folders live there; no program changes its current folder, so every
//   path is built from this one.
// - Machine folder: ZELMOR_MACHINE_DIR when set, else /var/lib/zelmor. Holds
//   what is machine-wide: the registry database and the scrambler settings.
// - Run folder: ZELMOR_MACHINE_DIR when set, else /run/zelmor. Holds the
//   live-log socket and the pidfile.
// Folder texts end without a slash.

#include "platform/Status.h"

#include <string>
#include <sys/types.h>

namespace platform {

// Which look-up failed. None is temporary: a program that cannot read its
// own path, or a user without a home folder, stays so until someone changes
// the system.
enum class PathCode { Ok, NoProgramFile, NoHomeFolder };
inline bool IsTemporary(PathCode)
{
    return false;
}
using PathStatus = Status<PathCode>;
using PathResult = Result<std::string, PathCode>;

// The running program's own file, a full path (from /proc/self/exe). No
// folder is guessed when it cannot be read: the failure says what failed.
PathResult ProgramFile();

// The program folder (see above). Fails, saying what failed, when ZELMOR_HOME
// is not set and the program's own file cannot be read.
PathResult FindProgramDir();
// The same, for code that runs after the program's start-up has found it
// (FindProgramDir): throws std::runtime_error with the failure's text when
// it cannot be found.
std::string ProgramDir();
std::string MachineDir();
std::string RunDir();

// The path of the program file `name` in the folder of the running program
// (its programs are installed side by side).
PathResult ProgramBeside(const std::string& name);

// The user's home folder: HOME when set, else the home of the user's entry
// in the password database (HomeOfUser).
PathResult UserHomeDir();
// The home folder of `uid` in the password database; a failure says that
// the user has none.
PathResult HomeOfUser(uid_t uid);

// Creates the folder (and its parents) with the given mode when missing.
// Returns false when it cannot be created.
bool EnsureDir(const std::string& path, unsigned mode = 0755);

} // namespace platform
