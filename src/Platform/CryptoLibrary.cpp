#include "Platform/CryptoLibrary.h"

#include <openssl/crypto.h>

namespace tarvo::CryptoLibrary {

void prepare()
{
    // The first start decides whether the clean-up is armed; later ones only add what they ask.
    static const bool started = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
    static_cast<void>(started); // a failed start leaves libcrypto to start itself at first use
}

namespace {

// Before main: ahead of any library that would start libcrypto on its own terms.
const bool preparedAtLoad = (prepare(), true);

} // namespace

} // namespace tarvo::CryptoLibrary
