// Extended-attribute access: typed values per path and name, read and
// written through the platform's FEA2LIST, GEA2LIST and EAOP2 records.
// Every function returns a truth value (nonzero for success) and keeps no
// state between calls; every buffer is allocated for the call and released
// before it returns.
#pragma once

#include "os2.h"

// A value descriptor. For a write: the value's type, its length and its
// bytes. For a read: on entry uscValue is the size of the buffer pValue, on
// return the length taken or stored (see each function).
typedef struct _STRUC_EAT_DATA {
    USHORT usEAType;
    USHORT uscValue;
    PVOID pValue;
} STRUC_EAT_DATA, *PSTRUC_EAT_DATA;
// A value list (arValue) is an array of descriptors that ends with one whose
// pValue is null.

// One EA of a set that EAWriteSet writes in one call. usMVType 0: a single
// value, *pstrucValue, of its own type (as EAWrite); EAT_MVST or EAT_MVMT:
// the value list pstrucValue as one multi-valued EA (as EAWriteMV). A set
// (arEA) is an array of these that ends with one whose pszEAName is null.
typedef struct _STRUC_EAT_NAMED {
    PCSZ pszEAName;
    USHORT usMVType;
    PSTRUC_EAT_DATA pstrucValue;
} STRUC_EAT_NAMED, *PSTRUC_EAT_NAMED;

// Overlays of the stored value layouts (16-bit fields, little-endian); the
// byte fields mark where the value bytes begin.
#pragma pack(push, 1)
typedef struct _STRUC_EAT_SV {  // a single value
    USHORT usEAType;
    USHORT uscValue;
    CHAR cValue[1];
} STRUC_EAT_SV, *PSTRUC_EAT_SV;
typedef struct _STRUC_EAT_MV {  // the head of a multi-valued EA
    USHORT usEAType;
    USHORT usCodepage;
    USHORT uscEA;
} STRUC_EAT_MV, *PSTRUC_EAT_MV;
typedef struct _STRUC_MVMT {  // one entry of an EAT_MVMT list
    USHORT usEAType;
    USHORT uscValue;
    BYTE bValue[1];
} STRUC_MVMT, *PSTRUC_MVMT;
typedef struct _STRUC_MVST {  // one entry of an EAT_MVST list (behind the common type)
    USHORT uscValue;
    BYTE bValue[1];
} STRUC_MVST, *PSTRUC_MVST;
#pragma pack(pop)
static_assert(sizeof(STRUC_EAT_MV) == 6 && offsetof(STRUC_EAT_SV, cValue) == 4);
static_assert(offsetof(STRUC_MVMT, bValue) == 4 && offsetof(STRUC_MVST, bValue) == 2);

// Request records. Each is one block from malloc; release it with free().
// CreateGEAList: the GEA2LIST for one name (name length + 10 bytes).
PGEA2LIST CreateGEAList(PCSZ pszName);
// CreateFEAList: the FEA2LIST for one EA whose value bytes (type word
// first) are pValue, uscValue bytes long (name + value + 13 bytes). NULL for
// a name longer than 255 characters.
PFEA2LIST CreateFEAList(PCSZ pszName, const VOID* pValue, USHORT uscValue);
// CreateFEASet: the FEA2LIST of every EA of the set arEA, each entry
// padded to 4 bytes. NULL for an empty set or a bad entry: a name longer
// than 255 characters, another usMVType, an empty value list, a value
// layout longer than one EA entry can carry.
PFEA2LIST CreateFEASet(const STRUC_EAT_NAMED* arEA);
// CreateEAOPRd: an EAOP2 followed in the same block by a reply FEA2LIST of
// ulcBuffer bytes, for reading the names of pGEAl.
PEAOP2 CreateEAOPRd(ULONG ulcBuffer, PGEA2LIST pGEAl);
// CreateEAOPWr: an EAOP2 for writing pFEAl (no GEA list).
PEAOP2 CreateEAOPWr(PFEA2LIST pFEAl);

// Writes pszString (without its zero) as an EAT_ASCII value; an empty text
// stays a present EA of length 0.
BOOL EAWriteASCII(PCSZ pszPathName, PCSZ pszEAName, PCSZ pszString);
// Reads an EAT_ASCII value into pszString, whose size is *puscValue: at most
// size - 1 characters and a zero; *puscValue becomes the stored length
// (which may exceed what was copied). Size 0 touches no buffer and only
// reports the length. An absent EA: empty text, length 0, success. Another
// type: failure. On failure *puscValue is 0.
BOOL EAReadASCII(PCSZ pszPathName, PCSZ pszEAName, PSZ pszString, PUSHORT puscValue);
// Writes one value of type usEAType, uscValue bytes from pValue.
BOOL EAWrite(PCSZ pszPathName, PCSZ pszEAName, PSTRUC_EAT_DATA pstrucValue);
// Reads one value of any type: usEAType becomes the stored type, at most
// uscValue bytes are copied (an EAT_ASCII value is zero-terminated within
// the buffer) and uscValue becomes the stored length. An absent EA: length
// 0 (type unchanged), success. On failure uscValue is 0.
BOOL EARead(PCSZ pszPathName, PCSZ pszEAName, PSTRUC_EAT_DATA pstrucValue);
// Writes the list arValue as one EA of type EAT_MVST (the first
// descriptor's type is the common type) or EAT_MVMT. An empty list is a
// success that writes nothing; another type is a failure.
BOOL EAWriteMV(PCSZ pszPathName, PCSZ pszEAName, USHORT usEAType, PSTRUC_EAT_DATA arValue);
// Writes every EA of the set arEA in one platform call, which the platform
// applies in one store transaction: the path then carries all of them, or,
// when the call fails or the process dies in it, none of them changed. An
// empty set is a success that writes nothing; a bad entry (CreateFEASet)
// fails the call before anything is written. Names the set leaves out keep
// their values.
BOOL EAWriteSet(PCSZ pszPathName, const STRUC_EAT_NAMED* arEA);
// Reads an EA of type usEAType into the buffers of arValue: each descriptor
// gets the entry's type and the number of bytes taken (an EAT_ASCII entry at
// most size - 1 bytes and a zero); descriptors beyond the stored values get
// length 0. An absent EA: every length and type 0, success. A stored EA of
// another type: failure. On failure every length is 0.
BOOL EAReadMV(PCSZ pszPathName, PCSZ pszEAName, USHORT usEAType, PSTRUC_EAT_DATA arValue);

// The parsing of what the platform returns, as pure functions over bytes.
// Stored lengths are checked against the bytes present: a value whose
// layout does not fit its bytes is a failure, never read beyond them.
//
// EAParseReply: the value bytes of the single entry of a reply FEA2LIST
// that lies in cbBuffer bytes at pbList. *pcbValue 0: the EA is absent.
BOOL EAParseReply(const BYTE* pbList, ULONG cbBuffer, const BYTE** ppbValue, PUSHORT pcbValue);
// The rules of EAReadASCII, EARead and EAReadMV applied to value bytes
// (cbValue 0: an absent EA).
BOOL EAParseASCII(const BYTE* pbValue, USHORT cbValue, PSZ pszString, PUSHORT puscValue);
BOOL EAParseValue(const BYTE* pbValue, USHORT cbValue, PSTRUC_EAT_DATA pstrucValue);
BOOL EAParseMV(const BYTE* pbValue, USHORT cbValue, USHORT usEAType, PSTRUC_EAT_DATA arValue);
// Number of descriptors of a value list before its end.
ULONG EACountValues(const STRUC_EAT_DATA* arValue);
// Size of the stored multi-value layout of arValue (0 for a type other
// than EAT_MVST or EAT_MVMT); EAFormatMV writes it into pb (cb bytes) and
// returns the number of bytes written, 0 when it does not fit.
ULONG EASizeMV(USHORT usEAType, const STRUC_EAT_DATA* arValue);
ULONG EAFormatMV(USHORT usEAType, const STRUC_EAT_DATA* arValue, PBYTE pb, ULONG cb);
