/*
 * Sets the administration password for the command-line mode. RunPasswordMode reads it, twice with
 * echo off from a terminal or once from other input, and hands it to StoreAdminPassword.
 * StoreAdminPassword checks the length limits, hashes the password, writes the hash to the
 * settings store and reads it back to confirm the write. The exit code is 0 on success and 1
 * otherwise.
 */
#include "ZelmorSrv/host/AdminPassword.h"

#include "common/ktRegistryHelpers.h"
#include "config/Zelmor_Configuration.h"
#include "platform/crypto/PasswordHash.h"
#include "platform/crypto/Secret.h"

#include <termios.h>
#include <unistd.h>

namespace {

// One line from `fd` without its line end; false at the end of the input
// before any byte. Read byte by byte so nothing after the line is consumed.
bool ReadLine(int fd, std::string& line)
{
    line.clear();
    bool any = false;
    for (;;) {
        char c = 0;
        const ssize_t got = ::read(fd, &c, 1);
        // An error or end of input ends the read; a last line without a newline still counts as
        // read.
        if (got <= 0)
            return any;
        any = true;
        if (c == '\n')
            break;
        // Keeps up to one character more than the limit, so an overlong line stays overlong and is
        // refused by the length check instead of being cut to a valid length.
        if (line.size() <= kMaxAdminPasswordLength)
            line += c;
    }
    // Removes the CR of a CRLF line end.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

// Reads a line from the terminal `fd` with echo off.
bool ReadHidden(int fd, std::FILE* out, const char* prompt, std::string& line)
{
    std::fputs(prompt, out);
    std::fflush(out);
    termios saved{};
    // tcgetattr fails when fd is no terminal; echo is then left unchanged.
    const bool terminal = ::tcgetattr(fd, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    const bool read = ReadLine(fd, line);
    // Echo is restored, and a newline is printed because the Enter key was not echoed.
    if (terminal) {
        ::tcsetattr(fd, TCSAFLUSH, &saved);
        std::fputs("\n", out);
    }
    return read;
}

} // namespace

std::string StoredAdminPasswordHash()
{
    return GetRegString(kConfigurationKey, kAdminSection, kAdminPasswordValue, "");
}

bool StoreAdminPassword(const std::string& password, std::string& error)
{
    if (password.size() < kMinAdminPasswordLength) {
        error = "the password must have at least " + std::to_string(kMinAdminPasswordLength) + " characters";
        return false;
    }
    if (password.size() > kMaxAdminPasswordLength) {
        error = "the password must have at most " + std::to_string(kMaxAdminPasswordLength) + " characters";
        return false;
    }
    const std::string hash = platform::MakePasswordHash(password);
    if (hash.empty()) {
        error = "the password could not be hashed";
        return false;
    }
    SetRegString(kConfigurationKey, kAdminSection, kAdminPasswordValue, hash);
    // The write is confirmed by reading the value back; any difference is treated as a failed
    // store.
    if (StoredAdminPasswordHash() != hash) {
        error = "the settings store could not be written";
        return false;
    }
    return true;
}

int RunPasswordMode(int input, std::FILE* out, std::FILE* err)
{
    std::string password;
    std::string again;
    bool read = false;
    if (::isatty(input) != 0) {
        read = ReadHidden(input, out, "New administration password: ", password) &&
               ReadHidden(input, out, "Repeat it: ", again);
        // The entries are compared only when both reads succeeded; an ended input is reported
        // below instead.
        if (read && password != again) {
            std::fputs("The two entries differ; nothing was changed.\n", err);
            platform::WipeSecret(password);
            platform::WipeSecret(again);
            return 1;
        }
    } else {
        // Input that is not a terminal gives one line with no confirmation.
        read = ReadLine(input, password);
    }
    platform::WipeSecret(again);
    if (!read) {
        std::fputs("No password was given; nothing was changed.\n", err);
        return 1;
    }
    std::string error;
    const bool stored = StoreAdminPassword(password, error);
    platform::WipeSecret(password);
    if (!stored) {
        std::fprintf(err, "The administration password was not set: %s.\n", error.c_str());
        return 1;
    }
    std::fputs("The administration password was set. A running service opens its administration port when it is "
               "restarted.\n",
               out);
    return 0;
}
