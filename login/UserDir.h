// The user directory of the login program: users are the user objects
// (directories whose ".TYPE" is "Korvid") below the directories listed in
// the environment variable ZELL, named by their ".LONGNAME". Nothing is
// cached: every call searches the disk anew.
#pragma once

#include "os2.h"

// The attributes of a user object's directory that the login program reads.
#define EA_TYPE ".TYPE"
#define EA_LONGNAME ".LONGNAME"
#define EA_FLAGS "KORVID.FLAGS"
#define EA_PASSWORD "KORVID.PASSWORD"
#define EA_USERPROFILE "KORVID.USERPROFILE"
#define EA_SYSTEMPROFILE "KORVID.SYSTEMPROFILE"
#define EA_USERRESOURCE "KORVID.USERRESOURCE"
#define EA_SYSTEMRESOURCE "KORVID.SYSTEMRESOURCE"
#define EA_PROTSHELL "KORVID.PROTSHELL"
#define EA_ENVIRONMENT "KORVID.ENVIRONMENT"
#define USER_CLASS "Korvid"
#define FL_PRIVATESYS 0x080

// QueryUserState bits.
#define US_READY 1
#define US_PRIVATESYS 2

// CheckUserPassword results (also login statuses).
#define PWD_OK 0
#define PWD_NONE 1
#define PWD_WRONG 6

// TRUE when the directory (fully qualified path) is a user object: its
// ".TYPE" is a list of one or more values whose first is the text "Korvid".
BOOL IsUserObject(PCSZ pszDir);

// Looks the typed name up among the titles of the user objects (ignoring
// case; the earlier ZELL entry wins). 0 with the user's directory in
// pszPath; ERROR_BUFFER_OVERFLOW when that path does not fit cbPath;
// otherwise the nonzero error of the last failed search step
// (ERROR_ENVVAR_NOT_FOUND without ZELL).
APIRET FindUser(PCSZ pszName, PSZ pszPath, ULONG cbPath);

// US_PRIVATESYS when the user has a private system profile; US_READY when
// the profiles it needs exist and are not empty.
ULONG QueryUserState(PCSZ pszUserDir);

// Scrambles pszPassword in place and checks it against the user's stored
// password: PWD_OK, PWD_NONE (the user has no password) or PWD_WRONG.
ULONG CheckUserPassword(PCSZ pszUserDir, PSZ pszPassword);

// The card lists: entry i of pszUserNames is the title of a user object,
// entry i of pszUserPwds its stored password (empty when absent); cUsers
// entries each. Owned by the login screen.
extern PSZ pszUserNames;
extern PSZ pszUserPwds;
extern ULONG cUsers;
// Rebuilds the lists from the disk; FALSE (lists empty) when memory fails.
BOOL LoadUserLists(VOID);
VOID FreeUserLists(VOID);
// The title of the first user whose stored password matches the scrambled
// card text, or NULL. Hashed values are verified; an older stored value
// that holds the scrambled text itself is compared ignoring case.
PCSZ FindUserByCard(PCSZ pszScrambledCard);

// Reads a text attribute of a user's directory into pszBuf (cbBuf bytes,
// cut to fit). An absent attribute gives an empty text and TRUE; FALSE when
// it cannot be read as text.
BOOL ReadUserText(PCSZ pszUserDir, PCSZ pszEAName, PSZ pszBuf, ULONG cbBuf);
