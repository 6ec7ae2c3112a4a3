/*
 * Overwrites a string's bytes with OpenSSL's cleanse, then empties it.
 */
#include "platform/crypto/Secret.h"

#include <openssl/crypto.h>

namespace platform {

void WipeSecret(std::string& secret)
{
    OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

} // namespace platform
