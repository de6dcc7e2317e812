// history_append DIR USER COUNT: appends COUNT entries "USER: Eintrag NN
// (date / time)" to the history of the directory DIR, one call each, as the
// login program and the user object class do. Exit status 0 when every
// append reported success, 1 when one did not, 2 for a wrong call.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "History.h"

namespace {

bool ParseCount(const char* psz, int& iCount) {
    char* pszEnd = nullptr;
    long l = std::strtol(psz, &pszEnd, 10);
    if (pszEnd == psz || *pszEnd != '\0' || l < 0 || l > 1000) return false;
    iCount = static_cast<int>(l);
    return true;
}

std::string EventText(int i) {
    return std::string(i < 10 ? "Eintrag 0" : "Eintrag ") + std::to_string(i);
}

}  // namespace

int main(int argc, char** argv) {
    int iCount = 0;
    if (argc != 4 || !ParseCount(argv[3], iCount)) {
        std::fprintf(stderr, "usage: history_append DIR USER COUNT\n");
        return 2;
    }
    int iFailed = 0;
    for (int i = 0; i < iCount; ++i) {
        if (!History(argv[1], argv[2], EventText(i).c_str())) ++iFailed;
    }
    if (iFailed > 0) std::fprintf(stderr, "history_append: %d of %d appends failed\n", iFailed, iCount);
    return iFailed == 0 ? 0 : 1;
}
