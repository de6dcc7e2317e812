// The C runtime's buffered text files, on OS/2 paths. Text mode ("r", "w",
// "a") turns CR LF on disk into LF when reading and LF into CR LF when
// writing, as the platform's C runtime does; "b" in the mode reads and writes
// bytes unchanged. Character 26 is passed through: callers that treat it as
// an end-of-file mark do so themselves.
#pragma once

#include "os2/types.h"

extern "C" {

typedef struct CRTFILE CRTFILE;

// NULL on failure; CrtLastError() then gives the platform's error code.
CRTFILE* CrtOpen(PCSZ pszFileName, PCSZ pszMode);
// As fgets: at most cb - 1 characters up to and including a line feed.
// NULL at the end of the file or on an error (CrtError tells them apart).
char* CrtGets(char* pszBuf, int cb, CRTFILE* pf);
// As fputs: nonnegative on success, -1 on a write error.
int CrtPuts(PCSZ psz, CRTFILE* pf);
int CrtWrite(const void* pData, ULONG cb, CRTFILE* pf);  // bytes as given; -1 on error
int CrtError(CRTFILE* pf);                               // nonzero after a read or write error
int CrtEof(CRTFILE* pf);
// Writes the buffer out and forces it to the disk; 0, or -1 on an error.
int CrtFlush(CRTFILE* pf);
// Flushes (without forcing to disk) and closes; 0, or -1 when the last write failed.
int CrtClose(CRTFILE* pf);
APIRET CrtLastError(void);

}  // extern "C"
