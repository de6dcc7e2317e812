// ZELLSETUP.EXE, the installer: its main window with the README viewer, the
// dialogs of an installation, the installation itself (seven files, one at a
// time in a worker thread, then CONFIG.SYS, the classes, the template and the
// shadows) and the removal with the start-up command file. The CONFIG.SYS
// editor (ConfigSys.h) holds the paths and flags that both share.
//
// Everything here runs on the window thread, except the two workers, which
// only read the tables and paths, count scInstalFile up and post
// WM_INSTALSTEP to the main window.
#pragma once

#define INCL_WIN
#include "ConfigSys.h"
#include "SetupRes.h"
#include "os2.h"

// Sizes of the installer's buffers.
#define CCH_SETUPPATH 260   // a path
#define CCH_SETUPTEXT 256   // a name or a short message
#define CCH_ERRTEXT 1001    // a message of the string table: up to 1000 characters
#define CCH_SOURCEFIELD 250 // the source field of the options dialog
#define CCH_PATHFIELD 255   // a field of the paths dialog: up to 254 characters
#define CCH_PRFVALUE 256    // a recorded key: up to 255 bytes
#define CCH_USERSNAME 25    // string 25, loaded with this limit
#define CCH_DISKPROMPT 101  // the disk prompt: up to 100 characters
#define CB_PROCSTATUS 32768 // the process-status buffer
#define CB_README_BLOCK 4096

#define WM_INSTALSTEP 0x1001  // mp1 0; mp2 0 go on, 1 the last file failed
#define INSTAL_ROWS 7
#define WORKER_STACK 4096

// Waits of the removal, on the platform clock (DosSleep).
#define DELETE_TRIES 50
#define DELETE_PAUSE_MS 100
#define KILL_PAUSE_MS 2000
#define COMMANDFILE_PAUSE_MS 10000

// A file of the system: its directory (index into szFilePath), its name and
// whether it belongs to every installation (0) or only to one with Avelin (1).
typedef struct _InstalItem {
    USHORT TargetDir;
    PCSZ TargetFile;
    USHORT Mode;
} InstalItem;
extern const InstalItem InstalList[INSTAL_ROWS];

// Program state (the paths, flags and tables of the CONFIG.SYS editor are
// shared with it).
extern char szInstalPath[CCH_SETUPPATH];  // the source directory ("\" at its end once confirmed)
extern ULONG aulVersion[2];               // major and minor version of the platform
extern SHORT scInstalFile;                // the row of InstalList to install next
extern HWND hwndMain;                     // the client window
extern HWND hwndFrame;                    // the main frame
extern HWND hwndHelpInstance;
extern HWND hwndReadme;
extern HAB habMain;
// The machine's own user profile (the boot drive's \OS2\OS2.INI), where the
// installation is recorded, whichever user's profile is in use.
extern HINI hiniRecord;
extern PSZ pszInitFile;                   // the start-up command list, NULL until the first command

// ---- program start and the main window (Setup.cpp) ----

// Steps of the program start that need no window: the source directory
// and the current drive and directory from the program's own OS/2 path
// (empty: they stay as they are), the boot drive, the version, the state
// of a fresh run.
void InitInstaller(PCSZ pszOwnPath);
void OpenRecordProfile(void);
// Registers the window class and makes the main frame with its viewer,
// help instance and task-list entry, then reads the recorded settings.
// NULLHANDLE on failure (messages 1 and 2 as the program shows them).
HWND CreateMainWindow(HAB hab);
// Destroys the help instance and the frame; frees the command list.
void DestroyMainWindow(void);
MRESULT EXPENTRY WndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// README.<country> (three digits), else README.OS2, fed to the viewer.
BOOL LoadReadme(void);
void EnableMenuItem(USHORT usId, BOOL fEnable);

// ---- dialogs and message boxes (Dialogs.cpp) ----

MRESULT EXPENTRY DLG_OPTIONSMsgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY DLG_PATHSMsgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY DLG_CONFIGMsgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY DLG_ABOUTMsgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY DLG_DISKMsgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// The message of string id HIUSHORT(mpErrCode) (the low word is always 1)
// titled "ZELLSETUP", owned by hwnd, after the alarm of its icon. The button pressed.
ULONG ErrBox(HWND hwnd, MPARAM mpErrCode, ULONG usDialogStyle);
#define ERRMSG(id) MPFROM2SHORT(1, (id))
#define STYLE_PLAIN (MB_OK | MB_MOVEABLE)
#define STYLE_INFO (MB_OK | MB_MOVEABLE | MB_INFORMATION)
#define STYLE_ERROR (MB_OK | MB_MOVEABLE | MB_ERROR)
#define STYLE_RETRY (MB_RETRYCANCEL | MB_MOVEABLE | MB_ERROR)
#define STYLE_CONFIRM (MB_OKCANCEL | MB_MOVEABLE | MB_INFORMATION)
// TRUE when the directory exists or was made, level by level. A path
// without a drive letter and colon gives FALSE.
BOOL TestOrCreate(PCSZ pszPath);
// Copies a text into a buffer of cb bytes, cut to fit.
void SetupCopy(char* pszTo, size_t cb, PCSZ pszFrom);
// pszA + pszB + pszC into a buffer of cb bytes; FALSE (and an empty text)
// when it does not fit, so that a cut path is never used.
BOOL JoinText(char* psz, size_t cb, PCSZ pszA, PCSZ pszB, PCSZ pszC = "");
// Loads a string of the program's table (cut to cb - 1 characters).
void LoadText(ULONG idString, char* psz, LONG cb);

// ---- the installation (Install.cpp) ----

void Installation(void);      // command 1050
void InstalStep(MPARAM mp2);  // WM_INSTALSTEP
BOOL FileExists(PCSZ pszPath);
// The target of a row: szFilePath[TargetDir] + "\" + TargetFile.
BOOL TargetOf(const InstalItem* pItem, char* pszPath, size_t cb);

// ---- the removal (Remove.cpp) ----

void Deinstallation(void);  // command 1100
// The removal step: confirmation, template, classes, PMSHELL and the files.
// 1 when it ran, 0 when the user declined it.
USHORT Deinstall(void);
// Kills the processes that run the program file szProcName (the name after
// the last "\", with case); never this process nor the machine's protected
// shell. 0 after the search, 1 when the process status cannot be queried.
USHORT KillByName(PCSZ szProcName);
// TRUE when the process pid is the machine's protected shell: a process
// of the machine whose parent runs no program of the machine's drives.
BOOL IsProtectedShell(const void* pStatus, PID pid);
// Adds a command line to the start-up command list; a line with a character
// that the command interpreter would read as more than a file name (a
// quote, %, &, |, <, >, ^, a control character) is left out.
void AppendCommand(PCSZ szCommand);
// "SHADOWID=" + the path, its ";", "," and "^" escaped with "^", so that a
// path never adds keys to the setup string.
void ShadowSetup(char* pszSetup, size_t cb, PCSZ pszPath);
void WriteCommandFile(void);
