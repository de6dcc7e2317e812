// Files, directories, directory search, path information and extended
// attributes of the OS/2 personality. OS/2 paths ("C:\KORVID\Benutzer") are
// CP850 texts with backslashes; names are matched without case.
#pragma once

#include "os2/types.h"

extern "C" {

// File attributes (FILESTATUS3.attrFile, search masks).
#define FILE_NORMAL 0x0000
#define FILE_READONLY 0x0001
#define FILE_HIDDEN 0x0002
#define FILE_SYSTEM 0x0004
#define FILE_DIRECTORY 0x0010
#define FILE_ARCHIVED 0x0020
// Search-mask bits that require an attribute instead of allowing it.
#define MUST_HAVE_READONLY 0x0100
#define MUST_HAVE_HIDDEN 0x0200
#define MUST_HAVE_SYSTEM 0x0400
#define MUST_HAVE_DIRECTORY 0x1000
#define MUST_HAVE_ARCHIVED 0x2000

// DosOpen: actions taken.
#define FILE_EXISTED 0x0001
#define FILE_CREATED 0x0002
#define FILE_TRUNCATED 0x0003
// DosOpen: open flags.
#define OPEN_ACTION_FAIL_IF_EXISTS 0x0000
#define OPEN_ACTION_OPEN_IF_EXISTS 0x0001
#define OPEN_ACTION_REPLACE_IF_EXISTS 0x0002
#define OPEN_ACTION_FAIL_IF_NEW 0x0000
#define OPEN_ACTION_CREATE_IF_NEW 0x0010
// DosOpen: open mode.
#define OPEN_ACCESS_READONLY 0x0000
#define OPEN_ACCESS_WRITEONLY 0x0001
#define OPEN_ACCESS_READWRITE 0x0002
#define OPEN_SHARE_DENYREADWRITE 0x0010
#define OPEN_SHARE_DENYWRITE 0x0020
#define OPEN_SHARE_DENYREAD 0x0030
#define OPEN_SHARE_DENYNONE 0x0040
#define OPEN_FLAGS_NOINHERIT 0x0080
#define OPEN_FLAGS_FAIL_ON_ERROR 0x2000
#define OPEN_FLAGS_WRITE_THROUGH 0x4000

// DosSetFilePtr origins.
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2

// DosQueryPathInfo / DosSetPathInfo / DosFindFirst levels.
#define FIL_STANDARD 1
#define FIL_QUERYEASIZE 2
#define FIL_QUERYEASFROMLIST 3
#define FIL_QUERYFULLNAME 5
// DosSetPathInfo option.
#define DSPI_WRTTHRU 0x10

// DosFindFirst: a handle value that asks for a new search handle.
#define HDIR_SYSTEM 1
#define HDIR_CREATE ((HDIR)-1)

// DosCopy options.
#define DCPY_EXISTING 0x0001
#define DCPY_APPEND 0x0002
#define DCPY_FAILEAS 0x0004

// Standard handles.
#define HF_STDIN 0
#define HF_STDOUT 1
#define HF_STDERR 2

// Date and time of a file in the FAT packing: day 1-31, month 1-12,
// year since 1980; two-second units, minutes, hours.
typedef struct _FDATE {
    USHORT day : 5;
    USHORT month : 4;
    USHORT year : 7;
} FDATE;
typedef struct _FTIME {
    USHORT twosecs : 5;
    USHORT minutes : 6;
    USHORT hours : 5;
} FTIME;
static_assert(sizeof(FDATE) == 2 && sizeof(FTIME) == 2);

typedef struct _FILESTATUS3 {
    FDATE fdateCreation;
    FTIME ftimeCreation;
    FDATE fdateLastAccess;
    FTIME ftimeLastAccess;
    FDATE fdateLastWrite;
    FTIME ftimeLastWrite;
    ULONG cbFile;
    ULONG cbFileAlloc;
    ULONG attrFile;
} FILESTATUS3, *PFILESTATUS3;
static_assert(sizeof(FILESTATUS3) == 24);

typedef struct _FILESTATUS4 {
    FDATE fdateCreation;
    FTIME ftimeCreation;
    FDATE fdateLastAccess;
    FTIME ftimeLastAccess;
    FDATE fdateLastWrite;
    FTIME ftimeLastWrite;
    ULONG cbFile;
    ULONG cbFileAlloc;
    ULONG attrFile;
    ULONG cbList;  // size of the path's whole EA set as a FEA2LIST
} FILESTATUS4, *PFILESTATUS4;
static_assert(sizeof(FILESTATUS4) == 28);

typedef struct _FILEFINDBUF3 {
    ULONG oNextEntryOffset;
    FDATE fdateCreation;
    FTIME ftimeCreation;
    FDATE fdateLastAccess;
    FTIME ftimeLastAccess;
    FDATE fdateLastWrite;
    FTIME ftimeLastWrite;
    ULONG cbFile;
    ULONG cbFileAlloc;
    ULONG attrFile;
    UCHAR cchName;
    CHAR achName[CCHMAXPATHCOMP];
} FILEFINDBUF3, *PFILEFINDBUF3;

// Extended-attribute records. Packed: their byte layout is the published one.
#pragma pack(push, 1)
typedef struct _GEA2 {
    ULONG oNextEntryOffset;
    BYTE cbName;
    CHAR szName[1];
} GEA2, *PGEA2;
typedef struct _GEA2LIST {
    ULONG cbList;
    GEA2 list[1];
} GEA2LIST, *PGEA2LIST;
typedef struct _FEA2 {
    ULONG oNextEntryOffset;
    BYTE fEA;
    BYTE cbName;
    USHORT cbValue;
    CHAR szName[1];
} FEA2, *PFEA2;
typedef struct _FEA2LIST {
    ULONG cbList;
    FEA2 list[1];
} FEA2LIST, *PFEA2LIST;
#pragma pack(pop)
static_assert(offsetof(FEA2, szName) == 8, "an FEA2 head is 8 bytes");
static_assert(offsetof(GEA2, szName) == 5, "a GEA2 head is 5 bytes");

typedef struct _EAOP2 {
    PGEA2LIST fpGEA2List;
    PFEA2LIST fpFEA2List;
    ULONG oError;
} EAOP2, *PEAOP2;

#define FEA_NEEDEA 0x80
// EA value types.
#define EAT_BINARY 0xFFFE
#define EAT_ASCII 0xFFFD
#define EAT_BITMAP 0xFFFB
#define EAT_METAFILE 0xFFFA
#define EAT_ICON 0xFFF9
#define EAT_EA 0xFFEE
#define EAT_MVMT 0xFFDF
#define EAT_MVST 0xFFDE
#define EAT_ASN1 0xFFDD
// Largest value set per path, as the platform allows.
#define MAX_EA_SET_SIZE 65536

APIRET APIENTRY DosOpen(PCSZ pszFileName, PHFILE phf, PULONG pulAction, ULONG cbFile, ULONG ulAttribute,
                        ULONG fsOpenFlags, ULONG fsOpenMode, PEAOP2 peaop2);
APIRET APIENTRY DosClose(HFILE hFile);
// Duplicates hFile: *phfNew 0xFFFFFFFF asks for a new handle; any other
// open handle (a standard handle too) is made to refer to hFile's file.
// "NUL" opened with DosOpen is the null device.
APIRET APIENTRY DosDupHandle(HFILE hFile, PHFILE phfNew);
APIRET APIENTRY DosRead(HFILE hFile, PVOID pBuffer, ULONG cbRead, PULONG pcbActual);
APIRET APIENTRY DosWrite(HFILE hFile, const void* pBuffer, ULONG cbWrite, PULONG pcbActual);
APIRET APIENTRY DosSetFilePtr(HFILE hFile, LONG ib, ULONG method, PULONG ibActual);
APIRET APIENTRY DosResetBuffer(HFILE hFile);  // flushes to disk; 0xFFFFFFFF: every open file
APIRET APIENTRY DosSetFileSize(HFILE hFile, ULONG cbSize);
APIRET APIENTRY DosQueryFileInfo(HFILE hf, ULONG ulInfoLevel, PVOID pInfo, ULONG cbInfoBuf);

APIRET APIENTRY DosDelete(PCSZ pszFile);
APIRET APIENTRY DosCreateDir(PCSZ pszDirName, PEAOP2 peaop2);
APIRET APIENTRY DosDeleteDir(PCSZ pszDir);
APIRET APIENTRY DosMove(PCSZ pszOld, PCSZ pszNew);
APIRET APIENTRY DosCopy(PCSZ pszOld, PCSZ pszNew, ULONG ulOptions);

APIRET APIENTRY DosQueryPathInfo(PCSZ pszPathName, ULONG ulInfoLevel, PVOID pInfoBuf, ULONG cbInfoBuf);
APIRET APIENTRY DosSetPathInfo(PCSZ pszPathName, ULONG ulInfoLevel, PVOID pInfoBuf, ULONG cbInfoBuf,
                               ULONG flOptions);

// DosEnumAttribute: what pvFile is, and the one level (names and value
// lengths, no values).
#define ENUMEA_REFTYPE_FHANDLE 0
#define ENUMEA_REFTYPE_PATH 1
#define ENUMEA_LEVEL_NO_VALUE 1
typedef FEA2 DENA2;
typedef PFEA2 PDENA2;
// Lists the EAs of a path (pvFile the path) or open file (pvFile points to
// its HFILE), from the ulEntry'th on (1 = the first): *pulCount is the number
// wanted on entry (0xFFFFFFFF: all that fit), the number returned on exit.
// Each DENA2 record begins on a 4-byte boundary; cbValue is the value's
// length.
APIRET APIENTRY DosEnumAttribute(ULONG ulRefType, PVOID pvFile, ULONG ulEntry, PVOID pvBuf, ULONG cbBuf,
                                 PULONG pulCount, ULONG ulInfoLevel);

APIRET APIENTRY DosFindFirst(PCSZ pszFileSpec, PHDIR phdir, ULONG flAttribute, PVOID pfindbuf, ULONG cbBuf,
                             PULONG pcFileNames, ULONG ulInfoLevel);
APIRET APIENTRY DosFindNext(HDIR hDir, PVOID pfindbuf, ULONG cbfindbuf, PULONG pcFilenames);
APIRET APIENTRY DosFindClose(HDIR hDir);

// Current drive (1 = A) and directory, per process.
APIRET APIENTRY DosQueryCurrentDisk(PULONG pdisknum, PULONG plogical);
APIRET APIENTRY DosSetDefaultDisk(ULONG disknum);
APIRET APIENTRY DosQueryCurrentDir(ULONG disknum, PBYTE pBuf, PULONG pcbBuf);
APIRET APIENTRY DosSetCurrentDir(PCSZ pszDir);

}  // extern "C"
