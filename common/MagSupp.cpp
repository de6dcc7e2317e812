#include "MagSupp.h"
#include "Printf.h"

#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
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
struct SLOT {
    PMAGNET pMagnet;
    ULONG ulGeneration;  // of the reader when the read was started
};

// The library ends only the reads that are pending when MAGABORT or MAGCLOSE
// comes. So every abort and close starts a new generation, and a read thread
// looks at it under the lock just before each MAGREADDATA: a thread of an
// older generation reads no more. MCAbort and MCClose return only when the
// threads of the older generations have ended, so none of them can take a
// card meant for a later read, nor wait on the reader's next open.
std::mutex mtxRead;
std::condition_variable cvRead;  // a read thread ended or left the library
ULONG ulGeneration = 0;
std::map<ULONG, ULONG> mapLive;     // generation: read threads that have not ended
std::map<ULONG, ULONG> mapReading;  // generation: of them, those inside MAGREADDATA
SLOT aSlot[kSlots];
ULONG ulNextSlot = 0;
constexpr ULONG kNoGeneration = ~ULONG{0};  // MCRead called by the program itself

// Counts a thread of ulGen in or out of one of the maps.
VOID Count(std::map<ULONG, ULONG>& map, ULONG ulGen, bool fIn) {
    if (fIn) {
        ++map[ulGen];
    } else if (auto it = map.find(ulGen); it != map.end() && --it->second == 0) {
        map.erase(it);
    }
}

// Any thread of a generation up to ulGen left in the map?
bool AnyUpTo(const std::map<ULONG, ULONG>& map, ULONG ulGen) { return !map.empty() && map.begin()->first <= ulGen; }

// A new generation; the last of the old ones.
ULONG NewGeneration(VOID) {
    std::lock_guard lock(mtxRead);
    return ulGeneration++;
}

// Waits until the read threads of the generations up to ulOld have ended.
// After a close a read fails at once, but a read that had passed its look at
// the generation when an abort came may have entered the library just after
// the abort and missed it: while such a read is left, hAbort is aborted
// again.
VOID WaitForReadsUpTo(ULONG ulOld, HMAG hAbort) {
    std::unique_lock lock(mtxRead);
    auto ended = [&] { return !AnyUpTo(mapLive, ulOld); };
    if (hAbort == 0) {
        cvRead.wait(lock, ended);
        return;
    }
    while (!cvRead.wait_for(lock, std::chrono::milliseconds(20), ended)) {
        if (!AnyUpTo(mapReading, ulOld)) continue;  // on their way out, not reading
        lock.unlock();
        BOOL fSent = pfnMagAbort(hAbort) == 0;
        lock.lock();
        if (!fSent) break;  // the reader is gone, and so are its reads
    }
}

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
    if (Bound() && h != 0) {
        ULONG ulOld = NewGeneration();
        fResult = pfnMagClose(h) == 0;
        // A closed reader ends every read, and a read begun later fails.
        if (fResult) WaitForReadsUpTo(ulOld, 0);
    }
    hMag = 0;
    return fResult;
}

BOOL MCAbort(VOID) {
    HMAG h = hMag;
    if (!Bound() || h == 0) return FALSE;
    ULONG ulOld = NewGeneration();
    BOOL fResult = pfnMagAbort(h) == 0;
    if (fResult) WaitForReadsUpTo(ulOld, h);
    return fResult;
}

BOOL MCStart(PMAGNET pMagnet) {
    if (!Bound() || hMag == 0 || !pMagnet) return FALSE;
    ULONG ulSlot = 0;
    ULONG ulGen = 0;
    {
        std::lock_guard lock(mtxRead);
        ulSlot = ulNextSlot++ % kSlots;
        ulGen = ulGeneration;
        aSlot[ulSlot] = SLOT{pMagnet, ulGen};
        Count(mapLive, ulGen, true);
    }
    TID tid = 0;
    if (DosCreateThread(&tid, thMCRead, ulSlot, CREATE_READY | STACK_SPARSE, 16384) != NO_ERROR) {
        std::lock_guard lock(mtxRead);
        Count(mapLive, ulGen, false);
        cvRead.notify_all();
        return FALSE;
    }
    RememberReader(tid);
    return TRUE;
}

CHAR Hex2Char(BYTE b) {
    static const CHAR achDigits[] = "0123456789abcdef";
    return achDigits[b & 0x0F];
}

namespace {

// The card's bytes into its text. The raw bytes are the card as well.
ULONG TakeCard(PMAGNET pMagnet, const BYTE* pbData, USHORT usCount) {
    // A count beyond the buffer is cut to it; without a status byte the
    // read is a bad card.
    if (usCount > MAG_CBDATA) usCount = MAG_CBDATA;
    if (usCount < 2 || (pbData[1] & MAG_STATUS_BAD)) return MCREAD_BADCARD;
    if (!pMagnet || !pMagnet->pszReadData) return MCREAD_BADCARD;
    ULONG ulText = 0;
    for (ULONG ulPos = 2; ulPos < usCount && ulText < MAG_CCHTEXT - 1; ++ulPos)
        pMagnet->pszReadData[ulText++] = Hex2Char(pbData[ulPos]);
    pMagnet->pszReadData[ulText] = '\0';
    return MCREAD_CARD;
}

// One read; a read thread passes the generation it was started in, and
// reads nothing once an abort or close has ended that generation.
ULONG ReadCard(PMAGNET pMagnet, ULONG ulGen) {
    if (!Bound()) {
        ulLastResult = MAG_NOTBOUND;
        return MCREAD_FAILED;
    }
    HMAG h = hMag;
    pfnMagSetOperationMode(h, 0);
    if (ulGen != kNoGeneration) {
        std::lock_guard lock(mtxRead);
        if (ulGen != ulGeneration) return MCREAD_FAILED;
        Count(mapReading, ulGen, true);
    }
    BYTE abData[MAG_CBDATA] = {0};
    USHORT usCount = MAG_CBDATA;
    ULONG ulResult = pfnMagReadData(h, 2, abData, &usCount);
    if (ulGen != kNoGeneration) {
        std::lock_guard lock(mtxRead);
        Count(mapReading, ulGen, false);
    }
    if (ulResult == MAG_READ_OK_TOO) ulResult = 0;
    ulLastResult = ulResult;
    ULONG ulOutcome = ulResult == 0 ? TakeCard(pMagnet, abData, usCount) : MCREAD_FAILED;
    explicit_bzero(abData, sizeof abData);
    return ulOutcome;
}

}  // namespace

ULONG MCRead(PMAGNET pMagnet) { return ReadCard(pMagnet, kNoGeneration); }

VOID APIENTRY thMCRead(ULONG ulSlot) {
    SLOT slot{};
    {
        std::lock_guard lock(mtxRead);
        slot = aSlot[ulSlot % kSlots];
    }
    PMAGNET pMagnet = slot.pMagnet;
    for (;;) {
        ULONG ulOutcome = ReadCard(pMagnet, slot.ulGeneration);
        if (ulOutcome == MCREAD_FAILED) break;
        if (ulOutcome == MCREAD_CARD) {
            // Never the card text: only that a card came.
            pmprintf(ulDebugMask != 0 ? "%s| %s\n" : pszNoTrace, "MagSupp", "thMagRead");
            PFNMAGNOTIFY pfn = pfnMagNotify;
            if (pfn) pfn(pMagnet);
        }
    }
    std::lock_guard lock(mtxRead);
    Count(mapLive, slot.ulGeneration, false);
    cvRead.notify_all();
}

HMODULE MCQueryModule(VOID) { return hmodMag; }
HMAG MCQueryReader(VOID) { return hMag; }
ULONG MCQueryLastResult(VOID) { return ulLastResult; }
