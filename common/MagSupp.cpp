#include "MagSupp.h"
#include "Printf.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "os2/dosmodule.h"
#include "os2/dosproc.h"
#include "os2/errors.h"

namespace {

HMODULE hmodMag = 0;
std::atomic<HMAG> hMag{0};
CHAR LoadErr[128];
std::atomic<ULONG> ulLastResult{0};
std::atomic<PFNMAGNOTIFY> pfnMagNotify{nullptr};

PFNMAGOPEN pfnMagOpen = nullptr;
PFNMAGCLOSE pfnMagClose = nullptr;
PFNMAGSETOPERATIONMODE pfnMagSetOperationMode = nullptr;
PFNMAGRESETDEVICE pfnMagResetDevice = nullptr;
PFNMAGABORT pfnMagAbort = nullptr;
PFNMAGREADDATA pfnMagReadData = nullptr;
PFNMAGREADCONFIGSTATUS pfnMagReadConfigStatus = nullptr;

// A thread gets one 32-bit parameter, too small for a pointer on this host:
// MCStart parks the record in a slot and passes the slot's number.
constexpr ULONG kSlots = 16;
std::atomic<PMAGNET> apMagnetSlot[kSlots];
std::atomic<ULONG> ulNextSlot{0};

// Read threads started and not yet waited for: the library may only be
// unloaded once none of them can still be inside it.
// Every thread is remembered, however many a dialog starts; those that have
// ended are waited for at the next start, so the list stays short.
std::mutex mtxReaders;
std::vector<TID> atidReader;

BOOL ReaderEnded(TID tid) { return DosWaitThread(&tid, DCWW_NOWAIT) != ERROR_THREAD_NOT_TERMINATED; }

VOID RememberReader(TID tid) {
    std::lock_guard lock(mtxReaders);
    std::erase_if(atidReader, ReaderEnded);
    atidReader.push_back(tid);
}

VOID WaitForReaders(VOID) {
    std::lock_guard lock(mtxReaders);
    for (TID tid : atidReader) DosWaitThread(&tid, DCWW_WAIT);
    atidReader.clear();
}

template <typename T>
BOOL Resolve(PCSZ pszName, T& pfn) {
    PFN pfnFound = nullptr;
    if (DosQueryProcAddr(hmodMag, 0, pszName, &pfnFound) != NO_ERROR || !pfnFound) return FALSE;
    // Through the generic function pointer type: the real type is T.
    pfn = reinterpret_cast<T>(reinterpret_cast<void (*)()>(pfnFound));
    return TRUE;
}

BOOL Bound() { return hmodMag != 0; }

}  // namespace

VOID MCSetNotify(PFNMAGNOTIFY pfnNotify) { pfnMagNotify = pfnNotify; }

BOOL MCInit(VOID) {
    if (hmodMag != 0) return TRUE;
    HMODULE hmod = 0;
    if (DosLoadModule(LoadErr, sizeof LoadErr, "MAGCALLS", &hmod) != NO_ERROR) return FALSE;
    hmodMag = hmod;
    if (!Resolve("MAGOPEN", pfnMagOpen) || !Resolve("MAGCLOSE", pfnMagClose) ||
        !Resolve("MAGSETOPERATIONMODE", pfnMagSetOperationMode) || !Resolve("MAGRESETDEVICE", pfnMagResetDevice) ||
        !Resolve("MAGABORT", pfnMagAbort) || !Resolve("MAGREADDATA", pfnMagReadData) ||
        !Resolve("MAGREADCONFIGSTATUS", pfnMagReadConfigStatus)) {
        // An incomplete library is not used; it is released again.
        DosFreeModule(hmod);
        hmodMag = 0;
        return FALSE;
    }
    return TRUE;
}

BOOL MCFree(VOID) {
    // An aborted read thread may still be on its way out of the library.
    WaitForReaders();
    APIRET rc = DosFreeModule(hmodMag);
    hmodMag = 0;
    return rc == NO_ERROR;
}

BOOL MCOpen(VOID) {
    BOOL fResult = FALSE;
    if (Bound()) {
        HMAG hNew = 0;
        fResult = pfnMagOpen(&hNew) == 0;
        if (fResult) {
            USHORT usStatus = 0;
            pfnMagReadConfigStatus(hNew, &usStatus);
            if (!(usStatus & MAG_STATUS_READY)) {
                pfnMagClose(hNew);
                fResult = FALSE;
            }
        }
        hMag = fResult ? hNew : 0;
    }
    if (!fResult) hMag = 0;
    return fResult;
}

BOOL MCClose(VOID) {
    BOOL fResult = FALSE;
    HMAG h = hMag;
    if (Bound() && h != 0) fResult = pfnMagClose(h) == 0;
    hMag = 0;
    return fResult;
}

BOOL MCAbort(VOID) {
    HMAG h = hMag;
    if (!Bound() || h == 0) return FALSE;
    return pfnMagAbort(h) == 0;
}

BOOL MCStart(PMAGNET pMagnet) {
    if (!Bound() || hMag == 0 || !pMagnet) return FALSE;
    ULONG ulSlot = ulNextSlot++ % kSlots;
    apMagnetSlot[ulSlot] = pMagnet;
    TID tid = 0;
    if (DosCreateThread(&tid, thMCRead, ulSlot, CREATE_READY | STACK_SPARSE, 16384) != NO_ERROR) return FALSE;
    RememberReader(tid);
    return TRUE;
}

CHAR Hex2Char(BYTE b) {
    static const CHAR achDigits[] = "0123456789abcdef";
    return achDigits[b & 0x0F];
}

ULONG MCRead(PMAGNET pMagnet) {
    if (!Bound()) {
        ulLastResult = MAG_NOTBOUND;
        return MCREAD_FAILED;
    }
    HMAG h = hMag;
    pfnMagSetOperationMode(h, 0);
    BYTE abData[MAG_CBDATA] = {0};
    USHORT usCount = MAG_CBDATA;
    ULONG ulResult = pfnMagReadData(h, 2, abData, &usCount);
    if (ulResult == MAG_READ_OK_TOO) ulResult = 0;
    ulLastResult = ulResult;
    if (ulResult != 0) return MCREAD_FAILED;
    // A count beyond the buffer is cut to it; without a status byte the
    // read is a bad card.
    if (usCount > MAG_CBDATA) usCount = MAG_CBDATA;
    if (usCount < 2 || (abData[1] & MAG_STATUS_BAD)) return MCREAD_BADCARD;
    if (!pMagnet || !pMagnet->pszReadData) return MCREAD_BADCARD;
    ULONG ulText = 0;
    for (ULONG ulPos = 2; ulPos < usCount && ulText < MAG_CCHTEXT - 1; ++ulPos)
        pMagnet->pszReadData[ulText++] = Hex2Char(abData[ulPos]);
    pMagnet->pszReadData[ulText] = '\0';
    return MCREAD_CARD;
}

VOID APIENTRY thMCRead(ULONG ulSlot) {
    PMAGNET pMagnet = apMagnetSlot[ulSlot % kSlots];
    for (;;) {
        ULONG ulOutcome = MCRead(pMagnet);
        if (ulOutcome == MCREAD_FAILED) break;
        if (ulOutcome == MCREAD_CARD) {
            // Never the card text: only that a card came.
            pmprintf(ulDebugMask != 0 ? "%s| %s\n" : pszNoTrace, "MagSupp", "thMagRead");
            PFNMAGNOTIFY pfn = pfnMagNotify;
            if (pfn) pfn(pMagnet);
        }
    }
}

HMODULE MCQueryModule(VOID) { return hmodMag; }
HMAG MCQueryReader(VOID) { return hMag; }
ULONG MCQueryLastResult(VOID) { return ulLastResult; }
