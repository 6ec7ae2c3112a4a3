#pragma once
// Salted password hashes (PBKDF2 with HMAC-SHA-256, OpenSSL) for passwords
// that are checked, never recovered.
//
// Stored form: "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>". The
// iteration count travels with the hash, so a later default does not break
// stored hashes.
//
// Hostile input: the password comes from a network client, the stored form
// from the settings store. A stored form that does not parse, or whose
// iteration count lies outside kMinIterations..kMaxIterations, matches no
// password (so a tampered store cannot make a check run for hours). The
// comparison takes the same time wherever the hashes differ.

#include <string>

namespace platform {

inline constexpr int kPasswordHashIterations = 200000;
inline constexpr int kMinIterations = 10000;
inline constexpr int kMaxIterations = 10000000;

// The stored form of `password` with a fresh random salt; "" when the random
// source or the hash failed.
std::string MakePasswordHash(const std::string& password, int iterations = kPasswordHashIterations);

// True when `password` gives `stored`.
bool VerifyPasswordHash(const std::string& password, const std::string& stored);

} // namespace platform
