#pragma once
// Where the programs keep their files.
//
// - Program folder: ZELMOR_HOME when set (a relative one taken from the
//   current folder), else the folder of the executable. Message files, state
//   files, logs and the mail folders live there; no program changes its
//   current folder, so every path is built from this one.
// - Machine folder: ZELMOR_MACHINE_DIR when set, else /var/lib/zelmor. Holds
//   what is machine-wide: the registry database and the scrambler settings.
// - Run folder: ZELMOR_MACHINE_DIR when set, else /run/zelmor. Holds the
//   live-log socket and the pidfile.
// Folder texts end without a slash.

#include <string>

namespace platform {

std::string ProgramDir();
std::string MachineDir();
std::string RunDir();

// The path of the program file `name` in the folder of the running program
// (its programs are installed side by side); `name` alone when that folder
// cannot be read.
std::string ProgramBeside(const std::string& name);

// Creates the folder (and its parents) with the given mode when missing.
// Returns false when it cannot be created.
bool EnsureDir(const std::string& path, unsigned mode = 0755);

} // namespace platform
