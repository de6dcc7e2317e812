#include "CardIndex.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "Chiffre.h"
#include "kv/fault.h"
#include "kv/machine.h"
#include "kv/owner.h"
#include "kv/trace.h"
#include "os2/errors.h"

namespace {

constexpr const char* kKeyName = "korvid-card.key";
// A key being made: this name, then the maker's process id.
constexpr const char* kTempPrefix = ".korvid-card.key.";

// The index text: "1$", 16 bytes of the stored form's checksum and 32 of
// the card's, in lower-case hexadecimal, split by "$".
constexpr const char* kIndexVersion = "1$";
constexpr size_t kcbStoredSum = 16;
constexpr size_t kcbCardSum = 32;
constexpr size_t kcchVersion = 2;
constexpr size_t kcchIndex = kcchVersion + 2 * kcbStoredSum + 1 + 2 * kcbCardSum;

// What each checksum is of, so that one can never stand for the other.
constexpr const char* kStoredLabel = "KORVID.CARDINDEX.STORED";
constexpr const char* kCardLabel = "KORVID.CARDINDEX.CARD";

// ---- The card key -------------------------------------------------------

// The folder above the boot drive's folder.
bool MachineFolder(std::string& folder) {
    std::optional<std::string> root = kv::machine::DriveRoot(kv::machine::BootDrive());
    if (!root || root->empty() || *root == "/") return false;
    size_t slash = root->find_last_of('/');
    if (slash == std::string::npos) return false;
    folder = slash == 0 ? std::string("/") : root->substr(0, slash);
    return true;
}

// The letter of a drive whose folder holds the folder, or 0.
char DriveHolding(const std::string& folder) {
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        std::optional<std::string> root = kv::machine::DriveRoot(letter);
        if (!root) continue;
        if (folder == *root || *root == "/" || folder.rfind(*root + "/", 0) == 0) return letter;
    }
    return 0;
}

// The folder of the card key: the machine folder, which no drive may hold
// (a program of the machine could read the key there).
APIRET KeyFolder(std::string& folder) {
    if (!MachineFolder(folder)) return ERROR_PATH_NOT_FOUND;
    if (char letter = DriveHolding(folder)) {
        KV_TRACE(Sys, "card key: the machine folder %s lies on drive %c: refused", folder.c_str(), letter);
        return ERROR_ACCESS_DENIED;
    }
    return NO_ERROR;
}

std::string InFolder(const std::string& folder, const std::string& name) {
    return folder + (folder == "/" ? "" : "/") + name;
}

APIRET OpenError(int err) {
    switch (err) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case ELOOP:   // a symbolic link where the key should be
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    default:
        return ERROR_OPEN_FAILED;
    }
}

bool ReadAll(int fd, PBYTE pb, size_t cb) {
    while (cb > 0) {
        ssize_t n = ::read(fd, pb, cb);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        pb += n;
        cb -= static_cast<size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const BYTE* pb, size_t cb) {
    while (cb > 0) {
        ssize_t n = ::write(fd, pb, cb);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        pb += n;
        cb -= static_cast<size_t>(n);
    }
    return true;
}

APIRET ReadKey(const std::string& path, PBYTE pbKey) {
    // Never waits on a FIFO, never follows a link.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        APIRET rc = OpenError(errno);
        if (rc != ERROR_FILE_NOT_FOUND) KV_TRACE(Sys, "card key %s: cannot be opened: error %u", path.c_str(), rc);
        return rc;
    }
    APIRET rc = NO_ERROR;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        KV_TRACE(Sys, "card key %s: not a plain file: refused", path.c_str());
        rc = ERROR_ACCESS_DENIED;
    } else if ((rc = kv::owner::CheckPrivate(fd, "card key")) != NO_ERROR) {
        // CheckPrivate has said why.
    } else if (st.st_size != CB_CARDKEY) {
        KV_TRACE(Sys, "card key %s: %lld bytes instead of %u: unusable", path.c_str(),
                 static_cast<long long>(st.st_size), static_cast<unsigned>(CB_CARDKEY));
        rc = ERROR_INVALID_DATA;
    } else if (!ReadAll(fd, pbKey, CB_CARDKEY)) {
        KV_TRACE(Sys, "card key %s: cannot be read", path.c_str());
        rc = ERROR_READ_FAULT;
    }
    ::close(fd);
    return rc;
}

// Removes keys that makers which have died left half-made (killed before
// their key was linked into place, or before they removed its temporary
// name). A living maker's, or another host user's, stays.
VOID SweepDeadMakers(const std::string& folder) {
    DIR* pDir = ::opendir(folder.c_str());
    if (!pDir) return;
    size_t cchPrefix = std::strlen(kTempPrefix);
    while (dirent* pEntry = ::readdir(pDir)) {
        if (std::strncmp(pEntry->d_name, kTempPrefix, cchPrefix) != 0) continue;
        char* pszEnd = nullptr;
        long pid = std::strtol(pEntry->d_name + cchPrefix, &pszEnd, 10);
        if (pid <= 0 || *pszEnd != 0) continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        ::unlinkat(::dirfd(pDir), pEntry->d_name, 0);
    }
    ::closedir(pDir);
}

bool RandomBytes(PBYTE pb, size_t cb) {
    while (cb > 0) {
        ssize_t n = ::getrandom(pb, cb, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        pb += n;
        cb -= static_cast<size_t>(n);
    }
    return true;
}

// Writes a new key under a temporary name and links it into place. A key
// that another maker linked first is kept: the caller reads whichever is
// there.
APIRET MakeKey(const std::string& folder, const std::string& path) {
    std::string temp = InFolder(folder, kTempPrefix + std::to_string(::getpid()));
    ::unlink(temp.c_str());  // of a dead process that had this id
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        APIRET rc = OpenError(errno);
        KV_TRACE(Sys, "card key %s: cannot be made in %s: error %u", path.c_str(), folder.c_str(), rc);
        return rc == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : rc;
    }
    BYTE abKey[CB_CARDKEY];
    bool fWritten = RandomBytes(abKey, sizeof abKey) && WriteAll(fd, abKey, sizeof abKey) && ::fsync(fd) == 0;
    OPENSSL_cleanse(abKey, sizeof abKey);
    ::close(fd);
    if (!fWritten) {
        KV_TRACE(Sys, "card key %s: cannot be written", path.c_str());
        ::unlink(temp.c_str());
        return ERROR_WRITE_FAULT;
    }
    kv::fault::CrashPoint("CardKeyWritten");
    APIRET rc = NO_ERROR;
    if (::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
        rc = OpenError(errno);
        KV_TRACE(Sys, "card key %s: cannot be put in place: error %u", path.c_str(), rc);
    }
    kv::fault::CrashPoint("CardKeyLinked");
    ::unlink(temp.c_str());
    if (int fdFolder = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fdFolder >= 0) {
        ::fsync(fdFolder);
        ::close(fdFolder);
    }
    return rc;
}

// ---- The index ------------------------------------------------------------

// HMAC-SHA-256 under the card key of the label, a zero, then each text
// followed by a zero.
bool KeyedSum(const BYTE* pbKey, PCSZ pszLabel, PCSZ pszFirst, PCSZ pszSecond, BYTE abSum[kcbCardSum]) {
    // Label, stored form and scrambled text, each with its zero.
    BYTE abData[64 + 2 * CCHPASSWORD];
    size_t cb = 0;
    for (PCSZ psz : {pszLabel, pszFirst, pszSecond}) {
        if (!psz) continue;
        size_t cch = std::strlen(psz);
        if (cb + cch + 1 > sizeof abData) {
            OPENSSL_cleanse(abData, sizeof abData);
            return false;
        }
        std::memcpy(abData + cb, psz, cch + 1);
        cb += cch + 1;
    }
    unsigned int cbSum = 0;
    bool fOk = HMAC(EVP_sha256(), pbKey, CB_CARDKEY, abData, cb, abSum, &cbSum) != nullptr && cbSum == kcbCardSum;
    OPENSSL_cleanse(abData, sizeof abData);
    return fOk;
}

VOID Hex(const BYTE* pb, size_t cb, PSZ pszOut) {
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < cb; ++i) {
        pszOut[2 * i] = kDigits[pb[i] >> 4];
        pszOut[2 * i + 1] = kDigits[pb[i] & 0x0F];
    }
}

// A stored form that is a crypt hash ("$y$..."); an older stored form is the
// scrambled text itself and is compared without a hash anyway. Only the
// first character is looked at: telling a whole hash would cost one.
bool IsHash(PCSZ pszStored) { return pszStored && pszStored[0] == '$'; }

// The part of the index that ties it to the stored form: 32 hex digits.
bool StoredPart(const BYTE* pbKey, PCSZ pszStored, CHAR achOut[2 * kcbStoredSum]) {
    BYTE abSum[kcbCardSum];
    bool fOk = KeyedSum(pbKey, kStoredLabel, pszStored, nullptr, abSum);
    if (fOk) Hex(abSum, kcbStoredSum, achOut);
    OPENSSL_cleanse(abSum, sizeof abSum);
    return fOk;
}

// The part of the index that a card is checked against: 64 hex digits.
bool CardPart(const BYTE* pbKey, PCSZ pszStored, PCSZ pszScrambled, CHAR achOut[2 * kcbCardSum]) {
    BYTE abSum[kcbCardSum];
    bool fOk = KeyedSum(pbKey, kCardLabel, pszStored, pszScrambled, abSum);
    if (fOk) Hex(abSum, kcbCardSum, achOut);
    OPENSSL_cleanse(abSum, sizeof abSum);
    return fOk;
}

// A part that no card matches, for a password no card can give.
bool UnmatchablePart(CHAR achOut[2 * kcbCardSum]) {
    BYTE abRandom[kcbCardSum];
    bool fOk = RandomBytes(abRandom, sizeof abRandom);
    if (fOk) Hex(abRandom, sizeof abRandom, achOut);
    OPENSSL_cleanse(abRandom, sizeof abRandom);
    return fOk;
}

bool SameBytes(const CHAR* pa, const CHAR* pb, size_t cb) { return CRYPTO_memcmp(pa, pb, cb) == 0; }

}  // namespace

BOOL CardKeyPath(PSZ pszHostPath, ULONG cbHostPath) {
    if (!pszHostPath || cbHostPath == 0) return FALSE;
    pszHostPath[0] = 0;
    std::string folder;
    if (KeyFolder(folder) != NO_ERROR) return FALSE;
    std::string path = InFolder(folder, kKeyName);
    if (path.size() + 1 > cbHostPath) return FALSE;
    std::memcpy(pszHostPath, path.c_str(), path.size() + 1);
    return TRUE;
}

APIRET CardKeyLoad(PBYTE pbKey, BOOL fCreate) {
    if (!pbKey) return ERROR_INVALID_PARAMETER;
    std::memset(pbKey, 0, CB_CARDKEY);
    std::string folder;
    if (APIRET rc = KeyFolder(folder); rc != NO_ERROR) return rc;
    std::string path = InFolder(folder, kKeyName);
    if (fCreate) SweepDeadMakers(folder);  // writers only: a lookup never looks for them
    APIRET rc = ReadKey(path, pbKey);
    if (rc == ERROR_FILE_NOT_FOUND && fCreate) {
        rc = MakeKey(folder, path);
        if (rc == NO_ERROR) rc = ReadKey(path, pbKey);
    }
    if (rc != NO_ERROR) OPENSSL_cleanse(pbKey, CB_CARDKEY);
    return rc;
}

BOOL CardIndexForm(const BYTE* pbKey, PCSZ pszScrambled, PCSZ pszStored, PSZ pszIndex, ULONG cbIndex) {
    if (!pszIndex || cbIndex == 0) return FALSE;
    pszIndex[0] = 0;
    if (!pbKey || !pszScrambled || !pszStored) return FALSE;
    if (!IsHash(pszStored)) return TRUE;  // no password, or an older form: no hash to spare
    if (cbIndex < kcchIndex + 1) return FALSE;

    CHAR achIndex[kcchIndex + 1];
    std::memcpy(achIndex, kIndexVersion, kcchVersion);
    PSZ pchStored = achIndex + kcchVersion;
    PSZ pchCard = pchStored + 2 * kcbStoredSum + 1;
    pchCard[-1] = '$';
    bool fOk = StoredPart(pbKey, pszStored, pchStored) &&
               (ChiffreMayHide(pszScrambled, CARD_ALPHABET) ? CardPart(pbKey, pszStored, pszScrambled, pchCard)
                                                             : UnmatchablePart(pchCard));
    achIndex[kcchIndex] = 0;
    if (fOk) std::memcpy(pszIndex, achIndex, kcchIndex + 1);
    OPENSSL_cleanse(achIndex, sizeof achIndex);
    return fOk;
}

BOOL PwdStoreFormAndIndex(PCSZ pszScrambled, PSZ pszStored, ULONG cbStored, PSZ pszIndex, ULONG cbIndex,
                          APIRET* prcIndex) {
    if (prcIndex) *prcIndex = NO_ERROR;
    if (!pszIndex || cbIndex == 0 || !prcIndex) return FALSE;
    pszIndex[0] = 0;
    if (!PwdStoreForm(pszScrambled, pszStored, cbStored)) return FALSE;
    if (!IsHash(pszStored)) return TRUE;  // no password: no index
    BYTE abKey[CB_CARDKEY];
    *prcIndex = CardKeyLoad(abKey, TRUE);
    if (*prcIndex == NO_ERROR && !CardIndexForm(abKey, pszScrambled, pszStored, pszIndex, cbIndex))
        *prcIndex = ERROR_BUFFER_OVERFLOW;
    OPENSSL_cleanse(abKey, sizeof abKey);
    return TRUE;
}

APIRET CardProbeOpen(PCARDPROBE pProbe, PCSZ pszScrambledCard) {
    if (!pProbe) return ERROR_INVALID_PARAMETER;
    std::memset(pProbe, 0, sizeof *pProbe);
    pProbe->pszScrambledCard = pszScrambledCard;
    // A text no card gives is looked up the old way: no index speaks of it.
    if (!pszScrambledCard || !ChiffreMayHide(pszScrambledCard, CARD_ALPHABET)) return ERROR_INVALID_DATA;
    APIRET rc = CardKeyLoad(pProbe->abKey, FALSE);
    pProbe->fKey = rc == NO_ERROR;
    return rc;
}

ULONG CardProbeCheck(const CARDPROBE* pProbe, PCSZ pszStored, PCSZ pszIndex) {
    if (!pProbe || !pProbe->fKey || !pszStored || !pszIndex) return CARD_UNKNOWN;
    if (std::strlen(pszIndex) != kcchIndex || std::strncmp(pszIndex, kIndexVersion, kcchVersion) != 0 ||
        pszIndex[kcchVersion + 2 * kcbStoredSum] != '$' || !IsHash(pszStored))
        return CARD_UNKNOWN;
    CHAR achStored[2 * kcbStoredSum];
    if (!StoredPart(pProbe->abKey, pszStored, achStored)) return CARD_UNKNOWN;
    // Made under another key, or the password was stored anew without it.
    if (!SameBytes(achStored, pszIndex + kcchVersion, sizeof achStored)) return CARD_UNKNOWN;
    CHAR achCard[2 * kcbCardSum];
    if (!CardPart(pProbe->abKey, pszStored, pProbe->pszScrambledCard, achCard)) return CARD_UNKNOWN;
    bool fSame = SameBytes(achCard, pszIndex + kcchVersion + 2 * kcbStoredSum + 1, sizeof achCard);
    OPENSSL_cleanse(achCard, sizeof achCard);
    return fSame ? CARD_MAYBE : CARD_NOTHIS;
}

VOID CardProbeClose(PCARDPROBE pProbe) {
    if (!pProbe) return;
    OPENSSL_cleanse(pProbe, sizeof *pProbe);
}
