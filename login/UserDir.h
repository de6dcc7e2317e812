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
// ERROR_NO_MORE_FILES when every user object was looked at and none has
// that title (ERROR_ENVVAR_NOT_FOUND without ZELL); otherwise the
// platform's error of a step that failed (a directory search, the
// attributes of a user object: a damaged EA store gives
// ERROR_EA_FILE_CORRUPT), so the user may be there unseen. Every failed
// step is written to the host trace (channel Sys) with its directory.
APIRET FindUser(PCSZ pszName, PSZ pszPath, ULONG cbPath);
// TRUE when a result of FindUser (or rcUserLists) says that the user
// directory could not be read, as opposed to "found" or "nobody has that
// title".
BOOL UserDirFailed(APIRET rc);

// US_PRIVATESYS when the user has a private system profile; US_READY when
// the profiles it needs exist and are not empty.
ULONG QueryUserState(PCSZ pszUserDir);

// Scrambles pszPassword in place and checks it against the user's stored
// password: PWD_OK, PWD_NONE (the user has no password) or PWD_WRONG.
ULONG CheckUserPassword(PCSZ pszUserDir, PSZ pszPassword);

// The card lists: entry i of pszUserNames is the title of a user object,
// entry i of pszUserPwds its stored password (empty when absent), entry i
// of pszUserDirs its directory, entry i of pszUserCardIndexes the card index
// of its password ("KORVID.CARDINDEX", empty when absent or unreadable);
// cUsers entries each. Owned by the login screen.
extern PSZ pszUserNames;
extern PSZ pszUserPwds;
extern PSZ pszUserDirs;
extern PSZ pszUserCardIndexes;
extern ULONG cUsers;
// How the last LoadUserLists went: NO_ERROR, or the platform's error of a
// step that failed (see FindUser), so the lists may lack users.
extern APIRET rcUserLists;
// Rebuilds the lists from the disk; FALSE (lists empty) when memory fails.
BOOL LoadUserLists(VOID);
VOID FreeUserLists(VOID);
// The title of the first user whose stored password matches the scrambled
// card text, or NULL; that user's directory goes to *ppszUserDir when it is
// not NULL (the title alone may lead to another user of the same title).
// A hashed value is verified only where the user's card index does not
// rule the card out (one hash for a card of a user with an index, none for
// a card nobody has); a user without a usable index is verified as before.
// An older stored value that holds the scrambled text itself is compared
// ignoring case.
PCSZ FindUserByCard(PCSZ pszScrambledCard, PCSZ* ppszUserDir = nullptr);

// Reads a text attribute of a user's directory into pszBuf (cbBuf bytes,
// cut to fit). An absent attribute gives an empty text and TRUE; FALSE when
// it cannot be read as text (the cause is written to the host trace).
BOOL ReadUserText(PCSZ pszUserDir, PCSZ pszEAName, PSZ pszBuf, ULONG cbBuf);
