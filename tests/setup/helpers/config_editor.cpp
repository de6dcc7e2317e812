// Runs the CONFIG.SYS editor once on the machine of its environment, as the
// installer does, for the tests of what a killed run leaves behind:
//   install              reads CONFIG.SYS, lists and makes the changes of an
//                        installation into C:\KORVID with Avelin
//   undo                 takes them out again
//   extract              only reads CONFIG.SYS
// After the command, "--file-limit N" limits the files the run writes to N
// bytes: the host ends the run with SIGXFSZ at the write that crosses it.
// Prints the result and ends with it; 100 when the installation finds
// nothing to change, 101 on bad arguments.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ConfigSys.h"

namespace {

const int kExitNothingToChange = 100;
const int kExitUsage = 101;

void SetText(char* psz, size_t cb, PCSZ pszText) { snprintf(psz, cb, "%s", pszText); }

void ChooseKorvidPaths(void) {
    for (int i = 0; i < 3; ++i) SetText(szFilePath[i], sizeof szFilePath[i], "C:\\KORVID");
    SetText(szFilePath[4], sizeof szFilePath[4], "C:\\KORVID\\Benutzer");
    sDriverType = 1;
}

BOOL LimitFileSize(PCSZ pszBytes) {
    char* pszEnd = NULL;
    unsigned long long cb = strtoull(pszBytes, &pszEnd, 10);
    if (!*pszBytes || *pszEnd) return FALSE;
    rlimit noCore = {0, 0};
    rlimit limit = {cb, cb};
    return setrlimit(RLIMIT_CORE, &noCore) == 0 && setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

int Install(void) {
    ChooseKorvidPaths();
    USHORT usResult = ExtractConfig();
    if (usResult > CFG_INSTALLED_DIFFERS) return usResult;
    fchZellInst = TRUE;
    TrimConfig();
    if (!TestConfig()) return kExitNothingToChange;
    return ChangeConfig();
}

int Undo(void) {
    ChooseKorvidPaths();
    SetText(szProtShell, sizeof szProtShell, "C:\\OS2\\PMSHELL.EXE");
    fchZellInst = TRUE;
    USHORT usResult = ExtractConfig();
    if (usResult > CFG_INSTALLED_DIFFERS) return usResult;
    return DeConfig();
}

}  // namespace

int main(int argc, char** argv) {
    BOOL fArgsOk = argc == 2 || (argc == 4 && strcmp(argv[2], "--file-limit") == 0);
    if (!fArgsOk || (argc == 4 && !LimitFileSize(argv[3]))) {
        fprintf(stderr, "Aufruf: config_editor install|undo|extract [--file-limit Bytes]\n");
        return kExitUsage;
    }
    ResetConfigState();
    int iResult;
    if (strcmp(argv[1], "install") == 0)
        iResult = Install();
    else if (strcmp(argv[1], "undo") == 0)
        iResult = Undo();
    else if (strcmp(argv[1], "extract") == 0)
        iResult = ExtractConfig();
    else {
        fprintf(stderr, "Unbekannter Befehl: %s\n", argv[1]);
        return kExitUsage;
    }
    printf("%s: %d\n", argv[1], iResult);
    return iResult;
}
