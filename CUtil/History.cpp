#include "History.h"

#include <cstdlib>
#include <cstring>

#include "DateTime.h"
#include "EA.h"
#include "kv/fault.h"

namespace {

constexpr ULONG kBufferSize = HISTORY_MAXTEXT + 1;  // one stored value
constexpr ULONG kDateTimeSize = 20;
constexpr char kTemplate[] = "%1: %2 (%3 / %4)";
constexpr int kLockOpenTries = 8;

// Builds the entry text (at most HISTORY_MAXTEXT characters, terminated)
// and its length; false when the inserts cannot be made. An insert longer
// than a whole entry cannot show, so each is cut to that length first.
BOOL BuildEntry(PCSZ szUser, PCSZ szEvent, PCSZ szDate, PCSZ szTime, PSZ szEntry, ULONG& ulcEntry) {
    CHAR aszInsert[4][kBufferSize];
    PCSZ apszSource[4] = {szUser, szEvent, szDate, szTime};
    PCHAR apchTable[4];
    for (int i = 0; i < 4; ++i) {
        ULONG ulLength = ULONG(strnlen(apszSource[i], HISTORY_MAXTEXT));
        std::memcpy(aszInsert[i], apszSource[i], ulLength);
        aszInsert[i][ulLength] = '\0';
        apchTable[i] = aszInsert[i];
    }
    CHAR achMessage[4 * kBufferSize + sizeof(kTemplate)];
    ULONG ulcMessage = 0;
    if (DosInsertMessage(apchTable, 4, kTemplate, sizeof(kTemplate) - 1, achMessage, sizeof(achMessage),
                         &ulcMessage) != NO_ERROR) {
        return FALSE;
    }
    if (ulcMessage > HISTORY_MAXTEXT) ulcMessage = HISTORY_MAXTEXT;
    std::memcpy(szEntry, achMessage, ulcMessage);
    szEntry[ulcMessage] = '\0';
    ulcEntry = ulcMessage;
    return TRUE;
}

// Reads the stored log, puts the entry behind it (dropping the oldest of a
// full log) and writes the log back whole.
BOOL AppendEntry(PCSZ szFileName, PCSZ szNewEntry, ULONG ulcNewEntry) {
    // 256 buffers of one zero-filled block, then two descriptors that can
    // end the list: the new entry goes behind the stored ones.
    PBYTE pbScratch = static_cast<PBYTE>(std::calloc(HISTORY_MAXENTRIES, kBufferSize));
    if (pbScratch == nullptr) return FALSE;
    STRUC_EAT_DATA arValue[HISTORY_MAXENTRIES + 2] = {};
    for (ULONG i = 0; i < HISTORY_MAXENTRIES; ++i) {
        arValue[i].uscValue = kBufferSize;
        arValue[i].pValue = pbScratch + i * kBufferSize;
    }
    if (!EAReadMV(szFileName, HISTORY_EANAME, EAT_MVMT, arValue)) {
        std::free(pbScratch);
        return FALSE;
    }
    ULONG n = 0;
    while (n < HISTORY_MAXENTRIES && arValue[n].uscValue != 0) {
        if (arValue[n].uscValue > HISTORY_MAXTEXT) arValue[n].uscValue = HISTORY_MAXTEXT;
        ++n;
    }
    arValue[n].usEAType = EAT_ASCII;
    arValue[n].uscValue = static_cast<USHORT>(ulcNewEntry);
    arValue[n].pValue = const_cast<PSZ>(szNewEntry);
    arValue[n + 1].uscValue = 0;
    arValue[n + 1].pValue = nullptr;
    PSTRUC_EAT_DATA pFirst = n == HISTORY_MAXENTRIES ? &arValue[1] : &arValue[0];
    BOOL fOk = EAWriteMV(szFileName, HISTORY_EANAME, EAT_MVMT, pFirst);
    std::free(pbScratch);
    return fOk;
}

// Opens the machine's history lock, making it when no process has it.
BOOL OpenLock(PHMTX phmtx) {
    // Another process can make or let go of the name between the two calls.
    for (int iTry = 0; iTry < kLockOpenTries; ++iTry) {
        APIRET rc = DosOpenMutexSem(HISTORY_LOCKNAME, phmtx);
        if (rc == NO_ERROR) return TRUE;
        if (rc != ERROR_SEM_NOT_FOUND) return FALSE;
        rc = DosCreateMutexSem(HISTORY_LOCKNAME, phmtx, 0, FALSE);
        if (rc == NO_ERROR) return TRUE;
        if (rc != ERROR_DUPLICATE_NAME) return FALSE;
    }
    return FALSE;
}

// Waits for the lock. A holder that died left the log whole (the log is
// written in one store transaction), so its lock is taken over.
BOOL RequestLock(HMTX hmtx) {
    APIRET rc = DosRequestMutexSem(hmtx, HISTORY_LOCKTIMEOUT);
    return rc == NO_ERROR || rc == ERROR_SEM_OWNER_DIED;
}

}  // namespace

BOOL History(PCSZ szFileName, PCSZ szUser, PCSZ szEvent) {
    DATETIME dt{};
    DosGetDateTime(&dt);
    CHAR szDate[kDateTimeSize];
    CHAR szTime[kDateTimeSize];
    GetDateTime(&dt, GDT_TWODIGITYEAR, szTime, szDate);
    // An entry that cannot be built is not written: an empty value would end
    // the stored list for every later reader.
    CHAR szNewEntry[kBufferSize];
    ULONG ulcNewEntry = 0;
    if (!BuildEntry(szUser, szEvent, szDate, szTime, szNewEntry, ulcNewEntry)) return FALSE;

    // The login program and the user object class append from their own
    // processes: without the lock one of two appends at once would be lost.
    HMTX hmtx = NULLHANDLE;
    if (!OpenLock(&hmtx)) return FALSE;
    BOOL fOk = FALSE;
    if (RequestLock(hmtx)) {
        kv::fault::CrashPoint("HistoryLocked");
        fOk = AppendEntry(szFileName, szNewEntry, ulcNewEntry);
        kv::fault::CrashPoint("HistoryWritten");
        DosReleaseMutexSem(hmtx);
    }
    DosCloseMutexSem(hmtx);
    return fOk;
}
