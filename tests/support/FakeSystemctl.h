#pragma once
// A fake systemctl for the tests of the service manager side: a script in the
// test's folder that records each call (its arguments, one line per call)
// and keeps the unit's state in files: the unit exists while its file is in
// the unit folder, and is active while the file "active" exists. Fail(command)
// makes that command fail with the message systemd would give
// ("daemon-reload", "enable", "stop": a failed stop leaves the unit active).
// While the object lives, the service manager uses it as if systemd ran.

#include <filesystem>
#include <string>

class FakeSystemctl {
public:
    explicit FakeSystemctl(std::filesystem::path folder);
    ~FakeSystemctl();
    FakeSystemctl(const FakeSystemctl&) = delete;
    FakeSystemctl& operator=(const FakeSystemctl&) = delete;

    // The calls since the last look, one per line.
    std::string TakeCalls();
    void Fail(const std::string& command);
    void SetActive(bool active);
    // A unit that came with the install at `file`: known to systemd (cat,
    // show) while the unit folder holds none.
    void InstalledUnit(const std::filesystem::path& file);
    std::filesystem::path UnitFile() const { return m_Folder / "units/zelmor.service"; }

private:
    std::filesystem::path m_Folder;
};
