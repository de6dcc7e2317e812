// The user desktop class KorvidF (a WPDesktop) and its metaclass
// M_KorvidF: the desktop's context-menu choices, the class data with the
// tokens of the new methods in release order, the calls of those methods,
// and the library-wide state.
#pragma once

#include "KorvidFRes.h"
#include "Share.h"
#include "os2/prf.h"
#include "os2/wpdesk.h"

// The bits of ulFlag: a set bit keeps the entry in the context menu.
#define KF_SORT 0x00000001UL         // the platform's sort entry (CTXT_SORT)
#define KF_ARRANGE 0x00000002UL      // arrange (CTXT_ARRANGE)
#define KF_SHUTDOWN 0x00000004UL     // shut down (CTXT_SHUTDOWN)
#define KF_LOCKUP 0x00000008UL       // lock up (CTXT_LOCKUP)
#define KF_ROOTDESKTOP 0x00000010UL  // "Sta~mmarbeitsoberfläche" on the current desktop
#define KF_DEFAULT (KF_SHUTDOWN | KF_LOCKUP | KF_ROOTDESKTOP)  // 28, a new desktop

#define CCHPATHBUF 260

typedef SOMAny KorvidF;
typedef SOMAny M_KorvidF;

// The instance data of a user desktop.
typedef struct _KorvidFData {
    ULONG ulFlag;       // KF_*; bits 5 to 31 are kept as read
    ULONG fFirstOpen;   // 1 until the first open as the current desktop; never saved
} KorvidFData;

// The object store's class keys and the key of ulFlag. Older desktops hold
// the flags under "Desktop_User"; they are read from there, never written.
#define KORVIDF_CLASSKEY "KorvidF"
#define KORVIDF_OLDCLASSKEY "Desktop_User"
#define KEY_FLAG 3

// The window words of the settings page.
typedef struct _WINDOWDATA {
    KorvidF* somSelf;
} WINDOWDATA, *PWINDOWDATA;

extern "C" {

// ---- class data (exported by name) ----
typedef struct KorvidFClassDataStructure {
    SOMClass* classObject;
    somMToken RootDesktop;
} KorvidFClassDataStructure;
extern KorvidFClassDataStructure KorvidFClassData;
extern somCClassDataStructure KorvidFCClassData;

typedef struct M_KorvidFClassDataStructure {
    SOMClass* classObject;
    somMToken clsQueryModuleHandle;
} M_KorvidFClassDataStructure;
extern M_KorvidFClassDataStructure M_KorvidFClassData;
extern somCClassDataStructure M_KorvidFCClassData;

SOMClass* SOMLINK KorvidFNewClass(integer4 scemajorVersion, integer4 sceminorVersion);
SOMClass* SOMLINK M_KorvidFNewClass(integer4 scemajorVersion, integer4 sceminorVersion);

typedef BOOL(SOMLINK* somTD_KorvidF_RootDesktop)(KorvidF*);
typedef HMODULE(SOMLINK* somTD_M_KorvidF_clsQueryModuleHandle)(M_KorvidF*);

}  // extern "C"

#define _RootDesktop(somSelf) SOM_Resolve(somSelf, KorvidF, RootDesktop)(somSelf)
#define _clsQueryModuleHandle(cls) SOM_Resolve(cls, M_KorvidF, clsQueryModuleHandle)(cls)

// Parent calls of the overrides.
#define KorvidF_parent(method) SOM_ParentResolve(WPObject, KorvidFCClassData.parentMtab, method)
#define M_KorvidF_parent(method) SOM_ParentResolve(M_WPObject, M_KorvidFCClassData.parentMtab, method)

KorvidFData* KorvidFGetData(KorvidF* somSelf);

// ---- library-wide state ----
extern HMODULE hmod;              // the library, for its resources
extern HEV hevPrfResetLock;       // "\SEM32\Korvid.LockMarlo", 0 while it could be neither opened nor made
extern HEV hevMarlo;              // "\SEM32\Korvid.Marlo", 0 while it could not be opened
extern PSHARE1 pShareAvelin;      // the shared state block, NULL while it could not be opened
extern CHAR szKorvidFClassTitle[CCHPATHBUF];
extern PRFPROFILE prfProfile;     // the names of the profiles in use, for one call of RootDesktop

// The trace component name of the class.
#define TRACE_NAME "KorvidF"

// ---- trace lines ----
// A call site belongs to one bit of ulDebugMask (D_SOM, D_SWT), or with
// ulBit 0 to the whole mask (the page's traces); a selection that is off
// passes the empty format, which makes no output.
void Trace(ULONG ulBit, PCSZ pszPlace, PCSZ pszText);
void Trace(ULONG ulBit, PCSZ pszPlace, PCSZ pszText, LONG lValue);
void TraceHex(ULONG ulBit, PCSZ pszPlace, PCSZ pszText, ULONG ulValue);

// ---- routines of the library ----
// A message of the class's string table on the desktop (window id 1016):
// idTitle -1 the system's default caption, 0 none, else that string.
ULONG MessageBox(ULONG idText, LONG idTitle, ULONG flStyle);
// Posts the profile-reset lock (after a save of the current desktop).
VOID ReleasePrfResetLock(VOID);

// The page's dialog procedure (KorvidF.cpp).
MRESULT EXPENTRY CtxtDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// The methods of Root.cpp.
HMODULE SOMLINK M_KorvidF_clsQueryModuleHandle(M_KorvidF* somSelf);
HWND SOMLINK KorvidF_wpOpen(KorvidF* somSelf, HWND hwndCnr, ULONG ulView, ULONG param);
BOOL SOMLINK KorvidF_RootDesktop(KorvidF* somSelf);
