// The object runtime's own view of an object and of the process's awake
// objects. WPObject's instance data is one pointer to an Object; everything
// the runtime keeps about an object (title, style, handle, store, place,
// views, memory) lives there, so the classes' instance data stays theirs.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "kv/wps.h"
#include "os2/wpobject.h"
#include "wps/classinfo.h"

namespace kv::wps {

struct View {
    ULONG view = 0;
    HWND frame = 0;
};

struct Object {
    SOMObject* self = nullptr;
    HOBJECT handle = 0;        // 0 until asked for (file-system objects) or made (abstract ones)
    std::string title;         // CP850
    std::string objectId;      // "<WP_DESKTOP>" or empty
    ULONG style = 0;
    ULONG defaultView = OPEN_DEFAULT;  // OPEN_DEFAULT: the class's
    ClassInfo store;           // what the classes saved; read by wpRestore*
    WPFolder* folder = nullptr;  // the awake folder that holds it
    std::string path;          // OS/2 path of a file-system object; empty for an abstract one
    HOBJECT folderHandle = 0;  // an abstract object: the folder it is placed in
    HOBJECT shadowOf = 0;      // a shadow: the object it stands for
    bool awake = false;        // false while it is made or woken: wpSaveDeferred refuses
    bool deleting = false;
    bool savePending = false;
    std::uint64_t saveDue = 0;  // platform clock
    std::vector<View> views;
    std::vector<void*> memory;  // wpAllocMem blocks, freed with the object
    bool populated = false;     // a folder: its content is awake
    std::vector<WPObject*> content;
};

// WPObject's instance data.
struct WPObjectData {
    Object* state;
};

Object& StateOf(WPObject* object);
bool IsA(WPObject* object, SOMClass* cls);
bool IsFileSystem(WPObject* object);
bool IsFolder(WPObject* object);

// The lock of the process's tables of awake objects and classes; never held
// while a class's method runs.
std::recursive_mutex& TablesMutex();

// ---- classes ----
// The class of that name: built in, already made, or loaded through the
// class table; its wpclsInitData has run (once, parents first). NULL and
// traced when it cannot be had.
SOMClass* ClassByName(const std::string& name);
// Builds the runtime's own classes (once).
void EnsureBaseClasses();

// ---- objects ----
// A new object of the class, its runtime state set up and wpInitData run;
// not yet awake.
WPObject* NewObject(SOMClass* cls);
// Registers an awake object with its folder and the tables.
void Adopt(WPObject* object, WPFolder* folder);
// The object of a path or handle if it is awake in this process.
WPObject* FindAwakeByPath(const std::string& os2Path);
WPObject* FindAwakeByHandle(HOBJECT handle);
// Wakes the object of a file or directory (its .CLASSINFO, else a plain
// folder or data file); NULL when the path does not exist.
WPObject* WakePath(const std::string& os2Path);
// Wakes an abstract object of the user profile.
WPObject* WakeAbstract(HOBJECT handle);
// Forgets a destroyed object (tables, folder) and frees it.
void Discard(WPObject* object);

// The object's handle, given (and recorded) on first use.
HOBJECT HandleOf(WPObject* object);
// The folder that holds it, woken when needed; NULL for a drive's root.
WPFolder* FolderOf(WPObject* object);
// The frame of an open view of that kind, 0 when none is open.
HWND FrameOfView(WPObject* object, ULONG view);
// A folder's objects awake in StateOf(folder).content.
bool PopulateFolder(WPFolder* folder);
// The contents view through the shell's hook.
HWND OpenFolderView(WPFolder* folder, HWND cnr);
// Runs a program or command file asynchronously.
bool RunDataFile(const std::string& os2Path);

// wpclsNew: a new object of the class in the folder: placed (a directory or
// file named after the title for a file-system class, a record in the user
// profile for an abstract one), wpSetup with the setup string, awake and
// saved. NULL when it cannot be placed or wpSetup fails.
WPObject* CreateObject(SOMClass* cls, const std::string& title, const std::string& setup, WPFolder* folder);
// wpCreateFromTemplate and wpCopyObject: the copy gets the original's saved
// state; from a template it loses the template style and is told
// wpCopiedFromTemplate. With a title (not NULL) the copy is named by it,
// its file or directory too, as when a person names a new object.
WPObject* CopyObject(WPObject* original, WPFolder* folder, bool fromTemplate, const std::string* title = nullptr);
bool MoveObject(WPObject* object, WPFolder* folder);
// wpFree of WPObject: the object's file or directory or record, its handle
// and object id go; then it is made dormant for good and freed.
bool DestroyObject(WPObject* object);
// wpSaveDeferred: a save of the object once kDeferredSaveMs have passed.
void ScheduleSave(WPObject* object);

// ---- store ----
// The store of a file-system object (.CLASSINFO), false when it has none or
// it is damaged (traced).
bool ReadFileSystemStore(const std::string& os2Path, ClassInfo& out);
bool WriteFileSystemStore(const std::string& os2Path, const ClassInfo& info);
// Writes the object's record (class, style, title, id, store) where it lives.
bool PersistObject(WPObject* object);
// The .LONGNAME of a file or directory (the title of a file-system object).
bool WriteLongName(const std::string& os2Path, const std::string& title);

// The user profile in use: handles, object ids, abstract objects and what
// folders hold them. Each change is one locked read-modify-write.
HOBJECT NewHandle(bool abstract);
bool RecordHandlePath(HOBJECT handle, const std::string& os2Path);
std::string PathOfHandle(HOBJECT handle);  // empty when the handle is no file-system object
HOBJECT HandleOfPath(const std::string& os2Path);  // 0 when it has none yet
// The handle of a file-system object's path: the recorded one, else a new
// one recorded for it, in one read-modify-write; 0 when it cannot be kept.
HOBJECT GiveHandle(const std::string& os2Path);
HOBJECT HandleOfObjectId(const std::string& objectId);
bool RecordObjectId(const std::string& objectId, HOBJECT handle);
bool ForgetObjectId(const std::string& objectId);
bool WriteAbstract(HOBJECT handle, HOBJECT folder, const ClassInfo& info);
bool ReadAbstract(HOBJECT handle, ClassInfo& out, HOBJECT& folder);
bool RemoveAbstract(HOBJECT handle);
std::vector<HOBJECT> AbstractContent(HOBJECT folder);
bool ForgetHandle(HOBJECT handle);

// The machine-wide lock of the store: every change that reads and writes
// more than one record holds it.
class StoreLock {
public:
    StoreLock();
    ~StoreLock();
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
};

// ---- setup ----
// The keys WPObject reads itself (TITLE, OBJECTID, styles, DEFAULTVIEW).
BOOL ApplyObjectSetup(WPObject* object, const char* setup);

// ---- views, settings and menus (views.cpp) ----
// OPEN_SETTINGS: a frame "<title> - Einstellungen" holding a notebook that
// _wpAddSettingsPages fills; registered as the object's settings view.
HWND OpenSettings(WPObject* object);
// wpInsertSettingsPage: the page id, 0 when the page cannot be made.
ULONG InsertSettingsPage(WPObject* object, HWND notebook, PPAGEINFO page);
// wpAddObjectGeneralPage: the runtime's own title page ("Allgemein").
ULONG AddGeneralPage(WPObject* object, HWND notebook);
// The CTXT_* entries the runtime offers for the object before
// wpFilterPopupMenu (a desktop adds sort, arrange, shut down and lock up).
ULONG MenuEntriesOf(WPObject* object);
// wpDisplayMenu: builds the popup menu (entries, filter, wpModifyPopupMenu),
// shows it; a choice comes to wpMenuItemSelected. The menu window, or 0.
HWND DisplayMenu(WPObject* object, HWND owner, HWND client, const POINTL* at, ULONG menuType);
// wpInsertPopupMenuItems: the items of menu template (hmod, menuId) into
// the menu at the position, or into its submenu subMenuId when not 0.
BOOL InsertPopupMenuItems(HWND menu, ULONG position, HMODULE hmod, ULONG menuId, ULONG subMenuId);
// wpMenuItemSelected of WPObject: the runtime's own entries. "Neu
// erstellen...", "Verschieben...", "Kopieren..." and "Schatten erstellen..."
// ask in a dialog of their own (the ids below, for the test driver).
BOOL RunMenuChoice(WPObject* object, HWND frame, ULONG id);
constexpr ULONG kCreateAnotherDialogId = 0x6F10;
constexpr ULONG kMoveDialogId = 0x6F11;
constexpr ULONG kCopyDialogId = 0x6F12;
constexpr ULONG kShadowDialogId = 0x6F13;
constexpr ULONG kDialogTitleFieldId = 101;   // the new object's title (Neu erstellen)
constexpr ULONG kDialogFolderFieldId = 102;  // the folder: an object id or an OS/2 path
// The hooks SetShellHooks set (views.cpp).
const ShellHooks& Hooks();

}  // namespace kv::wps
