#pragma once
// The administration password: kept only as a salted hash in the settings
// store (section "Administration", value "Password_Hash"), never in the
// configuration text, so neither an export nor a log line can carry it.
//
// The command-line mode "ZelmorSrv -password" sets it. It reads the password
// from the terminal without echo (asking twice), or one line from standard
// input when that is not a terminal; never from the arguments, where other
// users of the machine could read it.

#include <cstdio>
#include <string>

inline constexpr const char* kAdminSection = "Administration";
inline constexpr const char* kAdminPasswordValue = "Password_Hash";
inline constexpr std::size_t kMinAdminPasswordLength = 8;
// Longer lines are refused at login, so no longer password can be set.
inline constexpr std::size_t kMaxAdminPasswordLength = 1024;

// The stored hash; "" when no password is set.
std::string StoredAdminPasswordHash();

// Hashes and stores `password`. False with `error` saying why (too short or
// too long, the hash or the store failed).
bool StoreAdminPassword(const std::string& password, std::string& error);

// The command-line mode: reads the password from `input` (file descriptor),
// prompts and reports on `out` and `err`. Returns the exit code.
int RunPasswordMode(int input, std::FILE* out, std::FILE* err);
