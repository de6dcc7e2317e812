// File helpers: whether a file exists, and emptying a directory tree.
#pragma once

#include "os2.h"

// Whether at least one file (not a directory) matches szFileName, which may
// hold wildcards. Hidden, system and read-only files count.
BOOL FileExist(PCSZ szFileName);

// Deletes everything that matches the search pattern szFileName (in practice
// a directory followed by "\*"): files are deleted, directories emptied the
// same way and removed, read-only, hidden and system attributes reset first.
// A symbolic link is removed, never followed. Errors of single entries are
// passed over. Returns the status of the last search step: the error of
// the first search, or ERROR_NO_MORE_FILES after a complete walk. The
// directory named by the pattern itself stays.
APIRET DelDir(PCSZ szFileName);
