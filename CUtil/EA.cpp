/*
 * Turns typed values into the byte layouts of extended attributes and back, and moves them to and
 * from a path through the platform's query and set calls. A write measures the layout, builds it
 * in a zeroed block, wraps it in a FEA2LIST and passes that to WriteList. A read goes through
 * QueryValue, which returns a block and a pointer into it; a parse function copies the bytes out
 * before the block is freed. Value bytes begin with a type word, so zero value bytes can stand for
 * an absent attribute. Sizes are checked before they are narrowed to 16-bit fields.
 */
#include "EA.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The largest value one FEA2 entry can carry (its length field is 16 bits).
constexpr ULONG kMaxValue = 0xFFFF;
// The name length field of GEA2 and FEA2 is a single byte.
constexpr ULONG kMaxName = 255;
// Head of a GEA2LIST with one name: list length, next-entry offset, name
// length, and the name's zero.
constexpr ULONG kGEAListHead = 10;
// Head of a FEA2LIST with one entry: list length, next-entry offset, flags,
// name length, value length, and the name's zero.
constexpr ULONG kFEAListHead = 13;
constexpr ULONG kFEA2Head = offsetof(FEA2, szName);  // 8
// The heads come from the packed overlays: 4 bytes for a single value, 6 for a multi-value head,
// then 4 per EAT_MVMT entry or 2 per EAT_MVST entry.
constexpr ULONG kSVHead = offsetof(STRUC_EAT_SV, cValue);
constexpr ULONG kMVHead = sizeof(STRUC_EAT_MV);
constexpr ULONG kMVMTHead = offsetof(STRUC_MVMT, bValue);
constexpr ULONG kMVSTHead = offsetof(STRUC_MVST, bValue);

// Reads byte by byte because a word inside a multi-value layout can lie at an odd address. Bytes
// 0x34, 0x12 give 0x1234.
USHORT GetWord(const BYTE* pb) {
    return static_cast<USHORT>(pb[0] | (pb[1] << 8));
}

// Counterpart of GetWord: low byte first, at any alignment.
VOID PutWord(PBYTE pb, USHORT us) {
    pb[0] = static_cast<BYTE>(us & 0xFF);
    pb[1] = static_cast<BYTE>(us >> 8);
}

// Each byte is widened to ULONG before its shift, so the top byte never reaches the sign bit of an
// int.
ULONG GetLong(const BYTE* pb) {
    return ULONG(pb[0]) | (ULONG(pb[1]) << 8) | (ULONG(pb[2]) << 16) | (ULONG(pb[3]) << 24);
}

// The narrowing loses nothing as long as one argument fits in 16 bits, which holds for the callers
// here: the stored length is a USHORT.
USHORT Min(ULONG a, ULONG b) {
    return static_cast<USHORT>(a < b ? a : b);
}

// Bytes of an entry taken into a buffer of usSize bytes: an EAT_ASCII value
// keeps room for its zero.
USHORT BytesTaken(USHORT usType, USHORT usStored, USHORT usSize) {
    // With 10 stored bytes and a buffer of 8, a binary value yields 8 bytes and an EAT_ASCII value
    // 7. Size 0 is handled apart because subtracting 1 from it would wrap to a huge limit.
    if (usType != EAT_ASCII) return Min(usStored, usSize);
    return usSize == 0 ? 0 : Min(usStored, usSize - 1U);
}

// The bound is inclusive: the descriptor that ends the list is set too, so arValue must have
// ulCount + 1 elements.
VOID SetAllLengths(PSTRUC_EAT_DATA arValue, ULONG ulCount, USHORT usLength) {
    for (ULONG i = 0; i <= ulCount; ++i) arValue[i].uscValue = usLength;
}

// Asks the platform for the value bytes of one EA. On success *ppbBlock is
// the block that holds them (release it with free()); *pcbValue 0 means the
// path does not carry the EA.
BOOL QueryValue(PCSZ pszPathName, PCSZ pszEAName, PBYTE* ppbBlock, const BYTE** ppbValue, PUSHORT pcbValue) {
    *ppbBlock = nullptr;
    // The first query only obtains a size, which then sets how large the reply buffer is made.
    FILESTATUS4 fs4{};
    if (DosQueryPathInfo(pszPathName, FIL_QUERYEASIZE, &fs4, sizeof(fs4)) != NO_ERROR) return FALSE;
    PGEA2LIST pGEAl = CreateGEAList(pszEAName);
    if (pGEAl == nullptr) return FALSE;
    // The platform reports at least the size of the answer for an absent name.
    ULONG ulcBuffer = fs4.cbList;
    // Request and reply share one block, so the pointer EAParseReply hands out stays valid until
    // that block is freed.
    PEAOP2 pEAOP = CreateEAOPRd(ulcBuffer, pGEAl);
    BOOL fOk = FALSE;
    if (pEAOP != nullptr &&
        DosQueryPathInfo(pszPathName, FIL_QUERYEASFROMLIST, pEAOP, sizeof(EAOP2)) == NO_ERROR) {
        fOk = EAParseReply(reinterpret_cast<const BYTE*>(pEAOP->fpFEA2List), ulcBuffer, ppbValue, pcbValue);
    }
    // The name list serves only the query. The kept block still holds a pointer to it, which must
    // not be followed from here on.
    std::free(pGEAl);
    if (fOk) {
        *ppbBlock = reinterpret_cast<PBYTE>(pEAOP);
    } else {
        std::free(pEAOP);
    }
    return fOk;
}

// Writes the EAs of pFEAl (one platform call) and releases the list.
BOOL WriteList(PCSZ pszPathName, PFEA2LIST pFEAl) {
    // A null list is how a failed CreateFEAList or CreateFEASet arrives here, so callers can pass
    // their result on unchecked.
    if (pFEAl == nullptr) return FALSE;
    PEAOP2 pEAOP = CreateEAOPWr(pFEAl);
    BOOL fOk = pEAOP != nullptr &&
               DosSetPathInfo(pszPathName, FIL_QUERYEASIZE, pEAOP, sizeof(EAOP2), DSPI_WRTTHRU) == NO_ERROR;
    // The EAOP2 only points at the list, so both are freed, also when the EAOP2 could not be
    // allocated.
    std::free(pEAOP);
    std::free(pFEAl);
    return fOk;
}

// Takes complete value bytes, type word included. The limit is tested before the cast, since a
// length of 65536 would otherwise become 0.
BOOL WriteValue(PCSZ pszPathName, PCSZ pszEAName, const BYTE* pbValue, ULONG cbValue) {
    if (cbValue > kMaxValue) return FALSE;
    return WriteList(pszPathName, CreateFEAList(pszEAName, pbValue, static_cast<USHORT>(cbValue)));
}

// Writes a single value: type, length, bytes.
BOOL WriteSingle(PCSZ pszPathName, PCSZ pszEAName, USHORT usEAType, const VOID* pValue, ULONG ulcValue) {
    // The 4 head bytes count towards the limit: 65531 value bytes fit, 65532 do not.
    if (kSVHead + ulcValue > kMaxValue) return FALSE;
    ULONG cb = kSVHead + ulcValue;
    PBYTE pb = static_cast<PBYTE>(std::calloc(1, cb));
    if (pb == nullptr) return FALSE;
    // The head is written even for length 0, so an empty value still takes 4 bytes and is not
    // mistaken for an absent one.
    PutWord(pb, usEAType);
    PutWord(pb + 2, static_cast<USHORT>(ulcValue));
    if (ulcValue > 0) std::memcpy(pb + kSVHead, pValue, ulcValue);
    BOOL fOk = WriteValue(pszPathName, pszEAName, pb, cb);
    std::free(pb);
    return fOk;
}

// Length of the stored layout of one EA of a set; 0 for a bad entry.
ULONG SetValueSize(const STRUC_EAT_NAMED& ea) {
    if (ea.pstrucValue == nullptr) return 0;
    ULONG ulSize = 0;
    // A single value of length 0 gives 4, not 0, so a result of 0 is free to mean a bad entry.
    // Null bytes are accepted only with length 0.
    if (ea.usMVType == 0) {
        const STRUC_EAT_DATA& v = *ea.pstrucValue;
        if (v.uscValue > 0 && v.pValue == nullptr) return 0;
        ulSize = kSVHead + v.uscValue;
    } else if (EACountValues(ea.pstrucValue) > 0) {
        ulSize = EASizeMV(ea.usMVType, ea.pstrucValue);
    }
    // An unknown usMVType also ends up as 0, because EASizeMV returns 0 for it.
    return ulSize > kMaxValue ? 0 : ulSize;
}

// Writes the stored layout of one EA of a set (cb bytes, SetValueSize).
BOOL FormatSetValue(const STRUC_EAT_NAMED& ea, PBYTE pb, ULONG cb) {
    if (ea.usMVType != 0) return EAFormatMV(ea.usMVType, ea.pstrucValue, pb, cb) == cb;
    const STRUC_EAT_DATA& v = *ea.pstrucValue;
    PutWord(pb, v.usEAType);
    PutWord(pb + 2, v.uscValue);
    if (v.uscValue > 0) std::memcpy(pb + kSVHead, v.pValue, v.uscValue);
    return TRUE;
}

// Bytes one entry of a FEA2LIST takes, padded to 4 as the platform lays out
// its lists.
ULONG FEAEntrySize(ULONG ulcName, ULONG ulcValue) {
    // Adding 3 and clearing the two low bits rounds up: a 3-character name with a 7-byte value
    // needs 8 + 3 + 1 + 7 = 19 bytes and takes 20.
    return (kFEA2Head + ulcName + 1 + ulcValue + 3) & ~ULONG{3};
}

}  // namespace

// Returns null for a name over 255 characters or when memory runs out. The name "abc" gives a list
// of 13 bytes.
PGEA2LIST CreateGEAList(PCSZ pszName) {
    ULONG ulcName = ULONG(std::strlen(pszName));
    if (ulcName > kMaxName) return nullptr;
    ULONG cb = ulcName + kGEAListHead;
    PGEA2LIST pGEAl = static_cast<PGEA2LIST>(std::calloc(1, cb));
    if (pGEAl == nullptr) return nullptr;
    pGEAl->cbList = cb;
    pGEAl->list[0].oNextEntryOffset = 0;
    pGEAl->list[0].cbName = static_cast<BYTE>(ulcName);
    std::memcpy(pGEAl->list[0].szName, pszName, ulcName + 1);
    return pGEAl;
}

// Lays out the single entry as head, name, zero, value. The name "abc" with 7 value bytes gives 3
// + 7 + 13 = 23 bytes; the one entry is not padded.
PFEA2LIST CreateFEAList(PCSZ pszName, const VOID* pValue, USHORT uscValue) {
    ULONG ulcName = ULONG(std::strlen(pszName));
    if (ulcName > kMaxName) return nullptr;
    ULONG cb = ulcName + uscValue + kFEAListHead;
    PFEA2LIST pFEAl = static_cast<PFEA2LIST>(std::calloc(1, cb));
    if (pFEAl == nullptr) return nullptr;
    pFEAl->cbList = cb;
    PFEA2 pFEA = &pFEAl->list[0];
    pFEA->oNextEntryOffset = 0;
    pFEA->fEA = 0;
    pFEA->cbName = static_cast<BYTE>(ulcName);
    pFEA->cbValue = uscValue;
    std::memcpy(pFEA->szName, pszName, ulcName + 1);
    if (uscValue > 0) std::memcpy(pFEA->szName + ulcName + 1, pValue, uscValue);
    return pFEAl;
}

// Works in two passes: the first validates the entries and adds up their sizes, the second fills
// the block. Both use SetValueSize and FEAEntrySize, so they must keep agreeing or the second pass
// would run past the allocation.
PFEA2LIST CreateFEASet(const STRUC_EAT_NAMED* arEA) {
    ULONG n = 0;
    std::uint64_t ulTotal = sizeof(ULONG);
    for (; arEA[n].pszEAName != nullptr; ++n) {
        ULONG ulcName = ULONG(std::strlen(arEA[n].pszEAName));
        ULONG ulcValue = SetValueSize(arEA[n]);
        if (ulcName > kMaxName || ulcValue == 0) return nullptr;
        ulTotal += FEAEntrySize(ulcName, ulcValue);
        // The sum is kept in 64 bits so that it can be compared with what the 32-bit cbList holds.
        if (ulTotal > 0xFFFFFFFFu) return nullptr;
    }
    if (n == 0) return nullptr;
    PBYTE pb = static_cast<PBYTE>(std::calloc(1, ulTotal));
    if (pb == nullptr) return nullptr;
    PFEA2LIST pFEAl = reinterpret_cast<PFEA2LIST>(pb);
    pFEAl->cbList = static_cast<ULONG>(ulTotal);
    ULONG ulAt = sizeof(ULONG);
    for (ULONG i = 0; i < n; ++i) {
        ULONG ulcName = ULONG(std::strlen(arEA[i].pszEAName));
        ULONG ulcValue = SetValueSize(arEA[i]);
        ULONG ulcEntry = FEAEntrySize(ulcName, ulcValue);
        PFEA2 pFEA = reinterpret_cast<PFEA2>(pb + ulAt);
        // The offset counts from the start of this entry to the next one, padding included; 0
        // marks the last entry.
        pFEA->oNextEntryOffset = i + 1 < n ? ulcEntry : 0;
        pFEA->fEA = 0;
        pFEA->cbName = static_cast<BYTE>(ulcName);
        pFEA->cbValue = static_cast<USHORT>(ulcValue);
        std::memcpy(pFEA->szName, arEA[i].pszEAName, ulcName + 1);
        // The first pass has already accepted this entry, so the layout fills exactly ulcValue
        // bytes. Padding behind it stays zero from calloc.
        FormatSetValue(arEA[i], reinterpret_cast<PBYTE>(pFEA->szName) + ulcName + 1, ulcValue);
        ulAt += ulcEntry;
    }
    return pFEAl;
}

// The caller keeps ownership of pGEAl, which must outlive the query; the reply list needs no free
// of its own.
PEAOP2 CreateEAOPRd(ULONG ulcBuffer, PGEA2LIST pGEAl) {
    PBYTE pb = static_cast<PBYTE>(std::calloc(1, sizeof(EAOP2) + ulcBuffer));
    if (pb == nullptr) return nullptr;
    PEAOP2 pEAOP = reinterpret_cast<PEAOP2>(pb);
    pEAOP->fpGEA2List = pGEAl;
    pEAOP->fpFEA2List = reinterpret_cast<PFEA2LIST>(pb + sizeof(EAOP2));
    // Tells the platform how much room the reply has.
    pEAOP->fpFEA2List->cbList = ulcBuffer;
    pEAOP->oError = 0;
    return pEAOP;
}

// Only borrows pFEAl: freeing the returned record leaves the list to its owner.
PEAOP2 CreateEAOPWr(PFEA2LIST pFEAl) {
    PEAOP2 pEAOP = static_cast<PEAOP2>(std::calloc(1, sizeof(EAOP2)));
    if (pEAOP == nullptr) return nullptr;
    pEAOP->fpGEA2List = nullptr;
    pEAOP->fpFEA2List = pFEAl;
    pEAOP->oError = 0;
    return pEAOP;
}

// Looks at the first entry only and does not compare its name, which suits a request for one name.
// The value is not copied: *ppbValue points into pbList.
BOOL EAParseReply(const BYTE* pbList, ULONG cbBuffer, const BYTE** ppbValue, PUSHORT pcbValue) {
    *ppbValue = nullptr;
    *pcbValue = 0;
    // The list length and a full entry head must be present before the fields below are read.
    if (pbList == nullptr || cbBuffer < sizeof(ULONG) + kFEA2Head) return FALSE;
    ULONG cbList = GetLong(pbList);
    // A reported length beyond the buffer is cut to the buffer, so the check below holds against
    // both.
    if (cbList > cbBuffer) cbList = cbBuffer;
    const BYTE* pbEntry = pbList + sizeof(ULONG);
    ULONG ulcName = pbEntry[offsetof(FEA2, cbName)];
    ULONG ulcValue = GetWord(pbEntry + offsetof(FEA2, cbValue));
    // For a 3-character name the value starts at 4 + 8 + 3 + 1 = 16; with 7 value bytes the list
    // must reach 23.
    ULONG ulValueAt = sizeof(ULONG) + kFEA2Head + ulcName + 1;
    if (ulValueAt + ulcValue > cbList) return FALSE;
    *ppbValue = pbList + ulValueAt;
    *pcbValue = static_cast<USHORT>(ulcValue);
    return TRUE;
}

// *puscValue changes meaning: buffer size on entry, stored length on return. With size 5 and 8
// stored characters, 4 are copied, the zero goes to index 4 and 8 is reported.
BOOL EAParseASCII(const BYTE* pbValue, USHORT cbValue, PSZ pszString, PUSHORT puscValue) {
    USHORT usSize = *puscValue;
    // Emptied first, so the returns below that copy nothing leave an empty text.
    if (usSize != 0 && pszString != nullptr) pszString[0] = '\0';
    if (cbValue == 0) {
        *puscValue = 0;
        return TRUE;
    }
    if (cbValue < kSVHead) {
        *puscValue = 0;
        return FALSE;
    }
    USHORT usType = GetWord(pbValue);
    USHORT usStored = GetWord(pbValue + 2);
    // The sum is formed in ULONG, so a stored length near 65535 cannot wrap past the check.
    if (usType != EAT_ASCII || kSVHead + usStored > cbValue) {
        *puscValue = 0;
        return FALSE;
    }
    USHORT usCopy = BytesTaken(EAT_ASCII, usStored, usSize);
    if (usCopy > 0 && pszString != nullptr) {
        std::memcpy(pszString, pbValue + kSVHead, usCopy);
        pszString[usCopy] = '\0';
    }
    *puscValue = usStored;
    return TRUE;
}

// Leaves usEAType untouched unless the layout has passed its checks. A null pValue copies nothing
// but still gets the type and stored length.
BOOL EAParseValue(const BYTE* pbValue, USHORT cbValue, PSTRUC_EAT_DATA pstrucValue) {
    if (cbValue == 0) {
        pstrucValue->uscValue = 0;
        return TRUE;
    }
    if (cbValue < kSVHead) {
        pstrucValue->uscValue = 0;
        return FALSE;
    }
    USHORT usType = GetWord(pbValue);
    USHORT usStored = GetWord(pbValue + 2);
    if (kSVHead + usStored > cbValue) {
        pstrucValue->uscValue = 0;
        return FALSE;
    }
    pstrucValue->usEAType = usType;
    PBYTE pb = static_cast<PBYTE>(pstrucValue->pValue);
    USHORT usCopy = pb == nullptr ? 0 : Min(usStored, pstrucValue->uscValue);
    if (usCopy > 0) {
        std::memcpy(pb, pbValue + kSVHead, usCopy);
        // The zero goes behind the text, or over the last copied byte when the text fills the
        // buffer: 10 stored bytes in a buffer of 4 put it at index 3. usCopy above 0 ensures
        // uscValue is at least 1.
        if (usType == EAT_ASCII) pb[Min(usStored, pstrucValue->uscValue - 1U)] = 0;
    }
    pstrucValue->uscValue = usStored;
    return TRUE;
}

// The end is marked by the pointer, not the length, so an empty value inside a list needs a
// non-null pValue.
ULONG EACountValues(const STRUC_EAT_DATA* arValue) {
    ULONG n = 0;
    while (arValue[n].pValue != nullptr) ++n;
    return n;
}

// Walks the stored entries with ulAt, which is checked before each head and again before each
// value. The number of descriptors limits the walk: stored entries beyond it are neither copied
// nor checked.
BOOL EAParseMV(const BYTE* pbValue, USHORT cbValue, USHORT usEAType, PSTRUC_EAT_DATA arValue) {
    ULONG n = EACountValues(arValue);
    if (n == 0) return TRUE;
    if (cbValue == 0) {
        for (ULONG i = 0; i < n; ++i) arValue[i].usEAType = 0;
        SetAllLengths(arValue, n, 0);
        return TRUE;
    }
    BOOL fMVST = usEAType == EAT_MVST;
    // EAT_MVST has one common type word behind the 6-byte head, so its entries start at 8 instead
    // of 6.
    ULONG ulAt = fMVST ? kMVHead + 2 : kMVHead;
    if ((usEAType != EAT_MVST && usEAType != EAT_MVMT) || cbValue < ulAt || GetWord(pbValue) != usEAType) {
        SetAllLengths(arValue, n, 0);
        return FALSE;
    }
    ULONG m = GetWord(pbValue + offsetof(STRUC_EAT_MV, uscEA));
    USHORT usCommon = fMVST ? GetWord(pbValue + kMVHead) : 0;
    if (fMVST) arValue[0].usEAType = usCommon;
    BOOL fFits = TRUE;
    for (ULONG i = 0; i < n && fFits; ++i) {
        if (i >= m) {
            arValue[i].uscValue = 0;
            continue;
        }
        ULONG ulEntryHead = fMVST ? kMVSTHead : kMVMTHead;
        fFits = ulAt + ulEntryHead <= cbValue;
        if (!fFits) break;
        USHORT usType = fMVST ? usCommon : GetWord(pbValue + ulAt);
        // In both layouts the length is the last word of the entry head, hence the 2 subtracted.
        USHORT usStored = GetWord(pbValue + ulAt + ulEntryHead - 2);
        ulAt += ulEntryHead;
        fFits = ulAt + usStored <= cbValue;
        if (!fFits) break;
        USHORT usTaken = BytesTaken(usType, usStored, arValue[i].uscValue);
        PBYTE pb = static_cast<PBYTE>(arValue[i].pValue);
        if (usTaken > 0) std::memcpy(pb, pbValue + ulAt, usTaken);
        // BytesTaken left room for this zero, and it is written for an empty text too.
        if (usType == EAT_ASCII && arValue[i].uscValue > 0) pb[usTaken] = 0;
        arValue[i].usEAType = usType;
        arValue[i].uscValue = usTaken;
        ulAt += usStored;
    }
    if (!fFits) {
        // Entries before the bad one may already have changed buffers and types; zero lengths mark
        // all of them as not valid.
        SetAllLengths(arValue, n, 0);
        return FALSE;
    }
    arValue[n].uscValue = 0;
    return TRUE;
}

// For two values of 3 and 5 bytes, EAT_MVST needs 6 + 2 + 2 * 2 + 8 = 20 bytes and EAT_MVMT 6 + 2
// * 4 + 8 = 22.
ULONG EASizeMV(USHORT usEAType, const STRUC_EAT_DATA* arValue) {
    if (usEAType != EAT_MVST && usEAType != EAT_MVMT) return 0;
    std::uint64_t n = EACountValues(arValue);
    std::uint64_t ulSum = 0;
    for (std::uint64_t i = 0; i < n; ++i) ulSum += arValue[i].uscValue;
    std::uint64_t ulSize = usEAType == EAT_MVST ? kMVHead + 2 + kMVSTHead * n + ulSum : kMVHead + kMVMTHead * n + ulSum;
    // A sum too large for ULONG is held at its maximum, so a caller's limit check refuses it
    // instead of seeing a small wrapped size.
    return ulSize > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<ULONG>(ulSize);
}

// Must write exactly what EASizeMV counts, as callers compare the two.
ULONG EAFormatMV(USHORT usEAType, const STRUC_EAT_DATA* arValue, PBYTE pb, ULONG cb) {
    ULONG ulSize = EASizeMV(usEAType, arValue);
    ULONG n = EACountValues(arValue);
    // The entry count is stored in 16 bits, so longer lists are refused.
    if (ulSize == 0 || ulSize > cb || n > 0xFFFF) return 0;
    BOOL fMVST = usEAType == EAT_MVST;
    PutWord(pb + offsetof(STRUC_EAT_MV, usEAType), usEAType);
    PutWord(pb + offsetof(STRUC_EAT_MV, usCodepage), 0);
    PutWord(pb + offsetof(STRUC_EAT_MV, uscEA), static_cast<USHORT>(n));
    ULONG ulAt = kMVHead;
    if (fMVST) {
        // Types of later descriptors are not stored in this layout.
        PutWord(pb + ulAt, n > 0 ? arValue[0].usEAType : 0);
        ulAt += 2;
    }
    for (ULONG i = 0; i < n; ++i) {
        if (!fMVST) {
            PutWord(pb + ulAt, arValue[i].usEAType);
            ulAt += 2;
        }
        PutWord(pb + ulAt, arValue[i].uscValue);
        ulAt += 2;
        if (arValue[i].uscValue > 0) std::memcpy(pb + ulAt, arValue[i].pValue, arValue[i].uscValue);
        ulAt += arValue[i].uscValue;
    }
    return ulAt;
}

// The text's zero is not stored; EAParseASCII adds one when reading.
BOOL EAWriteASCII(PCSZ pszPathName, PCSZ pszEAName, PCSZ pszString) {
    return WriteSingle(pszPathName, pszEAName, EAT_ASCII, pszString, ULONG(std::strlen(pszString)));
}

BOOL EAWrite(PCSZ pszPathName, PCSZ pszEAName, PSTRUC_EAT_DATA pstrucValue) {
    return WriteSingle(pszPathName, pszEAName, pstrucValue->usEAType, pstrucValue->pValue, pstrucValue->uscValue);
}

BOOL EAWriteMV(PCSZ pszPathName, PCSZ pszEAName, USHORT usEAType, PSTRUC_EAT_DATA arValue) {
    // Tested before the type, so an empty list succeeds whatever usEAType is, and it does not
    // remove an attribute already stored.
    if (EACountValues(arValue) == 0) return TRUE;
    ULONG ulSize = EASizeMV(usEAType, arValue);
    if (ulSize == 0 || ulSize > kMaxValue) return FALSE;
    PBYTE pb = static_cast<PBYTE>(std::calloc(1, ulSize));
    if (pb == nullptr) return FALSE;
    BOOL fOk = EAFormatMV(usEAType, arValue, pb, ulSize) == ulSize && WriteValue(pszPathName, pszEAName, pb, ulSize);
    std::free(pb);
    return fOk;
}

BOOL EAWriteSet(PCSZ pszPathName, const STRUC_EAT_NAMED* arEA) {
    if (arEA[0].pszEAName == nullptr) return TRUE;
    // WriteList takes over the new list and frees it.
    return WriteList(pszPathName, CreateFEASet(arEA));
}

BOOL EAReadASCII(PCSZ pszPathName, PCSZ pszEAName, PSZ pszString, PUSHORT puscValue) {
    // Done before the query so that a failed query also leaves an empty text.
    if (*puscValue != 0 && pszString != nullptr) pszString[0] = '\0';
    PBYTE pbBlock = nullptr;
    const BYTE* pbValue = nullptr;
    USHORT cbValue = 0;
    if (!QueryValue(pszPathName, pszEAName, &pbBlock, &pbValue, &cbValue)) {
        *puscValue = 0;
        return FALSE;
    }
    BOOL fOk = EAParseASCII(pbValue, cbValue, pszString, puscValue);
    std::free(pbBlock);
    return fOk;
}

// When the query fails, only the length is reset; type and buffer keep what the caller had in
// them.
BOOL EARead(PCSZ pszPathName, PCSZ pszEAName, PSTRUC_EAT_DATA pstrucValue) {
    PBYTE pbBlock = nullptr;
    const BYTE* pbValue = nullptr;
    USHORT cbValue = 0;
    if (!QueryValue(pszPathName, pszEAName, &pbBlock, &pbValue, &cbValue)) {
        pstrucValue->uscValue = 0;
        return FALSE;
    }
    // pbValue points into pbBlock, so parsing must come before the free.
    BOOL fOk = EAParseValue(pbValue, cbValue, pstrucValue);
    std::free(pbBlock);
    return fOk;
}

BOOL EAReadMV(PCSZ pszPathName, PCSZ pszEAName, USHORT usEAType, PSTRUC_EAT_DATA arValue) {
    // Counted before the query, since the failure path needs the number to reset the lengths.
    ULONG n = EACountValues(arValue);
    if (n == 0) return TRUE;
    PBYTE pbBlock = nullptr;
    const BYTE* pbValue = nullptr;
    USHORT cbValue = 0;
    if (!QueryValue(pszPathName, pszEAName, &pbBlock, &pbValue, &cbValue)) {
        SetAllLengths(arValue, n, 0);
        return FALSE;
    }
    BOOL fOk = EAParseMV(pbValue, cbValue, usEAType, arValue);
    std::free(pbBlock);
    return fOk;
}
