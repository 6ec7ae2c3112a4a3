#pragma once
// Secrets (passwords, login lines) are wiped before their memory goes back to
// the heap, so no copy lingers in freed memory.

#include <string>

namespace platform {

// Overwrites the bytes of `secret` in a way the compiler cannot drop, then
// empties it.
void WipeSecret(std::string& secret);

} // namespace platform
