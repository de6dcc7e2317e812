// Bounds-safe text building for the login program's fixed buffers.
#pragma once

#include <cstring>
#include <initializer_list>

#include "os2.h"

// Writes the pieces one behind the other into pszOut (cbOut bytes), cut to
// fit and always terminated. Returns the length of the whole text, so a
// result >= cbOut tells that it was cut.
inline ULONG TextJoin(PSZ pszOut, ULONG cbOut, std::initializer_list<PCSZ> pieces) {
    ULONG cchAll = 0;
    ULONG cchDone = 0;
    for (PCSZ psz : pieces) {
        ULONG cch = psz ? static_cast<ULONG>(std::strlen(psz)) : 0;
        if (cbOut > 0 && cchDone < cbOut - 1) {
            ULONG cchTake = cch < cbOut - 1 - cchDone ? cch : cbOut - 1 - cchDone;
            std::memcpy(pszOut + cchDone, psz, cchTake);
            cchDone += cchTake;
        }
        cchAll += cch;
    }
    if (cbOut > 0) pszOut[cchDone] = 0;
    return cchAll;
}
