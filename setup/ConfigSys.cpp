// The installer's CONFIG.SYS editor. See ConfigSys.h and docs/config-editor.md.
#include "ConfigSys.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kv/fault.h"
#include "kv/machine.h"
#include "kv/replace.h"
#include "os2/dosfile.h"
#include "os2/errors.h"

const ExtractItem ExtractList[6] = {
    {"LIBPATH =", 2},
    {"SET HELP =", 3},
    {"SET RUNWORKPLACE =", 3},
    {"SET ZELLWORKPLACE =", 3},
    {"PROTSHELL =", 2},
    {"SET ZELL =", 3},
};

const ConfigItem ConfigList[CFG_ROWS] = {
    {"SET RUNWORKPLACE=*\\Marlo.Exe", 2, 0, 2},
    {"SET ZELLWORKPLACE=*", 2, 0, 3},
    {"SET ZELL=*", 2, 0, 4},
    {"PROTSHELL=*\\Avelin.EXE", 1, 1, 2},
};

char szFilePath[5][CCH_CFGPATH];
char szProtShell[CCH_CFGVALUE];
char szLIBPATH[CCH_CFGVALUE];
char szHELPSET[CCH_CFGVALUE];
BOOL fchIsZellWP;
BOOL fchIsZellVar;
BOOL fchZellInst;
SHORT sDriverType;
PSZ ConfigChg[CFG_ROWS];
PSZ pszOldConfig;
char szSystemDrive[4];

namespace {

enum ExtractRow { ROW_LIBPATH, ROW_HELP, ROW_RUNWORKPLACE, ROW_ZELLWORKPLACE, ROW_PROTSHELL, ROW_ZELL };

char szChangeBuf[CFG_ROWS][CCH_CFGCHANGE];
CFGTEXT txtOldConfig;
char szNoListing[1];

PCSZ kszConfigName = "CONFIG.SYS";
PCSZ kszWorkName = "CONFIG.$$$";
PCSZ kszBackupCopyName = "CONFIG.$BK";  // the backup while it is copied; never a backup name
const int kcBackupNames = 100;

// Copies a text into a buffer of cb bytes, cut to fit.
void CopyText(char* pszTo, size_t cb, PCSZ pszFrom) {
    if (cb == 0) return;
    size_t cch = strnlen(pszFrom, cb - 1);
    memcpy(pszTo, pszFrom, cch);
    pszTo[cch] = '\0';
}

char ToCapital(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

void RootFileName(char* pszPath, size_t cb, PCSZ pszName) { snprintf(pszPath, cb, "%s%s", szSystemDrive, pszName); }

// CONFIG.BAK, CONFIG.BK1..CONFIG.BK9, CONFIG.B10..CONFIG.B99.
void BackupName(int iBackup, char* pszPath, size_t cb) {
    if (iBackup == 0)
        snprintf(pszPath, cb, "%sCONFIG.BAK", szSystemDrive);
    else if (iBackup < 10)
        snprintf(pszPath, cb, "%sCONFIG.BK%d", szSystemDrive, iBackup);
    else
        snprintf(pszPath, cb, "%sCONFIG.B%d", szSystemDrive, iBackup);
}

// The reading rule and the change rule.
BOOL ReadRuleMatches(PCSZ pszPattern, USHORT usWordCount, PCSZ pszLine) {
    SHORT sResult = CompareCfgString(pszPattern, pszLine);
    return sResult == 0 || sResult > static_cast<SHORT>(usWordCount);
}

BOOL ChangeRuleMatches(PCSZ pszPattern, USHORT usWordCount, PCSZ pszLine) {
    return CompareCfgString(pszPattern, pszLine) > static_cast<SHORT>(usWordCount);
}

PCSZ ChangePattern(int iRow) { return ConfigChg[iRow] ? ConfigChg[iRow] : ConfigList[iRow].ConfigLine; }

// The value of a line: after its first "=", leading blanks skipped.
PCSZ LineValue(PCSZ pszLine) {
    PCSZ psz = strchr(pszLine, '=');
    if (!psz) return pszLine + strlen(pszLine);
    ++psz;
    while (*psz == ' ') ++psz;
    return psz;
}

// A new line: the first cchPrefix characters of pszPrefix, then the rest.
void SetChange(int iRow, PCSZ pszPrefix, size_t cchPrefix, PCSZ pszA, PCSZ pszB = "", PCSZ pszC = "", PCSZ pszD = "") {
    snprintf(szChangeBuf[iRow], sizeof szChangeBuf[iRow], "%.*s%s%s%s%s", static_cast<int>(cchPrefix), pszPrefix,
             pszA, pszB, pszC, pszD);
    ConfigChg[iRow] = szChangeBuf[iRow];
}

void ClearListing(void) {
    CfgTextFree(&txtOldConfig);
    szNoListing[0] = '\0';
    pszOldConfig = szNoListing;
}

// One raw piece as fgets gives it: up to 999 characters, up to and
// including a line feed. The real length is found even when the piece holds
// zero bytes: the buffer is filled with a nonzero byte first, so the last
// zero is the end the read wrote.
int ReadPiece(CFGREADER* pReader, char* pch, size_t* pcch) {
    if (pReader->pf) {
        memset(pch, 0xFF, CCH_CFGPIECE + 1);
        if (!CrtGets(pch, CCH_CFGPIECE + 1, pReader->pf))
            return CrtError(pReader->pf) ? CFGREAD_ERROR : CFGREAD_END;
        const void* pvEnd = memrchr(pch, '\0', CCH_CFGPIECE + 1);
        *pcch = static_cast<size_t>(static_cast<const char*>(pvEnd) - pch);
        return CFGREAD_LINE;
    }
    if (pReader->ofsMem >= pReader->cbMem) return CFGREAD_END;
    const char* pchFrom = pReader->pchMem + pReader->ofsMem;
    size_t cbLeft = pReader->cbMem - pReader->ofsMem;
    size_t cch = cbLeft < CCH_CFGPIECE ? cbLeft : CCH_CFGPIECE;
    const void* pvLineFeed = memchr(pchFrom, '\n', cch);
    if (pvLineFeed) cch = static_cast<size_t>(static_cast<const char*>(pvLineFeed) - pchFrom) + 1;
    memcpy(pch, pchFrom, cch);
    pch[cch] = '\0';
    pReader->ofsMem += cch;
    *pcch = cch;
    return CFGREAD_LINE;
}

BOOL WriteBytes(CRTFILE* pf, const char* pch, size_t cch) {
    const size_t kcbMaxWrite = 0x10000;
    for (size_t ofs = 0; ofs < cch; ofs += kcbMaxWrite) {
        size_t cb = cch - ofs < kcbMaxWrite ? cch - ofs : kcbMaxWrite;
        if (CrtWrite(pch + ofs, static_cast<ULONG>(cb), pf) < 0) return FALSE;
    }
    return TRUE;
}

// One line and its line feed, in one write (a line longer than any the
// editor makes, in several); text mode makes the line feed CR LF on disk.
BOOL WriteLine(CFGWRITER* pWriter, const char* pchPrefix, size_t cchPrefix, const char* pch, size_t cch) {
    if (pWriter->pMem) {
        return CfgTextAppend(pWriter->pMem, pchPrefix, cchPrefix) && CfgTextAppend(pWriter->pMem, pch, cch) &&
               CfgTextAppend(pWriter->pMem, "\n", 1);
    }
    char achLine[CCH_CFGCHANGE + 8];
    if (cchPrefix + cch + 1 > sizeof achLine)
        return WriteBytes(pWriter->pf, pchPrefix, cchPrefix) && WriteBytes(pWriter->pf, pch, cch) &&
               WriteBytes(pWriter->pf, "\n", 1);
    memcpy(achLine, pchPrefix, cchPrefix);
    memcpy(achLine + cchPrefix, pch, cch);
    achLine[cchPrefix + cch] = '\n';
    return CrtWrite(achLine, static_cast<ULONG>(cchPrefix + cch + 1), pWriter->pf) >= 0;
}

// What is to be written next for the line being rewritten: the line, the
// line commented out, or a new line.
struct PendingOutput {
    PCSZ pszPrefix;
    const char* pch;
    size_t cch;
};

BOOL WritePending(CFGWRITER* pWriter, const PendingOutput& pending) {
    return WriteLine(pWriter, pending.pszPrefix, strlen(pending.pszPrefix), pending.pch, pending.cch);
}

void SetPendingText(PendingOutput* pPending, PCSZ psz) { *pPending = {"", psz, strlen(psz)}; }

BOOL AppendListingLine(CFGTEXT* pListing, PCSZ pszPrefix, const char* pch, size_t cch) {
    return CfgTextAppend(pListing, pszPrefix, strlen(pszPrefix)) && CfgTextAppend(pListing, pch, cch) &&
           CfgTextAppend(pListing, "\r\n", 2);
}

BOOL AppendListingText(CFGTEXT* pListing, PCSZ psz) { return AppendListingLine(pListing, "", psz, strlen(psz)); }

BOOL PathExists(PCSZ pszPath) {
    FILESTATUS3 fs;
    return DosQueryPathInfo(pszPath, FIL_STANDARD, &fs, sizeof fs) == NO_ERROR;
}

// Removes a file the editor made, also a read-only one (a copy of a
// read-only CONFIG.SYS is one).
void RemoveOwnFile(PCSZ pszPath) {
    FILESTATUS3 fs;
    if (DosQueryPathInfo(pszPath, FIL_STANDARD, &fs, sizeof fs) != NO_ERROR) return;
    if (fs.attrFile & FILE_READONLY) {
        fs.attrFile &= ~FILE_READONLY;
        DosSetPathInfo(pszPath, FIL_STANDARD, &fs, sizeof fs, 0);
    }
    DosDelete(pszPath);
}

// A run killed midway leaves the work file and the backup's copy in the
// making; no other file is touched before the replace.
void RemoveLeftovers(void) {
    char szPath[CCHMAXPATH];
    RootFileName(szPath, sizeof szPath, kszWorkName);
    RemoveOwnFile(szPath);
    RootFileName(szPath, sizeof szPath, kszBackupCopyName);
    RemoveOwnFile(szPath);
}

}  // namespace

void ResetConfigState(void) {
    memset(szFilePath, 0, sizeof szFilePath);
    szProtShell[0] = szLIBPATH[0] = szHELPSET[0] = '\0';
    fchIsZellWP = fchIsZellVar = fchZellInst = FALSE;
    sDriverType = 0;
    for (PSZ& psz : ConfigChg) psz = NULL;
    ClearListing();
    CopyText(szSystemDrive, sizeof szSystemDrive, "C:\\");
}

SHORT CompareCfgString(PCSZ szExample, PCSZ szLine) {
    if (!szExample || !szLine) return 1;
    while (*szLine == ' ') ++szLine;
    SHORT sWords = 1;
    for (; *szExample; ++szExample) {
        if (*szExample == ' ') {
            while (*szLine == ' ') ++szLine;
            ++sWords;
            continue;
        }
        if (ToCapital(*szExample) != ToCapital(*szLine)) return sWords;
        if (*szLine == '=') ++sWords;
        ++szLine;
    }
    return 0;
}

// ---- Texts, line sources and sinks ----------------------------------------

BOOL CfgTextAppend(CFGTEXT* pText, const char* pch, size_t cch) {
    if (pText->cch + cch + 1 > pText->cb) {
        size_t cbNew = pText->cb ? pText->cb : 256;
        while (cbNew < pText->cch + cch + 1) cbNew *= 2;
        char* pchNew = static_cast<char*>(realloc(pText->pch, cbNew));
        if (!pchNew) return FALSE;
        pText->pch = pchNew;
        pText->cb = cbNew;
    }
    if (cch) memcpy(pText->pch + pText->cch, pch, cch);
    pText->cch += cch;
    pText->pch[pText->cch] = '\0';
    return TRUE;
}

void CfgTextFree(CFGTEXT* pText) {
    free(pText->pch);
    *pText = {};
}

void CfgReaderFromFile(CFGREADER* pReader, CRTFILE* pf) {
    memset(pReader, 0, sizeof *pReader);
    pReader->pf = pf;
    pReader->iAhead = -1;
}

void CfgReaderFromMemory(CFGREADER* pReader, const char* pch, size_t cb) {
    memset(pReader, 0, sizeof *pReader);
    pReader->pchMem = pch;
    pReader->cbMem = cb;
    pReader->iAhead = -1;
}

// The next raw piece: the one read ahead, or a new one.
int NextPiece(CFGREADER* pReader, CFGLINE* pLine, size_t* pcch) {
    if (pReader->iAhead < 0) return ReadPiece(pReader, pLine->ach, pcch);
    int iRead = pReader->iAhead;
    *pcch = pReader->cchAhead;
    memcpy(pLine->ach, pReader->achAhead, pReader->cchAhead + 1);
    pReader->iAhead = -1;
    return iRead;
}

// Pieces of at most 999 characters are lines. A line of exactly 999
// characters reads as a full piece and then its lone line feed; the two
// are one line, so such a line is not followed by an empty one. A full
// piece that more of its line follows is marked as continued.
int CfgReadLine(CFGREADER* pReader, CFGLINE* pLine) {
    BOOL fLineStart = !pReader->fInLine;
    size_t cch = 0;
    int iRead = NextPiece(pReader, pLine, &cch);
    if (iRead != CFGREAD_LINE) return iRead;
    if (cch == 0 || (fLineStart && pLine->ach[0] == CFG_EOFMARK)) return CFGREAD_END;

    BOOL fContinued = FALSE;
    if (pLine->ach[cch - 1] == '\n') {
        --cch;
    } else if (cch == CCH_CFGPIECE) {
        pReader->iAhead = ReadPiece(pReader, pReader->achAhead, &pReader->cchAhead);
        if (pReader->iAhead == CFGREAD_LINE && pReader->cchAhead == 1 && pReader->achAhead[0] == '\n')
            pReader->iAhead = -1;
        fContinued = pReader->iAhead == CFGREAD_LINE;
    }
    if (!fContinued && cch > 0 && pLine->ach[cch - 1] == CFG_EOFMARK) --cch;
    pLine->ach[cch] = '\0';
    pLine->cch = cch;
    pLine->fContinued = fContinued;
    pReader->fInLine = fContinued;
    return CFGREAD_LINE;
}

// ---- The steps over a line source ----------------------------------------

USHORT ExtractConfigLines(CFGREADER* pReader) {
    USHORT usResult = CFG_OK;
    CFGLINE line;
    while (CfgReadLine(pReader, &line) == CFGREAD_LINE) {
        int iRow = 0;
        while (iRow < 6 && !ReadRuleMatches(ExtractList[iRow].ConfigLine, ExtractList[iRow].WordCount, line.ach))
            ++iRow;
        PCSZ pszValue = LineValue(line.ach);
        switch (iRow) {
        case ROW_LIBPATH:
            CopyText(szLIBPATH, sizeof szLIBPATH, pszValue);
            break;
        case ROW_HELP:
            CopyText(szHELPSET, sizeof szHELPSET, pszValue);
            break;
        case ROW_RUNWORKPLACE:
            if (!fchIsZellWP) CopyText(szFilePath[3], sizeof szFilePath[3], pszValue);
            break;
        case ROW_ZELLWORKPLACE:
            CopyText(szFilePath[3], sizeof szFilePath[3], pszValue);
            fchIsZellWP = TRUE;
            break;
        case ROW_PROTSHELL:
            if (!fchZellInst)
                CopyText(szProtShell, sizeof szProtShell, pszValue);
            else if (strcmp(pszValue, szProtShell) != 0)
                usResult = CFG_INSTALLED_DIFFERS;
            break;
        case ROW_ZELL:
            fchIsZellVar = TRUE;
            break;
        default:
            break;
        }
    }
    return usResult;
}

void BuildConfigChanges(void) {
    for (int i = 0; i < CFG_ROWS; ++i) {
        const ConfigItem& item = ConfigList[i];
        PCSZ pszStar = strchr(item.ConfigLine, '*');
        size_t cchPrefix = static_cast<size_t>(pszStar - item.ConfigLine);
        PCSZ pszPath = szFilePath[item.Parms];
        if (item.Mode == 0)
            SetChange(i, item.ConfigLine, cchPrefix, pszPath, pszStar + 1);
        else if (sDriverType == static_cast<SHORT>(item.Mode))
            SetChange(i, item.ConfigLine, cchPrefix, pszPath, pszStar + 1, " ", szProtShell);
        else
            SetChange(i, item.ConfigLine, cchPrefix, szProtShell);
    }
}

void BuildUndoChanges(void) {
    static const char szRun[] = "SET RUNWORKPLACE=";
    static const char szShell[] = "PROTSHELL=";
    SetChange(0, szRun, sizeof szRun - 1, szFilePath[3]);
    ConfigChg[1] = NULL;
    ConfigChg[2] = NULL;
    SetChange(3, szShell, sizeof szShell - 1, szProtShell);
}

int FindChangeRow(PCSZ pszLine) {
    for (int i = 0; i < CFG_ROWS; ++i)
        if (ChangeRuleMatches(ChangePattern(i), ConfigList[i].WordCount, pszLine)) return i;
    return -1;
}

USHORT ListConfigChanges(CFGREADER* pReader, CFGTEXT* pListing) {
    CFGLINE line;
    int iRead;
    while ((iRead = CfgReadLine(pReader, &line)) == CFGREAD_LINE) {
        for (int i = 0; i < CFG_ROWS; ++i) {
            if (!ConfigChg[i] || !ChangeRuleMatches(ConfigChg[i], ConfigList[i].WordCount, line.ach)) continue;
            // The listing is one zero-terminated text: a line shows up to a zero byte in it.
            BOOL fOk = AppendListingLine(pListing, "REM ", line.ach, strlen(line.ach)) &&
                       AppendListingText(pListing, ConfigChg[i]);
            if (i == 0 && !fchIsZellWP && ConfigChg[1]) fOk = fOk && AppendListingText(pListing, ConfigChg[1]);
            if (i == 0 && !fchIsZellVar && ConfigChg[2]) fOk = fOk && AppendListingText(pListing, ConfigChg[2]);
            if (!fOk) return ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    return iRead == CFGREAD_ERROR ? CFG_READWRITE_ERROR : CFG_OK;
}

namespace {

// The rewrite of a line that a row matches: it is first the pending output;
// it is commented out, and each new line that follows it pushes the text
// before it out.
BOOL RewriteMatchedLine(CFGWRITER* pWriter, const CFGLINE& line) {
    PendingOutput pending = {"", line.ach, line.cch};
    BOOL fOk = TRUE;
    for (int i = 0; i < CFG_ROWS && fOk; ++i) {
        if (!ChangeRuleMatches(ChangePattern(i), ConfigList[i].WordCount, line.ach)) continue;
        pending = {"REM ", line.ach, line.cch};
        if (ConfigChg[i]) {
            fOk = fOk && WritePending(pWriter, pending);
            SetPendingText(&pending, ConfigChg[i]);
        }
        if (i == 0 && !fchIsZellWP && ConfigChg[1]) {
            fOk = fOk && WritePending(pWriter, pending);
            SetPendingText(&pending, ConfigChg[1]);
        }
        if (i == 0 && !fchIsZellVar && ConfigChg[2]) {
            fOk = fOk && WritePending(pWriter, pending);
            SetPendingText(&pending, ConfigChg[2]);
        }
    }
    return fOk && WritePending(pWriter, pending);
}

void ClearText(CFGTEXT* pText) {
    pText->cch = 0;
    if (pText->pch) pText->pch[0] = '\0';
}

// The held pieces of a long line, as lines of their own: a later piece of
// the line is changed, so the line is written piece by piece.
BOOL WriteHeldPieces(CFGWRITER* pWriter, CFGTEXT* pHeld) {
    BOOL fOk = TRUE;
    for (size_t ofs = 0; ofs < pHeld->cch && fOk; ofs += CCH_CFGPIECE) {
        size_t cch = pHeld->cch - ofs < CCH_CFGPIECE ? pHeld->cch - ofs : CCH_CFGPIECE;
        fOk = WriteLine(pWriter, "", 0, pHeld->pch + ofs, cch);
    }
    ClearText(pHeld);
    return fOk;
}

// A piece that needs no change: a whole line is written at once; the pieces
// of a long line are held until its last one, and then written as one line.
USHORT RewriteUnchangedPiece(CFGWRITER* pWriter, CFGTEXT* pHeld, const CFGLINE& line) {
    if (!line.fContinued && pHeld->cch == 0)
        return WriteLine(pWriter, "", 0, line.ach, line.cch) ? CFG_OK : CFG_READWRITE_ERROR;
    if (!CfgTextAppend(pHeld, line.ach, line.cch)) return ERROR_NOT_ENOUGH_MEMORY;
    if (line.fContinued) return CFG_OK;
    BOOL fOk = WriteLine(pWriter, "", 0, pHeld->pch, pHeld->cch);
    ClearText(pHeld);
    return fOk ? CFG_OK : CFG_READWRITE_ERROR;
}

}  // namespace

// The rewrite walk over the lines as the reading cuts them. Once a row
// matches a piece of a long line, that line goes on piece by piece.
USHORT RewriteConfigLines(CFGREADER* pReader, CFGWRITER* pWriter) {
    CFGLINE line;
    CFGTEXT txtHeld = {};
    BOOL fLineChanged = FALSE;
    USHORT usResult = CFG_OK;
    int iRead = CFGREAD_END;
    while (usResult == CFG_OK && (iRead = CfgReadLine(pReader, &line)) == CFGREAD_LINE) {
        if (!fLineChanged && FindChangeRow(line.ach) < 0) {
            usResult = RewriteUnchangedPiece(pWriter, &txtHeld, line);
        } else {
            fLineChanged = TRUE;
            if (!WriteHeldPieces(pWriter, &txtHeld) || !RewriteMatchedLine(pWriter, line))
                usResult = CFG_READWRITE_ERROR;
        }
        if (!line.fContinued) fLineChanged = FALSE;
    }
    CfgTextFree(&txtHeld);
    if (usResult != CFG_OK) return usResult;
    return iRead == CFGREAD_ERROR ? CFG_READWRITE_ERROR : CFG_OK;
}

// ---- The operations on the boot drive's CONFIG.SYS ------------------------

USHORT ExtractConfig(void) {
    char szConfig[CCHMAXPATH];
    RootFileName(szConfig, sizeof szConfig, kszConfigName);
    RemoveLeftovers();
    CRTFILE* pf = CrtOpen(szConfig, "r");
    if (!pf) return CFG_CANNOT_OPEN;
    CFGREADER reader;
    CfgReaderFromFile(&reader, pf);
    USHORT usResult = ExtractConfigLines(&reader);
    CrtClose(pf);
    return usResult;
}

void QueryPathChoices(PATHCHOICES* pDllChoices, PATHCHOICES* pHelpChoices) {
    PCSZ apszLine[2] = {szLIBPATH, szHELPSET};
    PATHCHOICES* apChoices[2] = {pDllChoices, pHelpChoices};
    for (int k = 0; k < 2; ++k) {
        PATHCHOICES* p = apChoices[k];
        if (!p) continue;
        CopyText(p->szText, sizeof p->szText, apszLine[k]);
        p->cChoices = 0;
        char* pch = p->szText;
        while (*pch) {
            while (*pch == ' ' || *pch == ';') *pch++ = '\0';
            if (!*pch) break;
            char* pchPiece = pch;
            while (*pch && *pch != ' ' && *pch != ';') ++pch;
            if (*pchPiece != '.') p->apszChoice[p->cChoices++] = pchPiece;
        }
        p->apszChoice[p->cChoices] = NULL;
    }
}

USHORT TrimConfig(void) {
    BuildConfigChanges();
    ClearListing();
    char szConfig[CCHMAXPATH];
    RootFileName(szConfig, sizeof szConfig, kszConfigName);
    CRTFILE* pf = CrtOpen(szConfig, "r");
    if (!pf) return CFG_CANNOT_OPEN;
    CFGREADER reader;
    CfgReaderFromFile(&reader, pf);
    USHORT usResult = ListConfigChanges(&reader, &txtOldConfig);
    CrtClose(pf);
    if (txtOldConfig.pch) pszOldConfig = txtOldConfig.pch;
    return usResult;
}

BOOL TestConfig(void) { return pszOldConfig && pszOldConfig[0] != '\0'; }

namespace {

// Gives pszFile the host's permission bits of pszModel. The platform
// creates files with the process's default mode, which is no OS/2 notion;
// the new CONFIG.SYS and its backups keep the mode of the old one, so an
// edit never opens the file to more users than before.
APIRET CopyHostMode(PCSZ pszModel, PCSZ pszFile) {
    kv::path::Resolved model, file;
    if (APIRET rc = kv::path::Resolve(pszModel, model); rc != NO_ERROR) return rc;
    if (APIRET rc = kv::path::Resolve(pszFile, file); rc != NO_ERROR) return rc;
    struct stat stModel, stFile;
    if (stat(model.host.c_str(), &stModel) != 0) return ERROR_FILE_NOT_FOUND;
    if (lstat(file.host.c_str(), &stFile) != 0 || !S_ISREG(stFile.st_mode)) return ERROR_FILE_NOT_FOUND;
    mode_t mode = stModel.st_mode & 07777;
    if ((stFile.st_mode & 07777) == mode) return NO_ERROR;
    return chmod(file.host.c_str(), mode) == 0 ? NO_ERROR : ERROR_ACCESS_DENIED;
}

APIRET FlushFile(PCSZ pszPath) {
    HFILE hf;
    ULONG ulAction;
    APIRET rc = DosOpen(pszPath, &hf, &ulAction, 0, FILE_NORMAL, OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS,
                        OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, NULL);
    if (rc != NO_ERROR) return rc;
    rc = DosResetBuffer(hf);
    APIRET rcClose = DosClose(hf);
    return rc != NO_ERROR ? rc : rcClose;
}

// Writes the new text into the work file, with the mode of CONFIG.SYS, and
// forces it to the disk.
USHORT WriteWorkFile(PCSZ pszConfig, PCSZ pszWork) {
    CRTFILE* pfIn = CrtOpen(pszConfig, "r");
    if (!pfIn) return CFG_CANNOT_OPEN;
    CRTFILE* pfOut = CrtOpen(pszWork, "w");
    if (!pfOut) {
        CrtClose(pfIn);
        return CFG_CANNOT_OPEN;
    }
    CFGREADER reader;
    CfgReaderFromFile(&reader, pfIn);
    CFGWRITER writer = {pfOut, NULL};
    USHORT usResult = CopyHostMode(pszConfig, pszWork) == NO_ERROR ? CFG_OK : CFG_READWRITE_ERROR;
    if (usResult == CFG_OK) usResult = RewriteConfigLines(&reader, &writer);
    if (usResult == CFG_OK && CrtFlush(pfOut) != 0) usResult = CFG_READWRITE_ERROR;
    CrtClose(pfIn);
    if (CrtClose(pfOut) != 0 && usResult == CFG_OK) usResult = CFG_READWRITE_ERROR;
    return usResult;
}

// The backup's copy under a name of its own, with the mode of CONFIG.SYS,
// forced to the disk: whole before it gets a backup name.
APIRET CopyForBackup(PCSZ pszConfig, PCSZ pszCopy) {
    APIRET rc = DosCopy(pszConfig, pszCopy, 0);
    if (rc != NO_ERROR) return rc;
    kv::fault::CrashPoint("ConfigBackupCopied");
    rc = CopyHostMode(pszConfig, pszCopy);
    if (rc != NO_ERROR) return rc;
    return FlushFile(pszCopy);
}

// Copies CONFIG.SYS to the first free backup name: the copy is made whole
// under its own name and then moved to the backup name, which never
// replaces a file. A name is taken when it exists or the move refuses it
// with access denied. Any other failure ends the search with its code and
// no copy is left; CFG_OK with an empty name when all are taken.
APIRET MakeBackup(PCSZ pszConfig, char* pszBackup, size_t cbBackup) {
    pszBackup[0] = '\0';
    char szCopy[CCHMAXPATH];
    RootFileName(szCopy, sizeof szCopy, kszBackupCopyName);
    APIRET rc = CopyForBackup(pszConfig, szCopy);
    for (int i = 0; i < kcBackupNames && rc == NO_ERROR && pszBackup[0] == '\0'; ++i) {
        char szName[CCHMAXPATH];
        BackupName(i, szName, sizeof szName);
        if (PathExists(szName)) continue;
        APIRET rcMove = DosMove(szCopy, szName);
        if (rcMove == NO_ERROR)
            CopyText(pszBackup, cbBackup, szName);
        else if (rcMove != ERROR_ACCESS_DENIED)
            rc = rcMove;
    }
    if (pszBackup[0] == '\0') RemoveOwnFile(szCopy);
    return rc;
}

}  // namespace

// The old text stays under CONFIG.SYS until the new text, complete on the
// disk, replaces it in one step; the backup is a whole copy made before. So
// the boot drive has a whole CONFIG.SYS at every moment, the old or the new
// one, and a file under a backup name is always a whole copy.
USHORT ChangeConfig(void) {
    char szConfig[CCHMAXPATH];
    char szWork[CCHMAXPATH];
    RootFileName(szConfig, sizeof szConfig, kszConfigName);
    RootFileName(szWork, sizeof szWork, kszWorkName);
    RemoveLeftovers();

    USHORT usResult = WriteWorkFile(szConfig, szWork);
    if (usResult != CFG_OK) return usResult;
    kv::fault::CrashPoint("ConfigWorkWritten");

    char szBackup[CCHMAXPATH];
    APIRET rc = MakeBackup(szConfig, szBackup, sizeof szBackup);
    if (rc != NO_ERROR) return static_cast<USHORT>(rc);
    if (szBackup[0] == '\0') {
        // Every backup name is taken: CONFIG.SYS stays, and the move of the
        // work file, which never replaces a file, gives the error.
        return static_cast<USHORT>(DosMove(szWork, szConfig));
    }
    kv::fault::CrashPoint("ConfigBackupMade");
    rc = kv::file::ReplaceFile(szWork, szConfig);
    if (rc != NO_ERROR) {
        // CONFIG.SYS still holds the old text while the work file is there;
        // the copy of it goes, as a backup moved back would.
        if (PathExists(szWork)) RemoveOwnFile(szBackup);
        return static_cast<USHORT>(rc);
    }
    return CFG_OK;
}

USHORT DeConfig(void) {
    BuildUndoChanges();
    return ChangeConfig();
}
