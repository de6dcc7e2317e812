// The Workplace Shell's root class WPObject and its metaclass M_WPObject:
// the methods every object has (data, store, title, style, views, settings,
// menus, templates, deletion), the constants they take, and the calls a
// class library writes (_wpSaveLong(somSelf, ...), parent calls). Written for
// this project from the published names of the platform's classes; the
// release order of the methods and their tokens are this runtime's own
// (docs/objects.md).
#pragma once

#include "os2/pmwin.h"
#include "os2/som.h"

extern "C" {

// Lets C++ code call the shell's root object class and its metaclass as if they were plain
// functions. A method has three parts that share its name: a procedure type
// somTD_<class>_<method>, a token in the class data structure and a call macro. The macro looks
// the token up in the class of the object passed and casts the procedure found to that type, so
// overrides in descendants are reached. Tokens become usable only once the class has been built,
// which its NewClass function does. Instances and class objects share one opaque type, so the
// compiler does not notice when one is passed for the other.
typedef SOMAny WPObject;
typedef SOMAny M_WPObject;
// Declared here and not in wpfolder.h because the signatures below need it, and wpfolder.h itself
// includes this header by way of wpfsys.h.
typedef SOMAny WPFolder;  // a folder is the place of every object
// A 32-bit number, not a pointer: on a 64-bit host a WPObject* neither fits in it nor can be cast
// back from it. wpQueryHandle leads from object to handle, wpclsQueryObject from handle to object.
typedef LHANDLE HOBJECT;  // persistent: the same object has it in every process

// ---- views ----
#define OPEN_UNKNOWN (-1)
#define OPEN_DEFAULT 0
#define OPEN_CONTENTS 1
#define OPEN_SETTINGS 2
#define OPEN_HELP 3
#define OPEN_RUNNING 4
#define OPEN_TREE 101
#define OPEN_DETAILS 102
// Views travel as ULONG, so OPEN_UNKNOWN arrives as 0xFFFFFFFF and a bare "view >= OPEN_USER" is
// true for it too. Test for OPEN_UNKNOWN first.
#define OPEN_USER 0x6500  // a class's own views are numbered from here

// ---- object styles ----
#define OBJSTYLE_NOMOVE 0x00000002
#define OBJSTYLE_NOLINK 0x00000004
#define OBJSTYLE_NOCOPY 0x00000008
#define OBJSTYLE_NOTDEFAULTICON 0x00000010
#define OBJSTYLE_TEMPLATE 0x00000020
#define OBJSTYLE_NODELETE 0x00000040
#define OBJSTYLE_NOPRINT 0x00000080
#define OBJSTYLE_NODRAG 0x00000100
#define OBJSTYLE_NOTVISIBLE 0x00000200
#define OBJSTYLE_NOSETTINGS 0x00000400
#define OBJSTYLE_NORENAME 0x00000800
#define OBJSTYLE_NODROP 0x00001000

// Class styles (wpclsQueryStyle).
#define CLSSTYLE_NEVERTEMPLATE 0x00000004
// Class styles and object styles are separate sets of bits although some values coincide: 0x04 is
// CLSSTYLE_NEVERTEMPLATE in one and OBJSTYLE_NOLINK in the other. A class style word must not be
// used as an object style.
#define CLSSTYLE_NEVERCOPY 0x00000008
#define CLSSTYLE_NEVERDELETE 0x00000040

// ---- deletion ----
#define CONFIRM_DELETE 0x0001
#define CONFIRM_DELETEFOLDER 0x0002
// The three answers are all nonzero, so a plain truth test takes NO_DELETE and CANCEL_DELETE for
// consent. Compare with OK_DELETE.
#define OK_DELETE 1
#define NO_DELETE 2
#define CANCEL_DELETE 3

// ---- WinCreateObject ----
#define CO_FAILIFEXISTS 0
// The CO_ values are alternatives, not bits. This one is 0 and cannot be found with &, and 1 | 2
// gives 3, which is none of them.
#define CO_REPLACEIFEXISTS 1
#define CO_UPDATEIFEXISTS 2

// ---- context menus: the entries wpFilterPopupMenu keeps (a set bit keeps it) ----
#define CTXT_CRANOTHER 0x00000001
// An override normally takes the parent's flags and clears bits. DELETE, COPY, MOVE and SHADOW
// together are 0xF00; "& ~CTXT_COPY" leaves 0xD00, and the copy entry goes. These bits are not
// menu ids: deletion is 0x100 here but WPMENUID_DELETE is 124.
#define CTXT_OPEN 0x00000004
#define CTXT_HELP 0x00000080
#define CTXT_DELETE 0x00000100
#define CTXT_COPY 0x00000200
#define CTXT_MOVE 0x00000400
#define CTXT_SHADOW 0x00000800
#define CTXT_SETTINGS 0x00004000
#define CTXT_ARRANGE 0x00020000
#define CTXT_SORT 0x00040000
#define CTXT_SHUTDOWN 0x00080000
#define CTXT_LOCKUP 0x00100000

// Menu item ids of the runtime's entries; a class's own start at WPMENUID_USER.
#define WPMENUID_OPEN 1  // the "Öffnen" submenu
#define WPMENUID_HELP 2
#define WPMENUID_PROPERTIES 112  // "Einstellungen": the settings view
#define WPMENUID_CONTENTS 113    // a folder's contents view
#define WPMENUID_CREATEANOTHER 120
#define WPMENUID_MOVE 121
#define WPMENUID_COPY 122
#define WPMENUID_CREATESHADOW 123
#define WPMENUID_DELETE 124
#define WPMENUID_ARRANGE 130
#define WPMENUID_SORT 131
#define WPMENUID_SHUTDOWN 132
#define WPMENUID_LOCKUP 133
// Far above the highest id of the runtime (133), so WPMENUID_USER + n cannot collide with it. It
// equals OPEN_USER, so a class can use one number both for a view and for the menu item that opens
// it.
#define WPMENUID_USER 0x6500

// wpDisplayMenu's menu types.
#define MENU_OBJECTPOPUP 0
#define MENU_OPENVIEWPOPUP 1

// ---- icons ----
#define ICON_FILE 1
#define ICON_RESOURCE 2
#define ICON_DATA 3
#define ICON_CLEAR 4

// The size of ICONINFO that wpclsQueryIconData answers with: the platform's
// 32-bit record, whatever the host's size of the structure below.
#define ICONINFO_CB 28

// With 4-byte pointers the seven members take 28 bytes, which is ICONINFO_CB. With 8-byte pointers
// they take 4+4+8+4+4+4, 4 of padding and 8, that is 40. Size memory for this structure with
// sizeof, not with ICONINFO_CB.
typedef struct _ICONINFO {
    ULONG cb;
    // Decides which members below count: ICON_FILE uses pszFileName, ICON_RESOURCE uses hmod and
    // resid, ICON_DATA uses cbIconData and pIconData.
    ULONG fFormat;  // ICON_*
    PSZ pszFileName;
    HMODULE hmod;
    ULONG resid;
    ULONG cbIconData;
    PVOID pIconData;
} ICONINFO;
typedef ICONINFO* PICONINFO;

// ---- settings pages ----
#define SETTINGS_PAGE_NUMBERS 0x01  // "Seite n von m" in the page's status line

// Clear the whole record before filling it: 0 in hwndPage is what selects loading the dialog, so a
// leftover value there would be taken for a finished window.
typedef struct _PAGEINFO {
    ULONG cb;
    HWND hwndPage;              // a window made by the caller, or 0 to load the dialog
    PFNWP pfnwp;                // the page's dialog procedure
    // Unlike resid in ICONINFO, this is not the number of a resource. The dialog's own number goes
    // into dlgid.
    ULONG resid;                // the module that holds the dialog
    PVOID pCreateParams;        // WM_INITDLG's mp2
    USHORT dlgid;
    USHORT usPageStyleFlags;    // BKA_MAJOR, BKA_MINOR, BKA_STATUSTEXTON
    USHORT usPageInsertFlags;   // BKA_FIRST, BKA_LAST
    USHORT usSettingsFlags;     // SETTINGS_PAGE_NUMBERS
    PSZ pszName;                // the tab text
    USHORT idDefaultHelpPanel;  // help for the page as a whole
    USHORT usReserved2;
    PSZ pszHelpLibraryName;
    PUSHORT pHelpSubtable;
    HMODULE hmodHelpSubtable;
    ULONG ulPageInsertId;       // the page BKA_NEXT and BKA_PREV are relative to
} PAGEINFO;
typedef PAGEINFO* PPAGEINFO;

// wpQueryContent.
#define QC_FIRST 0
// Pass the object got last and stop at NULL. A loop that deletes objects must fetch the next one
// before it deletes the current one, because the current one is the position.
#define QC_NEXT 1
#define QC_LAST 2

// ---- calls ----
#define SOM_Resolve(obj, cls, method) \
    (reinterpret_cast<somTD_##cls##_##method>(somResolve(static_cast<SOMObject*>(obj), cls##ClassData.method)))
// The parent's procedure of a method that the class `cls` introduced.
#define SOM_ParentResolve(cls, parentMtab, method) \
    (reinterpret_cast<somTD_##cls##_##method>(somParentResolve(parentMtab, cls##ClassData.method)))

// ---- WPObject ----
typedef void(SOMLINK* somTD_WPObject_wpInitData)(WPObject*);
// The part after the class name must be spelled exactly like the token field, as SOM_Resolve
// pastes both from one word: wpSetup gives somTD_WPObject_wpSetup and WPObjectClassData.wpSetup.
// The procedure is stored as void(void) and cast back, so a signature changed here but not in an
// implementing class still compiles and then misreads its arguments.
typedef void(SOMLINK* somTD_WPObject_wpUnInitData)(WPObject*);
typedef BOOL(SOMLINK* somTD_WPObject_wpSetup)(WPObject*, PSZ pszSetupString);
typedef BOOL(SOMLINK* somTD_WPObject_wpSaveState)(WPObject*);
typedef BOOL(SOMLINK* somTD_WPObject_wpRestoreState)(WPObject*, ULONG ulReserved);
typedef PBYTE(SOMLINK* somTD_WPObject_wpAllocMem)(WPObject*, ULONG cbBytes, PULONG prc);
// Takes a pointer that wpAllocMem of the same object returned, not one from malloc or new.
typedef BOOL(SOMLINK* somTD_WPObject_wpFreeMem)(WPObject*, PBYTE pByte);
// Class name and key together name the value, so a class and its parent can both use key 1 as long
// as each passes its own class name.
typedef BOOL(SOMLINK* somTD_WPObject_wpSaveLong)(WPObject*, PSZ pszClass, ULONG ulKey, ULONG ulValue);
typedef BOOL(SOMLINK* somTD_WPObject_wpSaveString)(WPObject*, PSZ pszClass, ULONG ulKey, PSZ pszValue);
// The value comes back through the pointer and the result only reports success, so a stored 0 can
// be told from a missing value.
typedef BOOL(SOMLINK* somTD_WPObject_wpRestoreLong)(WPObject*, PSZ pszClass, ULONG ulKey, PULONG pulValue);
// The buffer's size travels through pcbValue, so set it before each call.
typedef BOOL(SOMLINK* somTD_WPObject_wpRestoreString)(WPObject*, PSZ pszClass, ULONG ulKey, PSZ pszValue,
                                                       PULONG pcbValue);
typedef BOOL(SOMLINK* somTD_WPObject_wpSaveDeferred)(WPObject*);
typedef BOOL(SOMLINK* somTD_WPObject_wpSaveImmediate)(WPObject*);
typedef PSZ(SOMLINK* somTD_WPObject_wpQueryTitle)(WPObject*);
typedef BOOL(SOMLINK* somTD_WPObject_wpSetTitle)(WPObject*, PSZ pszNewTitle);
typedef ULONG(SOMLINK* somTD_WPObject_wpQueryStyle)(WPObject*);
typedef BOOL(SOMLINK* somTD_WPObject_wpSetStyle)(WPObject*, ULONG ulNewStyle);
typedef HOBJECT(SOMLINK* somTD_WPObject_wpQueryHandle)(WPObject*);
typedef WPFolder*(SOMLINK* somTD_WPObject_wpQueryFolder)(WPObject*);
typedef ULONG(SOMLINK* somTD_WPObject_wpQueryDefaultView)(WPObject*);
typedef BOOL(SOMLINK* somTD_WPObject_wpSetDefaultView)(WPObject*, ULONG ulView);
// param is 32 bits wide and cannot carry a host pointer on a 64-bit host.
typedef HWND(SOMLINK* somTD_WPObject_wpOpen)(WPObject*, HWND hwndCnr, ULONG ulView, ULONG param);
typedef HWND(SOMLINK* somTD_WPObject_wpViewObject)(WPObject*, HWND hwndCnr, ULONG ulView, ULONG param);
typedef BOOL(SOMLINK* somTD_WPObject_wpSwitchTo)(WPObject*, ULONG View);
typedef BOOL(SOMLINK* somTD_WPObject_wpRegisterView)(WPObject*, HWND hwndFrame, ULONG ulView);
typedef BOOL(SOMLINK* somTD_WPObject_wpCopiedFromTemplate)(WPObject*);
typedef WPObject*(SOMLINK* somTD_WPObject_wpCreateFromTemplate)(WPObject*, WPFolder* folder, BOOL fLock);
typedef WPObject*(SOMLINK* somTD_WPObject_wpCopyObject)(WPObject*, WPFolder* Folder, BOOL fLock);
// Gives BOOL where copying gives a WPObject*: a move makes no second object, so the caller goes on
// with the pointer it has.
typedef BOOL(SOMLINK* somTD_WPObject_wpMoveObject)(WPObject*, WPFolder* Folder);
typedef ULONG(SOMLINK* somTD_WPObject_wpConfirmDelete)(WPObject*, ULONG fConfirmations);
// Answers with OK_DELETE, NO_DELETE or CANCEL_DELETE like wpConfirmDelete, not with a BOOL.
typedef ULONG(SOMLINK* somTD_WPObject_wpDelete)(WPObject*, ULONG fConfirmations);
// Has no confirmation flags, unlike wpDelete. The object pointer must not be used afterwards.
typedef BOOL(SOMLINK* somTD_WPObject_wpFree)(WPObject*);
typedef BOOL(SOMLINK* somTD_WPObject_wpAddSettingsPages)(WPObject*, HWND hwndNotebook);
typedef ULONG(SOMLINK* somTD_WPObject_wpAddObjectGeneralPage)(WPObject*, HWND hwndNotebook);
typedef ULONG(SOMLINK* somTD_WPObject_wpInsertSettingsPage)(WPObject*, HWND hwndNotebook, PPAGEINFO ppageinfo);
typedef ULONG(SOMLINK* somTD_WPObject_wpFilterPopupMenu)(WPObject*, ULONG ulFlags, HWND hwndCnr, BOOL fMultiSelect);
typedef BOOL(SOMLINK* somTD_WPObject_wpModifyPopupMenu)(WPObject*, HWND hwndMenu, HWND hwndCnr, ULONG iPosition);
typedef BOOL(SOMLINK* somTD_WPObject_wpInsertPopupMenuItems)(WPObject*, HWND hwndMenu, ULONG iPosition,
                                                              HMODULE hmod, ULONG MenuID, ULONG SubMenuID);
typedef HWND(SOMLINK* somTD_WPObject_wpDisplayMenu)(WPObject*, HWND hwndOwner, HWND hwndClient, POINTL* ptlPopupPt,
                                                    ULONG ulMenuType, ULONG ulReserved);
// An override handles its own ids and hands the others to the parent, otherwise the inherited menu
// entries stop working.
typedef BOOL(SOMLINK* somTD_WPObject_wpMenuItemSelected)(WPObject*, HWND hwndFrame, ULONG ulMenuId);
typedef BOOL(SOMLINK* somTD_WPObject_wpMenuItemHelpSelected)(WPObject*, ULONG MenuId);

// somBuildClass fills this through a somClassDataStructure pointer, so classObject must stay first
// with nothing but tokens after it.
typedef struct WPObjectClassDataStructure {
    SOMClass* classObject;
    somMToken wpInitData, wpUnInitData, wpSetup, wpSaveState, wpRestoreState, wpAllocMem, wpFreeMem, wpSaveLong,
        wpSaveString, wpRestoreLong, wpRestoreString, wpSaveDeferred, wpSaveImmediate, wpQueryTitle, wpSetTitle,
        wpQueryStyle, wpSetStyle, wpQueryHandle, wpQueryFolder, wpQueryDefaultView, wpSetDefaultView, wpOpen,
        wpViewObject, wpSwitchTo, wpRegisterView, wpCopiedFromTemplate, wpCreateFromTemplate, wpCopyObject,
        wpMoveObject, wpConfirmDelete, wpDelete, wpFree, wpAddSettingsPages, wpAddObjectGeneralPage,
        wpInsertSettingsPage, wpFilterPopupMenu, wpModifyPopupMenu, wpInsertPopupMenuItems, wpDisplayMenu,
        wpMenuItemSelected, wpMenuItemHelpSelected;
} WPObjectClassDataStructure;
extern WPObjectClassDataStructure WPObjectClassData;
// A parent call needs the parentMtab of the class that overrides, not of the one that introduced
// the method. An override of wpSetup in WPFolder uses SOM_ParentResolve(WPObject,
// WPFolderCClassData.parentMtab, wpSetup). Calling _wpSetup on the same object there would find
// the override again and recurse without end.
extern somCClassDataStructure WPObjectCClassData;
SOMClass* SOMLINK WPObjectNewClass(integer4 majorVersion, integer4 minorVersion);
// The class object, made first when this process has not made it yet (a
// class method called before any object was woken).
#define _WPObject (WPObjectClassData.classObject ? WPObjectClassData.classObject : WPObjectNewClass(1, 2))

// These macros evaluate their object argument twice, once to find the procedure and once to pass
// it on. _wpSetup(_wpclsNew(...), s) would therefore create two objects; keep the result in a
// variable first.
#define _wpInitData(o) SOM_Resolve(o, WPObject, wpInitData)(o)
#define _wpUnInitData(o) SOM_Resolve(o, WPObject, wpUnInitData)(o)
// The variadic macros need at least one argument after the object, since an empty list would leave
// a stray comma. Methods without further parameters therefore have a form with the object alone.
#define _wpSetup(o, ...) SOM_Resolve(o, WPObject, wpSetup)(o, __VA_ARGS__)
#define _wpSaveState(o) SOM_Resolve(o, WPObject, wpSaveState)(o)
#define _wpRestoreState(o, ...) SOM_Resolve(o, WPObject, wpRestoreState)(o, __VA_ARGS__)
#define _wpAllocMem(o, ...) SOM_Resolve(o, WPObject, wpAllocMem)(o, __VA_ARGS__)
#define _wpFreeMem(o, ...) SOM_Resolve(o, WPObject, wpFreeMem)(o, __VA_ARGS__)
#define _wpSaveLong(o, ...) SOM_Resolve(o, WPObject, wpSaveLong)(o, __VA_ARGS__)
#define _wpSaveString(o, ...) SOM_Resolve(o, WPObject, wpSaveString)(o, __VA_ARGS__)
#define _wpRestoreLong(o, ...) SOM_Resolve(o, WPObject, wpRestoreLong)(o, __VA_ARGS__)
#define _wpRestoreString(o, ...) SOM_Resolve(o, WPObject, wpRestoreString)(o, __VA_ARGS__)
#define _wpSaveDeferred(o) SOM_Resolve(o, WPObject, wpSaveDeferred)(o)
#define _wpSaveImmediate(o) SOM_Resolve(o, WPObject, wpSaveImmediate)(o)
#define _wpQueryTitle(o) SOM_Resolve(o, WPObject, wpQueryTitle)(o)
#define _wpSetTitle(o, ...) SOM_Resolve(o, WPObject, wpSetTitle)(o, __VA_ARGS__)
#define _wpQueryStyle(o) SOM_Resolve(o, WPObject, wpQueryStyle)(o)
#define _wpSetStyle(o, ...) SOM_Resolve(o, WPObject, wpSetStyle)(o, __VA_ARGS__)
#define _wpQueryHandle(o) SOM_Resolve(o, WPObject, wpQueryHandle)(o)
#define _wpQueryFolder(o) SOM_Resolve(o, WPObject, wpQueryFolder)(o)
#define _wpQueryDefaultView(o) SOM_Resolve(o, WPObject, wpQueryDefaultView)(o)
#define _wpSetDefaultView(o, ...) SOM_Resolve(o, WPObject, wpSetDefaultView)(o, __VA_ARGS__)
#define _wpOpen(o, ...) SOM_Resolve(o, WPObject, wpOpen)(o, __VA_ARGS__)
#define _wpViewObject(o, ...) SOM_Resolve(o, WPObject, wpViewObject)(o, __VA_ARGS__)
#define _wpSwitchTo(o, ...) SOM_Resolve(o, WPObject, wpSwitchTo)(o, __VA_ARGS__)
#define _wpRegisterView(o, ...) SOM_Resolve(o, WPObject, wpRegisterView)(o, __VA_ARGS__)
#define _wpCopiedFromTemplate(o) SOM_Resolve(o, WPObject, wpCopiedFromTemplate)(o)
#define _wpCreateFromTemplate(o, ...) SOM_Resolve(o, WPObject, wpCreateFromTemplate)(o, __VA_ARGS__)
#define _wpCopyObject(o, ...) SOM_Resolve(o, WPObject, wpCopyObject)(o, __VA_ARGS__)
#define _wpMoveObject(o, ...) SOM_Resolve(o, WPObject, wpMoveObject)(o, __VA_ARGS__)
#define _wpConfirmDelete(o, ...) SOM_Resolve(o, WPObject, wpConfirmDelete)(o, __VA_ARGS__)
#define _wpDelete(o, ...) SOM_Resolve(o, WPObject, wpDelete)(o, __VA_ARGS__)
#define _wpFree(o) SOM_Resolve(o, WPObject, wpFree)(o)
#define _wpAddSettingsPages(o, ...) SOM_Resolve(o, WPObject, wpAddSettingsPages)(o, __VA_ARGS__)
#define _wpAddObjectGeneralPage(o, ...) SOM_Resolve(o, WPObject, wpAddObjectGeneralPage)(o, __VA_ARGS__)
#define _wpInsertSettingsPage(o, ...) SOM_Resolve(o, WPObject, wpInsertSettingsPage)(o, __VA_ARGS__)
#define _wpFilterPopupMenu(o, ...) SOM_Resolve(o, WPObject, wpFilterPopupMenu)(o, __VA_ARGS__)
#define _wpModifyPopupMenu(o, ...) SOM_Resolve(o, WPObject, wpModifyPopupMenu)(o, __VA_ARGS__)
#define _wpInsertPopupMenuItems(o, ...) SOM_Resolve(o, WPObject, wpInsertPopupMenuItems)(o, __VA_ARGS__)
#define _wpDisplayMenu(o, ...) SOM_Resolve(o, WPObject, wpDisplayMenu)(o, __VA_ARGS__)
#define _wpMenuItemSelected(o, ...) SOM_Resolve(o, WPObject, wpMenuItemSelected)(o, __VA_ARGS__)
#define _wpMenuItemHelpSelected(o, ...) SOM_Resolve(o, WPObject, wpMenuItemHelpSelected)(o, __VA_ARGS__)

// ---- M_WPObject ----
typedef void(SOMLINK* somTD_M_WPObject_wpclsInitData)(M_WPObject*);
typedef void(SOMLINK* somTD_M_WPObject_wpclsUnInitData)(M_WPObject*);
typedef PSZ(SOMLINK* somTD_M_WPObject_wpclsQueryTitle)(M_WPObject*);
typedef ULONG(SOMLINK* somTD_M_WPObject_wpclsQueryIconData)(M_WPObject*, PICONINFO pIconInfo);
typedef ULONG(SOMLINK* somTD_M_WPObject_wpclsQueryStyle)(M_WPObject*);
typedef ULONG(SOMLINK* somTD_M_WPObject_wpclsQueryDefaultView)(M_WPObject*);
// The class object it is called on decides what is made, so the same call on a descendant's class
// object gives an instance of the descendant.
typedef WPObject*(SOMLINK* somTD_M_WPObject_wpclsNew)(M_WPObject*, PSZ pszTitle, PSZ pszSetupEnv, WPFolder* Folder,
                                                      BOOL fLock);
typedef WPObject*(SOMLINK* somTD_M_WPObject_wpclsQueryObject)(M_WPObject*, HOBJECT hObject);

typedef struct M_WPObjectClassDataStructure {
    SOMClass* classObject;
    // These tokens belong to the metaclass: a class changes the answers, for example its default
    // title, by overriding in a metaclass of its own, not in the class itself.
    somMToken wpclsInitData, wpclsUnInitData, wpclsQueryTitle, wpclsQueryIconData, wpclsQueryStyle,
        wpclsQueryDefaultView, wpclsNew, wpclsQueryObject;
} M_WPObjectClassDataStructure;
extern M_WPObjectClassDataStructure M_WPObjectClassData;
extern somCClassDataStructure M_WPObjectCClassData;
SOMClass* SOMLINK M_WPObjectNewClass(integer4 majorVersion, integer4 minorVersion);

// The argument of the wpcls macros must be a class object. From an instance, go through its class,
// as in _wpclsQueryTitle(somGetClass(somSelf)); passing the instance compiles but searches the
// wrong method table.
#define _wpclsInitData(c) SOM_Resolve(c, M_WPObject, wpclsInitData)(c)
#define _wpclsUnInitData(c) SOM_Resolve(c, M_WPObject, wpclsUnInitData)(c)
#define _wpclsQueryTitle(c) SOM_Resolve(c, M_WPObject, wpclsQueryTitle)(c)
#define _wpclsQueryIconData(c, ...) SOM_Resolve(c, M_WPObject, wpclsQueryIconData)(c, __VA_ARGS__)
#define _wpclsQueryStyle(c) SOM_Resolve(c, M_WPObject, wpclsQueryStyle)(c)
#define _wpclsQueryDefaultView(c) SOM_Resolve(c, M_WPObject, wpclsQueryDefaultView)(c)
#define _wpclsNew(c, ...) SOM_Resolve(c, M_WPObject, wpclsNew)(c, __VA_ARGS__)
#define _wpclsQueryObject(c, ...) SOM_Resolve(c, M_WPObject, wpclsQueryObject)(c, __VA_ARGS__)

}  // extern "C"
