// The shell's environment: the own block merged with the user's lines.
#include "ShellEnv.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "os2/dosnls.h"

extern char** environ;

namespace {

bool IsLineEnd(CHAR ch) { return ch == '\r' || ch == '\n'; }

// Length of the name of a line or variable: the text before its first
// "=", CR or LF (or its end).
ULONG NameLength(PCSZ psz, ULONG cch) {
    ULONG i = 0;
    while (i < cch && psz[i] != '=' && !IsLineEnd(psz[i])) ++i;
    return i;
}

bool SameNameIgnoringCase(PCSZ pszA, PCSZ pszB, ULONG cch) {
    CHAR szA[2] = {0, 0};
    CHAR szB[2] = {0, 0};
    COUNTRYCODE cc = {0, 0};
    for (ULONG i = 0; i < cch; ++i) {
        szA[0] = pszA[i];
        szB[0] = pszB[i];
        DosMapCase(1, &cc, szA);
        DosMapCase(1, &cc, szB);
        if (szA[0] != szB[0]) return false;
    }
    return true;
}

// Calls fn(pszLine, cchLine) for each line of the extra text.
template <typename Fn>
void ForEachLine(PCSZ pszExtra, Fn fn) {
    if (!pszExtra) return;
    PCSZ p = pszExtra;
    while (*p) {
        while (*p && IsLineEnd(*p)) ++p;
        if (!*p) break;
        PCSZ pszStart = p;
        while (*p && !IsLineEnd(*p)) ++p;
        fn(pszStart, static_cast<ULONG>(p - pszStart));
    }
}

bool NamedInExtra(PCSZ pszVar, ULONG cchName, PCSZ pszExtra) {
    bool fFound = false;
    ForEachLine(pszExtra, [&](PCSZ pszLine, ULONG cchLine) {
        if (!fFound && NameLength(pszLine, cchLine) == cchName && SameNameIgnoringCase(pszVar, pszLine, cchName))
            fFound = true;
    });
    return fFound;
}

// Collects the result; counts only while pszOut is NULL.
struct Sink {
    PSZ pszOut;
    ULONG cbOut;
    ULONG cb = 0;
    bool fOverflow = false;
    void Put(PCSZ pch, ULONG cch) {
        if (pszOut && !fOverflow) {
            if (cb + cch > cbOut) {
                fOverflow = true;
            } else {
                std::memcpy(pszOut + cb, pch, cch);
            }
        }
        cb += cch;
    }
    void PutZero() { Put("", 1); }
};

}  // namespace

ULONG MergeEnvironment(PCSZ pszOwnEnv, PCSZ pszExtra, PSZ pszOut, ULONG cbOut) {
    Sink sink{pszOut, cbOut};
    for (PCSZ pszVar = pszOwnEnv; pszVar && *pszVar; pszVar += std::strlen(pszVar) + 1) {
        ULONG cchVar = static_cast<ULONG>(std::strlen(pszVar));
        if (NamedInExtra(pszVar, NameLength(pszVar, cchVar), pszExtra)) continue;
        sink.Put(pszVar, cchVar);
        sink.PutZero();
    }
    ForEachLine(pszExtra, [&](PCSZ pszLine, ULONG cchLine) {
        const char* pchEq = static_cast<const char*>(std::memchr(pszLine, '=', cchLine));
        if (!pchEq || pchEq + 1 == pszLine + cchLine) return;  // no "=", or nothing behind it
        ULONG cchName = static_cast<ULONG>(pchEq - pszLine);
        CHAR szName[256];
        ULONG cchDone = 0;
        COUNTRYCODE cc = {0, 0};
        while (cchDone < cchName) {  // the name upper-cased, in pieces of a small buffer
            ULONG cchPiece = cchName - cchDone < sizeof szName ? cchName - cchDone : sizeof szName;
            std::memcpy(szName, pszLine + cchDone, cchPiece);
            DosMapCase(cchPiece, &cc, szName);
            sink.Put(szName, cchPiece);
            cchDone += cchPiece;
        }
        sink.Put(pchEq, static_cast<ULONG>(pszLine + cchLine - pchEq));
        sink.PutZero();
    });
    sink.PutZero();
    if (sink.fOverflow) return 0;
    return sink.cb;
}

PSZ BuildShellEnvironment(PCSZ pszOwnEnv, PCSZ pszExtra) {
    ULONG cb = MergeEnvironment(pszOwnEnv, pszExtra, nullptr, 0);
    if (cb == 0) return nullptr;
    PSZ pszEnv = static_cast<PSZ>(std::malloc(cb));
    if (!pszEnv) return nullptr;
    if (MergeEnvironment(pszOwnEnv, pszExtra, pszEnv, cb) != cb) {
        std::free(pszEnv);
        return nullptr;
    }
    return pszEnv;
}

PCSZ QueryOwnEnvironment(VOID) {
    // The host keeps the environment as a vector; the platform's block is
    // built from it per thread and kept until that thread's next call.
    static thread_local std::string strBlock;
    strBlock.clear();
    for (char** pp = environ; pp && *pp; ++pp) strBlock.append(*pp, std::strlen(*pp) + 1);
    strBlock.push_back('\0');
    return strBlock.data();
}
