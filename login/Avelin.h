// The login program Avelin: the program-wide state and the routines its
// screens share.
#pragma once

#include "MagSupp.h"
#include "Share.h"
#include "TWin.h"
#include "os2.h"

// Dialog ids of the template table.
#define DLG_LOGIN 10
#define DLG_SETUP 14
#define DLG_ADMINPWD 20
#define DLG_SHUTDOWN 21
#define DLG_WAIT 25

// Controls of the login screen.
#define DID_OK 1
#define DID_CANCEL 2
#define DID_USERNAME 11
#define DID_PASSWORD 12
#define DID_SETUP 13
#define DID_COUNTDOWN 19
#define DID_SHUTDOWN 21
#define DID_DEFAULT 23
#define DID_PWDLABEL 26
// Controls of the setup dialog and the shutdown screen.
#define DID_DEFUSER 15
#define DID_TIMEOUT 16
#define DID_NEWPWD 17
#define DID_REPEATPWD 18
#define DID_CLEARPWD 24
#define DID_SHUTDOWNTEXT 22

// Messages of the login screen.
#define TM_CARDREAD 0x400
#define TM_LOADUSERS 0x401

#define TIMEOUT_NONE 65535
#define CCHUSERNAME 256

extern const TWTEMPLATE atmplAvelin[];

// Program-wide state.
extern PSHARE1 pShare;                      // the shared state block
extern CHAR szDefShell[CCHMAXPATH];         // the graphical shell (the argument)
extern PSZ pszDefShell;
extern BOOL fCardReader;                    // the card reader library is usable
extern ULONG ulDefTimeout;                  // seconds of the login time-out; 65535: none
extern CHAR szDefUser[CCHUSERNAME];         // the default user ("" none)
extern CHAR szAdminPwd[128];                // stored form of the administrator password ("" none)
extern CHAR szBootUserIni[CCHMAXPATH];      // USER_INI at start-up
extern CHAR szBootSystemIni[CCHMAXPATH];    // SYSTEM_INI at start-up

// The time-out text read as a decimal number: leading white space, an
// optional sign, digits up to the first non-digit; no digits give 0.
ULONG ReadDecimal(PCSZ psz);

// Start-up before the window system: the environment, the shared block and
// the settings. FALSE when the shared block can neither be opened nor
// created.
BOOL AvelinStartup(VOID);
// Reads the three settings EAs of the system profile file.
VOID ReadSettings(VOID);
// Writes them (the setup dialog's close).
VOID WriteSettings(VOID);

// Sets up the window system (40 windows, a queue of 50 messages) once.
BOOL AvelinStartWindowSystem(VOID);
// Destroys the queue and shuts the window system down (the screen cleared).
VOID AvelinStopWindowSystem(VOID);

// The whole program after its start-up: window system, argument check,
// login screen and message loop. Returns the exit code.
int AvelinRun(int argc, char** argv);

// The fatal exit: the shutdown screen; never returns in the machine.
VOID FatalExit(VOID);
// What the shutdown screen does after "Systemabschluß beendet...": wait
// forever. Tests put a routine here that returns.
extern VOID (*pfnShutdownWait)(VOID);

// The dialog procedures.
ULONG LoginDlgProc(TWHWND hwnd, ULONG msg, ULONG mp1, ULONG mp2);
ULONG PasswordDlgProc(TWHWND hwnd, ULONG msg, ULONG mp1, ULONG mp2);
ULONG SetupDlgProc(TWHWND hwnd, ULONG msg, ULONG mp1, ULONG mp2);
ULONG ShutdownDlgProc(TWHWND hwnd, ULONG msg, ULONG mp1, ULONG mp2);

// What the card thread does after it read a card into the login screen's
// MAGNET (the routine given to MCSetNotify): note the card as waiting and
// post TM_CARDREAD.
VOID LoginCardNotify(PMAGNET pMagnet);

// The setup sequence of the login screen (command 13).
VOID RunSetup(TWHWND hwndLogin);

// A message box of the login program: title "Fehler", the screen window as
// parent, id 0xFFFF.
VOID ErrorBox(TWHWND hwndOwner, PCSZ pszText);
