// Profiles: named files of applications, keys and values (docs/profile-format.md).
// Application and key names are CP850 byte strings compared exactly (with
// case); values are arbitrary bytes. A string value is stored with its
// terminating zero.
#pragma once

#include "os2/types.h"

extern "C" {

typedef LHANDLE HAB;  // anchor block; the profile calls accept any value
typedef LHANDLE HINI;
typedef HINI* PHINI;

// The profiles of the process: the files named by USER_INI and SYSTEM_INI
// (OS/2 paths) of its environment. HINI_PROFILE queries the user profile
// first, then the system profile, and writes into the user profile.
#define HINI_PROFILE ((HINI)0)
#define HINI_USERPROFILE ((HINI)-1)
#define HINI_SYSTEMPROFILE ((HINI)-2)
#define HINI_USER HINI_USERPROFILE
#define HINI_SYSTEM HINI_SYSTEMPROFILE

typedef struct _PRFPROFILE {
    ULONG cchUserName;  // in: size of pszUserName; out: length of the name with its zero
    PSZ pszUserName;
    ULONG cchSysName;
    PSZ pszSysName;
} PRFPROFILE, *PPRFPROFILE;

// Opens (and creates when missing) the profile file pszFileName, an OS/2
// path. NULLHANDLE when the path is bad or the file is not a profile.
HINI APIENTRY PrfOpenProfile(HAB hab, PCSZ pszFileName);
// FALSE for HINI_PROFILE, HINI_USERPROFILE, HINI_SYSTEMPROFILE and unknown handles.
BOOL APIENTRY PrfCloseProfile(HINI hini);
// The names of the user and system profile files. With both sizes 0 only
// the sizes are returned (each with the terminating zero); otherwise both
// buffers must be large enough (FALSE when not).
BOOL APIENTRY PrfQueryProfile(HAB hab, PPRFPROFILE pPrfProfile);

// The value as a string (cut at its first zero byte), or pszDefault when the
// key is missing; pszApp NULL gives the application names, pszKey NULL the
// key names of pszApp, each as "name\0name\0\0". The text is cut to fit
// cchBufferMax and always terminated. Returns the number of bytes put into
// pBuffer, the terminating zero included (0 when nothing was found and
// pszDefault is NULL).
ULONG APIENTRY PrfQueryProfileString(HINI hini, PCSZ pszApp, PCSZ pszKey, PCSZ pszDefault, PVOID pBuffer,
                                     ULONG cchBufferMax);
// Stores pszData with its terminating zero. pszData NULL deletes the key,
// pszKey NULL deletes the whole application.
BOOL APIENTRY PrfWriteProfileString(HINI hini, PCSZ pszApp, PCSZ pszKey, PCSZ pszData);
// The value's bytes (names lists as above). *pulBufferMax: in the size of
// pBuffer, out the bytes stored. A value larger than the buffer: the part
// that fits is stored and the result is FALSE.
BOOL APIENTRY PrfQueryProfileData(HINI hini, PCSZ pszApp, PCSZ pszKey, PVOID pBuffer, PULONG pulBufferMax);
// Stores cchDataLen bytes. pData NULL deletes the key, pszKey NULL the
// application.
BOOL APIENTRY PrfWriteProfileData(HINI hini, PCSZ pszApp, PCSZ pszKey, PVOID pData, ULONG cchDataLen);
// Size of a value, or of the names list (pszApp or pszKey NULL). FALSE when
// the application or key does not exist.
BOOL APIENTRY PrfQueryProfileSize(HINI hini, PCSZ pszApp, PCSZ pszKey, PULONG pulReqLen);
// The value read as a decimal number (leading blanks, a sign, digits; 0 when
// it starts with no digit), or sDefault when the key is missing.
LONG APIENTRY PrfQueryProfileInt(HINI hini, PCSZ pszApp, PCSZ pszKey, LONG sDefault);

}  // extern "C"
