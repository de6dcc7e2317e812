#include "Chiffre.h"

#include <crypt.h>

#include <cstdlib>
#include <cstring>

namespace {

// yescrypt cost: libxcrypt's default, about 20 ms on a current machine (see
// docs/performance.md): negligible at a login, costly for a guessing attack.
constexpr unsigned long kHashCost = 5;
constexpr const char* kHashPrefix = "$y$";
constexpr const char* kKnownPrefixes[] = {"$y$", "$2b$", "$6$", "$7$"};

bool HasKnownPrefix(PCSZ psz) {
    for (const char* pszPrefix : kKnownPrefixes) {
        if (std::strncmp(psz, pszPrefix, std::strlen(pszPrefix)) == 0) return true;
    }
    return false;
}

// Compares two zero-terminated texts in a time that depends only on the
// length of pszExpected, never on where the texts differ.
bool SameText(PCSZ pszGiven, PCSZ pszExpected) {
    size_t cchGiven = std::strlen(pszGiven);
    size_t cchExpected = std::strlen(pszExpected);
    unsigned char bDiff = cchGiven != cchExpected;
    for (size_t i = 0; i < cchExpected; ++i) {
        unsigned char bGiven = i < cchGiven ? static_cast<unsigned char>(pszGiven[i]) : 0;
        bDiff |= bGiven ^ static_cast<unsigned char>(pszExpected[i]);
    }
    return bDiff == 0;
}

// The work area of crypt_rn is large (tens of KB) and holds material derived
// from the password: it lives on the heap and is wiped before it is freed.
struct CryptArea {
    crypt_data* pData = static_cast<crypt_data*>(std::calloc(1, sizeof(crypt_data)));
    ~CryptArea() {
        if (pData) {
            explicit_bzero(pData, sizeof(crypt_data));
            std::free(pData);
        }
    }
};

// Hashes the phrase with the setting; NULL when crypt rejects either.
PCSZ Crypt(CryptArea& area, PCSZ pszPhrase, PCSZ pszSetting) {
    if (!area.pData) return nullptr;
    PCSZ pszHash = crypt_rn(pszPhrase, pszSetting, area.pData, sizeof(crypt_data));
    if (!pszHash || pszHash[0] == '*') return nullptr;
    return pszHash;
}

// Hashes the phrase with the stored value as setting; NULL unless the stored
// value is a whole hash: crypt accepts it and gives a hash of the same
// length with the same setting (the part up to its last '$'). An older
// scrambled text that merely starts like a hash ("$6$x") fails this.
PCSZ CryptWithStored(CryptArea& area, PCSZ pszPhrase, PCSZ pszStored) {
    if (!HasKnownPrefix(pszStored)) return nullptr;
    PCSZ pszHash = Crypt(area, pszPhrase, pszStored);
    if (!pszHash || std::strlen(pszHash) != std::strlen(pszStored)) return nullptr;
    PCSZ pszLast = std::strrchr(pszStored, '$');
    size_t cchSetting = static_cast<size_t>(pszLast - pszStored);
    if (std::strncmp(pszHash, pszStored, cchSetting) != 0) return nullptr;
    return pszHash;
}

}  // namespace

PSZ ChiffreSZ(PSZ sz) {
    if (!sz) return sz;
    UCHAR cKey = static_cast<UCHAR>(std::strlen(sz));
    UCHAR cCount = CHIFFRE_START;
    for (PSZ pch = sz; *pch; ++pch) {
        UCHAR b = static_cast<UCHAR>(*pch);
        b ^= cCount;
        ++cCount;
        ++cKey;
        b = static_cast<UCHAR>(b + cKey);
        if (b == 0) b = ' ';
        *pch = static_cast<CHAR>(b);
        cKey ^= b;
    }
    return sz;
}

BOOL ChiffreMayHide(PCSZ pszScrambled, PCSZ pszAlphabet) {
    if (!pszScrambled || !pszAlphabet) return FALSE;
    auto InAlphabet = [pszAlphabet](UCHAR b) { return b != 0 && std::strchr(pszAlphabet, b) != nullptr; };
    UCHAR cKey = static_cast<UCHAR>(std::strlen(pszScrambled));
    UCHAR cCount = CHIFFRE_START;
    for (PCSZ pch = pszScrambled; *pch; ++pch) {
        UCHAR bStored = static_cast<UCHAR>(*pch);
        ++cKey;
        // The byte before the blank rule, and the source byte it came from.
        auto Source = [&](UCHAR bMade) { return static_cast<UCHAR>(static_cast<UCHAR>(bMade - cKey) ^ cCount); };
        bool fFits = InAlphabet(Source(bStored)) || (bStored == ' ' && InAlphabet(Source(0)));
        if (!fFits) return FALSE;
        ++cCount;
        cKey ^= bStored;
    }
    return TRUE;
}

BOOL PwdStoreForm(PCSZ pszScrambled, PSZ pszOut, ULONG cbOut) {
    if (!pszOut || cbOut == 0) return FALSE;
    pszOut[0] = '\0';
    if (!pszScrambled) return FALSE;
    if (pszScrambled[0] == '\0') return TRUE;

    char szSetting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn(kHashPrefix, kHashCost, nullptr, 0, szSetting, sizeof(szSetting))) return FALSE;
    CryptArea area;
    PCSZ pszHash = Crypt(area, pszScrambled, szSetting);
    if (!pszHash) return FALSE;
    size_t cchHash = std::strlen(pszHash);
    if (cchHash >= cbOut) return FALSE;
    std::memcpy(pszOut, pszHash, cchHash + 1);
    return TRUE;
}

BOOL PwdIsHashed(PCSZ pszStored) {
    if (!pszStored) return FALSE;
    CryptArea area;
    return CryptWithStored(area, "", pszStored) != nullptr;
}

BOOL PwdVerify(PCSZ pszScrambledTyped, PCSZ pszStored) {
    if (!pszScrambledTyped || !pszStored) return FALSE;
    if (HasKnownPrefix(pszStored)) {
        CryptArea area;
        if (PCSZ pszHash = CryptWithStored(area, pszScrambledTyped, pszStored)) return SameText(pszHash, pszStored);
    }
    // Not a hash: an older stored scrambled text, compared the old way.
    return SameText(pszScrambledTyped, pszStored);
}
