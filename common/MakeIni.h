// Profile creation from resource files: the user profile is built by
// MAKEINI from a copy of the user's resource file whose desktop definition
// names a desktop folder of the user's own; a private system profile is
// built from its resource file directly. Profiles that exist are never
// rebuilt.
#pragma once

#include "os2.h"
#include "os2/dosproc.h"

// The parameter record of one profile creation.
typedef struct _USER {
    PSZ pszMyName;          // name of the user object's directory, without path
    PSZ pszMyPath;          // fully qualified path of the user object's directory
    PSZ pszUserResource;    // resource file of the user profile
    PSZ pszUserProfile;     // file name of the user profile inside pszMyPath
    PSZ pszSystemResource;  // resource file of the private system profile, or ""
    PSZ pszSystemProfile;   // file name of the system profile inside pszMyPath
    PSZ pszDesktopName;     // first part of the desktop folder's title
    RESULTCODES rcSuccess;  // of the last MAKEINI run
    ULONG ulErrorMsg;       // 0, or MKI_ERR_*
} USER, *PUSER;

// ulErrorMsg values.
#define MKI_ERR_USERRESOURCE 1    // the user resource file cannot be opened
#define MKI_ERR_SYSTEMRESOURCE 2  // the system resource file does not exist
#define MKI_ERR_USERPROFILE 3     // the copy cannot be created, or MAKEINI failed for the user profile
#define MKI_ERR_SYSTEMPROFILE 4   // MAKEINI failed for the system profile
#define MKI_ERR_NODESKTOP 5       // the user resource file holds no desktop definition
#define MKI_ERR_TOOLONG 6         // a path, the MAKEINI arguments or a rewritten line is too long

// The name of the rewritten copy of the user's resource file.
#define MKI_RESCOPY "\\INI.RC"
// The setup applied to the platform object of every new profile file.
#define MKI_PROFILE_SETUP "NOMOVE=YES;NODELETE=YES;NORENAME=YES"

// Builds the missing profiles of pUser on the calling thread. Returns 0;
// on an error stops at once and returns the error, which is also left in
// pUser->ulErrorMsg. Only one creation runs at a time in a process.
ULONG MakeProfiles(PUSER pUser);

// The thread function: builds the profiles of the record handed to
// StartCreate and ends. The caller learns the outcome from ulErrorMsg.
VOID APIENTRY thCreate(ULONG ulUnused);
// Starts thCreate for pUser on a new thread of cbStack bytes.
APIRET StartCreate(PUSER pUser, ULONG cbStack, PTID ptid);

// Rewrites one line of a resource file when it defines the desktop (holds
// "PM_InstallObject" and "WPDesktop"): pszOut gets the new line (cbOut
// bytes) and the result is MKI_LINE_REWRITTEN; a line of anything else is
// MKI_LINE_KEPT; MKI_LINE_TOOLONG when the new line exceeds 255 characters.
#define MKI_LINE_KEPT 0
#define MKI_LINE_REWRITTEN 1
#define MKI_LINE_TOOLONG 2
ULONG RewriteDesktopLine(PCSZ pszLine, const USER* pUser, BOOL fPrivateSys, PSZ pszOut, ULONG cbOut);
