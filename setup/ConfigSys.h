// The installer's CONFIG.SYS editor: reads the search paths, the workplace
// program and the protected shell of the boot drive's CONFIG.SYS, computes
// the lines the installation sets, lists the changes for the user, rewrites
// the file with a backup (CONFIG.BAK, CONFIG.BK1..BK9, CONFIG.B10..B99) and
// takes the lines back out at removal.
//
// The file operations work on the boot drive's files; the text logic under
// them (reading, listing, rewrite) runs over a line source and a line sink,
// so tests and fuzzers feed it texts from memory.
#pragma once

#include <cstddef>

#include "os2/crt.h"
#include "os2/types.h"

// Sizes of the editor's buffers.
#define CCH_CFGPATH 255     // a directory or program: up to 254 characters
#define CCH_CFGPIECE 999    // longest piece of a line that is read as one line
#define CCH_CFGVALUE 1000   // a value read from a line (up to 999 characters)
#define CCH_CFGCHANGE 1400  // a computed new line
#define CFG_ROWS 4          // rows of ConfigList
#define CFG_EOFMARK 26      // end-of-file mark of text files

// Results of the editor.
#define CFG_OK 0
#define CFG_INSTALLED_DIFFERS 1  // ExtractConfig: PROTSHELL is not the recorded one
#define CFG_CANNOT_OPEN 2        // ERROR_FILE_NOT_FOUND
#define CFG_READWRITE_ERROR 27   // read or write error

// A line that is read.
typedef struct _ExtractItem {
    PCSZ ConfigLine;  // pattern
    USHORT WordCount;
} ExtractItem;

// A line that is set: template with one "*".
typedef struct _ConfigItem {
    PCSZ ConfigLine;
    USHORT WordCount;
    USHORT Mode;   // 0: always the template; 1: the template only when sDriverType is 1
    USHORT Parms;  // index into szFilePath
} ConfigItem;

extern const ExtractItem ExtractList[6];
extern const ConfigItem ConfigList[CFG_ROWS];

// Working state of the editor, one installer run at a time.
extern char szFilePath[5][CCH_CFGPATH];  // DLL, help, program directory, previous workplace, users directory
extern char szProtShell[CCH_CFGVALUE];   // the previous protected shell
extern char szLIBPATH[CCH_CFGVALUE];
extern char szHELPSET[CCH_CFGVALUE];
extern BOOL fchIsZellWP;   // a SET ZELLWORKPLACE line was seen
extern BOOL fchIsZellVar;  // a SET ZELL line was seen
extern BOOL fchZellInst;   // the system is recorded as installed
extern SHORT sDriverType;  // 0 without Avelin, 1 with Avelin
extern PSZ ConfigChg[CFG_ROWS];  // the new line of each row, or NULL for none
extern PSZ pszOldConfig;         // the change listing (CR LF line ends), never NULL
extern char szSystemDrive[4];    // "C:\" with the boot drive's letter

// Back to the state of a fresh installer run ("C:\" as boot drive root).
void ResetConfigState(void);

// 0 when szExample matches the start of szLine completely; otherwise the
// number of words matched before the first difference; 1 when a text is
// missing. Only the blank is white space; only a-z fold to capitals.
SHORT CompareCfgString(PCSZ szExample, PCSZ szLine);

USHORT ExtractConfig(void);
USHORT TrimConfig(void);
BOOL TestConfig(void);
USHORT ChangeConfig(void);
USHORT DeConfig(void);

// The directory choices of the paths dialog: the pieces of szLIBPATH (DLL
// directories) and szHELPSET (help directories), split at blanks and
// semicolons, without empty pieces and pieces that begin with ".".
typedef struct _PATHCHOICES {
    USHORT cChoices;
    PSZ apszChoice[CCH_CFGVALUE / 2 + 1];  // point into szText
    char szText[CCH_CFGVALUE];
} PATHCHOICES;
void QueryPathChoices(PATHCHOICES* pDllChoices, PATHCHOICES* pHelpChoices);

// ---- The text logic under the file operations ----------------------------

// A growing text (the change listing, a rewrite in memory). pch is always
// zero-terminated; cch does not count the zero.
typedef struct _CFGTEXT {
    char* pch;
    size_t cch;
    size_t cb;
} CFGTEXT;
BOOL CfgTextAppend(CFGTEXT* pText, const char* pch, size_t cch);
void CfgTextFree(CFGTEXT* pText);

// Where lines come from: a text file opened in text mode, or bytes in memory
// as a text-mode read delivers them (line feed as line end).
typedef struct _CFGREADER {
    CRTFILE* pf;
    const char* pchMem;
    size_t cbMem;
    size_t ofsMem;
    int iAhead;  // a piece read ahead: CFGREAD_LINE etc., or -1 for none
    size_t cchAhead;
    char achAhead[CCH_CFGPIECE + 2];
    BOOL fInLine;  // the last piece was cut from a longer line: the next one goes on with it
} CFGREADER;
void CfgReaderFromFile(CFGREADER* pReader, CRTFILE* pf);
void CfgReaderFromMemory(CFGREADER* pReader, const char* pch, size_t cb);

// One line as the editor sees it: at most 999 characters, without its line
// end (a line feed, or an end-of-file mark at its end). Longer lines come as
// several lines, each but the last marked as continued. The end-of-file mark
// counts only at the start and the end of a whole line, never where a long
// line is cut.
typedef struct _CFGLINE {
    size_t cch;
    char ach[CCH_CFGPIECE + 2];  // zero-terminated
    BOOL fContinued;             // the line is cut here and goes on in the next one
} CFGLINE;
#define CFGREAD_LINE 0
#define CFGREAD_END 1    // end of the file, or a line that begins with the end-of-file mark
#define CFGREAD_ERROR 2  // the read failed
int CfgReadLine(CFGREADER* pReader, CFGLINE* pLine);

// Where the rewrite goes: a text file opened in text mode, or memory.
typedef struct _CFGWRITER {
    CRTFILE* pf;
    CFGTEXT* pMem;
} CFGWRITER;

// The steps of the operations above over a line source.
USHORT ExtractConfigLines(CFGREADER* pReader);                    // 0 or 1
void BuildConfigChanges(void);                                    // ConfigChg for an installation
void BuildUndoChanges(void);                                      // ConfigChg for the undo
USHORT ListConfigChanges(CFGREADER* pReader, CFGTEXT* pListing);  // 0, 27, or 8 without memory
// A line that no row matches is written as it was read, also a long one;
// the pieces of a long line that a row matches are written as lines of
// their own. 0, 27, or 8 without memory for a long line.
USHORT RewriteConfigLines(CFGREADER* pReader, CFGWRITER* pWriter);
// The row a line belongs to by the change rule (pattern ConfigChg[i] when
// the row has a new line, its ConfigLine otherwise), or -1.
int FindChangeRow(PCSZ pszLine);
