// card_key: loads the machine's card key, making it when it is missing, as a
// writer of a user's password does, and prints a fingerprint of it (the
// SHA-256 of the key in hexadecimal, never the key). Exit status 0 when the
// key could be had, 1 with the platform's error otherwise.
#include <openssl/evp.h>

#include <cstdio>

#include "CardIndex.h"

int main() {
    BYTE abKey[CB_CARDKEY];
    APIRET rc = CardKeyLoad(abKey, TRUE);
    if (rc != 0) {
        std::fprintf(stderr, "card_key: error %u\n", static_cast<unsigned>(rc));
        return 1;
    }
    unsigned char abSum[EVP_MAX_MD_SIZE];
    unsigned int cbSum = 0;
    if (!EVP_Digest(abKey, sizeof abKey, abSum, &cbSum, EVP_sha256(), nullptr)) return 1;
    for (unsigned int i = 0; i < cbSum; ++i) std::printf("%02x", abSum[i]);
    std::printf("\n");
    return 0;
}
