/*
 * Sets up a fake systemctl: it writes a shell script into the test's folder and points the
 * environment variables at it and at unit and run folders there. The script appends each call's
 * arguments to the file "calls" and reads its state from files: the unit file, an "active" marker
 * and an installed fragment. The methods only change that environment or those files, and the
 * destructor unsets all six variables.
 */
#include "tests/support/FakeSystemctl.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// fail exits with 1 and writes the given message only when FAKE_FAIL names the command. is-active
// exits with 3 when there is no marker, "enable --now" creates the marker, a stop that does not
// fail removes it, and show prints the unit path or else the fragment.
constexpr const char* kScript = R"sh(#!/bin/sh
echo "$*" >> "$FAKE_STATE/calls"
unit="$ZELMOR_SYSTEMD_UNIT_DIR/zelmor.service"
fail() { [ "$FAKE_FAIL" = "$1" ] && { echo "$2" >&2; exit 1; }; return 0; }
case "$1" in
  daemon-reload) fail daemon-reload "Failed to reload daemon: Access denied" ;;
  cat) [ -e "$unit" ] || [ -e "$FAKE_FRAGMENT" ] || { echo "No files found for zelmor.service." >&2; exit 1; } ;;
  is-active) [ -e "$FAKE_STATE/active" ] || exit 3 ;;
  enable) fail enable "Job for zelmor.service failed because the control process exited with error code."
          [ "$2" = --now ] && touch "$FAKE_STATE/active" ;;
  stop) fail stop "Job for zelmor.service canceled."; rm -f "$FAKE_STATE/active" ;;
  show) [ -e "$unit" ] || [ -z "$FAKE_FRAGMENT" ] || unit="$FAKE_FRAGMENT"; echo "$unit" ;;
  disable) ;;
  *) exit 1 ;;
esac
exit 0
)sh";

// Every variable that any method here sets, so that the destructor removes all of them.
constexpr const char* kVariables[] = {"ZELMOR_SYSTEMCTL", "ZELMOR_SYSTEMD_DIR", "ZELMOR_SYSTEMD_UNIT_DIR",
                                      "FAKE_STATE",       "FAKE_FAIL",          "FAKE_FRAGMENT"};

} // namespace

FakeSystemctl::FakeSystemctl(std::filesystem::path folder) : m_Folder(std::move(folder))
{
    std::filesystem::create_directories(m_Folder / "units");
    std::filesystem::create_directories(m_Folder / "systemd-runs");
    const std::filesystem::path script = m_Folder / "systemctl";
    std::ofstream(script) << kScript;
    // owner_all makes the script executable, so it can be run as systemctl.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    setenv("ZELMOR_SYSTEMCTL", script.c_str(), 1);
    setenv("ZELMOR_SYSTEMD_DIR", (m_Folder / "systemd-runs").c_str(), 1);
    setenv("ZELMOR_SYSTEMD_UNIT_DIR", (m_Folder / "units").c_str(), 1);
    setenv("FAKE_STATE", m_Folder.c_str(), 1);
}

FakeSystemctl::~FakeSystemctl()
{
    for (const char* name : kVariables)
        unsetenv(name);
}

std::string FakeSystemctl::TakeCalls()
{
    std::stringstream text;
    text << std::ifstream(m_Folder / "calls").rdbuf();
    // Removing the file makes the next TakeCalls return only the calls made after this one.
    std::filesystem::remove(m_Folder / "calls");
    return text.str();
}

void FakeSystemctl::InstalledUnit(const std::filesystem::path& file)
{
    // While the unit folder has no unit file, cat and show in the script find the install's file
    // instead.
    setenv("FAKE_FRAGMENT", file.c_str(), 1);
}

void FakeSystemctl::Fail(const std::string& command)
{
    // An empty command clears the failure, so every command succeeds again.
    if (command.empty())
        unsetenv("FAKE_FAIL");
    else
        setenv("FAKE_FAIL", command.c_str(), 1);
}

void FakeSystemctl::SetActive(bool active)
{
    // The script's is-active, enable and stop test for this file's presence only; its content does
    // not matter.
    if (active)
        std::ofstream(m_Folder / "active") << "";
    else
        std::filesystem::remove(m_Folder / "active");
}
