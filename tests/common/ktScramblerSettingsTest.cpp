/*
 * Tests LoadScramblerSettings, which reads a file of password_key and scrambler_phrase lines. When
 * the file is missing, it creates the file and its folder with the default values and owner-only
 * modes. Failures are ktException texts that name the path and a reason, often with a line number.
 * The last test runs EncryptString and DecryptString, which take their settings from a
 * process-wide cache filled from the machine folder named by an environment variable.
 */
#include "common/ktScramblerSettings.h"
#include "common/ktException.h"
#include "common/ktPasswordScrambler.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace {

// Returns only the permission bits, e.g. 0600 for a file only its owner may read and write; a
// failed stat is reported and leaves the zeroed mode 0.
unsigned Mode(const std::string& path)
{
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 0777;
}

// Lines with Unix line ends that a created file must contain; the malformed cases are built from
// them.
const std::string kKeyLine = "password_key=" + std::string(kDefaultPasswordKey) + "\n";
const std::string kPhraseLine = "scrambler_phrase=" + std::string(kDefaultScramblerPhrase) + "\n";

} // namespace

TEST(ScramblerSettings, MissingFileIsCreatedPrivateWithDefaults)
{
    TempDir dir;
    // The folder machine does not exist yet, so loading must create it with mode 0700 as well as
    // the file.
    const std::string path = dir / "machine/scrambler.conf";
    const ktScramblerSettings created = LoadScramblerSettings(path);
    EXPECT_EQ(created.m_PasswordKey, kDefaultPasswordKey);
    EXPECT_EQ(created.m_ScramblerPhrase, kDefaultScramblerPhrase);
    EXPECT_EQ(Mode(path), 0600u);
    EXPECT_EQ(Mode(dir / "machine"), 0700u);
    const std::string text = ReadTextFile(path);
    EXPECT_NE(text.find(kKeyLine), std::string::npos);
    EXPECT_NE(text.find(kPhraseLine), std::string::npos);

    // Read back, unchanged.
    const ktScramblerSettings again = LoadScramblerSettings(path);
    EXPECT_EQ(again.m_PasswordKey, created.m_PasswordKey);
    EXPECT_EQ(again.m_ScramblerPhrase, created.m_ScramblerPhrase);
    EXPECT_EQ(ReadTextFile(path), text);
}

TEST(ScramblerSettings, OtherValuesAreReadAsWritten)
{
    TempDir dir;
    const std::string key(52, 'q');
    const std::string phrase = "  A phrase, with blanks at ends  "; // 33 characters
    // Blanks at both ends count toward kScramblerPhraseLength, so the phrase must come back
    // untrimmed.
    ASSERT_EQ(phrase.size(), kScramblerPhraseLength);
    // CRLF line ends, a comment, a blank line, the reverse order of settings and no final newline
    // must all be accepted.
    std::ofstream(dir / "s.conf") << "# installation values\r\n\r\nscrambler_phrase=" << phrase
                                  << "\r\npassword_key=" << key;
    const ktScramblerSettings settings = LoadScramblerSettings(dir / "s.conf");
    EXPECT_EQ(settings.m_PasswordKey, key);
    EXPECT_EQ(settings.m_ScramblerPhrase, phrase);
}

TEST(ScramblerSettings, MalformedFileIsAClearError)
{
    // Each reason is a substring of the message. For example, 51 small letters plus a capital B
    // makes 52 characters yet fails the same rule as 51 letters.
    struct Case {
        std::string text;
        std::string reason;
    } cases[] = {
        {"", "password_key is missing"},
        {kKeyLine, "scrambler_phrase is missing"},
        {"password_key=\n" + kPhraseLine, "line 1: password_key must be 52 small letters"},
        {"password_key=" + std::string(51, 'a') + "\n" + kPhraseLine, "line 1: password_key must be 52"},
        {"password_key=" + std::string(51, 'a') + "B\n" + kPhraseLine, "line 1: password_key must be 52"},
        {kKeyLine + "scrambler_phrase=too short\n", "line 2: scrambler_phrase must be 33"},
        {kKeyLine + kKeyLine + kPhraseLine, "line 2: password_key given twice"},
        {kKeyLine + kPhraseLine + "colour=blue\n", "line 3: unknown setting \"colour\""},
        {kKeyLine + "just text\n", "line 2: expected name=value"},
        {kKeyLine + kPhraseLine + "#" + std::string(kMaxScramblerFileSize, 'x'), "larger than"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir / "bad.conf";
        // Binary mode and truncation make each case replace the whole file, with its bytes written
        // untranslated.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        try {
            LoadScramblerSettings(path);
            ADD_FAILURE() << "accepted: " << c.reason;
        } catch (const ktException& e) {
            // Every message must contain the file's path as well as its reason.
            EXPECT_NE(e.GetText().find(path), std::string::npos) << e.GetText();
            EXPECT_NE(e.GetText().find(c.reason), std::string::npos) << e.GetText();
        }
    }
}

TEST(ScramblerSettings, UncreatableFileIsAnError)
{
    TempDir dir;
    // A plain file stands where a folder is needed, so the settings file cannot be created.
    std::ofstream(dir / "file") << "x";
    EXPECT_THROW(LoadScramblerSettings(dir / "file/scrambler.conf"), ktException);
}

// The only test that touches the process-wide cache.
TEST(ScramblerSettings, VersionOneUsesMachineFolderSettings)
{
    TempDir dir;
    // The cache loads from this folder, creating scrambler.conf there, which the mode check at the
    // end confirms; the variable is cleared again before the checks.
    setenv("ZELMOR_MACHINE_DIR", dir.Path().c_str(), 1);
    const std::string key(kDefaultPasswordKey);
    const std::string scrambled = EncryptString("Secret Pass 42", key);
    unsetenv("ZELMOR_MACHINE_DIR");
    // Fixed output for the default key and phrase; it changes if either default changes.
    EXPECT_EQ(scrambled, "RCrc Rk16ZNWkY");
    EXPECT_EQ(DecryptString(scrambled, key), "Secret Pass 42");
    EXPECT_EQ(Mode(dir / "scrambler.conf"), 0600u);
}
