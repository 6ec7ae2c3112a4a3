#pragma once
// The two values of the password scrambler that an installation keeps apart
// from the passwords they protect: the password key (52 small letters) and the
// scrambler phrase (33 characters). They live in the file "scrambler.conf" in
// the machine folder (mode 0600, folder 0700), which is created with the
// default values below when it is missing:
//
//   # comment lines and empty lines are skipped
//   password_key=<52 small letters>
//   scrambler_phrase=<33 characters, taken as they stand up to the line end>
//
// Hostile input: the file may have been edited by hand; every line is checked
// and a file longer than kMaxScramblerFileSize is refused.

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr std::string_view kDefaultPasswordKey = "anblayxjsqiefpwpayfejvlileyeycqdsqpixrhxkwtnwlxbzfgh";
inline constexpr std::string_view kDefaultScramblerPhrase = "Old lanterns glow; quieter rivers";

inline constexpr std::size_t kPasswordKeyLength = 52;
inline constexpr std::size_t kScramblerPhraseLength = 33;
inline constexpr std::size_t kMaxScramblerFileSize = 4096;

struct ktScramblerSettings {
    std::string m_PasswordKey;
    std::string m_ScramblerPhrase;
};

// Path of the settings file in the machine folder.
std::string ScramblerSettingsPath();

// Reads the file at `path`, first creating it (and its folder) with the
// default values when it is missing. Throws ktException naming the file and
// the fault when it cannot be created or read, or is malformed.
ktScramblerSettings LoadScramblerSettings(const std::string& path);

// The settings of ScramblerSettingsPath(), loaded on first use and kept for
// the life of the process; a failed load throws and is tried again next time.
// Safe to call from several threads.
const ktScramblerSettings& GetScramblerSettings();
