// The user object class Korvid (a WPFolder) and its metaclass M_Korvid:
// the user record, the class data with the tokens of the new methods in
// release order, the calls of those methods, and the library-wide state.
#pragma once

#include "KorvidRes.h"
#include "MagSupp.h"
#include "MakeIni.h"
#include "Share.h"
#include "UserFlags.h"
#include "os2/wpfolder.h"

// The bits of ulFlag: FL_* of UserFlags.h.

// Buffer sizes of the record's texts.
#define CCHPASSWORDBUF 128
#define CCHPATHBUF 260

typedef SOMAny Korvid;
typedef SOMAny M_Korvid;

// The user record: the instance data of a user object. The texts are
// buffers from the object's memory (wpAllocMem).
typedef struct _KorvidData {
    ULONG ulFlag;
    PSZ szPassword;  // the stored form of the scrambled password
    ULONG ulWrongPwdCount;
    PSZ szEnvironment;
    PSZ szUserResource;
    PSZ szSystemResource;
    PSZ szUserProfile;
    PSZ szSystemProfile;
    PSZ szProtShell;
    PSZ szCardIndex;  // the card index of szPassword (CCHCARDINDEX bytes), set with KorvidSetPassword
} KorvidData;

// The object store's class key and keys of the record.
#define KORVID_CLASSKEY "Korvid"
#define KEY_FLAG 1
#define KEY_PASSWORD 2
#define KEY_WRONGCOUNT 3
#define KEY_ENVIRONMENT 4
#define KEY_USERRESOURCE 5
#define KEY_SYSTEMRESOURCE 6
#define KEY_USERPROFILE 7
#define KEY_SYSTEMPROFILE 8
#define KEY_PROTSHELL 9
#define KEY_CARDINDEX 10  // the card index beside the password; older stores lack it

// The window words of a dialog or page of a user object.
typedef struct _WINDOWDATA {
    Korvid* somSelf;
} WINDOWDATA, *PWINDOWDATA;

extern "C" {

// ---- class data (exported by name) ----
typedef struct KorvidClassDataStructure {
    SOMClass* classObject;
    somMToken CheckPassword, RefreshStyle, CommonSetup, ProfilesCreated, MyHistory;
} KorvidClassDataStructure;
extern KorvidClassDataStructure KorvidClassData;
extern somCClassDataStructure KorvidCClassData;

typedef struct M_KorvidClassDataStructure {
    SOMClass* classObject;
    somMToken clsQueryModuleHandle, clsAbout;
} M_KorvidClassDataStructure;
extern M_KorvidClassDataStructure M_KorvidClassData;
extern somCClassDataStructure M_KorvidCClassData;

SOMClass* SOMLINK KorvidNewClass(integer4 scemajorVersion, integer4 sceminorVersion);
SOMClass* SOMLINK M_KorvidNewClass(integer4 scemajorVersion, integer4 sceminorVersion);

typedef BOOL(SOMLINK* somTD_Korvid_CheckPassword)(Korvid*);
typedef void(SOMLINK* somTD_Korvid_RefreshStyle)(Korvid*);
typedef BOOL(SOMLINK* somTD_Korvid_CommonSetup)(Korvid*);
typedef BOOL(SOMLINK* somTD_Korvid_ProfilesCreated)(Korvid*);
typedef BOOL(SOMLINK* somTD_Korvid_MyHistory)(Korvid*, ULONG ulIDS);
typedef HMODULE(SOMLINK* somTD_M_Korvid_clsQueryModuleHandle)(M_Korvid*);
typedef void(SOMLINK* somTD_M_Korvid_clsAbout)(M_Korvid*);

}  // extern "C"

#define _CheckPassword(somSelf) SOM_Resolve(somSelf, Korvid, CheckPassword)(somSelf)
#define _RefreshStyle(somSelf) SOM_Resolve(somSelf, Korvid, RefreshStyle)(somSelf)
#define _CommonSetup(somSelf) SOM_Resolve(somSelf, Korvid, CommonSetup)(somSelf)
#define _ProfilesCreated(somSelf) SOM_Resolve(somSelf, Korvid, ProfilesCreated)(somSelf)
#define _MyHistory(somSelf, ulIDS) SOM_Resolve(somSelf, Korvid, MyHistory)(somSelf, ulIDS)
#define _clsQueryModuleHandle(cls) SOM_Resolve(cls, M_Korvid, clsQueryModuleHandle)(cls)
#define _clsAbout(cls) SOM_Resolve(cls, M_Korvid, clsAbout)(cls)

// Parent calls of the overrides.
#define Korvid_parent(method) SOM_ParentResolve(WPObject, KorvidCClassData.parentMtab, method)
#define M_Korvid_parent(method) SOM_ParentResolve(M_WPObject, M_KorvidCClassData.parentMtab, method)

KorvidData* KorvidGetData(Korvid* somSelf);

// ---- library-wide state ----
extern HMODULE hmod;              // the library, for its resources
extern PSHARE1 pShareAvelin;      // the shared state block, NULL while it could not be opened
extern HEV hevMarlo;              // "\SEM32\Korvid.Marlo", 0 while it could not be opened
extern CHAR szZellClassTitle[CCHPATHBUF];
extern HMODULE hmodMag;           // the card reader's library (Part of MagSupp)

// The trace component name of the class.
#define TRACE_NAME "Korvid"

// ---- routines of the library ----
// A message of the class's string table on the desktop (window id 1016):
// idTitle -1 the system's default caption, 0 none, else that string.
ULONG MessageBox(ULONG idText, LONG idTitle, ULONG flStyle);
// The user's directory: fQualified the full path, else its name alone;
// FALSE when it cannot be had.
BOOL QueryMyPath(Korvid* somSelf, PSZ pszOut, ULONG cbOut, BOOL fQualified);
// Releases a text of the record and allocates a copy of pszText from the object's memory.
BOOL ReplaceText(Korvid* somSelf, PSZ* ppsz, PCSZ pszText);
// Sets the user's password from its scrambled text: szPassword becomes its
// stored form and szCardIndex its card index (PwdStoreFormAndIndex), both
// written with the record at the next save. Every writer of szPassword uses
// it. FALSE, with both unchanged, when the stored form cannot be made.
BOOL KorvidSetPassword(Korvid* somSelf, PCSZ pszScrambled);

// Dialog procedures (each in the module of its Part).
MRESULT EXPENTRY PwdDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY PwdNewDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY AdjustDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY CreateDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY AvelinDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY AboutDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
