// Memview: prints the shared state block of the machine for diagnosis. Takes
// no arguments, changes nothing and always ends with exit code 0. Started
// by a person without the machine's settings, it looks at the machine that
// runs (kv/machine.h); why it found none is said on standard error.
#include <cstdio>
#include <string>

#include "MemviewFormat.h"
#include "Share.h"
#include "kv/cp850.h"
#include "kv/machine.h"
#include "os2/dosmem.h"
#include "os2/errors.h"

namespace {

// Texts of the system are code page 850; the host's console reads UTF-8.
void Print(const std::string& cp850) {
    std::string utf8 = kv::Cp850ToUtf8(cp850);
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

int main() {
    std::string why;
    if (kv::machine::UseRunning(why) != NO_ERROR) std::fprintf(stderr, "memview: %s\n", why.c_str());
    PSHARE1 pShare = nullptr;
    if (ShareOpen(&pShare) != NO_ERROR) {
        Print(MEMVIEW_NOT_FOUND);
        return 0;
    }
    Print(MemviewFormat(reinterpret_cast<const BYTE*>(pShare), SHARE_SIZE));
    DosFreeMem(pShare);
    return 0;
}
