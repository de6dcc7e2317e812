/*
 * Keeps strings in one named shared memory block, where the header fields hold offsets from the
 * block's start instead of pointers. Reads go through ShareLocateString and writes through
 * ShareCopyString, and both refuse offsets outside the string area. The layout is built in order:
 * ShareSetRootPaths places the two root paths, ShareLayoutSlots puts the slots and the environment
 * behind them, and only then can ShareWriteEnvironment find its target.
 */
#include "Share.h"

#include <cstring>
#include <initializer_list>

#include "os2/dosmem.h"
#include "os2/errors.h"

namespace {

const BYTE* BlockBytes(const SHARE1* pShare) { return reinterpret_cast<const BYTE*>(pShare); }

bool InStringArea(ULONG ulOffset, ULONG cbBlock) { return ulOffset >= SHARE_STRINGS && ulOffset < cbBlock; }

ULONG TextLength(PCSZ psz, ULONG cchMax) {
    if (!psz) return 0;
    const void* pZero = std::memchr(psz, 0, cchMax);
    return pZero ? static_cast<ULONG>(static_cast<PCSZ>(pZero) - psz) : cchMax;
}

}  // namespace

APIRET ShareOpen(PSHARE1* ppShare) {
    if (!ppShare) return ERROR_INVALID_PARAMETER;
    *ppShare = nullptr;
    PVOID pv = nullptr;
    APIRET rc = DosGetNamedSharedMem(&pv, SHARE_NAME, PAG_READ | PAG_WRITE);
    if (rc != NO_ERROR) return rc;
    *ppShare = static_cast<PSHARE1>(pv);
    return NO_ERROR;
}

// Only the process that allocates the block clears it; one that finds it existing leaves the
// contents alone. After clearing, each offset field is 0, which ShareLocateString reports as
// SHSTR_NONE.
APIRET ShareCreateOrOpen(PSHARE1* ppShare) {
    if (!ppShare) return ERROR_INVALID_PARAMETER;
    if (ShareOpen(ppShare) == NO_ERROR) return NO_ERROR;
    PVOID pv = nullptr;
    APIRET rc = DosAllocSharedMem(&pv, SHARE_NAME, SHARE_SIZE, PAG_COMMIT | PAG_READ | PAG_WRITE);
    if (rc == ERROR_ALREADY_EXISTS) return ShareOpen(ppShare);  // created by another process meanwhile
    if (rc != NO_ERROR) return rc;
    std::memset(pv, 0, SHARE_SIZE);
    *ppShare = static_cast<PSHARE1>(pv);
    return NO_ERROR;
}

ULONG ShareLocateString(const BYTE* pBlock, ULONG cbBlock, ULONG ulOffset, PULONG pcch) {
    if (pcch) *pcch = 0;
    if (ulOffset == 0) return SHSTR_NONE;
    if (!pBlock || !InStringArea(ulOffset, cbBlock)) return SHSTR_INVALID;
    ULONG cchRoom = cbBlock - ulOffset;
    const void* pZero = std::memchr(pBlock + ulOffset, 0, cchRoom);
    // Without a zero before the block's end, the length is all the room left and the result is
    // SHSTR_UNTERMINATED, which ShareString turns into "".
    ULONG cch = pZero ? static_cast<ULONG>(static_cast<const BYTE*>(pZero) - (pBlock + ulOffset)) : cchRoom;
    if (pcch) *pcch = cch;
    return pZero ? SHSTR_OK : SHSTR_UNTERMINATED;
}

PCSZ ShareString(const SHARE1* pShare, ULONG ulOffset) {
    if (ShareLocateString(BlockBytes(pShare), SHARE_SIZE, ulOffset, nullptr) != SHSTR_OK) return "";
    return reinterpret_cast<PCSZ>(BlockBytes(pShare) + ulOffset);
}

PSZ ShareAt(PSHARE1 pShare, ULONG ulOffset) {
    if (!pShare || !InStringArea(ulOffset, SHARE_SIZE)) return nullptr;
    return reinterpret_cast<PSZ>(pShare) + ulOffset;
}

// The reverse of ShareAt. A pointer outside the block or into the header before SHARE_STRINGS
// gives 0, the same value that stands for no string.
ULONG ShareOffsetOf(const SHARE1* pShare, const void* p) {
    if (!pShare || !p) return 0;
    const BYTE* pb = static_cast<const BYTE*>(p);
    if (pb < BlockBytes(pShare) || pb >= BlockBytes(pShare) + SHARE_SIZE) return 0;
    ULONG ulOffset = static_cast<ULONG>(pb - BlockBytes(pShare));
    return InStringArea(ulOffset, SHARE_SIZE) ? ulOffset : 0;
}

// cbField counts the terminating zero: with 4, "abcdef" is stored as "abc" and the result is still
// TRUE. A null psz stores an empty string. A cbField of 0 is refused because cbField - 1 would
// wrap around.
BOOL ShareCopyString(PSHARE1 pShare, ULONG ulOffset, ULONG cbField, PCSZ psz) {
    PSZ pszTarget = ShareAt(pShare, ulOffset);
    if (!pszTarget || cbField == 0) return FALSE;
    ULONG cbRoom = SHARE_SIZE - ulOffset;
    if (cbField > cbRoom) cbField = cbRoom;
    ULONG cch = TextLength(psz, cbField - 1);
    // memmove: the text may come from the block itself.
    if (cch) std::memmove(pszTarget, psz, cch);
    pszTarget[cch] = '\0';
    return TRUE;
}

BOOL ShareWriteSlot(PSHARE1 pShare, ULONG ulSlot, PCSZ psz) { return ShareCopyString(pShare, ulSlot, SHARE_SLOT, psz); }

BOOL ShareWriteEnvironment(PSHARE1 pShare, PCSZ pszEnvironment) {
    if (!pShare) return FALSE;
    return ShareCopyString(pShare, pShare->pszEnvironment, SHARE_SIZE, pszEnvironment);
}

BOOL ShareSetRootPaths(PSHARE1 pShare, PCSZ pszUserIni, PCSZ pszSystemIni) {
    if (!pShare) return FALSE;
    pShare->ulActive |= SHARE_ACTIVE_LOGIN;
    ULONG ulUser = SHARE_STRINGS;
    // The same limit as in the copy below, so a cut path and the next offset agree: an 8-character
    // user path puts the system path at SHARE_STRINGS + 9.
    ULONG ulSystem = ulUser + TextLength(pszUserIni, CCHMAXPATH - 1) + 1;
    ShareCopyString(pShare, ulUser, CCHMAXPATH, pszUserIni);
    ShareCopyString(pShare, ulSystem, CCHMAXPATH, pszSystemIni);
    pShare->pszRootUserIni = ulUser;
    pShare->pszRootSystemIni = ulSystem;
    return TRUE;
}

// Offsets and ulActive stay as they are; the paths just read as empty strings.
VOID ShareEmptyRootPaths(PSHARE1 pShare) {
    if (!pShare) return;
    for (ULONG ulField : {pShare->pszRootUserIni, pShare->pszRootSystemIni}) {
        if (PSZ psz = ShareAt(pShare, ulField)) psz[0] = '\0';
    }
}

BOOL ShareLayoutSlots(PSHARE1 pShare) {
    if (!pShare) return FALSE;
    ULONG cch = 0;
    if (ShareLocateString(BlockBytes(pShare), SHARE_SIZE, pShare->pszRootSystemIni, &cch) != SHSTR_OK) return FALSE;
    ULONG ulSlots = pShare->pszRootSystemIni + cch + 1;
    // At equality the environment's offset would be SHARE_SIZE itself, already outside the block.
    if (ulSlots + 2 * SHARE_SLOT >= SHARE_SIZE) return FALSE;  // the environment needs its zero too
    pShare->pszUserIni = ulSlots;
    pShare->pszSystemIni = ulSlots + SHARE_SLOT;
    pShare->pszEnvironment = ulSlots + 2 * SHARE_SLOT;
    return TRUE;
}
