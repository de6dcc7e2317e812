// The environment of a graphical shell started for a user with a private
// system profile: the login program's own environment with the user's
// extra lines merged in.
#pragma once

#include "os2.h"

// Merges the extra text (lines NAME=value separated by CR and/or LF) into
// the environment block pszOwnEnv ("NAME=value\0...\0\0"). A variable of the
// block is dropped when a line of the extra text has the same name ignoring
// case; then every extra line with a value is appended, its name upper-cased
// by the country's case mapping; a line "NAME=" alone only removes NAME.
// With pszOut NULL only the size of the result (final zero included) is
// counted; otherwise at most cbOut bytes are written. Returns the size
// of the whole result, or 0 when pszOut is given and it does not fit.
ULONG MergeEnvironment(PCSZ pszOwnEnv, PCSZ pszExtra, PSZ pszOut, ULONG cbOut);

// The merged block in new memory (release with free), or NULL on a failure.
PSZ BuildShellEnvironment(PCSZ pszOwnEnv, PCSZ pszExtra);

// The platform's environment block of this process ("NAME=value\0...\0\0").
PCSZ QueryOwnEnvironment(VOID);
