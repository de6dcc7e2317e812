// Child process for the information-block tests: writes what its process
// block says to the host file named by KV_ECHO_TO, one item per line:
//   pid=  ppid=  hmte=  program=  arguments=  env=NAME=value (each entry)
//   path= (what follows the environment block)  module= (DosQueryModuleName
//   of NULLHANDLE)
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os2.h"

int main() {
    const char* to = std::getenv("KV_ECHO_TO");
    if (!to) return 100;
    PTIB ptib = nullptr;
    PPIB ppib = nullptr;
    if (DosGetInfoBlocks(&ptib, &ppib) != NO_ERROR || !ptib || !ppib) return 102;
    FILE* f = std::fopen(to, "w");
    if (!f) return 101;
    std::fprintf(f, "pid=%u\nppid=%u\nhmte=%u\ntid=%u\n", ppib->pib_ulpid, ppib->pib_ulppid, ppib->pib_hmte,
                 ptib->tib_ptib2->tib2_ultid);
    const char* cmd = ppib->pib_pchcmd;
    std::fprintf(f, "program=%s\narguments=%s\n", cmd, cmd + std::strlen(cmd) + 1);
    const char* p = ppib->pib_pchenv;
    for (; *p; p += std::strlen(p) + 1) std::fprintf(f, "env=%s\n", p);
    std::fprintf(f, "path=%s\n", p + 1);
    char name[CCHMAXPATH];
    APIRET rc = DosQueryModuleName(NULLHANDLE, sizeof name, name);
    std::fprintf(f, "module=%s\nmodulerc=%u\n", rc == NO_ERROR ? name : "", rc);
    std::fclose(f);
    return 0;
}
