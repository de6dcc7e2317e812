// The value bytes of an EA exactly as the platform returns them, for tests
// that check what the EA library stored.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "os2.h"

namespace cutiltest {

inline std::string Word(USHORT us) {
    return std::string{char(us & 0xFF), char(us >> 8)};
}

// Type word first; "absent" when the path does not carry the name,
// "error N" when the query fails.
inline std::string RawEA(const char* pszPath, const char* pszName) {
    size_t cbName = std::strlen(pszName);
    std::vector<BYTE> abGEA(4 + 5 + cbName + 1);
    PGEA2LIST pGEAl = reinterpret_cast<PGEA2LIST>(abGEA.data());
    pGEAl->cbList = ULONG(abGEA.size());
    pGEAl->list[0].oNextEntryOffset = 0;
    pGEAl->list[0].cbName = BYTE(cbName);
    std::memcpy(pGEAl->list[0].szName, pszName, cbName + 1);
    std::vector<BYTE> abFEA(70000);
    PFEA2LIST pFEAl = reinterpret_cast<PFEA2LIST>(abFEA.data());
    pFEAl->cbList = ULONG(abFEA.size());
    EAOP2 eaop{pGEAl, pFEAl, 0};
    APIRET rc = DosQueryPathInfo(pszPath, FIL_QUERYEASFROMLIST, &eaop, sizeof(eaop));
    if (rc != NO_ERROR) return "error " + std::to_string(rc);
    const FEA2& fea = pFEAl->list[0];
    if (fea.cbValue == 0) return "absent";
    return std::string(fea.szName + fea.cbName + 1, fea.cbValue);
}

}  // namespace cutiltest
